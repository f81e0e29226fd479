/*
 * Uploads a local file to an Azure blob link, either through a prepared external upload tool or
 * through its own block upload over HTTP. With the SDK switch on, Upload goes straight to
 * uploadToAzureWithSdk. Otherwise it prepares the tool under a process-wide mutex and runs it with
 * an argument list, falling back to BlockUpload when the run fails or to uploadToAzureWithSdk when
 * preparation fails. BlockUpload sends a file of at most one block as a single Put Blob. Larger
 * files are split into blocks put in parallel by PutBlocks, then committed by Put Block List in
 * index order.
 */
#include "packaging/storage/azure.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/client.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "support/byte_count.h"
#include "packaging/storage/progress.h"
#include "packaging/storage/refused_redirect.h"
#include "packaging/storage/upload_tool.h"
#include "support/duration.h"
#include "support/encoding.h"
#include "support/format.h"
#include "support/work_pool.h"

namespace quorvex::storage {

namespace {

using Clock = std::chrono::steady_clock;

// Azure uploads running at the same time prepare the upload tool one after
// the other, so it is never downloaded or replaced twice at once.
std::mutex toolMutex;

// Time since `start` on the steady clock, formatted for the completion log.
std::string Elapsed(Clock::time_point start) {
  return support::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start));
}

// Wraps `cause` as a job-upload error, appending its text to the message and keeping the cause.
errs::Err UploadErr(const support::error& cause) {
  return errs::New("ERR::JOB::UPL", "Unable to upload job payload " + cause.Error(), {}, cause);
}

// Block IDs are base64 texts of equal length: every name encodes 16 bytes.
std::string BlockID(size_t index) {
  // Zero-padding to ten digits keeps every ID the same length, as Azure requires within one blob:
  // index 7 gives "block-0000000007", 16 bytes, encoded as 24 base64 characters.
  return support::Base64Encode(support::Sprintf("block-%010d", index));
}

// Drops any fragment, then appends `extra` after '?' or '&' depending on whether the link already
// has a query, so a signed link keeps its parameters: "p?sig=1#f" with "comp=blocklist" gives
// "p?sig=1&comp=blocklist".
std::string WithQuery(const std::string& link, std::string_view extra) {
  const size_t fragment = link.find('#');
  std::string base = link.substr(0, fragment);
  base += base.find('?') == std::string::npos ? '?' : '&';
  base += extra;
  return base;
}

// One PUT. A transport failure goes through StorageRequestError with the URL, and any status
// outside 2xx becomes an error naming the operation, status code and status text.
support::error Put(const httpclient::Client& client, const support::Context& ctx, std::string_view operation,
                   std::string url, httpclient::Headers headers, std::string body) {
  httpclient::Request req;
  req.method = "PUT";
  req.url = std::move(url);
  req.headers = std::move(headers);
  req.body = std::move(body);
  req.ctx = ctx;
  auto resp = client.Do(req);
  if (!resp.ok()) return StorageRequestError(req.url, resp.err());
  if (resp->status < 200 || resp->status > 299) {
    return support::Errorf("%s failed, status code %d:%s", std::string(operation), resp->status, resp->statusText);
  }
  return nullptr;
}

// A file of one block in one request.
support::error PutWholeBlob(const httpclient::Client& client, const support::Context& ctx,
                            const platform::InputFile& file, const std::string& link, uint64_t size,
                            UploadProgress& progress) {
  // The whole file is read into memory, which this path allows only for sizes up to one block. A
  // short read is an EOF error, never a truncated upload.
  std::string data(static_cast<size_t>(size), '\0');
  QVX_TRY_ASSIGN(auto got, file.ReadAt(0, data.data(), data.size()));
  if (got != data.size()) return support::Errorf("read %s: unexpected EOF", file.path());
  QVX_TRY(Put(client, ctx, "Put Blob", link,
              {{"x-ms-blob-type", "BlockBlob"}, {"x-ms-version", std::string(kAzureVersion)}}, std::move(data)));
  // Progress advances only after the service has accepted the blob.
  progress.Add(size);
  return nullptr;
}

