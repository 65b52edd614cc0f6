// The small generic picker: a title, a filterable list of items drawn one
// per line, an optional search field and a footer; enter chooses the
// highlighted item, escape cancels. No groups, no detail pane, no ranking:
// the filter only removes items, which keep the caller's order. A value
// type held by its screen, which changes in place on each event.
//
//   PickerModel picker = NewPickerModel("Personas", items, true, current);
//   picker.SetSize(width, height);
//   terminalui::Cmd cmd = picker.Update(msg);
//   // PickerSelectMsg{ID} or PickerCancelMsg arrives from cmd
//   std::string text = picker.View();
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminalui/command.hpp"
#include "terminalui/text_input.hpp"
#include "tui/chrome/hints.hpp"

namespace veltra::terminalclient {

struct PickerItem {
  // Reported when the item is chosen; the highlight follows it across
  // refilters.
  std::string ID{};
  std::string Label{};
  // Drawn faint after the label; may be empty.
  std::string Detail{};
  // Extra words the filter also matches.
  std::vector<std::string> Search{};
  // Free text for the embedding screen; never drawn.
  std::string Note{};
  friend bool operator==(const PickerItem&, const PickerItem&) = default;
};

// An item was chosen.
struct PickerSelectMsg {
  std::string ID;
  friend bool operator==(const PickerSelectMsg&, const PickerSelectMsg&) = default;
};
// The picker was cancelled.
struct PickerCancelMsg {
  friend bool operator==(const PickerCancelMsg&, const PickerCancelMsg&) = default;
};

struct PickerModel {
  // Applied to the search text before it is split into words; may be unset.
  std::function<std::string(std::string_view)> Text;
  // The first line of the view; none when empty.
  std::string Title;
  // All items, in display order, and those that match the search.
  std::vector<PickerItem> Items;
  std::vector<PickerItem> Filtered;
  // The index in Items of each Filtered item, as applyFilter found them.
  std::vector<size_t> FilteredIndex;
  terminalui::TextInput SearchInput;
  // Index into Filtered of the highlighted item.
  int Cursor = 0;
  int Width = 0;
  int Height = 0;
  // Without a search field typing does nothing.
  bool WithSearch = false;
  // Set by an owner that changes Items only through SetItems and never
  // edits Filtered or FilteredIndex itself. The rows then follow their
  // items by index instead of by comparison, and a search that keeps or
  // lengthens the last one's words (or adds words) looks only at the items
  // the last one kept, since a longer word matches no item its start missed.
  bool TrustRows = false;
  // With TrustRows: the revision of Items (SetItems raises it) and the
  // revision and words the rows were last filtered with.
  uint64_t itemsRevision = 0;
  uint64_t rowsRevision = ~uint64_t{0};
  std::vector<std::string> rowsWords;
  // Rows that a narrower filter dropped, kept with their buffers for the
  // next wider one; and where each row of the next refill comes from.
  std::vector<PickerItem> spareRows;
  std::vector<std::ptrdiff_t> rowSource;
  std::vector<size_t> lastIndex;  // FilteredIndex before the refill
  // With TrustRows: every ASCII label lower-cased, item i's from
  // loweredAt[i] to loweredAt[i + 1] (nothing for any other label).
  std::string loweredLabels;
  std::vector<uint32_t> loweredAt;

  // The item under the cursor, or null when the cursor is outside Filtered.
  const PickerItem* Highlighted() const;
  // Stores the size; the search field gets width - 8 (at least 1).
  void SetSize(int width, int height);
  // Recomputes Filtered from the search text, keeping the highlighted item.
  void applyFilter();
  // Replaces Items with a new revision of them and refilters.
  void SetItems(std::vector<PickerItem> items);
  // With TrustRows: moves the rows, which hold the items of last, to the
  // items of FilteredIndex, copying only items that had no row.
  void refollow(const std::vector<size_t>& last);
  // With TrustRows: whether item i matches every word.
  bool trustedMatch(size_t i, std::span<const std::string> words,
                    std::vector<std::string_view>& many) const;
  // The search field's blink when there is one.
  terminalui::Cmd Init() const;
  // Applies the message in place and returns a command: the cursor moved
  // (none), an item chosen (the command delivers PickerSelectMsg with the
  // item's ID, copied), the picker cancelled (PickerCancelMsg), or the
  // message passed to the search field (its command).
  terminalui::Cmd Update(const terminalui::Msg& msg);
  // The whole picker: title, rows, search line and the footer drawn by
  // footer.
  std::string ViewWithFooter(const chrome::FooterRenderer& footer) const;
  // ViewWithFooter with FooterLine.
  std::string View() const;
  // The footer alone, from its three hints.
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;
};

// A picker over the items with the cursor on the first item whose ID is
// selected (when there is one); the search field is focused.
PickerModel NewPickerModel(std::string title, std::vector<PickerItem> items, bool withSearch,
                           std::string_view selected);

// The window of rows around the cursor: min(height - 8, maxRows) rows (at
// least 1; a height of 0 or less counts as 24, a maximum of 0 or less as
// the height), the cursor row marked and selected, each cut to the width
// when it is above 0; "no matches" without rows.
std::string selectableRows(const std::vector<std::string>& rows, int cursor, int height,
                           int maxRows, int width);
// The item's label, then "  " and its detail in FaintStyle.
std::string pickerRow(const PickerItem& item);

}  // namespace veltra::terminalclient
