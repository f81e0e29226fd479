// The bounds of the local servers' connections, seen from a raw socket: a
// body announced or sent past the cap gets 413, a request that trickles in is
// cut off, and a well-formed request next to them is answered; each served a
// thread per connection and on event loops. The event loops also serve many
// kept-alive connections and pipelined requests at once, and no peer that is
// silent, slow or does not read holds the others.
#include <arpa/inet.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/loopback_peer.h"
#include "common/wait_until.h"
#include "tunnel/httpserver/connection.h"
#include "tunnel/httpserver/event_server.h"
#include "tunnel/httpserver/framing.h"
#include "tunnel/httpserver/peer_watch.h"
#include "tunnel/httpserver/request_end.h"

namespace quorvex::httpserver {
namespace {

using namespace std::chrono_literals;
using quorvex::testing::Peer;

// A library server whose connections go through ServeEvents.
class EventServer final : public httplib::Server {
 public:
  EventServer(const RequestLimits& limits, size_t maxConnections, std::function<void()> afterRound)
      : options_{limits, maxConnections, 1}, afterRound_(std::move(afterRound)) {
    SetLimits(*this, limits);
  }
  void Serve() {
    static const std::function<void(httplib::Request&)> kNoSetup = [](httplib::Request&) {};
    ServeEvents(
        static_cast<platform::SocketHandle>(svr_sock_.exchange(INVALID_SOCKET)), stop_, options_,
        [](std::string_view method, std::string_view path) { return method == "GET" && path == "/health"; }, nullptr,
        [this](httplib::Stream& stream, bool last, bool& closed) {
          return process_request(stream, last, closed, kNoSetup);
        },
        afterRound_);
  }
  void Stop() { stop_.Raise(); }
  support::error Backlog(int backlog) {
    return platform::SetListenBacklog(static_cast<platform::SocketHandle>(svr_sock_.load()), backlog);
  }
  int Listener() const { return static_cast<int>(svr_sock_.load()); }

 private:
  const EventOptions options_;
  const std::function<void()> afterRound_;
  platform::StopSignal stop_;
};

enum class Mode { ThreadEach, Events };

// A server on a thread, a thread per connection (NewServer) or on one event
// loop, with an echo route, a quick health route and a route that waits
// until the test lets it go.
class Served {
 public:
  // `afterRound`: called by the event loop after each round of events.
  explicit Served(RequestLimits limits, Mode mode = Mode::ThreadEach, size_t maxConnections = 512,
                  std::function<void()> afterRound = nullptr) {
    if (mode == Mode::Events) {
      events_ = std::make_unique<EventServer>(limits, maxConnections, std::move(afterRound));
      server_ = events_.get();
    } else {
      owned_ = NewServer(limits);
      server_ = owned_.get();
    }
    server_->Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    server_->Post("/read", [max = limits.maxBodyBytes](const httplib::Request& req, httplib::Response& res,
                                                       const httplib::ContentReader& read) {
      std::string body;
      if (ReadBody(req, res, read, max, body)) res.set_content(std::to_string(body.size()), "text/plain");
    });
    server_->Get("/health",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("OK", "text/plain"); });
    server_->Get("/wait", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      ++waiting_;
      cv_.wait(lock, [&] { return released_; });
      res.set_content("waited", "text/plain");
    });
    server_->set_pre_routing_handler([max = limits.maxBodyBytes](const httplib::Request& req, httplib::Response& res) {
      return RefuseUnreadableBody(req, res, max) ? httplib::Server::HandlerResponse::Handled
                                                 : httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The library listens with a queue of 5: many peers at once would wait
    // for their handshakes to be sent again.
    if (events_) {
      EXPECT_EQ(events_->Backlog(1024), nullptr);
      listener_ = events_->Listener();
    }
    thread_ = std::thread([this] {
      if (events_) {
        events_->Serve();
      } else {
        server_->listen_after_bind();
      }
    });
  }
  ~Served() {
    Release();
    if (events_) {
      events_->Stop();
    } else {
      while (!server_->is_running()) std::this_thread::sleep_for(1ms);
      Stop(*server_);
    }
    thread_.join();
  }
  int port() const { return port_; }
  // The listening socket of the event loops.
  int listener() const { return listener_; }
  // The requests that have reached /wait.
  int Waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  // Lets the requests waiting on /wait be answered.
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::unique_ptr<httplib::Server> owned_;
  std::unique_ptr<EventServer> events_;
  httplib::Server* server_ = nullptr;
  int port_ = 0;
  int listener_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int waiting_ = 0;
};

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

int PortOf(int fd, bool peer) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  return rc == 0 && addr.sin_family == AF_INET ? ntohs(addr.sin_port) : -1;
}

// The server's end, in this process, of the connection that `peer` opened.
int ServerSideOf(const Peer& peer, int serverPort) {
  const int peerPort = PortOf(peer.fd(), false);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    if (PortOf(fd, false) == serverPort && PortOf(fd, true) == peerPort) return fd;
  }
  return -1;
}

