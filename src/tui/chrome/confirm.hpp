// Three small pieces many pages share: the inline confirmation that stands
// in for a page's footer while an important action waits for the user, the
// one-line editor with which a session or agent name is changed, and the
// wording of a failed daemon operation for a notice.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cellvane/events.hpp"
#include "daemon/session_config.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "terminalui/text_input.hpp"
#include "tui/chrome/hints.hpp"

namespace veltra::chrome {

// An inline confirmation, embedded in a page's model. The zero value is not
// asking. Enter confirms and leaves the question on screen: the page runs
// the action with What and Target and clears the record itself, at once or
// when the action ends (setting Failed when it failed, which turns the verb
// into "retry").
struct Confirm {
  // The question; non-empty exactly while asking.
  std::string Prompt;
  // The verb shown next to enter ("delete", "remove").
  std::string verb;
  // What kind of thing the action concerns, and which one: the page's own.
  std::string What;
  std::string Target;
  // The confirmed action failed.
  bool Failed = false;

  // Starts asking; clears Failed.
  void Ask(std::string what, std::string target, std::string verb, std::string prompt);
  bool Asking() const { return !Prompt.empty(); }
  // Back to the zero value.
  void Dismiss() { *this = Confirm{}; }
  // True when the key confirms (enter). Esc and ctrl+c dismiss; any other
  // key is ignored.
  bool Key(const cellvane::KeyPressEvent& key);
  // enter with the verb ("retry" after a failure or with an error text) and
  // esc cancel.
  std::vector<Hint> Hints(std::string_view errorText) const;
  // The question in WarningStyle wrapped to the width, the error text (made
  // safe to show, cut to one row) in FailureStyle, then the hint line drawn
  // by the renderer.
  std::string RenderFooter(const FooterRenderer& renderer, int width,
                           std::string_view errorText) const;
  // RenderFooter with FooterLine.
  std::string Footer(int width, std::string_view errorText) const;
};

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
  static std::vector<Hint> RenameHints();
};

// The notice text of a failed daemon operation: uncertain unchanged when the
// outcome of the operation is unknown (err is or wraps an uncertain-outcome
// error), else prefix followed by the error's text (made safe to show). The
// prefix carries its own separator, such as ": ".
std::string OperationError(const Error& err, std::string_view prefix, std::string_view uncertain);

}  // namespace veltra::chrome
