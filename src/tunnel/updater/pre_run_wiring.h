// Hands the pre-run step of the command line the parts it uses from the
// subsystems built on top of it: the credential and flag checks, the
// asset-version manager and this updater.
#pragma once

namespace quorvex::updater {

// Call once at program start, before the command tree runs.
void WirePreRunStep();

}  // namespace quorvex::updater
