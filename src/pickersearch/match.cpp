#include "pickersearch/match.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>

#include "pickersearch/detail/match_word.hpp"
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

// Buffers reused from call to call on the same thread, so that matching a
// list on every keystroke does not allocate per item.
struct scratch {
  std::vector<char32_t> word;
  std::vector<char32_t> chars;    // the field, lower-cased
  std::vector<uint32_t> offsets;  // byte offset of each character in the field
  std::vector<searchToken> tokens;
  std::vector<char32_t> compact;    // the tokens, concatenated
  std::vector<uint32_t> compactAt;  // index in the field of each compact character
  std::vector<size_t> at;           // matched characters, as indices in the field
  std::vector<int> memo;            // chain scores by state
  std::vector<int> step;            // chain choice by state: L, or 0 for a skip
};

scratch& buffers() {
  thread_local scratch s;
  return s;
}

bool wordHas(const std::vector<char32_t>& word, char32_t c) {
  return std::find(word.begin(), word.end(), c) != word.end();
}

// The token chain: the word spelled by prefixes of consecutive tokens, from
// a start token on, with at most maxSkips tokens left out. The search takes
// the longest prefix that leads to a complete chain at each token; the
// states (word position, token, skips) are worked out once each, so a word
// that almost fits many tokens costs no more than the states it visits.
class chainSearch {
 public:
  chainSearch(scratch& s, size_t start, int maxSkips)
      : s_(s), start_(start), maxSkips_(maxSkips), m_(s.word.size()) {
    // A step either uses up at least one word character or skips, so the
    // chain never reaches past start + word length + skips.
    span_ = std::min(s.tokens.size() - start, m_ + static_cast<size_t>(maxSkips)) + 1;
    const size_t states = (m_ + 1) * span_ * static_cast<size_t>(maxSkips + 1);
    s.memo.assign(states, kChainUnknown);
    s.step.assign(states, 0);
  }

  // The chain's score, or kChainFails.
  int run() { return chain(0, start_, 0); }

  // The matched characters of the chain found by run, as field indices.
  void positions(std::vector<size_t>& out) const {
    size_t pos = 0, t = start_;
    int skips = 0;
    while (pos < m_) {
      const int l = s_.step[index(pos, t, skips)];
      if (l == 0) {
        ++skips;
      } else {
        for (int k = 0; k < l; ++k) out.push_back(s_.tokens[t].start + static_cast<size_t>(k));
        pos += static_cast<size_t>(l);
      }
      ++t;
    }
  }

 private:
  size_t index(size_t pos, size_t t, int skips) const {
    return (static_cast<size_t>(skips) * (m_ + 1) + pos) * span_ + (t - start_);
  }

