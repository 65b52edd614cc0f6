// Replies that may be large, written as their reader takes them: the body is
// produced a piece at a time on the reply's own thread, each piece only once
// the connection has taken the one before, so that a reader that sends a
// request and never reads holds the daemon to one piece, not to the whole
// body. A small body is produced at once and sent whole, as any reply. A
// reply whose body a fault or compression must shape is gathered whole
// first (GatherBody).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http/server.hpp"

namespace veltra::testdaemon {

// What a reply holds of its body at a time, about.
constexpr size_t kReplyPieceBytes = 64 << 10;

// Appends the body's next bytes to out (about a piece at most) and returns
// whether more follow. It runs after the handler returned, without the
// family's lock: what it reads it holds itself (shared, immutable texts).
using ReplyPieces = std::function<bool(std::string& out)>;

// Appends the bytes [at, end) of text escaped as a JSON string carries them
// (no quotes), no more than about what a piece being made in out still
// takes, never splitting a character; returns where it stopped (past at,
// unless at is end).
size_t AppendEscapedPiece(std::string& out, std::string_view text, size_t at, size_t end);

// A body made a piece at a time, to be sent in a reply or inside another
// body: its size (or a bound of it) and its maker.
struct BodyPieces {
  size_t bytes = 0;
  ReplyPieces next;
};

// The body whole.
std::string GatherPieces(const BodyPieces& body);

// before, then body, then after.
BodyPieces Surround(std::string before, BodyPieces body, std::string after);

// A JSON reply made by next; bytes is the body's size, or a bound of it.
http::ServerResponse PiecewiseJson(int status, size_t bytes, ReplyPieces next);
inline http::ServerResponse PiecewiseJson(int status, BodyPieces body) {
  return PiecewiseJson(status, body.bytes, std::move(body.next));
}

// Whether the reply is one that PiecewiseJson writes as it is read.
bool IsPiecewise(const http::ServerResponse& response);

// Produces such a reply's body whole, into response.body; the reply is then
// an ordinary one. Any other reply stays as it is.
void GatherBody(http::ServerResponse& response);

}  // namespace veltra::testdaemon
