// Request bodies of the local server: decoded into their records only once
// their nesting is known to be bounded.
#pragma once

#include <string>
#include <string_view>

#include "support/input_limits.h"
#include "support/json_codec.h"

namespace quorvex::server {

// Decodes a request body into `out`; nesting beyond
// support::kMaxRequestBodyNesting (a discovery tree of the deepest allowed
// depth fits) is refused first.
support::error CheckBodyNesting(std::string_view body);
template <class T>
support::error DecodeBody(const std::string& body, T& out) {
  QVX_TRY(CheckBodyNesting(body));
  support::DecodeContext ctx;
  ctx.maxNesting = support::kMaxRequestBodyNesting;
  // A local program's request, not the service's answer: ill-formed text is refused with its line.
  return support::FromUserJson(body, out, ctx);
}

}  // namespace quorvex::server
