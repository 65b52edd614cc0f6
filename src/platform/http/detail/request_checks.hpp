// How the server reads a request before any handler sees it: Beast's
// basic request parser with our own checks (no folded lines, a bounded total of
// chunk extensions), the refusals of header fields and framings that another
// reader could take another way, and the answer to a read that failed. Free
// of any socket, so that they can be driven on their own (the fuzz target);
// only the server's sources and that target include it.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/headers.hpp"
#include "platform/http/server.hpp"

namespace veltra::http::detail {

// The request parser, refusing obsolete line folding (a header value
// continued on a line that begins with white space): the library would join
// the lines silently, so a folded Content-Length or Host would be read one
// way here and perhaps another by a proxy in front. buffer is the read
// buffer the head is parsed from.
//
// The head's method, target and fields go straight into the request they
// are for, in the texts its last use left (no field tree of the library's,
// built for look-ups by name and then copied out field by field); the body
// into a text of its own, as the library's string body takes it.
class requestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // Sets into's method, target and headers (in wire order, values trimmed
  // of white space), which must outlive the parser.
  requestParser(const boost::beast::flat_buffer& buffer, ServerRequest& into)
      : buffer_(buffer), into_(into) {}

  bool folded() const { return folded_; }

  // Once the head is done: its HTTP version (11 for 1.1); whether the
  // connection may go on after this request, as its first Connection field
  // and its version say; whether its first Expect field asks for
  // "100-continue".
  unsigned version() const { return version_; }
  bool keepAlive() const { return keep_alive_; }
  bool expectsContinue() const { return expects_continue_; }

  // What was read of the body and not yet taken.
  std::string& body() { return body_; }

  // Chunk extensions mean nothing to us: all of a body's together may be
  // budget bytes long, more fails the read with bad_chunk_extension.
  void limitChunkExtensions(uint64_t budget);

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view method,
                       boost::beast::string_view target, int version,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field known, boost::beast::string_view name,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                         boost::beast::error_code& ec) override;
  size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                            boost::beast::error_code& ec) override;
  size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                            boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code& ec) override { ec = {}; }

  size_t append(boost::beast::string_view body, boost::beast::error_code& ec);

  const boost::beast::flat_buffer& buffer_;
  ServerRequest& into_;
  std::string body_;
  size_t fields_ = 0;
  // The place of the head's first Connection field, SIZE_MAX if none.
  size_t connection_ = SIZE_MAX;
  unsigned version_ = 0;
  bool keep_alive_ = false;
  bool expects_continue_ = false;
  bool expect_seen_ = false;
  bool head_done_ = false;
  bool folded_ = false;
  bool limit_extensions_ = false;
  uint64_t extension_budget_ = 0;
};

// The refusal of a request whose body cannot be delimited as we read it, or
// nullopt. Only chunked is understood, once and last; any other framing by
// Transfer-Encoding would leave the body to be read as the next request.
std::optional<ServerResponse> framingProblem(const Headers& headers, unsigned version);

// The refusal of header fields that another reader (a proxy in front, the
// gateway's host allow-list) could take another way than the handler, or
// nullopt: an HTTP/1.1 request needs exactly one Host, and no request may
// carry a second Host or Authorization (RFC 9112 section 3.2), where the
// first would decide here and perhaps the last elsewhere.
std::optional<ServerResponse> fieldProblem(const Headers& headers, unsigned version);

// Whether a failed read means the request broke HTTP's framing (the client
// is still there to be answered) rather than that the client went away.
bool framingError(const boost::beast::error_code& ec);

// The answer to a request whose head or body could not be read (ec), sent
// before the connection closes; nullopt when the client went away or
// stalled, with nothing to answer. unparsed is what the read buffer holds,
// folded what the parser said of the head, bodyLimit the route's limit.
std::optional<ServerResponse> readProblem(const boost::beast::error_code& ec, bool folded,
                                          std::string_view unparsed, uint64_t bodyLimit);

}  // namespace veltra::http::detail
