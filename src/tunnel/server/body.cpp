#include "tunnel/server/body.h"

#include "support/format.h"

namespace quorvex::server {

support::error CheckBodyNesting(std::string_view body) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxBodyNesting) {
        return support::Errorf("invalid JSON: the body nests deeper than %d levels", kMaxBodyNesting);
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return nullptr;
}

}  // namespace quorvex::server
