// A terminal emulator (libvterm) that tests feed a renderer's output into, so
// that what the renderer believes the terminal shows can be compared with
// what a real emulator makes of the bytes. Any drift between the two (a
// missed erase, a cursor that is not where the renderer thinks, a pen left
// over) shows up as differing cells.
//
// The emulator reports colours, bold, italic, blink, reverse, strikethrough
// and single, double and curly underlines; faint, conceal, the underline
// colour and hyperlinks are not tracked, so Visible drops them from the
// styles that are compared. (It reads SGR 58 as separate parameters, so
// tests that compare styles draw no underline colour.) The emulator leaves
// the cursor one column too far after a REP that ends just before the last
// column; the oracle therefore expands each REP into the repeated character
// itself, which is what REP means, before the emulator sees it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cellvane/buffer.hpp"
#include "cellvane/cell.hpp"
#include "cellvane/geometry.hpp"

namespace veltra::testsupport {

// One cell as the emulator shows it.
struct OracleCell {
  std::string text = " ";  // UTF-8; " " for an empty cell, "" for a wide character's second column
  int width = 1;           // 2 for a wide character, 0 for its second column
  cellvane::Style style;
};

// What Diff compares.
struct OracleDiffOptions {
  int top = 0;             // the emulator row that shows the buffer's row 0
  bool blankBelow = true;  // the rows under the buffer must be empty
  bool styles = true;      // compare styles too, not only the text
  int maxReported = 8;     // differences listed before "..."
  // Applied to each expected style before it is compared (the renderer's
  // downgrade to its colour profile); identity when empty.
  std::function<cellvane::Style(const cellvane::Style&)> convert;
};

// The part of a style that the emulator reports, with palette colours 0 to 15
// in one form whichever way they were written.
cellvane::Style Visible(const cellvane::Style& style);

class ScreenOracle {
 public:
  ScreenOracle(int width, int height);
  ~ScreenOracle();
  ScreenOracle(const ScreenOracle&) = delete;
  ScreenOracle& operator=(const ScreenOracle&) = delete;

  void Feed(std::string_view bytes);
  void Resize(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The cell at (x, y); a blank cell outside the screen.
  OracleCell At(int x, int y) const;
  // Row y's text, second columns of wide characters skipped and trailing
  // spaces removed.
  std::string Row(int y) const;
  // Every row's text, joined with "\n".
  std::string Text() const;
  cellvane::Position Cursor() const;
  // The rows pushed off the top, oldest first (their text as Row gives it).
  const std::vector<std::string>& Scrollback() const { return scrollback_; }

  // The differences between the emulator's screen and expected, one per
  // line; empty when they agree.
  std::string Diff(const cellvane::Buffer& expected, const OracleDiffOptions& opts = {}) const;

 private:
  struct state;
  std::unique_ptr<state> s_;
  // The REP expansion's reading of the byte stream, kept across Feed calls.
  enum class scan { text, escape, csi, string, stringEscape };
  scan scan_ = scan::text;
  std::string pending_;  // the sequence being read
  std::string last_;     // the last graphic character written
  int width_, height_;
  std::vector<std::string> scrollback_;
};

// A readable form of a style, for failure messages.
std::string DescribeStyle(const cellvane::Style& style);

}  // namespace veltra::testsupport
