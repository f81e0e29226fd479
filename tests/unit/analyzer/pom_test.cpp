#include "analyzer/pom/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "analyzer_test_support.h"
#include "common/system_forms.h"
#include "common/fake_environment.h"
#include "platform/read_file.h"
#include "platform/temp_folder.h"

namespace quorvex::pom {
namespace {

namespace fs = std::filesystem;
using testing::FakeEnvironment;
using testing::RecordingAnalyzerLogger;

// "<dependency>" elements from "group:artifact[:version[:scope]]" lines.
std::string Deps(std::initializer_list<std::string> coordinates, const std::string& extra = "") {
  std::string out = "<dependencies>";
  for (const auto& c : coordinates) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
      const size_t colon = c.find(':', start);
      parts.push_back(c.substr(start, colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    out += "<dependency><groupId>" + parts[0] + "</groupId><artifactId>" + parts[1] + "</artifactId>";
    if (parts.size() > 2 && !parts[2].empty()) out += "<version>" + parts[2] + "</version>";
    if (parts.size() > 3) out += "<scope>" + parts[3] + "</scope>";
    out += extra + "</dependency>";
  }
  return out + "</dependencies>";
}

std::string Pom(const std::string& gav, const std::string& body = "") {
  const size_t a = gav.find(':'), v = gav.find(':', a + 1);
  return "<project><groupId>" + gav.substr(0, a) + "</groupId><artifactId>" + gav.substr(a + 1, v - a - 1) +
         "</artifactId><version>" + gav.substr(v + 1) + "</version>" + body + "</project>";
}

// A project folder and a local repository beside it, named by the settings
// file of a fake home folder.
class PomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(folder_.path()) / "project";
    repo_ = fs::path(folder_.path()) / "repo";
    testing::WriteTree(folder_.path(), {{"home/.m2/settings.xml", "<settings><localRepository>" + repo_.string() +
                                                                      "</localRepository></settings>"}});
    env_.vars["HOME"] = (fs::path(folder_.path()) / "home").string();
  }

  void Project(const std::map<std::string, std::string>& files) { testing::WriteTree(root_, files); }

  // Installs a POM into the local repository under its coordinates.
  void Install(const std::string& gav, const std::string& body = "") {
    const size_t a = gav.find(':'), v = gav.find(':', a + 1);
    std::string group = gav.substr(0, a);
    std::replace(group.begin(), group.end(), '.', '/');
    const std::string artifact = gav.substr(a + 1, v - a - 1), version = gav.substr(v + 1);
    testing::WriteTree(
        repo_, {{group + "/" + artifact + "/" + version + "/" + artifact + "-" + version + ".pom", Pom(gav, body)}});
  }

  support::Result<ParseResult> Parse(std::initializer_list<Option> options = {WithOffline(true)}) {
    parser_ = std::make_unique<ExtendedParser>((root_ / "pom.xml").string(),
                                               ExtendedParser::Deps{.logger = logger_, .env = env_}, options);
    auto bytes = platform::ReadRegularFile((root_ / "pom.xml").string(), kMaxPomBytes);
    if (!bytes.ok()) return bytes.err();
    return parser_->Parse(*bytes);
  }

  // "name version" of every library, sorted.
  static std::vector<std::string> Names(const ParseResult& result) {
    std::vector<std::string> out;
    for (const auto& library : result.libraries) out.push_back(library.Name + " " + library.Version);
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::map<std::string, std::vector<std::string>> Graph(const ParseResult& result) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& d : result.dependencies) out[(d.Root ? "*" : "") + d.ID] = d.DependsOn;
    return out;
  }

  platform::TempFolder folder_ = *platform::TempFolder::Make("qvx-pom-");
  fs::path root_, repo_;
  FakeEnvironment env_;
  RecordingAnalyzerLogger logger_;
  std::unique_ptr<ExtendedParser> parser_;
};

