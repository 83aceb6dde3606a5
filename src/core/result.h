// Errors are values: a fallible call answers Result<T>, a value or an error text.
// No exception crosses the dispatcher; the text is what the interface shows.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace corvalith {

struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class... A>
Error fail(fmt::format_string<A...> f, A&&... args) {
  return Error{fmt::format(f, std::forward<A>(args)...)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}  // NOLINT

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return e_->message; }
  Error take_error() && { return std::move(*e_); }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

}  // namespace corvalith

// Propagates an error from an expression of type Result<...>.
#define CV_TRY(expr)                                                   \
  do {                                                                 \
    auto&& cv_try_r_ = (expr);                                         \
    if (!cv_try_r_.ok()) return ::corvalith::Error{cv_try_r_.error()}; \
  } while (0)

#define CV_CONCAT_INNER_(a, b) a##b
#define CV_CONCAT_(a, b) CV_CONCAT_INNER_(a, b)
// Declares `decl` from the value of a Result, or returns its error.
#define CV_ASSIGN(decl, expr) CV_ASSIGN_IMPL_(CV_CONCAT_(cv_assign_r_, __LINE__), decl, expr)
#define CV_ASSIGN_IMPL_(tmp, decl, expr)                 \
  auto tmp = (expr);                                     \
  if (!tmp.ok()) return ::corvalith::Error{tmp.error()}; \
  decl = std::move(tmp).value()
