// A logger that writes every line through another with each substituted
// value written back as the reference it replaced (`${NAME}`), so that no
// line, at any level, shows a value that may be a secret.
#pragma once

#include "foundation/lumber/logger.h"
#include "support/substitutions.h"

namespace quorvex::lumber {

class AsWrittenLogger final : public Logger {
 public:
  // Both are borrowed and must outlive the logger; `values` may grow while
  // it is in use.
  AsWrittenLogger(Logger& inner, const support::Substitutions& values) : inner_(inner), values_(values) {}

  void Log(Level level, std::string message, const std::source_location& where) override {
    inner_.Log(level, values_.Restore(message), where);
  }
  // The console's form passes as it is; only what is recorded is written back.
  void LogShown(Level level, std::string shown, std::string recorded, const std::source_location& where) override {
    inner_.LogShown(level, std::move(shown), values_.Restore(recorded), where);
  }
  void LogRecorded(Level level, std::string recorded, const std::source_location& where) override {
    inner_.LogRecorded(level, values_.Restore(recorded), where);
  }

 private:
  Logger& inner_;
  const support::Substitutions& values_;
};

}  // namespace quorvex::lumber
