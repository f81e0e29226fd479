#include "tunnel/httpserver/connection.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "support/format.h"
#include "support/strings.h"

namespace quorvex::httpserver {
namespace {

using Clock = std::chrono::steady_clock;

// Set by RefuseLargeBody on the thread that serves the request: the body that
// follows is never read as the next request.
thread_local bool tCloseAfterReply = false;
// Set when the request being read on this thread passed its byte cap: the
// library's failure answer becomes 413.
thread_local bool tCutForSize = false;

// The library's view of one connection, cut off once the request being read
// passes its byte cap or its arrival deadline.
class BoundedStream final : public httplib::Stream {
 public:
  BoundedStream(platform::ServerConnection& conn, size_t maxBytes) : conn_(conn), maxBytes_(maxBytes) {}

  // A new request begins: its bytes and its time are counted afresh.
  void Begin(Clock::time_point deadline) {
    received_ = 0;
    cut_ = false;
    SetDeadline(deadline);
  }
  // The request must be whole by `deadline`.
  void SetDeadline(Clock::time_point deadline) {
    deadline_ = deadline;
    conn_.SetReadDeadline(deadline);
  }
  Clock::time_point deadline() const { return deadline_; }
  // The request passed a bound and was cut off.
  bool Cut() const { return cut_; }

