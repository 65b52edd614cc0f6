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

namespace {

// Whether every item that matches words matched last too: each of last's
// words is kept or lengthened by ASCII letters and digits only, and words
// may follow. Those characters are token characters already, so they leave
// an item's tokens as they were, and a word that matches a field makes its
// own start match it. check gets the words an item of last still has to
// match: the lengthened and the added ones.
bool narrows(const std::vector<std::string>& last, const std::vector<std::string>& words,
             std::vector<std::string>& check) {
  check.clear();
  if (words.size() < last.size()) return false;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i < last.size()) {
      const std::string& was = last[i];
      const std::string& now = words[i];
      if (now == was) continue;
      if (now.size() < was.size() || now.compare(0, was.size(), was) != 0) return false;
      const bool alnum =
          std::all_of(now.begin() + static_cast<std::ptrdiff_t>(was.size()), now.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
          });
      if (!alnum) return false;
    }
    check.push_back(words[i]);
  }
  return true;
}

// Whether the item's label, detail, id or extra words match every word.
bool itemMatches(const PickerItem& item, std::span<const std::string> words,
                 std::vector<std::string_view>& many) {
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
  return pickersearch::Matches(words, fields);
}

// Exchanges two rows member by member, so that every buffer stays in some
// row for the next copy into it.
void swapRows(PickerItem& a, PickerItem& b) {
  a.ID.swap(b.ID);
  a.Label.swap(b.Label);
  a.Detail.swap(b.Detail);
  a.Search.swap(b.Search);
  a.Note.swap(b.Note);
}

}  // namespace

