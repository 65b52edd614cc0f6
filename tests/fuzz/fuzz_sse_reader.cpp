// Feeds arbitrary bytes to the event-stream frame parser and the line reader
// (with either rule for line ends) in chunks chosen by the input itself, and
// checks that chunking never changes the outcome, that no line or frame ever
// exceeds its bound, and that the lines are those of a plain reference
// splitter run over the whole stream at once.
//
// Input layout: byte 0 picks the line limit, byte 1 the data bound, bytes 2
// and 3 seed the chunk sizes; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/sse.hpp"

namespace {

using veltra::Error;
using veltra::http::FrameParser;
using veltra::http::FrameTooLargeError;
using veltra::http::kMaxEventStreamLine;
using veltra::http::LineEnds;
using veltra::http::LineReader;
using veltra::http::LineTooLongError;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

size_t pickLimit(uint8_t b) { return b == 255 ? kMaxEventStreamLine : 1 + b % 48; }

struct Outcome {
  std::vector<std::string> frames;  // event, data and id joined by NUL-free separators
  int error = 0;                    // 0 none, 1 line too long, 2 frame too large
  bool dropped = false;
  std::string last_id;

  bool operator==(const Outcome&) const = default;
};

int classify(const Error& err) {
  if (!err) return 0;
  if (veltra::As<LineTooLongError>(err)) return 1;
  if (veltra::As<FrameTooLargeError>(err)) return 2;
  __builtin_trap();
}

template <typename NextSize>
Outcome runFrames(std::string_view stream, size_t max_line, size_t max_data, NextSize next) {
  FrameParser parser(max_line, max_data);
  Outcome out;
  Error err;
  size_t at = 0;
  while (at < stream.size() && !err) {
    size_t n = std::min(next(), stream.size() - at);
    err = parser.Feed(stream.substr(at, n), [&](const veltra::http::Frame& f) {
      // The collected data counts one "\n" per line, the last one removed.
      check(f.data.size() + 1 <= max_data);
      std::string rec = f.event;
      rec.append("\x01").append(f.data).append("\x01").append(f.id);
      out.frames.push_back(std::move(rec));
      return Error();
    });
    at += n;
  }
  out.error = classify(err);
  if (!err) out.dropped = parser.Finish();
  out.last_id = parser.LastEventID();
  return out;
}

struct Lines {
  std::vector<std::string> lines;  // the last line without line end included
  int error = 0;

  bool operator==(const Lines&) const = default;
};

template <typename NextSize>
Lines runLines(std::string_view stream, size_t max_line, LineEnds ends, NextSize next) {
  LineReader reader(max_line, ends);
  Lines out;
  auto collect = [&](std::string_view line) {
    check(line.size() + 1 <= max_line);
    check(line.find('\n') == std::string_view::npos);
    if (ends == LineEnds::Any) check(line.find('\r') == std::string_view::npos);
    out.lines.emplace_back(line);
    return Error();
  };
  Error err;
  size_t at = 0;
  while (at < stream.size() && !err) {
    size_t n = std::min(next(), stream.size() - at);
    err = reader.Feed(stream.substr(at, n), collect);
    at += n;
  }
  if (!err) err = reader.FinishLastLine(collect);
  out.error = classify(err);
  return out;
}

// The same split, written the plain way over the whole stream: a line that
// does not fit with its line end fails, and nothing after it is read.
Lines referenceLines(std::string_view s, size_t max_line, LineEnds ends) {
  Lines out;
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t end = ends == LineEnds::Any ? s.find_first_of("\r\n", pos) : s.find('\n', pos);
    const size_t len = (end == std::string_view::npos ? s.size() : end) - pos;
    if (len + 1 > max_line) {
      out.error = 1;
      return out;
    }
    std::string_view line = s.substr(pos, len);
    if (ends == LineEnds::LineFeed && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
    if (ends == LineEnds::Any && s[end] == '\r' && pos < s.size() && s[pos] == '\n') {
      // Handed over at its "\r"; the "\n" still has to fit.
      if (len + 2 > max_line) {
        out.error = 1;
        return out;
      }
      ++pos;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t max_line = pickLimit(data[0]);
  const size_t max_data = pickLimit(data[1]);
  const uint32_t seed = (uint32_t{data[2]} << 8 | data[3]) | 1;
  std::string_view stream(reinterpret_cast<const char*>(data) + 4, size - 4);

  auto whole = [&] { return stream.size(); };
  uint32_t state = seed;
  auto chunked = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<size_t>((state >> 16) % 17);  // 0..16, empty chunks included
  };

  Outcome a = runFrames(stream, max_line, max_data, whole);
  Outcome b = runFrames(stream, max_line, max_data, chunked);
  check(a == b);

  for (LineEnds ends : {LineEnds::Any, LineEnds::LineFeed}) {
    state = seed;
    const Lines lines_a = runLines(stream, max_line, ends, whole);
    const Lines lines_b = runLines(stream, max_line, ends, chunked);
    check(lines_a == lines_b);
    check(lines_a == referenceLines(stream, max_line, ends));
  }
  return 0;
}
