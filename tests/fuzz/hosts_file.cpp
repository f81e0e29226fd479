// The hosts file: any content is applied to the endpoint tables or refused
// with an error naming the file. Each load starts again from the built-in
// tables.
#include <fstream>

#include "foundation/global/global.h"
#include "fuzz_input.h"
#include "platform/temp_folder.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::TempFolder folder = std::move(*platform::TempFolder::Make("qvx-fuzz-hosts-"));
  static const std::string path = folder.path() + "/hosts.json";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!global::LoadHostsOverrides(path)) {
    (void)global::Endpoint(global::RECEPTION_HOST, "prod");
    (void)global::DownloadLink(global::BinaryDownloadLink, "prod", global::PlatformOSKey());
  }
  return 0;
}
