// Helpers shared by the platform tests.
#pragma once

#include <optional>
#include <string>

#include "platform/system.h"

namespace quorvex::platform::testing {

// Sets (or unsets, with nullopt) one environment variable for the life of a
// test and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(GetEnv(name_)) {
    if (value) {
      SetEnv(name_, *value);
    } else {
      UnsetEnv(name_);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      SetEnv(name_, *old_);
    } else {
      UnsetEnv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quorvex::platform::testing
