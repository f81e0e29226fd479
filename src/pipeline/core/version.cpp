#include "pipeline/core/version.h"

#include <nlohmann/json.hpp>

#include "support/format.h"
#include "support/strings.h"

namespace quorvex::core {

using support::EqualFold;
namespace {

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes one UTF-8 sequence at `s[i]`; `len` gets its length (1 for a byte
// that starts no valid sequence, which is then never white space).
char32_t DecodeAt(std::string_view s, size_t i, size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b < 0x80) return b;
  int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) return 0xFFFD;
  char32_t c = b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    auto n = static_cast<unsigned char>(s[i + k]);
    if ((n & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (n & 0x3F);
  }
  len = static_cast<size_t>(extra) + 1;
  return c;
}

// Removes leading and trailing white space, Unicode white space included.
std::string TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len;
    if (!IsUnicodeSpace(DecodeAt(s, start, len))) break;
    start += len;
  }
  size_t end = start;
  for (size_t i = start; i < s.size();) {
    size_t len;
    bool space = IsUnicodeSpace(DecodeAt(s, i, len));
    i += len;
    if (!space) end = i;
  }
  return std::string(s.substr(start, end - start));
}

// The text of the member a field named `key` takes (the last match in any
// mix of case). Null or absent: empty. Another kind: an error.
support::error TakeText(const nlohmann::json& object, std::string_view key, std::string& out) {
  const nlohmann::json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (EqualFold(it.key(), key)) found = &it.value();
  out.clear();
  if (!found || found->is_null()) return nullptr;
  if (!found->is_string())
    return support::Errorf("json: cannot unmarshal %s into field %s of type string", std::string(found->type_name()),
                           std::string(key));
  out = found->get<std::string>();
  return nullptr;
}

}  // namespace

support::error Version::UnmarshalJSON(std::string_view data) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(data.begin(), data.end());
  } catch (const nlohmann::json::exception& e) {
    return support::New(e.what());
  }
  if (!doc.is_object() && !doc.is_null())
    return support::Errorf("json: cannot unmarshal %s into a version record", std::string(doc.type_name()));
  if (doc.is_null()) return nullptr;  // a JSON null leaves the record as it was

  // Decode into a plain copy first so that a failure leaves this record unchanged.
  Version decoded;
  if (auto err = TakeText(doc, "name", decoded.Name)) return err;
  if (auto err = TakeText(doc, "min", decoded.Min)) return err;
  if (auto err = TakeText(doc, "max", decoded.Max)) return err;
  Name = std::move(decoded.Name);
  Min = TrimSpace(decoded.Min);
  Max = TrimSpace(decoded.Max);
  return nullptr;
}

std::string Version::MarshalJSON() const {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  if (!Name.empty()) doc["name"] = Name;
  doc["min"] = Min;
  doc["max"] = Max;
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Version::String() const { return "{Name:" + Name + " Min:" + Min + " Max:" + Max + "}"; }

}  // namespace quorvex::core
