/*
 * Refuses a request body whose JSON nests deeper than support::kMaxRequestBodyNesting before
 * DecodeBody decodes it; a body nested exactly to the limit passes.
 */
#include "tunnel/server/body.h"

#include "support/format.h"
#include "support/input_limits.h"
#include "support/json_nesting.h"

namespace quorvex::server {

support::error CheckBodyNesting(std::string_view body) {
  if (support::JsonNestingDepth(body, support::kMaxRequestBodyNesting) > support::kMaxRequestBodyNesting) {
    return support::Errorf("invalid JSON: the body nests deeper than %d levels", support::kMaxRequestBodyNesting);
  }
  return nullptr;
}

}  // namespace quorvex::server
