#include "tunnel/probe_servers.h"

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <cstring>
#include <string_view>

#include "common/native_socket.h"

namespace quorvex::testing {

namespace {

using sockets::Native;

Native AsNative(Socket s) {
  return static_cast<Native>(s);
}

// Binds with sin_port left at zero so the system picks a free port, then reads that port back with
// getsockname into port. On any failure it returns the none socket and leaves port unchanged.
Socket Listen(int& port) {
  const Native fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd == sockets::kNone) return static_cast<Socket>(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), len) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
    sockets::Close(fd);
    return static_cast<Socket>(sockets::kNone);
  }
  port = ntohs(address.sin_port);
  return static_cast<Socket>(fd);
}

Socket ConnectLocal(int port) {
  const Native fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd == sockets::kNone) return static_cast<Socket>(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    sockets::Close(fd);
    return static_cast<Socket>(sockets::kNone);
  }
  return static_cast<Socket>(fd);
}

bool Valid(Socket s) {
  return AsNative(s) != sockets::kNone;
}

// send may accept only part of the buffer, so the sent prefix is dropped and the rest retried. A
// zero or negative result ends the loop with false.
bool SendAll(Socket fd, std::string_view data) {
  while (!data.empty()) {
    const int n = ::send(AsNative(fd), data.data(), static_cast<int>(data.size()), sockets::kNoSignal);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int ReceiveSome(Socket fd, char* out, size_t size) {
  return static_cast<int>(::recv(AsNative(fd), out, static_cast<int>(size), 0));
}

// Reads a request head (up to the blank line); empty when the peer went.
std::string ReadHead(Socket fd) {
  std::string head;
  char c;
  // Reading one byte at a time consumes nothing past the blank line, so bytes the client sent
  // right after the head stay in the socket for Pump. At 16384 bytes it stops and returns the head
  // without a terminator.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    if (ReceiveSome(fd, &c, 1) != 1) return {};
    head += c;
  }
  return head;
}

// Copies bytes both ways until either side closes.
void Pump(Socket a, Socket b) {
  char buf[16384];
  pollfd fds[2] = {{AsNative(a), POLLIN, 0}, {AsNative(b), POLLIN, 0}};
  for (;;) {
    // With a timeout of -1 this waits indefinitely. It returns on a poll error, on end of stream
    // (recv gives 0) or on a failed write.
    if (sockets::Poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const Socket from = i == 0 ? a : b;
      const int n = ReceiveSome(from, buf, sizeof(buf));
      if (n <= 0 || !SendAll(i == 0 ? b : a, std::string_view(buf, static_cast<size_t>(n)))) return;
    }
  }
}

// The servers' host key, as text: every bind takes (and frees) a key of its
// own, read from it.
const std::string& HostKeyText() {
  // The function-local static makes one Ed25519 key for the whole process, so every server shows
  // the same host key and Fingerprint describes it.
  static const std::string text = [] {
    ssh_key made = nullptr;
    ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &made);
    char* exported = nullptr;
    ssh_pki_export_privkey_base64(made, nullptr, nullptr, nullptr, &exported);
    std::string out = exported;
    ssh_string_free_char(exported);
    ssh_key_free(made);
    return out;
  }();
  return text;
}

// Each call imports a new key that the caller owns and must free or hand on.
ssh_key HostKey() {
  ssh_key key = nullptr;
  ssh_pki_import_privkey_base64(HostKeyText().c_str(), nullptr, nullptr, nullptr, &key);
  return key;
}

}  // namespace

// The listener opens in the constructor, so port_ is known before the subclass calls Start.
LoopbackServer::LoopbackServer() : user_(std::make_unique<sockets::User>()) {
  listener_ = Listen(port_);
}

LoopbackServer::~LoopbackServer() {
  Stop();
}

