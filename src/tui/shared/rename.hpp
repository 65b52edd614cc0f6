// Renaming a session or an agent from a page: the inline name editor the
// page embeds, the request it yields and the answer that comes back once the
// workspace has carried the rename out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cellvane/events.hpp"
#include "daemon/sessions/session_config.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "terminalui/text_input.hpp"
#include "tui/chrome/hints.hpp"

namespace veltra::tuishared {

// A request to rename the session or agent ID to Name under the version
// ETag.
struct SessionRenameMsg {
  std::string ID;
  std::string Name;
  std::string ETag;
  friend bool operator==(const SessionRenameMsg&, const SessionRenameMsg&) = default;
};

// The answer to a SessionRenameMsg, which the page that carried the rename
// out sends back to itself: Err is empty on success, and Configuration is
// the session's configuration as the daemon returned it after the change.
struct SessionRenamedMsg : SessionRenameMsg {
  Error Err;
  daemon::SessionConfiguration Configuration;
};

// The inline name editor, embedded in a page's model. While open, the whole
// initial name is selected, so typing replaces it and a cursor key keeps it.
struct RenameField {
  // The item being renamed; non-empty exactly while the field is open.
  std::string ID;
  // The name as the field opened with it.
  std::string was;
  // The version to send with the rename; the page sets it right after Open.
  std::string ETag;
  terminalui::TextInput input;
  // The whole initial name is selected.
  bool selected = false;

  // Opens the field on the item's current name (made safe to show). The
  // placeholder shows while the value is empty.
  void Open(std::string id, std::string_view name, std::string_view placeholder);
  bool Active() const { return !ID.empty(); }
  // Enter closes the field and, when the trimmed value differs from the
  // name it opened with, yields a SessionRenameMsg; esc and ctrl+c close it;
  // other keys edit. Returns the command to run, or none.
  terminalui::Cmd Key(const cellvane::KeyPressEvent& key);
  // One line of exactly width columns.
  std::string View(int width) const;
  // enter save and esc cancel.
  static std::vector<chrome::Hint> RenameHints();
};

}  // namespace veltra::tuishared
