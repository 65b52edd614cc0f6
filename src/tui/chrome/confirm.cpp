#include "tui/chrome/confirm.hpp"

#include <algorithm>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "daemon/errors.hpp"
#include "platform/strings.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chrome {

namespace {

constexpr int kNameLimit = 80;

// Outside text for one footer row: no escape sequences or controls, and its
// line breaks and tabs turned into spaces so that it stays one row.
std::string oneRow(std::string_view text) {
  std::string safe = cellvane::SafeText(text);
  std::replace_if(
      safe.begin(), safe.end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
  return safe;
}

}  // namespace

void Confirm::Ask(std::string what, std::string target, std::string verbText, std::string prompt) {
  What = std::move(what);
  Target = std::move(target);
  verb = std::move(verbText);
  Prompt = std::move(prompt);
  Failed = false;
}

bool Confirm::Key(const cellvane::KeyPressEvent& key) {
  const std::string name = key.String();
  if (name == "enter") return true;
  if (name == "esc" || name == "ctrl+c") Dismiss();
  return false;
}

std::vector<Hint> Confirm::Hints(std::string_view errorText) const {
  return {Hint{.Key = "enter", .Does = Failed || !errorText.empty() ? "retry" : verb},
          Hint{.Key = "esc", .Does = "cancel"}};
}

std::string Confirm::RenderFooter(const FooterRenderer& renderer, int width,
                                  std::string_view errorText) const {
  const int room = std::max(width - 1, 1);
  std::string out;
  const std::string question = terminalui::WordWrap(Prompt, room, "");
  for (std::string_view row : terminalui::SplitLines(question)) {
    out += " " + WarningStyle().Render(row) + "\n";
  }
  if (!errorText.empty()) {
    out += " " + FailureStyle().Render(terminalui::Truncate(oneRow(errorText), room)) + "\n";
  }
  out += renderer(width, Hints(errorText), "", false);
  return out;
}

std::string Confirm::Footer(int width, std::string_view errorText) const {
  return RenderFooter(FooterLine, width, errorText);
}

void RenameField::Open(std::string id, std::string_view name, std::string_view placeholder) {
  input = NewField();
  input.CharLimit = kNameLimit;
  input.Placeholder = std::string(placeholder);
  input.Styles.Focused.Text = BoldStyle();
  input.Styles.Focused.Placeholder = FaintStyle();
  input.SetValue(cellvane::SafeText(name));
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
  if (selected) shown.Styles.Focused.Text = InverseStyle();
  return Cell(shown.View(), width, false);
}

std::vector<Hint> RenameField::RenameHints() {
  return {Hint{.Key = "enter", .Does = "save"}, Hint{.Key = "esc", .Does = "cancel"}};
}

std::string OperationError(const Error& err, std::string_view prefix, std::string_view uncertain) {
  if (As<daemon::UncertainOutcomeError>(err) != nullptr) return std::string(uncertain);
  return std::string(prefix) + cellvane::SafeText(err.Message());
}

}  // namespace veltra::chrome
