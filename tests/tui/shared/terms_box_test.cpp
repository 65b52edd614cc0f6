// The provider terms box: its keys, its size on terminals of every width,
// the compact form, and the order of its lines.
#include "tui/shared/terms_box.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cellvane/styled_string.hpp"
#include "terminalui/text.hpp"

namespace veltra::tuishared {
namespace {

// The fields go by position: identifier, heading, text, then the further paragraphs, which are
// empty unless a test needs them.
daemon::Terms terms(std::vector<std::string> paragraphs = {}) {
  return daemon::Terms{"terms-1", "About these terms.", "Read them first.", std::move(paragraphs)};
}

std::vector<std::string> plain(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(cellvane::StripEscapes(l));
  return out;
}

// Without a code this is a typed character, carried by Text alone. The named keys set Code, and
// ctrl+c also needs its modifier.
cellvane::KeyPressEvent key(std::string text, std::string_view code = {}) {
  cellvane::KeyPressEvent k;
  if (code == "enter") k.Code = cellvane::KeyEnter;
  if (code == "esc") k.Code = cellvane::KeyEscape;
  if (code == "ctrl+c") {
    k.Code = 'c';
    k.Mod = cellvane::ModCtrl;
  }
  k.Text = std::move(text);
  return k;
}

TEST(TermsBox, Keys) {
  const termsBox box = chatTermsBox(terms());
  // The first value says whether the terms were accepted, the second whether the key settled the
  // box. Enter gives both, esc and ctrl+c only the second, and other keys leave the box open.
  EXPECT_EQ(box.key(key("", "enter")), std::make_pair(true, true));
  EXPECT_EQ(box.key(key("", "esc")), std::make_pair(false, true));
  EXPECT_EQ(box.key(key("", "ctrl+c")), std::make_pair(false, true));
  EXPECT_EQ(box.key(key("a")), std::make_pair(false, false));
  EXPECT_EQ(box.key(key(" ")), std::make_pair(false, false));
}

TEST(TermsBox, WidthFollowsTheTerminal) {
  struct Case {
    int terminal;
    int box;
  };
  // At 64 columns and above the box is 60 wide; below that it is the terminal less 2, so 63 gives
  // 61, one more than at 64. At 10 it stays 20 wide and is broader than the terminal.
  const std::vector<Case> cases = {{80, 60}, {64, 60}, {63, 61}, {62, 60}, {30, 28}, {10, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    const std::vector<std::string> lines = chatTermsBox(terms()).view(c.terminal, 24);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_EQ(terminalui::Width(line), c.box) << line;
  }
  // The content is drawn at the box width less 6: 54 columns at 80.
  const std::string longWord(54, 'w');
  const std::vector<std::string> at80 =
      plain(chatTermsBox({"t", longWord + " next", "", {}}).view(80, 24));
  // Rows 0 and 1 are the frame and an empty line. The word fills its 54 columns exactly, which
  // pushes "next" to the row below.
  EXPECT_NE(at80[2].find(longWord), std::string::npos) << at80[2];
  EXPECT_NE(at80[3].find("next"), std::string::npos) << at80[3];
}

TEST(TermsBox, LinesInOrderFullAndCompact) {
  const termsBox chat = chatTermsBox(terms());
  const std::vector<std::string> full = plain(chat.draw(54, false));
  // Four empty lines, the heading, the text, the once line and the hints make eight.
  ASSERT_EQ(full.size(), 8u);
  EXPECT_EQ(full[0], "");
  EXPECT_EQ(full[1], "About these terms.");
  EXPECT_EQ(full[2], "Read them first.");
  EXPECT_EQ(full[3], "");
  EXPECT_EQ(full[4], "veltra shows this once per provider.");
  EXPECT_EQ(full[5], "");
  EXPECT_EQ(terminalui::Width(full[6]), 54);  // the hints moved to the right edge
  EXPECT_NE(full[6].find("enter send"), std::string::npos) << full[6];
  EXPECT_LT(full[6].find("enter send"), full[6].find("esc edit"));
  EXPECT_EQ(full[7], "");

  const std::vector<std::string> accounts =
      plain(accountsTermsBox(terms({"One.", "Two."})).draw(54, true));
  // Heading, text, two paragraphs and the hints make five.
  ASSERT_EQ(accounts.size(), 5u);  // no empty line, no once line
  EXPECT_EQ(accounts[2], "One.");
  EXPECT_EQ(accounts[3], "Two.");
  EXPECT_NE(accounts[4].find("enter sign in anyway"), std::string::npos);
  for (const std::string& line : accounts) EXPECT_FALSE(line.empty());

  // Too short for the full content: the compact form, framed.
  const std::vector<std::string> tall = plain(chat.view(80, 24));
  // The frame adds a row above and one below the eight lines.
  EXPECT_EQ(tall.size(), 10u);
  EXPECT_NE(tall[0].find("first message"), std::string::npos) << tall[0];
  // Nine rows cannot hold those ten, so the compact form is used: four lines and the frame.
  EXPECT_EQ(plain(chat.view(80, 9)).size(), 6u);
}

TEST(TermsBox, TheDaemonsTextIsSanitised) {
  // The lines are kept raw, since plain would strip the very sequences looked for. The box may
  // style its own text, so only the daemon's sequences are ruled out, not every escape.
  const std::vector<std::string> lines =
      chatTermsBox({"t", "About\x1b]52;c;ZXZpbA==\x07 us", "Head\x1b[2J", {}}).draw(54, true);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("\x1b]52"), std::string::npos);
    EXPECT_EQ(line.find("\x1b[2J"), std::string::npos);
  }
}

}  // namespace
}  // namespace veltra::tuishared
