// A command tree in the go style: a root with sub-commands, persistent flags
// inherited by every descendant (a descendant's own flag of the same name
// shadows them), a usage text built from a layout that the program chooses,
// the built-in `help` command, `-h/--help`, `--version` and a shell-completion
// command. Execute prints every error that a step returns on the error stream
// (an exit error marked reported excepted) and returns it, so the caller only
// picks an exit status.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "support/cli/flag_set.h"
#include "support/error.h"

namespace quorvex::cli {

class Command;

// The step shape: the command that runs and its positional arguments.
using Step = std::function<support::error(Command& cmd, const std::vector<std::string>& args)>;

// What the usage text looks like. The layout follows the usual one: the
// heading, the command path with "[command]" when there are sub-commands,
// aliases, examples, available commands, the command's own flags, the
// inherited flags, help topics and the closing hint. Sections after the
// heading are preceded by one empty line each and left out when empty.
struct UsageLayout {
  // Printed verbatim in place of the usual "Usage:" line and use line; the
  // "\n  <path> [command]" line follows it when there are sub-commands.
  // Empty: the usual "Usage:\n  <use line>" (use line for runnable commands).
  std::string heading;
  std::string localFlagsTitle = "Flags:";
  std::string inheritedFlagsTitle = "Global Flags:";
};

class Command {
 public:
  std::string Use;    // the first word is the command's name
  std::string Short;  // one line for "Available Commands:"
  std::string Long;   // shown by help above the usage text
  std::string Example;
  std::string Version;  // non-empty: `--version` prints "<name> version <Version>"
  std::string Deprecated;
  std::vector<std::string> Aliases;
  bool Hidden = false;
  // No usage text after an error (inherited: set on the root, holds for all).
  bool SilenceUsage = false;
  // Errors are returned but not printed (inherited like SilenceUsage).
  bool SilenceErrors = false;
  // The command takes its arguments as they are, flags included.
  bool DisableFlagParsing = false;
  // The executable name that completion scripts register (root only); empty:
  // the root's name.
  std::string CompletionProgram;

  Step PersistentPreRunE;  // the nearest one up the tree runs before PreRunE
  Step PreRunE;
  Step RunE;

  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Takes ownership of `child`; returns it for further set-up.
  Command& AddCommand(std::unique_ptr<Command> child);

  std::string Name() const;
  std::string CommandPath() const;
  std::string NameAndAliases() const;
  Command& Root();
  bool Runnable() const { return static_cast<bool>(RunE); }
  bool HasSubCommands() const { return !children_.empty(); }
  bool HasAvailableSubCommands() const;
  bool IsAvailableCommand() const;
  // Neither runnable, deprecated nor hidden, and so are all its sub-commands:
  // listed among the help topics.
  bool IsAdditionalHelpTopicCommand() const;
  // Sub-commands sorted by name.
  std::vector<Command*> Commands() const;
  Command* FindChild(const std::string& word) const;

  // The flags this command parses: its own, its persistent ones and those
  // inherited from its ancestors' persistent sets.
  FlagSet& Flags();
  FlagSet& PersistentFlags() { return persistent_; }
  // The command's own flags (persistent ones included), and those it inherits.
  FlagSet LocalFlags();
  FlagSet InheritedFlags();

  void SetUsageLayout(UsageLayout layout) { layout_ = std::make_unique<UsageLayout>(std::move(layout)); }
  const UsageLayout& Layout() const;

  std::string UsageString();
  std::string HelpString();

  // Runs the command line `args` (without the program name) from this root.
  // Output for the user goes to `out`; errors, usage after errors and notices
  // go to `err`. Returns the error of the step (or of parsing), nil on success
  // and after help or version output.
  support::error Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

  // The command a command line selects, with the remaining arguments.
  struct Found {
    Command* cmd;
    std::vector<std::string> args;
  };
  // Words that follow a flag read as that flag reads them: a flag of this
  // command or of any command under it takes its value, one that none of
  // them declares takes none. At the root, a word that names no sub-command
  // is refused, unless the line holds a flag that no command declares: that
  // flag is named instead.
  support::Result<Found> Find(const std::vector<std::string>& args);

  // Called once before Execute dispatches: adds `help` and `completion` when
  // the root has sub-commands and they are missing.
  void InitDefaultCommands();
  void InitDefaultHelpFlag();
  void InitDefaultVersionFlag();

  std::string FindSuggestions(const std::string& word) const;

  // The streams of the running Execute (standard output and error outside one).
  std::ostream& OutOrStdout();
  std::ostream& ErrOrStderr();

 private:
  void MergePersistentFlags();
  // The flags of this command and of every command under it, the nearer
  // ones first: how a line reads while a sub-command is looked for, so that
  // a sub-command's flag may stand before the sub-command's name.
  FlagSet TreeFlags();
  // InitDefaultHelpFlag and InitDefaultVersionFlag on every command below
  // and including this one.
  void InitDefaultFlagsOfTree();
  // Parses the command's flags; deprecation notices go to `err`.
  support::error ParseFlags(const std::vector<std::string>& args, std::ostream& err);
  // Help, version or the steps, once the flags are parsed.
  support::error RunSteps(const std::vector<std::string>& args, std::ostream& out);
  // "Error: " and the error's text, then the usage (or, where the usage is
  // silenced, the hint that names the help flag) unless `usageHint` is off.
  void ReportError(const support::error& err, std::ostream& stream, bool usageHint);
  // "Run '<command path> --help' for usage." and a line break.
  std::string UsageHint();
  bool SilencedUsage() const;
  bool SilencedErrors() const;
  // The column width of the sub-command lists: the widest sub-command, at
  // least 11.
  size_t Padding(const std::function<size_t(const Command&)>& width) const;

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_;       // own local flags, plus merged persistent ones
  FlagSet persistent_;  // declared persistent on this command
  std::unique_ptr<UsageLayout> layout_;
  std::ostream* out_ = nullptr;  // set on the root while Execute runs
  std::ostream* err_ = nullptr;
  bool builtIn_ = false;  // help, completion: steps of the tree are not run for them
  friend void AddCompletionCommand(Command& root);
  friend void AddHelpCommand(Command& root);
};

// The shell-completion command ("completion bash|zsh|fish|powershell") and the
// hidden command that the scripts call to list candidates.
void AddCompletionCommand(Command& root);
void AddHelpCommand(Command& root);

}  // namespace quorvex::cli
