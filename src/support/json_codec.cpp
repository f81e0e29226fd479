/*
 * Implements the compiled half of the JSON codec: the scalar conversions with their range checks,
 * the shared traversals for lists, maps and records, and whole-document parsing and dumping. The
 * header's templates reach these routines through JsonOps tables and accessor structs, so items
 * are decoded and encoded through function pointers. Scalar and record decoders return at once on
 * a null and leave the target as it was, while list and map decoders clear it. Record decoding
 * adds "Record.key" to a type error that does not yet name a field.
 */
#include "support/json_codec.h"

#include <charconv>
#include <cmath>

#include "support/json_node.h"
#include "support/strings.h"

namespace quorvex::support::schema {

error JsonTypeErr(const Json& j, std::string type) {
  return JsonTypeError{JsonKindName(j), std::move(type), {}};
}

bool IsJsonNull(const Json& j) {
  return j.is_null();
}
void SetJsonNull(Json& out) {
  out = nullptr;
}

// ---- scalars ----

error JsonCodec<std::string>::FromJson(const Json& j, std::string& out, const DecodeContext&) {
  // Only a JSON string is accepted, so numbers and booleans are refused rather than converted.
  if (j.is_null()) return nullptr;
  if (!j.is_string()) return JsonTypeErr(j, TypeName());
  out = j.get<std::string>();
  return nullptr;
}

void JsonCodec<std::string>::ToJson(const std::string& v, Json& out) {
  out = v;
}

void JsonCodec<std::string>::TrimSpace(std::string& v) {
  v = support::TrimSpace(v);
}

error JsonCodec<bool>::FromJson(const Json& j, bool& out, const DecodeContext&) {
  if (j.is_null()) return nullptr;
  if (!j.is_boolean()) return JsonTypeErr(j, TypeName());
  out = j.get<bool>();
  return nullptr;
}

void JsonCodec<bool>::ToJson(bool v, Json& out) {
  out = v;
}

Result<std::optional<int64_t>> JsonSigned(const Json& j, int64_t min, int64_t max, const std::string& type) {
  if (j.is_null()) return std::optional<int64_t>();
  // A non-negative integer is parsed as unsigned, so it is checked against max before the cast.
  // For an int8 field, 200 exceeds 127 and fails.
  if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(max)) return JsonTypeErr(j, type);
    return std::optional<int64_t>(static_cast<int64_t>(u));
  }
  // Negative integers land here and are checked against both bounds. For an int8 field, -129 fails
  // the min test.
  if (j.is_number_integer()) {
    int64_t i = j.get<int64_t>();
    if (i < min || i > max) return JsonTypeErr(j, type);
    return std::optional<int64_t>(i);
  }
  // Fractions such as 1.5 and every non-number are refused; nothing is rounded.
  return JsonTypeErr(j, type);
}

Result<std::optional<uint64_t>> JsonUnsigned(const Json& j, uint64_t max, const std::string& type) {
  if (j.is_null()) return std::optional<uint64_t>();
  // A negative number is a signed integer, which no unsigned field holds.
  if (!j.is_number_unsigned()) return JsonTypeErr(j, type);
  uint64_t u = j.get<uint64_t>();
  // For a uint8 field, 256 exceeds 255 and fails.
  if (u > max) return JsonTypeErr(j, type);
  return std::optional<uint64_t>(u);
}

void EncodeJsonSigned(int64_t v, Json& out) {
  out = v;
}
void EncodeJsonUnsigned(uint64_t v, Json& out) {
  out = v;
}

error JsonCodec<float>::FromJson(const Json& j, float& out, const DecodeContext&) {
  if (j.is_null()) return nullptr;
  if (!j.is_number()) return JsonTypeErr(j, TypeName());
  const double v = j.get<double>();
  // Only a finite magnitude beyond float's range, such as 1e39, is refused; the precision lost
  // within that range is accepted.
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) return JsonTypeErr(j, TypeName());
  out = static_cast<float>(v);
  return nullptr;
}

void JsonCodec<float>::ToJson(float v, Json& out) {
  if (!std::isfinite(v)) {
    out = nullptr;
    return;
  }
  // A whole number is written without a fraction; any other value as the
  // double that the float's shortest text names, which the writer prints
  // back as that same text.
  if (v == std::trunc(v) && std::fabs(v) < 9.0e18f) {
    // The 9.0e18 bound keeps the cast inside int64's range (its max is about 9.22e18). For
    // example, 100.0f is written as 100.
    out = static_cast<int64_t>(v);
    return;
  }
  char buf[64];
  double shortest = v;
  // to_chars on a float gives the float's shortest round-trip text, and from_chars reads that text
  // back as a double. If to_chars fails, the plainly widened float is written instead.
  if (auto written = std::to_chars(buf, buf + sizeof buf, v); written.ec == std::errc()) {
    std::from_chars(buf, written.ptr, shortest);
  }
  out = shortest;
}

error JsonCodec<std::chrono::nanoseconds>::FromJson(const Json& j, std::chrono::nanoseconds& out,
                                                    const DecodeContext&) {
  // The whole int64 range is allowed, so any nanosecond count fits. A null leaves `out` unchanged.
  QVX_TRY_ASSIGN(auto v,
                 JsonSigned(j, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), TypeName()));
  if (v) out = std::chrono::nanoseconds(*v);
  return nullptr;
}

void JsonCodec<std::chrono::nanoseconds>::ToJson(std::chrono::nanoseconds v, Json& out) {
  out = v.count();
}

