// Helpers of the loader and data-file tests: a private project folder, files
// and archives in it, and a loader wired to fakes.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/account_config.h"
#include "common/fake_environment.h"
#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "common/scoped_env.h"
#include "common/test_paths.h"
#include "common/written_text.h"
#include "foundation/config/config.h"
#include "foundation/configmanager/org_preferences.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/lumber.h"
#include "foundation/requests/requests.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"
#include "jobfile/yamlconfigmanager/services.h"
#include "platform/temp_folder.h"
#include "support/strings.h"

namespace quorvex::testing {

namespace fs = std::filesystem;

// A fresh folder that is removed with everything in it at the end.
class Project {
 public:
  Project() : dir_(std::move(*platform::TempFolder::Make("qvx-jobfile-"))) {}

  std::string path() const { return dir_.path(); }
  std::string operator/(std::string_view name) const { return (fs::path(dir_.path()) / name).string(); }

  // Writes a file below the folder, making its folders.
  std::string Write(std::string_view name, std::string_view text) const {
    const std::string file = *this / name;
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return file;
  }

  // A zip archive of (name, content) entries, stored in the order given.
  // Written by hand so that a test may repeat a name or give no entry.
  std::string Zip(std::string_view name, const std::vector<std::pair<std::string, std::string>>& entries) const {
    std::string local, central;
    auto u16 = [](std::string& out, unsigned v) {
      out.push_back(static_cast<char>(v & 0xFF));
      out.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    auto u32 = [&](std::string& out, unsigned long v) {
      u16(out, static_cast<unsigned>(v & 0xFFFF));
      u16(out, static_cast<unsigned>((v >> 16) & 0xFFFF));
    };
    for (const auto& [entry, content] : entries) {
      const unsigned long crc =
          crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
      const unsigned long offset = local.size();
      u32(local, 0x04034b50);
      u16(local, 20), u16(local, 0), u16(local, 0), u16(local, 0), u16(local, 0x21);
      u32(local, crc), u32(local, content.size()), u32(local, content.size());
      u16(local, static_cast<unsigned>(entry.size())), u16(local, 0);
      local += entry + content;
      u32(central, 0x02014b50);
      u16(central, 20), u16(central, 20), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0x21);
      u32(central, crc), u32(central, content.size()), u32(central, content.size());
      u16(central, static_cast<unsigned>(entry.size())), u16(central, 0), u16(central, 0), u16(central, 0);
      u16(central, 0), u32(central, 0), u32(central, offset);
      central += entry;
    }
    std::string end;
    u32(end, 0x06054b50);
    u16(end, 0), u16(end, 0), u16(end, static_cast<unsigned>(entries.size())),
        u16(end, static_cast<unsigned>(entries.size()));
    u32(end, central.size()), u32(end, local.size()), u16(end, 0);
    return Write(name, local + central + end);
  }

