/*
 * Streams each session's events to clients as server-sent batches, and serves active output in
 * pages. A published event is first made to fit one frame, then gets its session's next sequence
 * number and joins an in-memory log under mu_. An open stream keeps its own cursor, sleeps on
 * changed_, copies the log entries after that cursor and writes them with the lock released. A
 * client whose cursor can't be continued gets a reset with a snapshot first. Calls into the
 * sessions and history families are made before mu_ is taken, and new code must keep that order.
 */
#include "testdaemon/events.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include "platform/base64.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"
#include "platform/sys/crypto.hpp"
#include "testdaemon/control_json.hpp"
#include "testdaemon/history.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/reply_writer.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
// The hooks given to the sessions family capture a raw pointer to the new object, so they may run
// only while this family is alive. The history family must be attached too: without it, long
// messages and tool values are published whole.
const RegisterFamily<SessionEvents> kEventsRegistered("events", [](Families& f) {
  Sessions& sessions = f.Get<Sessions>();
  auto events = std::make_unique<SessionEvents>(sessions);
  events->ServeContentWith(f.Get<SessionHistories>());
  // The sessions family reports the stream's position as its records'
  // cursor, and the receipt of an input that waits is published.
  SessionEvents* e = events.get();
  sessions.SetCursorSource([e](const std::string& session) { return e->Cursor(session); });
  // The receipt is put into the event unquoted, so it has to be JSON already.
  sessions.OnQueued([e](const std::string& session, const std::string& receipt) {
    e->Publish(session, "input", fmt::format(R"({{"input":{}}})", receipt));
  });
  return events;
});
}  // namespace

// One session's stream, guarded by mu_. The log is contiguous: it holds exactly the events
// log_start + 1 to sequence, so its size is sequence - log_start. Whoever clears the log must set
// log_start to sequence in the same locked step, since cursor checks and batch arithmetic rely on
// this.
struct SessionEvents::Stream {
  std::string id;  // the session's
  std::string generation;
  // The number of the last event published, 0 before the first. A new generation doesn't set it
  // back.
  int64_t sequence = 0;
  // The log holds the events after sequence log_start, in order.
  int64_t log_start = 0;
  // Each entry is the sequence number and the finished envelope, so sending an event again needs
  // no formatting.
  std::vector<std::pair<int64_t, std::string>> log;
  SnapshotParts parts;
  bool partsSet = false;  // a test gave the snapshot's parts
  bool hold = true;
  bool greet = false;  // a held stream that continues opens with an empty batch
  // Waiting scripts, oldest first; each GET of the events uses up one.
  std::vector<std::vector<StreamStep>> scripts;
  std::vector<std::map<std::string, std::string>> queries;
};

// Either a text cut into pages on demand, or fixed page bodies. The fixed pages win when there are
// some.
struct SessionEvents::Output {
  std::string kind;
  // Shared with the pages being written, which read it after the lock.
  std::shared_ptr<const std::string> text;
  size_t page_bytes = 0;
  std::vector<std::string> pages;  // verbatim, when set
};

namespace {

// Counts events in one frame; the byte limit below can end a batch earlier.
constexpr size_t kMaxBatchEvents = 256;
// The client's frame limit is 1 MiB of data; a continuation batch stays
// below it with room for its own members.
constexpr size_t kMaxBatchBytes = (1 << 20) - 4096;
// An event that would pass that alone (its envelope's own members, up to
// the longest sequence, counted) is published within it.
constexpr size_t kEnvelopeBytes = 64;
// An active-output page is a reply: the client reads at most 1 MiB of it,
// escapes and all. Its cursor names the byte the page starts at.
constexpr size_t kMaxOutputReplyBytes = 1 << 20;
constexpr std::string_view kOutputToken = "at:";
// The longest cursor is a 20-digit byte offset after the token, in quotes: 3 + 20 + 2 = 25 bytes,
// which fits.
constexpr size_t kOutputCursorRoom = 32;
// The text of one piece of a long delta, escaped.
constexpr size_t kDeltaPieceBytes = 256 << 10;

// Hashes the session, a salt and the clock, so a later generation of the same session gets a
// different name. The first 16 bytes of the digest become 22 URL-safe characters.
std::string newGeneration(std::string_view session, uint64_t salt) {
  const auto digest = sys::Sha256(fmt::format(
      "{}:{}:{}", session, salt, std::chrono::steady_clock::now().time_since_epoch().count()));
  return Base64RawURLEncode(sys::AsBytes(digest).substr(0, 16));
}

bool offersZstd(std::string_view accept) {
  std::string lower(accept);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("zstd") != std::string::npos && lower.find("zstd;q=0") == std::string::npos;
}

// Sends body bytes, zstd-compressed and flushed per write when asked.
class streamWriter {
 public:
  // The context stays null when compression is off, and the other methods take null to mean plain
  // bytes.
  streamWriter(http::ResponseStream& s, bool compress) : s_(s) {
    if (compress) cctx_ = ZSTD_createCCtx();
  }
  ~streamWriter() {
    if (cctx_) ZSTD_freeCCtx(cctx_);
  }
  streamWriter(const streamWriter&) = delete;
  streamWriter& operator=(const streamWriter&) = delete;

