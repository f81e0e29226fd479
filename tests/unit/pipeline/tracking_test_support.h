// What the tracker tests share: the fake service for the whole suite with
// the account "u"/"k" and a hosts file pointing every table at it, the
// process-wide alert queue emptied around each test, and a reader of the
// summary queue.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/built_in_endpoints.h"
#include "common/fake_service.h"
#include "common/test_paths.h"
#include "foundation/global/global.h"
#include "pipeline/jobmanager/job_manager.h"
#include "pipeline/jobmanager/queues.h"
#include "support/context.h"

namespace quorvex::testing {

class TrackerServiceSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake_ = FakeService::Start(quorvex::testing::SourceDir() + "/tests/fakeservice/server.py").release();
    ASSERT_NE(fake_, nullptr) << "the fake service did not start";
  }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(fake_, nullptr);
    ASSERT_TRUE(fake_->Reset());
    ASSERT_FALSE(global::LoadHostsOverrides(fake_->HostsFile()));
    ASSERT_TRUE(fake_->AddService(kAccountUK));
    DrainAlerts();
  }
  void TearDown() override {
    DrainAlerts();
    testing::RestoreBuiltInEndpoints();
  }

  // Takes every alert that waits on the process-wide queue.
  static std::vector<jobmanager::TaskAlert> DrainAlerts() {
    std::vector<jobmanager::TaskAlert> alerts;
    while (auto alert = jobmanager::TaskAlertQueue().TryReceive()) alerts.push_back(std::move(*alert));
    return alerts;
  }

  static FakeService* fake_;
};

inline FakeService* TrackerServiceSuite::fake_ = nullptr;

// Takes summaries off a queue of capacity 1 on a thread of its own, as the
// stage tracker's summary task would, until Finish.
class SummaryReader {
 public:
  SummaryReader() : queue_(support::MakeChannel<jobmanager::JobDetailedSummary>(1)) {
    auto [ctx, cancel] = support::WithCancel(support::Context::Background());
    cancel_ = std::move(cancel);
    thread_ = std::thread([this, ctx = ctx] {
      while (auto summary = queue_->Receive(ctx)) got_.push_back(std::move(*summary));
    });
  }
  ~SummaryReader() { Finish(); }

  const std::shared_ptr<jobmanager::SummaryQueue>& queue() const { return queue_; }

  // Stops reading and returns what came, a summary left in the queue included.
  const std::vector<jobmanager::JobDetailedSummary>& Finish() {
    if (thread_.joinable()) {
      cancel_();
      thread_.join();
      while (auto summary = queue_->TryReceive()) got_.push_back(std::move(*summary));
    }
    return got_;
  }

 private:
  std::shared_ptr<jobmanager::SummaryQueue> queue_;
  support::CancelHandle cancel_;
  std::thread thread_;
  std::vector<jobmanager::JobDetailedSummary> got_;
};

}  // namespace quorvex::testing
