/*
 * Implements the out-of-line members of Value: the unsigned constructor that picks one kind per
 * whole number, accessors that fall back to shared empty objects, mutable accessors that reset a
 * value of another kind, map lookup, the text form built by String with FormatFloat, and
 * kind-by-kind equality.
 */
#include "support/value.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace quorvex::support {

namespace {
// These live for the whole program, so AsString, AsList and AsMap can return a reference even when
// the kind differs, and that reference never dangles.
const std::string kEmptyString;
const Value::List kEmptyList;
const Value::Map kEmptyMap;
}  // namespace

Value::Value(uint64_t v) {
  // Example: uint64_t{5} becomes Int 5 and equals Value(int64_t{5}); 2^63 exceeds the signed range
  // and stays Uint.
  if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    kind_ = Kind::Int;
    int_ = static_cast<int64_t>(v);
  } else {
    kind_ = Kind::Uint;
    uint_ = v;
  }
}

Value::Value(const std::vector<std::string>& texts) : kind_(Kind::List) {
  for (const auto& t : texts) list_.emplace_back(t);
}

const std::string& Value::AsString() const {
  return kind_ == Kind::String ? string_ : kEmptyString;
}
const Value::List& Value::AsList() const {
  return kind_ == Kind::List ? list_ : kEmptyList;
}
const Value::Map& Value::AsMap() const {
  return kind_ == Kind::Map ? map_ : kEmptyMap;
}

Value::List& Value::MutableList() {
  // Assigning a fresh value drops the old contents, so a Value holding "x" becomes an empty list;
  // a value already of this kind keeps its entries.
  if (kind_ != Kind::List) *this = Value(List{});
  return list_;
}

Value::Map& Value::MutableMap() {
  if (kind_ != Kind::Map) *this = Value(Map{});
  return map_;
}

const Value* Value::Find(std::string_view key) const {
  if (kind_ != Kind::Map) return nullptr;
  // The map's std::less<> comparator lets a string_view key be looked up without building a
  // std::string.
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Exponent form only for very large or small magnitudes, as %v prints floats.
  double mag = std::fabs(value);
  char buf[64];
  std::to_chars_result r;
  // Zero takes the fixed branch. Example: 0.00001 and 1e21 print in exponent form, while 0.0001
  // and 1e20 print in fixed form.
  if (mag != 0 && (mag < 1e-4 || mag >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  }
  std::string text(buf, r.ptr);
  // Two-digit exponents with a sign, like "1e+21".
  auto e = text.find('e');
  // Example: "1e5" splits into mantissa "1", sign '+' and exponent "5", padded to "05", giving
  // "1e+05"; "1e-21" keeps its '-' sign.
  if (e != std::string::npos) {
    std::string mant = text.substr(0, e);
    std::string exp = text.substr(e + 1);
    char sign = '+';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      sign = exp[0];
      exp.erase(0, 1);
    }
    if (exp.size() < 2) exp.insert(0, "0");
    text = mant + "e" + sign + exp;
  }
  return text;
}

std::string Value::String() const {
  switch (kind_) {
    case Kind::Null: return "<nil>";
    case Kind::Bool: return bool_ ? "true" : "false";
    // Only values above the int64 range reach here, because the constructor stores smaller ones as
    // Int.
    case Kind::Int: return std::to_string(int_);
    case Kind::Uint: return std::to_string(uint_);
    case Kind::Float: return FormatFloat(float_);
    case Kind::String: return string_;
    case Kind::List: {
      std::string out = "[";
      // Items are joined by single spaces and nested values recurse, so a list of "x" and 2 prints
      // "[x 2]".
      for (size_t i = 0; i < list_.size(); ++i) {
        if (i) out += ' ';
        out += list_[i].String();
      }
      return out + "]";
    }
    case Kind::Map: {
      std::string out = "map[";
      bool first = true;
      // The std::map iterates in sorted key order, so {b:1, a:true} prints "map[a:true b:1]".
      for (const auto& [k, v] : map_) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + v.String();
      }
      return out + "]";
    }
  }
  return {};
}

bool Value::operator==(const Value& other) const {
  // Different kinds are never equal, so Int 1 and Float 1.0 differ.
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return bool_ == other.bool_;
    case Kind::Int: return int_ == other.int_;
    case Kind::Uint: return uint_ == other.uint_;
    // NaN compares unequal to itself here.
    case Kind::Float: return float_ == other.float_;
    case Kind::String: return string_ == other.string_;
    case Kind::List: return list_ == other.list_;
    case Kind::Map: return map_ == other.map_;
  }
  return false;
}

}  // namespace quorvex::support
