// A multi-line text area: logical lines soft-wrapped at the area's width
// into display rows, a cursor that moves by characters, words and display
// rows, a view of Height rows that scrolls to keep the cursor in sight, a
// prompt before every row, a placeholder while the text is empty, a limit
// on the number of characters, and a mouse selection drawn in reverse
// video. Keys are matched by their keystroke names (KeyMap); typed text and
// pastes are inserted at the cursor, line breaks included. A value type,
// used from one thread at a time (it keeps every line's clusters and rows,
// patched around each edit, so a key costs the same in a long text).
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
#include "terminalui/detail/rune_text.hpp"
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
  const std::string& Value() const;
  // No text at all.
  bool Empty() const { return lines_.size() == 1 && lines_[0].empty(); }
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
  // The cursor as a byte offset into Value().
  size_t CursorByteOffset() const;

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
  // One display row of a logical line: its rune range [start, end) and its
  // cluster range [first, last).
  struct rowSpan {
    size_t start = 0;
    size_t end = 0;
    size_t first = 0;
    size_t last = 0;
    bool lastOfLine = false;
  };
  // A logical line's grapheme clusters and display rows at the text width.
  struct lineLayout {
    std::vector<detail::runeCluster> clusters;
    std::vector<rowSpan> rows;
  };
  // A display row as a logical line and a row among that line's rows.
  struct rowRef {
    size_t line = 0;
    size_t row = 0;
  };

  // Every line's clusters and rows are kept for the current text width and
  // patched around each edit, so that a key costs the same in a long text as
  // in a short one; a new width (or prompt width) lays everything out again.
  void syncLayout() const;
  lineLayout layOut(size_t line) const;
  void lineEdited(size_t line, size_t at, size_t removed, size_t inserted);
  void linesInserted(size_t at, size_t n);
  void lineRemoved(size_t at);
  const lineLayout& layoutOf(size_t line) const;
  // Display rows before a line, and runes (line breaks counted) before it.
  size_t rowsBefore(size_t line) const;
  size_t runesBefore(size_t line) const;
  void extendPrefix(size_t line) const;
  rowRef rowAt(size_t global) const;
  size_t cursorRowInLine() const;
  size_t cursorRow() const;
  size_t totalRows() const;

  // Value() is kept as UTF-8 and rebuilt from the first place an edit
  // touched; the cursor's byte offset into it is kept the same way.
  void touched(TextPosition at);
  size_t bytesBetween(TextPosition from, TextPosition to) const;

  int promptWidth() const;
  int textWidth() const;
  std::string promptFor(int row) const;
  size_t firstVisible() const;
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
  mutable std::vector<lineLayout> layout_;
  mutable int layoutWidth_ = -1;
  mutable size_t totalRows_ = 0;
  // rowStart_[i] and runeStart_[i] hold for i <= prefixValid_.
  mutable std::vector<size_t> rowStart_{0};
  mutable std::vector<size_t> runeStart_{0};
  mutable size_t prefixValid_ = 0;
  // value_[0, valueBytes_) is the text before valueAt_.
  mutable std::string value_;
  mutable TextPosition valueAt_;
  mutable size_t valueBytes_ = 0;
  // The byte offset into Value() of the place byteAt_.
  mutable TextPosition byteAt_;
  mutable size_t byteOffset_ = 0;
};

}  // namespace veltra::terminalui
