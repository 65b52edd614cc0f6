#include "pickersearch/match.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pickersearch/detail/match_word.hpp"
#include "platform/strings.hpp"
#include "platform/utf8.hpp"

namespace veltra::pickersearch {

namespace detail {

namespace {

// One character of a text: the code point and its byte length. A byte that
// does not begin a valid UTF-8 sequence is U+FFFD of length 1.
inline DecodedRune nextRune(std::string_view s, size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  if (b < 0x80) return {b, 1};
  return DecodeRune(s.substr(at));
}

// Simple (one-to-one) lower-case mapping.
inline char32_t lower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

// Letters, numbers and combining marks (Unicode categories L, N and M).
bool isLetterNumberMark(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// The scoring constants of the tiers.
constexpr int kCompactScore = 100;
constexpr int kWholeTokenScore = 95;
constexpr int kTokenPrefixScore = 85;
constexpr int kChainScore = 78;
constexpr int kSubstringScore = 65;
constexpr int kSubstringMaxOffset = 40;
constexpr int kSubsequenceScore = 55;
// Marks a chain state that has not been worked out yet, and one that fails.
constexpr int kChainUnknown = INT32_MIN;
constexpr int kChainFails = INT32_MIN + 1;

// One token of a field: where it starts and how many characters it has, in
// the field's lower-cased characters. No initialisers: an array of them on
// the stack costs nothing until it is filled.
struct searchToken {
  uint32_t start;
  uint32_t size;
};

// Buffers reused from call to call on the same thread, so that matching a
// list on every keystroke does not allocate per item.
struct scratch {
  std::u32string word;
  std::string bytes;              // an ASCII field, lower-cased
  std::u32string chars;           // any other field, lower-cased
  std::vector<uint32_t> offsets;  // byte offset of each of its characters
  std::vector<searchToken> tokens;
  std::vector<size_t> at;  // matched characters, as indices in the field
  std::vector<int> memo;   // chain scores by state
  std::vector<int> step;   // chain choice by state: L, or 0 for a skip
};

scratch& buffers() {
  thread_local scratch s;
  return s;
}

// The tiers over a field's lower-cased characters (bytes for an ASCII field
// and word, code points otherwise) and its tokens.
template <typename C>
class tiers {
 public:
  using text = std::basic_string_view<C>;

  tiers(scratch& s, text word, text chars, std::span<const searchToken> tokens, size_t fieldWords)
      : s_(s),
        word_(word),
        chars_(chars),
        tokens_(tokens),
        fieldWords_(fieldWords),
        m_(word.size()) {}

  // The tier, bonus and score of the first tier that matches, with its
  // positions (field indices) in s.at; false when none does.
  bool run(Rank& rank) {
    s_.at.clear();
    if (compactPrefix(rank) || tokenPrefix(rank) || tokenChain(rank) || tokenSubstring(rank) ||
        subsequence(rank)) {
      return true;
    }
    return false;
  }

  // The tiers one by one, for a route that decides some of them itself.

  // The tokens run together start with the word.
  bool compactPrefix(Rank& rank) {
    size_t k = 0, total = 0;
    for (const searchToken& t : tokens_) {
      total += t.size;
      for (uint32_t i = 0; i < t.size && k < m_; ++i, ++k) {
        if (chars_[t.start + i] != word_[k]) {
          s_.at.clear();
          return false;
        }
        s_.at.push_back(t.start + i);
      }
    }
    if (k < m_) {
      s_.at.clear();
      return false;
    }
    rank = Rank{{m_ == total ? 5 : 4, 2, kCompactScore}};
    return true;
  }

  // The first token that starts with the word.
  bool tokenPrefix(Rank& rank) {
    for (size_t t = 0; t < tokens_.size(); ++t) {
      const text tok = token(t);
      if (tok.size() < m_ || !same(tok.data(), word_.data(), m_)) continue;
      for (size_t k = 0; k < m_; ++k) s_.at.push_back(tokens_[t].start + k);
      const int base = m_ == tok.size() ? kWholeTokenScore : kTokenPrefixScore;
      rank = Rank{{4, t == 0 ? 2 : 1, base - static_cast<int>(t)}};
      return true;
    }
    return false;
  }

  // The word spelled by prefixes of consecutive tokens; only in fields of at
  // most two white-space separated words, since the search backtracks.
  bool tokenChain(Rank& rank) {
    if (fieldWords_ > 2 || m_ < 2 || tokens_.size() < 2) return false;
    maxSkips_ = fieldWords_ <= 1 && tokens_.size() <= 5 ? 1 : 0;
    int best = kChainFails;
    size_t bestStart = 0;
    for (size_t start = 0; start < tokens_.size(); ++start) {
      if (chars_[tokens_[start].start] != word_[0]) continue;
      const int score = chainFrom(start);
      if (score == kChainFails || (best != kChainFails && score <= best)) continue;
      best = score;
      bestStart = start;
      s_.at.clear();
      chainPositions();
    }
    if (best == kChainFails) return false;
    rank = Rank{{3, bestStart == 0 ? 1 : 0, best}};
    return true;
  }

  // The first token that holds the word; 65 less the field index of its
  // first matched character (at most 40 off).
  bool tokenSubstring(Rank& rank) {
    for (size_t t = 0; t < tokens_.size(); ++t) {
      const size_t j = find(token(t));
      if (j == text::npos) continue;
      const size_t first = tokens_[t].start + j;
      for (size_t k = 0; k < m_; ++k) s_.at.push_back(first + k);
      const int p = static_cast<int>(std::min(first, static_cast<size_t>(kSubstringMaxOffset)));
      rank = Rank{{2, 0, kSubstringScore - p}};
      return true;
    }
    return false;
  }

  // The word's characters in order inside one token that starts with its
  // first character, each at its first occurrence after the previous one.
  bool subsequence(Rank& rank) {
    if (m_ < 2) return false;
    int best = 0;
    bool found = false;
    for (size_t i = 0; i < tokens_.size(); ++i) {
      const text tok = token(i);
      if (tok.size() < m_ || tok[0] != word_[0]) continue;
      size_t k = 1, c = 1;
      for (; k < m_ && c < tok.size(); ++c) {
        if (tok[c] == word_[k]) ++k;
      }
      if (k < m_) continue;
      // c is just past the last matched character.
      const int score = kSubsequenceScore - static_cast<int>(i) - 3 * static_cast<int>(c - m_);
      if (found && score <= best) continue;
      found = true;
      best = score;
      s_.at.clear();
      s_.at.push_back(tokens_[i].start);
      for (size_t q = 1, w = 1; w < m_; ++q) {
        if (tok[q] == word_[w]) {
          s_.at.push_back(tokens_[i].start + q);
          ++w;
        }
      }
    }
    if (found) rank = Rank{{1, 0, best}};
    return found;
  }

 private:
  text token(size_t t) const { return chars_.substr(tokens_[t].start, tokens_[t].size); }

  // Plain loops: the texts are a few characters long, shorter than a call
  // to memcmp is worth.
  static bool same(const C* a, const C* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  size_t find(text tok) const {
    for (size_t j = 0; j + m_ <= tok.size(); ++j) {
      if (tok[j] == word_[0] && same(tok.data() + j, word_.data(), m_)) return j;
    }
    return text::npos;
  }

  // The chain from one start token. The search takes, at each token, the
  // longest prefix that leads to a complete chain; every state (word
  // position, token, skips) is worked out once, so a word that nearly fits
  // many tokens costs no more than the states there are.
  int chainFrom(size_t start) {
    start_ = start;
    // A step uses up at least one word character or is a skip, so the chain
    // never reaches past start + word length + skips.
    span_ = std::min(tokens_.size() - start, m_ + static_cast<size_t>(maxSkips_)) + 1;
    const size_t states = (m_ + 1) * span_ * static_cast<size_t>(maxSkips_ + 1);
    s_.memo.assign(states, kChainUnknown);
    s_.step.assign(states, 0);
    return chain(0, start, 0);
  }

  size_t index(size_t pos, size_t t, int skips) const {
    return (static_cast<size_t>(skips) * (m_ + 1) + pos) * span_ + (t - start_);
  }

  int chain(size_t pos, size_t t, int skips) {
    if (pos == m_) return kChainScore - 2 * static_cast<int>(start_) - 8 * skips;
    if (t >= tokens_.size() || t - start_ >= span_) return kChainFails;
    const size_t at = index(pos, t, skips);
    if (s_.memo[at] != kChainUnknown) return s_.memo[at];
    int best = kChainFails;
    int choice = 0;
    const text tok = token(t);
    for (size_t l = std::min(m_ - pos, tok.size()); l >= 1; --l) {
      if (!same(tok.data(), word_.data() + pos, l)) continue;
      const int r = chain(pos + l, t + 1, skips);
      if (r != kChainFails) {
        best = r + 3 * static_cast<int>(l) - 3;
        choice = static_cast<int>(l);
        break;
      }
    }
    if (skips < maxSkips_) {
      const int r = chain(pos, t + 1, skips + 1);
      if (r != kChainFails && (best == kChainFails || r > best)) {
        best = r;
        choice = 0;
      }
    }
    s_.memo[at] = best;
    s_.step[at] = choice;
    return best;
  }

  // The matched characters of the chain chainFrom found.
  void chainPositions() {
    size_t pos = 0, t = start_;
    int skips = 0;
    while (pos < m_) {
      const int l = s_.step[index(pos, t, skips)];
      if (l == 0) {
        ++skips;
      } else {
        for (int k = 0; k < l; ++k) s_.at.push_back(tokens_[t].start + static_cast<size_t>(k));
        pos += static_cast<size_t>(l);
      }
      ++t;
    }
  }

  scratch& s_;
  text word_;
  text chars_;
  std::span<const searchToken> tokens_;
  size_t fieldWords_;
  size_t m_;
  int maxSkips_ = 0;
  size_t start_ = 0;
  size_t span_ = 0;
};

// Tokens: the maximal runs of characters for which isToken holds.
template <typename C, typename IsToken>
void tokenize(std::basic_string_view<C> chars, std::vector<searchToken>& tokens, IsToken isToken) {
  tokens.clear();
  for (size_t i = 0; i < chars.size();) {
    if (!isToken(chars[i])) {
      ++i;
      continue;
    }
    const size_t begin = i;
    while (i < chars.size() && isToken(chars[i])) ++i;
    tokens.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(i - begin)});
  }
}

// ASCII lower-casing by table: the matcher's innermost loop uses it.
constexpr std::array<unsigned char, 128> kLowerAscii = [] {
  std::array<unsigned char, 128> t{};
  for (int c = 0; c < 128; ++c)
    t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return t;
}();

inline bool asciiWhite(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool asciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// A long ASCII field against an ASCII word: bytes are characters and their
// indices are their offsets.
bool matchAscii(scratch& s, std::string_view word, std::string_view field, Rank& rank) {
  // Token characters: letters and digits, and any character of the word.
  uint64_t extra[2] = {0, 0};
  for (const char c : word) extra[static_cast<unsigned char>(c) >> 6] |= 1ull << (c & 63);
  // One pass lower-cases the field, counts its white-space separated words
  // and cuts its tokens.
  s.bytes.resize(field.size());
  // A token is followed by a non-token character, so there are at most
  // half as many tokens as bytes, rounded up.
  s.tokens.resize(field.size() / 2 + 1);
  size_t tokens = 0;
  size_t fieldWords = 0;
  bool inWord = false, inToken = false;
  uint32_t tokenStart = 0;
  for (size_t i = 0; i < field.size(); ++i) {
    const auto b = static_cast<unsigned char>(field[i]);
    const bool white = asciiWhite(b);
    if (!white && !inWord) ++fieldWords;
    inWord = !white;
    const unsigned char l = kLowerAscii[b];
    s.bytes[i] = static_cast<char>(l);
    const bool isToken = asciiAlnum(l) || ((extra[l >> 6] >> (l & 63)) & 1) != 0;
    if (isToken && !inToken) tokenStart = static_cast<uint32_t>(i);
    if (!isToken && inToken)
      s.tokens[tokens++] = {tokenStart, static_cast<uint32_t>(i) - tokenStart};
    inToken = isToken;
  }
  if (inToken) {
    s.tokens[tokens++] = {tokenStart, static_cast<uint32_t>(field.size()) - tokenStart};
  }
  s.tokens.resize(tokens);
  const std::string_view chars(s.bytes);
  if (s.tokens.empty()) return false;
  return tiers<char>(s, word, chars, s.tokens, fieldWords).run(rank);
}

// Whether a field is ASCII, and how many characters of an ASCII word it
// holds in order (lower-cased), eight bytes at a time.
struct asciiScan {
  bool ascii = true;
  size_t seen = 0;
};

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;
constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;

// Eight ASCII bytes with A to Z lower-cased.
inline uint64_t lower8(uint64_t x) {
  const uint64_t atLeastA = x + kOnes * (0x80 - 'A');
  const uint64_t pastZ = x + kOnes * (0x80 - 'Z' - 1);
  return x | ((atLeastA & ~pastZ & kHigh) >> 2);
}

// The high bit of every zero byte of v, exactly (no borrow between bytes).
inline uint64_t zeroBytes(uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); }

asciiScan scanAscii(std::string_view word, std::string_view field) {
  asciiScan out;
  const size_t m = word.size();
  if constexpr (std::endian::native != std::endian::little) {
    for (const char ch : field) {
      const auto b = static_cast<unsigned char>(ch);
      if (b >= 0x80) return {false, 0};
      if (out.seen < m && static_cast<char>(kLowerAscii[b]) == word[out.seen]) ++out.seen;
    }
    return out;
  }
  for (size_t i = 0; i < field.size(); i += 8) {
    const size_t len = std::min<size_t>(8, field.size() - i);
    uint64_t x = 0;
    if (len == 8) {
      std::memcpy(&x, field.data() + i, 8);
    } else if (field.size() >= 8) {
      // The last eight bytes, shifted so that only the new ones remain.
      std::memcpy(&x, field.data() + field.size() - 8, 8);
      x >>= 8 * (8 - len);
    } else {
      for (size_t k = 0; k < len; ++k) {
        x |= static_cast<uint64_t>(static_cast<unsigned char>(field[i + k])) << (8 * k);
      }
    }
    if (x & kHigh) return {false, 0};
    if (out.seen == m) continue;
    const uint64_t low = lower8(x);
    // The high bits of the bytes not yet passed.
    uint64_t live = len == 8 ? kHigh : kHigh & ((1ull << (8 * len)) - 1);
    while (out.seen < m) {
      const uint64_t hits =
          zeroBytes(low ^ (kOnes * static_cast<unsigned char>(word[out.seen]))) & live;
      if (hits == 0) break;
      ++out.seen;
      live &= ~((2ull << std::countr_zero(hits)) - 1);
    }
  }
  return out;
}

// Fields of up to 64 bytes, the names and labels of a list, are taken as bit
// masks, one bit per byte: the order check, the words and the tokens are a
// few mask operations instead of a loop over the bytes.
constexpr size_t kShortField = 64;

inline uint64_t fieldBits(size_t size) { return size == kShortField ? ~0ull : (1ull << size) - 1; }

#if defined(__SSE2__)
// Up to 8 bytes at p, the rest zero, without reading past them.
inline uint64_t loadSmall(const char* p, size_t n) {
  uint64_t x = 0;
  if (n >= 4) {
    uint32_t lo = 0, hi = 0;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    x = lo | (static_cast<uint64_t>(hi) << (8 * (n - 4)));
  } else if (n > 0) {
    const auto b = [p](size_t i) {
      return static_cast<uint64_t>(static_cast<unsigned char>(p[i]));
    };
    x = b(0) | (b(n / 2) << (8 * (n / 2))) | (b(n - 1) << (8 * (n - 1)));
  }
  return x;
}

// A field of more than 16 × (N - 1) and at most 16 × N bytes, lower-cased
// in N blocks of 16 bytes held in registers. Block j holds the bytes from
// 16 × j, but the last one of a longer field ends where the field ends and
// overlaps the one before; where blocks overlap, both give the same bits.
template <size_t N>
class blockField {
 public:
  // False when the field is not ASCII.
  bool load(std::string_view field) {
    size_ = field.size();
    valid_ = fieldBits(size_);
    const char* p = field.data();
    if (N == 1 && size_ < 16) {
      // Two halves that stay inside the field, the rest zero.
      uint64_t lo = 0, hi = 0;
      if (size_ >= 8) {
        std::memcpy(&lo, p, 8);
        if (size_ > 8) {
          std::memcpy(&hi, p + size_ - 8, 8);
          hi >>= 8 * (16 - size_);
        }
      } else {
        lo = loadSmall(p, size_);
      }
      block_[0] = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
    } else {
      for (size_t j = 0; j < N; ++j) {
        block_[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset(j)));
      }
    }
    int high = 0;
    for (size_t j = 0; j < N; ++j) {
      const __m128i x = block_[j];
      high |= _mm_movemask_epi8(x);
      // Signed compares are right here: every byte that is kept is below 0x80.
      const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('A' - 1)),
                                          _mm_cmplt_epi8(x, _mm_set1_epi8('Z' + 1)));
      block_[j] = _mm_or_si128(x, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
    }
    return high == 0;
  }

