// The shell-completion command: "completion <shell>" prints a script that the
// shell loads; the script asks the program itself for candidates through the
// hidden "__complete" command (one candidate per line, "word<TAB>description",
// then a line ":<directive>": 0 lets the shell also offer files, 4 does not).
#include <cctype>
#include <ostream>

#include "support/cli/command.h"
#include "support/format.h"

namespace quorvex::cli {

namespace {

// Directive numbers for the last line that Complete writes. Every script below drops lines that
// start with ':' before it uses the candidates.
constexpr int kDirectiveDefault = 0;
constexpr int kDirectiveNoFiles = 4;

// Makes a shell function name by replacing each byte that is not a letter or digit with '_', e.g.
// "my-tool.v2" gives "my_tool_v2".
std::string Identifier(const std::string& program) {
  std::string out;
  for (char c : program) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// The program is run again with the words after its name, up to and including the one under the
// cursor, so the last argument Complete sees is the word being typed. A failing run leaves no
// candidates. Each candidate is cut at its first tab, which drops the description. "-o default"
// lets bash use its own completion when nothing is offered.
std::string BashScript(const std::string& prog, bool descriptions) {
  const std::string fn = "__" + Identifier(prog) + "_complete";
  const std::string sub = descriptions ? "__complete" : "__completeNoDesc";
  return "# bash completion for " + prog + "\n" + fn +
         "() {\n"
         "    local IFS=$'\\n' line out\n"
         "    out=$(\"${COMP_WORDS[0]}\" " +
         sub +
         " \"${COMP_WORDS[@]:1:$COMP_CWORD}\" 2>/dev/null) || return\n"
         "    COMPREPLY=()\n"
         "    for line in $out; do\n"
         "        [[ $line == :* ]] && continue\n"
         "        COMPREPLY+=(\"${line%%$'\\t'*}\")\n"
         "    done\n"
         "}\n"
         "complete -o default -F " +
         fn + " " + prog + "\n";
}

// words[2,$CURRENT] passes the words after the program through the current one. Colons are escaped
// before the first tab becomes ':', because _describe reads "word:description" pairs.
std::string ZshScript(const std::string& prog, bool descriptions) {
  const std::string fn = "_" + Identifier(prog);
  const std::string sub = descriptions ? "__complete" : "__completeNoDesc";
  return "#compdef " + prog + "\n" + fn +
         "() {\n"
         "    local -a lines candidates\n"
         "    local line\n"
         "    lines=(\"${(@f)$(${words[1]} " +
         sub +
         " \"${(@)words[2,$CURRENT]}\" 2>/dev/null)}\")\n"
         "    for line in $lines; do\n"
         "        [[ $line == :* ]] && continue\n"
         "        line=${line//:/\\\\:}\n"
         "        candidates+=(\"${line/$'\\t'/:}\")\n"
         "    done\n"
         "    _describe 'command' candidates\n"
         "}\n"
         "compdef " +
         fn + " " + prog + "\n";
}

// Fish is given the tokens before the cursor without the program name, plus the current token. The
// -f option keeps file names out of its suggestions.
std::string FishScript(const std::string& prog, bool descriptions) {
  const std::string fn = "__" + Identifier(prog) + "_complete";
  const std::string sub = descriptions ? "__complete" : "__completeNoDesc";
  return "# fish completion for " + prog +
         "\n"
         "function " +
         fn +
         "\n"
         "    set -l args (commandline -opc)[2..-1] (commandline -ct)\n"
         "    " +
         prog + " " + sub +
         " $args 2>/dev/null | string match -v -r '^:'\n"
         "end\n"
         "complete -c " +
         prog + " -f -a '(" + fn + ")'\n";
}

// When the word being completed is empty, a literal "" is appended so the program still receives a
// final word, which Complete reads as an empty prefix. A line without a description uses the word
// itself as the tooltip.
std::string PowerShellScript(const std::string& prog, bool descriptions) {
  const std::string sub = descriptions ? "__complete" : "__completeNoDesc";
  return "# powershell completion for " + prog +
         "\n"
         "Register-ArgumentCompleter -Native -CommandName '" +
         prog +
         "' -ScriptBlock {\n"
         "    param($wordToComplete, $commandAst, $cursorPosition)\n"
         "    $words = @($commandAst.CommandElements | Select-Object -Skip 1 | ForEach-Object { $_.ToString() })\n"
         "    if ($wordToComplete -eq '') { $words += '\"\"' }\n"
         "    foreach ($line in (& '" +
         prog + "' " + sub +
         " @words 2>$null)) {\n"
         "        if ($line.StartsWith(':')) { continue }\n"
         "        $parts = $line -split \"`t\", 2\n"
         "        $desc = if ($parts.Length -gt 1) { $parts[1] } else { $parts[0] }\n"
         "        [System.Management.Automation.CompletionResult]::new($parts[0], $parts[0], 'ParameterValue', $desc)\n"
         "    }\n"
         "}\n";
}

// Lists the candidates for the last word of `words` (the word being typed).
void Complete(Command& root, std::vector<std::string> words, bool descriptions) {
  std::ostream& out = root.OutOrStdout();
  std::string typed = words.empty() ? "" : words.back();
  // The PowerShell script sends "" for an empty word under the cursor; as an empty prefix it
  // matches every candidate.
  if (typed == "\"\"") typed.clear();
  if (!words.empty()) words.pop_back();
  Command* cmd = &root;
  // The words before the typed one choose the command. If Find refuses them, the candidates come
  // from the root.
  if (auto found = root.Find(words); found.ok()) cmd = found->cmd;
  auto line = [&](const std::string& word, const std::string& description) {
    out << word;
    if (descriptions && !description.empty()) out << '\t' << description;
    out << '\n';
  };
  // Flag candidates: typed "--v" lists "--verbose" and "--version" where they are declared, while
  // "-v" matches only short forms, because no "--name" starts with "-v". A bare "-" matches both
  // forms.
  if (typed.starts_with("-")) {
    // The default help and version flags are declared here first, so that they can be offered.
    cmd->InitDefaultHelpFlag();
    cmd->InitDefaultVersionFlag();
    for (const auto& f : cmd->Flags().Sorted()) {
      if (f->Hidden()) continue;
      if (("--" + f->Name()).starts_with(typed)) line("--" + f->Name(), f->Usage());
      if (!typed.starts_with("--") && !f->Shorthand().empty() && ("-" + f->Shorthand()).starts_with(typed)) {
        line("-" + f->Shorthand(), f->Usage());
      }
    }
    // Directive 4 after flag candidates tells the shell not to add file names.
    out << ':' << kDirectiveNoFiles << '\n';
    return;
  }
  // A value for the flag just before: leave it to the shell.
  if (!words.empty() && words.back().starts_with("-") && words.back().find('=') == std::string::npos) {
    const std::string& prev = words.back();
    Flag* f = prev.starts_with("--") ? cmd->Flags().Lookup(prev.substr(2))
                                     : (prev.size() == 2 ? cmd->Flags().ShorthandLookup(prev[1]) : nullptr);
    if (f && f->NoOptDefVal().empty()) {
      // With no candidates and directive 0, the shell completes the value itself, e.g. a file name
      // after "--output".
      out << ':' << kDirectiveDefault << '\n';
      return;
    }
  }
  for (Command* c : cmd->Commands()) {
    // help is offered by name even where IsAvailableCommand would leave it out.
    if ((c->IsAvailableCommand() || c->Name() == "help") && c->Name().starts_with(typed)) line(c->Name(), c->Short);
  }
  // File names are suppressed only where sub-commands are offered, so a leaf command lets the
  // shell complete its positional arguments.
  out << ':' << (cmd->HasAvailableSubCommands() ? kDirectiveNoFiles : kDirectiveDefault) << '\n';
}

}  // namespace

void AddCompletionCommand(Command& root) {
  // The steps below capture this pointer. The commands they belong to live inside the root's tree,
  // so they run only while the root exists.
  Command* rootPtr = &root;
  auto completion = std::make_unique<Command>();
  completion->Use = "completion";
  completion->Short = "Generate the autocompletion script for the specified shell";
  completion->Long = "Generate the autocompletion script for " + root.Name() +
                     " for the specified shell.\nSee each sub-command's help for details on how to use the "
                     "generated script.\n";
  completion->builtIn_ = true;

  struct Shell {
    const char* name;
    const char* howTo;
    std::string (*script)(const std::string&, bool);
  };
  const Shell shells[] = {
      {"bash", "To load completions in your current shell session:\n\n\tsource <(%[1]s completion bash)\n", BashScript},
      {"fish", "To load completions in your current shell session:\n\n\t%[1]s completion fish | source\n", FishScript},
      {"powershell",
       "To load completions in your current shell session:\n\n\t%[1]s completion powershell | Out-String | "
       "Invoke-Expression\n",
       PowerShellScript},
      {"zsh", "To load completions in your current shell session:\n\n\tsource <(%[1]s completion zsh)\n", ZshScript},
  };
  for (const Shell& shell : shells) {
    auto sub = std::make_unique<Command>();
    sub->Use = shell.name;
    sub->Short = std::string("Generate the autocompletion script for ") + shell.name;
    // Read once, at set-up: CompletionProgram must be set on the root before this function is
    // called, or the scripts and help texts use the root's name.
    const std::string prog = root.CompletionProgram.empty() ? root.Name() : root.CompletionProgram;
    std::string howTo = shell.howTo;
    // Replaces every five-byte "%[1]s" with the program name, e.g. "source <(%[1]s completion
    // bash)" becomes "source <(tool completion bash)".
    for (size_t at; (at = howTo.find("%[1]s")) != std::string::npos;) howTo.replace(at, 5, prog);
    sub->Long = std::string("Generate the autocompletion script for the ") + shell.name + " shell.\n\n" + howTo;
    sub->builtIn_ = true;
    sub->Flags().Bool("no-descriptions", "", false, "disable completion descriptions");
    auto script = shell.script;
    // The script goes to the root's stream of the running Execute. If GetBool fails, descriptions
    // stay on.
    sub->RunE = [rootPtr, script, prog](Command& self, const std::vector<std::string>&) -> support::error {
      auto noDesc = self.Flags().GetBool("no-descriptions");
      rootPtr->OutOrStdout() << script(prog, !(noDesc.ok() && *noDesc));
      return nullptr;
    };
    completion->AddCommand(std::move(sub));
  }
  root.AddCommand(std::move(completion));

  // The two hidden entry points differ only in whether Complete writes descriptions.
  // DisableFlagParsing hands the typed words, dashes included, to Complete unparsed.
  for (bool descriptions : {true, false}) {
    auto complete = std::make_unique<Command>();
    complete->Use = descriptions ? "__complete" : "__completeNoDesc";
    complete->Short = "Request completion choices for the specified command-line";
    complete->Hidden = true;
    complete->DisableFlagParsing = true;
    complete->builtIn_ = true;
    complete->RunE = [rootPtr, descriptions](Command&, const std::vector<std::string>& args) -> support::error {
      Complete(*rootPtr, args, descriptions);
      return nullptr;
    };
    root.AddCommand(std::move(complete));
  }
}

}  // namespace quorvex::cli
