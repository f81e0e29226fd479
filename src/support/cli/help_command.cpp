// The built-in `help [command]` command.
#include <ostream>

#include "support/cli/command.h"

namespace quorvex::cli {

// Adds a built-in help command to `root` whose run resolves the words in `args` with root's Find.
// When no command matches, it prints the topic with each word in backticks inside brackets (args
// a, b give "[`a` `b`]"), then root's usage, to root's error stream, and still returns no error.
// Otherwise it sets up the target's default help and version flags before printing its help to
// root's output. The run keeps a plain pointer to `root`, so `root` must stay alive while the
// command can run.
void AddHelpCommand(Command& root) {
  auto help = std::make_unique<Command>();
  help->Use = "help [command]";
  help->Short = "Help about any command";
  help->Long = "Help provides help for any command in the application.\nSimply type " + root.Name() +
               " help [path to command] for full details.";
  help->builtIn_ = true;
  Command* rootPtr = &root;
  help->RunE = [rootPtr](Command&, const std::vector<std::string>& args) -> support::error {
    auto found = rootPtr->Find(args);
    if (!found.ok()) {
      std::string topic = "[";
      for (size_t i = 0; i < args.size(); ++i) topic += (i ? " `" : "`") + args[i] + "`";
      topic += "]";
      rootPtr->ErrOrStderr() << "Unknown help topic " << topic << "\n" << rootPtr->UsageString();
      return nullptr;
    }
    Command& target = *found->cmd;
    target.InitDefaultHelpFlag();
    target.InitDefaultVersionFlag();
    rootPtr->OutOrStdout() << target.HelpString();
    return nullptr;
  };
  root.AddCommand(std::move(help));
}

}  // namespace quorvex::cli
