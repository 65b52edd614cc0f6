// How the server reads a request before any handler sees it: Beast's
// request parser with our own checks (no folded lines, a bounded total of
// chunk extensions), the refusals of header fields and framings that another
// reader could take another way, and the answer to a read that failed. Free
// of any socket, so that they can be driven on their own (the fuzz target);
// only the server's sources and that target include it.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/http/detail/field_arena.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/server.hpp"

namespace veltra::http::detail {

// The request parser, refusing obsolete line folding (a header value
// continued on a line that begins with white space): the library would join
// the lines silently, so a folded Content-Length or Host would be read one
// way here and perhaps another by a proxy in front. buffer is the read
// buffer the head is parsed from.
class requestParser final : public boost::beast::http::parser<true, boost::beast::http::string_body,
                                                              fieldAllocator<char>> {
 public:
  // The head's fields are cut from arena, which must outlive the parser.
  requestParser(const boost::beast::flat_buffer& buffer, fieldArena& arena)
      : parser(std::piecewise_construct, std::make_tuple(),
               std::make_tuple(fieldAllocator<char>(arena))),
        buffer_(buffer) {}

  bool folded() const { return folded_; }

  // Chunk extensions mean nothing to us: all of a body's together may be
  // budget bytes long, more fails the read with bad_chunk_extension.
  void limitChunkExtensions(uint64_t budget);

 private:
  void on_header_impl(boost::beast::error_code& ec) override;

  const boost::beast::flat_buffer& buffer_;
  bool folded_ = false;
  uint64_t extension_budget_ = 0;
  std::function<void(uint64_t, boost::beast::string_view, boost::beast::error_code&)> on_chunk_;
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
