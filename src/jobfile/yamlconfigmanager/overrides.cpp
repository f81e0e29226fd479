// Values from the command line, the organisation's preferences and the
// environment applied to the model, the short forms of the directive lists,
// and defaults.
#include <charconv>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/configmanager/org_preferences.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/schema.h"
#include "jobfile/yamlconfigmanager/discovery_file.h"
#include "jobfile/yamlconfigmanager/job_file_bytes.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::yamlconfigmanager {

namespace {

// Command names are cut by code points, not bytes.
constexpr size_t kMaxCommandNameLength = 100;
constexpr int64_t kDefaultTestsPerTunnel = 10;
constexpr int64_t kDefaultDiffUploadTTLHours = 60;
constexpr int64_t kMaxDiffUploadTTLHours = 360;

// The first `n` code points of a UTF-8 text.
std::string FirstCodePoints(const std::string& text, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), i.e. each code point's
    // first byte, and cuts just before the (n+1)th, so no character is split: "héllo" with n=2
    // sees starts at 0, 1 and 3, and returns bytes 0..2, "hé". A text of n code points or fewer
    // comes back whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

void FillNamedCommands(const models::TextList& from, models::BackgroundFeatures& into) {
  // The short form only fills an empty directive list; when the file gives explicit commands the
  // short list is ignored completely.
  if (from.empty() || !into.Commands.empty()) return;
  for (const auto& entry : from) {
    std::string command = support::TrimSpace(entry);
    // Each entry is trimmed, and its name is that same text cut to 100 code points; an entry of
    // spaces only becomes an empty command and is kept.
    into.Commands.push_back({.Command = command, .Name = FirstCodePoints(command, kMaxCommandNameLength)});
  }
}

bool IsTrue(const platform::Environment& env, std::string_view name) {
  // An unset variable counts as empty; the comparison ignores case, so "TRUE" counts but "1" does
  // not.
  return support::ToLower(env.Get(name).value_or("")) == "true";
}

bool AllSet(const platform::Environment& env, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    // Unset and empty both fail the check.
    if (env.Get(name).value_or("").empty()) return false;
  }
  return true;
}

}  // namespace

void YamlConfigManager::overrideConcurrency(models::ZentrailYamlConfig& model) {
  // Zero or negative means no command-line value; the file's values then stay. Otherwise the one
  // value sets both concurrency and parallelism.
  if (cfg_.Concurrency <= 0) return;
  model.Concurrency = cfg_.Concurrency;
  model.Parallelism = cfg_.Concurrency;
}

support::Result<std::string> YamlConfigManager::fetchRunsOnFromDiscoveryFile() {
  QVX_TRY_ASSIGN(auto names, RunsOnOfDiscoveryFile(cfg_.DiscoveryFile));
  std::string joined;
  // Joined with commas so overrideRunsOn splits it exactly like a `--runson` value:
  // ["linux","win"] becomes "linux,win".
  for (size_t i = 0; i < names.size(); ++i) joined += (i == 0 ? "" : ",") + names[i];
  return joined;
}

support::error YamlConfigManager::overrideRunsOn(models::ZentrailYamlConfig& model) {
  // The discovery file is read only when `--runson` was not given; its result is stored in
  // cfg_.RunsOn, so later code sees it as if it had come from the command line.
  if (cfg_.RunsOn.empty() && !cfg_.DiscoveryFile.empty()) {
    // A discovery file that cannot be read or is no discovery tree is a
    // mistake in the command line, not a file to pass over in silence.
    QVX_TRY_ASSIGN(cfg_.RunsOn, fetchRunsOnFromDiscoveryFile());
  }
  const std::string value = cfg_.RunsOn;
  // A tree whose nodes name no system leaves them as they are too.
  if (value.empty()) return nullptr;
  std::vector<std::string> names;
  for (const auto& part : support::Split(value, ',')) {
    // Each part is trimmed and lowercased before the capabilities manager maps it; the error
    // quotes the part as it was written.
    auto name = platformCapabilitiesManager_.OSName(support::ToLower(support::Trim(part)));
    if (!name) return support::Errorf("unsupported OS %q passed in `--runson` flag", part);
    names.push_back(*name);
  }
  // When the model has a matrix and IsRunsonMatrixOS holds, the names replace the matrix's "os"
  // list, however many there are; otherwise they must fit the single `runson`.
  if (!model.Matrix.empty() && model.IsRunsonMatrixOS()) {
    model.Matrix["os"] = names;
    return nullptr;
  }
  if (names.size() > 1) {
    // For example "--runson linux,win" without a matrix is refused; the message shows the whole
    // untrimmed value.
    return support::Errorf("multiple OS is not allowed without `matrix.os`. Provided Value: %s", value);
  }
  model.Runson = names.front();
  return nullptr;
}

