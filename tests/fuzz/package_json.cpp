// A project's package.json: any text gives the package or the decode error.
#include "analyzer/nodejs/package_json.h"
#include "fuzz_input.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto package = nodejs::Parser().Parse(fuzz::Text(data, size));
  if (package.ok()) fuzz::Check(package->Library.Name.size() <= size, "the name comes from the text");
  return 0;
}
