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
#include <iterator>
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

// The items that match a picker's search, in item order. A row is the item
// at its index in the picker's Items, read where it stands, so a keystroke
// that narrows or widens the list moves indexes, not items. Read-only: the
// picker's filter alone sets it.
class PickerRows {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = PickerItem;
    using difference_type = std::ptrdiff_t;
    using pointer = const PickerItem*;
    using reference = const PickerItem&;
    const_iterator() = default;
    reference operator*() const { return (*items_)[*at_]; }
    pointer operator->() const { return &(*items_)[*at_]; }
    reference operator[](difference_type n) const { return (*items_)[at_[n]]; }
    const_iterator& operator++() { return ++at_, *this; }
    const_iterator operator++(int) { return {items_, at_++}; }
    const_iterator& operator--() { return --at_, *this; }
    const_iterator operator--(int) { return {items_, at_--}; }
    const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
    const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return a.at_ - b.at_;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.at_ == b.at_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.at_ <=> b.at_;
    }

   private:
    friend class PickerRows;
    const_iterator(const std::vector<PickerItem>* items, const size_t* at)
        : items_(items), at_(at) {}
    const std::vector<PickerItem>* items_ = nullptr;
    const size_t* at_ = nullptr;
  };
  using iterator = const_iterator;
  using value_type = PickerItem;
  using size_type = size_t;

  size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }
  const PickerItem& operator[](size_t n) const { return (*items_)[index_[n]]; }
  const_iterator begin() const { return {items_, index_.data()}; }
  const_iterator end() const { return {items_, index_.data() + index_.size()}; }
  // The index in Items of each row, ascending.
  const std::vector<size_t>& Index() const { return index_; }

  // The same items in the same order.
  friend bool operator==(const PickerRows& rows, const std::vector<PickerItem>& items);
  friend bool operator==(const PickerRows& a, const PickerRows& b);

 private:
  friend struct PickerModel;
  const std::vector<PickerItem>* items_ = nullptr;
  std::vector<size_t> index_;
};

// What a picker holds; PickerModel adds that its rows read its own items,
// wherever it is copied or moved to.
struct pickerFields {
  // Applied to the search text before it is split into words; may be unset.
  std::function<std::string(std::string_view)> Text;
  // The first line of the view; none when empty.
  std::string Title;
  // All items, in display order, and those that match the search. An owner
  // that assigns Items itself calls applyFilter before reading Filtered;
  // SetItems does both.
  std::vector<PickerItem> Items;
  PickerRows Filtered;
  terminalui::TextInput SearchInput;
  // Index into Filtered of the highlighted item.
  int Cursor = 0;
  int Width = 0;
  int Height = 0;
  // Without a search field typing does nothing.
  bool WithSearch = false;
  // Set by an owner that changes Items only through SetItems. A search
  // that keeps or lengthens the last one's words (or adds words) then looks
  // only at the items the last one kept, since a longer word matches no
  // item its start missed.
  bool TrustRows = false;
  // With TrustRows: the revision of Items (SetItems raises it) and the
  // revision and words the rows were last filtered with.
  uint64_t itemsRevision = 0;
  uint64_t rowsRevision = ~uint64_t{0};
  std::vector<std::string> rowsWords;
  std::vector<size_t> lastIndex;  // the rows' indexes before a refilter
  // With TrustRows: the fields of every item that is ASCII throughout
  // lower-cased, one after another: item i's bounds are loweredBounds from
  // loweredFirst[i] to loweredFirst[i + 1], its start then the end of each
  // field (label, detail, id, then its extra words); just its start for
  // any other item. The filter reads them there, not in the items.
  std::string lowered;
  std::vector<uint32_t> loweredBounds;
  std::vector<uint32_t> loweredFirst;
};

struct PickerModel : pickerFields {
  PickerModel() { Filtered.items_ = &Items; }
  PickerModel(const PickerModel& other) : pickerFields(other) { Filtered.items_ = &Items; }
  PickerModel(PickerModel&& other) noexcept : pickerFields(std::move(other)) {
    Filtered.items_ = &Items;
    other.Filtered.index_.clear();
  }
  PickerModel& operator=(const PickerModel& other) {
    pickerFields::operator=(other);
    Filtered.items_ = &Items;
    return *this;
  }
  PickerModel& operator=(PickerModel&& other) noexcept {
    pickerFields::operator=(std::move(other));
    Filtered.items_ = &Items;
    other.Filtered.index_.clear();
    return *this;
  }
  ~PickerModel() = default;

  // The item under the cursor, or null when the cursor is outside Filtered.
  const PickerItem* Highlighted() const;
  // Stores the size; the search field gets width - 8 (at least 1).
  void SetSize(int width, int height);
  // Recomputes Filtered from the search text, keeping the highlighted item.
  void applyFilter();
  // Replaces Items with a new revision of them and refilters, keeping the
  // item that was highlighted before by its id.
  void SetItems(std::vector<PickerItem> items);
  // applyFilter, with the highlight kept on the first row whose id is keep
  // (else on the top row).
  void filterKeeping(const std::string& keep);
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
