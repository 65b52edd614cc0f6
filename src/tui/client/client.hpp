// The terminal client's event-loop model. A Client holds the table of the
// client's 19 screens, one per Route, and a Workspace: the root model that
// holds every page model, knows which route is current and sees every routed
// event first. The Client does what no single screen can do by itself:
//
// - it keeps a margin around the screen (2 columns on each side from 40
//   columns on, 1 row above and below from 16 rows on) and moves mouse
//   positions into content coordinates;
// - it turns the wheel into Up and Down key presses on list pages, and
//   scrolls a page's detail pane when the wheel is turned over it;
// - it turns clicks on list rows, footer key hints and dialog buttons into
//   the key presses they stand for, so list pages handle keys only;
// - it shows and drives the F1 shortcut menu;
// - it plays a short entrance effect on the title line when a page opens;
// - it composes the frame: the current screen, the workspace's overlay, the
//   shortcut menu and the margins.
//
// A workspace may have another Client attached (the client of a remote
// workspace). The innermost attached client is the visible one: it is drawn
// and it receives clicks and menu choices; everything else still enters
// through the outer client, and the workspace passes it on with Dispatch.
//
// Everything runs on the event loop's one thread.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cellvane/events.hpp"
#include "cellvane/geometry.hpp"
#include "terminalui/animation.hpp"
#include "terminalui/command.hpp"
#include "terminalui/program.hpp"
#include "terminalui/view.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"

namespace veltra::terminalclient {

// The index of a screen in the table; the workspace reports only these.
enum class Route : int {
  Chat = 0,
  Sessions = 1,
  ModelPicker = 2,
  ExtensionPicker = 3,
  TreePicker = 4,
  ContextInspector = 5,
  DeclaredPage = 6,
  Login = 7,
  CapabilityPage = 8,
  Webhooks = 9,
  Discord = 10,
  Configuration = 11,
  Agents = 12,
  FolderPicker = 13,
  Quota = 14,
  Usage = 15,
  SettingsIndex = 16,
  PersonaPicker = 17,
  PersonasPage = 18,
};
inline constexpr int kRouteCount = 19;

// Whether the wheel reaches the route's screen as Up and Down key presses:
// every route but the chat, sessions, agents and folder picker, which
// scroll by themselves.
bool WheelAsKeys(Route route);

// One screen of the table. The workspace sets Keys, Input, Resize and one
// of Page and Draw for every route. A screen draws its footer through the
// renderer it is given; that is how the client learns where the footer's
// key hints lie.
struct Screen {
  // The screen's key hints rendered through the renderer at the width.
  std::function<std::string(int width, const chrome::FooterRenderer& footer)> Keys;
  // The screen as a page, which the client lays out; unset for a drawn
  // screen.
  std::function<chrome::Page(const chrome::FooterRenderer& footer)> Page;
  // The whole screen; used only when Page is unset.
  std::function<std::string(const chrome::FooterRenderer& footer)> Draw;
  // An event routed to the screen.
  std::function<terminalui::Cmd(const terminalui::Msg& msg)> Input;
  // The size of the content area.
  std::function<void(int width, int height)> Resize;
};

using ScreenTable = std::array<Screen, kRouteCount>;

class Client;

// The hint key under a click on the pointer dialog and the column inside
// that key; an empty Key when the click is on none.
struct DialogKey {
  std::string Key{};
  int Offset = 0;
  friend bool operator==(const DialogKey&, const DialogKey&) = default;
};

// What the workspace made of an event: a handled event goes no further.
struct Received {
  bool Handled = false;
  terminalui::Cmd Cmd{};
};

// What the client asks of the root model.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // The client of an attached workspace, or null.
  virtual Client* Attached() const = 0;
  // The key hints of the dialog that holds the pointer; the footer shows
  // them instead of the screen's while PointerModal.
  virtual std::vector<chrome::Hint> DialogHints() const = 0;
  // For a click at content position (x, y) on that dialog.
  virtual DialogKey DialogShortcut(int x, int y) const = 0;
  // A drawn screen's final form: whatever lies over it, marks meant only
  // for the chat removed.
  virtual std::string Overlay(std::string text) const = 0;
  // True while a dialog holds the pointer: clicks go to DialogShortcut,
  // wheel turns never scroll a detail pane, the footer shows DialogHints.
  virtual bool PointerModal() const = 0;
  // Sees every dispatched event before the screens.
  virtual Received Receive(const terminalui::Msg& msg) = 0;
  // The current screen.
  virtual terminalclient::Route Route() const = 0;
  // The size of the content area.
  virtual void Size(int width, int height) = 0;
  // The loop's first command.
  virtual terminalui::Cmd Start() = 0;
  // The terminal window's title.
  virtual std::string WindowTitle() const = 0;
};

