// Server-sent events: an incremental line reader with a per-line byte limit,
// and the frame parser on top of it. Both take the stream in chunks of any
// size, so they sit directly on a streamed HTTP body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/function_ref.hpp"

namespace veltra::http {

// One event-stream line may hold 1 MiB and its line end; the data of one
// frame is held to the same bound.
inline constexpr size_t kMaxEventStreamLine = 1048577;

// A line longer than the reader's limit (the limit counts the line end).
class LineTooLongError final : public ErrorNode {
 public:
  explicit LineTooLongError(size_t limit) : Limit(limit) {}
  std::string Message() const override;
  size_t Limit;
};

// The data of one frame grew past the parser's bound.
class FrameTooLargeError final : public ErrorNode {
 public:
  explicit FrameTooLargeError(size_t limit) : Limit(limit) {}
  std::string Message() const override { return "SSE frame exceeds the byte limit"; }
  size_t Limit;
};

// Which bytes end a line.
enum class LineEnds : uint8_t {
  // "\n", "\r\n" or a lone "\r", as the event-stream format has it.
  Any,
  // Only "\n"; one "\r" right before it is part of the line end, and any
  // other "\r" is part of the line. The daemon's streams are read this way.
  LineFeed,
};

// Splits a byte stream into lines ended as `ends` says (by default "\n",
// "\r\n" or a lone "\r"). A line is handed over as soon as its end is seen;
// a "\r" at the end of one chunk followed by "\n" at the start of the next
// is one line end. A line may hold at most `max_line` bytes counting its line
// end ("\r\n" counts two); a longer line fails with LineTooLongError without
// being buffered. The bytes of an unfinished line are held in a buffer that
// starts at 64 KiB (or `max_line`, when smaller) and grows up to the limit.
class LineReader {
 public:
  using LineCallback = FunctionRef<Error(std::string_view line)>;

  explicit LineReader(size_t max_line = kMaxEventStreamLine, LineEnds ends = LineEnds::Any)
      : max_line_(max_line), ends_(ends) {}

  // Hands every complete line of `chunk` (without its line end) to
  // `on_line`; the view is valid only during the call. An error from
  // `on_line`, or a line that is too long, stops reading and is returned;
  // the reader then stays failed and returns that error on every later call.
  Error Feed(std::string_view chunk, LineCallback on_line);

  // End of input: a last line without line end is dropped. Returns true when
  // there was one.
  bool Finish();

  // End of input for a stream whose last line may lack its line end: that
  // line, when there is one, is handed to `on_line` (in LineFeed mode without
  // a "\r" at its end). Returns on_line's error, or the error the reader
  // failed with earlier (and then hands nothing over).
  Error FinishLastLine(LineCallback on_line);

  // True while bytes of an unfinished line are held.
  bool HasPartialLine() const { return !pending_.empty(); }

 private:
  Error fail(Error err);
  Error feedLineFeed(std::string_view chunk, LineCallback& on_line);
  void hold(const char* data, size_t len);

  size_t max_line_;
  LineEnds ends_;
  std::string pending_;
  // The last line ended with "\r": a "\n" that follows belongs to it.
  bool after_cr_ = false;
  size_t cr_line_size_ = 0;
  Error failed_;
};

// One dispatched event.
struct Frame {
  std::string event;  // the "event" field; empty means the default type "message"
  std::string data;   // the "data" lines joined with "\n"
  std::string id;     // the stream's last event id when the frame was dispatched
};

// Parses event-stream lines into frames: "data" lines are joined with "\n",
// "event" names the frame, "id" sets the last event id (unless it holds a
// NUL), "retry" with only ASCII digits sets the reconnection time, lines
// beginning with ":" are comments, a line without colon is a field with an
// empty value, one space after the colon is dropped, other fields are
// ignored. A blank line dispatches the frame when it has data (a frame with
// an empty data buffer is dropped). The collected data, counting one "\n"
// after each data line, may hold at most `max_data` bytes; more fails with
// FrameTooLargeError. A leading UTF-8 byte order mark is skipped.
class FrameParser {
 public:
  using FrameCallback = FunctionRef<Error(const Frame& frame)>;

  explicit FrameParser(size_t max_line = kMaxEventStreamLine, size_t max_data = kMaxEventStreamLine)
      : lines_(max_line), max_data_(max_data) {}

  // Feeds bytes; `on_frame` receives each dispatched frame (valid only
  // during the call). Errors from `on_frame`, the line limit and the data
  // bound stop parsing and are returned, then returned again on later calls.
  Error Feed(std::string_view chunk, FrameCallback on_frame);

  // End of input. An unterminated frame is dropped, as is an unfinished last
  // line; returns true when anything was dropped, so that a caller can tell
  // a stream that ended at a frame boundary from one cut in mid-frame.
  bool Finish();

  const std::string& LastEventID() const { return frame_.id; }
  // The reconnection time in milliseconds from the last valid "retry" field.
  std::optional<int64_t> Retry() const { return retry_; }

 private:
  Error line(std::string_view line, FrameCallback& on_frame);

  LineReader lines_;
  size_t max_data_;
  Frame frame_;
  std::optional<int64_t> retry_;
  bool in_frame_ = false;  // a non-blank line has been seen since the last blank one
  bool at_start_ = true;   // no line has been read yet (byte order mark check)
};

}  // namespace veltra::http
