// Reads a YAML document into a dynamic value without exposing the parser.
#pragma once

#include <string_view>

#include "support/json_value.h"
#include "support/result.h"

namespace quorvex::support {

// Plain scalars are resolved (null, booleans, integers, floats); quoted
// scalars stay texts. An empty document is null.
Result<AnyValue> ParseYaml(std::string_view text);

}  // namespace quorvex::support
