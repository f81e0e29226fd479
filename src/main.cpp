// Entry point: the explicit start-up of the process, the signal bridge, the
// command tree run with the process arguments, and the error it returns
// turned into the process exit status.
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/init_process.h"
#include "cmd/interrupts.h"
#include "cmd/root.h"
#include "foundation/global/global.h"
#include "platform/console.h"
#include "platform/console_output.h"
#include "platform/running_children.h"
#include "platform/signals.h"
#include "platform/staged_files.h"
#include "platform/system.h"
#include "support/start_thread.h"

int main(int argc, char** argv) {
  using namespace quorvex;
  cmd::InitProcess();
  // A double-clicked console program would flash and vanish: say how to use it.
  if (platform::StartedFromFileExplorer()) {
    (void)platform::WriteOutput(stderr,
                                "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return 1;
  }
  // Deployment hosts apply before anything reads the endpoint tables.
  if (auto err = global::LoadHostsOverrides()) {
    (void)platform::WriteOutput(stderr, "Error: " + err.Error() + "\n");
    return 1;
  }

  // The one place where an interrupt, terminate or hang-up signal, or an
  // output that can no longer be written, becomes cancellation: the policy
  // (cmd::Interrupts) cancels the root context that every step is handed on
  // the first; the steps decide what an interrupt means for them. When it
  // says the process must end at once (a second interrupt, once the job's
  // due abort is settled; a closed output outside a run), every program it
  // started (tunnels and commands) ends with it, and what the run staged in
  // the project is removed: the user has stopped waiting for a graceful end.
  cmd::Interrupts interrupts;
  auto bridge = platform::SignalBridge::Start();
  std::thread watcher;
  if (bridge.ok()) {
    auto started = support::StartThread([signals = (*bridge)->channel(), &interrupts] {
      for (;;) {
        std::optional<platform::BridgeMessage> next = signals->Receive();
        if (!next) return;
        if (interrupts.Take(*next) == cmd::Interrupts::Verdict::Continue) continue;
        platform::StopEveryChild();
        platform::RemoveEveryStagedFile();
        std::_Exit(1);
      }
    });
    // Signals nobody would take are no way to run: nothing has begun yet.
    if (!started.ok()) {
      (void)platform::WriteOutput(stderr, "Error: the signal watcher cannot start: " + started.err().Error() + "\n");
      return 1;
    }
    watcher = std::move(*started);
  }

  const std::vector<std::string> args = platform::CommandArguments(argc, argv);
  platform::ConsoleBuffer outBuffer(stdout), errBuffer(stderr);
  std::ostream out(&outBuffer), errors(&errBuffer);
  support::error err = cmd::RootCommand(interrupts)->Execute(args, out, errors);

  // Ending the bridge closes its channel, which ends the watcher.
  if (bridge.ok()) bridge->reset();
  if (watcher.joinable()) watcher.join();
  // Tasks that outlasted their grace period end with the process: what they
  // staged goes with them.
  platform::RemoveEveryStagedFile();
  // Output that could not be written is a failure, whatever the command made
  // of it.
  if (platform::ClosedOutput() != platform::Output::None) return 1;
  return cmd::ExitStatus(err);
}
