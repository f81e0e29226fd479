#include "platform/stream_socket.h"

namespace quorvex::platform {}  // namespace quorvex::platform
