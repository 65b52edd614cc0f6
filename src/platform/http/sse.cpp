/*
 * Turns chunks of a byte stream into lines, and lines into event frames. FrameParser::Feed hands
 * each chunk to its LineReader, which calls back into FrameParser::line for every complete line; a
 * blank line then passes the collected frame to the caller. Unfinished lines and frames are kept
 * between calls, so chunks must arrive in stream order. An error from any layer goes back through
 * LineReader::fail, which makes it permanent.
 */
#include "platform/http/sse.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace veltra::http {

std::string LineTooLongError::Message() const {
  return fmt::format("event stream line exceeds the byte limit ({} bytes)", Limit);
}

// Stores the error that later Feed calls return at once. The held bytes are dropped, so Finish
// then reports no partial line.
Error LineReader::fail(Error err) {
  failed_ = err;
  pending_.clear();
  after_cr_ = false;
  return err;
}

void LineReader::hold(const char* data, size_t len) {
  // Most lines fit in the first buffer; only a long one grows it.
  constexpr size_t kInitialBuffer = 65536;
  if (pending_.capacity() < kInitialBuffer) {
    pending_.reserve(std::min(kInitialBuffer, max_line_));
  }
  pending_.append(data, len);
}

Error LineReader::Feed(std::string_view chunk, LineCallback on_line) {
  if (failed_) return failed_;
  if (ends_ == LineEnds::LineFeed) return feedLineFeed(chunk, on_line);
  const char* data = chunk.data();
  const size_t n = chunk.size();
  size_t pos = 0;
  // An empty chunk must leave the flag set, because the "\n" may still come in the next one.
  if (after_cr_ && n > 0) {
    after_cr_ = false;
    if (data[0] == '\n') {
      // The line was handed over at its "\r"; its full end is "\r\n".
      if (cr_line_size_ + 2 > max_line_) return fail(MakeError<LineTooLongError>(max_line_));
      pos = 1;
    }
  }
  while (pos < n) {
    size_t end = pos;
    while (end < n && data[end] != '\n' && data[end] != '\r') ++end;
    const size_t len = end - pos;
    if (end == n) {
      // No line end yet: even the shortest end would not fit.
      if (pending_.size() + len + 1 > max_line_) {
        return fail(MakeError<LineTooLongError>(max_line_));
      }
      hold(data + pos, len);
      return Error();
    }
    const size_t size = pending_.size() + len;
    if (size + 1 > max_line_) return fail(MakeError<LineTooLongError>(max_line_));
    Error err;
    // A line that lies wholly within the chunk is passed on without a copy.
    if (pending_.empty()) {
      err = on_line(std::string_view(data + pos, len));
    } else {
      pending_.append(data + pos, len);
      err = on_line(pending_);
      pending_.clear();
    }
    if (err) return fail(std::move(err));
    pos = end + 1;
    if (data[end] == '\r') {
      if (pos == n) {
        // The line has been handed over and its bytes are gone, so its size is kept for the limit
        // check if the next chunk starts with "\n".
        after_cr_ = true;
        cr_line_size_ = size;
      } else if (data[pos] == '\n') {
        // With a limit of 5, "abcd\r\n" passes the first check as 4 + 1 and reaches on_line, then
        // fails here as 4 + 2.
        if (size + 2 > max_line_) return fail(MakeError<LineTooLongError>(max_line_));
        ++pos;
      }
    }
  }
  return Error();
}

Error LineReader::feedLineFeed(std::string_view chunk, LineCallback& on_line) {
  while (!chunk.empty()) {
    const size_t nl = chunk.find('\n');
    if (nl == std::string_view::npos) {
      // No line end yet: even "\n" alone would not fit.
      if (pending_.size() + chunk.size() + 1 > max_line_) {
        return fail(MakeError<LineTooLongError>(max_line_));
      }
      hold(chunk.data(), chunk.size());
      return Error();
    }
    // The size counts a "\r" before the "\n", so the whole line end is in.
    if (pending_.size() + nl + 1 > max_line_) return fail(MakeError<LineTooLongError>(max_line_));
    std::string_view line = chunk.substr(0, nl);
    if (!pending_.empty()) {
      pending_.append(line);
      line = pending_;
    }
    // Done after joining with the held bytes, so "ab\r" and "\n" in separate chunks still give
    // "ab". Only one "\r" goes: "ab\r\r\n" gives "ab\r".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Error err = on_line(line);
    // Cleared only after the call, since `line` may be a view into this buffer.
    pending_.clear();
    if (err) return fail(std::move(err));
    chunk.remove_prefix(nl + 1);
  }
  return Error();
}

bool LineReader::Finish() {
  bool had = !pending_.empty();
  pending_.clear();
  after_cr_ = false;
  return had;
}

Error LineReader::FinishLastLine(LineCallback on_line) {
  if (failed_) return failed_;
  after_cr_ = false;
  if (pending_.empty()) return Error();
  // Moved out first: the reader is finished whatever on_line does.
  std::string last = std::move(pending_);
  pending_.clear();
  std::string_view line = last;
  // back() needs a non-empty line, which the early return above ensures.
  if (ends_ == LineEnds::LineFeed && line.back() == '\r') line.remove_suffix(1);
  return on_line(line);
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::optional<int64_t> parseRetry(std::string_view value) {
  if (value.empty()) return std::nullopt;
  int64_t out = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    // Checks before multiplying, so `out` cannot overflow. At 922337203685477580 a next digit 7
    // gives exactly INT64_MAX and passes; with 8 the bound drops to 922337203685477579 and the
    // value is refused.
    if (out > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    out = out * 10 + (c - '0');
  }
  return out;
}

}  // namespace

Error FrameParser::Feed(std::string_view chunk, FrameCallback on_frame) {
  return lines_.Feed(chunk, [&](std::string_view l) { return line(l, on_frame); });
}

Error FrameParser::line(std::string_view text, FrameCallback& on_frame) {
  if (at_start_) {
    at_start_ = false;
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      text.remove_prefix(kByteOrderMark.size());
    }
  }
  if (text.empty()) {
    in_frame_ = false;
    // A lone "data" line leaves "\n" here, so it does dispatch a frame, with empty data. Without
    // any data line only the event name is reset.
    if (frame_.data.empty()) {
      frame_.event.clear();
      return Error();
    }
    frame_.data.pop_back();  // the "\n" after the last data line
    Error err = on_frame(frame_);
    // The id is kept on purpose of the format: it carries over to later frames until another "id"
    // line replaces it.
    frame_.data.clear();
    frame_.event.clear();
    return err;
  }
  in_frame_ = true;
  // A comment has already set in_frame_, so a stream that ends right after one, without a blank
  // line, counts as cut.
  if (text[0] == ':') return Error();
  std::string_view field = text;
  std::string_view value;
  if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    field = text.substr(0, colon);
    value = text.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    if (frame_.data.size() + value.size() + 1 > max_data_) {
      return MakeError<FrameTooLargeError>(max_data_);
    }
    frame_.data.append(value);
    frame_.data.push_back('\n');
  } else if (field == "event") {
    frame_.event.assign(value);
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) frame_.id.assign(value);
  } else if (field == "retry") {
    if (auto retry = parseRetry(value)) retry_ = retry;
  }
  return Error();
}

bool FrameParser::Finish() {
  // lines_.Finish() stands first because it also clears the reader; after a true in_frame_ it
  // would be skipped.
  bool dropped = lines_.Finish() || in_frame_;
  in_frame_ = false;
  frame_.data.clear();
  frame_.event.clear();
  return dropped;
}

}  // namespace veltra::http
