/*
 * Keeps named text inputs in step with one focus index and draws the rows and footer around them.
 * The inputs start out unfocused, so a page calls focus before it passes typed keys on. key
 * changes Focus and then has focus apply it to the inputs. Focus is a position in the order the
 * page passes, so that order has to stay the same between calls.
 */
#include "tui/chrome/forms.hpp"

#include <algorithm>

#include "platform/strings.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chrome {

namespace {

// The most characters a form field holds.
constexpr int kFieldLimit = 4096;

}  // namespace

// Blurs as it goes through the whole map, so an unknown name leaves the form with no focused
// input.
terminalui::Cmd Form::focus(std::string_view name) {
  terminalui::Cmd blink;
  for (auto& [field, input] : Inputs) {
    if (field == name) {
      blink = input.Focus();
    } else {
      input.Blur();
    }
  }
  return blink;
}

std::pair<bool, bool> Form::key(const terminalui::Msg& msg, const std::vector<std::string>& order,
                                int first) {
  const auto* press = msg.As<cellvane::KeyPressEvent>();
  if (!press) return {false, false};
  const std::string name = press->Keystroke();
  const int count = static_cast<int>(order.size());
  int step = 0;
  if (name == "ctrl+s") return {true, true};
  // Tested before enter counts as a step; otherwise enter on the last field would wrap round
  // instead of submitting.
  if (name == "enter" && count > 0 && Focus == count - 1) return {true, true};
  if (name == "enter" || name == "tab" || name == "down") {
    step = 1;
  } else if (name == "shift+tab" || name == "up") {
    step = -1;
  } else {
    return {false, false};
  }
  // The fields that take part are order[first..]; with none there is
  // nothing to move to (and nothing to take a modulo by).
  const int n = count - first;
  if (first < 0 || n <= 0) return {false, true};
  // A modulo that stays non-negative even when Focus lies before first.
  const int at = ((Focus - first + step) % n + n) % n;
  Focus = first + at;
  // The blink command is dropped: form fields keep a steady cursor.
  (void)focus(order[static_cast<size_t>(Focus)]);
  return {false, true};
}

void Form::fit(int width) {
  const int w = std::max(width, 1);
  for (auto& [field, input] : Inputs) {
    input.SetWidth(w);
    if (input.Focused()) input.SetValue(input.Value());
  }
}

std::string Form::value(std::string_view name) const {
  const auto found = Inputs.find(name);
  if (found == Inputs.end()) return {};
  return std::string(TrimSpace(found->second.Value()));
}

Form newForm(const std::vector<std::string>& fields, const std::vector<std::string>& secrets) {
  Form f;
  for (const std::string& name : fields) {
    terminalui::TextInput input = NewField();
    input.CharLimit = kFieldLimit;
    const bool secret = std::find(secrets.begin(), secrets.end(), name) != secrets.end();
    input.Echo = secret ? terminalui::EchoMode::Password : terminalui::EchoMode::Normal;
    f.Inputs.insert_or_assign(name, std::move(input));
  }
  return f;
}

terminalui::Cmd ask(terminalui::TextInput& input, std::string_view value,
                    terminalui::EchoMode echo) {
  input.Reset();
  input.Echo = echo;
  input.SetValue(value);
  return input.Focus();
}

std::string formRow(bool focused, std::string_view label, int labelWidth, std::string_view value,
                    int width) {
  std::string row = focused ? PromptLead() : std::string("  ");
  row += label;
  // A negative labelWidth counts as 0, since the cast would turn it into a huge size. With
  // labelWidth 8, "name" gets four spaces and an eight-byte label gets one.
  const size_t pad = labelWidth > 0 ? static_cast<size_t>(labelWidth) : 0;
  if (label.size() < pad) {
    row.append(pad - label.size(), ' ');
  } else {
    row += ' ';
  }
  row += value;
  return terminalui::Truncate(row, width, "…");
}

std::string formFooter(const FooterRenderer& render, std::string_view status, int width,
                       const std::vector<Hint>& extra) {
  std::vector<Hint> hints = extra;
  hints.push_back(Hint{.Key = "tab up down", .Does = "move"});
  hints.push_back(Hint{.Key = "ctrl+s", .Does = "save"});
  hints.push_back(Hint{.Key = "enter", .Does = "next"});
  hints.push_back(Hint{.Key = "esc", .Does = "cancel"});
  const std::string styled = FaintStyle().Render(status);
  // Decided on the raw status, so it does not depend on what styling makes of an empty text.
  const bool stacked = !status.empty();
  if (!render) return FooterLine(width, hints, styled, stacked);
  return render(width, hints, styled, stacked);
}

}  // namespace veltra::chrome
