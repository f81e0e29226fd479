/*
 * Fetches one URL into a file, with the file checks around it. FetchToFile streams a GET answer
 * into a part file that is made only when the body begins, drops that file whenever the body
 * starts again, then syncs it, optionally checks it with CheckZipArchive, and renames it to the
 * destination. Every failure comes back as a FetchError of kind File, Transport, Status or
 * Invalid. ProgressLines prints byte counts of large answers at a set interval. CopyReplacing
 * moves a local file into place through the same part-file and rename steps.
 */
#include "packaging/artifactsmanager/fetch.h"

#include <zip.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "foundation/fileutils/fileutils.h"
#include "foundation/httpclient/url.h"
#include "platform/console_output.h"
#include "support/byte_count.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/staged_files.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::artifactsmanager {
namespace fs = std::filesystem;

namespace {

// Callers can tell a failure's kind and, for Status, its HTTP code.
support::error Failure(FetchFailure kind, std::string text, support::error cause = nullptr, int status = 0) {
  return FetchError{kind, status, std::move(text), std::move(cause)};
}

// Progress lines of one download; quiet below the threshold.
class ProgressLines {
 public:
  ProgressLines(const ProgressOptions& options, std::string name) : options_(options), name_(std::move(name)) {}

  // Each answer that goes to the file counts from its start.
  void Start(const httpclient::Headers& headers) {
    done_ = 0;
    drawn_ = false;
    for (const auto& [key, value] : headers) {
      if (!support::EqualFold(key, "Content-Length")) continue;
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      total_ = ec == std::errc() && end == value.data() + value.size() ? n : 0;
    }
    shown_ = options_.out != nullptr && total_ > options_.from;
  }
  void Add(uint64_t n) {
    done_ += n;
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first chunk always draws a line. Later chunks draw only once options.interval has passed
    // since the last line.
    if (drawn_ && now - last_ < options_.interval) return;
    Draw(now);
  }
  void Finish() {
    // The final count is drawn whatever the interval.
    if (shown_) Draw(std::chrono::steady_clock::now());
  }

 private:
  void Draw(std::chrono::steady_clock::time_point now) {
    // Shared by every ProgressLines, so lines from concurrent downloads never interleave.
    static std::mutex lineMutex;  // whole lines, whichever download writes
    last_ = now;
    drawn_ = true;
    std::lock_guard lock(lineMutex);
    (void)platform::WriteOutput(options_.out, name_ + ": " + support::ByteCountSI(static_cast<int64_t>(done_)) +
                                                  " of " + support::ByteCountSI(static_cast<int64_t>(total_)) + "\n");
  }

