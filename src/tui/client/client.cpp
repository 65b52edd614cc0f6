/*
 * Carries each runtime event from raw terminal coordinates to the current screen and composes the
 * frame that comes back. Update first normalizes the event, then offers it in turn to F1, the
 * shortcut menu, the detail pane and the click handling, and only what is left reaches Dispatch.
 * Drawing feeds back into input: contentView records where the footer keys, list rows and detail
 * pane lie, and the next click or wheel turn is resolved against those records, so Dispatch drops
 * the key and row maps until a new frame is drawn. Clicks that stand for keys come back in as key
 * presses through Update or Dispatch.
 */
#include "tui/client/client.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/utf8.hpp"
#include "terminalui/text.hpp"

namespace veltra::terminalclient {

namespace {

using cellvane::KeyPressEvent;
using terminalui::Cmd;
using terminalui::Msg;

// At 24 frames a second, 180 ms give about four frames.
constexpr auto kEntranceDuration = std::chrono::milliseconds(180);
constexpr int kEntranceFPS = 24;
// Rows a wheel notch scrolls a detail pane, and entries it moves the menu.
constexpr int kWheelStep = 3;

// The screen's input with every mouse report moved by (-dx, -dy).
template <typename M>
Msg shifted(const M& m, int dx, int dy) {
  // With margins of 2 and 1, a report at (5, 3) becomes (3, 2). Positions inside the margin come
  // out negative or past the content size; the caller decides what to do with them.
  M out = m;
  out.X -= dx;
  out.Y -= dy;
  return out;
}

const cellvane::Mouse* mouseOf(const Msg& msg) {
  if (const auto* m = msg.As<cellvane::MouseClickEvent>()) return m;
  if (const auto* m = msg.As<cellvane::MouseReleaseEvent>()) return m;
  if (const auto* m = msg.As<cellvane::MouseWheelEvent>()) return m;
  if (const auto* m = msg.As<cellvane::MouseMotionEvent>()) return m;
  return nullptr;
}

// Half-open on both axes, so an all-zero rectangle contains no point and a page without a detail
// pane never takes the wheel.
bool inside(const cellvane::Rectangle& r, int x, int y) {
  return x >= r.Min.X && x < r.Max.X && y >= r.Min.Y && y < r.Max.Y;
}

KeyPressEvent keyPress(int32_t code) {
  KeyPressEvent k;
  k.Code = code;
  return k;
}

// Lower case as Unicode has it, rune by rune; invalid bytes are kept.
std::string lowered(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    if (d.rune == kRuneError) {
      out.append(s.substr(0, d.width));
    } else {
      AppendRune(out,
                 static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune))));
    }
    s.remove_prefix(d.width);
  }
  return out;
}

struct namedKey {
  std::string_view name;
  int32_t code;
};

// Names are in lower case because ShortcutKey lowers the hint before comparing. The arrow
// characters need their own entries: as single characters they would otherwise become ordinary
// text keys.
constexpr namedKey kNamedKeys[] = {
    {"enter", cellvane::KeyEnter}, {"esc", cellvane::KeyEscape},
    {"tab", cellvane::KeyTab},     {"f1", cellvane::KeyF1},
    {"space", cellvane::KeySpace}, {"backspace", cellvane::KeyBackspace},
    {"up", cellvane::KeyUp},       {"down", cellvane::KeyDown},
    {"left", cellvane::KeyLeft},   {"←", cellvane::KeyLeft},
    {"right", cellvane::KeyRight}, {"→", cellvane::KeyRight},
    {"pgup", cellvane::KeyPgUp},   {"pgdown", cellvane::KeyPgDown},
    {"home", cellvane::KeyHome},   {"end", cellvane::KeyEnd},
};

// A frame of the entrance. Its timers are rewrapped so that their frames
// arrive in this record: the client claims them all (a replaced entrance's
// too) while the frames of animations that screens run go on to them.
struct entranceFrame {
  Msg frame;
};

