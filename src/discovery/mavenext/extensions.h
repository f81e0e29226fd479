// The project's Maven core-extensions file (".mvn/extensions.xml"), where the
// service's Java runner registers itself for discovery. It is edited as an
// XML tree, so the user's comments, other extensions and everything else in
// the file stay as they were; only the runner's entry is touched.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace quorvex::mavenext {

// The runner's entry: groupId and artifactId.
inline constexpr std::string_view kRunnerGroupID = "com.vendrel";
inline constexpr std::string_view kRunnerArtifactID = "ext";

// ".mvn/extensions.xml" under `projectDir`.
std::string ExtensionsPath(const std::string& projectDir);

class ExtensionsFile {
 public:
  // The file's text as an editable tree; the document type declaration is
  // dropped, so no entity it defines is ever expanded.
  static support::Result<ExtensionsFile> Parse(std::string_view bytes);
  // The file a project without one gets: the runner's entry at
  // "0.1-SNAPSHOT" in the core-extensions 1.0.0 namespace.
  static ExtensionsFile BuiltIn();

  ExtensionsFile(ExtensionsFile&&) noexcept;
  ~ExtensionsFile();

  // The version of the first runner entry; nullopt when there is none.
  std::optional<std::string> RunnerVersion() const;
  // Sets the first runner entry's version, or appends a runner entry.
  void SetRunnerVersion(const std::string& version);
  // Removes every runner entry; true when one was there.
  bool RemoveRunner();

  // The tree as text: what was read comes back as it was, new elements
  // without added indentation.
  std::string Text() const;

 private:
  struct Doc;
  explicit ExtensionsFile(std::unique_ptr<Doc> doc);
  std::unique_ptr<Doc> doc_;
};

}  // namespace quorvex::mavenext
