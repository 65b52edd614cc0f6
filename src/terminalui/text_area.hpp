// A multi-line text area: logical lines soft-wrapped at the area's width
// into display rows, a cursor that moves by characters, words and display
// rows, a view of Height rows that scrolls to keep the cursor in sight, a
// prompt before every row, a placeholder while the text is empty, a limit
// on the number of characters, and a mouse selection drawn in reverse
// video. Keys are matched by their keystroke names (KeyMap); typed text and
// pastes are inserted at the cursor, line breaks included. A value type,
// used from one thread at a time (its view keeps a cache of wrapped rows).
//
//   terminalui::TextArea composer;
//   composer.SetPromptFunc(2, [](int row) { return row == 0 ? "› " : "  "; });
//   composer.SetWidth(80);   // prompt included
//   composer.SetHeight(6);
//   terminalui::Cmd cmd = composer.Focus();
//   ...
//   cmd = composer.Update(msg);          // keys and pastes
//   std::string rows = composer.View();  // Height rows joined with "\n"
#pragma once

#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminalui/command.hpp"
#include "terminalui/cursor.hpp"
#include "terminalui/detail/cursor_blink.hpp"
#include "terminalui/style.hpp"

namespace veltra::terminalui {

// A place in the text: a logical line and a character (code point) offset
// into it. Ordered as the text runs.
struct TextPosition {
  int Line = 0;
  int Column = 0;
  friend auto operator<=>(const TextPosition&, const TextPosition&) = default;
};

// Where the cursor stands among the display rows of its logical line.
struct TextAreaLineInfo {
  int Height = 0;        // display rows of the cursor's logical line
  int RowOffset = 0;     // the cursor's display row among them
  int StartColumn = 0;   // character offset in the line where that row starts
  int ColumnOffset = 0;  // the cursor's character offset from the row's start
  int CharOffset = 0;    // the cursor's display column in the row
  friend bool operator==(const TextAreaLineInfo&, const TextAreaLineInfo&) = default;
};

struct TextAreaStateStyle {
  Style Text;
  Style Placeholder;
  Style Prompt;
  friend bool operator==(const TextAreaStateStyle&, const TextAreaStateStyle&) = default;
};

struct TextAreaStyles {
  TextAreaStateStyle Focused;
  TextAreaStateStyle Blurred;
  CursorStyle Cursor;
  // The selected characters.
  Style Selection = Style().Reverse();
  friend bool operator==(const TextAreaStyles&, const TextAreaStyles&) = default;
};

// Keystroke names of each action; a key matching any name of a list acts.
struct TextAreaKeyMap {
  std::vector<std::string> CharacterForward{"right", "ctrl+f"};
  std::vector<std::string> CharacterBackward{"left", "ctrl+b"};
  std::vector<std::string> WordForward{"alt+right", "alt+f"};
  std::vector<std::string> WordBackward{"alt+left", "alt+b"};
  std::vector<std::string> LineNext{"down", "ctrl+n"};
  std::vector<std::string> LinePrevious{"up", "ctrl+p"};
  std::vector<std::string> DeleteWordBackward{"alt+backspace", "ctrl+w"};
  std::vector<std::string> DeleteWordForward{"alt+delete", "alt+d"};
  std::vector<std::string> DeleteAfterCursor{"ctrl+k"};
  std::vector<std::string> DeleteBeforeCursor{"ctrl+u"};
  std::vector<std::string> DeleteCharacterBackward{"backspace", "ctrl+h"};
  std::vector<std::string> DeleteCharacterForward{"delete", "ctrl+d"};
  std::vector<std::string> InsertNewline{"enter", "ctrl+m"};
  std::vector<std::string> LineStart{"home", "ctrl+a"};
  std::vector<std::string> LineEnd{"end", "ctrl+e"};
  std::vector<std::string> InputBegin{"ctrl+home", "alt+<"};
  std::vector<std::string> InputEnd{"ctrl+end", "alt+>"};
};

class TextArea {
 public:
  // Empty, blurred, 40 columns by 6 rows, no prompt, plain styles and a
  // blinking cursor.
  TextArea();

  // Drawn before every row, unless a prompt function is set.
  std::string Prompt;
  // Shown on the first row while the text is empty.
  std::string Placeholder;
  // The most characters the text may hold, line breaks counted; 0 or less:
  // no limit.
  int CharLimit = 0;
  TextAreaStyles Styles;
  TextAreaKeyMap KeyMap;

  // A prompt per display row (counted from the first row of the text), cut
  // or padded to width columns.
  void SetPromptFunc(int width, std::function<std::string(int row)> prompt);

