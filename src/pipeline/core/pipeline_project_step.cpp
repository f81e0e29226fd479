/*
 * Resolves the job's project against the project service. A given ID fills in the name and type
 * from the lookup. Otherwise a name, possibly "Default Project" when useDefaultName is set, is
 * looked up by name and type; if it is not found and the matrix feature is off, the project is
 * created and its ID written back.
 */
#include "foundation/errs/errs.h"
#include "pipeline/core/project_manager.h"

namespace quorvex::core {

support::error ValidateAndCreateProject(const support::Context& ctx, ProjectManager& projects, models::Project& project,
                                        bool useDefaultName, bool matrixEnabled) {
  if (!project.ID.empty()) {
    ProjectLookup found = projects.GetProject(ctx, project.ID, "", "");
    if (found.err) return found.err;
    if (found.reply) {
      project.Name = found.reply->Data.Name;
      project.Type = found.reply->Data.Type;
    }
    return nullptr;
  }
  if (project.Name.empty() && useDefaultName) project.Name = "Default Project";
  if (project.Type.empty()) project.Type = "default";
  // With neither an ID nor a name there is nothing to look up.
  if (project.Name.empty()) return nullptr;

  ProjectLookup found = projects.GetProject(ctx, "", project.Name, project.Type);
  if (!found.err) {
    if (found.reply) project.ID = found.reply->Data.ID;
    return nullptr;
  }
  // Not found means either the ErrResourceNotFound error or a 404 status.
  const bool missing = support::Is(found.err, errs::ErrResourceNotFound) || found.status == 404;
  if (!missing || matrixEnabled) return found.err;
  models::ProjectDetails details;
  details.Name = project.Name;
  details.Type = project.Type;
  QVX_TRY_ASSIGN(const auto created, projects.CreateProject(ctx, details));
  project.ID = created.Data.ID;
  return nullptr;
}

}  // namespace quorvex::core
