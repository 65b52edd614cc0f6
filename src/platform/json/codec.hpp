// The field-table codec: one generic encoder and one strict decoder for every
// type built from records (fields.hpp), strings, bools, integers of any
// width, double, std::optional, std::vector, std::map<std::string, T>,
// RawValue and the patch fields.
//
// Encoding writes a record's members in declaration order (or key order for
// SortedFields), maps in key order, and leaves out absent patch fields and
// OmitEmpty members that are empty. It fails for NaN and infinities, a
// RawValue that is not exactly one JSON value, and a present PatchField whose
// value encodes as null.
//
// Decoding reads straight from the parsed tape. Unknown members are ignored;
// for a repeated member the last one wins. Strict mode (the default) also
// enforces the presence marks; Plain mode follows encoding/json's ordinary
// reading rules (no presence checks, null leaves a scalar as it is, a member
// name matches case-insensitively when no field has it exactly). Both modes
// refuse a JSON type that does not fit and a number the field cannot hold
// exactly ("1.0" or "1e2" into an integer, 300 into a uint8, 1e400 into a
// double). Failures are DecodeError nodes with the path of the value.
// DecodeOptions::ignore_key_case gives Strict mode Plain mode's matching of
// member names: a name that no key has exactly matches the first key equal
// to it under ASCII case folding, so "TOKEN" fills the "token" field. Names
// that differ only by case then count as repeats of one member: each must be
// valid, and the last one wins.
//
// CheckPresence walks a value against a type's tables without decoding:
// members missing or null against their marks, containers of the wrong kind,
// null list elements and map values of a type that cannot be null; the first
// problem in declaration order wins. It is the whole-tree check that runs
// before decoding a reply.
//
// Customisation, all found by argument-dependent lookup beside the type:
//   constexpr auto JsonFields(const T*)            the field table
//   void JsonEncode(json::Writer&, const T&)       own encoding
//   bool JsonDecode(json::Value, T&, json::DecodeContext&)   own decoding
//   std::string JsonTypeName(const T*)             display name of own types
//   bool JsonIsEmpty(const T&)                     OmitEmpty test of own types
//   bool JsonCheck(json::Value, const T*, json::DecodeContext&)
//                                                  CheckPresence of a record,
//                                                  compiled elsewhere
// VELTRA_JSON_DECLARE / VELTRA_JSON_DEFINE route a record's encoding,
// decoding and presence check through one translation unit, so that large
// records are compiled once rather than in every file that sends or reads
// them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/json/declare.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"

namespace veltra::json {

// One step of a decode error's path.
struct PathElement {
  enum class Type : uint8_t { Member, Index, MapKey };
  Type type;
  std::string key;   // Member, MapKey
  size_t index = 0;  // Index

  friend bool operator==(const PathElement&, const PathElement&) = default;
};

enum class DecodeReason : uint8_t {
  Missing,      // a required member is absent (the path ends with its name)
  Null,         // a member is null but may not be (the path ends with its name)
  NullElement,  // a list element or map value is null but its type cannot be
  WrongType,    // the JSON kind does not fit the type (Expected, Found)
  NumberRange,  // the number does not fit the type exactly (Number)
  Invalid,      // a custom decoder's failure (Detail)
};

class DecodeError : public ErrorNode {
 public:
  std::string Message() const override;

  // Path as a text: members joined by ".", indices as "[3]", map keys like
  // members: "items[3].id", "profiles.default.model". Empty at the top.
  std::string PathText() const;
  // Only the record member names, joined by "." (the form type errors show
  // and a ProtocolError's field carries): "items.id".
  std::string FieldPath() const;

  DecodeReason Reason = DecodeReason::Invalid;
  std::vector<PathElement> Path;
  // The kind a value must have (Object for records and maps, Array for
  // lists, ...); set for WrongType, NullElement and NumberRange.
  Kind ExpectedKind = Kind::Null;
  // The display name of the type wanted: "string", "int64", "float64", "bool",
  // "[]string", "map[string]int64", "*string", a record's declared name.
  std::string Expected;
  Kind Found = Kind::Null;  // the kind met (WrongType, NumberRange)
  std::string Number;       // the number's text (NumberRange)
  std::string Record;       // display name of the innermost record on the path
  std::string Detail;       // Invalid: what the custom decoder said
};

enum class DecodeMode : uint8_t { Strict, Plain };

struct DecodeOptions {
  DecodeMode mode = DecodeMode::Strict;
  ParseOptions parse = {};
  // Match member names to keys without regard to ASCII letter case (Plain
  // mode always does).
  bool ignore_key_case = false;
};

// State threaded through a decode. Public for custom decoders: they call the
// Fail helpers (which return false) and return false themselves on failure.
class DecodeContext {
 public:
  explicit DecodeContext(DecodeMode mode = DecodeMode::Strict, bool ignoreKeyCase = false)
      : mode_(mode), foldKeys_(mode == DecodeMode::Plain || ignoreKeyCase) {}

