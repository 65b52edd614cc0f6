// The restart prompt's model: what each key and paste does to the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cellvane/events.hpp"
#include "terminal/detail/restart_confirmation.hpp"

namespace veltra::terminal::detail {
namespace {

// Feeds hand-built key and paste events straight into the prompt's model, with no terminal or
// running program. Small builders make the events, a table pairs event sequences with the expected
// end state, and one loop plays each sequence into a fresh model. A separate test checks the
// rendered line.
cellvane::Event text(std::string t) {
  cellvane::KeyPressEvent k;
  // Code gets only the first byte: "é" gives 0xC3, not its code point 0xE9. The cast keeps bytes
  // above 0x7F from turning negative where char is signed.
  k.Code = t.empty() ? 0 : static_cast<unsigned char>(t[0]);
  k.Text = std::move(t);
  return k;
}

// Text stays empty here, which is what the case for a key without text relies on.
cellvane::Event named(int32_t code, cellvane::KeyMod mod = {}) {
  cellvane::KeyPressEvent k;
  k.Code = code;
  k.Mod = mod;
  return k;
}

cellvane::Event space() {
  cellvane::KeyPressEvent k;
  k.Code = cellvane::KeySpace;
  k.Text = " ";
  return k;
}

cellvane::Event paste(std::string content) { return cellvane::PasteEvent{std::move(content)}; }

TEST(RestartConfirmationTest, UpdateSequences) {
  struct Case {
    std::string name;
    std::vector<cellvane::Event> events;
    std::string input;
    bool quits;
    bool cancelled;
  };
  // The input is compared byte for byte. Carriage returns and line feeds in a paste are dropped
  // and do not submit: "y\re\ns" becomes "yes" and still needs enter.
  const std::vector<Case> cases = {
      {"typed answer", {text("y"), named(cellvane::KeyEnter)}, "y", true, false},
      {"corrected",
       {text("y"), named(cellvane::KeyBackspace), text("n"), named(cellvane::KeyEnter)},
       "n",
       true,
       false},
      {"paste keeps going", {paste("yes\r\n")}, "yes", false, false},
      {"paste then enter", {paste("y\re\ns"), named(cellvane::KeyEnter)}, "yes", true, false},
      {"space appends a space", {text("y"), space(), text("s")}, "y s", false, false},
      {"backspace on nothing", {named(cellvane::KeyBackspace)}, "", false, false},
      {"backspace removes a whole code point",
       {text("y"), text("é"), named(cellvane::KeyBackspace)},
       "y",
       false,
       false},
      {"backspace after a four-byte code point",
       {paste("y\xf0\x9f\x98\x80"), named(cellvane::KeyBackspace)},
       "y",
       false,
       false},
      {"stray byte goes alone",
       {paste("y\x80\x80"), named(cellvane::KeyBackspace)},
       "y\x80",
       false,
       false},
      {"key without text appends nothing", {text("y"), named(cellvane::KeyUp)}, "y", false, false},
      {"release and focus change nothing",
       {cellvane::KeyReleaseEvent{}, cellvane::FocusEvent{}, cellvane::WindowSizeEvent{80, 24}},
       "",
       false,
       false},
      {"esc", {text("y"), named(cellvane::KeyEscape)}, "y", true, true},
      {"ctrl+c", {named('c', cellvane::ModCtrl)}, "", true, true},
      {"ctrl+d", {named('d', cellvane::ModCtrl)}, "", true, true},
  };
  for (const auto& c : cases) {
    restartConfirmation m;
    EXPECT_EQ(m.Init(), programCommand::none);
    programCommand last = programCommand::none;
    for (const auto& ev : c.events) {
      // Only a row's final event may quit. The assertion leaves the whole test, so later rows do
      // not run.
      ASSERT_EQ(last, programCommand::none) << c.name << ": an event after quitting";
      last = m.Update(ev);
    }
    EXPECT_EQ(m.input, c.input) << c.name;
    EXPECT_EQ(last == programCommand::quit, c.quits) << c.name;
    EXPECT_EQ(Is(m.err, ContextCanceled()), c.cancelled) << c.name;
    // The check above would let a different error pass, so rows that are not cancelled must have
    // none. Answering "n" also ends without an error.
    if (!c.cancelled) {
      EXPECT_FALSE(m.err) << c.name;
    }
  }
}

TEST(RestartConfirmationTest, ViewIsOneLineWithTheInput) {
  restartConfirmation m;
  EXPECT_EQ(m.View(), "Restart Veltra? [y/N] ");
  (void)m.Update(text("y"));  // the view is what is checked here
  (void)m.Update(space());
  EXPECT_EQ(m.View(), "Restart Veltra? [y/N] y ");
}

}  // namespace
}  // namespace veltra::terminal::detail
