// The POM document as the resolver reads it: only the elements it needs,
// whatever the root element is called.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace quorvex::pom {

using Properties = std::map<std::string, std::string>;

struct PomParent {
  std::string GroupId{};
  std::string ArtifactId{};
  std::string Version{};
  std::string RelativePath{};
};

struct PomExclusion {
  std::string GroupId{};
  std::string ArtifactId{};
};

struct PomDependency {
  std::string GroupId{};
  std::string ArtifactId{};
  std::string Version{};
  std::string Scope{};
  bool Optional = false;
  std::vector<PomExclusion> Exclusions{};

  // "group:artifact" as written.
  std::string Name() const { return GroupId + ":" + ArtifactId; }
};

struct PomRepository {
  std::string Id{};
  std::string Name{};
  std::string URL{};
  std::string ReleasesEnabled{};
  std::string SnapshotsEnabled{};
};

struct PomXml {
  std::string path{};  // where it was read from; empty for one that came from elsewhere
  PomParent Parent;
  std::string GroupId{};
  std::string ArtifactId{};
  std::string Version{};
  std::vector<std::string> Licenses{};  // the non-empty licence names, in order
  std::vector<std::string> Modules{};
  Properties properties{};
  std::vector<PomDependency> DependencyManagement{};
  std::vector<PomDependency> Dependencies{};
  std::vector<PomRepository> Repositories{};
};

// Decodes a POM's bytes (any encoding its declaration names). Errors read
// "xml decode error: <cause>".
support::Result<PomXml> DecodePom(std::string_view bytes);

// The "localRepository" element of a build-tool settings file, as written.
support::Result<std::string> DecodeSettings(std::string_view bytes);

}  // namespace quorvex::pom