TEST_F(PomTest, FollowsDependenciesBreadthFirstThroughTheLocalRepository) {
  Project({{"pom.xml", Pom("com.acme:app:1.0",
                           "<licenses><license><name>MIT</name></license><license><name>"
                           "</name></license><license><name>BSD</name></license></licenses>" +
                               Deps({"org.junit.jupiter:junit-jupiter:5.9.0:test", "x:lib:1.0"}))}});
  Install("org.junit.jupiter:junit-jupiter:5.9.0", Deps({"org.junit.jupiter:junit-jupiter-api:5.9.0"}));
  Install("org.junit.jupiter:junit-jupiter-api:5.9.0", "<licenses><license><name>EPL 2.0</name></license></licenses>");
  auto result = Parse();
  ASSERT_TRUE(result.ok()) << result.err().Error();
  EXPECT_EQ(Names(*result), (std::vector<std::string>{"com.acme:app 1.0", "org.junit.jupiter:junit-jupiter 5.9.0",
                                                      "org.junit.jupiter:junit-jupiter-api 5.9.0", "x:lib 1.0"}));
  EXPECT_EQ(Graph(*result),
            (std::map<std::string, std::vector<std::string>>{
                {"*com.acme:app:1.0", {"org.junit.jupiter:junit-jupiter:5.9.0", "x:lib:1.0"}},
                {"org.junit.jupiter:junit-jupiter:5.9.0", {"org.junit.jupiter:junit-jupiter-api:5.9.0"}},
            }));
  // Licences are those of the roots; a dependency is known by its coordinates only.
  for (const auto& library : result->libraries) {
    EXPECT_EQ(library.License, library.Name == "com.acme:app" ? "MIT, BSD" : "") << library.Name;
  }
}

