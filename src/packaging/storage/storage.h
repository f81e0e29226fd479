// The storage back-ends behind core::Storage: Azure Blob Storage (the upload
// tool, or a block upload of our own), S3 and Google Cloud Storage (one PUT
// of the file). A back-end is short-lived: one is built for each upload.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "pipeline/core/storage.h"
#include "foundation/config/fwd.h"
#include "foundation/execute/fwd.h"
#include "foundation/httpclient/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::storage {

class UploadTool;

// Transfer settings; the defaults are the product's, tests shorten them.
struct StorageOptions {
  size_t blockSize = 256 * 1024;  // Azure block
  int parallelBlocks = 30;        // Azure blocks in flight
  // Per try of an Azure request; each is tried twice (the one-retry client).
  std::chrono::milliseconds tryTimeout = std::chrono::minutes(30);
  // Files at least this large show their progress on the console (outside
  // CI); in verbose mode every block upload does.
  uint64_t progressFrom = 10'000'000;
  std::FILE* console = stdout;  // progress and, in verbose mode, the tool's output
};

// What a back-end borrows; each must outlive it.
struct StorageDeps {
  const config::Config& cfg;  // Verbose
  lumber::Logger& logger;
  const terminal::TerminalHelper& th;
  const httpclient::ClientFactory& clients;
  UploadTool& uploadTool;          // Azure only
  execute::ProgramRunner& runner;  // Azure only: runs the upload tool
  StorageOptions options = {};
};

// The back-end for a provider name: "AZURE", "S3" or "GCP" after
// upper-casing; any other name gives Azure.
std::unique_ptr<core::Storage> NewStorageClient(std::string_view provider, const StorageDeps& deps);

// The factory the reception manager holds.
class StorageClients final : public core::StorageFactory {
 public:
  explicit StorageClients(StorageDeps deps) : deps_(deps) {}
  std::unique_ptr<core::Storage> NewStorageClient(std::string_view provider) override {
    return storage::NewStorageClient(provider, deps_);
  }

 private:
  StorageDeps deps_;
};

}  // namespace quorvex::storage
