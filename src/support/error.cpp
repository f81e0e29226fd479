/*
 * Tests identity along the wrap chain by comparing shared values, never texts.
 */
#include "support/error.h"

namespace quorvex::support {

bool Is(const error& err, const error& target) {
  if (!target) return !err;
  for (const error* e = &err; e && *e; e = e->impl_->Cause()) {
    if (e->impl_ == target.impl_) return true;
  }
  return false;
}

}  // namespace quorvex::support
