#include "tunnel/httpserver/connection.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "support/format.h"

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
    deadline_ = deadline;
    received_ = 0;
    conn_.SetReadDeadline(deadline);
  }
  // The request passed a bound and was cut off.
  bool Cut() const { return cut_; }

  bool is_readable() const override { return Clock::now() < deadline_ && conn_.Readable(); }
  bool is_writable() const override { return conn_.Writable(); }
  ssize_t read(char* ptr, size_t size) override {
    if (received_ >= maxBytes_ || Clock::now() >= deadline_) {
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

}  // namespace

bool ServeConnection(platform::SocketHandle socket, const platform::StopSignal& stop, const RequestLimits& limits,
                     const ProcessRequest& process) {
  platform::ServerConnection conn(socket, stop, {.read = limits.read, .write = limits.read});
  BoundedStream stream(conn, limits.maxBodyBytes + kMaxHeadBytes);
  bool ok = false;
  for (size_t left = limits.keepAliveRequests; left > 0; --left) {
    if (stop.Raised() || !conn.WaitForRequest(limits.idle)) break;
    stream.Begin(Clock::now() + limits.arrival);
    tCloseAfterReply = false;
    tCutForSize = false;
    bool closed = false;
    ok = process(stream, left == 1 || stop.Raised(), closed);
    if (!conn.Flush() || !ok || closed || stream.Cut()) break;
    if (tCloseAfterReply) {
      Drain(stream);
      break;
    }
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

void RefuseCutBodies(httplib::Server& server, size_t maxBodyBytes) {
  const httplib::Server::HandlerWithResponse handler = [maxBodyBytes](const httplib::Request&, httplib::Response& res) {
    if (!tCutForSize) return httplib::Server::HandlerResponse::Unhandled;
    WriteTooLarge(res, maxBodyBytes);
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
  explicit BoundedServer(const RequestLimits& limits) : limits_(limits) {
    set_payload_max_length(limits.maxBodyBytes);
    set_keep_alive_max_count(limits.keepAliveRequests);
    RefuseCutBodies(*this, limits.maxBodyBytes);
  }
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