  // Flushing on each write lets the client decode a frame as soon as it arrives; otherwise zstd
  // could hold it back until more data came.
  Error Write(std::string_view data) { return push(data, ZSTD_e_flush); }
  // Writes the end of the zstd frame, and does nothing for a plain stream. The destructor doesn't
  // do this, so a return without Finish leaves the compressed data visibly cut short.
  Error Finish() { return cctx_ ? push({}, ZSTD_e_end) : Error(); }

 private:
  Error push(std::string_view data, ZSTD_EndDirective mode) {
    if (!cctx_) return s_.Write(data);
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    std::string buf(ZSTD_CStreamOutSize(), '\0');
    // One call may not drain the compressor: a flush or end is done only when zstd reports 0 bytes
    // left and the input is used up. Until then the same buffer is filled and sent again.
    for (;;) {
      ZSTD_outBuffer out{buf.data(), buf.size(), 0};
      const size_t left = ZSTD_compressStream2(cctx_, &out, &in, mode);
      if (ZSTD_isError(left)) return Errorf("zstd: {}", ZSTD_getErrorName(left));
      if (out.pos > 0) VELTRA_RETURN_IF_ERROR(s_.Write(std::string_view(buf.data(), out.pos)));
      if (left == 0 && in.pos == in.size) return {};
    }
  }

  http::ResponseStream& s_;
  ZSTD_CCtx* cctx_ = nullptr;
};

}  // namespace

SessionEvents::SessionEvents(const Sessions& sessions) : sessions_(sessions) {}
SessionEvents::~SessionEvents() = default;

std::vector<FamilyRoute> SessionEvents::Routes() {
  return {
      {"GET", "/sessions/{session_id}/events",
       [this](ServerRequest& r, const FaultPlan&) { return getEvents(r); }, 0},
      {"GET", "/sessions/{session_id}/active-output/{name}",
       [this](ServerRequest& r, const FaultPlan&) { return getActiveOutput(r); }, 0},
      // A test publishes any event into a session's stream:
      // {"type": "...", "data": {...}}.
      {"POST", "/testdaemon/sessions/{session_id}/events",
       [this](ServerRequest& r, const FaultPlan&) { return postEvent(r); }, 1 << 20},
  };
}

ServerResponse SessionEvents::postEvent(ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "the body must be an object");
  }
  auto type = doc->Root().Find("type");
  auto data = doc->Root().Find("data");
  // A missing type is turned into a failed result, so that it and a type that isn't a string are
  // refused by the same check below.
  auto typeName = type ? type->GetString() : Result<std::string>(New("no type"));
  if (!typeName.ok() || !data || !data->IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "an event needs a type and data");
  }
  // The reply carries the sequence of the last event made. If a long event was split into three
  // from sequence 4 on, that is 7.
  const int64_t seq = Publish(std::string(request.Param("session_id")), *typeName, data->Raw());
  return ServerResponse::Json(200, fmt::format(R"({{"sequence":{}}})", seq));
}

// ---- state ----------------------------------------------------------------------------------

SessionEvents::Stream& SessionEvents::streamLocked(const std::string& session) {
  auto it = streams_.find(session);
  if (it == streams_.end()) {
    auto s = std::make_unique<Stream>();
    s->id = session;
    s->generation = newGeneration(session, streams_.size());
    it = streams_.emplace(session, std::move(s)).first;
  }
  return *it->second;
}

// The caller holds mu_, and so the observer runs under it as well: it must not call a method of
// this class that takes the lock. The number is raised first, which makes the first event 1 and
// keeps the log without gaps.
int64_t SessionEvents::publishLocked(Stream& s, std::string_view type, std::string_view data) {
  const int64_t seq = ++s.sequence;
  s.log.emplace_back(seq, Envelope(type, seq, data));
  if (on_publish_) on_publish_(s.id, s.generation, seq, type, data);
  changed_.notify_all();
  return seq;
}

void SessionEvents::OnPublish(PublishObserver observer) {
  std::scoped_lock lock(mu_);
  on_publish_ = std::move(observer);
}

int64_t SessionEvents::Publish(const std::string& session, std::string_view type,
                               std::string_view data) {
  // Goes through PublishAll so that a single event gets the same size check.
  return PublishAll(session, {{std::string(type), std::string(data)}});
}

