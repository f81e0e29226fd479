// The one road of a download kept as data (an artifact, an artifacts zip, a
// device log, a report): only a 2xx answer is kept; its body goes to a new
// file beside the destination and is renamed over it once complete (and, for
// a zip, once it reads as one). Any other outcome leaves the destination as it
// was and no file behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "foundation/httpclient/client.h"
#include "support/context.h"
#include "support/error.h"

namespace quorvex::artifactsmanager {

// How a large download shows itself: one whole line "<name>: <done> of
// <total>" at most every `interval`, and a last one when it ends.
struct ProgressOptions {
  uint64_t from = 10'000'000;  // bytes announced above which the lines show
  std::chrono::milliseconds interval{1000};
  std::FILE* out = stdout;  // nullptr: never shown
};

struct FetchRequest {
  const httpclient::Client* client = nullptr;
  std::string url;
  // Sent to the link's own origin only: along a redirect there, never
  // elsewhere.
  std::optional<httpclient::BasicAuth> auth;
  support::Context ctx;
  std::string destination;  // a path already checked to lie in its folder
  std::string name;         // the download's name in its progress lines
  bool mustBeZip = false;   // the body must open as a zip archive
  ProgressOptions progress;
};

enum class FetchFailure {
  Transport,  // no answer
  Status,     // an answer outside 2xx
  Invalid,    // the body is not what it must be (a zip that does not read)
  File,       // the local file could not be made, written or moved
};

struct FetchError {
  FetchFailure kind;
  int status = 0;  // the answer's status for Status
  std::string text;
  support::error cause;
  std::string Error() const { return text; }
  const support::error& Unwrap() const { return cause; }
};

// Fetches the link into the destination as described above; the parent
// folders are made (0755) and the file gets mode 0644. Failures are
// FetchError values; the URL in their texts is redacted.
support::error FetchToFile(const FetchRequest& req);

// Copies a file to `destination` through a new file beside it renamed into
// place (mode 0644), so a link at the name is replaced, never written
// through.
support::error CopyReplacing(const std::string& source, const std::string& destination);

// True when the file opens as a zip archive whose central directory is
// consistent.
support::error CheckZipArchive(const std::string& path);

}  // namespace quorvex::artifactsmanager
