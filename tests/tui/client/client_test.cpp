// The terminal client's model: margins and mouse positions, the wheel as
// keys or as detail scrolling, clicks on rows, footer hints and dialog
// buttons turned into key presses, the F1 menu, the entrance effect and the
// attached client; first as the runtime drives it on a pseudo-terminal,
// then through Update and View for the state the frames do not show.
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/stream.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/screen_oracle.hpp"
#include "support/scripted_model.hpp"
#include "terminalui/animation.hpp"
#include "terminalui/program.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/client/bind.hpp"
#include "tui/client/client.hpp"

namespace veltra::terminalclient {
namespace {

using namespace std::chrono_literals;
using cellvane::KeyPressEvent;
using chrome::Hint;
using terminalui::Cmd;
using terminalui::Msg;

// What a screen received, as one word: a key's Keystroke (and "/text" when
// it has text), or a mouse report's name and content position.
std::string describe(const Msg& msg) {
  if (const auto* k = msg.As<KeyPressEvent>()) {
    return k->Text.empty() ? k->Keystroke() : k->Keystroke() + "/" + k->Text;
  }
  auto at = [](const cellvane::Mouse& m) {
    return m.String() + "@" + std::to_string(m.X) + "," + std::to_string(m.Y);
  };
  if (const auto* m = msg.As<cellvane::MouseClickEvent>()) return "click:" + at(*m);
  if (const auto* m = msg.As<cellvane::MouseWheelEvent>()) return "wheel:" + at(*m);
  if (msg.Is<cellvane::MouseReleaseEvent>()) return "release";
  return "other:" + msg.Describe();
}

// Messages of the tests' own: another screen opens; the list page gains a
// hint in front of its others.
struct openQuota {};
struct openPage {};
struct addHint {};

// A thread-safe record of what screens received (the runtime calls them on
// its own thread).
class inputLog {
 public:
  void Add(std::string s) {
    {
      std::scoped_lock lock(mu_);
      seen_.push_back(std::move(s));
    }
    cv_.notify_all();
  }
  std::vector<std::string> Take() {
    std::scoped_lock lock(mu_);
    return std::exchange(seen_, {});
  }
  // Waits until word has been recorded; everything before it is returned
  // and the log emptied.
  std::optional<std::vector<std::string>> TakeUntil(const std::string& word) {
    std::unique_lock lock(mu_);
    const bool found = cv_.wait_for(
        lock, 5s, [&] { return std::find(seen_.begin(), seen_.end(), word) != seen_.end(); });
    if (!found) return std::nullopt;
    auto it = std::find(seen_.begin(), seen_.end(), word);
    std::vector<std::string> before(seen_.begin(), it);
    seen_.clear();
    return before;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

// A list page: items "item 0" to "item N-1" with a cursor that Up and Down
// move, a detail pane of numbered lines when detail is above 0, and the
// hints it was given. Every event it is handed goes to the log.
struct listPage {
  int items = 12;
  int cursor = 0;
  int detail = 0;
  // The action and its description under a click on the selected row.
  std::pair<std::string, std::string> action{"enter", "open"};
  std::vector<Hint> hints;
  inputLog* log = nullptr;
  int width = 0, height = 0;
  int pages = 0;  // how many times the page was laid out

  std::string Keys(int w, const chrome::FooterRenderer& footer) const {
    return footer(w, hints, "", false);
  }
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer) {
    ++pages;
    chrome::Page p;
    p.Title = "Models";
    p.Footer = footer(width, hints, "", false);
    auto pick = std::make_shared<chrome::RowPick>();
    pick->SelectedAction = [a = action](int) { return a; };
    p.Pick = pick;
    const int n = items, at = cursor;
    p.List = [n, at, pick](int w, int h) {
      chrome::ListIndex index;
      for (int i = 0; i < n; ++i) index.Item(false);
      return index.Window(
          at, h, "···",
          [&](int item, bool selected) {
            return chrome::Fit((selected ? "› item " : "  item ") + std::to_string(item), w);
          },
          pick.get());
    };
    if (detail > 0) {
      const int lines = detail;
      p.Detail = [lines](int, int h) {
        std::vector<std::string> rows;
        for (int i = 0; i < h; ++i) rows.push_back(i < lines ? "detail " + std::to_string(i) : "");
        return rows;
      };
    }
    return p;
  }
  void SetSize(int w, int h) {
    width = w;
    height = h;
  }
  Cmd Update(const Msg& msg) {
    if (log) log->Add(describe(msg));
    if (msg.Is<addHint>()) hints.insert(hints.begin(), Hint{.Key = "a", .Does = "add"});
    if (const auto* k = msg.As<KeyPressEvent>()) {
      if (k->Keystroke() == "down") cursor = std::min(cursor + 1, items - 1);
      if (k->Keystroke() == "up") cursor = std::max(cursor - 1, 0);
    }
    return nullptr;
  }
};

// A workspace whose answers the test sets. Route 2 is a bound list page;
// every other route a drawn screen whose first line is its route number
// over a title rule, and which logs what it receives.
class testWorkspace final : public Workspace {
 public:
  explicit testWorkspace(inputLog& log) : log_(log) {
    page.log = &log;
    // In the footer: enter, ctrl+r, K, then F1 and esc.
    page.hints = {{.Key = "ctrl+r", .Does = "refresh"},
                  {.Key = "K", .Does = "kill"},
                  {.Key = "enter", .Does = "open"},
                  {.Key = "esc", .Does = "close"}};
    ScreenTable screens;
    for (int r = 0; r < kRouteCount; ++r) {
      Screen s;
      s.Keys = [this](int w, const chrome::FooterRenderer& f) {
        return f(w, drawnHints, "", false);
      };
      // The title, empty rows, the footer on the last row.
      s.Draw = [this, r](const chrome::FooterRenderer& f) {
        ++draws;
        std::string out =
            "✦ route " + std::to_string(r) + " " + std::string(30, '-') + "─────────────────\n";
        for (int i = 3; i < height; ++i) out += "\n";
        // A status line drawn through the renderer too, after the footer:
        // it must not take the footer's clickable spans away.
        std::string footer = f(width, drawnHints, "", false);
        return out + f(width, {}, "ready", false) + "\n" + footer;
      };
      s.Input = [this](const Msg& m) {
        log_.Add(describe(m));
        return Cmd();
      };
      s.Resize = [this, r](int w, int h) { resized.push_back({r, w, h}); };
      screens[static_cast<size_t>(r)] = std::move(s);
    }
    screens[static_cast<size_t>(Route::ModelPicker)] = BindPage(page);
    client = std::make_unique<Client>(*this, std::move(screens), [] {
      chrome::Chrome c;
      c.Title = [](int w, std::string_view t, std::string_view) {
        return std::string(t) + " " + std::string(static_cast<size_t>(std::max(w - 8, 0)), '=');
      };
      c.Divider = " | ";
      return c;
    });
  }

