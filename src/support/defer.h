// Defer: runs a callable when the scope that holds it ends, however it ends
// (return, QVX_TRY, exception), for clean-up that has no owning type of its
// own. Several in one scope run in reverse order of declaration.
#pragma once

#include <utility>

namespace quorvex::support {

template <class F>
class Defer {
 public:
  // Discarding the object would run `fn` at once, which is never meant.
  [[nodiscard]] explicit Defer(F fn) : fn_(std::move(fn)) {}
  ~Defer() { fn_(); }
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;

 private:
  F fn_;
};

}  // namespace quorvex::support