  int chain(size_t pos, size_t t, int skips) {
    if (pos == m_) return kChainScore - 2 * static_cast<int>(start_) - 8 * skips;
    if (t >= s_.tokens.size() || t - start_ >= span_) return kChainFails;
    const size_t at = index(pos, t, skips);
    if (s_.memo[at] != kChainUnknown) return s_.memo[at];
    int best = kChainFails;
    int choice = 0;
    const std::u32string_view token = s_.tokens[t].text;
    for (size_t l = std::min(m_ - pos, token.size()); l >= 1; --l) {
      if (!std::equal(token.begin(), token.begin() + static_cast<ptrdiff_t>(l),
                      s_.word.begin() + static_cast<ptrdiff_t>(pos))) {
        continue;
      }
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

  scratch& s_;
  size_t start_;
  int maxSkips_;
  size_t m_;
  size_t span_ = 0;
};

void setResult(wordMatch& out, const scratch& s, int tier, int bonus, int score) {
  out.matched = true;
  out.rank = Rank{{tier, bonus, score}};
  out.positions.clear();
  out.positions.reserve(s.at.size());
  for (size_t i : s.at) out.positions.push_back(s.offsets[i]);
}

}  // namespace

bool isWhiteSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

wordMatch matchWord(std::string_view wordText, std::string_view field) {
  wordMatch out;
  scratch& s = buffers();
  s.word.clear();
  for (size_t i = 0; i < wordText.size();) {
    const DecodedRune r = nextRune(wordText, i);
    s.word.push_back(r.rune);
    i += r.width;
  }
  const size_t m = s.word.size();

  // Most fields of a filtered list do not hold the word's characters in
  // order, and every tier needs them to: a plain pass over an ASCII field
  // rejects those before any decoding.
  size_t seen = 0;
  bool ascii = true;
  for (const char ch : field) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80) {
      ascii = false;
      break;
    }
    if (seen < m && lower(b) == s.word[seen]) ++seen;
  }
  if (ascii && seen < m) return out;

  // Decode and lower-case the field, counting its white-space separated
  // words (and checking the order of the word's characters again when the
  // field is not ASCII).
  s.chars.resize(field.size());
  s.offsets.resize(field.size());
  size_t n = 0, fieldWords = 0;
  seen = 0;
  bool inWord = false;
  for (size_t i = 0; i < field.size(); ++n) {
    const DecodedRune r = nextRune(field, i);
    const bool white =
        r.rune < 0x80 ? r.rune == ' ' || (r.rune >= '\t' && r.rune <= '\r') : isWhiteSpace(r.rune);
    if (!white && !inWord) ++fieldWords;
    inWord = !white;
    const char32_t c = lower(r.rune);
    if (seen < m && c == s.word[seen]) ++seen;
    s.chars[n] = c;
    s.offsets[n] = static_cast<uint32_t>(i);
    i += r.width;
  }
  s.chars.resize(n);
  s.offsets.resize(n);
  if (seen < m) return out;

  // Tokens: maximal runs of letters, numbers, combining marks and the
  // word's own characters.
  s.tokens.clear();
  s.compact.clear();
  s.compactAt.clear();
  for (size_t i = 0; i < s.chars.size();) {
    const auto isToken = [&](char32_t c) { return isLetterNumberMark(c) || wordHas(s.word, c); };
    if (!isToken(s.chars[i])) {
      ++i;
      continue;
    }
    const size_t begin = i;
    while (i < s.chars.size() && isToken(s.chars[i])) {
      s.compact.push_back(s.chars[i]);
      s.compactAt.push_back(static_cast<uint32_t>(i));
      ++i;
    }
    s.tokens.push_back({std::u32string_view(s.chars.data() + begin, i - begin), begin});
  }
  if (s.tokens.empty()) return out;
  const std::u32string_view word(s.word.data(), m);
  s.at.clear();

  // Compact prefix: the tokens run together start with the word.
  const std::u32string_view compact(s.compact.data(), s.compact.size());
  if (compact.starts_with(word)) {
    for (size_t k = 0; k < m; ++k) s.at.push_back(s.compactAt[k]);
    setResult(out, s, m == compact.size() ? 5 : 4, 2, kCompactScore);
    return out;
  }

  // Token prefix: the first token that starts with the word.
  for (size_t t = 0; t < s.tokens.size(); ++t) {
    const std::u32string_view token = s.tokens[t].text;
    if (!token.starts_with(word)) continue;
    for (size_t k = 0; k < m; ++k) s.at.push_back(s.tokens[t].start + k);
    const int base = m == token.size() ? kWholeTokenScore : kTokenPrefixScore;
    setResult(out, s, 4, t == 0 ? 2 : 1, base - static_cast<int>(t));
    return out;
  }

  // Token chain, only in fields of at most two white-space separated words
  // (the search backtracks).
  if (fieldWords <= 2 && m >= 2 && s.tokens.size() >= 2) {
    const int maxSkips = fieldWords <= 1 && s.tokens.size() <= 5 ? 1 : 0;
    int best = kChainFails;
    size_t bestStart = 0;
    for (size_t start = 0; start < s.tokens.size(); ++start) {
      if (s.tokens[start].text[0] != word[0]) continue;
      chainSearch search(s, start, maxSkips);
      const int score = search.run();
      if (score == kChainFails || (best != kChainFails && score <= best)) continue;
      best = score;
      bestStart = start;
      s.at.clear();
      search.positions(s.at);
    }
    if (best != kChainFails) {
      setResult(out, s, 3, bestStart == 0 ? 1 : 0, best);
      return out;
    }
  }

  // Token substring: the first token that holds the word.
  for (const searchToken& token : s.tokens) {
    const size_t j = token.text.find(word);
    if (j == std::u32string_view::npos) continue;
    for (size_t k = 0; k < m; ++k) s.at.push_back(token.start + j + k);
    const int p =
        static_cast<int>(std::min(token.start + j, static_cast<size_t>(kSubstringMaxOffset)));
    setResult(out, s, 2, 0, kSubstringScore - p);
    return out;
  }

  // Subsequence inside one token that starts with the word's first
  // character, each character at its first occurrence after the previous.
  if (m >= 2) {
    int best = 0;
    bool found = false;
    std::vector<size_t>& at = s.at;
    for (size_t i = 0; i < s.tokens.size(); ++i) {
      const std::u32string_view token = s.tokens[i].text;
      if (token.size() < m || token[0] != word[0]) continue;
      size_t k = 1, c = 1;
      for (; k < m && c < token.size(); ++c) {
        if (token[c] == word[k]) ++k;
      }
      if (k < m) continue;
      const int score = kSubsequenceScore - static_cast<int>(i) - 3 * static_cast<int>(c - m);
      if (found && score <= best) continue;
      found = true;
      best = score;
      at.clear();
      at.push_back(s.tokens[i].start);
      for (size_t q = 1, w = 1; w < m; ++q) {
        if (token[q] == word[w]) {
          at.push_back(s.tokens[i].start + q);
          ++w;
        }
      }
    }
    if (found) setResult(out, s, 1, 0, best);
  }
  return out;
}

}  // namespace detail

