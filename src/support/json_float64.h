// The JSON codec of a 64-bit floating-point field, written in the shortest
// form that reads back as the same number ("66.66666666666667", "100").
#pragma once

#include "support/json_codec.h"

namespace quorvex::support::schema {

template <>
struct JsonCodec<double> {
  static std::string TypeName() { return "float64"; }
  static error FromJson(const Json& j, double& out, const DecodeContext&);
  static void ToJson(double v, Json& out);
  static bool IsZeroJson(double v) { return v == 0; }
};

}  // namespace quorvex::support::schema
