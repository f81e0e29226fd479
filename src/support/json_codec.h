// The one JSON codec: FromServiceJson and FromUserJson decode a document into
// a record declared with a schema (record_schema.h), a dynamic Value, or a
// list, map or optional of them; ToJson writes one. Reading follows the
// service's conventions: keys match without regard to case (of two keys
// naming one field the later wins), keys that match no field are ignored, a
// null leaves a field as it was (empty in a fresh record) and empties a list,
// map, optional or dynamic value. A value of the wrong kind fails with the one text
// "json: cannot unmarshal <kind> into field <Record>.<key> of type <type>".
//
// Light: the parser stays in json_codec.cpp; types with rules of their own
// specialise JsonCodec<T> and implement it in a .cpp file with json_node.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/error.h"
#include "support/record_schema.h"
#include "support/result.h"
#include "support/value.h"

namespace quorvex::support {
namespace schema {

// Documents are read with their members in document order, so that of two
// keys matching one field the later wins.
using Json = nlohmann::ordered_json;

// A JSON value of the wrong kind for a field.
struct JsonTypeError {
  std::string kind;   // "string", "number", ...
  std::string type;   // the field's type
  std::string field;  // Record.key, when known
  std::string Error() const {
    return "json: cannot unmarshal " + kind + (field.empty() ? "" : " into field " + field) + " of type " + type;
  }
};

// The error for a JSON value `j` that a field of type `type` cannot hold.
error JsonTypeErr(const Json& j, std::string type);

// The JSON operations of one member type, shared by every field of that
// type. The record codecs work through these tables, so each type's codec is
// compiled once however many fields hold it.
struct JsonOps {
  error (*decode)(const Json&, void*, const DecodeContext&);
  void (*encode)(const void*, Json& out);
  bool (*isZero)(const void*);      // left out at this value by kOmitEmptyJson
  void (*trimSpace)(void* member);  // kTrimSpace; null for types that are not texts
};

template <class T, class Enable = void>
struct JsonCodec;

// The trimming of a type whose codec offers one, else null.
template <class T>
constexpr void (*TrimSpaceOf())(void*) {
  if constexpr (requires(T & v) { JsonCodec<T>::TrimSpace(v); }) {
    return [](void* v) { JsonCodec<T>::TrimSpace(*static_cast<T*>(v)); };
  } else {
    return nullptr;
  }
}

template <class T>
inline constexpr JsonOps kJsonOps{
    [](const Json& j, void* v, const DecodeContext& ctx) {
      return JsonCodec<T>::FromJson(j, *static_cast<T*>(v), ctx);
    },
    [](const void* v, Json& out) { JsonCodec<T>::ToJson(*static_cast<const T*>(v), out); },
    [](const void* v) { return JsonCodec<T>::IsZeroJson(*static_cast<const T*>(v)); },
    TrimSpaceOf<T>(),
};

template <class T>
constexpr const JsonOps* JsonOpsOf() {
  return &kJsonOps<T>;
}

// A field that only JSON carries, from a pointer to the member.
template <auto M, class R = typename MemberOf<decltype(M)>::Record>
constexpr FieldDesc JsonField(std::string_view jsonKey, unsigned flags = kWritten) {
  using T = typename MemberOf<decltype(M)>::Type;
  return FieldDesc{{}, jsonKey, flags, &MemberAt<M, R>, JsonOpsOf<T>(), nullptr};
}

// ---- scalars (json_codec.cpp) ----

template <>
struct JsonCodec<std::string> {
  static std::string TypeName() { return "string"; }
  static error FromJson(const Json& j, std::string& out, const DecodeContext&);
  static void ToJson(const std::string& v, Json& out);
  static bool IsZeroJson(const std::string& v) { return v.empty(); }
  static void TrimSpace(std::string& v);
};

template <>
struct JsonCodec<bool> {
  static std::string TypeName() { return "bool"; }
  static error FromJson(const Json& j, bool& out, const DecodeContext&);
  static void ToJson(bool v, Json& out);
  static bool IsZeroJson(bool v) { return !v; }
};

// The integer of a JSON number in [min, max]; no value for a null. `type` names
// the field's type in the error.
Result<std::optional<int64_t>> JsonSigned(const Json& j, int64_t min, int64_t max, const std::string& type);
Result<std::optional<uint64_t>> JsonUnsigned(const Json& j, uint64_t max, const std::string& type);
void EncodeJsonSigned(int64_t v, Json& out);
void EncodeJsonUnsigned(uint64_t v, Json& out);

template <class I>
struct JsonCodec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  // The model's whole numbers are the service's platform-sized integers,
  // which its messages call "int" whatever their width.
  static std::string TypeName() { return "int"; }
  static error FromJson(const Json& j, I& out, const DecodeContext&) {
    if constexpr (std::is_signed_v<I>) {
      QVX_TRY_ASSIGN(auto v, JsonSigned(j, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), TypeName()));
      if (v) out = static_cast<I>(*v);
    } else {
      QVX_TRY_ASSIGN(auto v, JsonUnsigned(j, std::numeric_limits<I>::max(), TypeName()));
      if (v) out = static_cast<I>(*v);
    }
    return nullptr;
  }
  static void ToJson(I v, Json& out) {
    if constexpr (std::is_signed_v<I>) {
      EncodeJsonSigned(v, out);
    } else {
      EncodeJsonUnsigned(v, out);
    }
  }
  static bool IsZeroJson(I v) { return v == 0; }
};