  size_t size() const { return size_; }
  // One bit per byte of the field.
  uint64_t valid() const { return valid_; }

  // The bytes equal to c.
  uint64_t equal(char c) const {
    const __m128i v = _mm_set1_epi8(c);
    uint64_t m = 0;
    for (size_t j = 0; j < N; ++j) m |= place(_mm_cmpeq_epi8(block_[j], v), j);
    return m & valid_;
  }

  // The white-space bytes and the letters and digits.
  void classify(uint64_t& white, uint64_t& alnum) const {
    const auto within = [](__m128i x, char lo, char hi) {
      return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                           _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(hi + 1))));
    };
    white = 0;
    alnum = 0;
    for (size_t j = 0; j < N; ++j) {
      const __m128i x = block_[j];
      white |= place(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), within(x, '\t', '\r')), j);
      alnum |= place(_mm_or_si128(within(x, 'a', 'z'), within(x, '0', '9')), j);
    }
    white &= valid_;
    alnum &= valid_;
  }

  // The lower-cased text, in buffer (at least kShortField bytes).
  std::string_view text(char* buffer) const {
    for (size_t j = 0; j < N; ++j) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + offset(j)), block_[j]);
    }
    return std::string_view(buffer, size_);
  }

 private:
  size_t offset(size_t j) const { return j + 1 < N ? 16 * j : size_ < 16 ? 0 : size_ - 16; }
  uint64_t place(__m128i bytes, size_t j) const {
    return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(bytes))) << offset(j);
  }

  __m128i block_[N];
  size_t size_ = 0;
  uint64_t valid_ = 0;
};
#else
// Any field of at most kShortField bytes, lower-cased byte by byte.
class byteField {
 public:
  bool load(std::string_view field) {
    size_ = field.size();
    for (size_t i = 0; i < size_; ++i) {
      const auto b = static_cast<unsigned char>(field[i]);
      if (b >= 0x80) return false;
      lowered_[i] = static_cast<char>(kLowerAscii[b]);
    }
    return true;
  }
  size_t size() const { return size_; }
  uint64_t valid() const { return fieldBits(size_); }
  uint64_t equal(char c) const {
    uint64_t m = 0;
    for (size_t i = 0; i < size_; ++i) m |= static_cast<uint64_t>(lowered_[i] == c) << i;
    return m;
  }
  void classify(uint64_t& white, uint64_t& alnum) const {
    white = 0;
    alnum = 0;
    for (size_t i = 0; i < size_; ++i) {
      const auto b = static_cast<unsigned char>(lowered_[i]);
      white |= static_cast<uint64_t>(asciiWhite(b)) << i;
      alnum |= static_cast<uint64_t>(asciiAlnum(b)) << i;
    }
  }
  std::string_view text(char* buffer) const {
    std::memcpy(buffer, lowered_, size_);
    return std::string_view(buffer, size_);
  }

