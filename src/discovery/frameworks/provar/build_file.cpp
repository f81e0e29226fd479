#include "discovery/frameworks/provar/build_file.h"

#include <pugixml.hpp>

#include <filesystem>

#include "foundation/errs/errs.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/lumber/logger.h"
#include "foundation/xmldoc/xmldoc.h"
#include "platform/read_file.h"
#include "support/format.h"
#include "support/utf8_path.h"

namespace quorvex::provar {
namespace {

// A build file is a small text; anything larger is not one.
constexpr size_t kBuildFileCap = size_t{16} << 20;

void AddProperty(pugi::xml_node project, const char* name, const std::string& value) {
  pugi::xml_node property = project.append_child("property");
  property.append_attribute("name") = name;
  property.append_attribute("value") = xmldoc::Escape(value).c_str();
}

void SetAttribute(pugi::xml_node node, const char* name, const std::string& value) {
  pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute) attribute = node.append_attribute(name);
  attribute = xmldoc::Escape(value).c_str();
}

// The run's own folders in place of the project's, and the licence the
// run brings.
void PointPropertiesAtTheRun(pugi::xml_node project) {
  for (const pugi::xpath_node& found : project.select_nodes(".//property")) {
    pugi::xml_node property = found.node();
    const std::string name = xmldoc::Unescape(property.attribute("name").value());
    if (name == "provar.home") {
      SetAttribute(property, "value", "../ProvarHome");
    } else if (name == "license.path") {
      SetAttribute(property, "value", "../licenseQuorvex");
    } else if (name == "testproject.results") {
      SetAttribute(property, "value", "../ProvarReport/Junit");
    }
  }
  AddProperty(project, "license.path", "../licenseQuorvex");
}

// Each test run takes the tests the run hands it: a file or a folder named
// by the unit.test property, of the discovery type's extension.
support::error PointRunsAtTheHandedTests(pugi::xml_node project, const pugi::xpath_node_set& runs,
                                         const BuildFileChange& change) {
  std::string extension;
  if (change.type == "plan") {
    extension = "testinstance";
  } else if (change.type == "test") {
    extension = "testcase";
  } else {
    return errs::ErrYmlVal("invalid discovery type mentioned for provar framework");
  }
  AddProperty(project, "unit.test", "*." + extension);
  for (const pugi::xpath_node& found : runs) {
    pugi::xml_node run = found.node();
    SetAttribute(run, "licensePath", "${license.path}");
    for (pugi::xml_node fileset : run.children("fileset")) {
      if (change.level == "file") {
        fileset.remove_attribute("dir");
        SetAttribute(fileset, "file", "../${unit.test}");
      } else if (change.level == "folder") {
        fileset.remove_attribute("file");
        SetAttribute(fileset, "dir", "../${unit.test}");
      } else {
        return support::Errorf("invalid discovery type [%s] for provar", change.level);
      }
    }
  }
  return nullptr;
}

// Each test run takes the browser the run names.
void PointRunsAtTheHandedBrowser(pugi::xml_node project, const pugi::xpath_node_set& runs) {
  AddProperty(project, "browserDevice", "");
  for (const pugi::xpath_node& found : runs) {
    SetAttribute(found.node(), "webBrowserDeviceName", "${browserDevice}");
    SetAttribute(found.node(), "webBrowserProviderName", "QuorvexInternal");
    SetAttribute(found.node(), "webBrowserConfiguration", "${browserDevice}");
  }
}

}  // namespace

support::error updateBuildXMLFile(const std::string& path, const BuildFileChange& change, lumber::Logger& logger) {
  auto text = platform::ReadRegularFile(path, kBuildFileCap);
  if (!text.ok()) {
    logger.Errorf("error occurred while reading xml file %s, %v", path, text.err());
    return text.err();
  }
  // Read in the encoding the file declares with every node kept as written
  // (its document type as text, so nothing it declares is ever expanded).
  pugi::xml_document doc;
  QVX_TRY(xmldoc::LoadForEdit(doc, *text));
  pugi::xml_node project = doc.child("project");
  if (!project) return support::Errorf("no <project> element in build file %s", path);
  PointPropertiesAtTheRun(project);
  const pugi::xpath_node_set runs = project.select_nodes(".//target//Run-Test-Case");
  QVX_TRY(PointRunsAtTheHandedTests(project, runs, change));
  if (change.browsers) PointRunsAtTheHandedBrowser(project, runs);
  const std::string copy = (support::Utf8Path(path).parent_path() / kBuildCopyName).string();
  if (auto err = fileutils::WriteFileReplacing(copy, xmldoc::SaveEdited(doc, *text), 0644)) {
    logger.Errorf("error occurred while writing xml to file %s, %v", copy, err);
    return err;
  }
  return nullptr;
}

}  // namespace quorvex::provar
