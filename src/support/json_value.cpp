/*
 * Implements AnyValue and its bridge to nlohmann JSON. ParseJson parses text into an ordered_json
 * node and converts it recursively with ToAny, and ToJson converts back with AnyToJson and dumps
 * it. AnyValue keeps one member per kind beside a kind tag. The reference accessors return shared
 * empty constants for a value of another kind, so the references they hand out stay valid. String
 * gives a text form, with floats going through FormatFloat.
 */
#include "support/json_value.h"

#include <charconv>
#include <cmath>

#include "support/json_node.h"
#include "support/strings.h"

namespace quorvex::support {

namespace {
// Static empties give AsString, AsList and AsMap something lasting to return for a value of
// another kind.
const std::string kEmptyString;
const AnyValue::List kEmptyList;
const AnyValue::Map kEmptyMap;

// A template over both json flavours, so ordered and unordered nodes convert alike; null and every
// type not listed become a null AnyValue.
template <class J>
AnyValue ToAny(const J& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return AnyValue(value.template get<bool>());
    case nlohmann::json::value_t::number_integer:
      return AnyValue(value.template get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      auto u = value.template get<uint64_t>();
      // Unsigned values that fit int64 stay integers; larger ones, e.g. 18446744073709551615,
      // become doubles and may lose exact digits.
      if (u <= static_cast<uint64_t>(INT64_MAX)) return AnyValue(static_cast<int64_t>(u));
      return AnyValue(static_cast<double>(u));
    }
    case nlohmann::json::value_t::number_float:
      return AnyValue(value.template get<double>());
    case nlohmann::json::value_t::string:
      return AnyValue(value.template get<std::string>());
    case nlohmann::json::value_t::array: {
      AnyValue::List list;
      for (const auto& item : value) list.push_back(ToAny(item));
      return AnyValue(std::move(list));
    }
    case nlohmann::json::value_t::object: {
      AnyValue::Map map;
      // AnyValue::Map sorts its keys, so the source order of an ordered_json object is not kept.
      for (auto it = value.begin(); it != value.end(); ++it) map[it.key()] = ToAny(it.value());
      return AnyValue(std::move(map));
    }
    default:
      return AnyValue();
  }
}
}  // namespace

AnyValue::AnyValue(const std::vector<std::string>& texts) : kind_(Kind::List) {
  // Each text becomes one String element.
  for (const auto& t : texts) list_.emplace_back(t);
}

const std::string& AnyValue::AsString() const { return kind_ == Kind::String ? string_ : kEmptyString; }
const AnyValue::List& AnyValue::AsList() const { return kind_ == Kind::List ? list_ : kEmptyList; }
const AnyValue::Map& AnyValue::AsMap() const { return kind_ == Kind::Map ? map_ : kEmptyMap; }

AnyValue::List& AnyValue::MutableList() {
  // Any other kind, not only null, is replaced by an empty list, and the held value is dropped.
  if (kind_ != Kind::List) *this = AnyValue(List{});
  return list_;
}

AnyValue::Map& AnyValue::MutableMap() {
  // As MutableList: a value of any other kind becomes an empty map first.
  if (kind_ != Kind::Map) *this = AnyValue(Map{});
  return map_;
}

const AnyValue* AnyValue::Find(std::string_view key) const {
  if (kind_ != Kind::Map) return nullptr;
  // The transparent comparator of Map lets find take the string_view without building a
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
  // Zero and magnitudes from 1e-4 up to below 1e21 use fixed form; to_chars without a precision
  // gives the shortest text that reads back exactly, e.g. 1e20 prints all 21 digits and 1e21
  // prints "1e21" before the fix-up below.
  if (mag != 0 && (mag < 1e-4 || mag >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  }
  std::string text(buf, r.ptr);
  // Two-digit exponents with a sign, like "1e+21".
  auto e = text.find('e');
  if (e != std::string::npos) {
    std::string mant = text.substr(0, e);
    std::string exp = text.substr(e + 1);
    char sign = '+';
    // Ensures a sign and at least two exponent digits, e.g. "e5" becomes "e+05" and "e-7" becomes
    // "e-07".
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      sign = exp[0];
      exp.erase(0, 1);
    }
    if (exp.size() < 2) exp.insert(0, "0");
    text = mant + "e" + sign + exp;
  }
  return text;
}

