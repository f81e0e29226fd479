// The reader of a project's package.json.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/types/library.h"
#include "support/result.h"

namespace quorvex::nodejs {

struct Package {
  types::Library Library;  // ID ("name@version" when both are given), Name, Version, License
  std::map<std::string, std::string> Dependencies;
  std::map<std::string, std::string> OptionalDependencies;
  std::map<std::string, std::string> DevDependencies;
  std::map<std::string, std::string> Engines;
  std::vector<std::string> Workspaces;
};

class Parser {
 public:
  // Reads the manifest's text; "JSON decode error: <cause>" when it is not a
  // JSON object of the expected shape.
  support::Result<Package> Parse(std::string_view text) const;
};

}  // namespace quorvex::nodejs
