// The types of this package that other packages name by reference only,
// declared once for their headers.
#pragma once

namespace quorvex::terminal {

class ProgressBar;
class Spinner;
class TerminalHelper;

}  // namespace quorvex::terminal
