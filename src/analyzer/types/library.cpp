#include "analyzer/types/library.h"

#include <algorithm>
#include <tuple>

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

std::span<const FieldDesc> RecordSchema<types::Dependency>::Fields() {
  using types::Dependency;
  static constexpr FieldDesc kFields[] = {JsonField<&Dependency::ID>("ID"), JsonField<&Dependency::Root>("Root"),
                                          JsonField<&Dependency::DependsOn>("DependsOn")};
  return kFields;
}

}  // namespace quorvex::support::schema

namespace quorvex::types {

void SortLibraries(Libraries& libraries) {
  std::sort(libraries.begin(), libraries.end(), [](const Library& a, const Library& b) {
    return std::tie(a.ID, a.Name, a.Version) < std::tie(b.ID, b.Name, b.Version);
  });
}

void SortDependencies(Dependencies& dependencies) {
  std::sort(dependencies.begin(), dependencies.end(),
            [](const Dependency& a, const Dependency& b) { return a.ID < b.ID; });
}

}  // namespace quorvex::types
