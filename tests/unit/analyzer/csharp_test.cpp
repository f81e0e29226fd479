/*
 * Tests the C# analysis. NuGet readers turn .csproj and packages-props XML into name and version
 * lists. A search finds the one project file of a tree, and ProjectFolder resolves its folder. The
 * analyzer ties these together with dotnet version probes played by a RecordingRunner, and its
 * messages are caught by a RecordingAnalyzerLogger. Tests that need files write them into a fresh
 * temporary folder, and runner answers are given in the order the probes run.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "analyzer/analysis/errors.h"
#include "analyzer/csharp/csharp_analyzer.h"
#include "analyzer/csharp/nuget_readers.h"
#include "analyzer/csharp/project_search.h"
#include "analyzer_test_support.h"
#include "common/recording_runner.h"
#include "platform/temp_folder.h"

namespace quorvex::csharp {
namespace {

using testing::RecordingAnalyzerLogger;
using testing::RecordingRunner;

// Flattens libraries to "name version" strings, in reader order, so a whole list compares in one
// expectation.
std::vector<std::string> NameVersions(const types::Libraries& libs) {
  std::vector<std::string> out;
  for (const auto& lib : libs) out.push_back(lib.Name + " " + lib.Version);
  return out;
}

TEST(NuGetReaders, ProjectFileKeepsRuntimeReferencesOnly) {
  const std::string project = R"(<?xml version="1.0" encoding="windows-1252"?>
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net8.0</TargetFramework></PropertyGroup>
  <ItemGroup>
    <PackageReference Include="NUnit" Version="3.14.0" />
    <PackageReference Include="NUnit" Version="3.14.0" />
    <PackageReference Include="Child.Version"><Version>2.0.1</Version></PackageReference>
    <PackageReference Include="Analyzers" Version="1.0" PrivateAssets="compile; ALL" />
    <PackageReference Include="Tooling" Version="1.0"><PrivateAssets>all</PrivateAssets></PackageReference>
    <PackageReference Include="NoRuntime" Version="1.0" ExcludeAssets="Runtime" />
    <PackageReference Include="Build.Only" Version="1.0" PrivateAssets="build" ExcludeAssets="compile" />
    <PackageReference Update="Updated.Only" Version="1.0" />
    <ProjectReference Include="..\Lib\Lib.csproj" />
  </ItemGroup>
  <ItemGroup><PackageReference Include="Caf)"
                              "\xe9"
                              R"(" Version="1.0" /></ItemGroup>
</Project>)";
  // Expected: the duplicate NUnit is kept once; a child Version element counts like the attribute;
  // PrivateAssets holding all in any case, and ExcludeAssets naming Runtime, drop a reference;
  // PrivateAssets build with ExcludeAssets compile keeps one; Update-only items and
  // ProjectReference are ignored; the windows-1252 byte is stored as UTF-8.
  auto libs = ReadProjectFile(project);
  ASSERT_TRUE(libs.ok()) << libs.err().Error();
  EXPECT_EQ(NameVersions(*libs),
            (std::vector<std::string>{"NUnit 3.14.0", "Child.Version 2.0.1", "Build.Only 1.0", "Caf\xc3\xa9 1.0"}));
}

TEST(NuGetReaders, CentralVersionsLeaveOutPropertiesAndBlanks) {
  const std::string props = R"xml(<Project>
  <ItemGroup>
    <PackageVersion Include=" SpecFlow.NUnit " Version=" 3.9.74 " />
    <PackageVersion Include="" Update="ExtentReports" Version="5.0.0" />
    <PackageReference Include="Global.Tool" Version="1.2" />
    <PackageVersion Include="$(Central)" Version="1.0" />
    <PackageVersion Include="Floating" Version="$(FloatVersion)" />
    <PackageVersion Include="NoVersion" />
  </ItemGroup>
</Project>)xml";
  // Names and versions are trimmed. An empty Include falls back to Update. PackageReference items
  // are read as well. An $(...) property in the name or the version drops the entry, and so does a
  // missing version.
  auto libs = ReadPackagesProps(props);
  ASSERT_TRUE(libs.ok()) << libs.err().Error();
  EXPECT_EQ(NameVersions(*libs),
            (std::vector<std::string>{"SpecFlow.NUnit 3.9.74", "ExtentReports 5.0.0", "Global.Tool 1.2"}));
}

// A document type declaration is left out: its entities are never expanded,
// so the reference reads as nothing instead of a billion laughs.
TEST(NuGetReaders, FailuresNameTheFileKindAndEntitiesStayUnexpanded) {
  // The error begins with the kind of file read; an unknown encoding label fails with only that
  // prefix checked.
  const struct Case {
    std::string bytes;
    bool props;
    std::string error;
  } cases[] = {
      {"<Project><ItemGroup>", false, "failed to decode .csproj file: XML syntax error"},
      {"<Project><ItemGroup>", true, "failed to decode '*.packages.props' file: XML syntax error"},
      {R"(<?xml version="1.0" encoding="no-such-label"?><Project/>)", false, "failed to decode .csproj file: "},
  };
  for (const auto& c : cases) {
    auto libs = c.props ? ReadPackagesProps(c.bytes) : ReadProjectFile(c.bytes);
    ASSERT_FALSE(libs.ok()) << c.bytes;
    EXPECT_TRUE(libs.err().Error().starts_with(c.error)) << libs.err().Error();
  }
  // Either outcome passes: a refusal, or names that never hold the entity's text.
  auto libs = ReadProjectFile(R"(<!DOCTYPE Project [<!ENTITY lol "lollollol">]>
<Project><ItemGroup><PackageReference Include="a&lol;" Version="1" /></ItemGroup></Project>)");
  if (libs.ok()) {
    for (const auto& lib : *libs) EXPECT_EQ(lib.Name.find("lollollol"), std::string::npos);
  }
}

// The walk sorts entries lexically and goes depth first, and the last match wins: App.csproj,
// Directory.Packages.props, then tests/Tests.csproj. Names must match exactly and with case, so
// x.csproj.bak and directory.packages.props give an empty result that is still ok.
TEST(ProjectSearch, TheLastMatchInDepthFirstLexicalOrderWithItsPath) {
  auto dir = platform::TempFolder::Make("qvx-cs-search-");
  ASSERT_TRUE(dir.ok());
  const struct Case {
    std::map<std::string, std::string> files;
    std::string found;
  } cases[] = {
      {{{"App.csproj", ""}, {"tests/Tests.csproj", ""}, {"Directory.Packages.props", ""}}, "tests/Tests.csproj"},
      {{{"b/X.csproj", ""}, {"a/deep/Y.csproj", ""}, {"c.txt", ""}}, "b/X.csproj"},
      {{{"Directory.Packages.props", ""}, {"readme.md", ""}}, "Directory.Packages.props"},
      {{{"x.csproj.bak", ""}, {"directory.packages.props", ""}}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own numbered subfolder, so no earlier tree leaks into a later search.
    const std::string root = dir->path() + "/" + std::to_string(n++);
    testing::WriteTree(root, c.files);
    auto found = FindCSConfigFile(root);
    ASSERT_TRUE(found.ok()) << found.err().Error();
    EXPECT_EQ(*found, c.found);
  }
  // A root that does not exist is an error, not an empty result.
  EXPECT_FALSE(FindCSConfigFile(dir->path() + "/missing").ok());
}

// Link targets are relative to the link's own folder. Links out of the tree, links up to an
// ancestor and dangling links are passed over without failing the search. A linked file is
// reported by the link's name.
TEST(ProjectSearch, LinksCountAsWhatTheyLeadToInsideTheTree) {
  auto dir = platform::TempFolder::Make("qvx-cs-links-");
  ASSERT_TRUE(dir.ok());
  const std::string outside = dir->path() + "/outside";
  testing::WriteTree(outside, {{"Far.csproj", ""}, {"far/Far.csproj", ""}});
  const struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::vector<std::pair<std::string, std::string>> links;  // link, target
    std::string found;
  } cases[] = {
      {"a linked project file", {{"real/App.txt", ""}}, {{"App.csproj", "real/App.txt"}}, "App.csproj"},
      // Walked once, where the walk meets it first.
      {"a linked folder", {{"projects/src/App.csproj", ""}}, {{"src", "projects/src"}}, "projects/src/App.csproj"},
      {"a link that leads out",
       {{"a/A.csproj", ""}},
       {{"z.csproj", outside + "/Far.csproj"}, {"zz", outside + "/far"}},
       "a/A.csproj"},
      {"a link back to an ancestor", {{"a/A.csproj", ""}}, {{"a/up", ".."}}, "a/A.csproj"},
      {"a dangling link", {{"a/A.csproj", ""}}, {{"b.csproj", "gone.csproj"}}, "a/A.csproj"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = dir->path() + "/" + std::to_string(n++);
    testing::WriteTree(root, c.files);
    for (const auto& [link, target] : c.links) {
      std::error_code linked;
      std::filesystem::create_symlink(target, std::filesystem::path(root) / link, linked);
      // The whole test is skipped when the file system will not make a link.
      if (linked) GTEST_SKIP() << "no link can be made here: " << linked.message();
    }
    auto found = FindCSConfigFile(root);
    ASSERT_TRUE(found.ok()) << found.err().Error();
    EXPECT_EQ(*found, c.found);
  }
}

// No file name, or a bare file name, gives the root itself. A relative path gives the root joined
// with the file's folder, normalized. An absolute path gives its own folder, and the root is
// ignored.
TEST(ProjectSearch, ProjectFolderIsTheRootOrTheFilesFolderInsideIt) {
  auto dir = platform::TempFolder::Make("qvx-cs-folder-");
  ASSERT_TRUE(dir.ok());
  const std::filesystem::path root = dir->path(), elsewhere = root / "elsewhere";
  EXPECT_EQ(ProjectFolder(root.string(), ""), root.string());
  EXPECT_EQ(ProjectFolder(root.string(), "Tests.csproj"), root.string());
  EXPECT_EQ(ProjectFolder(root.string(), "tests/Tests.csproj"), (root / "tests").lexically_normal().string());
  EXPECT_EQ(ProjectFolder(root.string(), (elsewhere / "Tests.csproj").string()), elsewhere.string());
}

// Each test gets a new temporary folder, with one logger and one runner shared by every Analyze
// call of that test.
class CSharpAnalyzerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempFolder::Make("qvx-cs-");
    ASSERT_TRUE(dir.ok());
    // Kept in an optional so it can be filled here once Make has succeeded.
    dir_.emplace(std::move(*dir));
  }
  std::string Root() const { return dir_->path(); }

  // A new analyzer per call, so no reading carries over between calls on the fixture.
  support::Result<analysis::AnalysisResult> Analyze(const std::string& projectFile = "") {
    csharpAnalyzer analyzer({.logger = logger_, .runner = runner_});
    return analyzer.Analyze(support::Context::Background(), Root(), projectFile);
  }

  std::optional<platform::TempFolder> dir_;
  RecordingAnalyzerLogger logger_;
  RecordingRunner runner_;
};

// "src" sorts before "tests", so the test project is found last and is analyzed. SpecFlow.NUnit is
// left out by PrivateAssets all, so NUnit is the only framework.
TEST_F(CSharpAnalyzerTest, ProjectInASubfolderGivesFrameworksReportersAndVersions) {
  testing::WriteTree(
      Root(), {{"src/App/App.csproj", "<Project/>"}, {"tests/Shop.Tests/Shop.Tests.csproj", R"(<Project><ItemGroup>
  <PackageReference Include="nunit" Version="3.14.0" />
  <PackageReference Include="NUnit3TestAdapter" Version="4.5.0" />
  <PackageReference Include="ExtentReports" Version="5.0.0" />
  <PackageReference Include="SpecFlow.NUnit" Version="3.9.0" PrivateAssets="all" />
</ItemGroup></Project>)"}});
  // Queued answers go out in turn: the first to dotnet --version, the second to dotnet nuget
  // --version.
  runner_.Answer("dotnet", testing::Printed("8.0.100\n"));
  runner_.Answer("dotnet", testing::Printed("NuGet Command Line\n6.8.0.122\n"));
  auto record = Analyze();
  ASSERT_TRUE(record.ok()) << record.err().Error();
  EXPECT_EQ(record->RuntimeVersion, "8.0.100");
  EXPECT_EQ(record->PackageManager, "nuget");
  // Of the NuGet text on plain line ends, only the version line is kept.
  EXPECT_EQ(record->PackageManagerVersion, "6.8.0.122");
  EXPECT_EQ(analysis::Items(record->TestFrameworks), (std::vector<std::string>{"nunit -> nunit"}));
  EXPECT_EQ(analysis::Items(record->ExternalReporters), (std::vector<std::string>{"extent -> ExtentReports"}));
  EXPECT_FALSE(record->PrivateRegistry.has_value());
  EXPECT_EQ(runner_.Commands(),
            (std::vector<std::vector<std::string>>{{"dotnet", "--version"}, {"dotnet", "nuget", "--version"}}));
  // Every probe runs under the version probe time limit and gets no standard input.
  for (const auto& spec : runner_.Specs()) {
    EXPECT_EQ(spec.timeLimit, execute::kVersionProbeLimit);
    EXPECT_FALSE(spec.stdinData.has_value());
  }
}

// A central props file alone is enough to analyze. The frameworks come out the same whatever the
// probes answer, so a failed probe does not stop the analysis.
TEST_F(CSharpAnalyzerTest, VersionTextsAndMissingDotnet) {
  testing::WriteTree(Root(), {{"Directory.Packages.props", R"(<Project><ItemGroup>
  <PackageVersion Include="SpecFlow.NUnit" Version="3.9.74" />
</ItemGroup></Project>)"}});
  const struct Case {
    const char* what;
    std::vector<execute::RunResult> answers;
    std::string runtime, nuget;
  } cases[] = {
      // Shown as lines, with no carriage return to send the cursor back.
      {"windows line ends",
       {testing::Printed("8.0.1\r\n"), testing::Printed("NuGet Command Line\r\n6.8.0.1\r\n")},
       "8.0.1",
       "NuGet Command Line\n6.8.0.1\n"},
      {"the version on standard error",
       {[] {
          auto r = testing::Printed("");
          r.err = "7.0.1\n";
          return r;
        }(),
        testing::Printed("6.8.0")},
       "7.0.1",
       "6.8.0"},
      {"no dotnet", {testing::ExitedWith(127, "dotnet: not found")}, "Unknown", "Unknown"},
      {"an empty answer", {testing::Printed("")}, "Unknown", "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh runner and logger per case, so no unused answer or message carries into the next
    // case.
    RecordingRunner runner;
    for (const auto& answer : c.answers) runner.Answer("dotnet", answer);
    RecordingAnalyzerLogger logger;
    csharpAnalyzer analyzer({.logger = logger, .runner = runner});
    auto record = analyzer.Analyze(support::Context::Background(), Root(), "");
    ASSERT_TRUE(record.ok()) << record.err().Error();
    EXPECT_EQ(record->RuntimeVersion, c.runtime);
    EXPECT_EQ(record->PackageManagerVersion, c.nuget);
    EXPECT_EQ(analysis::Items(record->TestFrameworks), (std::vector<std::string>{"specflow.nunit -> SpecFlow.NUnit"}));
  }
}

// Neither a .cs file nor NuGet.Config counts as a project. Without a project the analysis fails
// with ErrNoPackageManager and logs it once at error level.
TEST_F(CSharpAnalyzerTest, NoProjectFileIsNoPackageManager) {
  testing::WriteTree(Root(), {{"Program.cs", "class P {}"}, {"NuGet.Config", "<configuration/>"}});
  auto record = Analyze();
  ASSERT_FALSE(record.ok());
  EXPECT_TRUE(support::Is(record.err(), analysis::ErrNoPackageManager));
  EXPECT_EQ(
      logger_.Messages(analysis::Level::Error),
      (std::vector<std::string>{"error while detecting package manager No package manager or build tool detected"}));
}

// One analyzer reads each project file once: a later analysis of the same
// root reports the first reading even when the file has since changed.
TEST_F(CSharpAnalyzerTest, ProjectFileIsReadOncePerAnalyzer) {
  testing::WriteTree(Root(), {{"Shop.Tests.csproj", R"(<Project><ItemGroup>
  <PackageReference Include="nunit" Version="3.14.0" /></ItemGroup></Project>)"}});
  csharpAnalyzer analyzer({.logger = logger_, .runner = runner_});
  auto first = analyzer.Analyze(support::Context::Background(), Root(), "");
  ASSERT_TRUE(first.ok()) << first.err().Error();
  // The file is now broken, yet the same analyzer succeeds with the first reading.
  testing::WriteTree(Root(), {{"Shop.Tests.csproj", "<Project><ItemGroup>"}});
  auto second = analyzer.Analyze(support::Context::Background(), Root(), "");
  ASSERT_TRUE(second.ok()) << second.err().Error();
  EXPECT_EQ(analysis::Items(second->TestFrameworks), (std::vector<std::string>{"nunit -> nunit"}));
  EXPECT_EQ(analysis::Items(second->TestFrameworks), analysis::Items(first->TestFrameworks));
}

// The project file names the folder the frameworks come from; reporters stay
// the root's. A broken project file leaves its lists empty and the analysis
// goes on, logged at debug and at error.
TEST_F(CSharpAnalyzerTest, ProjectFileFolderAndBrokenFiles) {
  testing::WriteTree(Root(), {{"A.csproj", R"(<Project><ItemGroup>
  <PackageReference Include="ExtentReports.Core" Version="1" /></ItemGroup></Project>)"},
                              {"other/B.csproj", R"(<Project><ItemGroup>
  <PackageReference Include="NUnit" Version="1" /><PackageReference Include="nunit.framework" Version="1" />
</ItemGroup></Project>)"}});
  // The named file is read relative to the root. Reporters come from the search's own pick,
  // B.csproj, which lists no reporter, so ExtentReports.Core in A.csproj never counts.
  auto record = Analyze("other/B.csproj");
  ASSERT_TRUE(record.ok());
  // "NUnit" is not a listed id: ids are compared with case.
  EXPECT_EQ(analysis::Items(record->TestFrameworks), (std::vector<std::string>{"nunit -> nunit.framework"}));
  // The root's search finds other/B.csproj last: A.csproj sorts before it.
  EXPECT_FALSE(record->ExternalReporters.has_value());

  // B.csproj stays the last match but no longer parses; a new analyzer reads it, with its own
  // logger to count messages.
  testing::WriteTree(Root(), {{"other/B.csproj", "<Project><ItemGroup>"}});
  RecordingAnalyzerLogger logger;
  csharpAnalyzer analyzer({.logger = logger, .runner = runner_});
  auto broken = analyzer.Analyze(support::Context::Background(), Root(), "");
  ASSERT_TRUE(broken.ok());
  // The list is absent, not empty, while the analysis as a whole still succeeds.
  EXPECT_FALSE(broken->TestFrameworks.has_value());
  // The empty NuGet answer, then frameworks, registries and reporters.
  ASSERT_EQ(logger.Messages(analysis::Level::Error).size(), 4u);
  EXPECT_TRUE(logger.Messages(analysis::Level::Error)[1].starts_with(
      "error while detecting test frameworks failed to decode .csproj file: XML syntax error"));
  EXPECT_FALSE(logger.Messages(analysis::Level::Debug).empty());
}

}  // namespace
}  // namespace quorvex::csharp
