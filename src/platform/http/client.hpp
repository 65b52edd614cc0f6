// HTTP client: pooled connections shared by many threads, read limits
// enforced while reading, cancellation through a Context, streamed bodies,
// and typed errors that say whether a failed request may have reached the
// server. Plain http:// to a loopback host goes through a built-in HTTP/1.1
// transport; every other URL through libcurl, loaded at its first use.
// Proxies from the environment, redirects and automatic content decoding
// are all off.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/http/headers.hpp"

namespace veltra::http {

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Limit for the whole exchange, body included; zero means none.
  std::chrono::milliseconds timeout{0};
  // Whether the request may be sent a second time without the caller
  // knowing. Unset means: only GET and HEAD. A request that is not
  // replayable always goes out on a new connection, because a request whose
  // reused connection turns out to be dead before any byte of a reply is
  // silently sent once more on a new one, and the client cannot know
  // whether the server acted on the first copy.
  std::optional<bool> replayable;

  bool IsReplayable() const { return replayable.value_or(method == "GET" || method == "HEAD"); }
  // Value of the first header called `name`; empty when there is none.
  std::string_view Header(std::string_view name) const;
  void SetHeader(std::string_view name, std::string_view value) {
    http::SetHeader(headers, name, value);
  }
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;

  // Value of the first header called `name`; empty when there is none.
  std::string_view Header(std::string_view name) const;
};

inline constexpr size_t kDefaultMaxBody = 1 << 20;
// Largest reply head accepted: the status line and fields, interim (1xx)
// replies before it, and the trailers after a chunked body, all together
// (the size libcurl allows a head, which it does not apply to trailers).
inline constexpr size_t kMaxResponseHeader = 300 << 10;

struct ReadLimits {
  // Largest body accepted; a body of exactly this size passes.
  size_t max_body = kDefaultMaxBody;
  // When set, chooses the limit from the reply's status once the headers
  // are in (for example a smaller limit for error bodies); max_body is then
  // unused.
  std::function<size_t(int status)> for_status;
};

// The reply's body is longer than the read limit. The transfer was stopped
// when the limit was passed (or at once, when the declared length was
// larger); at most `Limit` bytes were held.
class BodyTooLargeError final : public ErrorNode {
 public:
  BodyTooLargeError(size_t limit, int status) : Limit(limit), Status(status) {}
  std::string Message() const override;
  size_t Limit;
  int Status;  // status of the reply whose body was refused
};

enum class TransportFailure : uint8_t {
  kConnectionRefused,  // nobody listens at the address
  kConnectFailed,      // no connection for another reason (name lookup, unreachable, ...)
  kConnectionLost,     // the connection closed or broke during the exchange
  kTimeout,            // the request's own timeout passed (see TimeoutError)
  kMalformedReply,     // the reply broke HTTP's framing or its header limit
  kOther,              // TLS, a bad URL, ...
};

// The exchange failed below HTTP, or the reply broke HTTP's framing (a
// malformed reply is never a connection failure: sending the request again
// would meet the same server). `RequestSent` is true when any byte of the
// request may have reached the server, so a write may have been acted on;
// false means it certainly was not. `ResponseStarted` is true once the reply's
// first header line arrived; `Status` is its status once all headers were in
// (0 before). Cancellation is never a TransportError: it is the context's
// error, wrapped.
class TransportError : public ErrorNode {
 public:
  TransportError(TransportFailure kind, std::string message, bool request_sent,
                 bool response_started, int status)
      : Kind(kind),
        RequestSent(request_sent),
        ResponseStarted(response_started),
        Status(status),
        message_(std::move(message)) {}
  std::string Message() const override { return message_; }

  // Refused, failed to connect, or lost: a failure of the connection itself.
  bool IsConnectionError() const {
    return Kind == TransportFailure::kConnectionRefused ||
           Kind == TransportFailure::kConnectFailed || Kind == TransportFailure::kConnectionLost;
  }

  TransportFailure Kind;
  bool RequestSent;
  bool ResponseStarted;
  int Status;

 private:
  std::string message_;
};

// The request's own timeout passed (a context's deadline gives the context's
// error instead).
class TimeoutError final : public TransportError {
 public:
  TimeoutError(std::chrono::milliseconds timeout, std::string message, bool request_sent,
               bool response_started, int status)
      : TransportError(TransportFailure::kTimeout, std::move(message), request_sent,
                       response_started, status),
        Timeout(timeout) {}
  std::chrono::milliseconds Timeout;
};

// What Client refuses before sending anything: a method or header name that
// is not a token, a header value with a control character other than a tab
// (CR, LF, NUL, ESC, DEL, ...), a HEAD request with a body. The error names
// the header, never its value, which may be a secret.
Error CheckRequest(const Request& request);

// Returned by a stream callback to end the stream early without an error.
const Error& StopStream();

// Called once the reply's status and headers are in (the body is empty).
using HeadersCallback = std::function<Error(const Response& head)>;
// Called with each piece of the body as it arrives; the view is valid only
// during the call.
using DataCallback = std::function<Error(std::string_view chunk)>;
// Asked, while a body framed by its length is read, for the text its next n
// bytes may be received straight into rather than handed to the data
// callback: one that callback would only append them to, unchanged, with
// room for n more within its limit. Null to have them handed over.
using BodyRoomCallback = std::function<std::string*(size_t n)>;

// Cheap to make: connections (and libcurl handles) are created on first use
// and pooled. A moved-from Client must not be used.
class Client {
 public:
  Client();
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and reads the whole reply within `limits`. Any status
  // is a reply; errors are transport failures, BodyTooLargeError, or the
  // context's error (wrapped) when it ends first. A request that
  // CheckRequest refuses is refused before anything is sent; a pooled
  // connection with unread bytes waiting is never reused; a reply whose
  // Content-Length fields are not all the same run of digits is malformed.
  // Safe to call from many threads at once; cancelling `ctx` interrupts it
  // promptly, even in mid-body.
  Result<Response> Do(const Context& ctx, const Request& request,
                      const ReadLimits& limits = ReadLimits()) const;

  // Sends the request and hands the reply over as it arrives, on the calling
  // thread: `on_headers` once, then `on_data` for each piece of the body,
  // nothing buffered. An error returned by a callback ends the exchange and
  // is the result (StopStream() ends it with success). A stream has no read
  // limit of its own, but its head and trailers are bounded by
  // kMaxResponseHeader.
  Error Stream(const Context& ctx, const Request& request, const HeadersCallback& on_headers,
               const DataCallback& on_data) const;
  // The same, with the bytes of a body framed by its length received
  // straight into the text body_room gives, when it gives one (the built-in
  // loopback transport does; libcurl's hands every byte to on_data).
  Error Stream(const Context& ctx, const Request& request, const HeadersCallback& on_headers,
               const DataCallback& on_data, const BodyRoomCallback& body_room) const;

  // Closes the pooled connections that no request is using.
  void CloseIdleConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltra::http
