#include "support/cli/command.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "support/defer.h"
#include "support/exit_error.h"
#include "support/format.h"
#include "support/suggest.h"

namespace quorvex::cli {

using support::error;
using support::Errorf;

namespace {

constexpr size_t kMinNamePadding = 11;

std::string TrimRight(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

std::string RightPad(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// A word that may name a command or be an argument: neither empty nor
// starting with "-".
bool IsWord(const std::string& s) {
  return !s.empty() && s[0] != '-';
}

// How many words of `args` the one at `i` stands for while the command is
// looked for: a flag with its value when `flags` reads it so; a flag that
// `flags` does not declare is a mistake of its own, so the word after it is
// read as it would be without it (the parse then names the flag).
size_t WordsOf(const std::vector<std::string>& args, size_t i, const FlagSet& flags) {
  if (!FlagSet::IsFlagWord(args[i])) return 1;
  auto taken = flags.WordsTaken(args, i);
  return taken.ok() ? *taken : 1;
}

// The words of a command line that are neither flags nor flag values.
std::vector<std::string> StripFlags(const std::vector<std::string>& args, const FlagSet& flags) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size() && args[i] != "--"; i += WordsOf(args, i, flags)) {
    if (IsWord(args[i])) words.push_back(args[i]);
  }
  return words;
}

// `args` without the first word `x` that is not a flag or a flag's value.
std::vector<std::string> ArgsMinusFirst(const std::vector<std::string>& args, const std::string& x,
                                        const FlagSet& flags) {
  for (size_t i = 0; i < args.size() && args[i] != "--"; i += WordsOf(args, i, flags)) {
    if (IsWord(args[i]) && args[i] == x) {
      std::vector<std::string> out(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      return out;
    }
  }
  return args;
}

}  // namespace

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

std::string Command::Name() const {
  auto space = Use.find(' ');
  return space == std::string::npos ? Use : Use.substr(0, space);
}

std::string Command::CommandPath() const {
  return parent_ ? parent_->CommandPath() + " " + Name() : Name();
}

std::string Command::NameAndAliases() const {
  std::string out = Name();
  for (const auto& a : Aliases) out += ", " + a;
  return out;
}

Command& Command::Root() {
  return parent_ ? parent_->Root() : *this;
}

bool Command::IsAvailableCommand() const {
  if (!Deprecated.empty() || Hidden) return false;
  if (parent_ && Name() == "help" && builtIn_) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::IsAdditionalHelpTopicCommand() const {
  if (Runnable() || !Deprecated.empty() || Hidden) return false;
  return std::all_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAdditionalHelpTopicCommand(); });
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->IsAvailableCommand(); });
}

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

Command* Command::FindChild(const std::string& word) const {
  for (const auto& c : children_) {
    if (c->Name() == word) return c.get();
    for (const auto& a : c->Aliases) {
      if (a == word) return c.get();
    }
  }
  return nullptr;
}

void Command::MergePersistentFlags() {
  flags_.AddFlagSet(persistent_);
  for (Command* p = parent_; p; p = p->parent_) flags_.AddFlagSet(p->persistent_);
}

FlagSet& Command::Flags() {
  MergePersistentFlags();
  return flags_;
}

FlagSet Command::LocalFlags() {
  MergePersistentFlags();
  FlagSet inherited;
  for (Command* p = parent_; p; p = p->parent_) inherited.AddFlagSet(p->persistent_);
  FlagSet local;
  for (const auto& f : flags_.Sorted()) {
    // A flag is local when it is not a parent's, or when it shadows one.
    Flag* parents = inherited.Lookup(f->Name());
    if (parents != f.get()) local.AddFlag(f);
  }
  local.AddFlagSet(persistent_);
  return local;
}

FlagSet Command::InheritedFlags() {
  FlagSet local = LocalFlags();
  FlagSet inherited;
  for (Command* p = parent_; p; p = p->parent_) {
    for (const auto& f : p->persistent_.Sorted()) {
      if (!local.Lookup(f->Name())) inherited.AddFlag(f);
    }
  }
  return inherited;
}

const UsageLayout& Command::Layout() const {
  static const UsageLayout kDefault;
  for (const Command* c = this; c; c = c->parent_) {
    if (c->layout_) return *c->layout_;
  }
  return kDefault;
}

bool Command::SilencedUsage() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->SilenceUsage) return true;
  }
  return false;
}

