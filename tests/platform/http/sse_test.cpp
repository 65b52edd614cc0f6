/*
 * Checks FrameParser and LineReader by feeding them the same bytes cut at different places and
 * expecting the same output. Chunks go in through Feed, results come out through a callback whose
 * Error can stop the run, and Finish or FinishLastLine settles what is left at the end of input.
 * Expected results sit in tables of cases, so a new framing rule usually needs just a new row.
 * Further tests pin the byte limits exactly at their boundary and show that an error, once
 * returned, comes back from later calls too. An Error that converts to true is a failure, hence
 * ASSERT_FALSE for success.
 */
#include "platform/http/sse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::http {
namespace {

// What one run of parse() produced. When err is set, Finish was not called and dropped keeps its
// default, so dropped means something only after a run without error.
struct Parsed {
  std::vector<Frame> frames;
  Error err;
  bool dropped = false;
  std::optional<int64_t> retry;
};

// Feeds `input` in chunks that end at the given offsets (plus the end).
Parsed parse(std::string_view input, const std::vector<size_t>& cuts, size_t max_line = 64,
             size_t max_data = 64) {
  // The cuts must be ascending and within the input: each chunk starts where the last one ended,
  // and a smaller offset would wrap the unsigned length. Repeated offsets are fine and feed an
  // empty chunk.
  FrameParser parser(max_line, max_data);
  Parsed out;
  size_t from = 0;
  auto feed = [&](size_t to) {
    // After a failure the remaining chunks are skipped, so err keeps the first error.
    if (out.err) return;
    out.err = parser.Feed(input.substr(from, to - from), [&](const Frame& f) {
      out.frames.push_back(f);
      return Error();
    });
    from = to;
  };
  for (size_t cut : cuts) feed(cut);
  // With no cuts this is the only call and feeds the input whole.
  feed(input.size());
  if (!out.err) out.dropped = parser.Finish();
  out.retry = parser.Retry();
  return out;
}

bool sameFrames(const std::vector<Frame>& a, const std::vector<Frame>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].event != b[i].event || a[i].data != b[i].data || a[i].id != b[i].id) return false;
  }
  return true;
}

// Failure output for the frame checks: event "add" with data "1" and no id prints as [add|1|].
// Line feeds in the data are printed as they are.
std::string describe(const std::vector<Frame>& frames) {
  std::string out;
  for (const auto& f : frames) out += "[" + f.event + "|" + f.data + "|" + f.id + "]";
  return out;
}

// One row of the framing table. The frames in want are written in the order event, data, id;
// dropped is true when the input stops inside an unfinished frame.
struct FrameCase {
  const char* name;
  std::string input;
  std::vector<Frame> want;
  bool dropped = false;
};