  bool strict() const { return mode_ == DecodeMode::Strict; }
  // Whether a member name matches a key that equals it only under ASCII case
  // folding.
  bool foldKeys() const { return foldKeys_; }

  bool FailMissing();
  bool FailNull();
  bool FailNullElement(Kind expectedKind, std::string expected);
  bool FailWrongType(Value v, Kind expectedKind, std::string expected);
  bool FailNumber(Value v, Kind expectedKind, std::string expected);
  bool FailInvalid(std::string detail);

  // Called while unwinding from a failure, innermost first.
  void PushMember(std::string_view key, std::string_view record);
  void PushIndex(size_t index);
  void PushMapKey(std::string key);

  // The failure, with its path in root-to-leaf order (empty when none).
  Error TakeError();

  // Without folded keys, a member whose name matches a field only without
  // regard to case is ignored; this says whether one was met (Plain mode
  // would have decoded it into that field).
  bool SawCaseVariant() const { return caseVariant_; }
  void NoteCaseVariant() { caseVariant_ = true; }

  // Reusable buffer for decoding escaped member names and string values.
  std::string scratch;

 private:
  DecodeError& start(DecodeReason reason);

  DecodeMode mode_;
  bool foldKeys_;
  bool caseVariant_ = false;
  std::shared_ptr<DecodeError> error_;
};

// The text of a present PatchField whose value is null.
inline constexpr std::string_view kNonNullablePatchNull = "nonnullable patch field cannot be null";

namespace detail {

template <typename>
inline constexpr bool kAlwaysFalse = false;

template <typename T>
concept HasFields = requires {
  JsonFields(static_cast<const T*>(nullptr));
};
template <typename T>
concept HasEncodeHook = requires(Writer& w, const T& v) {
  JsonEncode(w, v);
};
template <typename T>
concept HasDecodeHook = requires(Value v, T& t, DecodeContext& c) {
  { JsonDecode(v, t, c) } -> std::same_as<bool>;
};
template <typename T>
concept HasCheckHook = requires(Value v, DecodeContext& c) {
  { JsonCheck(v, static_cast<const T*>(nullptr), c) } -> std::same_as<bool>;
};
template <typename T>
concept HasTypeNameHook = requires {
  JsonTypeName(static_cast<const T*>(nullptr));
};
template <typename T>
concept HasEmptyHook = requires(const T& v) {
  { JsonIsEmpty(v) } -> std::same_as<bool>;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T, typename Cmp, typename A>
struct IsStringMap<std::map<std::string, T, Cmp, A>> : std::true_type {};
template <typename T>
struct IsPatch : std::false_type {};
template <typename T>
struct IsPatch<PatchField<T>> : std::true_type {};
template <typename T>
struct IsNullablePatch : std::false_type {};
template <typename T>
struct IsNullablePatch<NullablePatchField<T>> : std::true_type {};

template <typename T>
inline constexpr bool kIsInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
    !std::is_same_v<T, char32_t>;

struct PatchAccess {
  template <typename T>
  static T& Set(PatchField<T>& f) {
    f.present_ = true;
    return f.value_;
  }
  template <typename T>
  static std::optional<T>& Set(NullablePatchField<T>& f) {
    f.present_ = true;
    return f.value_;
  }
};

// ---- record tables ----------------------------------------------------------

// Member names are short: comparing them in line, a word at a time, beats a
// call to memcmp.
inline bool sameKey(std::string_view key, std::string_view name) {
  const size_t n = key.size();
  if (n != name.size()) return false;
  const char* a = key.data();
  const char* b = name.data();
  auto word = [](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  auto half = [](const char* p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    // Where one name is a short literal, GCC warns about reads in this
    // branch, which such a name never takes; the empty asm hides the
    // literal from that analysis and costs nothing.
    asm("" : "+r"(a), "+r"(b));
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (word(a + i) != word(b + i)) return false;
    }
    return word(a + n - 8) == word(b + n - 8);
  }
  if (n >= 4) return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

constexpr bool safeKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      return false;
    }
  }
  return true;
}

template <size_t N>
constexpr bool uniqueKeys(const std::array<std::string_view, N>& keys) {
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = i + 1; j < N; ++j) {
      if (keys[i] == keys[j]) return false;
    }
  }
  return true;
}

template <size_t N>
constexpr std::array<size_t, N> outputOrder(const std::array<std::string_view, N>& keys,
                                            bool sorted) {
  std::array<size_t, N> order{};
  for (size_t i = 0; i < N; ++i) order[i] = i;
  if (sorted) {
    for (size_t i = 1; i < N; ++i) {
      for (size_t j = i; j > 0 && keys[order[j]] < keys[order[j - 1]]; --j) {
        const size_t t = order[j];
        order[j] = order[j - 1];
        order[j - 1] = t;
      }
    }
  }
  return order;
}

