// The YAML codec over the same record schemas as the JSON codec. A record
// that the job file holds declares each field once with both keys:
//
//   Field<&Project::id>("id", "id"), Field<&Project::name>("name", "name", kOmitEmpty)
//
// FromYaml decodes a document by the job file's rules: keys match exactly,
// keys that match no field are ignored, a null empties a list, map, optional
// or dynamic value and leaves every other value as it was, so a null in the
// job file never overrides a default set before decoding. ToYaml writes in
// field order, leaving out a field flagged as omitted when empty at its zero
// value. Types with rules of their own specialise YamlCodec<T>.
//
// Heavy (yaml-cpp): include only from .cpp files. Code that only reads and
// writes JSON includes json_codec.h instead.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "support/error.h"
#include "support/json_codec.h"
#include "support/record_schema.h"
#include "support/value.h"
#include "support/yaml_emitter.h"
#include "support/yaml_node.h"
#include "support/yaml_scalar.h"

namespace quorvex::support {
namespace schema {

inline error YamlTypeErr(const YAML::Node& n, std::string_view type) {
  return New(YamlTypeErrorText(n, type));
}

template <class T, class Enable = void>
struct YamlCodec;

// The YAML operations of one member type, shared by every field of that type.
struct YamlOps {
  error (*decode)(const YAML::Node&, void*, const DecodeContext&);  // a null node gives the zero value
  YamlOut (*encode)(const void*, bool flow);
  bool (*isZero)(const void*);
};

// Codecs of types that a YAML null empties (optional values, lists, maps,
// dynamic values) declare kNullClears. A null leaves every other value as it
// was.
template <class T>
concept YamlNullClears = requires {
  requires YamlCodec<T>::kNullClears;
};

// Decodes a YAML node into a value.
template <class T>
error DecodeYaml(const YAML::Node& node, T& out, const DecodeContext& ctx) {
  if (IsNullNode(node)) {
    if constexpr (YamlNullClears<T>) out = T{};
    return nullptr;
  }
  return YamlCodec<T>::FromYaml(node, out, ctx);
}

// Constant tables, so that a record's field table is constant data too and
// needs no code to build.
template <class T>
inline constexpr YamlOps kYamlOps{
    [](const YAML::Node& n, void* v, const DecodeContext& ctx) { return DecodeYaml(n, *static_cast<T*>(v), ctx); },
    [](const void* v, bool flow) { return YamlCodec<T>::ToYaml(*static_cast<const T*>(v), flow); },
    [](const void* v) { return YamlCodec<T>::IsZero(*static_cast<const T*>(v)); },
};

template <class T>
constexpr const YamlOps* YamlOpsOf() {
  return &kYamlOps<T>;
}

// A field that YAML and JSON both carry, from a pointer to the member. R may
// be given when the member is inherited from a base record.
template <auto M, class R = typename MemberOf<decltype(M)>::Record>
constexpr FieldDesc Field(std::string_view yamlKey, std::string_view jsonKey, unsigned flags = kWritten) {
  using T = typename MemberOf<decltype(M)>::Type;
  return FieldDesc{yamlKey, jsonKey, flags, &MemberAt<M, R>, JsonOpsOf<T>(), YamlOpsOf<T>()};
}

// ---- scalars ----

template <>
struct YamlCodec<std::string> {
  static std::string TypeName() { return "string"; }
  static error FromYaml(const YAML::Node& n, std::string& out, const DecodeContext&) {
    if (!n.IsScalar()) return YamlTypeErr(n, TypeName());
    out = n.Scalar();
    return nullptr;
  }
  static YamlOut ToYaml(const std::string& v, bool) { return YamlOut::Text(v); }
  static bool IsZero(const std::string& v) { return v.empty(); }
};

template <>
struct YamlCodec<bool> {
  static std::string TypeName() { return "bool"; }
  static error FromYaml(const YAML::Node& n, bool& out, const DecodeContext&) {
    auto b = YamlBoolValue(n);
    if (!b) return YamlTypeErr(n, TypeName());
    out = *b;
    return nullptr;
  }
  static YamlOut ToYaml(bool v, bool) { return YamlOut::Bool(v); }
  static bool IsZero(bool v) { return !v; }
};

// Whether a plain scalar read as a float holds a whole number inside the
// int64 range. Checked before any conversion: a float at or beyond 2^63 has no
// int64 value. A scalar written as an integer that reads as a float is one
// too large for int64, rounded on the way: it does not fit, though its
// rounded value might.
inline bool IsWholeInt64(std::string_view text, double f) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (text.find_first_of(".eE") == std::string_view::npos) return false;
  return f >= -kLimit && f < kLimit && f == static_cast<double>(static_cast<int64_t>(f));
}

template <class I>
struct YamlCodec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static std::string TypeName() { return JsonCodec<I>::TypeName(); }
  static bool Fits(int64_t v) {
    return v >= static_cast<int64_t>(std::numeric_limits<I>::min()) &&
           (v < 0 || static_cast<uint64_t>(v) <= static_cast<uint64_t>(std::numeric_limits<I>::max()));
  }
  static error FromYaml(const YAML::Node& n, I& out, const DecodeContext&) {
    if (!IsPlainScalar(n)) return YamlTypeErr(n, TypeName());
    Value v = ResolvePlainScalar(n.Scalar());
    int64_t i = 0;
    if (v.IsInt()) {
      i = v.AsInt();
    } else if (v.IsFloat() && IsWholeInt64(n.Scalar(), v.AsFloat())) {
      i = static_cast<int64_t>(v.AsFloat());
    } else {
      return YamlTypeErr(n, TypeName());
    }
    if (!Fits(i)) return YamlTypeErr(n, TypeName());
    out = static_cast<I>(i);
    return nullptr;
  }
  static YamlOut ToYaml(I v, bool) { return YamlOut::Int(static_cast<int64_t>(v)); }
  static bool IsZero(I v) { return v == 0; }
};

