// Result<T>: a value or an error, never both. Operations that produce a value
// and can fail return one of these instead of throwing. QVX_TRY and
// QVX_TRY_ASSIGN pass an error up to the caller unchanged.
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
  requires(ErrorValue<std::decay_t<E>> && !std::same_as<std::decay_t<E>, error> && !std::convertible_to<E, T>)
      Result(E&& err)
      : Result(error(std::forward<E>(err))) {}  // NOLINT

  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }

  const error& err() const { return err_; }

  T& value() & {
    assert(ok());
    return *value_;
  }
  const T& value() const& {
    assert(ok());
    return *value_;
  }
  T&& value() && {
    assert(ok());
    return std::move(*value_);
  }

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

namespace detail {

// The error an operation reported, whether it returned an error or a Result.
inline const error& ErrorOf(const error& err) {
  return err;
}
template <class T>
const error& ErrorOf(const Result<T>& result) {
  return result.err();
}

}  // namespace detail

}  // namespace quorvex::support

#define QVX_TRY_CONCAT_INNER_(a, b) a##b
#define QVX_TRY_CONCAT_(a, b) QVX_TRY_CONCAT_INNER_(a, b)

// QVX_TRY(expr): evaluates `expr`, an error or a Result whose value is not
// needed, and returns its error from the enclosing function (which returns an
// error or a Result) when it holds one.
#define QVX_TRY(...)                                                                                 \
  do {                                                                                               \
    if (::quorvex::support::error qvx_try_err_ = ::quorvex::support::detail::ErrorOf(__VA_ARGS__)) { \
      return qvx_try_err_;                                                                           \
    }                                                                                                \
  } while (false)

// QVX_TRY_ASSIGN(target, expr): evaluates `expr`, a Result, and returns its
// error from the enclosing function, or else moves its value into `target`:
// a declaration (`QVX_TRY_ASSIGN(auto text, ReadText(path));`) or an existing
// variable. It expands to several statements, so it cannot be the body of an
// unbraced if or loop.
#define QVX_TRY_ASSIGN(target, ...) \
  QVX_TRY_ASSIGN_IMPL_(QVX_TRY_CONCAT_(qvx_try_result_, __LINE__), target, __VA_ARGS__)
#define QVX_TRY_ASSIGN_IMPL_(tmp, target, ...) \
  auto tmp = (__VA_ARGS__);                    \
  if (!tmp.ok()) return tmp.err();             \
  target = std::move(tmp).value()
