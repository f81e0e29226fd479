// A printf-style formatter with the verbs and conventions of message
// templates: %s %d %v %+v %q %w %t %x %X %f %g %e %c %%, with flags, width
// and precision. %v writes a list as "[a b]", a map as "map[k:v]" with its
// keys in ascending order, and a record (FmtValue::Record) as its fields in
// braces, "{a b}"; the parts are separated by one blank. A template given no values is returned unchanged, so a text
// that merely contains "%" can always be passed through safely.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/error.h"

namespace quorvex::support {

// One value handed to the formatter. Built implicitly from the usual types,
// containers of them, errors, and anything with `std::string String() const`.
class FmtValue {
 public:
  enum class Kind { Null, Bool, Int, Uint, Float, String, Error, List, Map, Record };

  // A record: its fields' values in declaration order, without their names.
  static FmtValue Record(std::vector<FmtValue> fields) {
    FmtValue record(nullptr);
    record.kind_ = Kind::Record;
    record.items_ = std::move(fields);
    return record;
  }

  FmtValue(std::nullptr_t) : kind_(Kind::Null) {}
  FmtValue(bool v) : kind_(Kind::Bool), int_(v) {}
  FmtValue(char v) : kind_(Kind::Int), int_(v), typeName_("int32") {}
  template <class I>
  requires(std::is_integral_v<I>&& std::is_signed_v<I> && !std::same_as<I, bool> && !std::same_as<I, char>)
      FmtValue(I v)
      : kind_(Kind::Int), int_(static_cast<int64_t>(v)) {}
  template <class U>
  requires(std::is_integral_v<U>&& std::is_unsigned_v<U> && !std::same_as<U, bool>) FmtValue(U v)
      : kind_(Kind::Uint), uint_(static_cast<uint64_t>(v)) {}
  template <class F>
  requires std::is_floating_point_v<F> FmtValue(F v) : kind_(Kind::Float), float_(static_cast<double>(v)) {}
  FmtValue(const char* v) : FmtValue(v ? std::string(v) : std::string()) {}
  FmtValue(std::string_view v) : kind_(Kind::String), str_(v) {}
  FmtValue(const std::string& v) : kind_(Kind::String), str_(v) {}
  FmtValue(const error& e) : kind_(e ? Kind::Error : Kind::Null), str_(e.Error()), err_(e) {}

  template <class E>
  requires(ErrorValue<E> && !std::same_as<E, error>) FmtValue(const E& e) : FmtValue(error(e)) {}

  template <class S>
  requires(requires(const S& s) {
    { s.String() } -> std::convertible_to<std::string>;
  } && !ErrorValue<S>) FmtValue(const S& s)
      : FmtValue(std::string(s.String())) {}

  template <class T>
  FmtValue(const std::vector<T>& list) : kind_(Kind::List) {
    for (const auto& item : list) items_.emplace_back(FmtValue(item));
  }

  template <class K, class V>
  FmtValue(const std::map<K, V>& map) : kind_(Kind::Map) {
    for (const auto& [k, v] : map) entries_.emplace_back(FmtValue(k), FmtValue(v));
  }

  template <class K, class V>
  FmtValue(const std::unordered_map<K, V>& map) : kind_(Kind::Map) {
    for (const auto& [k, v] : map) entries_.emplace_back(FmtValue(k), FmtValue(v));
  }

  template <class T>
  FmtValue(const T* ptr) : FmtValue(ptr ? FmtValue(*ptr) : FmtValue(nullptr)) {}

  Kind kind() const { return kind_; }
  bool boolValue() const { return int_ != 0; }
  int64_t intValue() const { return int_; }
  uint64_t uintValue() const { return uint_; }
  double floatValue() const { return float_; }
  const std::string& stringValue() const { return str_; }
  const error& errorValue() const { return err_; }
  const std::vector<FmtValue>& items() const { return items_; }
  const std::vector<std::pair<FmtValue, FmtValue>>& entries() const { return entries_; }
  // The type's name as the "%!verb(type=value)" fault texts show it.
  std::string typeName() const;

 private:
  Kind kind_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  std::string str_;
  error err_;
  std::vector<FmtValue> items_;
  std::vector<std::pair<FmtValue, FmtValue>> entries_;
  const char* typeName_ = nullptr;
};

// Formats `tmpl` with `args`. With no args the template comes back unchanged.
std::string SprintfValues(std::string_view tmpl, std::span<const FmtValue> args);

template <class... A>
std::string Sprintf(std::string_view tmpl, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return std::string(tmpl);
  } else {
    const FmtValue values[] = {FmtValue(args)...};
    return SprintfValues(tmpl, values);
  }
}

// The error counterpart of Sprintf: the text is formatted the same way, and the
// first error given for a %w verb becomes the cause the new error wraps.
error ErrorfValues(std::string_view tmpl, std::span<const FmtValue> args);

template <class... A>
error Errorf(std::string_view tmpl, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return New(std::string(tmpl));
  } else {
    const FmtValue values[] = {FmtValue(args)...};
    return ErrorfValues(tmpl, values);
  }
}

// A text in double quotes with control characters, quotes and backslashes
// escaped, as %q writes it.
std::string Quote(std::string_view text);

}  // namespace quorvex::support
