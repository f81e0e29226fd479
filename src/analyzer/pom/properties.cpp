#include "analyzer/pom/properties.h"

#include <string_view>

namespace quorvex::pom {

namespace {

constexpr std::string_view kProject = "project.";

const std::string* FindInherited(const PropertyMap* parent, const Properties& own, const std::string& name) {
  if (auto it = own.find(name); it != own.end()) return &it->second;
  return parent ? parent->Find(name) : nullptr;
}

}  // namespace

const std::string* InheritedProperties::Find(const std::string& name) const {
  return FindInherited(parent_, own_, name);
}

const std::string* PropertyMap::Inherited(const std::string& name) const {
  return FindInherited(parent_.get(), own_, name);
}

const std::string* PropertyMap::OwnOrCoordinate(const std::string& name) const {
  if (auto it = coordinates_.find(name); it != coordinates_.end()) return &it->second;
  return Inherited(name);
}

const std::string* PropertyMap::Find(const std::string& name) const {
  if (!name.starts_with(kProject)) return OwnOrCoordinate(name);
  // "project.x" stands for "x" unless "x" itself begins with the prefix;
  // only a name that nothing else gives is looked up as written.
  const std::string bare = name.substr(kProject.size());
  if (!bare.starts_with(kProject)) {
    if (const std::string* value = OwnOrCoordinate(bare)) return value;
  }
  return Inherited(name);
}

}  // namespace quorvex::pom
