// The root command's help texts and usage template.
#include <string>

#include "foundation/global/global.h"
#include "foundation/terminal/terminal_helper.h"
#include "support/format.h"

namespace quorvex::global {

namespace {

// The help texts get a console helper of their own, without a logger, built
// at the first use (start-up), so CI at that moment decides their colours.
const terminal::TerminalHelper& HelpTerminal() {
  static const terminal::TerminalHelper helper = terminal::NewTerminalHelper();
  return helper;
}

}  // namespace

const std::string& UsageExample() {
  static const std::string text = "Example usage:\n" + HelpTerminal().TermPre() + " " + std::string(ProductWord) +
                                  " --user <username> --key <accesskey>";
  return text;
}

const std::string& LongHelp() {
  static const std::string text =
      support::Sprintf("%s - %s\n\nFor more information, please visit the documentation: %s", "Quorvex",
                       "Quorvex CLI is a command line client to interact and run tests on Quorvex and provides a host "
                       "of other useful features that accelerate test execution",
                       HelpTerminal().Link(GettingStartedURL));
  return text;
}

const std::string& UsageTemplate() {
  static const std::string text =
      UsageExample() +
      "\n  {{if .HasAvailableSubCommands}}\n"
      "  {{.CommandPath}} [command]{{end}}{{if gt (len .Aliases) 0}}\n\n"
      "Aliases:\n"
      "  {{.NameAndAliases}}{{end}}{{if .HasExample}}\n\n"
      "Examples:\n"
      "{{.Example}}{{end}}{{if .HasAvailableSubCommands}}\n\n"
      "Available Commands:{{range .Commands}}{{if (or .IsAvailableCommand (eq .Name \"help\"))}}\n"
      "  {{rpad .Name .NamePadding }} {{.Short}}{{end}}{{end}}{{end}}{{if .HasAvailableLocalFlags}}\n\n"
      "All flags:\n"
      "{{.LocalFlags.FlagUsages | trimTrailingWhitespaces}}{{end}}{{if .HasAvailableInheritedFlags}}\n\n"
      "Global Flags:\n"
      "{{.InheritedFlags.FlagUsages | trimTrailingWhitespaces}}{{end}}{{if .HasHelpSubCommands}}\n\n"
      "Additional help topics:{{range .Commands}}{{if .IsAdditionalHelpTopicCommand}}\n"
      "  {{rpad .CommandPath .CommandPathPadding}} {{.Short}}{{end}}{{end}}{{end}}{{if .HasAvailableSubCommands}}\n\n"
      "Use \"{{.CommandPath}} [command] --help\" for more information about a command.{{end}}\n";
  return text;
}

}  // namespace quorvex::global
