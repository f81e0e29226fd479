// Request bodies of the local server: decoded into their records only once
// their nesting is known to be bounded.
#pragma once

#include <string>
#include <string_view>

#include "support/json_codec.h"

namespace quorvex::server {

// The deepest nesting of arrays and objects a request body may have. A
// discovery tree of the deepest allowed depth fits; anything deeper is
// refused before it is decoded.
inline constexpr int kMaxBodyNesting = 2048;

// Decodes a request body into `out`; nesting beyond kMaxBodyNesting is
// refused first.
support::error CheckBodyNesting(std::string_view body);
template <class T>
support::error DecodeBody(const std::string& body, T& out) {
  if (auto err = CheckBodyNesting(body)) return err;
  support::DecodeContext ctx;
  ctx.maxNesting = kMaxBodyNesting;
  return support::FromJson(body, out, ctx);
}

}  // namespace quorvex::server