int64_t SessionEvents::PublishAll(const std::string& session,
                                  const std::vector<std::pair<std::string, std::string>>& events) {
  // Made within a frame before this family's lock (the content of a
  // reference goes to the history family).
  std::vector<std::pair<std::string, std::string>> fitted;
  for (const auto& [type, data] : events) {
    // The envelope's fixed text is 29 bytes, the quotes around the type 2 and the longest sequence
    // 19. That makes 50, so the 64 allowed here also leave room for the comma between events.
    if (type.size() + data.size() + kEnvelopeBytes <= kMaxBatchBytes) {
      fitted.emplace_back(type, data);
      continue;
    }
    for (auto& e : withinFrame(session, type, data)) fitted.push_back(std::move(e));
  }
  // One lock for the whole list keeps its events next to each other in the log, with no other
  // publisher's event between them. With sequence at 4, two events become 5 and 6, and 6 is
  // returned; an empty list returns the current 4.
  std::scoped_lock lock(mu_);
  Stream& s = streamLocked(session);
  for (const auto& [type, data] : fitted) publishLocked(s, type, data);
  return s.sequence;
}

// Turns one oversized event into events that are smaller, by splitting its text or by moving
// content to the history family. It must run without mu_, and the result is never empty: where no
// case applies, the event comes back unchanged.
std::vector<std::pair<std::string, std::string>> SessionEvents::withinFrame(
    const std::string& session, std::string_view type, std::string_view data) {
  std::vector<std::pair<std::string, std::string>> out;
  auto doc = json::Parse(data);
  if (!doc.ok() || !doc->Root().IsObject()) {
    out.emplace_back(type, data);  // a test's own bytes, sent as they are
    return out;
  }
  const json::Value root = doc->Root();
  // The data again, each member as it was unless change writes its value.
  auto rewrite = [&](const std::function<bool(std::string_view key, json::Writer & w)>& change) {
    std::string d;
    json::Writer w(d);
    w.BeginObject();
    // Walks the members that are there, so a change can replace a value but can't add a member
    // that the data lacks.
    for (const json::Member m : root.Members()) {
      std::string key;
      m.key.AppendString(key);
      w.Key(key);
      if (!change(key, w)) w.Raw(m.value.Raw());
    }
    w.EndObject();
    return d;
  };

  if (type == "text" || type == "thinking") {
    // A long delta goes as several, each a part of its text.
    std::string text;
    if (auto t = root.Find("text"); t && t->IsString()) t->AppendString(text);
    // Pieces are measured in escaped bytes, because that is what fills a frame. 600 KiB of plain
    // letters become three events, while text full of quotes or line breaks gives shorter pieces.
    // Other members are repeated in each piece. An empty text makes no piece and falls through to
    // the unchanged event.
    for (size_t at = 0; at < text.size();) {
      const quotedPiece cut = quotedPieceEnd(text, at, text.size(), kDeltaPieceBytes);
      const std::string_view piece = std::string_view(text).substr(at, cut.end - at);
      out.emplace_back(type, rewrite([&](std::string_view key, json::Writer& w) {
                         if (key != "text") return false;
                         w.String(piece);
                         return true;
                       }));
      at = cut.end;
    }
  } else if (type == "message" && histories_) {
    if (auto entry = root.Find("entry"); entry && entry->IsObject()) {
      // The history family keeps the full entry and hands back the JSON that stands for it in the
      // event. This happens before the event is published, so a client can follow the reference as
      // soon as it sees it.
      const std::string referenced = histories_->ReferenceLiveEntry(session, entry->Raw());
      out.emplace_back(type, rewrite([&](std::string_view key, json::Writer& w) {
                         if (key != "entry") return false;
                         w.Raw(referenced);
                         return true;
                       }));
    }
  } else if (type == "tool" && histories_) {
    // The tool's long values are served as the content of an entry named
    // for the call; the reference names the first of them, and the client
    // takes every field it finds there.
    std::string call;
    if (auto id = root.Find("tool_call_id"); id && id->IsString()) id->AppendString(call);
    std::vector<std::string> moved;
    std::optional<std::pair<std::string, size_t>> first;
    for (std::string_view field : {"arguments", "result", "trace"}) {
      auto v = root.Find(field);
      // The call id becomes a path segment of the reference's URL, so an empty id or one with a
      // slash or comma moves nothing. Values of up to 64 raw bytes stay in place, as moving them
      // would save next to nothing.
      if (call.empty() || call.find_first_of("/,") != std::string::npos || !v ||
          v->Raw().size() <= kEnvelopeBytes) {
        continue;
      }
      // The order of the field list decides what the reference names: if result and trace are both
      // long, it is result, with the size of its raw JSON.
      if (!first) first.emplace(std::string(field), v->Raw().size());
      histories_->SetContent(session, call, std::string(field), std::string(v->Raw()));
      moved.emplace_back(field);
    }
    if (first) {
      out.emplace_back(type, rewrite([&](std::string_view key, json::Writer& w) {
                         // Moved values turn to null and the event is marked incomplete, which
                         // tells the client to fetch them. Members not handled here return false
                         // and are copied as they were.
                         if (std::find(moved.begin(), moved.end(), key) != moved.end()) {
                           w.Null();
                         } else if (key == "content_complete") {
                           w.Bool(false);
                         } else if (key == "reference") {
                           w.BeginObject();
                           w.Key("bytes");
                           w.Uint(first->second);
                           w.Key("field");
                           w.String(first->first);
                           w.Key("url");
                           w.String(fmt::format("/sessions/{}/history/{}", session, call));
                           w.EndObject();
                         } else {
                           return false;
                         }
                         return true;
                       }));
    }
  }
  // Anything else has no smaller form: it goes as it is.
  if (out.empty()) out.emplace_back(type, data);
  return out;
}

