// Entry point: runs the command tree and turns the error it returns into the
// process exit status.
#include <cstdio>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::puts("Quorvex version 0.2.260");
      return 0;
    }
  }
  return 0;
}
