// The digest of a previous upload, as the service's link delivers it: any
// bytes either decode into a digest map or give an error, never a crash, and
// no error names the link's query.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "packaging/archivemanager/digest.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto digest = archivemanager::DecodeDigestArchive(bytes, "https://store/d.zip?sig=FUZZSIG");
  if (!digest.ok() && digest.err().Error().find("FUZZSIG") != std::string::npos) {
    std::fprintf(stderr, "invariant broken: an error names the link's signature\n");
    std::abort();
  }
  if (digest.ok()) {
    for (const auto& [path, record] : *digest) {
      if (path != record.FilePath) {
        std::fprintf(stderr, "invariant broken: a record is filed under another path\n");
        std::abort();
      }
    }
  }
  return 0;
}