 private:
  char lowered_[kShortField];
  size_t size_ = 0;
};
#endif

// Whether the word's characters are in the loaded field in order, each at
// its first place after the one before; equal[k] gets the bytes equal to
// word[k]. A word longer than the field, or with a byte that is not ASCII,
// is not.
template <typename Field>
inline bool inOrder(const Field& f, std::string_view word, uint64_t* equal) {
  if (word.size() > f.size()) return false;
  uint64_t allowed = f.valid();
  for (size_t k = 0; k < word.size(); ++k) {
    const uint64_t bytes = f.equal(word[k]);
    equal[k] = bytes;
    const uint64_t hit = bytes & allowed;
    if (hit == 0) return false;
    allowed &= ~(hit ^ (hit - 1));
  }
  return true;
}

// mayHold over one kind of field.
template <typename Field>
inline bool mayHoldIn(std::string_view word, std::string_view field) {
  Field f;
  uint64_t equal[kShortField];
  return !f.load(field) || inOrder(f, word, equal);
}

// False when the field is ASCII, at most 64 bytes long and lacks the
// word's characters in order, which every tier needs: the quick test that
// most items of a filtered list fail.
inline bool mayHold(std::string_view word, std::string_view field) {
#if defined(__SSE2__)
  switch ((field.size() + 15) / 16) {
    case 0:
    case 1:
      return mayHoldIn<blockField<1>>(word, field);
    case 2:
      return mayHoldIn<blockField<2>>(word, field);
    case 3:
      return mayHoldIn<blockField<3>>(word, field);
    case 4:
      return mayHoldIn<blockField<4>>(word, field);
    default:
      return true;
  }
#else
  return field.size() > kShortField || mayHoldIn<byteField>(word, field);
#endif
}

