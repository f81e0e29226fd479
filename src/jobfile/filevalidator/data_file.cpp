/*
 * Decodes a data file's JSON into a list of member maps and encodes such a list back as one
 * compact JSON array. ParseDataEntries runs the generic JSON parser, then checks the shape item by
 * item, and KindName names the offending kind in the error text. EncodeDataEntries joins each
 * object's compact encoding with commas.
 */
#include "jobfile/filevalidator/data_file.h"

#include "support/format.h"

namespace quorvex::filevalidator {

namespace {

using support::JsonData;

const char* KindName(JsonData::Kind kind) {
  switch (kind) {
    case JsonData::Kind::Bool: return "bool";
    case JsonData::Kind::Number: return "number";
    case JsonData::Kind::String: return "string";
    case JsonData::Kind::Array: return "array";
    case JsonData::Kind::Object: return "object";
    // The default branch covers Null and any kind not listed above.
    default: return "null";
  }
}

}  // namespace

support::Result<std::vector<DataEntry>> ParseDataEntries(std::string_view text) {
  auto parsed = support::ParseJsonData(text);
  if (!parsed.ok()) {
    // The data-file check names a too-deep file without the "invalid JSON" prefix.
    if (support::Is(parsed.err(), support::ErrJsonTooDeep)) return support::Errorf("JSON %v", support::ErrJsonTooDeep);
    return parsed.err();
  }
  JsonData& root = *parsed;
  std::vector<DataEntry> entries;
  if (root.kind == JsonData::Kind::Null) return entries;
  if (root.kind != JsonData::Kind::Array) {
    return support::Errorf("json: cannot unmarshal %s into a list of data entries", KindName(root.kind));
  }
  for (auto& item : root.items) {
    // A null item becomes an empty entry, so the entries keep the items' positions: [{"a":1},null]
    // gives two entries.
    if (item.kind == JsonData::Kind::Null) {
      entries.emplace_back();
      continue;
    }
    if (item.kind != JsonData::Kind::Object) {
      return support::Errorf("json: cannot unmarshal %s into a data entry", KindName(item.kind));
    }
    // The members are moved out of the parsed root, which is local and dropped on return.
    entries.push_back(std::move(item.members));
  }
  return entries;
}

std::string EncodeDataEntries(const std::vector<DataEntry>& entries) {
  std::string out = "[";
  bool first = true;
  for (const auto& entry : entries) {
    // A comma goes before every entry but the first; an empty list encodes as "[]".
    if (!first) out.push_back(',');
    first = false;
    out += support::EncodeJsonObjectCompact(entry);
  }
  out.push_back(']');
  return out;
}

}  // namespace quorvex::filevalidator
