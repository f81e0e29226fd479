/*
 * Decodes a POM's bytes into a PomXml by walking the pugixml tree. Decode loads the document,
 * takes its root element whatever its name, and reads the parent, coordinates, licences, modules,
 * properties, dependency management, dependencies and repositories from direct children matched by
 * local name. ForEachChild is the single walker and Child picks the first match from it.
 * DependenciesOf stops at the first bad <optional> flag and hands that error up. DecodePom wraps
 * any failure as "xml decode error: ..." and DecodeSettings reads only localRepository.
 */
#include "analyzer/pom/pom_xml.h"

#include <pugixml.hpp>

#include "foundation/xmldoc/xmldoc.h"
#include "support/format.h"

namespace quorvex::pom {

namespace {

using xmldoc::ChildText;
using xmldoc::LocalName;

// Every child element of `parent` with the local name `name`.
template <class F>
void ForEachChild(const pugi::xml_node& parent, std::string_view name, F&& visit) {
  // Only direct children are visited, never deeper descendants, and text or comment nodes are
  // skipped. On an empty handle pugixml's first_child is empty too, so nothing is visited; this is
  // what lets callers chain Child on absent elements.
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && LocalName(child) == name) visit(child);
  }
}

// Later elements of the same name are ignored: with two <parent> elements the first wins. The
// result is an empty handle when there is no match.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view name) {
  pugi::xml_node found;
  ForEachChild(parent, name, [&](const pugi::xml_node& child) {
    if (!found) found = child;
  });
  return found;
}

// A boolean as the build tool writes it; anything else is a decode error.
support::Result<bool> ParseBool(const std::string& text) {
  // Surrounding blanks, tabs and line breaks are trimmed first, so " true\n" gives true. "yes" or
  // "" gives the error, which quotes the untrimmed text.
  static const char* const truths[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const falsehoods[] = {"0", "f", "F", "FALSE", "false", "False"};
  std::string_view value = text;
  while (!value.empty() &&
         (value.front() == ' ' || value.front() == '\t' || value.front() == '\n' || value.front() == '\r')) {
    value.remove_prefix(1);
  }
  while (!value.empty() &&
         (value.back() == ' ' || value.back() == '\t' || value.back() == '\n' || value.back() == '\r')) {
    value.remove_suffix(1);
  }
  for (const char* t : truths) {
    if (value == t) return true;
  }
  for (const char* f : falsehoods) {
    if (value == f) return false;
  }
  return support::Errorf("invalid boolean %q in <optional>", text);
}

// The visitor cannot return an error, so the first one is kept in `failed` and every later
// dependency is skipped. An empty `list` handle gives an empty vector.
support::Result<std::vector<PomDependency>> DependenciesOf(const pugi::xml_node& list) {
  std::vector<PomDependency> out;
  support::error failed;
  ForEachChild(list, "dependency", [&](const pugi::xml_node& node) {
    if (failed) return;
    PomDependency dependency{.GroupId = ChildText(node, "groupId"),
                             .ArtifactId = ChildText(node, "artifactId"),
                             .Version = ChildText(node, "version"),
                             .Scope = ChildText(node, "scope")};
    // Without an <optional> element the flag stays false.
    if (pugi::xml_node optional = Child(node, "optional")) {
      auto value = ParseBool(xmldoc::TextOf(optional));
      if (!value.ok()) {
        failed = value.err();
        return;
      }
      dependency.Optional = *value;
    }
    // An absent <exclusions> gives an empty handle, so the dependency simply has no exclusions.
    ForEachChild(Child(node, "exclusions"), "exclusion", [&](const pugi::xml_node& exclusion) {
      dependency.Exclusions.push_back({ChildText(exclusion, "groupId"), ChildText(exclusion, "artifactId")});
    });
    out.push_back(std::move(dependency));
  });
  if (failed) return failed;
  return out;
}

support::Result<PomXml> Decode(std::string_view bytes) {
  pugi::xml_document doc;
  QVX_TRY(xmldoc::Load(doc, bytes));
  const pugi::xml_node project = doc.document_element();
  // Nothing further is read without a root element, whatever Load accepted.
  if (!project) return support::New("no root element");

  PomXml pom;
  // Without a <parent> element every parent field keeps its default empty value.
  if (pugi::xml_node parent = Child(project, "parent")) {
    pom.Parent = {ChildText(parent, "groupId"), ChildText(parent, "artifactId"), ChildText(parent, "version"),
                  ChildText(parent, "relativePath")};
  }
  pom.GroupId = ChildText(project, "groupId");
  pom.ArtifactId = ChildText(project, "artifactId");
  pom.Version = ChildText(project, "version");
  // A licence without a name is dropped, so Licenses holds only non-empty names in document order.
  ForEachChild(Child(project, "licenses"), "license", [&](const pugi::xml_node& license) {
    if (std::string name = ChildText(license, "name"); !name.empty()) pom.Licenses.push_back(std::move(name));
  });
  // Module paths are kept as written, empty ones included.
  ForEachChild(Child(project, "modules"), "module",
               [&](const pugi::xml_node& module) { pom.Modules.push_back(xmldoc::TextOf(module)); });
  // Every element child counts as a property, keyed by its local name. A repeated name keeps the
  // last value because operator[] overwrites.
  for (pugi::xml_node property = Child(project, "properties").first_child(); property;
       property = property.next_sibling()) {
    if (property.type() == pugi::node_element)
      pom.properties[std::string(LocalName(property))] = xmldoc::TextOf(property);
  }
  // Dependency management is decoded before dependencies, and the first decode error returns at
  // once, so nothing after it is read.
  QVX_TRY_ASSIGN(pom.DependencyManagement,
                 DependenciesOf(Child(Child(project, "dependencyManagement"), "dependencies")));
  QVX_TRY_ASSIGN(pom.Dependencies, DependenciesOf(Child(project, "dependencies")));
  ForEachChild(Child(project, "repositories"), "repository", [&](const pugi::xml_node& repository) {
    // The enabled flags are kept as raw text, not parsed like <optional>.
    pom.Repositories.push_back({.Id = ChildText(repository, "id"),
                                .Name = ChildText(repository, "name"),
                                .URL = ChildText(repository, "url"),
                                .ReleasesEnabled = ChildText(Child(repository, "releases"), "enabled"),
                                .SnapshotsEnabled = ChildText(Child(repository, "snapshots"), "enabled")});
  });
  return pom;
}

}  // namespace

support::Result<PomXml> DecodePom(std::string_view bytes) {
  auto pom = Decode(bytes);
  // Every decode failure gets the same prefix, so callers see one message shape.
  if (!pom.ok()) return support::Errorf("xml decode error: %w", pom.err());
  return pom;
}

support::Result<std::string> DecodeSettings(std::string_view bytes) {
  pugi::xml_document doc;
  if (auto err = xmldoc::Load(doc, bytes)) return support::Errorf("xml decode error: %w", err);
  // Only the localRepository element of the root is read; the rest of the settings file is
  // ignored.
  return ChildText(doc.document_element(), "localRepository");
}

}  // namespace quorvex::pom