// What matchShort found when it could not decide: the field is not ASCII.
constexpr int kNotAscii = -1;

// The tiers for a word whose characters the short field holds in order,
// equal as inOrder left it. Kept out of line: the test before it is what
// most fields need, and it stays small where it is inlined.
template <typename Field>
[[gnu::noinline]] int shortTiers(scratch& s, std::string_view word, const Field& f,
                                 const uint64_t* equal, Rank& rank) {
  const size_t m = word.size();
  const uint64_t valid = f.valid();
  uint64_t white = 0, token = 0;
  f.classify(white, token);
  // Token characters: letters and digits, and any character of the word.
  // So wherever the whole word occurs, it lies inside one token.
  uint64_t occurs = valid;
  for (size_t k = 0; k < m; ++k) {
    token |= equal[k];
    occurs &= equal[k] >> k;
  }
  if (token == 0) return 0;
  const uint64_t tokenStarts = token & ~(token << 1);
  const auto tokenSize = [&](uint32_t p) {
    return std::min(static_cast<uint32_t>(std::countr_zero(~token >> p)),
                    static_cast<uint32_t>(f.size()) - p);
  };
  s.at.clear();
  const auto wordAt = [&](size_t p) {
    for (size_t k = 0; k < m; ++k) s.at.push_back(p + k);
  };

  // Compact prefix: the first m token characters spell the word.
  uint64_t rest = token;
  size_t k = 0;
  for (; k < m && rest != 0 && ((equal[k] >> std::countr_zero(rest)) & 1) != 0; ++k) {
    s.at.push_back(static_cast<size_t>(std::countr_zero(rest)));
    rest &= rest - 1;
  }
  if (k == m) {
    rank = Rank{{rest == 0 ? 5 : 4, 2, kCompactScore}};
    return 1;
  }
  s.at.clear();

  // Token prefix: the first token that starts with the word.
  if (const uint64_t prefixes = occurs & tokenStarts; prefixes != 0) {
    const uint64_t first = prefixes & -prefixes;
    int t = 0;
    for (uint64_t before = tokenStarts & (first - 1); before != 0; before &= before - 1) ++t;
    const auto p = static_cast<uint32_t>(std::countr_zero(first));
    wordAt(p);
    const int base = m == tokenSize(p) ? kWholeTokenScore : kTokenPrefixScore;
    rank = Rank{{4, t == 0 ? 2 : 1, base - t}};
    return 1;
  }

  // The chain and the subsequence walk the tokens themselves.
  const auto walk = [&](auto tier) {
    searchToken tokens[kShortField / 2];
    size_t n = 0;
    for (uint64_t starts = tokenStarts; starts != 0; starts &= starts - 1) {
      const auto p = static_cast<uint32_t>(std::countr_zero(starts));
      tokens[n++] = {p, tokenSize(p)};
    }
    // The chain needs to know only whether there are one, two or more words.
    size_t fieldWords = 0;
    const uint64_t inWord = ~white & valid;
    for (uint64_t w = inWord & ~(inWord << 1); w != 0 && fieldWords < 3; w &= w - 1) ++fieldWords;
    char buffer[kShortField + 16];
    tiers<char> t(s, word, f.text(buffer), std::span<const searchToken>(tokens, n), fieldWords);
    return tier(t);
  };
  // A chain starts at a token that starts with the word's first character,
  // and takes more than one token (else that token starts with the word).
  const bool severalTokens = (tokenStarts & (tokenStarts - 1)) != 0;
  if (m >= 2 && severalTokens && (tokenStarts & equal[0]) != 0 &&
      walk([&](tiers<char>& t) { return t.tokenChain(rank); })) {
    return 1;
  }

  // Token substring: the word's first occurrence is in the first token that
  // holds it.
  if (occurs != 0) {
    const auto p = static_cast<size_t>(std::countr_zero(occurs));
    wordAt(p);
    const int offset = static_cast<int>(std::min(p, static_cast<size_t>(kSubstringMaxOffset)));
    rank = Rank{{2, 0, kSubstringScore - offset}};
    return 1;
  }
  return m >= 2 && walk([&](tiers<char>& t) { return t.subsequence(rank); }) ? 1 : 0;
}

