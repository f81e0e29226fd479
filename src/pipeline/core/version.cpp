/*
 * Gives Version its JSON field table for the codec and renders a Version as a one-line record for
 * log output.
 */
#include "pipeline/core/version.h"

#include "support/strings.h"

namespace quorvex::support::schema {

std::span<const FieldDesc> RecordSchema<core::Version>::Fields() {
  using core::Version;
  // The table is static, so the span handed back points at storage that outlives every call.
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
  // The service's texts, shown with their control characters escaped.
  return "{Name:" + support::EscapeControlCharacters(Name) + " Min:" + support::EscapeControlCharacters(Min) +
         " Max:" + support::EscapeControlCharacters(Max) + "}";
}

}  // namespace quorvex::core
