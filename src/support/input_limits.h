// The caps that every reader of outside input applies, so that a hostile or
// broken file or answer ends in a clear error instead of a crash, a hang or
// unbounded memory.
#pragma once

#include <cstddef>
#include <string>

namespace quorvex::support {

// The deepest nesting of lists and maps a document may have (after YAML
// aliases are expanded). Far beyond any real file; well inside the stack.
inline constexpr int kMaxNestingDepth = 512;

// The documents that nest deeper by design, each with a limit of its own:
// a discovery tree (the job file's discovery file, the tree a framework's
// discovery posts), counted in nodes;
inline constexpr int kMaxDiscoveryTreeDepth = 1000;
// the same tree counted in JSON levels: each node is an object inside its
// parent's list, and the root list is one level more;
inline constexpr int kMaxDiscoveryTreeNesting = 2 * kMaxDiscoveryTreeDepth + 4;
// a request body to the local API server, where such a tree arrives whole.
inline constexpr int kMaxRequestBodyNesting = 2048;
static_assert(kMaxRequestBodyNesting >= kMaxDiscoveryTreeNesting, "a deepest discovery tree fits in a request body");

// The most nodes a YAML document may expand to once every alias is counted
// as the copy it stands for.
inline constexpr size_t kMaxExpandedNodes = 1'000'000;

// The largest file read at start-up (settings, `.env`, hosts file).
inline constexpr size_t kMaxStartupFileBytes = 1 << 20;

// A document refused because it breaches one of the caps above (as opposed
// to one that is merely malformed): readers that forgive a malformed file
// still refuse this one.
struct InputLimitError {
  std::string text;
  std::string Error() const { return text; }
};

}  // namespace quorvex::support
