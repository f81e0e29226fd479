// The range of versions that the service allows for one asset (the client
// itself, the discovery helper, a framework runner), as the service reports it.
#pragma once

#include <string>

#include "support/json_codec.h"

namespace quorvex::core {

// Read with support::FromServiceJson; min and max are kept without surrounding
// white space, name as sent.
struct Version {
  std::string Name;  // "name", left out when empty on writing
  std::string Min;   // "min": the lowest allowed version
  std::string Max;   // "max": the highest, that is the newest, version

  // The record with its field names, "{Name:cli Min:1.0.0 Max:2.0.0}", as the
  // "%+v" of log lines shows it.
  std::string String() const;
};

}  // namespace quorvex::core

namespace quorvex::support::schema {

template <>
struct RecordSchema<core::Version> {
  static std::string_view Name() { return "Version"; }
  static std::span<const FieldDesc> Fields();
};

}  // namespace quorvex::support::schema
