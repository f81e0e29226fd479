#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/root.h"
#include "cmd/steps.h"
#include "foundation/config/config.h"
#include "platform/system.h"
#include "platform/temp_folder.h"

namespace quorvex::cmd {
namespace {

namespace fs = std::filesystem;

// Runs in a folder of its own and puts the working folder and the variables
// it touches back afterwards.
class LoadDotEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(folder_.path());
    for (const char* name : kNames) platform::UnsetEnv(name);
  }
  void TearDown() override {
    fs::current_path(previous_);
    for (const char* name : kNames) platform::UnsetEnv(name);
  }
  static constexpr const char* kNames[] = {"QVX_T_USER", "QVX_T_KEY", "QVX_T_EMPTY"};

  platform::TempFolder folder_ = std::move(*platform::TempFolder::Make("dotenv-"));
  fs::path previous_;
};

TEST_F(LoadDotEnv, LoadsBeforeEveryStepAndKeepsWhatIsSet) {
  std::ofstream(".env") << "QVX_T_USER=from-file\nQVX_T_KEY=\"secret\"\nQVX_T_EMPTY=filled\n";
  platform::SetEnv("QVX_T_KEY", "from-process");
  platform::SetEnv("QVX_T_EMPTY", "");

  // A command's first step already sees the file's values: the file is
  // loaded before the first step of any command, not only by the run step.
  for (const char* name : {"update", "analyze", "serve"}) {
    Interrupts interrupts;
    auto root = RootCommand(interrupts);
    cli::Command* cmd = root->FindChild(name);
    std::string seenUser, seenKey;
    auto record = [&](cli::Command&, const Args&) {
      seenUser = platform::GetEnv("QVX_T_USER").value_or("");
      seenKey = platform::GetEnv("QVX_T_KEY").value_or("");
      return support::error();
    };
    cmd->PreRunE = record;
    cmd->RunE = record;
    std::ostringstream out, err;
    ASSERT_FALSE(root->Execute({name}, out, err)) << err.str();
    EXPECT_EQ(seenUser, "from-file") << name;
    EXPECT_EQ(seenKey, "from-process") << name;
    EXPECT_EQ(platform::GetEnv("QVX_T_EMPTY").value_or("<unset>"), "") << "set but empty still counts as set";
    platform::UnsetEnv("QVX_T_USER");
  }
}

TEST_F(LoadDotEnv, ARepeatedKeyTakesItsLastValueUnlessAlreadySet) {
  std::ofstream(".env") << "QVX_T_USER=first\nQVX_T_USER=second\nQVX_T_KEY=a\nQVX_T_KEY=b\n";
  platform::SetEnv("QVX_T_KEY", "from-process");
  Interrupts interrupts;
  auto root = RootCommand(interrupts);
  EXPECT_FALSE(loadDotEnv(*root, {}));
  EXPECT_EQ(platform::GetEnv("QVX_T_USER").value_or(""), "second");
  EXPECT_EQ(platform::GetEnv("QVX_T_KEY").value_or(""), "from-process");
}

TEST_F(LoadDotEnv, MissingFileIsSkippedWithoutAMessage) {
  Interrupts interrupts;
  auto root = RootCommand(interrupts);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(loadDotEnv(*root, {}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LoadDotEnv, ALineThatDoesNotParseIsNamedAndTheRestLoads) {
  std::ofstream(".env") << "QVX_T_USER=x\nnot a pair with s3cret\nQVX_T_KEY='open\nQVX_T_EMPTY=z\n";
  Interrupts interrupts;
  auto root = RootCommand(interrupts);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(loadDotEnv(*root, {}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warning: .env: dotenv line 2: expected KEY=VALUE; the line is skipped"), std::string::npos)
      << err;
  EXPECT_NE(err.find("Warning: .env: dotenv line 3: missing closing quote; the line is skipped"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("s3cret"), std::string::npos) << "a line's text may hold a secret: " << err;
  EXPECT_EQ(platform::GetEnv("QVX_T_USER").value_or(""), "x");
  EXPECT_FALSE(platform::GetEnv("QVX_T_KEY").has_value());
  EXPECT_EQ(platform::GetEnv("QVX_T_EMPTY").value_or(""), "z");
}

TEST_F(LoadDotEnv, OnlyARegularFileOfBoundedSizeIsRead) {
  // A folder, a link to an endless device (where the system lets a test
  // make links) and an oversized file are refused with a warning at once;
  // none is read.
  Interrupts interrupts;
  auto root = RootCommand(interrupts);
  auto refused = [&](const std::string& warning) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(loadDotEnv(*root, {})) << warning;
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Warning: .env not loaded: " + warning), std::string::npos)
        << warning;
    fs::remove(".env");
  };
  fs::create_directory(".env");
  refused(".env is a folder");
  std::error_code noLinks;
  fs::create_symlink("/dev/zero", ".env", noLinks);
  if (!noLinks) refused(".env is not a regular file");
  std::ofstream(".env") << "QVX_T_USER=big\n" << std::string(2 << 20, '#') << "\n";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(loadDotEnv(*root, {}));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(".env is larger than 1048576 bytes"), std::string::npos);
  EXPECT_FALSE(platform::GetEnv("QVX_T_USER").has_value());
}

// The configuration file is announced by the command, once, before its
// first step; the steps each read the settings (the pre-run step and the run
// step of one run both do), and reading them says nothing.
TEST_F(LoadDotEnv, TheConfigurationFileIsAnnouncedOncePerCommand) {
  std::ofstream(".bellwick.json") << R"({"concurrency": 2})";
  for (const char* name : {"update", "analyze", "serve"}) {
    Interrupts interrupts;
    auto root = RootCommand(interrupts);
    cli::Command* cmd = root->FindChild(name);
    int64_t concurrency = 0;
    auto readSettings = [&](cli::Command& c, const Args&) {
      auto cfg = config::Load(c);
      if (cfg.ok()) concurrency = cfg->Concurrency;
      return cfg.ok() ? support::error() : cfg.err();
    };
    cmd->PreRunE = readSettings;
    cmd->RunE = readSettings;
    std::ostringstream out, err;
    ::testing::internal::CaptureStdout();
    ASSERT_FALSE(root->Execute({name}, out, err)) << err.str();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << name;
    EXPECT_EQ(out.str(), "Info: Custom configuration file found\n") << name;
    EXPECT_EQ(concurrency, 2) << name;
  }
  // A file that gives no settings is not announced.
  std::ofstream(".bellwick.json") << "{}";
  Interrupts interrupts;
  auto root = RootCommand(interrupts);
  root->FindChild("update")->RunE = [](cli::Command&, const Args&) { return support::error(); };
  std::ostringstream out, err;
  ASSERT_FALSE(root->Execute({"update"}, out, err)) << err.str();
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quorvex::cmd