  Client* Attached() const override { return attached; }
  std::vector<Hint> DialogHints() const override { return dialogHints; }
  DialogKey DialogShortcut(int x, int y) const override {
    dialogClicks.push_back({x, y});
    return dialogKey(x, y);
  }
  std::string Overlay(std::string text) const override {
    ++overlays;
    return text;
  }
  bool PointerModal() const override { return modal; }
  Received Receive(const Msg& msg) override {
    // The scripted runs' sync mark: a focus report, which even the open
    // menu lets through.
    if (msg.Is<cellvane::FocusEvent>() && syncOnFocus) {
      syncedAt = overlays.load();
      log_.Add("sync");
      return {true, nullptr};
    }
    if (msg.Is<openPage>()) {
      route = Route::ModelPicker;
      return {true, nullptr};
    }
    if (msg.Is<openQuota>()) {
      route = Route::Quota;  // another screen opens
      return {true, nullptr};
    }
    return {};
  }
  terminalclient::Route Route() const override { return route; }
  void Size(int w, int h) override {
    width = w;
    height = h;
  }
  Cmd Start() override { return nullptr; }
  std::string WindowTitle() const override { return "test"; }

  struct resize {
    int route, width, height;
    bool operator==(const resize&) const = default;
  };

  listPage page;
  terminalclient::Route route = terminalclient::Route::ModelPicker;
  bool modal = false;
  std::vector<Hint> dialogHints;
  std::function<DialogKey(int, int)> dialogKey = [](int, int) { return DialogKey{}; };
  mutable std::vector<cellvane::Position> dialogClicks;
  std::vector<Hint> drawnHints{{.Key = "enter", .Does = "send"}, {.Key = "esc", .Does = "back"}};
  Client* attached = nullptr;
  std::vector<resize> resized;
  int width = 0, height = 0;
  int draws = 0;
  bool syncOnFocus = false;
  // Frames composed, and their count when the last sync mark arrived.
  mutable std::atomic<int> overlays{0};
  std::atomic<int> syncedAt{0};
  std::unique_ptr<Client> client;

 private:
  inputLog& log_;
};

// --- through the runtime, on a pseudo-terminal ---------------------------

std::string sgrMouse(int button, int x, int y, bool release = false) {
  return "\x1b[<" + std::to_string(button) + ";" + std::to_string(x + 1) + ";" +
         std::to_string(y + 1) + (release ? "m" : "M");
}

// The client run by the Program on a pty of 80 by 24 cells, its frames fed
// into an emulator.
class clientOnPty {
 public:
  clientOnPty() : ws(log), in(pty.Terminal(), "pty"), out(pty.Terminal(), "pty"), oracle(80, 24) {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    EXPECT_EQ(::ioctl(pty.Terminal(), TIOCSWINSZ, &size), 0);
    ws.syncOnFocus = true;
    terminalui::ProgramOptions o;
    o.Input = &in;
    o.Output = &out;
    o.Env = {"TERM=xterm-256color"};
    program = std::make_unique<terminalui::Program>(*ws.client, o);
    running = std::make_unique<testsupport::RunningProgram>(*program);
  }
  ~clientOnPty() {
    program->Quit();
    EXPECT_FALSE(running->Join());
  }

