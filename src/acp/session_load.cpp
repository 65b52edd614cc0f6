// Bringing an existing daemon session to the editor: live events held back
// in a bounded buffer while a load or a reattachment runs, the history
// replay paced by standard output, and the session listing.
#include <fmt/format.h>

#include <chrono>

#include "acp/detail/config_options.hpp"
#include "acp/detail/session.hpp"
#include "acp/detail/tool_display.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/writer.hpp"

namespace veltra::acp::detail {

namespace {

// 4 << 20 is 4,194,304 bytes, the 4 MiB named in the overflow message below.
constexpr size_t kMaxBufferedBytes = 4 << 20;
constexpr size_t kMaxReplayPiece = 128 << 10;
constexpr auto kReadyWait = std::chrono::seconds(30);

}  // namespace

// Returns false in two cases that ended tells apart: it is set when ctx itself is over, and left
// untouched when only the limit ran out.
bool session::waitReady(const Context& ctx, std::chrono::milliseconds limit, Error& ended) const {
  auto [timer, cancel] = WithTimeout(ctx, limit);
  Error err = ready_->wait(timer, timer);
  cancel();
  if (!err) return true;
  if (ctx.Done()) ended = ctx.Err();
  return false;
}

// Called with mu held. The first failure is kept, since later ones are mostly its consequences,
// and cancelling the replay wakes a load that is waiting on history or output.
void session::recordBufferFailure(Error err) {
  if (!bufferFailure) bufferFailure = std::move(err);
  if (replayCancel) replayCancel();
}

// Entry point for a live event, with mu held. Outside buffering it is applied at once; while
// buffering it is moved into the buffer, and after a failure each further event gets that same
// error.
Error session::consumeLocked(daemon::StreamEvent& event) {
  if (state.obs != observation::buffering) {
    observeLocked(event);
    return {};
  }
  if (bufferFailure) return bufferFailure;
  // The held events continue the stream from before the reset, so they cannot be joined to what
  // follows it; the load fails instead.
  if (event.Type == daemon::EventReset) {
    recordBufferFailure(
        newRPCError(-32603, "Session stream reset during load", "observation_uncertain"));
    return bufferFailure;
  }
  auto encoded = json::Encode(event);
  if (!encoded.ok()) {
    recordBufferFailure(encoded.error());
    return bufferFailure;
  }
  const size_t size = encoded->size() + 1;
  // One byte is added per event, so even tiny events count. With 4,194,300 bytes held, an event
  // encoded in 3 bytes still fits exactly, and one of 4 bytes fails the load.
  if (bufferedBytes + size > kMaxBufferedBytes) {
    recordBufferFailure(
        newRPCError(-32603, "Live events exceeded 4 MiB during load", "load_buffer_overflow"));
    return bufferFailure;
  }
  bufferedBytes += size;
  buffered.push_back(std::move(event));
  return {};
}

void session::pauseObservation() {
  std::scoped_lock lock(mu);
  // Detached and uncertain must survive a pause; buffering would hide that the session no longer
  // follows its stream.
  if (state.obs != observation::detached && state.obs != observation::uncertain) {
    state.obs = observation::buffering;
  }
}

void session::resumeObservation() {
  std::scoped_lock lock(mu);
  if (Error err = drainBufferedLocked()) failLocked(err.Message());
}

// Needs mu held from before the call, so that no new live event is applied ahead of the held ones.
// They are observed in arrival order; after a buffer failure they are dropped, because the
// sequence has a gap.
Error session::drainBufferedLocked() {
  if (state.obs == observation::detached || state.obs == observation::uncertain) return {};
  state.obs = observation::observing;
  std::vector<daemon::StreamEvent> held = std::move(buffered);
  buffered.clear();
  bufferedBytes = 0;
  if (bufferFailure) return bufferFailure;
  for (daemon::StreamEvent& event : held) observeLocked(event);
  refreshLocked(0);  // what waited while buffering is read now
  return {};
}

// Expects the session to be buffering already. Waits for the stream, replays the history, answers,
// then lets the held live events out. An error returned here means the request is still unanswered
// by load itself, unless it came from the final drain.
Error session::load(const request& req) {
  auto [replayCtx, cancelReplay] = WithCancel(ctx_);
  {
    std::scoped_lock lock(mu);
    replayCancel = cancelReplay;
    // The buffer may have failed before replayCancel was set, when there was nothing to cancel
    // yet.
    if (bufferFailure) cancelReplay();
  }
  // On every way out the replay ends, and a failure of the buffer wins.
  auto finish = [&](Error err) {
    cancelReplay();
    std::scoped_lock lock(mu);
    replayCancel = nullptr;
    return bufferFailure ? bufferFailure : err;
  };
  Error ended;
  if (!waitReady(replayCtx, kReadyWait, ended)) {
    if (ended) return finish(ended);
    return finish(newRPCError(-32603, "The session stream did not start; resume the session",
                              "session_stream_unavailable"));
  }
  {
    std::scoped_lock lock(mu);
    if (uncertain()) return finish(state.failure);
  }
  if (Error err = replayHistory(replayCtx)) return finish(err);
  if (v2_) {
    if (Error err = finishV2Load(replayCtx)) return finish(err);
  }
  // Held through the answer and the drain: the answer is queued first, then the held events, and
  // no live event can slip between them.
  std::scoped_lock lock(mu);
  replayCancel = nullptr;
  cancelReplay();
  if (bufferFailure) return bufferFailure;
  std::string result;
  json::Writer w(result);
  w.BeginObject();
  w.SafeKey("configOptions");
  w.Raw(encodeOptions(configOptions(settings)));
  w.EndObject();
  adapter_.respond(req.ID, v2_ ? v2ConfigOptions(result) : result, {});
  return drainBufferedLocked();
}

// Fetches pages up to historyCutoff, the point after which events come from the live stream. A
// cutoff of 0 means there is nothing to replay.
Error session::replayHistory(const Context& ctx) {
  if (historyCutoff == 0 || (v2_ && !replayV2)) return {};
  daemon::ACPHistoryCursor cursor;
  while (!cursor.Done) {
    auto page = backend_->History(ctx, id_, cursor, historyCutoff);
    if (!page.ok()) return page.error();
    const daemon::ACPHistoryCursor& next = page->Next;
    // Guards against an endless or overlong replay. With the cursor at 40 and a cutoff of 100, a
    // next position of 30 or 101 is refused; 40 again passes only with a new token or when done.
    if (next.Position < cursor.Position || next.Position > historyCutoff ||
        (!next.Done && (next.Token.empty() || next.Token == cursor.Token))) {
      return New("invalid history replay progress");
    }
    if (v2_) {
      // A replay reads the inputs' ids itself: a prompt sent again under the
      // key of one of them is answered with that input, not made twice.
      std::scoped_lock lock(mu);
      for (const daemon::StreamEvent& event : page->Events) {
        if (event.Type == daemon::EventUser) rememberInputLocked(event.OperationID);
      }
    }
    if (Error err = replayPage(ctx, page->Events)) return err;
    cursor = next;
  }
  return {};
}

namespace {

// Whether an event's text is replayed in pieces.
bool replayedInPieces(const daemon::StreamEvent& event) {
  return event.Type == daemon::EventUser || event.Type == daemon::EventMessage ||
         event.Type == daemon::EventText || event.Type == daemon::EventThinking;
}

}  // namespace

// Gives the update kind and message id for a text event, or nothing if the event shows no text, as
// with user input that did not come from a person. Both the preparing and the sending of a piece
// use it, so the two agree.
std::optional<session::shownText> session::replayedText(const daemon::StreamEvent& event) const {
  const std::string& type = event.Type;
  if (type == daemon::EventUser) {
    if (!daemon::FromPerson(event.Source)) return std::nullopt;
    return shownText{"user_message_chunk",
                     v2_ && !event.OperationID.empty() ? event.OperationID : event.EntryID};
  }
  if (type == daemon::EventMessage || type == daemon::EventText) {
    return shownText{"agent_message_chunk", event.EntryID};
  }
  if (type == daemon::EventThinking) return shownText{"agent_thought_chunk", event.EntryID};
  return std::nullopt;
}

// Sends one piece at a time and waits until it is written. A 300 KiB message cut at full size goes
// out as 128, 128 and 44 KiB. The events' texts are consumed on the way, so a page can be replayed
// only once.
Error session::replayPage(const Context& ctx, std::vector<daemon::StreamEvent>& events) {
  // The piece of events[at] that starts its text from rest on.
  auto pieceOf = [&](size_t at, std::string_view rest) {
    return replayedInPieces(events[at]) ? boundedText(rest, kMaxReplayPiece) : rest;
  };
  size_t at = 0;
  std::string_view rest = events.empty() ? std::string_view() : events[0].Text;
  bool first = true;  // the piece is its event's first
  while (at < events.size()) {
    daemon::StreamEvent& event = events[at];
    const std::string_view piece = pieceOf(at, rest);
    {
      // Taken per piece and not for the page, so the stream can go on buffering live events while
      // output is awaited.
      std::scoped_lock lock(mu);
      if (bufferFailure) return bufferFailure;
      // Version 2 announces each replayed message, also one whose id came
      // earlier in the replay.
      if (v2_ && first) rec.forgetAnnounced();
      if (Error err = replayLocked(event, piece)) return err;
    }
    rest.remove_prefix(piece.size());
    // True once the event is used up. An empty text still gets one pass, and an event not sent in
    // pieces is finished after its first.
    first = !replayedInPieces(event) || rest.empty();
    if (first) {
      event.Text = std::string();  // each text is freed once it is out, not with its page
      if (++at < events.size()) rest = events[at].Text;
    }
    // Never run ahead of what has reached standard output. While this piece
    // is written, the next one is encoded; it is queued only once this one
    // is out.
    barrier b = adapter_.out().flush();
    if (at < events.size()) {
      if (auto shown = replayedText(events[at])) {
        adapter_.out().prepareText(id_, shown->kind, shown->messageID, pieceOf(at, rest));
      }
    }
    switch (adapter_.out().wait(b, ctx)) {
      case writer::waitResult::passed:
        break;
      case writer::waitResult::ended:
        // The context also ends when the live buffer fails; load then reports that failure in
        // place of this error.
        return ctx.Err();
      case writer::waitResult::stopped:
        return Wrap(adapter_.out().failure(), "stdout writer stopped during load");
    }
  }
  return {};
}

Error session::replayLocked(const daemon::StreamEvent& event, std::string_view text) {
  const std::string& type = event.Type;
  if (auto shown = replayedText(event)) {
    rec.chunk(shown->kind, shown->messageID, text);
  } else if (type == daemon::EventTool) {
    // Replayed tools must be finished ones: without a call id or with another status, the history
    // is rejected rather than shown with a tool left open.
    if (event.ProgressCallID.empty() ||
        (event.ToolStatus != "completed" && event.ToolStatus != "failed")) {
      return New("invalid history tool identity or outcome");
    }
    rec.finishTool(event, toolUpdate(event));
    // Only a result of the running turn keeps its state: its live result
    // then sends nothing.
    if (state.turn.empty() || event.TurnID != state.turn) rec.dropTool(event.ProgressCallID);
  } else if (type == daemon::EventUsage || type == daemon::EventCompacted) {
    sessionEventLocked(event);
  }
  // Runs for every event, also one that showed nothing, and the checks after it catch a session or
  // writer that failed on the way.
  rec.limit();
  if (uncertain()) return state.failure;
  return adapter_.out().failure();
}

// Checks all parameters before connecting to the backend, so a bad request costs no daemon call.
// Optional values that are null count as absent.
void listRequest(adapter& a, const request& req) {
  std::optional<std::string> cwd, next;
  bool ok = false;
  if (auto params = decodeParams(req.Params); params.ok()) {
    ok = true;
    json::Value root = params->Root();
    if (a.v2()) {
      if (auto v = lenientMember(root, "archived");
          v && !(v->IsString() && (v->StringEquals("exclude") || v->StringEquals("include")))) {
        a.respond(req.ID, {}, newRPCError(-32602, "Unsupported archive filter", "invalid_params"));
        return;
      }
    }
    if (auto v = lenientMember(root, "cwd"); v && !v->IsNull()) {
      if (!v->IsString()) {
        ok = false;
      } else {
        cwd = std::string(*v->GetString());
        // The empty test comes first because it guards the index. "/work" passes; "work" and ""
        // are refused.
        ok = !cwd->empty() && (*cwd)[0] == '/';
      }
    }
    if (auto v = lenientMember(root, "cursor"); v && !v->IsNull()) {
      if (v->IsString()) {
        next = std::string(*v->GetString());
      } else {
        // A cursor can only clear ok, never set it, so a cwd refused above stays refused.
        ok = false;
      }
    }
  } else if (a.v2()) {
    a.respond(req.ID, {}, newRPCError(-32602, "Unsupported archive filter", "invalid_params"));
    return;
  }
  if (!ok) {
    a.respond(req.ID, {}, newRPCError(-32602, "cwd must be absolute", "invalid_params"));
    return;
  }
  if (Error err = a.connectBackend()) {
    a.respond(req.ID, {}, err);
    return;
  }
  auto page = a.backend()->List(a.context(), cwd, next);
  if (!page.ok()) {
    a.respond(req.ID, {}, page.error());
    return;
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.SafeKey("sessions");
  w.BeginArray();
  for (const auto& item : page->Items) {
    w.BeginObject();
    w.SafeKey("sessionId");
    w.String(item.ID);
    w.SafeKey("cwd");
    w.String(item.Workspace);
    w.SafeKey("title");
    w.String(item.Name);
    if (item.ActivityAt) {
      w.SafeKey("updatedAt");
      w.String(*item.ActivityAt);
    }
    w.EndObject();
  }
  w.EndArray();
  // Left out on the last page; when present, the editor passes it back as cursor to get the next
  // one.
  if (page->Next) {
    w.SafeKey("nextCursor");
    w.String(*page->Next);
  }
  w.EndObject();
  a.respond(req.ID, out, {});
}

}  // namespace veltra::acp::detail
