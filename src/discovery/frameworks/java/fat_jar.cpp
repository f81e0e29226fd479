/*
 * Prepares and runs a one-off Maven build that yields two jars for the Java engine.
 * addFatjarProfileToPom writes a copy of the project POM with an extra profile. That profile's
 * assembly plugin reads the descriptor that addAssemblyXML writes at .quorvex/java/assembly.xml,
 * and its jar plugin adds a jar of test classes. Jar::createFatjar then runs Maven with that
 * profile on a temporary copy of the POM, and Jar::getJarPaths picks the resulting jars from the
 * project's target folder. Both Jar methods take the project folder from Deps::codeDir.
 */
#include "discovery/frameworks/java/fat_jar.h"

#include <pugixml.hpp>

#include <algorithm>
#include <filesystem>

#include "foundation/xmldoc/xmldoc.h"
#include "discovery/testdiscoverer/engine_discovery.h"
#include "foundation/execute/runner.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/lumber/logger.h"
#include "platform/read_file.h"
#include "support/defer.h"
#include "support/format.h"
#include "support/utf8_path.h"

namespace quorvex::java {
namespace {

namespace fs = std::filesystem;

// This is the read cap for the source POM, 16 MiB.
constexpr size_t kMaxPomBytes = size_t{16} << 20;

// The descriptor bundles the project's build output and every test-scope dependency, transitive
// ones included, unpacked into one jar with no base folder. Its id, jar-with-dependencies, is the
// jar-name suffix that getJarPaths looks for.
constexpr std::string_view kAssembly =
    R"(<assembly xmlns="http://maven.apache.org/ASSEMBLY/1.1.3" )"
    R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
    R"(xsi:schemaLocation="http://maven.apache.org/ASSEMBLY/1.1.3 https://maven.apache.org/xsd/assembly-1.1.3.xsd">
    <id>jar-with-dependencies</id>
    <formats>
        <format>jar</format>
    </formats>
    <includeBaseDirectory>false</includeBaseDirectory>
    <dependencySets>
        <dependencySet>
            <useTransitiveDependencies>true</useTransitiveDependencies>
            <useProjectArtifact>true</useProjectArtifact>
            <unpack>true</unpack>
            <scope>test</scope>
        </dependencySet>
    </dependencySets>
    <fileSets>
        <fileSet>
            <directory>${project.build.outputDirectory}</directory>
            <outputDirectory>/</outputDirectory>
        </fileSet>
    </fileSets>
</assembly>)";

// The element is appended at the end of `parent`, and its text is set only when given. Returning
// the node lets calls nest to build a chain of elements in one expression.
pugi::xml_node Child(pugi::xml_node parent, const char* name, const char* text = nullptr) {
  pugi::xml_node node = parent.append_child(name);
  if (text) node.text().set(text);
  return node;
}

void AddPlugin(pugi::xml_node plugins, const char* artifact, const char* version) {
  pugi::xml_node plugin = Child(plugins, "plugin");
  Child(plugin, "groupId", "org.apache.maven.plugins");
  Child(plugin, "artifactId", artifact);
  Child(plugin, "version", version);
}

// The profile holds two plugins. plugins.last_child() reaches each plugin just added because
// AddPlugin appends at the end of `plugins`.
void AddFatJarProfile(pugi::xml_node profiles) {
  pugi::xml_node profile = Child(profiles, "profile");
  Child(profile, "id", std::string(kFatJarProfile).c_str());
  pugi::xml_node plugins = Child(Child(profile, "build"), "plugins");

  AddPlugin(plugins, "maven-assembly-plugin", "3.6.0");
  pugi::xml_node assembly = plugins.last_child();
  // This relative path is the one addAssemblyXML writes under its `dir`.
  Child(Child(Child(assembly, "configuration"), "descriptors"), "descriptor", ".quorvex/java/assembly.xml");
  // The execution is bound to the package phase, so a package build with the profile also produces
  // the assembly.
  pugi::xml_node assemble = Child(Child(assembly, "executions"), "execution");
  Child(assemble, "id", "assemble-all");
  Child(assemble, "phase", "package");
  Child(Child(assemble, "goals"), "goal", "single");

  AddPlugin(plugins, "maven-jar-plugin", "3.1.2");
  pugi::xml_node jar = plugins.last_child();
  // The test-jar goal adds the jar of test classes whose name ends in "-tests".
  Child(Child(Child(Child(jar, "executions"), "execution"), "goals"), "goal", "test-jar");
  Child(Child(Child(jar, "configuration"), "includes"), "include", "**/*");
}

support::error MakeParent(const std::string& path) {
  return fileutils::CreateIfNotExists(support::Utf8Path(path).parent_path().string(), true);
}

}  // namespace

