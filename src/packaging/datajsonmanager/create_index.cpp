#include <map>

#include "packaging/datajsonmanager/datajsonmanager.h"
#include "support/format.h"

namespace quorvex::datajsonmanager {

namespace {

// The group an entry falls in: a text as it is, a number in its plain decimal
// form (1, "1" and 1.0 are one group); anything else, or no value, the empty
// text.
std::string GroupOf(const support::JsonData& entry, const std::string& index) {
  const support::JsonData* value = entry.Find(index);
  if (value == nullptr) return {};
  if (value->kind == support::JsonData::Kind::String) return value->text;
  if (value->kind == support::JsonData::Kind::Number) return support::PlainNumberText(*value);
  return {};
}

}  // namespace

support::error dataJSONManager::CreateIndex(std::vector<support::JsonData>& entries, const std::string& index) {
  std::vector<std::string> groups;
  groups.reserve(entries.size());
  std::map<std::string, int64_t> sizes;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].IsObject()) {
      return support::Errorf("data json entry %d is not an object", static_cast<int64_t>(i));
    }
    groups.push_back(GroupOf(entries[i], index));
    ++sizes[groups.back()];
  }
  std::map<std::string, int64_t> seen;
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].members.insert_or_assign(kGroupSizeField, support::JsonData::Integer(sizes[groups[i]]));
    entries[i].members.insert_or_assign(kGroupIndexField, support::JsonData::Integer(seen[groups[i]]++));
  }
  return nullptr;
}

}  // namespace quorvex::datajsonmanager
