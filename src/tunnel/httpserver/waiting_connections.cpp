/*
 * Keeps a mutex-guarded map from ever-increasing tickets to entries. Every wait, a renewed one
 * included, takes a fresh ticket, so the map's first entry is always the one waiting longest.
 */
#include "tunnel/httpserver/waiting_connections.h"

namespace quorvex::httpserver {

uint64_t WaitingConnections::Add(void* loop, Connection* conn) {
  std::lock_guard lock(mu_);
  const uint64_t ticket = next_++;
  entries_.emplace(ticket, Entry{loop, conn, ticket});
  return ticket;
}

void WaitingConnections::Remove(uint64_t ticket) {
  std::lock_guard lock(mu_);
  entries_.erase(ticket);
}

uint64_t WaitingConnections::Renew(uint64_t ticket, void* loop, Connection* conn) {
  std::lock_guard lock(mu_);
  // Erasing and inserting under one lock keeps TakeOldest from seeing the connection missing in
  // between.
  entries_.erase(ticket);
  const uint64_t renewed = next_++;
  entries_.emplace(renewed, Entry{loop, conn, renewed});
  return renewed;
}

std::optional<WaitingConnections::Entry> WaitingConnections::TakeOldest() {
  std::lock_guard lock(mu_);
  if (entries_.empty()) return std::nullopt;
  const Entry oldest = entries_.begin()->second;
  entries_.erase(entries_.begin());
  return oldest;
}

bool WaitingConnections::Empty() const {
  std::lock_guard lock(mu_);
  return entries_.empty();
}

}  // namespace quorvex::httpserver
