// Loopback servers for the transport-probe tests, each on a port of its own:
// an SSH server (libssh's server side) whose probe account answers every
// command as the test says, a WebSocket relay that upgrades and then passes
// raw bytes to it, an HTTP CONNECT proxy that checks its credentials, and a
// server that accepts connections and never says anything. Every server
// stops and joins its threads when it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvex::testing {

namespace sockets {
class User;
}

// A socket as the system names it (a descriptor here, a SOCKET on Windows).
using Socket = std::uintptr_t;

// A listening socket on 127.0.0.1 and the connections it accepted, each
// served by a thread of its own until the server goes.
class LoopbackServer {
 public:
  LoopbackServer();
  virtual ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_; }

 protected:
  // Starts accepting; call once the derived object is ready.
  void Start();
  // Stops accepting, unblocks every connection and joins their threads.
  void Stop();
  // Serves one accepted connection; the socket is closed afterwards, unless
  // Serve handed it on.
  virtual void Serve(Socket fd) = 0;
  // Takes `fd` out of the server's hands, for one who closes it: from then
  // on a stop no longer unblocks its waits.
  void HandOn(Socket fd);

 private:
  std::unique_ptr<sockets::User> user_;  // first in, last out: every socket needs it
  Socket listener_ = 0;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<Socket> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// Accepts and holds every connection without a byte in answer.
class SilentServer final : public LoopbackServer {
 public:
  SilentServer() { Start(); }
  ~SilentServer() override { Stop(); }

 protected:
  void Serve(Socket fd) override;
};

// The probe account's answer to every command.
enum class AccountAnswer {
  Refuse,   // the login shell's refusal and a failing exit status: the transport works
  Succeed,  // the same text and exit status 0: a server that is not the probe's
  Other,    // another text and a failing exit status
};

class SSHTestServer final : public LoopbackServer {
 public:
  SSHTestServer(AccountAnswer answer, std::string user, std::string password);
  ~SSHTestServer() override;

  // "SHA256:<base64>" of the server's key.
  std::string Fingerprint() const;
  // The commands run so far.
  std::vector<std::string> Commands() const;

 protected:
  void Serve(Socket fd) override;

 private:
  AccountAnswer answer_;
  std::string user_;
  std::string password_;
  mutable std::mutex mu_;
  std::vector<std::string> commands_;
};

// Upgrades a WebSocket request for /ssh/echo and then relays raw bytes to
// the SSH server at `sshPort`; with `sshPort` 0 it upgrades and closes the
// connection, carrying nothing. Before answering it waits for the SSH
// server's first bytes and sends them in the same write as the 101, so the
// client reads them together.
class WebSocketRelay final : public LoopbackServer {
 public:
  explicit WebSocketRelay(int sshPort);
  ~WebSocketRelay() override { Stop(); }
  int upgrades() const { return upgrades_; }

 protected:
  void Serve(Socket fd) override;

 private:
  int sshPort_;
  std::atomic<int> upgrades_{0};
};

// An HTTP CONNECT proxy to ports of 127.0.0.1 that wants `authorization` as
// its Proxy-Authorization header (407 otherwise).
class ConnectProxy final : public LoopbackServer {
 public:
  explicit ConnectProxy(std::string authorization);
  ~ConnectProxy() override { Stop(); }
  int tunnels() const { return tunnels_; }

 protected:
  void Serve(Socket fd) override;

 private:
  std::string authorization_;
  std::atomic<int> tunnels_{0};
};

}  // namespace quorvex::testing
