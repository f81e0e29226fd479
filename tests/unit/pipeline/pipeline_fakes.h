// Small fakes of every interface the pipeline calls. Each records its calls,
// by name, in one shared journal, so a test can read the order of a whole
// run, and answers as the test scripted it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/wait_until.h"
#include "foundation/requests/requests.h"
#include "pipeline/core/pipeline.h"

namespace quorvex::core::fakes {

// Fakes that run on side threads (the API server, event manager, notifier, git upload and tunnels)
// block until their context ends, through WaitForEnd or a condition variable, so a test can shape
// a long-running task. Fields that a test reads while the run goes on are guarded by the fake's
// own mutex or are atomic. Most other fields are plain scripted answers (an error, a status, a
// list) that a test sets before Make and that the fake reads at each call. A test holds one
// Journal and passes it by reference to every fake.
class Journal {
 public:
  // Takes the name by value and stores it. The lock is released before onCall runs, so a callback
  // that reads the journal through Calls, Has or Count does not deadlock on the non-recursive
  // mutex.
  void Add(std::string call) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(call);
    }
    // By the time the callback runs, the entry is already visible to readers on other threads.
    if (onCall) onCall(call);
  }
  // Returns a copy taken under the lock, so callers can iterate while other threads keep adding
  // entries.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool Has(const std::string& call) const {
    // Looks at a snapshot only. A call journaled after this returns is not seen, which is why
    // tests poll it through WaitUntil.
    auto calls = Calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  // Counts exact matches only. For example, two "GetYamlContent" entries give 2, and
  // "AbortJob:job-1" does not count toward "AbortJob".
  size_t Count(const std::string& call) const {
    auto calls = Calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }
  // Called with each call as it is made, on the caller's thread (a test
  // that interrupts the run at a given step); set before the run starts.
  std::function<void(const std::string&)> onCall;

 private:
  // Mutable so that the const readers Calls, Has and Count can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// Blocks until the context ends; how long-running side tasks behave.
inline void WaitForEnd(const support::Context& ctx) {
  // Returns only once ctx is done. If nothing cancels the context, the caller stays blocked for
  // good.
  ctx.Wait();
}

struct Loader final : yamlconfigmanager::ZentrailYamlConfigManager {
  explicit Loader(Journal& journal) : j(journal) {}
  // Journals the call even when it fails. On success it renders only the version line: for
  // example, Version "0.1" gives version: "0.1" followed by a newline.
  support::Result<std::string> GetYamlContent(const support::Context&, const models::ZentrailYamlConfig& m) override {
    j.Add("GetYamlContent");
    if (yamlErr) return yamlErr;
    return std::string("version: \"") + m.Version + "\"\n";
  }
  // Fixed path with no file behind it on disk.
  std::string GetYamlFilePath() const override { return "/project/quorvex.yaml"; }
  // Tries three outcomes in a fixed order: held until cancelled, the scripted loadErr, and
  // otherwise a copy of model.
  yamlconfigmanager::LoadResult Load(const support::Context& ctx, const configmanager::OrgPreferences&) override {
    j.Add("Load");
    yamlconfigmanager::LoadResult out;
    if (waitForEnd) {
      // A request the service holds: only the context ends it.
      out.Err = ctx.WaitFor(testing::kWaitPatience) ? ctx.Err() : support::New("the held request was never cancelled");
      return out;
    }
    if (loadErr) {
      out.Err = loadErr;
      return out;
    }
    // Each successful Load hands out a fresh copy, so what the pipeline does to it never reaches
    // model.
    out.Model = std::make_unique<models::ZentrailYamlConfig>(model);
    return out;
  }
  Journal& j;
  models::ZentrailYamlConfig model;
  support::error loadErr, yamlErr;
  bool waitForEnd = false;
};

