#include "pipeline/core/version.h"

namespace quorvex::support::schema {

std::span<const FieldDesc> RecordSchema<core::Version>::Fields() {
  using core::Version;
  static constexpr FieldDesc kFields[] = {
      JsonField<&Version::Name>("name", kOmitEmpty),
      JsonField<&Version::Min>("min", kTrimSpace),
      JsonField<&Version::Max>("max", kTrimSpace),
  };
  return kFields;
}

}  // namespace quorvex::support::schema

namespace quorvex::core {

std::string Version::String() const {
  return "{Name:" + Name + " Min:" + Min + " Max:" + Max + "}";
}

}  // namespace quorvex::core
