// The process's one policy for interrupts. main builds it, hands it every
// signal the bridge takes and ends the process when it says so; every step
// of the command tree watches its root context, and a run registers itself
// and, once it can have a job, the abort it owes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/signals.h"
#include "support/context.h"

namespace quorvex::cmd {

// The abort a run owes an interrupt once its job exists.
class DueAbort {
 public:
  virtual ~DueAbort() = default;
  // Sends the job's one abort unless it is on its way already, then waits
  // for its answer until `deadline`. Sends nothing when no job exists or the
  // job has ended.
  virtual void SettleBy(std::chrono::steady_clock::time_point deadline) = 0;
};

// The product's values by default.
struct InterruptTimings {
  // Signals taken this soon after the first are that same interrupt: a
  // launcher that passes Ctrl-C on to the program it started, while the
  // terminal signals the whole group too, turns one keypress into two.
  std::chrono::milliseconds sameInterrupt{100};
  // How long a second interrupt leaves a due abort to be answered before the
  // process ends.
  std::chrono::milliseconds abortBound{std::chrono::seconds(5)};
};

class Interrupts {
 public:
  enum class Verdict {
    Continue,  // the steps watching the root context carry on or wind down
    EndNow,    // the process must end at once
  };

  // `notices` is where a run says that it is stopping.
  explicit Interrupts(std::FILE* notices = stderr, InterruptTimings timings = {});
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // The context every step is handed; the first interrupt cancels it.
  const support::Context& Root() const { return root_; }

  // Takes one message as the bridge delivered it (a signal or the
  // closed-output event), from any thread. The first interrupt cancels the
  // root context; a run under way says once on `notices` that it is
  // stopping, when a signal stops it. Signals taken within `sameInterrupt`
  // of the first are that interrupt. A later hang-up or closed output
  // changes nothing: it comes with a terminal or a reader that has gone, not
  // from a user who stopped waiting; nor does the closed output a second
  // time, once it was taken (a run may take it itself, see OutputsOpen). A
  // later interrupt or terminate signal ends the process, once a due abort
  // has been settled (bounded by `abortBound` from when that signal came):
  // this call blocks until then. A closed output while no run is under way
  // ends the process at once: such a command has nothing to wind down that a
  // user would read.
  Verdict Take(const platform::BridgeMessage& message);

  // Whether the console can still be written (platform::OutputsOpen). When
  // it cannot, the closed output is taken here and now, as if the bridge
  // had delivered it: a run that asks finds the root context ended on the
  // return, and stops as on a hang-up.
  bool OutputsOpen();

  // Keeps a run (or what it owes) registered while it lives. Move-only.
  class Registration {
   public:
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&&) = delete;
    Registration(const Registration&) = delete;
    ~Registration();

   private:
    friend class Interrupts;
    Registration(Interrupts* owner, DueAbort* due) : owner_(owner), due_(due) {}
    Interrupts* owner_;
    DueAbort* due_;
  };

  // A run is under way while the result lives: its first interrupt is said,
  // and a closed output stops it as a hang-up does.
  [[nodiscard]] Registration RunUnderWay();
  // A second interrupt settles `abort` before it ends the process, while the
  // result lives. Its end waits for a settling under way.
  [[nodiscard]] Registration Owe(DueAbort& abort);

 private:
  void Leave(DueAbort* due);

  std::FILE* notices_;
  InterruptTimings timings_;
  support::Context root_;
  support::CancelHandle cancelRoot_;

  std::mutex mu_;
  std::condition_variable settled_;
  std::optional<std::chrono::steady_clock::time_point> first_;  // when the first interrupt came
  int runs_ = 0;
  DueAbort* due_ = nullptr;
  int settling_ = 0;           // second interrupts settling `due_` now
  bool outputClosed_ = false;  // the closed output was taken
};

}  // namespace quorvex::cmd
