#include "pickersearch/match.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "pickersearch/detail/match_word.hpp"

namespace veltra::pickersearch {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(KeyAndWords, StripSeparatorsAndSplitOnAnyWhiteSpace) {
  EXPECT_EQ(Key("Deep-Sea 2.1 mini"), "deepsea21mini");
  EXPECT_EQ(Key("a_b:c/d.e-f"), "abcdef");
  // Unicode white space goes too; other characters are lower-cased one by one.
  EXPECT_EQ(Key("\u00c9T\u00c9\u3000X\u00a0y"), "\u00e9t\u00e9xy");

  EXPECT_THAT(Words("  Blue  River 3.5 "), ElementsAre("blue", "river", "35"));
  EXPECT_THAT(Words("- / ."), IsEmpty());
  EXPECT_THAT(Words(""), IsEmpty());
  // Tab, vertical tab, form feed, no-break space and the ideographic space
  // all separate words.
  EXPECT_THAT(Words("a\tb\vc\fd\u00a0e\u3000f"), ElementsAre("a", "b", "c", "d", "e", "f"));
}

// One word against one field: every tier, its positions (byte offsets) and
// its {tier, bonus, score}.
struct WordCase {
  const char* word;
  const char* field;
  bool matched;
  Rank rank;
  std::vector<size_t> positions;
};

TEST(MatchWord, TiersScoresAndPositions) {
  const WordCase cases[] = {
      // Compact prefix: the tokens run together start with the word.
      {"riv", "River", true, {{4, 2, 100}}, {0, 1, 2}},
      {"river", "River", true, {{5, 2, 100}}, {0, 1, 2, 3, 4}},
      {"bluela", "blue-lake-river", true, {{4, 2, 100}}, {0, 1, 2, 3, 5, 6}},
      // Token prefix: the first token that starts with the word.
      {"riv", "blue-river", true, {{4, 1, 84}}, {5, 6, 7}},
      {"river", "blue-river", true, {{4, 1, 94}}, {5, 6, 7, 8, 9}},
      // Token chain: prefixes of consecutive tokens, one token skipped at most.
      {"br", "blue-river", true, {{3, 1, 78}}, {0, 5}},
      {"br", "blue-lake-river", true, {{3, 1, 70}}, {0, 10}},
      {"lr", "blue-lake-river", true, {{3, 0, 76}}, {5, 10}},
      // The longest prefix that leads to a complete chain, not the best split.
      {"blr", "blue-lake-river", true, {{3, 1, 73}}, {0, 1, 10}},
      // Two white-space separated words: a chain, but no skipping.
      {"br", "blue river", true, {{3, 1, 78}}, {0, 5}},
      {"br", "blue lake river", false, {}, {}},
      // Token substring: 65 less the field index of its first character.
      {"ver", "river", true, {{2, 0, 63}}, {2, 3, 4}},
      {"ake", "blue-lake", true, {{2, 0, 59}}, {6, 7, 8}},
      // Subsequence inside one token: 3 per skipped character, 1 per earlier token.
      {"rvr", "river", true, {{1, 0, 49}}, {0, 2, 4}},
      {"rvr", "a river", true, {{1, 0, 48}}, {2, 4, 6}},
      // Positions are byte offsets of the characters before lower-casing.
      {"t", "\u00e9t\u00e9", true, {{2, 0, 64}}, {2}},
      {"\u00e9t", "\u00c9T\u00c9", true, {{4, 2, 100}}, {0, 2}},
      // A lower case longer in bytes than its capital still matches it.
      {"\u2c65", "\u023a", true, {{5, 2, 100}}, {0}},
      // Characters whose lower case is ASCII match ASCII words; an ASCII
      // field never matches a word that is not ASCII.
      {"ki", "\u212a\u0130", true, {{5, 2, 100}}, {0, 3}},
      {"\u00e9", "e", false, {}, {}},
      {"r\u00e9", "river", false, {}, {}},
      // A character of the word joins tokens that it would otherwise split.
      {"c+", "c++ code", true, {{4, 2, 100}}, {0, 1}},
      {"rr", "river", true, {{1, 0, 46}}, {0, 4}},
      // The letters are not there in order, or only in a token that does not
      // start with the word's first letter.
      {"x", "--", false, {}, {}},
      {"a", "", false, {}, {}},
      {"ir", "river", false, {}, {}},
      {"vr", "river", false, {}, {}},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " against " + c.field);
    const detail::wordMatch m = detail::matchWord(c.word, c.field);
    EXPECT_EQ(m.matched, c.matched);
    EXPECT_EQ(m.rank.values, c.rank.values);
    EXPECT_THAT(m.positions, ElementsAreArray(c.positions));
  }
}

