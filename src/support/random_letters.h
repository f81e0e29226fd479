// Random letters for names that must not collide (temporary files, tunnel
// names).
#pragma once

#include <string>

namespace quorvex::support {

// n letters drawn uniformly from a-z and A-Z. The generator is seeded once
// per process from a non-deterministic source, so calls in quick succession
// still differ.
std::string RandSeq(int n);

}  // namespace quorvex::support
