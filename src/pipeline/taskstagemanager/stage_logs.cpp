#include "pipeline/taskstagemanager/stage_logs.h"

#include <re2/re2.h>

#include <filesystem>
#include <optional>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/client.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "pipeline/taskstagemanager/shared_manager.h"
#include "platform/durable_file.h"
#include "platform/staged_files.h"
#include "support/context.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::taskstagemanager {
namespace {

constexpr unsigned kLogFileMode = 0644;
constexpr auto kAttemptTimeout = std::chrono::seconds(60);

// A text that names exactly one entry inside its folder.
bool PlainSegment(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find_first_of("/\\:") == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

support::error Refused(std::string_view what, std::string_view value, const std::string& logsFolder) {
  return support::Errorf("refusing to save a stage log: the %s %q would lead outside %s", what, value, logsFolder);
}

// One try at a stage's log.
struct StageLogTry {
  bool saved = false;      // the log is at its path
  support::error sendErr;  // why the send failed, when it did
};

// Asks once for the log (the client's own attempts), through a file of its
// own in `folder` that is renamed to `path` only for a 2xx answer with
// content; a 204 is no log yet. A failed send comes back in `sendErr`; an
// error ends the tries.
support::Result<StageLogTry> TryStageLog(const support::Context& ctx, const httpclient::Client& client,
                                         httpclient::Request req, const std::string& folder, const std::string& path) {
  auto created = platform::DurableFile::CreateUnique(folder, ".stage-log.", kLogFileMode);
  if (!created.ok()) return support::error(errs::ErrOsCreateFile(created.err()));
  platform::StagedFile staged(created->path());
  platform::DurableFile file(std::move(*created));
  support::error writeErr;
  req.bodySink = [&](std::string_view chunk) {
    writeErr = file.Write(chunk);
    return !writeErr;
  };
  auto resp = client.Do(req);
  if (writeErr) return support::error(errs::ErrOsWrite(writeErr));
  if (!resp.ok() && ctx.Done()) return ctx.Err();
  if (!resp.ok()) return StageLogTry{.saved = false, .sendErr = resp.err()};
  if (resp->status == 204) return StageLogTry{};
  if (resp->status < 200 || resp->status > 299) {
    // Only a log is kept as the log: any other answer is this stage's failure.
    return support::error(
        errs::ErrHTTPResp(resp->status, {support::Sprintf("unable to download stage logs from URL: %s", req.url)}));
  }
  if (auto err = file.SyncAndClose()) return support::error(errs::ErrOsWrite(err));
  if (auto err = staged.Commit(path)) return support::error(errs::ErrOsWrite(err));
  return StageLogTry{.saved = true, .sendErr = nullptr};
}

// What the failed sends of one log's tries had: the status the service last
// answered (0 while none came), the last failed answer (without its body:
// its Retry-After paces the next try) and the last failure's cause.
struct FailedSends {
  int status = 0;
  std::optional<httpclient::Response> answer;
  support::error cause;
};

// The client of a log's tries: one attempt per try, since the tries are the
// one loop that asks again; each failed answer's status and cause go into
// `failed`.
httpclient::Client LogClient(const httpclient::ClientFactory& clients, FailedSends& failed) {
  httpclient::Client client = clients.RetriableClient(kAttemptTimeout);
  client.retryMax = 0;
  client.checkRetry = [policy = client.checkRetry, &failed](
                          const support::Context& ctx, const httpclient::Response* resp, const support::error& err) {
    httpclient::RetryVerdict verdict = policy(ctx, resp, err);
    if (verdict.retry || verdict.err) {
      failed.answer.reset();
      if (resp != nullptr) {
        failed.status = resp->status;
        failed.answer.emplace();
        failed.answer->status = resp->status;
        failed.answer->headers = resp->headers;
      }
      failed.cause = verdict.err ? verdict.err : err;
    }
    return verdict;
  };
  return client;
}

}  // namespace

support::Result<std::string> StageLogFileName(const TaskStage& stage) {
  // A character outside the class followed by one or more "]": the class
  // ends at its first "]".
  static const RE2 kBracketed(R"([^a-zA-Z0-9 /-[\\]]+)");
  if (!kBracketed.ok()) {
    return support::error(errs::New("ERR::REGX::COMP", "Unable to parse the regex expression. " + kBracketed.error()));
  }
  std::string name = stage.Name;
  RE2::GlobalReplace(&name, kBracketed, "");
  // Before the name is cut to length, so that no control character is cut
  // in two.
  name = support::ReplaceControlCharacters(name, '-');
  for (char& c : name) {
    switch (c) {
      case '<':
      case '>':
      case ':':
      case ',':
      case '/':
      case '\\':
      case '*':
      case '?':
      case '"': c = '-'; break;
      default: break;
    }
  }
  // Cut between characters, and short enough that a run's number still fits
  // in a file name after it.
  const std::string retry = stage.RetryNumber > 0 ? "-retry-" + std::to_string(stage.RetryNumber) : "";
  name = std::string(support::Utf8Prefix(name, fileutils::kMaxNameBytes - retry.size())) + retry;
  // The name is the service's text: no control character (an escape, a bell,
  // a line break) may reach the file system's listing of it, and it is one
  // this system keeps as a file name.
  return fileutils::NameFromService(name);
}

support::Result<std::string> StageLogPath(const std::string& logsFolder, const std::string& jobID,
                                          const TaskStage& stage) {
  QVX_TRY_ASSIGN(const std::string name, StageLogFileName(stage));
  QVX_TRY_ASSIGN(const std::string job, fileutils::NameFromService(jobID));
  if (!PlainSegment(job)) return Refused("job ID", job, logsFolder);
  std::filesystem::path path = support::Utf8Path(logsFolder) / support::Utf8Path(job);
  if (stage.Type == "scenario") {
    path /= "scenarios";
  } else {
    QVX_TRY_ASSIGN(const std::string task, fileutils::NameFromService(stage.Task));
    if (!PlainSegment(task)) return Refused("task ID", task, logsFolder);
    path = path / "tasks" / support::Utf8Path(task);
  }
  if (!PlainSegment(name)) return Refused("log file name", name, logsFolder);
  // A link inside the logs folder (at the job's folder, say) is not followed
  // out of it.
  QVX_TRY(fileutils::CheckResolvedInside(logsFolder, path.string()));
  return (path / support::Utf8Path(name)).string();
}

support::error taskStageManager::downloadStageLogs(const support::Context& ctx, const support::Context& retries,
                                                   const std::shared_ptr<terminal::ProgressBar>& bar,
                                                   const TaskStage& stage, const std::string& path,
                                                   const std::string& logisticsBase) const {
  const config::Config& cfg = deps_.cfg;
  lumber::Logger& logger = deps_.logger;

  // The stage ID comes from the service: it stays one segment of the path.
  const std::string url = logisticsBase + "/v2.0/stage/" + httpclient::PathSegment(stage.ID) + "/logs";
  if (auto parsed = httpclient::ParseURL(url); !parsed.ok()) {
    deps_.th.StopProgress(bar);
    logger.Debugf("failed to find stage logs %v", parsed.err());
    return errs::New("ERR::STG::POL", "Unable to poll for task stage. " + parsed.err().Error(), {}, parsed.err());
  }

  const std::string folder = support::Utf8Path(path).parent_path().string();
  if (auto err = fileutils::CreateIfNotExists(folder, true)) {
    return errs::New("ERR::OS::CRT_DIR", "Error while creating the directory " + err.Error(), {}, err);
  }

  FailedSends failed;
  const httpclient::Client client = LogClient(deps_.clients, failed);
  httpclient::Request req;
  req.method = "GET";
  req.url = url;
  req.basicAuth = httpclient::BasicAuth{cfg.User, cfg.Key};
  req.ctx = ctx;
  // The log's failure, named once: the status the service last answered,
  // or, when none came, what became of the request.
  auto fail = [&](const support::error& sendErr) -> support::error {
    deps_.th.StopProgress(bar);
    logger.Debugf("failed to find stage logs %v", sendErr);
    const support::error cause = failed.cause ? failed.cause : sendErr;
    if (failed.status > 0) {
      return errs::ErrHTTPResp(failed.status,
                               {support::Sprintf("unable to download stage logs from URL: %s", url), cause.Error()});
    }
    // An answer cut short is named by what came, which the error says.
    if (!httpclient::IncompleteAnswer(cause).empty()) {
      return errs::ErrHTTPHost(global::LOGISTICS_HOST, logisticsBase, cfg.Env, cause);
    }
    return errs::ErrHTTPHost(global::LOGISTICS_HOST, logisticsBase, cfg.Env, cause, {cause.Error()});
  };
  // The one loop of a log's tries: a log not ready yet (204) is asked for
  // again after retryWait, up to retryBudget times; a failed send (a 5xx
  // answer, none, or one cut short) is asked for again, after waits that
  // double from the client's first up to retryWait (or as a Retry-After
  // asks, no longer), while `retries` is open.
  int failedSends = 0;
  for (int notReady = 0;;) {
    QVX_TRY_ASSIGN(const StageLogTry tried, TryStageLog(ctx, client, req, folder, path));
    if (tried.saved) return nullptr;
    std::chrono::milliseconds wait = deps_.retryWait;
    if (tried.sendErr) {
      // A service that fails now may answer in a while: the log is asked
      // for again until the window after the job's end closes. A failure
      // that asking again cannot cure ends it at once.
      if (ctx.Done()) return ctx.Err();
      if (retries.Done() || httpclient::IsPermanentFailure(tried.sendErr)) return fail(tried.sendErr);
      wait = httpclient::Backoff(client.retryWaitMin, deps_.retryWait, failedSends++,
                                 failed.answer ? &*failed.answer : nullptr);
    } else if (++notReady >= deps_.retryBudget) {
      deps_.th.StopProgress(bar);
      // The service answered every time: no connection failed.
      return errs::ErrHTTPNotReady(global::LOGISTICS_HOST, logisticsBase, cfg.Env, notReady);
    }
    logger.Debugf("Retrying to poll stage logs details for stage name: %+v, type: %+v, status: %+v",
                  support::EscapeControlCharacters(stage.Name), support::EscapeControlCharacters(stage.Type),
                  support::EscapeControlCharacters(stage.Status));
    // A log not ready yet keeps its whole wait; a failing service's wait
    // ends with the window too.
    (void)(tried.sendErr ? retries : ctx).WaitFor(wait);
    if (ctx.Done()) return ctx.Err();
    if (tried.sendErr && retries.Done()) return fail(tried.sendErr);
  }
}

}  // namespace quorvex::taskstagemanager
