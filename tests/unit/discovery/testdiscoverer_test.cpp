/*
 * Unit tests for testDiscoverer, which turns a job model's discovery settings into a list of test
 * names. Each test gets a fresh temp folder as the target directory, a recording logger, a runner
 * that really runs commands, and an empty model. The test sets config and model fields first, and
 * only then builds the discoverer through Discoverer(). Static discovery runs the model's
 * testDiscovery command and splits its output. Framework discovery either runs a command while
 * draining DiscoveryRequest posts from a channel, or skips the command for frameworks that name,
 * walk or already hold their tests. Poster feeds that channel from another thread and then closes
 * it, which is what DiscovererUntilClosed waits for.
 */
#include "discovery/testdiscoverer/testdiscoverer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/current_directory.h"
#include "common/recording_logger.h"
#include "common/scoped_env.h"
#include "common/test_paths.h"
#include "discovery/testdiscoverer/walks.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "log_lines.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/temp_folder.h"
#include "support/channel.h"

namespace quorvex::testdiscoverer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumber::Level;
using testing::Contains;
using Tests = std::vector<std::string>;

// The discovery fixture project in the source tree; the static test makes it the target directory
// so its list-tests script is found relative to it.
const fs::path kFixture = fs::path(quorvex::testing::SourceDir()) / "tests" / "fixtures" / "projects" / "discovery";

// A command line for the shell that runs a discovery command on this system:
// cmd.exe on Windows, /bin/sh elsewhere.
std::string ForShell(const std::string& posix, const std::string& windows) {
  // Any name other than "windows" picks the POSIX form.
  return platform::OSName() == "windows" ? windows : posix;
}

void WriteFile(const fs::path& path, const std::string& text = "") {
  // Parents are created so nested paths such as tests/a/c/d.testcase can be written in one call;
  // an empty text makes an empty file, which is enough for walks that look only at names.
  fs::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the caller goes on.
  std::ofstream(path) << text;
}

class TestDiscovererTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Each test gets its own folder; a failed ASSERT ends SetUp and the test with it.
    auto dir = platform::TempFolder::Make("discoverer-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    // Commands run and walks start here unless a test points the target elsewhere.
    cfg_.TargetDirectory = dir_->path();
  }

  // The idle window is short for tests where nothing is posted: it waits
  // for a post that never comes.
  testDiscoverer& Discoverer() {
    // Built on the first call and reused after that, so config fields must be set before the first
    // call.
    if (!discoverer_) {
      discoverer_ = std::make_unique<testDiscoverer>(
          testDiscoverer::Deps{.cfg = cfg_, .logger = logger_, .th = th_, .runner = runner_, .idleWindow = 100ms});
    }
    return *discoverer_;
  }
  // A runner whose drain ends only when the queue is closed, so that a
  // poster thread that is slow to be scheduled loses none of its posts.
  testDiscoverer& DiscovererUntilClosed() {
    // Always replaces any existing discoverer. With an hour-long idle window the drain ends on the
    // queue's close or the context's end, not on a pause between posts.
    discoverer_ = std::make_unique<testDiscoverer>(
        testDiscoverer::Deps{.cfg = cfg_, .logger = logger_, .th = th_, .runner = runner_, .idleWindow = 1h});
    return *discoverer_;
  }

  fs::path Dir() const { return fs::path(dir_->path()); }

  // Static discovery reads this key, and may write a rewritten command back to it, as the
  // target-OS test checks.
  void Command(const std::string& command) { model_.TestDiscovery["command"] = command; }
  // With this key set, a missing command and an empty result are no longer errors.
  void DependentScenarios() { model_.TestDiscovery["dependentScenariosJsonPaths"] = Tests{"deps.json"}; }

  // Errors that are not errs::Err give an empty code, so a code comparison fails instead of
  // dereferencing null.
  static std::string CodeOf(const support::error& err) {
    const errs::Err* coded = errs::AsErr(err);
    return coded ? coded->Code : "";
  }

  // Declared before th_, so the variable is already set when the terminal helper is constructed.
  testing::ScopedEnv ci_{"CI", "true"};  // plain console text
  terminal::TerminalHelper th_;
  // Held by pointer because the folder comes from the result of Make in SetUp.
  std::unique_ptr<platform::TempFolder> dir_;
  config::Config cfg_;
  testing::RecordingLogger logger_;
  execute::SystemRunner runner_;
  models::ZentrailYamlConfig model_;
  // Declared last, so it is destroyed before the members it was handed.
  std::unique_ptr<testDiscoverer> discoverer_;
};

