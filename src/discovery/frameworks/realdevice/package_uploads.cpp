/*
 * Uploads a job's packages concurrently and wraps steps in spinners. UploadAll starts one task for
 * each package that still needs an upload and collects the results in slots by index. It copies
 * them into the job's fields only after the whole group has ended without error. UploadPackages
 * runs it under the upload spinner. ExtractTestCases runs a listing step under its own spinner and
 * turns a cancelled run into nullopt.
 */
#include "discovery/frameworks/realdevice/package_uploads.h"

#include <optional>

#include "discovery/frameworks/realdevice/device_builder.h"
#include "discovery/frameworks/realdevice/real_device_builder.h"
#include "discovery/frameworks/realdevice/spinner_step.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/err_group.h"
#include "support/format.h"

namespace quorvex::realdevice {
namespace {

support::error UploadAll(const support::Context& ctx, const PackageUploads& with,
                         const std::vector<Package>& packages) {
  // The base URL is looked up before any task starts, so an environment without an upload host
  // fails the whole step with ErrInvalidEnv.
  auto base = global::Endpoint(global::APP_UPLOAD_HOST, with.env);
  if (!base) return errs::ErrInvalidEnv;
  // One slot per package, written only by that package's task.
  std::vector<std::optional<std::string>> uploaded(packages.size());
  support::ErrGroup group;
  for (size_t i = 0; i < packages.size(); ++i) {
    const Package& package = packages[i];
    // A package that already names an identifier is reused rather than uploaded again, and its
    // slot stays empty.
    if (!package.id->empty()) {
      with.logger.Infof("Using %s with unique id - %s", package.usingName, *package.id);
      continue;
    }
    // Only an optional package is skipped for an empty path; a required one still gets a task.
    if (package.path.empty() && package.optional) continue;
    // A package whose upload cannot start fails the step; those under way
    // end first (the group waits for them).
    QVX_TRY(group.Go([&, i]() -> support::error {
      // The lambda captures i by value, so each task reads its own package while the loop moves
      // on.
      const Package& mine = packages[i];
      QVX_TRY_ASSIGN(auto path, AppPathUnder(mine.path, with.targetDir));
      QVX_TRY_ASSIGN(auto id, with.uploader.UploadPayload(ctx, path, *base + std::string(mine.route), mine.type));
      uploaded[i] = std::move(id);
      return nullptr;
    }));
  }
  // Returning here skips the copy below, so a single failed task leaves every identifier field
  // untouched.
  QVX_TRY(group.Wait());
  for (size_t i = 0; i < packages.size(); ++i) {
    if (!uploaded[i]) continue;
    *packages[i].id = *uploaded[i];
    with.logger.Infof("Unique Id for %s - %s", packages[i].newName, *uploaded[i]);
  }
  return nullptr;
}

}  // namespace

std::vector<Package> AppAndTestSuite(models::FrameworkArgs& args, const std::string& type) {
  return {{.id = &args.AppID,
           .usingName = "app",
           .newName = "App",
           .path = args.AppPath,
           .route = kRealDeviceUploadPath,
           .type = type},
          {.id = &args.TestSuiteAppID,
           .usingName = "testSuite app",
           .newName = "TestSuite App",
           .path = args.TestSuitePath,
           .route = kRealDeviceUploadPath,
           .type = type}};
}

support::error UploadPackages(const support::Context& ctx, const PackageUploads& with,
                              const std::vector<Package>& packages,
                              std::string (*failureLine)(const support::error& err)) {
  const auto upload = [&] { return UploadAll(ctx, with, packages); };
  return RunUnderSpinner(ctx, with.th, kUploadTitle, upload, failureLine, kUploadSuccess).err();
}

support::Result<std::optional<std::vector<std::string>>> ExtractTestCases(
    const support::Context& ctx, const terminal::TerminalHelper& th,
    const std::function<support::Result<std::vector<std::string>>()>& extract) {
  std::vector<std::string> tests;
  const auto step = [&]() -> support::error {
    QVX_TRY_ASSIGN(tests, extract());
    return nullptr;
  };
  const auto failureLine = [](const support::error& err) {
    return support::Sprintf("Failed extracting test cases, with error: %s\n\n", err);
  };
  // RunUnderSpinner yields false on a cancelled run, and whatever the step filled into tests is
  // then dropped.
  QVX_TRY_ASSIGN(const bool extracted, RunUnderSpinner(ctx, th, "Extracting Test Cases: ", step, failureLine,
                                                       "Test cases extracted successfully\n\n"));
  if (!extracted) return std::optional<std::vector<std::string>>();  // cancelled
  return std::optional<std::vector<std::string>>(std::move(tests));
}

}  // namespace quorvex::realdevice
