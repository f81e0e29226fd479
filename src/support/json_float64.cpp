/*
 * Reads and writes a float64 field as JSON, writing a whole value as an integer and a non-finite
 * one as null.
 */
#include "support/json_float64.h"

#include <cmath>

#include "support/json_node.h"

namespace quorvex::support::schema {

error JsonCodec<double>::FromJson(const Json& j, double& out, const DecodeContext&) {
  // Null leaves `out` untouched and is not an error.
  if (j.is_null()) return nullptr;
  if (!j.is_number()) return JsonTypeErr(j, TypeName());
  out = j.get<double>();
  return nullptr;
}

void JsonCodec<double>::ToJson(double v, Json& out) {
  if (!std::isfinite(v)) {
    out = nullptr;
  } else if (v == std::trunc(v) && std::fabs(v) < 9.0e18) {
    out = static_cast<int64_t>(v);
  } else {
    out = v;
  }
}

}  // namespace quorvex::support::schema