// After this, a cursor from the old generation gets a reset with generation_changed, whatever its
// sequence. Numbering goes on from where it was, with an empty log.
void SessionEvents::NewGeneration(const std::string& session) {
  std::scoped_lock lock(mu_);
  Stream& s = streamLocked(session);
  s.generation = newGeneration(session, static_cast<uint64_t>(s.sequence) + 7919);
  s.log.clear();
  s.log_start = s.sequence;
  changed_.notify_all();
}

// Unlike NewGeneration this keeps the generation, so the cursor's number decides. With sequence at
// 9, a client at 9 can still go on, while one at 8 gets a reset with replay_unavailable.
void SessionEvents::ForgetLog(const std::string& session) {
  std::scoped_lock lock(mu_);
  Stream& s = streamLocked(session);
  s.log.clear();
  s.log_start = s.sequence;
}

// From now on the given parts take the place of the sessions family's own record in resets and in
// SnapshotJSON.
void SessionEvents::SetSnapshot(const std::string& session, SnapshotParts parts) {
  std::scoped_lock lock(mu_);
  Stream& s = streamLocked(session);
  s.parts = std::move(parts);
  s.partsSet = true;
}

// With hold off, a stream sends what the log has after its cursor and then ends. The wake-up lets
// streams already waiting notice the change.
void SessionEvents::SetHold(const std::string& session, bool hold) {
  std::scoped_lock lock(mu_);
  streamLocked(session).hold = hold;
  changed_.notify_all();
}

void SessionEvents::SetIdleComment(std::chrono::milliseconds every) {
  std::scoped_lock lock(mu_);
  idle_comment_ = every;
  changed_.notify_all();
}

// Read once, when a stream opens and continues its cursor; streams already open aren't affected.
void SessionEvents::SetGreeting(const std::string& session, bool greet) {
  std::scoped_lock lock(mu_);
  streamLocked(session).greet = greet;
}

// Each open stream remembers the count it started with, so raising it ends the streams open now
// once they are caught up. Streams opened later start with the new count and stay held.
void SessionEvents::ReleaseHeld() {
  std::scoped_lock lock(mu_);
  ++release_;
  changed_.notify_all();
}

void SessionEvents::SetCompressStreams(bool on) {
  std::scoped_lock lock(mu_);
  compress_ = on;
}

int64_t SessionEvents::CompressedStreams() const {
  std::scoped_lock lock(mu_);
  return compressed_;
}

// Generation and sequence are read under one lock, so the pair belongs together. The sessions
// family calls this, possibly before any event exists; the sequence is then 0.
Sessions::Cursor SessionEvents::Cursor(const std::string& session) {
  std::scoped_lock lock(mu_);
  Stream& s = streamLocked(session);
  return {s.generation, s.sequence};
}

std::string SessionEvents::Generation(const std::string& session) {
  std::scoped_lock lock(mu_);
  return streamLocked(session).generation;
}

int64_t SessionEvents::Sequence(const std::string& session) {
  std::scoped_lock lock(mu_);
  return streamLocked(session).sequence;
}

std::string SessionEvents::SnapshotJSON(const std::string& session) {
  // Both are read before mu_ is taken. The sessions family may hold its own lock while it asks for
  // a cursor here, so calling it with mu_ held could deadlock.
  const std::optional<Sessions::Snapshot> taken = sessions_.SnapshotOf(session, 0);
  const std::string workspace = sessions_.WorkspaceOf(session);
  std::scoped_lock lock(mu_);
  Stream& s = streamLocked(session);
  if (taken && !s.partsSet) return taken->record;
  return snapshotLocked(session, s, workspace);
}

void SessionEvents::Script(const std::string& session, std::vector<StreamStep> steps) {
  std::scoped_lock lock(mu_);
  streamLocked(session).scripts.push_back(std::move(steps));
}

// Looks the stream up without making one, so asking about an unknown session gives an empty list
// and leaves no trace.
std::vector<std::map<std::string, std::string>> SessionEvents::Queries(
    const std::string& session) const {
  std::scoped_lock lock(mu_);
  auto it = streams_.find(session);
  if (it == streams_.end()) return {};
  return it->second->queries;
}

int SessionEvents::OpenStreams() const {
  std::scoped_lock lock(mu_);
  return open_;
}