TEST_F(PomTest, VersionsScopesAndExclusions) {
  struct Case {
    std::string name;
    std::string rootBody;
    std::map<std::string, std::string> installed;  // gav -> body
    std::vector<std::string> libraries;
    bool onlyTest = false;
  };
  const Case cases[] = {
      {"a hard version replaces a soft one; a second hard one is ignored",
       Deps({"a:x:1.0", "b:y:1.0"}),
       {{"b:y:1.0", Deps({"a:x:[2.0]", "a:x:[3.0]"})}},
       {"a:x 2.0", "b:y 1.0", "g:root 1"}},
      {"a range leaves the version empty", Deps({"a:x:[1.0,2.0)", "a:z:(,1.0]"}), {}, {"g:root 1"}},
      {"provided, runtime, system and optional dependencies are dropped",
       "<dependencies>"
       "<dependency><groupId>a</groupId><artifactId>o</artifactId><version>1</version><optional>true</optional>"
       "</dependency>"
       "<dependency><groupId>a</groupId><artifactId>n</artifactId><version>1</version><optional>false</optional>"
       "</dependency></dependencies>",
       {},
       {"a:n 1", "g:root 1"}},
      {"scopes",
       Deps({"a:p:1:provided", "a:r:1:runtime", "a:s:1:system", "a:c:1:compile", "a:t:1:test"}),
       {},
       {"a:c 1", "a:t 1", "g:root 1"}},
      {"only test dependencies", Deps({"a:c:1", "a:t:1:test"}), {}, {"a:t 1", "g:root 1"}, true},
      {"an exclusion of *:* removes every dependency of that dependency",
       Deps({"a:x:1"},
            "<exclusions><exclusion><groupId>*</groupId><artifactId>*</artifactId></exclusion></exclusions>"),
       {{"a:x:1", Deps({"b:y:1", "c:z:1"})}},
       {"a:x 1", "g:root 1"}},
      {"an exclusion applies to the dependency that names it, not to its siblings",
       "<dependencies><dependency><groupId>a</groupId><artifactId>x</artifactId><version>1</version>"
       "<exclusions><exclusion><groupId>q</groupId><artifactId>q</artifactId></exclusion></exclusions>"
       "</dependency></dependencies>",
       {{"a:x:1", Deps({"q:q:1", "a:w:1"})}, {"a:w:1", Deps({"q:q:1"})}},
       {"a:w 1", "a:x 1", "g:root 1"}},
      {"a sibling keeps what another dependency excludes",
       "<dependencies><dependency><groupId>a</groupId><artifactId>x</artifactId><version>1</version>"
       "<exclusions><exclusion><groupId>q</groupId><artifactId>q</artifactId></exclusion></exclusions>"
       "</dependency><dependency><groupId>a</groupId><artifactId>w</artifactId><version>1</version>"
       "</dependency></dependencies>",
       {{"a:w:1", Deps({"q:q:1"})}},
       {"a:w 1", "a:x 1", "g:root 1", "q:q 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(repo_);
    Project({{"pom.xml", Pom("g:root:1", c.rootBody)}});
    for (const auto& [gav, body] : c.installed) Install(gav, body);
    auto result = Parse({WithOffline(true), WithOnlyTestDeps(c.onlyTest)});
    ASSERT_TRUE(result.ok()) << result.err().Error();
    EXPECT_EQ(Names(*result), c.libraries);
  }
}

TEST_F(PomTest, RootManagementOverridesAndAPomsOwnManagementOnlyFillsGaps) {
  const std::string managed =
      "<dependencyManagement>" + Deps({"t:managed:9", "t:own:9", "t:gap:7"}) + "</dependencyManagement>";
  Project({{"pom.xml", Pom("g:root:1", managed + Deps({"a:x:1"}))}});
  // a:x declares its own versions; only the root's management beats them.
  Install("a:x:1",
          "<dependencyManagement>" + Deps({"t:gap2:5"}) + "</dependencyManagement>" + Deps({"t:managed:1", "t:gap2"}));
  auto result = Parse();
  ASSERT_TRUE(result.ok()) << result.err().Error();
  EXPECT_EQ(Names(*result), (std::vector<std::string>{"a:x 1", "g:root 1", "t:gap2 5", "t:managed 9"}));
}

TEST_F(PomTest, AManagedEntryNamedByPlaceholdersCountsWhereItIsWritten) {
  struct Case {
    std::string name;
    std::string parentManagement;
    std::string rootManagement;
    std::string version;  // what t:x resolves to
  };
  const Case cases[] = {
      {"before an entry of that name", "", Deps({"${g}:x:1", "t:x:2"}), "1"},
      {"after an entry of that name", "", Deps({"t:x:2", "${g}:x:1"}), "2"},
      {"in the parent, behind the POM's own entry", Deps({"${g}:x:1"}), Deps({"t:x:2"}), "2"},
      {"in the POM, ahead of the parent's entry", Deps({"t:x:2"}), Deps({"${g}:${a}:1"}), "1"},
      {"evaluated against the POM's own properties", Deps({"${g}:x:1"}), "", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    Project({{"../base/pom.xml", Pom("g:base:1", "<properties><g>parent-only</g></properties><dependencyManagement>" +
                                                     c.parentManagement + "</dependencyManagement>")},
             {"pom.xml",
              "<project><parent><groupId>g</groupId><artifactId>base</artifactId><version>1</version>"
              "<relativePath>../base</relativePath></parent><artifactId>root</artifactId>"
              "<properties><g>t</g><a>x</a></properties><dependencyManagement>" +
                  c.rootManagement + "</dependencyManagement>" + Deps({"t:x"}) + "</project>"}});
    auto result = Parse();
    ASSERT_TRUE(result.ok()) << result.err().Error();
    EXPECT_EQ(Graph(*result), (std::map<std::string, std::vector<std::string>>{{"*g:root:1", {"t:x:" + c.version}}}));
  }
}

TEST_F(PomTest, ImportedBillsOfMaterialsLoseToTheRootsOwnEntriesAndToEarlierImports) {
  const std::string imports = "<dependencyManagement>" +
                              Deps({"t:own:1", "bom:first:1:import", "bom:second:1:import"}) +
                              "</dependencyManagement>";
  Install("bom:first:1", "<dependencyManagement>" + Deps({"t:own:2", "t:shared:2"}) + "</dependencyManagement>");
  Install("bom:second:1", "<properties><v>3</v></properties><dependencyManagement>" +
                              Deps({"t:shared:3", "t:late:${v}"}) + "</dependencyManagement>");
  Project({{"pom.xml", Pom("g:root:1", imports + Deps({"t:own", "t:shared", "t:late"}))}});
  auto result = Parse();
  ASSERT_TRUE(result.ok()) << result.err().Error();
  EXPECT_EQ(Names(*result), (std::vector<std::string>{"g:root 1", "t:late 3", "t:own 1", "t:shared 2"}));
}

TEST_F(PomTest, PlaceholdersComeFromPropertiesTheProjectAndTheEnvironment) {
  env_.vars["LIB_VERSION"] = "4.2";
  Project({{"pom.xml",
            "<project><parent><groupId>g</groupId><artifactId>parent</artifactId><version>7</version>"
            "</parent><artifactId>root</artifactId><properties><v>${w}</v><w>1.${env.LIB_VERSION}</w>"
            "</properties>" +
                Deps({"a:x:${v}", "a:y:${project.version}", "a:z:${project.parent.version}", "a:u:${missing}1"}) +
                "</project>"},
           {"../repo/g/parent/7/parent-7.pom", Pom("g:parent:7")}});
  auto result = Parse();
  ASSERT_TRUE(result.ok()) << result.err().Error();
  EXPECT_EQ(Names(*result), (std::vector<std::string>{"a:u 1", "a:x 1.4.2", "a:y 7", "a:z 7", "g:root 7"}));
}

TEST_F(PomTest, ParentsBesideTheProjectAreInheritedAndChildPropertiesStayInTheChild) {
  Project({
      {"pom.xml", Pom("g:parent:2",
                      "<properties><p>parent</p></properties><modules><module>a</module>"
                      "<module>b</module></modules>" +
                          Deps({"t:base:${p}"}))},
      {"a/pom.xml",
       "<project><parent><groupId>g</groupId><artifactId>parent</artifactId><version>2</version>"
       "</parent><artifactId>a</artifactId><properties><p>child</p></properties>" +
           Deps({"t:fromA:${p}"}) + "</project>"},
      {"b/pom.xml",
       "<project><parent><groupId>g</groupId><artifactId>parent</artifactId><version>2</version>"
       "</parent><artifactId>b</artifactId>" +
           Deps({"t:fromB:${p}"}) + "</project>"},
  });
  auto result = Parse();
  ASSERT_TRUE(result.ok()) << result.err().Error();
  const auto graph = Graph(*result);
  EXPECT_EQ(graph.at("*g:a:2"), (std::vector<std::string>{"t:base:parent", "t:fromA:child"}));
  EXPECT_EQ(graph.at("*g:b:2"), (std::vector<std::string>{"t:base:parent", "t:fromB:parent"}));
  EXPECT_EQ(*parser_->GetProperties("g", "parent", "2")->Find("p"), "parent");
  EXPECT_EQ(*parser_->GetProperties("g", "a", "2")->Find("p"), "child");
  EXPECT_EQ(*parser_->GetProperties("g", "a", "2")->Find("project.groupId"), "g");
  EXPECT_EQ(parser_->GetProperties("g", "nothing", "2"), nullptr);
}

TEST_F(PomTest, ARelativePomThatOnlySharesAVersionIsNotTheParent) {
  Project({{"pom.xml",
            "<project><parent><groupId>real</groupId><artifactId>parent</artifactId><version>1</version>"
            "</parent><groupId>real</groupId><artifactId>root</artifactId><version>1</version></project>"},
           {"../pom.xml", Pom("other:thing:1", "<properties><leak>yes</leak></properties>")}});
  auto result = Parse();
  ASSERT_TRUE(result.ok()) << result.err().Error();
  EXPECT_EQ(Names(*result), (std::vector<std::string>{"real:root 1"}));
  EXPECT_EQ(parser_->GetProperties("real", "root", "1")->Find("leak"), nullptr);
}

TEST_F(PomTest, CoordinatesNotWrittenComeFromTheParentElementWhenTheParentPomIsMissing) {
  struct Case {
    std::string name;
    std::string rootCoordinates;  // what the root writes of its own after its parent element
    std::string version;          // the root's version, as its module names it
  };
  const Case cases[] = {
      {"the group id", "<artifactId>root</artifactId><version>3</version>", "3"},
      {"the group id and the version", "<artifactId>root</artifactId>", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    // corp:base:7 is in no repository and nowhere beside the project.
    Project(
        {{"pom.xml",
          "<project><parent><groupId>corp</groupId><artifactId>base</artifactId><version>7</version></parent>" +
              c.rootCoordinates + "<properties><level>17</level></properties><modules><module>m</module>" +
              "</modules><dependencyManagement>" + Deps({"junit:junit:4.13.2:test"}) +
              "</dependencyManagement></project>"},
         {"m/pom.xml", "<project><parent><groupId>corp</groupId><artifactId>root</artifactId><version>" + c.version +
                           "</version></parent><artifactId>m</artifactId>" + Deps({"junit:junit"}) + "</project>"}});
    auto result = Parse();
    ASSERT_TRUE(result.ok()) << result.err().Error();
    EXPECT_EQ(Graph(*result),
              (std::map<std::string, std::vector<std::string>>{{"*corp:m:" + c.version, {"junit:junit:4.13.2"}}}));
    EXPECT_EQ(Names(*result),
              (std::vector<std::string>{"corp:m " + c.version, "corp:root " + c.version, "junit:junit 4.13.2"}));
    // The module is the root's child: it sees the root's properties.
    EXPECT_EQ(*parser_->GetProperties("corp", "m", c.version)->Find("level"), "17");
  }
}

TEST_F(PomTest, LoopsEndWithAnErrorNamingTheChain) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::string error;
  };
  const std::string selfParent =
      "<project><parent><groupId>g</groupId><artifactId>root</artifactId><version>1</version>"
      "<relativePath>.</relativePath></parent><artifactId>root</artifactId></project>";
  const Case cases[] = {
      {"a parent that names its own POM", {{"pom.xml", selfParent}}, "parent cycle: "},
      {"a module that names its own folder",
       {{"pom.xml", Pom("g:root:1", "<modules><module>.</module></modules>" + Deps({"a:x:1"}))}},
       "module cycle: "},
      {"two modules that name each other",
       {{"pom.xml", Pom("g:root:1", "<modules><module>m</module></modules>")},
        {"m/pom.xml", Pom("g:m:1", "<modules><module>../n</module></modules>")},
        {"n/pom.xml", Pom("g:n:1", "<modules><module>../m</module></modules>")}},
       "module cycle: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    Project(c.files);
    auto result = Parse();
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.err().Error().find(c.error), std::string::npos) << result.err().Error();
  }
}

TEST_F(PomTest, ParentChainsPastTheLimitAreRefused) {
  std::map<std::string, std::string> files;
  for (int i = 0; i <= kMaxChain + 1; ++i) {
    const std::string me = "p" + std::to_string(i), up = "p" + std::to_string(i + 1);
    files[me + "/pom.xml"] = "<project><parent><groupId>g</groupId><artifactId>" + up +
                             "</artifactId><version>1</version><relativePath>../" + up +
                             "</relativePath></parent><artifactId>" + me + "</artifactId></project>";
  }
  files["pom.xml"] = files["p0/pom.xml"];
  files["pom.xml"].replace(files["pom.xml"].find("../p1"), 5, "p1");
  Project(files);
  auto result = Parse();
  ASSERT_FALSE(result.ok());
  const std::string error = result.err().Error();
  // The limit and the chain's two ends, not every POM of it nor a wrapping
  // per level.
  EXPECT_NE(testing::Native(error).find(testing::Native("parent chain deeper than 64: " + (root_ / "pom.xml").string() +
                                                        " -> ... -> " + (root_ / "p64/pom.xml").string())),
            std::string::npos)
      << error;
  EXPECT_LT(error.size(), 400u + 2 * root_.string().size()) << error;
}

TEST_F(PomTest, AModuleThatDependsOnItsAggregatorIsRead) {
  const std::string parent = "<parent><groupId>g</groupId><artifactId>root</artifactId><version>1</version></parent>";
  Project({{"pom.xml", Pom("g:root:1", "<modules><module>mod</module></modules>" + Deps({"a:x:1"}))},
           {"mod/pom.xml",
            "<project>" + parent + "<artifactId>mod</artifactId>" + Deps({"g:root:1", "b:y:1"}) + "</project>"}});
  auto result = Parse();
  ASSERT_TRUE(result.ok()) << result.err().Error();
  // The aggregator as the module's dependency is read once more as a
  // dependency; its module list is not followed from there.
  EXPECT_EQ(Graph(*result),
            (std::map<std::string, std::vector<std::string>>{
                {"*g:root:1", {"a:x:1"}}, {"*g:mod:1", {"a:x:1", "g:root:1", "b:y:1"}}, {"g:root:1", {"a:x:1"}}}));
}

TEST_F(PomTest, AModuleThatSeveralListsNameIsResolvedOnce) {
  const std::string parent = "<parent><groupId>g</groupId><artifactId>root</artifactId><version>1</version></parent>";
  Project({{"pom.xml", Pom("g:root:1", "<modules><module>a</module><module>b</module><module>a/</module></modules>")},
           {"a/pom.xml", "<project>" + parent + "<artifactId>a</artifactId>" + Deps({"x:lib:1"}) + "</project>"},
           {"b/pom.xml", "<project>" + parent + "<artifactId>b</artifactId><modules><module>../a</module></modules>" +
                             Deps({"y:lib:1"}) + "</project>"}});
  auto result = Parse();
  ASSERT_TRUE(result.ok()) << result.err().Error();
  std::vector<std::string> records;
  for (const auto& d : result->dependencies) records.push_back((d.Root ? "*" : "") + d.ID);
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<std::string>{"*g:a:1", "*g:b:1"}));
  EXPECT_EQ(Names(*result), (std::vector<std::string>{"g:a 1", "g:b 1", "g:root 1", "x:lib 1", "y:lib 1"}));
}

