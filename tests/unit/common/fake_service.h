// The fake service (tests/fakeservice/server.py) run as a program for unit
// tests: started on a loopback port, scripted and read through its control
// API, and stopped (terminated and waited for) when the handle goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/http_test_server.h"

namespace quorvex::testing {

// The fake's model with the one account most tests sign in with, "u"/"k".
inline constexpr const char* kAccountUK = R"({"accounts": [{"user": "u", "key": "k"}]})";

class FakeService {
 public:
  // Starts `script` with the system's Python and waits for its address;
  // nullptr when it does not come up.
  static std::unique_ptr<FakeService> Start(const std::string& script);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "http://127.0.0.1:<port>"
  const std::string& URL() const { return url_; }

  // Adds rules in the control API's JSON form (one rule or a list).
  bool AddRules(const std::string& json);
  // Adds accounts, organisation preferences and jobs to the fake's model of
  // the service, in the control API's JSON form.
  bool AddService(const std::string& json);
  // Lets every answer held under `name` go, now and later.
  bool Release(const std::string& name);
  // Forgets the rules, the model and the recorded requests.
  bool Reset();
  // A hosts file, in a private folder of the fake's own, that points every
  // table of every environment at this fake.
  const std::string& HostsFile() const { return hostsFile_; }
  // The recorded requests, in order, optionally of one method and path.
  std::vector<RecordedRequest> Requests(const std::string& method = "", const std::string& path = "");
  // Serves `content` on GET `path` with its ".sha256" file beside it, or with
  // `digestText` as that file's text when given (a wrong digest).
  bool ServeFile(const std::string& path, const std::string& content, const std::string& digestText = "");
  // Serves the fake tunnel binary on GET `path`, with its ".sha256" file.
  // `behaviour` is a JSON object of serve_tunnel_binary's keywords
  // (tests/fakeservice/tunnel.py): args_file, events_file, instances, ...
  bool ServeTunnelBinary(const std::string& path, const std::string& behaviour = "{}");
  // The tunnel server's own answers: a JSON object with client_version and
  // running (the names of the account's running tunnels).
  bool SetTunnelServer(const std::string& json);
  // The artifact, report and blob model (tests/fakeservice/artifacts.py),
  // in the control API's JSON form: tasks, jobs, files, logs, blobs.
  bool AddArtifacts(const std::string& json);
  // The most requests to paths matching the glob that were under way at one
  // moment (-1 when the fake cannot tell).
  int Overlap(const std::string& pathGlob);
  // Turns on the job and dispatch endpoints (tests/fakeservice/reception.py):
  // a JSON object with `answer` and `links`.
  bool SetReception(const std::string& json);
  // Turns on the vault and platform-catalogue endpoints
  // (tests/fakeservice/vault.py): `secrets`, `new_listing`, `aliases`.
  bool SetVault(const std::string& json);
  // Turns on the device endpoints (tests/fakeservice/devices.py):
  // `espresso_tests`, `not_ready`, `build`, `poll_error`, `xcui_key`, `xcui_tests`.
  bool SetDevices(const std::string& json);
  // {"created": {job ID: {"request", "answer"}}, "dispatched": [job IDs],
  //  "secrets": [bodies of the secret-store requests],
  //  "espresso_builds": [bodies of the Espresso discovery requests]}
  std::string Jobs();
  // What a GET of the path answers: a stored upload, for one.
  std::string Get(const std::string& path, int* status = nullptr);

  struct Process;

 private:
  FakeService() = default;
  std::unique_ptr<Process> process_;
  std::string url_;
  std::string hostsFile_;
};

}  // namespace quorvex::testing
