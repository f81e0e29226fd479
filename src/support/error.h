// The error handle: a nullable, cheaply copied value that carries an error's
// text, optionally a wrapped cause, and an identity. Two handles are the same
// error only when they share one underlying value (sentinels are compared this
// way, also through wrapping), never by comparing texts.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace quorvex::support {

class error;

// Anything with `std::string Error() const` can travel as an error. A type may
// also offer `const error& Unwrap() const` to expose the cause it wraps.
template <class E>
concept ErrorValue = requires(const E& e) {
  { e.Error() } -> std::convertible_to<std::string>;
};

class error {
 public:
  error() = default;
  error(std::nullptr_t) {}

  template <class E>
  requires(ErrorValue<std::decay_t<E>> && !std::same_as<std::decay_t<E>, error>)
      error(E&& value)  // NOLINT: implicit by design, like returning a value as an error
      : impl_(std::make_shared<Model<std::decay_t<E>>>(std::forward<E>(value))) {}

  explicit operator bool() const { return impl_ != nullptr; }
  bool operator==(std::nullptr_t) const { return impl_ == nullptr; }

  // The text of the error; empty for a nil handle.
  std::string Error() const { return impl_ ? impl_->Text() : std::string(); }

  // The first value of type E along the wrap chain, or nullptr.
  template <class E>
  const E* As() const {
    for (const error* e = this; e && *e; e = e->impl_->Cause()) {
      if (auto* m = dynamic_cast<const Model<E>*>(e->impl_.get())) return &m->value;
    }
    return nullptr;
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual std::string Text() const = 0;
    virtual const error* Cause() const = 0;
  };

  template <class E>
  struct Model final : Concept {
    template <class... A>
    explicit Model(A&&... a) : value(std::forward<A>(a)...) {}
    std::string Text() const override { return value.Error(); }
    const error* Cause() const override {
      if constexpr (requires {
                      { value.Unwrap() } -> std::same_as<const error&>;
                    }) {
        const error& cause = value.Unwrap();
        return cause ? &cause : nullptr;
      } else {
        return nullptr;
      }
    }
    E value;
  };

  friend bool Is(const error& err, const error& target);

  std::shared_ptr<const Concept> impl_;
};

// A plain error with a fixed text.
struct TextError {
  std::string text;
  std::string Error() const { return text; }
};

// An error with its own text that wraps a cause (what "%w" produces).
struct WrapError {
  std::string text;
  error cause;
  std::string Error() const { return text; }
  const error& Unwrap() const { return cause; }
};

// A new error with the given text. Every call makes a distinct identity.
inline error New(std::string text) {
  return error(TextError{std::move(text)});
}

// An error with its own text wrapping `cause`.
inline error Wrap(std::string text, error cause) {
  return error(WrapError{std::move(text), std::move(cause)});
}

// True when `target` is `err` or any error that `err` wraps (by identity).
bool Is(const error& err, const error& target);

// The first value of type E along the wrap chain of `err`, or nullptr.
template <class E>
const E* As(const error& err) {
  return err.template As<E>();
}

}  // namespace quorvex::support