// Wraps a timer without running it: when the command yields a tick, the tick's function is
// replaced by one that puts its result in an entranceFrame. Other messages pass unchanged, and an
// empty command stays empty, which ends the chain of frames.
Cmd entranceTimer(Cmd cmd) {
  if (!cmd) return cmd;
  return [cmd = std::move(cmd)]() -> Msg {
    Msg m = cmd();
    const auto* tick = m.As<terminalui::TickMsg>();
    if (tick == nullptr) return m;
    return terminalui::TickMsg{tick->After, [fn = tick->Fn](terminalui::Clock::time_point at) {
                                 return Msg(entranceFrame{fn(at)});
                               }};
  };
}

// A row that shows nothing once its styling is removed and spaces trimmed.
bool blankRow(std::string_view row) {
  const std::string plain = terminalui::Strip(row);
  return plain.find_first_not_of(' ') == std::string::npos;
}

// The title line while a page opens: the first "✦" fades in through "·"
// and "✧", and a heavy mark runs along the title rule.
std::string withEntrance(std::string content, double value) {
  // Content of a single line has no title line to animate and is returned as it is.
  const size_t lineEnd = content.find('\n');
  if (lineEnd == std::string::npos) return content;
  const double p = std::clamp(value, 0.0, 1.0);
  std::string line = content.substr(0, lineEnd);
  static constexpr std::string_view kStar = "✦";
  // The star is replaced before the rule is searched, because "·" has fewer bytes than "✦" and
  // would shift any position found earlier.
  if (size_t at = line.find(kStar); at != std::string::npos) {
    line.replace(at, kStar.size(), p >= 0.45 ? "✧" : "·");
  }
  static constexpr std::string_view kRule = "─";
  // The mark moves up to 12 rule characters to the right. At 0.5, six are skipped and the seventh
  // becomes heavy; a line with fewer rule characters simply shows no mark.
  const int skip = static_cast<int>(std::floor(12 * p));
  size_t at = line.find(kRule);
  for (int i = 0; i < skip && at != std::string::npos; ++i) {
    at = line.find(kRule, at + kRule.size());
  }
  if (at != std::string::npos) line.replace(at, kRule.size(), "━");
  return line + content.substr(lineEnd);
}

}  // namespace

bool WheelAsKeys(Route route) {
  switch (route) {
    case Route::Chat:
    case Route::Sessions:
    case Route::Agents:
    case Route::FolderPicker:
      return false;
    default:
      return true;
  }
}

std::optional<KeyPressEvent> ShortcutKey(std::string_view key, int offset) {
  // For "ctrl+r" the loop takes "ctrl" as a modifier and leaves "r", giving the code of r with
  // Ctrl and no text. Without a modifier the text is set as well, so that the key can be typed
  // into a field.
  std::string name = lowered(chrome::Hint{.Key = std::string(key)}.InputAt(offset));
  cellvane::KeyMod mod;
  for (size_t plus = name.find('+'); plus != std::string::npos; plus = name.find('+')) {
    const std::string_view word = std::string_view(name).substr(0, plus);
    if (word == "ctrl") {
      mod |= cellvane::ModCtrl;
    } else if (word == "alt") {
      mod |= cellvane::ModAlt;
    } else if (word == "shift") {
      mod |= cellvane::ModShift;
    } else {
      return std::nullopt;
    }
    // word is a view into name, so it must not be used after this erase.
    name.erase(0, plus + 1);
  }
  KeyPressEvent k;
  k.Mod = mod;
  for (const namedKey& n : kNamedKeys) {
    if (name != n.name) continue;
    k.Code = n.code;
    if (n.code == cellvane::KeySpace) k.Text = " ";
    return k;
  }
  if (name.empty()) return std::nullopt;
  const DecodedRune d = DecodeRune(name);
  // A first character that does not span the whole name means several characters are left, such as
  // "ab", and no single key press stands for them.
  if (d.width != name.size()) return std::nullopt;
  k.Code = static_cast<int32_t>(d.rune);
  if (mod.Empty()) k.Text = name;
  return k;
}