void PickerModel::SetItems(std::vector<PickerItem> items) {
  Items = std::move(items);
  ++itemsRevision;
  loweredLabels.clear();
  loweredAt.clear();
  if (TrustRows) {
    // Each ASCII label lower-cased, once per revision: a word found whole
    // in it matches the item without the matcher, which lower-cases the
    // same way. Any other label gets nothing and always goes to the matcher.
    loweredAt.reserve(Items.size() + 1);
    loweredAt.push_back(0);
    for (const PickerItem& item : Items) {
      const bool ascii = std::all_of(item.Label.begin(), item.Label.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      if (ascii && loweredLabels.size() + item.Label.size() <= UINT32_MAX) {
        for (const char c : item.Label)
          loweredLabels += c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
      }
      loweredAt.push_back(static_cast<uint32_t>(loweredLabels.size()));
    }
  }
  applyFilter();
}

bool PickerModel::trustedMatch(size_t i, std::span<const std::string> words,
                               std::vector<std::string_view>& many) const {
  // A word held whole by the label lies inside one of its tokens (the
  // word's own characters count as token characters), so the matcher would
  // take it at the latest as a token substring.
  if (loweredAt.size() == Items.size() + 1) {
    const std::string_view label(loweredLabels.data() + loweredAt[i],
                                 loweredAt[i + 1] - loweredAt[i]);
    if (std::all_of(words.begin(), words.end(),
                    [&](const std::string& w) { return label.find(w) != std::string_view::npos; }))
      return true;
  }
  return itemMatches(Items[i], words, many);
}

void PickerModel::applyFilter() {
  const PickerItem* current = Highlighted();
  const std::string keep = current ? current->ID : std::string();
  const std::string text = Text ? Text(SearchInput.Value()) : SearchInput.Value();
  std::vector<std::string> words = pickersearch::Words(text);
  std::vector<std::string_view> many;  // the fields of an item with many extra words

  // Rows filtered from these very items follow them by index.
  const bool follow = TrustRows && rowsRevision == itemsRevision &&
                      Filtered.size() == FilteredIndex.size() &&
                      (FilteredIndex.empty() || FilteredIndex.back() < Items.size());
  if (follow) {
    const size_t highlighted =
        current ? FilteredIndex[static_cast<size_t>(Cursor)] : static_cast<size_t>(-1);
    std::vector<size_t>& last = lastIndex;
    last.swap(FilteredIndex);
    FilteredIndex.clear();
    std::vector<std::string> check;
    if (narrows(rowsWords, words, check)) {
      for (const size_t i : last)
        if (check.empty() || trustedMatch(i, check, many)) FilteredIndex.push_back(i);
    } else {
      for (size_t i = 0; i < Items.size(); ++i)
        if (trustedMatch(i, words, many)) FilteredIndex.push_back(i);
    }
    refollow(last);
    rowsWords = std::move(words);
    // The first row with the highlighted id: where the highlighted item is
    // now, unless an earlier row shares its id.
    const auto at = std::lower_bound(FilteredIndex.begin(), FilteredIndex.end(), highlighted);
    const size_t upTo = at != FilteredIndex.end() && *at == highlighted
                            ? static_cast<size_t>(at - FilteredIndex.begin())
                            : Filtered.size();
    Cursor = upTo < Filtered.size() ? static_cast<int>(upTo) : 0;
    for (size_t i = 0; i < upTo; ++i) {
      if (Filtered[i].ID == keep) {
        Cursor = static_cast<int>(i);
        break;
      }
    }
    return;
  }

  // Only whether an item matches counts here: the list keeps its order.
  FilteredIndex.clear();
  for (size_t i = 0; i < Items.size(); ++i)
    if (itemMatches(Items[i], words, many)) FilteredIndex.push_back(i);
  // Filled in place: a row that holds its item already stays, and another
  // one takes the item into the buffers it has, so that a keystroke copies
  // little and allocates less.
  Filtered.resize(FilteredIndex.size());
  for (size_t n = 0; n < FilteredIndex.size(); ++n) {
    const PickerItem& item = Items[FilteredIndex[n]];
    if (Filtered[n] != item) Filtered[n] = item;
  }
  if (TrustRows) {
    rowsRevision = itemsRevision;
    rowsWords = std::move(words);
    // Spare rows beyond what the items could ever need are let go.
    const size_t most = Items.size() - std::min(Items.size(), Filtered.size());
    if (spareRows.size() > most) spareRows.resize(most);
  }
  Cursor = 0;
  for (int i = 0; i < static_cast<int>(Filtered.size()); ++i) {
    if (Filtered[static_cast<std::size_t>(i)].ID == keep) {
      Cursor = i;
      break;
    }
  }
}

void PickerModel::refollow(const std::vector<size_t>& last) {
  // Where each new row's item sits among the rows now: its old row, or -1
  // for an item that has no row yet. Both lists ascend.
  const size_t rows = FilteredIndex.size();
  rowSource.assign(rows, -1);
  for (size_t n = 0, k = 0; n < rows; ++n) {
    while (k < last.size() && last[k] < FilteredIndex[n]) ++k;
    if (k < last.size() && last[k] == FilteredIndex[n])
      rowSource[n] = static_cast<std::ptrdiff_t>(k);
  }
  // Room for the wider list, from the spare rows first.
  while (Filtered.size() < rows && !spareRows.empty()) {
    Filtered.push_back(std::move(spareRows.back()));
    spareRows.pop_back();
  }
  if (Filtered.size() < rows) Filtered.resize(rows);
  // Kept rows keep their order, so those that move towards the front can
  // go first to last and those that move back last to first: no row is
  // swapped into a place that a row still to move holds. What a swap puts
  // in the row's old place is a dropped or spare row, or an empty one.
  for (size_t n = 0; n < rows; ++n) {
    const std::ptrdiff_t k = rowSource[n];
    if (k > static_cast<std::ptrdiff_t>(n)) swapRows(Filtered[n], Filtered[static_cast<size_t>(k)]);
  }
  for (size_t n = rows; n-- > 0;) {
    const std::ptrdiff_t k = rowSource[n];
    if (k >= 0 && k < static_cast<std::ptrdiff_t>(n))
      swapRows(Filtered[n], Filtered[static_cast<size_t>(k)]);
  }
  for (size_t n = 0; n < rows; ++n)
    if (rowSource[n] < 0) Filtered[n] = Items[FilteredIndex[n]];
  // The rows a narrower list leaves keep their buffers for a later one.
  for (size_t n = rows; n < Filtered.size(); ++n) spareRows.push_back(std::move(Filtered[n]));
  Filtered.resize(rows);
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
