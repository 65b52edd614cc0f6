// The event streams' frame reader: how data lines make a frame, what is
// ignored, the data bound, UTF-8, a body cut inside a frame, and the context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/compression.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/stream/detail/sse_frames.hpp"
#include "platform/context.hpp"
#include "platform/http/sse.hpp"

namespace veltra::daemon {
namespace {

// Holds what one scan produced: the frames the handler received, in order, and the error the scan
// ended with. Frames handed over before a failure stay in the list, so a test can check both how
// far the scan came and why it stopped.
struct scanned {
  std::vector<std::string> frames;
  Error err;
};

scanned scan(std::string_view body, const Context& ctx = Context::Background()) {
  scanned out;
  // The handler copies each view into a string of its own, because the view need not outlive the
  // call.
  out.err = scanSSEBody(ctx, body, [&](std::string_view data) -> Error {
    out.frames.emplace_back(data);
    return {};
  });
  return out;
}

// An error that is not a StreamError gives nullopt, which equals no kind, so a comparison fails
// cleanly instead of reading through a null pointer.
std::optional<StreamFailureKind> kindOf(const Error& err) {
  const auto* s = As<StreamError>(err);
  if (!s) return std::nullopt;
  return s->Kind;
}

TEST(SSEFrames, FramesFromDataLines) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> frames;
  };
  // Only one space after the colon is removed: in the second case "data:  y" yields " y", and
  // joining it to "x" gives "x\n y".
  const std::vector<Case> cases = {
      {"two data lines joined by one newline", "data: {\ndata: }\n\n", {"{\n}"}},
      {"no space after the colon keeps the whole remainder", "data:x\ndata:  y\n\n", {"x\n y"}},
      {"comments, names, ids and retries change nothing",
       ": hello\nevent: batch\nid: 7\nretry: 10\nfoo: bar\ndata: a\n\n",
       {"a"}},
      {"an empty line without data dispatches nothing", "\n\n: ping\n\ndata: b\n\n", {"b"}},
      {"a carriage return before the line feed is dropped", "data: c\r\n\r\n", {"c"}},
      {"a lone carriage return stays in the data", "data: d\re\n\n", {"d\re"}},
      {"an empty data line is still data", "data:\n\n", {""}},
      {"frames one after another", "data: 1\n\ndata: 2\n\n", {"1", "2"}},
      {"a body without a last line end ends at a frame boundary", "data: x\n\n: bye", {"x"}},
  };
  for (const Case& c : cases) {
    scanned got = scan(c.body);
    EXPECT_FALSE(got.err) << c.name << ": " << got.err.Message();
    EXPECT_EQ(got.frames, c.frames) << c.name;
  }
}

// A body arriving in chunks, each handed over as the stream's reading hands
// it (bracketed by ChunkBegin and ChunkEnd) from a buffer that is then
// overwritten, so a frame handed over as a view of a chunk it outlived
// shows up as garbage.
scanned scanChunks(std::string_view body, const std::vector<size_t>& cuts) {
  scanned out;
  // The scanner keeps references to both.
  const Context ctx = Context::Background();
  auto collect = [&](std::string_view data) -> Error {
    out.frames.emplace_back(data);
    return {};
  };
  sseFrameScanner frames(ctx, collect);
  http::LineReader lines(http::kMaxEventStreamLine, http::LineEnds::LineFeed);
  auto line = [&](std::string_view l) { return frames.Line(l); };
  std::string buffer;
  size_t at = 0;
  // The cuts are ascending end offsets. The body's size is added as the last one, so the rest of
  // the body is always fed, and an empty list means one single chunk. A cut at 0 feeds an empty
  // first chunk.
  std::vector<size_t> ends = cuts;
  ends.push_back(body.size());
  for (size_t end : ends) {
    buffer.assign(body.substr(at, end - at));
    at = end;
    frames.ChunkBegin(buffer);
    Error err = lines.Feed(buffer, line);
    frames.ChunkEnd();
    // The overwrite has to follow ChunkEnd, the scanner's last chance to copy an open frame's data
    // out of the chunk. The length stays the same, so every byte of the old chunk is replaced.
    buffer.assign(buffer.size(), '#');
    if (err) {
      out.err = frames.End(err);
      return out;
    }
  }
  // A last line without a line end is still held by the line reader and reaches the scanner only
  // here. It must come before End, which judges whether a frame was left open.
  if (Error err = lines.FinishLastLine(line)) {
    out.err = err;
    return out;
  }
  out.err = frames.End({});
  return out;
}

