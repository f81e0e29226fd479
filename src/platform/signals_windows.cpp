#ifdef _WIN32

#include <chrono>
#include <csignal>
#include <mutex>
#include <utility>

#include "platform/bridge_delivery.h"
#include "platform/console_output.h"
#include "platform/signals.h"
#include "platform/win_util_windows.h"
#include "support/format.h"

namespace quorvex::platform {
namespace {

// The console calls its control handler on a thread of its own and passes no
// context, so the live bridge's channel has to be reachable from here.
std::mutex gMu;
std::shared_ptr<support::Channel<BridgeMessage>> gChannel;
bool gTookSignal = false;  // the live bridge took a Ctrl-C or a close event

// Stamped as it is taken; false when no bridge lives.
bool Deliver(BridgeMessage::Kind kind, int signal) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(gMu);
  if (!gChannel) return false;
  if (kind == BridgeMessage::Kind::Signal) gTookSignal = true;
  // Full: a message is already waiting.
  gChannel->TrySend(BridgeMessage{.kind = kind, .signal = signal, .takenAt = now});
  return true;
}

BOOL WINAPI OnConsoleControl(DWORD type) {
  int sig;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: sig = SIGINT; break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: sig = SIGTERM; break;
    default: return FALSE;
  }
  return Deliver(BridgeMessage::Kind::Signal, sig) ? TRUE : FALSE;
}

class WindowsSignalBridge final : public SignalBridge {
 public:
  explicit WindowsSignalBridge(std::shared_ptr<support::Channel<BridgeMessage>> ch) : channel_(std::move(ch)) {}
  ~WindowsSignalBridge() override {
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    bool tookSignal = false;
    {
      std::lock_guard lock(gMu);
      gChannel.reset();
      tookSignal = std::exchange(gTookSignal, false);
    }
    // The process is ending because of a signal: the rest of a doubled
    // Ctrl-C must not end it in its last steps.
    if (tookSignal) ::SetConsoleCtrlHandler(nullptr, TRUE);
    channel_->Close();
  }
  std::shared_ptr<support::Channel<BridgeMessage>> channel() const override { return channel_; }

 private:
  std::shared_ptr<support::Channel<BridgeMessage>> channel_;
};

}  // namespace

support::Result<std::unique_ptr<SignalBridge>> SignalBridge::Start(size_t capacity) {
  auto ch = support::MakeChannel<BridgeMessage>(capacity);
  {
    std::lock_guard lock(gMu);
    if (gChannel) return support::New("a signal bridge is already running");
    gChannel = ch;
  }
  if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
    std::lock_guard lock(gMu);
    gChannel.reset();
    return support::Errorf("cannot handle console signals: %s", detail::SystemErrorText(::GetLastError()));
  }
  auto bridge = std::make_unique<WindowsSignalBridge>(std::move(ch));
  // An output that closed before the bridge was there to hear of it.
  if (ClosedOutput() != Output::None) Deliver(BridgeMessage::Kind::OutputClosed, 0);
  return std::unique_ptr<SignalBridge>(std::move(bridge));
}

bool IsHangup(int) {
  return false;  // a closed console window arrives as a terminate signal
}

void IgnoreBrokenPipe() {
  // A write to a pipe whose reader has gone fails here without a signal.
}

void IgnoreFileSizeLimit() {
  // A write past a file-size limit fails here without a signal.
}

void detail::DeliverOutputClosed() {
  (void)Deliver(BridgeMessage::Kind::OutputClosed, 0);
}

}  // namespace quorvex::platform

#endif  // _WIN32
