/*
 * Tells the service JSON codec which C++ fields of OSMapping and PlatformOSVersions go with which
 * JSON keys, so that the catalogue's answer body can be decoded into a PlatformOSVersions.
 */
#include "foundation/global/platform_os_versions.h"

#include "support/json_codec.h"

namespace quorvex::support::schema {

template <>
struct RecordSchema<global::OSMapping> {
  static std::string_view Name() { return "OSMapping"; }
  static std::span<const FieldDesc> Fields() {
    using global::OSMapping;
    // Static storage, because the returned span must outlive the call.
    static constexpr FieldDesc kFields[] = {
        JsonField<&OSMapping::PlatformToOSCompatibility>("platformToOSCompatibility"),
        JsonField<&OSMapping::PlatformToOSAliases>("platformToOSAliases"),
    };
    return kFields;
  }
};

template <>
struct RecordSchema<global::PlatformOSVersions> {
  static std::string_view Name() { return "PlatformOSVersions"; }
  static std::span<const FieldDesc> Fields() {
    using global::PlatformOSVersions;
    static constexpr FieldDesc kFields[] = {
        JsonField<&PlatformOSVersions::Data>("data"),
        JsonField<&PlatformOSVersions::Status>("status"),
    };
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::global {

support::Result<PlatformOSVersions> DecodePlatformOSVersions(std::string_view body) {
  PlatformOSVersions answer;
  // A decode failure returns at once, and no partly filled answer is returned.
  QVX_TRY(support::FromServiceJson(body, answer));
  return answer;
}

}  // namespace quorvex::global
