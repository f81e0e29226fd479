// Reads a YAML document into a dynamic value without exposing the parser.
#pragma once

#include <string_view>

#include "support/value.h"
#include "support/result.h"

namespace quorvex::support {

// Plain scalars are resolved (null, booleans, integers, floats); quoted
// scalars stay texts. An empty document is null.
Result<Value> ParseYaml(std::string_view text);

}  // namespace quorvex::support
