// Tunnel instances of the fake tunnel binary: their command line, readiness,
// the failure rules, the stop and that no process is left behind.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/no_new_threads.h"
#include "common/tool_program.h"
#include "foundation/errs/errs.h"
#include "platform/file_lock.h"
#include "support/defer.h"
#include "support/select.h"
#include "tunnel/tunnelmanager/tunnelmanager.h"
#include "tunnelmanager_test_support.h"

namespace quorvex::tunneltest {
namespace {

using Args = std::vector<std::string>;
// The tunnel name passed to every start here; log file names and the expected debug lines are
// built from it.
const std::string kName = "AbCdEfGhIjKlMnOp";

// Runs StartTunnelInstances on a background thread so a test can watch invocations, events and the
// ready channel while the start blocks. Two separate cancel scopes let a test end the start's
// context without ending the manager's.
class TunnelInstancesTest : public TunnelFixture {
 protected:
  void TearDown() override {
    // A test that failed half-way leaves its start blocked: end it first.
    runScope_.second();
    // The manager's context is cancelled after the run's. The start is released before the manager
    // because its background call uses manager_.
    managerScope_.second();
    start_.reset();
    manager_.reset();
    TunnelFixture::TearDown();
  }

  // The manager with the binary downloaded, ready to start.
  void Prepare(const std::string& modes = "{}", const std::string& more = "",
               const std::function<void(TunnelManager::Deps&)>& tweak = nullptr) {
    ServeBinary(modes, more);
    auto deps = Deps();
    if (tweak) tweak(deps);
    manager_ = tunnelmanager::NewTunnelManager(managerCtx_, deps);
    // DownloadBinary returns an error value, so false here means the fake binary was fetched.
    ASSERT_FALSE(manager_->DownloadBinary(support::Context::Background()));
  }
  void Start(int count, Args extra = {}) {
    // count and extra are captured by value because the call runs after Start has returned.
    start_ = std::make_unique<BackgroundStart>(
        [this, count, extra] { return manager_->StartTunnelInstances(runCtx_, count, kName, extra, ready_); });
  }
  bool ReadyClosed() { return ready_->Closed(); }
  bool WaitReady() {
    // Stops waiting when readiness closes the channel or the start returns, then reports readiness
    // alone. A start that ends early with an error therefore gives false at once instead of using
    // up the whole patience.
    return WaitUntil([&] { return ReadyClosed() || start_->Returned(); }) && ReadyClosed();
  }
  // Stops the instances and waits for the stop calls.
  void Stop() {
    // Each stop request is tracked by group_, so waiting on it tells when every stop call has
    // finished.
    manager_->StopTunnelInstances(group_);
    EXPECT_TRUE(group_.WaitFor(quorvex::testing::kWaitPatience));
  }
  // The info API port of instance `index` (the instances write their
  // command lines in the order they happen to start).
  int InfoPort(int index) const;
  // The error of the start, which must end without further help.
  support::error Result() { return start_->Result(); }