  // The text, logical lines joined with "\n".
  std::string Value() const;
  // Replaces the text (made safe to show, cut to the limit) and puts the
  // cursor at its end.
  void SetValue(std::string_view text);
  // Inserts text at the cursor, as much as the limit leaves room for, and
  // puts the cursor after it.
  void InsertString(std::string_view text);
  // Empty text, cursor at the start, no selection.
  void Reset();

  // Characters in the text, line breaks counted.
  int Length() const;
  int LineCount() const { return static_cast<int>(lines_.size()); }
  // The cursor's logical line and its character offset in it.
  int Line() const { return static_cast<int>(row_); }
  int Column() const { return static_cast<int>(col_); }
  TextAreaLineInfo LineInfo() const;
  // Display rows of the whole text at the current width (at least 1).
  int DisplayRowCount() const;

  // The cursor as a character offset into Value(), and back (held within
  // the text).
  int CursorOffset() const;
  void SetCursorOffset(int offset);

  // One display row up or down, keeping the display column the cursor had
  // before a run of vertical moves; nothing on the first (last) row.
  void CursorUp();
  void CursorDown();
  // Start and end of the cursor's logical line; a column in it (held within
  // the line).
  void CursorStart();
  void CursorEnd();
  void SetCursor(int column);
  // Start and end of the text.
  void MoveToBegin();
  void MoveToEnd();

  // Columns of the whole area, prompt included.
  int Width() const { return width_; }
  void SetWidth(int width);
  // Rows the view shows.
  int Height() const { return height_; }
  void SetHeight(int height);

  bool Focused() const { return focused_; }
  // Takes the keys and shows the cursor; the command starts its blinking.
  Cmd Focus();
  void Blur();

  // A mouse selection, by the view's column x and row y (prompt included,
  // row 0 the first row shown). Begin puts the anchor and the head there,
  // Extend moves the head; the cursor follows the head. End finishes the
  // drag and keeps what it selected; Clear drops the selection. Any key or
  // paste that reaches the area clears it too.
  void BeginSelection(int x, int y);
  void ExtendSelection(int x, int y);
  void EndSelection();
  void ClearSelection();
  // A drag is in progress.
  bool Selecting() const { return selecting_; }
  // A selection whose anchor and head differ.
  bool HasSelection() const { return anchor_.has_value() && *anchor_ != head_; }
  // The selection's ends (both the cursor's position without a selection).
  TextPosition SelectionAnchor() const;
  TextPosition SelectionHead() const;
  // The selected text, lines joined with "\n"; empty without a selection.
  std::string SelectedText() const;

  // Keys and pastes while focused, and the cursor's blink ticks. The command
  // is the cursor's next blink tick, or none.
  Cmd Update(const Msg& msg);

  // Height rows of Width columns joined with "\n": the prompt and the rows
  // in view, the cursor drawn while focused, the selection in its style.
  std::string View() const;

 private:
  struct rowSpan {
    size_t line = 0;
    size_t start = 0;
    size_t end = 0;
    bool lastOfLine = false;
  };

  // The display rows of each line are kept until the line changes or the
  // text width does, so that a key in a long text wraps one line again, not
  // all of them.
  std::vector<rowSpan> wrapLine(size_t line) const;
  void lineChanged(size_t line);
  void linesInserted(size_t at, size_t n);
  void lineRemoved(size_t at);

  int promptWidth() const;
  int textWidth() const;
  std::string promptFor(int row) const;
  std::vector<rowSpan> rowsOf(size_t line) const;
  std::vector<rowSpan> allRows() const;
  size_t cursorRow(const std::vector<rowSpan>& rows) const;
  size_t firstVisible(const std::vector<rowSpan>& rows) const;
  TextPosition positionAt(int x, int y) const;
  void keepCursorVisible();
  void afterEdit();

  void insertRunes(std::u32string_view runes);
  void eraseInLine(size_t from, size_t to);
  void joinWithNext();
  void wordBackward();
  void wordForward();
  void moveVertically(int step);
  bool handleKey(const cellvane::Key& key);

  std::vector<std::u32string> lines_{std::u32string()};
  size_t row_ = 0;
  size_t col_ = 0;
  int width_ = 40;
  int height_ = 6;
  size_t scroll_ = 0;        // the first display row in view
  std::optional<int> goal_;  // display column kept over vertical moves
  int promptFuncWidth_ = 0;
  std::function<std::string(int)> promptFunc_;
  std::optional<TextPosition> anchor_;
  TextPosition head_;
  bool selecting_ = false;
  bool focused_ = false;
  detail::cursorBlink blink_;
  mutable std::vector<std::optional<std::vector<rowSpan>>> rowCache_;
  mutable int cachedWidth_ = -1;
};

}  // namespace veltra::terminalui