error JsonCodec<Value>::FromJson(const Json& j, Value& out, const DecodeContext&) {
  // Every JSON value, null included, replaces `out`, so this decoder never fails.
  out = JsonToValue(j);
  return nullptr;
}

void JsonCodec<Value>::ToJson(const Value& v, Json& out) {
  out = ValueToJson(v);
}

// ---- containers ----

error DecodeListJson(const Json& j, void* list, const ListAccess& access, const JsonOps& item,
                     std::string (*typeName)(), const DecodeContext& ctx) {
  if (j.is_null()) {
    access.clear(list);
    return nullptr;
  }
  if (!j.is_array()) return JsonTypeErr(j, typeName());
  // The list is replaced by j.size() fresh items before decoding. If an item fails, the earlier
  // items are decoded and the later ones stay fresh; DecodeJsonDocument then discards this partial
  // copy.
  access.reset(list, j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    QVX_TRY(item.decode(j[i], access.at(list, i), ctx));
  }
  return nullptr;
}

void EncodeListJson(const void* list, const ListAccess& access, const JsonOps& item, Json& out) {
  out = Json::array();
  // at() takes a non-const pointer, but the items are only read, through encode.
  void* items = const_cast<void*>(list);
  for (size_t i = 0, n = access.size(list); i < n; ++i) {
    Json one;
    item.encode(access.at(items, i), one);
    out.push_back(std::move(one));
  }
}

namespace {

// Carries the output and the item ops through the visit callback's void* sink, because that
// callback is a plain function pointer and cannot capture them.
struct MapSink {
  Json* out;
  const JsonOps* item;
};

}  // namespace

error DecodeMapJson(const Json& j, void* map, const MapAccess& access, const JsonOps& item, std::string (*typeName)(),
                    const DecodeContext& ctx) {
  if (j.is_null()) {
    access.clear(map);
    return nullptr;
  }
  if (!j.is_object()) return JsonTypeErr(j, typeName());
  // The map is not cleared first, so entries whose keys are absent from the document stay. A key
  // that is present is reset to a fresh value by access.fresh before it is decoded.
  for (auto it = j.begin(); it != j.end(); ++it) {
    QVX_TRY(item.decode(it.value(), access.fresh(map, it.key()), ctx));
  }
  return nullptr;
}

void EncodeMapJson(const void* map, const MapAccess& access, const JsonOps& item, Json& out) {
  out = Json::object();
  MapSink sink{&out, &item};
  access.each(map, &sink, [](void* s, const std::string& key, const void* value) {
    // The map's names are distinct: each member is appended, not looked up.
    auto* target = static_cast<MapSink*>(s);
    auto& members = static_cast<Json::object_t::Container&>(target->out->get_ref<Json::object_t&>());
    members.emplace_back(key, Json());
    target->item->encode(value, members.back().second);
  });
}

// ---- records ----

error DecodeRecordJson(const Json& j, void* record, std::string_view name, std::span<const FieldDesc> fields,
                       const DecodeContext& ctx) {
  if (j.is_null()) return nullptr;
  if (!j.is_object()) return JsonTypeErr(j, std::string(name));
  for (const auto& f : fields) {
    // Each field searches the object for its own key. A field with no matching member keeps its
    // value.
    const Json* member = FindMemberFold(j, f.jsonKey);
    if (!member) continue;
    void* slot = Member(f, record);
    if (auto err = f.json->decode(*member, slot, ctx)) {
      const auto* te = As<JsonTypeError>(err);
      // Only an error that does not yet name a field gets this record's name. An error from a
      // nested record already names its innermost field and passes through unchanged, for example
      // "json: cannot unmarshal string into field Job.count of type int".
      if (te && te->field.empty()) {
        return JsonTypeError{te->kind, te->type, std::string(name) + "." + std::string(f.jsonKey)};
      }
      return err;
    }
    // Trimming runs only after a successful decode, and only for types whose codec supplies
    // trimSpace.
    if ((f.flags & kTrimSpace) && f.json->trimSpace) f.json->trimSpace(slot);
  }
  return nullptr;
}

void EncodeRecordJson(const void* record, std::span<const FieldDesc> fields, Json& out) {
  out = Json::object();
  // Room for every field first: a member list that grew would copy the
  // members written so far, and a record's first member may hold a whole
  // subtree (a node's children), so a tree took time its depth squared.
  out.get_ref<Json::object_t&>().reserve(fields.size());
  for (const auto& f : fields) {
    const void* member = Member(f, record);
    if ((f.flags & kOmitEmptyJson) && f.json->isZero(member)) continue;
    Json& slot = out[std::string(f.jsonKey)];
    f.json->encode(member, slot);
    // With kNullWhenEmptyJson, an empty list or map is written as null rather than [] or {}.
    if ((f.flags & kNullWhenEmptyJson) && (slot.is_array() || slot.is_object()) && slot.empty()) slot = nullptr;
  }
}

// ---- documents ----

error DecodeJsonText(std::string_view text, IllFormedText illFormed, void* out, const JsonOps& ops,
                     const DecodeContext& ctx) {
  // The text is parsed to a node first, under the context's nesting limit. Decoding starts only
  // when the parse succeeds.
  QVX_TRY_ASSIGN(auto node, ParseJsonNode(text, illFormed, ctx.maxNesting, ctx.stop, JsonExtent::kWholeText));
  return ops.decode(node, out, ctx);
}

std::string EncodeJsonText(const void* value, const JsonOps& ops, int indent) {
  Json out;
  ops.encode(value, out);
  return DumpJson(out, indent);
}

}  // namespace quorvex::support::schema
