/*
 * Implements the record, list, map and document codecs that the schema templates reach through
 * TypeOps tables, so one compiled routine serves every type. A record is walked over its FieldDesc
 * table: each field's accessor yields the member's address, which is handed to that field's type
 * operations. Lists and maps are reached the same way through ListAccess and MapAccess function
 * tables. The document functions parse text into a node and decode it with the top-level type's
 * operations, or encode a value and emit or dump the result.
 */
#include "support/yaml_json_schema.h"

namespace quorvex::support::schema {

namespace {

void* Member(const FieldDesc& f, void* record) { return f.member(record); }
// The accessor takes a non-const pointer, so the const is cast away here; callers only read
// through the result.
const void* Member(const FieldDesc& f, const void* record) { return f.member(const_cast<void*>(record)); }

// The rest field is skipped, so it never claims a key for itself; keys compare exactly, as YAML
// keys do.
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
    // The rest field collects every entry whose key no named field takes, and non-scalar keys
    // always land here; when nothing is left over, the member keeps the value it had.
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
    // A key absent from the mapping gives an undefined node and the field keeps its value; a
    // present null still reaches decodeYaml, which clears only types declaring kNullClears.
    YAML::Node value = n[std::string(f.yamlKey)];
    if (!value.IsDefined()) continue;
    // The first error stops decoding, and fields decoded before it keep their new values.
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
      // The rest field's entries are spliced into this mapping at the rest field's place in field
      // order; kOmitEmptyYaml is not consulted for it.
      for (auto& entry : sub.mutable_entries()) map.Set(std::move(entry.first), std::move(entry.second));
      continue;
    }
    if ((f.flags & kOmitEmptyYaml) && f.ops->zeroYaml(member)) continue;
    // Flow style is inherited: once a parent is flow, every descendant is, and kFlow turns it on
    // for this field's subtree.
    map.Set(std::string(f.yamlKey), f.ops->encodeYaml(member, flow || (f.flags & kFlow)));
  }
  return map;
}

// Every field is checked with zeroYaml whatever its flags; an empty field table counts as zero.
bool IsZeroRecord(const void* record, std::span<const FieldDesc> fields) {
  for (const auto& f : fields) {
    if (!f.ops->zeroYaml(Member(f, record))) return false;
  }
  return true;
}

