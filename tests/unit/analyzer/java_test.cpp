#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "analyzer/analysis/errors.h"
#include "analyzer/java/detection_tables.h"
#include "analyzer/java/gradle_lockfile.h"
#include "analyzer/java/init_script.h"
#include "analyzer/java/java_analyzer.h"
#include "java_test_support.h"

namespace quorvex::java {
namespace {

TEST(JavaTables, FrameworksByArtifactIdReportersByGroup) {
  const struct Case {
    std::string text;
    bool dropVersion;
    std::string found;  // "key/type", empty for none
  } cases[] = {
      {"org.junit.jupiter:junit-jupiter:5.10.0", true, "junit5/framework"},
      {"any.group:junit-jupiter-api:1", true, "junit5/framework"},
      {"junit:junit:4.13", true, "junit4/framework"},
      // Listed under two keys: the table's first row that names it.
      {"io.cucumber:cucumber-junit:7.0", true, "junit4/framework"},
      {"io.cucumber:cucumber-testng:7.0", true, "cucumber/framework"},
      {"net.serenity-bdd:serenity-core:4.0", true, "serenity/framework"},
      {"org.testng:testng:7.8.0", true, "testng/framework"},
      // Without the version cut, the artifact is still the second part.
      {"org.testng:testng", false, "testng/framework"},
      // The cut leaves "junit" alone: one part, so no artifact id.
      {"junit:junit", true, ""},
      {"io.qameta.allure:allure-junit5:2.24.0", true, "allure/reporter"},
      {"com.aventstack:extentreports:5.1", true, "extent/reporter"},
      {"com.aventstack:extentreports", false, "extent/reporter"},
      // Another artifact of the group, or a group that only begins alike.
      {"com.aventstack:extentreports-cucumber7-adapter:1.14", true, ""},
      {"com.aventstack.extentreports:extentreports:5.1", true, ""},
      {"com.epam.reportportal:agent-java-testng:5.2", true, "reportportal/reporter"},
      // A dot of the group id matches a dot only.
      {"ioXqameta.allure:allure-java-commons:2.0", true, ""},
      {"org.slf4j:slf4j-api:2.0", true, ""},
  };
  for (const auto& c : cases) {
    auto match = findDep(c.text, c.dropVersion);
    EXPECT_EQ(match ? match->key + "/" + match->type : "", c.found) << c.text;
  }
}

TEST(JavaTables, PrivateRepositoriesHaveAHostThatIsNotPublic) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://repo.maven.apache.org/maven2/", ""},
      {"https://repo1.maven.org/maven2", ""},
      {"https://plugins.gradle.org/m2/", ""},
      {"https://nexus.corp.example/repository/maven-public/", "https://nexus.corp.example/repository/maven-public/"},
      // The port is part of the host compared.
      {"https://repo1.maven.org:8443/maven2", "https://repo1.maven.org:8443/maven2"},
      {"https://deploy:s3cret@nexus.corp.example/releases", "https://nexus.corp.example/releases"},
      {"/opt/local-repo", ""},
      {"file:///opt/local-repo", ""},
      {"", ""},
  };
  for (const auto& [url, repo] : cases) EXPECT_EQ(PrivateRepository(url), repo) << url;
}

TEST(GradleLockFile, LockedModulesOnce) {
  auto libs = ReadLockFile(
      "# This is a Gradle generated file for dependency locking.\n"
      "# Manual edits can break the build and are not advised.\n"
      "org.testng:testng:7.8.0=testCompileClasspath,testRuntimeClasspath\r\n"
      "org.testng:testng:7.8.0=compileClasspath\n"
      "io.qameta.allure:allure-testng:2.24.0=testRuntimeClasspath\n"
      "com.example:classified:1.0:jdk8=testRuntimeClasspath\n"
      "not-a-module\n"
      "empty=annotationProcessor\n");
  std::vector<std::string> found;
  for (const auto& lib : libs) found.push_back(lib.Name + " " + lib.Version);
  EXPECT_EQ(found, (std::vector<std::string>{"org.testng:testng 7.8.0", "io.qameta.allure:allure-testng 2.24.0"}));
}