// matchShort over one kind of field. Forced inline, down to Match: most
// fields fail the order test here, and a call per field (with the frame
// the tiers need) costs more than the test.
// With onlyWhether, a word found whole in the field matches at once: it
// lies inside one token (the word's own characters are token characters),
// so the tiers would end no later than the token substring, which it meets.
// Neither rank nor positions are set then.
template <typename Field, bool onlyWhether = false>
[[gnu::always_inline]] inline int matchShortIn(scratch& s, std::string_view word,
                                               std::string_view field, Rank& rank) {
  Field f;
  if (!f.load(field)) return kNotAscii;
  uint64_t equal[kShortField];
  if (!inOrder(f, word, equal)) return 0;
  if constexpr (onlyWhether) {
    uint64_t occurs = f.valid();
    for (size_t k = 0; k < word.size(); ++k) occurs &= equal[k] >> k;
    if (occurs != 0) return 1;
  }
  return shortTiers(s, word, f, equal, rank);
}

// A word against an ASCII field of at most 64 bytes: 1 when it matches, 0
// when not, kNotAscii when the field needs decoding.
template <bool onlyWhether = false>
[[gnu::always_inline]] inline int matchShort(scratch& s, std::string_view word,
                                             std::string_view field, Rank& rank) {
#if defined(__SSE2__)
  switch ((field.size() + 15) / 16) {
    case 0:
    case 1:
      return matchShortIn<blockField<1>, onlyWhether>(s, word, field, rank);
    case 2:
      return matchShortIn<blockField<2>, onlyWhether>(s, word, field, rank);
    case 3:
      return matchShortIn<blockField<3>, onlyWhether>(s, word, field, rank);
    case 4:
      return matchShortIn<blockField<4>, onlyWhether>(s, word, field, rank);
    default:  // longer than the blocks hold: the decoding route takes any field
      return kNotAscii;
  }
#else
  return matchShortIn<byteField, onlyWhether>(s, word, field, rank);
#endif
}

}  // namespace