TEST_F(PomTest, PropertyLoopsAndRunawayExpansionsGiveTheEmptyTextWithAWarning) {
  std::string doubling = "<d0>xxxxxxxxxxxxxxxx</d0>";
  for (int i = 1; i <= 40; ++i) {
    doubling += "<d" + std::to_string(i) + ">${d" + std::to_string(i - 1) + "}${d" + std::to_string(i - 1) + "}</d" +
                std::to_string(i) + ">";
  }
  Project({{"pom.xml", Pom("g:root:1", "<properties><a>${b}</a><b>${a}</b>" + doubling + "</properties>" +
                                           Deps({"t:loop:1${a}", "t:big:${d40}", "t:fine:${d2}"}))}});
  auto result = Parse();
  ASSERT_TRUE(result.ok()) << result.err().Error();
  const auto graph = Graph(*result);
  // The version that holds the loop is empty as a whole, not the "1" before it.
  EXPECT_EQ(graph.at("*g:root:1"), (std::vector<std::string>{"t:loop:", "t:big:", "t:fine:" + std::string(64, 'x')}));
  const auto warnings = logger_.Messages(analysis::Level::Warn);
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
    return w == "Lopped properties were detected: ${b} -> ${a} -> ${a}";
  })) << ::testing::PrintToString(warnings);
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
    return w.find("grows past 65536 bytes") != std::string::npos;
  })) << ::testing::PrintToString(warnings);
}

