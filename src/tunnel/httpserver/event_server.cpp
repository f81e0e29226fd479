#include "tunnel/httpserver/event_server.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/event_poller.h"
#include "support/start_thread.h"
#include "tunnel/httpserver/waiting_connections.h"
#include "tunnel/httpserver/worker_pool.h"

namespace quorvex::httpserver {
namespace {

using Clock = std::chrono::steady_clock;
using Turn = Connection::Turn;

// After the system refused a connection (out of descriptors, say), the
// listener is left alone this long instead of being asked again at once.
constexpr std::chrono::milliseconds kAcceptPause{50};

class Loop;

struct Shared {
  platform::SocketHandle listener;
  const platform::StopSignal& stop;
  const EventOptions& options;
  const QuickRequest& quick;
  const DirectAnswer& direct;
  const ProcessRequest& process;
  const std::function<void()>& afterRound;
  WorkerPool workers;
  std::vector<std::unique_ptr<Loop>> loops;
  std::atomic<size_t> open{0};
  // The accepting loop stopped at the connection limit.
  std::atomic<bool> acceptPaused{false};
  // The connections that a loop watches for a whole request.
  WaitingConnections waiting;

  // A connection has closed: the accepting loop takes new ones again.
  void Closed();
  // A connection may be given up: the accepting loop, stopped at the limit
  // with none to give up, takes new ones again.
  void Waiting();
};

class Loop {
 public:
  Loop(Shared& shared, bool accepts) : shared_(shared), accepts_(accepts) {}
  ~Loop() = default;

  bool Start() {
    if (!poller_.ok() || !poller_.WatchStop(shared_.stop, &kStopTag)) return false;
    return !accepts_ || WatchListener();
  }

  void Run() {
    std::vector<void*> ready;
    AfterRound();
    while (!shared_.stop.Raised()) {
      ready.clear();
      poller_.Wait(WaitLimit(), ready);
      // The round's connections are served before any new one is taken:
      // taking one may give up a waiting connection, which must not be one
      // whose event is still to be served. A connection only leaves during
      // these events (closed, or handed to a worker) and none joins, so a
      // tag whose connection has left is known by its absence.
      bool accept = false;
      for (void* tag : ready) {
        if (tag == &kListenerTag) {
          accept = true;
        } else if (tag != &kStopTag && conns_.contains(static_cast<Connection*>(tag))) {
          Serve(static_cast<Connection*>(tag), true, false);
        }
      }
      if (accept) Accept();
      TakeInbox();
      if (Clock::now() >= nextSweep_) Sweep();
      AfterRound();
    }
    AfterRound();
  }

  // From any thread: this loop takes the connection on.
  void Give(std::unique_ptr<Connection> conn) {
    {
      std::lock_guard lock(mu_);
      inbox_.push_back(std::move(conn));
    }
    poller_.Wake();
  }

  // From any thread: this loop closes the connection if it still waits on
  // the same ticket (a request may have arrived meanwhile).
  void GiveUp(Connection* conn, uint64_t ticket) {
    {
      std::lock_guard lock(mu_);
      givenUp_.push_back({conn, ticket});
    }
    poller_.Wake();
  }

  // From any thread: the accepting loop watches its listener again.
  void ResumeAccepting() {
    {
      std::lock_guard lock(mu_);
      resume_ = true;
    }
    poller_.Wake();
  }

 private:
  static inline char kStopTag = 0;
  static inline char kListenerTag = 0;

  void AfterRound() {
    if (shared_.afterRound) shared_.afterRound();
  }

  std::chrono::milliseconds WaitLimit() const {
    if (nextSweep_ == Clock::time_point::max()) return std::chrono::milliseconds(-1);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextSweep_ - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
  }

  bool WatchListener() {
    accepting_ = poller_.Watch(shared_.listener, &kListenerTag);
    return accepting_;
  }

  void PauseAccepting() {
    poller_.Unwatch(shared_.listener);
    accepting_ = false;
  }

  // Serves what the connection has for this loop: quick requests here, any
  // other on a worker; a connection that waits is watched, one done closed.
  void Serve(Connection* conn, bool readable, bool expired) {
    for (;;) {
      switch (conn->Look(shared_.quick, readable, expired)) {
        case Turn::Close: Close(conn); return;
        case Turn::Wait: nextSweep_ = std::min(nextSweep_, conn->Deadline()); return;
        case Turn::Slow: ToWorker(conn, false); return;
        case Turn::Quick: break;
      }
      readable = expired = false;
      const bool keep = conn->ServeQuick(shared_.direct, shared_.process);
      switch (conn->TrySend()) {
        case platform::ServerConnection::Sending::Done:
          if (!keep) {
            Close(conn);
            return;
          }
          WaitAgain(conn);
          break;
        case platform::ServerConnection::Sending::Blocked:
          // A peer that does not read holds a worker, not the loop.
          ToWorker(conn, !keep);
          return;
        case platform::ServerConnection::Sending::Failed: Close(conn); return;
      }
    }
  }