// The blocks of a file too large for one request.
struct BlockPlan {
  // Borrowed from BlockUpload's frame, which outlives every block worker.
  const platform::InputFile& file;
  const std::string& link;
  uint64_t size;
  size_t blockSize;
  // The size divided by blockSize, rounded up.
  size_t count;
};

// Reads block `index` into `data` and puts it.
support::error PutBlock(const httpclient::Client& client, const support::Context& ctx, const BlockPlan& plan,
                        size_t index, std::string& data, UploadProgress& progress) {
  // Block i starts at i*blockSize and the last block holds only what remains: size 10 with block
  // size 4 gives three blocks at 0, 4 and 8, the last 2 bytes long.
  const uint64_t offset = static_cast<uint64_t>(index) * plan.blockSize;
  data.resize(static_cast<size_t>(std::min<uint64_t>(plan.blockSize, plan.size - offset)));
  auto got = plan.file.ReadAt(offset, data.data(), data.size());
  if (!got.ok()) return got.err();
  if (*got != data.size()) return support::Errorf("read %s: unexpected EOF", plan.file.path());
  const size_t length = data.size();
  // The base64 ID is query-escaped because it can contain '+', '/' and '='.
  const std::string url = WithQuery(plan.link, "comp=block&blockid=" + httpclient::QueryEscape(BlockID(index)));
  QVX_TRY(Put(client, ctx, "Put Block", url, {{"x-ms-version", std::string(kAzureVersion)}}, std::move(data)));
  // Puts the moved-from buffer back into a known empty state once the PUT is done.
  data = std::string();
  // Counted only after the block's PUT succeeded, using the length saved before the body was moved
  // away.
  progress.Add(length);
  return nullptr;
}

// Puts every block of `plan` on a pool of `parallel` workers; the first
// failure stops the blocks not yet begun.
support::error PutBlocks(const httpclient::Client& client, const support::Context& ctx, const BlockPlan& plan,
                         int parallel, UploadProgress& progress) {
  // Named members rather than a structured binding: the block workers'
  // lambdas capture them, which clang 14 (the fuzz build) refuses for bindings.
  auto blockScope = support::WithCancel(ctx);
  // blockCtx is a child of ctx, so cancelling it stops the remaining blocks without ending the
  // caller's context.
  const support::Context& blockCtx = blockScope.first;
  support::CancelHandle& cancel = blockScope.second;
  std::mutex mu;
  support::error failure;
  const support::PoolOutcome outcome =
      support::RunPool(blockCtx, plan.count, parallel, [&](size_t index) -> support::error {
        std::string data;
        // Only the first failure is kept, under the mutex. Each failing worker also cancels the
        // child context, so blocks not yet begun are skipped.
        if (auto err = PutBlock(client, blockCtx, plan, index, data, progress)) {
          std::lock_guard lock(mu);
          if (!failure) failure = err;
          cancel();
          return err;
        }
        return nullptr;
      });
  // Releases the child context whether or not a block failed.
  cancel();
  // When the caller's context has ended, its reason wins over a block failure that the ending may
  // have caused.
  if (failure) return ctx.Done() ? ctx.Err() : failure;
  if (ctx.Done()) return ctx.Err();
  // A block that never got its answer is no block put.
  for (const auto& err : outcome.items) QVX_TRY(err);
  return nullptr;
}

}  // namespace

