#include "tui/shared/rename.hpp"
#include "tui/chrome/safe.hpp"

#include <algorithm>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "platform/strings.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::tuishared {

namespace {

constexpr int kNameLimit = 80;

}  // namespace

void RenameField::Open(std::string id, std::string_view name, std::string_view placeholder) {
  input = chrome::NewField();
  input.CharLimit = kNameLimit;
  input.Placeholder = std::string(placeholder);
  input.Styles.Focused.Text = chrome::BoldStyle();
  input.Styles.Focused.Placeholder = chrome::FaintStyle();
  input.SetValue(chrome::Safe(name));
  input.CursorEnd();
  // The field's cursor does not blink, so focusing starts nothing to run.
  (void)input.Focus();
  ID = std::move(id);
  // The name as the field holds it (made safe, cut to the limit): enter on
  // an untouched field must not rename the item to that form of its name.
  was = input.Value();
  selected = !was.empty();
}

terminalui::Cmd RenameField::Key(const cellvane::KeyPressEvent& key) {
  const std::string name = key.String();
  if (name == "enter") {
    std::string value(TrimSpace(input.Value()));
    std::string id = std::exchange(ID, std::string());
    if (value == TrimSpace(was)) return nullptr;
    return [msg = SessionRenameMsg{std::move(id), std::move(value), ETag}]() -> terminalui::Msg {
      return msg;
    };
  }
  if (name == "esc" || name == "ctrl+c") {
    ID.clear();
    return nullptr;
  }
  // Typing replaces the selected name; any other key keeps it and ends the
  // selection.
  if (selected && !key.Text.empty()) input.Reset();
  selected = false;
  return input.Update(key);
}

std::string RenameField::View(int width) const {
  terminalui::TextInput shown = input;
  shown.SetWidth(std::max(width - 1, 1));
  if (selected) shown.Styles.Focused.Text = chrome::InverseStyle();
  return chrome::Cell(shown.View(), width, false);
}

std::vector<chrome::Hint> RenameField::RenameHints() {
  return {chrome::Hint{.Key = "enter", .Does = "save"},
          chrome::Hint{.Key = "esc", .Does = "cancel"}};
}

}  // namespace veltra::tuishared