  // managerScope_ bounds the manager and its instances; runScope_ bounds only the start call.
  std::pair<support::Context, support::CancelHandle> managerScope_ =
      support::WithCancel(support::Context::Background());
  support::Context managerCtx_ = managerScope_.first;
  std::pair<support::Context, support::CancelHandle> runScope_ = support::WithCancel(support::Context::Background());
  support::Context runCtx_ = runScope_.first;
  // Closed by the manager once readiness is reached. Tests replace it between cases so that an
  // earlier close is not seen again.
  std::shared_ptr<core::ReadyQueue> ready_ = support::MakeChannel<core::TunnelsReady>();
  support::WaitGroup group_;
  std::unique_ptr<TunnelManager> manager_;
  std::unique_ptr<BackgroundStart> start_;
};

// Instance `index`'s log file, as the instance's script sees it.
std::string LogFile(const std::string& target, int index) {
  // Follows target/logs/tunnel/<name>-<index>.log, the same layout InstanceLogFile builds, then
  // converts it to the form the script sees.
  const std::string name = kName + "-" + std::to_string(index) + ".log";
  return testing::ScriptPath((fs::path(target) / "logs" / "tunnel" / name).string());
}

// The argument after `flag` in a command line; empty when there is none.
std::string ArgAfter(const Args& args, const std::string& flag) {
  const auto at = std::find(args.begin(), args.end(), flag);
  // The result is also empty when flag is the last element, so a flag without a value never reads
  // past the end.
  return at != args.end() && at + 1 != args.end() ? *(at + 1) : std::string();
}

// The callback port from a command line.
int CallbackPort(const Args& args) {
  const std::string url = ArgAfter(args, "--quoCallbackURL");
  return url.empty() ? 0 : std::stoi(url.substr(std::string("http://127.0.0.1:").size()));
}

int TunnelInstancesTest::InfoPort(int index) const {
  // The instance is matched by the -<index>.log suffix of --logFile, because Invocations follow
  // start order rather than index. If no such instance has run, the result is 0.
  const std::string logFile = "-" + std::to_string(index) + ".log";
  for (const Args& args : Invocations()) {
    if (ArgAfter(args, "--logFile").ends_with(logFile)) return std::stoi(ArgAfter(args, "--infoAPIPort"));
  }
  return 0;
}

TEST_F(TunnelInstancesTest, OneInstanceRunsWithTheExactArgumentListUntilStopped) {
  Prepare();
  Start(1);
  ASSERT_TRUE(WaitReady());
  auto runs = Invocations();
  ASSERT_EQ(runs.size(), 1u);
  const Args& args = runs[0];
  // 15 = the 11 common arguments (a single instance gets no --load-balanced, and there are no
  // extras) plus --infoAPIPort, its value, --logFile and its path.
  ASSERT_EQ(args.size(), 15u) << ::testing::PrintToString(args);
  const int callback = CallbackPort(args);
  // The callback and info ports are chosen at run time, so they are read back from the list
  // itself. Only that they are positive and differ is checked.
  const Args want = {"--user",
                     "u",
                     "--key",
                     "secret-key",
                     "--quoCallbackURL",
                     "http://127.0.0.1:" + std::to_string(callback) + "/started",
                     "--env",
                     "zr-prod",
                     "--tunnelName",
                     kName,
                     "--retry-on-failure",
                     "--infoAPIPort",
                     args[12],
                     "--logFile",
                     LogFile(Target(), 1)};
  EXPECT_EQ(args, want);
  EXPECT_GT(callback, 0);
  EXPECT_GT(std::stoi(args[12]), 0);
  EXPECT_NE(std::stoi(args[12]), callback);

  // The debug line shows the command line with the key masked; the key
  // appears in no log line.
  auto created =
      Logged(lumber::Level::Debug, "Creating tunnel instance " + kName + " #1, with params [--user u --key ******** ");
  EXPECT_EQ(created.size(), 1u);
  EXPECT_EQ(Logged(lumber::Level::Debug, "Running new tunnel instance " + kName).size(), 1u);

  // The start keeps blocking after readiness as long as an instance runs.
  EXPECT_FALSE(start_->Returned()) << "the start blocks while the instance runs";
  Stop();
  EXPECT_FALSE(Result());
  EXPECT_TRUE(HasEvent(1, "stop"));
  ASSERT_TRUE(WaitUntil([&] { return HasEvent(1, "exit 0"); }));
  manager_.reset();
  // Destroying the manager must leave no instance process behind.
  ExpectNoInstanceLeft();
  ExpectKeyNeverLogged();
  ExpectNoErrorLogged();
}

TEST_F(TunnelInstancesTest, SeveralInstancesBalanceTheLoadAndEachHasItsOwnPortAndLog) {
  Prepare();
  // The first extra holds a double blank, so it splits into three elements with an empty one in
  // the middle; the second splits into two.
  Start(3, {"--proxy-host  proxy.local", "-v --x"});
  ASSERT_TRUE(WaitReady());
  auto runs = Invocations();
  ASSERT_EQ(runs.size(), 3u);
  std::set<std::string> ports, logs;
  for (const auto& args : runs) {
    // 21 = 11 common arguments + --load-balanced + 5 split extras (--proxy-host, "", proxy.local,
    // -v, --x) + 4 per-instance arguments, which puts --infoAPIPort at index 17.
    ASSERT_EQ(args.size(), 21u) << ::testing::PrintToString(args);
    EXPECT_EQ(Args(args.begin() + 10, args.begin() + 17),
              (Args{"--retry-on-failure", "--load-balanced", "--proxy-host", "", "proxy.local", "-v", "--x"}));
    EXPECT_EQ(args[17], "--infoAPIPort");
    ports.insert(args[18]);
    logs.insert(args[20]);
    // All instances report to the one callback server.
    EXPECT_EQ(CallbackPort(args), CallbackPort(runs[0]));
  }
  EXPECT_EQ(ports.size(), 3u);
  EXPECT_EQ(logs, (std::set<std::string>{LogFile(Target(), 1), LogFile(Target(), 2), LogFile(Target(), 3)}));
  Stop();
  EXPECT_FALSE(Result());
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(HasEvent(i, "stop")) << i;
  manager_.reset();
  ExpectNoInstanceLeft();
}

TEST_F(TunnelInstancesTest, HalfTheInstancesFailingBeforeReadinessFailsTheStart) {
  struct Case {
    int count;
    std::string modes;
    bool fails;
  };
  // hold_ready [2] keeps instance 2 from reporting until TriggerReady(2). In the last case 1, 3
  // and 5 report once and 2 reports twice, five reports for five instances, so instance 4's
  // failure does not end the start. In each failing case fewer reports than instances arrive: for
  // count 3 only 2 and 3 report.
  const Case cases[] = {
      {1, R"({"1": "fail-before"})", true},
      {2, R"({"2": "fail-before"})", true},
      {3, R"({"1": "fail-before"})", true},
      {4, R"({"1": "fail-before", "3": "fail-before"})", true},
      // Readiness still needs five reports: one instance reports twice,
      // after the failure.
      {5, R"({"4": "fail-before", "2": "ready-twice"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // Each case starts from clean files, a fresh channel and a finished earlier stop, so nothing
    // left over is counted again.
    fs::remove(ArgsFile());
    fs::remove(EventsFile());
    fs::remove(TriggerDir() + "/ready-2");
    ready_ = support::MakeChannel<core::TunnelsReady>();
    group_.WaitFor(quorvex::testing::kWaitPatience);
    Prepare(c.modes, R"("hold_ready": [2])");
    Start(c.count);
    // The failure is logged before instance 2 is released, which puts it before readiness.
    ASSERT_TRUE(WaitUntil([&] { return !Logged(lumber::Level::Debug, " errored out").empty() || start_->Returned(); }));
    TriggerReady(2);
    if (c.fails) {
      support::error err = Result();
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Error(), "failed to start tunnel instances");
      // A failed start never closes the ready channel.
      EXPECT_FALSE(ReadyClosed());
    } else {
      ASSERT_TRUE(WaitReady());
      EXPECT_FALSE(start_->Returned());
    }
    // The failure was logged with the instance and its exit status.
    EXPECT_FALSE(Logged(lumber::Level::Error, "ERR::TUN::INT").empty());
    EXPECT_FALSE(Logged(lumber::Level::Error, ", errored: exit status 3").empty());
    Stop();
    if (!c.fails) {
      EXPECT_FALSE(Result());
    }
    start_.reset();
    manager_.reset();
    ExpectNoInstanceLeft();
    logger_.Clear();
  }
}

TEST_F(TunnelInstancesTest, ReadinessCountsReportsNotInstancesAndLaterFailuresMustBeAllOfThem) {
  // Instance 1 fails first. Then 2 reports twice while 3 and 4 report once, four reports for four
  // instances, so readiness is reached.
  Prepare(R"({"1": "fail-before", "2": "ready-twice", "3": "fail-after", "4": "fail-after"})",
          R"("hold_ready": [2, 3, 4])");
  Start(4);
  ASSERT_TRUE(WaitUntil([&] { return !Logged(lumber::Level::Debug, "Tunnel " + kName + " #1 errored out").empty(); }));
  for (int i : {2, 3, 4}) TriggerReady(i);
  ASSERT_TRUE(WaitReady()) << "one failure of four, then four reports, one of them a second one";

  Trigger(3);
  Trigger(4);
  ASSERT_TRUE(WaitUntil([&] { return Logged(lumber::Level::Debug, " errored out").size() == 3; }));
  // Only the two failures after readiness are logged as tunnel errors here; the earlier one of
  // instance 1 counts among the debug lines.
  ASSERT_TRUE(WaitUntil([&] { return Logged(lumber::Level::Error, "Tunnel error: {exit status 3 ").size() == 2; }));
  // Three of the four have ended, but instance 2 still runs, so the start keeps blocking.
  EXPECT_FALSE(start_->Returned()) << "three of four failed; one still runs";

  Stop();
  EXPECT_FALSE(Result());
  EXPECT_TRUE(HasEvent(2, "stop"));
  manager_.reset();
  ExpectNoInstanceLeft();
}

TEST_F(TunnelInstancesTest, EveryInstanceFailingAfterReadinessFailsTheStart) {
  Prepare(R"({"1": "fail-after", "2": "fail-after"})");
  Start(2);
  ASSERT_TRUE(WaitReady());
  Trigger(1);
  // With one of the two ended the start still blocks. Only the second failure after readiness
  // makes it return the error.
  ASSERT_TRUE(WaitUntil([&] { return HasEvent(1, "exit 3"); }));
  EXPECT_FALSE(start_->Returned());
  Trigger(2);
  support::error err = Result();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "failed to start tunnel instances");
  Stop();
  manager_.reset();
  ExpectNoInstanceLeft();
}

TEST_F(TunnelInstancesTest, AnInstanceThatHasEndedIsNotAskedToStop) {
  Prepare(R"({"2": "fail-after"})");
  Start(2);
  ASSERT_TRUE(WaitReady());
  Trigger(2);
  ASSERT_TRUE(WaitUntil([&] { return !Logged(lumber::Level::Debug, "Tunnel " + kName + " #2 errored out").empty(); }));

  // Another program now holds the port the ended instance served.
  const int port = InfoPort(2);
  httplib::Server other;
  std::atomic<int> asked{0};
  other.Delete("/api/v1.0/stop", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    res.set_content(R"({"status":"success"})", "application/json");
  });
  // Free since the instance ended, unless a connection elsewhere on the
  // machine holds it a moment as its own local port.
  ASSERT_TRUE(WaitUntil([&] { return other.bind_to_port("127.0.0.1", port); }));
  std::thread serving([&] { other.listen_after_bind(); });
  // Stops the server and joins its thread on every exit from the test, including a failed
  // assertion.
  support::Defer quit([&] {
    other.stop();
    serving.join();
  });

