#include "support/json_node.h"

#include "support/encoding.h"
#include "support/strings.h"

namespace quorvex::support {

std::string JsonParseErrorText(const std::exception& e) {
  // The parser's text ends with the input it last read; a document may hold
  // secrets, so that part never reaches a message.
  std::string text = e.what();
  if (auto id = text.find("] "); text.starts_with("[json.exception.") && id != std::string::npos) {
    text.erase(0, id + 2);
  }
  if (auto read = text.find("; last read"); read != std::string::npos) text.erase(read);
  return text;
}

namespace {

// The characters a JSON text writes as escapes beyond the C0 controls: DEL
// and the wide controls (C1, the line and paragraph separators, the
// bidirectional and other format controls), so that a reader gets the text
// back and a console that shows the file obeys none of them.
bool JsonWritesEscaped(std::string_view text, size_t i, size_t& length, char32_t& code) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    code = b;
    return b == 0x7F;
  }
  code = RuneAt(text, i, length);
  return code != kStrayByte && IsWideControl(code);
}

}  // namespace

std::string DumpJson(const nlohmann::ordered_json& node, int indent) {
  const std::string text = node.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The dump is well-formed UTF-8 and holds characters beyond ASCII only
  // inside its strings, where an escape stands for the same character.
  std::string out;
  bool escaped = false;
  size_t copied = 0;
  for (size_t i = 0, length = 1; i < text.size(); i += length) {
    length = 1;
    char32_t code = 0;
    if (!JsonWritesEscaped(text, i, length, code)) continue;
    if (!escaped) out.reserve(text.size() + 16);
    escaped = true;
    out.append(text, copied, i - copied);
    AppendUnicodeEscape(out, code);
    copied = i + length;
  }
  if (!escaped) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

const nlohmann::ordered_json* FindMemberFold(const nlohmann::ordered_json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const nlohmann::ordered_json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFold(it.key(), key)) found = &it.value();
  }
  return found;
}

std::string JsonKindName(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "array";
    default: return "object";
  }
}

Value JsonToValue(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean: return Value(value.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      auto u = value.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<int64_t>(u));
      return Value(static_cast<double>(u));
    }
    case nlohmann::json::value_t::number_float: return Value(value.get<double>());
    case nlohmann::json::value_t::string: return Value(value.get<std::string>());
    case nlohmann::json::value_t::array: {
      Value::List list;
      for (const auto& item : value) list.push_back(JsonToValue(item));
      return Value(std::move(list));
    }
    case nlohmann::json::value_t::object: {
      Value::Map map;
      for (auto it = value.begin(); it != value.end(); ++it) map[it.key()] = JsonToValue(it.value());
      return Value(std::move(map));
    }
    default: return Value();
  }
}

nlohmann::ordered_json ValueToJson(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return value.AsBool();
    case Value::Kind::Int: return value.AsInt();
    case Value::Kind::Uint: return value.AsUint();
    case Value::Kind::Float: return value.AsFloat();
    case Value::Kind::String: return value.AsString();
    case Value::Kind::List: {
      auto out = nlohmann::ordered_json::array();
      for (const auto& item : value.AsList()) out.push_back(ValueToJson(item));
      return out;
    }
    case Value::Kind::Map: {
      // The map's names are distinct: each member is appended, not looked up.
      auto out = nlohmann::ordered_json::object();
      auto& members =
          static_cast<nlohmann::ordered_json::object_t::Container&>(out.get_ref<nlohmann::ordered_json::object_t&>());
      members.reserve(value.AsMap().size());
      for (const auto& [k, v] : value.AsMap()) members.emplace_back(k, ValueToJson(v));
      return out;
    }
  }
  return nullptr;
}

}  // namespace quorvex::support
