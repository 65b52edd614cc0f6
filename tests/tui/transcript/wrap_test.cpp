/*
 * Checks how job notes shrink to one line, how styled rows are wrapped to a width, and how text is
 * tokenised, measured and cut. The note tests pass literal lines through the parser and compactor
 * and compare the exact wording. The wrapping tests compare pieces, then strip the escapes and
 * rejoin them to show that no text went missing. The token test computes its own answer from
 * grapheme clusters over whole runs and holds the tokens, widths and cuts against it. The tests
 * share no state, so they can run in any order.
 */
#include "tui/transcript/wrap.hpp"
#include "tui/transcript/detail/wrap.hpp"

#include <gtest/gtest.h>

#include "cellvane/styled_string.hpp"
#include "platform/sys/unicode.hpp"
#include "tui/transcript/detail/ansi.hpp"

namespace veltra::transcript {
namespace {

TEST(JobNotes, ParseAndCompact) {
  // The blanks around the line are tolerated, and the program's path is reduced to its last
  // element while the arguments stay.
  auto job = parseJobLine("  job finished on devbox (exit_code=2, ran 3.2s): /usr/bin/make test ");
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->cell);
  EXPECT_EQ(job->host, "devbox");
  EXPECT_TRUE(job->failed);
  EXPECT_EQ(job->outcome, "exit 2 · 3.2s");
  EXPECT_EQ(job->command, "make test");

  // Success adds nothing to the line: status=ok, exit_code=0 and an unknown duration leave no
  // trace. Several lines collapse into the first command plus a count of the rest, so x, y, z
  // reads "x (+2)". There, killed counts as the one failure, and empty parentheses do not count as
  // failed.
  const std::pair<const char*, const char*> cases[] = {
      {"job finished on devbox (exit_code=2, ran 3.2s): /usr/bin/make test",
       "job on devbox · make test · exit 2 · 3.2s"},
      {"cell finished (status=ok, 1.5s): print(1)", "cell · print(1) · 1.5s"},
      {"job finished (exit_code=0, unknown duration): ls -la", "job · ls -la"},
      {"job finished (timed out, weird): a/b/ c", "job · b c · timed out · weird"},
      {"job finished (status=killed): x\n\n  job finished (exit_code=0): y\ncell finished (): z",
       "3 jobs and cells finished (1 failed) · x (+2)"},
      {"job finished (exit_code=1): a\njob finished (exit_code=0): b\njob finished (): c",
       "3 jobs finished (1 failed) · a (+2)"},
      {"cell finished (): a\ncell finished (): b", "2 cells finished · a (+1)"},
  };
  for (const auto& [note, want] : cases) {
    auto [line, ok] = compactJobNote(note);
    EXPECT_TRUE(ok) << note;
    EXPECT_EQ(line, want) << note;
  }
  // One line that does not parse refuses the whole note, even after a good one. The parentheses
  // and the colon after them are both required.
  for (const char* no : {"", "job finished (exit_code=0): a\nsomething else",
                         "job finished on host: a", "job finished (exit_code=0) a"}) {
    EXPECT_FALSE(compactJobNote(no).second) << no;
  }
}

TEST(JobNotes, LongCommandsAndCells) {
  const std::string longCmd(60, 'x');
  // 60 characters are cut to 47 plus the ellipsis, 48 in all.
  EXPECT_EQ(parseJobLine("job finished (): " + longCmd)->command, std::string(47, 'x') + "…");
  // A cell holds code, so its text is not shortened like a program path.
  EXPECT_EQ(parseJobLine("cell finished (): /a/b c")->command, "/a/b c");
  // A trailing slash does not make the name empty: "/usr/bin/" gives "bin", and a path of slashes
  // alone gives "/".
  EXPECT_EQ(parseJobLine("job finished (): /usr/bin/ x")->command, "bin x");
  EXPECT_EQ(parseJobLine("job finished (): // x")->command, "/ x");
}

std::string plainJoin(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += cellvane::StripEscapes(p);
  return out;
}

TEST(WrapOrChunkLine, FitsBreaksAndKeepsText) {
  // A row that fits exactly stays whole. A width of zero or less falls back to 80, so 80
  // characters give one piece and 81 give two.
  EXPECT_EQ(wrapOrChunkLine("exactly10!", 10), std::vector<std::string>{"exactly10!"});
  EXPECT_EQ(wrapOrChunkLine(std::string(80, 'a'), 0).size(), 1u);
  EXPECT_EQ(wrapOrChunkLine(std::string(81, 'a'), -1).size(), 2u);

  // With "ab cdefghij" at width 4, starting the word afresh takes three pieces in all, while
  // filling the one free column first would take four. With "a bcdefg", cutting in place takes two
  // pieces and a fresh start three.
  const struct {
    std::string row;
    int width;
    std::vector<std::string> want;
  } cases[] = {
      {"aaa bbb ccc", 7, {"aaa bbb", " ccc"}},
      {"aaaa bbbb", 4, {"aaaa", " ", "bbbb"}},      // full piece: the space starts the next
      {"ab cdefghij", 4, {"ab ", "cdef", "ghij"}},  // a new piece saves one
      {"a bcdefg", 4, {"a bc", "defg"}},            // no saving: cut in place
      {"界界界", 5, {"界界", "界"}},                // a wide character never splits
  };
  for (const auto& c : cases) {
    const auto got = wrapOrChunkLine(c.row, c.width);
    EXPECT_EQ(got, c.want) << c.row;
    EXPECT_EQ(plainJoin(got), c.row);
    for (const auto& p : got) EXPECT_LE(detail::visibleWidth(p), c.width) << c.row;
  }
}

TEST(WrapOrChunkLine, CarriesStylesAcrossBreaks) {
  const std::string red = "\x1b[31m";
  const auto pieces = wrapOrChunkLine(red + "one two three four\x1b[0m", 8);
  // The text is 18 columns wide, so width 8 needs at least three pieces.
  ASSERT_GE(pieces.size(), 3u);
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_TRUE(pieces[i].starts_with(red)) << i;
    if (i + 1 < pieces.size()) {
      EXPECT_TRUE(pieces[i].ends_with("\x1b[0m")) << i;
    }
  }
  EXPECT_EQ(plainJoin(pieces), "one two three four");
  // A mark stays where it stands.
  const auto marked = wrapOrChunkLine("\x1b_veltra:chrome\x1b\\aaaa bbbb", 5);
  EXPECT_EQ(marked[1].find("\x1b_"), std::string::npos);
}