// The page chrome for screens laid out from a Page.
using ThemeFunc = std::function<chrome::Chrome()>;

class Client final : public terminalui::Model {
 public:
  // workspace must outlive the client. Every screen of the table has its
  // Keys, Input, Resize and one of Page and Draw. The client starts with
  // the focus and everything else at zero.
  Client(Workspace& workspace, ScreenTable screens, ThemeFunc theme);
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The workspace's Start.
  terminalui::Cmd Init() override;
  // One event of the runtime: margins, focus, the entrance's frames, F1,
  // the shortcut menu, detail scrolling and clicks are handled here; the
  // rest goes to Dispatch.
  terminalui::Cmd Update(const terminalui::Msg& msg) override;
  // The composed frame.
  terminalui::View View() const override;
  // An event past the client's own handling: the wheel as keys on list
  // pages, then the workspace's Receive, then a window size to every screen
  // or any other event to the current screen's Input. The workspace calls
  // it on an attached client to pass events on.
  terminalui::Cmd Dispatch(const terminalui::Msg& msg);

  // State read by the workspace and by tests.
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Side() const { return side_; }
  int Top() const { return top_; }
  bool Focused() const { return focused_; }
  bool KeysOpen() const { return keysOpen_; }
  int KeysSelected() const { return keysSelected_; }
  int KeysOffset() const { return keysOffset_; }
  int DetailOffset() const { return detailOffset_; }
  cellvane::Rectangle DetailBounds() const { return detailBounds_; }
  bool EntranceRunning() const { return entrance_.Running(); }
  double EntranceValue() const { return entrance_.Value(); }
  const std::vector<chrome::FooterSpan>& FooterSpans() const { return footerSpans_; }

 private:
  struct normalized;
  struct menuChoice;

  const Screen* screenAt(Route route) const;
  const Client& visible() const;
  Client& visible();
  normalized normalizeEvent(const terminalui::Msg& msg);
  std::optional<terminalui::Cmd> updateShortcutMenu(const terminalui::Msg& msg);
  std::optional<terminalui::Cmd> handleLeftClick(Client& v, cellvane::Position at);
  chrome::ShortcutMenu shortcutMenu() const;
  terminalui::Cmd runShortcut(const std::string& key, int offset);
  terminalui::View contentView() const;
  std::string keys(const chrome::FooterRenderer& footer) const;
  std::vector<chrome::Hint> shortcuts() const;
  std::optional<cellvane::KeyPressEvent> footerKey(int column) const;
  std::vector<std::string> scrolledDetail(const chrome::Rows& detail, int width, int height) const;

  // The last frame, kept only while the entrance runs; cleared by every
  // dispatched event.
  mutable std::optional<terminalui::View> painted_;
  // The clickable key spans of the footer drawn in the current frame.
  mutable std::vector<chrome::FooterSpan> footerSpans_;
  // The row map of the list drawn in the current frame.
  mutable std::shared_ptr<chrome::RowPick> rowPick_;
  ThemeFunc theme_;
  Workspace& workspace_;
  ScreenTable screens_;
  terminalui::Animation entrance_;
  int width_ = 0;
  int height_ = 0;
  int side_ = 0;
  int top_ = 0;
  // Where the current page drew its detail pane (all zero for none), the
  // rows it is scrolled by, and the route they belong to.
  mutable cellvane::Rectangle detailBounds_{};
  mutable int detailOffset_ = 0;
  mutable Route detailRoute_ = Route::Chat;
  mutable int keysOffset_ = 0;
  mutable int keysSelected_ = 0;
  bool keysOpen_ = false;
  bool focused_ = true;
};

// The key press a hint key stands for at a column offset inside its label
// ("ctrl+r" is Ctrl+R, "shift+tab" Tab with Shift); none for a modifier word
// other than ctrl, alt and shift, or a name of several characters that is
// not a named key. Names are lower-cased first, so a hint "K" presses the
// key k with the text k: a screen must not bind K and k to different
// actions.
std::optional<cellvane::KeyPressEvent> ShortcutKey(std::string_view key, int offset);

}  // namespace veltra::terminalclient
