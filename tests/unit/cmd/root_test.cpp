/*
 * Checks the command tree that RootCommand builds: which command and flags a command line reaches,
 * the exact parse error texts, the version line of each command, the help layout and the mapping
 * of errors to exit codes. Parsed looks up the command and parses its flags without running any
 * step. Help runs the full Execute path and returns only what went to the output stream. Each
 * parse or run builds a new tree with its own Interrupts, so no state passes between checks.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/root.h"
#include "cmd/run_update_binary.h"
#include "foundation/errs/errs.h"
#include "platform/system.h"
#include "support/build_version.h"

namespace quorvex::cmd {
namespace {

// Parses a command line on a fresh tree without running any step.
struct Parsed {
  Interrupts interrupts;
  std::unique_ptr<cli::Command> root = RootCommand(interrupts);
  cli::Command* cmd = nullptr;
  support::error err;

  explicit Parsed(const std::vector<std::string>& args) {
    // Adds the default commands to the tree before the lookup, so they take part in it.
    root->InitDefaultCommands();
    // On a failed lookup, err holds the failure and cmd stays null.
    auto found = root->Find(args);
    if (!found.ok()) {
      err = found.err();
      return;
    }
    cmd = found->cmd;
    std::string notices;
    // Notices from parsing are collected but not checked; only the error is kept.
    err = cmd->Flags().Parse(found->args, notices);
  }
};

// Expects Execute to succeed; text written to the error stream is discarded.
std::string Help(const std::vector<std::string>& args) {
  Interrupts interrupts;
  auto root = RootCommand(interrupts);
  std::ostringstream out, err;
  EXPECT_FALSE(root->Execute(args, out, err));
  return out.str();
}

TEST(CmdRoot, FlagsReachTheirCommands) {
  Parsed analyze({"analyze", "-t", "dir", "--user", "u", "--key", "k"});
  ASSERT_FALSE(analyze.err);
  EXPECT_EQ(analyze.cmd->Name(), "analyze");
  EXPECT_EQ(*analyze.cmd->Flags().GetString("target-directory"), "dir");
  EXPECT_EQ(analyze.cmd->Flags().Lookup("target-directory")->Usage(), "Target directory containing test script");
  EXPECT_EQ(*analyze.cmd->Flags().GetString("user"), "u");

  // With no subcommand named, the flags go to the root. A repeated --target-path adds to one list
  // and is split on commas, while --vars keeps each value whole, commas included.
  Parsed lists({"--target-path", "a/**,b/*", "--target-path", "c", "--vars", "x=1,2", "--vars", "y=3"});
  ASSERT_FALSE(lists.err);
  EXPECT_EQ(lists.cmd->Flags().Lookup("target-path")->ListValue(), (std::vector<std::string>{"a/**", "b/*", "c"}));
  EXPECT_EQ(*lists.cmd->Flags().GetStringArray("vars"), (std::vector<std::string>{"x=1,2", "y=3"}));

  Parsed verbose({"-v"});
  ASSERT_FALSE(verbose.err);
  EXPECT_TRUE(*verbose.cmd->Flags().GetBool("verbose"));

  Parsed serve({"serve", "--cli-server-port", "9001", "--callback", "http://127.0.0.1:1/cb"});
  ASSERT_FALSE(serve.err);
  EXPECT_EQ(*serve.cmd->Flags().GetString("cli-server-port"), "9001");
}

// Each row pairs a command line with the exact error text, covering bad numbers, unknown flags, a
// missing argument, a root-only flag given to update and an unknown command.
TEST(CmdRoot, ParseErrors) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--concurrency", "abc"}, "invalid argument \"abc\" for \"--concurrency\" flag: a whole number is wanted"},
      {{"--tests-per-tunnel=x"}, "invalid argument \"x\" for \"--tests-per-tunnel\" flag: a whole number is wanted"},
      {{"--nosuch"}, "unknown flag: --nosuch"},
      {{"--add-testids"}, "flag needs an argument: --add-testids"},
      {{"update", "--hide-file-tree"}, "unknown flag: --hide-file-tree"},
      {{"foo"}, "unknown command \"foo\" for \"Quorvex\""},
  };
  for (const auto& [args, text] : cases) {
    Parsed p(args);
    ASSERT_TRUE(p.err) << ::testing::PrintToString(args);
    EXPECT_EQ(p.err.Error(), text);
  }
}

// The version line starts with the name of the command that was asked, followed by the build
// version.
TEST(CmdRoot, VersionOfEveryCommand) {
  const std::string version(support::kBuildVersion);
  EXPECT_EQ(Help({"--version"}), "Quorvex version " + version + "\n");
  EXPECT_EQ(Help({"analyze", "--version"}), "analyze version " + version + "\n");
  EXPECT_EQ(Help({"serve", "--version"}), "serve version " + version + "\n");
  EXPECT_EQ(Help({"update", "--version"}), "update version " + version + "\n");
}

TEST(CmdRoot, HelpShowsTheLayoutAndNoHiddenFlags) {
  // A plain prompt mark in case the help texts were not styled yet.
  const std::optional<std::string> previousCI = platform::GetEnv("CI");
  // CI is restored to its earlier value or unset right after help is rendered, so the setting does
  // not reach other tests.
  platform::SetEnv("CI", "true");
  std::string help = Help({"--help"});
  if (previousCI) {
    platform::SetEnv("CI", *previousCI);
  } else {
    platform::UnsetEnv("CI");
  }
  EXPECT_TRUE(help.starts_with("Quorvex - Quorvex CLI is a command line client")) << help;
  EXPECT_NE(help.find("\n\nExample usage:\n"), std::string::npos);
  EXPECT_NE(help.find(" quorvex --user <username> --key <accesskey>\n  \n  Quorvex [command]\n\n"), std::string::npos);
  for (const char* line : {"\n  analyze     Analyze runs Quorvex Analyze which is a language and environment "
                           "detection tool \n",
                           "\n  serve       Serve command starts a server for Quorvex info APIs\n",
                           "\n  update      Update the Binary Version\n", "\n  help        Help about any command\n",
                           "\nAll flags:\n", "  -c, --quorvex-config string ",
                           "      --server-port string               Port number for the server (default \"9191\")\n",
                           "\nUse \"Quorvex [command] --help\" for more information about a command.\n"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line;
  }
  // Hidden flags are left out of the root help, and the root help has no "Global Flags:" section.
  for (const char* hidden :
       {"--features", "--insecure", "--env-name", "--exclude-external-binaries", "--discovery-file", "--health-check",
        "--callback", "--cli-server-port", "Global Flags:"}) {
    EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
  }

  // A subcommand's help lists its own flags and then a "Global Flags:" section.
  std::string analyze = Help({"help", "analyze"});
  EXPECT_NE(analyze.find("\nAll flags:\n"), std::string::npos);
  EXPECT_NE(analyze.find("  -t, --target-directory string   Target directory containing test script\n"),
            std::string::npos);
  EXPECT_NE(analyze.find("\nGlobal Flags:\n"), std::string::npos);
  // The analyze help must show the usage text defined for its own flag, not the longer wording.
  EXPECT_EQ(analyze.find("containing test script to be uploaded"), std::string::npos);
}

// Exit codes go by error identity, not by text. Job aborted gives 2 even when wrapped, a parent
// that exited gives 0, and an error with the same text but a different identity gives 1. A
// restarted child's code passes through unchanged.
TEST(CmdRoot, ExitStatusByIdentity) {
  EXPECT_EQ(ExitStatus(nullptr), 0);
  EXPECT_EQ(ExitStatus(errs::ErrJobAborted), 2);
  EXPECT_EQ(ExitStatus(support::Wrap("run: Job aborted.", errs::ErrJobAborted)), 2);
  EXPECT_EQ(ExitStatus(errs::ErrParentExited), 0);
  EXPECT_EQ(ExitStatus(support::New("Job aborted.")), 1);  // same text, another error
  EXPECT_EQ(ExitStatus(errs::ErrJobAbortFailed), 1);
  // A restarted executable's status comes back unchanged, wrapped or not.
  EXPECT_EQ(ExitStatus(NewChildExitError(2)), 2);
  EXPECT_EQ(ExitStatus(NewChildExitError(3)), 3);
  EXPECT_EQ(ExitStatus(support::Wrap("update", NewChildExitError(7))), 7);
}

}  // namespace
}  // namespace quorvex::cmd
