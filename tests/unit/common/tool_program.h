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

// A path of the test's as the scripts of faked tools see it: unchanged
// where scripts run; under wine, the Linux path that wine maps it to. What a
// script records of its arguments, and the files a test names in a script,
// are in this form.
std::string ScriptPath(const std::string& path);

// Whether the script of a faked tool that is process `pid` (the script's own
// $$) still runs. Under wine the stand-in's run ends its script a moment
// after the stand-in ends, not with it.
bool ScriptRuns(int pid);

// The file name of a program on the system the tests were built for.
std::string ProgramName(const std::string& base);

}  // namespace quorvex::testing
