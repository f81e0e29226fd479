#include "foundation/config/config.h"

#include <cctype>
#include <filesystem>
#include <iostream>
#include <variant>

#include "support/cli/command.h"
#include "foundation/config/value.h"
#include "foundation/errs/errs.h"
#include "platform/system.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::config {

using support::ToLower;

using support::error;
using support::Errorf;
using support::Result;

namespace {

// The environment variable of a key: "JQW_" and the key in upper case with
// "." replaced by "_"; hyphens stay.
std::string EnvName(std::string_view key) {
  std::string out = "JQW_";
  for (char c : key) out += c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

Value DefaultValues() {
  Value root = Value::Section();
  Value log = Value::Section();
  log.map["enableconsole"] = Value::Switch(true);
  log.map["consolejsonformat"] = Value::Switch(false);
  log.map["consolelevel"] = Value::Text("info");
  log.map["enablefile"] = Value::Switch(true);
  log.map["filejsonformat"] = Value::Switch(true);
  log.map["filelevel"] = Value::Text("debug");
  log.map["filelocation"] = Value::Text("./quorvex-cli.log");
  root.map["logconfig"] = log;
  root.map["env"] = Value::Text("prod");
  root.map["verbose"] = Value::Switch(false);
  root.map["server-port"] = Value::Text("9191");
  root.map["tests-per-tunnel"] = Value::Integer(0);
  return root;
}

Value FlagValue(const cli::Flag& f) {
  switch (f.Type()) {
    case cli::FlagType::Bool: return Value::Switch(f.BoolValue());
    case cli::FlagType::Int: return Value::Integer(f.IntValue());
    case cli::FlagType::String: return Value::Text(f.StringValue());
    case cli::FlagType::StringSlice:
    case cli::FlagType::StringArray: return Value::Texts(f.ListValue());
  }
  return Value();
}

// The layered lookup of one Load: flag given on the command line, else the
// environment, else the configuration file, else the default, else the
// flag's declared default.
class Store {
 public:
  Store(cli::FlagSet& flags, const Sources& sources, Value file)
      : flags_(flags), sources_(sources), file_(std::move(file)), defaults_(DefaultValues()) {}

  std::optional<Value> Get(const std::string& key) const {
    const std::string lkey = ToLower(key);
    cli::Flag* flag = flags_.Lookup(lkey);
    if (flag && flag->Changed()) return FlagValue(*flag);
    if (sources_.getEnv) {
      if (auto env = sources_.getEnv(EnvName(key)); env && !env->empty()) return Value::Text(*env);
    }
    if (const Value* v = Lookup(file_, lkey); v && v->kind != Value::Kind::Null) return *v;
    if (const Value* v = Lookup(defaults_, lkey)) return *v;
    if (flag) return FlagValue(*flag);
    return std::nullopt;
  }

 private:
  cli::FlagSet& flags_;
  const Sources& sources_;
  Value file_;
  Value defaults_;
};

// The configuration file: the one --quorvex-config names, else the first
// ".bellwick.<ext>" in the working folder, then in <home>/.bellwick. Any
// failure leaves the layer empty.
Value ReadFileLayer(cli::FlagSet& flags, const Sources& sources) {
  std::string path;
  if (auto named = flags.GetString("quorvex-config"); named.ok() && !named->empty()) {
    path = *named;
  } else {
    std::string home = sources.homeDir.empty() ? platform::HomeDir() : sources.homeDir;
    std::vector<std::string> folders = {sources.workDir};
    if (!home.empty()) folders.push_back((std::filesystem::path(home) / ".bellwick").string());
    for (const auto& folder : folders) {
      for (const auto& ext : ConfigExtensions()) {
        std::error_code ec;
        auto candidate = std::filesystem::path(folder) / (".bellwick." + ext);
        if (std::filesystem::is_regular_file(candidate, ec)) {
          path = candidate.string();
          break;
        }
      }
      if (!path.empty()) break;
    }
  }
  if (path.empty()) return Value::Section();
  auto file = ReadConfigFile(path);
  if (!file.ok()) return Value::Section();
  std::cout << "Info: Custom configuration file found" << std::endl;
  return *file;
}

// Splits the values of one --vars entry at every run of commas with optional
// blanks around it; an empty text gives one empty value.
std::vector<std::string> SplitVarValues(std::string_view s) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::vector<std::string> out;
  size_t partStart = 0, i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && blank(s[j])) ++j;
    if (j < s.size() && s[j] == ',') {
      while (j < s.size() && s[j] == ',') ++j;
      while (j < s.size() && blank(s[j])) ++j;
      out.emplace_back(s.substr(partStart, i - partStart));
      partStart = i = j;
      continue;
    }
    ++i;
  }
  out.emplace_back(s.substr(partStart));
  return out;
}

