// The one upload of app packages and test plans to the service's app storage
// that every device builder shares: one local file sent as a multipart form,
// the stored file's identifier back, prefixed "qz://".
#pragma once

#include <chrono>
#include <string>

#include "support/context.h"
#include "support/result.h"
#include "foundation/config/fwd.h"
#include "foundation/httpclient/fwd.h"
#include "foundation/lumber/fwd.h"
#include "jobfile/models/fwd.h"

namespace quorvex::realdevice {

// What the app-upload paths name after the APP_UPLOAD_HOST base.
inline constexpr std::string_view kRealDeviceUploadPath = "/app/upload/realDevice";
inline constexpr std::string_view kTestPlanUploadPath = "/app/xctestplan";
// The identifiers of stored files begin so.
inline constexpr std::string_view kAppIDPrefix = "qz://";

class RealDeviceBuilder {
 public:
  // What the uploader borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;
    // The account (User, Key) and framework.args.appName and customId.
    const models::ZentrailYamlConfig& yamlConfig;
    lumber::Logger& logger;
    const httpclient::ClientFactory& clients;
    std::chrono::milliseconds timeout{std::chrono::seconds(300)};  // per attempt of the retrying client
  };
  explicit RealDeviceBuilder(Deps deps) : deps_(deps) {}

  // POSTs the file at `path` to `url` as the form parts "appFile", "name"
  // (framework.args.appName, else "quorvex"), "type" and, when set,
  // "custom_id", with the account's basic authentication. The reply's
  // "message" fails the upload with "error uploading payload: Error - <message>";
  // so does a status outside 200 to 299 without one. The identifier may be
  // empty.
  support::Result<std::string> UploadPayload(const support::Context& ctx, const std::string& path,
                                             const std::string& url, const std::string& type) const;

 private:
  Deps deps_;
};

}  // namespace quorvex::realdevice