// The fixture script prints names with surrounding blanks, and only the trimmed, non-empty lines
// are expected back.
TEST_F(TestDiscovererTest, StaticDiscoveryTakesTheTrimmedNonEmptyLines) {
  cfg_.TargetDirectory = kFixture.string();
  const std::string command = ForShell("./list-tests.sh", "list-tests.cmd");
  Command(command);
  auto tests = Discoverer().Discover(support::Context::Background(), model_);
  ASSERT_TRUE(tests.ok()) << tests.err().Error();
  EXPECT_EQ(*tests, (Tests{"checkout.spec", "login.spec"}));
  // The command ran in the target directory.
  EXPECT_EQ(Discoverer().cwd(), cfg_.GetTargetDirectory().value_or(""));
  // The lines as the command wrote them, without the carriage returns of
  // cmd.exe's line ends.
  auto info = logger_.Messages(Level::Info);
  // Strips the carriage returns so the same expected text holds on every system.
  for (auto& line : info) std::erase(line, '\r');
  EXPECT_TRUE(Contains(info, "Test Discovery Result: 2"));
  // The log keeps the output untrimmed, with its blanks, while the returned list is trimmed.
  EXPECT_TRUE(Contains(info, "    checkout.spec\n       login.spec   \n"));
  EXPECT_TRUE(Contains(logger_.Messages(Level::Debug), "Test Discovery Command: " + command));
  // A command that does not name the discovery helper is stored unchanged.
  EXPECT_EQ(model_.TestDiscovery.at("command").AsString(), command);
}

// A nonzero exit gives ERR::TSK::DSC. Output of only blank lines gives ERR_TEST_DSC. A missing
// command key or a non-string command gives ERR::YML::VAL.
TEST_F(TestDiscovererTest, StaticDiscoveryFailures) {
  static const std::string kFails =
      ForShell("echo partial; echo oops >&2; exit 3", "echo partial& echo oops>&2& exit 3");
  struct Case {
    std::function<void(TestDiscovererTest&)> setup;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {[](auto& t) { t.Command(kFails); }, "ERR::TSK::DSC", "Unable to run test discoverer exit status 3"},
      {[](auto& t) { t.Command(ForShell("printf '\\n   \\n'", "echo.& echo.   ")); }, "ERR_TEST_DSC",
       "Test Discovery Error: No tests found in test discovery"},
      {[](auto&) {}, "ERR::YML::VAL", "Invalid yaml content: Command key not found under testDiscovery directive"},
      {[](auto& t) { t.model_.TestDiscovery["command"] = int64_t{5}; }, "ERR::YML::VAL", "Invalid yaml content: "},
  };
  for (const auto& c : cases) {
    // Resetting the model is needed for the missing-key case; without it the previous case's
    // command would still be present.
    model_ = {};
    logger_.Clear();
    c.setup(*this);
    auto tests = Discoverer().Discover(support::Context::Background(), model_);
    ASSERT_FALSE(tests.ok()) << c.message;
    EXPECT_EQ(CodeOf(tests.err()), c.code);
    // This is a substring match, so the integer case checks only the message prefix.
    EXPECT_NE(errs::AsErr(tests.err())->Message.find(c.message), std::string::npos) << tests.err().Error();
  }
  // The failed command's output goes to the debug log.
  model_ = {};
  // The log was cleared before each later case, so the failing command runs again to produce its
  // output lines.
  Command(kFails);
  ASSERT_FALSE(Discoverer().Discover(support::Context::Background(), model_).ok());
  EXPECT_TRUE(Contains(logger_.Messages(Level::Debug), "Stdout: partial"));
  EXPECT_TRUE(Contains(logger_.Messages(Level::Debug), "Stderr: oops"));
}

