/*
 * Gathers the "data:" lines of an event stream into frames and hands each payload to the handler
 * at the blank line that ends it. Lines come in between the begin and end of a chunk, and End
 * tells a finished stream from one cut inside a frame. A payload of one line inside the current
 * chunk is passed on as a view without copying; anything else is collected in data_, where a held
 * view also moves when its chunk ends.
 */
#include "daemon/stream/detail/sse_frames.hpp"

#include <cstdint>
#include <cstring>
#include <functional>

#include "daemon/core/compression.hpp"
#include "daemon/core/errors.hpp"
#include "platform/utf8.hpp"

namespace veltra::daemon {

namespace {

Error malformed(std::string_view text) {
  return MakeError<StreamError>(StreamMalformed, New(std::string(text)));
}

// Frames are almost all ASCII: eight bytes at a time are skipped while none
// has its high bit set, and the full check runs only from the first byte
// that has.
bool validFrameData(std::string_view data) {
  size_t i = 0;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  // Four words a step while they are all ASCII, then one at a time.
  for (; i + 32 <= data.size(); i += 32) {
    uint64_t words[4];
    std::memcpy(words, data.data() + i, sizeof words);
    if ((words[0] | words[1] | words[2] | words[3]) & kHigh) break;
  }
  for (; i + 8 <= data.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, data.data() + i, 8);
    if (word & kHigh) break;
  }
  while (i < data.size() && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  // Starting at the first non-ASCII byte cannot split a character, since everything before it is
  // ASCII.
  return i == data.size() || ValidUTF8(data.substr(i));
}

}  // namespace

Error sseDataError(std::string_view data) {
  if (validFrameData(data)) return {};
  return malformed("SSE data is not UTF-8");
}

Error sseFrameScanner::Line(std::string_view line) {
  VELTRA_RETURN_IF_ERROR(ctx_.Err());
  if (line.empty()) {
    if (!begun_) return {};
    begun_ = false;
    std::string_view data;
    if (holding_) {
      holding_ = false;
      data = held_;
    } else {
      data_.pop_back();  // the "\n" after the last data line
      data = data_;
    }
    if (check_) VELTRA_RETURN_IF_ERROR(sseDataError(data));
    Error err = onFrame_(data);
    data_.clear();
    return err;
  }
  if (!line.starts_with("data:")) return {};
  std::string_view value = line.substr(5);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  // The 1 stands for the line break a held line gets once copied, so both forms count alike: a
  // held "abc" counts as 4.
  const size_t collected = holding_ ? held_.size() + 1 : data_.size();
  if (collected + value.size() + 1 > kMaxSSEFrameData) {
    return MakeError<StreamError>(StreamMalformed,
                                  MakeError<http::FrameTooLargeError>(kMaxSSEFrameData));
  }
  begun_ = true;
  // The line may lie outside the chunk, and std::less orders unrelated pointers where a plain <
  // need not.
  const std::less<const char*> before;
  if (data_.empty() && !holding_ && !before(value.data(), chunk_.data()) &&
      !before(chunk_.data() + chunk_.size(), value.data() + value.size())) {
    held_ = value;
    holding_ = true;
    return {};
  }
  // Lines "a" and "b" collect as "a\nb\n" and are delivered as "a\nb".
  keepHeld();
  data_.append(value);
  data_.push_back('\n');
  return {};
}

void sseFrameScanner::keepHeld() {
  if (!holding_) return;
  holding_ = false;
  data_.assign(held_);
  data_.push_back('\n');
}

void sseFrameScanner::ChunkEnd() {
  keepHeld();
  chunk_ = {};
}

Error sseFrameScanner::End(const Error& scanErr) {
  if (scanErr) return scanErr;
  if (begun_) return ErrUnexpectedEOF();
  return {};
}

Error scanSSEBody(const Context& ctx, std::string_view body, sseFrameHandler onFrame,
                  sseData data) {
  sseFrameScanner frames(ctx, onFrame, data);
  http::LineReader lines(http::kMaxEventStreamLine, http::LineEnds::LineFeed);
  auto line = [&](std::string_view l) { return frames.Line(l); };
  frames.ChunkBegin(body);
  Error fed = lines.Feed(body, line);
  frames.ChunkEnd();
  if (fed) return frames.End(fed);
  // The chunk has ended by now, so data in an unterminated last line is copied, not held.
  if (Error err = lines.FinishLastLine(line)) return err;
  return frames.End({});
}

}  // namespace veltra::daemon
