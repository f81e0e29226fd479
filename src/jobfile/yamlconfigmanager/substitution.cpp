// `${NAME}` substitution of the job file's text and of the loader's copy of
// the settings, and the small rewrites of the decoded model that go with it.
//
// A variable may hold several values. Inside another variable's value the
// values multiply out (x-${A} with A = [1, 2] gives x-1 and x-2); inside the
// job file's text they are joined with commas in place. Expansion recurses, so
// variables that lead back to themselves stop with an error naming the cycle,
// and no variable may grow beyond kMaxExpandedValues values.
#include <algorithm>
#include <map>
#include <set>
#include <variant>
#include <string>
#include <vector>

#include "foundation/config/settings_table.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/value_types.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::yamlconfigmanager {

namespace {

using Variables = std::map<std::string, models::TextList>;

// A reference as written, "${NAME}", and its NAME.
struct Reference {
  std::string whole;
  std::string name;
};

// The references of a text, left to right: "${", a run without braces, "}".
std::vector<Reference> FindReferences(std::string_view text) {
  std::vector<Reference> refs;
  size_t pos = 0;
  while ((pos = text.find("${", pos)) != std::string_view::npos) {
    const size_t end = text.find_first_of("{}", pos + 2);
    if (end != std::string_view::npos && text[end] == '}') {
      refs.push_back({std::string(text.substr(pos, end - pos + 1)), std::string(text.substr(pos + 2, end - pos - 2))});
      pos = end + 1;
    } else {
      pos += 1;
    }
  }
  return refs;
}

// The outcome of one Replacer run: the texts, and a strict-mode error.
struct Replaced {
  models::TextList texts;
  support::error unresolved;  // strict mode: the last reference had no value
  support::error fatal;       // a cap was passed; ends the load wherever it happens
};

// The substitution over one set of variables. The variables are read and
// expanded in place, so one instance serves the job file, its base files and
// the settings alike.
class Substitution {
 public:
  // Values taken from the environment are remembered in `outside`; every
  // value put into a text, in `asWritten`, with the reference it replaced.
  Substitution(Variables& vars, bool strict, const platform::Environment& env, lumber::Logger& logger,
               support::Substitutions& outside, support::Substitutions& asWritten)
      : vars_(vars), strict_(strict), env_(env), logger_(logger), outside_(outside), asWritten_(asWritten) {}

  // The variable's values, else the environment variable's value when it is
  // not empty, else none.
  models::TextList ValuesOf(const std::string& name) const {
    auto it = vars_.find(name);
    if (it != vars_.end() && !it->second.empty()) return it->second;
    auto fromEnv = env_.Get(name);
    if (fromEnv && !fromEnv->empty()) {
      outside_.Add(*fromEnv, "${" + name + "}");
      return {*fromEnv};
    }
    return {};
  }

  // Whether a reference inside a variable's value is worth expanding: the
  // environment variable is not empty, or the variable holds more than the
  // empty text.
  bool Resolvable(const std::string& name) const {
    auto fromEnv = env_.Get(name);
    if (fromEnv && !fromEnv->empty()) return true;
    auto it = vars_.find(name);
    return it != vars_.end() && !it->second.empty() && !(it->second.size() == 1 && it->second[0].empty());
  }

  // Every combination of the references' values, in order: for each value of
  // a reference, every text made so far with that value in its place.
  Replaced Replacer(const std::vector<Reference>& refs, const std::string& text) const {
    Replaced out{{text}, nullptr, nullptr};
    for (size_t i = 0; i < refs.size(); ++i) {
      const Reference& ref = refs[i];
      const models::TextList values = ValuesOf(ref.name);
      if (values.empty()) {
        if (strict_) {
          logger_.Errorf("%s", errs::ErrYmlVal(support::Sprintf("Environment variable not set against the variable- %s "
                                                                "mentioned in yaml",
                                                                ref.name))
                                   .Error());
          if (i + 1 == refs.size()) {
            out.unresolved =
                errs::ErrYmlVal("Environment variable not set against the variable given in .quorvex.yaml");
          }
        } else {
          logger_.Debugf("Environment variable not set against the variable - %s mentioned in yaml", ref.name);
        }
        continue;
      }
      if (out.texts.size() * values.size() > kMaxExpandedValues) {
        out.fatal = TooMany(text);
        return out;
      }
      models::TextList next;
      next.reserve(out.texts.size() * values.size());
      for (const auto& value : values) {
        for (const auto& current : out.texts) next.push_back(support::ReplaceAll(current, ref.whole, value));
      }
      out.texts = std::move(next);
    }
    return out;
  }

