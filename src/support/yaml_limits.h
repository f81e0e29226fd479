// Checks a YAML document against the input caps before anything walks it.
// yaml-cpp keeps an alias as a second reference to its anchor's node, so a
// document can hold a cycle (`a: &a [*a]`) or a few hundred bytes that expand
// to billions of nodes; every recursive walk would then overflow the stack or
// run out of memory.
#pragma once

#include <string_view>

#include "support/error.h"

namespace quorvex::support {

// Nil when the first document of `text` has no alias cycle, holds and
// expands to at most kMaxExpandedNodes nodes, nests at most kMaxNestingDepth
// levels deep with aliases expanded, and repeats no key within one mapping.
// Otherwise "yaml: line N: <what>", an InputLimitError naming the cap
// (node, alias expansion or depth limit) for a breached one. Syntax errors
// are left to the parser proper.
error CheckYamlLimits(std::string_view text);

}  // namespace quorvex::support