bool Command::SilencedErrors() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->SilenceErrors) return true;
  }
  return false;
}

size_t Command::Padding(const std::function<size_t(const Command&)>& width) const {
  // Every sub-command counts, hidden ones too, except the completion request
  // commands, which exist only while a shell asks for candidates.
  size_t padding = kMinNamePadding;
  for (const auto& c : children_) {
    if (!(c->builtIn_ && c->Hidden)) padding = std::max(padding, width(*c));
  }
  return padding;
}

std::string Command::UsageString() {
  const UsageLayout& layout = Layout();
  std::string out;
  if (layout.heading.empty()) {
    out += "Usage:";
    if (Runnable()) {
      std::string useLine = parent_ ? parent_->CommandPath() + " " + Use : Use;
      if (Flags().HasAvailableFlags() && useLine.find("[flags]") == std::string::npos) useLine += " [flags]";
      out += "\n  " + useLine;
    }
  } else {
    out += layout.heading;
  }
  const bool subs = HasAvailableSubCommands();
  if (subs) out += "\n  " + CommandPath() + " [command]";
  if (!Aliases.empty()) out += "\n\nAliases:\n  " + NameAndAliases();
  if (!Example.empty()) out += "\n\nExamples:\n" + Example;
  if (subs) {
    const size_t padding = Padding([](const Command& c) { return c.Name().size(); });
    out += "\n\nAvailable Commands:";
    for (Command* c : Commands()) {
      if (c->IsAvailableCommand() || c->Name() == "help") out += "\n  " + RightPad(c->Name(), padding) + " " + c->Short;
    }
  }
  if (FlagSet local = LocalFlags(); local.HasAvailableFlags()) {
    out += "\n\n" + layout.localFlagsTitle + "\n" + TrimRight(local.FlagUsages());
  }
  if (FlagSet inherited = InheritedFlags(); inherited.HasAvailableFlags()) {
    out += "\n\n" + layout.inheritedFlagsTitle + "\n" + TrimRight(inherited.FlagUsages());
  }
  std::vector<Command*> topics;
  for (Command* c : Commands()) {
    if (c->IsAdditionalHelpTopicCommand()) topics.push_back(c);
  }
  if (!topics.empty()) {
    const size_t padding = Padding([](const Command& c) { return c.CommandPath().size(); });
    out += "\n\nAdditional help topics:";
    for (Command* c : topics) out += "\n  " + RightPad(c->CommandPath(), padding) + " " + c->Short;
  }
  if (subs) out += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  out += "\n";
  return out;
}

std::string Command::HelpString() {
  std::string out;
  const std::string& text = Long.empty() ? Short : Long;
  if (!text.empty()) out += TrimRight(text) + "\n\n";
  if (Runnable() || HasSubCommands()) out += UsageString();
  return out;
}

void Command::InitDefaultHelpFlag() {
  if (!Flags().Lookup("help")) flags_.Bool("help", flags_.ShorthandLookup('h') ? "" : "h", false, "help for " + Name());
}

void Command::InitDefaultVersionFlag() {
  if (Version.empty() || Flags().Lookup("version")) return;
  flags_.Bool("version", flags_.ShorthandLookup('v') ? "" : "v", false, "version for " + Name());
}

void Command::InitDefaultCommands() {
  if (!HasSubCommands()) return;
  if (!FindChild("help")) AddHelpCommand(*this);
  if (!FindChild("completion")) AddCompletionCommand(*this);
}

