#include "support/yaml_json_schema.h"

namespace quorvex::support::schema {

namespace {

void* Member(const FieldDesc& f, void* record) { return f.member(record); }
const void* Member(const FieldDesc& f, const void* record) { return f.member(const_cast<void*>(record)); }

bool TakenByNamedField(std::span<const FieldDesc> fields, std::string_view key) {
  for (const auto& f : fields) {
    if (!(f.flags & kRestYaml) && f.yamlKey == key) return true;
  }
  return false;
}

}  // namespace

error DecodeRecordYaml(const YAML::Node& n, void* record, std::string_view name, std::span<const FieldDesc> fields,
                       const DecodeContext& ctx) {
  if (!n.IsMap()) return YamlTypeErr(n, name);
  for (const auto& f : fields) {
    if (f.flags & kRestYaml) {
      YAML::Node rest(YAML::NodeType::Map);
      for (const auto& entry : n) {
        if (entry.first.IsScalar() && TakenByNamedField(fields, entry.first.Scalar())) continue;
        rest[entry.first] = entry.second;
      }
      if (rest.size() == 0) continue;
      if (auto err = f.ops->decodeYaml(rest, Member(f, record), ctx)) return err;
      continue;
    }
    YAML::Node value = n[std::string(f.yamlKey)];
    if (!value.IsDefined()) continue;
    if (auto err = f.ops->decodeYaml(value, Member(f, record), ctx)) return err;
  }
  return nullptr;
}

YamlOut EncodeRecordYaml(const void* record, std::span<const FieldDesc> fields, bool flow) {
  YamlOut map = YamlOut::Map(flow);
  for (const auto& f : fields) {
    const void* member = Member(f, record);
    if (f.flags & kRestYaml) {
      YamlOut sub = f.ops->encodeYaml(member, flow);
      for (auto& entry : sub.mutable_entries()) map.Set(std::move(entry.first), std::move(entry.second));
      continue;
    }
    if ((f.flags & kOmitEmptyYaml) && f.ops->zeroYaml(member)) continue;
    map.Set(std::string(f.yamlKey), f.ops->encodeYaml(member, flow || (f.flags & kFlow)));
  }
  return map;
}

bool IsZeroRecord(const void* record, std::span<const FieldDesc> fields) {
  for (const auto& f : fields) {
    if (!f.ops->zeroYaml(Member(f, record))) return false;
  }
  return true;
}

error DecodeRecordJson(const Json& j, void* record, std::string_view name, std::span<const FieldDesc> fields,
                       const DecodeContext& ctx) {
  if (j.is_null()) return nullptr;
  if (!j.is_object()) return JsonTypeErr(j, std::string(name));
  for (const auto& f : fields) {
    const Json* member = FindMemberFold(j, f.jsonKey);
    if (!member) continue;
    if (auto err = f.ops->decodeJson(*member, Member(f, record), ctx)) {
      const auto* te = As<JsonTypeError>(err);
      if (te && te->field.empty()) {
        return JsonTypeError{te->kind, te->type, std::string(name) + "." + std::string(f.jsonKey)};
      }
      return err;
    }
  }
  return nullptr;
}

OJson EncodeRecordJson(const void* record, std::span<const FieldDesc> fields) {
  OJson obj = OJson::object();
  for (const auto& f : fields) {
    const void* member = Member(f, record);
    if ((f.flags & kOmitEmptyJson) && f.ops->zeroJson(member)) continue;
    obj[std::string(f.jsonKey)] = f.ops->encodeJson(member);
  }
  return obj;
}

}  // namespace quorvex::support::schema