void LoopbackServer::Start() {
  acceptor_ = std::thread([this] {
    for (;;) {
      const Socket fd = static_cast<Socket>(::accept(AsNative(listener_), nullptr, nullptr));
      // An accept that comes after Stop began, such as Stop's own wake connection, is closed at
      // once and ends the loop.
      if (!Valid(fd) || stopping_) {
        if (Valid(fd)) sockets::Close(AsNative(fd));
        return;
      }
      ++accepted_;
      // The socket joins open_ before its thread starts, so Stop can always reach it. After Serve
      // returns, it is closed only if still listed, so a socket handed on is not closed twice.
      std::lock_guard lock(mu_);
      open_.push_back(fd);
      threads_.emplace_back([this, fd] {
        Serve(fd);
        std::lock_guard done(mu_);
        if (std::erase(open_, fd) > 0) sockets::Close(AsNative(fd));
      });
    }
  });
}

void LoopbackServer::Stop() {
  // exchange lets only the first call proceed, since both the subclass and base destructors call
  // Stop.
  if (stopping_.exchange(true)) return;
  // Ends the wait of the acceptor: Winsock's accept wakes only when its
  // socket is closed, so the socket is also reached by a connection.
  if (Valid(listener_)) {
    ::shutdown(AsNative(listener_), sockets::kShutBoth);
    const Socket wake = ConnectLocal(port_);
    if (Valid(wake)) sockets::Close(AsNative(wake));
  }
  // The acceptor is joined before the swap, so no thread can be added to threads_ afterwards.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // Ends every wait of the connections' threads.
    for (Socket fd : open_) ::shutdown(AsNative(fd), sockets::kShutBoth);
    // Threads are joined outside the lock because each finishing thread takes mu_ to drop its
    // socket.
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
  if (Valid(listener_)) sockets::Close(AsNative(listener_));
}

// After this, neither Stop nor the connection thread touches fd; its new owner closes it.
void LoopbackServer::HandOn(Socket fd) {
  std::lock_guard lock(mu_);
  std::erase(open_, fd);
}

void SilentServer::Serve(Socket fd) {
  char c;
  // Drains and discards input until the peer closes or an error, and never replies.
  while (ReceiveSome(fd, &c, 1) > 0) {}
}

SSHTestServer::SSHTestServer(AccountAnswer answer, std::string user, std::string password)
    : answer_(answer), user_(std::move(user)), password_(std::move(password)) {
  // Generating the host key here means no connection thread pays for it.
  HostKeyText();
  Start();
}

SSHTestServer::~SSHTestServer() {
  Stop();
}

std::string SSHTestServer::Fingerprint() const {
  unsigned char* hash = nullptr;
  size_t length = 0;
  ssh_key key = HostKey();
  ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length);
  ssh_key_free(key);
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  std::string out = text;
  ssh_string_free_char(text);
  ssh_clean_pubkey_hash(&hash);
  return out;
}

std::vector<std::string> SSHTestServer::Commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