// msg is empty when the event goes on as it came: a message is not copied
// on its way through (a paste may be many megabytes).
struct Client::normalized {
  Msg msg;
  // Returned by Update only when handled is set; otherwise it is ignored.
  Cmd cmd;
  bool handled = false;
};

Client::Client(Workspace& workspace, ScreenTable screens, ThemeFunc theme)
    : theme_(std::move(theme)), workspace_(workspace), screens_(std::move(screens)) {}

Client::~Client() = default;

const Screen* Client::screenAt(Route route) const {
  const int r = static_cast<int>(route);
  // A workspace that reports a route outside the table gets no screen
  // rather than a read past its end.
  if (r < 0 || r >= kRouteCount) return nullptr;
  return &screens_[static_cast<size_t>(r)];
}

// Walks the chain of attached clients to its end and returns this client when nothing is attached.
// The chain must not loop back on itself.
const Client& Client::visible() const {
  const Client* c = this;
  while (const Client* next = c->workspace_.Attached()) c = next;
  return *c;
}

// Casting const away is sound here: the walk starts from a non-const client, and Attached hands
// out non-const pointers.
Client& Client::visible() { return const_cast<Client&>(std::as_const(*this).visible()); }

Client::normalized Client::normalizeEvent(const Msg& msg) {
  if (msg.Is<cellvane::FocusEvent>()) {
    focused_ = true;
    return {Msg(), {}, false};
  }
  if (msg.Is<cellvane::BlurEvent>()) {
    focused_ = false;
    // Losing the focus ends a running entrance at once; contentView also checks focused_ before it
    // applies the effect.
    entrance_.Reset();
    return {Msg(), {}, false};
  }
  // Frames of the entrance, and of one that was replaced, stop here.
  if (const auto* f = msg.As<entranceFrame>()) {
    return {Msg(), entranceTimer(entrance_.Update(f->frame)), true};
  }
  if (const auto* size = msg.As<cellvane::WindowSizeEvent>()) {
    // An 80 by 24 terminal leaves 76 by 22 for content. The size shrinks at the threshold: 39
    // columns give 39, but 40 give 36. Screens see only the reduced size, and the stored margins
    // shift later mouse reports.
    side_ = size->Width >= 40 ? 2 : 0;
    top_ = size->Height >= 16 ? 1 : 0;
    return {cellvane::WindowSizeEvent{size->Width - 2 * side_, size->Height - 2 * top_}, {}, false};
  }
  if (const auto* click = msg.As<cellvane::MouseClickEvent>()) {
    Msg out = shifted(*click, side_, top_);
    const auto* m = out.As<cellvane::MouseClickEvent>();
    const Client& v = visible();
    // A click on the margin is swallowed here, measured against the visible client's size.
    // Releases, wheel turns and motion outside the content still go on.
    if (m->X < 0 || m->Y < 0 || m->X >= v.width_ || m->Y >= v.height_) return {Msg(), {}, true};
    return {std::move(out), {}, false};
  }
  if (const auto* m = msg.As<cellvane::MouseReleaseEvent>())
    return {shifted(*m, side_, top_), {}, false};
  if (const auto* m = msg.As<cellvane::MouseWheelEvent>())
    return {shifted(*m, side_, top_), {}, false};
  if (const auto* m = msg.As<cellvane::MouseMotionEvent>())
    return {shifted(*m, side_, top_), {}, false};
  return {Msg(), {}, false};
}

Cmd Client::Init() { return workspace_.Start(); }

