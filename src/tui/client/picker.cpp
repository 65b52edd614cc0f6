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
  // Items assigned anew and not refiltered yet may have fewer rows.
  const size_t at = Filtered.index_[static_cast<size_t>(Cursor)];
  return at < Items.size() ? &Items[at] : nullptr;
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

// Whether fields 0 to n - 1, as field(k) gives them, match every word: up
// to eight are held in place, more in many.
template <typename Field>
bool fieldsMatch(std::span<const std::string> words, size_t n, const Field& field,
                 std::vector<std::string_view>& many) {
  std::string_view few[8];
  std::span<const std::string_view> fields;
  if (n <= std::size(few)) {
    for (size_t k = 0; k < n; ++k) few[k] = field(k);
    fields = std::span<const std::string_view>(few, n);
  } else {
    many.clear();
    for (size_t k = 0; k < n; ++k) many.push_back(field(k));
    fields = many;
  }
  return pickersearch::Matches(words, fields);
}

// Whether the item's label, detail, id or extra words match every word.
bool itemMatches(const PickerItem& item, std::span<const std::string> words,
                 std::vector<std::string_view>& many) {
  const auto field = [&](size_t k) -> std::string_view {
    return k == 0 ? item.Label : k == 1 ? item.Detail : k == 2 ? item.ID : item.Search[k - 3];
  };
  return fieldsMatch(words, 3 + item.Search.size(), field, many);
}

}  // namespace

bool operator==(const PickerRows& rows, const std::vector<PickerItem>& items) {
  return std::equal(rows.begin(), rows.end(), items.begin(), items.end());
}

bool operator==(const PickerRows& a, const PickerRows& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

void PickerModel::SetItems(std::vector<PickerItem> items) {
  // The rows read Items, so the highlighted id is taken before they change.
  const PickerItem* current = Highlighted();
  const std::string keep = current ? current->ID : std::string();
  Items = std::move(items);
  ++itemsRevision;
  lowered.clear();
  loweredBounds.clear();
  loweredFirst.clear();
  if (TrustRows) {
    // Once per revision: a filter then reads one buffer in order instead
    // of every item's strings wherever they lie, and a word found whole in
    // a label matches without the matcher, which lower-cases ASCII the
    // same way. An item with any other byte goes to the matcher as it is.
    const auto ascii = [](std::string_view text) {
      return std::all_of(text.begin(), text.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    loweredFirst.reserve(Items.size() + 1);
    for (const PickerItem& item : Items) {
      loweredFirst.push_back(static_cast<uint32_t>(loweredBounds.size()));
      loweredBounds.push_back(static_cast<uint32_t>(lowered.size()));
      size_t size = item.Label.size() + item.Detail.size() + item.ID.size();
      bool plain = ascii(item.Label) && ascii(item.Detail) && ascii(item.ID);
      for (const std::string& word : item.Search) {
        size += word.size();
        plain = plain && ascii(word);
      }
      if (!plain || lowered.size() + size > UINT32_MAX) continue;
      const auto add = [&](const std::string& field) {
        for (const char c : field)
          lowered += c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
        loweredBounds.push_back(static_cast<uint32_t>(lowered.size()));
      };
      add(item.Label);
      add(item.Detail);
      add(item.ID);
      for (const std::string& word : item.Search) add(word);
    }
    loweredFirst.push_back(static_cast<uint32_t>(loweredBounds.size()));
  }
  filterKeeping(keep);
}

bool PickerModel::trustedMatch(size_t i, std::span<const std::string> words,
                               std::vector<std::string_view>& many) const {
  if (loweredFirst.size() != Items.size() + 1) return itemMatches(Items[i], words, many);
  const uint32_t* bound = loweredBounds.data() + loweredFirst[i];
  const size_t fields = loweredFirst[i + 1] - loweredFirst[i] - 1;
  if (fields == 0) return itemMatches(Items[i], words, many);
  const auto field = [&](size_t k) {
    return std::string_view(lowered.data() + bound[k], bound[k + 1] - bound[k]);
  };
  // A word held whole by the label lies inside one of its tokens (the
  // word's own characters count as token characters), so the matcher would
  // take it at the latest as a token substring.
  const std::string_view label = field(0);
  if (std::all_of(words.begin(), words.end(),
                  [&](const std::string& w) { return label.find(w) != std::string_view::npos; }))
    return true;
  return fieldsMatch(words, fields, field, many);
}

void PickerModel::applyFilter() {
  const PickerItem* current = Highlighted();
  filterKeeping(current ? current->ID : std::string());
}

void PickerModel::filterKeeping(const std::string& keep) {
  const std::string text = Text ? Text(SearchInput.Value()) : SearchInput.Value();
  std::vector<std::string> words = pickersearch::Words(text);
  std::vector<std::string_view> many;  // the fields of an item with many extra words
  std::vector<size_t>& rows = Filtered.index_;
  // The item that was highlighted, when the rows are of these very items.
  const bool sameItems = TrustRows && rowsRevision == itemsRevision;
  const size_t highlighted = sameItems && Cursor >= 0 && static_cast<size_t>(Cursor) < rows.size()
                                 ? rows[static_cast<size_t>(Cursor)]
                                 : static_cast<size_t>(-1);
  lastIndex.swap(rows);
  rows.clear();
  std::vector<std::string> check;
  if (sameItems && (lastIndex.empty() || lastIndex.back() < Items.size()) &&
      narrows(rowsWords, words, check)) {
    for (const size_t i : lastIndex)
      if (check.empty() || trustedMatch(i, check, many)) rows.push_back(i);
  } else if (TrustRows) {
    for (size_t i = 0; i < Items.size(); ++i)
      if (trustedMatch(i, words, many)) rows.push_back(i);
  } else {
    // Only whether an item matches counts here: the list keeps its order.
    for (size_t i = 0; i < Items.size(); ++i)
      if (itemMatches(Items[i], words, many)) rows.push_back(i);
  }
  if (TrustRows) {
    rowsRevision = itemsRevision;
    rowsWords = std::move(words);
  }
  // The first row with the kept id; where the highlighted item is now
  // unless an earlier row shares its id, so the search stops there.
  const auto at = std::lower_bound(rows.begin(), rows.end(), highlighted);
  const size_t upTo =
      at != rows.end() && *at == highlighted ? static_cast<size_t>(at - rows.begin()) : rows.size();
  Cursor = upTo < rows.size() ? static_cast<int>(upTo) : 0;
  for (size_t n = 0; n < upTo; ++n) {
    if (Items[rows[n]].ID == keep) {
      Cursor = static_cast<int>(n);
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
