// Preview loading: the newest history page of the highlighted session,
// read once the highlight has rested, cached per session while its
// activity and message count hold, with older pages for one session at a
// time. The cache is bounded in bytes: the least recently used previews go
// first, and one that went is read again when its row is shown.
#include <algorithm>

#include "daemon/core/chat.hpp"
#include "daemon/stream/history.hpp"
#include "daemon/stream/stream_event.hpp"
#include "tui/sessions/viewer.hpp"
#include "tui/transcript/state.hpp"

namespace veltra::sessions {

PreviewFetch HistoryFetch(std::shared_ptr<daemon::Connection> conn) {
  return [conn = std::move(conn)](std::string_view id,
                                  std::string_view older) -> Result<daemon::HistoryPage> {
    if (!conn) return New("daemon connection unavailable");
    return daemon::HistoryWindow(Context::Background(), *daemon::NewChatClient(conn, id), older,
                                 previewPageSize);
  };
}

namespace {

// The heap bytes of a text beyond its object: none while it fits inside.
size_t heapOf(const std::string& s) {
  return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
}

size_t eventBytes(const daemon::StreamEvent& e) {
  size_t n = 0;
  for (const std::string* s :
       {&e.Type, &e.MessageID, &e.EntryID, &e.TurnType, &e.Speaker, &e.MailKind, &e.SenderSessionID,
        &e.OperationID, &e.TurnID, &e.Text, &e.Origin, &e.Summary, &e.Strategy, &e.ToolName,
        &e.ToolResult, &e.ToolStatus, &e.ToolTitle, &e.ProgressCallID, &e.Code}) {
    n += heapOf(*s);
  }
  for (const std::string& s : e.ReplacesLiveIDs) n += sizeof s + heapOf(s);
  for (const std::string& s : e.SubmissionIDs) n += sizeof s + heapOf(s);
  if (e.ToolArgs) n += 256 * e.ToolArgs->size();
  return n;
}

}  // namespace

size_t previewBytes(cachedPreview& p) {
  // The map's node, the shared block and the preview itself.
  size_t n = sizeof(cachedPreview) + 160;
  for (auto* list : {&p.recent, &p.entries}) {
    n += list->capacity() * sizeof(transcript::HistoryEntry);
    for (transcript::HistoryEntry& e : *list) n += static_cast<size_t>(e.ComputeSize());
  }
  n += p.events.capacity() * sizeof(daemon::StreamEvent);
  for (const daemon::StreamEvent& e : p.events) n += eventBytes(e);
  n += p.rows.capacity() * sizeof(std::string);
  for (const std::string& row : p.rows) n += heapOf(row);
  n += p.spans.capacity() * sizeof(previewSpan);
  for (const previewSpan& span : p.spans) n += heapOf(span.id) + heapOf(span.kind);
  return n + heapOf(p.older);
}

void SessionViewer::holdPreview(cachedPreview& preview) {
  preview.used = ++previewUses;
  const size_t was = preview.bytes;
  preview.bytes = previewBytes(preview);
  if (preview.bytes > was) previewHeld += preview.bytes - was;
  if (previewHeld <= previewBudget) return;
  // Count what is held now; removals elsewhere left previewHeld high.
  size_t held = 0;
  std::vector<std::pair<uint64_t, std::string_view>> byUse;
  byUse.reserve(previews.size());
  for (const auto& [id, p] : previews) {
    held += p->bytes;
    byUse.emplace_back(p->used, id);
  }
  previewHeld = held;
  if (held <= previewBudget) return;
  // Evict down to three quarters of the budget, so that the next count
  // comes only after a quarter of it was added again.
  std::sort(byUse.begin(), byUse.end());
  const std::string keep = highlightedID();
  std::vector<std::string> evicted;
  for (const auto& [used, id] : byUse) {
    if (previewHeld <= previewBudget / 4 * 3) break;
    auto it = previews.find(id);
    if (id == keep || it->second.get() == &preview) continue;
    previewHeld -= it->second->bytes;
    evicted.emplace_back(id);
  }
  for (const std::string& id : evicted) {
    if (id == expandedID) expandedID.clear();
    previews.erase(id);
  }
}

previewStamp stampOf(const daemon::Session& session) {
  previewStamp stamp;
  if (session.ActivityAt)
    stamp.activity = *session.ActivityAt;
  else if (session.LastAssistantAt)
    stamp.activity = *session.LastAssistantAt * 1000;
  stamp.count = session.TranscriptCount;
  return stamp;
}

bool SessionViewer::fresh(std::string_view id) const {
  auto [s, found] = session(id);
  if (!found) return true;
  auto it = previews.find(id);
  if (it == previews.end()) return false;
  return it->second->stamp == stampOf(*s);
}

void SessionViewer::trimExpandedPreview() {
  if (expandedID.empty() || highlightedID() == expandedID) return;
  previews.erase(expandedID);
  expandedID.clear();
}

terminalui::Cmd SessionViewer::PreviewCmd() {
  ensure();
  trimExpandedPreview();
  std::string id = highlightedID();
  if (id.empty() || !Fetch || fresh(id)) return nullptr;
  return terminalui::Tick(previewRest, [id](terminalui::Clock::time_point) -> terminalui::Msg {
    return sessionPreviewTickMsg{id};
  });
}

terminalui::Cmd SessionViewer::previewAfter(const std::string& before) {
  std::string id = highlightedID();
  if (id == before) return nullptr;
  // A failed preview is read again once its row is highlighted anew.
  if (auto it = previews.find(id); it != previews.end() && it->second->err) previews.erase(it);
  return PreviewCmd();
}

terminalui::Cmd SessionViewer::readPreview(const std::string& id, std::string older,
                                           std::shared_ptr<const previewRequest> request) const {
  return [fetch = Fetch, id, older = std::move(older),
          request = std::move(request)]() -> terminalui::Msg {
    SessionPreviewMsg msg;
    msg.ID = id;
    msg.request = request;
    Result<daemon::HistoryPage> page = fetch(id, older);
    if (page.ok())
      msg.page = std::make_shared<const daemon::HistoryPage>(std::move(page).value());
    else
      msg.Err = page.error();
    return msg;
  };
}

terminalui::Cmd SessionViewer::fetchPreview(const std::string& id) {
  auto [s, found] = session(id);
  if (!found || !Fetch || fresh(id)) return nullptr;
  auto preview = std::make_shared<cachedPreview>();
  preview->stamp = stampOf(*s);
  preview->loading = true;
  preview->request = std::make_shared<const previewRequest>();
  previews[id] = preview;
  return readPreview(id, "", preview->request);
}

terminalui::Cmd SessionViewer::scrollPreview(bool up) {
  auto it = previews.find(highlightedID());
  if (it == previews.end()) return nullptr;
  cachedPreview& p = *it->second;
  if (!up) {
    p.offset = std::max(p.offset - 3, 0);
    return nullptr;
  }
  p.offset = std::min(p.offset + 3, p.maxOffset);
  if (p.offset < p.maxOffset || p.older.empty() || p.request || !Fetch) return nullptr;
  std::string id = it->first;
  std::shared_ptr<cachedPreview> keep = it->second;
  // Only one session keeps older pages.
  if (!expandedID.empty() && expandedID != id) previews.erase(expandedID);
  expandedID = id;
  keep->request = std::make_shared<const previewRequest>(previewRequest{keep->older});
  keep->expanded = true;
  keep->olderFailed = false;
  return readPreview(id, keep->older, keep->request);
}

terminalui::Cmd SessionViewer::handlePreviewMsg(const SessionPreviewMsg& msg) {
  auto it = previews.find(msg.ID);
  if (it == previews.end() || !msg.request || msg.request != it->second->request) return nullptr;
  std::shared_ptr<cachedPreview> p = it->second;
  p->request.reset();
  auto [s, found] = session(msg.ID);
  if (!found || stampOf(*s) != p->stamp) {
    previews.erase(it);
    return PreviewCmd();
  }
  p->loading = false;
  bool older = !msg.request->older.empty();
  if (msg.Err || !msg.page) {
    if (older)
      p->olderFailed = true;
    else
      p->err = true;
    return nullptr;
  }
  // A page that names the cursor it was read with makes no progress:
  // paging ends there.
  p->older = msg.page->Older == msg.request->older ? "" : msg.page->Older;
  std::vector<daemon::StreamEvent> events = msg.page->Events;
  events.insert(events.end(), std::make_move_iterator(p->events.begin()),
                std::make_move_iterator(p->events.end()));
  p->events = std::move(events);
  transcript::Replayed replayed = transcript::replayTranscript(p->events, "veltra");
  if (s->Status.Idle && replayed.turn) {
    transcript::TranscriptState state;
    state.turn = std::move(replayed.turn);
    for (auto& e : state.closeTurn(false)) replayed.entries.push_back(std::move(e));
  }
  if (!older) p->recent = replayed.entries;
  p->entries = std::move(replayed.entries);
  p->width = 0;
  if (p->older.empty()) {
    p->events.clear();
    p->events.shrink_to_fit();
  }
  holdPreview(*p);
  return nullptr;
}

void SessionViewer::ForgetPreview(std::string_view id) {
  if (auto it = previews.find(id); it != previews.end()) previews.erase(it);
  confirm.Dismiss();
}

}  // namespace veltra::sessions