  // The screen once its text satisfies pred (checked as frames arrive);
  // the last screen after the timeout.
  std::string ScreenWhen(const std::function<bool(const std::string&)>& pred) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    std::string text;
    while (true) {
      const std::string all = pty.Output();
      oracle.Feed(std::string_view(all).substr(fed_));
      fed_ = all.size();
      text = oracle.Text();
      if (pred(text) || std::chrono::steady_clock::now() > end) return text;
      std::this_thread::sleep_for(2ms);
    }
  }
  std::string ScreenWith(const std::string& needle) {
    return ScreenWhen([&](const std::string& t) { return t.find(needle) != std::string::npos; });
  }
  // Sends bytes, then the sync mark; what the screens received in between.
  // Returns once a frame was composed after the mark, so that the next
  // click finds the row map and footer spans of the frame on the screen.
  std::vector<std::string> Deliver(const std::string& bytes) {
    pty.Send(bytes);
    // A lone escape byte waits for the escape timeout before it is a key.
    if (bytes == "\x1b") std::this_thread::sleep_for(150ms);
    pty.Send("\x1b[I");
    auto got = log.TakeUntil("sync");
    EXPECT_TRUE(got.has_value()) << "no sync after " << bytes;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (ws.overlays.load() <= ws.syncedAt.load() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(1ms);
    }
    return got.value_or(std::vector<std::string>{});
  }
  // The terminal position of text on the screen (row, column), or (-1, -1).
  cellvane::Position Find(const std::string& text) {
    for (int y = 0; y < 24; ++y) {
      const std::string row = oracle.Row(y);
      const size_t at = row.find(text);
      if (at != std::string::npos) {
        return {static_cast<int>(terminalui::Width(row.substr(0, at))), y};
      }
    }
    return {-1, -1};
  }

  inputLog log;
  testWorkspace ws;
  testsupport::PseudoTerminal pty;
  sys::FdReader in;
  sys::FdWriter out;
  testsupport::ScreenOracle oracle;
  std::unique_ptr<terminalui::Program> program;
  std::unique_ptr<testsupport::RunningProgram> running;

 private:
  size_t fed_ = 0;
};

TEST(ClientOnTerminal, EventsBecomeKeyPressesAndFrames) {
  clientOnPty t;
  ASSERT_TRUE(t.pty.ok());
  // The page is drawn inside the margin: two columns in, one row down.
  std::string screen = t.ScreenWith("› item 0");
  ASSERT_NE(screen.find("› item 0"), std::string::npos) << screen;
  const cellvane::Position first = t.Find("› item 0");
  EXPECT_EQ(first.X, 2);
  EXPECT_EQ(t.oracle.Row(0), "");
  EXPECT_EQ(t.Find("Models").Y, 1);

  // Each step: what is sent (by the terminal position of a text on the
  // screen, plus an offset), what the page receives, and what the next
  // frame shows.
  struct step {
    const char* name;
    std::function<std::string(clientOnPty&)> bytes;
    std::vector<std::string> delivered;
    const char* shows;
  };
  auto at = [](const char* text, int button, int dx = 0, int dy = 0) {
    return [=](clientOnPty& c) {
      const cellvane::Position p = c.Find(text);
      return sgrMouse(button, p.X + dx, p.Y + dy) +
             (button < 64 ? sgrMouse(button, p.X + dx, p.Y + dy, true) : "");
    };
  };
  const step steps[] = {
      {"wheel down over the list", at("item 3", 65), {"down"}, "› item 1"},
      {"wheel up over the list", at("item 3", 64), {"up"}, "› item 0"},
      {"wheel down in the margin still reaches the page",
       [](clientOnPty& c) { return sgrMouse(65, 0, c.Find("item 2").Y); },
       {"down"},
       "› item 1"},
      {"click three rows below the selection",
       at("item 4", 0),
       {"down", "down", "down", "release"},
       "› item 4"},
      {"click on the selected row runs its action's hint",
       at("› item 4", 0, 3),
       {"enter", "release"},
       "› item 4"},
      {"click in the margin does nothing, its release is passed on",
       [](clientOnPty& c) {
         const int y = c.Find("item 6").Y;
         return sgrMouse(0, 1, y) + sgrMouse(0, 1, y, true);
       },
       {"release"},
       "› item 4"},
      {"click on the footer's ctrl+r", at("ctrl+r", 0, 2), {"ctrl+r", "release"}, "› item 4"},
      {"click on the footer's capital K", at("K kill", 0), {"k/k", "release"}, "› item 4"},
      {"F1 with ctrl opens the menu and sends nothing",
       [](clientOnPty&) { return std::string("\x1b[1;5P"); },
       {},
       "shortcuts"},
      {"esc closes it", [](clientOnPty&) { return std::string("\x1b"); }, {}, "› item 4"},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.name);
    const std::string bytes = s.bytes(t);
    const std::vector<std::string> got = t.Deliver(bytes);
    EXPECT_EQ(got, s.delivered);
    screen = t.ScreenWhen([&](const std::string& text) {
      const bool menu = text.find("shortcuts") != std::string::npos;
      return text.find(s.shows) != std::string::npos &&
             (std::string_view(s.shows) == "shortcuts" || !menu);
    });
    EXPECT_NE(screen.find(s.shows), std::string::npos) << screen;
  }
}

// --- through Update and View -----------------------------------------------

struct direct {
  inputLog log;
  testWorkspace ws{log};
  Client& c = *ws.client;

