// What the tunnel tests share: the suite's fake service (run as a program),
// reset for every test, that every environment's tables point at, a target directory and a lock folder of the
// test's own, the account, and readers of what the fake tunnel binary's
// instances recorded (their argument lists and their events). The fake binary
// is a script; under wine the fake serves its tool stand-in, and what the
// script records and reads names the test's files as the script sees them
// (testing::ScriptPath).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/built_in_endpoints.h"
#include "common/fake_service.h"
#include "common/fake_service_suite.h"
#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "common/system_forms.h"
#include "common/tool_program.h"
#include "common/wait_until.h"
#include "common/written_text.h"
#include "foundation/config/config.h"
#include "foundation/execute/runner.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "foundation/requests/requests.h"
#include "platform/temp_folder.h"
#include "tunnel/tunnelmanager/tunnelmanager.h"

namespace quorvex::tunneltest {

namespace fs = std::filesystem;
using quorvex::testing::FakeService;
using quorvex::testing::ListNames;
using quorvex::testing::ReadAll;
using quorvex::testing::WaitUntil;
using tunnelmanager::TunnelManager;

// One instance's event, as the fake binary writes it: "ready", "stop",
// "start <pid>", "exit <status>".
struct TunnelEvent {
  int instance = 0;
  std::string text;
};

// A start running on a thread of its own; joined when the handle goes.
class BackgroundStart {
 public:
  explicit BackgroundStart(std::function<support::error()> start) {
    std::packaged_task<support::error()> task(std::move(start));
    result_ = task.get_future();
    thread_ = std::thread(std::move(task));
  }
  ~BackgroundStart() {
    if (thread_.joinable()) thread_.join();
  }
  // True once the start has returned.
  bool Returned() const { return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // Waits for the start's return (a failed test when it does not come).
  support::error Result(std::chrono::steady_clock::duration patience = quorvex::testing::kWaitPatience) {
    if (result_.wait_for(patience) != std::future_status::ready) {
      ADD_FAILURE() << "the start did not return";
      return support::New("the start did not return");
    }
    if (thread_.joinable()) thread_.join();
    if (!value_) value_ = result_.get();
    return *value_;
  }

 private:
  std::future<support::error> result_;
  std::optional<support::error> value_;
  std::thread thread_;
};

class TunnelFixture : public quorvex::testing::FakeServiceSuite<> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_->Reset());
    auto dir = platform::TempFolder::Make("qvx-tunnel-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    fs::create_directories(Target());
    fs::create_directories(Locks());
    PointTablesAt(fake_->URL());
    cfg_.Env = "prod";
    cfg_.User = "u";
    cfg_.Key = "secret-key";
    cfg_.TargetDirectory = Target();
  }
  void TearDown() override {
    // A failure shows what the instances did and what the manager logged.
    if (HasFailure() && dir_) {
      std::cerr << "instance events:\n" << ReadAll(EventsFile());
      for (const auto& e : logger_.Entries()) std::cerr << "logged: " << e.message << "\n";
    }
    testing::RestoreBuiltInEndpoints();
    global::FileLockEnabled = false;
  }

  void PointTablesAt(const std::string& url) {
    const std::string file = dir_->path() + "/hosts.json";
    std::ofstream(file) << R"({"prod": {"*": ")" << url << R"("}, "stage": {"*": ")" << url << R"("}})";
    ASSERT_FALSE(global::LoadHostsOverrides(file));
  }

  std::string Target() const { return dir_->path() + "/target"; }
  std::string Locks() const { return dir_->path() + "/locks"; }
  std::string ArgsFile() const { return dir_->path() + "/args"; }
  std::string EventsFile() const { return dir_->path() + "/events"; }
  std::string TriggerDir() const { return dir_->path(); }
  std::string Binary() const { return (fs::path(Target()) / BinaryName()).string(); }
  static std::string BinaryName() { return quorvex::testing::ProgramName("QZ"); }

  // The path of the binary's download on the fake.
  std::string DownloadPath() const {
    auto link = global::DownloadLink(global::TunnelDownloadLink, "prod", global::PlatformKey());
    return link ? link->substr(fake_->URL().size()) : std::string();
  }

