/*
 * Checks the zero-width marks that rendered rows carry and the helpers that write and read them.
 * Marks go in when a line is cut into chunks or when rendered rows are matched against their
 * source, and come out again when a row is turned into plain text, a clickable action or a
 * selected range. Entry keys are tested here too, since a key has to be a valid mark id. The last
 * tests cover two row builders that must stay within a given width. The tests share nothing but
 * three constant strings.
 */
#include "tui/transcript/marks.hpp"

#include <gtest/gtest.h>

#include "tui/transcript/detail/ansi.hpp"
#include "tui/transcript/wrap.hpp"

namespace veltra::transcript {
namespace {

const std::string kChrome(ChromeMark);
const std::string kWrap(WrapMark);
const std::string kSplit(SplitMark);

// The 30 visible characters break at spaces into "alpha beta", "gamma delta" and "epsilon". Later
// rows repeat the chrome mark first and put the wrap mark directly after it.
TEST(Marks, ChromeLineWrappedIntoThreeRows) {
  const std::string line = kChrome + "alpha beta gamma delta epsilon";
  auto chunks = wrapOrChunkLine(line, 12);
  ASSERT_EQ(chunks.size(), 3u);
  markChunks(line, chunks);
  EXPECT_TRUE(chunks[0].starts_with(kChrome));
  EXPECT_EQ(chunks[0].find(kWrap), std::string::npos);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(chunks[i].starts_with(kChrome + kWrap)) << i;
  }
}

// The source decides the mark: a space at the cut gives a wrap mark, a cut between two letters a
// split mark. The first chunk continues nothing and stays as it was.
TEST(Marks, WrapOnSpaceSplitInsideWord) {
  std::vector<std::string> words = {"hello ", "world"};
  markChunks("hello world", words);
  EXPECT_EQ(words[1], kWrap + "world");
  std::vector<std::string> word = {"abcd", "efgh"};
  markChunks("abcdefgh", word);
  EXPECT_EQ(word[1], kSplit + "efgh");
  EXPECT_EQ(word[0], "abcd");
}

TEST(Marks, RowOfOnlyMarksIsEmptyAndZeroWide) {
  const std::string row = kChrome + actionMark(ActionMore, "k-1");
  EXPECT_EQ(detail::visibleWidth(row), 0);
  EXPECT_EQ(rowText(row), "");
}

TEST(Marks, ActionMarksCarryOnlyValidIDs) {
  EXPECT_EQ(actionMark(ActionCopy, "1a-ff"), "\x1b_veltra:copy:1a-ff\x1b\\");
  // The ESC literal is in two parts because b is a hex digit and would otherwise be read into the
  // escape.
  for (const char* bad : {"", "a b", "a/b",
                          "a\x1b"
                          "b",
                          "é"}) {
    EXPECT_EQ(actionMark(ActionCancel, bad), "") << bad;
  }
  // The mark is found in the middle of a row, and the id keeps its own colon: only the first one
  // after the action name separates.
  EXPECT_EQ(rowAction("  " + actionMark(ActionOpen, "burst:1") + "x"),
            (std::pair<std::string, std::string>{"open", "burst:1"}));
  // A prefix without terminator, an unknown action or an ESC in the body
  // is no action.
  EXPECT_EQ(rowAction("\x1b_veltra:copy:abc").first, "");
  EXPECT_EQ(rowAction("\x1b_veltra:zap:abc\x1b\\").first, "");
  EXPECT_EQ(rowAction("\x1b_veltra:copy:a\x1b[0m\x1b\\").first, "");
}

TEST(Marks, EntryKey) {
  HistoryEntry a;
  a.Kind = "assistant";
  a.Text = "hi";
  a.Timestamp = 255;
  HistoryEntry b = a;
  EXPECT_EQ(entryKey(a), entryKey(b));
  EXPECT_TRUE(entryKey(a).starts_with("ff-"));
  // FNV-1a 64 of "assistant\0\0hi\0\0\0".
  uint64_t h = 14695981039346656037ull;
  // The length 16 (9 + 2 + 2 + 3) is needed because the literal holds zero bytes, at which a plain
  // conversion would stop.
  for (unsigned char c : std::string("assistant\0\0hi\0\0\0", 16)) {
    h ^= c;
    h *= 1099511628211ull;
  }
  EXPECT_EQ(entryKey(a), fmt::format("ff-{:x}", h));
  b.Text = "ho";
  EXPECT_NE(entryKey(a), entryKey(b));
  b = a;
  b.ToolArgs.emplace();
  (*b.ToolArgs)["x"] = {"1"};
  EXPECT_NE(entryKey(a), entryKey(b));
  // A negative time is written as a sign and its magnitude, so -16 gives "-10" and not a two's
  // complement number.
  a.Timestamp = -16;
  EXPECT_TRUE(entryKey(a).starts_with("-10-"));
  EXPECT_TRUE(validMarkID(entryKey(a)));
}

TEST(Marks, RowTextDropsQuoteBarsOnlyInNonAsciiRows) {
  const std::string quoted = quoteBar() + "quoted ünï text  ";
  EXPECT_EQ(rowText(quoted), "quoted ünï text");
  EXPECT_EQ(rowText("\x1b[1m" + kChrome + "plain  \x1b[0m  "), "plain");
  // Each bar takes two columns, so after "ab" the two bars cover 2-3 and 4-5.
  EXPECT_EQ(quoteColumns("ab" + quoteBar() + quoteBar() + "x"), (std::set<int>{2, 3, 4, 5}));
}

// The end column is exclusive, and a wide character touched in its second column is taken whole.
TEST(Marks, SelectedRange) {
  // "a界b": columns a=0, 界=1-2, b=3.
  auto [before, inside, after] = selectedRange("\x1b[31ma界b\x1b[0m", 2, 3, {});
  EXPECT_EQ(before, "a");
  EXPECT_EQ(inside, "界");
  EXPECT_EQ(after, "b");
  // Columns 1 and 2 are excluded, so the bar and its space appear in none of the three parts.
  auto [b2, i2, a2] = selectedRange("x│ yz", 0, 5, {1, 2});
  EXPECT_EQ(i2, "xyz");
  EXPECT_EQ(b2 + a2, "");
}

TEST(Marks, MarkWraps) {
  const std::string source = "the quick brown fox jumps\nsecond line";
  const std::string rendered = "the quick\nbrown fox\njumps\nsecond line\nunrelated";
  const auto rows = [](const std::string& s) {
    std::vector<std::string> out;
    size_t st = 0;
    for (size_t nl; (nl = s.find('\n', st)) != std::string::npos; st = nl + 1) {
      out.push_back(s.substr(st, nl - st));
    }
    out.push_back(s.substr(st));
    return out;
  }(markWraps(rendered, source));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], "the quick");
  EXPECT_EQ(rows[1], kWrap + "brown fox");
  EXPECT_EQ(rows[2], kWrap + "jumps");
  EXPECT_EQ(rows[3], "second line");
  EXPECT_EQ(rows[4], "unrelated");
  // Only the next 16 source rows are searched.
  std::string far;
  // Seventeen filler rows make the target the eighteenth row.
  for (int i = 0; i < 17; ++i) far += "row" + std::to_string(i) + "\n";
  far += "target words";
  EXPECT_EQ(markWraps("target\nwords", far), "target\nwords");
  // A word cut in two gives a split mark.
  EXPECT_EQ(markWraps("abcd\nefgh", "abcdefgh"), "abcd\n" + kSplit + "efgh");
}