TEST(GradleVersion, LineEndsAndRulesAreCleaned) {
  const std::string rule(60, '-');
  EXPECT_EQ(CleanGradleVersion("\r\n" + rule + "\r\nGradle 8.5\r\n" + rule + "\r\n\r\nBuild time: x\r\n"),
            "\nGradle 8.5\n\nBuild time: x\n");
  EXPECT_EQ(CleanGradleVersion(std::string(59, '-') + "\n"), std::string(59, '-') + "\n");
}

// The script's output is fixed by what the analyzer reads; its wording is ours.
TEST(GradleInitScript, NamesTheFileThePropertiesAndTheRecordKeys) {
  const std::string_view script = createInitGradleFile();
  for (std::string_view part :
       {"'analyze.json'", "'dirName'", "'configuration'", "'test.*'", "CASE_INSENSITIVE", "lenientConfiguration",
        "'root-node'", "repos:", "deps:", "parentIds", "canBeResolved", "projectsEvaluated", "println json"}) {
    EXPECT_NE(script.find(part), std::string_view::npos) << part;
  }
}

std::string Pom(const std::string& gav, const std::string& body = "") {
  const size_t a = gav.find(':'), v = gav.find(':', a + 1);
  return "<project><groupId>" + gav.substr(0, a) + "</groupId><artifactId>" + gav.substr(a + 1, v - a - 1) +
         "</artifactId><version>" + gav.substr(v + 1) + "</version>" + body + "</project>";
}

std::string Dep(const std::string& g, const std::string& a, const std::string& v, const std::string& extra = "") {
  return "<dependency><groupId>" + g + "</groupId><artifactId>" + a + "</artifactId>" +
         (v.empty() ? "" : "<version>" + v + "</version>") + extra + "</dependency>";
}

TEST_F(JavaAnalyzerTest, MavenRecordWithModuleBlockAndImportedBom) {
  testing::WriteTree(repo_,
                     {{"org/junit/junit-bom/5.10.0/junit-bom-5.10.0.pom",
                       Pom("org.junit:junit-bom:5.10.0", "<dependencyManagement><dependencies>" +
                                                             Dep("org.junit.jupiter", "junit-jupiter", "5.10.0") +
                                                             "</dependencies></dependencyManagement>")}});
  testing::WriteTree(
      root_, {{"pom.xml", Pom("com.acme:shop:1.0",
                              "<properties><java.level>17</java.level><maven.compiler.source>${java.level}"
                              "</maven.compiler.source><maven.compiler.target>17</maven.compiler.target></properties>"
                              "<dependencyManagement><dependencies>" +
                                  Dep("org.junit", "junit-bom", "5.10.0", "<type>pom</type><scope>import</scope>") +
                                  "</dependencies></dependencyManagement><dependencies>" +
                                  Dep("org.junit.jupiter", "junit-jupiter", "", "<scope>test</scope>") +
                                  Dep("io.qameta.allure", "allure-junit5", "2.24.0", "<scope>test</scope>") +
                                  Dep("org.testng", "testng", "7.8.0", "<scope>provided</scope>") +
                                  Dep("junit", "junit", "4.13.2", "<optional>true</optional>") +
                                  "</dependencies><repositories><repository><id>corp</id>"
                                  "<url>https://ci:token@nexus.corp.example/maven/</url></repository>"
                                  "<repository><id>central</id><url>https://repo1.maven.org/maven2/</url></repository>"
                                  "</repositories>")}});
  RecordingRunner runner;
  auto version = testing::Printed("");
  version.err = "openjdk version \"17.0.9\" 2023-10-17\nOpenJDK Runtime Environment (build 17.0.9+9)\n";
  runner.Answer("java", version);
  runner.Answer("mvn", testing::Printed("Apache Maven 3.9.6\nMaven home: /opt/maven\n"));
  auto record = Analyze(runner);
  ASSERT_TRUE(record.ok()) << record.err().Error();
  EXPECT_EQ(record->RuntimeVersion,
            "openjdk version \"17.0.9\" 2023-10-17\nOpenJDK Runtime Environment (build 17.0.9+9)\n"
            "\nModule: \x1b[1mcom.acme:shop:1.0\x1b[0m -> [maven.compiler.target: 17\nmaven.compiler.source: 17\n]\n");
  EXPECT_EQ(record->PackageManager, "maven");
  EXPECT_EQ(record->PackageManagerVersion, "Apache Maven 3.9.6\nMaven home: /opt/maven\n");
  EXPECT_EQ(analysis::Items(record->TestFrameworks),
            (std::vector<std::string>{"junit5 -> org.junit.jupiter:junit-jupiter:5.10.0"}));
  EXPECT_EQ(analysis::Items(record->ExternalReporters),
            (std::vector<std::string>{"allure -> io.qameta.allure:allure-junit5:2.24.0"}));
  EXPECT_EQ(analysis::Items(record->PrivateRegistry), (std::vector<std::string>{"https://nexus.corp.example/maven/"}));
  EXPECT_EQ(runner.Commands(), (std::vector<std::vector<std::string>>{{"java", "-version"}, {"mvn", "-v"}}));
  for (const auto& spec : runner.Specs()) EXPECT_EQ(spec.timeLimit, execute::kVersionProbeLimit);
}

