// One schema per record drives both its YAML and its JSON encoding, so the two
// cannot drift apart. A record lists its fields once, in declaration order:
//
//   template <> struct RecordSchema<Project> {
//     static std::string_view Name() { return "Project"; }
//     static std::span<const FieldDesc> Fields() {
//       static constexpr FieldDesc kFields[] = {
//           Field<&Project::id>("id", "id"),
//           Field<&Project::name>("name", "name", kOmitEmpty)};
//       return kFields;
//     }
//   };
//
// and the generic codecs below read and write it. Types with rules of their
// own specialise Codec<T>. Heavy (yaml-cpp and nlohmann): include only from
// .cpp files.
//
// Reading follows the conventions of the service's formats: YAML keys match
// exactly, JSON keys without regard to case; keys that match no field are
// ignored; a null leaves a field empty. Writing follows the field order; a
// field flagged as omitted when empty is left out at its zero value.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include "support/error.h"
#include "support/json_node.h"
#include "support/json_value.h"
#include "support/yaml_emitter.h"
#include "support/yaml_node.h"
#include "support/yaml_scalar.h"

namespace quorvex::support::schema {

// Documents are read with their members in document order, so that of two
// keys matching one field the later wins.
using Json = nlohmann::ordered_json;
using OJson = nlohmann::ordered_json;

// What decoders may need from outside the document: where `${NAME}`
// references are looked up.
struct DecodeContext {
  std::function<std::optional<std::string>(std::string_view)> lookupEnv;
};

enum FieldFlags : unsigned {
  kWritten = 0,
  kOmitEmptyYaml = 1u << 0,  // left out of YAML at its zero value
  kOmitEmptyJson = 1u << 1,  // left out of JSON at its zero value
  kOmitEmpty = kOmitEmptyYaml | kOmitEmptyJson,
  kFlow = 1u << 2,      // lists (and maps) in flow style: [a, b]
  kRestYaml = 1u << 3,  // YAML: every key that no other field takes lands in this map
};

// A JSON value of the wrong kind for a field.
struct JsonTypeError {
  std::string kind;   // "string", "number", ...
  std::string type;   // the field's type
  std::string field;  // Record.key, when known
  std::string Error() const {
    return "json: cannot unmarshal " + kind + (field.empty() ? "" : " into field " + field) + " of type " + type;
  }
};

inline error JsonTypeErr(const Json& j, std::string type) {
  return JsonTypeError{JsonKindName(j), std::move(type), {}};
}

inline error YamlTypeErr(const YAML::Node& n, std::string_view type) { return New(YamlTypeErrorText(n, type)); }

template <class T, class Enable = void>
struct Codec;

// The operations of one member type, shared by every field of that type. The
// record codecs work through these tables, so each type's codec is compiled
// once however many fields hold it.
struct TypeOps {
  error (*decodeYaml)(const YAML::Node&, void*, const DecodeContext&);  // a null node gives the zero value
  YamlOut (*encodeYaml)(const void*, bool flow);
  bool (*zeroYaml)(const void*);
  error (*decodeJson)(const Json&, void*, const DecodeContext&);
  OJson (*encodeJson)(const void*);
  bool (*zeroJson)(const void*);
};

// One field of a record: its keys, flags, where it sits and how its type is
// read and written.
struct FieldDesc {
  std::string_view yamlKey;
  std::string_view jsonKey;
  unsigned flags = 0;
  void* (*member)(void* record);
  const TypeOps* ops;
};

// Specialised by every record: Name() and Fields().
template <class R>
struct RecordSchema;

template <class R>
concept SchemaRecord = requires {
  { RecordSchema<R>::Fields() } -> std::convertible_to<std::span<const FieldDesc>>;
};

// Codecs of types that a YAML null empties (optional values, lists, maps,
// dynamic values) declare kNullClears. A null leaves every other value as it
// was, so a null in the job file never overrides a default set before
// decoding.
template <class T>
concept YamlNullClears = requires { requires Codec<T>::kNullClears; };

// Decodes a YAML node into a value.
template <class T>
error DecodeYaml(const YAML::Node& node, T& out, const DecodeContext& ctx) {
  if (IsNullNode(node)) {
    if constexpr (YamlNullClears<T>) out = T{};
    return nullptr;
  }
  return Codec<T>::FromYaml(node, out, ctx);
}

// Constant tables, so that a record's field table is constant data too and
// needs no code to build.
template <class T>
inline constexpr TypeOps kTypeOps{
    [](const YAML::Node& n, void* v, const DecodeContext& ctx) { return DecodeYaml(n, *static_cast<T*>(v), ctx); },
    [](const void* v, bool flow) { return Codec<T>::ToYaml(*static_cast<const T*>(v), flow); },
    [](const void* v) { return Codec<T>::IsZero(*static_cast<const T*>(v)); },
    [](const Json& j, void* v, const DecodeContext& ctx) { return Codec<T>::FromJson(j, *static_cast<T*>(v), ctx); },
    [](const void* v) { return Codec<T>::ToJson(*static_cast<const T*>(v)); },
    [](const void* v) { return Codec<T>::IsZeroJson(*static_cast<const T*>(v)); },
};

template <class T>
constexpr const TypeOps* OpsOf() {
  return &kTypeOps<T>;
}

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};