bool isWhiteSpace(char32_t c) {
  // The ASCII test first: it runs for every byte of a decoded field.
  return c < 0x80 ? asciiWhite(static_cast<unsigned char>(c)) : IsSpaceRune(c);
}

namespace {

// The word against the field: the rank of the first tier that matches and
// its positions, as byte offsets in the field, in s.at.
bool matchDecoded(scratch& s, std::string_view wordText, std::string_view field, Rank& rank);

template <bool onlyWhether = false>
[[gnu::always_inline]] inline bool matchField(scratch& s, std::string_view wordText,
                                              std::string_view field, Rank& rank) {
  if (wordText.empty()) return false;

  // Most fields of a filtered list do not hold the word's characters in
  // order, and every tier needs them to: the ASCII routes reject those
  // before anything else. An ASCII field never matches a word that is not
  // ASCII, and they find that out the same way.
  if (field.size() <= kShortField) {
    const int r = matchShort<onlyWhether>(s, wordText, field, rank);
    if (r != kNotAscii) return r == 1;
  } else {
    const asciiScan scan = scanAscii(wordText, field);
    if (scan.ascii) return scan.seen == wordText.size() && matchAscii(s, wordText, field, rank);
  }
  return matchDecoded(s, wordText, field, rank);
}

// Any field, decoded character by character.
bool matchDecoded(scratch& s, std::string_view wordText, std::string_view field, Rank& rank) {
  s.word.clear();
  for (size_t i = 0; i < wordText.size();) {
    const DecodedRune r = nextRune(wordText, i);
    s.word.push_back(r.rune);
    i += r.width;
  }
  const size_t m = s.word.size();

  // Decode and lower-case the field, counting its white-space separated
  // words and checking the order of the word's characters on the way.
  s.chars.resize(field.size());
  s.offsets.resize(field.size());
  size_t n = 0, fieldWords = 0, seen = 0;
  bool inWord = false;
  for (size_t i = 0; i < field.size(); ++n) {
    const DecodedRune r = nextRune(field, i);
    const bool white = isWhiteSpace(r.rune);
    if (!white && !inWord) ++fieldWords;
    inWord = !white;
    const char32_t c = lower(r.rune);
    if (seen < m && c == s.word[seen]) ++seen;
    s.chars[n] = c;
    s.offsets[n] = static_cast<uint32_t>(i);
    i += r.width;
  }
  if (seen < m) return false;
  s.chars.resize(n);

  // Tokens: maximal runs of letters, numbers, combining marks and the
  // word's own characters.
  const std::u32string_view chars(s.chars);
  const std::u32string_view word(s.word);
  tokenize(chars, s.tokens, [&](char32_t c) {
    return isLetterNumberMark(c) || word.find(c) != std::u32string_view::npos;
  });
  if (s.tokens.empty()) return false;
  if (!tiers<char32_t>(s, word, chars, s.tokens, fieldWords).run(rank)) return false;
  for (size_t& at : s.at) at = s.offsets[at];
  return true;
}

}  // namespace

