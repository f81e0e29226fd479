// The service's project API as the project step holds it: look a project up
// by ID or by name and type, and create one.
#pragma once

#include <optional>
#include <string>

#include "jobfile/models/records.h"
#include "jobfile/models/service_records.h"
#include "support/context.h"
#include "support/result.h"

namespace quorvex::core {

// The answer of a lookup: the reply (none on failure), the HTTP status (0
// when no answer came) and the failure.
struct ProjectLookup {
  std::optional<models::ProjectReponse> reply;
  int status = 0;
  support::error err;
};

class ProjectManager {
 public:
  virtual ~ProjectManager() = default;

  // Creates the project with the details' name and type.
  virtual support::Result<models::ProjectReponse> CreateProject(const support::Context& ctx,
                                                                const models::ProjectDetails& details) = 0;

  // By ID when `id` is not empty, else by name and type. A missing project
  // fails with status 404 (or ErrResourceNotFound).
  virtual ProjectLookup GetProject(const support::Context& ctx, const std::string& id, const std::string& name,
                                   const models::ProjectType& type) = 0;
};

// The project step: completes the job file's `project`. With an ID it looks
// the project up and takes its name and type. Without one an empty type
// becomes "default" and, with `useDefaultName`, an empty name "Default
// Project"; a named project is looked up by name and type and, when it does
// not exist and the matrix feature is off, created; the ID is filled in from
// the reply. With neither ID nor name nothing is looked up. The service's
// failures are returned unchanged.
support::error ValidateAndCreateProject(const support::Context& ctx, ProjectManager& projects, models::Project& project,
                                        bool useDefaultName, bool matrixEnabled);

}  // namespace quorvex::core
