// The program that stands for a tool a test fakes with a shell script.
#pragma once

#include <string>

namespace quorvex::testing {

// Where scripts run (a POSIX build), the script itself. Under wine, where a
// Windows program cannot run a Linux script, the Windows stand-in that the
// fake service launcher makes for it (tests/fakeservice/launcher.py, /tool):
// run anywhere under any name, it hands its run to the script on the Linux
// side. The same script gives the same program. Empty when the launcher
// could not make one (said on stderr).
std::string ToolProgram(const std::string& script);

// The file name of a program on the system the tests were built for.
std::string ProgramName(const std::string& base);

}  // namespace quorvex::testing
