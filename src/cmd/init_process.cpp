#include "cmd/init_process.h"

#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"

namespace quorvex::cmd {

void InitProcess() {
  // Each is formed once, at its first call.
  (void)lumber::ErrorPrefix();
  (void)errs::Terminal();
  (void)global::LongHelp();
  (void)global::UsageExample();
}

}  // namespace quorvex::cmd
