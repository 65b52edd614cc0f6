#include "tui/transcript/wrap.hpp"
#include "tui/transcript/detail/wrap.hpp"

#include <gtest/gtest.h>

#include "cellvane/styled_string.hpp"
#include "tui/transcript/detail/ansi.hpp"

namespace veltra::transcript {
namespace {

TEST(JobNotes, ParseAndCompact) {
  auto job = parseJobLine("  job finished on devbox (exit_code=2, ran 3.2s): /usr/bin/make test ");
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->cell);
  EXPECT_EQ(job->host, "devbox");
  EXPECT_TRUE(job->failed);
  EXPECT_EQ(job->outcome, "exit 2 · 3.2s");
  EXPECT_EQ(job->command, "make test");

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
  for (const char* no : {"", "job finished (exit_code=0): a\nsomething else",
                         "job finished on host: a", "job finished (exit_code=0) a"}) {
    EXPECT_FALSE(compactJobNote(no).second) << no;
  }
}

TEST(JobNotes, LongCommandsAndCells) {
  const std::string longCmd(60, 'x');
  EXPECT_EQ(parseJobLine("job finished (): " + longCmd)->command, std::string(47, 'x') + "…");
  EXPECT_EQ(parseJobLine("cell finished (): /a/b c")->command, "/a/b c");
  EXPECT_EQ(parseJobLine("job finished (): /usr/bin/ x")->command, "bin x");
  EXPECT_EQ(parseJobLine("job finished (): // x")->command, "/ x");
}

std::string plainJoin(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += cellvane::StripEscapes(p);
  return out;
}

TEST(WrapOrChunkLine, FitsBreaksAndKeepsText) {
  EXPECT_EQ(wrapOrChunkLine("exactly10!", 10), std::vector<std::string>{"exactly10!"});
  EXPECT_EQ(wrapOrChunkLine(std::string(80, 'a'), 0).size(), 1u);
  EXPECT_EQ(wrapOrChunkLine(std::string(81, 'a'), -1).size(), 2u);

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

}  // namespace
}  // namespace veltra::transcript
