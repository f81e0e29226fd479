// Archives a folder with the client's payload code and prints the time taken
// and the archive's size: `qvx_bench_archive <folder> [threads [level]]`. The archive
// is written into the folder as quorvex-code-bench.zip.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/config/config.h"
#include "foundation/httpclient/client.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/service_records.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "packaging/archivemanager/archivemanager.h"

namespace {

// Warnings and errors on the error stream; the rest is dropped.
class StderrLogger final : public quorvex::lumber::Logger {
 public:
  void Log(quorvex::lumber::Level level, std::string message, const std::source_location&) override {
    if (level >= quorvex::lumber::Level::Warn) std::fprintf(stderr, "%s\n", message.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvex;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [threads [level]]\n", argv[0]);
    return 2;
  }
  config::Config cfg;
  cfg.TargetDirectory = argv[1];
  StderrLogger logger;
  archivemanager::ArchiveOptions options;
  if (argc > 2) options.zip.threads = std::atoi(argv[2]);
  if (argc > 3) options.zip.level = std::atoi(argv[3]);
  httpclient::StandardClients clients;
  archivemanager::ArchiveManager manager({.cfg = cfg, .logger = logger, .clients = clients, .options = options});

  const auto start = std::chrono::steady_clock::now();
  auto result = manager.Archive(support::Context::Background(), "quorvex-code-bench", "version: \"0.2\"\n",
                                models::ZentrailYamlConfig{}, {}, models::ProjectDetails{},
                                core::DifferentialUploadType::Ordinary);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.err) {
    std::fprintf(stderr, "%s\n", result.err.Error().c_str());
    return 1;
  }
  std::printf("%s %.3f\n", result.path.c_str(), seconds);
  return 0;
}
