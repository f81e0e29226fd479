/*
 * Checks the version 0.3 discoverer. It starts an external engine program and reads the tree that
 * the engine leaves as output.json under .quorvex/<language folder> of the code directory. It
 * copies that output unchanged to runner_output.json and turns the tree into a discovery document
 * saved as discovery.json beside the output. The fixture makes a fresh temporary target directory
 * for each test and builds discoverers over a recording runner, so nothing really starts and the
 * tests can check the command, its directory and the files written. Building a discoverer also
 * edits .mvn/extensions.xml, which the last test covers.
 */
#include "discovery/testdiscoverer/engine_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "builder_kit.h"
#include "common/recording_logger.h"
#include "common/recording_runner.h"
#include "common/private_file.h"
#include "common/scoped_env.h"
#include "common/system_forms.h"
#include "foundation/config/config.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/temp_folder.h"

namespace quorvex::testdiscoverer {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::WriteAll;

// One project node holds two files: a spec file with a test_function child and a plain file with a
// util child. The expected document below keeps only the first file and its test.
const std::string kEngineOutput =
    R"([{"name":"p","type":"project","requestId":"p","children":[)"
    R"({"name":"a.spec.js","type":"file","requestId":"a","children":[{"name":"t","type":"test_function","requestId":"1"}]},)"
    R"({"name":"u.js","type":"file","requestId":"u","children":[{"name":"h","type":"util","requestId":"2"}]}]}])";

class EngineDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempFolder::Make("engine-discovery-");
    ASSERT_TRUE(dir.ok());
    // The fixture keeps the folder alive for the whole test; a failed ASSERT in SetUp ends the
    // test before any member uses it.
    dir_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    // Points the configuration at the temporary folder, so every path the discoverer derives lands
    // inside it.
    cfg_.TargetDirectory = dir_->path();
  }
  fs::path Dir() const { return dir_->path(); }
  // Taking the runner as a parameter lets each case use its own RecordingRunner, so commands
  // recorded in earlier cases do not mix in.
  std::unique_ptr<TestDiscovererv3> Make(execute::ProgramRunner& runner) {
    return NewTestDiscovererV3({.cfg = cfg_, .logger = logger_, .th = th_, .runner = runner, .codeDir = dir_->path()});
  }
  std::unique_ptr<TestDiscovererv3> Make() { return Make(runner_); }

  // Declared first, so CI=true is set before the other members are built and is restored only
  // after they are gone.
  testing::ScopedEnv ci_{"CI", "true"};
  std::unique_ptr<platform::TempFolder> dir_;
  config::Config cfg_;
  testing::RecordingLogger logger_;
  terminal::TerminalHelper th_;
  testing::RecordingRunner runner_;
  // All loop cases share this model, so each case must set every framework field it relies on.
  models::ZentrailYamlConfig job_;
};

TEST_F(EngineDiscoveryTest, TheEngineRunsAndItsTreeBecomesTheDocument) {
  struct Case {
    std::string framework, folder, workdir;
  };
  // Both Maven names use the java folder; the nuget case also runs in a working directory whose
  // name holds a space.
  for (const Case& c : {Case{"maven/junit5", "java", ""}, Case{"maven/cucumber", "java", ""},
                        Case{"nuget", "csharp", "sub dir"}, Case{"cypress", "javascript", ""}}) {
    SCOPED_TRACE(c.framework);
    testing::RecordingRunner runner;
    job_.Framework.Name = c.framework;
    // Cleared explicitly because job_ still holds the previous case's working directory.
    job_.Framework.WorkingDirectory = c.workdir.empty() ? "" : (Dir() / c.workdir).string();
    const fs::path engineFolder = Dir() / ".quorvex" / c.folder;
    // Written before the run because the recording runner executes nothing; the discoverer reads
    // whatever file is already there.
    WriteAll(engineFolder / "output.json", kEngineOutput);
    auto discoverer = Make(runner);
    // The discovery path follows from the framework name; for maven/junit5 it is <code
    // dir>/.quorvex/java/discovery.json.
    ASSERT_EQ(testing::Native(discoverer->GetDiscoveryFilePath(c.framework)),
              testing::Native((engineFolder / "discovery.json").string()));

    auto document =
        discoverer->DiscoverWithFramework(support::Context::Background(), job_,
                                          execute::Program{.path = "/engines/run me", .args = {"parse", "--x", "a b"}});
    ASSERT_TRUE(document.ok()) << document.err().Error();
    ASSERT_EQ(runner.Specs().size(), 1u);
    // The program and its arguments reach the runner as separate argv entries, spaces included,
    // rather than as one shell line.
    EXPECT_EQ(runner.Commands()[0], (std::vector<std::string>{"/engines/run me", "parse", "--x", "a b"}));
    // The run directory is the working directory when one is set, and the code directory
    // otherwise.
    EXPECT_EQ(runner.Specs()[0].dir, c.workdir.empty() ? Dir().string() : (Dir() / c.workdir).string());

    EXPECT_EQ(ReadAll(Dir() / "runner_output.json"), kEngineOutput);
    // Worked case: each request id becomes the '/'-joined ids of its ancestors, so test "1" in
    // file "a" in project "p" gets "p/a/1". u.js and its util node are dropped, and the empty
    // suites, classes and methods sections serialize as null.
    const std::string want =
        R"([{"suites":null},{"classes":null},{"methods":null},{"files":[{"children":[{"children":null,)"
        R"("requestId":"p/a/1","name":"t","annotations":null,"type":"test_function","runson":null}],)"
        R"("requestId":"p/a","name":"a.spec.js","annotations":null,"type":"file","runson":null}]}])";
    EXPECT_EQ(support::ToJson(*document), want);
    // The file on disk holds the same document, indented by 2.
    EXPECT_EQ(ReadAll(engineFolder / "discovery.json"), support::ToJson(*document, 2));
    // WhyNotPrivate reports an empty string when the file passes its private-file check.
    EXPECT_EQ(testing::WhyNotPrivate((engineFolder / "discovery.json").string()), "");
  }
}

