/*
 * Turns a declared setting into text for the page, and turns what the user types back into the
 * JSON that gets saved. A form starts from the saved value, takes messages through update(), and
 * is checked by problem() after edits and again inside encoded(). The setting's kind drives each
 * step: a map edits one name and value but encodes the whole map, text becomes a JSON string, and
 * the number kinds become a bare integer. The form works on its own copy of the setting, so it
 * merges into the map as it was when the form opened.
 */
#include <fmt/format.h>
#include <algorithm>

#include "platform/json/writer.hpp"
#include "platform/strings.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/settings/config.hpp"

namespace veltra::settings {

namespace {

// Labels of the form's rows are padded to this many columns.
constexpr int kLabelWidth = 16;
// The input leaves this many columns of the row to the lead and label.
constexpr int kInputMargin = 19;

std::string jsonString(std::string_view text) {
  std::string out;
  json::AppendQuotedString(out, text);
  return out;
}

// The range is stated only when both bounds are declared; with one or none the text is just "a
// whole number". configRule uses it for number kinds, and problem() puts "enter " before the
// result.
std::string wholeNumberRule(const daemon::ExtensionSetting& setting) {
  if (setting.Minimum && setting.Maximum) {
    return fmt::format("a whole number from {} to {}", *setting.Minimum, *setting.Maximum);
  }
  return "a whole number";
}

}  // namespace

// Names come out in the map's sorted order, so equal maps give equal text: b=2 and a=1 become
// {"a":"1","b":"2"}. An empty map gives nothing instead of "{}", which the page's save treats as a
// reset of the setting.
std::optional<std::string> configObject(
    const std::optional<std::map<std::string, std::string>>& m) {
  if (!m || m->empty()) return std::nullopt;
  std::string out = "{";
  for (const auto& [name, value] : *m) {
    // The opening brace is one character, so a longer text means that an entry was already written
    // and a comma is due.
    if (out.size() > 1) out += ',';
    json::AppendQuotedString(out, name);
    out += ':';
    json::AppendQuotedString(out, value);
  }
  out += '}';
  return out;
}

// Also serves as the error text for numbers: a limit from 1 to 10 reads "a whole number from 1 to
// 10, or -1 for no limit". The kinds named here come first, and any other kind is described as a
// whole number.
std::string configRule(const daemon::ExtensionSetting& setting) {
  const std::string& kind = setting.Kind;
  if (kind == "choices") {
    std::string options;
    for (const std::string& option : setting.Options) {
      if (!options.empty()) options += ", ";
      options += option;
    }
    return "a choice per row: " + options + ", or a name from " + setting.OptionsFrom;
  }
  if (kind == "map") return fmt::format("up to {} names, each with a value", kMapNames);
  if (kind == "boolean") return "true or false";
  if (kind == "text") return fmt::format("text of at most {} bytes", kTextLimit);
  if (kind == "limit") return wholeNumberRule(setting) + fmt::format(", or {} for no limit", -1);
  return wholeNumberRule(setting);
}

// Two values read better as words: -1 is "unlimited", but only for a limit, since other numbers
// may hold a plain -1, and a map with no entries is "empty".
std::string configValue(const daemon::ExtensionSetting& setting,
                        const daemon::SettingValue& value) {
  if (setting.Kind == "limit" && value.Number && *value.Number == -1) return "unlimited";
  if (setting.Kind == "map" && (!value.Map || value.Map->empty())) return "empty";
  return value.String();
}

std::string configDefault(const daemon::ExtensionSetting& setting) {
  return setting.Default.Set() ? configValue(setting, setting.Default) : "unset";
}

std::string configSaved(const daemon::ExtensionSetting& setting) {
  return setting.Saved.Set() ? configValue(setting, setting.Saved) : "not saved";
}

std::string configContext(const daemon::ExtensionSetting& setting) {
  if (setting.Kind == "map") return setting.Description;
  return "default " + configDefault(setting) + " · " + configRule(setting);
}

configForm newConfigForm(const configPlace& place) {
  configForm form;
  form.Section = place.section.Name;
  form.Setting = place.setting;
  form.Entry = place.entry;
  const std::vector<std::string> order = form.fields();
  // Only the base part is replaced, so Section, Setting and Entry set above survive. They have to
  // be set first because fields() looks at the setting's kind.
  static_cast<chrome::Form&>(form) = chrome::newForm(order, {});
  const daemon::SettingValue& saved = form.Setting.Saved;
  if (form.isMap()) {
    std::string start;
    if (saved.Map) {
      const auto found = saved.Map->find(form.Entry);
      // An entry without a saved value, like the add row with its empty name, starts with an empty
      // value field.
      if (found != saved.Map->end()) start = found->second;
    }
    form.Inputs.at("name").SetValue(form.Entry);
    form.Inputs.at("value").SetValue(start);
  } else {
    // The default is never filled in: an empty field means nothing typed.
    form.Inputs.at("value").SetValue(saved.String());
  }
  // An existing map entry opens on its value, index 1, as that is the likelier edit; a new one
  // opens on its name, index 0. Other kinds have one field, so both branches give 0.
  form.Focus = form.Entry.empty() ? 0 : static_cast<int>(order.size()) - 1;
  (void)form.focus(order[static_cast<size_t>(form.Focus)]);
  return form;
}

std::vector<std::string> configForm::fields() const {
  if (isMap()) return {"name", "value"};
  return {"value"};
}

// The form's own keys get the message first; what they don't handle goes to the focused input. The
// index is clamped to the field list, so a Focus of -1 still reaches the first field.
std::pair<bool, terminalui::Cmd> configForm::update(const terminalui::Msg& msg) {
  const std::vector<std::string> order = fields();
  const auto [save, handled] = key(msg, order, 0);
  if (handled) return {save, {}};
  const size_t at =
      std::clamp<size_t>(static_cast<size_t>(std::max(Focus, 0)), 0, order.size() - 1);
  return {false, Inputs.at(order[at]).Update(msg)};
}

// The page compares this text before and after a message to see whether anything was edited. Both
// map fields are in it, so a change to either one counts.
std::string configForm::value() const {
  if (isMap()) return Form::value("name") + "=" + Form::value("value");
  return Form::value("value");
}

// Empty map fields are not reported here, so a half-filled form shows no error while the user
// types; encoded() refuses them on save.
std::string configForm::problem() const {
  const std::string& kind = Setting.Kind;
  if (kind == "map") {
    const std::string name = Form::value("name");
    // An unchanged name is the entry itself and cannot clash. A name whose saved value is empty
    // passes here, though encoded() still refuses it.
    if (name != Entry && Setting.Saved.Map) {
      const auto found = Setting.Saved.Map->find(name);
      if (found != Setting.Saved.Map->end() && !found->second.empty()) {
        return name + " is already in " + Setting.Label;
      }
    }
    return {};
  }
  const std::string text = Form::value("value");
  if (kind == "text") {
    if (text.empty() && !Setting.AllowEmpty) return "enter a value";
    if (text.size() > static_cast<size_t>(kTextLimit)) {
      return fmt::format("at most {} bytes; this is {}", kTextLimit, text.size());
    }
    return {};
  }
  const std::optional<int64_t> number = ParseInt(text);
  bool ok = number.has_value();
  // For a limit, -1 skips the bounds, which it would often fail: with a minimum of 1, -1 is
  // accepted and 0 is not.
  if (ok && !(kind == "limit" && *number == -1)) {
    if (Setting.Minimum && *number < *Setting.Minimum) ok = false;
    if (Setting.Maximum && *number > *Setting.Maximum) ok = false;
  }
  if (!ok) return "enter " + configRule(Setting);
  return {};
}

// Calls problem() first, and the number branch relies on that: the text is known to parse by the
// time it is dereferenced.
Result<std::string> configForm::encoded() const {
  if (std::string p = problem(); !p.empty()) return New(p);
  const std::string& kind = Setting.Kind;
  if (kind == "map") {
    const std::string name = Form::value("name");
    const std::string text = Form::value("value");
    if (name.empty() || text.empty()) return New("enter a name and a value");
    std::map<std::string, std::string> next;
    if (Setting.Saved.Map) next = *Setting.Saved.Map;
    // Renaming or adding onto an entry that already exists would silently
    // replace it, whatever its value: refuse instead.
    if (name != Entry && next.contains(name)) {
      return New(fmt::format("an entry called {} already exists; choose another name", name));
    }
    // Removing the old name makes a rename a move: editing a=1 into b=1 drops a and leaves b. For
    // a new entry the old name is empty.
    next.erase(Entry);
    next[name] = text;
    // The map holds at least the entry just set, so configObject returns a value here.
    return *configObject(next);
  }
  if (kind == "text") return jsonString(Form::value("value"));
  return std::to_string(*ParseInt(Form::value("value")));
}

std::vector<std::string> configForm::view(int width, chrome::RowPick* pick) const {
  // A copy fitted to the width, so that drawing leaves the form as it is.
  chrome::Form fitted = *this;
  // The input gets what is left after the lead and label, and at least one column: 61 of 80, and 1
  // of 10.
  fitted.fit(std::max(width - kInputMargin, 1));
  std::vector<std::string> rows;
  rows.push_back(chrome::BoldStyle().Render("edit " + Section + " · " + Setting.Key));
  const std::vector<std::string> order = fields();
  for (size_t i = 0; i < order.size(); ++i) {
    std::string label;
    if (isMap()) {
      label = order[i] == "name" ? "Name" : "Value";
    } else {
      // One column less than the label width keeps a gap between a long label and the input.
      label = terminalui::Truncate(Setting.Label, kLabelWidth - 1);
    }
    const bool focused = static_cast<int>(i) == Focus;
    rows.push_back(
        chrome::formRow(focused, label, kLabelWidth, fitted.Inputs.at(order[i]).View(), width));
    // The heading takes row 0, so field i is drawn on row i + 1.
    if (pick) pick->Row(static_cast<int>(i) + 1, static_cast<int>(i), Focus);
  }
  rows.push_back(chrome::FaintStyle().Render(configContext(Setting)));
  return rows;
}

}  // namespace veltra::settings