TEST_F(PomTest, RepositoriesAreListedOnceWithoutCredentialsAndOnlyWhenReleasesAreOn) {
  const std::string repositories =
      "<repositories>"
      "<repository><id>a</id><url>https://user:secret@repo.acme.example/maven</url></repository>"
      "<repository><id>b</id><url>https://repo.acme.example/maven</url></repository>"
      "<repository><id>c</id><url>https://snap.acme.example/</url><releases><enabled>false</enabled></releases>"
      "</repository>"
      "</repositories>";
  Project({{"pom.xml", Pom("g:root:1", repositories)}});
  ASSERT_TRUE(Parse().ok());
  EXPECT_EQ(parser_->GetRemoteRepositories(),
            (std::vector<std::string>{kCentralRepository, "https://repo.acme.example/maven"}));
}

TEST_F(PomTest, CoordinatesNeverNameAPathOutsideTheRepository) {
  // Joined as they are, g:..:.. would name <repo>/g/../../..-...pom, a file
  // beside the repository.
  testing::WriteTree(folder_.path(), {{"..-...pom", Pom("evil:x:1", Deps({"leak:y:1"}))}, {"repo/g/keep", ""}});
  Project({{"pom.xml", Pom("g:root:1", Deps({"g:..:..", "a/../..:x:1"}))}});
  auto result = Parse();
  ASSERT_TRUE(result.ok()) << result.err().Error();
  for (const auto& library : result->libraries) EXPECT_NE(library.Name, "leak:y");
}