Result<Var> GetVar(const std::string& entry) {
  auto eq = entry.find('=');
  if (eq == std::string::npos) {
    return Errorf("Invalid var: %s, accepts in the format: key=val1,val2", entry);
  }
  return Var{entry.substr(0, eq), SplitVarValues(std::string_view(entry).substr(eq + 1))};
}

Result<std::vector<Var>> ReadVars(cli::FlagSet& flags) {
  auto entries = flags.GetStringArray("vars");
  if (!entries.ok()) return Errorf("unexpected format of array found: %v", entries.err());
  std::vector<Var> vars;
  for (const auto& entry : *entries) {
    if (entry.find(',') != std::string::npos && std::count(entry.begin(), entry.end(), '=') >= 2) {
      return support::New(
          "invalid usage for multiple vars, please use it in this format: \n\t\t\t\t\t\t\t--vars \"var1=1\" "
          "--vars \"var2=1,2,3\" --vars \"var3=one,two\"");
    }
    auto var = GetVar(entry);
    if (!var.ok()) return var.err();
    vars.push_back(std::move(*var));
  }
  return vars;
}

// One field of a record: its lookup keys in the order they are consulted and
// where the value goes.
template <class R>
struct Field {
  std::vector<std::string> keys;
  std::variant<bool R::*, int R::*, std::string R::*, std::vector<std::string> R::*> target;
};

// Sets each field from its keys: a switch is on when any key is true, a text
// takes the last non-empty value, an integer the last non-zero one, a list
// the last key's value even when empty.
template <class R>
void Walk(R& record, const std::vector<Field<R>>& fields, const std::string& prefix, const Store& store) {
  for (const auto& field : fields) {
    for (const auto& key : field.keys) {
      std::optional<Value> v = store.Get(prefix + key);
      const Value value = v ? *v : Value();
      std::visit(
          [&](auto member) {
            using T = std::remove_reference_t<decltype(record.*member)>;
            if constexpr (std::is_same_v<T, bool>) {
              if (ToBool(value)) record.*member = true;
            } else if constexpr (std::is_same_v<T, int>) {
              if (int64_t n = ToInt(value); n != 0) record.*member = static_cast<int>(n);
            } else if constexpr (std::is_same_v<T, std::string>) {
              if (std::string s = ToString(value); !s.empty()) record.*member = s;
            } else {
              record.*member = ToStringList(value);
            }
          },
          field.target);
    }
  }
}

const std::vector<Field<lumber::LoggingConfig>>& LogFields() {
  using L = lumber::LoggingConfig;
  static const std::vector<Field<L>> fields = {
      {{"EnableConsole"}, &L::EnableConsole}, {{"ConsoleJSONFormat"}, &L::ConsoleJSONFormat},
      {{"ConsoleLevel"}, &L::ConsoleLevel},   {{"EnableFile"}, &L::EnableFile},
      {{"FileJSONFormat"}, &L::FileJSONFormat}, {{"FileLevel"}, &L::FileLevel},
      {{"FileLocation"}, &L::FileLocation},
  };
  return fields;
}

using C = Config;

// The fields before LogConfig, between LogConfig and Vars, and after Vars, in
// declaration order (those two are walked in their places).
const std::vector<Field<C>>& FieldsBeforeLog() {
  static const std::vector<Field<C>> fields = {
      {{"Config"}, &C::Config},
      {{"User"}, &C::User},
      {{"Key"}, &C::Key},
      {{"YML_CONFIG_FILE", "config"}, &C::YamlConfigFile},
      {{"target-directory"}, &C::TargetDirectory},
      {{"LogFile"}, &C::LogFile},
      {{"server-port"}, &C::APIServerPort},
  };
  return fields;
}

