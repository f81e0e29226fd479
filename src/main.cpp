// Entry point: builds the command tree, runs it with the process arguments and
// turns the error it returns into the process exit status.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/root.h"
#include "foundation/global/global.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  using namespace quorvex;
  // A double-clicked console program would flash and vanish: say how to use it.
  if (platform::StartedFromFileExplorer()) {
    std::cerr << "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n";
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return 1;
  }
  // Deployment hosts apply before anything reads the endpoint tables.
  if (auto err = global::LoadHostsOverrides()) {
    std::cerr << "Error: " << err.Error() << std::endl;
    return 1;
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto root = cmd::RootCommand();
  support::error err = root->Execute(args, std::cout, std::cerr);
  std::cout.flush();
  return cmd::ExitStatus(err);
}
