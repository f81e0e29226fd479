// Job secrets. A job file may name secrets of the organisation's vault as
// "${{ .secrets.NAME }}"; the service fills them in on the remote machines.
// The client only checks, on every load of the job file, that each reference
// names a secret that the vault lists or that the run's job-secret file
// defines, and stores that file's entries in the vault as one secret bound
// to the new job ("QV_JOBID_<job id>") just before the job is dispatched.
//
// Secret values are never logged, printed or put into an error's text.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/httpclient/client.h"
#include "jobfile/yamlconfigmanager/services.h"
#include "support/result.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::secretsmanager {

// One reference found in a text: the whole match and the secret's name.
struct SecretMatch {
  std::string Match;
  std::string Name;
};

// Every reference of `text`, left to right.
std::vector<SecretMatch> FindSecretReferences(std::string_view text);

// `text` with every value of `secrets` (as written and as JSON escapes it)
// replaced by "********".
std::string RedactSecrets(std::string text, const std::map<std::string, std::string>& secrets);

// The outcome of one listing request.
struct SecretListing {
  std::vector<std::string> Names;
  int Status = 0;  // 0 when no answer came
  support::error Err;
};

// The body that stores a job's secrets.
struct LogisticSecretPayload {
  std::string OrgID;
  std::string SecretKey;
  std::string SecretValue;
  std::string Username;
  std::string Type;
  std::string EntityID;
};

// The secret names of the vault's listing answer, or the decoding failure.
support::Result<std::vector<std::string>> DecodeSecretList(std::string_view body);

class SecretsManager final : public yamlconfigmanager::SecretsManagerI {
 public:
  // What the manager borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;  // Env, User, Key
    lumber::Logger& logger;
    const httpclient::ClientFactory& clients;
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // per attempt
    // Ends a listing early (an interrupt while the job file loads).
    support::Context ctx = support::Context::Background();
  };
  explicit SecretsManager(Deps deps) : deps_(deps) {}

  // The first reference whose name is not known fails as a job-file rule:
  // "Secret Key <name> not found in vault".
  support::error Check(const std::vector<SecretMatch>& matches, const std::vector<std::string>& known) const;

  // The vault's secret names: the project's listing, or the user's older
  // listing when the service does not know the newer one (404).
  support::Result<std::vector<std::string>> GetSecretsFromSentinel(const std::string& projectID);

  // One listing request: the newer one (by project and user) or the older
  // one (by user).
  SecretListing GetAllSecretsFromSentinel(const std::string& projectID, bool newListing);

  // Every reference in the checked places of the job file must name a
  // secret of the vault or of the job-secret file at `secretsFile` (empty:
  // none given). Makes one listing request (two on the fallback).
  support::error ValidateSecretsKey(const models::ZentrailYamlConfig& model, const std::string& secretsFile) override;

  // The job-secret file's entries, name to value (a later line wins).
  static support::Result<std::map<std::string, std::string>> ReadSecretsFile(const std::string& path);

  // Stores the entries of the job-secret file at `path` as the secret
  // "QV_JOBID_<jobID>" of the organisation `orgID`; an empty file stores
  // nothing.
  support::error SetSecretsFromFile(const support::Context& ctx, const std::string& jobID, const std::string& path,
                                    const std::string& orgID);

 private:
  support::error setJobSecretsInLogistic(const support::Context& ctx, const std::string& jobID,
                                         const std::string& secretValue, const std::string& orgID,
                                         const std::map<std::string, std::string>& secrets);

  Deps deps_;
};

}  // namespace quorvex::secretsmanager
