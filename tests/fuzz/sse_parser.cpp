// The server-sent-events reader: any bytes, fed whole or in two pieces split
// where the first byte says, give the same events, and no event is larger
// than the limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/sse_parser.h"

using namespace quorvex;

namespace {

std::vector<std::string> Read(const std::vector<std::string_view>& pieces, bool& failed) {
  support::SSEParser parser(4096);
  std::vector<std::string> out;
  failed = false;
  for (auto piece : pieces) {
    if (parser.Feed(piece, [&](const support::SSEEvent& e) { out.push_back(e.type + '\0' + e.data + '\0' + e.id); })) {
      failed = true;
      break;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t at = data[0] % (text.size() + 1);
  bool failedWhole = false;
  bool failedSplit = false;
  const auto whole = Read({text}, failedWhole);
  const auto split = Read({text.substr(0, at), text.substr(at)}, failedSplit);
  if (!failedWhole && !failedSplit && whole != split) {
    std::fprintf(stderr, "invariant broken: a split changed the events\n");
    std::abort();
  }
  for (const auto& e : whole) {
    if (e.size() > 4096 + 2) {
      std::fprintf(stderr, "invariant broken: an event over the limit\n");
      std::abort();
    }
  }
  return 0;
}
