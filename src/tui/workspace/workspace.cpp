// The workspace record: construction, the screen table, the questions the
// Client asks, notices and the pane activity.
#include "tui/workspace/workspace.hpp"
#include "tui/transcript/marks.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "cellvane/events.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/guides.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/client/bind.hpp"
#include "tui/shared/terminal_prefs.hpp"
#include "tui/workspace/detail/messages.hpp"
#include "tui/workspace/pane_reports.hpp"

namespace veltra::workspace {

using terminalclient::Received;
using terminalclient::Screen;
using terminalclient::ScreenTable;

namespace {

// Starts at 0 while the first number given out is 1, so a generation still at 0 matches none of
// them.
std::atomic<int64_t> generations{0};

// A drawn screen of exactly height lines (at least 1): blank lines go in
// before its last line, the footer; a screen too tall loses lines above it.
std::string fitToHeight(std::string_view text, int height) {
  // Example: a, b, footer at height 5 becomes a, b, two blank lines, footer; a, b, c, footer at
  // height 3 becomes a, b, footer.
  std::vector<std::string_view> lines = terminalui::SplitLines(text);
  const size_t want = static_cast<size_t>(std::max(height, 1));
  const std::string_view last = lines.empty() ? std::string_view() : lines.back();
  if (!lines.empty()) lines.pop_back();
  // Room is kept for the footer: at height 1 or less the body shrinks to nothing and the footer
  // alone is left.
  lines.resize(want - 1 < lines.size() ? want - 1 : lines.size());
  while (lines.size() < want - 1) lines.emplace_back();
  lines.push_back(last);
  std::string out;
  // Breaks go between lines only; one at the end would count as a further row.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  return out;
}

}  // namespace

// fetch_add returns the value before the addition, hence the + 1. Relaxed order is enough, because
// the numbers need only be unique and guard no other data.
int64_t NextGeneration() { return generations.fetch_add(1, std::memory_order_relaxed) + 1; }

std::string stripPrivateMarks(std::string_view text) { return transcript::stripPrivateMarks(text); }

std::unique_ptr<Workspace> Workspace::NewWorkspace(std::shared_ptr<daemon::Connection> conn,
                                                   std::optional<daemon::Session> selected,
                                                   std::string workspace, bool loginRequired,
                                                   BrowserOpener openBrowser, StartRecord start) {
  if (!conn) {
    std::fputs("tui.NewWorkspace requires a daemon connection\n", stderr);
    std::abort();
  }
  // The constructor is private, which std::make_unique could not call.
  std::unique_ptr<Workspace> w(new Workspace());
  w->Conn = std::move(conn);
  w->Profiles = start.Settings.Profiles;
  // Set before applySessionList, which brings the active session in step with its listed copy.
  w->ActiveSession = std::move(selected);
  w->WorkspaceDir = std::move(workspace);
  w->openBrowser = std::move(openBrowser);
  w->Tick = [](terminalui::Clock::duration d,
               std::function<terminalui::Msg(terminalui::Clock::time_point)> fn) {
    return terminalui::Tick(d, std::move(fn));
  };
  w->SessionPicker = NewSessionViewer(w->WorkspaceDir);
  w->SessionPicker.Fetch = sessions::HistoryFetch(w->Conn);

  const daemon::SessionFilter saved = tuishared::CurrentTerminalPrefs().SavedSessionFilter();
  w->SessionPicker.Filter = saved.Chips(daemon::SessionFilter{});
  // The list handed over in start counts as loaded under the saved filter, so relistForFilter has
  // something to compare later changes with.
  w->listedFilter = saved;
  w->SettingsETags = start.Settings.ETags;
  w->applySessionList(std::move(start.Sessions));
  // Has to be in place before newChatModel below, which copies the assistant's name and the
  // display flags from it.
  w->UI = start.Settings.UI;
  w->titleMode = windowTitleMode();

  w->Login = w->newLoginPage("");
  w->PersonaPicker = terminalclient::NewPickerModel("Personas", {}, true, "");

  // A required login wins over a selected session. ActiveSession is then set while no chat is
  // built, which is why other methods test Chat.Built() as well as sessionActive().
  if (loginRequired) {
    w->State = terminalclient::Route::Login;
  } else if (w->ActiveSession) {
    w->State = terminalclient::Route::Chat;
    w->Chat = w->newChatModel(*w->ActiveSession);
  } else {
    w->State = terminalclient::Route::Sessions;
  }
  // The screens capture this pointer. The workspace lives on the heap and cannot be copied, so its
  // address holds for as long as it lives.
  w->mount();
  return w;
}

std::unique_ptr<Workspace> Workspace::NewLoginWorkspace(std::shared_ptr<daemon::Connection> conn,
                                                        std::string workspace, std::string setup,
                                                        BrowserOpener openBrowser,
                                                        daemon::Settings settings) {
  StartRecord start;
  start.Settings = std::move(settings);
  // Passes false for loginRequired, so NewWorkspace starts on the sessions screen; the route is
  // then changed to the login page by hand.
  auto w = NewWorkspace(std::move(conn), std::nullopt, std::move(workspace), false,
                        std::move(openBrowser), std::move(start));
  w->State = terminalclient::Route::Login;
  w->StandaloneLogin = true;
  (void)w->Login.Close();  // nothing ran on the first page yet
  // Assigned to the same member, so the screen table that mount has built need not be built again.
  w->Login = w->newLoginPage(setup);
  return w;
}

Workspace::~Workspace() = default;

// The functions look up Chat when they are called, so a chat replaced later is served by the same
// table entry.
Screen Workspace::chatScreen() {
  Screen s;
  s.Keys = [this](int width, const chrome::FooterRenderer& footer) {
    return Chat.Keys(width, footer);
  };
  s.Draw = [this](const chrome::FooterRenderer& footer) { return Chat.ViewWithFooter(footer); };
  s.Input = [this](const terminalui::Msg& msg) { return chatInput(msg); };
  s.Resize = [this](int width, int height) {
    // A resize can arrive before there is a chat, and is then passed over.
    if (sessionActive() && Chat.Built()) Chat.SetSize(width, height);
  };
  return s;
}

// Adds the workspace's own notices to the page before it is laid out, so they take part in its
// height. The filter overlay goes over the finished text.
std::string Workspace::sessionsPageWithFooter(const chrome::FooterRenderer& footer) {
  chrome::Page page = SessionPicker.PageWithFooter(footer);
  for (const chrome::Notice& n : WorkspaceNotices.Items) {
    page.Notices.push_back(
        (n.Error ? chrome::FailureStyle() : chrome::FaintStyle()).Render(n.Message));
  }
  return SessionPicker.filterOverlay(page.Render(Width, Height, chrome::pageTheme()));
}

Screen Workspace::sessionsScreen() {
  Screen s = terminalclient::BindPage(SessionPicker);
  // The bound page would be drawn without the workspace's notices, so Draw takes its place.
  s.Page = nullptr;
  s.Draw = [this](const chrome::FooterRenderer& footer) { return sessionsPageWithFooter(footer); };
  // A key or a paste may change the search's session terms, and so the
  // filter the list was loaded under.
  s.Input = [this, input = std::move(s.Input)](const terminalui::Msg& msg) {
    // The page's own handler runs first, so that relistForFilter sees the filter as the key or
    // paste left it.
    terminalui::Cmd cmd = input(msg);
    if (!msg.Is<cellvane::KeyPressEvent>() && !msg.Is<cellvane::PasteEvent>()) return cmd;
    return terminalui::Batch({cmd, relistForFilter()});
  };
  return s;
}

Screen Workspace::personaScreen() {
  Screen s;
  s.Keys = [this](int width, const chrome::FooterRenderer& footer) {
    return personaPickerKeys(width, footer);
  };
  s.Draw = [this](const chrome::FooterRenderer& footer) {
    // The picker's text may be shorter or taller than the window; fitting it keeps the footer on
    // the last row.
    return fitToHeight(personaPickerView(footer), Height);
  };
  s.Input = [this](const terminalui::Msg& msg) { return personaPickerInput(msg); };
  s.Resize = [this](int width, int height) { PersonaPicker.SetSize(width, height); };
  return s;
}

// Fills the table by route number and hands it to a new Client. A new route needs its line here.
void Workspace::mount() {
  using terminalclient::BindPage;
  ScreenTable t;
  auto at = [&t](terminalclient::Route r) -> Screen& { return t[static_cast<size_t>(r)]; };
  at(terminalclient::Route::Chat) = chatScreen();
  at(terminalclient::Route::Sessions) = sessionsScreen();
  at(terminalclient::Route::ModelPicker) = BindPage(ModelPicker);
  at(terminalclient::Route::ExtensionPicker) = BindPage(ExtensionPicker);
  at(terminalclient::Route::TreePicker) = BindPage(TreePicker);
  at(terminalclient::Route::ContextInspector) = BindPage(ContextInspector);
  at(terminalclient::Route::DeclaredPage) = BindPage(PageView);
  at(terminalclient::Route::Login) = BindPage(Login);
  at(terminalclient::Route::CapabilityPage) = BindPage(CapabilityPage);
  at(terminalclient::Route::Webhooks) = BindPage(WebhooksPage);
  at(terminalclient::Route::Discord) = BindPage(DiscordPage);
  at(terminalclient::Route::Configuration) = BindPage(ConfigPage);
  // The agents screen draws itself.
  at(terminalclient::Route::Agents) = agents::Bind(Agents);
  Screen folders = BindPage(FolderPickerPage);
  folders.Page = nullptr;
  // Width and Height are read at each drawing, so a later Size needs no rebinding.
  folders.Draw = [this](const chrome::FooterRenderer& footer) {
    return FolderPickerPage.PageWithFooter(footer).Render(Width, Height, chrome::pageTheme());
  };
  at(terminalclient::Route::FolderPicker) = std::move(folders);
  at(terminalclient::Route::Quota) = BindPage(Quota);
  at(terminalclient::Route::Usage) = BindPage(Usage);
  at(terminalclient::Route::SettingsIndex) = BindPage(SettingsIndex);
  at(terminalclient::Route::PersonaPicker) = personaScreen();
  at(terminalclient::Route::PersonasPage) = BindPage(PersonasPage);
  // Comes last, since the table is moved into the Client. pageTheme is passed as a function, not
  // as a theme computed now.
  ClientModel = std::make_unique<terminalclient::Client>(*this, std::move(t), chrome::pageTheme);
}

// Gives the client one level down, or null without an attached workspace; innermost instead
// follows the chain to its end.
terminalclient::Client* Workspace::Attached() const {
  return attachedTo != nullptr ? attachedTo->ClientModel.get() : nullptr;
}

std::vector<chrome::Hint> Workspace::DialogHints() const {
  // The terms box and the side-question panel bring their hints with
  // their own screens; the move dialog keeps the hints it drew last.
  if (cd && !cd->hidden) return cd->mouseHints;
  return {};
}

terminalclient::DialogKey Workspace::DialogShortcut(int x, int y) const {
  if (!cd || cd->hidden) return {};
  // The dialog is laid out again with the size Overlay uses, so the pointer is matched against the
  // same layout that was drawn.
  const chrome::DialogHit hit =
      chrome::dialogShortcut(cd->view(Width, Height), cd->mouseHints, Width, Height, x, y);
  return {hit.Key, hit.Column};
}

bool Workspace::PointerModal() const {
  if (cd && !cd->hidden) return true;
  // A modal of the chat counts only while the chat is on screen; one left open behind another
  // route does not hold the pointer.
  if (State == terminalclient::Route::Chat && Chat.ModalOpen()) return true;
  return false;
}

// Works from the bottom layer up: marks are stripped first, the login page's overlay comes next
// and the move dialog goes on top. The chat's text keeps its marks here.
std::string Workspace::Overlay(std::string text) const {
  if (State != terminalclient::Route::Chat) text = stripPrivateMarks(text);
  // The login page's terms box is drawn over the page.
  if (State == terminalclient::Route::Login) text = Login.Overlay(text);
  if (cd && !cd->hidden) {
    text = chrome::Dialog(text, cd->view(Width, Height), Width, Height, chrome::FaintStyle());
  }
  return text;
}

// Only records the size for the drawing functions that read it; a page's own layout changes
// through its screen's Resize.
void Workspace::Size(int width, int height) {
  Width = width;
  Height = height;
}

// Both commands go out together, so the first screen does not wait for the sign-ins; their terms
// arrive later through handleTerms.
terminalui::Cmd Workspace::Start() { return terminalui::Batch({loadTermsCmd(), initScreen()}); }

std::string Workspace::WindowTitle() const {
  return windowTitle(titleMode, ActiveSession ? &*ActiveSession : nullptr);
}

void Workspace::AddNotice(std::string_view text) {
  // With a session selected but no chat built, the notice stays with the workspace until
  // newChatModel hands it on.
  if (sessionActive() && Chat.Built()) {
    Chat.AddNotice(text);
    return;
  }
  WorkspaceNotices.AddNotice(text);
}

void Workspace::AddError(std::string_view text) {
  if (sessionActive() && Chat.Built()) {
    Chat.AddError(text);
    return;
  }
  WorkspaceNotices.AddError(text);
}

void Workspace::ClearNotices() {
  WorkspaceNotices.Clear();
  if (sessionActive() && Chat.Built()) Chat.ClearNotices();
}

ChatModel Workspace::newChatModel(const daemon::Session& session) {
  ChatModel c = chat::NewChatModel(session, daemon::NewChatClient(Conn, session.ID));
  // A context window of 0 means none is known, and the chat keeps its own state.
  if (session.ContextWindow) c.SetWindow(session.ContextWindow, session.Model);
  if (auto it = pendingBySession.find(session.ID); it != pendingBySession.end()) {
    c.AdoptPending(it->second.users, it->second.continuations);
    // Parked intents are handed over once: left in the map, they would be adopted again by the
    // next chat built for this session.
    pendingBySession.erase(it);
  }
  // Starts from the chat's own flags, so those not set here keep their values.
  DisplayFlags flags = c.Flags();
  flags.AssistantName = UI.AssistantName;
  flags.Thinking = UI.Thinking;
  flags.Tools = UI.Tools;
  c.SetFlags(flags);
  c.AdoptNotices(WorkspaceNotices);
  // Cleared only after the chat has adopted them, so each notice shows in one place.
  WorkspaceNotices.Clear();
  c.SetGraphemes(Graphemes);
  std::function<void(const std::string&)> browser;
  // An empty opener leaves browser empty too. Wrapped in a lambda it would look usable and throw
  // when called.
  if (openBrowser) {
    browser = [opener = openBrowser](const std::string& url) { opener(url); };
  }
  c.SetArtifactAccess(Conn, std::move(browser));
  // Asks termsFor at each call, so sign-ins loaded later and terms dismissed in another chat
  // count. The chat is kept inside this workspace, which keeps the captured pointer valid.
  c.SetTermsSource([this](std::string_view profile) { return termsFor(profile); });
  return c;
}

// Follows attachedTo to the last workspace, the one the user is really working in; without an
// attachment that is this one.
const Workspace& Workspace::innermost() const {
  const Workspace* w = this;
  while (w->attachedTo != nullptr) w = w->attachedTo;
  return *w;
}

// The two parts come from different places: the state from the innermost workspace, the session
// from this one. While a remote workspace is attached, its activity is therefore reported with an
// empty session.
workspace::PaneActivity Workspace::PaneActivity() const {
  workspace::PaneActivity a;
  a.SessionID = LocalSessionID();
  const Workspace& w = innermost();
  // Tested before the session, because a login page waits for the user even when a session is
  // already selected.
  if (w.State == terminalclient::Route::Login) {
    a.State = "blocked";
  } else if (!w.sessionActive()) {
    a.State = "idle";
  } else {
    a.State = w.Chat.Activity();
  }
  return a;
}

std::string Workspace::LocalSessionID() const {
  // While attached, the chat in use belongs to the remote daemon, so the session still held here
  // is not reported as open.
  if (attachedTo != nullptr || !ActiveSession) return "";
  return ActiveSession->ID;
}

}  // namespace veltra::workspace
