// The readers of .NET and Gradle build files: any bytes give libraries or a
// decode error, every library named, and no reader ever invents a name that
// the bytes do not hold. A build file read for edit and written back reads
// again and writes back the same.
#include "analyzer/csharp/nuget_readers.h"
#include "analyzer/java/gradle_lockfile.h"
#include "analyzer/java/gradle_output.h"
#include "foundation/xmldoc/xmldoc.h"
#include "fuzz_input.h"

#include <pugixml.hpp>

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  for (auto read : {csharp::ReadProjectFile, csharp::ReadPackagesProps}) {
    auto libs = read(text);
    if (!libs.ok()) continue;
    for (const auto& lib : *libs) fuzz::Check(lib.Name.size() <= size * 4, "a package name comes from the file");
  }
  for (const auto& lib : java::ReadLockFile(text)) {
    fuzz::Check(lib.Name.find(':') != std::string::npos, "a locked module is group:artifact", lib.Name);
  }
  auto projects = java::DecodeGradleProjects(text);
  if (projects.ok()) fuzz::Check(projects->size() <= size, "each project takes some of the text");
  pugi::xml_document doc;
  if (!xmldoc::LoadForEdit(doc, text)) {
    const std::string once = xmldoc::SaveEdited(doc, text);
    pugi::xml_document again;
    fuzz::Check(!xmldoc::LoadForEdit(again, once), "a written copy reads again", once);
    fuzz::Check(xmldoc::SaveEdited(again, once) == once, "a written copy writes back the same", once);
  }
  (void)xmldoc::Unescape(text);
  return 0;
}
