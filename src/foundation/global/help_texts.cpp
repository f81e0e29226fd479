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

}  // namespace quorvex::global
