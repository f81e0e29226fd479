// The failure of one of the job file's validation rules, for every rule
// group alike.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "foundation/errs/errs.h"
#include "support/error.h"
#include "support/format.h"

namespace quorvex::yamlconfigmanager {

// An "ERR::YML::VAL" error with the rule's text, its verbs filled with
// `values` (a text without values is taken as it is).
template <class... A>
support::error FailRule(std::string_view rule, const A&... values) {
  return errs::ErrYmlVal(support::Sprintf(rule, values...));
}

// The same, with why the rule refused the file as the error's extra: the
// reason is shown with the error, once, rather than in a line of its own.
inline support::error FailRuleBecause(std::string_view rule, std::string reason) {
  errs::Err err = errs::ErrYmlVal(rule);
  err.Extras.push_back(std::move(reason));
  return err;
}

}  // namespace quorvex::yamlconfigmanager