struct Validator final : filevalidator::FileValidator {
  explicit Validator(Journal& journal) : j(journal) {}
  // True only when count is below the model's Concurrency. For example, with Concurrency 5 a count
  // of 2 gives true and a count of 5 gives false.
  bool CheckConcurrencyOverride(const support::Context&, const models::ZentrailYamlConfig& m, int64_t count) override {
    j.Add("CheckConcurrencyOverride");
    return count < m.Concurrency;
  }
  support::Result<filevalidator::DataFileCheck> ValidateAndFix(const support::Context&, models::ZentrailYamlConfig&,
                                                               const models::YamlPreProcessPayload&) override {
    j.Add("ValidateAndFix");
    if (err) return err;
    // With no scripted error, it always answers that there is no data file.
    return filevalidator::DataFileCheck::NoDataFile;
  }
  Journal& j;
  support::error err;
};

struct DataJSON final : DataJSONManager {
  explicit DataJSON(Journal& journal) : j(journal) {}
  // Returns err as it stands, so a null err means success.
  support::error BuildDataJSON(models::ZentrailYamlConfig&) override {
    j.Add("BuildDataJSON");
    return err;
  }
  Journal& j;
  support::error err;
};

struct Projects final : ProjectManager {
  explicit Projects(Journal& journal) : j(journal) {}
  // Never fails. The new ID is "new-" plus the name: for example, "shop" gives "new-shop".
  support::Result<models::ProjectReponse> CreateProject(const support::Context&,
                                                        const models::ProjectDetails& d) override {
    j.Add("CreateProject");
    models::ProjectReponse r;
    r.Data.ID = "new-" + d.Name;
    return r;
  }
  ProjectLookup GetProject(const support::Context&, const std::string& id, const std::string& name,
                           const models::ProjectType&) override {
    j.Add("GetProject");
    // A scripted failure comes back with status 500 and no reply.
    if (err) return ProjectLookup{.reply = std::nullopt, .status = 500, .err = err};
    models::ProjectReponse r;
    // Prefers the given id. Otherwise it derives one from the name: id "" with name "shop" gives
    // "p-shop", the ID the project test expects in the uploaded job file. The Type is always
    // "custom".
    r.Data.ID = id.empty() ? "p-" + name : id;
    r.Data.Name = name.empty() ? "named" : name;
    r.Data.Type = "custom";
    return ProjectLookup{.reply = r, .status = 200, .err = nullptr};
  }
  Journal& j;
  support::error err;
};

struct Fennick final : FennickManager {
  explicit Fennick(Journal& journal) : j(journal) {}
  // Only this Fennick method is journaled. The other three return empty results without a journal
  // entry, so they never show up in the expected call order.
  support::error UpdateFennick(const support::Context&) override {
    j.Add("UpdateFennick");
    return err;
  }
  support::Result<std::string> FennickCommandBuilder(const support::Context&,
                                                     const models::ZentrailYamlConfig&) override {
    return std::string();
  }
  errs::Err DownloadFennick(const std::map<std::string, std::map<std::string, std::string>>&,
                            const support::Context&) override {
    return {};
  }
  support::Result<Version> FetchFennickLatestVersion(const support::Context&) override { return Version{}; }
  Journal& j;
  support::error err;
};

struct Builder final : FrameworkBuilder {
  // A fresh Builder is made on each GetFrameworkBuilder call and shares the caller's journal.
  explicit Builder(Journal& journal, bool withAPIServer) : j(journal), apiServer(withAPIServer) {}
  support::error DownloadAssets(const support::Context&, const std::map<std::string, std::string>&) override {
    return nullptr;
  }
  support::Result<execute::Command> GetDiscoveryCommandAndArgs(const support::Context&) override {
    j.Add("GetDiscoveryCommandAndArgs");
    // Always the fixed command line "discover-tests", with no error.
    return execute::Command{execute::CommandLine{.line = "discover-tests"}};
  }
  std::string GetExecutionCommand(const std::string&, bool) override { return ""; }
  bool RequiresAPIServer() const override { return apiServer; }
  support::error Setup(const support::Context&, const std::string&) override {
    j.Add("Setup");
    return nullptr;
  }
  // Returns the validateErr that Frameworks copied in when it built this builder.
  support::error Validate(const support::Context&) override {
    j.Add("Validate");
    return validateErr;
  }
  Journal& j;
  bool apiServer;
  support::error validateErr;
};