// A 32-bit floating-point number, written in the shortest form that reads
// back as the same float ("66.666664", "100").
template <>
struct JsonCodec<float> {
  static std::string TypeName() { return "float32"; }
  static error FromJson(const Json& j, float& out, const DecodeContext&);
  static void ToJson(float v, Json& out);
  static bool IsZeroJson(float v) { return v == 0; }
};

// A duration, as a whole number of nanoseconds.
template <>
struct JsonCodec<std::chrono::nanoseconds> {
  static std::string TypeName() { return "time.Duration"; }
  static error FromJson(const Json& j, std::chrono::nanoseconds& out, const DecodeContext&);
  static void ToJson(std::chrono::nanoseconds v, Json& out);
  static bool IsZeroJson(std::chrono::nanoseconds v) { return v.count() == 0; }
};

template <>
struct JsonCodec<Value> {
  static std::string TypeName() { return "interface {}"; }
  static error FromJson(const Json& j, Value& out, const DecodeContext&);
  static void ToJson(const Value& v, Json& out);
  static bool IsZeroJson(const Value& v) { return v.IsNull(); }
};

// ---- containers ----
//
// Lists, maps and optional values are read and written by one compiled
// routine each (json_codec.cpp) that reaches the items through their
// JsonOps, so a new item type costs a few small accessors, not another copy
// of the traversal.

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

template <class List>
const ListAccess& ListAccessOf() {
  static constexpr ListAccess access{
      [](const void* l) { return static_cast<const List*>(l)->size(); },
      [](void* l, size_t n) { *static_cast<List*>(l) = List(n); },
      [](void* l, size_t i) -> void* { return &(*static_cast<List*>(l))[i]; },
      [](void* l) { static_cast<List*>(l)->clear(); },
  };
  return access;
}

template <class Map>
const MapAccess& MapAccessOf() {
  static constexpr MapAccess access{
      [](const void* m, void* sink, void (*visit)(void*, const std::string&, const void*)) {
        for (const auto& [k, v] : *static_cast<const Map*>(m)) visit(sink, k, &v);
      },
      [](void* m, const std::string& key) -> void* {
        auto& slot = (*static_cast<Map*>(m))[key];
        slot = typename Map::mapped_type{};
        return &slot;
      },
      [](void* m) { static_cast<Map*>(m)->clear(); },
  };
  return access;
}

error DecodeListJson(const Json& j, void* list, const ListAccess& access, const JsonOps& item,
                     std::string (*typeName)(), const DecodeContext& ctx);
void EncodeListJson(const void* list, const ListAccess& access, const JsonOps& item, Json& out);
error DecodeMapJson(const Json& j, void* map, const MapAccess& access, const JsonOps& item, std::string (*typeName)(),
                    const DecodeContext& ctx);
void EncodeMapJson(const void* map, const MapAccess& access, const JsonOps& item, Json& out);
// Whether the value is a JSON null; sets `out` to null.
bool IsJsonNull(const Json& j);
void SetJsonNull(Json& out);

template <class T>
struct JsonCodec<std::optional<T>> {
  static std::string TypeName() { return "*" + JsonCodec<T>::TypeName(); }
  static error FromJson(const Json& j, std::optional<T>& out, const DecodeContext& ctx) {
    if (IsJsonNull(j)) {
      out.reset();
      return nullptr;
    }
    if (!out) out.emplace();
    return JsonOpsOf<T>()->decode(j, &*out, ctx);
  }
  static void ToJson(const std::optional<T>& v, Json& out) {
    if (v) {
      JsonOpsOf<T>()->encode(&*v, out);
    } else {
      SetJsonNull(out);
    }
  }
  static bool IsZeroJson(const std::optional<T>& v) { return !v.has_value(); }
};

