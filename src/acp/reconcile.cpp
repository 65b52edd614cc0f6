/*
 * Matches output streamed live against the durable messages that later replace it, so that the
 * editor receives only the text it has not been sent. Live text is passed on and remembered as a
 * byte count and a running hash per output; the durable message is checked against those and only
 * its remainder goes out. An output can also be held back, and then its whole text waits for the
 * durable message. Tool calls go through a small state machine beside this. A mismatch is reported
 * through the sink's fail, and the handler stops there.
 */
#include "acp/detail/reconcile.hpp"

#include <cstring>
#include <vector>

#include "daemon/stream/acp.hpp"
#include "platform/json/writer.hpp"

namespace veltra::acp::detail {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx: in the pair C3 A9, A9 masked with C0 gives 80.
bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string_view textKind(const daemon::StreamEvent& event) {
  return event.Type == daemon::EventThinking ? "agent_thought_chunk" : "agent_message_chunk";
}

}  // namespace

void appendPrefix(streamedPrefix& prefix, std::string_view text) {
  if (!prefix.digest) prefix.digest = std::make_unique<sys::Sha256Stream>();
  IgnoreError(prefix.digest->Update(text));  // a failed digest never matches below
  prefix.bytes += static_cast<int64_t>(text.size());
}

void reconciler::chunk(std::string_view kind, std::string_view messageID, std::string_view text) {
  if (text.empty()) return;
  // In v2 a message is opened once, with empty content, before its first text. Empty text returns
  // earlier and opens nothing.
  if (v2_ && seenMessages_.find(messageID) == seenMessages_.end()) {
    seenMessages_.emplace(messageID);
    std::string start;
    json::Writer w(start);
    w.BeginObject();
    w.SafeKey("sessionUpdate");
    // Turns "agent_message_chunk" into "agent_message"; kind must therefore end in "_chunk".
    w.String(kind.substr(0, kind.size() - std::strlen("_chunk")));
    w.SafeKey("messageId");
    w.String(messageID);
    w.SafeKey("content");
    w.BeginArray();
    w.EndArray();
    w.EndObject();
    sink_.sendUpdate(std::move(start));
  }
  sink_.sendText(kind, messageID, text);
}

void reconciler::liveText(const daemon::StreamEvent& event) {
  if (!event.EntryID.empty()) {
    durableMessage(event);
    return;
  }
  // Recorded even when the text is then held back, since the durable message is checked against
  // all of it.
  appendPrefix(live_[event.MessageID], event.Text);
  if (!withheld_.empty()) {
    // Once one output is held back, every output that starts later is too.
    withheld_.insert(event.MessageID);
    return;
  }
  chunk(textKind(event), event.MessageID, event.Text);
}

// Walks the durable text through the outputs it replaces, in order. Each covers its boundary's n
// bytes, then the bytes streamed here. For "Hello world!" with a boundary of 5 and " world"
// streamed, d reaches 11 and only "!" is sent; had the output been withheld, all 12 bytes would
// be.
void reconciler::durableMessage(const daemon::StreamEvent& event) {
  const std::string& id = event.MessageID.empty() ? event.EntryID : event.MessageID;
  if (id.empty()) {
    sink_.fail("Missing durable message identity");
    return;
  }
  // A message delivered again is ignored.
  if (durable_.count(id) != 0) return;
  const std::string_view text = event.Text;
  const auto size = static_cast<int64_t>(text.size());
  int64_t b = 0;
  std::string out;
  for (const std::string& liveID : event.ReplacesLiveIDs) {
    auto bound = boundaries_.find(liveID);
    auto prefix = live_.find(liveID);
    if (bound == boundaries_.end() && prefix == live_.end()) {
      sink_.fail("Durable replacement names unknown live output");
      return;
    }
    const int64_t n = bound == boundaries_.end() ? 0 : bound->second;
    // The text is valid UTF-8 as decoded, so a boundary that is not inside
    // a character leaves a valid rest.
    if (n < 0 || n > size - b || (b + n < size && continuationByte(text[b + n]))) {
      sink_.fail("Invalid output boundary");
      return;
    }
    int64_t d = b + n;
    if (prefix != live_.end()) {
      streamedPrefix& p = prefix->second;
      if (size - d < p.bytes) {
        sink_.fail("Durable text does not extend streamed output");
        return;
      }
      if (!p.final) {
        // Spent once; a digest that failed matches nothing.
        auto f = p.digest ? p.digest->Final() : Result<sys::Sha256Digest>(sys::Sha256(""));
        p.final = f.ok() ? *f : sys::Sha256Digest{};
      }
      if (sys::Sha256(text.substr(d, p.bytes)) != *p.final) {
        sink_.fail("Durable text does not extend streamed output");
        return;
      }
      d += p.bytes;
    }
    if (withheld_.count(liveID) != 0) out.append(text.substr(b, d - b));
    b = d;
  }
  // Reached only when every replaced output matched; a failure above records and sends nothing.
  durable_.insert(id);
  out.append(text.substr(b));
  chunk(textKind(event), id, out);
  for (const std::string& liveID : event.ReplacesLiveIDs) forget(liveID);
}

// Drops replaced outputs without comparing any text.
void reconciler::commit(const daemon::StreamEvent& event) {
  for (const std::string& liveID : event.ReplacesLiveIDs) forget(liveID);
  if (event.ReplacesAllLive) forgetAllLive();
}

