// Entry point: the explicit start-up of the process, the signal bridge, the
// command tree run with the process arguments, and the error it returns
// turned into the process exit status.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/init_process.h"
#include "cmd/root.h"
#include "foundation/global/global.h"
#include "platform/console.h"
#include "platform/running_children.h"
#include "platform/signals.h"
#include "platform/staged_files.h"
#include "support/context.h"

int main(int argc, char** argv) {
  using namespace quorvex;
  // A double-clicked console program would flash and vanish: say how to use it.
  if (platform::StartedFromFileExplorer()) {
    std::cerr << "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n";
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return 1;
  }
  cmd::InitProcess();
  // Deployment hosts apply before anything reads the endpoint tables.
  if (auto err = global::LoadHostsOverrides()) {
    std::cerr << "Error: " << err.Error() << std::endl;
    return 1;
  }

  // The one place where an interrupt, terminate or hang-up signal becomes
  // cancellation: the first one cancels the root context that every step is
  // handed; the steps decide what an interrupt means for them. A later
  // interrupt or terminate signal ends the process at once, and every
  // program it started (tunnels and commands) with it, and removes what the
  // run staged in the project: the user has stopped waiting for a graceful
  // end. Further hang-ups come with a closed terminal and change nothing.
  auto [root, cancel] = support::WithCancel(support::Context::Background());
  auto bridge = platform::SignalBridge::Start();
  std::thread watcher;
  if (bridge.ok()) {
    watcher = std::thread([signals = (*bridge)->channel(), &cancel] {
      if (!signals->Receive()) return;
      cancel();
      for (;;) {
        std::optional<int> next = signals->Receive();
        if (!next) return;
        if (platform::IsHangup(*next)) continue;
        platform::StopEveryChild();
        platform::RemoveEveryStagedFile();
        std::cout.flush();
        std::_Exit(1);
      }
    });
  }

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  support::error err = cmd::RootCommand(root)->Execute(args, std::cout, std::cerr);
  std::cout.flush();

  // Ending the bridge closes its channel, which ends the watcher.
  if (bridge.ok()) bridge->reset();
  if (watcher.joinable()) watcher.join();
  cancel();
  // Tasks that outlasted their grace period end with the process: what they
  // staged goes with them.
  platform::RemoveEveryStagedFile();
  return cmd::ExitStatus(err);
}