std::string Command::FindSuggestions(const std::string& word) const {
  // Guesses come in the order the commands were added.
  std::vector<std::string> names;
  for (const auto& c : children_) {
    if (c->IsAvailableCommand()) names.push_back(c->Name());
  }
  names = support::Suggest(word, names);
  if (names.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (const auto& n : names) out += "\t" + n + "\n";
  return out;
}

FlagSet Command::TreeFlags() {
  FlagSet all;
  all.AddFlagSet(Flags());
  for (const auto& c : children_) all.AddFlagSet(c->TreeFlags());
  return all;
}

void Command::InitDefaultFlagsOfTree() {
  InitDefaultHelpFlag();
  InitDefaultVersionFlag();
  for (const auto& c : children_) c->InitDefaultFlagsOfTree();
}

support::Result<Command::Found> Command::Find(const std::vector<std::string>& args) {
  Command* cmd = this;
  std::vector<std::string> rest = args;
  while (true) {
    const FlagSet flags = cmd->TreeFlags();
    auto words = StripFlags(rest, flags);
    if (words.empty()) break;
    Command* next = cmd->FindChild(words[0]);
    if (!next) break;
    rest = ArgsMinusFirst(rest, words[0], flags);
    cmd = next;
  }
  // Only the root refuses words that name no sub-command; below it they are
  // the command's arguments.
  if (!cmd->parent_ && cmd->HasSubCommands()) {
    const FlagSet flags = cmd->TreeFlags();
    auto words = StripFlags(rest, flags);
    if (!words.empty()) {
      // A flag that no command declares is the mistake to name, wherever it
      // stands: the word it seems to leave over may be what was meant as its
      // value.
      if (error undeclared = flags.Undeclared(rest)) return undeclared;
      return Errorf("unknown command %q for %q%s", words[0], cmd->CommandPath(), cmd->FindSuggestions(words[0]));
    }
  }
  return Found{cmd, rest};
}

error Command::ParseFlags(const std::vector<std::string>& args, std::ostream& err) {
  if (!Deprecated.empty()) err << "Command " << support::Quote(Name()) << " is deprecated, " << Deprecated << "\n";
  InitDefaultHelpFlag();
  InitDefaultVersionFlag();
  std::string notices;
  error parseErr = DisableFlagParsing ? error() : Flags().Parse(args, notices);
  if (!parseErr && !notices.empty()) err << notices;
  return parseErr;
}

error Command::RunSteps(const std::vector<std::string>& args, std::ostream& out) {
  auto wantHelp = [&] {
    out << HelpString();
    return error();
  };
  if (auto help = flags_.GetBool("help"); help.ok() && *help) return wantHelp();
  if (!Version.empty()) {
    if (auto version = flags_.GetBool("version"); version.ok() && *version) {
      out << Name() << " version " << Version << "\n";
      return nullptr;
    }
  }
  if (!Runnable()) return wantHelp();

  const std::vector<std::string>& positional = DisableFlagParsing ? args : flags_.Args();
  if (!builtIn_) {
    for (Command* p = this; p; p = p->parent_) {
      if (p->PersistentPreRunE) {
        QVX_TRY(p->PersistentPreRunE(*this, positional));
        break;
      }
    }
    if (PreRunE) {
      QVX_TRY(PreRunE(*this, positional));
    }
  }
  return RunE(*this, positional);
}

std::ostream& Command::OutOrStdout() {
  Command& root = Root();
  return root.out_ ? *root.out_ : std::cout;
}

std::ostream& Command::ErrOrStderr() {
  Command& root = Root();
  return root.err_ ? *root.err_ : std::cerr;
}

error Command::Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (parent_) return Root().Execute(args, out, err);
  support::Defer forgetStreams([this] { out_ = err_ = nullptr; });
  out_ = &out;
  err_ = &err;
  InitDefaultCommands();
  // Every command's help and version switches are known while the command
  // is looked for, so that the word after them is not read as their value.
  InitDefaultFlagsOfTree();
  auto found = Find(args);
  if (!found.ok()) {
    if (!SilencedErrors()) {
      err << "Error: " << found.err().Error() << "\n";
      err << UsageHint();
    }
    return found.err();
  }
  Command& cmd = *found->cmd;
  // A command line the flags cannot read always points at the help: a
  // mistyped flag is as much a usage error as a mistyped command.
  if (error parseErr = cmd.ParseFlags(found->args, err)) {
    cmd.ReportError(parseErr, err, true);
    return parseErr;
  }
  error result = cmd.RunSteps(found->args, out);
  // A failure that was already reported ends the command without more words.
  const auto* exit = support::AsExitError(result);
  if (result && !(exit && exit->reported)) cmd.ReportError(result, err, false);
  return result;
}

std::string Command::UsageHint() {
  return "Run '" + CommandPath() + " --help' for usage.\n";
}

void Command::ReportError(const error& result, std::ostream& stream, bool usageHint) {
  if (!SilencedErrors()) stream << "Error: " << result.Error() << "\n";
  if (!SilencedUsage()) {
    stream << UsageString() << "\n";
  } else if (usageHint && !SilencedErrors()) {
    stream << UsageHint();
  }
}

}  // namespace quorvex::cli
