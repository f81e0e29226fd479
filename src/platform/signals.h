// Interrupt and terminate signals delivered as channel messages.
#pragma once

#include <cstddef>
#include <memory>

#include "support/channel.h"
#include "support/result.h"

namespace quorvex::platform {

// While a SignalBridge lives, each SIGINT and SIGTERM (Ctrl-C / Ctrl-Break and
// console close on Windows) is delivered as its signal number on `channel()`
// instead of ending the process. When `capacity` messages are waiting unread,
// further signals are dropped. On destruction the previous handlers are
// restored, signals already received are delivered as above, and the channel
// is then closed. Only one bridge may live at a time.
class SignalBridge {
 public:
  static support::Result<std::unique_ptr<SignalBridge>> Start(size_t capacity = 2);
  virtual ~SignalBridge() = default;
  virtual std::shared_ptr<support::Channel<int>> channel() const = 0;

 protected:
  SignalBridge() = default;
};

}  // namespace quorvex::platform
