// One connection of a local HTTP server, served request after request with
// every request bounded: the whole of it (request line, headers and body)
// must arrive within `arrival` of its first byte and within `maxBytes`, so a
// peer that trickles its headers, or sends an endless body, ties up a worker
// for a bounded time and memory. Shared by the local servers (`serve`, the
// run-time API server, the tunnel readiness callback), which each serve
// their connections through it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/server_socket.h"
#include "tunnel/httpserver/head.h"

namespace httplib {
class ContentReader;
class Server;
class Stream;
struct Request;
struct Response;
}  // namespace httplib

namespace quorvex::httpserver {

struct RequestLimits {
  std::chrono::milliseconds read{std::chrono::seconds(10)};     // one wait for bytes
  std::chrono::milliseconds arrival{std::chrono::seconds(10)};  // the whole request, from its first byte
  std::chrono::milliseconds idle{std::chrono::seconds(5)};      // a kept-alive connection's wait for the next
  size_t maxBodyBytes = size_t{64} << 20;                       // larger bodies are refused (413)
  size_t keepAliveRequests = 1;                                 // requests served on one connection
};

// The most a request's line and headers may add to its body.
inline constexpr size_t kMaxHeadBytes = size_t{64} << 10;

// Serves one request of the connection on `stream`; `lastRequest` asks the
// library to close after it, `closed` tells that it did. False on failure.
using ProcessRequest = std::function<bool(httplib::Stream& stream, bool lastRequest, bool& closed)>;

// Serves the accepted connection until it closes, fails, idles out, reaches
// its last request or `stop` is raised; the socket is closed on return.
bool ServeConnection(platform::SocketHandle socket, const platform::StopSignal& stop, const RequestLimits& limits,
                     const ProcessRequest& process);

// Answers a quick request without the library where it may: gets the
// request's head (through its empty line) and the peer's address, and gives
// the whole answer, or nullptr to have the library serve the request.
using DirectAnswer = std::function<const std::string*(std::string_view head, const std::string& peer)>;

// One accepted connection, served a request at a time, either by one thread
// that waits for each request (WaitForRequest) or by an event loop that looks
// at what has arrived without waiting (Look). Owns the socket.
class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  Connection(platform::SocketHandle socket, const platform::StopSignal& stop, const RequestLimits& limits);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Waits up to the idle limit for the first bytes of the next request.
  bool WaitForRequest();

  // What the connection needs next: to wait for bytes, to have a quick
  // request served, to have any other request served by a thread, or to
  // close.
  enum class Turn { Wait, Quick, Slow, Close };
  // Takes what has arrived (when `readable`, or when the last receive may
  // have left bytes behind) without waiting. A request with a body is Slow
  // only once the body has arrived whole (it is kept here meanwhile, and a
  // peer that waits for leave to send it gets it), so that the thread that
  // serves it never waits for the peer. `expired`: Deadline has passed; an
  // idle connection closes, a request not whole yet is served as it is (the
  // library answers or closes as for any request cut off).
  Turn Look(const QuickRequest& quick, bool readable, bool expired);
  // When the connection must be looked at if nothing arrives: the end of its
  // idle wait, or of its request's time to arrive.
  Clock::time_point Deadline() const;

  // Serves the request whose first bytes are buffered, reading the rest
  // within its bounds; false when the connection must close.
  bool ServeRequest(const ProcessRequest& process);
  // The last request served was refused with its body unread (ServeRequest
  // was false): what is left of it must be read and dropped, within the
  // request's bounds, before the connection closes, so that the peer gets the
  // answer rather than a reset. Look does so without waiting (Wait until it
  // is done, then Close); DrainRefused waits for it.
  bool Refused() const;
  void DrainRefused();
  // Serves a quick request (Turn::Quick): with `direct`'s answer when it
  // gives one and the connection stays open after it, else as ServeRequest.
  bool ServeQuick(const DirectAnswer& direct, const ProcessRequest& process);
  // Sends the answers, waiting within the write limit; false on failure.
  bool Flush();
  // Sends what the socket takes at once.
  platform::ServerConnection::Sending TrySend();

  platform::SocketHandle socket() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// For a server's pre-routing handler: a request whose body cannot be
// delimited (BodyFraming: 400, or 501 for a transfer coding other than
// chunked), or that announces a body past `maxBodyBytes` (413), is refused
// before a byte of the body is read, with a JSON reason, and its connection
// is closed after the answer (the body is never read as a request). True
// when it was refused.
bool RefuseUnreadableBody(const httplib::Request& req, httplib::Response& res, size_t maxBodyBytes);

// For a route that reads its body through the library's content reader:
// the body into `body` whatever its content type (a form's bytes are not
// taken apart, nor capped below `maxBodyBytes`), empty when the request
// announces none. False when it was refused instead, the refusal written to
// `res` and the connection closed after it: 413 past `maxBodyBytes` (announced,
// or counted once any content coding is undone), 415 for a multipart form, which the
// library takes apart rather than hand over, 400 for a body cut off.
bool ReadBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read,
              size_t maxBodyBytes, std::string& body);

// Gives a server of the library the bounds of `limits` that it keeps
// itself: its payload cap and its requests per connection; and makes its
// failure answer to a request cut off at its byte cap (a body without a
// length that runs past it) a 413, as RefuseUnreadableBody's.
void SetLimits(httplib::Server& server, const RequestLimits& limits);

// A server of the library that serves its connections through
// ServeConnection with `limits` (SetLimits applied); routes and a
// pre-routing handler that calls RefuseUnreadableBody are the caller's to add.
std::unique_ptr<httplib::Server> NewServer(const RequestLimits& limits);
// Stops a server made by NewServer: it stops accepting, and connections
// waiting for a request end at once.
void Stop(httplib::Server& server);

}  // namespace quorvex::httpserver
