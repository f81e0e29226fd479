// Resolves one root POM the way `analyze` reads a Maven project (offline,
// through the local repository that HOME's settings name) and prints the
// number of libraries and dependency records it found.
#include <cstdio>
#include <string>

#include "analyzer/pom/parser.h"
#include "platform/read_file.h"
#include "quiet_logger.h"

int main(int argc, char** argv) {
  using namespace quorvex;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s POM\n", argv[0]);
    return 2;
  }
  auto bytes = platform::ReadRegularFile(argv[1], pom::kMaxPomBytes);
  if (!bytes.ok()) {
    std::fprintf(stderr, "%s\n", bytes.err().Error().c_str());
    return 1;
  }
  bench::QuietLogger logger;
  pom::ExtendedParser parser(argv[1], {.logger = logger}, {pom::WithOnlyTestDeps(false), pom::WithOffline(true)});
  auto parsed = parser.Parse(*bytes);
  if (!parsed.ok()) {
    std::fprintf(stderr, "%s\n", parsed.err().Error().c_str());
    return 1;
  }
  size_t edges = 0;
  for (const auto& record : parsed->dependencies) edges += record.DependsOn.size();
  std::printf("%zu libraries, %zu records, %zu edges\n", parsed->libraries.size(), parsed->dependencies.size(), edges);
  return 0;
}
