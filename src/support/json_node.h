// Helpers over nlohmann::json for the codecs of our records. Heavy: include
// this only from .cpp files.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/json_value.h"
#include "support/result.h"
#include "support/strings.h"

namespace quorvex::support {

// Parses a JSON document, keeping members in document order; a syntax error
// becomes an error value.
Result<nlohmann::ordered_json> ParseJsonNode(std::string_view text);

// The member of `object` that a field named `key` takes: the last member (in
// document order) whose name is `key` in any mix of case, or nullptr. Members of other names are of
// no concern to the caller, so unknown keys are simply never looked at.
const nlohmann::ordered_json* FindMemberFold(const nlohmann::ordered_json& object, std::string_view key);

// "null", "bool", "number", "string", "array" or "object".
std::string JsonKindName(const nlohmann::ordered_json& value);

AnyValue JsonToAny(const nlohmann::json& value);
AnyValue JsonToAny(const nlohmann::ordered_json& value);

// Map keys are written in ascending order.
nlohmann::ordered_json AnyToJson(const AnyValue& value);

}  // namespace quorvex::support
