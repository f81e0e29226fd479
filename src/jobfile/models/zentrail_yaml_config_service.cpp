// The accessors of the model that talk to the console or the service.
#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "foundation/requests/requests.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/device_frameworks.h"
#include "support/random_letters.h"
#include "jobfile/models/zentrail_yaml_config.h"

namespace quorvex::models {

namespace {
constexpr int kYellow = 33;
constexpr std::string_view kSlackNotifyPath = "/v1.0/slack/notify/";
}  // namespace

TextList ZentrailYamlConfig::GetTunnelNames() const {
  return GetTunnelNames([](int n) { return support::RandSeq(n); });
}

void ZentrailYamlConfig::WarnUnsupportedCapability(lumber::Logger& logger,
                                                   const terminal::TerminalHelper& terminal) const {
  if (!IsDevicePackageFramework(Framework.Name)) return;
  logger.Warnf("%s: Screenshot download is currently not supported in Espresso/XCUI.",
               terminal.Colored("WARN", kYellow));
}

void ZentrailYamlConfig::SetCustomSlackChannel(const support::Context& ctx, const config::Config& settings,
                                               lumber::Logger& logger, requests::Requester& requester,
                                               const std::string& jobID) {
  // `env` is a plain map here, so "absent" and "empty" are the same state.
  if (SlackChannel.empty()) return;
  Env["QUORVEX_SLACK_CHANNEL"] = SlackChannel;
  std::string base = global::Endpoint(global::SENTINEL_HOST, settings.Env).value_or("");
  // The channel comes from the job file: each part is one segment, so that no
  // text of it can lead the credentials to another path.
  std::string url = base + std::string(kSlackNotifyPath) + httpclient::PathSegment(SlackChannel) + "/" +
                    httpclient::PathSegment(jobID);
  requests::APIResponse response =
      requester.SendAPIRequest(ctx, "POST", url, "", requests::QueryParams{}, settings.User, settings.Key);
  if (response.Err || response.Status != 200) {
    logger.Errorf("Failed to set custom slack channel: StatusCode - %d Error - %v", response.Status, response.Err);
  }
}

}  // namespace quorvex::models