  Stop();
  EXPECT_TRUE(HasEvent(1, "stop"));
  EXPECT_EQ(asked.load(), 0) << "the program on the ended instance's port was asked to stop";
  EXPECT_FALSE(Result());
}

TEST_F(TunnelInstancesTest, InstancesEndingWellAfterReadinessEndTheStartWell) {
  // exit_code 0 makes the triggered instance end without error, so the start returns none.
  Prepare(R"({"1": "fail-after"})", R"("exit_code": 0)");
  Start(1);
  ASSERT_TRUE(WaitReady());
  Trigger(1);
  EXPECT_FALSE(Result());
  EXPECT_EQ(Logged(lumber::Level::Debug, "All tunnels closed successfully").size(), 1u);
}

TEST_F(TunnelInstancesTest, NoReadinessInTimeIsTheTimeOutAndExitZeroIsNoFailure) {
  struct Case {
    int count;
    std::string modes;
  };
  // Two instances exiting 0 before readiness, one silent instance and a count of zero all end in
  // the readiness timeout, and none of them logs an error.
  const Case cases[] = {{2, R"({"1": "exit-before", "2": "exit-before"})"}, {1, R"({"1": "silent"})"}, {0, "{}"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    fs::remove(EventsFile());
    ready_ = support::MakeChannel<core::TunnelsReady>();
    // The timeout is shortened to 1500 ms to keep each case brief.
    Prepare(c.modes, "", [](TunnelManager::Deps& d) { d.readinessTimeout = std::chrono::milliseconds(1500); });
    Start(c.count);
    support::error err = Result();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Error(), "timeout while waiting for tunnels to start");
    ExpectNoErrorLogged();
    Stop();
    start_.reset();
    manager_.reset();
    ExpectNoInstanceLeft();
  }
}