wordMatch matchWord(std::string_view word, std::string_view field) {
  wordMatch out;
  scratch& s = buffers();
  out.matched = matchField(s, word, field, out.rank);
  if (out.matched) {
    out.positions.assign(s.at.begin(), s.at.end());
  } else {
    out.rank = Rank{};
  }
  return out;
}

}  // namespace detail

namespace {

bool removedByKey(char32_t c) {
  return c == '-' || c == '_' || c == '.' || c == ':' || c == '/' || detail::isWhiteSpace(c);
}

// Whether Key(text) equals key, without building it.
bool keyEquals(std::string_view text, std::string_view key) {
  size_t k = 0, i = 0;
  // ASCII bytes are characters: no decoding up to the first other byte.
  for (; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) break;
    if (removedByKey(b)) continue;
    if (k == key.size() || key[k] != static_cast<char>(detail::kLowerAscii[b])) return false;
    ++k;
  }
  std::string utf8;
  while (i < text.size()) {
    const DecodedRune r = detail::nextRune(text, i);
    i += r.width;
    if (removedByKey(r.rune)) continue;
    if (r.rune < 0x80) {
      if (k == key.size() || key[k] != static_cast<char>(detail::lower(r.rune))) return false;
      ++k;
      continue;
    }
    utf8.clear();
    AppendRune(utf8, detail::lower(r.rune));
    if (key.size() - k < utf8.size() || key.substr(k, utf8.size()) != utf8) return false;
    k += utf8.size();
  }
  return k == key.size();
}

}  // namespace

