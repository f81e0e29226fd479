// A job manager whose only used operation, the abort, is recorded and
// answered with `abortErr` once `hold` has ended (or, with `stall`, with its
// context's end, as a service that never answers); the job has ended when
// `ended` says so; every other operation answers empty. AbortThrough hands
// it to what holds the run's one abort.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jobfile/models/zentrail_yaml_config.h"
#include "pipeline/core/job_aborter.h"
#include "pipeline/jobmanager/job_manager.h"
#include "support/select.h"

namespace quorvex::testing {

class AbortRecorder final : public jobmanager::JobManager {
 public:
  support::error AbortJob(const support::Context& ctx, const std::string& jobID) override {
    {
      std::lock_guard lock(mu_);
      aborted_.push_back(jobID);
    }
    if (stall) {
      ctx.Wait();
      return ctx.Err();
    }
    if (!hold) return abortErr;
    support::Select().Done(ctx, [] {}).Done(*hold, [] {}).Wait();
    return ctx.Done() ? ctx.Err() : abortErr;
  }
  support::Result<jobmanager::TaskInfo> GetFailedTasks(const support::Context&, const jobmanager::Job&) override {
    return jobmanager::TaskInfo{};
  }
  jobmanager::Job GetJob() const override { return {}; }
  bool JobEnded() const override { return ended.load(); }
  support::Result<jobmanager::TaskInfo> GetOstrelErrorTasks(const support::Context&, const jobmanager::Job&) override {
    return jobmanager::TaskInfo{};
  }
  std::string GetOrgID() const override { return ""; }
  support::Result<jobmanager::TaskInfo> GetTasksInStatus(const support::Context&, const jobmanager::Job&,
                                                         const global::TaskStatus&, const global::JobStatus&) override {
    return jobmanager::TaskInfo{};
  }
  std::vector<std::string> GetTestIds(const std::vector<jobmanager::Task>&) const override { return {}; }
  void PrintJobLink(const std::string&, const std::string&) const override {}
  support::Result<jobmanager::Job> Track(const support::Context&, const std::string&,
                                         const std::shared_ptr<jobmanager::SummaryQueue>&,
                                         const models::ZentrailYamlConfig&) override {
    return jobmanager::Job{};
  }

  // The job IDs asked to be aborted, in order.
  std::vector<std::string> Aborted() {
    std::lock_guard lock(mu_);
    return aborted_;
  }

  support::error abortErr;
  bool stall = false;
  // When set, each abort answers only once `hold` has ended.
  std::optional<support::Context> hold;
  std::atomic<bool> ended{false};

 private:
  std::mutex mu_;
  std::vector<std::string> aborted_;
};

// The run's one abort as the pipeline holds it, sent through `jobs` for
// `jobID`.
class AbortThrough final : public core::JobAborter {
 public:
  AbortThrough(jobmanager::JobManager& jobs, std::string jobID) : jobs_(jobs), jobID_(std::move(jobID)) {}
  void AbortJob() override { (void)jobs_.AbortJob(support::Context::Background(), jobID_); }

 private:
  jobmanager::JobManager& jobs_;
  std::string jobID_;
};

}  // namespace quorvex::testing
