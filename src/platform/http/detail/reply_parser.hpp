// The pieces both client transports share: where a reply goes (`Sink`), the
// framing checks on a reply's head, the texts of malformed replies, and the
// HTTP/1.1 reply reader of the built-in loopback transport.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/http/client.hpp"

namespace veltra::http::detail {

// What a transfer hands its reply to.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Error OnHeaders(const Response& head) = 0;
  virtual Error OnData(std::string_view chunk) = 0;
  // The text the next n bytes of a body framed by its length may be
  // received straight into, saving their copy from a read buffer: one that
  // OnData would only append them to, unchanged, with room for n more within
  // the sink's limit. Null (the default) when they must pass through OnData.
  virtual std::string* BodyRoom(size_t n) {
    (void)n;
    return nullptr;
  }
};

inline constexpr std::string_view kHeaderTooLarge = "response header is too large";
inline constexpr std::string_view kNotHTTP = "malformed response (not an HTTP reply)";
inline constexpr std::string_view kBadStatusLine = "malformed response (bad status line)";
inline constexpr std::string_view kBadChunk = "malformed response (bad chunk)";
// Longest single line of a head or of the trailers (libcurl's own bound),
// and of a chunk-size line with its extensions.
inline constexpr size_t kMaxHeaderLine = 100 << 10;

// Every Content-Length must be digits only and fit a length, and duplicates
// must agree. Returns why the head is refused, or empty.
std::string_view checkFraming(const Headers& headers);

// The URL for error texts: without user information, query or fragment,
// which may carry secrets.
std::string displayURL(std::string_view url);

// "5s" or "250ms".
std::string formatTimeout(std::chrono::milliseconds d);

// Whether an idle connection's socket is quiet. Between two exchanges
// nothing may arrive on it: bytes waiting there would be read as the next
// request's reply, and an end of input or an error means it is gone.
bool socketQuiet(int fd);

// Reads one HTTP/1.1 reply pushed to it a piece at a time: interim (1xx)
// replies skipped, the head handed to the sink once all of it is in, then
// the body (framed by Content-Length, chunked, or by the end of input) as
// views into the pieces fed. The head, the interim replies and the trailers
// share kMaxResponseHeader.
class replyParser {
 public:
  enum class Step : uint8_t {
    kMore,       // more input is needed
    kDone,       // the reply is complete
    kMalformed,  // the reply broke HTTP's framing (Malformed says how)
    kStopped,    // the sink returned an error (TakeAbort)
  };

  replyParser(Sink& sink, bool head_request) : sink_(sink), head_request_(head_request) {}

  // Parses the next piece of input. After kDone, Consumed() is the number of
  // bytes of `data` that belonged to the reply.
  Step Feed(std::string_view data);
  // The bytes of the body still to come while it is framed by its length
  // and they may be received into the sink's BodyRoom; 0 otherwise.
  uint64_t BodyWanted() const { return state_ == State::kBodyLength ? remaining_ : 0; }
  // n of those bytes were received into the sink's BodyRoom, in place of a
  // Feed of them; at most BodyWanted().
  Step BodyTaken(size_t n);
  // The input ended: kDone when the reply is complete (a body framed by the
  // end of input), kMore when it was cut short.
  Step Finish();

  // The first line of the reply is in.
  bool Started() const { return started_; }
  bool HeadersDone() const { return headers_done_; }
  // The final status once the head is in; 0 before.
  int Status() const { return headers_done_ ? head_.status : 0; }
  Response& Head() { return head_; }
  std::string_view Malformed() const { return malformed_; }
  Error TakeAbort() { return std::move(abort_); }
  // Whether the connection may carry another exchange once the reply is
  // complete: HTTP/1.1 without "Connection: close", a body not framed by
  // the end of input.
  bool KeepAlive() const { return keep_alive_; }
  size_t Consumed() const { return consumed_; }

 private:
  enum class State : uint8_t {
    kStatusLine,
    kFields,
    kBodyLength,
    kBodyToClose,
    kChunkSize,
    kChunkData,
    kChunkEnd,
    kTrailers,
    kDone,
  };

  Step malformed(std::string_view why) {
    malformed_ = why;
    return Step::kMalformed;
  }
  enum class Line : uint8_t { kPartial, kComplete, kTooLong };
  // Takes the bytes of a line from data at `at`: kComplete with the line
  // (without its line end) once all of it is in. `counted` lines add to the
  // head's bytes; kTooLong when a line or the head passes its limit.
  Line takeLine(std::string_view data, size_t& at, std::string_view& line, bool counted);
  // Handles a complete line in the state that read it.
  Step onLine(std::string_view line);
  Step onStatusLine(std::string_view line);
  Step onFieldLine(std::string_view line);
  Step onHeadEnd();
  Step onChunkSize(std::string_view line);

  Sink& sink_;
  bool head_request_;
  State state_ = State::kStatusLine;
  bool started_ = false;
  bool headers_done_ = false;
  bool keep_alive_ = true;
  Response head_;
  std::string line_;         // the part of a line that came with earlier pieces
  size_t header_bytes_ = 0;  // head, interim replies and trailers so far
  uint64_t remaining_ = 0;   // of the body or of the current chunk
  size_t consumed_ = 0;
  std::string_view malformed_;
  Error abort_;
};

}  // namespace veltra::http::detail
