// A form of named one-line text inputs with a focus that moves between them,
// its rows and its footer, and the one-field prompt pages open with ask.
//
// The field order lives with the page, which passes it to key; the form only
// keeps the inputs by name and the index of the focused field in that order.
//
//   chrome::Form f = chrome::newForm({"name", "token"}, {"token"});
//   f.focus("name");
//   auto [submit, handled] = f.key(msg, order, 0);
//   if (!handled) cmd = f.Inputs.at(order[f.Focus]).Update(msg);
//
// The settings and integration pages of the client embed the form in their
// models.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminalui/command.hpp"
#include "terminalui/text_input.hpp"
#include "tui/chrome/hints.hpp"

namespace veltra::chrome {

struct Form {
  // The inputs by field name; the names are also the keys of the values the
  // page reads back.
  std::map<std::string, terminalui::TextInput, std::less<>> Inputs;
  // The index of the focused field in the caller's field order.
  int Focus = 0;

  // Focuses the named input and blurs every other; the command is the
  // focused input's cursor blink (none for an unknown name).
  terminalui::Cmd focus(std::string_view name);

  // Handles the form's own keys, returning (submit, handled): "ctrl+s", and
  // "enter" on the last field of order, submit; "enter" elsewhere, "tab" and
  // "down" move the focus on, "shift+tab" and "up" back, wrapping within
  // order[first..]. Anything else is left unhandled, for the focused input.
  // With no field from first on, the moving keys are handled but move
  // nothing.
  std::pair<bool, bool> key(const terminalui::Msg& msg, const std::vector<std::string>& order,
                            int first);

  // Gives every input the width (at least 1) and sets the focused input's
  // value again so that its cursor and scroll fit.
  void fit(int width);

  // The named input's text with surrounding whitespace removed; empty for an
  // unknown name.
  std::string value(std::string_view name) const;
};

// One input per field name, each a field of at most 4096 characters, masked
// when the name is among the secret names. Focus is 0 and no input is focused
// yet.
Form newForm(const std::vector<std::string>& fields, const std::vector<std::string>& secrets);

// Opens a one-field prompt on input: cleared, the echo mode set, then the
// value set (the cursor after it) and the input focused. The command is the
// cursor blink.
terminalui::Cmd ask(terminalui::TextInput& input, std::string_view value,
                    terminalui::EchoMode echo);

// One form line: "› " when focused, else two spaces; the label padded with
// spaces to labelWidth bytes (labels are ASCII), or followed by one space
// when not shorter; the value text as the caller rendered it; the whole cut
// to the width with "…".
std::string formRow(bool focused, std::string_view label, int labelWidth, std::string_view value,
                    int width);

// The form's footer drawn by render: the extra hints, then "tab up down"
// move, "ctrl+s" save, "enter" next and "esc" cancel, with the status in
// FaintStyle shown as a status when there is one. A null renderer draws with
// FooterLine.
std::string formFooter(const FooterRenderer& render, std::string_view status, int width,
                       const std::vector<Hint>& extra);

}  // namespace veltra::chrome
