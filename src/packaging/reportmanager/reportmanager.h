// The report download of a finished job: the service builds one report per
// report type in the background; the manager polls until every type is
// ready (or the limit passes) and saves each under the job number's folder
// of "reports" in the target directory. A type whose report cannot be saved
// is refused alone: the others are still fetched, and the download's error
// counts the reports not saved. Real-device jobs fetch one JUnit report from
// the mobile service instead.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/httpclient/client.h"
#include "pipeline/core/report_manager.h"
#include "support/result.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::reportmanager {

// The report service's answer: its status and the link of the reports, or
// the decoding failure (both left as they were).
support::error DecodeReportReply(std::string_view body, std::string& status, std::string& link);

class ReportManager final : public core::ReportManager {
 public:
  // What the manager borrows (each must outlive it) and its pace; the
  // defaults are the product's, tests shorten them.
  struct Deps {
    const config::Config& cfg;  // Env, User, Key, Verbose, the target directory
    lumber::Logger& logger;
    const httpclient::ClientFactory& clients;
    std::chrono::milliseconds tick{std::chrono::seconds(5)};               // between two asks for the reports
    std::chrono::milliseconds limit{std::chrono::minutes(15)};             // for all of them to be ready
    std::chrono::milliseconds callTimeout{std::chrono::seconds(60)};       // per attempt of a service call
    std::chrono::milliseconds transferTimeout{std::chrono::seconds(300)};  // per attempt of a report file
  };
  explicit ReportManager(Deps deps);

  support::error DownloadReport(const support::Context& ctx, jobmanager::Job job,
                                const models::ZentrailYamlConfig& model) override;

 private:
  struct Saved;
  // One tick: every report type not yet refused asked for in order; true
  // when each one is either saved or refused. Only a service that cannot be
  // reached, or a poll's "not ready yet", ends a tick before its last type.
  support::Result<bool> downloadReport(const support::Context& ctx, const std::string& jobID, const std::string& target,
                                       const models::ZentrailYamlConfig& model, Saved& saved);
  // The type's answer `resp` (not 202) saved: the reason when it cannot be,
  // which refuses this type alone.
  support::error saveReport(const support::Context& ctx, const httpclient::Response& resp, const std::string& target,
                            const std::string& type, Saved& saved);
  // Saves the report of `type` behind the link below `target`: the type's
  // report saved on an earlier tick, or a file there that no report of this
  // download has, is kept; where another type's report has the name, this
  // one gets a name of its own. Returns the local path.
  support::Result<std::string> syncReportLink(const support::Context& ctx, const std::string& link,
                                              const std::string& target, const std::string& type, Saved& saved);
  // The download's error once the run was interrupted: every report not
  // yet in place named as not saved (a file on its way is not kept), so that
  // an interrupted download never passes for one that succeeded.
  static support::error Interrupted(Saved& saved, const models::ZentrailYamlConfig& model);
  support::error downloadJunitMobileReport(const support::Context& ctx, const std::string& reports,
                                           const models::ZentrailYamlConfig& model);

  Deps deps_;
  httpclient::Client httpClient_;  // the service calls, made once
};

}  // namespace quorvex::reportmanager
