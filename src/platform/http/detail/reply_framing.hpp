// The bytes of the server's replies: the checks on the fields a handler set,
// the status line and field lines of a head, and the framing of a streamed
// reply. Free of sockets; only the server's and the reverse proxy's sources
// include it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/headers.hpp"
#include "platform/http/server.hpp"

namespace veltra::http::detail {

bool equalsIgnoreCase(std::string_view a, std::string_view b);

inline bool statusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

void appendStatusLine(std::string& out, int status);
// A number in decimal, and a chunk's size in lowercase hexadecimal, as the
// heads and the chunked framing write them (by hand: they are written for
// every reply).
void appendDecimal(std::string& out, uint64_t n);
void appendHex(std::string& out, uint64_t n);
// Appends a handler's field; one with an invalid name or value, or one the
// server writes itself (the framing, Connection), is left out.
void appendHeader(std::string& out, const HeaderField& field);
void appendHeaders(std::string& out, const Headers& headers);
// How the connection continues after a reply.
void appendConnection(std::string& out, bool keep_alive, unsigned version);

// The framing of a streamed reply: its head once, then the body's pieces
// and its end, collected in `out` until they are sent. A reply to HEAD, like
// one whose status has no body, sends no body and so no chunked framing
// either: a last chunk there would be read as the start of the next reply.
class replyFramer {
 public:
  replyFramer(const ServerResponse& response, bool chunked, bool head_request)
      : response_(response), chunked_(chunked), head_request_(head_request) {}

  // Whether the head was built (WriteHead sends only the first).
  bool headBuilt() const { return head_built_; }
  // The connection ends after this reply: the head says so.
  void closeAfter() { close_ = true; }
  void head(int status, const Headers& headers) {
    if (!head_built_) buildHead(status, headers);
  }
  // Frames a piece of the body; false when there is nothing to send.
  bool body(std::string_view data);
  // Frames the last piece with the body's end; false when it has ended.
  bool last(std::string_view data);
  // Frames the body's end if it has not been, setting `send` when `out`
  // must still go. Returns whether the connection may then carry another
  // request.
  bool finish(bool& send);

  std::string out;

 private:
  void appendPiece(std::string_view data);
  void buildHead(int status, const Headers& headers);

  const ServerResponse& response_;
  const bool chunked_;
  const bool head_request_;
  bool no_body_ = false;
  bool head_built_ = false;
  bool close_ = false;
  bool ended_ = false;  // the body's end has been framed
};

}  // namespace veltra::http::detail
