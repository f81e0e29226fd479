// Value: the one dynamic value of the program: a setting read from a file, the
// environment or a flag; a job-file key that holds "any value"; a JSON or YAML
// document read without a record. Null, a boolean, an integer (signed, or
// unsigned above the signed range), a float, a text, a list or a mapping. Mappings keep their keys sorted, which is the
// order in which generic maps are written to YAML and JSON.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::support {

class Value {
 public:
  enum class Kind { Null, Bool, Int, Uint, Float, String, List, Map };
  using List = std::vector<Value>;
  using Map = std::map<std::string, Value, std::less<>>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : kind_(Kind::Bool), bool_(v) {}
  Value(int v) : kind_(Kind::Int), int_(v) {}
  Value(int64_t v) : kind_(Kind::Int), int_(v) {}
  // Kind Int when `v` lies in the signed range, so that each whole number has
  // one form; Uint only above it.
  Value(uint64_t v);
  Value(double v) : kind_(Kind::Float), float_(v) {}
  Value(const char* v) : kind_(Kind::String), string_(v) {}
  Value(std::string v) : kind_(Kind::String), string_(std::move(v)) {}
  Value(std::string_view v) : kind_(Kind::String), string_(v) {}
  Value(List v) : kind_(Kind::List), list_(std::move(v)) {}
  Value(Map v) : kind_(Kind::Map), map_(std::move(v)) {}
  Value(const std::vector<std::string>& texts);

  // Spelled-out constructors for tables of settings, where the kind of each
  // default is the point: Value::Switch(true), Value::Section().
  static Value Text(std::string text) { return Value(std::move(text)); }
  static Value Switch(bool on) { return Value(on); }
  static Value Integer(int64_t n) { return Value(n); }
  static Value Texts(const std::vector<std::string>& items) { return Value(items); }
  static Value Section() { return Value(Map{}); }

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsBool() const { return kind_ == Kind::Bool; }
  bool IsInt() const { return kind_ == Kind::Int; }
  bool IsUint() const { return kind_ == Kind::Uint; }
  bool IsFloat() const { return kind_ == Kind::Float; }
  bool IsString() const { return kind_ == Kind::String; }
  bool IsList() const { return kind_ == Kind::List; }
  bool IsMap() const { return kind_ == Kind::Map; }

  // Accessors of the held value; each returns the zero value of its kind when
  // the value is of another kind.
  bool AsBool() const { return kind_ == Kind::Bool && bool_; }
  int64_t AsInt() const { return kind_ == Kind::Int ? int_ : 0; }
  uint64_t AsUint() const { return kind_ == Kind::Uint ? uint_ : 0; }
  double AsFloat() const { return kind_ == Kind::Float ? float_ : 0; }
  const std::string& AsString() const;
  const List& AsList() const;
  const Map& AsMap() const;

  // The list or map held, turning a value of another kind into an empty one
  // first.
  List& MutableList();
  Map& MutableMap();

  // The entry `key` of a map value, or nullptr.
  const Value* Find(std::string_view key) const;

  // The value's default text form: "<nil>" for null, "true"/"false", numbers
  // in their shortest exact form, a text as is, lists as "[a b]" and maps as
  // "map[k:v]".
  std::string String() const;

  bool operator==(const Value& other) const;

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  std::string string_;
  List list_;
  Map map_;
};

// The shortest text that reads back as the same double ("0.1", "1e+21", "100").
std::string FormatFloat(double value);

}  // namespace quorvex::support
