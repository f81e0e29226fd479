#ifdef _WIN32

#include <csignal>
#include <mutex>

#include "platform/signals.h"
#include "platform/win_util_windows.h"
#include "support/format.h"

namespace quorvex::platform {
namespace {

// The console calls its control handler on a thread of its own and passes no
// context, so the live bridge's channel has to be reachable from here.
std::mutex gMu;
std::shared_ptr<support::Channel<int>> gChannel;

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
  std::lock_guard lock(gMu);
  if (!gChannel) return FALSE;
  gChannel->TrySend(sig);  // full: a signal is already waiting
  return TRUE;
}

class WindowsSignalBridge final : public SignalBridge {
 public:
  explicit WindowsSignalBridge(std::shared_ptr<support::Channel<int>> ch) : channel_(std::move(ch)) {}
  ~WindowsSignalBridge() override {
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    {
      std::lock_guard lock(gMu);
      gChannel.reset();
    }
    channel_->Close();
  }
  std::shared_ptr<support::Channel<int>> channel() const override { return channel_; }

 private:
  std::shared_ptr<support::Channel<int>> channel_;
};

}  // namespace

support::Result<std::unique_ptr<SignalBridge>> SignalBridge::Start(size_t capacity) {
  auto ch = support::MakeChannel<int>(capacity);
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
  return std::unique_ptr<SignalBridge>(std::make_unique<WindowsSignalBridge>(std::move(ch)));
}

bool IsHangup(int) {
  return false;  // a closed console window arrives as a terminate signal
}

}  // namespace quorvex::platform

#endif  // _WIN32
