#include "tui/client/picker.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "pickersearch/match.hpp"
#include "terminalui/cursor.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::terminalclient {

namespace {

std::vector<chrome::Hint> pickerHints() {
  return {{.Key = "up down", .Does = "select"},
          {.Key = "enter", .Does = "choose"},
          {.Key = "esc", .Does = "cancel"}};
}

}  // namespace

PickerModel NewPickerModel(std::string title, std::vector<PickerItem> items, bool withSearch,
                           std::string_view selected) {
  PickerModel m;
  m.Title = std::move(title);
  m.Items = std::move(items);
  m.WithSearch = withSearch;
  m.SearchInput = chrome::NewTextInput();
  m.SearchInput.Prompt = "";
  m.SearchInput.Placeholder = "";
  // The field's cursor does not blink; Init starts what would.
  (void)m.SearchInput.Focus();
  m.applyFilter();
  if (!selected.empty()) {
    for (int i = 0; i < static_cast<int>(m.Filtered.size()); ++i) {
      if (m.Filtered[static_cast<std::size_t>(i)].ID == selected) {
        m.Cursor = i;
        break;
      }
    }
  }
  return m;
}

const PickerItem* PickerModel::Highlighted() const {
  if (Cursor < 0 || Cursor >= static_cast<int>(Filtered.size())) return nullptr;
  return &Filtered[static_cast<std::size_t>(Cursor)];
}

void PickerModel::SetSize(int width, int height) {
  Width = width;
  Height = height;
  SearchInput.SetWidth(std::max(width - 8, 1));
}

void PickerModel::applyFilter() {
  const PickerItem* current = Highlighted();
  const std::string keep = current ? current->ID : std::string();
  const std::string text = Text ? Text(SearchInput.Value()) : SearchInput.Value();
  const std::vector<std::string> words = pickersearch::Words(text);

  // Only whether an item matches counts here: the list keeps its order.
  FilteredIndex.clear();
  std::vector<std::string_view> many;  // the fields of an item with many extra words
  for (size_t i = 0; i < Items.size(); ++i) {
    const PickerItem& item = Items[i];
    std::string_view few[8] = {item.Label, item.Detail, item.ID};
    std::span<const std::string_view> fields;
    if (item.Search.size() <= std::size(few) - 3) {
      std::copy(item.Search.begin(), item.Search.end(), few + 3);
      fields = std::span<const std::string_view>(few, 3 + item.Search.size());
    } else {
      many.assign(few, few + 3);
      many.insert(many.end(), item.Search.begin(), item.Search.end());
      fields = many;
    }
    if (pickersearch::Matches(words, fields)) FilteredIndex.push_back(i);
  }
  // Filled in place: a row that holds its item already stays, and another
  // one takes the item into the buffers it has, so that a keystroke copies
  // little and allocates less.
  Filtered.resize(FilteredIndex.size());
  for (size_t n = 0; n < FilteredIndex.size(); ++n) {
    const PickerItem& item = Items[FilteredIndex[n]];
    if (Filtered[n] != item) Filtered[n] = item;
  }
  Cursor = 0;
  for (int i = 0; i < static_cast<int>(Filtered.size()); ++i) {
    if (Filtered[static_cast<std::size_t>(i)].ID == keep) {
      Cursor = i;
      break;
    }
  }
}

terminalui::Cmd PickerModel::Init() const {
  return WithSearch ? terminalui::Blink() : terminalui::Cmd();
}

terminalui::Cmd PickerModel::Update(const terminalui::Msg& msg) {
  if (const auto* key = msg.As<cellvane::KeyPressEvent>()) {
    const std::string name = key->String();
    if (name == "up" || name == "ctrl+p") {
      if (Cursor > 0) --Cursor;
      return nullptr;
    }
    if (name == "down" || name == "ctrl+n") {
      if (Cursor < static_cast<int>(Filtered.size()) - 1) ++Cursor;
      return nullptr;
    }
    if (name == "enter") {
      const PickerItem* item = Highlighted();
      if (item == nullptr) return nullptr;
      return [id = item->ID]() -> terminalui::Msg { return PickerSelectMsg{id}; };
    }
    if (name == "esc" || name == "ctrl+c" || name == "ctrl+d") {
      return []() -> terminalui::Msg { return PickerCancelMsg{}; };
    }
  }
  if (!WithSearch) return nullptr;
  terminalui::Cmd cmd = SearchInput.Update(msg);
  applyFilter();
  return cmd;
}

std::string PickerModel::ViewWithFooter(const chrome::FooterRenderer& footer) const {
  std::string out;
  if (!Title.empty()) {
    out += Title;
    out += '\n';
  }
  std::vector<std::string> rows;
  rows.reserve(Filtered.size());
  for (const PickerItem& item : Filtered) rows.push_back(pickerRow(item));
  out += selectableRows(rows, Cursor, Height, Height, Width);
  out += '\n';
  if (WithSearch) out += chrome::PromptLead() + SearchInput.View();
  out += '\n';
  out += Keys(Width, footer);
  return out;
}

std::string PickerModel::View() const { return ViewWithFooter(chrome::FooterLine); }

std::string PickerModel::Keys(int width, const chrome::FooterRenderer& footer) const {
  return footer(width, pickerHints(), "", false);
}

std::string selectableRows(const std::vector<std::string>& rows, int cursor, int height,
                           int maxRows, int width) {
  if (height <= 0) height = 24;
  if (maxRows <= 0) maxRows = height;
  const int visible = std::max(std::min(height - 8, maxRows), 1);
  if (rows.empty()) return chrome::FaintStyle().Render("no matches");
  const int count = static_cast<int>(rows.size());
  const int first = std::min(std::max(count - visible, 0), std::max(cursor - visible + 1, 0));
  const int end = std::min(first + visible, count);
  std::string out;
  for (int i = first; i < end; ++i) {
    if (i > first) out += '\n';
    std::string line = i == cursor ? chrome::SelectBar() + " " : std::string("  ");
    line += rows[static_cast<std::size_t>(i)];
    if (width > 0) line = terminalui::Truncate(line, width, "…");
    if (i == cursor) line = chrome::SelectedLine(line, width);
    out += line;
  }
  return out;
}

std::string pickerRow(const PickerItem& item) {
  std::string row = item.Label;
  if (!item.Detail.empty()) row += "  " + chrome::FaintStyle().Render(item.Detail);
  return row;
}

}  // namespace veltra::terminalclient
