// HeapOptional<T>: an optional value kept on the heap, for the large members
// of a record that are seldom set. It reads and is assigned as a
// std::optional<T> does, but costs one pointer while empty, so that records
// made and reset by the hundred thousand (the stream's events) stay small.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace veltra::json {
class Writer;
namespace detail {
template <typename T>
void EncodeAny(Writer& w, const T& v);
}  // namespace detail
}  // namespace veltra::json

namespace veltra {

template <typename T>
class HeapOptional;

namespace detail {
// What a HeapOptional<T> compares with beside the types its own comparisons
// take: anything a T compares with (a literal, for a text).
template <typename U, typename T>
concept comparedWith = !std::same_as<U, T> && !std::same_as<U, HeapOptional<T>> &&
                       !std::same_as<U, std::optional<T>> && !std::same_as<U, std::nullopt_t> &&
                       requires(const T& t, const U& u) {
  { t == u } -> std::convertible_to<bool>;
};
// What a HeapOptional<T> is assigned beside a T, an optional and another
// HeapOptional: anything a T is made of.
template <typename U, typename T>
concept makesValueOf =
    !std::same_as<std::remove_cvref_t<U>, T> &&
    !std::same_as<std::remove_cvref_t<U>, HeapOptional<T>> &&
    !std::same_as<std::remove_cvref_t<U>, std::optional<T>> &&
    !std::same_as<std::remove_cvref_t<U>, std::nullopt_t> && std::constructible_from<T, U&&>;
}  // namespace detail

template <typename T>
class HeapOptional {
 public:
  using value_type = T;

  HeapOptional() noexcept = default;
  HeapOptional(std::nullopt_t) noexcept {}                  // NOLINT(google-explicit-constructor)
  HeapOptional(const T& v) : p_(std::make_unique<T>(v)) {}  // NOLINT
  HeapOptional(T&& v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT
  HeapOptional(const std::optional<T>& v)  // NOLINT(google-explicit-constructor)
      : p_(v ? std::make_unique<T>(*v) : nullptr) {}
  HeapOptional(std::optional<T>&& v)  // NOLINT(google-explicit-constructor)
      : p_(v ? std::make_unique<T>(std::move(*v)) : nullptr) {}
  HeapOptional(const HeapOptional& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  HeapOptional(HeapOptional&&) noexcept = default;

  HeapOptional& operator=(const HeapOptional& o) {
    if (this != &o) assignFrom(o.p_.get());
    return *this;
  }
  HeapOptional& operator=(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(std::nullopt_t) noexcept {
    p_.reset();
    return *this;
  }
  HeapOptional& operator=(const T& v) {
    assignFrom(&v);
    return *this;
  }
  HeapOptional& operator=(T&& v) {
    if (p_) {
      *p_ = std::move(v);
    } else {
      p_ = std::make_unique<T>(std::move(v));
    }
    return *this;
  }
  // From anything a T is made of, as a std::optional is assigned (a
  // literal, for a text).
  template <detail::makesValueOf<T> U>
  HeapOptional& operator=(U&& v) {
    return *this = T(std::forward<U>(v));
  }
  HeapOptional& operator=(const std::optional<T>& v) {
    if (v) return *this = *v;
    p_.reset();
    return *this;
  }
  HeapOptional& operator=(std::optional<T>&& v) {
    if (v) return *this = std::move(*v);
    p_.reset();
    return *this;
  }

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Preconditions as for std::optional: a value is held.
  T& operator*() & { return *p_; }
  const T& operator*() const& { return *p_; }
  T&& operator*() && { return std::move(*p_); }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T& value() & { return *p_; }
  const T& value() const& { return *p_; }

  template <typename U>
  T value_or(U&& fallback) const& {
    return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
  }

  template <typename... Args>
  T& emplace(Args&&... args) {
    p_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *p_;
  }
  void reset() noexcept { p_.reset(); }

  // The same value as a std::optional, for code that keeps one.
  operator std::optional<T>() const& {  // NOLINT(google-explicit-constructor)
    return p_ ? std::optional<T>(*p_) : std::nullopt;
  }
  operator std::optional<T>() && {  // NOLINT(google-explicit-constructor)
    return p_ ? std::optional<T>(std::move(*p_)) : std::nullopt;
  }

  friend bool operator==(const HeapOptional& a, std::nullopt_t) noexcept { return !a.p_; }
  friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }
  friend bool operator==(const HeapOptional& a, const std::optional<T>& b) {
    if (!a.p_ || !b) return !a.p_ && !b;
    return *a.p_ == *b;
  }
  friend bool operator==(const HeapOptional& a, const T& b) { return a.p_ && *a.p_ == b; }
  // Against anything a T compares with, as a std::optional compares.
  template <detail::comparedWith<T> U>
  friend bool operator==(const HeapOptional& a, const U& b) {
    return a.p_ && *a.p_ == b;
  }
  // Empty for an OmitEmpty field as a std::optional is: when it holds none.
  friend bool JsonIsEmpty(const HeapOptional& v) noexcept { return !v.p_; }

 private:
  void assignFrom(const T* v) {
    if (v == nullptr) {
      p_.reset();
    } else if (p_) {
      *p_ = *v;
    } else {
      p_ = std::make_unique<T>(*v);
    }
  }

  std::unique_ptr<T> p_;
};

// Written as the std::optional it stands for: the value, or null. (W is
// json::Writer, left to the call so that this header needs no codec.)
template <typename W, typename T>
requires std::same_as<W, json::Writer>
void JsonEncode(W& w, const HeapOptional<T>& v) {
  if (v) {
    json::detail::EncodeAny(w, *v);
  } else {
    w.Null();
  }
}

}  // namespace veltra
