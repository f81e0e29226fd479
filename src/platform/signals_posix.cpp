#ifndef _WIN32

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/bridge_delivery.h"
#include "platform/console_output.h"
#include "platform/fd_posix.h"
#include "platform/hangup_posix.h"
#include "platform/signals.h"
#include "support/format.h"
#include "support/start_thread.h"

namespace quorvex::platform {
namespace {

// A signal handler can reach only global state. This is the write end of the
// live bridge's pipe, or -1; at most one bridge exists at a time.
std::atomic<int> gSignalPipe{-1};
std::atomic<bool> gBridgeLive{false};
// Set once the live bridge has taken a signal.
std::atomic<bool> gTookSignal{false};
// Deliveries from threads (not handlers) hold it, so that the bridge's end
// never closes the pipe under one.
std::mutex gDeliveryMu;

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free load");
static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs a lock-free update");

// What goes through the pipe for one message: its kind, the signal's number
// and when it came. Smaller than PIPE_BUF, so each is written whole or not at
// all, and reads of whole multiples of it never split one.
struct Record {
  int32_t kind;
  int32_t signal;
  int64_t monotonicNanos;
};
static_assert(sizeof(Record) <= PIPE_BUF);

// CLOCK_MONOTONIC, which a handler may read (clock_gettime is
// async-signal-safe).
int64_t MonotonicNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void WriteRecord(BridgeMessage::Kind kind, int signal) {
  const int fd = gSignalPipe.load();
  if (fd < 0) return;
  const Record record{static_cast<int32_t>(kind), signal, MonotonicNanos()};
  ssize_t n = ::write(fd, &record, sizeof record);  // non-blocking: a full pipe drops it
  (void)n;
}

extern "C" void OnSignal(int sig) {
  int saved = errno;
  gTookSignal.store(true);
  WriteRecord(BridgeMessage::Kind::Signal, sig);
  errno = saved;
}

// A hang-up (a closed terminal, a dropped session) ends the run as a
// terminate signal does, so that it leaves nothing behind.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A hang-up that the program was started ignoring (nohup) is meant to pass
// it by: it stays ignored. Interrupt and terminate are taken whatever the
// starting shell left them as (a script's `cmd &` ignores interrupt).
bool KeepsItsDisposition(int sig) {
  return sig == SIGHUP && detail::HangupIgnored();
}

class PosixSignalBridge final : public SignalBridge {
 public:
  static support::Result<std::unique_ptr<SignalBridge>> Start(size_t capacity) {
    if (gBridgeLive.exchange(true)) return support::New("a signal bridge is already running");
    gTookSignal.store(false);
    auto bridge = std::unique_ptr<PosixSignalBridge>(new PosixSignalBridge(capacity));
    QVX_TRY(bridge->Install());
    // An output that closed before the bridge was there to hear of it.
    if (ClosedOutput() != Output::None) detail::DeliverOutputClosed();
    return std::unique_ptr<SignalBridge>(std::move(bridge));
  }

  ~PosixSignalBridge() override {
    // Once a signal was taken, the process is ending because of it, and
    // every bridged signal is ignored from here on: after a hang-up the
    // terminal is gone and further hang-ups come with it, and the rest of a
    // doubled Ctrl-C may come as another signal (an interrupt, then a
    // terminate signal from the launcher); none may end the process in its
    // last steps (with another status, and what it staged left behind).
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool tookOne = gTookSignal.load();
    for (size_t i = 0; i < installed_; ++i) ::sigaction(handled_[i], tookOne ? &ignore : &previous_[i], nullptr);
    {
      std::lock_guard lock(gDeliveryMu);
      gSignalPipe.store(-1);
    }
    if (thread_.joinable()) {
      char c = 0;
      ssize_t n = ::write(stopW_.get(), &c, 1);
      (void)n;
      thread_.join();
    }
    channel_->Close();
    gBridgeLive.store(false);
  }

  std::shared_ptr<support::Channel<BridgeMessage>> channel() const override { return channel_; }

 private:
  explicit PosixSignalBridge(size_t capacity) : channel_(support::MakeChannel<BridgeMessage>(capacity)) {}

  support::error Install() {
    if (!detail::MakePipe(sigR_, sigW_) || !detail::MakePipe(stopR_, stopW_)) {
      return support::Errorf("cannot make the signal pipe: %s", std::strerror(errno));
    }
    detail::SetNonBlocking(sigW_.get());
    detail::SetNonBlocking(sigR_.get());
    QVX_TRY_ASSIGN(thread_, support::StartThread([this] { Forward(); }));
    gSignalPipe.store(sigW_.get());

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals) {
      if (KeepsItsDisposition(sig)) continue;
      if (::sigaction(sig, &action, &previous_[installed_]) != 0) {
        return support::Errorf("cannot handle signal %d: %s", sig, std::strerror(errno));
      }
      handled_[installed_++] = sig;
    }
    return nullptr;
  }

  // Ends when the stop pipe is written (the destructor), whatever arrives.
  void Forward() {
    for (;;) {
      pollfd fds[2] = {{sigR_.get(), POLLIN, 0}, {stopR_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) {
        Record records[16];
        ssize_t n;
        while ((n = ::read(sigR_.get(), records, sizeof records)) > 0) {
          // The records' stamps, read on the monotonic clock, as moments
          // of the steady clock.
          const auto now = std::chrono::steady_clock::now();
          const int64_t monotonicNow = MonotonicNanos();
          for (size_t i = 0; i < static_cast<size_t>(n) / sizeof(Record); ++i) {
            const auto age = std::chrono::nanoseconds(std::max<int64_t>(0, monotonicNow - records[i].monotonicNanos));
            // Full: a signal is already waiting.
            channel_->TrySend(BridgeMessage{.kind = static_cast<BridgeMessage::Kind>(records[i].kind),
                                            .signal = records[i].signal,
                                            .takenAt = now - age});
          }
        }
      }
      if (fds[1].revents != 0) return;
    }
  }

  std::shared_ptr<support::Channel<BridgeMessage>> channel_;
  detail::Fd sigR_, sigW_, stopR_, stopW_;
  int handled_[std::size(kSignals)]{};
  struct sigaction previous_[std::size(kSignals)]{};
  size_t installed_ = 0;
  std::thread thread_;
};

}  // namespace

bool detail::HangupIgnored() {
  struct sigaction current {};
  return ::sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

support::Result<std::unique_ptr<SignalBridge>> SignalBridge::Start(size_t capacity) {
  return PosixSignalBridge::Start(capacity);
}

bool IsHangup(int signal) {
  return signal == SIGHUP;
}

namespace {

void Ignore(int number) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(number, &ignore, nullptr);
}

}  // namespace

void IgnoreBrokenPipe() {
  Ignore(SIGPIPE);
}

void IgnoreFileSizeLimit() {
  Ignore(SIGXFSZ);
}

void detail::DeliverOutputClosed() {
  std::lock_guard lock(gDeliveryMu);
  WriteRecord(BridgeMessage::Kind::OutputClosed, 0);
}

}  // namespace quorvex::platform

#endif  // !_WIN32