template <>
struct YamlCodec<Value> {
  static constexpr bool kNullClears = true;
  static std::string TypeName() { return "interface {}"; }
  static error FromYaml(const YAML::Node& n, Value& out, const DecodeContext&) {
    out = YamlToValue(n);
    return nullptr;
  }
  static YamlOut ToYaml(const Value& v, bool flow) { return YamlOut::From(v, flow); }
  static bool IsZero(const Value& v) { return v.IsNull(); }
};

// ---- containers (yaml_codec.cpp) ----

error DecodeListYaml(const YAML::Node& n, void* list, const ListAccess& access, const YamlOps& item,
                     std::string (*typeName)(), const DecodeContext& ctx);
YamlOut EncodeListYaml(const void* list, const ListAccess& access, const YamlOps& item, bool flow);
error DecodeMapYaml(const YAML::Node& n, void* map, const MapAccess& access, const YamlOps& item,
                    std::string (*typeName)(), const DecodeContext& ctx);
YamlOut EncodeMapYaml(const void* map, const MapAccess& access, const YamlOps& item, bool flow);

template <class T>
struct YamlCodec<std::optional<T>> {
  static constexpr bool kNullClears = true;
  static std::string TypeName() { return "*" + YamlCodec<T>::TypeName(); }
  static error FromYaml(const YAML::Node& n, std::optional<T>& out, const DecodeContext& ctx) {
    if (!out) out.emplace();
    return YamlOpsOf<T>()->decode(n, &*out, ctx);
  }
  static YamlOut ToYaml(const std::optional<T>& v, bool flow) {
    return v ? YamlOpsOf<T>()->encode(&*v, flow) : YamlOut::Null();
  }
  static bool IsZero(const std::optional<T>& v) { return !v.has_value(); }
};

template <class T>
struct YamlCodec<std::vector<T>> {
  using List = std::vector<T>;
  static constexpr bool kNullClears = true;
  static std::string TypeName() { return "[]" + YamlCodec<T>::TypeName(); }
  static error FromYaml(const YAML::Node& n, List& out, const DecodeContext& ctx) {
    return DecodeListYaml(n, &out, ListAccessOf<List>(), *YamlOpsOf<T>(), &TypeName, ctx);
  }
  static YamlOut ToYaml(const List& v, bool flow) {
    return EncodeListYaml(&v, ListAccessOf<List>(), *YamlOpsOf<T>(), flow);
  }
  static bool IsZero(const List& v) { return v.empty(); }
};

template <class T, class Cmp>
struct YamlCodec<std::map<std::string, T, Cmp>> {
  using Map = std::map<std::string, T, Cmp>;
  static constexpr bool kNullClears = true;
  static std::string TypeName() { return "map[string]" + YamlCodec<T>::TypeName(); }
  static error FromYaml(const YAML::Node& n, Map& out, const DecodeContext& ctx) {
    return DecodeMapYaml(n, &out, MapAccessOf<Map>(), *YamlOpsOf<T>(), &TypeName, ctx);
  }
  static YamlOut ToYaml(const Map& v, bool flow) {
    return EncodeMapYaml(&v, MapAccessOf<Map>(), *YamlOpsOf<T>(), flow);
  }
  static bool IsZero(const Map& v) { return v.empty(); }
};

// ---- records ----

// The record codecs over a record's field table (yaml_codec.cpp). Fields that
// only JSON carries are not part of YAML.
error DecodeRecordYaml(const YAML::Node& n, void* record, std::string_view name, std::span<const FieldDesc> fields,
                       const DecodeContext& ctx);
YamlOut EncodeRecordYaml(const void* record, std::span<const FieldDesc> fields, bool flow);
bool IsZeroRecord(const void* record, std::span<const FieldDesc> fields);

template <class R>
struct YamlRecordCodec {
  static std::string TypeName() { return std::string(RecordSchema<R>::Name()); }
  static error FromYaml(const YAML::Node& n, R& out, const DecodeContext& ctx) {
    return DecodeRecordYaml(n, &out, RecordSchema<R>::Name(), RecordSchema<R>::Fields(), ctx);
  }
  static YamlOut ToYaml(const R& v, bool flow) { return EncodeRecordYaml(&v, RecordSchema<R>::Fields(), flow); }
  static bool IsZero(const R& v) { return IsZeroRecord(&v, RecordSchema<R>::Fields()); }
};

template <SchemaRecord R>
struct YamlCodec<R> : YamlRecordCodec<R> {};

// ---- documents ----

error DecodeYamlText(std::string_view text, void* out, const YamlOps& ops, const DecodeContext& ctx);
std::string EncodeYamlText(const void* value, const YamlOps& ops);

}  // namespace schema

// Decodes the YAML document `text` into `out` by the rules above; fields
// whose keys are absent keep their values. A syntax error comes back as
// "yaml: line N: <reason>", a value of the wrong kind as
// "yaml: unmarshal errors:\n  line N: cannot unmarshal <tag> into <type>";
// either leaves `out` as it was.
template <class T>
error FromYaml(std::string_view text, T& out, const DecodeContext& ctx = {}) {
  T decoded = out;
  QVX_TRY(schema::DecodeYamlText(text, &decoded, *schema::YamlOpsOf<T>(), ctx));
  out = std::move(decoded);
  return nullptr;
}

// The value as a YAML document: fields in declaration order, texts quoted
// when they would read back as another type.
template <class T>
std::string ToYaml(const T& value) {
  return schema::EncodeYamlText(&value, *schema::YamlOpsOf<T>());
}

}  // namespace quorvex::support
