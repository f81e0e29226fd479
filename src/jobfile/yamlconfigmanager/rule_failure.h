// The failure of one of the job file's validation rules, for every rule
// group alike.
#pragma once

#include <string_view>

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

}  // namespace quorvex::yamlconfigmanager
