#include "tunnel/httpserver/connection.h"

#include <httplib.h>

#include <algorithm>
#include <optional>
#include <string>

#include "support/defer.h"
#include "support/encoding.h"
#include "support/format.h"
#include "tunnel/httpserver/framing.h"
#include "tunnel/httpserver/request_end.h"

namespace quorvex::httpserver {
namespace {

using Clock = std::chrono::steady_clock;

// Set by a refusal on the thread that serves the request: the body that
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

  // Bytes of the request taken off the connection while it arrived: they
  // are read before the connection's own.
  void Hold(std::string_view bytes) { held_.append(bytes); }
  size_t Held() const { return held_.size() - heldAt_; }
  // Drops what is held (a request that was not read to its end).
  void DropHeld() {
    std::string().swap(held_);
    heldAt_ = 0;
  }

  // Bytes that arrived in time are read even once the time is up.
  bool is_readable() const override {
    return Held() > 0 || !conn_.Buffered().empty() || (Clock::now() < deadline_ && conn_.Readable());
  }
  bool is_writable() const override { return conn_.Writable(); }
  ssize_t read(char* ptr, size_t size) override {
    const bool late = Held() == 0 && conn_.Buffered().empty() && Clock::now() >= deadline_;
    if (received_ >= maxBytes_ || late) {
      cut_ = true;
      tCutForSize = tCutForSize || received_ >= maxBytes_;
      return -1;
    }
    size = std::min(size, maxBytes_ - received_);
    if (Held() > 0) return ReadHeld(ptr, size);
    const long n = conn_.Read(ptr, size);
    if (n > 0) received_ += static_cast<size_t>(n);
    if (n < 0 && Clock::now() >= deadline_) cut_ = true;
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override { return conn_.Write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { conn_.RemoteAddress(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { conn_.LocalAddress(ip, port); }
  socket_t socket() const override { return static_cast<socket_t>(conn_.handle()); }

 private:
  ssize_t ReadHeld(char* ptr, size_t size) {
    const size_t n = std::min(size, Held());
    std::copy_n(held_.data() + heldAt_, n, ptr);
    heldAt_ += n;
    received_ += n;
    if (Held() == 0) DropHeld();
    return static_cast<ssize_t>(n);
  }

  platform::ServerConnection& conn_;
  const size_t maxBytes_;
  std::string held_;
  size_t heldAt_ = 0;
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

}  // namespace

// The most one look at a connection takes off it, so that a fast peer does
// not keep its loop from the others.
constexpr size_t kTakenAtOnce = size_t{1} << 20;

struct Connection::State {
  State(platform::SocketHandle socket, const platform::StopSignal& stopSignal, const RequestLimits& bounds)
      : stop(stopSignal),
        limits(bounds),
        conn(socket, stopSignal, {.read = bounds.read, .write = bounds.read}),
        stream(conn, bounds.maxBodyBytes + kMaxHeadBytes),
        left(bounds.keepAliveRequests) {}

  // Takes what has arrived, without waiting; true when the peer has ended.
  bool TakeArrived() {
    switch (conn.TakeArrived()) {
      case platform::ServerConnection::Intake::Received: lastBytes = Clock::now(); return false;
      case platform::ServerConnection::Intake::Nothing: return false;
      case platform::ServerConnection::Intake::Ended: return true;
    }
    return true;
  }

  // A whole head that is not a quick request's: served at once unless a
  // body is still to come, which is then kept as it arrives.
  Turn BeginBody(bool ended, bool expired) {
    const std::string_view buffered = conn.Buffered();
    const size_t length = HeadLength(buffered);
    if (length == 0) return Turn::Slow;  // a head longer than the buffer
    end = RequestEnd::Of(buffered.substr(0, length), limits.maxBodyBytes);
    if (!end) return Turn::Slow;
    if (end->Take(buffered); end->Whole()) {
      end.reset();
      return Turn::Slow;
    }
    // The bytes so far all belong to the request: they are held, and the
    // buffer takes the rest.
    stream.Hold(buffered);
    conn.Skip(buffered.size());
    if (end->ExpectsContinue()) {
      // The library says it again before its answer; a peer reads any
      // number of interim answers.
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      conn.Write(kContinue.data(), kContinue.size());
      conn.TrySend();
    }
    return Collect(ended, expired);
  }

  // Holds what has arrived of the body.
  Turn Collect(bool ended, bool expired) {
    for (size_t taken = 0;;) {
      const std::string_view buffered = conn.Buffered();
      const size_t used = end->Take(buffered);
      stream.Hold(buffered.substr(0, used));
      conn.Skip(used);
      taken += used;
      if (end->Whole()) {
        end.reset();
        return Turn::Slow;
      }
      if (ended || taken >= kTakenAtOnce || conn.Drained()) break;
      ended = TakeArrived();
    }
    return Unfinished(ended, expired);
  }

  // The rest of a refused request, dropped as it comes until the peer has
  // sent it (and gone), or its time or its bytes are up.
  Turn DropRefused(bool ended, bool expired) {
    for (size_t taken = 0;; ended = TakeArrived()) {
      const size_t n = conn.Buffered().size();
      conn.Skip(n);
      taken += n;
      dropped += n;
      if (ended || expired || dropped >= limits.maxBodyBytes + kMaxHeadBytes || Clock::now() >= stream.deadline()) {
        return Turn::Close;
      }
      if (conn.Drained() || taken >= kTakenAtOnce) return Turn::Wait;
    }
  }

  // A request not whole yet: it waits for more, unless its time is up or
  // the peer has ended, when what came is served as it is.
  Turn Unfinished(bool ended, bool expired) {
    const auto now = Clock::now();
    if (expired || now >= stream.deadline()) {
      // Out of time: what came is read, and the request is cut where it ends.
      stream.SetDeadline(std::min(now, stream.deadline()));
      return Turn::Slow;
    }
    return ended ? Turn::Slow : Turn::Wait;
  }

  const platform::StopSignal& stop;
  const RequestLimits limits;
  platform::ServerConnection conn;
  BoundedStream stream;
  size_t left;
  // The request whose first bytes are buffered has its deadline set.
  bool started = false;
  // The request whose body is being kept as it arrives.
  std::optional<RequestEnd> end;
  // The last request was refused with its body unread: the body is read and
  // dropped before the connection closes, so that the peer gets the answer
  // rather than a reset.
  bool refused = false;
  bool sendingEnded = false;
  size_t dropped = 0;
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
  if (s.stop.Raised()) return Turn::Close;
  const bool ended = (s.left > 0 || s.refused) && (readable || !s.conn.Drained()) && s.TakeArrived();
  if (s.refused) return s.DropRefused(ended, expired);
  if (s.left == 0) return Turn::Close;
  if (s.end) return s.Collect(ended, expired);
  if (s.stream.Held() > 0) return Turn::Slow;  // a request kept whole, for a worker
  if (s.conn.Buffered().empty()) return ended || expired ? Turn::Close : Turn::Wait;
  if (!s.started) {
    s.started = true;
    s.stream.Begin(Clock::now() + s.limits.arrival);
  }
  switch (LookAtHead(s.conn.Buffered(), s.conn.BufferFull(), quick)) {
    case Head::Quick: return Turn::Quick;
    case Head::Other: return s.BeginBody(ended, expired);
    case Head::Partial: break;
  }
  return s.Unfinished(ended, expired);
}

Connection::Clock::time_point Connection::Deadline() const {
  const State& s = *state_;
  if (s.refused) return s.stream.deadline();
  if (!s.started) return s.idleSince + s.limits.idle;
  return std::min(s.stream.deadline(), s.lastBytes + s.limits.read);
}

bool Connection::ServeRequest(const ProcessRequest& process) {
  State& s = *state_;
  if (!s.started) s.stream.Begin(Clock::now() + s.limits.arrival);
  s.started = false;
  s.end.reset();
  --s.left;
  tCloseAfterReply = false;
  tCutForSize = false;
  bool closed = false;
  const bool ok = process(s.stream, s.left == 0 || s.stop.Raised(), closed);
  s.idleSince = Clock::now();
  // Bytes held and not read (a body the library did not ask for) would be
  // read as the next request: the connection closes instead.
  const bool unread = s.stream.Held() > 0;
  support::Defer drop([&s] { s.stream.DropHeld(); });
  if (!ok || closed || s.stream.Cut()) return false;
  if (tCloseAfterReply) {
    s.refused = true;
    s.dropped = 0;
    return false;
  }
  return !unread;
}

bool Connection::Refused() const {
  return state_->refused;
}

void Connection::DrainRefused() {
  Drain(state_->stream);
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
  State& s = *state_;
  if (!s.refused) return s.conn.Flush();
  // The answer to a refused request is the connection's last: the peer
  // reads the connection's end right after it, while what it still sends
  // is dropped.
  if (s.sendingEnded) return true;
  s.sendingEnded = true;
  return s.conn.EndSending();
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
  if (conn.Refused()) conn.DrainRefused();
  return ok;
}

namespace {

// A refusal the peer reads before the connection ends: the body that may
// follow is never read as a request.
void WriteRefusal(httplib::Response& res, int status, std::string_view why) {
  res.status = status;
  res.set_header("Connection", "close");
  std::string body = R"({"error":)";
  support::AppendJsonString(body, why);
  body += R"(,"status":"failed"})";
  res.set_content(std::move(body), "application/json; charset=utf-8");
  tCloseAfterReply = true;
}

void WriteTooLarge(httplib::Response& res, size_t maxBodyBytes) {
  WriteRefusal(res, 413,
               support::Sprintf("the request body is larger than %d bytes", static_cast<int64_t>(maxBodyBytes)));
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

bool RefuseUnreadableBody(const httplib::Request& req, httplib::Response& res, size_t maxBodyBytes) {
  FramingReader reader;
  for (const auto& [name, value] : req.headers) reader.Header(name, value);
  const BodyFraming framing = reader.Framing();
  switch (framing.kind) {
    case BodyFraming::Kind::Unreadable: WriteRefusal(res, 400, framing.why); break;
    case BodyFraming::Kind::UnknownCoding: WriteRefusal(res, 501, framing.why); break;
    case BodyFraming::Kind::Length:
      if (framing.length <= maxBodyBytes) return false;
      WriteTooLarge(res, maxBodyBytes);
      break;
    default: return false;
  }
  return true;
}

bool ReadBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read,
              size_t maxBodyBytes, std::string& body) {
  body.clear();
  // A request that announces no body has none (reading on would wait for
  // the peer to close).
  if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) return true;
  if (req.is_multipart_form_data()) {
    // The library takes such a body apart rather than hand it over.
    WriteRefusal(res, 415, "the request body is a multipart form, not JSON");
    return false;
  }
  // No room is set aside for what is only announced: a peer may send it
  // slowly, or never.
  if (req.has_header("Content-Length") && req.get_header_value<uint64_t>("Content-Length") > maxBodyBytes) {
    WriteTooLarge(res, maxBodyBytes);
    return false;
  }
  bool tooLarge = false;
  const bool whole = read([&](const char* data, size_t size) {
    // Counted after any content coding is undone, so a small compressed
    // body cannot grow past the cap.
    if (size > maxBodyBytes - body.size()) {
      tooLarge = true;
      return false;
    }
    body.append(data, size);
    return true;
  });
  if (whole) return true;
  std::string().swap(body);
  if (tooLarge || tCutForSize) {
    WriteTooLarge(res, maxBodyBytes);
  } else {
    WriteRefusal(res, 400, "the request body could not be read");
  }
  return false;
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