  // One value of a variable, expanded until no resolvable reference is left.
  // `chain` holds the variables whose values led here, to tell a cycle.
  support::Result<models::TextList> ReplaceVars(const std::string& value, std::vector<std::string>& chain) const {
    const auto refs = FindReferences(value);
    std::vector<std::string> resolvable;
    for (const auto& ref : refs) {
      if (!Resolvable(ref.name)) continue;
      if (std::find(chain.begin(), chain.end(), ref.name) != chain.end()) return Cycle(chain, ref.name);
      if (std::find(resolvable.begin(), resolvable.end(), ref.name) == resolvable.end()) {
        resolvable.push_back(ref.name);
      }
    }
    if (resolvable.empty()) return models::TextList{value};
    Replaced replaced = Replacer(refs, value);  // an unresolved reference here is only logged
    if (replaced.fatal) return replaced.fatal;
    chain.insert(chain.end(), resolvable.begin(), resolvable.end());
    models::TextList out;
    for (const auto& text : replaced.texts) {
      QVX_TRY_ASSIGN(auto more, ReplaceVars(text, chain));
      if (out.size() + more.size() > kMaxExpandedValues) return TooMany(value);
      out.insert(out.end(), more.begin(), more.end());
    }
    chain.resize(chain.size() - resolvable.size());
    return out;
  }

  // Every variable's values expanded, then every name with references filed
  // under its substituted name.
  support::error ExpandAll() {
    for (auto& [name, values] : vars_) {
      models::TextList expanded;
      for (const auto& value : values) {
        std::vector<std::string> chain{name};
        QVX_TRY_ASSIGN(auto more, ReplaceVars(value, chain));
        if (expanded.size() + more.size() > kMaxExpandedValues) return TooMany("${" + name + "}");
        expanded.insert(expanded.end(), more.begin(), more.end());
      }
      values = std::move(expanded);
    }
    Variables refiled;
    for (auto& [name, values] : vars_) {
      const auto refs = FindReferences(name);
      if (refs.empty()) {
        refiled[name] = std::move(values);
        continue;
      }
      Replaced named = Replacer(refs, name);
      if (named.fatal) return named.fatal;
      if (named.unresolved) return named.unresolved;
      refiled[support::Join(named.texts, ",")] = std::move(values);
    }
    vars_ = std::move(refiled);
    return nullptr;
  }

  // Every reference of the text replaced by its values joined with ","; the
  // replacement is not scanned again. In strict mode every unresolved name
  // is logged, and the whole text is still processed.
  struct TextOutcome {
    Substituted done;
    support::error unresolved;
    support::error fatal;
  };
  TextOutcome Text(std::string_view text) const {
    TextOutcome out;
    size_t from = 0;
    for (const auto& ref : FindReferences(text)) {
      out.done.HadReference = true;
      const size_t at = text.find(ref.whole, from);
      out.done.Text.append(text.substr(from, at - from));
      Replaced one = Replacer({ref}, ref.whole);
      WarnOfLineBreaks(ref, one.texts);
      if (one.fatal) {
        out.fatal = one.fatal;
        return out;
      }
      if (one.unresolved) out.unresolved = one.unresolved;
      RememberAsWritten(ref, one.texts);
      out.done.Text += support::Join(one.texts, ",");
      from = at + ref.whole.size();
    }
    out.done.Text.append(text.substr(from));
    return out;
  }