support::error addFatjarProfileToPom(const std::string& pomPath, const std::string& outputPath) {
  // The output's folder is made before the source POM is read.
  QVX_TRY(MakeParent(outputPath));
  auto bytes = platform::ReadRegularFile(pomPath, kMaxPomBytes);
  if (!bytes.ok()) return support::Errorf("failed to read pom.xml: %w", bytes.err());
  pugi::xml_document doc;
  // The original bytes are handed to the loader here and to SaveEdited below.
  if (auto err = xmldoc::LoadForEdit(doc, *bytes)) return support::Errorf("failed to read pom.xml: %w", err);
  // find_node searches in document order, so the first element named project anywhere in the file
  // is the one edited.
  pugi::xml_node project = doc.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "project"; });
  if (!project) return support::New("failed to find <project> element in pom.xml");
  // Only the project's own profiles: a plugin's <configuration><profiles> is
  // another thing.
  pugi::xml_node profiles = project.child("profiles");
  if (!profiles) profiles = project.append_child("profiles");
  AddFatJarProfile(profiles);

  return fileutils::WriteFileReplacing(outputPath, xmldoc::SaveEdited(doc, *bytes), 0644);
}

support::error addAssemblyXML(const std::string& dir) {
  const std::string path = dir + "/.quorvex/java/assembly.xml";
  QVX_TRY(MakeParent(path));
  return fileutils::WriteFileReplacing(path, kAssembly, 0644);
}

// A missing or unreadable target folder returns an empty list as success, without reaching the
// count check. For example, "app-1.0-jar-with-dependencies.jar" and "app-1.0-tests.jar" are both
// kept, in that order since 'j' sorts before 't', while "app-1.0.jar" is skipped.
support::Result<std::vector<std::string>> Jar::getJarPaths() const {
  const fs::path folder = support::Utf8Path(deps_.codeDir) / "target";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::vector<std::string>{};
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : it) {
    // An entry whose type cannot be read counts as not a folder.
    if (entry.is_directory(ec)) continue;
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".jar")) continue;
    // Removing the four characters of ".jar" lets the suffix tests apply to the stem.
    const std::string_view stem = std::string_view(name).substr(0, name.size() - 4);
    if (stem.ends_with("-jar-with-dependencies") || stem.ends_with("-tests")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back((folder / support::Utf8Path(name)).string());
  if (paths.size() != 2) return support::Errorf("expected 2 jar files, found: %d", paths.size());
  return paths;
}

support::error Jar::createFatjar(const support::Context& ctx, const std::string& dir, const std::string& profilePom) {
  // A stale copy left by an earlier run is removed first, and any error from that is ignored.
  const std::string copy = (support::Utf8Path(dir) / "qv-pom.xml").string();
  std::error_code ignored;
  fs::remove(support::Utf8Path(copy), ignored);
  QVX_TRY(fileutils::CopyFile(profilePom, copy, true));
  // The cleanup is registered only after the copy succeeds, so every later return, including a
  // failed Maven run, removes the copy. A removal error is only logged.
  support::Defer removeCopy([&] {
    std::error_code ec;
    fs::remove(support::Utf8Path(copy), ec);
    if (ec) deps_.logger.Errorf("error removing file: %s", ec.message());
  });
  deps_.logger.Debugf("Creating fat jar for pom: %s, newPath: %+v", profilePom, copy);

  const std::vector<std::string> args{"clean",      "package", "-DskipTests=true", "-P", std::string(kFatJarProfile),
                                      "--f=" + copy};
  deps_.logger.Debugf("Running command: %v with args: %+v and cwd %+v", "mvn", args, deps_.codeDir);
  // Maven runs in the project folder while --f points at the copy in `dir`. Its output is only
  // logged, and either a runner error or a nonzero exit fails the call.
  execute::RunResult run =
      deps_.runner.Run(ctx, {.command = execute::Program{.path = "mvn", .args = args}, .dir = deps_.codeDir});
  deps_.logger.Debugf("createFatjar Stdout: %s", run.out);
  deps_.logger.Debugf("createFatjar Stderr: %s", run.err);
  if (run.error || run.exitCode != 0) {
    return support::Errorf("error creating fat jar: %+v, exitcode: %+v", testdiscoverer::RunErrorText(run),
                           run.exitCode);
  }
  return nullptr;
}

}  // namespace quorvex::java