// The console learns why the command failed: the last lines of its error
// output (or of its output, when it wrote no errors), escaped, and the log
// file that holds all of both when that file takes debug lines.
TEST_F(TestDiscovererTest, AFailedCommandShowsTheEndOfItsOutputAndNamesTheLogFile) {
  // The log file is expected by its normalised path in the current directory.
  const std::string log = (fs::current_path() / "quorvex-cli.log").lexically_normal().string();
  struct Case {
    std::string command;
    std::string fileLevel;
    std::string shown;
  };
  // At debug file level the log file is named. Error output wins over standard output, so only
  // "oops" is shown. With no error output, standard output is shown, without its blank line. A
  // command with no output reports that it printed nothing.
  std::vector<Case> cases = {
      {ForShell("echo partial; echo oops >&2; exit 3", "echo partial& echo oops>&2& exit 3"), "debug",
       "Its output is in the log file " + log + " and ended with:\n        oops"},
      {ForShell("echo one; echo; echo two; exit 2", "echo one& echo.& echo two& exit 2"), "info",
       "Its output ended with:\n        one\n        two"},
      {"exit 5", "debug", "It printed nothing."},
  };
  // POSIX only: of 12 error lines only the last 10 (line3 to line12) are shown, and the escape
  // byte is shown escaped as \x1b.
  if (platform::OSName() != "windows") {
    cases.push_back({"i=0; while [ $i -lt 12 ]; do i=$((i+1)); echo line$i >&2; done; exit 1", "info",
                     "Its output ended with:\n        line3\n        line4\n        line5\n        line6\n"
                     "        line7\n        line8\n        line9\n        line10\n        line11\n        line12"});
    cases.push_back(
        {"printf 'red \\033[31mtext\\n' >&2; exit 1", "info", "Its output ended with:\n        red \\x1b[31mtext"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    model_ = {};
    Command(c.command);
    // FileLevel decides whether the log file is named in the message.
    cfg_.LogConfig.FileLevel = c.fileLevel;
    auto tests = Discoverer().Discover(support::Context::Background(), model_);
    ASSERT_FALSE(tests.ok());
    const errs::Err* coded = errs::AsErr(tests.err());
    ASSERT_NE(coded, nullptr);
    // The console text is exactly one extra string.
    EXPECT_EQ(coded->Extras, std::vector<std::string>{c.shown});
  }
}

// Dependent scenarios with no command: discovery succeeds with an empty list. The count 4 is 3
// entries of the first row, 0 of the second and 1 of the third. The empty row is left out of the
// listing.
TEST_F(TestDiscovererTest, DependentScenariosMakeTheCommandAndTheTestsOptional) {
  DependentScenarios();
  model_.TestDiscoveryResult2D = {{"a", "a1", "a2"}, {}, {"b"}};
  auto tests = Discoverer().Discover(support::Context::Background(), model_);
  ASSERT_TRUE(tests.ok()) << tests.err().Error();
  EXPECT_TRUE(tests->empty());
  const auto info = logger_.Messages(Level::Info);
  EXPECT_TRUE(Contains(info, "Test Discovery Result: 4"));
  EXPECT_TRUE(Contains(info, "    a (+2 Dependent Tests)\n    b (+0 Dependent Tests)\n"));

  // A command that exits 0 with no output is also accepted when dependent scenarios are set.
  Command("exit 0");
  tests = Discoverer().Discover(support::Context::Background(), model_);
  ASSERT_TRUE(tests.ok()) << tests.err().Error();
  EXPECT_TRUE(tests->empty());
}

TEST_F(TestDiscovererTest, TheDiscoveryHelperGainsTheTargetOS) {
  struct Case {
    std::string command;
    std::string runson;
    std::string stored;
  };
  const Case cases[] = {
      {"echo tools/fennick.exe -x", "win", "echo tools/fennick.exe  --targetOs=win -x"},
      {"echo fennick.exe", "linux", "echo fennick.exe --targetOs=linux"},
      // A value of the job file stays one word for the shell.
      {"echo fennick.exe -x", "win; touch pwned",
       "echo fennick.exe  " + platform::ShellQuote("--targetOs=win; touch pwned") + " -x"},
  };
  for (const auto& c : cases) {
    model_ = {};
    Command(c.command);
    model_.Runson = c.runson;
    auto tests = Discoverer().Discover(support::Context::Background(), model_);
    ASSERT_TRUE(tests.ok()) << tests.err().Error();
    EXPECT_EQ(model_.TestDiscovery.at("command").AsString(), c.stored);
  }
  // No file named pwned means the quoted value was echoed, not run as a second command.
  EXPECT_FALSE(fs::exists(Dir() / ("pwned")));

  // A command that starts with the helper stays as written.
  model_ = {};
  // A command whose first word is the helper is not rewritten. Discovery fails here, and the
  // stored command is still checked unchanged.
  Command("fennick.exe --list");
  model_.Runson = "win";
  EXPECT_FALSE(Discoverer().Discover(support::Context::Background(), model_).ok());
  EXPECT_EQ(model_.TestDiscovery.at("command").AsString(), "fennick.exe --list");
}

models::Browser Browser(std::string name, std::string version) {
  models::Browser browser;
  browser.Name = std::move(name);
  browser.Version = std::move(version);
  return browser;
}

execute::Command Line(std::string line) {
  // A command line run through the system shell.
  return execute::CommandLine{.line = std::move(line)};
}

execute::Command Prog(std::string path, std::vector<std::string> args) {
  // A program started with its arguments passed separately.
  return execute::Program{.path = std::move(path), .args = std::move(args)};
}

models::DiscoveryRequest Request(bool suite, Tests items, models::TextListMap map) {
  models::DiscoveryRequest request;
  request.IsTestNGXmlSuite = suite;
  request.DiscoveredItems = std::move(items);
  request.DiscoveryResults = std::move(map);
  return request;
}

// Posts on a task of its own, as the API server's hand-over does: each send
// waits until the discovery runner takes it. Then it closes the queue, as the
// end of the run does: nothing more will come.
class Poster {
 public:
  Poster(std::shared_ptr<core::DiscoveryQueue> queue, std::vector<models::DiscoveryRequest> requests) {
    // The thread holds its own copy of the queue pointer, and the requests are moved into the
    // lambda, so it does not depend on the constructor's arguments.
    thread_ = std::thread([queue, requests = std::move(requests)]() mutable {
      for (auto& r : requests) queue->Send(std::move(r));
      // Close comes after every send, so a drain that waits for the close has received every
      // request by then.
      queue->Close();
    });
  }
  // Each send waits to be taken, so a drain that stopped before taking them all would leave the
  // test waiting in this join.
  ~Poster() { thread_.join(); }

 private:
  std::thread thread_;
};

// Tests are joined in post order. The result maps merge with later keys winning, so "k" ends as
// "y" and "first" is kept. The suite flag comes from the last request.
TEST_F(TestDiscovererTest, FrameworkDiscoveryGathersWhatWasPosted) {
  auto queue = support::MakeChannel<models::DiscoveryRequest>();
  Poster poster(
      queue, {Request(false, {"t1", "t2"}, {{"k", {"x"}}, {"first", {"f"}}}), Request(true, {"t3"}, {{"k", {"y"}}})});
  model_.Framework.Name = "maven/testng";
  auto found =
      DiscovererUntilClosed().DiscoverWithFramework(support::Context::Background(), model_, Line("exit 0"), queue);
  EXPECT_FALSE(found.err) << found.err.Error();
  EXPECT_EQ(found.tests, (Tests{"t1", "t2", "t3"}));
  ASSERT_TRUE(found.resultMap.has_value());
  EXPECT_EQ(*found.resultMap, (models::TextListMap{{"first", {"f"}}, {"k", {"y"}}}));
  EXPECT_TRUE(model_.Framework.IsTestNGXMLSuite) << "the suite flag of the last request";
}

// With nothing posted, the short idle window ends the drain. The map is present but empty, and the
// suite flag set beforehand is cleared.
TEST_F(TestDiscovererTest, FrameworkDiscoveryWithNothingPosted) {
  auto queue = support::MakeChannel<models::DiscoveryRequest>();
  model_.Framework.Name = "wdio/mocha";
  model_.Framework.IsTestNGXMLSuite = true;
  auto found = Discoverer().DiscoverWithFramework(support::Context::Background(), model_, Line("exit 0"), queue);
  EXPECT_FALSE(found.err);
  EXPECT_TRUE(found.tests.empty());
  ASSERT_TRUE(found.resultMap.has_value());
  EXPECT_TRUE(found.resultMap->empty());
  EXPECT_FALSE(model_.Framework.IsTestNGXMLSuite);
}

TEST_F(TestDiscovererTest, AFailedCommandKeepsWhatWasGatheredAndSkipXMLClearsTheSuiteFlag) {
  auto queue = support::MakeChannel<models::DiscoveryRequest>();
  Poster poster(queue, {Request(true, {"t1"}, {})});
  model_.Framework.Name = "maven/testng";
  model_.Framework.Args.emplace();
  // SkipXMLOnRun clears the suite flag even though the posted request sets it.
  model_.Framework.Args->SkipXMLOnRun = true;
  // A builder's program gets its arguments whole, blanks and quotes included
  // (on Windows the platform's own tests show that; cmd.exe only succeeds).
  const auto whole =
      platform::OSName() == "windows" ? Prog("cmd", {"/c", "exit 0"}) : Prog("test", {"a b'c", "=", "a b'c"});
  auto found = DiscovererUntilClosed().DiscoverWithFramework(support::Context::Background(), model_, whole, queue);
  EXPECT_FALSE(found.err) << found.err.Error();
  EXPECT_EQ(found.tests, Tests{"t1"});
  EXPECT_FALSE(model_.Framework.IsTestNGXMLSuite);
  if (platform::OSName() != "windows") {
    // The debug line shows the program and its argument list as {path [args]}.
    EXPECT_TRUE(Contains(logger_.Messages(Level::Debug), "Running discovery command: {test [a b'c = a b'c]}"));
  }

  const auto exit4 = platform::OSName() == "windows" ? Prog("cmd", {"/c", "exit 4"}) : Prog("sh", {"-c", "exit 4"});
  // This reuses the hour-window discoverer, but the poster has already closed the queue, so the
  // drain ends at once. The nonzero exit gives ERR::TSK::DSC with the status in the message.
  auto failed = Discoverer().DiscoverWithFramework(support::Context::Background(), model_, exit4, queue);
  ASSERT_TRUE(failed.err);
  EXPECT_EQ(CodeOf(failed.err), "ERR::TSK::DSC");
  EXPECT_EQ(errs::AsErr(failed.err)->Message, "Unable to run test discoverer exit status 4");
  EXPECT_TRUE(failed.tests.empty());
}

TEST_F(TestDiscovererTest, AProgramWithoutArgumentsStartsWithoutAShell) {
  auto queue = support::MakeChannel<models::DiscoveryRequest>();
  model_.Framework.Name = "maven/testng";
  const std::string line = ForShell("touch ran", "type nul > ran");
  // Without arguments the whole string is taken as a program name, not given to a shell. No such
  // program exists, so the run fails and no file appears. The same text as a Line runs through the
  // shell and creates the file.
  auto found =
      Discoverer().DiscoverWithFramework(support::Context::Background(), model_, execute::Program{.path = line}, queue);
  EXPECT_EQ(CodeOf(found.err), "ERR::TSK::DSC") << "no program has that name";
  EXPECT_FALSE(fs::exists(Dir() / "ran"));
  EXPECT_TRUE(Contains(logger_.Messages(Level::Debug), "Running discovery command: {" + line + " []}"));

  found = Discoverer().DiscoverWithFramework(support::Context::Background(), model_, Line(line), queue);
  EXPECT_FALSE(found.err) << found.err.Error();
  EXPECT_TRUE(fs::exists(Dir() / "ran"));
}

TEST_F(TestDiscovererTest, TheDrainEndsWithTheRun) {
  auto queue = support::MakeChannel<models::DiscoveryRequest>();
  // Set directly, so the Discoverer() call below returns this instance with its hour-long window.
  discoverer_ = std::make_unique<testDiscoverer>(
      testDiscoverer::Deps{.cfg = cfg_, .logger = logger_, .th = th_, .runner = runner_, .idleWindow = 1h});
  // The context ends after 200ms. The queue is never closed and the idle window is an hour, so
  // only the end of the run can stop the drain; the 30s bound checks that it does.
  auto [ctx, cancel] = support::WithTimeout(support::Context::Background(), 200ms);
  model_.Framework.Name = "maven/junit5";
  const auto began = std::chrono::steady_clock::now();
  auto found = Discoverer().DiscoverWithFramework(ctx, model_, Line("exit 0"), queue);
  cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  EXPECT_TRUE(found.tests.empty());
}

TEST_F(TestDiscovererTest, TestsNamedByTheJobFileAreExpandedByBrowserAndNoCommandRuns) {
  model_.Framework.Name = "playwright";
  auto& additional = model_.Framework.AdditionalArgs.emplace();
  additional.Browsers = {Browser("chrome", "120"), Browser("firefox", "119")};
  additional.Discovery = {"t1", "t2"};
  // Named tests are not discovered: each test is paired with each browser as name-version, tests
  // outer and browsers inner. No command runs, so no file appears, and a null queue is accepted.
  auto found = Discoverer().DiscoverWithFramework(support::Context::Background(), model_, Line("touch ran"), nullptr);
  EXPECT_FALSE(found.err);
  EXPECT_EQ(found.tests, (Tests{"t1 browserConfig=chrome-120", "t1 browserConfig=firefox-119",
                                "t2 browserConfig=chrome-120", "t2 browserConfig=firefox-119"}));
  EXPECT_FALSE(found.resultMap.has_value());
  EXPECT_FALSE(fs::exists(Dir() / ("ran")));
}

TEST_F(TestDiscovererTest, CitsWalksTheProjectPath) {
  const fs::path project = Dir() / ("cits");
  WriteFile(project / "login.spec.ts");
  WriteFile(project / "sub" / "cart.txt");
  WriteFile(project / "README");
  model_.Framework.Name = "CITS";
  model_.Framework.AdditionalArgs.emplace().ProjectPath = project.string();
  auto found = Discoverer().DiscoverWithFramework(support::Context::Background(), model_, {}, nullptr);
  EXPECT_FALSE(found.err);
  EXPECT_EQ(found.tests, (Tests{"README", "login.spec", "cart"}));
  EXPECT_TRUE(Contains(logger_.Messages(Level::Info), "Test Discovery Result: 3"));

  fs::remove_all(project);
  fs::create_directories(project);
  // A project folder with no files gives ERR_TEST_DSC.
  found = Discoverer().DiscoverWithFramework(support::Context::Background(), model_, {}, nullptr);
  EXPECT_EQ(CodeOf(found.err), "ERR_TEST_DSC");
}

TEST_F(TestDiscovererTest, DeviceFrameworksKeepTheirListAndAppiumRunsTheStaticCommand) {
  model_.Framework.Name = "ios/xcui";
  model_.TestDiscoveryResult = {"Suite/testA"};
  // The device framework returns the model's list without running the given command, which would
  // fail.
  auto found = Discoverer().DiscoverWithFramework(support::Context::Background(), model_, Line("false"), nullptr);
  EXPECT_FALSE(found.err);
  EXPECT_EQ(found.tests, Tests{"Suite/testA"});

  model_ = {};
  model_.Framework.Name = "appium";
  Command(ForShell("printf 'one\\ntwo\\n'", "echo one& echo two"));
  // For this framework the model's static command runs instead of the given command line, and no
  // result map is returned.
  found = Discoverer().DiscoverWithFramework(support::Context::Background(), model_, Line("false"), nullptr);
  EXPECT_FALSE(found.err);
  EXPECT_EQ(found.tests, (Tests{"one", "two"}));
  EXPECT_FALSE(found.resultMap.has_value());
}

TEST_F(TestDiscovererTest, ProvarWalksTestsOrPlansOfTheWorkingDirectory) {
  WriteFile(Dir() / ("tests/a/b.testcase"));
  WriteFile(Dir() / ("tests/a/c/d.testcase"));
  WriteFile(Dir() / ("tests/notes.txt"));
  WriteFile(Dir() / ("plans/smoke/x.testinstance"));
  // The walk starts from the process's working directory, which this guard changes for the test's
  // scope.
  testing::CurrentDirectory here(Dir());
  model_.Framework.Name = "provar";
  model_.Framework.DiscoveryType = "test";
  // Type "test" collects .testcase files under tests; notes.txt is left out. Type "plan" collects
  // .testinstance files under plans. Both are reported as ./ relative paths.
  auto found = Discoverer().DiscoverWithFramework(support::Context::Background(), model_, Line("false"), nullptr);
  EXPECT_FALSE(found.err);
  EXPECT_EQ(found.tests, (Tests{"./tests/a/b.testcase", "./tests/a/c/d.testcase"}));

  model_.Framework.DiscoveryType = "plan";
  found = Discoverer().DiscoverWithFramework(support::Context::Background(), model_, Line("false"), nullptr);
  EXPECT_EQ(found.tests, Tests{"./plans/smoke/x.testinstance"});

  // A discovery command of the user's own: its output, normalised, even
  // when it fails.
  model_.Framework.UserDefineDiscovery = true;
  found = Discoverer().DiscoverWithFramework(
      support::Context::Background(), model_,
      Line(ForShell("printf '" + Discoverer().cwd() + "/tests/z.testcase\\r\\n\\n'; exit 1",
                    "echo " + (fs::path(Discoverer().cwd()) / "tests" / "z.testcase").string() + "& exit 1")),
      nullptr);
  EXPECT_FALSE(found.err);
  EXPECT_EQ(found.tests, Tests{"./tests/z.testcase"});
}

TEST(ProvarNormalisation, LinesBecomeProjectPaths) {
  models::Framework plain;
  EXPECT_EQ(
      NormaliseProvar("  C:\\proj\\tests\\a\\b.testcase\r\n\r\n.\\tests\\c.testcase\nplans\\p", "C:\\proj", plain),
      (Tests{"./tests/a/b.testcase", "./tests/c.testcase", "./plans/p"}));

  models::Framework folders;
  folders.AdditionalArgs.emplace().DiscoveryLevel = "folder";
  // At folder level the expected result is the deepest folder shared by every line. ./tests/a and
  // ./tests/a/c share ./tests/a; a file at the root brings the shared folder down to ".".
  EXPECT_EQ(NormaliseProvar(".\\tests\\a\\b.testcase\n.\\tests\\a\\c\\d.testcase", "C:\\proj", folders),
            Tests{"./tests/a"});
  EXPECT_EQ(NormaliseProvar("top.testcase\n.\\tests\\a\\b.testcase", "C:\\proj", folders), Tests{"."});

  models::Framework browsers;
  browsers.AdditionalArgs.emplace().Browsers = {Browser("edge", "1")};
  // With an empty root the relative line is still made ./tests/t.testcase, and each browser adds a
  // browserConfig suffix.
  EXPECT_EQ(NormaliseProvar("tests\\t.testcase", "", browsers), Tests{"./tests/t.testcase browserConfig=edge-1"});
}

}  // namespace
}  // namespace quorvex::testdiscoverer