TEST_F(TunnelInstancesTest, ACountOfZeroStartsNothingAndItsStopSendsNothing) {
  Prepare("{}", "", [](TunnelManager::Deps& d) { d.readinessTimeout = std::chrono::milliseconds(100); });
  Start(0);
  // With no instance nothing can report, so the 100 ms readiness timeout decides the result.
  EXPECT_EQ(Result().Error(), "timeout while waiting for tunnels to start");
  Stop();
  EXPECT_TRUE(Invocations().empty());
}

TEST_F(TunnelInstancesTest, OnceStoppedNothingIsAFailure) {
  // Stopped while starting: the start ends without an error, the silent
  // instances are asked to stop.
  Prepare(R"({"1": "silent", "2": "silent"})");
  Start(2);
  // Both silent instances have started serving their info API, so the stop has somewhere to go.
  ASSERT_TRUE(WaitUntil([&] { return HasEvent(1, "serving") && HasEvent(2, "serving"); }));
  Stop();
  EXPECT_FALSE(Result());
  // A stopped start ends without error but never closes the ready channel.
  EXPECT_FALSE(ReadyClosed());
  EXPECT_TRUE(HasEvent(1, "stop"));
  EXPECT_TRUE(HasEvent(2, "stop"));
  ExpectNoErrorLogged();
}