int Rank::Compare(const Rank& other) const {
  const auto c = *this <=> other;
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

namespace {

bool removedByKey(char32_t c) {
  return c == '-' || c == '_' || c == '.' || c == ':' || c == '/' || detail::isWhiteSpace(c);
}

// Whether Key(text) equals key, without building it.
bool keyEquals(std::string_view text, std::string_view key) {
  thread_local std::string folded;
  folded.clear();
  for (size_t i = 0; i < text.size();) {
    const DecodedRune r = detail::nextRune(text, i);
    i += r.width;
    if (removedByKey(r.rune)) continue;
    const size_t from = folded.size();
    if (r.rune < 0x80) {
      folded.push_back(static_cast<char>(detail::lower(r.rune)));
    } else {
      AppendRune(folded, detail::lower(r.rune));
    }
    if (folded.size() > key.size() ||
        key.substr(from, folded.size() - from) != std::string_view(folded).substr(from)) {
      return false;
    }
  }
  return folded == key;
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
  int tierSum = 0, scoreSum = 0;
  bool merged = false;
  for (const std::string& word : words) {
    detail::wordMatch best;
    size_t bestField = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
      detail::wordMatch m = detail::matchWord(word, fields[i]);
      if (!m.matched) continue;
      m.rank.values[2] -= 2 * static_cast<int>(i);
      if (best.matched && m.rank <= best.rank) continue;
      best = std::move(m);
      bestField = i;
    }
    if (!best.matched) return MatchResult{};
    if (bestField == 0) {
      if (result.positions.empty()) {
        result.positions = std::move(best.positions);
      } else {
        result.positions.insert(result.positions.end(), best.positions.begin(),
                                best.positions.end());
        merged = true;
      }
    }
    tierSum += 4 * best.rank.values[0] + best.rank.values[1];
    scoreSum += best.rank.values[2];
  }
  // Each word's positions are ascending already; only a merge needs sorting.
  if (merged) {
    std::sort(result.positions.begin(), result.positions.end());
    result.positions.erase(std::unique(result.positions.begin(), result.positions.end()),
                           result.positions.end());
  }

  thread_local std::string joined;
  joined.clear();
  for (const std::string& word : words) joined += word;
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

MatchResult Match(std::span<const std::string> words,
                  std::initializer_list<std::string_view> fields) {
  return Match(words, std::span<const std::string_view>(fields.begin(), fields.size()));
}

}  // namespace veltra::pickersearch
