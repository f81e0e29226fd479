// The fat jars the Java engine reads: the project is built once, without
// touching its own build, from a copy of its POM that gains the profile
// "qv-fatjar" (an assembly of the main classes with every dependency, and a
// jar of the test classes).
#pragma once

#include <string>
#include <vector>

#include "support/context.h"
#include "support/result.h"
#include "foundation/execute/fwd.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::java {

inline constexpr std::string_view kFatJarProfile = "qv-fatjar";

// Writes the POM at `pomPath` with the profile appended to the `profiles`
// that is a direct child of `project` (made when missing) to `outputPath`
// (0644, folders 0755). Everything else in the POM is written back as read.
support::error addFatjarProfileToPom(const std::string& pomPath, const std::string& outputPath);

// The assembly descriptor, ".quorvex/java/assembly.xml" under `dir` (0644).
support::error addAssemblyXML(const std::string& dir);

class Jar {
 public:
  struct Deps {
    lumber::Logger& logger;
    execute::ProgramRunner& runner;
    std::string codeDir;  // the project
  };
  explicit Jar(Deps deps) : deps_(std::move(deps)) {}

  // The two jars in "target" of the project whose names end in
  // "-jar-with-dependencies.jar" and "-tests.jar", in name order. No folder:
  // none and no error; any other number is "expected 2 jar files, found: N".
  support::Result<std::vector<std::string>> getJarPaths() const;

  // Copies the profile POM to "qv-pom.xml" in `dir`, runs
  // "mvn clean package -DskipTests=true -P qv-fatjar --f=<copy>" in the
  // project, and removes the copy on every way out.
  support::error createFatjar(const support::Context& ctx, const std::string& dir, const std::string& profilePom);

 private:
  Deps deps_;
};

}  // namespace quorvex::java
