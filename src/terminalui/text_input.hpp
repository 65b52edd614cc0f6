// A one-line text input: a prompt, the value with a cursor that moves by
// characters and words, a placeholder while the value is empty, a limit on
// the number of characters, a password echo that masks every character, and
// horizontal scrolling that keeps the cursor in view when the value is wider
// than the input. Keys are matched by their keystroke names (KeyMap); typed
// text and pastes are inserted at the cursor. A value type: pages keep it in
// their model and copy it freely.
//
//   terminalui::TextInput name;
//   name.Prompt = "";
//   name.Placeholder = "your name";
//   name.CharLimit = 80;
//   name.SetWidth(30);
//   terminalui::Cmd blink = name.Focus();
//   ...
//   terminalui::Cmd cmd = name.Update(msg);  // in the page's Update
//   std::string line = name.View();          // in the page's View
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "terminalui/command.hpp"
#include "terminalui/cursor.hpp"
#include "terminalui/detail/cursor_blink.hpp"
#include "terminalui/style.hpp"

namespace veltra::terminalui {

// How the value is shown.
enum class EchoMode {
  Normal,
  // Every character shown as EchoCharacter (secrets, tokens).
  Password,
};

// The styles of one state (focused or blurred).
struct TextInputStateStyle {
  Style Text;
  Style Placeholder;
  Style Prompt;
  friend bool operator==(const TextInputStateStyle&, const TextInputStateStyle&) = default;
};

struct TextInputStyles {
  TextInputStateStyle Focused;
  TextInputStateStyle Blurred;
  CursorStyle Cursor;
  friend bool operator==(const TextInputStyles&, const TextInputStyles&) = default;
};

// Keystroke names of each action; a key matching any name of a list acts.
struct TextInputKeyMap {
  std::vector<std::string> CharacterForward{"right", "ctrl+f"};
  std::vector<std::string> CharacterBackward{"left", "ctrl+b"};
  std::vector<std::string> WordForward{"alt+right", "ctrl+right", "alt+f"};
  std::vector<std::string> WordBackward{"alt+left", "ctrl+left", "alt+b"};
  std::vector<std::string> DeleteWordBackward{"alt+backspace", "ctrl+w"};
  std::vector<std::string> DeleteWordForward{"alt+delete", "alt+d"};
  std::vector<std::string> DeleteAfterCursor{"ctrl+k"};
  std::vector<std::string> DeleteBeforeCursor{"ctrl+u"};
  std::vector<std::string> DeleteCharacterBackward{"backspace", "ctrl+h"};
  std::vector<std::string> DeleteCharacterForward{"delete", "ctrl+d"};
  std::vector<std::string> LineStart{"home", "ctrl+a"};
  std::vector<std::string> LineEnd{"end", "ctrl+e"};
};

class TextInput {
 public:
  // Empty, blurred, prompt "> ", plain styles and a blinking cursor.
  TextInput();

  // Drawn before the value, in the prompt style.
  std::string Prompt = "> ";
  // Shown while the value is empty.
  std::string Placeholder;
  EchoMode Echo = EchoMode::Normal;
  // What each character of a password shows as.
  std::string EchoCharacter = "*";
  // The most characters (code points) the value may hold; 0 or less: no limit.
  int CharLimit = 0;
  TextInputStyles Styles;
  TextInputKeyMap KeyMap;

  std::string Value() const;
  // Replaces the value (made safe to show and cut to the limit, line breaks
  // becoming spaces) and puts the cursor after it.
  void SetValue(std::string_view value);
  // An empty value with the cursor at 0.
  void Reset();

  // The cursor as a character offset into the value.
  int Position() const { return static_cast<int>(pos_); }
  // Moves the cursor to the character offset, held within the value.
  void SetCursor(int pos);
  void CursorStart();
  void CursorEnd();

  // Columns the value is shown in (the prompt and the cursor cell after the
  // last character not counted); 0: the whole value, never scrolled.
  int Width() const { return width_; }
  void SetWidth(int width);

  bool Focused() const { return focused_; }
  // Takes the keys and shows the cursor; the command starts its blinking.
  Cmd Focus();
  void Blur();

  // Keys and pastes while focused, and the cursor's blink ticks. The command
  // is the cursor's next blink tick, or none.
  Cmd Update(const Msg& msg);

  // The prompt and the visible part of the value (or the placeholder), with
  // the cursor drawn while focused. One line of styled text.
  std::string View() const;

 private:
  void insert(std::u32string_view runes);
  void erase(size_t from, size_t to);
  bool handleKey(const cellvane::Key& key);
  void fit();
  const TextInputStateStyle& state() const { return focused_ ? Styles.Focused : Styles.Blurred; }

  std::u32string value_;
  size_t pos_ = 0;
  size_t offset_ = 0;  // the first rune shown when the value is scrolled
  int width_ = 0;
  bool focused_ = false;
  detail::cursorBlink blink_;
};

}  // namespace veltra::terminalui
