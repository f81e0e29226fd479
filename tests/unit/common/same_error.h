// Whether an error came back as the very value given, neither wrapped nor
// replaced by one with the same text.
#pragma once

#include "support/error.h"

namespace quorvex::testing {

inline bool SameError(const support::error& got, const support::error& want) {
  return support::Is(got, want) && support::Is(want, got);
}

}  // namespace quorvex::testing
