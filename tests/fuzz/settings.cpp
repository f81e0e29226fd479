// The settings file in one format (QVX_FUZZ_FORMAT): any content reads into
// settings or fails with an error.
#include "foundation/config/value.h"
#include "fuzz_input.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto root = config::ParseConfigText(fuzz::Text(data, size), QVX_FUZZ_FORMAT);
  if (!root.ok()) return 0;
  for (const char* key : {"user", "logconfig.filelevel", "target-path", "concurrency", "a.b.c"}) {
    if (const config::Value* v = config::Lookup(*root, key)) {
      (void)config::ToString(*v);
      (void)config::ToInt(*v);
      (void)config::ToBool(*v);
      (void)config::ToStringList(*v);
    }
  }
  return 0;
}
