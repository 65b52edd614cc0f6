// Feeds arbitrary bytes to the event-stream frame parser in chunks chosen by
// the input itself, and checks that chunking never changes the outcome and
// that no line or frame ever exceeds its bound.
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

template <typename NextSize>
std::vector<std::string> runLines(std::string_view stream, size_t max_line, NextSize next,
                                  int& error) {
  LineReader reader(max_line);
  std::vector<std::string> lines;
  Error err;
  size_t at = 0;
  while (at < stream.size() && !err) {
    size_t n = std::min(next(), stream.size() - at);
    err = reader.Feed(stream.substr(at, n), [&](std::string_view line) {
      check(line.size() + 1 <= max_line);
      check(line.find_first_of("\r\n") == std::string_view::npos);
      lines.emplace_back(line);
      return Error();
    });
    at += n;
  }
  error = classify(err);
  return lines;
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

  int error_a = 0, error_b = 0;
  state = seed;
  auto lines_a = runLines(stream, max_line, whole, error_a);
  auto lines_b = runLines(stream, max_line, chunked, error_b);
  check(lines_a == lines_b && error_a == error_b);
  return 0;
}
