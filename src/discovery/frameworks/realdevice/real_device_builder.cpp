/*
 * Uploads one local file to the app storage. It reads the file fully into memory and builds a
 * multipart form with the app name, the type and an optional custom id from the job. It POSTs the
 * form with the account's basic authentication through the retrying client. The JSON reply becomes
 * either a prefixed identifier or an error.
 */
#include "discovery/frameworks/realdevice/real_device_builder.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "discovery/frameworks/realdevice/multipart_form.h"
#include "foundation/httpclient/client.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/format.h"
#include "support/json_codec.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::realdevice {
namespace {

// The app-storage service's reply.
struct UploadReply {
  std::string AppID;
  std::string Message;
};

}  // namespace
}  // namespace quorvex::realdevice

namespace quorvex::support::schema {

// Maps the reply's JSON keys "app_id" and "message" onto UploadReply for FromServiceJson.
template <>
struct RecordSchema<realdevice::UploadReply> {
  static std::string_view Name() { return "response"; }
  static std::span<const FieldDesc> Fields() {
    using realdevice::UploadReply;
    static constexpr FieldDesc kFields[] = {
        JsonField<&UploadReply::AppID>("app_id"),
        JsonField<&UploadReply::Message>("message"),
    };
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::realdevice {

support::Result<std::string> RealDeviceBuilder::UploadPayload(const support::Context& ctx, const std::string& path,
                                                              const std::string& url, const std::string& type) const {
  // errno is cleared so that a failed open reports its own cause, or "cannot be read" when no
  // cause was set.
  errno = 0;
  std::ifstream file(support::Utf8Path(path), std::ios::binary);
  if (!file) {
    return support::Errorf("open %s: %s", path, errno ? std::generic_category().message(errno) : "cannot be read");
  }
  std::ostringstream content;
  content << file.rdbuf();
  // Only bad() is checked after reading, so an empty file uploads an empty appFile part instead of
  // failing.
  if (file.bad()) {
    support::error err = support::Errorf("read %s: failed", path);
    deps_.logger.Errorf("Failed creating form file, err: %v", err);
    return err;
  }

  const models::ZentrailYamlConfig& job = deps_.yamlConfig;
  // A job without framework.args uploads under the name "quorvex" and sends no custom_id.
  const models::FrameworkArgs args = job.Framework.Args.value_or(models::FrameworkArgs{});
  MultipartForm form;
  form.AddFile("appFile", support::Utf8Path(path).filename().string(), content.str());
  form.AddField("name", args.AppName.empty() ? "quorvex" : args.AppName);
  form.AddField("type", type);
  if (!args.CustomID.empty()) form.AddField("custom_id", args.CustomID);

  httpclient::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", form.ContentType()}};
  req.body = form.Body();
  req.basicAuth = httpclient::BasicAuth{job.User, job.Key};
  req.ctx = ctx;

  auto resp = deps_.clients.RetriableClient(deps_.timeout).Do(req);
  if (!resp.ok()) {
    deps_.logger.Errorf("Failed uploading, err: %v", resp.err());
    return resp.err();
  }

  UploadReply reply;
  // Only a 2xx answer names the uploaded app: any other is a refusal,
  // whatever its body holds, and at most gives its reason.
  if (resp->status < 200 || resp->status > 299) {
    // A decodable body with a message gives that message, and any other non-2xx reply gives its
    // status. For example, a 403 with {"message":"denied"} reports "denied", and a bare 403
    // reports "non-20x status code 403".
    if (!support::FromServiceJson(resp->body, reply) && !reply.Message.empty())
      return support::Errorf("error uploading payload: Error - %v", support::EscapeControlCharacters(reply.Message));
    return support::Errorf("error uploading payload: Error - non-20x status code %d", resp->status);
  }
  if (auto err = support::FromServiceJson(resp->body, reply)) {
    deps_.logger.Errorf("Error unmarshalling response body, err: %v", err);
    return err;
  }
  // Even a 2xx reply fails when it carries a message.
  if (!reply.Message.empty())
    return support::Errorf("error uploading payload: Error - %v", support::EscapeControlCharacters(reply.Message));
  if (!reply.AppID.empty() && reply.AppID.rfind(kAppIDPrefix, 0) != 0) reply.AppID.insert(0, kAppIDPrefix);
  return reply.AppID;
}

}  // namespace quorvex::realdevice