  std::unique_ptr<Connection> Take(Connection* conn) {
    poller_.Unwatch(conn->socket());
    auto found = conns_.find(conn);
    shared_.waiting.Remove(found->second.ticket);
    std::unique_ptr<Connection> owned = std::move(found->second.conn);
    conns_.erase(found);
    return owned;
  }

  // A request was served here and the connection waits for the next: its
  // wait begins now.
  void WaitAgain(Connection* conn) {
    Watched& watched = conns_.at(conn);
    watched.ticket = shared_.waiting.Renew(watched.ticket, this, conn);
  }

  // Closes the connection if it still waits on the same ticket once what
  // has arrived is looked at: a request that came whole meanwhile is served,
  // not given up. True when it closed.
  bool GiveUpIfWaiting(Connection* conn, uint64_t ticket) {
    auto found = conns_.find(conn);
    if (found == conns_.end() || found->second.ticket != ticket) return false;
    Serve(conn, true, false);
    found = conns_.find(conn);
    if (found == conns_.end() || found->second.ticket != ticket) return false;
    Close(conn);
    return true;
  }

  // Gives up the connection that has waited longest for a whole request, to
  // make room for a new one. One of this loop's that turns out to have a
  // request is served and the next is tried, a few times; another loop's is
  // left to that loop.
  void GiveUpOldest() {
    for (int tries = 0; tries < 8; ++tries) {
      const auto oldest = shared_.waiting.TakeOldest();
      if (!oldest) return;
      auto* loop = static_cast<Loop*>(oldest->loop);
      if (loop != this) {
        loop->GiveUp(oldest->conn, oldest->ticket);
        return;
      }
      if (GiveUpIfWaiting(oldest->conn, oldest->ticket)) return;
    }
  }

  void Close(Connection* conn) {
    Take(conn).reset();
    shared_.Closed();
  }

  void ToWorker(Connection* conn, bool closing) {
    auto owned = std::make_shared<std::unique_ptr<Connection>>(Take(conn));
    shared_.workers.Add([this, owned, closing] { Work(std::move(*owned), closing); });
  }

  // On a worker: serves the requests that have arrived, until the
  // connection waits for the next one's bytes (it goes back to this loop)
  // or closes.
  void Work(std::unique_ptr<Connection> conn, bool closing) {
    for (bool keep = !closing; keep;) {
      if (!conn->Flush()) break;
      const Turn turn = conn->Look(shared_.quick, true, false);
      if (turn == Turn::Close) break;
      if (turn == Turn::Wait) {
        Give(std::move(conn));
        return;
      }
      keep =
          turn == Turn::Quick ? conn->ServeQuick(shared_.direct, shared_.process) : conn->ServeRequest(shared_.process);
    }
    // The rest of a refused request is dropped by the loop as it comes.
    if (conn->Flush() && conn->Refused()) {
      Give(std::move(conn));
      return;
    }
    conn.reset();
    shared_.Closed();
  }

  void Adopt(std::unique_ptr<Connection> conn) {
    Connection* raw = conn.get();
    if (!poller_.Watch(raw->socket(), raw)) {
      conn.reset();
      shared_.Closed();
      return;
    }
    const uint64_t ticket = shared_.waiting.Add(this, raw);
    conns_.emplace(raw, Watched{std::move(conn), ticket});
    nextSweep_ = std::min(nextSweep_, raw->Deadline());
    shared_.Waiting();
  }

  void TakeInbox() {
    std::vector<std::unique_ptr<Connection>> given;
    std::vector<std::pair<Connection*, uint64_t>> givenUp;
    bool resume = false;
    {
      std::lock_guard lock(mu_);
      given.swap(inbox_);
      givenUp.swap(givenUp_);
      resume = std::exchange(resume_, false);
    }
    for (const auto& [conn, ticket] : givenUp) GiveUpIfWaiting(conn, ticket);
    for (auto& conn : given) Adopt(std::move(conn));
    if (resume && !accepting_) WatchListener();
  }

