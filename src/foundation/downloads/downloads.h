// Downloads of the foundation: executables and archives that the framework
// builders need, files kept as data (artifacts, reports), and the blob-storage
// upload tool with its three download tables.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/errs/errs.h"
#include "foundation/httpclient/client.h"
#include "support/context.h"
#include "support/result.h"
#include "foundation/config/fwd.h"
#include "foundation/execute/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::downloads {

// The version of the upload tool that the client works with.
inline constexpr std::string_view kAzCopyVersion = "10.14.1";
inline constexpr std::string_view kAzCopyName = "azcopy";

// What a download fetches, as its failures name it: the Maven runner and the
// Java engine are "jars", everything else "files".
enum class Payload { Files, Jars };

// Fetches an executable or archive to `destination` (a path that should not
// exist yet; its folders are made): the answer must be 200 and match the
// digest published beside it; the file gets mode 0755 and appears under its
// name only once verified. Each failure is a coded error naming the step
// that failed: the URL, the connection, the status, the file or the digest.
support::error DownloadFile(const support::Context& ctx, const httpclient::Client& client, std::string_view env,
                            const std::string& url, const std::string& destination, Payload payload = Payload::Files);

// Runs the executable (no shell, within the version probe's time limit)
// asking for its version and returns the last blank-separated word of the
// first line of its output (empty for none). A failure to run it, a failing
// exit status or a time-out is an error.
support::Result<std::string> FetchCurrentVersion(const support::Context& ctx, execute::ProgramRunner& runner,
                                                 const std::string& path);

// Makes sure the upload tool is in the work folder at kAzCopyVersion,
// downloading it from the first of the three tables that serves a good copy,
// each through a retrying client of `clients`.
// Not safe to run twice at once for one target directory: callers hold a lock.
support::error UpdateAzCopy(const support::Context& ctx, const config::Config& cfg, lumber::Logger& logger,
                            const terminal::TerminalHelper& th, const httpclient::ClientFactory& clients,
                            execute::ProgramRunner& runner);

// Primary, then secondary, then tertiary table, moving on only when a table
// answered with a failure status, served a file that does not run, or did not
// answer at all.
support::error downloadAzcopyWithFallback(const support::Context& ctx, const config::Config& cfg,
                                          lumber::Logger& logger, const terminal::TerminalHelper& th,
                                          const httpclient::ClientFactory& clients, execute::ProgramRunner& runner);

// One table's attempt; an empty Code means success.
errs::Err downloadAzCopy(std::string_view table, const support::Context& ctx, const config::Config& cfg,
                         lumber::Logger& logger, const terminal::TerminalHelper& th,
                         const httpclient::ClientFactory& clients, execute::ProgramRunner& runner);

}  // namespace quorvex::downloads
