// Construction and tear-down of the chat, its generation and its notices.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "daemon/sessions/session_config.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chat/detail/stream_task.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chat {

// Gives strictly rising values within the process, even from several threads, when the clock
// stands still or steps back: after 100, a wall time of 100 gives 101 and then one of 90 gives
// 102.
int64_t newGeneration() {
  static std::atomic<int64_t> last{0};
  const int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  int64_t prev = last.load();
  int64_t next = 0;
  do {
    next = std::max(wall, prev + 1);
  } while (!last.compare_exchange_weak(prev, next));
  return next;
}

namespace {

void setupComposer(terminalui::TextArea& ta) {
  // Later rows get two spaces, the width of the first row's prompt, so that the text lines up.
  ta.SetPromptFunc(2, [](int row) { return row == 0 ? std::string("› ") : std::string("  "); });
  ta.SetHeight(6);
  terminalui::TextAreaKeyMap keys;
  keys.InsertNewline = {"enter", "ctrl+m", "alt+enter", "shift+enter"};
  keys.WordBackward = {"alt+left", "alt+b", "ctrl+left"};
  keys.WordForward = {"alt+right", "alt+f", "ctrl+right"};
  ta.KeyMap = std::move(keys);
  // Both states share these two styles, so losing focus does not recolour the prompt or the
  // placeholder.
  for (terminalui::TextAreaStateStyle* st : {&ta.Styles.Focused, &ta.Styles.Blurred}) {
    st->Prompt = chrome::BrandStyle();
    st->Placeholder = chrome::FaintStyle();
  }
  ta.Styles.Cursor.Color.reset();
  ta.Styles.Cursor.Blink = false;
  (void)ta.Focus();
}

// A non-empty label takes precedence over the host in the workspace. Without either the result is
// empty, and offerSignIn then falls back to the host in the status.
std::string hostOf(const daemon::Session& s) {
  if (s.Location.Label && !s.Location.Label->empty()) return *s.Location.Label;
  return daemon::SplitLocation(s.Workspace).Host;
}

}  // namespace

ChatModel NewChatModel(const daemon::Session& session, std::shared_ptr<daemon::ChatClient> client) {
  // A missing client is a programming error and ends the process here, before anything is built.
  if (!client) {
    std::fputs("tui.NewChatModel: nil client\n", stderr);
    std::abort();
  }
  chatRecord c;
  setupComposer(c.TextArea);
  c.History = std::make_shared<transcript::BoundedHistory>(500, 2097152);
  auto [ctx, cancel] = WithCancel(Context::Background());
  c.streamCtx = std::move(ctx);
  // Kept for Close, which ends the context that commands such as hostAuthCmd have captured.
  c.streamCancel = std::move(cancel);
  c.eventChan = std::make_shared<detail::deliveryQueue>(detail::kQueueCapacity);
  // Commands carry this number along, and offerSignIn and direnvAnswered drop results whose number
  // differs, so an earlier chat on the same session cannot change this one.
  c.Generation = newGeneration();
  c.SessionID = session.ID;
  c.AgentName = session.AssistantName.empty() ? "veltra" : session.AssistantName;
  c.Workspace = session.Workspace;
  c.Host = hostOf(session);
  c.Model = session.Model;
  c.CyberAccess = session.CyberAccess;
  c.Effort = session.Effort;
  c.Fast = session.Fast;
  c.Provider = session.Provider;
  c.Glances = session.Glances;
  // The chat holds its own constant copies, so they do not depend on the caller's session. If both
  // are set, movedRows shows the finished move.
  if (session.Moved) c.moved = std::make_shared<const daemon::SessionMoved>(*session.Moved);
  if (session.MovePending) {
    c.movePending = std::make_shared<const daemon::SessionMovePending>(*session.MovePending);
  }
  c.Renderer.Workspace = session.Workspace;
  c.btw.exchange = session.SideQuestion;
  c.client = std::move(client);
  return ChatModel(std::move(c));
}

void chatRecord::Close() {
  terminalClipboard.clear();
  // Once: a chat closed again cancels nothing twice.
  if (std::function<void()> cancel = std::exchange(streamCancel, nullptr)) cancel();
}

void chatRecord::AddNotice(std::string_view text) {
  if (text.empty()) return;
  if (Notices.AddNotice(text)) syncViewportHeight();
}

void chatRecord::AddError(std::string_view text) {
  if (text.empty()) return;
  if (Notices.AddError(text)) syncViewportHeight();
}

// Keeps at most one notice of this kind: new text replaces the old notice, and empty text removes
// it.
void chatRecord::showUnreadableHistory(std::string_view text) {
  auto& items = Notices.Items;
  const auto shown = std::find_if(items.begin(), items.end(), [](const chrome::Notice& n) {
    return n.Kind == kUnreadableHistoryNotice;
  });
  if (shown == items.end() && text.empty()) return;
  if (shown != items.end()) {
    // The stored message is compared with the cleaned form of text; an unchanged notice keeps its
    // place and causes no new layout.
    if (!text.empty() && shown->Message == chrome::Safe(text)) return;
    items.erase(shown);
  }
  if (!text.empty()) (void)Notices.add(kUnreadableHistoryNotice, text, true);
  syncViewportHeight();
}

void chatRecord::ClearNotices() {
  // Once the stream has stopped, the notices stay on screen.
  if (streamStopped || Notices.Items.empty()) return;
  Notices.Clear();
  syncViewportHeight();
}

// The order decides. Something the user must answer reads "blocked" even when the stream has
// stopped, and a status with no phase, running or idle value reads "unknown", not "idle".
std::string chatRecord::activity() const {
  if (terms || !direnvAsk.empty() || hostAuth) return "blocked";
  if (streamStopped) return "unknown";
  if (!Status.Phase && !Status.Running && !Status.Idle) return "unknown";
  bool pending = false;
  // Expired turns do not count, so one left in the list cannot keep the chat "working".
  for (const PendingUserTurn& p : pendingUsers) pending = pending || !p.Expired;
  const bool working = Status.Running || isSending || pending || backgroundJobCount() > 0;
  return working ? "working" : "idle";
}

}  // namespace veltra::chat
