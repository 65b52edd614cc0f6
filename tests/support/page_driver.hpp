// Drives one screen of the terminal client the way the client does, for the
// screens' tests: a script of messages (key presses by name, typed text,
// pastes, resizes, any other message) goes into the screen's Input, the
// commands it returns are kept or run as the test chooses, and the screen's
// rows are read back through the screen oracle, as a terminal shows them.
//
//   PageDriver d = PageDriver::Of(settingsPage, 80, 24);
//   d.Type("theme").Key("down");
//   EXPECT_EQ(d.Row(2), "▌ Theme  dark");
//   d.Key("enter");
//   std::vector<terminalui::Msg> sent = d.TakeMessages();
//
// A page model goes in through BindPage (PageDriver::Of); anything else with
// an Update and a view (a picker, an embedded list view) through a Screen
// that the test fills.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminalui/command.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/client/bind.hpp"
#include "tui/client/client.hpp"

namespace veltra::testsupport {

class ScreenOracle;

// What the driver does with the commands the screen returns.
enum class Commands {
  // Kept unrun; TakeCommands hands them over.
  Capture,
  // Run at once; their messages are kept for TakeMessages.
  Run,
  // Run at once; their messages are kept and also handed back to the
  // screen's Input, as the loop does for a page that is the root model.
  Deliver,
};

class PageDriver {
 public:
  // Drives screen (Input, Resize and one of Page and Draw set) on a content
  // area of width by height, which it is first resized to. Pages are laid
  // out with look.
  PageDriver(terminalclient::Screen screen, int width, int height, chrome::Chrome look = {});
  ~PageDriver();
  PageDriver(const PageDriver&) = delete;
  PageDriver& operator=(const PageDriver&) = delete;
  PageDriver(PageDriver&&) noexcept;
  PageDriver& operator=(PageDriver&&) noexcept;

  // A driver of a page model bound with BindPage; the model must outlive it.
  template <terminalclient::PageModel T>
  static PageDriver Of(T& model, int width, int height, chrome::Chrome look = {}) {
    return PageDriver(terminalclient::BindPage(model), width, height, std::move(look));
  }

  // The mode for the commands of the steps that follow; Run at first.
  PageDriver& With(Commands mode);

  // The key press a keystroke name names ("down", "ctrl+r", "shift+tab").
  PageDriver& Key(std::string_view name);
  // One key press per grapheme cluster, carrying it as typed text.
  PageDriver& Type(std::string_view text);
  PageDriver& Paste(std::string_view text);
  // A new content area: the screen's Resize, as the client does for a
  // window size.
  PageDriver& Resize(int width, int height);
  // Any message, into the screen's Input.
  PageDriver& Send(const terminalui::Msg& msg);

  // The commands kept in Capture mode, oldest first; the driver forgets them.
  std::vector<terminalui::Cmd> TakeCommands();
  // The messages of the commands run, oldest first, the parts of a batch or
  // sequence each on its own; the driver forgets them. A timer is kept as
  // its TickMsg, unfired.
  std::vector<terminalui::Msg> TakeMessages();

  // The screen drawn now, as the oracle shows it: exactly the content
  // area's rows, trailing blanks removed. A screen that draws more lines
  // than the area has fails the test.
  std::vector<std::string> Rows();
  // Row y of Rows().
  std::string Row(int y);
  // The oracle after the screen was drawn now, for cells and styles.
  const ScreenOracle& Drawn();

  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  void input(const terminalui::Msg& msg);
  void run(const terminalui::Cmd& cmd, std::vector<terminalui::Msg>& back, int depth);

  terminalclient::Screen screen_;
  chrome::Chrome look_;
  std::unique_ptr<ScreenOracle> oracle_;
  std::vector<terminalui::Cmd> captured_;
  std::vector<terminalui::Msg> messages_;
  Commands mode_ = Commands::Run;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace veltra::testsupport
