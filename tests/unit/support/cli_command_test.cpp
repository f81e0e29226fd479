/*
 * Runs a small command tree, a root named Tool with one sub-command named build, through Execute.
 * It records which hooks ran and what the run step saw as flag values and positional words. The
 * tests cover hook order, flag parsing wherever a flag stands on the line, a sub-command's flag
 * shadowing an inherited one, the error, hint and usage text written to the error stream, version
 * and help text, close-name suggestions for unknown commands, and shell completion. Every case
 * builds a fresh Tree because the calls, the seen values and both streams pile up across runs.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "support/cli/command.h"
#include "support/exit_error.h"

namespace quorvex::cli {
namespace {

// A small tree that records which steps ran and what they saw.
struct Tree {
  // root owns the whole tree. child points at the sub-command through the reference AddCommand
  // returned once root took the unique_ptr.
  std::unique_ptr<Command> root = std::make_unique<Command>();
  Command* child = nullptr;
  // Each entry is "kind:name". The persistent hook records the name of the command it ran for, so
  // "persistent:build" shows that the root's persistent hook also runs for the sub-command.
  std::vector<std::string> calls;
  std::string seenDir;
  std::vector<std::string> seenArgs;
  // out gets version, help and completion text, and err gets error lines, hints and usage. Tests
  // compare them whole, so a stray byte fails them.
  std::ostringstream out, err;

  Tree() {
    root->Use = "Tool";
    root->Long = "Tool does things.";
    root->Version = "1.2.3";
    // With SilenceUsage true, a parse error prints only the error and a "Run '... --help'" hint,
    // and a step error prints only the error. Several tests set it false to see the usage follow.
    root->SilenceUsage = true;
    root->PersistentPreRunE = [this](Command& c, const std::vector<std::string>&) {
      calls.push_back("persistent:" + c.Name());
      return support::error();
    };
    root->PreRunE = [this](Command&, const std::vector<std::string>&) {
      calls.push_back("pre:root");
      return support::error();
    };
    root->RunE = [this](Command& c, const std::vector<std::string>& args) {
      calls.push_back("run:root");
      // The value is read through the running command's Flags(). For build this resolves to
      // build's own "dir", and for the root to the persistent one.
      seenDir = *c.Flags().GetString("dir");
      seenArgs = args;
      return support::error();
    };
    // These are persistent, so build inherits them. count has an empty shorthand and so no short
    // form.
    root->PersistentFlags().String("dir", "d", "", "the folder");
    root->PersistentFlags().Bool("verbose", "v", false, "more output");
    root->PersistentFlags().Int("count", "", 0, "how many");

    auto sub = std::make_unique<Command>();
    sub->Use = "build";
    sub->Short = "Build the thing";
    sub->Version = "1.2.3";
    // Same long name and shorthand as the root's flag, so on build it shadows the root's "dir"
    // instead of clashing with it.
    sub->PersistentFlags().String("dir", "d", "", "the build folder");
    sub->RunE = [this](Command& c, const std::vector<std::string>& args) {
      calls.push_back("run:build");
      seenDir = *c.Flags().GetString("dir");
      seenArgs = args;
      return support::error();
    };
    child = &root->AddCommand(std::move(sub));
  }

  // args excludes the program name. The returned error is also written to err, which is why the
  // tests check both.
  support::error Exec(const std::vector<std::string>& args) { return root->Execute(args, out, err); }
};

TEST(CliCommand, SubCommandShadowsAnInheritedFlagAndInheritsTheRest) {
  Tree t;
  // The root's PreRunE and RunE do not run when build is chosen. Only the root's persistent hook
  // runs, and it runs first.
  ASSERT_FALSE(t.Exec({"--verbose", "build", "-d", "out", "x"}));
  EXPECT_EQ(t.calls, (std::vector<std::string>{"persistent:build", "run:build"}));
  EXPECT_EQ(t.seenDir, "out");
  EXPECT_EQ(t.seenArgs, std::vector<std::string>{"x"});
  // --verbose stood before "build" and still reaches build as an inherited flag.
  EXPECT_TRUE(*t.child->Flags().GetBool("verbose"));
  // The root's own flag of that name was not touched.
  EXPECT_EQ(*t.root->PersistentFlags().GetString("dir"), "");
  // Lookup through build resolves to build's own declaration, shown by its usage text.
  EXPECT_EQ(t.child->Flags().Lookup("dir")->Usage(), "the build folder");
}

TEST(CliCommand, RootStepsRunInOrder) {
  Tree t;
  ASSERT_FALSE(t.Exec({"--dir", "a"}));
  // The order is the persistent hook, then PreRunE, then RunE.
  EXPECT_EQ(t.calls, (std::vector<std::string>{"persistent:Tool", "pre:root", "run:root"}));
  EXPECT_EQ(t.seenDir, "a");
}

// A command line the flags cannot read ends before any step, with the error
// and the hint at the help of the command that was meant; without the switch
// the usage itself follows.
TEST(CliCommand, ParseErrorsEndBeforeAnyStep) {
  // Each case pairs the words with the command path the hint names. A bad value after "build"
  // points at "Tool build".
  const std::pair<std::vector<std::string>, std::string> cases[] = {{{"--count", "abc"}, "Tool"},
                                                                    {{"--nosuch"}, "Tool"},
                                                                    {{"--dir"}, "Tool"},
                                                                    {{"build", "--count=x"}, "Tool build"}};
  for (const auto& [args, command] : cases) {
    Tree t;
    auto err = t.Exec(args);
    ASSERT_TRUE(err) << ::testing::PrintToString(args);
    EXPECT_TRUE(t.calls.empty()) << ::testing::PrintToString(args);
    EXPECT_EQ(t.err.str(), "Error: " + err.Error() + "\nRun '" + command + " --help' for usage.\n");
    EXPECT_EQ(t.out.str(), "");
  }
  Tree u;
  u.root->SilenceUsage = false;
  ASSERT_TRUE(u.Exec({"--nosuch"}));
  // Without the switch the usage starts straight after the error, and no hint line comes between
  // them.
  EXPECT_TRUE(u.err.str().starts_with("Error: unknown flag: --nosuch\nUsage:\n")) << u.err.str();
}

TEST(CliCommand, StepErrorIsPrintedWithoutUsage) {
  Tree t;
  t.root->RunE = [](Command&, const std::vector<std::string>&) { return support::New("it broke"); };
  auto err = t.Exec({});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "it broke");
  // A step error prints no hint line, unlike a parse error.
  EXPECT_EQ(t.err.str(), "Error: it broke\n");

  // Without the switch the usage follows the error.
  Tree u;
  u.root->SilenceUsage = false;
  u.root->RunE = t.root->RunE;
  ASSERT_TRUE(u.Exec({}));
  // The root has both a run step and sub-commands, so its usage shows both forms.
  EXPECT_TRUE(u.err.str().starts_with("Error: it broke\nUsage:\n  Tool [flags]\n  Tool [command]\n"));
}

TEST(CliCommand, ReportedExitErrorIsReturnedWithoutAWord) {
  const struct {
    bool reported;
    std::string printed;
  } cases[] = {{true, ""}, {false, "Error: exit status 3\n"}};
  for (const auto& c : cases) {
    Tree t;
    t.root->SilenceUsage = false;
    // c is captured by reference, which works because Exec runs inside the same loop pass.
    t.root->RunE = [&](Command&, const std::vector<std::string>&) {
      return support::error(support::ExitError{3, c.reported});
    };
    auto err = t.Exec({});
    ASSERT_NE(support::AsExitError(err), nullptr) << c.reported;
    EXPECT_EQ(support::AsExitError(err)->status, 3);
    // starts_with leaves room for whatever follows the error line when SilenceUsage is false.
    EXPECT_TRUE(t.err.str().starts_with(c.printed)) << t.err.str();
    EXPECT_EQ(t.err.str().empty(), c.reported) << "no usage after a reported failure either";
  }
}

TEST(CliCommand, PreRunErrorStopsTheRunStep) {
  Tree t;
  t.root->PreRunE = [](Command&, const std::vector<std::string>&) { return support::New("no"); };
  ASSERT_TRUE(t.Exec({}));
  // PreRunE's error stops the run before RunE, but the persistent hook has already run.
  EXPECT_EQ(t.calls, std::vector<std::string>{"persistent:Tool"});
}

TEST(CliCommand, UnknownCommandSuggestsCloseNames) {
  Tree t;
  // The flags ahead of the unknown word parse fine. The suggestion block is part of the error
  // itself, and the calls list stays empty.
  auto err = t.Exec({"--dir", "x", "biuld"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "unknown command \"biuld\" for \"Tool\"\n\nDid you mean this?\n\tbuild\n");
  EXPECT_EQ(t.err.str(), "Error: " + err.Error() + "\nRun 'Tool --help' for usage.\n");
  EXPECT_TRUE(t.calls.empty());

  Tree u;
  err = u.Exec({"zzz"});
  // When no name is close, the block and its trailing newline are left out.
  EXPECT_EQ(err.Error(), "unknown command \"zzz\" for \"Tool\"");
  Tree v;  // a prefix is a suggestion too
  err = v.Exec({"bu"});
  EXPECT_EQ(err.Error(), "unknown command \"bu\" for \"Tool\"\n\nDid you mean this?\n\tbuild\n");

  // Several guesses come in the order the commands were added, the built-in
  // ones last.
  Tree w;
  auto compose = std::make_unique<Command>();
  compose->Use = "compose";
  compose->RunE = [](Command&, const std::vector<std::string>&) { return support::error(); };
  w.root->AddCommand(std::move(compose));
  err = w.Exec({"com"});
  // compose was added by this test and completion is built in. Both begin with "com", and they are
  // listed in that order.
  EXPECT_EQ(err.Error(), "unknown command \"com\" for \"Tool\"\n\nDid you mean this?\n\tcompose\n\tcompletion\n");
}

// Where a flag stands on the line never changes how it reads: a flag that no
// command declares is named as that flag, whatever words follow it (the
// word after it is not taken as its value), while a declared flag that takes
// a value takes the next word, also one that names a command, and a flag
// only a sub-command declares may come before the sub-command's name.
TEST(CliCommand, FlagsReadTheSameWhereverTheyStand) {
  struct Refused {
    std::vector<std::string> args;
    std::string error, command;
  };
  // Each row holds the words, the exact error, and the command named in the hint. A row with
  // "build" anywhere still names "Tool build", so the sub-command is found despite the bad flag.
  // An unknown shorthand is quoted from that letter to the end of its cluster: "-vx" gives "-x",
  // and "-xv" gives "-xv".
  const Refused refused[] = {
      {{"--nosuch", "-d", "x"}, "unknown flag: --nosuch", "Tool"},
      {{"-d", "x", "--nosuch"}, "unknown flag: --nosuch", "Tool"},
      {{"--nosuch", "word", "-v"}, "unknown flag: --nosuch", "Tool"},
      {{"--nosuch=1", "word"}, "unknown flag: --nosuch", "Tool"},
      {{"word", "--nosuch"}, "unknown flag: --nosuch", "Tool"},
      {{"-x", "word", "-d", "x"}, "unknown shorthand flag: 'x' in -x", "Tool"},
      {{"-vx", "word"}, "unknown shorthand flag: 'x' in -x", "Tool"},
      {{"-xv", "word"}, "unknown shorthand flag: 'x' in -xv", "Tool"},
      {{"--nosuch", "build", "-d", "out"}, "unknown flag: --nosuch", "Tool build"},
      {{"-x", "build"}, "unknown shorthand flag: 'x' in -x", "Tool build"},
      {{"build", "--nosuch", "word"}, "unknown flag: --nosuch", "Tool build"},
      {{"-v", "biuld"}, "unknown command \"biuld\" for \"Tool\"\n\nDid you mean this?\n\tbuild\n", "Tool"},
      // After "--" nothing is a flag: the word is what the root refuses.
      {{"word", "--", "--nosuch"}, "unknown command \"word\" for \"Tool\"", "Tool"},
  };
  for (const auto& c : refused) {
    Tree t;
    auto err = t.Exec(c.args);
    ASSERT_TRUE(err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(err.Error(), c.error) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.err.str(), "Error: " + c.error + "\nRun '" + c.command + " --help' for usage.\n")
        << ::testing::PrintToString(c.args);
    EXPECT_TRUE(t.calls.empty()) << ::testing::PrintToString(c.args);
  }

  struct Ran {
    std::vector<std::string> args;
    std::string step;
    std::vector<std::string> positional;
    std::string dir, out;
    int64_t count;
    bool fast;
  };
  // "-d build" gives "build" to -d, so the root runs. "--fast" is a bool and takes no word, so
  // "build" stays the command. "--out" and "-o" are declared only on build, yet they are accepted
  // before its name. After "--" the word "--nosuch" is a positional.
  const Ran ran[] = {
      {{"-d", "build"}, "run:root", {}, "build", "", 0, false},
      {{"--count", "3", "build", "x"}, "run:build", {"x"}, "", "", 3, false},
      {{"--count=3", "-v", "build"}, "run:build", {}, "", "", 3, false},
      {{"--out", "o", "build"}, "run:build", {}, "", "o", 0, false},
      {{"-o", "o", "build", "-d", "d"}, "run:build", {}, "d", "o", 0, false},
      {{"--out=o", "build"}, "run:build", {}, "", "o", 0, false},
      {{"--fast", "build", "x"}, "run:build", {"x"}, "", "", 0, true},
      {{"build", "--", "--nosuch"}, "run:build", {"--nosuch"}, "", "", 0, false},
  };
  for (const auto& c : ran) {
    Tree t;
    // These are added only to build, so the root alone does not declare them. The rows check that
    // they still parse when they come first.
    t.child->PersistentFlags().String("out", "o", "", "where to");
    t.child->PersistentFlags().Bool("fast", "", false, "hurry");
    ASSERT_FALSE(t.Exec(c.args)) << ::testing::PrintToString(c.args) << t.err.str();
    ASSERT_FALSE(t.calls.empty()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.calls.back(), c.step) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.seenArgs, c.positional) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.seenDir, c.dir) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.child->Flags().Lookup("out")->StringValue(), c.out) << ::testing::PrintToString(c.args);
    // count is read through the root. The persistent flag holds the parsed value even when build
    // is the command that ran.
    EXPECT_EQ(t.root->Flags().Lookup("count")->IntValue(), c.count) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.child->Flags().Lookup("fast")->BoolValue(), c.fast) << ::testing::PrintToString(c.args);
  }
}

TEST(CliCommand, VersionOnEveryCommand) {
  Tree t;
  ASSERT_FALSE(t.Exec({"--version"}));
  // The version line uses the command's own name, not its full path, as "build version" below
  // shows.
  EXPECT_EQ(t.out.str(), "Tool version 1.2.3\n");
  Tree u;
  ASSERT_FALSE(u.Exec({"build", "--version"}));
  EXPECT_EQ(u.out.str(), "build version 1.2.3\n");
  EXPECT_TRUE(t.calls.empty());
  // -v belongs to --verbose, so the version flag has no short form.
  EXPECT_EQ(t.root->Flags().Lookup("version")->Shorthand(), "");
}

TEST(CliCommand, HelpFlagAndHelpCommandPrintTheSameText) {
  Tree t;
  ASSERT_FALSE(t.Exec({"--help"}));
  Tree u;
  ASSERT_FALSE(u.Exec({"help"}));
  // --help and the help command produce identical text and run no steps.
  EXPECT_EQ(t.out.str(), u.out.str());
  EXPECT_TRUE(t.calls.empty());
  // Flags are listed in name order rather than declaration order, since count was declared last.
  // The built-in help, version and completion entries join the user's own.
  EXPECT_EQ(t.out.str(),
            "Tool does things.\n\n"
            "Usage:\n"
            "  Tool [flags]\n"
            "  Tool [command]\n\n"
            "Available Commands:\n"
            "  build       Build the thing\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  help        Help about any command\n\n"
            "Flags:\n"
            "      --count int    how many\n"
            "  -d, --dir string   the folder\n"
            "  -h, --help         help for Tool\n"
            "  -v, --verbose      more output\n"
            "      --version      version for Tool\n\n"
            "Use \"Tool [command] --help\" for more information about a command.\n");

  Tree w;
  ASSERT_FALSE(w.Exec({"help", "build"}));
  // build's own "dir" is a local flag, and the root's shadowed "dir" is left out of Global Flags.
  // Each section aligns its own column: the widest entry in Flags is "--dir string", while Global
  // Flags is only as wide as "--count int".
  EXPECT_EQ(w.out.str(),
            "Build the thing\n\n"
            "Usage:\n"
            "  Tool build [flags]\n\n"
            "Flags:\n"
            "  -d, --dir string   the build folder\n"
            "  -h, --help         help for build\n"
            "      --version      version for build\n\n"
            "Global Flags:\n"
            "      --count int   how many\n"
            "  -v, --verbose     more output\n");
}

TEST(CliCommand, HelpTopicsAndHiddenCommandsInTheLists) {
  Tree t;
  auto topic = std::make_unique<Command>();
  topic->Use = "environment";
  topic->Short = "About the environment";
  t.root->AddCommand(std::move(topic));
  auto hidden = std::make_unique<Command>();
  hidden->Use = "internal-debugging";
  hidden->Hidden = true;
  hidden->RunE = [](Command&, const std::vector<std::string>&) { return support::error(); };
  t.root->AddCommand(std::move(hidden));
  ASSERT_FALSE(t.Exec({"--help"}));
  const std::string out = t.out.str();
  // A hidden command is not listed but still widens the name column.
  EXPECT_NE(out.find("\n\nAvailable Commands:\n  build" + std::string(14, ' ') + "Build the thing\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("internal-debugging"), std::string::npos);
  // A command with no run step and no sub-commands is listed as a help topic, under its full path.
  EXPECT_EQ(out.find("  environment"), std::string::npos) << "a topic is not an available command";
  EXPECT_NE(out.find("\n\nAdditional help topics:\n  Tool environment" + std::string(8, ' ') +
                     "About the environment\n\nUse \"Tool [command] --help\""),
            std::string::npos)
      << out;
}

TEST(CliCommand, UsageLayoutReplacesHeadingAndFlagTitle) {
  Tree t;
  UsageLayout layout;
  layout.heading = "Example usage:\n> tool --go\n  ";
  layout.localFlagsTitle = "All flags:";
  // The layout is set on the root and still shapes build's help. The heading replaces the usage
  // lines word for word, and the Global Flags title stays as it was.
  t.root->SetUsageLayout(layout);
  ASSERT_FALSE(t.Exec({"build", "--help"}));
  EXPECT_TRUE(t.out.str().starts_with("Build the thing\n\nExample usage:\n> tool --go\n  \n\nAll flags:\n"))
      << t.out.str();
  EXPECT_NE(t.out.str().find("\n\nGlobal Flags:\n"), std::string::npos);
}

TEST(CliCommand, CompletionScriptsAndCandidates) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    Tree t;
    t.root->CompletionProgram = "tool";
    ASSERT_FALSE(t.Exec({"completion", shell}));
    EXPECT_NE(t.out.str().find("tool"), std::string::npos) << shell;
    EXPECT_NE(t.out.str().find("__complete"), std::string::npos) << shell;
    // The completion command runs without the root's persistent hook, PreRunE or RunE.
    EXPECT_TRUE(t.calls.empty()) << "completion must not run the program's own steps";
  }
  Tree t;
  ASSERT_FALSE(t.Exec({"__complete", "b"}));
  // Each candidate is printed as name, tab, description, followed by a directive line. "b" matches
  // only build.
  EXPECT_EQ(t.out.str(), "build\tBuild the thing\n:4\n");
  Tree u;
  ASSERT_FALSE(u.Exec({"__complete", "build", "--d"}));
  // Under build, "--d" completes to build's own "dir" with build's own description.
  EXPECT_EQ(u.out.str(), "--dir\tthe build folder\n:4\n");
  Tree v;
  ASSERT_FALSE(v.Exec({"__completeNoDesc", "--ver"}));
  // The NoDesc form prints the names alone. Both flags that start with "--ver" are offered.
  EXPECT_EQ(v.out.str(), "--verbose\n--version\n:4\n");
}

}  // namespace
}  // namespace quorvex::cli