 private:
  platform::TempFolder dir_;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A job file's text with `runson: linux` added when it names no system:
// versions "0.1" and "0.2" need one, and tests of other steps do not care.
inline std::string WithRunsOn(std::string_view text) {
  if (text.find("runson") != std::string_view::npos) return std::string(text);
  return "runson: linux\n" + std::string(text);
}

// What a version "0.2" job file needs to pass the rules of automatic
// splitting, which that version turns on without a matrix; for tests of
// other steps.
#define QVX_SPLIT_READY "framework:\n  name: testng\nconcurrency: 1\n"
// A version "0.2" job with a matrix splits only when it asks to; for tests
// whose own keys the split rules would refuse or complete.
#define QVX_UNSPLIT "matrix:\n  shard: [one]\n"

inline std::string SourceFile(std::string_view relative) {
  return (fs::path(quorvex::testing::SourceDir()) / "tests/fixtures/jobfile" / relative).string();
}

// The coded error's parts, for comparisons that do not depend on colour.
struct Coded {
  std::string code;
  std::string message;
  std::vector<std::string> extras;
  bool operator==(const Coded&) const = default;
};

inline Coded CodedOf(const support::error& err) {
  const errs::Err* coded = errs::AsErr(err);
  if (coded == nullptr) return {"<not coded>", err.Error(), {}};
  return {coded->Code, coded->Message, coded->Extras};
}

inline std::ostream& operator<<(std::ostream& os, const Coded& c) {
  os << c.code << " | " << c.message;
  for (const auto& e : c.extras) os << " | " << e;
  return os;
}

// A validation rule's refusal, with the rule's own text.
inline Coded Rule(std::string_view text) {
  return {"ERR::YML::VAL", "Invalid yaml content: " + std::string(text), {}};
}
// What a rule that passes gives, in the same form.
inline Coded Passes() {
  return {"<none>", "", {}};
}
inline Coded Outcome(const support::error& err) {
  return err ? CodedOf(err) : Passes();
}

// A load of `type`; the other keys absent.
inline models::Performance Load(std::string type, std::optional<int64_t> rate = std::nullopt,
                                std::optional<int64_t> count = std::nullopt) {
  models::Performance load;
  load.Type = std::move(type);
  load.Rate = rate;
  load.Count = count;
  return load;
}

// Knows only the built-in names of the three desktop systems.
class PassThroughCapabilities final : public yamlconfigmanager::CapabilitiesManager {
 public:
  support::error Validate(models::ZentrailYamlConfig&) override { return nullptr; }
  std::optional<std::string> OSName(const std::string& alias) const override {
    static const std::map<std::string, std::string, std::less<>> kBuiltIn = {
        {"win", "win"},       {"windows", "win"},  {"win10", "win"},        {"windows 10", "win"},
        {"windows10", "win"}, {"win11", "win11"},  {"windows 11", "win11"}, {"windows11", "win11"},
        {"linux", "linux"},   {"ubuntu", "linux"}, {"mac", "mac"},          {"macos", "mac"},
    };
    auto it = kBuiltIn.find(support::ToLower(alias));
    if (it == kBuiltIn.end()) return std::nullopt;
    return it->second;
  }
};

// Reads no plan.
class PassThroughPlanReader final : public yamlconfigmanager::LoadTestPlanReader {
 public:
  support::Result<models::JMeterConfig> ExtractCfgFromJMX(const std::optional<std::string>&) override {
    return models::JMeterConfig{};
  }
};

// Records what the loader asks of the secrets manager and answers with `err`.
class FakeSecrets final : public yamlconfigmanager::SecretsManagerI {
 public:
  support::error ValidateSecretsKey(const models::ZentrailYamlConfig& model, const std::string& secretsFile) override {
    ++calls;
    seenFile = secretsFile;
    seenVersion = model.Version;
    return err;
  }
  int calls = 0;
  std::string seenFile;
  std::string seenVersion;
  support::error err;
};

// Answers with a fixed command or error.
class FakeDiscoveryCommand final : public yamlconfigmanager::DiscoveryCommandBuilder {
 public:
  support::Result<std::string> FennickCommandBuilder(const support::Context&,
                                                     const models::ZentrailYamlConfig&) override {
    ++calls;
    if (err) return err;
    return command;
  }
  int calls = 0;
  std::string command;
  support::error err;
};

// Answers the operating-system list from `osList` (a JSON body) or with
// `err`, and counts the requests.
class FakeRequester final : public requests::Requester {
 public:
  requests::APIResponse SendAPIRequest(const support::Context&, std::string_view, std::string_view, std::string_view,
                                       const requests::QueryParams&, std::string_view, std::string_view) override {
    return {"", 0, support::New("unexpected request")};
  }
  support::Result<std::string> FetchAPIResponseWithBasicAuth(const support::Context& ctx, std::string_view baseURL,
                                                             std::string_view path, std::string_view user,
                                                             std::string_view key) override {
    endedContexts += ctx.Done() ? 1 : 0;
    fetched.push_back(std::string(baseURL) + std::string(path) + " " + std::string(user) + ":" + std::string(key));
    if (err) return err;
    return osList;
  }
  std::vector<std::string> fetched;
  int endedContexts = 0;  // requests made on a context that had ended
  std::string osList = R"({"data": {"platformToOSCompatibility": {}}})";
  support::error err;
};

class FixedClock final : public yamlconfigmanager::Clock {
 public:
  int64_t UnixSeconds() const override { return seconds; }
  int64_t seconds = 1717171717;
};

// A loader over a project folder with plain (CI) console output.
class LoaderHarness {
 public:
  explicit LoaderHarness(const Project& project) { cfg.TargetDirectory = project.path(); }

  yamlconfigmanager::LoadResult Load() {
    loader = std::make_unique<yamlconfigmanager::YamlConfigManager>(yamlconfigmanager::YamlConfigManager::Deps{
        .cfg = cfg,
        .logger = logger,
        .fromOutside = fromOutside,
        .terminal = terminal,
        .capabilities = capabilities,
        .planReader = planReader,
        .secrets = secrets,
        .discoveryCommand = discovery,
        .requester = requester,
        .clients = clients,
        .clock = clock,
        .env = env,
    });
    return loader->Load(support::Context::Background(), preferences);
  }

  bool Logged(lumber::Level level, std::string_view text) const {
    for (const auto& message : logger.Messages(level)) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  config::Config cfg = AccountConfig();
  testing::RecordingLogger logger;
  support::Substitutions fromOutside;
  ScopedEnv ci{"CI", "true"};
  terminal::TerminalHelper terminal;
  PassThroughCapabilities capabilities;
  PassThroughPlanReader planReader;
  FakeSecrets secrets;
  FakeDiscoveryCommand discovery;
  FakeRequester requester;
  QuickClients clients;
  FixedClock clock;
  FakeEnvironment env;
  configmanager::OrgPreferences preferences;
  std::unique_ptr<yamlconfigmanager::YamlConfigManager> loader;
};

// A load's result with the loader that gave it, for its log and its files.
struct Loaded {
  yamlconfigmanager::LoadResult result;
  std::unique_ptr<LoaderHarness> harness;
};

// Loads `text` as the project's quorvex.yaml, with a loader that `setup`
// prepares first.
inline Loaded LoadWith(const Project& project, std::string_view text,
                       const std::function<void(LoaderHarness&)>& setup = {}) {
  project.Write("quorvex.yaml", text);
  auto harness = std::make_unique<LoaderHarness>(project);
  if (setup) setup(*harness);
  auto result = harness->Load();
  return {std::move(result), std::move(harness)};
}

inline Loaded LoadText(const Project& project, std::string_view text) {
  return LoadWith(project, text);
}

}  // namespace quorvex::testing

// The helpers nearly every loader and rule test uses, by their short names.
namespace quorvex::yamlconfigmanager {
using testing::Coded;
using testing::CodedOf;
using testing::LoaderHarness;
using testing::Project;
}  // namespace quorvex::yamlconfigmanager
