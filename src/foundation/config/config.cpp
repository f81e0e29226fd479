#include "foundation/config/config.h"

#include <cctype>
#include <filesystem>
#include <variant>

#include "support/cli/command.h"
#include "foundation/config/settings_table.h"
#include "foundation/config/value.h"
#include "foundation/errs/errs.h"
#include "platform/read_file.h"
#include "platform/system.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::config {

using support::ToLower;

using support::error;
using support::Errorf;
using support::Result;

namespace {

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

// The built-in default of a setting, read as the setting's kind.
std::optional<Value> BuiltInDefault(const Setting& setting) {
  if (setting.def.empty()) return std::nullopt;
  switch (setting.kind) {
    case cli::FlagType::Bool: return Value::Switch(setting.def == "true");
    case cli::FlagType::Int: return Value::Integer(cli::ParseInt(setting.def).value_or(0));
    default: return Value::Text(std::string(setting.def));
  }
}

// The layered lookup of one Load: flag given on the command line, else the
// environment, else the configuration file, else the built-in default, else
// the flag's declared default.
class Store {
 public:
  Store(cli::FlagSet& flags, const Sources& sources, Value file)
      : flags_(flags), sources_(sources), file_(std::move(file)) {}

  std::optional<Value> Get(const Setting& setting) const {
    const std::string lkey = ToLower(setting.key);
    cli::Flag* flag = flags_.Lookup(lkey);
    if (flag && flag->Changed()) return FlagValue(*flag);
    if (!setting.env.empty()) {
      if (auto env = sources_.env.Get(setting.env); env && !env->empty()) return Value::Text(*env);
    }
    if (const Value* v = Lookup(file_, lkey); v && !v->IsNull()) return *v;
    if (auto def = BuiltInDefault(setting)) return def;
    if (flag) return FlagValue(*flag);
    return std::nullopt;
  }

 private:
  cli::FlagSet& flags_;
  const Sources& sources_;
  Value file_;
};

// The configuration file: the one --quorvex-config names, else the first
// ".bellwick.<ext>" in the working folder, then in <home>/.bellwick. A file
// that is missing or malformed leaves the layer empty; one that the reader
// refuses (not a regular file, too large, nested or expanding past the caps)
// is an error naming it, so that a hostile file cannot pass for an absent one.
Result<Value> ReadFileLayer(cli::FlagSet& flags, const Sources& sources) {
  std::string path;
  if (auto named = flags.GetString("quorvex-config"); named.ok() && !named->empty()) {
    path = *named;
  } else {
    std::string home = sources.homeDir.empty() ? platform::HomeDir() : sources.homeDir;
    std::vector<std::string> folders = {sources.workDir};
    if (!home.empty()) folders.push_back((support::Utf8Path(home) / ".bellwick").string());
    for (const auto& folder : folders) {
      for (const auto& ext : ConfigExtensions()) {
        std::error_code ec;
        auto candidate = support::Utf8Path(folder) / support::Utf8Path(".bellwick." + ext);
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
  if (!file.ok()) {
    if (!IsRefusedFile(file.err())) return Value::Section();
    if (support::As<platform::ReadFileError>(file.err())) {
      return Errorf("cannot read the configuration file: %w", file.err());
    }
    return Errorf("cannot read the configuration file %s: %w", path, file.err());
  }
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
    QVX_TRY_ASSIGN(auto var, GetVar(entry));
    vars.push_back(std::move(var));
  }
  return vars;
}

template <class M>
struct MemberOf;
template <class T, class R>
struct MemberOf<T R::*> {
  using Record = R;
};

// Sets one field from a setting's value: a switch is switched on by a true
// value (never off), a text takes a non-empty value, an integer a non-zero
// one, a list any value, also an empty one.
template <class R>
void Assign(R& record, bool R::*field, const Value& value) {
  if (ToBool(value)) record.*field = true;
}
template <class R>
void Assign(R& record, int64_t R::*field, const Value& value) {
  if (int64_t n = ToInt(value); n != 0) record.*field = n;
}
template <class R>
void Assign(R& record, std::string R::*field, const Value& value) {
  if (std::string s = ToString(value); !s.empty()) record.*field = s;
}
template <class R>
void Assign(R& record, std::vector<std::string> R::*field, const Value& value) {
  record.*field = ToStringList(value);
}

// Fills the fields of one setting. The --vars entries come from the command
// line only and are parsed here; their failure is returned.
error Fill(Config& cfg, const Setting& setting, cli::FlagSet& flags, const Store& store) {
  if (auto* vars = std::get_if<std::vector<Var> Config::*>(&setting.into[0])) {
    QVX_TRY_ASSIGN(cfg.**vars, ReadVars(flags));
    return nullptr;
  }
  if (std::holds_alternative<std::monostate>(setting.into[0])) return nullptr;
  const Value value = store.Get(setting).value_or(Value());
  for (const Target& target : setting.into) {
    std::visit(
        [&](auto field) {
          using F = decltype(field);
          if constexpr (std::is_same_v<F, std::monostate> || std::is_same_v<F, std::vector<Var> Config::*>) {
            // nothing to fill, or filled above
          } else if constexpr (std::is_same_v<typename MemberOf<F>::Record, lumber::LoggingConfig>) {
            Assign(cfg.LogConfig, field, value);
          } else {
            Assign(cfg, field, value);
          }
        },
        target);
  }
  return nullptr;
}

}  // namespace

Sources DefaultSources() {
  return Sources{.env = platform::ProcessEnvironment()};
}

Result<Config> Load(cli::Command& cmd) {
  return Load(cmd, DefaultSources());
}

bool SettingsFileFound(cli::Command& cmd, const Sources& sources) {
  // Only a file that gives settings counts as found; one that the reader
  // refuses is Load's error to report.
  auto file = ReadFileLayer(cmd.Flags(), sources);
  return file.ok() && !file->AsMap().empty();
}

Result<Config> Load(cli::Command& cmd, const Sources& sources) {
  cli::FlagSet& flags = cmd.Flags();
  QVX_TRY_ASSIGN(auto fileLayer, ReadFileLayer(flags, sources));
  Store store(flags, sources, std::move(fileLayer));

  Config cfg;
  // The fill starts from a zeroed record: a switch that is on by default is
  // on because the built-in default says so, and can then be switched off.
  cfg.LogConfig = lumber::LoggingConfig{false, false, "", false, false, "", ""};
  for (const Setting& setting : Settings()) {
    if (error err = Fill(cfg, setting, flags, store)) {
      return error(errs::New("ERR::REC::SET", "Unable to recursively set. " + err.Error(), {}, err));
    }
  }
  return cfg;
}

}  // namespace quorvex::config
