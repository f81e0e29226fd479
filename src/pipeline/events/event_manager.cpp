/*
 * Connects to the job's server-sent-events stream on a thread of its own and feeds the job's
 * events, through two channels of capacity 1, to a dispatch loop that puts task lists, stages and
 * job updates on the trackers' queues. GetSSEConnection runs the reconnect loop. The parser calls
 * OnEvent for each event: a "connection" event resets the failure count and back-off, and the
 * job's own events are forwarded. receiveSSEEvent waits on both channels and the context for
 * StartEventManager's loop. After each failed or ended stream, two catch-up runners re-read the
 * stages and the job over HTTP. StopEventManager cancels and joins the connection thread, then
 * closes both channels, which makes the dispatch loop return.
 */
#include "pipeline/events/event_manager.h"

#include <algorithm>
#include <optional>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/client.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "foundation/requests/requests.h"
#include "support/start_thread.h"
#include "pipeline/jobmanager/job_detail_response.h"
#include "pipeline/jobmanager/queues.h"
#include "pipeline/taskstagemanager/queues.h"
#include "support/select.h"

namespace quorvex::events {
namespace {

constexpr std::string_view kStreamPath = "/api/v1/sse/quorvex";
constexpr std::string_view kTaskUpdated = "TASK_UPDATED";
constexpr std::string_view kJobUpdated = "JOB_UPDATED";
constexpr std::string_view kStageUpdated = "STAGE_UPDATED";
constexpr std::string_view kTaskCreated = "TASK_CREATED";

// These are the types that get decoded and forwarded. TASK_UPDATED passes this check, but
// StartEventManager's dispatch has no branch for it, so such an event is received and then dropped
// there.
bool IsJobEventType(std::string_view type) {
  return type == kTaskUpdated || type == kJobUpdated || type == kStageUpdated || type == kTaskCreated;
}

// A context that ends is the normal way the connection thread stops, so the thread's wrapper in
// StartEventManager does not log these two errors.
bool IsContextError(const support::error& err) {
  return support::Is(err, support::Canceled) || support::Is(err, support::DeadlineExceeded);
}

// The error of a failed service read: ErrResourceNotFound for a 404.
support::error ReadError(const requests::APIResponse& resp) {
  if (resp.Status == 404) return errs::ErrResourceNotFound;
  return resp.Err;
}

}  // namespace

// Both channels are created with capacity 1, so at most one decoded event or one decode error
// waits between OnEvent and the dispatch loop.
eventmanager::eventmanager(Deps deps)
    : deps_(deps),
      eventsChan_(support::MakeChannel<XKQMessageData>(1)),
      errChan_(support::MakeChannel<support::error>(1)) {}

// The connection thread's lambda uses this and job_, so it must be cancelled and joined before any
// member goes.
eventmanager::~eventmanager() {
  StopEventManager();
}

support::error eventmanager::GetSSEConnection(const models::ZentrailYamlConfig& job, const support::Context& ctx) {
  const config::Config& cfg = deps_.cfg;
  lumber::Logger& logger = deps_.logger;
  // Read at the time of the call: the pre-run and login steps may have
  // rewritten the table.
  const std::string url = global::Endpoint(global::XKQ_HOST, cfg.Env).value_or("") + std::string(kStreamPath);
  // The URL is checked once, before the loop: a parse failure returns at once, with no retry and
  // no catch-up.
  if (auto parsed = httpclient::ParseURL(url); !parsed.ok()) {
    logger.Errorf("Error creating to quorvex server: %+v", parsed.err());
    return parsed.err();
  }
  // One client serves every attempt of the loop.
  const httpclient::Client client = deps_.clients.StreamClient();

  // Declared before the loop's state and joined when they go, so no
  // catch-up outlives this call.
  CatchUpRunner stageCatchUp([this, &ctx, &job] { handleStageUpdatesOnReconnection(ctx, job); });
  CatchUpRunner jobCatchUp([this, &ctx, &job] { handleJobUpdatesOnReconnection(ctx, job); });

  int counter = 0;  // failures since the last confirmed connection
  // With the default bounds the waits between attempts are 1s, 2s, 4s, 8s and 16s, then 30s from
  // then on, because 32s is capped by backoffMax.
  std::chrono::milliseconds backoff = deps_.backoffMin;
  // counter counts only failures in a row, because OnEvent resets it on each "connection" event:
  // with reconnectLimit 100, the 100th failure since the last confirmed connection ends the loop.
  while (counter < deps_.reconnectLimit) {
    // Each attempt gets a fresh parser, so a partial event left by a dropped stream is never
    // joined to the next stream's data.
    support::SSEParser parser(deps_.maxEventBytes);
    support::error streamErr;
    httpclient::Request req;
    req.method = "GET";
    req.url = url;
    req.headers = {{"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    req.basicAuth = httpclient::BasicAuth{cfg.User, cfg.Key};
    req.ctx = ctx;
    // Called for each piece of the body. Returning false stops the transfer, which happens on a
    // parser error (such as an event over maxEventBytes) or when ctx ends. OnEvent runs here on
    // the connection thread and may change counter and backoff through their references.
    req.bodySink = [&](std::string_view piece) {
      streamErr =
          parser.Feed(piece, [&](const support::SSEEvent& event) { OnEvent(ctx, job, event, counter, backoff); });
      return !streamErr && !ctx.Done();
    };
    auto resp = client.Do(req);
    // Cancellation wins over any stream error: the caller gets ctx's error, and no catch-up is
    // requested.
    if (ctx.Done()) return ctx.Err();

    // The parser's error comes first because it is why the sink stopped the transfer. A transfer
    // that completes without any error still counts as a failure, since the stream is meant to
    // stay open.
    support::error failure = streamErr;
    if (!failure) failure = resp.ok() ? support::New("the event stream ended") : resp.err();
    logger.Debugf("Error Connecting to quorvex Server: %+v, Reconnecting!!!", failure);
    // Both catch-ups are requested after every failure, the last one included. While a catch-up is
    // still running, the requests only queue a single further run, so quick repeated failures do
    // not pile up fetches.
    stageCatchUp.Request();
    jobCatchUp.Request();
    // The limit is checked before waiting, so giving up does not spend one more back-off.
    if (++counter >= deps_.reconnectLimit) break;
    // A true result means ctx ended during the wait.
    if (ctx.WaitFor(backoff)) return ctx.Err();
    backoff = std::min(backoff * 2, deps_.backoffMax);
  }

  // Reached after reconnectLimit failures in a row, or at once when reconnectLimit is 0 or less.
  // The job ID goes to the polling path and no error is returned, so StartEventManager's wrapper
  // logs nothing.
  logger.Warnf("The event stream failed %d times in a row; following the job by polling instead", counter);
  jobmanager::StreamGivenUpQueue().Send(ctx, job.JobID);
  return nullptr;
}

void eventmanager::OnEvent(const support::Context& ctx, const models::ZentrailYamlConfig& job,
                           const support::SSEEvent& event, int& counter, std::chrono::milliseconds& backoff) {
  // The only place the failure count and the back-off go back to their start values.
  if (event.type == "connection") {
    deps_.logger.Debugf("connection to quorvex server established successfully.");
    counter = 0;
    backoff = deps_.backoffMin;
    return;
  }
  // Any other type is dropped before its data is decoded.
  if (!IsJobEventType(event.type)) return;

  XKQMessageData message;
  // A payload that fails to decode goes to errChan_. The dispatch loop logs it and carries on, and
  // the stream stays open.
  if (auto err = support::FromServiceJson(event.data, message)) {
    deps_.logger.Errorf("error unmarshaling event: %+v", err);
    errChan_->Send(err, ctx);
    return;
  }
  // The stream request names no job, so the events of other jobs are dropped here, after decoding.
  if (message.JobID != job.JobID) return;
  // The SSE event type replaces any "action" in the payload, because the dispatch loop branches on
  // Action.
  message.Action = event.type;
  eventsChan_->Send(std::move(message), ctx);
}

eventmanager::Received eventmanager::receiveSSEEvent(const support::Context& ctx, XKQMessageData& event,
                                                     support::error& err) {
  // kEnded stays the result unless one of the handlers below sets another.
  Received got = Received::kEnded;
  support::Select wait;
  wait.Receive(errChan_, [&](std::optional<support::error> e) {
    // An empty optional from either channel is treated as the channel being closed
    // (StopEventManager), and it is reported as kClosed with an error made below.
    if (!e) {
      got = Received::kClosed;
      return;
    }
    err = *e;
    got = Received::kError;
  });
  wait.Receive(eventsChan_, [&](std::optional<XKQMessageData> e) {
    if (!e) {
      got = Received::kClosed;
      return;
    }
    event = std::move(*e);
    got = Received::kEvent;
  });
  wait.Done(ctx, [&] { got = Received::kEnded; });
  wait.Wait();

  if (got == Received::kError) {
    deps_.logger.Errorf("error while receiving event from SSE: %+v", err);
  } else if (got == Received::kClosed) {
    deps_.logger.Errorf("received nil event from SSE");
    err = support::New("received nil event from SSE");
  }
  return got;
}

support::error eventmanager::StartEventManager(const support::Context& ctx, const models::ZentrailYamlConfig& job) {
  lumber::Logger& logger = deps_.logger;
  logger.Debugf("Starting event manager");
  logger.Debugf("SSE enabled, getting SSE connection");
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A second call, or a call after StopEventManager has closed the channels, starts nothing and
    // returns at once without dispatching.
    if (conn_.joinable() || eventsChan_->Closed()) return nullptr;  // started once per manager
    // The thread reads this heap copy through job_, which lives as long as the manager, so the
    // caller's job object is not needed by the thread.
    job_ = std::make_unique<models::ZentrailYamlConfig>(job);
    // The connection runs on a child of ctx: StopEventManager can end it without ending the
    // caller's context, and ending ctx ends it too.
    auto [connCtx, cancel] = support::WithCancel(ctx);
    connCancel_ = std::move(cancel);
    auto started = support::StartThread([this, connCtx = connCtx, model = job_.get()] {
      if (auto err = GetSSEConnection(*model, connCtx); err && !IsContextError(err)) {
        deps_.logger.Errorf("Error while connecting to quorvex server: %v", err);
      }
    });
    // On a start failure conn_ is not joinable and the channels stay open, so a later call may try
    // again. That call overwrites job_ and connCancel_.
    if (!started.ok()) return support::Errorf("the job's event stream cannot start: %w", started.err());
    conn_ = std::move(*started);
  }

  // The dispatch loop runs on the caller's thread with ctx, not connCtx. Cancelling the connection
  // alone does not end it; closing the channels does.
  for (;;) {
    XKQMessageData event;
    support::error err;
    switch (receiveSSEEvent(ctx, event, err)) {
      case Received::kEnded: return nullptr;
      case Received::kClosed:
        // Stopped: nothing will come any more.
        logger.Errorf("Error while receiving updates from the server: %v", err);
        return nullptr;
      case Received::kError: logger.Errorf("Error while receiving updates from the server: %v", err); continue;
      case Received::kEvent: break;
    }
    // Given OnEvent's job filter, an event reaches here with an empty job ID only when the job's
    // own ID is empty.
    if (event.JobID.empty()) continue;
    if (event.Action == kTaskCreated) {
      sendTaskCreatedMessage(ctx, event);
    } else if (event.Action == kStageUpdated) {
      sendStageUpdatedMessage(ctx, event);
    } else if (event.Action == kJobUpdated) {
      // The update takes TestType from the caller's job, because XKQMessageData has no such field.
      sendJobUpdatedMessage(ctx, event, job);
    }
  }
}

// The lock is held only to cancel and to take the thread handle; joining happens outside it. The
// move leaves conn_ empty, so a second call finds nothing to join.
void eventmanager::StopEventManager() {
  std::thread conn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    connCancel_();
    conn = std::move(conn_);
  }
  if (conn.joinable()) {
    deps_.logger.Debugf("Stopping event manager");
    conn.join();
  }
  // The channels close only after the join, when the connection thread has stopped sending. The
  // dispatch loop then gets empty receives and returns.
  errChan_->Close();
  eventsChan_->Close();
}

void eventmanager::sendTaskCreatedMessage(const support::Context& ctx, const XKQMessageData& event) {
  std::vector<jobmanager::Task> tasks;
  // Only the IDs are filled in. An event without task IDs still sends an empty list.
  for (const auto& id : event.TasksCreated) {
    jobmanager::Task task;
    task.ID = id;
    tasks.push_back(std::move(task));
  }
  jobmanager::TaskListQueue().Send(ctx, std::move(tasks));
}

void eventmanager::sendStageUpdatedMessage(const support::Context& ctx, const XKQMessageData& event) {
  // Iteration becomes RetryNumber and TaskNumber becomes GroupNumber. Fields of the event not
  // named here are not carried.
  taskstagemanager::TaskStage stage;
  stage.ID = event.StageID;
  stage.Task = event.TaskID;
  stage.Type = event.StageType;
  stage.Status = event.Status;
  stage.Name = event.Name;
  stage.RetryNumber = event.Iteration;
  stage.Order = event.Order;
  stage.Link = event.StageLink;
  stage.CreatedAt = event.CreatedAt;
  stage.StartedAt = event.StartedAt;
  stage.UpdatedAt = event.UpdatedAt;
  stage.GroupNumber = event.TaskNumber;
  taskstagemanager::StageUpdateQueue().Send(ctx, std::move(stage));
}

void eventmanager::sendJobUpdatedMessage(const support::Context& ctx, const XKQMessageData& event,
                                         const models::ZentrailYamlConfig& job) {
  jobmanager::Job update;
  update.ID = event.JobID;
  update.Status = event.Status;
  update.TestType = job.TestType;
  jobmanager::JobUpdateQueue().Send(ctx, std::move(update));
}

support::Result<std::vector<taskstagemanager::TaskStage>> eventmanager::getStagesFromSentinel(
    const support::Context& ctx, const std::string& jobID) {
  const config::Config& cfg = deps_.cfg;
  // When no endpoint is known for the environment, the base is empty and the URL is only the path.
  const std::string base = global::Endpoint(global::SENTINEL_HOST, cfg.Env).value_or("");
  // The job ID comes from the service: it stays one segment of the path.
  const std::string url = base + "/v1.0/stage/" + httpclient::PathSegment(jobID) + "/job";
  requests::APIResponse resp = deps_.requester.SendAPIRequest(ctx, "GET", url, "", {}, cfg.User, cfg.Key);
  if (resp.Err) return ReadError(resp);
  taskstagemanager::StageListResponse answer;
  QVX_TRY(support::FromServiceJson(resp.Body, answer));
  return std::move(answer.Data);
}

support::Result<jobmanager::Job> eventmanager::getJobDetailsFromSentinel(const support::Context& ctx,
                                                                         const std::string& jobID) {
  const config::Config& cfg = deps_.cfg;
  const std::string base = global::Endpoint(global::SENTINEL_HOST, cfg.Env).value_or("");
  const std::string url = base + "/v1.0/job/" + httpclient::PathSegment(jobID);
  requests::APIResponse resp = deps_.requester.SendAPIRequest(ctx, "GET", url, "", {}, cfg.User, cfg.Key);
  if (resp.Err) return ReadError(resp);
  jobmanager::JobDetailResponse answer;
  QVX_TRY(support::FromServiceJson(resp.Body, answer));
  return std::move(answer.Data);
}

void eventmanager::handleStageUpdatesOnReconnection(const support::Context& ctx,
                                                    const models::ZentrailYamlConfig& job) {
  // Runs on a CatchUpRunner thread with the connection's context. Any read failure, a 404
  // included, sends nothing.
  auto stages = getStagesFromSentinel(ctx, job.JobID);
  if (!stages.ok()) return;
  for (auto& stage : *stages) {
    // A failed send, such as one after ctx has ended, stops the rest of the stages from being
    // sent.
    if (!taskstagemanager::StageUpdateQueue().Send(ctx, std::move(stage))) return;
  }
}

void eventmanager::handleJobUpdatesOnReconnection(const support::Context& ctx, const models::ZentrailYamlConfig& job) {
  auto fetched = getJobDetailsFromSentinel(ctx, job.JobID);
  if (!fetched.ok()) return;
  // Unlike the stream's job update, this sends the whole job as the service returned it, including
  // its own TestType.
  jobmanager::JobUpdateQueue().Send(ctx, std::move(*fetched));
}

}  // namespace quorvex::events