Cmd Client::Update(const Msg& in) {
  normalized n = normalizeEvent(in);
  if (n.handled) return std::move(n.cmd);
  // msg may refer into n, so n has to stay alive and unmoved for the rest of the function.
  const Msg& msg = n.msg.Empty() ? in : n.msg;

  if (const auto* k = msg.As<KeyPressEvent>(); k && k->Code == cellvane::KeyF1) {
    keysOpen_ = !keysOpen_;
    keysOffset_ = 0;
    keysSelected_ = 0;
    return {};
  }
  // An empty optional means the menu has no use for the event, a window size for example, and it
  // goes on to the page beneath.
  if (keysOpen_) {
    if (std::optional<Cmd> menu = updateShortcutMenu(msg)) return std::move(*menu);
  }

  Client& v = visible();
  if (const auto* wheel = msg.As<cellvane::MouseWheelEvent>()) {
    // The bounds come from the last drawn frame, so they count only while the route is still the
    // one they were recorded for.
    if (!v.workspace_.PointerModal() && v.workspace_.Route() == v.detailRoute_ &&
        inside(v.detailBounds_, wheel->X, wheel->Y)) {
      if (wheel->Button == cellvane::MouseWheelUp) {
        v.detailOffset_ = std::max(v.detailOffset_ - kWheelStep, 0);
      } else if (wheel->Button == cellvane::MouseWheelDown) {
        // No upper limit is applied here; scrolledDetail lowers the offset to the last full pane
        // when it draws.
        v.detailOffset_ += kWheelStep;
      }
      // contentView reuses the frame kept by the client it is called on, which may be the outer
      // one, while the offset belongs to the visible one. Clearing both makes the scroll show even
      // during an entrance.
      painted_.reset();
      v.painted_.reset();
      return {};
    }
  }
  if (msg.Is<cellvane::MouseClickEvent>() || msg.Is<KeyPressEvent>() ||
      msg.Is<cellvane::WindowSizeEvent>() || msg.Is<cellvane::MouseWheelEvent>()) {
    v.detailOffset_ = 0;
  }
  if (const auto* click = msg.As<cellvane::MouseClickEvent>();
      click && click->Button == cellvane::MouseLeft) {
    if (std::optional<Cmd> handled = handleLeftClick(v, {click->X, click->Y})) {
      return std::move(*handled);
    }
  }

  // Only the address is kept for comparison. Dispatch can change which client is attached, so v
  // must not be used after it.
  const Client* before = &v;
  const Route route = v.workspace_.Route();
  chrome::Hint selected;
  bool modal = false;
  if (keysOpen_) {
    // Remembered as a hint, not an index, because the event may change the page's hints and so
    // move the entry.
    selected = shortcutMenu().Selection();
    modal = v.workspace_.PointerModal();
  }

  Cmd cmd = Dispatch(msg);

  const Client& after = visible();
  const Route now = after.workspace_.Route();
  if (keysOpen_) {
    if (&after == before && now == route && after.workspace_.PointerModal() == modal) {
      // The menu is built before the assignment because shortcutMenu itself writes keysSelected_.
      const chrome::ShortcutMenu menu = shortcutMenu();
      keysSelected_ = menu.IndexOf(selected);
    } else {
      keysSelected_ = -1;
      keysOffset_ = 0;
    }
  }
  if (focused_ && (&after != before || now != route) && now != Route::Chat) {
    entrance_ = terminalui::Animation(0, kEntranceDuration, kEntranceFPS);
    // The page's own command and the first entrance timer are both returned, so neither replaces
    // the other.
    cmd = terminalui::Batch({std::move(cmd), entranceTimer(entrance_.Animate(1))});
  }
  return cmd;
}