TEST_F(EngineDiscoveryTest, FailuresOfTheEngineAndItsOutput) {
  job_.Framework.Name = "maven/testng";
  struct Case {
    const char* what;
    execute::RunResult answer;
    std::string output;  // written before the run; empty: none
    std::string want;
  };
  // Only the error is set, so the expected message below shows exit code 0.
  execute::RunResult notStarted;
  notStarted.error = support::New("exec: \"java\": executable file not found in $PATH");
  // An exit status without an error prints <nil> in place of the error. An empty output string
  // means no file is written, so the copy step is the one that fails.
  const Case cases[] = {
      {"an exit status of its own", testing::ExitedWith(2), kEngineOutput,
       "error in discovering tests: <nil>, exitcode: 2"},
      {"an engine that never started", notStarted, kEngineOutput,
       "error in discovering tests: exec: \"java\": executable file not found in $PATH, exitcode: 0"},
      {"no output", testing::Printed(""), "", "error in copying discovery result: "},
      {"output that is no tree", testing::Printed(""), "{\"name\":1}", "json: cannot unmarshal"},
      // Test names from the user's sources: one that is not well-formed is
      // refused, never sent as another name.
      {"a test name that is not UTF-8", testing::Printed(""),
       "[{\"name\":\"p\",\n\"children\":[{\"name\":\"caf\xe9\"}]}]", "parse error at line 2"},
      {"a lone surrogate in a test name", testing::Printed(""),
       "[{\"name\":\"p\",\n\"children\":[{\"name\":\"a\\ud83d\"}]}]", "parse error at line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a clean tree, so no output or copy left by an earlier case can make it
    // pass.
    fs::remove_all(Dir() / ".quorvex");
    fs::remove(Dir() / "runner_output.json");
    // maven/testng reads from the java folder, as the Maven cases above show.
    if (!c.output.empty()) WriteAll(Dir() / ".quorvex" / "java" / "output.json", c.output);
    testing::RecordingRunner runner;
    // Answers calls whose program is java with this case's result.
    runner.Answer("java", c.answer);
    auto document = Make(runner)->DiscoverWithFramework(support::Context::Background(), job_,
                                                        execute::Program{.path = "java", .args = {"-jar"}});
    ASSERT_FALSE(document.ok());
    EXPECT_NE(document.err().Error().find(c.want), std::string::npos) << document.err().Error();
    // Whichever step fails, no discovery.json is left behind.
    EXPECT_FALSE(fs::exists(Dir() / ".quorvex" / "java" / "discovery.json"));
  }
}

// Each Make() builds a discoverer, and building it rewrites the extensions file or leaves it
// alone; in these cases only the runner's entry is removed.
TEST_F(EngineDiscoveryTest, TheRunnerExtensionLeavesTheProjectAndNothingElseChanges) {
  const fs::path file = Dir() / ".mvn" / "extensions.xml";
  const std::string other =
      "    <extension>\n      <groupId>org.x</groupId>\n      <artifactId>y</artifactId>\n"
      "      <version>1</version>\n    </extension>";
  const std::string runner =
      "    <extension>\n      <groupId>com.vendrel</groupId>\n      <artifactId>ext</artifactId>\n"
      "      <version>0.3.1</version>\n    </extension>";
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<extensions xmlns=\"urn:x\">\n  <!-- ours -->\n";

  WriteAll(file, head + other + "\n" + runner + "\n</extensions>\n");
  Make();
  // The runner block and the newline after it are removed; the header, comment and the other
  // extension stay byte for byte.
  EXPECT_EQ(ReadAll(file), head + other + "\n</extensions>\n");

  WriteAll(file, "<extensions>\n" + runner + "\n</extensions>");
  Make();
  // When the block has no newline after it, removal leaves exactly one newline between the tags.
  EXPECT_EQ(ReadAll(file), "<extensions>\n</extensions>");

  // Without the runner the file is not written at all.
  const std::string untouched = head + other + "\n</extensions>\r\n";
  // The CRLF ending checks that the content comes back byte for byte.
  WriteAll(file, untouched);
  Make();
  EXPECT_EQ(ReadAll(file), untouched);

  // A file that does not read as XML is only logged.
  WriteAll(file, "<extensions>");
  Make();
  EXPECT_EQ(ReadAll(file), "<extensions>");
  EXPECT_FALSE(logger_.Messages(lumber::Level::Error).empty());

  // When there is no .mvn folder, building a discoverer creates none.
  fs::remove_all(Dir() / ".mvn");
  Make();
  EXPECT_FALSE(fs::exists(Dir() / ".mvn"));
}

}  // namespace
}  // namespace quorvex::testdiscoverer