template <typename T>
struct RecordInfo {
  static constexpr auto desc = JsonFields(static_cast<const T*>(nullptr));
  static_assert(std::is_same_v<typename decltype(desc)::Class, T>,
                "JsonFields(const T*) must describe T's own members");
  static constexpr size_t N = std::tuple_size_v<decltype(desc.fields)>;

  static constexpr std::array<std::string_view, N> keys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, N>{f.key...}; }, desc.fields);
  static constexpr std::array<Presence, N> presence = std::apply(
      [](const auto&... f) { return std::array<Presence, N>{f.presence...}; }, desc.fields);
  static constexpr std::array<size_t, N> order = outputOrder(keys, desc.sort_keys);

  static_assert(uniqueKeys(keys), "a field table names the same JSON key twice");
  static_assert(std::apply([](auto... k) { return (safeKey(k) && ...); }, keys),
                "JSON keys must be non-empty printable ASCII without \" \\ < > &");

  // Index of the field for a member name. Senders usually write members in
  // declaration order, leaving some out, so the scan starts at the field after
  // the last match and wraps around.
  static int Lookup(std::string_view name, size_t hint, bool foldCase) {
    size_t i = hint < N ? hint : 0;
    for (size_t n = 0; n < N; ++n) {
      if (sameKey(keys[i], name)) return static_cast<int>(i);
      if (++i == N) i = 0;
    }
    return foldCase ? LookupFolded(name) : -1;
  }
  // The first field whose key equals name without regard to ASCII case.
  static int LookupFolded(std::string_view name) {
    for (size_t j = 0; j < N; ++j) {
      if (::veltra::EqualFoldASCII(keys[j], name)) return static_cast<int>(j);
    }
    return -1;
  }
};

// ---- type names ---------------------------------------------------------------

