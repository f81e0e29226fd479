// Facts about the console the program was started in.
#pragma once

namespace quorvex::platform {

// True when the program owns a console of its own because it was started by
// a double click in the file manager rather than from a shell; only Windows
// starts console programs that way.
bool StartedFromFileExplorer();

}  // namespace quorvex::platform
