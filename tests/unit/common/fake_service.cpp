/*
 * Starts a fake of the service from a Python script, reads back the URL it serves on and writes a
 * hosts file that points every environment at that URL; the remaining methods drive the fake by
 * JSON requests to its control routes. The script runs either as a child of this program or
 * through a launcher named by QVX_FAKE_LAUNCHER, and the shared Process record serves both ways.
 * The child's output is read on its own thread while Start waits for the first line. The
 * destructor stops the fake the same way it was started and joins that thread.
 */
#include "common/fake_service.h"

#include <httplib.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "common/tool_program.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "support/context.h"
#include "support/encoding.h"

namespace quorvex::testing {

// Shared between the thread that runs the child and the caller of Start: mu guards out and ended,
// and cv is woken on each chunk of output and once more when the child is gone.
struct FakeService::Process {
  support::Context ctx;
  support::CancelHandle cancel;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  std::string out;
  // Set once RunProcess returns, so a child that dies before printing a line does not hold Start
  // for the whole timeout.
  bool ended = false;
  std::optional<platform::TempFolder> folder;  // holds the hosts file
  std::string launcher;                        // the launcher's URL when it started the fake
  std::string launchedId;                      // the launcher's name for the fake
};

namespace {

// Each call makes a fresh client with a ten-second read timeout; a caller that needs longer raises
// it on its own copy.
std::unique_ptr<httplib::Client> ControlClient(const std::string& url) {
  auto client = std::make_unique<httplib::Client>(url);
  client->set_read_timeout(10, 0);
  return client;
}

// Runs `script` with the system's Python as a child of this program and
// returns the first line it prints; empty when it ends first.
std::string StartChild(FakeService::Process* p, const std::string& script) {
  // The context is kept in the record so that the destructor's cancel reaches RunProcess.
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  p->ctx = ctx;
  p->cancel = std::move(cancel);
  // The thread holds the raw record pointer; this stays sound because the destructor joins the
  // thread before process_ is freed.
  p->thread = std::thread([p, script] {
    platform::ProcessSpec spec;
    spec.argv = {"/usr/bin/python3", script};
    spec.captureOutput = false;
    spec.onStdout = [p](std::string_view s) {
      std::lock_guard lock(p->mu);
      p->out.append(s);
      p->cv.notify_all();
    };
    (void)platform::RunProcess(spec, p->ctx);
    std::lock_guard lock(p->mu);
    p->ended = true;
    p->cv.notify_all();
  });
  // Waits for a whole first line rather than any output, since the URL may arrive in several
  // chunks.
  std::unique_lock lock(p->mu);
  // Python's start-up alone can take seconds on a busy machine.
  const bool up = p->cv.wait_for(lock, std::chrono::seconds(120),
                                 [p] { return p->ended || p->out.find('\n') != std::string::npos; });
  // On a timeout or an early end the result is empty, so Start returns null, and the destructor
  // then cancels the child and joins its thread.
  if (!up || p->ended) return "";
  // Only the first line is taken: output "abc\ndef" gives "abc".
  return p->out.substr(0, p->out.find('\n'));
}

// Asks the launcher (tests/fakeservice/launcher.py) to start `script`;
// returns the fake's URL, empty when it did not come up.
std::string StartThroughLauncher(FakeService::Process* p, const std::string& script) {
  auto client = ControlClient(p->launcher);
  // Python's start-up alone can take seconds on a busy machine.
  client->set_read_timeout(120, 0);
  // The launcher's reply must be 200 with a JSON body that holds "id" and "url".
  auto res = client->Post("/start", nlohmann::json{{"script", script}}.dump(), "application/json");
  if (!res || res->status != 200) {
    std::fprintf(stderr, "the launcher at %s did not start %s: %s\n", p->launcher.c_str(), script.c_str(),
                 res ? res->body.c_str() : httplib::to_string(res.error()).c_str());
    return "";
  }
  auto answer = nlohmann::json::parse(res->body);
  // The id is recorded so that the destructor can ask the launcher to stop this fake.
  p->launchedId = answer.at("id").get<std::string>();
  return answer.at("url").get<std::string>();
}

}  // namespace

std::unique_ptr<FakeService> FakeService::Start(const std::string& script) {
  std::unique_ptr<FakeService> fake(new FakeService());
  fake->process_ = std::make_unique<Process>();
  Process* p = fake->process_.get();
  // A program that cannot start the system's Python (a Windows build under
  // wine) has its fakes started by a launcher that runs beside it.
  if (const char* launcher = std::getenv("QVX_FAKE_LAUNCHER"); launcher && *launcher) {
    p->launcher = launcher;
    fake->url_ = StartThroughLauncher(p, script);
  } else {
    fake->url_ = StartChild(p, script);
  }
  // Null when no URL came back, and also when the temporary folder cannot be made below.
  if (fake->url_.empty()) return nullptr;

  auto folder = platform::TempFolder::Make("qvx-fake-service-");
  if (!folder.ok()) return nullptr;
  p->folder.emplace(std::move(*folder));
  nlohmann::json hosts;
  // Each of the four environments maps the wildcard "*" to the one URL, e.g. {"prod": {"*": url},
  // ...}, so every endpoint of every environment reaches the fake.
  for (const char* env : {"prod", "stage", "preprod", "dev"}) hosts[env] = {{"*", fake->url_}};
  fake->hostsFile_ = (std::filesystem::path(p->folder->path()) / "hosts.json").string();
  std::ofstream(fake->hostsFile_) << hosts.dump(2) << "\n";
  return fake;
}

// A launched fake is stopped through the launcher first; on that path no thread was started, so
// joinable() is false and only the cancel runs.
FakeService::~FakeService() {
  if (!process_) return;
  if (!process_->launchedId.empty())
    (void)ControlClient(process_->launcher)
        ->Post("/stop", nlohmann::json{{"id", process_->launchedId}}.dump(), "application/json");
  process_->cancel();
  if (process_->thread.joinable()) process_->thread.join();
}

namespace {

// Skips every character outside the alphabet, including padding and line breaks, and adds six bits
// per character, giving up a byte whenever eight or more are pending. For "TQ==": T gives 19 and 6
// bits; Q makes acc 19<<6|16 = 1232 and 12 bits, leaving 4, and the byte is 1232>>4 = 77, which is
// 'M'. The leftover bits are dropped.
std::string Base64Decode(const std::string& in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      continue;
    // Older bits shifting out of the 32-bit accumulator never matter, because each byte reads only
    // the eight bits just above the pending count.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

bool FakeService::AddRules(const std::string& json) {
  auto res = ControlClient(url_)->Post("/__fake/rules", json, "application/json");
  return res && res->status == 200;
}

bool FakeService::Release(const std::string& name) {
  auto res = ControlClient(url_)->Post("/__fake/release", nlohmann::json{{"name", name}}.dump(), "application/json");
  return res && res->status == 200;
}

bool FakeService::AddService(const std::string& json) {
  auto res = ControlClient(url_)->Post("/__fake/service", json, "application/json");
  return res && res->status == 200;
}

// Every route is deleted even after one fails, and the result is true only if all eight answered
// 200.
bool FakeService::Reset() {
  auto client = ControlClient(url_);
  bool ok = true;
  for (const char* route : {"/__fake/service", "/__fake/tunnel-server", "/__fake/artifacts", "/__fake/reception",
                            "/__fake/vault", "/__fake/devices", "/__fake/rules", "/__fake/requests"}) {
    auto res = client->Delete(route);
    ok = ok && res && res->status == 200;
  }
  return ok;
}

bool FakeService::ServeFile(const std::string& path, const std::string& content, const std::string& digestText) {
  // Base64, as a program's bytes need not be UTF-8, which a JSON string must be.
  nlohmann::json file = {{"path", path}, {"content_b64", support::Base64Encode(content)}};
  // The digest is sent only when one is given.
  if (!digestText.empty()) file["sha256"] = digestText;
  auto res = ControlClient(url_)->Post("/__fake/files", file.dump(), "application/json");
  return res && res->status == 200;
}

bool FakeService::ServeTunnelBinary(const std::string& path, const std::string& behaviour) {
  nlohmann::json spec = nlohmann::json::parse(behaviour);
  spec["path"] = path;
  auto res = ControlClient(url_)->Post("/__fake/tunnel-binary", spec.dump(), "application/json");
  if (!res || res->status != 200) return false;
  // Under wine the tool stand-in of the script is served in its place.
  const std::string script = nlohmann::json::parse(res->body, nullptr, false).value("script", "");
  const std::string program = ToolProgram(script);
  return !program.empty() && (program == script || ServeFile(path, program));
}

bool FakeService::SetTunnelServer(const std::string& json) {
  auto res = ControlClient(url_)->Post("/__fake/tunnel-server", json, "application/json");
  return res && res->status == 200;
}

bool FakeService::AddArtifacts(const std::string& json) {
  auto res = ControlClient(url_)->Post("/__fake/artifacts", json, "application/json");
  return res && res->status == 200;
}

int FakeService::Overlap(const std::string& pathGlob) {
  httplib::Params params{{"path", pathGlob}};
  auto res = ControlClient(url_)->Get("/__fake/artifacts/overlap", params, httplib::Headers{});
  // Returns -1 when the fake did not answer with 200.
  if (!res || res->status != 200) return -1;
  return nlohmann::json::parse(res->body).at("overlap").get<int>();
}

bool FakeService::SetReception(const std::string& json) {
  auto res = ControlClient(url_)->Post("/__fake/reception", json, "application/json");
  return res && res->status == 200;
}

bool FakeService::SetVault(const std::string& json) {
  auto res = ControlClient(url_)->Post("/__fake/vault", json, "application/json");
  return res && res->status == 200;
}

bool FakeService::SetDevices(const std::string& json) {
  auto res = ControlClient(url_)->Post("/__fake/devices", json, "application/json");
  return res && res->status == 200;
}

std::string FakeService::Jobs() {
  return Get("/__fake/jobs");
}

std::vector<RecordedRequest> FakeService::Requests(const std::string& method, const std::string& path) {
  httplib::Params params;
  // An empty method or path sends no filter for it.
  if (!method.empty()) params.emplace("method", method);
  if (!path.empty()) params.emplace("path", path);
  auto res = ControlClient(url_)->Get("/__fake/requests", params, httplib::Headers{});
  std::vector<RecordedRequest> out;
  if (!res || res->status != 200) return out;
  // The ordered parse keeps headers and query keys in the order the fake lists them.
  for (const auto& item : nlohmann::ordered_json::parse(res->body)) {
    RecordedRequest r;
    r.method = item.at("method").get<std::string>();
    r.path = item.at("path").get<std::string>();
    std::string query;
    // Each value of a repeated key becomes its own pair: {"a":["1","2"],"b":["x"]} gives
    // "a=1&a=2&b=x", with the values left unencoded.
    for (const auto& [key, values] : item.at("query").items()) {
      for (const auto& v : values) {
        if (!query.empty()) query += '&';
        query += key + "=" + v.get<std::string>();
      }
    }
    r.rawQuery = query;  // decoded values, in the order they were sent
    for (const auto& [name, value] : item.at("headers").items()) r.headers.emplace_back(name, value.get<std::string>());
    r.body = Base64Decode(item.at("body_b64").get<std::string>());
    out.push_back(std::move(r));
  }
  return out;
}

std::string FakeService::Get(const std::string& path, int* status) {
  auto res = ControlClient(url_)->Get(path);
  // With no reply at all, the status is 0 and the body empty.
  if (status) *status = res ? res->status : 0;
  return res ? res->body : std::string();
}

}  // namespace quorvex::testing
