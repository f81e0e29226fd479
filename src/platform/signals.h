// Interrupt, terminate and hang-up signals delivered as channel messages.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "support/channel.h"
#include "support/result.h"

namespace quorvex::platform {

// One message of the bridge: a signal it took, with its number, or the
// closed-output event (console_output.h: the console can no longer be
// written), which no signal stands for. Each is stamped with the moment it
// came, taken where it came (in the handler), so that a thread busy
// elsewhere when it arrived does not make it seem later than it was.
struct BridgeMessage {
  enum class Kind { Signal, OutputClosed };
  Kind kind = Kind::Signal;
  int signal = 0;  // the signal's number; 0 for the closed output
  std::chrono::steady_clock::time_point takenAt;

  bool OutputClosed() const { return kind == Kind::OutputClosed; }
};

// While a SignalBridge lives, each SIGINT, SIGTERM and SIGHUP (Ctrl-C /
// Ctrl-Break and console close on Windows) is delivered on `channel()`
// instead of ending the process, and so is the closed-output event, as a
// message of its own kind (also when it came before the bridge started); a
// SIGHUP that was ignored when the bridge started (nohup) stays ignored. When `capacity` messages are waiting
// unread, further signals are dropped. On destruction the previous handlers
// are restored, unless it took a signal: the process is then ending because
// of it, and every bridged signal is ignored from then on (further hang-ups
// of a closed terminal, the rest of a doubled Ctrl-C that comes as another
// signal); signals already received are delivered as above, and the channel
// is then closed. Only one bridge may live at a time.
class SignalBridge {
 public:
  static support::Result<std::unique_ptr<SignalBridge>> Start(size_t capacity = 2);
  virtual ~SignalBridge() = default;
  virtual std::shared_ptr<support::Channel<BridgeMessage>> channel() const = 0;

 protected:
  SignalBridge() = default;
};

// Whether `signal`, as the bridge delivers it, is a hang-up: a closed
// terminal sends more than one (the terminal, then the shell passing it on
// to its jobs), so a repeat is no sign of a user who stopped waiting.
bool IsHangup(int signal);

// From here on a write to a pipe or socket whose reader has gone fails with
// an error instead of ending the process (SIGPIPE is ignored; Windows has no
// such signal). Programs started from here get the default back, as from a
// shell.
void IgnoreBrokenPipe();

// From here on a write past the file-size limit (ulimit -f) fails with its
// error (EFBIG) instead of ending the process: SIGXFSZ is ignored, as SIGPIPE
// is, and programs started from here get the default back.
void IgnoreFileSizeLimit();

}  // namespace quorvex::platform
