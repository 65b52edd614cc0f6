// Strict decoding straight from the bytes: one pass over the input into the
// records, through the same field tables and the same reading rules as the
// strict decoding of a parsed tape (codec.hpp), without building the tape.
//
// It answers only "decoded" or "not decoded here". Anything the reader or
// the strict decoder would refuse, and anything unusual (a member that
// matches a field only without regard to case, a type with its own decoding
// hook, a very large input), makes DecodeDirect return false, and the caller
// reads the bytes again the usual way, which gives the error. So a true
// answer means: the bytes parse, and strict decoding of the parsed value
// succeeds without meeting a case variant, into exactly the same record.
// On false, out holds only what the usual decoding writes again: members
// present in the input, lists and maps it clears first.
//
// A list that holds elements already is decoded into them rather than
// cleared, so that their room (texts, inner lists) serves again, as a page
// of rows read into the rows of the page before; each element still ends
// as a new one would (DirectReader::Reusing), and the ones left over go.
// A record decoded on its own keeps, as with the usual decoding, what the
// input leaves out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "platform/json/codec.hpp"
#include "platform/json/detail/string_scan.hpp"

namespace veltra::json {

// The cursor of a direct decoding. Every step returns false when the input
// is not what a valid, usual document has at that point.
class DirectReader {
 public:
  DirectReader(std::string_view bytes, uint32_t maxDepth)
      : p_(bytes.data()), end_(bytes.data() + bytes.size()), maxDepth_(maxDepth) {}

  // The first byte of the next token, white space skipped; 0 at the end.
  [[gnu::always_inline]] char Peek() {
    if (p_<end_&& static_cast<unsigned char>(*p_)> ' ') [[likely]]
      return *p_;
    skipSpace();
    return p_ < end_ ? *p_ : '\0';
  }
  // Takes the byte Peek returned.
  void Take() { ++p_; }
  // Takes c as the next token.
  [[gnu::always_inline]] bool Expect(char c) {
    if (Peek() != c) return false;
    ++p_;
    return true;
  }
  // Whether only white space is left.
  bool AtEnd() {
    Peek();
    return p_ == end_;
  }

  // A string at the cursor (its opening quote next): its contents without
  // the quotes as they stand, and whether they hold escapes. Checks the
  // escapes and the UTF-8 as the reader does.
  [[gnu::always_inline]] bool String(std::string_view& raw, bool& escaped) {
    if (Peek() != '"') return false;
    const char* start = ++p_;
    // The usual plain-ASCII string is found in line.
    const char* s = detail::FindStringSpecialWide(start, end_);
    if (s < end_ && *s == '"') [[likely]] {
      raw = std::string_view(start, static_cast<size_t>(s - start));
      escaped = false;
      p_ = s + 1;
      return true;
    }
    return stringSlow(start, s, raw, escaped);
  }
  // A string's contents decoded: the raw view, or the escapes resolved into
  // scratch.
  std::string_view Decoded(std::string_view raw, bool escaped);
  // A string at the cursor, checked as String checks it, its contents
  // decoded into out. Escapes are resolved during the scan itself (into
  // scratch), so that out is written once, at its exact size.
  [[gnu::always_inline]] bool StringTo(std::string& out) {
    if (Peek() != '"') return false;
    const char* start = ++p_;
    const char* s = detail::FindStringSpecialWide(start, end_);
    if (s < end_ && *s == '"') [[likely]] {
      detail::assignString(out, std::string_view(start, static_cast<size_t>(s - start)));
      p_ = s + 1;
      return true;
    }
    std::string_view text;
    if (!stringDecodeSlow(start, s, text)) return false;
    detail::assignString(out, text);
    return true;
  }
  // Takes a member name and its colon written exactly as quoted's bytes
  // (the name in quotes, the colon straight after), when they are next;
  // otherwise takes nothing. quoted is never empty.
  template <size_t N>
  [[gnu::always_inline]] bool KeyIs(const std::array<char, N>& quoted) {
    if (Peek() != '"' || static_cast<size_t>(end_ - p_) < N || !sameBytes(p_, quoted)) {
      return false;
    }
    p_ += N;
    return true;
  }
  // Takes exactly the bytes of written (a comma, a member name in quotes
  // and its colon, as compact input has them between two members) when they
  // are next; otherwise takes nothing. written is never empty.
  template <size_t N>
  [[gnu::always_inline]] bool BytesAre(const std::array<char, N>& written) {
    if (static_cast<size_t>(end_ - p_) < N || !sameBytes(p_, written)) return false;
    p_ += N;
    return true;
  }

