#include "jobfile/models/value_types.h"

#include <re2/re2.h>

#include "jobfile/models/yaml_schema.h"
#include "support/json_node.h"
#include "platform/system.h"
#include "support/format.h"

namespace quorvex::models {

std::optional<bool> ParseBoolForm(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") return true;
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") return false;
  return std::nullopt;
}

std::string BoolParseErrorText(std::string_view text) {
  return support::Sprintf("cannot parse %q as a boolean", std::string(text));
}

std::optional<std::string> FindBracedReference(std::string_view text) {
  static const re2::RE2 kBraced(R"(\$\{([^{}]*)\})");
  std::string name;
  if (!re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), kBraced, &name)) return std::nullopt;
  return name;
}

bool ReferenceBool::GetBoolValue() const {
  return Type == "bool" && Value.AsBool();
}

ReferenceBool& ReferenceBool::SetValue(support::Value value) {
  Type = value.IsBool() ? "bool" : "string";
  Value = std::move(value);
  return *this;
}

}  // namespace quorvex::models

namespace quorvex::support::schema {

namespace {

std::optional<std::string> Lookup(const DecodeContext& ctx, const std::string& name) {
  if (ctx.lookupEnv) return ctx.lookupEnv(name);
  return platform::GetEnv(name);
}

// The JSON value's text with every leading and trailing double quote
// removed, as the boolean decoders read it. A string keeps its escapes, so
// "\"true\"" is not the boolean true.
std::string TrimmedRawJson(const Json& j) {
  std::string raw = DumpJson(j);
  size_t begin = raw.find_first_not_of('"');
  if (begin == std::string::npos) return {};
  size_t end = raw.find_last_not_of('"');
  return raw.substr(begin, end - begin + 1);
}

// The value of a `tunnel`/`appium` text: a boolean form, a `${NAME}`
// reference to a boolean, or text holding a `$` kept as is.
error ReferenceBoolFromText(const std::string& text, models::ReferenceBool& out, const DecodeContext& ctx) {
  if (auto b = models::ParseBoolForm(text)) {
    out.Value = *b;
    out.Type = "bool";
    return nullptr;
  }
  if (auto name = models::FindBracedReference(text)) {
    auto value = Lookup(ctx, *name);
    if (value && !value->empty()) {
      if (auto b = models::ParseBoolForm(*value)) {
        out.Value = *b;
        out.Type = "bool";
        return nullptr;
      }
    }
    return Errorf("no environment variable found for %s", *name);
  }
  if (text.find('$') != std::string::npos) {
    out.Value = text;
    out.Type = "string";
    return nullptr;
  }
  return New(models::BoolParseErrorText(text));
}

// Items of a command list of beforeAll/afterAll, each a text.
error CommandsOf(const YAML::Node& n, models::TextList& out) {
  if (!n.IsSequence()) return YamlTypeErr(n, "[]string");
  models::TextList commands;
  for (const auto& item : n) {
    if (!item.IsScalar()) return YamlTypeErr(item, "string");
    commands.push_back(item.Scalar());
  }
  out = std::move(commands);
  return nullptr;
}

std::optional<std::string> TextEntry(const YAML::Node& n, const char* key) {
  YAML::Node v = n[key];
  if (!v.IsDefined() || IsNullNode(v) || !v.IsScalar()) return std::nullopt;
  Value any = YamlToValue(v);
  if (!any.IsString()) return std::nullopt;
  return any.AsString();
}

// The mode and commands that beforeAll and afterAll share: a `local` mapping
// with commands wins over the top-level commands and makes the mode local.
error ModeAndCommands(const YAML::Node& n, std::string& mode, models::TextList& commands) {
  if (auto m = TextEntry(n, "mode")) mode = *m;
  YAML::Node local = n["local"];
  if (local.IsDefined()) {
    if (local.IsMap() && local["commands"].IsDefined()) {
      QVX_TRY(CommandsOf(local["commands"], commands));
      mode = "local";
    }
    return nullptr;
  }
  YAML::Node top = n["commands"];
  if (top.IsDefined() && top.IsSequence()) return CommandsOf(top, commands);
  return nullptr;
}

}  // namespace

error YamlCodec<models::SafeBool>::FromYaml(const YAML::Node& n, models::SafeBool& out, const DecodeContext& ctx) {
  if (!n.IsScalar()) return YamlTypeErr(n, "string");
  const std::string& text = n.Scalar();
  if (auto b = models::ParseBoolForm(text)) {
    out.Value = *b;
    return nullptr;
  }
  auto name = models::FindBracedReference(text);
  if (!name) return New(models::BoolParseErrorText(text));
  auto value = Lookup(ctx, *name);
  if (!value || value->empty()) {
    out.Value = false;
    return nullptr;
  }
  auto b = models::ParseBoolForm(*value);
  // The variable may hold a secret: the error names it, never its value.
  if (!b) return Errorf("cannot parse the value of environment variable %s as a boolean", *name);
  out.Value = *b;
  return nullptr;
}

error JsonCodec<models::SafeBool>::FromJson(const Json& j, models::SafeBool& out, const DecodeContext& ctx) {
  std::string text = TrimmedRawJson(j);
  if (auto b = models::ParseBoolForm(text)) {
    out.Value = *b;
    return nullptr;
  }
  auto name = models::FindBracedReference(text);
  if (!name) return Errorf("invalid boolean value: %s", text);
  auto value = Lookup(ctx, *name);
  if (!value || value->empty()) return Errorf("environment variable %s is not set", *name);
  auto b = models::ParseBoolForm(*value);
  if (!b) {
    return Errorf("failed to parse boolean from environment variable %s: %w", *name, New("the value is not a boolean"));
  }
  out.Value = *b;
  return nullptr;
}

error YamlCodec<models::ReferenceBool>::FromYaml(const YAML::Node& n, models::ReferenceBool& out,
                                                 const DecodeContext& ctx) {
  if (!n.IsScalar()) return YamlTypeErr(n, "string");
  if (n.Scalar() == "null") {
    out = {};
    return nullptr;
  }
  return ReferenceBoolFromText(n.Scalar(), out, ctx);
}

YamlOut YamlCodec<models::ReferenceBool>::ToYaml(const models::ReferenceBool& v, bool) {
  if (v.Type.empty()) return YamlOut::Null();
  if (v.Type == "bool") return YamlOut::Text(v.Value.AsBool() ? "true" : "false");
  return YamlOut::From(v.Value);
}

error JsonCodec<models::ReferenceBool>::FromJson(const Json& j, models::ReferenceBool& out, const DecodeContext& ctx) {
  if (j.is_null()) {
    out.Value = Value();
    out.Type.clear();
    return nullptr;
  }
  out.Value = JsonToValue(j);
  return ReferenceBoolFromText(TrimmedRawJson(j), out, ctx);
}

void JsonCodec<models::ReferenceBool>::ToJson(const models::ReferenceBool& v, Json& out) {
  if (v.Value.IsNull()) {
    out = nullptr;
  } else if (v.Type == "bool") {
    out = v.Value.AsBool();
  } else {
    out = ValueToJson(v.Value);
  }
}

error YamlCodec<models::AltGlobalPre>::FromYaml(const YAML::Node& n, models::AltGlobalPre& out,
                                                const DecodeContext& ctx) {
  models::AltGlobalPre result;
  if (!n.IsMap()) {
    models::BeforeAll before;
    QVX_TRY(YamlCodec<models::BeforeAll>::FromYaml(n, before, ctx));
    result.Mode = "local";
    result.Commands = before.Local.Commands;
    result.Type = before.Type;
    result.Location = before.Location;
    out = std::move(result);
    return nullptr;
  }
  QVX_TRY(ModeAndCommands(n, result.Mode, result.Commands));
  if (auto t = TextEntry(n, "type")) result.Type = *t;
  if (auto l = TextEntry(n, "location")) result.Location = *l;
  if (auto r = TextEntry(n, "runson")) result.Runson = *r;
  YAML::Node cache = n["cache"];
  if (cache.IsDefined() && cache.IsScalar()) {
    Value c = YamlToValue(cache);
    if (c.IsBool()) result.Cache = c.AsBool();
  }
  out = std::move(result);
  return nullptr;
}

error YamlCodec<models::AltGlobalPost>::FromYaml(const YAML::Node& n, models::AltGlobalPost& out,
                                                 const DecodeContext& ctx) {
  models::AltGlobalPost result;
  if (!n.IsMap()) {
    models::AfterAll after;
    QVX_TRY(YamlCodec<models::AfterAll>::FromYaml(n, after, ctx));
    result.Mode = "local";
    result.Commands = after.Local.Commands;
    out = std::move(result);
    return nullptr;
  }
  QVX_TRY(ModeAndCommands(n, result.Mode, result.Commands));
  if (auto r = TextEntry(n, "runson")) result.Runson = *r;
  out = std::move(result);
  return nullptr;
}

error YamlCodec<models::CypressOps>::FromYaml(const YAML::Node& n, models::CypressOps& out, const DecodeContext& ctx) {
  if (!n.IsMap()) return YamlTypeErr(n, "map[string]interface {}");
  Json j = ValueToJson(YamlToValue(n));
  return JsonCodec<models::CypressOps>::FromJson(j, out, ctx);
}

error YamlCodec<models::RegionConfig>::FromYaml(const YAML::Node& n, models::RegionConfig& out,
                                                const DecodeContext& ctx) {
  if (n.IsSequence()) {
    std::vector<models::VMConfig> vms;
    if (YamlCodec<std::vector<models::VMConfig>>::FromYaml(n, vms, ctx) == nullptr) {
      out.VM = std::move(vms);
      return nullptr;
    }
  }
  models::RegionConfig whole;
  QVX_TRY(YamlRecordCodec<models::RegionConfig>::FromYaml(n, whole, ctx));
  out = std::move(whole);
  return nullptr;
}

}  // namespace quorvex::support::schema