 private:
  // The values of one reference of a text, each alone and joined as they
  // went into the text (a field split at its commas later holds one alone).
  void RememberAsWritten(const Reference& ref, const models::TextList& texts) const {
    for (const auto& text : texts) asWritten_.Add(text, ref.whole);
    if (texts.size() > 1) asWritten_.Add(support::Join(texts, ","), ref.whole);
  }

  // A value with a line break, put into the job file's text, starts a new
  // line of YAML there: it may add keys or end the file's structure. The
  // value itself may be a secret, so only the reference is named.
  void WarnOfLineBreaks(const Reference& ref, const models::TextList& texts) const {
    for (const auto& text : texts) {
      if (text.find_first_of("\r\n") != std::string::npos) {
        logger_.Warnf("The value substituted for %s holds a line break: it continues the job file on a new line",
                      ref.whole);
        return;
      }
    }
  }

  static support::error Cycle(const std::vector<std::string>& chain, const std::string& back) {
    auto start = std::find(chain.begin(), chain.end(), back);
    std::string path;
    for (auto it = start; it != chain.end(); ++it) path += *it + " -> ";
    return errs::ErrYmlVal(support::Sprintf("Variables refer to each other in a cycle: %s", path + back));
  }

  static support::error TooMany(const std::string& text) {
    return errs::ErrYmlVal(
        support::Sprintf("Expanding %s gives more than %d values", text, static_cast<int64_t>(kMaxExpandedValues)));
  }

  Variables& vars_;
  bool strict_;
  const platform::Environment& env_;
  lumber::Logger& logger_;
  support::Substitutions& outside_;
  support::Substitutions& asWritten_;
};

// The pre-pass variables as lists of texts, with the --vars entries in place
// of the file's values of the same names.
Variables VariablesOf(const models::YamlPreProcessPayload& prePass, const config::Config& cfg,
                      support::Substitutions& outside) {
  Variables vars = prePass.AllVarsWithBackwardSupport();
  for (const auto& var : cfg.Vars) {
    vars[var.Key] = var.Values;
    for (const auto& value : var.Values) outside.Add(value, "${" + var.Key + "}");
  }
  return vars;
}

std::string EscapeAngles(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<' || c == '>') out.push_back('^');
    out.push_back(c);
  }
  return out;
}

void EscapeAll(models::TextList& list) {
  for (auto& item : list) item = EscapeAngles(item);
}

// The first part of a comma-separated text.
void KeepFirstPart(std::string& text) {
  const size_t comma = text.find(',');
  if (comma != std::string::npos) text.resize(comma);
}

}  // namespace

support::Result<Substituted> YamlConfigManager::replaceEnvVariables(std::string_view text,
                                                                    models::YamlPreProcessPayload& prePass) {
  Variables vars = VariablesOf(prePass, cfg_, fromOutside_);
  Substitution substitution(vars, prePass.Strict, env_, logger_, fromOutside_, asWritten_);
  QVX_TRY(substitution.ExpandAll());
  prePass.Vars = models::YamlPreProcessPayload::OldVars(vars);
  auto out = substitution.Text(text);
  if (out.fatal) return out.fatal;
  if (out.unresolved) return out.unresolved;
  return std::move(out.done);
}