// The socket has something for its reader (bytes, an end, a connection to
// accept); nothing is taken.
bool Pending(int fd) {
  pollfd p{fd, POLLIN, 0};
  return fd >= 0 && ::poll(&p, 1, 60000) == 1;
}

// A server on one event loop that the test holds at the end of each round
// of events until it lets it take the next, so that the test makes several
// sockets ready for one round; the loop runs freely once opened.
class HeldLoop {
 public:
  HeldLoop(RequestLimits limits, size_t maxConnections)
      : served_(limits, Mode::Events, maxConnections, [this] { Arrive(); }) {}
  // The loop must be free before the server stops.
  ~HeldLoop() { Open(); }
  Served& served() { return served_; }

  // The loop holds before its first wait.
  bool Holding() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, quorvex::testing::kWaitPatience, [&] { return arrived_ > 0; });
  }
  // Once `fd` has something for the loop (a connection to accept, bytes, an
  // end), lets it take one round and waits until it has.
  bool Round(int fd) {
    if (!Pending(fd)) return false;
    std::unique_lock lock(mu_);
    allowed_ = arrived_;
    cv_.notify_all();
    return cv_.wait_for(lock, quorvex::testing::kWaitPatience, [&] { return arrived_ > allowed_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  // On the loop's thread, after each round.
  void Arrive() {
    std::unique_lock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return allowed_ >= arrived_ || open_; });
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  int allowed_ = 0;
  bool open_ = false;
  Served served_;  // last, so that its loop has ended before the rest goes
};

bool Ok(const std::string& answer) {
  return answer.rfind("HTTP/1.1 200", 0) == 0 && answer.ends_with("\r\n\r\nOK");
}

std::string Post(const std::string& headers) {
  return "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

class BoundedConnections : public ::testing::TestWithParam<Mode> {};

INSTANTIATE_TEST_SUITE_P(Modes, BoundedConnections, ::testing::Values(Mode::ThreadEach, Mode::Events));

TEST_P(BoundedConnections, BodiesPastTheCapGet413AndSmallerOnesAreServed) {
  Served served({.maxBodyBytes = 1 << 20}, GetParam());
  struct Case {
    const char* name;
    std::string request;
    const char* status;
    const char* body;
  } cases[] = {
      {"within the cap", Post("Content-Length: 5\r\n") + "hello", "HTTP/1.1 200", "5"},
      {"announced past the cap, never sent", Post("Content-Length: 1073741824\r\n"), "HTTP/1.1 413",
       "larger than 1048576 bytes"},
      {"announced beyond any number", Post("Content-Length: 99999999999999999999999\r\n"), "HTTP/1.1 413",
       "larger than"},
      {"chunked past the cap",
       Post("Transfer-Encoding: chunked\r\n") +
           [] {
             std::string chunks;
             for (int i = 0; i < 40; ++i) chunks += "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
             return chunks + "0\r\n\r\n";
           }(),
       "HTTP/1.1 413", "larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(served.port());
    ASSERT_TRUE(peer.connected());
    peer.Send(c.request + "\r\n");
    const std::string answer = peer.ReadToEnd();
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find(c.body), std::string::npos) << answer.substr(0, 400);
  }
}

// A request whose body cannot be delimited is answered at once, and the
// connection ends after the answer: the bytes that follow are never read as
// a request. Its limits are long, so that only the answer's being at once
// ends the connection within the test's wait.
TEST_P(BoundedConnections, UnreadableFramingIsAnsweredAtOnceAndTheConnectionEnds) {
  Served served({.read = 120s, .arrival = 120s, .maxBodyBytes = 1 << 20}, GetParam());
  struct Case {
    const char* name;
    std::string headers;
    const char* status;
    const char* why;
  } cases[] = {
      {"a negative length", "Content-Length: -1\r\n", "HTTP/1.1 400", "Content-Length is not a number"},
      {"a length that is no number", "Content-Length: abc\r\n", "HTTP/1.1 400", "Content-Length is not a number"},
      {"two lengths that differ", "Content-Length: 5\r\nContent-Length: 6\r\n", "HTTP/1.1 400",
       "Content-Length values that differ"},
      {"a coding the server does not read", "Transfer-Encoding: gzip\r\n", "HTTP/1.1 501",
       "transfer coding is not one this server reads"},
      {"such a coding before chunks", "Transfer-Encoding: gzip, chunked\r\n", "HTTP/1.1 501",
       "transfer coding is not one this server reads"},
      {"chunks and a length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "HTTP/1.1 400",
       "both a Content-Length and a Transfer-Encoding"},
      {"chunks twice", "Transfer-Encoding: chunked, chunked\r\n", "HTTP/1.1 400", "not chunked alone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(served.port());
    ASSERT_TRUE(peer.connected());
    const auto sent = std::chrono::steady_clock::now();
    peer.Send(Post(c.headers) + "hello" + kHealth);
    const std::string answer = peer.ReadToEnd(60s);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 30s) << "the connection did not end after the answer";
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
    EXPECT_NE(answer.find(R"({"error":")"), std::string::npos) << answer;
    EXPECT_NE(answer.find(c.why), std::string::npos) << answer;
    EXPECT_EQ(answer.find("\r\n\r\nOK"), std::string::npos) << "the bytes after the head were read as a request";
  }
  // Lengths that agree are one length.
  Peer agreeing(served.port());
  agreeing.Send(Post("Content-Length: 5\r\nContent-Length: 5\r\nConnection: close\r\n") + "hello");
  const std::string answer = agreeing.ReadToEnd();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\n5")) << answer;
}

std::string Gzipped(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A route that reads its own body takes it whole whatever its content type
// says (the library would take a form apart and refuse one of more than a
// few kilobytes), counts it against the cap once its coding is undone, and
// takes no body where none is announced.
TEST_P(BoundedConnections, ARouteReadsItsBodyWhateverItsContentType) {
  Served served({.maxBodyBytes = 1 << 20}, GetParam());
  const std::string form(30000, 'x');
  const std::string bomb = Gzipped(std::string(2 << 20, ' '));
  struct Case {
    const char* name;
    std::string request;
    const char* status;
    const char* body;
  } cases[] = {
      {"a form",
       "POST /read HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 30000\r\n\r\n" +
           form,
       "HTTP/1.1 200", "\r\n\r\n30000"},
      {"chunks of text",
       "POST /read HTTP/1.1\r\nHost: a\r\nContent-Type: text/plain\r\n"
       "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 200", "\r\n\r\n3"},
      {"none announced", "POST /read HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200", "\r\n\r\n0"},
      {"a small body that unpacks past the cap",
       "POST /read HTTP/1.1\r\nHost: a\r\nContent-Encoding: gzip\r\n"
       "Content-Length: " +
           std::to_string(bomb.size()) + "\r\n\r\n" + bomb,
       "HTTP/1.1 413", R"({"error":"the request body is larger than 1048576 bytes","status":"failed"})"},
      {"a multipart form",
       "POST /read HTTP/1.1\r\nHost: a\r\nContent-Type: multipart/form-data; boundary=b\r\n"
       "Content-Length: 4\r\n\r\n--b-",
       "HTTP/1.1 415", "a multipart form, not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(served.port());
    ASSERT_TRUE(peer.connected());
    peer.Send(c.request);
    const std::string answer = peer.ReadAnswer();
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer.substr(0, 300);
    EXPECT_NE(answer.find(c.body), std::string::npos) << answer.substr(0, 300);
  }
}

// A request that trickles in is cut off once its whole time is up, however
// steadily its bytes come; a request on another connection meanwhile is
// answered at once.
TEST_P(BoundedConnections, ARequestThatTricklesInIsCutOff) {
  Served served({.read = 30s, .arrival = 1s, .maxBodyBytes = 1 << 20}, GetParam());
  Peer slow(served.port());
  ASSERT_TRUE(slow.connected());
  ASSERT_TRUE(slow.Send("POST /echo HTTP/1.1\r\n"));

  Peer quick(served.port());
  ASSERT_TRUE(quick.Send(Post("Content-Length: 2\r\n") + "hi"));
  EXPECT_EQ(quick.ReadToEnd().rfind("HTTP/1.1 200", 0), 0u);

  // A header byte every 100 ms would keep a per-read limit waiting for ever.
  bool cut = false;
  for (int i = 0; i < 600 && !cut; ++i) {
    cut = !slow.Send("X") || slow.Heard(100ms);
  }
  EXPECT_TRUE(cut) << "still reading the request after a minute";
}

TEST(EventLoops, HeadsAreToldApart) {
  const QuickRequest quick = [](std::string_view method, std::string_view path) {
    return method == "GET" && path == "/health";
  };
  struct Case {
    const char* name;
    std::string buffered;
    bool full;
    Head want;
  } cases[] = {
      {"whole quick request", kHealth, false, Head::Quick},
      {"a query and bare line ends", "GET /health?x=1 HTTP/1.1\nHost: a\n\n", false, Head::Quick},
      {"the next request behind it", kHealth + "GET /hea", false, Head::Quick},
      {"head not whole yet", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n", false, Head::Partial},
      {"an empty line not whole yet", "GET /health HTTP/1.1\r\n\r", false, Head::Partial},
      {"a head longer than the buffer", "GET /health HTTP/1.1\r\nX: " + std::string(100, 'x'), true, Head::Other},
      {"another route", "GET /wait HTTP/1.1\r\n\r\n", false, Head::Other},
      {"another method", "POST /health HTTP/1.1\r\n\r\n", false, Head::Other},
      {"a body announced", "GET /health HTTP/1.1\r\ncontent-length: 0\r\n\r\n", false, Head::Other},
      {"a chunked body", "GET /health HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n", false, Head::Other},
      {"no version", "GET /health\r\n\r\n", false, Head::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LookAtHead(c.buffered, c.full, quick), c.want) << c.name;
  }
}

// More kept-alive connections than threads, each asking again only once
// all have had their first answer.
TEST(EventLoops, ManyKeptAliveConnectionsAreServedAtOnce) {
  // No connection idles out while the others are answered, however busy the
  // machine.
  Served served({.idle = 1h, .keepAliveRequests = 100}, Mode::Events);
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 200; ++i) {
    peers.push_back(std::make_unique<Peer>(served.port()));
    ASSERT_TRUE(peers.back()->connected());
  }
  for (int round = 0; round < 2; ++round) {
    for (auto& peer : peers) ASSERT_TRUE(peer->Send(kHealth));
    for (auto& peer : peers) ASSERT_TRUE(Ok(peer->ReadAnswer())) << "round " << round;
  }
}

// Quick and slow requests sent in one go are answered in order, one of them
// split across two sends, and the connection closes after the one that
// asks for it.
TEST(EventLoops, PipelinedRequestsAreAnsweredInOrder) {
  Served served({.keepAliveRequests = 100}, Mode::Events);
  Peer peer(served.port());
  ASSERT_TRUE(peer.Send(kHealth + Post("Content-Length: 5\r\n") + "hello" + kHealth + "GET /health HTTP/1.1\r\n"));
  EXPECT_TRUE(Ok(peer.ReadAnswer()));
  EXPECT_TRUE(peer.ReadAnswer().ends_with("\r\n\r\n5"));
  EXPECT_TRUE(Ok(peer.ReadAnswer()));
  ASSERT_TRUE(
      peer.Send("Host: 127.0.0.1\r\n\r\n" + kHealth + "GET /health HTTP/1.1\r\nConnection: close\r\n\r\n" + kHealth));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Ok(peer.ReadAnswer())) << i;
  EXPECT_EQ(peer.ReadToEnd(), "") << "the connection stays open after the closing request";
}

// On one loop: peers that never send, one whose head never ends, one whose
// handler waits and one that never reads its answers; the others are
// answered all the same, and the waiting handler answers once let go.
TEST(EventLoops, NoPeerHoldsTheOthers) {
  Served served({.read = 5s, .keepAliveRequests = 100000}, Mode::Events);
  std::vector<std::unique_ptr<Peer>> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(std::make_unique<Peer>(served.port()));
  Peer partial(served.port());
  ASSERT_TRUE(partial.Send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  Peer waiting(served.port());
  ASSERT_TRUE(waiting.Send("GET /wait HTTP/1.1\r\n\r\n"));
  // Enough pipelined requests to fill both sides' buffers, sent from a
  // thread, as the server stops reading once it cannot write.
  auto deaf = std::make_unique<Peer>(served.port());
  std::string many;
  for (int i = 0; i < 100000; ++i) many += kHealth;
  std::thread flood([&] { deaf->Send(many); });

  for (int i = 0; i < 10; ++i) {
    Peer peer(served.port());
    ASSERT_TRUE(peer.Send(kHealth));
    EXPECT_TRUE(Ok(peer.ReadAnswer())) << "peer " << i;
  }
  served.Release();
  EXPECT_TRUE(waiting.ReadAnswer().ends_with("waited"));
  ::shutdown(deaf->fd(), SHUT_RDWR);
  flood.join();
}

// At the limit a new connection is taken at once, in the place of the one
// that has waited longest without a whole request: a silent peer first,
// then one whose head never ends, then one kept alive after its answer.
TEST(EventLoops, AtTheLimitTheConnectionThatWaitedLongestIsGivenUp) {
  Served served({.read = 1h, .arrival = 1h, .idle = 1h, .keepAliveRequests = 100}, Mode::Events, 3);
  Peer silent(served.port());
  Peer partial(served.port());
  ASSERT_TRUE(partial.Send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  Peer kept(served.port());
  ASSERT_TRUE(kept.Send(kHealth));
  ASSERT_TRUE(Ok(kept.ReadAnswer()));

  std::vector<Peer*> givenUp;
  // Each new peer stays, so that every one of them comes at the limit.
  std::vector<std::unique_ptr<Peer>> newer;
  for (Peer* waited : {&silent, &partial, &kept}) {
    newer.push_back(std::make_unique<Peer>(served.port()));
    ASSERT_TRUE(newer.back()->Send(kHealth));
    EXPECT_TRUE(Ok(newer.back()->ReadAnswer()));
    ASSERT_TRUE(waited->Heard(30s));
    EXPECT_EQ(waited->ReadToEnd(), "") << "given up without an answer";
    givenUp.push_back(waited);
    // The one answered last is the one that waited least.
    for (Peer* peer : {&silent, &partial, &kept}) {
      if (std::find(givenUp.begin(), givenUp.end(), peer) == givenUp.end()) {
        EXPECT_FALSE(peer->Heard(0ms));
      }
    }
  }
}

// A connection whose request is in progress is never given up: past the
// limit a new one waits in the listener's queue until that request is
// answered and its connection waits for the next.
TEST(EventLoops, ARequestInProgressIsNeverGivenUp) {
  Served served({.idle = 1h, .keepAliveRequests = 100}, Mode::Events, 1);
  Peer waiting(served.port());
  ASSERT_TRUE(waiting.Send("GET /wait HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(quorvex::testing::WaitUntil([&] { return served.Waiting() == 1; }));
  Peer next(served.port());
  ASSERT_TRUE(next.Send(kHealth));
  EXPECT_FALSE(next.Heard(300ms));
  served.Release();
  EXPECT_TRUE(waiting.ReadAnswer().ends_with("waited"));
  EXPECT_TRUE(Ok(next.ReadAnswer()));
  // Its place was taken once it waited.
  ASSERT_TRUE(waiting.Heard(30s));
  EXPECT_EQ(waiting.ReadToEnd(), "");
}

// One round of events holds both a new connection, at the limit, and bytes
// of the connection that has waited longest, which the new one would take
// the place of. Whatever those bytes make of it (given up, closed as its
// peer has gone, handed to a worker), the loop never serves it again after
// it left, and the server goes on.
TEST(EventLoops, AConnectionThatLeftDuringARoundIsNotServedAgain) {
  struct Case {
    const char* name;
    std::string sent;
    bool leaves;  // the peer closes without reading
    std::vector<std::string> answers;
  } cases[] = {
      {"half a head", "GET /health HTTP/1.1\r\n", false, {}},
      {"pipelined requests, and gone without reading", kHealth + kHealth + kHealth, true, {}},
      {"a request for a worker with a quick one behind it",
       "GET /wait HTTP/1.1\r\n\r\n" + kHealth,
       false,
       {"waited", "OK"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldLoop loop({.read = 1h, .arrival = 1h, .idle = 1h, .keepAliveRequests = 100}, 1);
    Served& served = loop.served();
    ASSERT_TRUE(loop.Holding());
    Peer older(served.port());
    ASSERT_TRUE(loop.Round(served.listener()));  // the loop takes it on: it waits for a request, at the limit

    Peer newer(served.port());
    ASSERT_TRUE(Pending(served.listener()));
    const int olderOnServer = ServerSideOf(older, served.port());
    ASSERT_TRUE(older.Send(c.sent));
    if (c.leaves) older.Close();
    ASSERT_TRUE(loop.Round(olderOnServer));
    loop.Open();

    if (c.answers.empty()) {
      if (!c.leaves) {
        EXPECT_EQ(older.ReadToEnd(), "") << "given up without an answer";
      }
    } else {
      served.Release();
      for (const std::string& body : c.answers) EXPECT_TRUE(older.ReadAnswer().ends_with("\r\n\r\n" + body)) << body;
    }
    ASSERT_TRUE(newer.Send(kHealth));
    EXPECT_TRUE(Ok(newer.ReadAnswer()));
  }
}

// Peers that send a body slowly hold no thread and no place, whether the
// body is kept for its request or, refused, dropped as it comes: at the limit
// a new connection takes the place of the one that has waited longest for a
// whole request (or for the rest of a refused one), and a body that arrives
// whole is served.
TEST(EventLoops, PeersThatTrickleABodyHoldNoOne) {
  struct Case {
    const char* name;
    std::string sent;
    const char* answer;  // what each peer is answered at once
  } cases[] = {
      {"a body within the cap", Post("Content-Length: 1000000\r\n") + "x", nullptr},
      {"a body past the cap", Post("Content-Length: 1073741824\r\n") + "xx", "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Served served({.read = 1h, .arrival = 1h, .idle = 1h, .maxBodyBytes = 1 << 20, .keepAliveRequests = 100},
                  Mode::Events, 4);
    std::vector<std::unique_ptr<Peer>> tricklers;
    for (int i = 0; i < 8; ++i) {
      tricklers.push_back(std::make_unique<Peer>(served.port()));
      ASSERT_TRUE(tricklers.back()->Send(c.sent));
      if (c.answer) {
        EXPECT_EQ(tricklers.back()->ReadAnswer().rfind(c.answer, 0), 0u) << i;
      }
    }
    Peer health(served.port());
    ASSERT_TRUE(health.Send(kHealth));
    EXPECT_TRUE(Ok(health.ReadAnswer()));
    if (!c.answer) {
      Peer& last = *tricklers.back();
      ASSERT_TRUE(last.Send(std::string(999999, 'x')));
      EXPECT_TRUE(last.ReadAnswer().ends_with("\r\n\r\n1000000"));
    }
  }
}

// A body that comes in parts, each taken in a round of its own, is served
// once whole, with the request behind it; a peer that waits for leave to
// send its body gets it before the body has come.
TEST(EventLoops, ABodyThatComesInPartsIsServedWhole) {
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    const char* body;
  } cases[] = {
      {"a length", {Post("Content-Length: 10\r\n"), "hello", "world" + kHealth}, "10"},
      {"chunks",
       {Post("Transfer-Encoding: chunked\r\n"), "5\r\nhel", "lo\r\n6;ext=1\r\n world\r\n0\r\n", "\r\n" + kHealth},
       "11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldLoop loop({.keepAliveRequests = 100}, 512);
    ASSERT_TRUE(loop.Holding());
    Peer peer(loop.served().port());
    ASSERT_TRUE(loop.Round(loop.served().listener()));
    const int onServer = ServerSideOf(peer, loop.served().port());
    for (const std::string& part : c.parts) {
      ASSERT_TRUE(peer.Send(part));
      ASSERT_TRUE(loop.Round(onServer));
    }
    loop.Open();
    const std::string answer = peer.ReadAnswer();
    EXPECT_TRUE(answer.ends_with(std::string("\r\n\r\n") + c.body)) << answer;
    EXPECT_TRUE(Ok(peer.ReadAnswer()));
  }
}

TEST(EventLoops, APeerThatWaitsForLeaveToSendItsBodyGetsIt) {
  Served served({.read = 1h, .arrival = 1h}, Mode::Events);
  Peer peer(served.port());
  ASSERT_TRUE(peer.Send(Post("Content-Length: 5\r\nExpect: 100-continue\r\n")));
  EXPECT_EQ(peer.ReadAnswer(), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(peer.Send("hello"));
  std::string answer = peer.ReadAnswer();
  // The library says it again, once the body is there.
  if (answer == "HTTP/1.1 100 Continue\r\n\r\n") answer = peer.ReadAnswer();
  EXPECT_TRUE(answer.ends_with("\r\n\r\n5")) << answer;
}

TEST(EventLoops, WhereARequestEndsIsFoundAsItsBytesCome) {
  const std::string post = "POST /echo HTTP/1.1\r\nHost: a\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string request;  // the whole request, fed a byte at a time; -1: no end to wait for
    std::string after;    // bytes of the next request behind it
  } cases[] = {
      {"a length", post + "Content-Length: 5\r\n\r\n", "hello", "GET /"},
      {"a length among blanks and other cases", post + "content-LENGTH :  3 \r\n\r\n", "abc", ""},
      {"two lengths that agree", post + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n", "hi", "GET /"},
      {"chunks with extensions and trailers", post + "Transfer-Encoding: chunked\r\n\r\n",
       "5;a=b\r\nhello\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\nY: 2\r\n\r\n", "GET /"},
      {"chunks with bare line ends", post + "Transfer-Encoding: Chunked\r\n\r\n", "3\nabc\n0\n\n", "x"},
      {"a chunk size that is no number ends it at once", post + "Transfer-Encoding: chunked\r\n\r\n", "z", "\r\n"},
      {"chunks past the cap end where the cap is passed", post + "Transfer-Encoding: chunked\r\n\r\n",
       "10\r\n0123456789abcdef\r\n65", "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto end = RequestEnd::Of(c.head, 100);
    ASSERT_TRUE(end.has_value());
    const std::string all = c.head + c.request + c.after;
    size_t taken = 0;
    for (size_t i = 0; i < all.size() && !end->Whole(); ++i) taken += end->Take(std::string_view(all).substr(i, 1));
    EXPECT_TRUE(end->Whole());
    EXPECT_EQ(taken, c.head.size() + c.request.size());
  }
  // Taken in one go, the bytes of the next request are left.
  auto end = RequestEnd::Of(post + "Content-Length: 2\r\n\r\n", 100);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->Take(post + "Content-Length: 2\r\n\r\nhiGET"), post.size() + 23);
  EXPECT_TRUE(end->Whole());
  EXPECT_FALSE(end->ExpectsContinue());
  EXPECT_TRUE(RequestEnd::Of(post + "Content-Length: 2\r\nexpect: 100-Continue\r\n\r\n", 100)->ExpectsContinue());

  struct NoEnd {
    const char* name;
    std::string head;
  } noEnd[] = {
      {"no body", "GET /health HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"an empty body", post + "Content-Length: 0\r\n\r\n"},
      {"a length past the cap, refused at once", post + "Content-Length: 101\r\n\r\n"},
      {"a length that is no number", post + "Content-Length: 5x\r\n\r\n"},
      {"a negative length", post + "Content-Length: -1\r\n\r\n"},
      {"two lengths that differ", post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n"},
      {"a coding the server does not read", post + "Transfer-Encoding: gzip\r\n\r\n"},
      {"chunks and a length", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n"},
  };
  for (const auto& c : noEnd) EXPECT_FALSE(RequestEnd::Of(c.head, 100).has_value()) << c.name;
}

TEST(Framing, IsReadFromTheHeaders) {
  using Kind = BodyFraming::Kind;
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Headers headers;
    Kind kind;
    uint64_t length;
  } cases[] = {
      {{}, Kind::None, 0},
      {{{"Host", "a"}, {"Content-Type", "application/json"}}, Kind::None, 0},
      {{{"content-length", "12"}}, Kind::Length, 12},
      {{{"Content-Length", " 7 "}}, Kind::Length, 7},
      {{{"Content-Length", "3"}, {"Content-Length", "003"}}, Kind::Length, 3},
      {{{"Content-Length", "99999999999999999999999"}}, Kind::Length, UINT64_MAX},
      {{{"Content-Length", ""}}, Kind::Unreadable, 0},
      {{{"Content-Length", "+5"}}, Kind::Unreadable, 0},
      {{{"Content-Length", "5, 5"}}, Kind::Unreadable, 0},
      {{{"Content-Length", "5"}, {"Content-Length", "x"}}, Kind::Unreadable, 0},
      {{{"Transfer-Encoding", "Chunked"}}, Kind::Chunked, 0},
      {{{"Transfer-Encoding", "chunked, "}}, Kind::Unreadable, 0},
      {{{"Transfer-Encoding", "chunked;x=1"}}, Kind::Unreadable, 0},
      {{{"Transfer-Encoding", ""}}, Kind::Unreadable, 0},
      {{{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, Kind::Unreadable, 0},
      {{{"Transfer-Encoding", "identity"}}, Kind::UnknownCoding, 0},
      {{{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "br"}}, Kind::UnknownCoding, 0},
      {{{"Transfer-Encoding", "gzip"}, {"Content-Length", "x"}}, Kind::Unreadable, 0},
  };
  for (const auto& c : cases) {
    FramingReader reader;
    for (const auto& [name, value] : c.headers) reader.Header(name, value);
    const BodyFraming framing = reader.Framing();
    const std::string shown = ::testing::PrintToString(c.headers);
    EXPECT_EQ(framing.kind, c.kind) << shown;
    EXPECT_EQ(framing.length, c.length) << shown;
    EXPECT_EQ(*framing.why == '\0', c.kind != Kind::Unreadable && c.kind != Kind::UnknownCoding) << shown;
  }
}

// A peer's connection as the server accepted it; both ends closed when it
// goes.
class AcceptedPeer {
 public:
  AcceptedPeer() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    peer_ = std::make_unique<Peer>(PortOf(listener_, false));
    served_ = ::accept(listener_, nullptr, nullptr);
  }
  ~AcceptedPeer() {
    peer_.reset();
    ::close(served_);
    ::close(listener_);
  }
  Peer& peer() { return *peer_; }
  int served() const { return served_; }

 private:
  int listener_;
  std::unique_ptr<Peer> peer_;
  int served_ = -1;
};

// The watch tells once that the peer has gone, on its own thread, and a watch
// of a peer that stays ends with the request, telling nothing.
TEST(PeerWatch, TellsOnceThatThePeerHasGoneAndEndsWithTheRequest) {
  for (const bool leaves : {true, false}) {
    AcceptedPeer conn;
    ASSERT_TRUE(conn.peer().connected());
    std::atomic<int> told{0};
    {
      PeerWatch watch(static_cast<platform::SocketHandle>(conn.served()), [&] { ++told; });
      if (leaves) {
        conn.peer().Close();
        EXPECT_TRUE(quorvex::testing::WaitUntil([&] { return told.load() == 1; }));
      }
    }
    EXPECT_EQ(told.load(), leaves ? 1 : 0);
  }
}

}  // namespace
}  // namespace quorvex::httpserver