struct Frameworks final : Framework {
  explicit Frameworks(Journal& journal) : j(journal) {}
  // A scripted err wins first. Otherwise requiresAPIServer and validateErr are copied into the new
  // builder at call time, so changing them afterwards does not affect a builder already handed
  // out.
  support::Result<std::unique_ptr<FrameworkBuilder>> GetFrameworkBuilder(models::ZentrailYamlConfig&,
                                                                         const terminal::TerminalHelper&,
                                                                         const std::string&) override {
    j.Add("GetFrameworkBuilder");
    if (err) return err;
    auto b = std::make_unique<Builder>(j, requiresAPIServer);
    b->validateErr = validateErr;
    return std::unique_ptr<FrameworkBuilder>(std::move(b));
  }
  Journal& j;
  bool requiresAPIServer = false;
  support::error err, validateErr;
};

struct Discoverer final : TestDiscover {
  explicit Discoverer(Journal& journal) : j(journal) {}
  // Returns the current tests list, which is {"t1", "t2"} unless a test replaces it.
  support::Result<std::vector<std::string>> Discover(const support::Context&, models::ZentrailYamlConfig&) override {
    j.Add("Discover");
    return tests;
  }
  FrameworkDiscovery DiscoverWithFramework(const support::Context&, models::ZentrailYamlConfig&,
                                           const execute::Command&,
                                           const std::shared_ptr<DiscoveryQueue>& requests) override {
    j.Add("DiscoverWithFramework");
    // Keeps the queue it was given so a test can check that it is the same object the API server
    // received.
    queue = requests;
    // Returns the tests and err together, with no result map.
    return FrameworkDiscovery{.tests = tests, .resultMap = std::nullopt, .err = err};
  }
  Journal& j;
  std::vector<std::string> tests = {"t1", "t2"};
  support::error err;
  std::shared_ptr<DiscoveryQueue> queue;
};

struct APIServerFake final : APIServer {
  explicit APIServerFake(Journal& journal) : j(journal) {}
  support::error CheckFreeAPIPort() override {
    j.Add("CheckFreeAPIPort");
    return portErr;
  }
  // Journals the call and keeps the queue first, even on failure. A startErr therefore returns
  // before "APIServerListening" is journaled and before listening is called.
  support::error StartAPIServer(const support::Context& ctx, const std::shared_ptr<DiscoveryQueue>& requests,
                                const models::ZentrailYamlConfig&, const Listening& listening) override {
    j.Add("StartAPIServer");
    {
      std::lock_guard lock(mu);
      queue = requests;
    }
    if (startErr) return startErr;
    // A server slow to bind: nothing ends this wait but the time.
    if (bindTime.count() > 0) ctx.WaitFor(bindTime);
    // A pseudo-call, journaled just before listening is invoked, that lets tests order Setup and
    // discovery after the moment the server listens.
    j.Add("APIServerListening");
    if (listening) listening();
    // After listening it blocks until the context ends, then reports success.
    WaitForEnd(ctx);
    return nullptr;
  }
  // Read from the test thread while StartAPIServer may still be running, hence the lock.
  std::shared_ptr<DiscoveryQueue> Queue() {
    std::lock_guard lock(mu);
    return queue;
  }
  Journal& j;
  support::error portErr, startErr;
  // Zero, the default, skips the bind delay because of the count() > 0 check.
  std::chrono::milliseconds bindTime{0};
  std::mutex mu;
  std::shared_ptr<DiscoveryQueue> queue;
};

