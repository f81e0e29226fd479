// Downloads that are run or replace a file go through one road: the answer
// must be 200, the body goes to a new file in the destination's folder, the
// file must match the SHA-256 digest published beside the download as
// "<url>.sha256", and only then may it be renamed into place. Until it is, a
// failure leaves nothing behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/httpclient/client.h"
#include "platform/staged_files.h"
#include "support/context.h"
#include "support/result.h"

namespace quorvex::downloads {

// Why a download was refused.
enum class FailureKind {
  Transport,  // no answer from the host
  Status,     // an answer other than the one required
  Digest,     // the published digest is missing, unreadable or does not match
  Create,     // the local file could not be made
  File,       // the local file could not be written
};

struct DownloadFailure {
  FailureKind kind;
  int status = 0;         // the answer's status, for Status
  bool tooLarge = false;  // for File: the body was refused for its size, announced or received
  std::string text;
  support::error cause;
  std::string Error() const { return text; }
  const support::error& Unwrap() const { return cause; }
};

struct FetchSpec {
  const httpclient::Client* client = nullptr;
  std::string url;
  std::optional<httpclient::BasicAuth> auth;  // never sent to another host on a redirect
  support::Context ctx;
  std::string folder;      // where the staged file is made
  std::string namePrefix;  // start of the staged file's name
  unsigned mode = 0755;    // permission bits of the staged file once it is verified
  uint64_t maxBytes = 0;   // a larger body is refused (0: no limit)
};

// "<url>.sha256", the digest's place for a download (before any query).
std::string DigestURL(std::string_view url);

// The folder a file at `path` is staged in: its own folder, "." when it has none.
std::string StagingFolderOf(const std::string& path);

// A download staged in a new file beside `destination`, named after it
// ("." + its name + `tag` + a unique ending), that gets `mode` once verified.
FetchSpec StageBeside(const support::Context& ctx, const httpclient::Client& client, const std::string& url,
                      const std::string& destination, unsigned mode, std::string_view tag = ".part-");

// Removes the plain files of `folder` whose names start with `prefix` (the
// staged files of downloads that never finished: a killed process leaves
// them) and that were last written at least `olderThan` ago; links and
// folders of such names stay. Returns the paths removed. Only a caller that
// knows no download of its own is under way may pass no age.
std::vector<std::string> RemoveStagedFiles(const std::string& folder, const std::string& prefix,
                                           std::chrono::seconds olderThan = std::chrono::seconds(0));

// Fetches and stages a download as described above: the staged file, whole
// and verified, for the caller to move into place (`Commit`); dropped, it is
// removed. Until the file is whole and verified it is private to its owner
// (0600) and runs for no one; only then does it get `mode`. Errors are
// DownloadFailure values.
support::Result<platform::StagedFile> FetchVerified(const FetchSpec& spec);

}  // namespace quorvex::downloads
