// A logger that writes every line through another with each substituted
// value written back as the reference it replaced (`${NAME}`), so that no
// line, at any level, shows a value that may be a secret.
#pragma once

#include "foundation/lumber/logger.h"
#include "support/substitutions.h"

namespace quorvex::lumber {

// The console's form of a line in two forms passes as it is; every other
// text is written back.
class AsWrittenLogger final : public Wrapper {
 public:
  // Both are borrowed and must outlive the logger; `values` may grow while
  // it is in use.
  AsWrittenLogger(Logger& inner, const support::Substitutions& values) : Wrapper(inner), values_(values) {}

 private:
  std::string Passed(std::string text) const override { return values_.Restore(text); }

  const support::Substitutions& values_;
};

}  // namespace quorvex::lumber
