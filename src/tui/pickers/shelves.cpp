// The extension picker's list: which shelf each extension goes to and in
// which order, the two shelves that fold, and the four columns of a shelf
// heading and of an extension row.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "platform/strings.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/pickers/detail/extension.hpp"
#include "tui/pickers/extension.hpp"

namespace veltra::pickers {

namespace {

// Built at its first use, not before main: most starts never open the picker.
const std::vector<extensionShelf>& shelves() {
  // Shelves appear in the order of this table, since rebuildShelves walks it from front to back. A
  // new Shelf value needs an entry here before its extensions get rows.
  static const std::vector<extensionShelf> table = {
      {"memory", "memory", "one at a time"}, {"reach", "reach", ""},
      {"channels", "channels", ""},          {"providers", "providers", ""},
      {"builtins", "builtins", ""},
  };
  return table;
}

// Decides who draws a shelf's heading: a foldable shelf gets a row from foldableShelfEntry, the
// others a title from shelfGroupTitle. Both sides ask this function, so a shelf never gets two
// headings.
bool foldable(std::string_view key) { return key == "providers" || key == "builtins"; }

}  // namespace

std::string memoryDot(bool on) {
  return on ? chrome::SuccessStyle().Render("●") : chrome::FaintStyle().Render("○");
}

// Headings and rows share this function so that their columns line up. The right part takes 21
// columns (gap 2, global 6, space 1, session 12) and a is what remains: at width 80 that is 59.
std::string shelfColumns(std::string_view label, std::string_view note, std::string_view global,
                         std::string_view session, int width, bool heading) {
  const int a = std::max(width - 21, 1);
  // A heading's label takes its own width and its note follows directly. A row's label is held to
  // 17 columns so that the summaries start in one column.
  const int labelWidth = std::min(a, heading ? terminalui::Width(label) : 17);
  std::string first = chrome::Cell(label, labelWidth, false);
  if (heading) first = chrome::BoldStyle().Render(first);
  int used = labelWidth;
  // The note is dropped when it would get fewer than 12 columns. For a row, width 52 gives a = 31
  // and 12 left, so it shows; at 51 it goes.
  if (!note.empty() && a - labelWidth - 2 >= 12) {
    const int room = a - labelWidth - 2;
    const std::string cut = terminalui::Truncate(note, room);
    first += "  " + chrome::FaintStyle().Render(cut);
    // Counted in terminal columns, since first now holds style sequences and its byte length says
    // nothing about the padding needed.
    used += 2 + terminalui::Width(cut);
  }
  if (used < a) first += std::string(static_cast<size_t>(a - used), ' ');
  return first + "  " + chrome::Cell(global, 6, false) + " " + chrome::Cell(session, 12, false);
}

std::string shelfGroupTitle(std::string_view group, int width) {
  for (const extensionShelf& s : shelves()) {
    if (s.key != group || foldable(s.key)) continue;
    // Two spaces and width - 3 columns leave the last column free: at 80, 2 + 77 = 79.
    return "  " +
           shelfColumns(s.name, s.note, "global", "this session", std::max(width - 3, 1), true);
  }
  return "";
}

// Copies the matches in the order of Extensions. An extension that names no shelf goes to "reach".
std::vector<daemon::ExtensionSummary> ExtensionPickerModel::shelfItems(std::string_view key) const {
  std::vector<daemon::ExtensionSummary> out;
  for (const daemon::ExtensionSummary& e : Extensions) {
    if (e.Shelf == key || (key == "reach" && e.Shelf.empty())) out.push_back(e);
  }
  if (key == "memory") {
    // Moves "notes" behind the memory strategies and leaves the others in order: notes, a, b
    // becomes a, b, notes.
    std::stable_partition(out.begin(), out.end(),
                          [](const daemon::ExtensionSummary& e) { return e.Name != "notes"; });
  }
  return out;
}

terminalclient::ListEntry ExtensionPickerModel::foldableShelfEntry(
    const extensionShelf& shelf, const std::vector<daemon::ExtensionSummary>& items, bool open,
    bool filtering) const {
  terminalclient::ListEntry row;
  // The prefix keeps this key apart from extension rows, which use the bare extension name.
  row.key = "shelf:" + shelf.key;
  row.group = shelf.key;
  row.name = shelf.name;
  row.heading = true;
  const auto on = std::count_if(items.begin(), items.end(),
                                [](const daemon::ExtensionSummary& e) { return e.GlobalEnabled; });
  const auto own = std::count_if(items.begin(), items.end(),
                                 [](const daemon::ExtensionSummary& e) { return e.Overridden; });
  const std::string label = fmt::format("{} {} {}", open ? "▾" : "▸", shelf.name, items.size());
  // Open, the columns carry titles for the rows below. Folded, they sum up the hidden rows: 5 of
  // 12 on gives "5 on", 12 of 12 "all on", and two overrides "2 own".
  const bool headers = open || filtering;
  const std::string global =
      headers ? "global"
              : (on == static_cast<long>(items.size()) ? "all on" : fmt::format("{} on", on));
  const std::string session =
      headers ? "this session" : (own > 0 ? fmt::format("{} own", own) : "·");
  // Captures copies, because the row is drawn after this call's arguments may be gone.
  row.draw = [label, note = shelf.note, global, session](int width, std::span<const size_t>) {
    return shelfColumns(label, note, global, session, width, true);
  };
  row.detail = [name = shelf.name, note = shelf.note, key = shelf.key](int width) {
    std::vector<std::string> lines = terminalclient::paneTitle(name, note, width);
    auto add = [&](std::string_view text) {
      auto more = terminalclient::paneNote(text, width);
      lines.insert(lines.end(), more.begin(), more.end());
    };
    if (key == "builtins") add("Turning one off also turns off what needs it.");
    add("Enter opens or closes this shelf. Search includes its extensions while folded.");
    return lines;
  };
  return row;
}

terminalclient::ListEntry ExtensionPickerModel::extensionEntry(
    const daemon::ExtensionSummary& e) const {
  terminalclient::ListEntry row;
  std::string title = chrome::Safe(extensionTitle(e));
  // Added before row.name is set, so the name and the drawn title stay the same text and hit
  // offsets fit both.
  if (e.Name == "notes") title = "+ " + title;
  const bool memory = memoryStrategy(e);
  const std::string global = memory ? memoryDot(e.GlobalEnabled) : stateLead(e.GlobalEnabled);
  // The session column shows a state only for an override; a faint dot means the session has no
  // setting of its own.
  const std::string session =
      e.Overridden
          ? chrome::BoldStyle().Render(memory ? memoryDot(e.Enabled) : stateLead(e.Enabled))
          : chrome::FaintStyle().Render("·");
  row.key = e.Name;
  row.name = title;
  row.desc = chrome::Safe(e.Summary);
  row.search = {e.Name, e.Description, e.Shelf};
  row.search.insert(row.search.end(), e.Plugins.begin(), e.Plugins.end());
  row.search.insert(row.search.end(), e.Requires.begin(), e.Requires.end());
  row.scopeActions = true;
  const bool quarantined = !e.Quarantined.empty();
  row.draw = [title, summary = row.desc, global, session, quarantined](
                 int width, std::span<const size_t> hits) {
    // Never wider than the label column shelfColumns gives a row: at width 30 the name gets 8
    // columns and the label 9.
    const std::string name =
        chrome::markedCell(title, hits, std::min(std::max(width - 22, 1), 17),
                           quarantined ? chrome::FailureStyle() : chrome::TextStyle());
    return shelfColumns(name, summary, global, session, width, false);
  };
  row.detail = [listed = listed, e](int width) {
    static const std::vector<daemon::ExtensionSummary> none;
    return detail::extensionDetails(listed ? *listed : none, "", width, e);
  };
  return row;
}

// The rows hold copies and the headings depend on the fold flags and on whether the filter is
// empty, so a change to any of these shows only after another call.
void ExtensionPickerModel::rebuildShelves() {
  const bool filtering = !TrimSpace(listView.input.Value()).empty();
  std::vector<terminalclient::ListEntry> rows;
  for (const extensionShelf& shelf : shelves()) {
    const std::vector<daemon::ExtensionSummary> items = shelfItems(shelf.key);
    if (items.empty()) continue;
    const bool folds = foldable(shelf.key);
    // Has a meaning only when folds is true. Other shelves pick up builtinsOpen here, which is
    // harmless because both uses below test folds first.
    const bool open = shelf.key == "providers" ? providersOpen : builtinsOpen;
    if (folds) rows.push_back(foldableShelfEntry(shelf, items, open, filtering));
    for (const daemon::ExtensionSummary& e : items) {
      terminalclient::ListEntry row = extensionEntry(e);
      row.group = shelf.key;
      // Folded extensions are still handed to the list, marked hidden rather than left out, so
      // that a search can find them.
      row.hidden = folds && !open;
      rows.push_back(std::move(row));
    }
  }
  listView.groupTitle = shelfGroupTitle;
  listView.setRows(std::move(rows));
}

}  // namespace veltra::pickers
