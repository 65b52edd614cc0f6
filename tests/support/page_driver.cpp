/*
 * Plays the client's part for a single screen, synchronously and without a terminal. Each step
 * passes through input, which feeds the screen's Input and captures the returned command or has
 * run execute it; resizing calls the screen's own Resize instead. Commands and messages pile up in
 * the driver until a Take call empties them. Reading rows draws the screen afresh through Drawn.
 */
#include "support/page_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/screen_oracle.hpp"
#include "support/widget_script.hpp"
#include "terminalui/text.hpp"

namespace veltra::testsupport {

namespace {

// Messages one scripted step may bring back through Deliver before the
// driver calls it a loop.
constexpr int kDeliveryLimit = 1000;

}  // namespace

PageDriver::PageDriver(terminalclient::Screen screen, int width, int height, chrome::Chrome look)
    : screen_(std::move(screen)), look_(std::move(look)) {
  EXPECT_TRUE(screen_.Input) << "the screen has no Input";
  EXPECT_TRUE(screen_.Page || screen_.Draw) << "the screen has neither Page nor Draw";
  // Sizes the screen before any message or drawing reaches it.
  Resize(width, height);
}

// The destructor and moves are defaulted here because the header only forward-declares
// ScreenOracle, and unique_ptr needs the complete type to delete it.
PageDriver::~PageDriver() = default;
PageDriver::PageDriver(PageDriver&&) noexcept = default;
PageDriver& PageDriver::operator=(PageDriver&&) noexcept = default;

// Leaves commands and messages already collected in place; just later steps are affected.
PageDriver& PageDriver::With(Commands mode) {
  mode_ = mode;
  return *this;
}

PageDriver& PageDriver::Key(std::string_view name) { return Send(Press(name)); }

PageDriver& PageDriver::Type(std::string_view text) {
  // Each key is handled to the end, including any delivered answers, before the next one is sent.
  for (const cellvane::KeyPressEvent& k : Typed(text)) Send(k);
  return *this;
}

PageDriver& PageDriver::Paste(std::string_view text) {
  return Send(cellvane::PasteEvent{std::string(text)});
}

PageDriver& PageDriver::Resize(int width, int height) {
  width_ = width;
  height_ = height;
  if (screen_.Resize) screen_.Resize(width, height);
  return *this;
}

PageDriver& PageDriver::Send(const terminalui::Msg& msg) {
  input(msg);
  return *this;
}

// Works through a first-in, first-out queue that starts with the step's message. In Deliver mode
// the answers join its end, so they reach the screen in the order they were produced.
void PageDriver::input(const terminalui::Msg& first) {
  if (!screen_.Input) return;
  std::vector<terminalui::Msg> pending{first};
  int delivered = 0;
  while (!pending.empty()) {
    // The step's own message counts too, so 999 answers pass and the next one fails the test.
    if (++delivered > kDeliveryLimit) {
      ADD_FAILURE() << "the screen's commands keep answering with messages (" << kDeliveryLimit
                    << " delivered for one step)";
      return;
    }
    const terminalui::Msg msg = std::move(pending.front());
    pending.erase(pending.begin());
    terminalui::Cmd cmd = screen_.Input(msg);
    if (!cmd) continue;
    if (mode_ == Commands::Capture) {
      captured_.push_back(std::move(cmd));
      continue;
    }
    std::vector<terminalui::Msg> back;
    run(cmd, back, 0);
    // In Run mode the answers are dropped here, but run has already stored them for TakeMessages.
    if (mode_ == Commands::Deliver) {
      for (terminalui::Msg& m : back) pending.push_back(std::move(m));
    }
  }
}

// Executes a command and flattens what it yields, depth first. Batches and sequences are treated
// alike: their parts run one after another in listed order.
void PageDriver::run(const terminalui::Cmd& cmd, std::vector<terminalui::Msg>& back, int depth) {
  if (!cmd) return;
  if (depth > 32) {
    ADD_FAILURE() << "batches nested more than 32 deep";
    return;
  }
  terminalui::Msg msg = cmd();
  if (const auto* batch = msg.As<terminalui::BatchMsg>()) {
    for (const terminalui::Cmd& c : batch->Cmds) run(c, back, depth + 1);
    return;
  }
  if (const auto* seq = msg.As<terminalui::SequenceMsg>()) {
    for (const terminalui::Cmd& c : seq->Cmds) run(c, back, depth + 1);
    return;
  }
  // An empty message is neither stored nor delivered.
  if (!msg) return;
  messages_.push_back(msg);
  // A timer is the test's to fire; handing it back would run it at once.
  if (!msg.Is<terminalui::TickMsg>()) back.push_back(std::move(msg));
}

std::vector<terminalui::Cmd> PageDriver::TakeCommands() { return std::exchange(captured_, {}); }

std::vector<terminalui::Msg> PageDriver::TakeMessages() { return std::exchange(messages_, {}); }

// Replaces the previous oracle, so a reference returned earlier dangles after the next call to
// Drawn, Rows or Row.
const ScreenOracle& PageDriver::Drawn() {
  std::string text;
  if (screen_.Page) {
    text = screen_.Page(chrome::FooterLine).Render(width_, height_, look_);
  } else if (screen_.Draw) {
    text = screen_.Draw(chrome::FooterLine);
  }
  // The lines are views into text, which must stay alive and unchanged until the bytes are built.
  const std::vector<std::string_view> lines = terminalui::SplitLines(text);
  EXPECT_LE(static_cast<int>(lines.size()), height_)
      << "the screen drew " << lines.size() << " lines on " << height_ << " rows";
  // A fresh emulator for every frame, so nothing of an earlier frame shows
  // through; lines end with CR LF, as a terminal in raw mode needs.
  oracle_ = std::make_unique<ScreenOracle>(std::max(width_, 1), std::max(height_, 1));
  std::string bytes;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Breaks go between lines only. One after the last line of a full area would scroll the top
    // row away: 24 lines need 23 breaks.
    if (i > 0) bytes += "\r\n";
    bytes += lines[i];
  }
  oracle_->Feed(bytes);
  return *oracle_;
}

std::vector<std::string> PageDriver::Rows() {
  const ScreenOracle& o = Drawn();
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(o.Height()));
  for (int y = 0; y < o.Height(); ++y) out.push_back(o.Row(y));
  return out;
}

std::string PageDriver::Row(int y) {
  const std::vector<std::string> rows = Rows();
  // An index outside the area gives an empty string, the same as a blank row.
  if (y < 0 || y >= static_cast<int>(rows.size())) return {};
  return rows[static_cast<std::size_t>(y)];
}

}  // namespace veltra::testsupport