// Text that is not all ASCII is measured and split in pieces cut between
// two ASCII bytes; its tokens, widths and cuts are those of its grapheme
// clusters taken over each whole run between escapes, where a combining
// mark, a joiner or a variation selector joins the ASCII byte before it, a
// prepended sign the byte after it, a CR its LF, and a byte that is not
// UTF-8 stands alone.
TEST(Tokens, TextThatIsNotAllAsciiTokenisesAsItsWholeRuns) {
  auto reference = [](std::string_view s) {
    std::vector<std::pair<std::string, int>> out;
    size_t i = 0;
    while (i < s.size()) {
      if (s[i] == '\x1b') {
        const size_t n = detail::escapeLength(s, i);
        out.emplace_back(std::string(s.substr(i, n)), -1);
        i += n;
        continue;
      }
      size_t j = i;
      bool ascii = true;
      for (; j < s.size() && s[j] != '\x1b'; ++j)
        ascii = ascii && static_cast<unsigned char>(s[j]) < 0x80;
      // In an all-ASCII run a CR and its LF stay two tokens. That is why the CR LF case below ends
      // in a non-ASCII character, which sends its whole run through the clusters.
      if (ascii || j == i + 1) {
        for (size_t k = i; k < j; ++k) {
          const auto c = static_cast<unsigned char>(s[k]);
          out.emplace_back(std::string(1, s[k]), c >= 0x20 && c != 0x7F ? 1 : 0);
        }
      } else {
        for (std::string_view g : sys::Graphemes(s.substr(i, j - i))) {
          out.emplace_back(std::string(g), sys::ClusterWidth(g));
        }
      }
      i = j;
    }
    return out;
  };
  const std::string cases[] = {
      "read a.go · searched x, y +3",
      "e\u0301 and ,\u0301 and a\u200dz",
      "keycap 1\ufe0f# and #\ufe0f",
      "sign\u0600, then \u0600x and \u0600",
      "line\r\nnext\r and \n\r\t\x01 end \u00b7",
      "\x1b[2mfaint \u00b7 text\x1b[0m \u65e5\u672c ok",
      "bad \xe2\x80 bytes \x80 and \xc3",
      "\U0001F1EB\U0001F1F7 flag, \U0001F469\u200d\U0001F4BB coder",
      "\u0915\u093f hindi, \u1100\u1161 jamo, \u00e9t\u00e9",
      "\u00b7",
      "a\u00b7",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::vector<std::pair<std::string, int>> got;
    int sum = 0;
    for (const auto& t : detail::tokenize(text)) {
      got.emplace_back(std::string(t.text), t.escape ? -1 : t.width);
      // Escapes are compared as -1 whatever their width, but that width still enters the sum that
      // visibleWidth must equal.
      sum += t.width;
    }
    const auto want = reference(text);
    ASSERT_EQ(got, want);
    EXPECT_EQ(detail::visibleWidth(text), sum);
    for (int width = 0; width <= sum + 1; ++width) {
      std::string cutWant;
      int used = 0;
      for (const auto& [piece, w] : want) {
        if (w < 0) continue;
        // One column is kept for the ellipsis: at width 4, clusters are taken up to 3 columns. At
        // width 0 nothing fits, not even the ellipsis.
        if (used + w > width - 1) break;
        cutWant += piece;
        used += w;
      }
      if (sum > width && text.find('\x1b') == std::string::npos) {
        EXPECT_EQ(detail::cut(text, width, "…"), cutWant + (width >= 1 ? "…" : "")) << width;
      }
    }
  }
}

}  // namespace
}  // namespace veltra::transcript