TEST(FrameParserTest, FramingsAtEverySplit) {
  using namespace std::string_literals;
  // Two literals depend on their spelling. The NUL row needs the s suffix, since a plain literal
  // would end at the NUL when turned into a string. The byte order mark is a literal of its own
  // because "\xBF" followed directly by "da" would read those letters as further hex digits. Lines
  // and data must also stay within the 64-byte defaults of parse().
  const std::vector<FrameCase> cases = {
      {"lf", "data: a\n\n", {{"", "a", ""}}},
      {"crlf", "data: a\r\n\r\n", {{"", "a", ""}}},
      {"crlf between data lines", "data: a\r\ndata: b\r\n\r\n", {{"", "a\nb", ""}}},
      {"lone cr", "data: a\r\rdata: b\r\r", {{"", "a", ""}, {"", "b", ""}}},
      {"mixed ends", "data: a\r\n\ndata: b\n\r\n", {{"", "a", ""}, {"", "b", ""}}},
      {"joined data", "data: {\ndata: }\n\n", {{"", "{\n}", ""}}},
      {"no space after colon", "data:x y\n\n", {{"", "x y", ""}}},
      {"only one space stripped", "data:  two\n\n", {{"", " two", ""}}},
      {"colon in value", "data: a:b\n\n", {{"", "a:b", ""}}},
      {"field without colon", "data\n\n", {{"", "", ""}}},
      {"empty data lines", "data:\ndata:\n\n", {{"", "\n", ""}}},
      {"comments and event", ": hi\nevent: add\n:x\ndata: 1\n\n", {{"add", "1", ""}}},
      {"event resets after dispatch",
       "event: a\ndata: 1\n\ndata: 2\n\n",
       {{"a", "1", ""}, {"", "2", ""}}},
      {"frame without data is dropped", "event: a\n\ndata: 2\n\n", {{"", "2", ""}}},
      {"id persists",
       "id: 7\ndata: 1\n\ndata: 2\n\nid\ndata: 3\n\n",
       {{"", "1", "7"}, {"", "2", "7"}, {"", "3", ""}}},
      {"id with NUL ignored",
       "id: 1\ndata: a\n\nid: 2\0x\ndata: b\n\n"s,
       {{"", "a", "1"}, {"", "b", "1"}}},
      {"unknown fields ignored", "foo: bar\ndata : no\ndata: x\n\n", {{"", "x", ""}}},
      {"leading blank lines", "\n\r\n\rdata: a\n\n", {{"", "a", ""}}},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "data: a\n\n",
       {{"", "a", ""}}},
      {"unterminated frame dropped", "data: a\n\ndata: b\n", {{"", "a", ""}}, true},
      {"unterminated line dropped", "data: a\n\ndata: b", {{"", "a", ""}}, true},
      {"comment begins a frame", "data: a\n\n: ping\n", {{"", "a", ""}}, true},
      {"ends at frame boundary", "data: a\n\n", {{"", "a", ""}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed whole = parse(c.input, {});
    ASSERT_FALSE(whole.err) << whole.err.Message();
    EXPECT_TRUE(sameFrames(whole.frames, c.want)) << describe(whole.frames);
    EXPECT_EQ(whole.dropped, c.dropped);
    // Both ends are included: cut 0 makes the first chunk empty and a cut at the size makes the
    // last one empty, so empty chunks must change nothing. The cuts between them separate "\r"
    // from "\n" and split field names and the byte order mark.
    for (size_t cut = 0; cut <= c.input.size(); ++cut) {
      Parsed split = parse(c.input, {cut});
      ASSERT_FALSE(split.err) << "cut " << cut;
      EXPECT_TRUE(sameFrames(split.frames, c.want))
          << "cut " << cut << ": " << describe(split.frames);
      EXPECT_EQ(split.dropped, c.dropped) << "cut " << cut;
    }
    // One byte per chunk: the cuts run from 1 to size - 1, and the final feed in parse() delivers
    // the last byte.
    std::vector<size_t> every;
    for (size_t i = 1; i < c.input.size(); ++i) every.push_back(i);
    Parsed bytes = parse(c.input, every);
    ASSERT_FALSE(bytes.err);
    EXPECT_TRUE(sameFrames(bytes.frames, c.want)) << describe(bytes.frames);
  }
}

// A retry value takes effect at the end of its line, without a blank line or a frame. Values that
// are not plain digits leave the earlier 1500 in place, and a number too large for int64_t is
// ignored instead of being clamped.
TEST(FrameParserTest, Retry) {
  EXPECT_EQ(parse("retry: 1500\n", {}).retry, 1500);
  EXPECT_EQ(parse("retry: 1500\nretry: 15x\nretry:\nretry: -1\n", {}).retry, 1500);
  EXPECT_EQ(parse("retry: 99999999999999999999\n", {}).retry, std::nullopt);
}

TEST(LineReaderTest, CarriageReturnLineFeedSplitAcrossChunks) {
  // Read in order, the ends are "\r\n", "\r", "\n", "\r\n", "\r", "\r\n", which gives a, b, c and
  // three empty lines. A "\n" that opens a chunk after a final "\r" belongs to that "\r" and must
  // not add another empty line.
  const std::string input = "a\r\nb\rc\n\r\n\r\r\n";
  const std::vector<std::string> want = {"a", "b", "c", "", "", ""};
  for (size_t cut = 0; cut <= input.size(); ++cut) {
    // Starting at cut also covers an empty middle chunk, which must not make the reader forget a
    // "\r" it has just seen.
    for (size_t cut2 = cut; cut2 <= input.size(); ++cut2) {
      LineReader reader(16);
      std::vector<std::string> lines;
      auto collect = [&](std::string_view l) {
        lines.emplace_back(l);
        return Error();
      };
      ASSERT_FALSE(reader.Feed(std::string_view(input).substr(0, cut), collect));
      ASSERT_FALSE(reader.Feed(std::string_view(input).substr(cut, cut2 - cut), collect));
      ASSERT_FALSE(reader.Feed(std::string_view(input).substr(cut2), collect));
      // The input finishes with a line end, so no partial line is held.
      EXPECT_FALSE(reader.Finish());
      EXPECT_EQ(lines, want) << "cuts " << cut << "," << cut2;
    }
  }
}

// Line-feed mode: every split of the input, in three chunks, gives the same
// lines, with a lone "\r" kept inside its line and the last line (without
// line end) handed over at the finish.
TEST(LineReaderTest, LineFeedModeEndsLinesOnlyAtLineFeeds) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"mixed ends", "a\r\nb\rc\n\r\n\r\r\n", {"a", "b\rc", "", "\r"}},
      {"last line without end", "a\nlast", {"a", "last"}},
      {"last line ends with cr", "a\nlast\r", {"a", "last"}},
      {"only a cr", "\r", {""}},
      {"ends at a line end", "a\n\n", {"a", ""}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view input = c.input;
    for (size_t cut = 0; cut <= input.size(); ++cut) {
      for (size_t cut2 = cut; cut2 <= input.size(); ++cut2) {
        LineReader reader(16, LineEnds::LineFeed);
        std::vector<std::string> lines;
        auto collect = [&](std::string_view l) {
          lines.emplace_back(l);
          return Error();
        };
        ASSERT_FALSE(reader.Feed(input.substr(0, cut), collect));
        ASSERT_FALSE(reader.Feed(input.substr(cut, cut2 - cut), collect));
        ASSERT_FALSE(reader.Feed(input.substr(cut2), collect));
        // Hands over the text after the last "\n" and strips one final "\r", so "last\r" gives
        // "last" and a lone "\r" gives one empty line. Where nothing is held, as after "a\n\n", no
        // line is added.
        ASSERT_FALSE(reader.FinishLastLine(collect));
        EXPECT_EQ(lines, c.want) << "cuts " << cut << "," << cut2;
      }
    }
  }
}

