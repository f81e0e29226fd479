// The records in which the manifest readers (package.json, POM, lock files,
// NuGet project files) report what they found.
#pragma once

#include <string>
#include <vector>

#include "support/json_codec.h"

namespace quorvex::types {

struct ExternalRef {
  std::string Type;
  std::string URL;
};

struct Location {
  int StartLine = 0;
  int EndLine = 0;
};

// One library as a manifest reader reports it.
struct Library {
  std::string ID;
  std::string Name;
  std::string Version;
  bool Dev = false;
  bool Indirect = false;
  std::string License;
  std::vector<ExternalRef> ExternalReferences;
  std::vector<Location> Locations;
  std::string FilePath;
};

using Libraries = std::vector<Library>;

// One node of a dependency graph.
struct Dependency {
  std::string ID;  // the artifact's coordinate
  bool Root = false;
  std::vector<std::string> DependsOn;
};

using Dependencies = std::vector<Dependency>;

}  // namespace quorvex::types

namespace quorvex::support::schema {

template <>
struct RecordSchema<types::ExternalRef> {
  static std::string_view Name() { return "ExternalRef"; }
  static std::span<const FieldDesc> Fields();
};
template <>
struct RecordSchema<types::Location> {
  static std::string_view Name() { return "Location"; }
  static std::span<const FieldDesc> Fields();
};
template <>
struct RecordSchema<types::Library> {
  static std::string_view Name() { return "Library"; }
  static std::span<const FieldDesc> Fields();
};

}  // namespace quorvex::support::schema