// Adding the same name again swaps in a new text and drops fixed pages, while replies still being
// written keep the old text through their shared pointer. The returned URL already has the
// snapshot parameter, which getActiveOutput requires to be non-empty but doesn't compare.
std::string SessionEvents::AddActiveOutput(const std::string& session, const std::string& name,
                                           std::string kind, std::string text, size_t pageBytes) {
  std::scoped_lock lock(mu_);
  Output& o = outputs_[session + "/" + name];
  o.kind = std::move(kind);
  o.text = std::make_shared<const std::string>(std::move(text));
  // A UTF-8 character takes up to 4 bytes, so a smaller page might not hold even one and paging
  // would not advance.
  o.page_bytes = std::max<size_t>(pageBytes, 4);
  o.pages.clear();
  return fmt::format("/sessions/{}/active-output/{}?snapshot=snap-1", session, name);
}

// An empty list goes back to serving the text. A name not added before gets an entry of its own.
void SessionEvents::SetActiveOutputPages(const std::string& session, const std::string& name,
                                         std::vector<std::string> pages) {
  std::scoped_lock lock(mu_);
  outputs_[session + "/" + name].pages = std::move(pages);
}

int64_t SessionEvents::ActiveOutputReads() const {
  std::scoped_lock lock(mu_);
  return output_reads_;
}

// ---- frames ---------------------------------------------------------------------------------

std::string SessionEvents::Envelope(std::string_view type, std::optional<int64_t> sequence,
                                    std::string_view data) {
  // The data is inserted as raw JSON without a check. An event without a sequence, such as a
  // reset, isn't in the log and doesn't move a cursor.
  if (sequence) {
    return fmt::format(R"({{"type":{},"sequence":{},"data":{}}})", quoted(type), *sequence, data);
  }
  return fmt::format(R"({{"type":{},"data":{}}})", quoted(type), data);
}

// Builds one server-sent event on a single data line, closed by a blank line. The events and the
// snapshot go in as they are, so a raw line break inside them would split the frame. The cursor is
// the position the client holds after taking this batch.
std::string SessionEvents::BatchFrame(std::string_view generation, int64_t cursor,
                                      const std::vector<std::string>& events,
                                      std::string_view snapshot) {
  std::string out =
      fmt::format(R"(data: {{"generation":{},"cursor":{},"events":[)", quoted(generation), cursor);
  for (size_t i = 0; i < events.size(); ++i) {
    if (i > 0) out += ',';
    out += events[i];
  }
  out += ']';
  if (!snapshot.empty()) {
    out += R"(,"snapshot":)";
    out += snapshot;
  }
  out += "}\n\n";
  return out;
}

// The caller holds mu_ and passes the workspace in, since it has to be fetched from the sessions
// family earlier. The parts are inserted as raw JSON, except for the phase, which is quoted here;
// a run id that is a string must therefore bring its own quotes.
std::string SessionEvents::snapshotLocked(const std::string& session, Stream& s,
                                          const std::string& workspace) {
  const SnapshotParts& p = s.parts;
  const std::string historyObject = fmt::format(
      R"({{"high_water":0,"items":{},"newer":null,"older":{}}})", p.history_items, p.history_older);
  // A full session record, as the session read has it, with what the
  // snapshot carries.
  return fmt::format(
      R"({{"active_output":{active},"activity":{{"latest_answer":null,"latest_input":null,)"
      R"("lines":[],"observed_at":"2026-01-01T00:00:00Z","output_scalars":0,)"
      R"("output_utf8_bytes":0}},"activity_at":null,"address":null,"automatic_name":"",)"
      R"("closed":false,"composition":{{"availability":{{}},"dependencies":{{}},)"
      R"("desired_revision":"rev-1","loaded_revision":"rev-1","needs_reload":false,)"
      R"("quarantine":[]}},"configuration_etag":"\"cfg-1\"","configuration_resource":)"
      R"({{"etag":"\"cfg-1\"","url":"/sessions/{id}/configuration","value":{{"effort":null,)"
      R"("fast":false,"id":{qid},"model":null,"name":"","preferences":{{"archived":false,)"
      R"("pin_order":null,"pinned":false}},"provider_profile":null,"revision":"rev-1",)"
      R"("selection":{{"extensions":{{}},"instructions":{{}},"mcp":{{}},"skills":{{}}}},)"
      R"("workspace":{ws}}}}},"created_at":"2026-01-01T00:00:00Z","creation":null,)"
      R"("current_progress":{progress},"cursor":{{"generation":{gen},"sequence":{seq}}},)"
      R"("depth":0,"effort":null,"family_revision":"family-1","fast":false,"glances":[],)"
      R"("history":{history},)"
      R"("id":{qid},"input_order":0,"kernel":{{"build":null,"instance_id":null,)"
      R"("live_job_count":null,"running_jobs":null,"stage":null,"stale":false,)"
      R"("staleness_reasons":[],"state":"ready"}},"location":{{"host":null,"label":null,)"
      R"("path":{ws},"user":null}},"model":null,"name":"","parent_id":null,)"
      R"("pending_inputs":[],"preferences":{{"archived":false,"opens":0,"pin_order":null,)"
      R"("pinned":false}},"preview":{{"text":"","transcript_count":0,"truncated":false}},)"
      R"("provider_profile":null,"revision":"rev-1","role":"root","root_id":{qid},)"
      R"("selection":{{"effective":{{"extensions":{{}},"instructions":{{}},"mcp":{{}},)"
      R"("skills":{{}}}},"overrides":{{"extensions":{{}},"instructions":{{}},"mcp":{{}},)"
      R"("skills":{{}}}}}},"shell_commands":{shells},"started_by":null,)"
      R"("status":{{"blocking_reason":null,"interrupt_requested":false,"phase":{phase},)"
      R"("run_id":{run}}},"usage":{{"cache_fade":[],"cache_ttl_seconds":null,)"
      R"("cache_write_tokens":null,"cached_prompt_tokens":null,"completion_tokens":null,)"
      R"("context_window_tokens":null,"elapsed_ms":null,"model":null,"observed_at":null,)"
      R"("prompt_tokens":null,"tokens_per_second":null,"total_tokens":null}},)"
      R"("workspace":{ws},"workspace_change":null}})",
      fmt::arg("active", p.active_output), fmt::arg("id", session),
      fmt::arg("qid", quoted(session)), fmt::arg("progress", p.current_progress),
      fmt::arg("gen", quoted(s.generation)), fmt::arg("seq", s.sequence),
      fmt::arg("history", historyObject), fmt::arg("shells", p.shell_commands),
      fmt::arg("phase", quoted(p.phase)), fmt::arg("run", p.run_id),
      fmt::arg("ws", quoted(workspace)));
}

