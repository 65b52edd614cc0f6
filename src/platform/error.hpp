// Errors as values: a cheap handle to an immutable error node, wrapping with
// context, joined errors, and searching the chain of causes by type or identity.
#pragma once

#include <fmt/core.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace veltra {

class Error;

// The base of every error node. Typed errors derive from it and keep public
// fields; callers find them with As<T>.
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  // The full text of the error, causes included where the format includes them.
  virtual std::string Message() const = 0;
  // The single cause exposed for unwrapping, or an empty Error.
  virtual Error Unwrap() const;
  // For joined errors: every member. Default: empty.
  virtual std::vector<Error> UnwrapAll() const;
  // Lets an error declare itself equal to a target (Go's Is method).
  virtual bool IsTarget(const Error& target) const;
};

// Empty means success. Copying shares the node. A returned Error must be
// looked at: drop one on purpose with IgnoreError.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  // True when this holds an error.
  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  std::string Message() const { return node_ ? node_->Message() : std::string(); }
  Error Unwrap() const;
  const ErrorNode* node() const { return node_.get(); }
  const std::shared_ptr<const ErrorNode>& shared() const { return node_; }

  // Identity of the node: two handles are the same error when they share it.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// A plain error with a fixed text. Each call makes a distinct error, so a
// value kept in a variable serves as a sentinel for Is.
Error New(std::string message);

// fmt-formatted plain error.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return New(fmt::format(format, std::forward<Args>(args)...));
}

// "<context>: <cause>", with the cause kept in the chain. An empty cause gives
// an empty Error.
Error Wrap(Error cause, std::string_view context);

// An error whose whole text is given (the caller has already placed the cause's
// message where the format wants it, as in "timed out after 5s; <cause>; ...")
// while the cause stays matchable.
Error WrapMessage(Error cause, std::string message);

// Joins errors: empty ones are dropped; none left gives an empty Error; the
// message is the members' messages on separate lines.
Error Join(std::vector<Error> errors);

// Is: walks the chain (and joined members) for target's node, or for a node
// whose IsTarget says it matches.
bool Is(const Error& err, const Error& target);

namespace detail {
template <typename F>
bool walkChain(const Error& err, F&& visit) {
  Error current = err;
  while (current) {
    if (visit(current)) return true;
    auto all = current.node()->UnwrapAll();
    if (!all.empty()) {
      for (const auto& member : all) {
        if (walkChain(member, visit)) return true;
      }
      return false;
    }
    current = current.Unwrap();
  }
  return false;
}
}  // namespace detail

// As: the first node in the chain of type T, or null.
template <typename T>
const T* As(const Error& err) {
  static_assert(std::is_base_of_v<ErrorNode, T>);
  const T* found = nullptr;
  detail::walkChain(err, [&](const Error& e) {
    found = dynamic_cast<const T*>(e.node());
    return found != nullptr;
  });
  return found;
}

// Drops an error on purpose, where nothing better can be done with it (a
// best-effort cleanup on a path that is already failing). Say why at the call.
inline void IgnoreError(const Error&) {}

// Builds an Error from a typed node.
template <typename T, typename... Args>
Error MakeError(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

namespace detail {
// What a Result built from an empty Error holds instead (after an assertion in
// debug builds): an internal error, so that the Result is never a success
// without a value.
Error emptyResultError();
// Accessing the value of a failed Result: prints the error and aborts.
[[noreturn]] void failedResultAccess(const Error& err);
}  // namespace detail

// Result<T>: a value or a (non-empty) Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  // An empty Error becomes an internal error: a Result is a value or a failure.
  Result(Error error)  // NOLINT(implicit)
      : v_(std::in_place_index<1>, error ? std::move(error) : detail::emptyResultError()) {}
  template <typename U, typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                    !std::is_same_v<std::decay_t<U>, T> &&
                                                    !std::is_same_v<std::decay_t<U>, Error> &&
                                                    !std::is_same_v<std::decay_t<U>, Result<T>>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; on a failed Result the program stops with the error's message.
  T& value() & { return *checked(); }
  const T& value() const& { return *checked(); }
  T&& value() && { return std::move(*checked()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; empty when ok().
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : T(std::forward<U>(fallback));
  }

 private:
  T* checked() {
    if (!ok()) detail::failedResultAccess(*std::get_if<1>(&v_));
    return std::get_if<0>(&v_);
  }
  const T* checked() const {
    if (!ok()) detail::failedResultAccess(*std::get_if<1>(&v_));
    return std::get_if<0>(&v_);
  }

  std::variant<T, Error> v_;
};

}  // namespace veltra

// Returns the Error of an expression yielding Error or Result<T> when it fails.
#define VELTRA_CONCAT_INNER(a, b) a##b
#define VELTRA_CONCAT(a, b) VELTRA_CONCAT_INNER(a, b)

#define VELTRA_RETURN_IF_ERROR(expr)                                 \
  do {                                                               \
    ::veltra::Error veltra_err_ = ::veltra::detail_error_of((expr)); \
    if (veltra_err_) return veltra_err_;                             \
  } while (0)

// VELTRA_ASSIGN_OR_RETURN(auto x, Compute()); declares/assigns x from the
// Result's value or returns its Error.
#define VELTRA_ASSIGN_OR_RETURN(lhs, expr) \
  VELTRA_ASSIGN_OR_RETURN_IMPL(VELTRA_CONCAT(veltra_res_, __LINE__), lhs, expr)
#define VELTRA_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                                 \
  if (!tmp.ok()) return tmp.error();                 \
  lhs = std::move(tmp).value()

namespace veltra {
inline Error detail_error_of(Error e) { return e; }
template <typename T>
Error detail_error_of(const Result<T>& r) {
  return r.error();
}
}  // namespace veltra