TEST(LineReaderTest, FinishLastLine) {
  std::vector<std::string> lines;
  auto collect = [&](std::string_view l) {
    lines.emplace_back(l);
    return Error();
  };
  // Any line ends: the held bytes never end with "\r", which ended a line.
  LineReader any(16);
  ASSERT_FALSE(any.Feed("a\rb", collect));
  ASSERT_FALSE(any.FinishLastLine(collect));
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
  // Finished: nothing is held any more.
  ASSERT_FALSE(any.FinishLastLine(collect));
  EXPECT_FALSE(any.Finish());
  EXPECT_EQ(lines.size(), 2u);

  // The callback's error is the result.
  Error stop = New("stop");
  LineReader reader(16, LineEnds::LineFeed);
  ASSERT_FALSE(reader.Feed("tail", collect));
  EXPECT_EQ(reader.FinishLastLine([&](std::string_view) { return stop; }), stop);

  // A failed reader hands nothing over and returns its failure.
  LineReader failed(4, LineEnds::LineFeed);
  // Four bytes without a line end already fill the limit of 4, leaving no room for the end, so
  // Feed itself fails.
  Error err = failed.Feed("abcd", collect);
  ASSERT_NE(As<LineTooLongError>(err), nullptr);
  EXPECT_EQ(failed.FinishLastLine(collect), err);
  // Still just "a" and "b": "tail" went to the other callback and "abcd" was never delivered.
  EXPECT_EQ(lines.size(), 2u);
}

// Runs a single line of `size` content bytes plus `end` through a reader with
// `limit`, split at every position near the end, and reports whether it
// passed (and was delivered whole).
void expectLineLimit(size_t limit, size_t size, std::string_view end, bool pass,
                     LineEnds ends = LineEnds::Any) {
  // The short line "y" follows so that a passing run also shows the reader carrying on correctly
  // after a line of exactly the limit.
  const std::string input = std::string(size, 'x') + std::string(end) + "y\n";
  // Six bytes cover "y\n", a line end of up to two bytes and at least two content bytes. Trying
  // all cuts of a line of about a megabyte would feed it whole about a million times.
  const size_t tail = std::min<size_t>(input.size(), 6);
  for (size_t cut = input.size() - tail; cut <= input.size(); ++cut) {
    LineReader reader(limit, ends);
    std::vector<size_t> sizes;
    auto collect = [&](std::string_view l) {
      sizes.push_back(l.size());
      return Error();
    };
    Error err = reader.Feed(std::string_view(input).substr(0, cut), collect);
    if (!err) err = reader.Feed(std::string_view(input).substr(cut), collect);
    SCOPED_TRACE(::testing::Message() << "limit " << limit << " size " << size << " cut " << cut);
    if (pass) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(sizes, (std::vector<size_t>{size, 1}));
    } else {
      const auto* too_long = As<LineTooLongError>(err);
      ASSERT_NE(too_long, nullptr);
      EXPECT_EQ(too_long->Limit, limit);
      // With LineEnds::Any a line may be handed over at its "\r" before the "\n" breaks the limit:
      // with limit 8, seven bytes plus "\r" fit, and the "\n" is the ninth byte.
      EXPECT_LE(sizes.size(), 1u);  // the line after it is never read
      // Split at line feeds only, the whole end is seen before the line is
      // handed over.
      if (ends == LineEnds::LineFeed) {
        EXPECT_TRUE(sizes.empty());
      }
    }
  }
}