// ---- endpoints --------------------------------------------------------------------------------

ServerResponse SessionEvents::getEvents(ServerRequest& request) {
  const std::string session(request.Param("session_id"));
  // Checked before the stream is looked up, so a request for an unknown session doesn't create
  // one.
  if (!sessions_.Exists(session)) {
    return ServerResponse::Problem(404, "session_not_found", "no session with this id");
  }
  std::map<std::string, std::string> query;
  for (std::string_view name : {"tail", "after_generation", "after_seq"}) {
    if (auto v = request.Query(name)) query.emplace(std::string(name), std::string(*v));
  }
  // The lambda gives the lock back before the header is examined, and the answer is fixed for the
  // whole stream, since it also decides the Content-Encoding header.
  const bool compress = [&] {
    std::scoped_lock lock(mu_);
    return compress_;
  }() && offersZstd(request.Header("Accept-Encoding"));

  std::optional<std::vector<StreamStep>> script;
  {
    std::scoped_lock lock(mu_);
    Stream& s = streamLocked(session);
    // Recorded for scripted streams too, so tests can see how a client reconnects after a scripted
    // cut.
    s.queries.push_back(query);
    if (compress) ++compressed_;
    if (!s.scripts.empty()) {
      script = std::move(s.scripts.front());
      s.scripts.erase(s.scripts.begin());
    }
  }
  http::Headers headers{{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}};
  if (compress) headers.push_back({"Content-Encoding", "zstd"});

  // The handler captures copies of what it needs from the request and takes the script with it, so
  // a change made by a test afterwards doesn't reach this stream's script.
  return ServerResponse::Stream(
      [this, session, query, script = std::move(script), compress,
       headers](http::ResponseStream& out) {
        {
          std::scoped_lock lock(mu_);
          ++open_;
        }
        // Lowers the count on whichever path the handler returns. It stands outside the scopes
        // that lock mu_, so their locks are released before its destructor takes the mutex.
        struct closeCount {
          SessionEvents* self;
          ~closeCount() {
            std::scoped_lock lock(self->mu_);
            --self->open_;
          }
        } counted{this};
        // An Error tests true when the call failed, so here and at the writes below a client that
        // has gone ends the handler.
        if (out.WriteHead(200, headers)) return;
        streamWriter w(out, compress);
        if (script) {
          for (const StreamStep& step : *script) {
            // A cut drops the connection without finishing the body, and a stall keeps it open and
            // silent until the request's context ends. Steps after either of them don't run.
            switch (step.kind) {
              case StreamStep::Kind::kWrite:
                if (w.Write(step.bytes)) return;
                break;
              case StreamStep::Kind::kCut:
                out.Abort();
                return;
              case StreamStep::Kind::kStall:
                out.context().Wait();
                return;
            }
          }
          (void)w.Finish();  // the client may have gone; nothing to tell it
          return;
        }

        // The live stream: a reset unless the cursor continues this
        // generation's log, then the log after the cursor, then (held) what
        // is published later.
        int64_t sent = 0;
        uint64_t release = 0;
        // How many history entries a reset carries.
        int64_t tail = 0;
        if (auto t = query.find("tail"); t != query.end()) {
          tail = std::strtoll(t->second.c_str(), nullptr, 10);
        }
        const std::string workspace = sessions_.WorkspaceOf(session);
        // Normally runs once. It repeats only when the generation changed between taking the
        // session and locking.
        for (;;) {
          // The session as it is, taken before this family's lock (the
          // sessions family reads the cursor from this one under its own):
          // it reflects every event up to its cursor, and the stream goes on
          // right after that.
          const std::optional<Sessions::Snapshot> taken = sessions_.SnapshotOf(session, tail);
          std::unique_lock lock(mu_);
          Stream& s = streamLocked(session);
          release = release_;
          auto gen = query.find("after_generation");
          auto after = query.find("after_seq");
          // A missing after_seq stays -1, which is below any log_start and so leads to a reset.
          // With log_start at 4 and sequence at 9, cursors 4 to 9 continue, while 3 and 10 get a
          // reset.
          int64_t afterSeq = -1;
          if (after != query.end()) afterSeq = std::strtoll(after->second.c_str(), nullptr, 10);
          std::string reason;
          if (gen == query.end()) {
            reason = "initial";
          } else if (gen->second != s.generation) {
            reason = "generation_changed";
          } else if (afterSeq < s.log_start || afterSeq > s.sequence) {
            reason = "replay_unavailable";
          }
          std::string frame;
          if (!reason.empty()) {
            const std::string reset =
                Envelope("reset", std::nullopt, fmt::format(R"({{"reason":"{}"}})", reason));
            // This snapshot is built under the lock, so it stands at the current sequence and no
            // event can slip in between.
            if (s.partsSet || !taken) {
              frame = BatchFrame(s.generation, s.sequence, {reset},
                                 snapshotLocked(session, s, workspace));
              sent = s.sequence;
            } else if (taken->cursor.generation != s.generation) {
              continue;  // a new generation began since: take the session again
            } else {
              // The cursor must be the record's own, not the stream's current one. If the record
              // was taken at 7 and two events followed before the lock, the client starts at 7 and
              // gets 8 and 9 from the log.
              frame = BatchFrame(s.generation, taken->cursor.sequence, {reset}, taken->record);
              sent = taken->cursor.sequence;
            }
          } else {
            sent = afterSeq;
            // A held stream that takes up its cursor tells so at once with an
            // empty batch, so that a client waiting for its first batch goes on.
            if (s.hold && s.greet) frame = BatchFrame(s.generation, sent, {});
          }
          // Writing may block on a slow client, and publishers need the mutex meanwhile.
          lock.unlock();
          if (!frame.empty() && w.Write(frame)) return;
          break;
        }
        auto quietSince = std::chrono::steady_clock::now();
        for (;;) {
          std::vector<std::string> batch;
          std::string generation;
          bool comment = false;
          {
            std::unique_lock lock(mu_);
            Stream& s = streamLocked(session);
            // Wakes for new events, for hold being turned off, for a release, or for a connection
            // that is ending.
            auto ready = [&] {
              return s.sequence > sent || !s.hold || release_ != release || out.ClientGone() ||
                     out.ShuttingDown();
            };
            comment = WaitOrIdle(lock, changed_, ready, quietSince, idle_comment_);
            if (out.ClientGone() || out.ShuttingDown()) return;
            if (!comment) {
              // A cursor below log_start means the log was cleared before this stream had read it
              // all. The missing events can't be sent, so the stream ends and the client has to
              // come back with its cursor. Events still to be sent go out before a release or hold
              // turned off ends the stream.
              if (s.sequence <= sent || sent < s.log_start) {
                // Caught up (or a new generation began under this stream).
                if (!s.hold || release_ != release || sent < s.log_start) break;
                continue;
              }
              // Copied under the lock, together with the envelopes, because the frame is written
              // after it is released.
              generation = s.generation;
              size_t bytes = 0;
              // The log is in sequence order: start right after the cursor.
              auto from =
                  std::upper_bound(s.log.begin(), s.log.end(), sent,
                                   [](int64_t at, const std::pair<int64_t, std::string>& e) {
                                     return at < e.first;
                                   });
              for (auto it = from; it != s.log.end(); ++it) {
                const std::string& envelope = it->second;
                // A batch ends at 256 events or before it would pass the
                // frame limit (one event alone always goes).
                if (!batch.empty() && bytes + envelope.size() + 1 > kMaxBatchBytes) break;
                // The extra byte is the comma that separates events in the frame.
                bytes += envelope.size() + 1;
                batch.push_back(envelope);
                if (batch.size() == kMaxBatchEvents) break;
              }
              // Adding the count is right because the log has no gaps: from 5, a batch of 256
              // events ends at 261, which is also the cursor the frame reports.
              sent += static_cast<int64_t>(batch.size());
            }
          }
          // Both a batch and a comment start the quiet period anew, so comments appear only while
          // nothing else is sent.
          quietSince = std::chrono::steady_clock::now();
          // The frame reader ignores comments: one now and then shows the
          // client (and any proxy between) that the stream is alive.
          if (comment) {
            if (w.Write(": idle\n\n")) return;
            continue;
          }
          if (w.Write(BatchFrame(generation, sent, batch))) return;
        }
        (void)w.Finish();  // as above
      },
      200, headers);
}

