#include "testdaemon/reply_writer.hpp"

#include <utility>

#include "platform/json/writer.hpp"
#include "testdaemon/control_json.hpp"

namespace veltra::testdaemon {

namespace {

// The stream function of a piecewise reply; its type tells such a reply
// from any other streamed one.
struct piecewiseWriter {
  ReplyPieces next;

  void operator()(http::ResponseStream& s) const {
    std::string piece;
    for (bool more = true;;) {
      piece.clear();
      while (more && piece.size() < kReplyPieceBytes) more = next(piece);
      // Each write returns once the connection has taken it; a reader that
      // went away ends the reply, with nothing more to tell it.
      if (!more) {
        (void)s.WriteLast(piece);
        return;
      }
      if (s.Write(piece)) return;
    }
  }
};

// The whole body, made a piece at a time as the reader would take it.
std::string gatherPieces(const ReplyPieces& next, size_t bytes) {
  std::string body;
  body.reserve(bytes);
  std::string piece;
  for (bool more = true; more;) {
    piece.clear();
    more = next(piece);
    body += piece;
  }
  return body;
}

}  // namespace

std::string GatherPieces(const BodyPieces& body) { return gatherPieces(body.next, body.bytes); }

BodyPieces Surround(std::string before, BodyPieces body, std::string after) {
  const size_t bytes = before.size() + body.bytes + after.size();
  return BodyPieces{bytes, [before = std::move(before), inner = std::move(body.next),
                            after = std::move(after), stage = 0](std::string& out) mutable {
                      if (stage == 0) {
                        out += before;
                        stage = 1;
                      }
                      if (stage == 1) {
                        if (inner(out)) return true;
                        stage = 2;
                      }
                      out += after;
                      return false;
                    }};
}

size_t AppendEscapedPiece(std::string& out, std::string_view text, size_t at, size_t end) {
  if (at >= end) return at;
  // One byte at least, so that the piece moves on.
  const size_t room = out.size() < kReplyPieceBytes ? kReplyPieceBytes - out.size() : 1;
  const quotedPiece cut = quotedPieceEnd(text.substr(0, end), at, room, room);
  const size_t mark = out.size();
  json::AppendQuotedString(out, text.substr(at, cut.end - at));
  out.erase(mark, 1);  // the quotes around this part of the text
  out.pop_back();
  return cut.end;
}

http::ServerResponse PiecewiseJson(int status, size_t bytes, ReplyPieces next) {
  if (bytes <= kReplyPieceBytes) {
    return http::ServerResponse::Json(status, gatherPieces(next, bytes));
  }
  return http::ServerResponse::Stream(piecewiseWriter{std::move(next)}, status,
                                      {{"Content-Type", "application/json"}});
}

bool IsPiecewise(const http::ServerResponse& response) {
  return response.stream && response.stream.target<piecewiseWriter>() != nullptr;
}

void GatherBody(http::ServerResponse& response) {
  const piecewiseWriter* w = response.stream ? response.stream.target<piecewiseWriter>() : nullptr;
  if (!w) return;
  response.body = gatherPieces(w->next, 0);
  response.stream = nullptr;
}

}  // namespace veltra::testdaemon
