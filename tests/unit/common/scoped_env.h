// Sets (or unsets, with nullopt) one environment variable for the life of a
// test and puts the old value back afterwards.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/system.h"

namespace quorvex::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), old_(platform::GetEnv(name_)) {
    Apply(value);
  }
  ~ScopedEnv() { Apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Apply(const std::optional<std::string>& value) {
    if (value) {
      platform::SetEnv(name_, *value);
    } else {
      platform::UnsetEnv(name_);
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quorvex::testing