ServerResponse SessionEvents::getActiveOutput(ServerRequest& request) {
  // Must be put together as AddActiveOutput does it: session, slash, name.
  const std::string key = fmt::format("{}/{}", request.Param("session_id"), request.Param("name"));
  auto snapshot = request.Query("snapshot");
  if (!snapshot || snapshot->empty()) {
    return ServerResponse::Problem(400, "invalid_request", "snapshot is required");
  }
  const std::string next(request.Query("next").value_or(""));
  std::scoped_lock lock(mu_);
  auto it = outputs_.find(key);
  if (it == outputs_.end()) {
    return ServerResponse::Problem(404, "active_output_not_found", "the output has ended");
  }
  const Output& o = it->second;
  // Fixed pages have cursors of the form p and an index from 0, so p1 is the second page and no
  // cursor means the first. The bodies are sent unchanged and have to carry their own next cursor.
  if (!o.pages.empty()) {
    size_t page = 0;
    if (!next.empty()) {
      if (next.size() < 2 || next[0] != 'p') {
        return ServerResponse::Problem(400, "invalid_request", "unknown cursor");
      }
      page = static_cast<size_t>(std::strtoull(next.c_str() + 1, nullptr, 10));
    }
    ++output_reads_;
    if (page >= o.pages.size()) {
      return ServerResponse::Problem(400, "invalid_request", "unknown cursor");
    }
    return ServerResponse::Json(200, o.pages[page]);
  }
  ++output_reads_;
  // The cursor of a text's page names the byte it starts at, which is on a
  // character boundary.
  std::shared_ptr<const std::string> text = o.text;
  // An output known only through fixed pages that were later emptied has no text, and is served as
  // one empty, complete page.
  if (!text) text = std::make_shared<const std::string>();
  size_t begin = 0;
  if (!next.empty()) {
    std::optional<int64_t> at;
    if (next.starts_with(kOutputToken)) {
      at = ParseInt(std::string_view(next).substr(kOutputToken.size()));
    }
    // The offset comes from the client, so it is checked before it indexes the text. A byte of the
    // form 10xxxxxx lies inside a UTF-8 character: for a text of one two-byte character, offset 1
    // is refused, while 0 and 2 are accepted. The offset at the very end gives an empty last page.
    if (!at || *at < 0 || static_cast<size_t>(*at) > text->size() ||
        (static_cast<size_t>(*at) < text->size() &&
         (static_cast<unsigned char>((*text)[static_cast<size_t>(*at)]) & 0xC0) == 0x80)) {
      return ServerResponse::Problem(400, "invalid_request", "unknown cursor");
    }
    begin = static_cast<size_t>(*at);
  }
  // A page holds at most page_bytes of the text, and no more than the reply
  // limit takes once escaped; its frame (with room for any cursor) counts.
  const std::string name(request.Param("name"));
  // Measured with false, the longer of the two values of complete, so the real frame can't be
  // larger than this.
  const size_t frame =
      fmt::formatted_size(
          R"({{"entry_id":{},"next":,"parts":[{{"complete":false,"encoding":"utf8","field":{},)"
          R"("offset_bytes":{},"text":""}}]}})",
          quoted(name), quoted(o.kind), begin) +
      kOutputCursorRoom;
  // Whichever limit is met first ends the page: raw bytes of text, or escaped bytes left in the
  // reply. Taking the smaller value keeps the unsigned subtraction from wrapping when the frame
  // alone is over the limit.
  const quotedPiece cut = quotedPieceEnd(
      *text, begin, o.page_bytes, kMaxOutputReplyBytes - std::min(frame, kMaxOutputReplyBytes));
  const size_t end = cut.end;
  const bool last = end >= text->size();
  // For 10 plain letters and pages of 4 bytes, the pages start at 0, 4 and 8. Their next cursors
  // are at:4, at:8 and null, and only the last is complete.
  std::string head = fmt::format(
      R"({{"entry_id":{},"next":{},"parts":[{{"complete":{},"encoding":"utf8","field":{},)"
      R"("offset_bytes":{},"text":")",
      quoted(name), last ? std::string("null") : quoted(fmt::format("{}{}", kOutputToken, end)),
      last, quoted(o.kind), begin);
  // Written as the reader takes it, escaped a little at a time from the
  // shared text.
  return PiecewiseJson(200, head.size() + cut.quoted_bytes + 4,
                       [head = std::move(head), text = std::move(text), at = begin, end,
                        started = false](std::string& out) mutable {
                         if (!started) {
                           out += head;
                           started = true;
                         }
                         // Each call appends one more piece and returns true while text remains.
                         // The lambda's own share of the text keeps it alive even if the output is
                         // replaced meanwhile.
                         at = AppendEscapedPiece(out, *text, at, end);
                         if (at < end) return true;
                         out += R"("}]})";
                         return false;
                       });
}

}  // namespace veltra::testdaemon
