/*
 * Decides at each call whether an output stream is a console that control sequences can be drawn
 * on.
 */
#include "foundation/terminal/drawing.h"

#include "platform/files.h"
#include "platform/system.h"

namespace quorvex::terminal {

bool DrawsOn(std::FILE* out) {
  if (out == nullptr || platform::GetEnv("TERM").value_or("") == "dumb") return false;
  return platform::IsTerminal(fileno(out));
}

}  // namespace quorvex::terminal
