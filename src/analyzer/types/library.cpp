/*
 * Describes how ExternalRef, Location and Library map to JSON. Each entry pairs a member pointer
 * with its JSON key, and kOmitEmpty marks the members whose flag is set. The arrays are static
 * constexpr, so the spans returned point at storage that lasts for the whole program. In Library,
 * ID, Indirect, License, ExternalReferences, Locations and FilePath carry kOmitEmpty, while Name,
 * Version and Dev are always written.
 */
#include "analyzer/types/library.h"

namespace quorvex::support::schema {

std::span<const FieldDesc> RecordSchema<types::ExternalRef>::Fields() {
  using types::ExternalRef;
  static constexpr FieldDesc kFields[] = {JsonField<&ExternalRef::Type>("Type"), JsonField<&ExternalRef::URL>("URL")};
  return kFields;
}

std::span<const FieldDesc> RecordSchema<types::Location>::Fields() {
  using types::Location;
  static constexpr FieldDesc kFields[] = {JsonField<&Location::StartLine>("StartLine", kOmitEmpty),
                                          JsonField<&Location::EndLine>("EndLine", kOmitEmpty)};
  return kFields;
}

std::span<const FieldDesc> RecordSchema<types::Library>::Fields() {
  using types::Library;
  static constexpr FieldDesc kFields[] = {
      JsonField<&Library::ID>("ID", kOmitEmpty),
      JsonField<&Library::Name>("Name"),
      JsonField<&Library::Version>("Version"),
      JsonField<&Library::Dev>("Dev"),
      JsonField<&Library::Indirect>("Indirect", kOmitEmpty),
      JsonField<&Library::License>("License", kOmitEmpty),
      JsonField<&Library::ExternalReferences>("ExternalReferences", kOmitEmpty),
      JsonField<&Library::Locations>("Locations", kOmitEmpty),
      JsonField<&Library::FilePath>("FilePath", kOmitEmpty),
  };
  return kFields;
}

}  // namespace quorvex::support::schema