  // A number at the cursor, checked as the reader checks it: its text and
  // whether it is written as an integer (no fraction, no exponent).
  bool Number(std::string_view& text, bool& integer);
  // The literal word (true, false, null) at the cursor.
  template <size_t N>
  [[gnu::always_inline]] bool Literal(const char (&word)[N]) {
    constexpr size_t n = N - 1;
    static_assert(n == 4 || n == 5);
    // Compared as a word (and a byte), not by a call: these are many.
    uint32_t have, want;
    std::memcpy(&want, word, 4);
    if (static_cast<size_t>(end_ - p_) < n) return false;
    std::memcpy(&have, p_, 4);
    if (have != want || (n == 5 && p_[4] != word[4])) return false;
    p_ += n;
    return true;
  }
  // Skips one value of any kind, checked as the reader checks it; raw gets
  // its exact bytes.
  bool Skip(std::string_view& raw);

  // Opens a container (its bracket next, already peeked); false past the
  // depth limit.
  bool Open() {
    if (depth_ >= maxDepth_) return false;
    ++depth_;
    ++p_;
    return true;
  }
  void Close() { --depth_; }
  // Opens a container whose bracket and the bytes after it are written's
  // (an object's brace and its first member's name and colon), when they
  // are next and the depth limit allows; otherwise takes nothing.
  template <size_t N>
  [[gnu::always_inline]] bool OpenWith(const std::array<char, N>& written) {
    if (depth_ >= maxDepth_ || !BytesAre(written)) return false;
    ++depth_;
    return true;
  }

  // After a member or element: true with more set when a comma follows,
  // true with more clear when close does.
  [[gnu::always_inline]] bool Next(char close, bool& more) {
    const char c = Peek();
    if (c == ',') {
      ++p_;
      more = true;
      return true;
    }
    if (c == close) {
      ++p_;
      more = false;
      Close();
      return true;
    }
    return false;
  }

  // A non-negative or negative integer of up to 18 digits at the cursor,
  // written as the reader accepts it and not followed by a fraction or an
  // exponent; false (the cursor left where it was) for anything else, which
  // Number then reads.
  [[gnu::always_inline]] bool SmallInteger(int64_t& out) {
    Peek();
    const char* p = p_;
    const bool negative = p < end_ && *p == '-';
    if (negative) ++p;
    if (p >= end_ || static_cast<unsigned char>(*p - '0') >= 10) return false;
    int64_t value = 0;
    if (*p == '0') {
      ++p;
    } else {
      const char* last = end_ - p > 18 ? p + 18 : end_;
      while (p < last && static_cast<unsigned char>(*p - '0') < 10)
        value = value * 10 + (*p++ - '0');
    }
    if (p < end_ &&
        (static_cast<unsigned char>(*p - '0') < 10 || *p == '.' || *p == 'e' || *p == 'E')) {
      return false;
    }
    out = negative ? -value : value;
    p_ = p;
    return true;
  }

  const char* Position() const { return p_; }
  // Bytes from the cursor to the end of the input.
  size_t Remaining() const { return static_cast<size_t>(end_ - p_); }

  // Whether what is decoded now goes into room an earlier value left (an
  // element of a list that held elements before): a record then gives the
  // members the input leaves out, or sets to null where null keeps a
  // member's default, the values of a record made afresh, so that it ends
  // as a new element would. Set for the element's decoding, and back to
  // what it was after it.
  bool Reusing() const { return reusing_; }
  void Reuse(bool on) { reusing_ = on; }

  std::string scratch;

 private:
  // Whether the N bytes at p are quoted's, compared a word at a time (the
  // words of quoted are constants once inlined).
  template <size_t N>
  [[gnu::always_inline]] static bool sameBytes(const char* p, const std::array<char, N>& quoted) {
    const auto load = [](const char* q, auto word) {
      std::memcpy(&word, q, sizeof word);
      return word;
    };
    if constexpr (N >= 8) {
      for (size_t i = 0; i + 8 < N; i += 8) {
        if (load(p + i, uint64_t{}) != load(quoted.data() + i, uint64_t{})) return false;
      }
      return load(p + N - 8, uint64_t{}) == load(quoted.data() + N - 8, uint64_t{});
    } else if constexpr (N >= 4) {
      return load(p, uint32_t{}) == load(quoted.data(), uint32_t{}) &&
             load(p + N - 4, uint32_t{}) == load(quoted.data() + N - 4, uint32_t{});
    } else {
      return std::memcmp(p, quoted.data(), N) == 0;
    }
  }
  void skipSpace();
  bool stringSlow(const char* start, const char* s, std::string_view& raw, bool& escaped);
  bool stringDecodeSlow(const char* start, const char* s, std::string_view& text);
  bool skipValue();