// Each text setting is substituted on its own, so a value can never spill
// into the settings beside it.
support::Result<config::Config> YamlConfigManager::replaceEnvVarsInConfigObject(
    models::YamlPreProcessPayload& prePass) {
  Variables vars = VariablesOf(prePass, cfg_, fromOutside_);
  Substitution substitution(vars, prePass.Strict, env_, logger_, fromOutside_, asWritten_);
  QVX_TRY(substitution.ExpandAll());
  prePass.Vars = models::YamlPreProcessPayload::OldVars(vars);

  config::Config out = cfg_;
  support::error unresolved;
  auto substitute = [&](std::string& value) -> support::error {
    auto expanded = substitution.Text(value);
    if (expanded.fatal) return expanded.fatal;
    if (expanded.unresolved) unresolved = expanded.unresolved;
    value = std::move(expanded.done.Text);
    return nullptr;
  };
  std::set<const void*> seen;
  for (const config::Setting& setting : config::Settings()) {
    for (const config::Target& target : setting.into) {
      support::error err;
      if (auto* text = std::get_if<std::string config::Config::*>(&target)) {
        if (!seen.insert(&(out.**text)).second) continue;
        err = substitute(out.**text);
      } else if (auto* list = std::get_if<std::vector<std::string> config::Config::*>(&target)) {
        if (!seen.insert(&(out.**list)).second) continue;
        for (auto& item : out.**list) {
          if ((err = substitute(item))) break;
        }
      } else if (auto* logText = std::get_if<std::string lumber::LoggingConfig::*>(&target)) {
        if (!seen.insert(&(out.LogConfig.**logText)).second) continue;
        err = substitute(out.LogConfig.**logText);
      }
      if (err) return err;
    }
  }
  if (unresolved) return unresolved;
  return out;
}

support::error YamlConfigManager::hideSubstitutedValues(const support::error& err) const {
  return errs::AsWritten(errs::AsWritten(err, asWritten_), fromOutside_);
}

void YamlConfigManager::checkCustomVarsReplacementForYamlKeys(models::ZentrailYamlConfig& model) {
  KeepFirstPart(model.Runson);
  KeepFirstPart(model.WorkingDirectory);
  for (auto& [key, values] : model.Matrix) {
    models::TextList flat;
    for (const auto& value : values) {
      for (auto& part : support::Split(value, ',')) flat.push_back(std::move(part));
    }
    values = std::move(flat);
  }
  if (model.JobLabel.size() == 1) {
    models::TextList parts = support::Split(model.JobLabel[0], ',');
    if (parts.size() > 1) model.JobLabel = std::move(parts);
  }
}

support::error YamlConfigManager::Interpolate(const support::Context& /*ctx*/, models::ZentrailYamlConfig& model) {
  if (!cfg_.User.empty()) {
    model.User = model.User.find("$QZ_USER") != std::string::npos
                     ? support::ReplaceAll(model.User, "$QZ_USER", cfg_.User)
                     : cfg_.User;
  }
  if (!cfg_.Key.empty()) {
    model.Key =
        model.Key.find("$QZ_KEY") != std::string::npos ? support::ReplaceAll(model.Key, "$QZ_KEY", cfg_.Key) : cfg_.Key;
  }
  return nullptr;
}

support::error YamlConfigManager::EscapeSpecialChar(const support::Context& /*ctx*/,
                                                    models::ZentrailYamlConfig& model) {
  // Lists filled from `pre` and `post` are the same lists as those: they
  // carry the escaping too.
  if (!model.Pre.empty() && model.Pre == model.PreDirectives.Commands) EscapeAll(model.Pre);
  if (!model.Post.empty() && model.Post == model.PostDirectives.Commands) EscapeAll(model.Post);
  EscapeAll(model.PreDirectives.Commands);
  EscapeAll(model.PostDirectives.Commands);
  EscapeAll(model.TestSuits);
  EscapeAll(model.JobLabel);
  models::TextMap env;
  for (const auto& [name, value] : model.Env) env[EscapeAngles(name)] = EscapeAngles(value);
  model.Env = std::move(env);
  for (std::string* command : {&model.TestRunnerCommand, &model.WinTestRunnerCommand, &model.MacTestRunnerCommand,
                               &model.LinuxTestRunnerCommand}) {
    *command = EscapeAngles(*command);
  }
  if (model.IsPointZero()) model.TestDiscoverer = EscapeAngles(model.TestDiscoverer);
  if (model.IsPointOne()) {
    for (const char* key : {"command", "winCommand", "macCommand", "linuxCommand"}) {
      auto it = model.TestDiscovery.find(key);
      if (it != model.TestDiscovery.end() && it->second.IsString() && !it->second.AsString().empty()) {
        it->second = support::Value(EscapeAngles(it->second.AsString()));
      }
    }
  }
  return nullptr;
}

}  // namespace quorvex::yamlconfigmanager
