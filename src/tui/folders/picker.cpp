// The folder picker's model: construction, the generation, keys, the
// mouse, the replies of its reads, and what a choice does in each mode.
#include <algorithm>

#include "daemon/sessions/session_config.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/folders/detail/messages.hpp"
#include "tui/folders/detail/query.hpp"
#include "tui/folders/folders.hpp"
#include "tui/shared/place.hpp"

namespace veltra::folders {

namespace {

// Wraps a message that is already known as a command, so a choice made here reaches the owner by
// the same way as the reply of a read.
terminalui::Cmd send(terminalui::Msg msg) {
  return [msg = std::move(msg)]() { return msg; };
}

// Max is exclusive: from Min.X 2 to Max.X 5, columns 2, 3 and 4 are inside.
bool inside(const cellvane::Rectangle& r, int x, int y) {
  return x >= r.Min.X && x < r.Max.X && y >= r.Min.Y && y < r.Max.Y;
}

// Printable text names itself. Space and keys without text go by their keystroke name, the form
// that the comparisons in handleKey expect.
std::string keyName(const cellvane::Key& key) {
  if (!key.Text.empty() && key.Text != " ") return key.Text;
  return key.Keystroke();
}

// Whole seconds since the epoch, the unit in which the pane compares reply times.
int64_t wallNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

FolderPicker NewFolderPicker(std::shared_ptr<const folderSource> src,
                             std::optional<WorkspaceRetry> retry, daemon::Session session) {
  FolderPicker p;
  p.src = std::move(src);
  p.retry = std::move(retry);
  p.session = std::move(session);
  p.input = chrome::NewTextInput();
  p.input.Prompt = "";
  p.input.Placeholder = "Type a path, host:path, or @host";
  p.input.Styles.Focused.Placeholder = chrome::FaintStyle();
  p.input.Styles.Blurred.Placeholder = chrome::FaintStyle();
  (void)p.input.Focus();
  // Reads are given this context, and Close uses the stored cancel function to end them.
  auto [ctx, cancel] = WithCancel(Context::Background());
  p.readCtx = ctx;
  p.cancelReads = cancel;
  // Requests carry this number and their replies bring it back. A reply with another number is
  // dropped, so a picker never takes in answers meant for an earlier one.
  p.sessionsGeneration = chrome::nextPageGeneration();
  p.now = wallNow;
  p.rebuild();
  return p;
}

// The session made here carries only a workspace, enough to give the picker its starting folder.
// With browse set, move() asks for a new session instead of moving one.
FolderPicker NewFolderBrowser(std::shared_ptr<const folderSource> src, std::string folder,
                              std::string_view query) {
  daemon::Session s;
  s.Workspace = std::move(folder);
  FolderPicker p = NewFolderPicker(std::move(src), std::nullopt, std::move(s));
  p.browse = true;
  p.setQuery(query);
  return p;
}

void FolderPicker::SetSize(int width, int height) {
  Width = width;
  Height = height;
  // The width never drops below 1, even on a very narrow screen or before a real size is known.
  input.SetWidth(std::max(width - 8, 1));
}

// Cancelling alone is not enough, as a reply may already be on its way. The new generation makes
// Update ignore it.
void FolderPicker::Close() {
  if (cancelReads) cancelReads();
  sessionsGeneration = chrome::nextPageGeneration();
}

terminalui::Cmd FolderPicker::Init() {
  return terminalui::Batch({loadSessionsCmd(), loadHostsCmd(), fetch(), previewCmd()});
}

// Called when a move was turned down. Clearing moving gives the keys, the mouse and pasting back
// to the user, since all of them are ignored while it is set.
void FolderPicker::Refused(const Error& err) {
  moving = false;
  notice = err.Message();
}

std::vector<daemon::Session> FolderPicker::sessionsIn(std::string_view path) const {
  std::vector<daemon::Session> out;
  for (const daemon::Session& s : sessions) {
    if (s.Workspace == path) out.push_back(s);
  }
  return out;
}

// A folder row gets the sessions of exactly that folder; a host row gets those of every folder on
// the host. Both names pass through resolveHost before they are compared, so two names that
// resolve alike match. Sessions without a host in their workspace are passed over.
std::vector<daemon::Session> FolderPicker::sessionsFor(const folderRow& row) const {
  if (!row.hostRow) return sessionsIn(row.path);
  std::vector<daemon::Session> out;
  const std::string want = resolveHost(row.hostKey);
  for (const daemon::Session& s : sessions) {
    const std::string host = daemon::SplitLocation(s.Workspace).Host;
    if (!host.empty() && resolveHost(host) == want) out.push_back(s);
  }
  return out;
}

// ---- Update ----

terminalui::Cmd FolderPicker::Update(const terminalui::Msg& msg) {
  if (const auto* key = msg.As<cellvane::KeyPressEvent>()) return handleKey(key->Key());
  if (const auto* click = msg.As<cellvane::MouseClickEvent>()) {
    return handleMouseClick(click->Mouse());
  }
  if (const auto* wheel = msg.As<cellvane::MouseWheelEvent>()) {
    return handleMouseWheel(wheel->Mouse());
  }
  if (msg.Is<cellvane::PasteEvent>()) {
    if (moving) return {};
    return typed(msg);
  }
  if (const auto* m = msg.As<folderSessionsMsg>()) {
    if (m->Gen != sessionsGeneration) return {};
    sessionsLoading = false;
    // A failed load keeps the sessions already held. The stored error is also what enables ctrl+r
    // in handleKey.
    if (m->Err) {
      sessionsError = m->Err.Message();
      return {};
    }
    sessionsError.clear();
    sessions = m->Sessions;
    // The new list may hold other sessions in another order, so a position in the old one no
    // longer means anything.
    inSessions = false;
    for (const daemon::Session& s : sessions) {
      const std::string host = daemon::SplitLocation(s.Workspace).Host;
      // Labels taken from sessions only fill gaps, while those in hostsMsg overwrite. The host
      // list's label therefore wins whichever reply comes first.
      if (!host.empty() && !labels.contains(host)) {
        const std::string label = tuishared::sessionHost(s);
        if (!label.empty()) labels[host] = label;
      }
    }
    // For kind 2 the rows and the cursor stay as they are; for other kinds the selection is
    // dropped before the rows are built again.
    if (parseQuery(query()).kind != 2) {
      cursor = -1;
      rebuild();
    }
    return follow();
  }
  if (const auto* m = msg.As<hostsMsg>()) {
    // A failed host list is ignored without a notice, and the hosts known so far remain.
    if (m->Gen != sessionsGeneration || m->Err) return {};
    hosts = m->Hosts;
    for (const daemon::KnownHost& h : hosts) {
      if (!h.Label.empty()) labels[h.Host] = h.Label;
    }
    if (parseQuery(query()).kind != 2) rebuild();
    return follow();
  }
  bool handled = false;
  // An empty command is a valid result of a handled message, so the separate flag tells it apart
  // from a message that was not recognised.
  terminalui::Cmd cmd = handleAsyncMsg(msg, handled);
  if (handled) return cmd;
  return follow();
}

terminalui::Cmd FolderPicker::handleAsyncMsg(const terminalui::Msg& msg, bool& handled) {
  // Set at the start so that each early return counts as handled; only falling through to the end
  // clears it.
  handled = true;
  if (const auto* m = msg.As<folderListMsg>()) {
    if (m->Gen != sessionsGeneration) return {};
    // Errors are stored too, under the path that was asked for, so a listing that failed is also
    // on record.
    listings[m->Path] = folderListing{m->Err, m->Path, m->List};
    if (!m->Err) learnHome(m->Path, m->List.Path, m->List.Home);
    // A listing for a folder the user has since left is kept for later but does not disturb the
    // rows on screen.
    if (m->Path == listed) rebuild();
    return follow();
  }
  if (const auto* m = msg.As<folderRepoMsg>()) {
    if (m->Gen == sessionsGeneration) repos[m->Path] = m->Repo;
    return {};
  }
  if (const auto* m = msg.As<folderPreviewTickMsg>()) {
    if (m->Gen != sessionsGeneration) return {};
    const folderRow* row = highlighted();
    // The read starts only if the row is still highlighted when the tick arrives, so running the
    // cursor down a long list does not read each folder passed. An existing entry, loading or
    // done, also stops it.
    if (row == nullptr || row->path != m->Path || previews.contains(m->Path)) return {};
    // Marked before the command is returned, so a second tick for the same path finds the entry
    // and starts no second read.
    previews[m->Path].loading = true;
    return
        [src = src, ctx = readCtx, gen = sessionsGeneration, path = m->Path]() -> terminalui::Msg {
          folderPreviewMsg out;
          out.Gen = gen;
          out.Path = path;
          auto got = src->Preview(ctx, path);
          if (got.ok()) {
            out.Preview = std::move(*got);
          } else {
            out.Err = got.error();
          }
          return out;
        };
  }
  if (const auto* m = msg.As<folderPreviewMsg>()) {
    if (m->Gen != sessionsGeneration) return {};
    auto it = previews.find(m->Path);
    if (it == previews.end()) return {};
    it->second.loading = false;
    it->second.err = static_cast<bool>(m->Err);
    // After a failure the stored preview is emptied; the pane goes by err and shows its message
    // instead.
    it->second.preview = m->Err ? daemon::FolderPreview{} : m->Preview;
    return {};
  }
  if (const auto* m = msg.As<hostStatusMsg>()) {
    if (m->Gen != sessionsGeneration) return {};
    return probed(*m);
  }
  if (const auto* m = msg.As<hostPollMsg>()) {
    if (m->Gen != sessionsGeneration) return {};
    // Polling goes on only while the host is warming. Any other state lets the chain of polls end
    // here.
    if (probe(m->Host).State != "warming") return {};
    return
        [src = src, ctx = readCtx, gen = sessionsGeneration, host = m->Host]() -> terminalui::Msg {
          hostStatusMsg out;
          out.Gen = gen;
          out.Host = host;
          auto got = src->Host(ctx, host);
          if (got.ok()) {
            out.Status = std::move(*got);
          } else {
            out.Err = got.error();
          }
          return out;
        };
  }
  if (const auto* m = msg.As<connectTickMsg>()) {
    if (m->Gen != sessionsGeneration) return {};
    // Cleared before tick() is called, as the tick it stood for has now arrived. The frame count
    // is what animates the connecting face in hostPane.
    ticking = false;
    ++frame;
    return tick();
  }
  if (const auto* m = msg.As<hostSignedInMsg>()) {
    if (m->Gen != sessionsGeneration) return {};
    if (m->Err) {
      notice = "Signing in to " + hostLabel(m->Host) + " failed: " + m->Err.Message();
      return {};
    }
    // The entry is removed under both the given and the resolved name before warm is called for
    // the host again.
    warmed.erase(m->Host);
    warmed.erase(resolveHost(m->Host));
    return warm(m->Host);
  }
  handled = false;
  return {};
}

// ---- keys ----

std::pair<terminalui::Cmd, bool> FolderPicker::sessionKey(const std::string& key) {
  // The second value returned tells handleKey whether the key was used up. The list is fetched
  // anew on each key, so sessionCursor has to be checked against its present length.
  const folderRow* row = highlighted();
  const std::vector<daemon::Session> list =
      row ? sessionsFor(*row) : std::vector<daemon::Session>{};
  const int count = static_cast<int>(list.size());
  if (key == "up" || key == "ctrl+p") {
    sessionCursor = std::max(sessionCursor - 1, 0);
    return {{}, true};
  }
  if (key == "down" || key == "ctrl+n") {
    // With an empty list count - 1 is -1, and the outer max brings the cursor back to 0.
    sessionCursor = std::max(std::min(sessionCursor + 1, count - 1), 0);
    return {{}, true};
  }
  // Here esc only leaves the session list; a second esc, handled by handleKey, closes the picker.
  if (key == "left" || key == "esc") {
    inSessions = false;
    return {{}, true};
  }
  if (key == "enter") {
    if (sessionCursor >= 0 && sessionCursor < count) {
      return {send(FolderOpenSessionMsg{list[sessionCursor]}), true};
    }
    return {{}, true};
  }
  // Any other key leaves the list and is then handled as usual, so typing a letter goes straight
  // on into the path.
  inSessions = false;
  return {{}, false};
}

terminalui::Cmd FolderPicker::handleKey(const cellvane::Key& k) {
  // While a move is under way every key is ignored, including esc, until Refused clears the flag.
  if (moving) return {};
  const std::string key = keyName(k);
  // Retries only after a failed load, and not while a retry is running. Without an error the key
  // goes on to the handling below.
  if (key == "ctrl+r" && !sessionsError.empty()) {
    if (sessionsLoading) return {};
    sessionsLoading = true;
    return loadSessionsCmd();
  }
  if (inSessions) {
    auto [cmd, consumed] = sessionKey(key);
    if (consumed) return cmd;
  }
  const int count = static_cast<int>(rows.size());
  if (key == "up" || key == "ctrl+p") {
    // The cursor may be -1 for no selection. Up gives max(-2, 0) and down gives -1 + 1, so either
    // key then lands on the first row.
    cursor = std::max(cursor - 1, 0);
    return follow();
  }
  if (key == "down" || key == "ctrl+n") {
    cursor = std::max(std::min(cursor + 1, count - 1), 0);
    return follow();
  }
  if (key == "tab") {
    if (const folderRow* row = highlighted()) {
      // The trailing slash completes a folder so that typing can go on inside it. A host row's
      // path is used as it stands.
      setQuery(row->hostRow ? row->path : homed(row->path) + "/");
    }
    return follow();
  }
  if (key == "shift+tab") {
    setQuery(parentQuery());
    return follow();
  }
  if (key == "enter") {
    // Enter on a host row opens that host in the query; only on other rows, or with none
    // highlighted, does it choose a destination.
    if (const folderRow* row = highlighted(); row != nullptr && row->hostRow) {
      setQuery(row->path);
      return follow();
    }
    return move();
  }
  if (key == "right") {
    const folderRow* row = highlighted();
    const std::string value = input.Value();
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes. For "é", stored as C3
    // A9, the second byte masks to 80 and is skipped, giving 1. A byte count would put the end too
    // far right, and atEnd would fail for such paths.
    const int runes = static_cast<int>(std::count_if(value.begin(), value.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
    const bool atEnd = input.Position() >= runes;
    // Right enters the sessions only from the end of the text and only if there are some;
    // otherwise it moves the text cursor as usual.
    if (row != nullptr && atEnd && !sessionsFor(*row).empty()) {
      inSessions = true;
      sessionCursor = 0;
      return follow();
    }
    return typed(cellvane::KeyPressEvent{k});
  }
  if (key == "ctrl+l") {
    if (const folderRow* row = highlighted();
        row != nullptr && probe(row->hostKey).State == "needs_auth") {
      return signIn(row->hostKey);
    }
    return follow();
  }
  if (key == "esc" || key == "ctrl+c" || key == "ctrl+d") return send(FolderPickerCancelMsg{});
  return typed(cellvane::KeyPressEvent{k});
}

// Only a changed value clears the notice and rebuilds the rows, so moving the text cursor leaves
// both alone. The input's own command is passed on together with that of follow().
terminalui::Cmd FolderPicker::typed(const terminalui::Msg& msg) {
  const std::string before = input.Value();
  terminalui::Cmd own = input.Update(msg);
  if (input.Value() != before) {
    notice.clear();
    rebuild();
  }
  return terminalui::Batch({std::move(own), follow()});
}

// ---- mouse ----

terminalui::Cmd FolderPicker::handleMouseClick(const cellvane::Mouse& m) {
  if (moving || m.Button != cellvane::MouseLeft) return {};
  if (inside(listBounds, m.X, m.Y)) {
    auto it = listHits.find(m.Y - listBounds.Min.Y);
    // listHits describes the last drawing, and rows may have become shorter since then, so the
    // index is checked before use.
    if (it != listHits.end() && it->second < static_cast<int>(rows.size())) {
      cursor = it->second;
      inSessions = false;
      return follow();
    }
    return {};
  }
  if (inside(detailBounds, m.X, m.Y)) {
    auto it = sessionHits.find(m.Y - detailBounds.Min.Y);
    const folderRow* row = highlighted();
    if (it == sessionHits.end() || it->second.empty() || row == nullptr) return {};
    const std::vector<daemon::Session> list = sessionsFor(*row);
    // Looks the session up by ID because the list may have changed since it was drawn. If the ID
    // is gone, the click does nothing.
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].ID == it->second) {
        sessionCursor = static_cast<int>(i);
        inSessions = true;
        break;
      }
    }
  }
  return {};
}

terminalui::Cmd FolderPicker::handleMouseWheel(const cellvane::Mouse& m) {
  if (moving) return {};
  if (m.Button != cellvane::MouseWheelUp && m.Button != cellvane::MouseWheelDown) return {};
  const bool up = m.Button == cellvane::MouseWheelUp;
  if (!inside(detailBounds, m.X, m.Y)) {
    // Outside the detail pane the wheel acts as the up and down keys. Without leaving the sessions
    // first, handleKey would pass the key to sessionKey and move the wrong cursor.
    inSessions = false;
    cellvane::KeyPressEvent key;
    key.Code = up ? cellvane::KeyUp : cellvane::KeyDown;
    return Update(key);
  }
  const folderRow* row = highlighted();
  if (row == nullptr) return {};
  const int count = static_cast<int>(sessionsFor(*row).size());
  if (count == 0) return {};
  // The first turn over the pane enters the list at its first session; later turns move by one and
  // stop at the ends.
  if (inSessions) {
    sessionCursor = std::clamp(sessionCursor + (up ? -1 : 1), 0, count - 1);
  } else {
    sessionCursor = 0;
  }
  inSessions = true;
  return {};
}

// ---- choosing ----

terminalui::Cmd FolderPicker::move() {
  const std::string place = target();
  if (place.empty()) return {};
  const std::string host = daemon::SplitLocation(place).Host;
  const daemon::HostStatus state = probe(host);
  // The host's state is tested before the choice of mode, so a new session in browse mode is held
  // back by the same conditions as a move.
  if (state.State == "unreachable" || state.State == "unsupported") {
    std::string detail = state.Detail;
    if (detail.empty()) {
      detail = state.State;
      std::replace(detail.begin(), detail.end(), '_', ' ');
    }
    notice = hostLabel(host) + ": " + detail;
    return {};
  }
  if (state.State == "needs_auth") {
    notice = "Sign in to " + hostLabel(host) + " first · ctrl+l";
    return {};
  }
  if (browse) return send(FolderNewSessionMsg{place});
  // Choosing the folder the session is already in just closes the picker, unless a retry is
  // pending, which has to go through even for the same place.
  if (place == session.Workspace && !retry) return send(FolderPickerCancelMsg{});
  // A place that names a host is not moved to from here; the message hands it and the retry over
  // to the question about moving to another machine.
  if (tuishared::splitHost(place).Named) return send(cdAskMsg{retry, place});
  // Set before the command is returned, so no key or click can start a second move while the first
  // is pending.
  moving = true;
  notice.clear();
  return moveCmd(session.Workspace, place, src, session.ID, retry);
}

}  // namespace veltra::folders
