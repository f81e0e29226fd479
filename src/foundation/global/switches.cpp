// The process-wide switches; false until the start-up steps set them.
#include <atomic>

#include "foundation/global/global.h"

namespace quorvex::global {

std::atomic<bool> IsOnPrem{false};
std::atomic<bool> OnPremHostSet{false};
std::atomic<bool> MobileDCEnabled{false};
std::atomic<bool> SSEEnabled{false};
std::atomic<bool> AzureSDKEnabled{false};
std::atomic<bool> FileLockEnabled{false};

}  // namespace quorvex::global