Cmd Client::Dispatch(const Msg& in) {
  painted_.reset();
  // The key spans and row map describe a frame that this event may make out of date. A click
  // arriving before the next drawing finds no target in them.
  Client& v = visible();
  v.rowPick_ = nullptr;
  v.footerSpans_.clear();

  // The message itself, not a copy: a page of older history is a large one.
  std::optional<Msg> asKey;
  // The visible client's route decides, since its list is the one under the wheel. Only up and
  // down are turned into keys; other wheel buttons go on unchanged.
  if (const auto* wheel = in.As<cellvane::MouseWheelEvent>();
      wheel && WheelAsKeys(v.workspace_.Route())) {
    if (wheel->Button == cellvane::MouseWheelUp) asKey = keyPress(cellvane::KeyUp);
    if (wheel->Button == cellvane::MouseWheelDown) asKey = keyPress(cellvane::KeyDown);
  }
  const Msg& msg = asKey ? *asKey : in;

  Received r = workspace_.Receive(msg);
  if (r.Handled) return std::move(r.Cmd);

  if (const auto* size = msg.As<cellvane::WindowSizeEvent>()) {
    width_ = size->Width;
    height_ = size->Height;
    workspace_.Size(width_, height_);
    // Every screen is resized, not only the current one, so a page opened later already has the
    // right size.
    for (Screen& s : screens_) {
      if (s.Resize) s.Resize(width_, height_);
    }
    return {};
  }
  // The route is read after Receive, so an event that made the workspace change pages without
  // handling it reaches the new page.
  const Screen* screen = screenAt(workspace_.Route());
  return screen && screen->Input ? screen->Input(msg) : Cmd{};
}

// An empty command inside the optional means the event was swallowed; an empty optional lets
// Update carry on with it.
std::optional<Cmd> Client::updateShortcutMenu(const Msg& msg) {
  if (const auto* wheel = msg.As<cellvane::MouseWheelEvent>()) {
    (void)shortcutMenu();  // settles the selection before it moves
    if (wheel->Button == cellvane::MouseWheelUp) {
      keysSelected_ = std::max(keysSelected_ - kWheelStep, 0);
    } else if (wheel->Button == cellvane::MouseWheelDown) {
      keysSelected_ += kWheelStep;
    }
    return Cmd{};
  }
  if (msg.Is<cellvane::KeyReleaseEvent>()) return Cmd{};
  if (const auto* click = msg.As<cellvane::MouseClickEvent>()) {
    if (click->Button != cellvane::MouseLeft) return Cmd{};
    const chrome::MenuHit hit = shortcutMenu().Hit(click->X, click->Y);
    if (hit.Close) keysOpen_ = false;
    if (!hit.Key.empty()) return runShortcut(hit.Key, hit.Column);
    return Cmd{};
  }
  if (const auto* k = msg.As<KeyPressEvent>()) {
    const std::string name = k->String();
    // Building the menu first settles the cursor within the current entries. The moves below may
    // then overshoot downwards, and the next build settles them again.
    const chrome::ShortcutMenu menu = shortcutMenu();
    if (name == "up") {
      keysSelected_ = std::max(keysSelected_ - 1, 0);
    } else if (name == "down") {
      keysSelected_ += 1;
    } else if (name == "pgup") {
      keysSelected_ = std::max(keysSelected_ - menu.PageSize(), 0);
    } else if (name == "pgdown") {
      keysSelected_ += menu.PageSize();
    } else if (name == "esc") {
      keysOpen_ = false;
    } else if (name == "enter") {
      return runShortcut(menu.PrimaryKey(), 0);
    }
    return Cmd{};
  }
  if (msg.Is<cellvane::PasteEvent>() || msg.Is<cellvane::PasteStartEvent>() ||
      msg.Is<cellvane::PasteEndEvent>() || mouseOf(msg) != nullptr) {
    return Cmd{};
  }
  return std::nullopt;
}

// Combines this client's cursor with the visible client's hints and size. Although const, it
// writes the settled cursor back, and the code that moves the selection relies on this.
chrome::ShortcutMenu Client::shortcutMenu() const {
  const Client& v = visible();
  chrome::ShortcutMenu menu =
      chrome::NewShortcutMenu(v.shortcuts(), keysSelected_, keysOffset_, v.width_, v.height_);
  std::tie(keysSelected_, keysOffset_) = menu.Cursor();
  return menu;
}

