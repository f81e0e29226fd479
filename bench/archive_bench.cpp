// Archives a folder with the client's payload code and prints the time taken
// and the archive's size. The archive is written into the folder as
// quorvex-code-bench.zip.
//
//   qvx_bench_archive <folder> [threads [level]]      a full archive
//   qvx_bench_archive --digest <folder>               prints the folder's digest document (JSON)
//   qvx_bench_archive --differential <link> <folder>  a differential archive against the digest at <link>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "foundation/config/config.h"
#include "foundation/httpclient/client.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/service_records.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "packaging/archivemanager/archivemanager.h"
#include "packaging/archivemanager/differential.h"
#include "support/json_codec.h"

namespace {

using namespace quorvex;

// Warnings and errors on the error stream; the rest is dropped.
class StderrLogger final : public lumber::Logger {
 public:
  void Log(lumber::Level level, std::string message, const std::source_location&) override {
    if (level >= lumber::Level::Warn) std::fprintf(stderr, "%s\n", message.c_str());
  }
};

// The digest document of every file and folder below `folder`, as a previous
// upload of it would have left it.
int PrintDigest(const std::string& folder) {
  namespace fs = std::filesystem;
  archivemanager::DigestData data;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    archivemanager::Digest record;
    record.FilePath = fs::relative(entry.path(), folder).generic_string();
    if (entry.is_directory()) {
      record.IsDir = true;
    } else if (entry.is_regular_file()) {
      auto hash = archivemanager::GetDigest(entry.path().string());
      if (!hash.ok()) {
        std::fprintf(stderr, "%s\n", hash.err().Error().c_str());
        return 1;
      }
      record.Digest = *hash;
      record.Size = static_cast<int64_t>(entry.file_size());
    } else {
      continue;
    }
    data.Data.push_back(std::move(record));
  }
  std::printf("%s\n", support::ToJson(data).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--digest") == 0) return PrintDigest(argv[2]);
  const bool differential = argc >= 4 && std::strcmp(argv[1], "--differential") == 0;
  if (argc < 2 || (argv[1][0] == '-' && !differential)) {
    std::fprintf(stderr, "usage: %s <folder> [threads [level]] | --digest <folder> | --differential <link> <folder>\n",
                 argv[0]);
    return 2;
  }
  config::Config cfg;
  cfg.TargetDirectory = differential ? argv[3] : argv[1];
  StderrLogger logger;
  archivemanager::ArchiveOptions options;
  if (!differential && argc > 2) options.zip.threads = std::atoi(argv[2]);
  if (!differential && argc > 3) options.zip.level = std::atoi(argv[3]);
  httpclient::StandardClients clients;
  archivemanager::ArchiveManager manager({.cfg = cfg, .logger = logger, .clients = clients, .options = options});
  models::ProjectDetails project;
  if (differential) {
    project.BasePath = "bench";
    project.DigestPath = "bench";
    project.DigestSASURL = argv[2];
  }

  const auto start = std::chrono::steady_clock::now();
  auto result = manager.Archive(
      support::Context::Background(), "quorvex-code-bench", "version: \"0.2\"\n", models::ZentrailYamlConfig{}, {},
      project, differential ? core::DifferentialUploadType::Differential : core::DifferentialUploadType::Ordinary);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.err) {
    std::fprintf(stderr, "%s\n", result.err.Error().c_str());
    return 1;
  }
  std::printf("%s %.3f\n", result.path.c_str(), seconds);
  return 0;
}
