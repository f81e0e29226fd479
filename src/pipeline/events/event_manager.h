// The event stream of a run: one server-sent-events connection to the
// service's server-events endpoint for the run's job. It keeps only that
// job's events and turns them into the task lists, jobs and stages that the
// event-stream trackers read from their queues; after every failed or ended
// connection it re-reads the job and all of its stages over HTTP (the
// catch-ups), so that what happened while the stream was down still reaches
// the trackers, and opens the stream again after a back-off. After too many
// failures in a row it gives the stream up and tells the job tracker to
// follow the job by polling instead.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobfile/models/zentrail_yaml_config.h"
#include "pipeline/core/event_manager.h"
#include "pipeline/events/catch_up.h"
#include "pipeline/events/xkq_message.h"
#include "pipeline/jobmanager/job.h"
#include "pipeline/taskstagemanager/task_stage.h"
#include "support/channel.h"
#include "support/context.h"
#include "support/result.h"
#include "support/sse_parser.h"
#include "foundation/config/fwd.h"
#include "foundation/httpclient/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/requests/fwd.h"

namespace quorvex::events {

class eventmanager final : public core::EventManager {
 public:
  // What the manager borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;  // Env, User, Key
    lumber::Logger& logger;
    requests::Requester& requester;            // the catch-ups
    const httpclient::ClientFactory& clients;  // the stream's client
    // The wait before the stream is opened again: backoffMin after a
    // failure, doubled after each further one up to backoffMax, and back to
    // backoffMin once the service confirms a connection.
    std::chrono::milliseconds backoffMin{std::chrono::seconds(1)};
    std::chrono::milliseconds backoffMax{std::chrono::seconds(30)};
    // Failures since the last confirmed connection that give the stream up.
    int reconnectLimit = 100;
    // The largest event the stream may carry.
    size_t maxEventBytes = support::SSEParser::kMaxEventBytes;
  };
  explicit eventmanager(Deps deps);
  ~eventmanager() override;
  eventmanager(const eventmanager&) = delete;
  eventmanager& operator=(const eventmanager&) = delete;

  // Opens the stream GET <XKQ_HOST>/api/v1/sse/quorvex (Accept
  // "text/event-stream", the account's basic authentication) and reads it,
  // opening it again after each failure, until `ctx` ends (its error is
  // returned) or reconnectLimit failures have come since the last
  // "connection" event (no error; the job tracker is told to poll). A stream
  // that ends, a status other than 200, a transfer failure and an event over
  // maxEventBytes are all failures. The job's events go to the dispatch
  // loop's queue, waiting while it is full.
  support::error GetSSEConnection(const models::ZentrailYamlConfig& job, const support::Context& ctx) override;

  // Starts the connection on a task of its own, then dispatches the job's
  // events to the trackers' queues until `ctx` ends; the error when the task
  // cannot start.
  support::error StartEventManager(const support::Context& ctx, const models::ZentrailYamlConfig& job) override;

  // Ends and joins the connection task, then closes the internal queues, so
  // that nothing sends on them any more; a send that still comes is dropped.
  // Safe to call more than once and while StartEventManager runs.
  void StopEventManager() override;

 private:
  // What one receive gives the dispatch loop.
  enum class Received { kEvent, kError, kClosed, kEnded };
  Received receiveSSEEvent(const support::Context& ctx, XKQMessageData& event, support::error& err);

  void OnEvent(const support::Context& ctx, const models::ZentrailYamlConfig& job, const support::SSEEvent& event,
               int& counter, std::chrono::milliseconds& backoff);

  void sendTaskCreatedMessage(const support::Context& ctx, const XKQMessageData& event);
  void sendStageUpdatedMessage(const support::Context& ctx, const XKQMessageData& event);
  void sendJobUpdatedMessage(const support::Context& ctx, const XKQMessageData& event,
                             const models::ZentrailYamlConfig& job);

  // GET <SENTINEL_HOST>/v1.0/stage/<job ID>/job and /v1.0/job/<job ID>;
  // ErrResourceNotFound for a 404.
  support::Result<std::vector<taskstagemanager::TaskStage>> getStagesFromSentinel(const support::Context& ctx,
                                                                                  const std::string& jobID);
  support::Result<jobmanager::Job> getJobDetailsFromSentinel(const support::Context& ctx, const std::string& jobID);
  // Put what they read on the trackers' queues; a failure sends nothing.
  void handleStageUpdatesOnReconnection(const support::Context& ctx, const models::ZentrailYamlConfig& job);
  void handleJobUpdatesOnReconnection(const support::Context& ctx, const models::ZentrailYamlConfig& job);

  Deps deps_;
  std::shared_ptr<support::Channel<XKQMessageData>> eventsChan_;
  std::shared_ptr<support::Channel<support::error>> errChan_;

  std::mutex mu_;                                    // guards the connection task's handles
  std::unique_ptr<models::ZentrailYamlConfig> job_;  // the connection task's own copy
  support::CancelHandle connCancel_;
  std::thread conn_;
};

}  // namespace quorvex::events