struct Reception final : ReceptionManager {
  Reception(Journal& journal, JobIDCell& jobID) : j(journal), job(jobID) {}
  JobUploadLink GetJobUploadLink(const support::Context& ctx, const models::ZentrailYamlConfig&) override {
    j.Add("GetJobUploadLink");
    // Records whether the context was already done when the call arrived. Journaling happens just
    // before this, so an onCall interrupt fired on this call is already in effect when Done is
    // read.
    creationCancelled = ctx.Done();
    // The scripted status, for example 403, is returned only alongside an error. Success always
    // reports status 200 with a copy of answer.
    if (err) return JobUploadLink{.answer = std::nullopt, .status = status, .err = err};
    return JobUploadLink{.answer = answer, .status = 200, .err = nullptr};
  }
  support::error UploadAnalyzerResults(const support::Context&, const std::string&, const std::string&) override {
    j.Add("UploadAnalyzerResults");
    return nullptr;
  }
  support::error UploadJobPayloadAndYaml(const support::Context&, const models::ReceptionResponse&,
                                         const std::string& path, const models::ZentrailYamlConfig& m) override {
    j.Add("UploadJobPayloadAndYaml");
    // Path and model are recorded before payloadErr is returned, so a failed upload still leaves
    // them for assertions.
    uploadedPath = path;
    uploadedModel = m;
    return payloadErr;
  }
  support::error UploadRawYamlFile(const support::Context&, const std::string&, const std::string&,
                                   const std::string&) override {
    j.Add("UploadRawYamlFile");
    return nullptr;
  }
  support::error UploadYaml(const support::Context&, const std::string&, const std::string&,
                            const models::ZentrailYamlConfig&) override {
    j.Add("UploadYaml");
    return nullptr;
  }
  Journal& j;
  JobIDCell& job;
  models::ReceptionResponse answer;
  support::error err, payloadErr;
  int status = 0;
  // Set by each GetJobUploadLink call, so it reflects only the most recent call.
  bool creationCancelled = false;  // the creation request's context had ended once it was sent
  std::string uploadedPath;
  models::ZentrailYamlConfig uploadedModel;
};

struct Events final : EventManager {
  explicit Events(Journal& journal) : j(journal) {}
  support::error GetSSEConnection(const models::ZentrailYamlConfig&, const support::Context&) override {
    return nullptr;
  }
  support::error StartEventManager(const support::Context& ctx, const models::ZentrailYamlConfig& m) override {
    {
      // The job ID is stored before the call is journaled, so a test that sees "StartEventManager"
      // in the journal can read SeenJobID.
      std::lock_guard lock(mu);
      seenJobID = m.JobID;
    }
    j.Add("StartEventManager");
    WaitForEnd(ctx);
    return nullptr;
  }
  // Only journals the call. The blocked StartEventManager ends when its context does, not through
  // this method.
  void StopEventManager() override { j.Add("StopEventManager"); }
  std::string SeenJobID() {
    std::lock_guard lock(mu);
    return seenJobID;
  }
  Journal& j;
  std::mutex mu;
  std::string seenJobID;
};

struct Notifier final : XkqManager {
  explicit Notifier(Journal& journal) : j(journal) {}
  void SendXkqEvent(const support::Context& ctx, const std::map<std::string, std::string>& e) override {
    j.Add("SendXkqEvent");
    {
      std::lock_guard lock(mu);
      // Keeps only the most recent event and replaces any earlier one.
      event = e;
    }
    // With hang set, the send lasts until its context ends. ended is then set for the test thread,
    // which is why it is atomic.
    if (hang) {
      WaitForEnd(ctx);
      ended = true;
    }
  }
  std::map<std::string, std::string> Event() {
    std::lock_guard lock(mu);
    return event;
  }
  Journal& j;
  bool hang = false;
  std::atomic<bool> ended = false;  // a hanging send's context ended
  std::mutex mu;
  std::map<std::string, std::string> event;
};

