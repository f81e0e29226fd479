// Internal to support: the table of Unicode's simple upper-case mapping that
// upper_case.cpp reads, generated into upper_case_data.cpp by
// scripts/gen-upper-case-table from UnicodeData.txt.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvex::support::detail {

// The code points first, first + step, ..., last (step 1 or 2) each map to
// itself plus delta; the code points between them that the step skips, and
// every code point of no run, map to themselves.
struct UpperCaseRun {
  uint32_t first;
  uint32_t last;
  int32_t delta;
  uint32_t step;
};

// In code point order, none overlapping another.
extern const UpperCaseRun kUpperCaseRuns[];
extern const size_t kUpperCaseRunCount;

}  // namespace quorvex::support::detail
