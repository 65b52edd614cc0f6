/*
 * Turns a list of sessions into a grouped, searchable column and draws it row by row. SetSessions
 * stores the list and marks it stale; ensure then has rebuild sort the sessions into sections and
 * hand the items to the picker, and places the cursor. rebuildGroups cuts the filtered rows into
 * runs by section, measureListRows picks those that fit and column draws them. raw and active own
 * the sessions while order and sessionIndex refer into them, so a change of the first two calls
 * for a rebuild.
 */
#include "tui/sessions/viewer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "cellvane/styled_string.hpp"
#include "platform/sys/unicode.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/shared/counted.hpp"
#include "tui/shared/place.hpp"

namespace veltra::sessions {
namespace {

using terminalclient::PickerItem;
using terminalui::Style;

// actionRow picks icon and description by these IDs, with "new" as its fallback, so a changed ID
// must change there too. They have no entry in section, which puts them in section 0.
std::vector<PickerItem> actionItems(const std::string& workspace) {
  return {
      {"new", "new session", workspace, {}, ""},
      {"login", "accounts", "sign in or add an API key", {}, ""},
      {"archive", "archive", "browse archived sessions", {}, ""},
      {"settings", "settings", "connections and preferences", {}, ""},
  };
}

PickerItem sessionItem(const daemon::Session& s) {
  std::string detail = s.Workspace;
  for (const std::string* part : {&s.Model, &s.Provider}) {
    if (!detail.empty()) detail += ' ';
    detail += *part;
  }
  return {s.ID, sessionTitle(s), sessionText(detail), {s.Workspace}, ""};
}

std::time_t toTime(TimePoint t) { return std::chrono::system_clock::to_time_t(t); }

// Local midnight of the day days before the day of t; calendar arithmetic,
// so a daylight-saving change keeps it at midnight.
std::time_t localMidnight(std::time_t t, int daysBefore) {
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // This can give a day of zero or less, which mktime carries into the month before: 3 March less
  // 6 days is day -3, or 25 February in a year without a leap day.
  tm.tm_mday -= daysBefore;
  // Lets mktime work out whether daylight saving holds on the resulting day; the flag of t could
  // shift the result by an hour across a change.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The base name of a path: its last element after trailing separators, "."
// for an empty path.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  size_t slash = path.rfind('/');
  // A lone "/" has nothing after its slash and is returned as it is. "/a/b//" has been trimmed to
  // "/a/b" by now and gives "b".
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

// Gaps and padding go through this as well as text, so the selected style covers a highlighted row
// without breaks.
Style onRow(const Style& style, bool highlighted) {
  return highlighted ? style.Inherit(chrome::SelectedStyle()) : style;
}

}  // namespace

// Makes session data fit for one terminal row. Whole escape sequences go first: if the escape byte
// were blanked beforehand, the rest of its sequence would stay behind as visible characters. Each
// control left over becomes a blank, so words parted by a newline or tab stay apart.
std::string sessionText(std::string_view text) {
  std::string stripped = cellvane::StripEscapes(text);
  std::string out;
  out.reserve(stripped.size());
  // Compared as unsigned bytes, because a plain char may be signed and would then not equal 0xc2
  // or 0xe2.
  const auto* b = reinterpret_cast<const unsigned char*>(stripped.data());
  size_t n = stripped.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = b[i];
    if (c < 0x20 || c == 0x7f) {
      out += ' ';
    } else if (c == 0xc2 && i + 1 < n && b[i + 1] >= 0x80 && b[i + 1] <= 0x9f) {
      out += ' ';  // a C1 control
      ++i;
    } else if (c == 0xe2 && i + 2 < n &&
               ((b[i + 1] == 0x80 && b[i + 2] >= 0xaa && b[i + 2] <= 0xae) ||
                (b[i + 1] == 0x81 && b[i + 2] >= 0xa6 && b[i + 2] <= 0xa9))) {
      out += ' ';  // a bidirectional embedding, override or isolate
      i += 2;
    } else {
      // Other bytes are copied one by one, so multi-byte characters outside the ranges above pass
      // unchanged, even those that also start with 0xc2 or 0xe2.
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string sessionTitle(const daemon::Session& session) {
  std::string text = sessionText(session.Title);
  constexpr std::string_view blanks = " \t\n\r\v\f";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return "Untitled session";
  size_t end = text.find_last_not_of(blanks);
  text = text.substr(begin, end - begin + 1);
  // Compared after cleaning and trimming, so " new session\n" counts as untitled too.
  if (text == "new session") return "Untitled session";
  return text;
}

dateBounds dateBoundsAt(TimePoint now) {
  const std::time_t t = toTime(now);
  // Six days back plus today makes seven calendar days: on a Wednesday the week begins with the
  // Thursday before.
  return {localMidnight(t, 0), localMidnight(t, 6)};
}

int dateSection(const daemon::Session& session, const dateBounds& bounds) {
  if (!session.LastAssistantAt) return EarlierSection;
  const auto at = static_cast<std::time_t>(*session.LastAssistantAt);
  // Both bounds are inclusive, so activity at exactly midnight belongs to the later day. A time
  // ahead of now counts as today.
  if (at >= bounds.today) return TodaySection;
  if (at < bounds.weekStart) return EarlierSection;
  return ThisWeekSection;
}

// Needs both a Cursor and activity less than an hour old: 59 minutes is warm, 60 is not. A time in
// the future gives a negative difference and is warm as well.
bool warm(const daemon::Session& session, TimePoint now) {
  if (!session.Cursor || !session.LastAssistantAt) return false;
  auto at = TimePoint(std::chrono::seconds(*session.LastAssistantAt));
  return now - at < std::chrono::hours(1);
}

// Each unit rounds down: 13 days give "13d", 14 give "2w", 59 give "8w" and 60 give "2mo". A time
// in the future gives "now". Texts up to "99mo" fit the four columns svLayout reserves.
std::string svCompactAge(std::optional<int64_t> seconds, TimePoint now) {
  if (!seconds) return "—";
  auto d = now - TimePoint(std::chrono::seconds(*seconds));
  using std::chrono::duration_cast;
  if (d < std::chrono::minutes(1)) return "now";
  if (d < std::chrono::hours(1))
    return fmt::format("{}m", duration_cast<std::chrono::minutes>(d).count());
  int64_t hours = duration_cast<std::chrono::hours>(d).count();
  if (hours < 24) return fmt::format("{}h", hours);
  int64_t days = hours / 24;
  if (days < 14) return fmt::format("{}d", days);
  if (d < std::chrono::hours(24 * 60)) return fmt::format("{}w", days / 7);
  return fmt::format("{}mo", days / 30);
}

std::string_view sectionHeading(int section) {
  // Indexed by section number, so the order must follow the section constants. The first entry is
  // empty because action rows have no heading.
  static constexpr std::array<std::string_view, SectionCount> headings = {
      "", "pinned", "most used", "today", "this week", "earlier", "archived"};
  if (section < 0 || section >= SectionCount) return "";
  return headings[static_cast<size_t>(section)];
}

// Drops columns as the width shrinks: the folder below 90, the model below 48, the age below 32.
// The title gets what is left, less one spare column. At width 100 the model takes 20, the folder
// 12 and the title 100 - 10 - 22 - 14 - 1 = 53.
svWidths svLayout(int width) {
  svWidths w;
  w.age = width >= 32 ? 4 : 0;
  w.model = width >= 48 ? std::clamp(width / 5, 12, 20) : 0;
  w.folder = width >= 90 ? std::min(width / 8, 18) : 0;
  // The 10 is the lead of 4 plus the age column of 4 and its gap of 2.
  int title = width < 32 ? width - 4 : width - 10;
  if (w.model > 0) title -= w.model + 2;
  if (w.folder > 0) title -= w.folder + 2;
  w.title = std::max(title - 1, 1);
  return w;
}

SessionViewer NewSessionViewer(std::string workspace) {
  SessionViewer v;
  // Assigns the whole base part of the viewer, so settings that live in the base have to come
  // after it.
  static_cast<terminalclient::PickerModel&>(v) =
      terminalclient::NewPickerModel("", actionItems(workspace), true, "new");
  // Items change only in rebuild, so a keystroke that lengthens the search
  // narrows the last matches instead of scanning every session again.
  v.TrustRows = true;
  v.SearchInput.Placeholder = "search sessions, models, folders…";
  v.SearchInput.Styles.Focused.Placeholder = chrome::FaintStyle();
  v.SearchInput.Styles.Blurred.Placeholder = chrome::FaintStyle();
  // The fuzzy search sees only the free text: filter tokens become chips.
  v.Text = [](std::string_view query) { return daemon::ParseSessionQuery(query).Text; };
  v.Workspace = std::move(workspace);
  v.now = [] { return std::chrono::system_clock::now(); };
  // Gives the action rows a group before any sessions arrive. itemSection is still empty here, so
  // the sections come from sectionOf.
  v.rebuildGroups();
  return v;
}

// Shares the list and copies open, so the caller's pointer need not outlive the call. Before the
// first draw the rebuild is left to column; later it must run at once, since order and
// sessionIndex still refer to the previous list.
void SessionViewer::SetSessions(std::shared_ptr<const std::vector<daemon::Session>> sessions,
                                const daemon::Session* open) {
  Loading = false;
  HasActive = open != nullptr;
  raw = std::move(sessions);
  active = open ? std::make_shared<const daemon::Session>(*open) : nullptr;
  stale = true;
  if (!first) ensure();
}

void SessionViewer::SetSessions(std::vector<daemon::Session> sessions,
                                const daemon::Session* open) {
  SetSessions(std::make_shared<const std::vector<daemon::Session>>(std::move(sessions)), open);
}

// The recorded bounds belong to the old size. Without clickedID the list window centres on the
// cursor again.
void SessionViewer::SetSize(int width, int height) {
  PickerModel::SetSize(width, height);
  clickedID.clear();
  filterBounds = {};
  listBounds = {};
}

TimePoint SessionViewer::clock() const { return now ? now() : std::chrono::system_clock::now(); }

// The list's copy wins over active when both hold the ID. The pointer is good until SetSessions
// replaces raw or active.
std::pair<const daemon::Session*, bool> SessionViewer::session(std::string_view id) const {
  if (auto it = sessionIndex.find(id); it != sessionIndex.end() && raw)
    return {&(*raw)[it->second], true};
  if (active && active->ID == id) return {active.get(), true};
  return {nullptr, false};
}

// Zero covers both an action row and an unknown ID; ensure takes any other value to mean a
// session.
int SessionViewer::sectionOf(std::string_view id) const {
  auto it = section.find(id);
  return it == section.end() ? 0 : it->second;
}

std::string SessionViewer::workspacePlace() const {
  if (raw) {
    for (const auto& s : *raw)
      if (s.Workspace == Workspace) return tuishared::sessionPlace(s);
  }
  return tuishared::placeText(Workspace, "", "");
}

bool SessionViewer::archivedChip() const {
  // This chip makes rebuild add archived sessions to the normal list.
  return std::any_of(Filter.begin(), Filter.end(),
                     [](const daemon::FilterChip& c) { return c.Token == "is:archived"; });
}

// Places the cursor after rebuilding a stale list. The first time it goes to the open session,
// unless that is archived or the archive view is on; otherwise it follows the session highlighted
// before. Failing both, it goes to the first session that is neither pinned nor most used.
void SessionViewer::ensure() {
  if (!stale) return;
  bool wasFirst = first;
  stale = first = false;
  const PickerItem* before = Highlighted();
  std::string previous = before ? before->ID : "";
  // Read before rebuild, which clears section and fills it anew.
  bool previousSession = sectionOf(previous) != 0;
  rebuild();
  std::string target;
  if (wasFirst && active && !active->Archived && !ArchiveView) {
    target = active->ID;
  } else if (previousSession) {
    target = previous;
  } else {
    for (const daemon::Session* s : order) {
      if (sectionOf(s->ID) >= TodaySection) {
        target = s->ID;
        break;
      }
    }
  }
  // A target hidden by the filter is not found, and the cursor stays where rebuild left it.
  for (size_t i = 0; i < Filtered.size(); ++i) {
    if (!target.empty() && Filtered[i].ID == target) {
      Cursor = static_cast<int>(i);
      break;
    }
  }
  trimExpandedPreview();
}

// Derives section, order, Items and groups from raw and active. Sections are given out in turn:
// pinned, most used, the open session under today, then by date, with archived sessions kept
// apart. An entry made early keeps a session out of the later lists, so the steps cannot trade
// places.
void SessionViewer::rebuild() {
  ++rebuilds;
  const PickerItem* before = Highlighted();
  std::string previous = before ? before->ID : "";
  int previousIndex = Cursor;

  // Index the list; the open session leads the working list when the list
  // misses it, so it is still shown.
  sessionIndex.clear();
  archivedIDs.clear();
  std::vector<const daemon::Session*> working;
  if (raw) {
    for (size_t i = 0; i < raw->size(); ++i) {
      const daemon::Session& s = (*raw)[i];
      // If an ID occurs twice, emplace keeps its first position.
      sessionIndex.emplace(s.ID, i);
      if (s.Archived) archivedIDs[s.ID] = true;
    }
  }
  if (active && active->Archived) archivedIDs[active->ID] = true;
  if (active && !sessionIndex.contains(active->ID)) working.push_back(active.get());
  if (raw)
    for (const auto& s : *raw) working.push_back(&s);

  TimePoint at = clock();
  section.clear();
  // Warm sessions rank first and all else is equal, so the stable sorts keep the existing order
  // within both halves. One fixed time keeps the answers consistent during a sort.
  auto byWarm = [at](const daemon::Session* a, const daemon::Session* b) {
    return warm(*a, at) && !warm(*b, at);
  };

  std::vector<const daemon::Session*> top;
  for (const daemon::Session* s : working) {
    if (s->Pinned && !s->Archived && section.emplace(s->ID, PinnedSection).second) top.push_back(s);
  }
  std::vector<const daemon::Session*> used;
  for (const daemon::Session* s : working)
    if (!section.contains(s->ID) && !s->Archived && s->Opens >= 2) used.push_back(s);
  std::stable_sort(
      used.begin(), used.end(),
      [](const daemon::Session* a, const daemon::Session* b) { return a->Opens > b->Opens; });
  // The five are chosen by opens before warmth reorders them. A warm session in sixth place does
  // not move up; it gets a date section below.
  if (used.size() > 5) used.resize(5);
  std::stable_sort(used.begin(), used.end(), byWarm);
  for (const daemon::Session* s : used)
    if (section.emplace(s->ID, MostUsedSection).second) top.push_back(s);

  bool chip = archivedChip();
  // A session without activity time stays among its neighbours: it takes
  // the date of the session after it.
  std::vector<int> dates(working.size(), EarlierSection);
  const dateBounds bounds = dateBoundsAt(at);
  // Runs backwards so that dates[i + 1] is settled when a session without a time copies it. For
  // today, none, none, earlier, the middle two become earlier.
  for (size_t i = working.size(); i-- > 0;) {
    if (working[i]->LastAssistantAt)
      dates[i] = dateSection(*working[i], bounds);
    else
      dates[i] = i + 1 < working.size() ? dates[i + 1] : EarlierSection;
  }
  std::vector<const daemon::Session*> activeList, dated, archived;
  std::vector<std::pair<int, const daemon::Session*>> datedWithSection;
  for (size_t i = 0; i < working.size(); ++i) {
    const daemon::Session* s = working[i];
    // The section is recorded even without the chip, because the archive view groups its rows by
    // it.
    if (s->Archived) {
      section[s->ID] = ArchivedSection;
      if (chip) archived.push_back(s);
      continue;
    }
    if (section.contains(s->ID)) continue;
    // The open session goes under today whatever its last activity, unless it is already pinned or
    // most used. activeList precedes dated in order, which puts it at the top of that section.
    if (active && s->ID == active->ID && activeList.empty()) {
      section[s->ID] = TodaySection;
      activeList.push_back(s);
      continue;
    }
    section[s->ID] = dates[i];
    datedWithSection.emplace_back(dates[i], s);
  }
  // Each section must come out as one unbroken run, since rebuildGroups starts a new group
  // whenever the section changes.
  std::stable_sort(datedWithSection.begin(), datedWithSection.end(),
                   [&](const auto& a, const auto& b) {
                     if (a.first != b.first) return a.first < b.first;
                     return byWarm(a.second, b.second);
                   });
  for (const auto& [_, s] : datedWithSection) dated.push_back(s);

  order.clear();
  for (const auto* list : {&top, &activeList, &dated, &archived})
    order.insert(order.end(), list->begin(), list->end());

  std::vector<PickerItem> items;
  if (ArchiveView) {
    for (const daemon::Session* s : working)
      if (s->Archived) items.push_back(sessionItem(*s));
  } else {
    items = actionItems(Workspace);
    for (const daemon::Session* s : order)
      if (chip || !s->Archived) items.push_back(sessionItem(*s));
  }
  SetItems(std::move(items));
  // Runs parallel to Items, one section per item, so it has to be refilled after SetItems and
  // before rebuildGroups.
  itemSection.clear();
  itemSection.reserve(Items.size());
  for (const PickerItem& item : Items) itemSection.push_back(sectionOf(item.ID));

  bool kept = std::any_of(Filtered.begin(), Filtered.end(),
                          [&](const PickerItem& item) { return item.ID == previous; });
  if (!kept) {
    // When the highlighted item is gone, the cursor keeps its row number as far as the list
    // allows: 7 in a list of now 5 rows becomes 4, and an empty list gives 0.
    Cursor = std::clamp(previousIndex, 0, std::max(static_cast<int>(Filtered.size()) - 1, 0));
  }
  rebuildGroups();
}

// Makes one group per run of equal sections. Rows in sections 0, 0, 1, 3, 3 give {0, 0, 2}, {1, 2,
// 1} and {3, 3, 2}, read as section, first row and count. The counts follow the filter, so
// headings show matches, not totals.
void SessionViewer::rebuildGroups() {
  groups.clear();
  sectionCounts.fill(0);
  // Each keystroke regroups the whole list: the sections come from the
  // items' indexes, not from a lookup by id.
  const bool indexed = itemSection.size() == Items.size();
  const std::vector<size_t>& rows = Filtered.Index();
  for (size_t i = 0; i < rows.size(); ++i) {
    // rows[i] is a position in Items while i is one in Filtered; the two differ once a filter
    // hides rows.
    int s = indexed ? itemSection[rows[i]] : sectionOf(Filtered[i].ID);
    ++sectionCounts[static_cast<size_t>(s)];
    if (groups.empty() || groups.back().section != s) groups.push_back({s, static_cast<int>(i), 0});
    ++groups.back().count;
  }
}

int SessionViewer::listWindowStart(int total, int cursorLine, int height) const {
  if (height >= total) return 0;
  int maxStart = total - height;
  int centred = std::clamp(cursorLine - height / 2, 0, maxStart);
  const PickerItem* item = Highlighted();
  if (clickedID.empty() || !item || item->ID != clickedID) return centred;
  int previous = std::min(windowStart, maxStart);
  bool outside = cursorLine < previous || cursorLine >= previous + height;
  // These two tests have to match the rules by which measureListRows places its markers.
  bool underFirstMarker = height >= 3 && cursorLine == previous && previous > 0;
  bool underLastMarker =
      height >= 3 && previous + height != total && cursorLine == previous + height - 1;
  if (outside || underFirstMarker || underLastMarker) return centred;
  return previous;
}

// Fills visibleRows with one entry per screen row and stores windowStart for the next
// listWindowStart. The list is laid out in full first because scrolling counts lines, headings and
// blanks included, and not items.
void SessionViewer::measureListRows(int height) {
  visibleRows.assign(static_cast<size_t>(std::max(height, 0)), sessionListRow{});
  if (Filtered.empty() || height <= 0) return;
  // The list's lines: heading (with a blank line before it on a tall
  // enough list), then the group's rows. Only their kind is kept here.
  struct line {
    int section;
    int index;  // -1 for a heading, -2 for a blank line
  };
  std::vector<line> lines;
  lines.reserve(Filtered.size() + groups.size() * 2);
  int cursorLine = -1;
  for (const sessionGroup& g : groups) {
    if (g.section > 0) {
      if (height >= 10 && !lines.empty()) lines.push_back({g.section, -2});
      lines.push_back({g.section, -1});
    }
    for (int k = 0; k < g.count; ++k) {
      if (g.first + k == Cursor) cursorLine = static_cast<int>(lines.size());
      lines.push_back({g.section, g.first + k});
    }
  }
  int total = static_cast<int>(lines.size());
  int start = listWindowStart(total, cursorLine, height);
  windowStart = start;
  int end = std::min(start + height, total);
  int firstDrawn = start;
  if (total > height && height >= 3) {
    if (start >= 1) {
      visibleRows[0].overflow = true;
      firstDrawn = start + 1;
    }
    if (end < total) {
      // Needs end before it is lowered, so that the marker lands on the window's last row.
      visibleRows[static_cast<size_t>(end - start - 1)].overflow = true;
      end -= 1;
    }
  }
  for (int k = firstDrawn; k < end; ++k) {
    const line& l = lines[static_cast<size_t>(k)];
    sessionListRow& r = visibleRows[static_cast<size_t>(k - start)];
    // A blank line matches neither case and leaves its row at the defaults, which column draws as
    // spaces.
    if (l.index == -1) {
      r.section = l.section;
    } else if (l.index >= 0) {
      r.id = Filtered[static_cast<size_t>(l.index)].ID;
      r.index = l.index;
      r.section = l.section;
    }
  }
}

std::vector<std::string> SessionViewer::column(int width, int height, TimePoint at) {
  // Must come first: a list set before the first draw is built here, and that changes Filtered.
  ensure();
  if (Filtered.empty()) {
    std::string message = "   No matching sessions";
    if (ArchiveView && SearchText().empty())
      message = "   No archived sessions yet";
    else if (Loading)
      message = "   loading sessions…";
    std::vector<std::string> lines(static_cast<size_t>(std::max(height, 0)),
                                   std::string(static_cast<size_t>(std::max(width, 0)), ' '));
    if (!lines.empty()) lines[0] = chrome::FaintStyle().Render(chrome::Cell(message, width, false));
    return lines;
  }
  svWidths widths = svLayout(width);
  measureListRows(height);
  std::vector<std::string> out;
  out.reserve(visibleRows.size());
  for (const sessionListRow& r : visibleRows) {
    std::string text;
    // The order of tests matters: item rows carry a section too, so the id is tested before a
    // section above 0 is taken for a heading.
    if (r.overflow) {
      text = chrome::FaintStyle().Render(chrome::Cell("   ···", width, false));
    } else if (!r.id.empty()) {
      const PickerItem& item = Filtered[static_cast<size_t>(r.index)];
      auto [s, found] = session(r.id);
      // Action rows find no session, yet row takes a reference, so they get an empty one with
      // static lifetime.
      static const daemon::Session empty;
      text = row(r.section, r.index == Cursor, width, widths, item, found ? *s : empty, at);
      if (r.section != ActionSection) text = chrome::KeepBackground(text);
    } else if (r.section > 0) {
      text = chrome::SectionRule(sectionHeading(r.section),
                                 sectionCounts[static_cast<size_t>(r.section)], width);
    } else {
      text = std::string(static_cast<size_t>(std::max(width, 0)), ' ');
    }
    out.push_back(std::move(text));
  }
  return out;
}

std::string SessionViewer::row(int sectionNo, bool selected, int width, const svWidths& widths,
                               const PickerItem& item, const daemon::Session& s,
                               TimePoint at) const {
  if (sectionNo == ActionSection) return actionRow(selected, width, widths.title, item);
  // A row being renamed is not lit even under the cursor, so its edit field sits on an
  // unhighlighted row.
  bool renaming = rename.Active() && rename.ID == item.ID;
  bool lit = selected && !renaming;
  auto paint = [lit](const Style& style, std::string_view text) {
    return onRow(style, lit).Render(text);
  };
  std::string out;
  if (lit)
    out += paint(chrome::AccentStyle(), "▌");
  else if (renaming)
    out += chrome::BrandStyle().Render("▌");
  else
    out += " ";

  bool isWarm = warm(s, at);
  // The first match wins: a pinned session under the cursor shows ◆ and not ★, and a pinned one
  // that is warm shows that just by the colour of its age.
  std::pair<const Style*, std::string_view> marker{&chrome::FaintStyle(), "· "};
  if (renaming)
    marker = {&chrome::BrandStyle(), "✎ "};
  else if (lit)
    marker = {&chrome::AccentStyle(), "◆ "};
  else if (sectionNo == PinnedSection)
    marker = {&chrome::AccentStyle(), "★ "};
  else if (s.Moved)
    marker = {&chrome::FaintStyle(), "↗ "};
  else if (s.MovePending)
    marker = {&chrome::WarningStyle(), "↗ "};
  else if (isWarm)
    marker = {&chrome::SuccessStyle(), "● "};
  out += paint(*marker.first, marker.second);
  out += paint(Style{}, " ");

  Style name = lit ? Style{}.Bold(true) : Style{};
  if (renaming)
    out += rename.View(widths.title);
  else
    out += paint(name, chrome::Cell(item.Label, widths.title, false));

  if (widths.model >= 1) {
    out += paint(Style{}, "  ");
    out += rowModelCell(lit, widths.model, s);
  }
  if (widths.folder > 0) {
    const Style& folder = s.Workspace == Workspace ? chrome::FaintStyle() : chrome::TextStyle();
    out += paint(Style{}, "  ");
    out += paint(folder, chrome::Cell(sessionText(baseName(s.Workspace)), widths.folder, false));
  }
  if (widths.age > 0) {
    out += paint(Style{}, "  ");
    out += paint(isWarm ? chrome::SuccessStyle() : chrome::FaintStyle(),
                 chrome::Cell(svCompactAge(s.LastAssistantAt, at), widths.age, true));
  }
  // Has to mirror the pieces drawn above: 4 for lead, marker and blank, then each column with its
  // gap. At width 100 this is 4 + 53 + 22 + 14 + 6 = 99, and one blank fills the row.
  int used = 4 + widths.title + (widths.model >= 1 ? widths.model + 2 : 0) +
             (widths.folder > 0 ? widths.folder + 2 : 0) + (widths.age > 0 ? widths.age + 2 : 0);
  if (width > used) out += paint(Style{}, std::string(static_cast<size_t>(width - used), ' '));
  return out;
}

std::string rowModelCell(bool highlighted, int width, const daemon::Session& s) {
  std::string text;
  const Style* style = &chrome::FaintStyle();
  if (s.Moved) {
    text = "↗ " + sessionText(s.Moved->Host);
  } else if (s.MovePending) {
    text = "↗ " + sessionText(s.MovePending->Host) + " · pending";
    // Measured in display columns, as a host may hold wide characters. Cutting the text to fit
    // would lose the word "pending", so the host is dropped instead.
    if (static_cast<int>(sys::DisplayWidth(text)) > width) text = "↗ pending";
  } else {
    text = s.Model.empty() ? "—" : sessionText(s.Model);
    // On a highlighted row the cell has no style of its own and takes what the selected style
    // gives.
    style = highlighted ? nullptr : &chrome::TextStyle();
  }
  Style chosen = style ? *style : Style{};
  return onRow(chosen, highlighted).Render(chrome::Cell(text, width, false));
}

std::string SessionViewer::actionRow(bool selected, int width, int titleWidth,
                                     const PickerItem& item) const {
  std::string_view icon = "✦ ";
  const Style* iconStyle = &chrome::CyanStyle();
  std::string description;
  if (item.ID == "login") {
    icon = "◇ ";
    iconStyle = &chrome::TextStyle();
    description = "sign-ins";
  } else if (item.ID == "archive") {
    icon = "▤ ";
    iconStyle = &chrome::TextStyle();
    // Keyed by ID, so a repeated session counts once, and an archived open session counts even if
    // the list misses it.
    description = tuishared::counted(static_cast<long long>(archivedIDs.size()), "session");
  } else if (item.ID == "settings") {
    icon = "◇ ";
    iconStyle = &chrome::TextStyle();
    description = "connections and preferences";
  } else {
    description = "in " + sessionText(baseName(Workspace));
  }
  auto paint = [selected](const Style& style, std::string_view text) {
    return onRow(style, selected).Render(text);
  };
  std::string out = selected ? paint(chrome::AccentStyle(), "▌") : std::string(" ");
  out += paint(*iconStyle, icon);
  out += paint(Style{}, " ");
  // The label takes its own width, up to the title column, so the description follows right after
  // it and does not line up with the session columns.
  int label = std::min(static_cast<int>(sys::DisplayWidth(item.Label)), std::max(titleWidth, 0));
  Style name = (selected ? Style{}.Bold(true) : Style{}).Inherit(*iconStyle);
  out += paint(name, chrome::Cell(item.Label, label, false));
  // The lead, icon and blank take four columns and the gap two.
  int rest = width - label - 6;
  // For "settings" at width 100, 100 - 8 - 6 leaves 86 columns. When nothing is left, the gap goes
  // along with the description.
  if (rest > 0) {
    out += paint(Style{}, "  ");
    out += paint(chrome::FaintStyle(), chrome::Cell(description, rest, false));
  }
  return out;
}

}  // namespace veltra::sessions
