// Result<T>: a value or an error, never both. Operations that produce a value
// and can fail return one of these instead of throwing.
#pragma once

#include <cassert>
#include <optional>
#include <utility>

#include "support/error.h"

namespace quorvex::support {

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit like a plain return
  Result(error err) : err_(std::move(err)) { assert(err_ && "a Result made from an error needs a non-nil error"); }

  template <class E>
    requires(ErrorValue<std::decay_t<E>> && !std::same_as<std::decay_t<E>, error> &&
             !std::convertible_to<E, T>)
  Result(E&& err) : Result(error(std::forward<E>(err))) {}  // NOLINT

  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }

  const error& err() const { return err_; }

  T& value() & { assert(ok()); return *value_; }
  const T& value() const& { assert(ok()); return *value_; }
  T&& value() && { assert(ok()); return std::move(*value_); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The value, or `fallback` when this holds an error.
  T value_or(T fallback) const& { return ok() ? *value_ : std::move(fallback); }

 private:
  std::optional<T> value_;
  error err_;
};

}  // namespace quorvex::support
