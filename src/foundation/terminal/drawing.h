// Where the console widgets may draw. Redrawing a line takes carriage
// returns, line erasing and cursor hiding: only a console shows them as
// intended. A pipe or a file would keep every frame, and a dumb terminal
// prints the control sequences as they are.
#pragma once

#include <cstdio>

namespace quorvex::terminal {

// True when `out` is a console and `TERM` is not "dumb", checked at each call.
bool DrawsOn(std::FILE* out);

}  // namespace quorvex::terminal