std::string AnyValue::String() const {
  switch (kind_) {
    case Kind::Null:
      return "<nil>";
    case Kind::Bool:
      return bool_ ? "true" : "false";
    case Kind::Int:
      return std::to_string(int_);
    case Kind::Float:
      return FormatFloat(float_);
    case Kind::String:
      return string_;
    case Kind::List: {
      std::string out = "[";
      for (size_t i = 0; i < list_.size(); ++i) {
        // Elements are separated by single blanks, and nested lists and maps recurse through
        // String.
        if (i) out += ' ';
        out += list_[i].String();
      }
      return out + "]";
    }
    case Kind::Map: {
      std::string out = "map[";
      bool first = true;
      // Map iteration is sorted, so the text lists keys in ascending order.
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

bool AnyValue::operator==(const AnyValue& other) const {
  // Different kinds never compare equal, so Int 1 and Float 1.0 differ.
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return bool_ == other.bool_;
    case Kind::Int:
      return int_ == other.int_;
    case Kind::Float:
      // Plain double comparison, so a NaN value is unequal even to itself.
      return float_ == other.float_;
    case Kind::String:
      return string_ == other.string_;
    case Kind::List:
      return list_ == other.list_;
    case Kind::Map:
      return map_ == other.map_;
  }
  return false;
}

Result<nlohmann::ordered_json> ParseJsonNode(std::string_view text) {
  try {
    // Parse failures arrive as nlohmann exceptions and become an error result whose text starts
    // with "invalid JSON: ".
    return nlohmann::ordered_json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return New(std::string("invalid JSON: ") + e.what());
  }
}

const nlohmann::ordered_json* FindMemberFold(const nlohmann::ordered_json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const nlohmann::ordered_json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    // Scanning continues after a match, so when several keys match without regard to case, the
    // last one is returned.
    if (EqualFold(it.key(), key)) found = &it.value();
  }
  return found;
}

std::string JsonKindName(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "number";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "array";
    default:
      // Objects and every remaining type, such as binary or discarded, are named "object".
      return "object";
  }
}

AnyValue JsonToAny(const nlohmann::json& value) { return ToAny(value); }
AnyValue JsonToAny(const nlohmann::ordered_json& value) { return ToAny(value); }

nlohmann::ordered_json AnyToJson(const AnyValue& value) {
  switch (value.kind()) {
    case AnyValue::Kind::Null:
      return nullptr;
    case AnyValue::Kind::Bool:
      return value.AsBool();
    case AnyValue::Kind::Int:
      return value.AsInt();
    case AnyValue::Kind::Float:
      return value.AsFloat();
    case AnyValue::Kind::String:
      return value.AsString();
    case AnyValue::Kind::List: {
      auto out = nlohmann::ordered_json::array();
      for (const auto& item : value.AsList()) out.push_back(AnyToJson(item));
      return out;
    }
    case AnyValue::Kind::Map: {
      auto out = nlohmann::ordered_json::object();
      // The AnyValue map is sorted, so the object gets its keys in ascending order.
      for (const auto& [k, v] : value.AsMap()) out[k] = AnyToJson(v);
      return out;
    }
  }
  return nullptr;
}

Result<AnyValue> ParseJson(std::string_view text) {
  auto node = ParseJsonNode(text);
  // A parse error is passed on unchanged; only a parsed node is converted.
  if (!node.ok()) return node.err();
  return JsonToAny(*node);
}

// nlohmann's dump throws on a string that is not valid UTF-8.
std::string ToJson(const AnyValue& value, int indent) { return AnyToJson(value).dump(indent); }

}  // namespace quorvex::support
