// The one strict entry point for the daemon's replies and event payloads
// (decodeRequired), the whole-tree check of wire records behind it
// (validateWireValue), and the daemon's RFC 3339 timestamps as Unix times.
// Every daemon service decodes what the daemon sends through it.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "platform/error.hpp"
#include "platform/json/codec.hpp"

namespace veltra::protocol {
// Found by argument-dependent lookup for every type of the API binding's
// namespace, which is how a wire record is told from the client's own records.
// Declared only; never called.
std::true_type veltraWireRecordNamespace(const void*);
}  // namespace veltra::protocol

namespace veltra::daemon {

// A record of the API binding: a field table and a home in veltra::protocol.
// Other records (the client's own wrappers) get only the object test and the
// required-name test.
template <typename T>
concept WireRecord = json::detail::HasFields<T> && requires {
  { veltraWireRecordNamespace(static_cast<const T*>(nullptr)) } -> std::same_as<std::true_type>;
};

namespace detail {
// Turns a CheckPresence failure into the validator's field errors and paths.
Error wireValueError(const Error& presenceError);

using ValueCheck = Error (*)(json::Value root);
using ValueDecode = Error (*)(json::Value root, void* target);
using ValueDecodeChecked = bool (*)(json::Value root, void* target);
using BytesDecodeDirect = bool (*)(std::string_view body, void* target);

// The member names that must be there, in the order they are looked for.
using requiredNames = std::span<const std::string_view>;
inline requiredNames namesOf(std::initializer_list<std::string_view> names) {
  return {names.begin(), names.size()};
}

// What decodeRequired does for one type: for a wire record, the whole-tree
// check and a strict decoding that stands for check plus ordinary decoding
// when it succeeds; for any type, the ordinary decoding. For another record
// with a field table, strict decoding stands for the required-name test plus
// ordinary decoding when the names asked for are exactly the ones its table
// requires (requiredFields; onePass says whether to try it). As for a wire
// record, a failed strict pass wrote only what ordinary decoding writes
// again. direct is the same strict pass straight from the bytes, tried
// before the parse when the strict pass alone would answer (see
// json::DecodeDirect): when it cannot decode, the steps run as before.
struct DecodeSteps {
  ValueCheck check = nullptr;
  ValueDecodeChecked decodeChecked = nullptr;
  BytesDecodeDirect direct = nullptr;
  ValueDecode decode = nullptr;
  requiredNames requiredFields;
  bool onePass = false;
};

// The type-independent steps of decodeRequired.
Error decodeRequiredImpl(std::string_view body, void* target, requiredNames required,
                         const DecodeSteps& steps);
Error decodeRequiredValueImpl(json::Value value, void* target, requiredNames required,
                              const DecodeSteps& steps);
}  // namespace detail

// Tests a parsed value against T's field tables: the members that must be
// there, the ones that may be null, and which must be objects or arrays.
// Failures directly at a top-level member are responseFieldErrors naming it
// (or "object", "array", "null <type>"); deeper ones are plain errors whose
// text is the member path, as in "turn: id: required field is missing or
// invalid". Scalar types are left to the decoding.
template <typename T>
Error validateWireValue(json::Value value) {
  return detail::wireValueError(json::CheckPresence<T>(value));
}

namespace detail {
template <typename T>
Error checkWire(json::Value root) {
  return validateWireValue<T>(root);
}
template <typename T>
Error decodePlain(json::Value root, void* target) {
  return json::DecodeValue(root, *static_cast<T*>(target), {json::DecodeMode::Plain});
}
// Strict decoding enforces the same presence marks and container kinds as
// the check, on every occurrence of a member, and fails on every type error
// that ordinary decoding has; it differs only in ignoring members whose names
// match a field without regard to case. So when it succeeds without meeting
// one, the check passes and ordinary decoding yields the same record, and
// one pass over the tree does for two.
template <typename T>
bool decodeChecked(json::Value root, void* target) {
  json::DecodeContext ctx(json::DecodeMode::Strict);
  return json::DecodeWith(root, *static_cast<T*>(target), ctx) && !ctx.SawCaseVariant();
}
template <typename T>
bool decodeDirect(std::string_view body, void* target) {
  return json::DecodeDirect(body, *static_cast<T*>(target));
}
// The keys of T's table that must be there (no MayBeAbsent mark), in
// declaration order.
template <typename T>
constexpr auto requiredFieldKeys() {
  using Info = json::detail::RecordInfo<T>;
  constexpr size_t kCount = [] {
    size_t n = 0;
    for (json::Presence p : Info::presence) n += json::HasFlag(p, json::MayBeAbsent) ? 0 : 1;
    return n;
  }();
  std::array<std::string_view, kCount> keys{};
  size_t j = 0;
  for (size_t i = 0; i < Info::N; ++i) {
    if (!json::HasFlag(Info::presence[i], json::MayBeAbsent)) keys[j++] = Info::keys[i];
  }
  return keys;
}
template <typename T>
inline constexpr auto kRequiredFieldKeys = requiredFieldKeys<T>();
template <typename T>
inline constexpr DecodeSteps kDecodeSteps = [] {
  DecodeSteps steps;
  if constexpr (WireRecord<T>) {
    steps.check = &checkWire<T>;
    steps.decodeChecked = &decodeChecked<T>;
    steps.direct = &decodeDirect<T>;
  } else if constexpr (json::detail::HasFields<T>) {
    steps.decodeChecked = &decodeChecked<T>;
    steps.direct = &decodeDirect<T>;
    steps.requiredFields = kRequiredFieldKeys<T>;
    steps.onePass = true;
  }
  steps.decode = &decodePlain<T>;
  return steps;
}();
// The same without the strict pass, for a value that has failed it.
template <typename T>
inline constexpr DecodeSteps kDecodeStepsStepwise = [] {
  DecodeSteps steps = kDecodeSteps<T>;
  steps.onePass = false;
  steps.direct = nullptr;
  return steps;
}();

// Whether two lists of names are the same, in the same order.
inline bool sameNames(requiredNames a, requiredNames b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].data() != b[i].data() && !json::detail::sameKey(a[i], b[i])) return false;
  }
  return true;
}
}  // namespace detail