// Content plus line end may reach the limit but not pass it: with limit 8, 7 + "\n" and 6 + "\r\n"
// pass, while 7 + "\r\n" is 9 bytes and fails.
TEST(LineReaderTest, LimitCountsTheLineEnd) {
  expectLineLimit(kMaxEventStreamLine, kMaxEventStreamLine - 1, "\n", true);
  expectLineLimit(kMaxEventStreamLine, kMaxEventStreamLine, "\n", false);
  expectLineLimit(kMaxEventStreamLine, kMaxEventStreamLine - 2, "\r\n", true);
  expectLineLimit(kMaxEventStreamLine, kMaxEventStreamLine - 1, "\r\n", false);
  expectLineLimit(kMaxEventStreamLine, kMaxEventStreamLine - 1, "\r", true);
  expectLineLimit(8, 7, "\n", true);
  expectLineLimit(8, 8, "\r", false);
  expectLineLimit(8, 6, "\r\n", true);
  expectLineLimit(8, 7, "\r\n", false);

  // The same bounds hold here, but without rows for a lone "\r", which ends no line in this mode.
  const LineEnds lf = LineEnds::LineFeed;
  expectLineLimit(kMaxEventStreamLine, kMaxEventStreamLine - 1, "\n", true, lf);
  expectLineLimit(kMaxEventStreamLine, kMaxEventStreamLine, "\n", false, lf);
  expectLineLimit(kMaxEventStreamLine, kMaxEventStreamLine - 2, "\r\n", true, lf);
  expectLineLimit(kMaxEventStreamLine, kMaxEventStreamLine - 1, "\r\n", false, lf);
  expectLineLimit(8, 7, "\n", true, lf);
  expectLineLimit(8, 8, "\n", false, lf);
  expectLineLimit(8, 6, "\r\n", true, lf);
  expectLineLimit(8, 7, "\r\n", false, lf);
}

TEST(LineReaderTest, OverlongLineFailsBeforeItsEndArrives) {
  for (LineEnds ends : {LineEnds::Any, LineEnds::LineFeed}) {
    LineReader reader(kMaxEventStreamLine, ends);
    // Returns an error of its own, so a line delivered by mistake would make Feed fail visibly.
    auto never = [](std::string_view) { return New("no line expected"); };
    EXPECT_FALSE(reader.Feed(std::string(kMaxEventStreamLine - 1, 'x'), never));
    // The content now takes up the whole limit and even a one-byte end would not fit, so the
    // reader can fail without waiting for it and holds no unbounded input.
    Error err = reader.Feed("x", never);
    ASSERT_NE(As<LineTooLongError>(err), nullptr);
    EXPECT_EQ(err.Message(), "event stream line exceeds the byte limit (1048577 bytes)");
    // The failure sticks.
    EXPECT_EQ(reader.Feed("\n", never), err);
  }
}

TEST(FrameParserTest, DataBound) {
  // Two data lines: (a + 1) + (b + 1) collected bytes.
  auto run = [](size_t a, size_t b) {
    // Both lines stay far below the line limit, so only the bound on collected data can trip.
    std::string input = "data:" + std::string(a, 'a') + "\ndata:" + std::string(b, 'b') + "\n\n";
    FrameParser parser;
    size_t got = 0;
    Error err = parser.Feed(input, [&](const Frame& f) {
      got = f.data.size();
      return Error();
    });
    return std::make_pair(err, got);
  };
  // 524289 + 524288 = 1048577 bytes, exactly the limit. The delivered data is one byte shorter
  // because the last "\n" is removed.
  auto [ok, size] = run(524288, 524287);
  ASSERT_FALSE(ok) << ok.Message();
  EXPECT_EQ(size, kMaxEventStreamLine - 1);
  // One byte more, 1048578, is over the limit, and the callback never runs, so the size stays 0.
  auto [err, none] = run(524288, 524288);
  const auto* large = As<FrameTooLargeError>(err);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(err.Message(), "SSE frame exceeds the byte limit");
  EXPECT_EQ(none, 0u);

  // Empty data lines count their "\n" too.
  auto lines = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "data\n";
    return s + "\n";
  };
  // Six empty lines collect six "\n" and just fit the bound of 6; five remain after the last is
  // removed. A seventh line goes over.
  Parsed six = parse(lines(6), {}, 64, 6);
  ASSERT_FALSE(six.err);
  ASSERT_EQ(six.frames.size(), 1u);
  EXPECT_EQ(six.frames[0].data, "\n\n\n\n\n");
  EXPECT_NE(As<FrameTooLargeError>(parse(lines(7), {}, 64, 6).err), nullptr);
}

TEST(FrameParserTest, CallbackErrorStopsAndSticks) {
  FrameParser parser;
  Error stop = New("handler failed");
  int calls = 0;
  auto handler = [&](const Frame&) {
    ++calls;
    return stop;
  };
  // Both frames are in one chunk, so a call count of 1 shows that parsing stops in the middle of
  // it. The next Feed returns the same error without reaching the handler.
  EXPECT_EQ(parser.Feed("data: 1\n\ndata: 2\n\n", handler), stop);
  EXPECT_EQ(parser.Feed("data: 3\n\n", handler), stop);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace veltra::http