error DecodeRecordJson(const Json& j, void* record, std::string_view name, std::span<const FieldDesc> fields,
                       const DecodeContext& ctx) {
  // A JSON null leaves the whole record as it was.
  if (j.is_null()) return nullptr;
  if (!j.is_object()) return JsonTypeErr(j, std::string(name));
  for (const auto& f : fields) {
    const Json* member = FindMemberFold(j, f.jsonKey);
    if (!member) continue;
    if (auto err = f.ops->decodeJson(*member, Member(f, record), ctx)) {
      const auto* te = As<JsonTypeError>(err);
      // An error without a field name came from this field's own value, so it is labelled
      // Record.key, for example "Project.id"; errors already labelled deeper keep their innermost
      // name.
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
    // JSON has no rest handling: a kRestYaml field is written under its jsonKey like any other
    // field.
    if ((f.flags & kOmitEmptyJson) && f.ops->zeroJson(member)) continue;
    obj[std::string(f.jsonKey)] = f.ops->encodeJson(member);
  }
  return obj;
}

// ---- containers ----

error DecodeListYaml(const YAML::Node& n, void* list, const ListAccess& access, const TypeOps& item,
                     std::string (*typeName)(), const DecodeContext& ctx) {
  if (!n.IsSequence()) return YamlTypeErr(n, typeName());
  // The list is replaced by n fresh items before any is decoded; on error it holds the decoded
  // items followed by fresh ones.
  access.reset(list, n.size());
  for (size_t i = 0; i < n.size(); ++i) {
    if (auto err = item.decodeYaml(n[i], access.at(list, i), ctx)) return err;
  }
  return nullptr;
}

YamlOut EncodeListYaml(const void* list, const ListAccess& access, const TypeOps& item, bool flow) {
  YamlOut seq = YamlOut::Seq(flow);
  void* items = const_cast<void*>(list);
  for (size_t i = 0, n = access.size(list); i < n; ++i) seq.Append(item.encodeYaml(access.at(items, i), flow));
  return seq;
}

error DecodeListJson(const Json& j, void* list, const ListAccess& access, const TypeOps& item,
                     std::string (*typeName)(), const DecodeContext& ctx) {
  // JSON null empties the list here, while a YAML null is dealt with in DecodeYaml before this
  // routine is reached.
  if (j.is_null()) {
    access.clear(list);
    return nullptr;
  }
  if (!j.is_array()) return JsonTypeErr(j, typeName());
  access.reset(list, j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    if (auto err = item.decodeJson(j[i], access.at(list, i), ctx)) return err;
  }
  return nullptr;
}

OJson EncodeListJson(const void* list, const ListAccess& access, const TypeOps& item) {
  OJson arr = OJson::array();
  void* items = const_cast<void*>(list);
  for (size_t i = 0, n = access.size(list); i < n; ++i) arr.push_back(item.encodeJson(access.at(items, i)));
  return arr;
}

namespace {

// The sinks carry the output and item operations into MapAccess::each, whose visitor is a plain
// function pointer, so the capture-free lambdas below get their state through it.
struct YamlMapSink {
  YamlOut* out;
  const TypeOps* item;
  bool flow;
};

struct JsonMapSink {
  OJson* out;
  const TypeOps* item;
};

}  // namespace

error DecodeMapYaml(const YAML::Node& n, void* map, const MapAccess& access, const TypeOps& item,
                    std::string (*typeName)(), const DecodeContext& ctx) {
  if (!n.IsMap()) return YamlTypeErr(n, typeName());
  for (const auto& entry : n) {
    if (!entry.first.IsScalar()) return YamlTypeErr(entry.first, "string");
    // Entries already in the map whose keys are absent from the document are kept; fresh resets
    // only the entry being decoded.
    if (auto err = item.decodeYaml(entry.second, access.fresh(map, entry.first.Scalar()), ctx)) return err;
  }
  return nullptr;
}

YamlOut EncodeMapYaml(const void* map, const MapAccess& access, const TypeOps& item, bool flow) {
  YamlOut out = YamlOut::Map(flow);
  YamlMapSink sink{&out, &item, flow};
  // The entries arrive in the map's key order, so the output mapping follows that order.
  access.each(map, &sink, [](void* s, const std::string& key, const void* value) {
    auto* sink = static_cast<YamlMapSink*>(s);
    sink->out->Set(key, sink->item->encodeYaml(value, sink->flow));
  });
  return out;
}

error DecodeMapJson(const Json& j, void* map, const MapAccess& access, const TypeOps& item,
                    std::string (*typeName)(), const DecodeContext& ctx) {
  if (j.is_null()) {
    access.clear(map);
    return nullptr;
  }
  if (!j.is_object()) return JsonTypeErr(j, typeName());
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (auto err = item.decodeJson(it.value(), access.fresh(map, it.key()), ctx)) return err;
  }
  return nullptr;
}

OJson EncodeMapJson(const void* map, const MapAccess& access, const TypeOps& item) {
  OJson out = OJson::object();
  JsonMapSink sink{&out, &item};
  access.each(map, &sink, [](void* s, const std::string& key, const void* value) {
    auto* sink = static_cast<JsonMapSink*>(s);
    (*sink->out)[key] = sink->item->encodeJson(value);
  });
  return out;
}

// ---- documents ----

error DecodeYamlText(std::string_view text, void* out, const TypeOps& ops, const DecodeContext& ctx) {
  auto node = ParseYamlNode(text);
  if (!node.ok()) return node.err();
  return ops.decodeYaml(*node, out, ctx);
}

// The top-level value starts in block style; only nodes below it may ask for flow.
std::string EncodeYamlText(const void* value, const TypeOps& ops) { return EmitYaml(ops.encodeYaml(value, false)); }

error DecodeJsonText(std::string_view text, void* out, const TypeOps& ops, const DecodeContext& ctx) {
  auto node = ParseJsonNode(text);
  if (!node.ok()) return node.err();
  return ops.decodeJson(*node, out, ctx);
}

// An indent of -1 gives nlohmann's compact single-line output.
std::string EncodeJsonText(const void* value, const TypeOps& ops, int indent) {
  return ops.encodeJson(value).dump(indent);
}

}  // namespace quorvex::support::schema