Cmd Client::runShortcut(const std::string& key, int offset) {
  std::optional<KeyPressEvent> k = ShortcutKey(key, offset);
  if (!k) return {};
  // The menu must be closed before Update runs, or the key would go back into the menu instead of
  // to the page. F1 stops here because Update would toggle the menu open again.
  keysOpen_ = false;
  if (k->Code == cellvane::KeyF1) return {};
  return Update(*k);
}

std::string Client::keys(const chrome::FooterRenderer& footer) const {
  if (workspace_.PointerModal()) return footer(width_, workspace_.DialogHints(), "", false);
  const Screen* screen = screenAt(workspace_.Route());
  return screen && screen->Keys ? screen->Keys(width_, footer) : std::string();
}

std::vector<chrome::Hint> Client::shortcuts() const {
  std::vector<chrome::Hint> seen;
  const chrome::FooterRenderer record = [&seen](int, const std::vector<chrome::Hint>& hints,
                                                std::string_view, bool) {
    // If the screen calls the renderer more than once, the last call with hints wins. Nothing is
    // laid out, so the recorded footer spans stay as they are.
    if (!hints.empty()) seen = hints;
    return std::string();
  };
  (void)keys(record);  // only the hints it was given count
  return chrome::ShortcutHints(seen);
}

std::optional<KeyPressEvent> Client::footerKey(int column) const {
  for (const chrome::FooterSpan& span : footerSpans_) {
    // The end is exclusive. For a span from 4 to 10, column 9 belongs to the key at offset 5 and
    // column 10 does not.
    if (span.Start <= column && column < span.End)
      return ShortcutKey(span.Key, column - span.Start);
  }
  return std::nullopt;
}

// An empty optional sends the click on as an ordinary event. Under a pointer dialog every left
// click is consumed, whether it hits a key or not.
std::optional<Cmd> Client::handleLeftClick(Client& v, cellvane::Position at) {
  if (v.workspace_.PointerModal()) {
    const DialogKey hit = v.workspace_.DialogShortcut(at.X, at.Y);
    if (std::optional<KeyPressEvent> k = ShortcutKey(hit.Key, hit.Offset)) return Update(*k);
    return Cmd{};
  }
  if (at.Y != v.height_ - 1) {
    std::optional<chrome::RowTarget> target;
    if (v.rowPick_) target = v.rowPick_->Hit(at);
    if (!target) return std::nullopt;
    if (!target->Action.empty()) {
      for (const chrome::Hint& h : v.shortcuts()) {
        // The action runs only if the page currently offers a hint with the same key and
        // description; otherwise the click falls back to moving the selection.
        if (h.Key != target->Action || h.Does != target->Description) continue;
        if (std::optional<KeyPressEvent> k = ShortcutKey(h.Key, 0)) return Update(*k);
        break;
      }
    }
    // Steps is the signed distance to the clicked row: -3 sends three Up presses, and 0 sends none
    // but still consumes the click. They go straight to the visible client's Dispatch, past the
    // menu and entrance handling in Update.
    const KeyPressEvent step = keyPress(target->Steps >= 0 ? cellvane::KeyDown : cellvane::KeyUp);
    std::vector<Cmd> cmds;
    for (int i = 0; i < std::abs(target->Steps); ++i) cmds.push_back(v.Dispatch(step));
    return terminalui::Batch(std::move(cmds));
  }
  if (std::optional<KeyPressEvent> k = v.footerKey(at.X)) return Update(*k);
  return std::nullopt;
}