  explicit direct(int width = 80, int height = 24) { Size(width, height); }
  void Size(int width, int height) { (void)c.Update(cellvane::WindowSizeEvent{width, height}); }
  std::string Frame() const { return c.View().Content; }
  std::vector<std::string> Send(const Msg& msg) {
    (void)c.Update(msg);
    return log.Take();
  }
  static Msg Key(int32_t code, cellvane::KeyMod mod = {}) {
    KeyPressEvent k;
    k.Code = code;
    k.Mod = mod;
    return k;
  }
  static Msg Click(int x, int y, cellvane::MouseButton b = cellvane::MouseLeft) {
    cellvane::MouseClickEvent m;
    m.X = x;
    m.Y = y;
    m.Button = b;
    return m;
  }
  static Msg Wheel(int x, int y, bool down) {
    cellvane::MouseWheelEvent m;
    m.X = x;
    m.Y = y;
    m.Button = down ? cellvane::MouseWheelDown : cellvane::MouseWheelUp;
    return m;
  }
  // Terminal position of text in the composed frame.
  cellvane::Position Find(const std::string& text) const {
    const std::string frame = Frame();
    int y = 0;
    for (std::string_view line : terminalui::SplitLines(frame)) {
      const std::string plain = terminalui::Strip(line);
      const size_t at = plain.find(text);
      if (at != std::string::npos) return {terminalui::Width(plain.substr(0, at)), y};
      ++y;
    }
    ADD_FAILURE() << "no " << text << " in\n" << frame;
    return {-1, -1};
  }
};

TEST(ClientMargins, ContentAreaAndPositionsBySize) {
  const struct {
    int width, height, side, top;
  } cases[] = {{39, 15, 0, 0}, {40, 15, 2, 0}, {39, 16, 0, 1}, {40, 16, 2, 1}, {1, 1, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    direct d(c.width, c.height);
    d.ws.route = Route::Chat;
    EXPECT_EQ(d.c.Side(), c.side);
    EXPECT_EQ(d.c.Top(), c.top);
    EXPECT_EQ(d.c.Width(), c.width - 2 * c.side);
    EXPECT_EQ(d.c.Height(), c.height - 2 * c.top);
    EXPECT_EQ(d.ws.width, d.c.Width());
    // Every screen was resized, in route order.
    ASSERT_EQ(d.ws.resized.size(), static_cast<size_t>(kRouteCount - 1));  // route 2 is the page
    EXPECT_EQ(d.ws.resized.front().route, 0);
    EXPECT_EQ(d.ws.page.width, d.c.Width());
    // The frame: one empty row above with a top margin, lines led by the side.
    const std::string frame = d.Frame();
    const std::string lead(static_cast<size_t>(c.side), ' ');
    EXPECT_EQ(frame.rfind((c.top ? "\n" : "") + lead + "✦ route 0", 0), 0u) << frame;
    if (c.top == 1) {
      EXPECT_EQ(frame.back(), '\n');
    }
    // A wheel turn on the chat arrives at content coordinates.
    EXPECT_EQ(d.Send(direct::Wheel(5, 5, true)),
              std::vector<std::string>{"wheel:wheeldown@" + std::to_string(5 - c.side) + "," +
                                       std::to_string(5 - c.top)});
  }
}

TEST(ClientWheel, KeysOnListPagesWheelEventsOnScrollingScreens) {
  for (int r = 0; r < kRouteCount; ++r) {
    if (r == static_cast<int>(Route::ModelPicker)) continue;  // the page, not a logging screen
    SCOPED_TRACE("route " + std::to_string(r));
    direct d;
    d.ws.route = static_cast<Route>(r);
    const bool keys = r != 0 && r != 1 && r != 12 && r != 13;
    EXPECT_EQ(WheelAsKeys(static_cast<Route>(r)), keys);
    EXPECT_EQ(d.Send(direct::Wheel(10, 5, false)),
              std::vector<std::string>{keys ? "up" : "wheel:wheelup@8,4"});
    EXPECT_EQ(d.Send(direct::Wheel(10, 5, true)),
              std::vector<std::string>{keys ? "down" : "wheel:wheeldown@8,4"});
  }
}

TEST(ClientRoutes, ARouteOutsideTheTableGetsNoScreen) {
  for (int r : {-1, kRouteCount}) {
    SCOPED_TRACE(r);
    direct d;
    d.ws.route = static_cast<Route>(r);
    EXPECT_EQ(terminalui::Strip(d.Frame()), "\n  \n");
    EXPECT_EQ(d.Send(direct::Key('x')), std::vector<std::string>{});
    (void)d.Send(direct::Key(cellvane::KeyF1));
    EXPECT_NE(d.Frame().find("shortcuts"), std::string::npos);
  }
}

TEST(ClientClicks, FooterHintsAndOrdinaryClicks) {
  // A drawn screen whose footer holds hints of every kind.
  const struct {
    std::string key;
    std::vector<std::string> delivered;  // empty: the click goes on as a click
  } cases[] = {
      {"ctrl+r", {"ctrl+r"}}, {"shift+tab", {"shift+tab"}},
      {"K", {"k/k"}},         {"alt+x", {"alt+x"}},
      {"meta+x", {}},         {"space", {"space/ "}},
      {"pgdown", {"pgdown"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    direct d;
    d.ws.route = Route::Quota;
    d.ws.drawnHints = {{.Key = c.key, .Does = "go"}};
    const cellvane::Position p = d.Find(c.key == "space" ? "space go" : c.key + " go");
    std::vector<std::string> got = d.Send(direct::Click(p.X, p.Y));
    if (c.delivered.empty()) {
      EXPECT_EQ(got, std::vector<std::string>{"click:left@" + std::to_string(p.X - 2) + "," +
                                              std::to_string(p.Y - 1)});
    } else {
      EXPECT_EQ(got, c.delivered);
    }
  }
}

TEST(ClientClicks, TheSelectedRowRunsTheHintOfItsAction) {
  const struct {
    const char* name;
    std::pair<std::string, std::string> action;
    std::vector<Hint> hints;
    std::vector<std::string> delivered;
  } cases[] = {
      {"the action's hint", {"enter", "open"}, {{.Key = "enter", .Does = "open"}}, {"enter"}},
      {"a hint of the key with another verb",
       {"enter", "open"},
       {{.Key = "enter", .Does = "go"}},
       {}},
      {"no hint", {"enter", "open"}, {}, {}},
      {"a key that cannot be pressed", {"meta+x", "odd"}, {{.Key = "meta+x", .Does = "odd"}}, {}},
      {"no action", {"", ""}, {{.Key = "enter", .Does = "open"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    direct d;
    d.ws.page.action = c.action;
    d.ws.page.hints = c.hints;
    const cellvane::Position p = d.Find("› item 0");
    EXPECT_EQ(d.Send(direct::Click(p.X + 2, p.Y)), c.delivered);
    // Clicks above the list reach the page as clicks.
    EXPECT_EQ(d.Send(direct::Click(p.X, p.Y - 2)).size(), 1u);
  }
}

TEST(ShortcutKey, BuildsTheKeyPressAHintStandsFor) {
  const struct {
    std::string key;
    int offset;
    std::optional<std::string> want;  // describe() of the press; none: fails
  } cases[] = {
      {"ctrl+r", 0, "ctrl+r"},
      {"Ctrl+Shift+Tab", 0, "ctrl+shift+tab"},
      {"K", 0, "k/k"},
      {"ctrl+K", 0, "ctrl+k"},
      {"enter", 0, "enter"},
      {"esc", 0, "esc"},
      {"f1", 0, "f1"},
      {"space", 0, "space/ "},
      {"backspace", 0, "backspace"},
      {"←", 0, "left"},
      {"→", 0, "right"},
      {"pgup", 0, "pgup"},
      {"home", 0, "home"},
      {"end", 0, "end"},
      {"up down", 0, "up"},
      {"up down", 1, "down"},
      {"é", 0, "é/é"},
      {"É", 0, "é/é"},
      {"meta+x", 0, std::nullopt},
      {"ab", 0, std::nullopt},
      {"", 0, std::nullopt},
      {"ctrl+", 0, std::nullopt},
      {"+", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " at " + std::to_string(c.offset));
    std::optional<KeyPressEvent> k = ShortcutKey(c.key, c.offset);
    ASSERT_EQ(k.has_value(), c.want.has_value());
    if (!k) continue;
    EXPECT_EQ(describe(*k), *c.want);
    EXPECT_EQ(k->ShiftedCode, 0);
    EXPECT_EQ(k->BaseCode, 0);
    EXPECT_FALSE(k->IsRepeat);
  }
}

TEST(ClientMenu, OpensWithF1AndRunsItsEntries) {
  direct d;
  d.ws.page.hints = {{.Key = "ctrl+r", .Does = "refresh"}, {.Key = "enter", .Does = "open"}};
  const std::string closed = d.Frame();
  EXPECT_EQ(d.Send(direct::Key(cellvane::KeyF1, cellvane::ModShift)), std::vector<std::string>{});
  ASSERT_TRUE(d.c.KeysOpen());
  EXPECT_EQ(d.c.KeysSelected(), 0);
  EXPECT_NE(d.Frame().find("shortcuts"), std::string::npos);
  // The entries in display order (open, refresh, help): walk down to
  // "refresh" and run it.
  EXPECT_EQ(d.Send(direct::Key(cellvane::KeyDown)), std::vector<std::string>{});
  EXPECT_EQ(d.c.KeysSelected(), 1);
  EXPECT_EQ(d.Send(direct::Key(cellvane::KeyEnter)), std::vector<std::string>{"ctrl+r"});
  EXPECT_FALSE(d.c.KeysOpen());

  // Key releases, pastes and other keys are taken by the open menu.
  (void)d.Send(direct::Key(cellvane::KeyF1));
  EXPECT_EQ(d.Send(cellvane::PasteEvent{"x"}), std::vector<std::string>{});
  EXPECT_EQ(d.Send(direct::Key('x')), std::vector<std::string>{});
  EXPECT_EQ(d.Send(cellvane::KeyReleaseEvent{}), std::vector<std::string>{});
  // pgdown and the wheel move the selection; the menu holds it within its entries.
  (void)d.Send(direct::Key(cellvane::KeyPgDown));
  (void)d.Frame();
  EXPECT_EQ(d.c.KeysSelected(), 2);  // three entries: refresh, open, help
  (void)d.Send(direct::Wheel(0, 0, false));
  EXPECT_EQ(d.c.KeysSelected(), 0);
  // The F1 entry only closes the menu.
  for (int i = 0; i < 3; ++i) (void)d.Send(direct::Key(cellvane::KeyDown));
  EXPECT_EQ(d.Send(direct::Key(cellvane::KeyEnter)), std::vector<std::string>{});
  EXPECT_FALSE(d.c.KeysOpen());
  // F1 toggles.
  (void)d.Send(direct::Key(cellvane::KeyF1));
  (void)d.Send(direct::Key(cellvane::KeyF1));
  EXPECT_FALSE(d.c.KeysOpen());
  EXPECT_EQ(d.Frame(), closed);
}

TEST(ClientMenu, ClicksOnTheMenu) {
  direct d;
  d.ws.page.hints = {{.Key = "ctrl+r", .Does = "refresh"}, {.Key = "up down", .Does = "move"}};
  (void)d.Send(direct::Key(cellvane::KeyF1));
  // A click on a key of an entry runs that key (the part of a compound key
  // under the pointer), which closes the menu.
  cellvane::Position p = d.Find("ctrl+r");
  EXPECT_EQ(d.Send(direct::Click(p.X + 1, p.Y)), std::vector<std::string>{"ctrl+r"});
  EXPECT_FALSE(d.c.KeysOpen());
  (void)d.Send(direct::Key(cellvane::KeyF1));
  p = d.Find("↑↓");
  EXPECT_EQ(d.Send(direct::Click(p.X + 1, p.Y)), std::vector<std::string>{"down"});
  // A right click is taken and does nothing; "esc close" closes.
  (void)d.Send(direct::Key(cellvane::KeyF1));
  p = d.Find("esc close");
  EXPECT_EQ(d.Send(direct::Click(p.X, p.Y, cellvane::MouseRight)), std::vector<std::string>{});
  EXPECT_TRUE(d.c.KeysOpen());
  EXPECT_EQ(d.Send(direct::Click(p.X, p.Y)), std::vector<std::string>{});
  EXPECT_FALSE(d.c.KeysOpen());
  // pgdown and pgup move by the entries shown, never above the first.
  (void)d.Send(direct::Key(cellvane::KeyF1));
  (void)d.Send(direct::Key(cellvane::KeyPgDown));
  (void)d.Frame();
  EXPECT_EQ(d.c.KeysSelected(), 2);
  (void)d.Send(direct::Key(cellvane::KeyPgUp));
  EXPECT_EQ(d.c.KeysSelected(), 0);
}

TEST(ClientMenu, SelectionAcrossDispatchedEvents) {
  direct d;
  d.ws.page.hints = {{.Key = "ctrl+r", .Does = "refresh"}, {.Key = "enter", .Does = "open"}};
  (void)d.Send(direct::Key(cellvane::KeyF1));
  (void)d.Send(direct::Key(cellvane::KeyDown));
  ASSERT_EQ(d.c.KeysSelected(), 1);  // "open"
  // An event that keeps the route: the same entry stays selected, though the
  // page added an entry before it.
  (void)d.Send(addHint{});
  EXPECT_TRUE(d.c.KeysOpen());
  EXPECT_EQ(d.c.KeysSelected(), 2);
  // An event that changes the route: nothing selected, the window at the
  // top; enter then does nothing and the menu stays open.
  (void)d.Send(openQuota{});
  EXPECT_TRUE(d.c.KeysOpen());
  EXPECT_EQ(d.c.KeysSelected(), -1);
  EXPECT_EQ(d.c.KeysOffset(), 0);
  EXPECT_EQ(d.Send(direct::Key(cellvane::KeyEnter)), std::vector<std::string>{});
  EXPECT_TRUE(d.c.KeysOpen());
  // A menu entry whose key cannot be pressed leaves the menu open.
  d.ws.drawnHints = {{.Key = "meta+q", .Does = "odd"}};
  (void)d.Send(direct::Key(cellvane::KeyUp));  // selects the first entry again
  EXPECT_EQ(d.c.KeysSelected(), 0);
  EXPECT_EQ(d.Send(direct::Key(cellvane::KeyEnter)), std::vector<std::string>{});
  EXPECT_TRUE(d.c.KeysOpen());
}

TEST(ClientDetail, WheelScrollsThePaneWithinItsContent) {
  direct d(110, 30);  // content 106 by 28: the detail pane beside the list
  d.ws.page.detail = 40;
  (void)d.Frame();
  const cellvane::Rectangle pane = d.c.DetailBounds();
  ASSERT_GT(pane.Dx(), 0) << d.Frame();
  const int rows = pane.Dy();
  const int over = pane.Min.X + 2 + 1, overY = pane.Min.Y + 1 + 1;  // terminal position
  EXPECT_NE(d.Frame().find("detail 0"), std::string::npos);

  EXPECT_EQ(d.Send(direct::Wheel(over, overY, true)), std::vector<std::string>{});
  EXPECT_EQ(d.c.DetailOffset(), 3);
  EXPECT_EQ(d.Find("detail 3").Y, pane.Min.Y + 1);
  EXPECT_EQ(d.Frame().find("detail 0"), std::string::npos);
  // Never past the last row with content.
  for (int i = 0; i < 20; ++i) (void)d.Send(direct::Wheel(over, overY, true));
  (void)d.Frame();
  EXPECT_EQ(d.c.DetailOffset(), 40 - rows);
  EXPECT_EQ(d.Find("detail 39").Y, pane.Max.Y);  // the pane's last row
  // Never above the top.
  for (int i = 0; i < 20; ++i) (void)d.Send(direct::Wheel(over, overY, false));
  EXPECT_EQ(d.c.DetailOffset(), 0);
  // Over the list the wheel moves the selection and the pane is back at the top.
  (void)d.Send(direct::Wheel(over, overY, true));
  EXPECT_EQ(d.Send(direct::Wheel(4, overY, true)), std::vector<std::string>{"down"});
  EXPECT_EQ(d.c.DetailOffset(), 0);
  // A key press returns the pane to its top.
  (void)d.Send(direct::Wheel(over, overY, true));
  (void)d.Frame();
  EXPECT_EQ(d.Send(direct::Key('x')), std::vector<std::string>{"x"});
  EXPECT_EQ(d.c.DetailOffset(), 0);
  // The scroll belongs to its route: drawing another route resets it, even
  // when no input event came between.
  (void)d.Send(direct::Wheel(over, overY, true));
  ASSERT_EQ(d.c.DetailOffset(), 3);
  (void)d.Send(openQuota{});
  (void)d.Frame();
  (void)d.Send(openPage{});
  (void)d.Frame();
  EXPECT_EQ(d.c.DetailOffset(), 0);
  EXPECT_NE(d.Frame().find("detail 0"), std::string::npos);
  // While a dialog holds the pointer the wheel never scrolls the pane.
  d.ws.modal = true;
  EXPECT_EQ(d.Send(direct::Wheel(over, overY, true)), std::vector<std::string>{"down"});
  EXPECT_EQ(d.c.DetailOffset(), 0);
}

TEST(ClientDetail, ContentShorterThanThePaneDoesNotScroll) {
  direct d(110, 30);
  d.ws.page.detail = 5;
  (void)d.Frame();
  const cellvane::Rectangle pane = d.c.DetailBounds();
  (void)d.Send(direct::Wheel(pane.Min.X + 3, pane.Min.Y + 2, true));
  (void)d.Frame();
  EXPECT_EQ(d.c.DetailOffset(), 0);
  EXPECT_NE(d.Frame().find("detail 0"), std::string::npos);
}

TEST(ClientDialog, PointerModalClicksGoToTheDialog) {
  direct d;
  d.ws.page.hints.push_back({.Key = "z", .Does = "zap"});
  d.ws.modal = true;
  d.ws.dialogHints = {{.Key = "enter", .Does = "proceed"}, {.Key = "esc", .Does = "back"}};
  d.ws.dialogKey = [](int x, int) { return x < 20 ? DialogKey{"enter", 0} : DialogKey{}; };
  (void)d.Frame();
  EXPECT_EQ(d.Send(direct::Click(10, 5)), std::vector<std::string>{"enter"});
  // A click beside its buttons, even on a list row, does nothing.
  const cellvane::Position row = d.Find("item 3");
  EXPECT_EQ(d.Send(direct::Click(30, row.Y)), std::vector<std::string>{});
  ASSERT_EQ(d.ws.dialogClicks.size(), 2u);
  EXPECT_EQ(d.ws.dialogClicks[0], (cellvane::Position{8, 4}));  // content coordinates
  // The menu lists the dialog's keys, not the screen's.
  (void)d.Send(direct::Key(cellvane::KeyF1));
  const std::string menu = terminalui::Strip(d.Frame());
  EXPECT_NE(menu.find("proceed"), std::string::npos) << menu;
  EXPECT_EQ(menu.find("zap"), std::string::npos);  // the page's, shown only in its menu
}

TEST(ClientEntrance, RunsOnTheTitleWhenAPageOpens) {
  direct d;
  d.ws.route = Route::Chat;
  (void)d.Frame();
  // A change of route with the focus: the entrance starts.
  Cmd cmd = d.c.Update(openQuota{});
  ASSERT_TRUE(d.c.EntranceRunning());
  ASSERT_TRUE(cmd);
  std::string frame = d.Frame();
  EXPECT_NE(frame.find("· route 14 "), std::string::npos) << frame;
  EXPECT_NE(frame.find("━"), std::string::npos);
  const int draws = d.ws.draws;
  // Frames move it along without drawing the screen again.
  const auto start = terminalui::Clock::now();
  Msg tick = cmd();
  const auto* t = tick.As<terminalui::TickMsg>();
  ASSERT_NE(t, nullptr);
  (void)d.c.Update(t->Fn(start));
  (void)d.c.Update(t->Fn(start + 100ms));
  frame = d.Frame();
  EXPECT_NE(frame.find("✧ route 14 "), std::string::npos) << frame;
  EXPECT_EQ(d.ws.draws, draws);
  EXPECT_TRUE(d.log.Take().empty());  // its frames never reach the screens
  // A frame of an animation that a screen runs goes on to the screen.
  EXPECT_EQ(d.Send(terminalui::AnimationFrameMsg{0, start}).size(), 1u);
  // Losing the focus ends it.
  (void)d.c.Update(cellvane::BlurEvent{});
  EXPECT_FALSE(d.c.EntranceRunning());
  frame = d.Frame();
  EXPECT_NE(frame.find("✦ route 14 "), std::string::npos);
  EXPECT_EQ(frame.find("━"), std::string::npos);
  // Without the focus a new page shows none; back on the chat neither.
  d.ws.route = Route::Chat;
  (void)d.c.Update(openQuota{});
  EXPECT_FALSE(d.c.EntranceRunning());
  (void)d.c.Update(cellvane::FocusEvent{});
  d.ws.route = Route::Quota;
  (void)d.c.Update(cellvane::FocusEvent{});  // no route change by this event
  EXPECT_FALSE(d.c.EntranceRunning());
}

TEST(ClientEntrance, TitleRewriteByValue) {
  // The rewrite at a few values, seen through a running entrance's frames.
  direct d;
  d.ws.route = Route::Chat;
  Cmd cmd = d.c.Update(openQuota{});
  const auto start = terminalui::Clock::now();
  const terminalui::TickMsg tick = *cmd().As<terminalui::TickMsg>();
  const std::string title = "route 14 " + std::string(30, '-');
  // At 0: "·" and the first "─" heavy.
  std::string line(terminalui::SplitLines(d.Frame())[1]);
  EXPECT_NE(line.find("· " + title + "━─"), std::string::npos) << line;
  // The first frame, one frame interval into the curve (about 0.54): "✧"
  // and the heavy mark past six light ones.
  (void)d.c.Update(tick.Fn(start));
  ASSERT_GT(d.c.EntranceValue(), 0.5);
  ASSERT_LT(d.c.EntranceValue(), 7.0 / 12);
  line = std::string(terminalui::SplitLines(d.Frame())[1]);
  EXPECT_NE(line.find("✧ " + title + "──────━─"), std::string::npos) << line;
  (void)d.c.Update(tick.Fn(start + 1s));
  EXPECT_FALSE(d.c.EntranceRunning());
  line = std::string(terminalui::SplitLines(d.Frame())[1]);
  EXPECT_EQ(line.find("━"), std::string::npos) << line;
  EXPECT_NE(line.find("✦ " + title), std::string::npos);
}

TEST(ClientAttached, TheInnermostClientIsShownAndClicked) {
  direct outer;
  inputLog innerLog;
  testWorkspace inner(innerLog);
  inner.route = Route::Quota;
  inner.drawnHints = {{.Key = "ctrl+r", .Does = "reload"}};
  outer.ws.attached = inner.client.get();
  // The inner client takes its size when the outer workspace passes events on.
  (void)inner.client->Dispatch(cellvane::WindowSizeEvent{76, 22});
  const std::string frame = outer.Frame();
  EXPECT_NE(frame.find("route 14"), std::string::npos) << frame;
  EXPECT_EQ(frame.find("item 0"), std::string::npos);
  // A footer click on the inner client's hint becomes a key press that
  // enters through the outer client.
  const cellvane::Position p = outer.Find("ctrl+r reload");
  (void)outer.c.Update(direct::Click(p.X, p.Y));
  EXPECT_EQ(outer.log.Take(), std::vector<std::string>{"ctrl+r"});
  EXPECT_TRUE(innerLog.Take().empty());
}

// --- page binding ------------------------------------------------------------

struct counted {
  int n = 0;
};

struct counterPage {
  int n = 0;
  int width = 0, height = 0;
  std::string Keys(int w, const chrome::FooterRenderer& f) const {
    return f(w, {{.Key = "n", .Does = std::to_string(n)}}, "", false);
  }
  chrome::Page PageWithFooter(const chrome::FooterRenderer& f) const {
    chrome::Page p;
    p.Title = "count " + std::to_string(n);
    p.Footer = f(width, {}, "", false);
    return p;
  }
  void SetSize(int w, int h) {
    width = w;
    height = h;
  }
  Cmd Update(const Msg& msg) {
    if (msg.Is<KeyPressEvent>()) {
      ++n;
      // What the command reports is copied now, not read from the page
      // when it runs.
      return [seen = n] { return Msg(counted{seen}); };
    }
    return nullptr;
  }
};

TEST(BindPage, TheScreenDrivesTheModelInPlace) {
  counterPage model;
  Screen s = BindPage(model);
  EXPECT_FALSE(s.Draw);
  const chrome::FooterRenderer plain = chrome::FooterLine;
  // After an event, Keys and Page see the model as its Update left it.
  Cmd cmd = s.Input(direct::Key('x'));
  ASSERT_TRUE(cmd);
  EXPECT_EQ(model.n, 1);
  EXPECT_EQ(s.Page(plain).Title, "count 1");
  EXPECT_NE(terminalui::Strip(s.Keys(40, plain)).find("n 1"), std::string::npos);
  // An unchanged value and no command leave everything as it was.
  EXPECT_FALSE(s.Input(cellvane::FocusEvent{}));
  EXPECT_EQ(model.n, 1);
  // The command runs off the loop after the page has moved on: it reports
  // the page as it was when the command was made.
  (void)s.Input(direct::Key('x'));
  const Msg reported = cmd();
  ASSERT_TRUE(reported.Is<counted>());
  EXPECT_EQ(reported.As<counted>()->n, 1);
  // A model reset by its owner is driven as reset.
  model = counterPage{};
  EXPECT_EQ(s.Page(plain).Title, "count 0");
  s.Resize(30, 10);
  EXPECT_EQ(model.width, 30);
}

TEST(BindPage, WindowSizeReachesEveryBoundPage) {
  inputLog log;
  testWorkspace ws(log);
  ws.route = Route::Chat;  // the page's route is not current
  (void)ws.client->Update(cellvane::WindowSizeEvent{60, 20});
  EXPECT_EQ(ws.page.width, 56);
  EXPECT_EQ(ws.page.height, 18);
}

}  // namespace
}  // namespace veltra::terminalclient