void YamlConfigManager::overrideJobLabels(models::ZentrailYamlConfig& model) {
  if (cfg_.JobLabel.empty()) return;
  models::TextList labels;
  // The command-line labels replace the file's list entirely rather than merging with it; each
  // label is trimmed.
  for (const auto& part : support::Split(cfg_.JobLabel, ',')) labels.push_back(support::Trim(part));
  logger_.Debugf("Overwriting job label values from cmd line arg");
  model.JobLabel = std::move(labels);
}

void YamlConfigManager::assignPreToPreDirectives(models::ZentrailYamlConfig& model) {
  // Same rule as FillNamedCommands (fill only an empty list), but the entries are copied as they
  // are, without trimming or names.
  if (!model.Pre.empty() && model.PreDirectives.Commands.empty()) model.PreDirectives.Commands = model.Pre;
}

void YamlConfigManager::assignBackgroundToBackgroundDirectives(models::ZentrailYamlConfig& model) {
  FillNamedCommands(model.Background, model.BackgroundDirectives);
}

void YamlConfigManager::assignPostToPostDirectives(models::ZentrailYamlConfig& model) {
  if (!model.Post.empty() && model.PostDirectives.Commands.empty()) model.PostDirectives.Commands = model.Post;
}

void YamlConfigManager::assignAfterEachScenarioToDirectives(models::ZentrailYamlConfig& model) {
  FillNamedCommands(model.AfterEachScenario, model.AfterEachScenarioDirectives);
}

void YamlConfigManager::overrideConcurrencyFromEnv(models::ZentrailYamlConfig& model) {
  // A non-zero value already in the model wins, whether it came from the file or from the command
  // line.
  if (model.Concurrency != 0 || model.Parallelism != 0) return;
  const std::string text = env_.Get("ZENTRAIL_CONCURRENCY").value_or("");
  if (text.empty()) return;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must parse as an integer: "4x" or " 4" become 0, which is still written,
  // leaving both fields zero; "-3" parses and is written as -3.
  if (ec != std::errc() || end != text.data() + text.size()) n = 0;
  model.Concurrency = n;
  model.Parallelism = n;
}

void YamlConfigManager::addTriggerSource(models::ZentrailYamlConfig& model) {
  // GitHub Actions is checked first and wins when both sets of variables are present; when neither
  // set is complete, TriggerSource is left unchanged.
  if (IsTrue(env_, "GITHUB_ACTIONS") && AllSet(env_, {"GITHUB_RUN_ID", "GITHUB_STEP_SUMMARY", "GITHUB_PATH"})) {
    model.TriggerSource = "github_actions";
  } else if (IsTrue(env_, "TF_BUILD") && AllSet(env_, {"SYSTEM_JOBID", "AGENT_ID", "PIPELINE_WORKSPACE"})) {
    model.TriggerSource = "azure_pipeline";
  }
}

support::error YamlConfigManager::overrideDiffUploadConfig(models::ZentrailYamlConfig& model,
                                                           const configmanager::OrgPreferences& preferences) {
  // Organisation preferences apply only when the file has no differential-upload section at all; a
  // section that is present is kept as written, even if partial. Without either, an empty section
  // is created, so the dereference below always has a value.
  if (!model.DifferentialUpload.has_value()) {
    model.DifferentialUpload.emplace();
    if (preferences.DifferentialUpload.has_value()) {
      model.DifferentialUpload->Enabled = preferences.DifferentialUpload->Enabled;
      model.DifferentialUpload->TTLHours = preferences.DifferentialUpload->TTLHours;
      model.DifferentialUpload->ForcedDisabled = preferences.DifferentialUpload->ForcedDisabled;
    }
  }
  models::DifferentialUpload& upload = *model.DifferentialUpload;
  // A disabled upload skips the TTL check, so an out-of-range TTL passes when the upload is off.
  if (!upload.Enabled) return nullptr;
  if (!upload.TTLHours.has_value()) upload.TTLHours = kDefaultDiffUploadTTLHours;
  // The range is inclusive: 0 or 361 is refused, 360 is accepted; a missing TTL has just become
  // 60.
  if (*upload.TTLHours <= 0 || *upload.TTLHours > kMaxDiffUploadTTLHours) {
    return errs::ErrYmlVal("valid range for ttl for differential upload is [1, 360]");
  }
  return nullptr;
}