const std::vector<Field<C>>& FieldsBeforeVars() {
  static const std::vector<Field<C>> fields = {
      {{"Env"}, &C::Env},
      {{"static-data-filter"}, &C::DataJsonIdentifier},
  };
  return fields;
}

const std::vector<Field<C>>& FieldsAfterVars() {
  static const std::vector<Field<C>> fields = {
      {{"Verbose"}, &C::Verbose},
      {{"use-zip"}, &C::UseZip},
      {{"NO_TRACK", "no-track"}, &C::NoTrackJob},
      {{"preserve-payload"}, &C::PreserveJobPayload},
      {{"download-artifacts"}, &C::DownloadArtifacts},
      {{"download-logs"}, &C::DownloadStageLogs},
      {{"download-report"}, &C::DownloadReports},
      {{"labels"}, &C::JobLabel},
      {{"download-artifacts-path"}, &C::DownloadArtifactsPath},
      {{"force-clean-artifacts"}, &C::ForceCleanArtifacts},
      {{"scan"}, &C::Scan},
      {{"features"}, &C::FeatureFlags},
      {{"env-name"}, &C::EnvName},
      {{"concurrency"}, &C::Concurrency},
      {{"runson"}, &C::RunsOn},
      {{"discovery-file"}, &C::DiscoveryFile},
      {{"download-artifacts-zip"}, &C::DownloadArtifactsZip},
      {{"hide-file-tree"}, &C::HideFileTree},
      {{"test-match"}, &C::TestFilesMatch},
      {{"test-ignore"}, &C::TestFilesIgnore},
      {{"remote"}, &C::Remote},
      {{"tests-per-tunnel"}, &C::TestsPerTunnel},
      {{"target-path"}, &C::TargetPath},
      {{"local-resolver"}, &C::LocalResolver},
      {{"onprem-host"}, &C::OnPremHost},
      {{"insecure"}, &C::Insecure},
      {{"job-secret-file"}, &C::SecretsFile},
      {{"orgId"}, &C::OrgID},
      {{"orgRole"}, &C::OrgRole},
      {{"exclude-external-binaries"}, &C::ExcludeExternalBinaries},
      {{"cli-server-port"}, &C::CliServerPort},
      {{"callback"}, &C::CallbackURL},
      {{"add-testids"}, &C::AddTestIds},
      {{"disable-updates"}, &C::DisableAutoUpdate},
      {{"project_file"}, &C::ProjectFilePath},
      {{"auto-proxy"}, &C::AutoProxy},
  };
  return fields;
}

}  // namespace

Sources DefaultSources() {
  Sources s;
  s.getEnv = [](const std::string& name) { return platform::GetEnv(name); };
  return s;
}

Result<std::shared_ptr<Config>> Load(cli::Command& cmd) { return Load(cmd, DefaultSources()); }

Result<std::shared_ptr<Config>> Load(cli::Command& cmd, const Sources& sources) {
  cli::FlagSet& flags = cmd.Flags();
  Store store(flags, sources, ReadFileLayer(flags, sources));

  auto cfg = std::make_shared<Config>();
  // The walk starts from a zeroed record: a switch that is on by default is
  // on because the defaults layer says so, and can then be switched off.
  cfg->LogConfig = lumber::LoggingConfig{false, false, "", false, false, "", ""};
  Walk(*cfg, FieldsBeforeLog(), "", store);
  Walk(cfg->LogConfig, LogFields(), "LogConfig.", store);
  Walk(*cfg, FieldsBeforeVars(), "", store);
  auto vars = ReadVars(flags);
  if (!vars.ok()) {
    return error(errs::New("ERR::REC::SET", "Unable to recursively set. " + vars.err().Error(), {}, vars.err()));
  }
  cfg->Vars = std::move(*vars);
  Walk(*cfg, FieldsAfterVars(), "", store);
  return cfg;
}

}  // namespace quorvex::config