// Decodes a reply body into target: the body (white space trimmed) must be a
// JSON object ("object" field error otherwise), must have every member named
// in required (null counts as present), and, for a wire record, must pass
// validateWireValue; it is then decoded by the ordinary reading rules (unknown
// members ignored, type errors naming the member path, nothing but white
// space after the object). On error target's content is unspecified.
//
// Wire records declared with VELTRA_JSON_DECLARE have their check and decoder
// compiled once in their family's source, so calling this costs little
// compile time.
template <typename T>
Error decodeRequired(std::string_view body, T& target,
                     std::initializer_list<std::string_view> required = {}) {
  return detail::decodeRequiredImpl(body, &target, detail::namesOf(required),
                                    detail::kDecodeSteps<T>);
}

// decodeRequired over a value already parsed (one member of a larger
// document, say): the same checks, decoding and errors as for a body holding
// exactly that value's bytes, without parsing them again. A value that is not
// an object is the "object" field error.
template <typename T>
Error decodeRequiredValue(json::Value value, T& target,
                          std::initializer_list<std::string_view> required = {}) {
  constexpr const detail::DecodeSteps& steps = detail::kDecodeSteps<T>;
  if constexpr (steps.onePass) {
    // The one strict pass of decodeRequired's steps, without the call.
    if (value.IsObject() && detail::sameNames(detail::namesOf(required), steps.requiredFields) &&
        detail::decodeChecked<T>(value, &target)) {
      return Error();
    }
    return detail::decodeRequiredValueImpl(value, &target, detail::namesOf(required),
                                           detail::kDecodeStepsStepwise<T>);
  } else {
    return detail::decodeRequiredValueImpl(value, &target, detail::namesOf(required), steps);
  }
}

// The Unix time of an RFC 3339 timestamp ("T" between date and time, seconds
// required, an optional fraction, zone "Z" or "±hh:mm") in milliseconds: the
// whole seconds at or before the instant times 1000 plus the fraction's whole
// milliseconds. Absent when the text does not parse.
std::optional<int64_t> timestampMilliseconds(std::string_view text);
// The same in whole seconds (at or before the instant).
std::optional<int64_t> timestampSeconds(std::string_view text);

}  // namespace veltra::daemon