  const char* p_;
  const char* end_;
  uint32_t depth_ = 0;
  uint32_t maxDepth_;
  bool reusing_ = false;
};

namespace detail {

// The most room a list of records reserves ahead, in bytes of records per
// byte of input left.
inline constexpr size_t kDirectRoomPerByte = 4;

template <typename T>
concept HasDirectHook = requires(DirectReader& r, T& t) {
  { JsonDecodeDirect(r, t) } -> std::same_as<bool>;
};

template <typename T>
bool DirectAny(DirectReader& r, T& out);

// A bool or an integer: read where it stands, as these are short and many.
template <typename T>
[[gnu::always_inline]] inline bool directScalar(DirectReader& r, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    const char c = r.Peek();
    if (c == 't' && r.Literal("true")) {
      out = true;
      return true;
    }
    if (c == 'f' && r.Literal("false")) {
      out = false;
      return true;
    }
    return false;
  } else if constexpr (kIsInteger<T>) {
    std::string_view text;
    bool integer;
    if constexpr (std::is_signed_v<T>) {
      int64_t x;
      if (!r.SmallInteger(x) && (!r.Number(text, integer) || !integer || !ParseInt64(text, x))) {
        return false;
      }
      if (x < std::numeric_limits<T>::min() || x > std::numeric_limits<T>::max()) return false;
      out = static_cast<T>(x);
    } else {
      if (!r.Number(text, integer) || !integer) return false;
      uint64_t x;
      if (!ParseUint64(text, x) || x > std::numeric_limits<T>::max()) return false;
      out = static_cast<T>(x);
    }
    return true;
  }
}

// A member, list element or map value, null included; member says which.
template <typename T>
[[gnu::always_inline]] inline bool directSlot(DirectReader& r, T& out, bool member,
                                              Presence presence) {
  if (r.Peek() == 'n') {
    if constexpr (std::is_same_v<T, RawValue>) {
      if (!r.Literal("null")) return false;
      out.text.assign("null", 4);
      return true;
    } else if constexpr (HasDecodeHook<T> && !HasFields<T>) {
      return false;  // own decoding: left to the usual path
    } else {
      if (!r.Literal("null")) return false;
      if constexpr (IsOptional<T>::value) {
        if (member && !HasFlag(presence, Presence::MayBeNull)) return false;
        out.reset();
      } else if constexpr (IsNullablePatch<T>::value) {
        PatchAccess::Set(out).reset();
      } else if constexpr (IsPatch<T>::value) {
        return false;
      } else {
        if (!member || !HasFlag(presence, Presence::MayBeNull)) return false;
        if constexpr (IsVector<T>::value || IsStringMap<T>::value) out.clear();
      }
      return true;
    }
  }
  if constexpr (std::is_same_v<T, bool> || kIsInteger<T>) {
    return directScalar(r, out);
  } else {
    return DirectAny(r, out);
  }
}

// A record of type T as one made afresh has it, for the members that a
// reused record (see DirectReader::Reusing) takes back to their start.
template <typename T>
[[gnu::always_inline]] inline const T& freshRecord() {
  static const T fresh{};
  return fresh;
}

// Field I of out given the value it has in a fresh record; in line, as an
// absent field of a reused row is usually absent again (often a member
// left out when empty), and taking it back is then only a look at both.
template <typename T, size_t I>
[[gnu::always_inline]] inline void directResetField(T& out) {
  constexpr auto f = std::get<I>(RecordInfo<T>::desc.fields);
  using M = typename decltype(f)::Type;
  if constexpr (std::is_copy_assignable_v<M>) {
    out.*(f.member) = freshRecord<T>().*(f.member);
  } else {
    out.*(f.member) = M{};
  }
}

// Whether a null member of type M leaves what it holds as it was (a scalar,
// a text or a record that may be null): a fresh record then keeps its
// start value, so a reused one is given it first.
template <typename M>
inline constexpr bool kNullKeepsMember =
    !IsOptional<M>::value && !IsVector<M>::value && !IsStringMap<M>::value &&
    !std::is_same_v<M, RawValue> && !IsPatch<M>::value && !IsNullablePatch<M>::value &&
    !(HasDecodeHook<M> && !HasFields<M>);

// Field I of a member about to be read: in a reused record, a null where
// null keeps the member as it is first gives it its fresh value.
template <typename T, size_t I>
[[gnu::always_inline]] inline void directBeforeNull(DirectReader& r, T& out) {
  constexpr auto f = std::get<I>(RecordInfo<T>::desc.fields);
  using M = typename decltype(f)::Type;
  if constexpr (kNullKeepsMember<M> && HasFlag(f.presence, Presence::MayBeNull)) {
    if (r.Reusing() && r.Peek() == 'n') [[unlikely]]
      directResetField<T, I>(out);
  }
}

// One member of a record: the field it names is decoded, an unknown one
// skipped (a name that matches a field only without regard to case is left
// to the usual path).
template <typename T, size_t I>
bool directField(DirectReader& r, T& out) {
  constexpr auto f = std::get<I>(RecordInfo<T>::desc.fields);
  directBeforeNull<T, I>(r, out);
  return directSlot(r, out.*(f.member), true, f.presence);
}

template <typename T, size_t... I>
constexpr auto makeDirectDecoders(std::index_sequence<I...>) {
  return std::array<bool (*)(DirectReader&, T&), sizeof...(I)>{&directField<T, I>...};
}

// A field's key as it stands in compact input: in quotes, with the colon
// after it.
template <typename T, size_t I>
inline constexpr auto kQuotedKey = [] {
  constexpr std::string_view key = std::get<I>(RecordInfo<T>::desc.fields).key;
  std::array<char, key.size() + 3> out{};
  out[0] = '"';
  for (size_t i = 0; i < key.size(); ++i) out[i + 1] = key[i];
  out[key.size() + 1] = '"';
  out[key.size() + 2] = ':';
  return out;
}();

// A field's quoted key with the byte before it in compact input: a comma
// after the member before it, or the object's opening brace for the first.
template <typename T, size_t I, char lead>
inline constexpr auto kLedKey = [] {
  constexpr auto quoted = kQuotedKey<T, I>;
  std::array<char, quoted.size() + 1> out{};
  out[0] = lead;
  for (size_t i = 0; i < quoted.size(); ++i) out[i + 1] = quoted[i];
  return out;
}();

// After a member: done is set at the end of the object; otherwise the next
// name is left unread, as the next field's own name is tried on the bytes
// first.
[[gnu::always_inline]] inline bool directAdvance(DirectReader& r, bool& done) {
  bool more = false;
  if (!r.Next('}', more)) return false;
  done = !more;
  return true;
}

// The in-order pass's state between members: done at the end of the
// object, and whether the separator after the member just read (a comma
// or the closing brace) is still to be taken.
struct directOrderState {
  bool done = false;
  bool pending = false;
  bool keyed = false;  // the next field's name taken already (the first one's)
};

template <typename T, size_t I>
[[gnu::always_inline]] inline bool directInOrder(DirectReader& r, T& out, directOrderState& at,
                                                 seenFields<RecordInfo<T>::N>& seen) {
  constexpr auto f = std::get<I>(RecordInfo<T>::desc.fields);
  // The usual member order is the table's: its name matched in the bytes
  // takes no scan and no comparison of its own, and after the member before
  // it, the comma and the name are matched as one run of bytes. A name that
  // is not this field's is left unread, as the usual reason is that the
  // field is absent (omitted when empty) and the next field's name follows;
  // a name that no field takes in order is read by the general loop.
  if (at.done) return true;
  if (at.keyed) {
    at.keyed = false;
  } else if (at.pending) {
    if (!r.BytesAre(kLedKey<T, I, ','>)) {
      if (!directAdvance(r, at.done)) return false;
      at.pending = false;
      if (at.done || !r.KeyIs(kQuotedKey<T, I>)) return true;
    }
  } else if (!r.KeyIs(kQuotedKey<T, I>)) {
    return true;
  }
  markSeen<RecordInfo<T>::N>(seen, I);
  directBeforeNull<T, I>(r, out);
  at.pending = true;
  return directSlot(r, out.*(f.member), true, f.presence);
}

template <typename T, size_t... I>
[[gnu::always_inline]] inline bool directAllInOrder(DirectReader& r, T& out, bool& done,
                                                    seenFields<RecordInfo<T>::N>& seen, bool keyed,
                                                    std::index_sequence<I...>) {
  directOrderState at{done, false, keyed};
  if (!(directInOrder<T, I>(r, out, at, seen) && ...)) return false;
  done = at.done;
  return !at.pending || directAdvance(r, done);
}

// In a reused record: each field that may be absent and was, given its
// fresh value (a required one was there, or the decoding failed).
template <typename T, size_t... I>
[[gnu::always_inline]] inline void directResetUnseen(T& out,
                                                     const seenFields<RecordInfo<T>::N>& seen,
                                                     std::index_sequence<I...>) {
  constexpr auto presence = RecordInfo<T>::presence;
  const auto unseen = [&](size_t i) {
    if constexpr (RecordInfo<T>::N <= 64) {
      return ((seen >> i) & 1) == 0;
    } else {
      return !seen[i];
    }
  };
  ((HasFlag(presence[I], Presence::MayBeAbsent) && unseen(I) ? directResetField<T, I>(out)
                                                             : void()),
   ...);
}

// The field a member name that the in-order pass did not take names (-1
// for none); out of line, as such members are rare.
template <typename T>
[[gnu::noinline]] int directLookup(std::string_view key, size_t hint) {
  return RecordInfo<T>::Lookup(key, hint, false);
}

// The table-driven direct decoding of a record (hooks not consulted for T).
template <typename T>
bool DirectRecord(DirectReader& r, T& out) {
  using Info = RecordInfo<T>;
  constexpr size_t N = Info::N;
  static constexpr auto decoders = makeDirectDecoders<T>(std::make_index_sequence<N>{});
  if (r.Peek() != '{') return false;
  bool done = false;
  // The usual record opens with its first field: brace and name in one
  // compare.
  bool keyed = false;
  if constexpr (N > 0) keyed = r.OpenWith(kLedKey<T, 0, '{'>);
  if (!keyed) {
    if (!r.Open()) return false;
    if (r.Peek() == '}') {
      r.Take();
      r.Close();
      done = true;
    }
  }
  seenFields<N> seen{};
  // Members in declaration order take one pass without lookups, as in the
  // tape's decoding; the rest go through the general loop.
  if (!directAllInOrder(r, out, done, seen, keyed, std::make_index_sequence<N>{})) return false;
  size_t hint = 0;
  while (!done) {
    std::string_view raw;
    bool escaped;
    if (!r.String(raw, escaped) || !r.Expect(':')) return false;
    const std::string_view key = r.Decoded(raw, escaped);
    const int idx = directLookup<T>(key, hint);
    if (idx < 0) {
      if (Info::LookupFolded(key) >= 0) return false;
      std::string_view skipped;
      if (!r.Skip(skipped)) return false;
    } else {
      const size_t i = static_cast<size_t>(idx);
      hint = i + 1;
      markSeen<N>(seen, i);
      if (!decoders[i](r, out)) return false;
    }
    if (!directAdvance(r, done)) return false;
  }
  if constexpr (N <= 64) {
    static constexpr uint64_t kRequired = requiredMask(Info::presence);
    if ((kRequired & ~seen) != 0) return false;
  } else {
    for (size_t i = 0; i < N; ++i) {
      if (!seen[i] && !HasFlag(Info::presence[i], Presence::MayBeAbsent)) return false;
    }
  }
  if (r.Reusing()) directResetUnseen(out, seen, std::make_index_sequence<N>{});
  return true;
}

template <typename T>
bool DirectAny(DirectReader& r, T& out) {
  if constexpr (HasFields<T>) {
    if constexpr (HasDirectHook<T>) {
      return JsonDecodeDirect(r, out);
    } else if constexpr (HasDecodeHook<T>) {
      return false;  // own decoding: left to the usual path
    } else {
      return DirectRecord(r, out);
    }
  } else if constexpr (HasDecodeHook<T>) {
    return false;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return r.StringTo(out);
  } else if constexpr (std::is_same_v<T, bool> || kIsInteger<T>) {
    return directScalar(r, out);
  } else if constexpr (std::is_same_v<T, double>) {
    std::string_view text;
    bool integer;
    return r.Number(text, integer) && ParseDouble(text, out);
  } else if constexpr (IsOptional<T>::value) {
    if (!out.has_value()) out.emplace();
    return DirectAny(r, *out);
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    if (r.Peek() != '[' || !r.Open()) return false;
    if (r.Peek() == ']') {
      r.Take();
      r.Close();
      out.clear();
      return true;
    }
    if constexpr (std::is_same_v<E, bool>) {
      out.clear();
      for (bool more = true; more;) {
        bool b = false;
        if (!directSlot(r, b, false, Presence::Required)) return false;
        out.push_back(b);
        if (!r.Next(']', more)) return false;
      }
      return true;
    } else {
      // The elements the list holds already are decoded into again, their
      // room (a record's texts and lists) kept for what replaces them, as a
      // page of rows read again and again is; each ends as a new element
      // would (see DirectReader::Reusing). Those left over go at the end.
      const size_t had = out.size();
      size_t used = 0;
      const bool outer = r.Reusing();
      const auto element = [&]() __attribute__((always_inline))->bool {
        if (used < had) {
          r.Reuse(true);
          const bool ok = directSlot(r, out[used++], false, Presence::Required);
          r.Reuse(outer);
          return ok;
        }
        ++used;
        return directSlot(r, out.emplace_back(), false, Presence::Required);
      };
      const auto trim = [&] {
        if (used < out.size()) out.erase(out.begin() + static_cast<ptrdiff_t>(used), out.end());
      };
      const char* first = r.Position();
      bool more = true;
      if (!element() || !r.Next(']', more)) return false;
      if (!more) {
        trim();
        return true;
      }
      if constexpr (HasFields<E>) {
        // The element count is not known before the end; growing a list of
        // records step by step moves every record several times. The first
        // element's size gives an estimate, bounded so that a small first
        // element cannot make the list hold far more room than a few times
        // the bytes the input has left, and trimmed at the end when it was
        // far off. A record is often larger in memory than in its text (a
        // session row: about 900 bytes written, 1.8 KB held), so a bound of
        // one record per sizeof(E) bytes would stop short of the usual
        // count and the list would still grow, moving half its records.
        // Elements written alike still differ by a byte or two (a number's
        // digits, a time's fraction): an eighth more than the first one's
        // size gives keeps a first element a little longer than the rest
        // from leaving the last one without room, which would move them all.
        const size_t step = static_cast<size_t>(r.Position() - first);
        const size_t left = r.Remaining() + r.Remaining() / 8;
        const size_t guess = 2 + left / step;
        const size_t bound = 1 + kDirectRoomPerByte * r.Remaining() / sizeof(E);
        out.reserve(guess < bound ? guess : bound);
      } else {
        // Short lists (a few content blocks) are the usual: room for four
        // at the second element saves the step through two.
        if (out.capacity() < 4) out.reserve(4);
      }
      while (more) {
        if (!element()) return false;
        if (!r.Next(']', more)) return false;
      }
      trim();
      if constexpr (HasFields<E>) {
        if (out.capacity() > 2 * out.size() + 16) out.shrink_to_fit();
      }
      return true;
    }
  } else if constexpr (IsStringMap<T>::value) {
    if (r.Peek() != '{' || !r.Open()) return false;
    out.clear();
    if (r.Peek() == '}') {
      r.Take();
      r.Close();
      return true;
    }
    for (bool more = true; more;) {
      std::string_view raw;
      bool escaped;
      if (!r.String(raw, escaped) || !r.Expect(':')) return false;
      auto [it, inserted] = out.try_emplace(std::string(r.Decoded(raw, escaped)));
      if (!inserted) it->second = typename T::mapped_type{};
      if (!directSlot(r, it->second, false, Presence::Required)) return false;
      if (!r.Next('}', more)) return false;
    }
    return true;
  } else if constexpr (std::is_same_v<T, RawValue>) {
    std::string_view raw;
    if (!r.Skip(raw)) return false;
    assignString(out.text, raw);
    return true;
  } else if constexpr (IsPatch<T>::value) {
    return DirectAny(r, PatchAccess::Set(out));
  } else if constexpr (IsNullablePatch<T>::value) {
    auto& slot = PatchAccess::Set(out);
    slot.emplace();
    return DirectAny(r, *slot);
  } else {
    static_assert(kAlwaysFalse<T>, "type not supported by the JSON codec");
    return false;
  }
}

// Inputs this large are left to the usual path, which reports their limits.
inline constexpr size_t kDirectMaxBytes = size_t{1} << 28;

}  // namespace detail

// Decodes bytes into out in one pass, as Decode in Strict mode would, when
// they are a valid document of the usual kind; false leaves the reading
// (and its error) to Decode. See the top of this file.
template <typename T>
bool DecodeDirect(std::string_view bytes, T& out, const ParseOptions& options = {}) {
  if (bytes.size() >= detail::kDirectMaxBytes) return false;
  DirectReader r(bytes, options.max_depth);
  return detail::directSlot(r, out, false, Presence::Required) && r.AtEnd();
}

}  // namespace veltra::json
