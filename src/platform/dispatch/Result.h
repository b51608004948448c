#pragma once
// A value or the error that prevented it, for calls that report failures as
// values rather than exceptions (the stores, the cloud documents).
#include <optional>
#include <utility>
#include <variant>

namespace sayloom {

template <class T, class E>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(E error) : value_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(value_); }
  explicit operator bool() const { return ok(); }
  // Only valid when ok() / !ok() respectively.
  T& value() { return std::get<T>(value_); }
  const T& value() const { return std::get<T>(value_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<E>(value_); }

 private:
  std::variant<T, E> value_;
};

// Success, or the error of an operation that yields nothing.
template <class E>
class Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};

}  // namespace sayloom