struct Git final : GitInfoManager {
  explicit Git(Journal& journal) : j(journal) {}
  // Not journaled, and always reports an empty GitInfo.
  std::optional<GitInfo> Summary(const support::Context&) override { return GitInfo{}; }
  support::error UploadGitInfo(const support::Context& ctx, const std::string&, const GitInfo&,
                               const std::string&) override {
    j.Add("UploadGitInfo");
    if (hang) {
      WaitForEnd(ctx);
      ended = true;
    }
    return nullptr;
  }
  Journal& j;
  bool hang = false;                // the upload lasts until its context ends
  std::atomic<bool> ended = false;  // a hanging upload's context ended
};

struct Tunnels final : TunnelManager {
  explicit Tunnels(Journal& journal) : j(journal) {}
  support::error DownloadBinary(const support::Context&) override {
    j.Add("DownloadBinary");
    return nullptr;
  }
  support::error StartTunnelInstances(const support::Context& ctx, int, const std::string&,
                                      const std::vector<std::string>&,
                                      const std::shared_ptr<ReadyQueue>& ready) override {
    j.Add("StartTunnelInstances");
    // The ready queue is closed at once, so anything waiting on tunnel readiness is released
    // without a single entry.
    ready->Close();
    // Registered before the lock is taken: a context that has already ended
    // runs the callback at once, on this thread.
    support::CancelRegistration wake = ctx.OnDone([this] {
      { std::lock_guard inner(mu); }
      // Taking and releasing mu first means the waiter is either not yet checking its predicate or
      // already asleep, so this notify cannot fall between its check and its sleep.
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    // The predicate covers both ways out and absorbs spurious wake-ups.
    cv.wait(lock, [&] { return stopped || ctx.Done(); });
    // Instances asked to stop end with an error of their own.
    return support::New("tunnel instance exited");
  }
  // The wait group is ignored. Each call is journaled, and a completed run journals it twice.
  void StopTunnelInstances(support::WaitGroup&) override {
    j.Add("StopTunnelInstances");
    {
      std::lock_guard lock(mu);
      stopped = true;
    }
    cv.notify_all();
  }
  support::error ValidateTunnelNames(const std::vector<std::string>&, const models::ZentrailYamlConfig&) override {
    j.Add("ValidateTunnelNames");
    return validateErr;
  }
  Journal& j;
  support::error validateErr;
  std::mutex mu;
  std::condition_variable cv;
  // Never reset, so once stopped, a later StartTunnelInstances on this fake returns at once.
  bool stopped = false;
};

struct Archives final : ArchiveManager {
  // An empty folder makes archive paths relative to the working directory, so tests that reach the
  // archive step set dir first.
  explicit Archives(Journal& journal, std::string folder) : j(journal), dir(std::move(folder)) {}
  ArchiveResult Archive(const support::Context&, const std::string& name, std::string_view jobFile,
                        const models::ZentrailYamlConfig&, const std::vector<std::string>&,
                        const models::ProjectDetails&, DifferentialUploadType kind) override;
  // Journals the call, then returns whatever removing the staged file reports.
  support::error DeleteArchive(platform::StagedFile& archive) override {
    j.Add("DeleteArchive");
    return archive.Remove();
  }
  // Tests build the expected archive path from this prefix, for example quorvex-code-job-1.zip in
  // dir.
  std::string GetQuorvexZipPrefix() const override { return "quorvex-code-"; }
  support::error PrintZipTree(std::vector<std::string>) override { return nullptr; }
  support::Result<std::string> Purge(const support::Context&) override { return std::string(); }
  Journal& j;
  std::string dir;
  // One entry per Archive call, in call order, as are the entries of jobFiles.
  std::vector<DifferentialUploadType> kinds;
  std::vector<std::string> jobFiles;
  // Applied only to the first Archive call on this fake.
  support::error firstErr;
  // The size each archive file is grown to. The size tests set it just above or exactly at
  // 2,500,000,000.
  size_t bytes = 10;
};

struct Secrets final : SecretsManager {
  explicit Secrets(Journal& journal) : j(journal) {}
  support::error SetSecretsFromFile(const support::Context&, const std::string&, const std::string&, const std::string&,
                                    const std::string&, const std::string&, const std::string&) override {
    j.Add("SetSecretsFromFile");
    return err;
  }
  Journal& j;
  support::error err;
};

struct Dispatcher final : DispatcherManager {
  explicit Dispatcher(Journal& journal) : j(journal) {}
  support::error DispatchJob(const support::Context&, const models::ZentrailYamlConfig&, const std::string&) override {
    j.Add("DispatchJob");
    return err;
  }
  Journal& j;
  support::error err;
};

// The run's one abort, journaled with the job it is for.
struct Aborter final : JobAborter {
  Aborter(Journal& journal, const JobIDCell& jobID) : j(journal), job(jobID) {}
  // Uses the job ID current at the moment of the abort, for example "AbortJob:job-1", or
  // "AbortJob:" when no job has been made yet.
  void AbortJob() override { j.Add("AbortJob:" + job.Get()); }
  Journal& j;
  const JobIDCell& job;
};

// The run's console: writable until a test says otherwise; a look that finds
// it closed stops the run as the run step's does (`stop` ends the
// pipeline's interruptible context).
struct Outputs final : OutputWatch {
  explicit Outputs(const support::CancelHandle& stopRun) : stop(stopRun) {}
  // Counts every look. A closed console cancels through stop before false is returned, so the
  // interruptible context has already ended when the caller sees false.
  bool Writable() override {
    ++looks;
    if (!writable) stop();
    return writable;
  }
  // A reference, so the handle must outlive this object. The fixture declares the handle's pair
  // before outputs_.
  const support::CancelHandle& stop;
  std::atomic<bool> writable{true};
  std::atomic<int> looks{0};
};

struct Jobs final : jobmanager::JobManager {
  explicit Jobs(Journal& journal) : j(journal) {}
  // Uses the same "AbortJob:" form as Aborter, so a prefix check on "AbortJob" catches an abort
  // from either path.
  support::error AbortJob(const support::Context&, const std::string& id) override {
    j.Add("AbortJob:" + id);
    return nullptr;
  }
  support::Result<jobmanager::TaskInfo> GetFailedTasks(const support::Context&, const jobmanager::Job&) override {
    j.Add("GetFailedTasks");
    // Returns the scripted TaskInfo, which is empty by default.
    return failed;
  }
  jobmanager::Job GetJob() const override { return {}; }
  // Always reports that the job has not ended.
  bool JobEnded() const override { return false; }
  support::Result<jobmanager::TaskInfo> GetOstrelErrorTasks(const support::Context&, const jobmanager::Job&) override {
    j.Add("GetOstrelErrorTasks");
    return ostrel;
  }
  std::string GetOrgID() const override { return "org-1"; }
  support::Result<jobmanager::TaskInfo> GetTasksInStatus(const support::Context&, const jobmanager::Job&,
                                                         const global::TaskStatus&, const global::JobStatus&) override {
    return jobmanager::TaskInfo{};
  }
  std::vector<std::string> GetTestIds(const std::vector<jobmanager::Task>&) const override { return {}; }
  void PrintJobLink(const std::string& id, const std::string&) const override {
    const_cast<Journal&>(j).Add("PrintJobLink:" + id);
  }
  support::Result<jobmanager::Job> Track(const support::Context&, const std::string& id,
                                         const std::shared_ptr<jobmanager::SummaryQueue>&,
                                         const models::ZentrailYamlConfig&) override {
    // Journaled with the ID, for example "Track:job-1". On success the job carries that ID and the
    // scripted status.
    j.Add("Track:" + id);
    if (trackErr) return trackErr;
    jobmanager::Job out;
    out.ID = id;
    out.Status = status;
    return out;
  }
  Journal& j;
  // With "completed", JobResult gives no error, so a default run succeeds.
  std::string status = "completed";
  jobmanager::TaskInfo failed, ostrel;
  support::error trackErr;
};

struct Artifacts final : ArtifactsManager {
  explicit Artifacts(Journal& journal) : j(journal) {}
  support::error DownloadArtifacts(const support::Context&, jobmanager::Job,
                                   const models::ZentrailYamlConfig&) override {
    j.Add("DownloadArtifacts");
    return nullptr;
  }
  support::error DownloadArtifactsStaticVersion(const support::Context&, jobmanager::Job&,
                                                const models::ZentrailYamlConfig&) override {
    j.Add("DownloadArtifactsStaticVersion");
    return nullptr;
  }
  support::error DownloadArtifactsZip(const support::Context&, const std::string&) override {
    j.Add("DownloadArtifactsZip");
    return nullptr;
  }
  Journal& j;
};

struct Reports final : ReportManager {
  explicit Reports(Journal& journal) : j(journal) {}
  support::error DownloadReport(const support::Context&, jobmanager::Job, const models::ZentrailYamlConfig&) override {
    j.Add("DownloadReport");
    return nullptr;
  }
  Journal& j;
};

struct Scanner final : NetworkScanner {
  explicit Scanner(Journal& journal) : j(journal) {}
  // Always an empty host list.
  std::map<std::string, models::NetworkScanInfo> GetHostsToScan() override {
    j.Add("GetHostsToScan");
    return {};
  }
  support::error Scan(const support::Context&, const std::map<std::string, models::NetworkScanInfo>&) override {
    j.Add("Scan");
    return err;
  }
  Journal& j;
  support::error err;
};

// No request is journaled. Each one returns a default-constructed answer.
struct NoRequests final : requests::Requester {
  requests::APIResponse SendAPIRequest(const support::Context&, std::string_view, std::string_view, std::string_view,
                                       const requests::QueryParams&, std::string_view, std::string_view) override {
    return {};
  }
  support::Result<std::string> FetchAPIResponseWithBasicAuth(const support::Context&, std::string_view,
                                                             std::string_view, std::string_view,
                                                             std::string_view) override {
    return std::string();
  }
};

// Writes a (sparse) archive of `bytes` bytes; the first call may fail as told.
inline ArchiveResult Archives::Archive(const support::Context&, const std::string& name, std::string_view jobFile,
                                       const models::ZentrailYamlConfig&, const std::vector<std::string>&,
                                       const models::ProjectDetails&, DifferentialUploadType kind) {
  // Journals first, then records the kind and the job file, so even a failing call leaves its
  // entry in kinds and jobFiles.
  j.Add("Archive");
  kinds.push_back(kind);
  jobFiles.emplace_back(jobFile);
  // The name plus ".zip" under dir. For example, name "quorvex-code-job-1" with dir T gives
  // T/quorvex-code-job-1.zip.
  const std::string path = (std::filesystem::path(dir) / (name + ".zip")).string();
  { std::ofstream(path, std::ios::binary); }
  // Grows the just-created empty file to bytes with zero fill, so a 2,500,000,001-byte archive
  // needs no real data written.
  std::filesystem::resize_file(path, bytes);
  // kinds.size() == 1 only during the first call. The file still comes back with the error, so the
  // caller owns it either way: a differential first call fails with firstErr and the ForcedFull
  // second call succeeds.
  if (kinds.size() == 1 && firstErr) return ArchiveResult{.archive = platform::StagedFile(path), .err = firstErr};
  return ArchiveResult{.archive = platform::StagedFile(path), .err = nullptr};
}

}  // namespace quorvex::core::fakes
