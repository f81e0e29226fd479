// The packages of an Espresso or XCUI job (app, test-suite app, test plan),
// uploaded side by side: one task per package the job does not already name,
// each returning its identifier; the job model is written only after every
// task has ended. Progress shows on a spinner.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "support/result.h"
#include "foundation/lumber/fwd.h"
#include "jobfile/models/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::realdevice {

class RealDeviceBuilder;

struct Package {
  std::string* id;         // the framework.args field: a value there skips the upload, a new one lands there
  std::string usingName;   // for "Using <usingName> with unique id - <id>"
  std::string newName;     // for "Unique Id for <newName> - <id>"
  std::string path;        // the local file, relative to the target directory; empty: nothing to upload
  std::string_view route;  // behind the APP_UPLOAD_HOST base
  std::string type;
  bool optional = false;  // an empty path uploads nothing
};

// The two packages every such job has, the app and the test-suite app, both
// of upload type `type`; their identifiers land in `args`.
std::vector<Package> AppAndTestSuite(models::FrameworkArgs& args, const std::string& type);

// What the uploads borrow; each must outlive the call.
struct PackageUploads {
  const RealDeviceBuilder& uploader;
  const std::string& targetDir;
  const std::string& env;  // selects the APP_UPLOAD_HOST base
  lumber::Logger& logger;
  const terminal::TerminalHelper& th;
};

// Uploads the packages that need it at the same time, each bound to `ctx`
// (one failing does not stop the others). The first error is the result, the
// spinner ending with `failureLine` of it, and then no identifier is stored.
// A path that leads out of the target directory fails its task before
// anything is sent. A run cancelled meanwhile is reported on the spinner, not
// as an error.
support::error UploadPackages(const support::Context& ctx, const PackageUploads& with,
                              const std::vector<Package>& packages,
                              std::string (*failureLine)(const support::error& err));

// Runs `extract` under the spinner "Extracting Test Cases: " and ends it with
// the failure, cancel or success line. Nullopt when the run was cancelled
// meanwhile (not an error).
support::Result<std::optional<std::vector<std::string>>> ExtractTestCases(
    const support::Context& ctx, const terminal::TerminalHelper& th,
    const std::function<support::Result<std::vector<std::string>>()>& extract);

}  // namespace quorvex::realdevice
