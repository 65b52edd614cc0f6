#include "daemon/detail/sse_frames.hpp"

#include "daemon/compression.hpp"
#include "daemon/errors.hpp"
#include "platform/utf8.hpp"

namespace veltra::daemon {

namespace {

Error malformed(std::string_view text) {
  return MakeError<StreamError>(StreamMalformed, New(std::string(text)));
}

}  // namespace

Error sseFrameScanner::Line(std::string_view line) {
  VELTRA_RETURN_IF_ERROR(ctx_.Err());
  if (line.empty()) {
    if (!begun_) return {};
    begun_ = false;
    data_.pop_back();  // the "\n" after the last data line
    if (!ValidUTF8(data_)) return malformed("SSE data is not UTF-8");
    Error err = onFrame_(data_);
    data_.clear();
    return err;
  }
  if (!line.starts_with("data:")) return {};
  std::string_view value = line.substr(5);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (data_.size() + value.size() + 1 > kMaxSSEFrameData) {
    return malformed("SSE frame exceeds the byte limit");
  }
  data_.append(value);
  data_.push_back('\n');
  begun_ = true;
  return {};
}

Error sseFrameScanner::End(const Error& scanErr) {
  if (scanErr) return scanErr;
  if (begun_) return ErrUnexpectedEOF();
  return {};
}

Error scanSSEBody(const Context& ctx, std::string_view body, sseFrameHandler onFrame) {
  sseFrameScanner frames(ctx, onFrame);
  http::LineReader lines(http::kMaxEventStreamLine, http::LineEnds::LineFeed);
  auto line = [&](std::string_view l) { return frames.Line(l); };
  if (Error err = lines.Feed(body, line)) return frames.End(err);
  if (Error err = lines.FinishLastLine(line)) return err;
  return frames.End({});
}

}  // namespace veltra::daemon