template <class T>
struct JsonCodec<std::vector<T>> {
  using List = std::vector<T>;
  static std::string TypeName() { return "[]" + JsonCodec<T>::TypeName(); }
  static error FromJson(const Json& j, List& out, const DecodeContext& ctx) {
    return DecodeListJson(j, &out, ListAccessOf<List>(), *JsonOpsOf<T>(), &TypeName, ctx);
  }
  static void ToJson(const List& v, Json& out) { EncodeListJson(&v, ListAccessOf<List>(), *JsonOpsOf<T>(), out); }
  static bool IsZeroJson(const List& v) { return v.empty(); }
};

template <class T, class Cmp>
struct JsonCodec<std::map<std::string, T, Cmp>> {
  using Map = std::map<std::string, T, Cmp>;
  static std::string TypeName() { return "map[string]" + JsonCodec<T>::TypeName(); }
  static error FromJson(const Json& j, Map& out, const DecodeContext& ctx) {
    return DecodeMapJson(j, &out, MapAccessOf<Map>(), *JsonOpsOf<T>(), &TypeName, ctx);
  }
  static void ToJson(const Map& v, Json& out) { EncodeMapJson(&v, MapAccessOf<Map>(), *JsonOpsOf<T>(), out); }
  static bool IsZeroJson(const Map& v) { return v.empty(); }
};

// ---- records ----

error DecodeRecordJson(const Json& j, void* record, std::string_view name, std::span<const FieldDesc> fields,
                       const DecodeContext& ctx);
void EncodeRecordJson(const void* record, std::span<const FieldDesc> fields, Json& out);

template <class R>
struct JsonRecordCodec {
  static std::string TypeName() { return std::string(RecordSchema<R>::Name()); }
  static error FromJson(const Json& j, R& out, const DecodeContext& ctx) {
    return DecodeRecordJson(j, &out, RecordSchema<R>::Name(), RecordSchema<R>::Fields(), ctx);
  }
  static void ToJson(const R& v, Json& out) { EncodeRecordJson(&v, RecordSchema<R>::Fields(), out); }
  // A record held by value is never left out of JSON.
  static bool IsZeroJson(const R&) { return false; }
};

template <SchemaRecord R>
struct JsonCodec<R> : JsonRecordCodec<R> {};

// ---- documents ----

error DecodeJsonText(std::string_view text, IllFormedText illFormed, void* out, const JsonOps& ops,
                     const DecodeContext& ctx);
std::string EncodeJsonText(const void* value, const JsonOps& ops, int indent);

// Decodes the JSON document `text` into `out` by the rules above; fields
// whose keys are absent keep their values. A syntax error or a value of the
// wrong kind is returned and leaves `out` as it was. `illFormed` says what a
// lone surrogate escape or ill-formed UTF-8 inside a string is.
template <class T>
error DecodeJsonDocument(std::string_view text, IllFormedText illFormed, T& out, const DecodeContext& ctx) {
  T decoded = out;
  QVX_TRY(DecodeJsonText(text, illFormed, &decoded, *JsonOpsOf<T>(), ctx));
  out = std::move(decoded);
  return nullptr;
}

}  // namespace schema

// The two readers of a JSON document into `out` (see DecodeJsonDocument);
// they differ only in what a lone surrogate escape or ill-formed UTF-8 inside
// a string is, and every reader picks one by name.
//
// Text the service sends is read whatever it holds: such text reads as
// U+FFFD.
template <class T>
error FromServiceJson(std::string_view text, T& out, const DecodeContext& ctx = {}) {
  return schema::DecodeJsonDocument(text, IllFormedText::kReplace, out, ctx);
}

// Text from the user's side (a file the user writes, what a program run over
// the user's project prints, a request a local program sends to the local
// servers) is refused: such text is the syntax error it is, named with its
// line, so the user's bytes are never rewritten into something else.
template <class T>
error FromUserJson(std::string_view text, T& out, const DecodeContext& ctx = {}) {
  return schema::DecodeJsonDocument(text, IllFormedText::kRefuse, out, ctx);
}

// The value as JSON: record keys in declaration order, empties left out where
// the schema says so, generic maps sorted; indent < 0 writes one line.
template <class T>
std::string ToJson(const T& value, int indent = -1) {
  return schema::EncodeJsonText(&value, *schema::JsonOpsOf<T>(), indent);
}

}  // namespace quorvex::support
