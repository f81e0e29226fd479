/*
 * Builds requested versions from their written text and combines artifacts: joining licences,
 * taking a parent's values where the child has none, and matching an artifact against a target by
 * coordinates.
 */
#include "analyzer/pom/artifact.h"

namespace quorvex::pom {

Version NewVersion(std::string text) {
  Version version;
  // Only text bracketed at both ends is hard. Every leading '[' and trailing ']' is stripped, so
  // "[1.2]" gives "1.2" and "[]" gives "".
  if (text.starts_with("[") && text.ends_with("]")) {
    const size_t first = text.find_first_not_of('[');
    const size_t last = text.find_last_not_of(']');
    text = first == std::string::npos || last < first ? std::string() : text.substr(first, last - first + 1);
    version.hard = true;
  }
  // "[1.0,2.0]" is stripped to "1.0,2.0" and marked hard, but the comma still leaves ver empty.
  if (text.find_first_of(",()[]") == std::string::npos) version.ver = std::move(text);
  return version;
}

std::string Artifact::JoinedLicenses() const {
  std::string out;
  for (const auto& license : Licenses) {
    if (!out.empty()) out += ", ";
    out += license;
  }
  return out;
}

void Artifact::Inherit(const Artifact& parent) {
  if (GroupID.empty()) GroupID = parent.GroupID;
  if (Licenses.empty()) Licenses = parent.Licenses;
  // The whole Version is taken, including the parent's hard flag.
  if (Version.ver.empty()) Version = parent.Version;
}

bool Equal(const Artifact& found, const Artifact& target) {
  return found.GroupID == target.GroupID && found.ArtifactID == target.ArtifactID &&
         (target.Version.ver.empty() || found.Version.ver == target.Version.ver);
}

bool ExcludeDep(const Exclusions& exclusions, const Artifact& artifact) {
  return exclusions.Excludes(artifact.GroupID, artifact.ArtifactID);
}

}  // namespace quorvex::pom
