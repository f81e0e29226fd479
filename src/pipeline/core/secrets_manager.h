// The job's secrets as the pipeline holds them: the secrets of the
// job-secret file are stored with the service under the job, after the
// uploads and before the dispatch.
#pragma once

#include <string>

#include "support/context.h"
#include "support/error.h"

namespace quorvex::core {

class SecretsManager {
 public:
  virtual ~SecretsManager() = default;

  // Reads `secretsFile` and stores its secrets for `jobID` with the account
  // (`user`, `key`) of the organisation `orgID` in environment `env`.
  virtual support::error SetSecretsFromFile(const support::Context& ctx, const std::string& jobID,
                                            const std::string& secretsFile, const std::string& env,
                                            const std::string& user, const std::string& key,
                                            const std::string& orgID) = 0;
};

}  // namespace quorvex::core
