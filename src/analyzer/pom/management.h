// A POM's managed dependencies: the first entry per name, found by name.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "analyzer/pom/pom_xml.h"

namespace quorvex::pom {

class Management {
 public:
  Management() = default;
  // The entries of each list in turn, the first per name kept.
  static Management Merged(std::vector<PomDependency> first, const std::vector<PomDependency>& second);

  // Adds `entry` unless an entry of its name is there already.
  void Add(PomDependency entry);
  // The entry named `name` ("group:artifact"), or nullptr.
  const PomDependency* Find(const std::string& name) const;
  // In the order they were added.
  const std::vector<PomDependency>& Entries() const { return entries_; }

 private:
  std::vector<PomDependency> entries_;
  std::unordered_map<std::string, size_t> byName_;
};

}  // namespace quorvex::pom