  // Serves the fake tunnel binary; `modes` is the JSON of its "instances"
  // (instance number to mode) and `more` further keywords ("\"exit_code\": 4").
  void ServeBinary(const std::string& modes = "{}", const std::string& more = "") {
    using quorvex::testing::ScriptPath;
    nlohmann::json spec = nlohmann::json::parse("{" + more + "}");
    spec["instances"] = nlohmann::json::parse(modes);
    spec["args_file"] = ScriptPath(ArgsFile());
    spec["events_file"] = ScriptPath(EventsFile());
    spec["trigger_dir"] = ScriptPath(TriggerDir());
    ASSERT_TRUE(fake_->ServeTunnelBinary(DownloadPath(), spec.dump()));
  }

  // Lets instance `index` of mode "fail-after" fail now.
  void Trigger(int index) const { std::ofstream(TriggerDir() + "/fail-" + std::to_string(index)); }
  // Lets instance `index`, held by "hold_ready", report ready now.
  void TriggerReady(int index) const { std::ofstream(TriggerDir() + "/ready-" + std::to_string(index)); }

  // The argument lists the binary was run with, in order, without the
  // version checks.
  std::vector<std::vector<std::string>> Invocations() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(ReadAll(ArgsFile()));
    std::string line;
    while (std::getline(lines, line)) {
      std::vector<std::string> args;
      size_t start = 0;
      for (size_t sep; (sep = line.find('\x1f', start)) != std::string::npos; start = sep + 1) {
        args.push_back(line.substr(start, sep - start));
      }
      if (args != std::vector<std::string>{"--version"}) out.push_back(std::move(args));
    }
    return out;
  }

  std::vector<TunnelEvent> Events() const {
    std::vector<TunnelEvent> out;
    std::istringstream lines(ReadAll(EventsFile()));
    std::string line;
    while (std::getline(lines, line)) {
      auto blank = line.find(' ');
      out.push_back({std::stoi(line.substr(0, blank)), line.substr(blank + 1)});
    }
    return out;
  }
  bool HasEvent(int instance, const std::string& text) const {
    for (const auto& e : Events()) {
      if (e.instance == instance && e.text == text) return true;
    }
    return false;
  }
  // The process IDs of every instance that started.
  std::vector<int> Pids() const {
    std::vector<int> out;
    for (const auto& e : Events()) {
      if (e.text.rfind("start ", 0) == 0) out.push_back(std::stoi(e.text.substr(6)));
    }
    return out;
  }
  static bool Alive(int pid) { return quorvex::testing::ScriptRuns(pid); }
  // Once the manager has gone. Under wine an instance is the stand-in, whose
  // script ends a moment after it: that end is waited for.
  void ExpectNoInstanceLeft() const {
    for (int pid : Pids()) {
      const bool ended = quorvex::testing::kWindows ? WaitUntil([&] { return !Alive(pid); }) : !Alive(pid);
      EXPECT_TRUE(ended) << "instance process " << pid << " is still running";
    }
  }

  // The messages of one level that contain `part`.
  std::vector<std::string> Logged(lumber::Level level, const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& m : logger_.Messages(level)) {
      if (m.find(part) != std::string::npos) out.push_back(m);
    }
    return out;
  }
  void ExpectNoErrorLogged() const {
    for (const auto& m : logger_.Messages(lumber::Level::Error)) ADD_FAILURE() << "logged: " << m;
  }
  void ExpectKeyNeverLogged() const {
    for (const auto& e : logger_.Entries()) {
      EXPECT_EQ(e.message.find(cfg_.Key), std::string::npos) << e.message;
    }
  }

  TunnelManager::Deps Deps() {
    return TunnelManager::Deps{.cfg = cfg_,
                               .logger = logger_,
                               .requester = requester_,
                               .clients = clients_,
                               .runner = runner_,
                               .lockFolder = Locks(),
                               // Readiness that must come gets the product's wait;
                               // a test of the time-out shortens it and keeps the
                               // instances silent.
                               .readinessTimeout = std::chrono::minutes(5),
                               .lockPollInterval = std::chrono::milliseconds(5),
                               .launchStagger = std::chrono::milliseconds(1),
                               .killGrace = std::chrono::milliseconds(500)};
  }

  std::unique_ptr<platform::TempFolder> dir_;
  config::Config cfg_;
  testing::RecordingLogger logger_;
  quorvex::testing::QuickClients clients_;
  requests::HTTPRequester requester_{{.clients = clients_}};
  execute::SystemRunner runner_;
};

}  // namespace quorvex::tunneltest
