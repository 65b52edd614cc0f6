#include "platform/http/detail/reply_parser.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>

#include "platform/strings.hpp"

namespace veltra::http::detail {

std::string_view checkFraming(const Headers& headers) {
  // Identical duplicates are one length (RFC 9110 section 8.6 allows either
  // choice); differing ones would let the body be framed by one value and
  // checked by another.
  std::optional<uint64_t> length;
  for (const auto& field : headers) {
    if (!::veltra::EqualFoldASCII(field.name, "Content-Length")) continue;
    const std::string& text = field.value;
    uint64_t value = 0;
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!digits || ec != std::errc() || ptr != text.data() + text.size() ||
        value > static_cast<uint64_t>(INT64_MAX)) {
      return "malformed response (invalid Content-Length)";
    }
    if (length && *length != value) {
      return "malformed response (conflicting Content-Length values)";
    }
    length = value;
  }
  return {};
}

std::string displayURL(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  size_t start = scheme + 3;
  size_t end = std::min(url.find('/', start), url.size());
  size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out.append(url.substr(start + at + 1));
  return out;
}

std::string formatTimeout(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

bool socketQuiet(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a comma-separated field value holds `token` (without case).
bool listHas(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (::veltra::EqualFoldASCII(TrimOWS(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The last coding of a Transfer-Encoding list.
std::string_view lastCoding(std::string_view list) {
  size_t comma = list.rfind(',');
  return TrimOWS(comma == std::string_view::npos ? list : list.substr(comma + 1));
}

}  // namespace

replyParser::Line replyParser::takeLine(std::string_view data, size_t& at, std::string_view& line,
                                        bool counted) {
  const size_t nl = data.find('\n', at);
  const size_t end = nl == std::string_view::npos ? data.size() : nl + 1;
  const size_t n = end - at;
  if (counted) {
    header_bytes_ += n;
    if (header_bytes_ > kMaxResponseHeader) return Line::kTooLong;
  }
  // The limit is on the line's content; its CRLF may come on top.
  if (line_.size() + n > kMaxHeaderLine + 2) return Line::kTooLong;
  if (nl == std::string_view::npos) {
    line_.append(data.substr(at));
    at = end;
    return Line::kPartial;
  }
  if (line_.empty()) {
    line = data.substr(at, n);
  } else {
    line_.append(data.substr(at, n));
    line = line_;
  }
  at = end;
  line.remove_suffix(1);  // the LF
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return Line::kComplete;
}

replyParser::Step replyParser::onStatusLine(std::string_view line) {
  // "HTTP/1.1 200 OK": a version, a three-digit status, an optional reason.
  started_ = true;
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || !isDigit(line[5]) || line[6] != '.' ||
      !isDigit(line[7]) || line[8] != ' ' || !isDigit(line[9]) || !isDigit(line[10]) ||
      !isDigit(line[11]) || (line.size() > 12 && line[12] != ' ')) {
    return malformed(kBadStatusLine);
  }
  head_.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  if (head_.status < 100) return malformed(kBadStatusLine);
  head_.headers.clear();
  keep_alive_ = line.substr(0, 8) == "HTTP/1.1";
  state_ = State::kFields;
  return Step::kMore;
}

replyParser::Step replyParser::onFieldLine(std::string_view line) {
  if (line.empty()) return onHeadEnd();
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation of the previous field.
    if (!head_.headers.empty()) {
      std::string& value = head_.headers.back().value;
      std::string_view more = TrimOWS(line);
      if (!more.empty()) {
        if (!value.empty()) value.push_back(' ');
        value.append(more);
      }
    }
    return Step::kMore;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Step::kMore;  // not a field; ignore it
  head_.headers.push_back(HeaderField{std::string(TrimOWS(line.substr(0, colon))),
                                      std::string(TrimOWS(line.substr(colon + 1)))});
  return Step::kMore;
}

replyParser::Step replyParser::onHeadEnd() {
  // An interim (1xx) reply is followed by another.
  if (head_.status < 200 && head_.status != 101) {
    state_ = State::kStatusLine;
    return Step::kMore;
  }
  std::string_view why = checkFraming(head_.headers);
  if (!why.empty()) return malformed(why);
  headers_done_ = true;
  const std::string* transfer = nullptr;
  const std::string* length = nullptr;
  for (const auto& field : head_.headers) {
    if (::veltra::EqualFoldASCII(field.name, "Connection")) {
      if (listHas(field.value, "close")) keep_alive_ = false;
    } else if (::veltra::EqualFoldASCII(field.name, "Transfer-Encoding")) {
      transfer = &field.value;  // the last one holds the last coding
    } else if (!length && ::veltra::EqualFoldASCII(field.name, "Content-Length")) {
      length = &field.value;
    }
  }
  if (Error err = sink_.OnHeaders(head_)) {
    abort_ = std::move(err);
    return Step::kStopped;
  }
  if (head_request_ || head_.status == 204 || head_.status == 304 || head_.status == 101) {
    // A switched protocol is not HTTP any more: the connection is not reused.
    if (head_.status == 101) keep_alive_ = false;
    state_ = State::kDone;
  } else if (transfer) {
    if (::veltra::EqualFoldASCII(lastCoding(*transfer), "chunked")) {
      state_ = State::kChunkSize;
    } else {
      keep_alive_ = false;
      state_ = State::kBodyToClose;
    }
  } else if (length) {
    std::from_chars(length->data(), length->data() + length->size(), remaining_);
    state_ = remaining_ == 0 ? State::kDone : State::kBodyLength;
  } else {
    keep_alive_ = false;
    state_ = State::kBodyToClose;
  }
  return Step::kMore;
}

replyParser::Step replyParser::onChunkSize(std::string_view line) {
  // Hex digits only (no "0x", which would read as a last chunk), then
  // optional white space and extensions, which are ignored.
  uint64_t size = 0;
  size_t i = 0;
  for (; i < line.size(); ++i) {
    const int v = hexValue(line[i]);
    if (v < 0) break;
    if (i == 16) return malformed(kBadChunk);
    size = size * 16 + static_cast<uint64_t>(v);
  }
  if (i == 0) return malformed(kBadChunk);
  std::string_view rest = line.substr(i);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (!rest.empty() && rest.front() != ';') return malformed(kBadChunk);
  remaining_ = size;
  state_ = size == 0 ? State::kTrailers : State::kChunkData;
  return Step::kMore;
}

replyParser::Step replyParser::onLine(std::string_view line) {
  switch (state_) {
    case State::kStatusLine:
      return onStatusLine(line);
    case State::kFields:
      return onFieldLine(line);
    case State::kTrailers:
      if (line.empty()) state_ = State::kDone;  // trailer fields are not kept
      return Step::kMore;
    case State::kChunkSize:
      return onChunkSize(line);
    case State::kChunkEnd:
      // Chunk data ends with a line end and nothing else.
      if (!line.empty()) return malformed(kBadChunk);
      state_ = State::kChunkSize;
      return Step::kMore;
    default:
      return Step::kMore;
  }
}

replyParser::Step replyParser::Feed(std::string_view data) {
  size_t at = 0;
  while (state_ != State::kDone && at < data.size()) {
    std::string_view line;
    Line got = Line::kPartial;
    Step step = Step::kMore;
    switch (state_) {
      case State::kStatusLine:
        // What cannot be HTTP is refused at once, not after a line of it.
        for (size_t i = at, have = line_.size(); have < 5 && i < data.size(); ++i, ++have) {
          if (data[i] != "HTTP/"[have]) return malformed(kNotHTTP);
        }
        [[fallthrough]];
      case State::kFields:
      case State::kTrailers:
      case State::kChunkSize:
      case State::kChunkEnd: {
        // Lines of the head and the trailers count against the head's limit;
        // the lines that frame chunks do not.
        const bool head = state_ != State::kChunkSize && state_ != State::kChunkEnd;
        got = takeLine(data, at, line, head);
        if (got == Line::kTooLong) return malformed(head ? kHeaderTooLarge : kBadChunk);
        if (got == Line::kComplete) step = onLine(line);
        break;
      }
      case State::kBodyLength:
      case State::kChunkData: {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, data.size() - at));
        if (Error err = sink_.OnData(data.substr(at, n))) {
          abort_ = std::move(err);
          return Step::kStopped;
        }
        at += n;
        remaining_ -= n;
        if (remaining_ == 0) {
          state_ = state_ == State::kChunkData ? State::kChunkEnd : State::kDone;
        }
        break;
      }
      case State::kBodyToClose: {
        if (Error err = sink_.OnData(data.substr(at))) {
          abort_ = std::move(err);
          return Step::kStopped;
        }
        at = data.size();
        break;
      }
      case State::kDone:
        break;
    }
    if (step != Step::kMore) return step;
    // A line is handled at once; what it pointed into goes with it.
    if (got == Line::kComplete) line_.clear();
  }
  if (state_ != State::kDone) return Step::kMore;
  consumed_ = at;
  return Step::kDone;
}

replyParser::Step replyParser::BodyTaken(size_t n) {
  remaining_ -= n;
  if (remaining_ > 0) return Step::kMore;
  state_ = State::kDone;
  consumed_ = n;  // nothing of the next reply can be among them
  return Step::kDone;
}

replyParser::Step replyParser::Finish() {
  if (state_ == State::kBodyToClose) state_ = State::kDone;
  return state_ == State::kDone ? Step::kDone : Step::kMore;
}

}  // namespace veltra::http::detail
