// The types of this package that other packages name by reference only,
// declared once for their headers.
#pragma once

namespace quorvex::execute {

class ProgramRunner;
struct RunResult;

}  // namespace quorvex::execute
