#include "cmd/init_process.h"

#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"

namespace quorvex::cmd {

void InitProcess() {
  // Before anything opens a descriptor: none of the program's own pipes,
  // sockets or files may become a standard one.
  platform::OpenStandardStreams();
  // A reader that went away fails the next write; the closed output is then
  // handled as an event (see platform::WriteOutput), never as a kill.
  platform::IgnoreBrokenPipe();
  // A write past the file-size limit fails the same way, and is reported by
  // whatever was writing.
  platform::IgnoreFileSizeLimit();
  // Each is formed once, at its first call.
  (void)lumber::ErrorPrefix();
  (void)errs::Terminal();
  (void)global::LongHelp();
  (void)global::UsageExample();
}

}  // namespace quorvex::cmd