TEST(MatchWord, ChainSearchOverManyNearlyFittingTokensEndsQuickly) {
  // Every split of the a's over the tokens almost spells the word, and none
  // completes it: a search that tried every split would not end.
  std::string field;
  for (int i = 0; i < 30; ++i) field += "aaa-";
  field += "xb";
  const std::string word = std::string(40, 'a') + "b";
  const auto begin = std::chrono::steady_clock::now();
  const detail::wordMatch m = detail::matchWord(word, field);
  EXPECT_FALSE(m.matched);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
}

TEST(MatchWord, AsciiFieldsMatchAsTheirDecodedForm) {
  // ASCII fields take a byte path; the same field with a trailing "…" (a
  // separator that is neither a token character nor white space, and adds
  // no token) goes through the decoding path and must match the same way.
  const std::string alphabet = "abrive \t-._ARB1";
  uint32_t seed = 7;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  int matched = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string field, word;
    for (uint32_t i = 0, len = 1 + next(16); i < len; ++i) field += alphabet[next(alphabet.size())];
    for (uint32_t i = 0, len = 1 + next(4); i < len; ++i) word += "abriv-"[next(6)];
    if (field.back() == ' ' || field.back() == '\t') field.back() = 'e';
    const detail::wordMatch ascii = detail::matchWord(word, field);
    const detail::wordMatch decoded = detail::matchWord(word, field + "\u2026");
    ASSERT_EQ(ascii.matched, decoded.matched) << word << " against " << field;
    ASSERT_EQ(ascii.rank, decoded.rank) << word << " against " << field;
    ASSERT_EQ(ascii.positions, decoded.positions) << word << " against " << field;
    matched += ascii.matched;
  }
  // The cases cover matches as well as misses.
  EXPECT_GT(matched, 2000);
  EXPECT_LT(matched, 18000);
}

// A small seeded generator for the randomised checks below.
class randomText {
 public:
  explicit randomText(uint32_t seed) : seed_(seed) {}
  uint32_t below(uint32_t n) {
    seed_ = seed_ * 1664525u + 1013904223u;
    return (seed_ >> 8) % n;
  }
  std::string from(std::string_view alphabet, uint32_t length) {
    std::string out;
    for (uint32_t i = 0; i < length; ++i) out += alphabet[below(alphabet.size())];
    return out;
  }

 private:
  uint32_t seed_;
};

TEST(MatchWord, AsciiFieldsOfAnyLengthMatchAsTheirDecodedForm) {
  // ASCII fields are matched 16 bytes at a time up to 64 bytes and byte by
  // byte beyond; every length up to past that limit must match as the same
  // field does when a trailing ideographic space (white space: no token, no
  // new word) sends it through the decoding route. The alphabet holds the
  // bytes on either side of the upper-case range and of the digits, white
  // space of several kinds and characters that join tokens only when the
  // word holds them.
  const std::string_view alphabet = "abrive \t\r-._/ARBVZ019@[`{+\x7f";
  randomText random(11);
  // Rank tiers seen among the matches, 1 to 5.
  int tiers[6] = {};
  int matched = 0;
  const std::string_view separators = " -._/\t";
  for (int n = 0; n < 40000; ++n) {
    const std::string word = random.from("abrriiv-+1@`", 1 + random.below(5));
    std::string field;
    switch (n % 8) {
      case 0:  // past the 64 bytes that go 16 at a time
        field = random.from(alphabet, 65 + random.below(90));
        break;
      case 1:  // the word split by separators, in either case: a compact prefix
        for (const char c : word) {
          field += random.below(2) == 0 ? c : static_cast<char>(std::toupper(c));
          if (random.below(3) == 0) field += separators[random.below(separators.size())];
        }
        if (random.below(2) == 0) field += random.from(alphabet, random.below(5));
        break;
      case 2:  // pieces of the word at the start of tokens: a chain
        for (size_t k = 0; k < word.size();) {
          const size_t piece = 1 + random.below(static_cast<uint32_t>(word.size() - k));
          field += word.substr(k, piece) + random.from("abv", random.below(3));
          field += separators[random.below(separators.size())];
          if (random.below(4) == 0) field += "ab-";
          k += piece;
        }
        break;
      default: {
        const uint32_t length = random.below(70);
        field = random.from(alphabet, length);
        if (n % 8 == 3 && length > 4) field.replace(random.below(length - 3), 3, "riv");
      }
    }
    const detail::wordMatch ascii = detail::matchWord(word, field);
    const detail::wordMatch decoded = detail::matchWord(word, field + "\u3000");
    ASSERT_EQ(ascii.matched, decoded.matched) << word << " against " << field;
    ASSERT_EQ(ascii.rank, decoded.rank) << word << " against " << field;
    ASSERT_EQ(ascii.positions, decoded.positions) << word << " against " << field;
    matched += ascii.matched;
    if (ascii.matched) ++tiers[ascii.rank.values[0]];
  }
  EXPECT_GT(matched, 4000);
  EXPECT_LT(matched, 36000);
  // Every tier is reached.
  for (int tier = 1; tier <= 5; ++tier) EXPECT_GT(tiers[tier], 200) << "tier " << tier;
}

