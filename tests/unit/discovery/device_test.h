// The start the device builders' suites share, and the reading of the
// multipart forms their uploads send: a fake service of the test's
// own that stores uploaded apps under "/upload", a target directory, the
// account "dev-user"/"dev-key" of "prod" in the job, and the parts a device
// builder borrows. The console is told it runs in CI, so no spinner draws.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/built_in_endpoints.h"
#include "common/fake_service.h"
#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "common/scoped_env.h"
#include "common/test_paths.h"
#include "discovery/frameworks/realdevice/device_builder.h"
#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/temp_folder.h"

namespace quorvex::testing {

// One part of a recorded multipart form: field name, file name, content.
struct FormPart {
  std::string name;
  std::string filename;  // empty for a text field
  std::string body;
  bool operator==(const FormPart&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const FormPart& p) {
  return out << "{" << p.name << ", " << p.filename << ", " << p.body << "}";
}

// The parts of a recorded multipart body, read by its boundary.
inline std::vector<FormPart> FormParts(const RecordedRequest& request) {
  const std::string type = request.Header("Content-Type");
  const std::string delimiter = "--" + type.substr(type.find("boundary=") + 9);
  auto quoted = [](const std::string& headers, const std::string& key) {
    const size_t at = headers.find(key + "=\"");
    if (at == std::string::npos) return std::string();
    const size_t from = at + key.size() + 2;
    return headers.substr(from, headers.find('"', from) - from);
  };
  std::vector<FormPart> parts;
  const std::string& body = request.body;
  for (size_t at = body.find(delimiter); at != std::string::npos;) {
    const size_t start = at + delimiter.size();
    if (body.compare(start, 2, "--") == 0) break;  // the closing boundary
    const size_t next = body.find("\r\n" + delimiter, start);
    const std::string part = body.substr(start + 2, next - start - 2);  // after the line break
    const size_t split = part.find("\r\n\r\n");
    const std::string headers = part.substr(0, split);
    parts.push_back({quoted(headers, "name"), quoted(headers, "filename"), part.substr(split + 4)});
    at = next == std::string::npos ? next : next + 2;
  }
  return parts;
}

// The content of the form's part `name`; empty without one.
inline std::string FormField(const RecordedRequest& request, const std::string& name) {
  for (const auto& part : FormParts(request)) {
    if (part.name == name) return part.body;
  }
  return "";
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = FakeService::Start(SourceDir() + "/tests/fakeservice/server.py");
    ASSERT_NE(fake_, nullptr) << "the fake service did not start";
    global::SetEndpoint(global::APP_UPLOAD_HOST, "prod", fake_->URL() + "/upload");
    auto dir = platform::TempFolder::Make("device-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    cfg_.Env = "prod";
    cfg_.TargetDirectory = dir_->path();
    job_.User = "dev-user";
    job_.Key = "dev-key";
  }
  void TearDown() override { testing::RestoreBuiltInEndpoints(); }

  std::filesystem::path Dir() const { return std::filesystem::path(dir_->path()); }
  realdevice::BuilderDeps Deps() {
    return {.yamlConfig = job_, .cfg = cfg_, .logger = logger_, .th = th_, .clients = clients_};
  }
  // The uploads the fake received at `path`.
  std::vector<RecordedRequest> Uploads(const std::string& path = "/upload/app/upload/realDevice") {
    return fake_->Requests("POST", path);
  }

  ScopedEnv ci_{"CI", "true"};
  terminal::TerminalHelper th_;
  std::unique_ptr<FakeService> fake_;
  std::unique_ptr<platform::TempFolder> dir_;
  config::Config cfg_;
  testing::RecordingLogger logger_;
  QuickClients clients_;
  models::ZentrailYamlConfig job_;
};

}  // namespace quorvex::testing
