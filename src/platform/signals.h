// Interrupt, terminate and hang-up signals delivered as channel messages.
#pragma once

#include <cstddef>
#include <memory>

#include "support/channel.h"
#include "support/result.h"

namespace quorvex::platform {

// While a SignalBridge lives, each SIGINT, SIGTERM and SIGHUP (Ctrl-C /
// Ctrl-Break and console close on Windows) is delivered as its signal number
// on `channel()` instead of ending the process; a SIGHUP that was ignored
// when the bridge started (nohup) stays ignored. When `capacity` messages
// are waiting unread, further signals are dropped. On destruction the
// previous handlers are restored (but for SIGHUP once one was taken: later
// hang-ups are then ignored), signals already received are delivered as
// above, and the channel is then closed. Only one bridge may live at a time.
class SignalBridge {
 public:
  static support::Result<std::unique_ptr<SignalBridge>> Start(size_t capacity = 2);
  virtual ~SignalBridge() = default;
  virtual std::shared_ptr<support::Channel<int>> channel() const = 0;

 protected:
  SignalBridge() = default;
};

// Whether `signal`, as the bridge delivers it, is a hang-up: a closed
// terminal sends more than one (the terminal, then the shell passing it on
// to its jobs), so a repeat is no sign of a user who stopped waiting.
bool IsHangup(int signal);

}  // namespace quorvex::platform
