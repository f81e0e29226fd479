/*
 * Counts how deeply a JSON text nests and finds the first ill-formed piece inside a string in a
 * single pass without parsing, returning as soon as the depth passes the limit.
 */
#include "support/json_nesting.h"

#include <algorithm>

#include "support/json_repair.h"

namespace quorvex::support {

JsonTextScan ScanJsonText(std::string_view text, int limit) {
  JsonTextScan scan;
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '"') {
        inString = false;
      } else if (c == '\\' || static_cast<unsigned char>(c) >= 0x80) {
        bool illFormed = false;
        const size_t length = JsonStringPieceAt(text, i, illFormed);
        if (illFormed && scan.illFormedAt == std::string_view::npos) scan.illFormedAt = i;
        i += length - 1;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        scan.depth = std::max(scan.depth, ++depth);
        // Stopping here bounds the reported depth at limit + 1.
        if (scan.depth > limit) return scan;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return scan;
}

int JsonNestingDepth(std::string_view text, int limit) {
  return ScanJsonText(text, limit).depth;
}

}  // namespace quorvex::support