support::error YamlConfigManager::SetTunnelOpts(models::ZentrailYamlConfig& model,
                                                const configmanager::OrgPreferences& preferences) {
  auto& opts = model.TunnelOpts;
  // Precedence: the command line, then the file's own value, then the organisation preference,
  // then 10.
  if (cfg_.TestsPerTunnel > 0) {
    opts["testsPerTunnel"] = support::Value(int64_t{cfg_.TestsPerTunnel});
  } else if (auto it = opts.find("testsPerTunnel"); it != opts.end()) {
    if (!it->second.IsInt()) {
      it->second = support::Value(kDefaultTestsPerTunnel);
      // A bad file value is replaced by 10 in the model as well as reported; this early return
      // also skips the SSH-connections argument below.
      return errs::ErrYmlVal("Invalid value for testsPerTunnel, Please pass an integer value.");
    }
    if (it->second.AsInt() <= 0) {
      it->second = support::Value(kDefaultTestsPerTunnel);
      return errs::ErrYmlVal("Invalid value for testsPerTunnel, Please pass a positive integer value.");
    }
  } else if (preferences.TestsPerTunnel > 0) {
    opts["testsPerTunnel"] = support::Value(preferences.TestsPerTunnel);
  } else {
    opts["testsPerTunnel"] = support::Value(kDefaultTestsPerTunnel);
  }
  if (preferences.TunnelMaxSSHConnections > 0) {
    auto args = opts.find("args");
    // An `args` entry that is not a list is refused with a plain error rather than ERR::YML::VAL;
    // otherwise the flag is appended after the args the file gave.
    if (args != opts.end() && !args->second.IsList()) {
      return support::New("invalid type for tunnel args, please pass an array");
    }
    opts["args"].MutableList().push_back(
        support::Value(support::Sprintf("--maxSSHConnections=%d", preferences.TunnelMaxSSHConnections)));
  }
  return nullptr;
}

support::error YamlConfigManager::handleDependentScenariosInTestDiscovery(models::ZentrailYamlConfig& model) {
  auto paths = model.TestDiscovery.find("dependentScenariosJsonPaths");
  // An absent key is accepted; a present one must be a list of non-empty texts naming files that
  // exist.
  if (paths == model.TestDiscovery.end()) return nullptr;
  if (!paths->second.IsList()) {
    return errs::ErrYmlVal(
        support::Sprintf("Dependent test json paths must be a list of paths, not %+v", paths->second.String()));
  }
  for (const auto& item : paths->second.AsList()) {
    if (!item.IsString()) {
      return errs::ErrYmlVal(support::Sprintf("Dependent test json path %+v is not a string", item.String()));
    }
    const std::string path = support::TrimSpace(item.AsString());
    if (path.empty()) return errs::ErrYmlVal("Dependent test json path cannot be empty");
    std::error_code ec;
    // Only a definite not_found is refused here; any other status failure falls through to the
    // read, whose error is reported instead.
    if (std::filesystem::status(support::Utf8Path(path), ec).type() == std::filesystem::file_type::not_found) {
      return errs::ErrYmlVal(support::Sprintf("Dependent test json path %s does not exist", path));
    }
    auto text = ReadJobFileBytes(path);
    if (!text.ok()) {
      return errs::ErrYmlVal(support::Sprintf("Error reading dependent test json file %s: %v", path, text.err()));
    }
    std::vector<models::TextList> rows;
    // The user's own file: ill-formed text is refused with its line.
    if (auto err = support::FromUserJson(*text, rows)) {
      return errs::ErrYmlVal(support::Sprintf("Error unmarshalling dependent test json file %s: %v", path, err));
    }
    for (auto& row : rows) {
      // Rows from every file are appended in order and empty rows are dropped:
      // [["a","b"],[],["c"]] adds two rows. A failure in a later file leaves the rows of the
      // earlier files already appended.
      if (!row.empty()) model.TestDiscoveryResult2D.push_back(std::move(row));
    }
  }
  return nullptr;
}

void YamlConfigManager::SetCodeDirectory(models::ZentrailYamlConfig& model) {
  // A point-zero model keeps its CodeDirectory untouched.
  if (model.IsPointZero()) return;
  if (!cfg_.UseZip.empty()) {
    std::string base = support::Utf8Path(cfg_.UseZip).filename().string();
    const size_t dot = base.rfind('.');
    // Only the last extension is dropped: "build/app.v2.zip" gives "app.v2", and a name without a
    // dot is kept whole.
    if (dot != std::string::npos) base.resize(dot);
    model.CodeDirectory = base;
    return;
  }
  std::string dir = targetDir_;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  model.CodeDirectory = support::Utf8Path(dir).filename().string();
}

}  // namespace quorvex::yamlconfigmanager
