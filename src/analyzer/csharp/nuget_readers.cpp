/*
 * Parses the XML bytes, walks the item groups directly under a "Project" root through EachItem,
 * and hands each matching item to a per-reader lambda. That lambda filters the item and passes its
 * name and version to a Collector, which drops repeats while keeping first-seen order. A load
 * failure comes back wrapped with the reader's own prefix. A document whose root is not "Project"
 * gives an empty list and no error.
 */
#include "analyzer/csharp/nuget_readers.h"

#include <pugixml.hpp>

#include <set>
#include <utility>

#include "foundation/xmldoc/xmldoc.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::csharp {

namespace {

// An item's metadata: the attribute when present, else the child element.
std::string Metadata(const pugi::xml_node& item, const char* name) {
  // The test is whether the attribute exists, so a present but empty attribute returns "" and the
  // child element is never consulted.
  if (const pugi::xml_attribute attribute = item.attribute(name)) return attribute.value();
  return xmldoc::ChildText(item, name);
}

// Each ";" entry is trimmed and compared without case, so "compile; ALL" holds "all".
bool ListHolds(const std::string& list, std::initializer_list<std::string_view> values) {
  for (const std::string& part : support::Split(list, ';')) {
    const std::string entry = support::TrimSpace(part);
    for (std::string_view value : values) {
      if (support::EqualFold(entry, value)) return true;
    }
  }
  return false;
}

// Calls `visit` for every item named in `names` of the "Project" document's
// item groups, in document order.
template <class Visit>
support::error EachItem(std::string_view bytes, std::initializer_list<std::string_view> names, Visit visit) {
  pugi::xml_document doc;
  QVX_TRY(xmldoc::Load(doc, bytes));
  const pugi::xml_node project = doc.document_element();
  // Another root is not an error: the readers return no libraries.
  if (xmldoc::LocalName(project) != "Project") return nullptr;
  for (const pugi::xml_node& group : project.children()) {
    // Only item groups that are direct children of the root are read; one nested deeper, such as
    // inside a Target, is skipped.
    if (group.type() != pugi::node_element || xmldoc::LocalName(group) != "ItemGroup") continue;
    for (const pugi::xml_node& item : group.children()) {
      if (item.type() != pugi::node_element) continue;
      const std::string_view local = xmldoc::LocalName(item);
      for (std::string_view name : names) {
        if (local == name) visit(item);
      }
    }
  }
  return nullptr;
}

// Keeps each name and version once, in the order first met.
class Collector {
 public:
  void Add(std::string name, std::string version) {
    // The key is the name and version together, so one package listed with two versions yields two
    // libraries.
    if (!seen_.insert({name, version}).second) return;
    types::Library library;
    library.Name = std::move(name);
    library.Version = std::move(version);
    libraries_.push_back(std::move(library));
  }
  // Moves the list out, so a second call returns an empty list.
  types::Libraries Take() { return std::move(libraries_); }

 private:
  std::set<std::pair<std::string, std::string>> seen_;
  types::Libraries libraries_;
};

// "$(Ver)" counts, but "$(Ver)-beta" and "1.$(Minor)" do not, since the text must both start with
// "$(" and end with ")".
bool IsPropertyReference(const std::string& text) {
  return text.starts_with("$(") && text.ends_with(")");
}

}  // namespace

support::Result<types::Libraries> ReadProjectFile(std::string_view bytes) {
  Collector found;
  auto err = EachItem(bytes, {"PackageReference"}, [&](const pugi::xml_node& item) {
    const pugi::xml_attribute include = item.attribute("Include");
    if (!include) return;
    if (ListHolds(Metadata(item, "PrivateAssets"), {"all"})) return;
    if (ListHolds(Metadata(item, "ExcludeAssets"), {"all", "runtime"})) return;
    found.Add(include.value(), Metadata(item, "Version"));
  });
  if (err) return support::Errorf("failed to decode .csproj file: %w", err);
  return found.Take();
}

support::Result<types::Libraries> ReadPackagesProps(std::string_view bytes) {
  Collector found;
  auto err = EachItem(bytes, {"PackageReference", "PackageVersion"}, [&](const pugi::xml_node& item) {
    // A missing attribute reads as "" in pugixml, which sends the name to the "Update" fallback.
    std::string name = support::TrimSpace(item.attribute("Include").value());
    if (name.empty()) name = support::TrimSpace(item.attribute("Update").value());
    std::string version = support::TrimSpace(item.attribute("Version").value());
    if (name.empty() || version.empty() || IsPropertyReference(name) || IsPropertyReference(version)) return;
    found.Add(std::move(name), std::move(version));
  });
  if (err) return support::Errorf("failed to decode '*.packages.props' file: %w", err);
  return found.Take();
}

}  // namespace quorvex::csharp