// The three containers are cleared together: a leftover id in withheld_ would keep holding back
// all later live text.
void reconciler::forget(const std::string& liveID) {
  live_.erase(liveID);
  boundaries_.erase(liveID);
  withheld_.erase(liveID);
}

void reconciler::forgetAllLive() {
  live_.clear();
  boundaries_.clear();
  withheld_.clear();
}

toolState reconciler::tool(std::string_view callID) const {
  auto it = tools_.find(callID);
  return it == tools_.end() ? toolState::none : it->second;
}

void reconciler::announceTool(std::string_view callID, std::string_view name,
                              std::string_view title) {
  if (callID.empty() || callID.size() > kMaxOutputIdentity) {
    sink_.fail("Missing tool progress identity");
    return;
  }
  // A call is announced once, whatever state it has reached since.
  if (tool(callID) != toolState::none) return;
  tools_.emplace(std::string(callID), toolState::announced);
  std::string value;
  json::Writer w(value);
  w.BeginObject();
  w.SafeKey("sessionUpdate");
  w.String("tool_call");
  w.SafeKey("toolCallId");
  w.String(callID);
  if (std::string_view shown = title.empty() ? name : title; !shown.empty()) {
    w.SafeKey("title");
    w.String(shown);
  }
  if (!name.empty()) {
    w.SafeKey("name");
    w.String(name);
  }
  w.SafeKey("kind");
  w.String("other");
  w.SafeKey("status");
  w.String("in_progress");
  w.EndObject();
  sink_.sendUpdate(std::move(value));
}

// The first progress announces the call, later ones repeat its status, and progress after the end
// is ignored.
void reconciler::toolProgress(const daemon::ToolProgress& progress) {
  switch (tool(progress.CallID)) {
    case toolState::none:
      announceTool(progress.CallID, progress.Name, progress.Title);
      break;
    case toolState::announced: {
      std::string value;
      json::Writer w(value);
      w.BeginObject();
      w.SafeKey("sessionUpdate");
      w.String("tool_call_update");
      w.SafeKey("toolCallId");
      w.String(progress.CallID);
      w.SafeKey("status");
      w.String("in_progress");
      w.EndObject();
      sink_.sendUpdate(std::move(value));
      break;
    }
    case toolState::finished:
      break;
  }
}

void reconciler::finishTool(const daemon::StreamEvent& event, const std::string& finalUpdate) {
  if (tool(event.ProgressCallID) == toolState::finished) return;
  // Announces a call that ended without any progress, so that its final update has a tool_call to
  // refer to.
  announceTool(event.ProgressCallID, event.ToolName, {});
  if (sink_.uncertain()) return;
  tools_[event.ProgressCallID] = toolState::finished;
  sink_.sendUpdate(finalUpdate);
}

// Tells whether the snapshot stands exactly where this state does: same cursor, same run when turn
// is given, and the same live outputs at the same lengths. A boundary of 100 with 20 bytes
// streamed needs an active output of 120.
bool reconciler::reconcileReset(const daemon::Session* snapshot, const protocol::Cursor& cursor,
                                std::string_view turn) const {
  if (snapshot == nullptr || !snapshot->Cursor) return false;
  if (snapshot->Cursor->Generation != cursor.Generation ||
      snapshot->Cursor->Sequence != cursor.Sequence) {
    return false;
  }
  if (!turn.empty() && snapshot->Status.RunID.value_or("") != turn) return false;
  std::map<std::string, int64_t, std::less<>> expected;
  for (const auto& [id, p] : live_) {
    auto bound = boundaries_.find(id);
    expected[id] = (bound == boundaries_.end() ? 0 : bound->second) + p.bytes;
  }
  // emplace leaves the sums made above alone and adds only outputs with no streamed text.
  for (const auto& [id, n] : boundaries_) expected.emplace(id, n);
  const std::vector<protocol::ACPOutputBoundary> active = daemon::OutputBoundaries(*snapshot);
  if (active.size() != expected.size()) return false;
  for (const protocol::ACPOutputBoundary& o : active) {
    auto it = expected.find(o.LiveID);
    if (it == expected.end() || it->second != o.UTF8Bytes) return false;
    expected.erase(it);  // each expected output answers one active output
  }
  return expected.empty();
}

// An id counts once for each container that holds it.
size_t reconciler::tracked() const {
  return seenMessages_.size() + live_.size() + boundaries_.size() + withheld_.size() +
         tools_.size() + durable_.size();
}

void reconciler::limit() {
  if (sink_.uncertain()) return;
  if (tracked() > kMaxTrackedIdentities) {
    sink_.fail("Output reconciliation exceeds its identity limit; resume required");
  }
}

// While any id is withheld, liveText holds back all live output; with no boundaries this changes
// nothing.
void reconciler::withholdBoundaries() {
  for (const auto& [id, n] : boundaries_) withheld_.insert(id);
}

// Unlike forgetAllLive, this also forgets opened messages, tool calls and durable ids, so they
// would be sent anew.
void reconciler::clear() {
  seenMessages_.clear();
  live_.clear();
  boundaries_.clear();
  withheld_.clear();
  tools_.clear();
  durable_.clear();
}

}  // namespace veltra::acp::detail
