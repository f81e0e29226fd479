/*
 * Reads, edits and writes back the project's Maven extensions file as a pugixml tree. Parse keeps
 * the original bytes beside the tree so that Text can pass both to xmldoc::SaveEdited, which
 * writes the untouched parts as they were read. A runner entry is any extension whose trimmed,
 * unescaped groupId and artifactId equal the runner's. RunnerVersion and SetRunnerVersion act on
 * the first such entry, and RemoveRunner on all of them.
 */
#include "discovery/mavenext/extensions.h"

#include <pugixml.hpp>

#include "foundation/xmldoc/xmldoc.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::mavenext {
namespace {

// The root is extensions, as Parse requires, and the one entry matches IsRunner, so RunnerVersion
// on the built-in file gives "0.1-SNAPSHOT".
constexpr std::string_view kBuiltIn = R"(<extensions xmlns="http://maven.apache.org/EXTENSIONS/1.0.0" )"
                                      R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
                                      R"(xsi:schemaLocation="http://maven.apache.org/EXTENSIONS/1.0.0 )"
                                      R"(http://maven.apache.org/xsd/core-extensions-1.0.0.xsd">
  <extension>
    <groupId>com.vendrel</groupId>
    <artifactId>ext</artifactId>
    <version>0.1-SNAPSHOT</version>
  </extension>
</extensions>
)";

// A missing child yields an empty string, so an entry without a groupId never matches the runner.
std::string ChildText(const pugi::xml_node& node, const char* name) {
  return support::TrimSpace(xmldoc::Unescape(node.child(name).text().get()));
}

bool IsRunner(const pugi::xml_node& extension) {
  return ChildText(extension, "groupId") == kRunnerGroupID && ChildText(extension, "artifactId") == kRunnerArtifactID;
}

}  // namespace

struct ExtensionsFile::Doc {
  pugi::xml_document doc;
  std::string original;
  pugi::xml_node Root() const { return doc.child("extensions"); }
};

ExtensionsFile::ExtensionsFile(std::unique_ptr<Doc> doc) : doc_(std::move(doc)) {}
ExtensionsFile::ExtensionsFile(ExtensionsFile&&) noexcept = default;
ExtensionsFile::~ExtensionsFile() = default;

std::string ExtensionsPath(const std::string& projectDir) {
  return projectDir + "/.mvn/extensions.xml";
}

support::Result<ExtensionsFile> ExtensionsFile::Parse(std::string_view bytes) {
  auto doc = std::make_unique<Doc>();
  QVX_TRY(xmldoc::LoadForEdit(doc->doc, bytes));
  doc->original = std::string(bytes);
  // A well-formed file with another root element is refused, since every edit works under
  // extensions.
  if (!doc->Root()) return support::New("expected element type <extensions>");
  return ExtensionsFile(std::move(doc));
}

ExtensionsFile ExtensionsFile::BuiltIn() {
  auto built = Parse(kBuiltIn);
  return std::move(*built);
}

std::optional<std::string> ExtensionsFile::RunnerVersion() const {
  for (const pugi::xml_node& ext : doc_->Root().children("extension")) {
    if (IsRunner(ext)) return ChildText(ext, "version");
  }
  return std::nullopt;
}

void ExtensionsFile::SetRunnerVersion(const std::string& version) {
  pugi::xml_node root = doc_->Root();
  for (pugi::xml_node ext : root.children("extension")) {
    if (!IsRunner(ext)) continue;
    pugi::xml_node node = ext.child("version");
    // An entry lacking a version element gets one appended rather than being skipped.
    if (!node) node = ext.append_child("version");
    node.text().set(xmldoc::Escape(version).c_str());
    return;
  }
  // With no runner entry found, a new one goes last under the root, with no indentation text
  // around it.
  pugi::xml_node ext = root.append_child("extension");
  ext.append_child("groupId").text().set(std::string(kRunnerGroupID).c_str());
  ext.append_child("artifactId").text().set(std::string(kRunnerArtifactID).c_str());
  ext.append_child("version").text().set(xmldoc::Escape(version).c_str());
}

bool ExtensionsFile::RemoveRunner() {
  pugi::xml_node root = doc_->Root();
  bool removed = false;
  for (pugi::xml_node ext = root.child("extension"); ext;) {
    // Taken before the entry may be removed, so the walk goes on from the right node.
    pugi::xml_node next = ext.next_sibling("extension");
    if (IsRunner(ext)) {
      // The line the entry stood on goes with it.
      pugi::xml_node before = ext.previous_sibling();
      // Only a text node made of white space is removed; a comment or element just before the
      // entry stays.
      if (before.type() == pugi::node_pcdata && support::TrimSpace(before.value()).empty()) root.remove_child(before);
      root.remove_child(ext);
      removed = true;
    }
    ext = next;
  }
  return removed;
}

std::string ExtensionsFile::Text() const {
  return xmldoc::SaveEdited(doc_->doc, doc_->original);
}

}  // namespace quorvex::mavenext