  // Accepts what waits, handing the connections to the loops in turn. At
  // the limit each new connection takes the place of the one that has waited
  // longest for a whole request; only when every connection has a request in
  // progress do new ones wait in the listener's queue.
  void Accept() {
    const size_t max = shared_.options.maxConnections;
    while (shared_.open.load() < max || !shared_.waiting.Empty()) {
      const platform::Accepted accepted = platform::AcceptWaiting(shared_.listener);
      if (accepted.status == platform::Accepted::Status::Nothing) return;
      if (accepted.status == platform::Accepted::Status::Failed) {
        PauseAccepting();
        resumeAt_ = Clock::now() + kAcceptPause;
        nextSweep_ = std::min(nextSweep_, resumeAt_);
        return;
      }
      if (shared_.open.fetch_add(1) >= max) GiveUpOldest();
      auto conn = std::make_unique<Connection>(accepted.socket, shared_.stop, shared_.options.limits);
      Loop& to = *shared_.loops[next_++ % shared_.loops.size()];
      if (&to == this) {
        Adopt(std::move(conn));
      } else {
        to.Give(std::move(conn));
      }
    }
    PauseAccepting();
    shared_.acceptPaused.store(true);
    // A connection that closed, or began to wait, before the flag was set
    // found nothing to resume.
    if ((shared_.open.load() < max || !shared_.waiting.Empty()) && shared_.acceptPaused.exchange(false)) {
      WatchListener();
    }
  }

  // Connections past their deadline: idle ones close, requests still
  // arriving are cut off.
  void Sweep() {
    const auto now = Clock::now();
    nextSweep_ = Clock::time_point::max();
    std::vector<Connection*> due;
    for (const auto& [conn, owned] : conns_) {
      if (const auto deadline = conn->Deadline(); deadline <= now) {
        due.push_back(conn);
      } else {
        nextSweep_ = std::min(nextSweep_, deadline);
      }
    }
    for (Connection* conn : due) Serve(conn, true, true);
    if (accepts_ && !accepting_ && !shared_.acceptPaused.load()) {
      if (now >= resumeAt_) {
        WatchListener();
      } else {
        nextSweep_ = std::min(nextSweep_, resumeAt_);
      }
    }
  }

  Shared& shared_;
  const bool accepts_;
  platform::EventPoller poller_;
  // The connections this loop watches, with the ticket of their wait; those
  // on a worker are the worker's.
  struct Watched {
    std::unique_ptr<Connection> conn;
    uint64_t ticket;
  };
  std::unordered_map<Connection*, Watched> conns_;
  Clock::time_point nextSweep_ = Clock::time_point::max();
  bool accepting_ = false;
  Clock::time_point resumeAt_{};
  size_t next_ = 0;

  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> inbox_;
  std::vector<std::pair<Connection*, uint64_t>> givenUp_;
  bool resume_ = false;
};

void Shared::Closed() {
  if (open.fetch_sub(1) <= options.maxConnections && acceptPaused.exchange(false)) loops.front()->ResumeAccepting();
}

void Shared::Waiting() {
  if (acceptPaused.exchange(false)) loops.front()->ResumeAccepting();
}

unsigned LoopCount(const EventOptions& options) {
  if (options.loops > 0) return options.loops;
  return std::clamp(platform::UsableProcessors(), 1u, 4u);
}

}  // namespace

bool EventsSupported() {
  return platform::EventPoller::Supported();
}

bool ServeEvents(platform::SocketHandle listener, const platform::StopSignal& stop, const EventOptions& options,
                 const QuickRequest& quick, const DirectAnswer& direct, const ProcessRequest& process,
                 const std::function<void()>& afterRound) {
  platform::PrepareAccepting(listener);
  Shared shared{.listener = listener,
                .stop = stop,
                .options = options,
                .quick = quick,
                .direct = direct,
                .process = process,
                .afterRound = afterRound,
                .workers = WorkerPool(options.maxConnections),
                .loops = {},
                .open = 0,
                .acceptPaused = false,
                .waiting = {}};
  const unsigned count = LoopCount(options);
  bool ok = true;
  for (unsigned i = 0; i < count && ok; ++i) {
    shared.loops.push_back(std::make_unique<Loop>(shared, i == 0));
    ok = shared.loops.back()->Start();
  }
  if (ok) {
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < count; ++i) {
      Loop* loop = shared.loops[i].get();
      auto started = support::StartThread([loop] { loop->Run(); });
      if (!started.ok()) {
        // Fewer loops, each watching more connections: the accepting loop
        // has not run yet, so no connection went to those left out.
        shared.loops.resize(i);
        break;
      }
      threads.push_back(std::move(*started));
    }
    shared.loops.front()->Run();
    for (auto& t : threads) t.join();
  }
  // No new connection once stopping; requests in progress finish on their
  // workers, whose connections then close with the loops.
  platform::CloseListener(listener);
  shared.workers.Shutdown();
  shared.loops.clear();
  return ok;
}

}  // namespace quorvex::httpserver