std::string Key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const DecodedRune r = detail::nextRune(text, i);
    i += r.width;
    if (!removedByKey(r.rune)) AppendRune(out, detail::lower(r.rune));
  }
  return out;
}

std::vector<std::string> Words(std::string_view query) {
  std::vector<std::string> words;
  size_t begin = 0;
  const auto piece = [&](size_t end) {
    if (end > begin) {
      std::string w = Key(query.substr(begin, end - begin));
      if (!w.empty()) words.push_back(std::move(w));
    }
  };
  for (size_t i = 0; i < query.size();) {
    const DecodedRune r = detail::nextRune(query, i);
    if (detail::isWhiteSpace(r.rune)) {
      piece(i);
      begin = i + r.width;
    }
    i += r.width;
  }
  piece(query.size());
  return words;
}

MatchResult Match(std::span<const std::string> words, std::span<const std::string_view> fields) {
  MatchResult result;
  if (words.empty()) {
    result.matched = true;
    return result;
  }
  // With several words, one that no field can hold ends the work before
  // the others are matched; a single word meets the same test first thing
  // in matchField.
  for (size_t w = 0; words.size() > 1 && w < words.size(); ++w) {
    const std::string& word = words[w];
    bool may = false;
    for (size_t i = 0; i < fields.size() && !may; ++i) may = detail::mayHold(word, fields[i]);
    // Every way out returns this one result, so that it is built in place.
    if (!may) return result;
  }
  detail::scratch& s = detail::buffers();
  // The positions of the words whose best field is the first.
  Positions& shown = result.positions;
  size_t shownWords = 0;
  int tierSum = 0, scoreSum = 0;
  for (const std::string& word : words) {
    const size_t mark = shown.size();
    Rank best;
    bool found = false;
    size_t bestField = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
      Rank rank;
      if (!detail::matchField(s, word, fields[i], rank)) continue;
      rank.values[2] -= 2 * static_cast<int>(i);
      if (found && rank <= best) continue;
      found = true;
      best = rank;
      bestField = i;
      if (i == 0) {
        for (const size_t at : s.at) shown.push_back(at);
      }
    }
    if (!found) {
      shown.clear();
      return result;
    }
    if (bestField == 0) {
      ++shownWords;
    } else {
      shown.resize(mark);
    }
    tierSum += 4 * best.values[0] + best.values[1];
    scoreSum += best.values[2];
  }
  // Each word's positions are ascending already; only a merge needs sorting.
  if (shownWords > 1) {
    std::sort(shown.begin(), shown.end());
    shown.resize(static_cast<size_t>(std::unique(shown.begin(), shown.end()) - shown.begin()));
  }

  std::string several;
  if (words.size() > 1) {
    for (const std::string& word : words) several += word;
  }
  const std::string_view joined = words.size() > 1 ? std::string_view(several) : words[0];
  int exact = 0;
  for (std::string_view field : fields) {
    if (keyEquals(field, joined)) {
      exact = 1;
      break;
    }
  }
  result.matched = true;
  result.rank = Rank{{exact, tierSum, scoreSum}};
  return result;
}

bool Matches(std::span<const std::string> words, std::span<const std::string_view> fields) {
  detail::scratch& s = detail::buffers();
  for (const std::string& word : words) {
    bool found = false;
    for (size_t i = 0; i < fields.size() && !found; ++i) {
      Rank rank;
      found = detail::matchField<true>(s, word, fields[i], rank);
    }
    if (!found) return false;
  }
  return true;
}

MatchResult Match(std::span<const std::string> words,
                  std::initializer_list<std::string_view> fields) {
  return Match(words, std::span<const std::string_view>(fields.begin(), fields.size()));
}

}  // namespace veltra::pickersearch