// At width 20 a suffix of 9 leaves 11 cells and is dropped; one of 8 leaves 12 and is kept, as 11
// + 1 + 8.
TEST(Fit, KeepsTheSuffixFromTwelveCellsOfRoom) {
  const std::string text(30, 't');
  EXPECT_EQ(fit(text, std::string(9, 's'), 20), std::string(19, 't') + "…");
  EXPECT_EQ(fit(text, std::string(8, 's'), 20), std::string(11, 't') + "…" + std::string(8, 's'));
  EXPECT_EQ(fit("short", "·x", 40), "short·x");
  EXPECT_EQ(fit("abc", "", 0), "…");
}

TEST(ArtifactRow, TextMarkAndUnsafeInput) {
  daemon::ToolActivity a;
  a.Target = "report";
  EXPECT_EQ(artifactRow(80, a), "");
  a.Artifact = daemon::ArtifactActivity{"art_1", 1};
  std::string row = artifactRow(80, a);
  EXPECT_TRUE(row.starts_with("\x1b_veltra:artifact:art_1.1\x1b\\"));
  EXPECT_NE(rowText(row).find("↗ open artifact veltra made for you: report"), std::string::npos);
  EXPECT_TRUE(rowText(row).ends_with(" · ⧉"));
  a.Artifact->Version = 3;
  row = artifactRow(80, a);
  EXPECT_NE(rowText(row).find("↗ open artifact veltra updated: report · v3"), std::string::npos);
  EXPECT_LE(detail::visibleWidth(artifactRow(20, a)), 20);
  // An id that a mark cannot carry gives no action; a target with escapes
  // reaches the row inert.
  a.Artifact->ID = "../x y";
  a.Target = "t\x1b]52;c;AAAA\x07\x1b_veltra:cancel:x\x1b\\";
  row = artifactRow(80, a);
  EXPECT_EQ(rowAction(row).first, "");
  EXPECT_EQ(row.find("\x1b]"), std::string::npos);
  EXPECT_EQ(row.find("\x1b_"), std::string::npos);
}

}  // namespace
}  // namespace veltra::transcript
