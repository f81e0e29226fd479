// The connections of a server's event loops that wait for a whole request,
// in the order they began to wait, so that a server whose connections are all
// taken can give up the one that has waited longest rather than leave a new
// peer in the listener's queue. Shared by the loops; each entry names the
// loop that watches the connection, which alone may close it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace quorvex::httpserver {

class Connection;

class WaitingConnections {
 public:
  struct Entry {
    void* loop;
    Connection* conn;
    uint64_t ticket;
  };

  // The connection begins to wait now; its ticket names this wait.
  uint64_t Add(void* loop, Connection* conn);
  // The wait has ended (a request is served, or the connection closes). A
  // ticket already taken is passed over.
  void Remove(uint64_t ticket);
  // The wait under `ticket` has ended and a new one begins now, in one step,
  // so that the connection never looks as if it did not wait.
  uint64_t Renew(uint64_t ticket, void* loop, Connection* conn);
  // Takes the entry that has waited longest out of the set.
  std::optional<Entry> TakeOldest();
  bool Empty() const;

 private:
  mutable std::mutex mu_;
  uint64_t next_ = 0;
  // Tickets grow with time, so the first entry has waited longest.
  std::map<uint64_t, Entry> entries_;
};

}  // namespace quorvex::httpserver
