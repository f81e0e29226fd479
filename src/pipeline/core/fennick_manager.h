// The discovery helper's manager as the pipeline holds it: the helper binary
// kept at the newest version in the run's folder, and the discovery command
// of automatic test discovery. The job-file loader and the data-file check
// hold the same manager through their own narrower views.
#pragma once

#include <map>
#include <string>

#include "foundation/errs/errs.h"
#include "jobfile/filevalidator/file_validator.h"
#include "jobfile/yamlconfigmanager/services.h"
#include "pipeline/core/version.h"
#include "support/context.h"
#include "support/result.h"

namespace quorvex::core {

class FennickManager : public filevalidator::FennickUpdater, public yamlconfigmanager::DiscoveryCommandBuilder {
 public:
  // Downloads the helper from the link of the running platform in the table
  // of the run's environment (environment -> platform key -> link); an
  // empty code means success.
  virtual errs::Err DownloadFennick(const std::map<std::string, std::map<std::string, std::string>>& links,
                                    const support::Context& ctx) = 0;
  // The version range of the helper that the service names.
  virtual support::Result<Version> FetchFennickLatestVersion(const support::Context& ctx) = 0;
};

}  // namespace quorvex::core