TEST(SSEFrames, ChunkBoundariesChangeNoFrame) {
  const std::string body =
      "data: {\"a\":1}\n\n: ping\ndata: one\r\n\r\ndata:\n\ndata: x\ndata: y\n\n"
      "data: \xc3\xa9t\xc3\xa9\n\ndata: last";
  const std::vector<std::string> want = {"{\"a\":1}",         "one", "", "x\ny",
                                         "\xc3\xa9t\xc3\xa9", "last"};
  // The body stops in the middle of its sixth frame, so scanning it as it stands yields every
  // wanted frame but "last". The chunked runs append the two line feeds that complete it.
  ASSERT_EQ(scan(body).frames, std::vector<std::string>(want.begin(), want.end() - 1));
  // One cut anywhere, and every byte a chunk of its own.
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    scanned got = scanChunks(body + "\n\n", {cut});
    EXPECT_FALSE(got.err) << "cut at " << cut << ": " << got.err.Message();
    EXPECT_EQ(got.frames, want) << "cut at " << cut;
  }
  std::vector<size_t> bytes;
  // The cuts run from 1 to the body's size less one, so the final chunk carries the last body byte
  // together with both closing line feeds.
  for (size_t i = 1; i < body.size(); ++i) bytes.push_back(i);
  scanned got = scanChunks(body + "\n\n", bytes);
  EXPECT_FALSE(got.err) << got.err.Message();
  EXPECT_EQ(got.frames, want);
  // A frame left open in one chunk and ended by the body's last line.
  got = scanChunks("data: held", {});
  EXPECT_TRUE(Is(got.err, ErrUnexpectedEOF())) << got.err.Message();
  got = scanChunks("data: held\n", {});
  EXPECT_TRUE(Is(got.err, ErrUnexpectedEOF())) << got.err.Message();
  // The chunks are "data: ", "held\n" and "\n": the value arrives apart from its field name, and
  // the empty line that dispatches the frame comes alone.
  got = scanChunks("data: held\n\n", {6, 11});
  EXPECT_EQ(got.frames, std::vector<std::string>{"held"});
}

TEST(SSEFrames, Failures) {
  // Two data lines whose values and newlines fill the bound exactly.
  const std::string first(600000, 'x');
  // Each line counts its value plus one newline: 600000 + 1 for the first and kMaxSSEFrameData -
  // 600002 + 1 for the second, which adds up to kMaxSSEFrameData. A single further byte, or
  // another empty data line, passes the bound.
  const std::string second(kMaxSSEFrameData - first.size() - 2, 'y');
  const std::string full = "data:" + first + "\ndata:" + second + "\n";
  struct Case {
    std::string name;
    std::string body;
    size_t frames;
    std::string message;  // empty: ErrUnexpectedEOF
  };
  const std::vector<Case> cases = {
      {"data at the bound passes", full + "\n", 1, "-"},
      {"one byte more is refused", "data:" + first + "\ndata:" + second + "y\n\n", 0,
       "SSE frame exceeds the byte limit"},
      {"the bound counts every line's newline", full + "data:\n\n", 0,
       "SSE frame exceeds the byte limit"},
      {"invalid UTF-8", "data: \xff\n\n", 0, "SSE data is not UTF-8"},
      {"a body cut inside a frame", "data: 1\n\ndata: 2\n", 1, ""},
      {"a cut data line without its end", "data: 1\n\ndata: 2", 1, ""},
  };
  for (const Case& c : cases) {
    scanned got = scan(c.body);
    // The count is checked for failing cases too: in the cut bodies "1" was complete and is
    // delivered, while the open "2" is not.
    EXPECT_EQ(got.frames.size(), c.frames) << c.name;
    if (c.message == "-") {
      EXPECT_FALSE(got.err) << c.name << ": " << got.err.Message();
    } else if (c.message.empty()) {
      EXPECT_TRUE(Is(got.err, ErrUnexpectedEOF())) << c.name << ": " << got.err.Message();
      // The end-of-body error has to go through classifyStreamFailure to get its kind, while the
      // malformed cases below already carry theirs when the scan returns.
      EXPECT_EQ(kindOf(classifyStreamFailure(got.err)), StreamTransient) << c.name;
    } else {
      EXPECT_EQ(got.err.Message(), c.message) << c.name;
      EXPECT_EQ(kindOf(got.err), StreamMalformed) << c.name;
    }
  }
}

TEST(SSEFrames, HandlerErrorAndContextEndTheScan) {
  const Error stop = New("handler refused");
  int calls = 0;
  // The body holds two complete frames, so a single call shows that the handler's error ended the
  // scan before the second, and that the same error comes back to the caller.
  Error err = scanSSEBody(Context::Background(), "data: 1\n\ndata: 2\n\n", [&](std::string_view) {
    ++calls;
    return stop;
  });
  EXPECT_TRUE(Is(err, stop));
  EXPECT_EQ(calls, 1);

  auto [ctx, cancel] = WithCancel(Context::Background());
  calls = 0;
  err = scanSSEBody(ctx, "data: 1\n\ndata: 2\n\n", [&](std::string_view) -> Error {
    ++calls;
    // The handler cancels but reports success, so the scan can only stop by looking at the context
    // again before it hands over the second frame.
    cancel();
    return {};
  });
  EXPECT_TRUE(Is(err, ContextCanceled())) << err.Message();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace veltra::daemon