// Match as the plainest composition of matchWord and Key: every word's best
// field (the earlier one on a tie), the first field's positions merged, and
// exact when some field's key is the words run together.
MatchResult wordByWord(const std::vector<std::string>& words,
                       const std::vector<std::string_view>& fields) {
  MatchResult out;
  out.matched = true;
  if (words.empty()) return out;
  std::vector<size_t> positions;
  std::string joined;
  for (const std::string& word : words) {
    joined += word;
    std::optional<detail::wordMatch> best;
    size_t bestField = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
      detail::wordMatch m = detail::matchWord(word, fields[i]);
      if (!m.matched) continue;
      m.rank.values[2] -= 2 * static_cast<int>(i);
      if (!best || m.rank > best->rank) {
        best = std::move(m);
        bestField = i;
      }
    }
    if (!best) return MatchResult{};
    if (bestField == 0)
      positions.insert(positions.end(), best->positions.begin(), best->positions.end());
    out.rank.values[1] += 4 * best->rank.values[0] + best->rank.values[1];
    out.rank.values[2] += best->rank.values[2];
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  for (const size_t p : positions) out.positions.push_back(p);
  for (std::string_view field : fields) {
    if (Key(field) == joined) out.rank.values[0] = 1;
  }
  return out;
}

TEST(Match, AgreesWithMatchingWordByWord) {
  // Fields of ASCII and other text, among them characters whose lower case
  // is ASCII (the Kelvin sign, capital I with dot); several words and
  // fields, so that later fields win, positions merge and overlap, and a
  // query taken from a field's own words is exact.
  const std::string_view pieces[] = {"riv", "er",     "R",       "i",      "v",      "-",
                                     " ",   ".",      "_",       "/",      ":",      "blue",
                                     "a",   "\u00c9", "\u212a",  "\u0130", "\u3000", "lake",
                                     "1",   "Ri",     "\u00e9t", "x",      "\u00a0", "b"};
  randomText random(5);
  const auto text = [&](uint32_t count) {
    std::string out;
    for (uint32_t i = 0; i < count; ++i) out += pieces[random.below(std::size(pieces))];
    return out;
  };
  int matched = 0, exact = 0, merged = 0;
  for (int n = 0; n < 20000; ++n) {
    std::vector<std::string> fieldTexts;
    for (uint32_t i = 0, count = 1 + random.below(3); i < count; ++i) {
      fieldTexts.push_back(text(random.below(12)));
    }
    const std::vector<std::string_view> fields(fieldTexts.begin(), fieldTexts.end());
    const std::vector<std::string> words =
        Words(random.below(4) == 0 ? fieldTexts[random.below(fieldTexts.size())]
                                   : text(1 + random.below(4)));
    const MatchResult want = wordByWord(words, fields);
    const MatchResult got = Match(words, fields);
    std::string trace;
    for (std::string_view f : fields) trace += "[" + std::string(f) + "]";
    for (const std::string& w : words) trace += " <" + w + ">";
    ASSERT_EQ(got.matched, want.matched) << trace;
    ASSERT_EQ(got.rank, want.rank) << trace;
    ASSERT_EQ(got.positions, want.positions) << trace;
    matched += got.matched && !words.empty();
    exact += got.rank.values[0];
    merged += words.size() > 1 && got.positions.size() > words[0].size();
  }
  EXPECT_GT(matched, 2000);
  EXPECT_GT(exact, 500);
  EXPECT_GT(merged, 200);
}

