// Builds a data file the way a run does and prints the time taken and the
// entries kept: `qvx_bench_datajson <folder> <file in folder> <query>`. The
// file is rewritten in place and put back when the builder goes away, as at
// the end of a run; the built file is copied to <folder>/built.json first.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/config/config.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "packaging/datajsonmanager/datajsonmanager.h"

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
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <folder> <file> <query>\n", argv[0]);
    return 2;
  }
  config::Config cfg;
  StderrLogger logger;
  models::ZentrailYamlConfig job;
  job.DataJSONBuilder = models::DataJSONBuilder{argv[2], "", models::DataJSONFilters{{}, argv[3]}};
  datajsonmanager::dataJSONManager manager({.cfg = cfg, .logger = logger, .targetDir = argv[1]});
  const auto start = std::chrono::steady_clock::now();
  if (auto err = manager.BuildDataJSON(job)) {
    std::fprintf(stderr, "%s\n", err.Error().c_str());
    return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const std::filesystem::path folder(argv[1]);
  std::filesystem::copy_file(folder / argv[2], folder / "built.json",
                             std::filesystem::copy_options::overwrite_existing);
  std::printf("%.3f %lld\n", took.count(), static_cast<long long>(job.Concurrency));
  return 0;
}
