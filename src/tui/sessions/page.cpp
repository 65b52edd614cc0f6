// The drawing of the sessions page around its list: the title, the search
// line with its chips, the footer with its status and the key hints.
#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "platform/sys/unicode.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/guides.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/sessions/viewer.hpp"
#include "tui/shared/counted.hpp"

namespace veltra::sessions {
namespace {

using chrome::Hint;

// Styled text: escape sequences take no columns.
int widthOf(std::string_view text) { return terminalui::Width(text); }

// The local midnight after t.
TimePoint nextMidnight(TimePoint t) {
  // Both conversions go through local time, so the result is midnight in the machine's time zone.
  // A t that is exactly midnight gives the midnight a day later.
  std::time_t now = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // mktime normalizes a day past the month's end: 31 January becomes day 32, which it turns into 1
  // February.
  tm.tm_mday += 1;
  // A negative value makes mktime work out daylight saving for the new date. Keeping the flag of t
  // would put the result an hour off when the clocks change in between.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

// A size of zero or less falls back to 80 by 24, so the layout sums below always start from a
// positive page.
int SessionViewer::pageWidth() const { return Width > 0 ? Width : 80; }
int SessionViewer::pageHeight() const { return Height > 0 ? Height : 24; }

// Besides building the row, this refreshes chipSpans, which filterChipAt reads for hit tests. The
// spans are cleared before the early return, so a page without chips leaves no old ones to hit.
std::string SessionViewer::filterChips() {
  chipSpans.clear();
  if (ArchiveView || Filter.empty()) return "";
  std::vector<std::string> chips;
  int sum = 0;
  for (const daemon::FilterChip& c : Filter) {
    chips.push_back(chrome::Chip(c.Token, c.Typed));
    sum += widthOf(chips.back());
  }
  int n = static_cast<int>(chips.size());
  // Chips stand two columns apart if the whole row fits that way, otherwise one. Three chips with
  // 30 columns between them need 1 + 30 + 4 = 35 columns; at 34 the gap drops to 1.
  int gap = pageWidth() >= 1 + sum + 2 * (n - 1) ? 2 : 1;
  std::string line = " ";
  // Columns count from the leading blank, and each span is half open. Chips of 6 and 8 columns
  // with a gap of 2 get the spans 1 to 7 and 9 to 17, and the gap belongs to neither.
  int start = 1;
  for (int i = 0; i < n; ++i) {
    if (i > 0) line += std::string(static_cast<size_t>(gap), ' ');
    line += chips[static_cast<size_t>(i)];
    int w = widthOf(chips[static_cast<size_t>(i)]);
    chipSpans.push_back({Filter[static_cast<size_t>(i)].Token, start, start + w});
    start += w + gap;
  }
  return line;
}

// floatPopup spends two of the rows below the filter area on its frame, so three is the least that
// still shows one item.
bool SessionViewer::canShowFilterPopup() const {
  return !ArchiveView && pageWidth() >= 18 && pageHeight() - filterBounds.Max.Y >= 3;
}

std::string SessionViewer::filterChipAt(int x, int y) const {
  if (!canShowFilterPopup() || chipSpans.empty()) return "";
  // The chips are the second line of the page's filter text, hence the single row at Min.Y + 1.
  if (x < filterBounds.Min.X || x >= filterBounds.Max.X || y != filterBounds.Min.Y + 1) return "";
  int areaWidth = filterBounds.Max.X - filterBounds.Min.X;
  // When the last chip runs past the area, the area's last column counts as no chip: with a width
  // of 40 and an end of 45, x = 39 finds nothing.
  if (x == areaWidth - 1 && chipSpans.back().end > areaWidth) return "";
  for (const chipSpan& span : chipSpans)
    if (span.start <= x && x < span.end) return span.token;
  return "";
}

std::string SessionViewer::counts(TimePoint at) {
  if (ArchiveView)
    return chrome::FaintStyle().Render(
        tuishared::counted(static_cast<long long>(archivedIDs.size()), "session"));
  // The today count changes only with the list or at local midnight, so it
  // is kept from the last count until one of them happens.
  if (todayBuild != rebuilds || at >= todayUntil || at < todayFrom) {
    // A clock set back to before the last count also lands here, since the kept number holds only
    // from todayFrom up to, but not including, todayUntil.
    todayCount = 0;
    const dateBounds bounds = dateBoundsAt(at);
    for (const daemon::Session* s : order)
      if (dateSection(*s, bounds) == TodaySection) ++todayCount;
    // These three values are the key of the kept count. Code that changes order or a session's
    // date has to change rebuilds too, or the old number stays until midnight.
    todayBuild = rebuilds;
    todayFrom = at;
    todayUntil = nextMidnight(at);
  }
  std::string text = chrome::FaintStyle().Render(
      tuishared::counted(static_cast<long long>(order.size()), "session"));
  if (todayCount > 0) {
    text += chrome::RuleStyle().Render(" · ");
    text += chrome::SuccessStyle().Render(fmt::format("{} today", todayCount));
  }
  return text;
}

// A notice wins over the loading text, and that wins over the counts. The flag is true only for a
// notice and reaches the footer renderer as its alert argument.
std::pair<std::string, bool> SessionViewer::footerStatus(TimePoint at) {
  if (!notice.empty()) return {chrome::FailureStyle().Render(sessionText(notice)), true};
  if (Loading) return {chrome::FaintStyle().Render("loading…"), false};
  return {counts(at), false};
}

std::string SessionViewer::footer(const chrome::FooterRenderer& renderer, int width, TimePoint at) {
  // An open confirmation replaces the whole footer, so neither status nor hints are worked out.
  if (confirm.Asking()) return confirm.RenderFooter(renderer, width, "");
  auto [status, alert] = footerStatus(at);
  return renderer(width, hints(), status, alert);
}

std::vector<Hint> SessionViewer::rowActions() const {
  std::vector<Hint> out;
  const terminalclient::PickerItem* item = Highlighted();
  if (!item) return out;
  out.push_back({.Key = "ctrl+r", .Does = "rename"});
  if (!ArchiveView) {
    auto [s, found] = session(item->ID);
    // s is read only after found is checked; a row without a session offers "pin".
    out.push_back({.Key = "ctrl+s", .Does = found && s->Pinned ? "unpin" : "pin"});
  }
  out.push_back({.Key = "ctrl+a", .Does = archivedIDs.contains(item->ID) ? "restore" : "archive"});
  if (ArchiveView) out.push_back({.Key = "ctrl+d", .Does = "delete"});
  return out;
}

std::vector<Hint> SessionViewer::hints() const {
  // The modes are tested from the narrowest outwards: a rename hides all other keys, then comes
  // the archive, then the filter menu. Keys repeats this order and has to stay in step with it.
  if (rename.Active()) return tuishared::RenameField::RenameHints();
  std::string leave = HasActive ? "back" : "quit";
  const terminalclient::PickerItem* item = Highlighted();
  std::vector<Hint> out;
  auto append = [&out](std::vector<Hint> more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
  };
  if (ArchiveView) {
    if (!item) return {{.Key = "esc", .Does = "back"}};
    out = {{.Key = "up down", .Does = "select"}, {.Key = "enter", .Does = "open"}};
    append(rowActions());
    out.push_back({.Key = "esc", .Does = "back"});
    return out;
  }
  if (filterMenu) {
    return {{.Key = "up down", .Does = "select"},
            {.Key = "space", .Does = "toggle"},
            {.Key = "enter", .Does = "apply"},
            {.Key = "esc", .Does = "close"}};
  }
  out = {{.Key = "up down", .Does = "select"},
         {.Key = "enter", .Does = "open"},
         {.Key = "ctrl+t", .Does = "filters"}};
  // Rows of the action section, unlike sessions, can't be renamed, pinned or archived, so their
  // actions are left out.
  if (item && sectionOf(item->ID) != ActionSection) append(rowActions());
  append({{.Key = "tab", .Does = "groups"},
          {.Key = "ctrl+f", .Does = "folders"},
          {.Key = "esc", .Does = leave}});
  return out;
}

// Starts from the footer's hints and adds the keys the footer leaves out. AliasFor holds the Key
// text of the entry that a key doubles, so the two strings must match exactly.
std::string SessionViewer::Keys(int width, const chrome::FooterRenderer& renderer) {
  ensure();
  if (confirm.Asking()) return renderer(width, confirm.Hints(""), "", false);
  if (rename.Active()) return footer(renderer, width, clock());
  std::vector<Hint> out = hints();
  bool empty = SearchText().empty();
  if (filterMenu && !ArchiveView) {
    out.push_back({.Key = "tab shift+tab", .Does = "select", .AliasFor = "up down"});
    out.push_back({.Key = "ctrl+n ctrl+p", .Does = "select", .AliasFor = "up down"});
    out.push_back({.Key = "ctrl+t", .Does = "close", .AliasFor = "esc"});
  } else {
    out.push_back({.Key = "ctrl+p ctrl+n", .Does = "select", .AliasFor = "up down"});
    if (!suggestions().Suggestions.empty()) {
      // While completions are offered, tab and esc act on them first. The entries already in out
      // are reworded in place, so this has to run after hints() has filled it.
      for (Hint& h : out) {
        if (h.Key == "esc") h.Does = "dismiss";
        if (h.Key == "tab") h.Does = "complete";
      }
      out.push_back({.Key = "shift+tab", .Does = "next suggestion"});
    } else {
      out.push_back({.Key = "shift+tab", .Does = "groups", .AliasFor = "tab"});
      if (empty) out.push_back({.Key = "left right", .Does = "groups", .AliasFor = "tab"});
    }
    if (ArchiveView) {
      if (Highlighted()) out.push_back({.Key = "ctrl+x", .Does = "delete", .AliasFor = "ctrl+d"});
    } else if (empty) {
      // These keys are listed only while the search is empty; "backspace" also needs a typed
      // filter to remove.
      out.push_back({.Key = "/", .Does = "root folder"});
      out.push_back({.Key = "~", .Does = "home folder"});
      out.push_back({.Key = "@", .Does = "hosts"});
      if (!typedOrder.empty()) out.push_back({.Key = "backspace", .Does = "remove filter"});
    }
  }
  return renderer(width, out, "", false);
}

// The page keeps callbacks that capture this and pointers to the viewer's bounds, so the viewer
// must outlive it and stay at the same address. ensure() runs first because the title, chips and
// footer are read straight away.
chrome::Page SessionViewer::PageWithFooter(const chrome::FooterRenderer& renderer) {
  ensure();
  chrome::Page page;
  page.Filter = chrome::PromptLead() + SearchInput.View();
  if (std::string chips = filterChips(); !chips.empty()) page.Filter += "\n" + chips;
  page.Title =
      chrome::Located(ArchiveView ? "veltra  archive" : "veltra", sessionText(workspacePlace()));
  // The clock is read anew whenever a pane is drawn, not once when the page is built.
  page.List = [this](int width, int height) { return column(width, height, clock()); };
  page.Detail = [this](int width, int height) { return preview(width, height, clock()); };
  page.DetailWidth = chrome::halfPane;
  page.FilterBounds = &filterBounds;
  page.ListBounds = &listBounds;
  page.DetailBounds = &detailBounds;
  page.Footer = footer(renderer, pageWidth(), clock());
  return page;
}

chrome::Page SessionViewer::Page() { return PageWithFooter(chrome::FooterLine); }

}  // namespace veltra::sessions
