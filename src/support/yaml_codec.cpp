/*
 * Implements the non-template halves of the YAML codec: records over a field table, lists and maps
 * through type-erased access tables, and whole documents. Each takes void pointers plus the
 * YamlOps of the member type, so one copy serves every record and element type. Record decoding
 * adds the key and line to errors from field decoders, and a field flagged kRestYaml collects the
 * entries that no named field takes.
 */
#include "support/yaml_codec.h"

#include "support/format.h"

namespace quorvex::support::schema {

namespace {

// An error of a value's own decoder, which knows neither where it stands nor
// under which key, gets both; the reader's own errors name their line already.
error AtKey(const error& err, std::string_view key, const YAML::Node& value) {
  if (err.Error().starts_with("yaml: ")) return err;
  return Errorf("yaml: line %d: %s: %w", NodeLine(value), std::string(key), err);
}

bool TakenByNamedField(std::span<const FieldDesc> fields, std::string_view key) {
  for (const auto& f : fields) {
    // Only YAML fields other than a rest field claim a key, matched by exact text.
    if (f.yaml && !(f.flags & kRestYaml) && f.yamlKey == key) return true;
  }
  return false;
}

}  // namespace

error DecodeRecordYaml(const YAML::Node& n, void* record, std::string_view name, std::span<const FieldDesc> fields,
                       const DecodeContext& ctx) {
  if (!n.IsMap()) return YamlTypeErr(n, name);
  for (const auto& f : fields) {
    if (!f.yaml) continue;
    if (f.flags & kRestYaml) {
      YAML::Node rest(YAML::NodeType::Map);
      for (const auto& entry : n) {
        // A key that is not a scalar never matches a named field, so it always goes to the rest
        // mapping.
        if (entry.first.IsScalar() && TakenByNamedField(fields, entry.first.Scalar())) continue;
        rest[entry.first] = entry.second;
      }
      // With nothing left over, the rest member keeps its value instead of being decoded from an
      // empty mapping.
      if (rest.size() == 0) continue;
      QVX_TRY(f.yaml->decode(rest, Member(f, record), ctx));
      continue;
    }
    YAML::Node value = n[std::string(f.yamlKey)];
    // An absent key leaves the member as it was, which keeps any default set before decoding.
    if (!value.IsDefined()) continue;
    void* slot = Member(f, record);
    if (auto err = f.yaml->decode(value, slot, ctx)) return AtKey(err, f.yamlKey, value);
    // Trimming runs only after a successful decode, and only when the member's JSON ops provide
    // trimSpace.
    if ((f.flags & kTrimSpace) && f.json->trimSpace) f.json->trimSpace(slot);
  }
  return nullptr;
}

YamlOut EncodeRecordYaml(const void* record, std::span<const FieldDesc> fields, bool flow) {
  YamlOut map = YamlOut::Map(flow);
  for (const auto& f : fields) {
    if (!f.yaml) continue;
    const void* member = Member(f, record);
    if (f.flags & kRestYaml) {
      YamlOut sub = f.yaml->encode(member, flow);
      // The rest field's entries are spliced into the record's own mapping, not nested under a
      // key.
      for (auto& entry : sub.mutable_entries()) map.Set(std::move(entry.first), std::move(entry.second));
      continue;
    }
    if ((f.flags & kOmitEmptyYaml) && f.yaml->isZero(member)) continue;
    // kFlow turns flow style on for this field and everything under it, but it cannot turn off an
    // enclosing flow.
    map.Set(std::string(f.yamlKey), f.yaml->encode(member, flow || (f.flags & kFlow)));
  }
  return map;
}

bool IsZeroRecord(const void* record, std::span<const FieldDesc> fields) {
  for (const auto& f : fields) {
    // Fields without YAML ops are ignored, so a record with none counts as zero.
    if (f.yaml && !f.yaml->isZero(Member(f, record))) return false;
  }
  return true;
}

// ---- containers ----

error DecodeListYaml(const YAML::Node& n, void* list, const ListAccess& access, const YamlOps& item,
                     std::string (*typeName)(), const DecodeContext& ctx) {
  if (!n.IsSequence()) return YamlTypeErr(n, typeName());
  // The list is sized to the sequence first, and each slot is then decoded in place.
  access.reset(list, n.size());
  for (size_t i = 0; i < n.size(); ++i) {
    QVX_TRY(item.decode(n[i], access.at(list, i), ctx));
  }
  return nullptr;
}

YamlOut EncodeListYaml(const void* list, const ListAccess& access, const YamlOps& item, bool flow) {
  YamlOut seq = YamlOut::Seq(flow);
  // The const_cast is needed because ListAccess::at takes a mutable pointer; the items are only
  // read by encode.
  void* items = const_cast<void*>(list);
  for (size_t i = 0, n = access.size(list); i < n; ++i) seq.Append(item.encode(access.at(items, i), flow));
  return seq;
}

namespace {

struct YamlMapSink {
  YamlOut* out;
  const YamlOps* item;
  bool flow;
};

}  // namespace

error DecodeMapYaml(const YAML::Node& n, void* map, const MapAccess& access, const YamlOps& item,
                    std::string (*typeName)(), const DecodeContext& ctx) {
  if (!n.IsMap()) return YamlTypeErr(n, typeName());
  for (const auto& entry : n) {
    if (!entry.first.IsScalar()) return YamlTypeErr(entry.first, "string");
    // Keys must be scalars. Each value is decoded into the slot that fresh gives for its key.
    QVX_TRY(item.decode(entry.second, access.fresh(map, entry.first.Scalar()), ctx));
  }
  return nullptr;
}

YamlOut EncodeMapYaml(const void* map, const MapAccess& access, const YamlOps& item, bool flow) {
  YamlOut out = YamlOut::Map(flow);
  YamlMapSink sink{&out, &item, flow};
  // A capture-less lambda converts to the plain function pointer that each expects, so its state
  // travels through the sink.
  access.each(map, &sink, [](void* s, const std::string& key, const void* value) {
    auto* target = static_cast<YamlMapSink*>(s);
    target->out->Set(key, target->item->encode(value, target->flow));
  });
  return out;
}

// ---- documents ----

error DecodeYamlText(std::string_view text, void* out, const YamlOps& ops, const DecodeContext& ctx) {
  // A parse error returns before decode runs, so `out` is not touched.
  QVX_TRY_ASSIGN(auto node, ParseYamlNode(text));
  return ops.decode(node, out, ctx);
}

std::string EncodeYamlText(const void* value, const YamlOps& ops) {
  // The document's top level starts in block style.
  return EmitYaml(ops.encode(value, false));
}

}  // namespace quorvex::support::schema
