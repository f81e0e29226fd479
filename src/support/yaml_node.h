// Reading helpers over yaml-cpp for the decoders of our records. Heavy:
// include this only from .cpp files.
#pragma once

#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "support/value.h"
#include "support/result.h"

namespace quorvex::support {

// Parses one YAML document; an empty document gives a null node. Syntax
// errors come back as "yaml: line N: <reason>".
Result<YAML::Node> ParseYamlNode(std::string_view text);

// Absent, or null ("~", "null", no value at all). A quoted "null" is a text.
bool IsNullNode(const YAML::Node& node);

// A scalar written without quotes or a block indicator; only these resolve to
// booleans and numbers.
bool IsPlainScalar(const YAML::Node& node);

// The one-based line of the node in its document.
int NodeLine(const YAML::Node& node);

// The node's resolved kind as a YAML short tag: !!null, !!bool, !!int,
// !!float, !!str, !!seq or !!map.
std::string YamlShortTag(const YAML::Node& node);

// The node as a dynamic value (plain scalars resolved, quoted ones texts).
Value YamlToValue(const YAML::Node& node);

// The text of a decoding error for a node of the wrong kind, as
// "yaml: unmarshal errors:\n  line N: cannot unmarshal !!str `abc` into int".
std::string YamlTypeErrorText(const YAML::Node& node, std::string_view typeName);

// The boolean that a plain scalar gives when a boolean field reads it (also
// the older yes/no/on/off words), if any.
std::optional<bool> YamlBoolValue(const YAML::Node& node);

}  // namespace quorvex::support