support::error AzBlobStorage::Upload(const support::Context& ctx, const std::string& localPath,
                                     const std::string& link) {
  // Timing starts before the file is opened, so the completion log covers tool preparation and any
  // fallback.
  const auto start = Clock::now();
  auto file = platform::InputFile::Open(localPath);
  if (!file.ok()) return UploadErr(file.err());
  auto info = file->Info();
  if (!info.ok()) return errs::New("ERR::FIL::STA", "Unable to extract file stat for " + info.err().Error());
  const std::string sizeText = support::ByteCountSI(static_cast<int64_t>(info->size));
  deps_.logger.Debugf("Payload size: %s, source path %s", sizeText, localPath);

  // With the switch on, the upload tool is never prepared.
  if (global::AzureSDKEnabled.load()) {
    QVX_TRY(uploadToAzureWithSdk(ctx, *file, link, info->size, sizeText));
  } else {
    // Prepared under toolMutex so concurrent uploads never fetch or replace the tool together. The
    // lock is released before the tool runs.
    support::Result<std::string> tool = std::string();
    {
      std::lock_guard lock(toolMutex);
      tool = deps_.uploadTool.Prepare(ctx);
    }
    // When the tool cannot be prepared, the block upload runs through uploadToAzureWithSdk and its
    // wrapped error is returned unchanged.
    if (!tool.ok()) return uploadToAzureWithSdk(ctx, *file, link, info->size, sizeText);

    // An argument list, never a command line: nothing in the link can change
    // what runs.
    std::FILE* console = deps_.cfg.Verbose ? deps_.options.console : nullptr;
    // Nothing is captured; in verbose mode the tool's output and errors are echoed to the console,
    // otherwise they are not echoed.
    const execute::RunResult run = deps_.runner.Run(
        ctx, {.command = execute::Program{.path = *tool, .args = {"copy", localPath, link, "--log-level=NONE"}},
              .capture = false,
              .echoOut = console,
              .echoErr = console});
    const support::error& failure = run.error;
    if (failure) {
      // A stopped run says why it stopped, not how the tool ended.
      if (ctx.Done()) return UploadErr(ctx.Err());
      // Any other tool failure falls back to a block upload of the whole file, whose error is
      // wrapped as a job-upload error.
      deps_.logger.Debugf("Dependency failed with error %+v, falling back to block upload", failure);
      if (auto err = BlockUpload(ctx, *file, link, info->size, sizeText)) return UploadErr(err);
    }
  }
  deps_.logger.Infof("File upload completed in %s", Elapsed(start));
  return nullptr;
}

support::error AzBlobStorage::uploadToAzureWithSdk(const support::Context& ctx, const platform::InputFile& file,
                                                   const std::string& link, uint64_t size,
                                                   const std::string& sizeText) {
  deps_.logger.Infof("Uploading file using azure sdk");
  const auto start = Clock::now();
  // The block upload's error gets the Azure prefix and keeps its cause.
  if (auto err = BlockUpload(ctx, file, link, size, sizeText)) {
    return support::Wrap("error uploading file to Azure Blob Storage: " + err.Error(), err);
  }
  deps_.logger.Infof("File upload completed in %s", Elapsed(start));
  return nullptr;
}

support::error AzBlobStorage::BlockUpload(const support::Context& ctx, const platform::InputFile& file,
                                          const std::string& link, uint64_t size, const std::string& sizeText) {
  // Parsing the link first rejects an unusable link before any file data is read or any request
  // sent.
  QVX_TRY(httpclient::ParseURL(link));
  const StorageOptions& options = deps_.options;
  // Two tries of each request, waiting exponentially between them.
  const httpclient::Client client = deps_.clients.OneRetryClient(options.tryTimeout);
  // The progress line shows in verbose mode, or for files at least progressFrom bytes long when
  // not running in CI.
  const bool showProgress = deps_.cfg.Verbose || (size >= options.progressFrom && !deps_.th.IsCI());
  UploadProgress progress(options.console, showProgress, sizeText);
  // A configured block size of 0 is raised to 1 so the block count below never divides by zero.
  const size_t blockSize = std::max<size_t>(options.blockSize, 1);
  // A file no larger than one block, an empty file included, goes up in a single Put Blob with no
  // block list.
  if (size <= blockSize) return PutWholeBlob(client, ctx, file, link, size, progress);
  const BlockPlan plan{.file = file,
                       .link = link,
                       .size = size,
                       .blockSize = blockSize,
                       .count = static_cast<size_t>((size + blockSize - 1) / blockSize)};
  QVX_TRY(PutBlocks(client, ctx, plan, options.parallelBlocks, progress));
  // The list names blocks 0 to count-1 in index order as <Latest>, the most recently uploaded
  // version of each ID. The blocks form the blob only once this PUT succeeds.
  std::string list = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
  for (size_t i = 0; i < plan.count; ++i) list += "<Latest>" + BlockID(i) + "</Latest>";
  list += "</BlockList>";
  return Put(client, ctx, "Put Block List", WithQuery(link, "comp=blocklist"),
             {{"x-ms-version", std::string(kAzureVersion)}, {"Content-Type", "application/xml"}}, std::move(list));
}

}  // namespace quorvex::storage
