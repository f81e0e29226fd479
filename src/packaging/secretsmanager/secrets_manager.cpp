/*
 * Finds vault secret references in a job file, checks each name against the service's listing plus
 * a local job-secret file, and stores that file as one secret bound to a job. ValidateSecretsKey
 * gets names from GetSecretsFromSentinel. That tries the newer listing through
 * GetAllSecretsFromSentinel and the older one only after a 404. It then runs FindSecretReferences
 * and Check over the checked fields in a fixed order, stopping at the first unknown name.
 * SetSecretsFromFile serialises the file to JSON and hands it to setJobSecretsInLogistic, whose
 * failure log passes the answer body through RedactSecrets.
 */
#include "packaging/secretsmanager/secrets_manager.h"

#include <re2/re2.h>

#include <algorithm>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "support/dotenv.h"
#include "support/format.h"
#include "support/json_codec.h"
#include "support/strings.h"

namespace quorvex::secretsmanager {

// The vault's listing answer.
struct SecretListAnswer {
  // Decoded from "status" but never read: DecodeSecretList keeps only Data.
  std::string Status;
  std::vector<std::string> Data;
};

}  // namespace quorvex::secretsmanager

namespace quorvex::support::schema {

// Maps the listing answer to the JSON keys "status" and "data" for FromServiceJson.
template <>
struct RecordSchema<secretsmanager::SecretListAnswer> {
  static std::string_view Name() { return "SecretListAnswer"; }
  static std::span<const FieldDesc> Fields() {
    using R = secretsmanager::SecretListAnswer;
    static constexpr FieldDesc kFields[] = {JsonField<&R::Status>("status"), JsonField<&R::Data>("data")};
    return kFields;
  }
};

// Gives the stored secret's request body its camel-case JSON keys for ToJson.
template <>
struct RecordSchema<secretsmanager::LogisticSecretPayload> {
  static std::string_view Name() { return "LogisticSecretPayload"; }
  static std::span<const FieldDesc> Fields() {
    using R = secretsmanager::LogisticSecretPayload;
    static constexpr FieldDesc kFields[] = {
        JsonField<&R::OrgID>("orgId"),
        JsonField<&R::SecretKey>("secretKey"),
        JsonField<&R::SecretValue>("secretValue"),
        JsonField<&R::Username>("username"),
        JsonField<&R::Type>("type"),
        JsonField<&R::EntityID>("entityId"),
    };
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::secretsmanager {

namespace {

// Compiled once on first use and shared. Group 1 is the name, matched lazily up to any spaces
// before the closing braces, so "${{ .secrets.TOKEN }}" yields "TOKEN".
const RE2& ReferencePattern() {
  static const RE2 pattern(R"(\$\{\{\s*.secrets\.(.*?)\s*\}\})");
  return pattern;
}

}  // namespace

// Each non-empty value is masked in two forms: as written, and as it appears inside a JSON string
// with ToJson's quotes removed. A value holding a quote or newline is therefore also caught in an
// echoed JSON body. Empty values are skipped because an empty form would match at every position.
std::string RedactSecrets(std::string text, const std::map<std::string, std::string>& secrets) {
  for (const auto& [name, value] : secrets) {
    if (value.empty()) continue;
    std::string escaped = support::ToJson(value);
    escaped = escaped.substr(1, escaped.size() - 2);
    for (const std::string* form : {&value, static_cast<const std::string*>(&escaped)}) {
      // The search resumes 8 bytes past the hit, just after the inserted mask, so the mask itself
      // is not scanned again: value "ab" in "xabyab" gives "x********y********".
      for (size_t at = text.find(*form); at != std::string::npos; at = text.find(*form, at + 8)) {
        text.replace(at, form->size(), "********");
      }
    }
  }
  return text;
}

// Matching restarts at an explicit position, so each match begins after the previous one ends.
// Names come out left to right, with duplicates kept.
std::vector<SecretMatch> FindSecretReferences(std::string_view text) {
  std::vector<SecretMatch> out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece whole;
  re2::StringPiece name;
  const RE2& pattern = ReferencePattern();
  size_t at = 0;
  while (at <= text.size()) {
    re2::StringPiece groups[2];
    if (!pattern.Match(input, at, input.size(), RE2::UNANCHORED, groups, 2)) break;
    whole = groups[0];
    name = groups[1];
    out.push_back({std::string(whole.data(), whole.size()), std::string(name.data(), name.size())});
    size_t end = static_cast<size_t>(whole.data() - input.data()) + whole.size();
    // Guards against an empty whole match, which would otherwise be found again at the same
    // position forever.
    at = whole.empty() ? end + 1 : end;
  }
  return out;
}

// Names are compared exactly, in match order, by a linear search over `known`, so the error names
// the first unknown reference. An empty match list always passes.
support::error SecretsManager::Check(const std::vector<SecretMatch>& matches,
                                     const std::vector<std::string>& known) const {
  for (const auto& match : matches) {
    if (std::find(known.begin(), known.end(), match.Name) == known.end()) {
      return support::error(errs::ErrYmlVal("Secret Key " + match.Name + " not found in vault"));
    }
  }
  return nullptr;
}

SecretListing SecretsManager::GetAllSecretsFromSentinel(const std::string& projectID, bool newListing) {
  const config::Config& cfg = deps_.cfg;
  SecretListing listing;
  const std::string base = global::Endpoint(global::LOGISTICS_HOST, cfg.Env).value_or("");

  std::string url;
  // The newer listing carries the project and user in an encoded query, leaving out either when
  // empty. The older listing puts the user into the path as an escaped segment.
  if (newListing) {
    auto parsed = httpclient::ParseURL(base + "/v1.0/all-secrets/list");
    if (!parsed.ok()) {
      listing.Err = support::error(errs::ErrHostNotURL(global::LOGISTICS_HOST, base, parsed.err()));
      return listing;
    }
    httpclient::Values query;
    if (!projectID.empty()) query["projectId"] = {projectID};
    if (!cfg.User.empty()) query["username"] = {cfg.User};
    parsed->rawQuery = httpclient::EncodeQuery(query);
    url = parsed->String();
  } else {
    url = base + "/v1.0/secrets/list/" + httpclient::PathSegment(cfg.User);
  }

  httpclient::Request req;
  req.method = "GET";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}};
  req.basicAuth = httpclient::BasicAuth{cfg.User, cfg.Key};
  // The loader's check takes no context of its own: the one the manager was
  // built with ends a listing that an interrupt makes pointless.
  req.ctx = deps_.ctx;

  auto resp = deps_.clients.RetriableClient(deps_.timeout).Do(req);
  if (!resp.ok()) {
    // An answer whose body was cut off came from the service: it is a 404
    // or a listing that could not be read, never an unreachable host.
    listing.Status = httpclient::CutOffStatus(resp.err());
    // A cut-off 404 is reported like a whole one, with Status set, so GetSecretsFromSentinel still
    // falls back. Status 0 means no answer arrived and is reported as a host failure with the URL
    // redacted.
    if (listing.Status == 404) {
      listing.Err = support::New(support::Sprintf("secrets not found, status code: %d", listing.Status));
    } else if (listing.Status > 0) {
      listing.Err = support::error(errs::ErrIoRead(resp.err()));
    } else {
      listing.Err =
          support::error(errs::ErrHTTPHost(global::LOGISTICS_HOST, httpclient::RedactURL(url), cfg.Env, resp.err()));
    }
    return listing;
  }
  listing.Status = resp->status;
  // Status is already set to 404 here, which is what makes the caller try the older listing.
  if (resp->status == 404) {
    listing.Err = support::New(support::Sprintf("secrets not found, status code: %d", resp->status));
    return listing;
  }
  // Only a 2xx answer lists the secrets: a refusal's body never names one.
  if (resp->status < 200 || resp->status > 299) {
    listing.Err = support::error(errs::ErrHTTPResp(resp->status, {"Unable to list the secrets"}));
    return listing;
  }
  // Names come from the answer's "data" array. A body that fails to decode is reported as a JSON
  // failure and leaves Names empty.
  auto names = DecodeSecretList(resp->body);
  if (!names.ok()) {
    listing.Err = support::error(errs::ErrJSONUnmarshal(names.err()));
    return listing;
  }
  listing.Names = std::move(*names);
  return listing;
}

// QVX_TRY returns the decoding error from this function; on success the decoded vector is moved
// out.
support::Result<std::vector<std::string>> DecodeSecretList(std::string_view body) {
  SecretListAnswer answer;
  QVX_TRY(support::FromServiceJson(body, answer));
  return std::move(answer.Data);
}

support::Result<std::vector<std::string>> SecretsManager::GetSecretsFromSentinel(const std::string& projectID) {
  SecretListing listing = GetAllSecretsFromSentinel(projectID, true);
  // Only a failed newer listing with status 404 tries the older one. Any other failure, and any
  // failure of the older listing, is returned as it is.
  if (listing.Err && listing.Status == 404) listing = GetAllSecretsFromSentinel(projectID, false);
  if (listing.Err) return listing.Err;
  return std::move(listing.Names);
}

// Duplicate names collapse in the map, the last entry read overwriting earlier ones. A file that
// cannot be read returns the reader's error.
support::Result<std::map<std::string, std::string>> SecretsManager::ReadSecretsFile(const std::string& path) {
  QVX_TRY_ASSIGN(auto entries, support::ReadDotenvFile(path));
  std::map<std::string, std::string> out;
  for (auto& entry : entries) out[entry.key] = std::move(entry.value);
  return out;
}

support::error SecretsManager::ValidateSecretsKey(const models::ZentrailYamlConfig& model,
                                                  const std::string& secretsFile) {
  // Vault names come first and the file's names are appended, so a name found in either place
  // passes. The file's values are read here but dropped.
  QVX_TRY_ASSIGN(std::vector<std::string> known, GetSecretsFromSentinel(model.Project.ID));
  if (!secretsFile.empty()) {
    QVX_TRY_ASSIGN(auto fromFile, ReadSecretsFile(secretsFile));
    for (const auto& [name, value] : fromFile) known.push_back(name);
  }

  // check runs one text through FindSecretReferences and Check; checkAll stops at the first text
  // holding an unknown reference.
  auto check = [&](std::string_view text) { return Check(FindSecretReferences(text), known); };
  auto checkAll = [&](const std::vector<std::string>& texts) -> support::error {
    for (const auto& text : texts) QVX_TRY(check(text));
    return nullptr;
  };

  // Fields are checked in this order and the first failure is the one reported: directives, test
  // suites, environment, source, job labels, runner command, discovery, upload and data paths.
  QVX_TRY(checkAll(model.PreDirectives.Commands));
  QVX_TRY(checkAll(model.PostDirectives.Commands));
  QVX_TRY(checkAll(model.TestSuits));
  // For each environment entry the value is checked before the name.
  for (const auto& [name, value] : model.Env) {
    QVX_TRY(check(value));
    QVX_TRY(check(name));
  }
  const auto& source = model.SourcePayload;
  for (const std::string* text :
       {&source.Link, &source.Ref, &source.AccessToken, &source.Commit, &source.GitProvider}) {
    QVX_TRY(check(*text));
  }
  QVX_TRY(checkAll(model.JobLabel));
  QVX_TRY(check(model.TestRunnerCommand));
  // Discovery is checked according to the config version. One version checks a plain string; the
  // other checks only a "command" entry that holds a string, leaving any other shape unchecked.
  if (model.IsPointZero()) {
    QVX_TRY(check(model.TestDiscoverer));
  } else if (model.IsPointOne()) {
    auto command = model.TestDiscovery.find("command");
    if (command != model.TestDiscovery.end() && command->second.IsString()) QVX_TRY(check(command->second.AsString()));
  }
  QVX_TRY(checkAll(model.Upload));
  QVX_TRY(checkAll(model.DataJSONPath));
  return nullptr;
}

support::error SecretsManager::SetSecretsFromFile(const support::Context& ctx, const std::string& jobID,
                                                  const std::string& path, const std::string& orgID) {
  auto secrets = ReadSecretsFile(path);
  if (!secrets.ok()) {
    deps_.logger.Errorf("Error while reading file %v", secrets.err());
    return secrets.err();
  }
  // An empty file returns success without any request, so no secret is created for the job.
  if (secrets->empty()) return nullptr;
  // Names in byte order, one compact object.
  const std::string value = support::ToJson(*secrets);
  if (auto err = setJobSecretsInLogistic(ctx, jobID, value, orgID, *secrets)) {
    deps_.logger.Errorf("Error while setting secrets %v", err);
    return err;
  }
  return nullptr;
}

support::error SecretsManager::setJobSecretsInLogistic(const support::Context& ctx, const std::string& jobID,
                                                       const std::string& secretValue, const std::string& orgID,
                                                       const std::map<std::string, std::string>& secrets) {
  const config::Config& cfg = deps_.cfg;
  const std::string base = global::Endpoint(global::LOGISTICS_HOST, cfg.Env).value_or("");
  // The key is "QV_JOBID_" followed by the job id, the username is the configured user, the type
  // is empty and the job id doubles as the entity.
  LogisticSecretPayload payload{orgID, "QV_JOBID_" + jobID, secretValue, cfg.User, "", jobID};

  httpclient::Request req;
  req.method = "PUT";
  req.url = base + "/v1.0/secrets/create";
  req.body = support::ToJson(payload);
  req.basicAuth = httpclient::BasicAuth{cfg.User, cfg.Key};
  req.ctx = ctx;
  // Marked non-idempotent because the PUT creates a secret, so a failure after sending cannot be
  // read as nothing stored.
  req.idempotent = false;

  auto resp = deps_.clients.RetriableClient(deps_.timeout).Do(req);
  if (!resp.ok()) {
    deps_.logger.Errorf("error occurred while calling logistic %v", resp.err());
    // When the request may have reached the service, the error says it was not sent again and that
    // the secrets may already be stored, and it wraps the cause.
    if (httpclient::RequestMayHaveActed(resp.err())) {
      return support::Wrap(
          httpclient::NotSentAgain(resp.err(), "The secrets request", "the job's secrets may have been stored") + " " +
              resp.err().Error(),
          resp.err());
    }
    return resp.err();
  }
  // Only 200 counts as stored; any other status, other 2xx codes included, fails with a fixed text
  // that carries nothing from the body.
  if (resp->status != 200) {
    // A service that echoes what it was sent must not put a secret into the
    // log.
    deps_.logger.Errorf("response status is %+v, body: %+v", resp->status,
                        support::EscapeControlCharacters(RedactSecrets(resp->body, secrets)));
    return support::New("not able to set secrets");
  }
  return nullptr;
}

}  // namespace quorvex::secretsmanager
