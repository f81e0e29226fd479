/*
 * Uploads a file to an S3 or GCS link in one streamed PUT. PutFile opens and sizes the file, then
 * sends it through FileBody, which reads it piece by piece and advances UploadProgress. The
 * request goes through a client that makes a single attempt. The two providers differ only in
 * their log and error texts and in whether a length is declared, which GCS uploads leave out.
 */
#include "packaging/storage/put.h"

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/httpclient/client.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "support/byte_count.h"
#include "packaging/storage/progress.h"
#include "packaging/storage/refused_redirect.h"
#include "platform/file_io.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::storage {

namespace {

// The file as a request body, counted on the console as it goes.
class FileBody final : public httpclient::BodySource {
 public:
  FileBody(const platform::InputFile& file, uint64_t size, bool sendLength, UploadProgress& progress)
      : file_(file), size_(size), sendLength_(sendLength), progress_(progress) {}

  // -1 marks an unknown length, used for GCS uploads so the body is sent without a declared size.
  int64_t Length() const override { return sendLength_ ? static_cast<int64_t>(size_) : -1; }
  support::error Rewind() override {
    // Restarts reading at the beginning and resets the progress count to 0, so a resent body is
    // not counted twice.
    offset_ = 0;
    progress_.Set(0);
    return nullptr;
  }
  support::Result<size_t> Read(char* buf, size_t n) override {
    // Reads stop at the stated size even if the file has grown since. A read of 0 bytes before
    // that point is an EOF error.
    if (offset_ >= size_) return size_t{0};
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset_));
    QVX_TRY_ASSIGN(auto got, file_.ReadAt(offset_, buf, want));
    if (got == 0) return support::Errorf("read %s: unexpected EOF", file_.path());
    offset_ += got;
    progress_.Add(got);
    return got;
  }

 private:
  const platform::InputFile& file_;
  uint64_t size_;
  bool sendLength_;
  UploadProgress& progress_;
  uint64_t offset_ = 0;
};

// The plain client of these uploads: one attempt, no time-out, every answer
// returned as it came.
httpclient::Client PlainClient(const httpclient::ClientFactory& clients) {
  // retryMax 0 together with a checkRetry that never retries leaves a single attempt. The error
  // returned is the context's when it has ended, otherwise the transport's.
  httpclient::Client client = clients.OneRetryClient(std::chrono::milliseconds(0));
  client.retryMax = 0;
  client.checkRetry = [](const support::Context& ctx, const httpclient::Response*, const support::error& err) {
    return httpclient::RetryVerdict{false, ctx.Done() ? ctx.Err() : err};
  };
  return client;
}

struct PutTexts {
  const char* failureLog;    // logged with the answer's body
  const char* failureError;  // with the status code and status line
};

support::error PutFile(const StorageDeps& deps, const support::Context& ctx, const std::string& localPath,
                       const std::string& link, bool gcs, const PutTexts& texts) {
  auto file = platform::InputFile::Open(localPath);
  if (!file.ok()) return errs::New("ERR::JOB::UPL", "Unable to upload job payload " + file.err().Error());
  if (gcs) deps.logger.Debugf("Uploading data to GCS Storage...");
  auto info = file->Info();
  if (!info.ok()) return errs::New("ERR::FIL::STA", "Unable to extract file stat for " + info.err().Error());
  const std::string sizeText = support::ByteCountSI(static_cast<int64_t>(info->size));
  deps.logger.Debugf("Payload size: %s", sizeText);

  // Unlike the Azure path, verbose mode alone does not turn the progress line on here.
  const bool showProgress = info->size >= deps.options.progressFrom && !deps.th.IsCI();
  UploadProgress progress(deps.options.console, showProgress, sizeText);
  FileBody body(*file, info->size, !gcs, progress);
  httpclient::Request req;
  req.method = "PUT";
  req.url = link;
  req.bodySource = &body;
  req.ctx = ctx;
  auto resp = PlainClient(deps.clients).Do(req);
  // The progress line is ended before any error is logged, so log output starts on a fresh line.
  progress.Finish();
  if (!resp.ok()) return StorageRequestError(link, resp.err());
  // Only 200 counts as success; any other status logs the escaped body and returns the status code
  // and status text.
  if (resp->status == 200) return nullptr;
  // The storage service's text reaches the console: without its control
  // characters.
  deps.logger.Errorf(texts.failureLog, support::EscapeControlCharacters(resp->body));
  return support::Errorf(texts.failureError, resp->status, resp->statusText);
}

}  // namespace

support::error AwsS3Storage::Upload(const support::Context& ctx, const std::string& localPath,
                                    const std::string& link) {
  return PutFile(deps_, ctx, localPath, link, false,
                 {"failed to upload to storage, response %v", "failed to upload status code %d:%s"});
}

support::error GCPStorage::Upload(const support::Context& ctx, const std::string& localPath, const std::string& link) {
  return PutFile(deps_, ctx, localPath, link, true,
                 {"failed to upload to GCS storage, response %v", "failed to upload, status code %d:%s"});
}

}  // namespace quorvex::storage
