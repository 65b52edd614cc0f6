// The inline confirmation that stands in for a page's footer while an
// important action waits for the user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cellvane/events.hpp"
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

}  // namespace veltra::chrome
