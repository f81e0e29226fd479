// Empties the process's set of enabled features, which the program only ever
// adds to, between tests and between the cases of one.
#pragma once

#include <mutex>

#include "foundation/featureflags/featureflags.h"
#include "support/peek.h"

namespace quorvex::testing {

template <>
struct Peek<featureflags::EnabledFeaturesSet> {
  static void Clear() {
    auto& store = featureflags::EnabledFeaturesSet::TheStore();
    std::lock_guard<std::mutex> lock(store.mu);
    store.names.clear();
  }
};

inline void ClearEnabledFeatures() {
  Peek<featureflags::EnabledFeaturesSet>::Clear();
}

}  // namespace quorvex::testing