  // Held by reference: the ProgressOptions must outlive the ProgressLines.
  const ProgressOptions& options_;
  std::string name_;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  bool shown_ = false;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

// A file that is empty, or whose size cannot be read, is not a zip. Otherwise libzip opens it
// read-only with consistency checks, and the handle is discarded without writing.
support::error CheckZipArchive(const std::string& path) {
  std::error_code ec;
  if (fs::file_size(support::Utf8Path(path), ec) == 0 || ec)
    return support::New("the body is empty, not a zip archive");
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return support::Errorf("the body is not a readable zip archive: %s", text);
  }
  zip_discard(archive);
  return nullptr;
}

// Copies in 64 KiB reads into a part file beside the destination, syncs it and closes it, then
// renames it over the destination.
support::error CopyReplacing(const std::string& source, const std::string& destination) {
  std::ifstream in(support::Utf8Path(source), std::ios::binary);
  if (!in) return support::Errorf("open %s: cannot read it", source);
  const fs::path dest = support::Utf8Path(destination);
  const std::string folder = dest.has_parent_path() ? dest.parent_path().string() : ".";
  QVX_TRY_ASSIGN(
      platform::DurableFile created,
      platform::DurableFile::CreateUnique(folder, fileutils::StagingPrefix(dest.filename().string(), ".part-"), 0644));
  platform::StagedFile staged(created.path());
  auto file = std::make_optional(std::move(created));
  char buffer[64 * 1024];
  while (in) {
    in.read(buffer, sizeof(buffer));
    if (in.gcount() > 0) QVX_TRY(file->Write(std::string_view(buffer, static_cast<size_t>(in.gcount()))));
  }
  // The loop ends on end of file or on an error; bad() tells a read error apart from the end.
  if (in.bad()) return support::Errorf("read %s failed", source);
  QVX_TRY(file->SyncAndClose());
  file.reset();
  return staged.Commit(destination);
}

support::error FetchToFile(const FetchRequest& req) {
  const std::string shown = support::EscapeControlCharacters(httpclient::RedactURL(req.url));
  const fs::path destination = support::Utf8Path(req.destination);
  // A destination without a folder goes in the working directory.
  const std::string folder = destination.has_parent_path() ? destination.parent_path().string() : ".";
  if (auto err = fileutils::CreateIfNotExists(folder, true)) return Failure(FetchFailure::File, err.Error(), err);

  // The file is made once the answer's body begins, never before: a request
  // that waits to be asked again holds no file open meanwhile.
  const std::string prefix = fileutils::StagingPrefix(destination.filename().string(), ".part-");
  std::optional<platform::StagedFile> staged;
  std::optional<platform::DurableFile> file;
  support::error writeErr;
  const auto open = [&]() -> support::error {
    if (file) return nullptr;
    QVX_TRY_ASSIGN(platform::DurableFile created, platform::DurableFile::CreateUnique(folder, prefix, 0644));
    staged.emplace(created.path());
    file.emplace(std::move(created));
    return nullptr;
  };
  const auto discard = [&] {
    file.reset();
    staged.reset();
  };

  ProgressLines progress(req.progress, req.name);
  httpclient::Request get;
  get.method = "GET";
  get.url = req.url;
  get.basicAuth = req.auth;
  get.ctx = req.ctx;
  // Any earlier partial file is dropped, and progress counts from the new body's headers.
  get.onBodyStart = [&](int, const httpclient::Headers& headers) {
    // A body that begins again starts a new file.
    discard();
    writeErr = nullptr;
    progress.Start(headers);
  };
  get.bodySink = [&](std::string_view chunk) {
    if (!writeErr) writeErr = open();
    if (!writeErr) writeErr = file->Write(chunk);
    if (writeErr) return false;
    progress.Add(chunk.size());
    return true;
  };
  // An answer cut short is asked for again: what came of it is dropped.
  get.restartBody = [&]() -> support::error {
    discard();
    writeErr = nullptr;
    return nullptr;
  };
  auto resp = req.client->Do(get);
  // A write error takes precedence over the transport and status results.
  if (writeErr) return Failure(FetchFailure::File, writeErr.Error(), writeErr);
  if (!resp.ok()) return Failure(FetchFailure::Transport, resp.err().Error(), resp.err());
  if (resp->status < 200 || resp->status > 299) {
    return Failure(FetchFailure::Status, support::Sprintf("GET %s answered %s", shown, resp->statusText), nullptr,
                   resp->status);
  }
  progress.Finish();
  // An empty body is an empty file.
  if (auto err = open()) return Failure(FetchFailure::File, err.Error(), err);
  if (auto err = file->SyncAndClose()) return Failure(FetchFailure::File, err.Error(), err);
  file.reset();
  // The check runs on the synced part file, so a body that is not a zip never reaches the
  // destination.
  if (req.mustBeZip) {
    if (auto err = CheckZipArchive(staged->path())) {
      return Failure(FetchFailure::Invalid, support::Sprintf("%s: %s", shown, err.Error()), err);
    }
  }
  if (auto err = staged->Commit(req.destination)) return Failure(FetchFailure::File, err.Error(), err);
  return nullptr;
}

}  // namespace quorvex::artifactsmanager
