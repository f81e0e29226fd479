#include "analyzer/pom/management.h"

namespace quorvex::pom {

Management Management::Merged(std::vector<PomDependency> first, const std::vector<PomDependency>& second) {
  Management out;
  for (auto& entry : first) out.Add(std::move(entry));
  for (const auto& entry : second) out.Add(entry);
  return out;
}

void Management::Add(PomDependency entry) {
  if (byName_.try_emplace(entry.Name(), entries_.size()).second) entries_.push_back(std::move(entry));
}

const PomDependency* Management::Find(const std::string& name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &entries_[it->second];
}

}  // namespace quorvex::pom
