// Byte counts written for people.
#pragma once

#include <cstdint>
#include <string>

namespace quorvex::support {

// A byte count for people, in SI units (powers of 1000).
std::string ByteCountSI(int64_t bytes);

}  // namespace quorvex::support