  // Bytes that arrived in time are read even once the time is up.
  bool is_readable() const override {
    return !conn_.Buffered().empty() || (Clock::now() < deadline_ && conn_.Readable());
  }
  bool is_writable() const override { return conn_.Writable(); }
  ssize_t read(char* ptr, size_t size) override {
    const bool late = conn_.Buffered().empty() && Clock::now() >= deadline_;
    if (received_ >= maxBytes_ || late) {
      cut_ = true;
      tCutForSize = tCutForSize || received_ >= maxBytes_;
      return -1;
    }
    const long n = conn_.Read(ptr, std::min(size, maxBytes_ - received_));
    if (n > 0) received_ += static_cast<size_t>(n);
    if (n < 0 && Clock::now() >= deadline_) cut_ = true;
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override { return conn_.Write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { conn_.RemoteAddress(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { conn_.LocalAddress(ip, port); }
  socket_t socket() const override { return static_cast<socket_t>(conn_.handle()); }

 private:
  platform::ServerConnection& conn_;
  const size_t maxBytes_;
  size_t received_ = 0;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool cut_ = false;
};

// Reads what is left of a refused request within its bounds, so that the
// peer gets the answer before the connection goes, not a reset.
void Drain(BoundedStream& stream) {
  char buf[16384];
  while (stream.read(buf, sizeof buf) > 0) {}
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

size_t HeadLength(std::string_view in) {
  // The head ends at the first empty line (CRLF or a bare LF, as the
  // library reads lines).
  for (size_t i = in.find('\n'); i != std::string_view::npos; i = in.find('\n', i + 1)) {
    if (i + 1 < in.size() && in[i + 1] == '\n') return i + 2;
    if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') return i + 3;
  }
  return 0;
}

Head LookAtHead(std::string_view in, bool bufferFull, const QuickRequest& quick) {
  const size_t end = HeadLength(in);
  if (end == 0) return bufferFull ? Head::Other : Head::Partial;
  std::string_view head = in.substr(0, end);
  const size_t eol = head.find('\n');
  const std::string_view line = TrimBlanks(head.substr(0, eol));
  head.remove_prefix(eol + 1);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return Head::Other;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Only a request without a body is quick: the library reads none for GET,
  // and a refused body is drained, which may wait.
  if (method != "GET" || !quick(method, target.substr(0, target.find('?')))) return Head::Other;
  while (!head.empty()) {
    const size_t next = head.find('\n');
    const std::string_view header = head.substr(0, next);
    head.remove_prefix(next == std::string_view::npos ? head.size() : next + 1);
    const std::string_view name = TrimBlanks(header.substr(0, header.find(':')));
    if (support::EqualFold(name, "Content-Length") || support::EqualFold(name, "Transfer-Encoding")) return Head::Other;
  }
  return Head::Quick;
}

struct Connection::State {
  State(platform::SocketHandle socket, const platform::StopSignal& stop, const RequestLimits& limits)
      : stop(stop),
        limits(limits),
        conn(socket, stop, {.read = limits.read, .write = limits.read}),
        stream(conn, limits.maxBodyBytes + kMaxHeadBytes),
        left(limits.keepAliveRequests) {}

  const platform::StopSignal& stop;
  const RequestLimits limits;
  platform::ServerConnection conn;
  BoundedStream stream;
  size_t left;
  // The request whose first bytes are buffered has its deadline set.
  bool started = false;
  Clock::time_point idleSince = Clock::now();
  Clock::time_point lastBytes = Clock::now();
};

Connection::Connection(platform::SocketHandle socket, const platform::StopSignal& stop, const RequestLimits& limits)
    : state_(std::make_unique<State>(socket, stop, limits)) {}

Connection::~Connection() = default;

platform::SocketHandle Connection::socket() const {
  return state_->conn.handle();
}

bool Connection::WaitForRequest() {
  State& s = *state_;
  return s.left > 0 && !s.stop.Raised() && s.conn.WaitForRequest(s.limits.idle);
}

Connection::Turn Connection::Look(const QuickRequest& quick, bool readable, bool expired) {
  State& s = *state_;
  if (s.left == 0 || s.stop.Raised()) return Turn::Close;
  bool ended = false;
  if (readable || !s.conn.Drained()) {
    switch (s.conn.TakeArrived()) {
      case platform::ServerConnection::Intake::Received: s.lastBytes = Clock::now(); break;
      case platform::ServerConnection::Intake::Nothing: break;
      case platform::ServerConnection::Intake::Ended: ended = true; break;
    }
  }
  if (s.conn.Buffered().empty()) return ended || expired ? Turn::Close : Turn::Wait;
  if (!s.started) {
    s.started = true;
    s.stream.Begin(Clock::now() + s.limits.arrival);
  }
  const Head head = LookAtHead(s.conn.Buffered(), s.conn.BufferFull(), quick);
  if (head == Head::Quick) return Turn::Quick;
  if (head == Head::Other) return Turn::Slow;
  const auto now = Clock::now();
  if (expired || now >= s.stream.deadline()) {
    // Out of time: what came is read, and the request is cut where it ends.
    s.stream.SetDeadline(std::min(now, s.stream.deadline()));
    return Turn::Slow;
  }
  return ended ? Turn::Slow : Turn::Wait;
}

Connection::Clock::time_point Connection::Deadline() const {
  const State& s = *state_;
  if (!s.started) return s.idleSince + s.limits.idle;
  return std::min(s.stream.deadline(), s.lastBytes + s.limits.read);
}

bool Connection::ServeRequest(const ProcessRequest& process) {
  State& s = *state_;
  if (!s.started) s.stream.Begin(Clock::now() + s.limits.arrival);
  s.started = false;
  --s.left;
  tCloseAfterReply = false;
  tCutForSize = false;
  bool closed = false;
  const bool ok = process(s.stream, s.left == 0 || s.stop.Raised(), closed);
  s.idleSince = Clock::now();
  if (!ok || closed || s.stream.Cut()) return false;
  if (tCloseAfterReply) {
    Drain(s.stream);
    return false;
  }
  return true;
}

bool Connection::ServeQuick(const DirectAnswer& direct, const ProcessRequest& process) {
  State& s = *state_;
  // The library closes after the last request, or once stopping, and says
  // so in its answer.
  if (direct && s.left > 1 && !s.stop.Raised()) {
    const size_t length = HeadLength(s.conn.Buffered());
    std::string peer;
    int port = 0;
    s.conn.RemoteAddress(peer, port);
    if (const std::string* answer = direct(s.conn.Buffered().substr(0, length), peer)) {
      s.conn.Skip(length);
      s.started = false;
      --s.left;
      s.idleSince = Clock::now();
      return s.conn.Write(answer->data(), answer->size()) >= 0;
    }
  }
  return ServeRequest(process);
}

bool Connection::Flush() {
  return state_->conn.Flush();
}

platform::ServerConnection::Sending Connection::TrySend() {
  return state_->conn.TrySend();
}

bool ServeConnection(platform::SocketHandle socket, const platform::StopSignal& stop, const RequestLimits& limits,
                     const ProcessRequest& process) {
  Connection conn(socket, stop, limits);
  bool ok = false;
  while (conn.WaitForRequest()) {
    ok = conn.ServeRequest(process);
    if (!conn.Flush() || !ok) break;
  }
  return ok;
}

namespace {

void WriteTooLarge(httplib::Response& res, size_t maxBodyBytes) {
  res.status = 413;
  res.set_header("Connection", "close");
  res.set_content(support::Sprintf(R"({"error":"the request body is larger than %d bytes","status":"failed"})",
                                   static_cast<int64_t>(maxBodyBytes)),
                  "application/json; charset=utf-8");
}

}  // namespace

void SetLimits(httplib::Server& server, const RequestLimits& limits) {
  server.set_payload_max_length(limits.maxBodyBytes);
  server.set_keep_alive_max_count(limits.keepAliveRequests);
  const httplib::Server::HandlerWithResponse handler = [max = limits.maxBodyBytes](const httplib::Request&,
                                                                                   httplib::Response& res) {
    if (!tCutForSize) return httplib::Server::HandlerResponse::Unhandled;
    WriteTooLarge(res, max);
    return httplib::Server::HandlerResponse::Handled;
  };
  server.set_error_handler(handler);
}

bool RefuseLargeBody(const httplib::Request& req, httplib::Response& res, size_t maxBodyBytes) {
  if (!req.has_header("Content-Length")) return false;
  const std::string value = req.get_header_value("Content-Length");
  uint64_t announced = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), announced);
  const bool tooLarge = ec == std::errc::result_out_of_range ||
                        (ec == std::errc() && end == value.data() + value.size() && announced > maxBodyBytes);
  if (!tooLarge) return false;
  tCloseAfterReply = true;
  WriteTooLarge(res, maxBodyBytes);
  return true;
}

namespace {

class BoundedServer final : public httplib::Server {
 public:
  explicit BoundedServer(const RequestLimits& limits) : limits_(limits) { SetLimits(*this, limits); }
  void Stop() {
    stop_.Raise();
    stop();
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    static const std::function<void(httplib::Request&)> kNoSetup = [](httplib::Request&) {};
    return ServeConnection(static_cast<platform::SocketHandle>(sock), stop_, limits_,
                           [this](httplib::Stream& stream, bool last, bool& closed) {
                             return process_request(stream, last, closed, kNoSetup);
                           });
  }

  const RequestLimits limits_;
  platform::StopSignal stop_;
};

}  // namespace

std::unique_ptr<httplib::Server> NewServer(const RequestLimits& limits) {
  return std::make_unique<BoundedServer>(limits);
}

void Stop(httplib::Server& server) {
  if (auto* bounded = dynamic_cast<BoundedServer*>(&server)) {
    bounded->Stop();
  } else {
    server.stop();
  }
}

}  // namespace quorvex::httpserver
