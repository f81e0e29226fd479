// A POM's property map as the build tool's model gives it, sharing its
// parent's map rather than copying it: a look-up walks the chain of parents,
// which is never longer than kMaxChain.
#pragma once

#include <memory>
#include <string>

#include "analyzer/pom/evaluate.h"
#include "analyzer/pom/pom_xml.h"

namespace quorvex::pom {

class PropertyMap;

// What a POM's own "properties" give over its parent's map (none when its
// parent was not found): the map its coordinates are evaluated against.
class InheritedProperties final : public PropertySource {
 public:
  InheritedProperties(const PropertyMap* parent, const Properties& own) : parent_(parent), own_(own) {}
  const std::string* Find(const std::string& name) const override;

 private:
  const PropertyMap* parent_;
  const Properties& own_;
};

// The inherited properties; then the POM's coordinates and its parent
// element's under their element names ("groupId", "parent.version"), which
// win over properties of those names; and every name that does not begin
// with "project." once more under that prefix ("project.version").
class PropertyMap final : public PropertySource {
 public:
  PropertyMap(std::shared_ptr<const PropertyMap> parent, Properties own, Properties coordinates)
      : parent_(std::move(parent)), own_(std::move(own)), coordinates_(std::move(coordinates)) {}
  const std::string* Find(const std::string& name) const override;

 private:
  const std::string* Inherited(const std::string& name) const;
  const std::string* OwnOrCoordinate(const std::string& name) const;

  std::shared_ptr<const PropertyMap> parent_;
  Properties own_;
  Properties coordinates_;
};

}  // namespace quorvex::pom