// One analyzer reads a project's POMs once: a later analysis of the same
// root reports the first parse even when the file has since changed.
TEST_F(JavaAnalyzerTest, MavenDetailsAreParsedOncePerAnalyzer) {
  testing::WriteTree(
      root_,
      {{"pom.xml", Pom("com.acme:shop:1.0", "<dependencies>" + Dep("junit", "junit", "4.13.2", "<scope>test</scope>") +
                                                "</dependencies>")}});
  RecordingRunner runner;
  javaAnalyzer analyzer(Deps(runner));
  auto first = analyzer.Analyze(support::Context::Background(), root_, "");
  ASSERT_TRUE(first.ok()) << first.err().Error();
  testing::WriteTree(root_, {{"pom.xml", "<project><dependencies>"}});
  auto second = analyzer.Analyze(support::Context::Background(), root_, "");
  ASSERT_TRUE(second.ok()) << second.err().Error();
  EXPECT_EQ(analysis::Items(second->TestFrameworks), (std::vector<std::string>{"junit4 -> junit:junit:4.13.2"}));
  EXPECT_EQ(analysis::Items(second->TestFrameworks), analysis::Items(first->TestFrameworks));
}

TEST_F(JavaAnalyzerTest, MissingToolsAndBrokenPom) {
  testing::WriteTree(root_, {{"pom.xml", Pom("com.acme:shop:1.0")}});
  RecordingRunner runner;
  runner.Answer("java", testing::ExitedWith(127, "java: not found"));
  runner.Answer("mvn", testing::ExitedWith(127, "mvn: not found"));
  auto record = Analyze(runner);
  ASSERT_TRUE(record.ok()) << record.err().Error();
  EXPECT_EQ(record->RuntimeVersion, "Unknown");
  EXPECT_EQ(record->PackageManagerVersion, "Unknown");
  EXPECT_FALSE(record->TestFrameworks.has_value());

  testing::WriteTree(root_, {{"pom.xml", "<project><dependencies>"}});
  RecordingAnalyzerLogger logger;
  javaAnalyzer analyzer({.logger = logger, .pomLogger = pomLogger_, .runner = runner, .env = env_});
  auto broken = analyzer.Analyze(support::Context::Background(), root_, "");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.err().Error().starts_with("failed to parse POM: xml decode error")) << broken.err().Error();
  ASSERT_EQ(logger.Messages(analysis::Level::Debug).size(), 1u);
  EXPECT_TRUE(
      logger.Messages(analysis::Level::Debug)[0].starts_with("failed to get maven dependencies failed to parse"));
}

TEST_F(JavaAnalyzerTest, NoBuildFileAndUnknownTools) {
  testing::WriteTree(root_, {{"Main.java", "class Main {}"}, {"settings.gradle", ""}});
  RecordingRunner runner;
  auto record = Analyze(runner);
  ASSERT_FALSE(record.ok());
  EXPECT_TRUE(support::Is(record.err(), analysis::ErrNoPackageManager));

  javaAnalyzer analyzer(Deps(runner));
  const auto ctx = support::Context::Background();
  EXPECT_TRUE(
      support::Is(analyzer.DetectPackageManagerVersion(ctx, "ant", root_).err(), analysis::ErrUnknownDependency));
  EXPECT_TRUE(support::Is(analyzer.DetectTestFramework(ctx, "ant", root_).err(), analysis::ErrUnsupportedFeature));
  // An empty version text is no version.
  EXPECT_TRUE(
      support::Is(analyzer.DetectPackageManagerVersion(ctx, "maven", root_).err(), analysis::ErrUnknownDependency));
}

}  // namespace
}  // namespace quorvex::java
