// Reads one JSON file the way the client reads its inputs and prints what it
// holds: `qvx_bench_json tree <file>` parses it into the ordered tree that
// every record decoder reads (and prints the number of members or items at
// the top); `qvx_bench_json gradle <file>` decodes it as the Gradle init
// script's "analyze.json" (and prints the number of dependencies).
#include <cstdio>
#include <string>
#include <string_view>

#include "analyzer/java/gradle_output.h"
#include "platform/read_file.h"
#include "support/json_node.h"

int main(int argc, char** argv) {
  using namespace quorvex;
  if (argc < 3 || (std::string_view(argv[1]) != "tree" && std::string_view(argv[1]) != "gradle")) {
    std::fprintf(stderr, "usage: %s tree|gradle <file>\n", argv[0]);
    return 2;
  }
  auto text = platform::ReadRegularFile(argv[2], size_t{1} << 30);
  if (!text.ok()) {
    std::fprintf(stderr, "%s\n", text.err().Error().c_str());
    return 1;
  }
  size_t count = 0;
  if (std::string_view(argv[1]) == "tree") {
    auto tree = support::ParseJsonNode(*text, support::IllFormedText::kReplace);
    if (!tree.ok()) {
      std::fprintf(stderr, "%s\n", tree.err().Error().c_str());
      return 1;
    }
    count = tree->size();
  } else {
    auto projects = java::DecodeGradleProjects(*text);
    if (!projects.ok()) {
      std::fprintf(stderr, "%s\n", projects.err().Error().c_str());
      return 1;
    }
    for (const auto& [name, project] : *projects) count += project.Deps.size();
  }
  std::printf("%zu\n", count);
  return 0;
}
