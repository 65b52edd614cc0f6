// The completion menu under the chat's composer: the slash commands whose
// names begin with what was typed, the choices of a command's next
// argument, or the skills a "$" mention at the cursor may name. It has no
// open state of its own: it is open exactly while Matches offers entries for
// the composer's text and cursor.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cellvane/events.hpp"
#include "daemon/core/catalog.hpp"

namespace veltra::chat {

// One menu entry: the text that completes or runs, and what it does.
struct ChatCommand {
  std::string Name;
  std::string Description;
  friend bool operator==(const ChatCommand&, const ChatCommand&) = default;
};

// The composer state at which the user closed the menu with esc: its text,
// and the cursor as a rune offset (-1 for a text beginning with "/", whose
// dismissal holds wherever the cursor goes).
struct menuDismissal {
  std::string input;
  int cursor = 0;
  friend bool operator==(const menuDismissal&, const menuDismissal&) = default;
};

class CommandMenuModel {
 public:
  std::optional<menuDismissal> Dismissed;
  // The session's command catalog, replaced whole when the workspace loads
  // it.
  std::vector<daemon::SessionCommand> Catalog;
  // The highlighted entry; always used clamped to the current entries.
  int Selected = 0;

  // The entries offered for the composer's text and cursor (a rune offset;
  // negative while a selection is active). Empty: the menu is closed.
  std::vector<ChatCommand> Matches(std::string_view text, int cursor) const;
  // The same with the cursor's byte offset into text as well, which the
  // composer knows: a key in a long text then costs what it costs in a short
  // one.
  std::vector<ChatCommand> Matches(std::string_view text, int cursor, size_t cursorByte) const;
  // A key while the menu is open; true when it was consumed. replace sets
  // the composer's text with the cursor at a rune offset; run submits a
  // command line.
  bool OnKey(const cellvane::KeyPressEvent& key, std::string_view text, int cursor,
             const std::function<void(std::string_view, int)>& replace,
             const std::function<void(std::string_view)>& run);
  bool OnKey(const cellvane::KeyPressEvent& key, std::string_view text, int cursor,
             size_t cursorByte, const std::function<void(std::string_view, int)>& replace,
             const std::function<void(std::string_view)>& run);
  // The menu's rows, each ending with a line break; empty when closed.
  std::string View(std::string_view text, int cursor, int width) const;
  // The visible part [first, end) of n entries for the current selection:
  // at most four rows, the selected one among them.
  std::pair<int, int> window(int n) const;
  static menuDismissal dismissalAt(std::string_view text, int cursor);

 private:
  // Whether a text before a "$" leaves off in prose, for the last text
  // asked about: every key typed into a mention asks about the same text.
  struct proseAnswer {
    std::string text;
    bool prose = false;
    bool known = false;
  };
  mutable proseAnswer prose_;
  bool prose(std::string_view before) const;
};

}  // namespace veltra::chat