TEST(Matches, AgreesWithMatchOnWhetherAnItemMatches) {
  // Short and long (past 64 bytes) ASCII fields, decoded ones, punctuation
  // that a word's own characters turn into token characters, one to three
  // words, some taken from a field so that they match.
  const std::string_view pieces[] = {"de",   "ploy",         "-",      " ", ",", "b",   "il",
                                     "ling", "\u00e9",       "\u212a", "r", "o", "und", "1",
                                     "x",    "/srv/project-"};
  randomText random(11);
  const auto text = [&](uint32_t count) {
    std::string out;
    for (uint32_t i = 0; i < count; ++i) out += pieces[random.below(std::size(pieces))];
    return out;
  };
  int matched = 0;
  for (int n = 0; n < 20000; ++n) {
    std::vector<std::string> fieldTexts;
    for (uint32_t i = 0, count = 1 + random.below(4); i < count; ++i) {
      fieldTexts.push_back(text(random.below(random.below(8) == 0 ? 40 : 10)));
    }
    const std::vector<std::string_view> fields(fieldTexts.begin(), fieldTexts.end());
    const std::vector<std::string> words =
        Words(random.below(3) == 0 ? fieldTexts[random.below(fieldTexts.size())].substr(0, 6)
                                   : text(1 + random.below(3)));
    std::string trace;
    for (std::string_view f : fields) trace += "[" + std::string(f) + "]";
    for (const std::string& w : words) trace += " <" + w + ">";
    const bool want = Match(words, fields).matched;
    ASSERT_EQ(Matches(words, fields), want) << trace;
    matched += want && !words.empty();
  }
  EXPECT_GT(matched, 2000);
  EXPECT_TRUE(Matches({}, std::vector<std::string_view>{}));
}

TEST(Match, ItemRanksAcrossWordsAndFields) {
  // Both words match and together they are the field's key.
  MatchResult r = Match(std::vector<std::string>{"blue", "river"}, {"Blue-River"});
  EXPECT_TRUE(r.matched);
  EXPECT_EQ(r.rank.values, (std::array<int, 3>{1, 35, 194}));
  EXPECT_THAT(r.positions, ElementsAre(0, 1, 2, 3, 5, 6, 7, 8, 9));

  // A match in a later field loses 2 points per field index and highlights
  // nothing.
  const std::vector<std::string> riv{"riv"};
  r = Match(riv, {"Lake", "Riverside"});
  EXPECT_TRUE(r.matched);
  EXPECT_EQ(r.rank.values, (std::array<int, 3>{0, 18, 98}));
  EXPECT_THAT(r.positions, IsEmpty());
  r = Match(riv, {"Riverside", "Lake"});
  EXPECT_EQ(r.rank.values, (std::array<int, 3>{0, 18, 100}));
  EXPECT_THAT(r.positions, ElementsAre(0, 1, 2));

  // On equal candidates the earlier field wins, so its positions are shown.
  r = Match(riv, {"River", "River"});
  EXPECT_EQ(r.rank.values, (std::array<int, 3>{0, 18, 100}));
  EXPECT_THAT(r.positions, ElementsAre(0, 1, 2));
  // A better candidate in a later field wins over a weaker one in the first.
  r = Match(riv, {"driver", "River"});
  EXPECT_EQ(r.rank.values, (std::array<int, 3>{0, 18, 98}));
  EXPECT_THAT(r.positions, IsEmpty());

  // Positions of several words in the first field are merged and sorted.
  r = Match(std::vector<std::string>{"lake", "blue"}, {"blue-lake", "x"});
  EXPECT_THAT(r.positions, ElementsAre(0, 1, 2, 3, 5, 6, 7, 8));
  // exact looks at every field.
  EXPECT_EQ(Match(riv, {"x riv", "R.I.V"}).rank.values[0], 1);

  // One word that no field matches makes the whole item unmatched.
  EXPECT_TRUE(Match(std::vector<std::string>{"zzz"}, {"blue-river", "zzz-less"}).matched);
  r = Match(std::vector<std::string>{"blue", "qqq"}, {"blue-river", "zzz-less"});
  EXPECT_FALSE(r.matched);
  EXPECT_EQ(r.rank, Rank{});
  EXPECT_THAT(r.positions, IsEmpty());

  // No words: every item matches with nothing highlighted.
  r = Match(std::vector<std::string>{}, {"anything"});
  EXPECT_TRUE(r.matched);
  EXPECT_EQ(r.rank, Rank{});
}

