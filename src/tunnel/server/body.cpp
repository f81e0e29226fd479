#include "tunnel/server/body.h"

#include "support/format.h"
#include "support/json_nesting.h"

namespace quorvex::server {

support::error CheckBodyNesting(std::string_view body) {
  if (support::JsonNestingDepth(body, kMaxBodyNesting) > kMaxBodyNesting) {
    return support::Errorf("invalid JSON: the body nests deeper than %d levels", kMaxBodyNesting);
  }
  return nullptr;
}

}  // namespace quorvex::server
