// The resolver's view of one artifact: its coordinates, how firmly its
// version was asked for, and what it excludes below it.
#pragma once

#include <string>
#include <vector>

#include "analyzer/pom/exclusions.h"

namespace quorvex::pom {

// A version as a dependency asks for it: "[1.2]" is a hard 1.2, "1.2" a soft
// one, and a range ("[1.0,2.0)", "(,1.0]") leaves the version empty.
struct Version {
  std::string ver{};
  bool hard = false;
};
Version NewVersion(std::string text);

struct Artifact {
  std::string GroupID{};
  std::string ArtifactID{};
  pom::Version Version{};
  std::vector<std::string> Licenses{};
  pom::Exclusions Exclusions{};
  bool Module = false;       // a module to resolve as a root of its own
  bool Root = false;         // the root POM's or a module's own artifact
  std::string ModulePath{};  // a module's POM file, for telling a module list that loops

  std::string Name() const { return GroupID + ":" + ArtifactID; }
  // group:artifact:version
  std::string Coordinate() const { return Name() + ":" + Version.ver; }
  std::string JoinedLicenses() const;
  bool IsEmpty() const { return GroupID.empty() || ArtifactID.empty() || Version.ver.empty(); }

  // Takes the parent's group id, licences and version where this one has none.
  void Inherit(const Artifact& parent);
};

// Whether `found` is the artifact `target` names: the same group and
// artifact id, and the same version when the target names one. A POM that
// only shares a version with the declared parent is not that parent.
bool Equal(const Artifact& found, const Artifact& target);

// Whether `exclusions` leave `artifact` out.
bool ExcludeDep(const Exclusions& exclusions, const Artifact& artifact);

}  // namespace quorvex::pom