TEST(Positions, BehaveAsAVectorInPlaceAndOnTheHeap) {
  // Across the move from the inline slots to the heap and back, every size
  // reads back what was pushed, copies and moves carry the values, and a
  // moved-from list is empty.
  Positions p;
  std::vector<size_t> want;
  EXPECT_TRUE(p.empty());
  for (size_t v = 0; v < 3 * Positions::kInline; ++v) {
    p.push_back(10 * v);
    want.push_back(10 * v);
    ASSERT_EQ(p, want);
    ASSERT_EQ(p.size(), want.size());
    ASSERT_EQ(p[v], 10 * v);
    const Positions copy = p;
    ASSERT_EQ(copy, want);
    Positions from = p;
    const Positions moved = std::move(from);
    ASSERT_EQ(moved, want);
    ASSERT_TRUE(from.empty());  // NOLINT(bugprone-use-after-move): defined as empty
  }
  for (const size_t n : {Positions::kInline + 3, Positions::kInline, size_t{2}, size_t{0}}) {
    p.resize(n);
    want.resize(n);
    ASSERT_EQ(p, want);
  }
  p.push_back(7);
  EXPECT_THAT(p, ElementsAre(7));
  EXPECT_EQ(p, (Positions{7}));
  EXPECT_FALSE(p == (Positions{7, 8}));
}

TEST(Rank, CompareIsLexicographic) {
  const struct {
    Rank a, b;
    int want;
  } cases[] = {
      {{{0, 0, 0}}, {{0, 0, 0}}, 0},   {{{1, 0, 0}}, {{0, 99, 99}}, 1},
      {{{0, 5, 0}}, {{0, 4, 200}}, 1}, {{{0, 5, 10}}, {{0, 5, 11}}, -1},
      {{{0, 5, -3}}, {{0, 5, 0}}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.Compare(c.b), c.want);
    EXPECT_EQ(c.b.Compare(c.a), -c.want);
  }
}

TEST(Rank, OrdersAListBestFirst) {
  // What a picker does with a query: match every item, keep the matched
  // ones, best rank first (stable, so equal ranks keep the list's order).
  const struct {
    const char* name;
    Rank rank;
  } items[] = {
      {"driver", {{0, 8, 64}}},       // token substring at character 1
      {"blue-river", {{0, 17, 84}}},  // prefix of the second token
      {"rxixv", {{0, 4, 49}}},        // subsequence with two gaps
      {"lake", {}},                   // no match
      {"River", {{0, 18, 100}}},      // compact prefix
      {"rain-ivy", {{0, 13, 81}}},    // chain r + iv
      {"r-i-v", {{1, 22, 100}}},      // the whole key
      {"riv", {{1, 22, 100}}},        // the whole key
      {"the-river-lake", {{0, 17, 84}}},
  };
  const std::vector<std::string> words = Words("Riv");
  std::vector<std::pair<std::string, Rank>> matched;
  for (const auto& item : items) {
    SCOPED_TRACE(item.name);
    const MatchResult r = Match(words, {item.name});
    EXPECT_EQ(r.matched, item.rank != Rank{});
    EXPECT_EQ(r.rank.values, item.rank.values);
    if (r.matched) matched.emplace_back(item.name, r.rank);
  }
  std::stable_sort(matched.begin(), matched.end(),
                   [](const auto& a, const auto& b) { return a.second.Compare(b.second) > 0; });
  std::vector<std::string> order;
  for (const auto& [name, rank] : matched) order.push_back(name);
  EXPECT_THAT(order, ElementsAre("r-i-v", "riv", "River", "blue-river", "the-river-lake",
                                 "rain-ivy", "driver", "rxixv"));
}

}  // namespace
}  // namespace veltra::pickersearch
