// The entries of a service table as the product looks them up, for tests that
// check what a start-up step rewrote and what it left alone.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "foundation/global/global.h"

namespace quorvex::testing {

// Environment -> value, for each of the environments the built-in tables
// know that has an entry in `table`.
inline std::map<std::string, std::string> ServiceEntries(std::string_view table) {
  std::map<std::string, std::string> out;
  for (const char* env : {"prod", "stage", "preprod", "dev"}) {
    if (auto value = global::Endpoint(table, env)) out[env] = *value;
  }
  return out;
}

}  // namespace quorvex::testing