template <typename T>
std::string TypeNameOf() {
  if constexpr (HasTypeNameHook<T>) {
    return std::string(JsonTypeName(static_cast<const T*>(nullptr)));
  } else if constexpr (HasFields<T>) {
    return std::string(RecordInfo<T>::desc.name);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (kIsInteger<T>) {
    return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_same_v<T, double>) {
    return "float64";
  } else if constexpr (IsOptional<T>::value) {
    return "*" + TypeNameOf<typename T::value_type>();
  } else if constexpr (IsVector<T>::value) {
    return "[]" + TypeNameOf<typename T::value_type>();
  } else if constexpr (IsStringMap<T>::value) {
    return "map[string]" + TypeNameOf<typename T::mapped_type>();
  } else if constexpr (std::is_same_v<T, RawValue>) {
    return "json.RawMessage";
  } else if constexpr (IsPatch<T>::value) {
    return "PatchField[" + TypeNameOf<typename T::value_type>() + "]";
  } else if constexpr (IsNullablePatch<T>::value) {
    return "NullablePatchField[" + TypeNameOf<typename T::value_type>() + "]";
  } else {
    return "unknown";
  }
}

// The JSON kind a type reads from.
template <typename T>
constexpr Kind KindOf() {
  if constexpr (std::is_same_v<T, std::string>) {
    return Kind::String;
  } else if constexpr (std::is_same_v<T, bool>) {
    return Kind::Bool;
  } else if constexpr (kIsInteger<T> || std::is_floating_point_v<T>) {
    return Kind::Number;
  } else if constexpr (IsOptional<T>::value || IsPatch<T>::value || IsNullablePatch<T>::value) {
    return KindOf<typename T::value_type>();
  } else if constexpr (IsVector<T>::value) {
    return Kind::Array;
  } else {
    return Kind::Object;
  }
}

// ---- encoding -----------------------------------------------------------------

template <typename T>
void EncodeAny(Writer& w, const T& v);

template <typename T>
bool IsEmptyValue(const T& v) {
  if constexpr (HasEmptyHook<T>) {
    return JsonIsEmpty(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (kIsInteger<T> || std::is_floating_point_v<T>) {
    return v == 0;
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (IsVector<T>::value || IsStringMap<T>::value) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, RawValue>) {
    return v.empty();
  } else if constexpr (IsPatch<T>::value || IsNullablePatch<T>::value) {
    return !v.present();
  } else {
    return false;
  }
}

template <typename T, size_t I>
void encodeField(Writer& w, const T& v) {
  constexpr auto f = std::get<I>(RecordInfo<T>::desc.fields);
  const auto& m = v.*(f.member);
  using M = std::remove_cvref_t<decltype(m)>;
  if constexpr (IsPatch<M>::value || IsNullablePatch<M>::value) {
    if (!m.present()) return;
  }
  if constexpr (HasFlag(f.presence, Presence::OmitEmpty)) {
    if (IsEmptyValue(m)) return;
  }
  w.SafeKey(f.key);
  EncodeAny(w, m);
}

template <typename T, size_t... K>
void encodeFields(Writer& w, const T& v, std::index_sequence<K...>) {
  (encodeField<T, RecordInfo<T>::order[K]>(w, v), ...);
}

// The table-driven encoding of a record (hooks not consulted for T itself).
template <typename T>
void EncodeRecord(Writer& w, const T& v) {
  w.BeginObject();
  encodeFields(w, v, std::make_index_sequence<RecordInfo<T>::N>{});
  w.EndObject();
}

void failPatchNull(Writer& w);

template <typename T>
void EncodeAny(Writer& w, const T& v) {
  if constexpr (HasEncodeHook<T>) {
    JsonEncode(w, v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (kIsInteger<T>) {
    if constexpr (std::is_signed_v<T>) {
      w.Int(static_cast<int64_t>(v));
    } else {
      w.Uint(static_cast<uint64_t>(v));
    }
  } else if constexpr (std::is_same_v<T, double>) {
    w.Double(v);
  } else if constexpr (IsOptional<T>::value) {
    if (v.has_value()) {
      EncodeAny(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) EncodeAny<typename T::value_type>(w, e);
    w.EndArray();
  } else if constexpr (IsStringMap<T>::value) {
    w.BeginObject();
    for (const auto& [k, e] : v) {
      w.Key(k);
      EncodeAny(w, e);
    }
    w.EndObject();
  } else if constexpr (std::is_same_v<T, RawValue>) {
    if (v.empty()) {
      w.Null();
    } else {
      w.Raw(v.text);
    }
  } else if constexpr (IsPatch<T>::value) {
    const size_t mark = w.out().size();
    EncodeAny(w, v.value());
    const std::string& out = w.out();
    if (out.size() - mark >= 4 && out.compare(out.size() - 4, 4, "null") == 0) failPatchNull(w);
  } else if constexpr (IsNullablePatch<T>::value) {
    EncodeAny(w, v.value());
  } else if constexpr (HasFields<T>) {
    EncodeRecord(w, v);
  } else {
    static_assert(
        kAlwaysFalse<T>,
        "type not supported by the JSON codec: give it JsonFields or JsonEncode/JsonDecode");
  }
}

// ---- decoding -----------------------------------------------------------------

template <typename T>
bool DecodeAny(Value v, T& out, DecodeContext& ctx);

// A null member, list element or map value. member says which, for the
// presence marks (only members have them).
template <typename T>
bool decodeNull(T& out, DecodeContext& ctx, bool member, Presence presence) {
  if constexpr (std::is_same_v<T, RawValue>) {
    out.text.assign("null", 4);
    return true;
  } else if constexpr (IsOptional<T>::value) {
    if (member && ctx.strict() && !HasFlag(presence, Presence::MayBeNull)) return ctx.FailNull();
    out.reset();
    return true;
  } else if constexpr (IsNullablePatch<T>::value) {
    PatchAccess::Set(out).reset();
    return true;
  } else if constexpr (IsPatch<T>::value) {
    return member ? ctx.FailNull() : ctx.FailNullElement(KindOf<T>(), TypeNameOf<T>());
  } else if constexpr (HasDecodeHook<T> && !HasFields<T>) {
    (void)presence;
    return true;  // handled by the caller, which passes null to the hook
  } else {
    if (ctx.strict()) {
      if (!member) return ctx.FailNullElement(KindOf<T>(), TypeNameOf<T>());
      if (!HasFlag(presence, Presence::MayBeNull)) return ctx.FailNull();
    }
    if constexpr (IsVector<T>::value || IsStringMap<T>::value) out.clear();
    return true;
  }
}

template <typename T>
inline bool decodeSlot(Value v, T& out, DecodeContext& ctx, bool member, Presence presence) {
  if (v.IsNull()) {
    if constexpr (HasDecodeHook<T> && !HasFields<T>) {
      return JsonDecode(v, out, ctx);
    } else {
      return decodeNull(out, ctx, member, presence);
    }
  }
  return DecodeAny(v, out, ctx);
}

template <typename T, size_t I>
bool decodeField(Value v, T& out, DecodeContext& ctx) {
  constexpr auto f = std::get<I>(RecordInfo<T>::desc.fields);
  return decodeSlot(v, out.*(f.member), ctx, true, f.presence);
}

template <typename T, size_t... I>
constexpr auto makeDecoders(std::index_sequence<I...>) {
  return std::array<bool (*)(Value, T&, DecodeContext&), sizeof...(I)>{&decodeField<T, I>...};
}

// Bit i set for each field that must be present (records of up to 64 fields).
template <size_t N>
constexpr uint64_t requiredMask(const std::array<Presence, N>& presence) {
  uint64_t mask = 0;
  if constexpr (N <= 64) {
    for (size_t i = 0; i < N; ++i) {
      if (!HasFlag(presence[i], Presence::MayBeAbsent)) mask |= uint64_t{1} << i;
    }
  }
  return mask;
}

// Whether a member name, as it stands in the input, is exactly key: one
// length test and a compare of a length known when compiling. A name with
// escapes never matches here; the general lookup decodes it.
template <size_t Length>
[[gnu::always_inline]] inline bool rawKeyIs(Value name, const char* key) {
  const std::string_view raw = name.Raw();
  return raw.size() == Length + 2 && !name.HasEscapes() &&
         std::memcmp(raw.data() + 1, key, Length) == 0;
}

// Which fields a record's decoding has met: a bit set for records of up to
// 64 fields, which makes the final presence check one comparison.
template <size_t N>
using seenFields = std::conditional_t<(N <= 64), uint64_t, std::array<bool, N>>;

template <size_t N>
[[gnu::always_inline]] inline void markSeen(seenFields<N>& seen, size_t i) {
  if constexpr (N <= 64) {
    seen |= uint64_t{1} << i;
  } else {
    seen[i] = true;
  }
}

// One step of the in-order pass: when the next member is field I by its
// exact name, decodes it in line and moves on; otherwise leaves the member
// to the fields after I (or to the general loop). False only on a failure.
template <typename T, size_t I>
[[gnu::always_inline]] inline bool decodeInOrder(ObjectRange::iterator& it,
                                                 const ObjectRange::iterator& end, T& out,
                                                 DecodeContext& ctx,
                                                 seenFields<RecordInfo<T>::N>& seen) {
  if (it == end) return true;
  constexpr auto f = std::get<I>(RecordInfo<T>::desc.fields);
  const Member m = *it;
  if (!rawKeyIs<f.key.size()>(m.key, f.key.data())) return true;
  markSeen<RecordInfo<T>::N>(seen, I);
  if (!decodeSlot(m.value, out.*(f.member), ctx, true, f.presence)) {
    ctx.PushMember(f.key, RecordInfo<T>::desc.name);
    return false;
  }
  ++it;
  return true;
}

template <typename T, size_t... I>
[[gnu::always_inline]] inline bool decodeAllInOrder(ObjectRange::iterator& it,
                                                    const ObjectRange::iterator& end, T& out,
                                                    DecodeContext& ctx,
                                                    seenFields<RecordInfo<T>::N>& seen,
                                                    std::index_sequence<I...>) {
  return (decodeInOrder<T, I>(it, end, out, ctx, seen) && ...);
}

// The table-driven decoding of a record (hooks not consulted for T itself).
template <typename T>
bool DecodeRecord(Value v, T& out, DecodeContext& ctx) {
  using Info = RecordInfo<T>;
  constexpr size_t N = Info::N;
  static constexpr auto decoders = makeDecoders<T>(std::make_index_sequence<N>{});
  if (!v.IsObject()) return ctx.FailWrongType(v, Kind::Object, TypeNameOf<T>());
  constexpr bool kBits = N <= 64;
  seenFields<N> seen{};
  // Senders mostly write the members in declaration order, leaving some
  // out: one pass over the fields in order takes such a prefix of the
  // members without looking names up. Whatever follows (unknown members,
  // another order, repeats, escaped names) goes through the general loop,
  // in document order as before.
  const ObjectRange members = v.Members();
  ObjectRange::iterator it = members.begin();
  const ObjectRange::iterator end = members.end();
  if (!decodeAllInOrder(it, end, out, ctx, seen, std::make_index_sequence<N>{})) return false;
  size_t hint = 0;
  const bool fold = ctx.foldKeys();
  for (; it != end; ++it) {
    const Member m = *it;
    std::optional<std::string_view> name = m.key.StringView();
    const std::string_view key = name ? *name : m.key.StringView(ctx.scratch);
    const int idx = Info::Lookup(key, hint, fold);
    if (idx < 0) {
      if (!fold && !ctx.SawCaseVariant() && Info::LookupFolded(key) >= 0) ctx.NoteCaseVariant();
      continue;
    }
    const size_t i = static_cast<size_t>(idx);
    hint = i + 1;
    markSeen<N>(seen, i);
    if (!decoders[i](m.value, out, ctx)) {
      ctx.PushMember(Info::keys[i], Info::desc.name);
      return false;
    }
  }
  if (ctx.strict()) {
    if constexpr (kBits) {
      static constexpr uint64_t kRequired = requiredMask(Info::presence);
      const uint64_t missing = kRequired & ~seen;
      if (missing != 0) {
        // The first missing field in declaration order.
        const size_t i = static_cast<size_t>(__builtin_ctzll(missing));
        ctx.FailMissing();
        ctx.PushMember(Info::keys[i], Info::desc.name);
        return false;
      }
    } else {
      for (size_t i = 0; i < N; ++i) {
        if (!seen[i] && !HasFlag(Info::presence[i], Presence::MayBeAbsent)) {
          ctx.FailMissing();
          ctx.PushMember(Info::keys[i], Info::desc.name);
          return false;
        }
      }
    }
  }
  return true;
}

// Sets out to text. Text that fits the buffer out has (its own small one
// included, as in a fresh string) is copied in place; longer text gets a
// buffer of exactly its size, where assign would grow the buffer by its own
// policy.
// n bytes from src to dst (apart), short ones in line: two overlapping
// runs cover any length from one run to two, without a call.
[[gnu::always_inline]] inline void copyShort(char* dst, const char* src, size_t n) {
  const auto pair = [&](auto word) __attribute__((always_inline)) {
    constexpr size_t w = sizeof word;
    decltype(word) first, last;
    std::memcpy(&first, src, w);
    std::memcpy(&last, src + n - w, w);
    std::memcpy(dst, &first, w);
    std::memcpy(dst + n - w, &last, w);
  };
  if (n >= 8) {
    if (n > 16) {
      if (n > 32) {
        std::memcpy(dst, src, n);
        return;
      }
      // Two runs of 16, the second ending at the end.
      struct sixteen {
        uint64_t a, b;
      };
      pair(sixteen{});
      return;
    }
    pair(uint64_t{});
  } else if (n >= 4) {
    pair(uint32_t{});
  } else if (n != 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

[[gnu::always_inline]] inline void assignString(std::string& out, std::string_view text) {
  const size_t n = text.size();
  if (n <= out.size()) {
    // A text no longer than the one it replaces (the usual when a record is
    // decoded again into the one before): copied over it, without the
    // general replacement's call. The source is input, never out itself.
    copyShort(out.data(), text.data(), n);
    if (n != out.size()) out.resize(n);
  } else if (n <= out.capacity()) {
    out.assign(text.data(), n);
  } else {
    out = std::string(text);
  }
}

bool decodeString(Value v, std::string& out, DecodeContext& ctx);
bool decodeSigned(Value v, int64_t& out, int64_t min, int64_t max, std::string_view type,
                  DecodeContext& ctx);
bool decodeUnsigned(Value v, uint64_t& out, uint64_t max, std::string_view type,
                    DecodeContext& ctx);
bool decodeDouble(Value v, double& out, DecodeContext& ctx);
bool decodeBool(Value v, bool& out, DecodeContext& ctx);

template <typename T>
bool DecodeAny(Value v, T& out, DecodeContext& ctx) {
  if constexpr (HasDecodeHook<T>) {
    return JsonDecode(v, out, ctx);
  } else if constexpr (std::is_same_v<T, std::string>) {
    // A string without escapes is its bytes between the quotes: copied in
    // line, in one allocation of the exact size.
    if (std::optional<std::string_view> s = v.StringView()) {
      assignString(out, *s);
      return true;
    }
    return decodeString(v, out, ctx);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.IsBool()) [[likely]] {
      out = v.AsBool();
      return true;
    }
    return decodeBool(v, out, ctx);
  } else if constexpr (kIsInteger<T>) {
    static constexpr std::string_view kName = [] {
      if constexpr (std::is_signed_v<T>) {
        constexpr std::string_view names[] = {"int8", "int16", "", "int32", "", "", "", "int64"};
        return names[sizeof(T) - 1];
      } else {
        constexpr std::string_view names[] = {"uint8", "uint16", "", "uint32",
                                              "",      "",       "", "uint64"};
        return names[sizeof(T) - 1];
      }
    }();
    if constexpr (std::is_signed_v<T>) {
      // Up to nine digits cannot overflow any signed type of 32 bits or more:
      // summed in line, leaving the range check of narrower types and every
      // failure to decodeSigned.
      if (v.IsIntegerText()) [[likely]] {
        const std::string_view raw = v.Raw();
        const bool negative = raw[0] == '-';
        if (raw.size() - negative <= 9) {
          int64_t x = 0;
          for (size_t k = negative; k < raw.size(); ++k) x = x * 10 + (raw[k] - '0');
          if (negative) x = -x;
          if (x >= std::numeric_limits<T>::min() && x <= std::numeric_limits<T>::max()) {
            out = static_cast<T>(x);
            return true;
          }
        }
      }
      int64_t x;
      if (!decodeSigned(v, x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), kName,
                        ctx)) {
        return false;
      }
      out = static_cast<T>(x);
    } else {
      uint64_t x;
      if (!decodeUnsigned(v, x, std::numeric_limits<T>::max(), kName, ctx)) return false;
      out = static_cast<T>(x);
    }
    return true;
  } else if constexpr (std::is_same_v<T, double>) {
    return decodeDouble(v, out, ctx);
  } else if constexpr (IsOptional<T>::value) {
    if (v.IsNull()) {
      out.reset();
      return true;
    }
    if (!out.has_value()) out.emplace();
    return DecodeAny(v, *out, ctx);
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    if (!v.IsArray()) return ctx.FailWrongType(v, Kind::Array, TypeNameOf<T>());
    out.clear();
    out.reserve(v.size());
    size_t i = 0;
    for (Value e : v.Elements()) {
      if constexpr (std::is_same_v<E, bool>) {
        bool b = false;
        if (!decodeSlot(e, b, ctx, false, Presence::Required)) {
          ctx.PushIndex(i);
          return false;
        }
        out.push_back(b);
      } else {
        out.emplace_back();
        if (!decodeSlot(e, out.back(), ctx, false, Presence::Required)) {
          ctx.PushIndex(i);
          return false;
        }
      }
      ++i;
    }
    return true;
  } else if constexpr (IsStringMap<T>::value) {
    if (!v.IsObject()) return ctx.FailWrongType(v, Kind::Object, TypeNameOf<T>());
    out.clear();
    for (const Member m : v.Members()) {
      std::string key;
      m.key.AppendString(key);
      auto [it, inserted] = out.try_emplace(std::move(key));
      if (!inserted) it->second = typename T::mapped_type{};
      if (!decodeSlot(m.value, it->second, ctx, false, Presence::Required)) {
        ctx.PushMapKey(it->first);
        return false;
      }
    }
    return true;
  } else if constexpr (std::is_same_v<T, RawValue>) {
    assignString(out.text, v.Raw());
    return true;
  } else if constexpr (IsPatch<T>::value) {
    if (v.IsNull()) return ctx.FailNull();
    return DecodeAny(v, PatchAccess::Set(out), ctx);
  } else if constexpr (IsNullablePatch<T>::value) {
    auto& slot = PatchAccess::Set(out);
    if (v.IsNull()) {
      slot.reset();
      return true;
    }
    slot.emplace();
    return DecodeAny(v, *slot, ctx);
  } else if constexpr (HasFields<T>) {
    return DecodeRecord(v, out, ctx);
  } else {
    static_assert(
        kAlwaysFalse<T>,
        "type not supported by the JSON codec: give it JsonFields or JsonEncode/JsonDecode");
    return false;
  }
}

// ---- presence check -------------------------------------------------------------

template <typename T>
bool CheckAny(Value v, DecodeContext& ctx);

template <typename T, size_t I>
bool checkField(const Value* found, DecodeContext& ctx) {
  constexpr auto f = std::get<I>(RecordInfo<T>::desc.fields);
  using M = typename decltype(f)::Type;
  if (found == nullptr) {
    if (HasFlag(f.presence, Presence::MayBeAbsent)) return true;
    return ctx.FailMissing();
  }
  if (found->IsNull() && !std::is_same_v<M, RawValue>) {
    if (HasFlag(f.presence, Presence::MayBeNull) || IsNullablePatch<M>::value) return true;
    return ctx.FailNull();
  }
  return CheckAny<M>(*found, ctx);
}

template <typename T, size_t... I>
constexpr auto makeCheckers(std::index_sequence<I...>) {
  return std::array<bool (*)(const Value*, DecodeContext&), sizeof...(I)>{&checkField<T, I>...};
}

template <typename T>
bool CheckRecord(Value v, DecodeContext& ctx) {
  using Info = RecordInfo<T>;
  constexpr size_t N = Info::N;
  static constexpr auto checkers = makeCheckers<T>(std::make_index_sequence<N>{});
  if (!v.IsObject()) return ctx.FailWrongType(v, Kind::Object, TypeNameOf<T>());
  std::array<Value, N> values{};
  std::array<bool, N> have{};
  size_t hint = 0;
  for (const Member m : v.Members()) {
    std::optional<std::string_view> name = m.key.StringView();
    const int idx = Info::Lookup(name ? *name : m.key.StringView(ctx.scratch), hint, false);
    if (idx < 0) continue;
    const size_t i = static_cast<size_t>(idx);
    hint = i + 1;
    have[i] = true;
    values[i] = m.value;
  }
  for (size_t i = 0; i < N; ++i) {
    if (!checkers[i](have[i] ? &values[i] : nullptr, ctx)) {
      ctx.PushMember(Info::keys[i], Info::desc.name);
      return false;
    }
  }
  return true;
}

template <typename T>
bool CheckAny(Value v, DecodeContext& ctx) {
  if constexpr (std::is_same_v<T, RawValue>) {
    return true;
  } else if constexpr (IsOptional<T>::value || IsNullablePatch<T>::value) {
    if (v.IsNull()) return true;
    return CheckAny<typename T::value_type>(v, ctx);
  } else if constexpr (IsPatch<T>::value) {
    return CheckAny<typename T::value_type>(v, ctx);
  } else {
    if (v.IsNull()) return ctx.FailNullElement(KindOf<T>(), TypeNameOf<T>());
    if constexpr (HasCheckHook<T>) {
      return JsonCheck(v, static_cast<const T*>(nullptr), ctx);
    } else if constexpr (HasFields<T>) {
      return CheckRecord<T>(v, ctx);
    } else if constexpr (IsVector<T>::value) {
      if (!v.IsArray()) return ctx.FailWrongType(v, Kind::Array, TypeNameOf<T>());
      size_t i = 0;
      for (Value e : v.Elements()) {
        if (!CheckAny<typename T::value_type>(e, ctx)) {
          ctx.PushIndex(i);
          return false;
        }
        ++i;
      }
      return true;
    } else if constexpr (IsStringMap<T>::value) {
      if (!v.IsObject()) return ctx.FailWrongType(v, Kind::Object, TypeNameOf<T>());
      for (const Member m : v.Members()) {
        if (!CheckAny<typename T::mapped_type>(m.value, ctx)) {
          std::string key;
          m.key.AppendString(key);
          ctx.PushMapKey(std::move(key));
          return false;
        }
      }
      return true;
    } else {
      return true;  // scalars: their JSON types are checked when decoding
    }
  }
}

}  // namespace detail

// ---- entry points -----------------------------------------------------------------

// The display name of a type as error texts use it ("[]string",
// "map[string]*protocol.ValueSource").
template <typename T>
std::string TypeName() {
  return detail::TypeNameOf<T>();
}

// Writes v through w; returns w's error (which includes earlier failures).
template <typename T>
Error EncodeTo(Writer& w, const T& v) {
  detail::EncodeAny(w, v);
  return w.error();
}

// The JSON text of v: compact, or indented by indent spaces per level.
template <typename T>
Result<std::string> Encode(const T& v, int indent = 0) {
  std::string out;
  Writer w(out, indent);
  detail::EncodeAny(w, v);
  if (!w.ok()) return w.error();
  return out;
}

// Decodes a parsed value into out. A null top-level value leaves out as it is
// in Plain mode and is an error in Strict mode (unless T can be null).
template <typename T>
Error DecodeValue(Value v, T& out, const DecodeOptions& options = {}) {
  DecodeContext ctx(options.mode, options.ignore_key_case);
  if (!detail::decodeSlot(v, out, ctx, false, Presence::Required)) return ctx.TakeError();
  return Error();
}

// Decodes a parsed value into out with a context of the caller's, which keeps
// the failure (TakeError) and what else the decoding noted. False on failure.
template <typename T>
bool DecodeWith(Value v, T& out, DecodeContext& ctx) {
  return detail::decodeSlot(v, out, ctx, false, Presence::Required);
}

// Parses bytes (a SyntaxError when they are not one JSON value) and decodes.
template <typename T>
Error Decode(std::string_view bytes, T& out, const DecodeOptions& options = {}) {
  VELTRA_ASSIGN_OR_RETURN(Document doc, Parse(bytes, options.parse));
  return DecodeValue(doc.Root(), out, options);
}

template <typename T>
Result<T> Decode(std::string_view bytes, const DecodeOptions& options = {}) {
  T out{};
  VELTRA_RETURN_IF_ERROR(Decode(bytes, out, options));
  return out;
}

// Checks a value against T's presence marks and container kinds (see above).
template <typename T>
Error CheckPresence(Value v) {
  DecodeContext ctx(DecodeMode::Strict);
  if (!detail::CheckAny<T>(v, ctx)) return ctx.TakeError();
  return Error();
}

}  // namespace veltra::json

// The direct decoding's templates, which the records' definitions below use.
#include "platform/json/direct.hpp"

// VELTRA_JSON_DECLARE (declare.hpp) in the record's header; in one .cpp, in
// the record's namespace:
//   VELTRA_JSON_DEFINE(Session)
#define VELTRA_JSON_DEFINE(Type)                                                             \
  void JsonEncode(::veltra::json::Writer& w, const Type& v) {                                \
    ::veltra::json::detail::EncodeRecord(w, v);                                              \
  }                                                                                          \
  bool JsonDecode(::veltra::json::Value v, Type& out, ::veltra::json::DecodeContext& ctx) {  \
    return ::veltra::json::detail::DecodeRecord(v, out, ctx);                                \
  }                                                                                          \
  bool JsonCheck(::veltra::json::Value v, const Type*, ::veltra::json::DecodeContext& ctx) { \
    return ::veltra::json::detail::CheckRecord<Type>(v, ctx);                                \
  }                                                                                          \
  bool JsonDecodeDirect(::veltra::json::DirectReader& r, Type& out) {                        \
    return ::veltra::json::detail::DirectRecord(r, out);                                     \
  }
