// What a record header needs to declare its JSON members: presence marks, the
// field table, raw values and the two merge-patch field types. The encoder and
// decoder that work from the tables are in codec.hpp.
//
// A record stays a plain aggregate; its table is a constexpr function found
// by argument-dependent lookup, written right after the struct in the same
// namespace (and header):
//
//   struct Example {
//     std::string Name;
//     std::optional<int64_t> Count;
//     std::vector<std::string> Tags;
//     json::RawValue Extra;
//   };
//   constexpr auto JsonFields(const Example*) {
//     using namespace veltra::json;
//     return Fields("protocol.Example",
//                   Field(&Example::Name, "name", Required),
//                   Field(&Example::Count, "count", MayBeAbsent | MayBeNull),
//                   Field(&Example::Tags, "tags", Required | OmitEmpty),
//                   Field(&Example::Extra, "extra", MayBeAbsent));
//   }
//
// The first argument is the record's display name, used in error texts and
// type names ("null protocol.Example"). Rows are in declaration order, which
// is the order members are written in; SortedFields(...) writes them in
// ascending byte order of their keys instead (merge-patch bodies). Keys must
// be unique and plain printable ASCII (checked at compile time).
//
// Presence on input (strict decoding and CheckPresence):
//   Required      the member must be there and not null
//   MayBeAbsent   it may be missing (the field keeps its default)
//   MayBeNull     it may be null (an optional becomes nullopt, a list or map
//                 empty, a scalar keeps its default)
//   AbsentOrNull  both
// Presence on output:
//   OmitEmpty     left out when empty, as encoding/json's omitempty: "", 0,
//                 false, an empty list or map, nullopt, an empty RawValue; a
//                 nested record is never empty. Without it a member is always
//                 written (nullopt as null).
// Typical combinations: a member that may be missing and is left out when
// empty is MayBeAbsent | OmitEmpty; a list that a request leaves out only when
// it is missing (an empty list is written as []) but that a reply must carry
// is Required | OmitEmpty over a std::optional list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace veltra::json {

enum class Presence : uint8_t {
  Required = 0,
  MayBeAbsent = 1,
  MayBeNull = 2,
  AbsentOrNull = 3,
  OmitEmpty = 4,
};
constexpr Presence operator|(Presence a, Presence b) {
  return static_cast<Presence>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
// Whether p includes every bit of flag.
constexpr bool HasFlag(Presence p, Presence flag) {
  return (static_cast<uint8_t>(p) & static_cast<uint8_t>(flag)) == static_cast<uint8_t>(flag);
}
inline constexpr Presence Required = Presence::Required;
inline constexpr Presence MayBeAbsent = Presence::MayBeAbsent;
inline constexpr Presence MayBeNull = Presence::MayBeNull;
inline constexpr Presence AbsentOrNull = Presence::AbsentOrNull;
inline constexpr Presence OmitEmpty = Presence::OmitEmpty;

// Any JSON value carried as its exact text. Decoding stores the member's bytes
// as they stand in the input (null as "null"); an absent member leaves it
// empty. Encoding writes the text (checked to be exactly one valid JSON value,
// compacted or re-indented with the surrounding output); an empty RawValue is
// written as null.
struct RawValue {
  std::string text;

  bool empty() const { return text.empty(); }
  friend bool operator==(const RawValue&, const RawValue&) = default;
};

namespace detail {
struct PatchAccess;
}

// A merge-patch member that is absent (the default) or set to a value; it is
// never null. Only SetPatch makes one present. Absent members are left out
// when encoding; a present one whose value encodes as null fails the encoding
// with "nonnullable patch field cannot be null".
template <typename T>
class PatchField {
 public:
  using value_type = T;

  PatchField() = default;
  bool present() const { return present_; }
  const T& value() const { return value_; }

  friend bool operator==(const PatchField&, const PatchField&) = default;

 private:
  template <typename U>
  friend PatchField<U> SetPatch(U value);
  friend struct detail::PatchAccess;

  bool present_ = false;
  T value_{};
};

template <typename T>
PatchField<T> SetPatch(T value) {
  PatchField<T> f;
  f.present_ = true;
  f.value_ = std::move(value);
  return f;
}

// A merge-patch member that is absent (the default), null (present without a
// value: clears the daemon's value) or set.
template <typename T>
class NullablePatchField {
 public:
  using value_type = T;

  NullablePatchField() = default;
  bool present() const { return present_; }
  bool is_null() const { return present_ && !value_.has_value(); }
  const std::optional<T>& value() const { return value_; }

  friend bool operator==(const NullablePatchField&, const NullablePatchField&) = default;

 private:
  template <typename U>
  friend NullablePatchField<U> SetNullablePatch(std::optional<U> value);
  friend struct detail::PatchAccess;

  bool present_ = false;
  std::optional<T> value_;
};

// Present: nullopt gives null, a value gives set.
template <typename T>
NullablePatchField<T> SetNullablePatch(std::optional<T> value) {
  NullablePatchField<T> f;
  f.present_ = true;
  f.value_ = std::move(value);
  return f;
}

// One row of a field table.
template <typename C, typename M>
struct FieldDesc {
  using Class = C;
  using Type = M;
  M C::*member;
  std::string_view key;
  Presence presence;
};

template <typename C, typename M>
constexpr FieldDesc<C, M> Field(M C::*member, std::string_view key, Presence presence) {
  return {member, key, presence};
}

// A record's whole table.
template <typename C, typename... Fs>
struct RecordDesc {
  using Class = C;
  std::string_view name;
  bool sort_keys;
  std::tuple<Fs...> fields;
};

template <typename F0, typename... Fs>
constexpr auto Fields(std::string_view name, F0 first, Fs... rest) {
  using C = typename F0::Class;
  static_assert((std::is_same_v<C, typename Fs::Class> && ...),
                "every row of a field table must name a member of the same record");
  return RecordDesc<C, F0, Fs...>{name, false, std::tuple<F0, Fs...>(first, rest...)};
}
// A record without members: Fields<Empty>("protocol.Empty").
template <typename C>
constexpr auto Fields(std::string_view name) {
  return RecordDesc<C>{name, false, {}};
}

template <typename F0, typename... Fs>
constexpr auto SortedFields(std::string_view name, F0 first, Fs... rest) {
  auto desc = Fields(name, first, rest...);
  desc.sort_keys = true;
  return desc;
}
template <typename C>
constexpr auto SortedFields(std::string_view name) {
  return RecordDesc<C>{name, true, {}};
}

}  // namespace veltra::json