// A field of a record's schema, from a pointer to the member. R may be given
// when the member is inherited from a base record, whose fields then sit in
// the derived record's own mapping.
template <auto M, class R = typename MemberOf<decltype(M)>::Record>
constexpr FieldDesc Field(std::string_view yamlKey, std::string_view jsonKey, unsigned flags = kWritten) {
  using T = typename MemberOf<decltype(M)>::Type;
  return FieldDesc{yamlKey, jsonKey, flags,
                   [](void* record) -> void* { return &(static_cast<R*>(record)->*M); }, OpsOf<T>()};
}

// ---- scalars ----

template <>
struct Codec<std::string> {
  static std::string TypeName() { return "string"; }
  static error FromYaml(const YAML::Node& n, std::string& out, const DecodeContext&) {
    if (!n.IsScalar()) return YamlTypeErr(n, TypeName());
    out = n.Scalar();
    return nullptr;
  }
  static YamlOut ToYaml(const std::string& v, bool) { return YamlOut::Text(v); }
  static bool IsZero(const std::string& v) { return v.empty(); }
  static error FromJson(const Json& j, std::string& out, const DecodeContext&) {
    if (j.is_null()) return nullptr;
    if (!j.is_string()) return JsonTypeErr(j, TypeName());
    out = j.get<std::string>();
    return nullptr;
  }
  static OJson ToJson(const std::string& v) { return v; }
  static bool IsZeroJson(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<bool> {
  static std::string TypeName() { return "bool"; }
  static error FromYaml(const YAML::Node& n, bool& out, const DecodeContext&) {
    auto b = YamlBoolValue(n);
    if (!b) return YamlTypeErr(n, TypeName());
    out = *b;
    return nullptr;
  }
  static YamlOut ToYaml(bool v, bool) { return YamlOut::Bool(v); }
  static bool IsZero(bool v) { return !v; }
  static error FromJson(const Json& j, bool& out, const DecodeContext&) {
    if (j.is_null()) return nullptr;
    if (!j.is_boolean()) return JsonTypeErr(j, TypeName());
    out = j.get<bool>();
    return nullptr;
  }
  static OJson ToJson(bool v) { return v; }
  static bool IsZeroJson(bool v) { return !v; }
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
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  // The model's whole numbers are the service's platform-sized integers,
  // which its messages call "int" whatever their width.
  static std::string TypeName() { return "int"; }
  static bool Fits(int64_t v) {
    return v >= static_cast<int64_t>(std::numeric_limits<I>::min()) &&
           (v < 0 || static_cast<uint64_t>(v) <= static_cast<uint64_t>(std::numeric_limits<I>::max()));
  }
  static error FromYaml(const YAML::Node& n, I& out, const DecodeContext&) {
    if (!IsPlainScalar(n)) return YamlTypeErr(n, TypeName());
    AnyValue v = ResolvePlainScalar(n.Scalar());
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
  static error FromJson(const Json& j, I& out, const DecodeContext&) {
    if (j.is_null()) return nullptr;
    if (j.is_number_integer() && !j.is_number_unsigned()) {
      int64_t i = j.get<int64_t>();
      if (!Fits(i)) return JsonTypeErr(j, TypeName());
      out = static_cast<I>(i);
      return nullptr;
    }
    if (j.is_number_unsigned()) {
      uint64_t u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) return JsonTypeErr(j, TypeName());
      out = static_cast<I>(u);
      return nullptr;
    }
    return JsonTypeErr(j, TypeName());
  }
  static OJson ToJson(I v) { return v; }
  static bool IsZeroJson(I v) { return v == 0; }
};

template <>
struct Codec<AnyValue> {
  static constexpr bool kNullClears = true;
  static std::string TypeName() { return "interface {}"; }
  static error FromYaml(const YAML::Node& n, AnyValue& out, const DecodeContext&) {
    out = YamlToAny(n);
    return nullptr;
  }
  static YamlOut ToYaml(const AnyValue& v, bool flow) { return YamlOut::From(v, flow); }
  static bool IsZero(const AnyValue& v) { return v.IsNull(); }
  static error FromJson(const Json& j, AnyValue& out, const DecodeContext&) {
    out = JsonToAny(j);
    return nullptr;
  }
  static OJson ToJson(const AnyValue& v) { return AnyToJson(v); }
  static bool IsZeroJson(const AnyValue& v) { return v.IsNull(); }
};

// ---- containers ----
//
// Lists, maps and optional values are read and written by one compiled
// routine each (yaml_json_schema.cpp) that reaches the items through their
// TypeOps, so a new item type costs a few small accessors, not another copy
// of the YAML and JSON traversal.

struct ListAccess {
  size_t (*size)(const void* list);
  void (*reset)(void* list, size_t n);  // n fresh items
  void* (*at)(void* list, size_t i);
  void (*clear)(void* list);
};

struct MapAccess {
  // Visits the entries in key order.
  void (*each)(const void* map, void* sink, void (*visit)(void* sink, const std::string& key, const void* value));
  // The entry `key`, holding a fresh value.
  void* (*fresh)(void* map, const std::string& key);
  void (*clear)(void* map);
};

error DecodeListYaml(const YAML::Node& n, void* list, const ListAccess& access, const TypeOps& item,
                     std::string (*typeName)(), const DecodeContext& ctx);
YamlOut EncodeListYaml(const void* list, const ListAccess& access, const TypeOps& item, bool flow);
error DecodeListJson(const Json& j, void* list, const ListAccess& access, const TypeOps& item,
                     std::string (*typeName)(), const DecodeContext& ctx);
OJson EncodeListJson(const void* list, const ListAccess& access, const TypeOps& item);

error DecodeMapYaml(const YAML::Node& n, void* map, const MapAccess& access, const TypeOps& item,
                    std::string (*typeName)(), const DecodeContext& ctx);
YamlOut EncodeMapYaml(const void* map, const MapAccess& access, const TypeOps& item, bool flow);
error DecodeMapJson(const Json& j, void* map, const MapAccess& access, const TypeOps& item,
                    std::string (*typeName)(), const DecodeContext& ctx);
OJson EncodeMapJson(const void* map, const MapAccess& access, const TypeOps& item);

template <class T>
struct Codec<std::optional<T>> {
  static constexpr bool kNullClears = true;
  static std::string TypeName() { return "*" + Codec<T>::TypeName(); }
  static error FromYaml(const YAML::Node& n, std::optional<T>& out, const DecodeContext& ctx) {
    if (!out) out.emplace();
    return OpsOf<T>()->decodeYaml(n, &*out, ctx);
  }
  static YamlOut ToYaml(const std::optional<T>& v, bool flow) {
    return v ? OpsOf<T>()->encodeYaml(&*v, flow) : YamlOut::Null();
  }
  static bool IsZero(const std::optional<T>& v) { return !v.has_value(); }
  static error FromJson(const Json& j, std::optional<T>& out, const DecodeContext& ctx) {
    if (j.is_null()) {
      out.reset();
      return nullptr;
    }
    if (!out) out.emplace();
    return OpsOf<T>()->decodeJson(j, &*out, ctx);
  }
  static OJson ToJson(const std::optional<T>& v) { return v ? OpsOf<T>()->encodeJson(&*v) : OJson(nullptr); }
  static bool IsZeroJson(const std::optional<T>& v) { return !v.has_value(); }
};

template <class T>
struct Codec<std::vector<T>> {
  using List = std::vector<T>;
  static constexpr bool kNullClears = true;
  static std::string TypeName() { return "[]" + Codec<T>::TypeName(); }
  static const ListAccess& Access() {
    static constexpr ListAccess access{
        [](const void* l) { return static_cast<const List*>(l)->size(); },
        [](void* l, size_t n) { *static_cast<List*>(l) = List(n); },
        [](void* l, size_t i) -> void* { return &(*static_cast<List*>(l))[i]; },
        [](void* l) { static_cast<List*>(l)->clear(); },
    };
    return access;
  }
  static error FromYaml(const YAML::Node& n, List& out, const DecodeContext& ctx) {
    return DecodeListYaml(n, &out, Access(), *OpsOf<T>(), &TypeName, ctx);
  }
  static YamlOut ToYaml(const List& v, bool flow) { return EncodeListYaml(&v, Access(), *OpsOf<T>(), flow); }
  static bool IsZero(const List& v) { return v.empty(); }
  static error FromJson(const Json& j, List& out, const DecodeContext& ctx) {
    return DecodeListJson(j, &out, Access(), *OpsOf<T>(), &TypeName, ctx);
  }
  static OJson ToJson(const List& v) { return EncodeListJson(&v, Access(), *OpsOf<T>()); }
  static bool IsZeroJson(const List& v) { return v.empty(); }
};

template <class T, class Cmp>
struct Codec<std::map<std::string, T, Cmp>> {
  using Map = std::map<std::string, T, Cmp>;
  static constexpr bool kNullClears = true;
  static std::string TypeName() { return "map[string]" + Codec<T>::TypeName(); }
  static const MapAccess& Access() {
    static constexpr MapAccess access{
        [](const void* m, void* sink, void (*visit)(void*, const std::string&, const void*)) {
          for (const auto& [k, v] : *static_cast<const Map*>(m)) visit(sink, k, &v);
        },
        [](void* m, const std::string& key) -> void* {
          T& slot = (*static_cast<Map*>(m))[key];
          slot = T{};
          return &slot;
        },
        [](void* m) { static_cast<Map*>(m)->clear(); },
    };
    return access;
  }
  static error FromYaml(const YAML::Node& n, Map& out, const DecodeContext& ctx) {
    return DecodeMapYaml(n, &out, Access(), *OpsOf<T>(), &TypeName, ctx);
  }
  static YamlOut ToYaml(const Map& v, bool flow) { return EncodeMapYaml(&v, Access(), *OpsOf<T>(), flow); }
  static bool IsZero(const Map& v) { return v.empty(); }
  static error FromJson(const Json& j, Map& out, const DecodeContext& ctx) {
    return DecodeMapJson(j, &out, Access(), *OpsOf<T>(), &TypeName, ctx);
  }
  static OJson ToJson(const Map& v) { return EncodeMapJson(&v, Access(), *OpsOf<T>()); }
  static bool IsZeroJson(const Map& v) { return v.empty(); }
};

// ---- records ----

// The record codecs over a record's field table (yaml_json_schema.cpp).
error DecodeRecordYaml(const YAML::Node& n, void* record, std::string_view name, std::span<const FieldDesc> fields,
                       const DecodeContext& ctx);
YamlOut EncodeRecordYaml(const void* record, std::span<const FieldDesc> fields, bool flow);
bool IsZeroRecord(const void* record, std::span<const FieldDesc> fields);
error DecodeRecordJson(const Json& j, void* record, std::string_view name, std::span<const FieldDesc> fields,
                       const DecodeContext& ctx);
OJson EncodeRecordJson(const void* record, std::span<const FieldDesc> fields);

template <class R>
struct RecordCodec {
  static std::string TypeName() { return std::string(RecordSchema<R>::Name()); }
  static error FromYaml(const YAML::Node& n, R& out, const DecodeContext& ctx) {
    return DecodeRecordYaml(n, &out, RecordSchema<R>::Name(), RecordSchema<R>::Fields(), ctx);
  }
  static YamlOut ToYaml(const R& v, bool flow) { return EncodeRecordYaml(&v, RecordSchema<R>::Fields(), flow); }
  static bool IsZero(const R& v) { return IsZeroRecord(&v, RecordSchema<R>::Fields()); }
  static error FromJson(const Json& j, R& out, const DecodeContext& ctx) {
    return DecodeRecordJson(j, &out, RecordSchema<R>::Name(), RecordSchema<R>::Fields(), ctx);
  }
  static OJson ToJson(const R& v) { return EncodeRecordJson(&v, RecordSchema<R>::Fields()); }
  // A record held by value is never left out of JSON.
  static bool IsZeroJson(const R&) { return false; }
};

template <SchemaRecord R>
struct Codec<R> : RecordCodec<R> {};

// ---- documents ----

error DecodeYamlText(std::string_view text, void* out, const TypeOps& ops, const DecodeContext& ctx);
std::string EncodeYamlText(const void* value, const TypeOps& ops);
error DecodeJsonText(std::string_view text, void* out, const TypeOps& ops, const DecodeContext& ctx);
std::string EncodeJsonText(const void* value, const TypeOps& ops, int indent);

template <class T>
error FromYamlText(std::string_view text, T& out, const DecodeContext& ctx) {
  return DecodeYamlText(text, &out, *OpsOf<T>(), ctx);
}

template <class T>
std::string ToYamlText(const T& value) {
  return EncodeYamlText(&value, *OpsOf<T>());
}

template <class T>
error FromJsonText(std::string_view text, T& out, const DecodeContext& ctx) {
  return DecodeJsonText(text, &out, *OpsOf<T>(), ctx);
}

template <class T>
std::string ToJsonText(const T& value, int indent = -1) {
  return EncodeJsonText(&value, *OpsOf<T>(), indent);
}

}  // namespace quorvex::support::schema
