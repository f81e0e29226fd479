// The load-test plan reader: any bytes give either a shape or an error, and
// the shape's four numbers are always set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/lumber/logger.h"
#include "packaging/performance/performance.h"
#include "platform/temp_folder.h"

using namespace quorvex;

namespace {

class QuietLogger final : public lumber::Logger {
 public:
  void Log(lumber::Level, std::string, const std::source_location&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto folder = platform::TempFolder::Make("qvx-fuzz-jmx-");
  if (!folder.ok()) std::abort();
  static const std::string path = folder->path() + "/plan.jmx";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  QuietLogger logger;
  auto got = performance::ExtractCfgFromJMX(path, logger);
  if (got.ok() &&
      (!got->has_value() || !(*got)->Users || !(*got)->Duration || !(*got)->Iterations || !(*got)->RampUp)) {
    std::fprintf(stderr, "invariant broken: a plan read gives all four numbers\n");
    std::abort();
  }
  return 0;
}