std::vector<std::string> Client::scrolledDetail(const chrome::Rows& detail, int width,
                                                int height) const {
  // Asks for enough rows to cover the scrolled part. With height 10 and offset 6 it requests 16;
  // if only 12 hold content, the offset drops to 2 and rows 2 to 11 are shown.
  std::vector<std::string> rows = detail(width, height + detailOffset_);
  int content = static_cast<int>(rows.size());
  while (content > 0 && blankRow(rows[static_cast<size_t>(content - 1)])) --content;
  detailOffset_ = std::min(detailOffset_, std::max(content - height, 0));
  std::vector<std::string> shown;
  for (int i = detailOffset_; i < static_cast<int>(rows.size()) && i < detailOffset_ + height;
       ++i) {
    shown.push_back(std::move(rows[static_cast<size_t>(i)]));
  }
  // A pane asked for fewer rows than it gave back still fills its height.
  while (static_cast<int>(shown.size()) < height) shown.emplace_back();
  return shown;
}

terminalui::View Client::contentView() const {
  const Client& v = visible();
  const Route r = v.workspace_.Route();
  const bool running = focused_ && r != Route::Chat && entrance_.Running();
  // While the entrance runs only the title line changes, so the kept frame is reused instead of
  // laying the page out again.
  if (painted_ && running) {
    terminalui::View view = *painted_;
    view.Content = withEntrance(std::move(view.Content), entrance_.Value());
    return view;
  }

  v.footerSpans_.clear();
  v.rowPick_ = nullptr;
  v.detailBounds_ = {};
  if (r != v.detailRoute_) v.detailOffset_ = 0;
  v.detailRoute_ = r;
  const chrome::FooterRenderer footer = [&v](int width, const std::vector<chrome::Hint>& hints,
                                             std::string_view status, bool stacked) {
    chrome::FooterLayout laid = chrome::LayoutFooter(width, hints, status, stacked);
    // A footer drawn without hints must not erase the spans of one drawn with them.
    if (!hints.empty()) v.footerSpans_ = std::move(laid.Spans);
    return std::move(laid.Text);
  };

  const Screen* screen = v.screenAt(r);
  std::string text;
  if (screen && screen->Page) {
    chrome::Page page = screen->Page(footer);
    v.rowPick_ = page.Pick;
    page.DetailBounds = &v.detailBounds_;
    if (page.Detail && v.detailOffset_ > 0) {
      // The original function is moved into the lambda before page.Detail is overwritten, so the
      // wrapper calls it and not itself.
      page.Detail = [&v, own = std::move(page.Detail)](int width, int height) {
        return v.scrolledDetail(own, width, height);
      };
    }
    text = page.Render(v.width_, v.height_, v.theme_ ? v.theme_() : chrome::Chrome{});
  } else if (screen && screen->Draw) {
    text = screen->Draw(footer);
  }

  terminalui::View view;
  view.Content = v.workspace_.Overlay(std::move(text));
  view.WindowTitle = v.workspace_.WindowTitle();
  view.AltScreen = true;
  view.ReportFocus = true;
  view.Mouse = terminalui::MouseMode::CellMotion;
  if (!running) return view;
  // Kept without the effect, because each later frame applies withEntrance afresh to the plain
  // title.
  painted_ = view;
  view.Content = withEntrance(std::move(view.Content), entrance_.Value());
  return view;
}

terminalui::View Client::View() const {
  terminalui::View view = contentView();
  if (keysOpen_) {
    const Client& v = visible();
    // The menu is drawn before the margins are added, so its positions match the shifted clicks
    // that Hit receives.
    view.Content = shortcutMenu().Render(view.Content, v.width_, v.height_);
  }
  if (side_ > 0) {
    const std::string margin(static_cast<size_t>(side_), ' ');
    std::string out = margin;
    // Only the left margin is written; the right one is the space left by the narrower content.
    for (char c : view.Content) {
      out += c;
      if (c == '\n') out += margin;
    }
    view.Content = std::move(out);
  }
  if (top_ > 0) view.Content = "\n" + view.Content + "\n";
  return view;
}

}  // namespace veltra::terminalclient