TEST_F(TunnelInstancesTest, AnInstanceThatIgnoresTheStopEndsWithTheManagerUnreported) {
  // The deaf instance's info API never listens. The refused stop is not logged, and the process
  // stays alive until the manager is destroyed.
  Prepare(R"({"1": "deaf"})");
  Start(1);
  ASSERT_TRUE(WaitReady());
  Stop();
  EXPECT_FALSE(Result());
  // Its info API never listened: the refused stop call is not logged.
  ExpectNoErrorLogged();
  ASSERT_EQ(Pids().size(), 1u);
  EXPECT_TRUE(Alive(Pids()[0]));
  manager_.reset();
  ExpectNoInstanceLeft();
  ExpectNoErrorLogged();
}

TEST_F(TunnelInstancesTest, ARefusedStopIsLogged) {
  // stop_status busy makes the fake's stop endpoint decline, which must produce exactly one coded
  // error line.
  Prepare("{}", R"("stop_status": "busy")");
  Start(1);
  ASSERT_TRUE(WaitReady());
  Stop();
  auto refused = Logged(lumber::Level::Error, "ERR::TUN::STP");
  ASSERT_EQ(refused.size(), 1u);
  // The double blank is part of the expected message text.
  EXPECT_NE(refused[0].find("Unable to stop tunnels  "), std::string::npos);
  manager_.reset();
  ExpectNoInstanceLeft();
}

TEST_F(TunnelInstancesTest, StopActsOnceAndAStartAfterItStartsNothing) {
  Prepare();
  // Stopping before any start issues no stop calls, so the group is done at once, even when
  // stopped twice.
  manager_->StopTunnelInstances(group_);
  manager_->StopTunnelInstances(group_);
  EXPECT_TRUE(group_.WaitFor(std::chrono::seconds(0)));
  // After a stop a start returns no error, launches nothing and never closes the ready channel.
  Start(1);
  EXPECT_FALSE(Result());
  EXPECT_FALSE(ReadyClosed());
  EXPECT_TRUE(Invocations().empty());
}

TEST_F(TunnelInstancesTest, TheRunsEndAfterReadinessEndsTheStartButNotTheInstances) {
  Prepare();
  Start(1);
  ASSERT_TRUE(WaitReady());
  // Cancelling only the run's context after readiness ends the start without sending a stop.
  runScope_.second();
  EXPECT_FALSE(Result());
  EXPECT_FALSE(HasEvent(1, "stop"));
  EXPECT_TRUE(Alive(Pids()[0])) << "the instance lives on until it is stopped or the manager's context ends";
  // Ending the manager's context is what ends the instance.
  managerScope_.second();
  ASSERT_TRUE(WaitUntil([&] { return !Alive(Pids()[0]); }));
}