void SSHTestServer::Serve(Socket fd) {
  ssh_bind bind = ssh_bind_new();
  // Each connection gets its own bind holding its own imported key.
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, HostKey());
  ssh_session session = ssh_new();
  // The session closes the socket as it ends; until then a stop unblocks it.
  if (ssh_bind_accept_fd(bind, session, AsNative(fd)) != SSH_OK || ssh_handle_key_exchange(session) != SSH_OK) {
    // The socket leaves open_ before ssh_free, which closes it.
    HandOn(fd);
    ssh_free(session);
    ssh_bind_free(bind);
    return;
  }
  ssh_channel channel = nullptr;
  // ssh_message_get returns null once the session ends or fails, which ends the loop.
  while (ssh_message message = ssh_message_get(session)) {
    const int type = ssh_message_type(message);
    const int subtype = ssh_message_subtype(message);
    if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PASSWORD) {
      // The message form of the server API is the short one for a test
      // server; libssh marks its password reader deprecated in favour of
      // callbacks.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      const std::string password = ssh_message_auth_password(message);
#pragma GCC diagnostic pop
      // Only an exact match of both user and password succeeds. Otherwise the default reply
      // refuses and lists password as the one method.
      if (user_ == ssh_message_auth_user(message) && password_ == password) {
        ssh_message_auth_reply_success(message, 0);
      } else {
        ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD);
        ssh_message_reply_default(message);
      }
    } else if (type == SSH_REQUEST_AUTH) {
      ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD);
      ssh_message_reply_default(message);
    } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION && channel == nullptr) {
      // Only the first session channel is accepted. Later opens get the default reply.
      channel = ssh_message_channel_request_open_reply_accept(message);
    } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_EXEC && channel != nullptr) {
      {
        std::lock_guard lock(mu_);
        // Commands are recorded under mu_ because tests read them from another thread through
        // Commands.
        commands_.emplace_back(ssh_message_channel_request_command(message));
      }
      ssh_message_channel_request_reply_success(message);
      // The texts differ only in the trailing period for Other. The exit status is 0 only for
      // Succeed.
      const std::string text = answer_ == AccountAnswer::Other ? "This account is currently not available\n"
                                                               : "This account is currently not available.\n";
      ssh_channel_write(channel, text.data(), static_cast<uint32_t>(text.size()));
      ssh_channel_request_send_exit_status(channel, answer_ == AccountAnswer::Succeed ? 0 : 1);
      ssh_channel_send_eof(channel);
      ssh_channel_close(channel);
    } else {
      ssh_message_reply_default(message);
    }
    ssh_message_free(message);
  }
  // The socket is handed on before disconnecting, while the session still holds it.
  if (channel != nullptr) ssh_channel_free(channel);
  HandOn(fd);
  ssh_disconnect(session);
  ssh_free(session);
  ssh_bind_free(bind);
}

WebSocketRelay::WebSocketRelay(int sshPort) : sshPort_(sshPort) {
  Start();
}

void WebSocketRelay::Serve(Socket fd) {
  const std::string head = ReadHead(fd);
  // Both checks are exact and case-sensitive. The path must start the request line.
  if (head.find("GET /ssh/echo ") != 0 || head.find("Upgrade: websocket") == std::string::npos) {
    SendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  // The accept value is fixed and not derived from the client's key.
  const std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: x\r\n\r\n";
  ++upgrades_;
  // A port of 0 makes the relay answer the upgrade and then close.
  if (sshPort_ == 0) {
    SendAll(fd, answer);
    return;
  }
  const Socket ssh = ConnectLocal(sshPort_);
  if (!Valid(ssh)) return;
  char banner[256];
  // A single read of up to 256 bytes takes the SSH server's first output. It goes out in the same
  // write as the 101 answer, then raw bytes flow with no WebSocket framing.
  const int n = ReceiveSome(ssh, banner, sizeof(banner));
  if (n > 0 && SendAll(fd, answer + std::string(banner, static_cast<size_t>(n)))) Pump(fd, ssh);
  sockets::Close(AsNative(ssh));
}

ConnectProxy::ConnectProxy(std::string authorization) : authorization_(std::move(authorization)) {
  Start();
}

void ConnectProxy::Serve(Socket fd) {
  const std::string head = ReadHead(fd);
  // A request other than CONNECT is closed with no reply.
  if (head.find("CONNECT ") != 0) return;
  // The header must match exactly, with CRLF on both sides.
  if (head.find("\r\nProxy-Authorization: " + authorization_ + "\r\n") == std::string::npos) {
    SendAll(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  // The first colon after "CONNECT " separates host and port. For "CONNECT h:2222 HTTP/1.1", atoi
  // stops at the space and gives 2222. The host is ignored and the target is always loopback.
  const size_t colon = head.find(':', 8);
  const int port = std::atoi(head.c_str() + colon + 1);
  const Socket target = ConnectLocal(port);
  if (!Valid(target)) {
    SendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  ++tunnels_;
  // The target socket is closed here, while the client socket is left to the base class.
  if (SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) Pump(fd, target);
  sockets::Close(AsNative(target));
}

}  // namespace quorvex::testing
