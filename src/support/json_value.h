// AnyValue: a dynamic value as the job file and the service's answers carry it
// where a key holds "any value": null, a boolean, an integer, a float, a text,
// a list or a mapping. Mappings keep their keys sorted, which is the order in
// which generic maps are written to YAML and JSON.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace quorvex::support {

class AnyValue {
 public:
  enum class Kind { Null, Bool, Int, Float, String, List, Map };
  using List = std::vector<AnyValue>;
  using Map = std::map<std::string, AnyValue, std::less<>>;

  AnyValue() = default;
  AnyValue(std::nullptr_t) {}
  AnyValue(bool v) : kind_(Kind::Bool), bool_(v) {}
  AnyValue(int v) : kind_(Kind::Int), int_(v) {}
  AnyValue(int64_t v) : kind_(Kind::Int), int_(v) {}
  AnyValue(double v) : kind_(Kind::Float), float_(v) {}
  AnyValue(const char* v) : kind_(Kind::String), string_(v) {}
  AnyValue(std::string v) : kind_(Kind::String), string_(std::move(v)) {}
  AnyValue(std::string_view v) : kind_(Kind::String), string_(v) {}
  AnyValue(List v) : kind_(Kind::List), list_(std::move(v)) {}
  AnyValue(Map v) : kind_(Kind::Map), map_(std::move(v)) {}
  AnyValue(const std::vector<std::string>& texts);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsBool() const { return kind_ == Kind::Bool; }
  bool IsInt() const { return kind_ == Kind::Int; }
  bool IsFloat() const { return kind_ == Kind::Float; }
  bool IsString() const { return kind_ == Kind::String; }
  bool IsList() const { return kind_ == Kind::List; }
  bool IsMap() const { return kind_ == Kind::Map; }

  // Accessors of the held value; each returns the zero value of its kind when
  // the value is of another kind.
  bool AsBool() const { return kind_ == Kind::Bool && bool_; }
  int64_t AsInt() const { return kind_ == Kind::Int ? int_ : 0; }
  double AsFloat() const { return kind_ == Kind::Float ? float_ : 0; }
  const std::string& AsString() const;
  const List& AsList() const;
  const Map& AsMap() const;

  // The list or map held, turning a null value into an empty one first.
  List& MutableList();
  Map& MutableMap();

  // The entry `key` of a map value, or nullptr.
  const AnyValue* Find(std::string_view key) const;

  // The value's default text form: "<nil>" for null, "true"/"false", numbers
  // in their shortest exact form, a text as is, lists as "[a b]" and maps as
  // "map[k:v]".
  std::string String() const;

  bool operator==(const AnyValue& other) const;

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  int64_t int_ = 0;
  double float_ = 0;
  std::string string_;
  List list_;
  Map map_;
};

// The shortest text that reads back as the same double ("0.1", "1e+21", "100").
std::string FormatFloat(double value);

// Parses a JSON document into an AnyValue; integers stay exact.
Result<AnyValue> ParseJson(std::string_view text);

// Writes a value as JSON; map keys come out in ascending order. indent < 0
// writes one line, otherwise each level is indented by that many blanks.
std::string ToJson(const AnyValue& value, int indent = -1);

}  // namespace quorvex::support