TEST_F(TunnelInstancesTest, TheCallbackListensOnTheLoopbackAddressOnly) {
  Prepare(R"({"1": "silent"})");
  Start(1);
  ASSERT_TRUE(WaitUntil([&] { return !Invocations().empty(); }));
  const int port = CallbackPort(Invocations()[0]);

  httplib::Client other("127.0.0.2", port);
  other.set_connection_timeout(1, 0);
  EXPECT_FALSE(other.Get("/started")) << "nothing answers on another address";

  httplib::Client loopback("127.0.0.1", port);
  // Paths other than /started answer 404 and count as no report.
  auto notFound = loopback.Get("/elsewhere");
  ASSERT_TRUE(notFound);
  EXPECT_EQ(notFound->status, 404);
  EXPECT_FALSE(ReadyClosed());

  // Any request to /started is one report, whoever sends it.
  auto report = loopback.Post("/started", "ignored", "text/plain");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, 200);
  EXPECT_EQ(report->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(report->body, "{\"status\":\"SUCCESS\"}\n");
  ASSERT_TRUE(WaitReady());

  // Reports after readiness change nothing.
  auto late = loopback.Get("/started");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 200);
  Stop();
  EXPECT_FALSE(Result());
  // The start has closed the callback.
  EXPECT_FALSE(loopback.Get("/started"));
}

TEST_F(TunnelInstancesTest, ANameThatWouldLeaveTheLogFolderStartsNothing) {
  Prepare();
  // Each name would place the log file outside logs/tunnel or leave it without a name. The start
  // refuses all of them with ERR::TUN::STR before launching anything.
  for (const std::string name : {"../escape", "a/b", "..", ""}) {
    auto manager = tunnelmanager::NewTunnelManager(managerCtx_, Deps());
    support::error err = manager->StartTunnelInstances(runCtx_, 1, name, {}, ready_);
    EXPECT_TRUE(errs::HasCode(err, "ERR::TUN::STR")) << name << ": " << err.Error();
  }
  EXPECT_TRUE(Invocations().empty());
}

// A readiness callback that cannot have its thread is the start's error,
// said as such, and no instance is launched to report to nobody.
TEST_F(TunnelInstancesTest, ACallbackWhoseThreadCannotStartFailsTheStartAndLaunchesNothing) {
  Prepare();
  auto manager = tunnelmanager::NewTunnelManager(managerCtx_, Deps());
  support::error err;
  {
    // Thread creation is blocked only inside this scope, so only the start call is affected.
    quorvex::testing::NoNewThreads limit;
    if (!limit.Available()) GTEST_SKIP() << "no way here to make a thread fail to start";
    err = manager->StartTunnelInstances(runCtx_, 2, kName, {}, ready_);
  }
  ASSERT_TRUE(err);
  EXPECT_NE(err.Error().find("the readiness callback server cannot start: cannot start a thread"), std::string::npos)
      << err.Error();
  // No instance is launched when the callback cannot start.
  EXPECT_TRUE(Invocations().empty());
}

TEST_F(TunnelInstancesTest, WithTheLockFeatureAHeldPortLockStartsNothing) {
  global::FileLockEnabled = true;
  // A 50 ms port lock timeout makes the held lock fail the start quickly.
  Prepare("{}", "", [](TunnelManager::Deps& d) { d.portLockTimeout = std::chrono::milliseconds(50); });
  const std::string lockFile = (fs::path(Locks()) / "freeport.lock").string();
  auto held = platform::FileLock::TryAcquire(lockFile);
  ASSERT_TRUE(held.ok() && held->has_value());
  Start(1);
  support::error err = Result();
  ASSERT_TRUE(err);
  // The message is matched exactly, including the lock file path and its spacing.
  EXPECT_EQ(err.Error(), "failed to acquire lock for binary download: " + lockFile +
                             ".If the problem persists, try deleting the file. Error context deadline exceeded ");
  EXPECT_TRUE(Invocations().empty());
  // A start that cannot take the port lock launches nothing and leaves the ready channel open.
  EXPECT_FALSE(ReadyClosed());
}

}  // namespace
}  // namespace quorvex::tunneltest
