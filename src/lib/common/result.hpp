#pragma once
// Failures are values: an operation returns its value or an error the user or the page will see.
// An in-house type rather than std::expected, because clang 14 (libFuzzer) cannot compile
// libstdc++'s <expected>.
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane {

struct Error {
  std::string message;
};

inline Error fail(std::string message) {
  return Error{std::move(message)};
}

template <class T, class E = Error> class [[nodiscard]] Result {
public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {} // NOLINT(implicit by design)
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {} // NOLINT(implicit by design)

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    assert(ok());
    return *std::get_if<0>(&v_);
  }
  const T& value() const& {
    assert(ok());
    return *std::get_if<0>(&v_);
  }
  T&& value() && {
    assert(ok());
    return std::move(*std::get_if<0>(&v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& {
    assert(!ok());
    return *std::get_if<1>(&v_);
  }
  E&& error() && {
    assert(!ok());
    return std::move(*std::get_if<1>(&v_));
  }

  template <class U> T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

private:
  std::variant<T, E> v_;
};

template <class E> class [[nodiscard]] Result<void, E> {
public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {} // NOLINT(implicit by design)

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  const E& error() const& {
    assert(failed_);
    return error_;
  }
  E&& error() && {
    assert(failed_);
    return std::move(error_);
  }

private:
  E error_{};
  bool failed_ = false;
};

using Status = Result<void>;

} // namespace corvane
