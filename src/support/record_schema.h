// The schema of a record: its fields, each with its keys, flags and where it
// sits. One table per record drives every encoding of it, so the formats
// cannot drift apart. A record read and written as JSON only declares:
//
//   template <> struct support::schema::RecordSchema<Version> {
//     static std::string_view Name() { return "Version"; }
//     static std::span<const FieldDesc> Fields() {
//       static constexpr FieldDesc kFields[] = {
//           JsonField<&Version::Name>("name", kOmitEmpty),
//           JsonField<&Version::Min>("min", kTrimSpace)};
//       return kFields;
//     }
//   };
//
// and is decoded with FromServiceJson or FromUserJson (json_codec.h), as the
// text comes from the service or the user's side. A record that the job file
// also holds declares its fields with Field (yaml_codec.h), which gives each
// field a YAML key as well. Light: no parser headers.
#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/context.h"
#include "support/input_limits.h"

namespace quorvex::support {

// What a reader of JSON text does with a lone surrogate escape or ill-formed
// UTF-8 inside a string. Every reader of JSON text names its choice: none is
// made for it, so a new reader of the user's bytes cannot rewrite them by
// leaving the choice out.
enum class IllFormedText {
  kReplace,  // read as U+FFFD: the service's answers are read whatever they hold
  kRefuse,   // a syntax error naming its line: files the user writes
};

// What decoders may need from outside the document.
struct DecodeContext {
  // Where `${NAME}` references are looked up; when empty, the decoders that
  // resolve references read the process environment.
  std::function<std::optional<std::string>(std::string_view)> lookupEnv;
  // The deepest nesting of lists and maps a JSON document may have; a reader
  // whose records are legitimately deeper (a discovery tree) raises it.
  int maxNesting = kMaxNestingDepth;
  // Reading ends with this context's error once it is done.
  Context stop{};
};

namespace schema {

enum FieldFlags : unsigned {
  kWritten = 0,
  kOmitEmptyYaml = 1u << 0,  // left out of YAML at its zero value
  kOmitEmptyJson = 1u << 1,  // left out of JSON at its zero value
  kOmitEmpty = kOmitEmptyYaml | kOmitEmptyJson,
  kFlow = 1u << 2,       // lists (and maps) in flow style: [a, b]
  kRestYaml = 1u << 3,   // YAML: every key that no other field takes lands in this map
  kTrimSpace = 1u << 4,  // a text kept without leading and trailing (Unicode) white space when read
  // JSON: an empty list or map is written as null, the form the service
  // knows for a list that was never set (request bodies); YAML keeps "[]".
  kNullWhenEmptyJson = 1u << 5,
};

// The operations of one member type in each format (json_codec.h,
// yaml_codec.h).
struct JsonOps;
struct YamlOps;

// One field of a record.
struct FieldDesc {
  std::string_view yamlKey;  // empty for a field that only JSON carries
  std::string_view jsonKey;
  unsigned flags = 0;
  void* (*member)(void* record);
  const JsonOps* json;
  const YamlOps* yaml;  // null for a field that only JSON carries
};

// The field's member inside `record`.
inline void* Member(const FieldDesc& f, void* record) {
  return f.member(record);
}
inline const void* Member(const FieldDesc& f, const void* record) {
  return f.member(const_cast<void*>(record));
}

// Specialised by every record: Name() (its type name in error texts) and
// Fields().
template <class R>
struct RecordSchema;

template <class R>
concept SchemaRecord = requires {
  { RecordSchema<R>::Fields() } -> std::convertible_to<std::span<const FieldDesc>>;
};

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};

// The member of `record` that a pointer to member names. R may be given when
// the member is inherited from a base record, whose fields then sit in the
// derived record's own mapping.
template <auto M, class R = typename MemberOf<decltype(M)>::Record>
void* MemberAt(void* record) {
  return &(static_cast<R*>(record)->*M);
}

}  // namespace schema
}  // namespace quorvex::support
