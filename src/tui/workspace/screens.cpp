/*
 * Draws a placeholder page: a branded title, the subject through the terminal sanitiser, one faint
 * note, and a footer laid out at the width SetSize stored last. Esc or q hands the message Leave
 * gives back to the caller as a command.
 */
#include "tui/workspace/screens.hpp"

#include <string>
#include <utility>
#include <vector>

#include "cellvane/events.hpp"
#include "cellvane/styled_string.hpp"
#include "daemon/link_merge.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/shared/place.hpp"

namespace veltra::workspace {

namespace {

// Empty for anything but a key press, so Update ignores other messages.
std::string keystroke(const terminalui::Msg& msg) {
  const auto* k = msg.As<cellvane::KeyPressEvent>();
  return k == nullptr ? std::string() : k->Keystroke();
}

terminalui::Cmd deliver(terminalui::Msg msg) {
  return [msg = std::move(msg)]() { return msg; };
}

chrome::Rows noteRows(std::string note) {
  // The closure owns the note, as the rows are drawn after this call returns.
  return [note = std::move(note)](int width, int) {
    return std::vector<std::string>{
        chrome::FaintStyle().Render(terminalui::Truncate(" " + note, width))};
  };
}

}  // namespace

std::string StandInPage::Keys(int width, const chrome::FooterRenderer& footer) const {
  return footer(width, {{.Key = "esc", .Does = "back"}}, "", false);
}

chrome::Page StandInPage::PageWithFooter(const chrome::FooterRenderer& footer) const {
  chrome::Page p;
  p.Title = chrome::Brand(Title);
  p.Meta = cellvane::SafeText(Subject);
  p.List = noteRows("This screen is not built yet.");
  p.Footer = Keys(Width, footer);
  return p;
}

void StandInPage::SetSize(int width, int height) {
  Width = width;
  Height = height;
}

terminalui::Cmd StandInPage::Update(const terminalui::Msg& msg) {
  const std::string key = keystroke(msg);
  // Leave runs at the key press itself; when it is not set, both keys do nothing.
  if ((key == "esc" || key == "q") && Leave) return deliver(Leave());
  return {};
}

}  // namespace veltra::workspace