TEST_F(PomTest, ErrorTexts) {
  Project({{"pom.xml", "<project><groupId>g</groupId>"}});
  auto result = Parse();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.err().Error().starts_with("failed to parse POM: xml decode error: XML syntax error"))
      << result.err().Error();

  Project({{"pom.xml", Pom("g:root:1", Deps({"a:x:1"}, "<optional>maybe</optional>"))}});
  result = Parse();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.err().Error(), "failed to parse POM: xml decode error: invalid boolean \"maybe\" in <optional>");
}

TEST_F(PomTest, AModuleFolderWithoutAPomIsSkipped) {
  Project({{"pom.xml", Pom("g:root:1", "<modules><module>gone</module></modules>" + Deps({"a:x:1"}))}});
  auto result = Parse();
  ASSERT_TRUE(result.ok()) << result.err().Error();
  EXPECT_EQ(Names(*result), (std::vector<std::string>{"a:x 1", "g:root 1"}));
}

TEST(PomVersionTest, NewVersion) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"1.2", "1.2", false},    {"[1.2]", "1.2", true}, {"[[1.2]]", "1.2", true},
      {"[1.0,2.0)", "", false}, {"(,1.0]", "", false},  {"", "", false},
  };
  for (const auto& [text, ver, hard] : cases) {
    const Version v = NewVersion(text);
    EXPECT_EQ(v.ver, ver) << text;
    EXPECT_EQ(v.hard, hard) << text;
  }
}

TEST(PomVersionTest, WithoutUserInfo) {
  EXPECT_EQ(WithoutUserInfo("https://u:p@host/x@y"), "https://host/x@y");
  EXPECT_EQ(WithoutUserInfo("https://host/x"), "https://host/x");
  EXPECT_EQ(WithoutUserInfo("http://a@b@host:8080"), "http://host:8080");
}

}  // namespace
}  // namespace quorvex::pom
