/*
 * Turns a page's flat entries into a filtered, grouped list with a cursor, and draws its rows,
 * filter line and detail pane. setRows and update both end in refilter, which rebuilds shown,
 * drops the cached layout and places the cursor. Drawing runs later, through the closures
 * frameWith puts in a page: listWith measures again if the cached layout does not fit, then
 * renders the window around the cursor with row. Cursor indexes shown, and each shown row indexes
 * rows, so a change to rows has to be followed by refilter before anything is drawn.
 */
#include "tui/client/list_view.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "terminalui/text.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::terminalclient {

namespace {

// A bucket of entries and a matched row with its rank: refilter's records.
struct bucket {
  std::string group;
  std::string section;
  // The defaulted order serves only as the map key in refilter; the display order comes from the
  // buckets vector there.
  friend auto operator<=>(const bucket&, const bucket&) = default;
};

// The rank stays at its default for headings and when there is no query, and it is dropped once
// shown is filled.
struct scored {
  ListShown shown;
  pickersearch::Rank rank;
};

// A list of this many rows or fewer is measured compact.
constexpr int kCompactBelow = 10;

// A height of 9 is compact and 10 is not. Compact lists do without the gap measureList puts before
// a section.
bool compactFor(int height) { return height < kCompactBelow; }

// The click on the selected row at column x of the list area.
std::pair<std::string, std::string> selectedClick(const ListEntry& entry, int width, int x) {
  // The first two columns hold the selection bar and a space, so c counts from where row starts
  // the lead column.
  const int c = x - 2;
  std::pair<std::string, std::string> answer;
  if (c >= 0 && c < terminalui::Width(entry.lead)) {
    answer = {entry.leadAction.Key, entry.leadAction.Does};
  }
  // Such an entry answers from the two ranges below alone; an answer found for the lead is
  // dropped.
  if (entry.scopeActions) {
    // The entry's draw function paints " global " and " this session " there.
    const int d = std::max(width - 3, 1);
    // At width 80, d is 77 and e is 56, so x from 60 to 65 gives "global" (6 cells) and x from 67
    // to 78 gives "this session" (12 cells). The column between them gives an empty answer.
    const int e = std::max(d - 21, 1);
    if (c >= e + 2 && c <= e + 7) return {"enter", "global"};
    if (c >= e + 9 && c <= d - 1) return {"shift+enter", "this session"};
    return {};
  }
  return answer;
}

}  // namespace

terminalui::TextInput newFilter(std::string_view placeholder) {
  terminalui::TextInput input = chrome::NewField();
  input.Placeholder = std::string(placeholder);
  input.Styles.Focused.Placeholder = chrome::FaintStyle();
  input.Styles.Blurred.Placeholder = chrome::FaintStyle();
  // The field's cursor does not blink, so focusing it starts nothing.
  (void)input.Focus();
  return input;
}

void ListView::setRows(std::vector<ListEntry> entries) {
  const ListEntry* current = highlighted();
  // The key is copied because current points into rows, which the next statement replaces.
  std::string keep = current ? current->key : std::string();
  rows = std::move(entries);
  refilter(keep);
}

const ListEntry* ListView::highlighted() const {
  // Both indexes are checked because Cursor, shown and rows are open fields that can disagree
  // until refilter has run.
  if (Cursor < 0 || Cursor >= static_cast<int>(shown.size())) return nullptr;
  const int r = shown[static_cast<std::size_t>(Cursor)].row;
  if (r < 0 || r >= static_cast<int>(rows.size())) return nullptr;
  return &rows[static_cast<std::size_t>(r)];
}

void ListView::move(int step) {
  const int last = std::max(static_cast<int>(shown.size()) - 1, 0);
  // The cursor stops at the ends and does not wrap: with 5 rows, cursor 3 and step 10 give 4. With
  // nothing shown it becomes 0.
  Cursor = std::clamp(Cursor + step, 0, last);
}

void ListView::setSize(int width, int pageHeight) {
  input.SetWidth(std::max(width - 6, 1));
  height = pageHeight;
}

void ListView::refilter(std::string_view keep) {
  const std::vector<std::string> words = pickersearch::Words(input.Value());
  const bool query = !words.empty();

  std::vector<bucket> buckets;
  std::map<bucket, std::vector<scored>> lists;
  std::map<bucket, int> headings;
  std::vector<std::string_view> fields;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const ListEntry& e = rows[static_cast<std::size_t>(i)];
    bucket b{e.group, e.section};
    // Taken before lists[b] is touched, since that access creates the bucket and would make it
    // look known.
    const bool known = lists.contains(b);
    if (e.heading) {
      headings.try_emplace(b, i);
      // A query leaves headings out of the lists for now: they carry no rank, and the sorting
      // below reads the front of each list as its best match.
      if (query) continue;
      if (!known) buckets.push_back(b);
      // The assignment replaces whatever the list already holds, so a heading has to stand in rows
      // ahead of the other entries of its bucket.
      lists[b] = {scored{ListShown{{}, i}, {}}};
      continue;
    }
    if (e.hidden && !query) continue;
    scored s{ListShown{{}, i}, {}};
    if (query) {
      fields.clear();
      fields.push_back(e.name);
      fields.push_back(e.desc);
      for (const std::string& w : e.search) fields.push_back(w);
      pickersearch::MatchResult m = pickersearch::Match(words, fields);
      // Leaving before lists[b] is touched keeps a bucket without matches out of both lists and
      // buckets.
      if (!m.matched) continue;
      s.shown.hits.assign(m.positions.begin(), m.positions.end());
      s.rank = m.rank;
    }
    if (!known) buckets.push_back(b);
    lists[b].push_back(std::move(s));
  }

  if (query) {
    auto higher = [](const scored& a, const scored& b) { return a.rank.Compare(b.rank) > 0; };
    // The stable sort leaves entries of equal rank in the order of rows.
    for (auto& [b, list] : lists) std::stable_sort(list.begin(), list.end(), higher);
    // A bucket ranks by its best row. front() is valid because a bucket enters buckets only
    // together with its first entry.
    std::stable_sort(buckets.begin(), buckets.end(), [&](const bucket& a, const bucket& b) {
      return lists[a].front().rank.Compare(lists[b].front().rank) > 0;
    });
  }

  // Groups in the order of their first bucket; buckets keep theirs inside.
  std::vector<bucket> ordered;
  ordered.reserve(buckets.size());
  std::set<std::string> placed;
  // Ranking can part the buckets of one group: A/x, B/y, A/z becomes A/x, A/z, B/y. measureList
  // opens a group heading at each change of group, so a parted group would get its heading twice.
  for (const bucket& first : buckets) {
    if (!placed.insert(first.group).second) continue;
    for (const bucket& b : buckets) {
      if (b.group == first.group) ordered.push_back(b);
    }
  }

  if (query) {
    // Headings go in only after the sorting, and only where the bucket has a match.
    for (const auto& [b, row] : headings) {
      auto it = lists.find(b);
      if (it == lists.end() || it->second.empty()) continue;
      it->second.insert(it->second.begin(), scored{ListShown{{}, row}, {}});
    }
  }

  shown.clear();
  for (const bucket& b : ordered) {
    for (scored& s : lists[b]) shown.push_back(std::move(s.shown));
  }
  // The old index describes the previous shown rows, so the next draw has to measure again.
  layout = ListLayout{};

  Cursor = 0;
  for (int i = 0; i < static_cast<int>(shown.size()); ++i) {
    if (rows[static_cast<std::size_t>(shown[static_cast<std::size_t>(i)].row)].key == keep) {
      Cursor = i;
      break;
    }
  }
  // Typing a query selects the best match rather than its bucket's heading.
  if (keep.empty() && query && shown.size() >= 2 &&
      rows[static_cast<std::size_t>(shown.front().row)].heading) {
    // Row 0 is the heading of the best bucket, and headings are added only to buckets with
    // matches, so row 1 is the best match.
    Cursor = 1;
  }
}

terminalui::Cmd ListView::update(const terminalui::Msg& msg) {
  if (const auto* key = msg.As<cellvane::KeyPressEvent>()) {
    const std::string name = key->String();
    // Half the page height, so a height of 30 moves 15 rows; at least 1, so the page keys also
    // work before setSize has been called.
    const int page = std::max(height / 2, 1);
    int step = 0;
    if (name == "up" || name == "ctrl+p") {
      step = -1;
    } else if (name == "down" || name == "ctrl+n") {
      step = 1;
    } else if (name == "pgup") {
      step = -page;
    } else if (name == "pgdown") {
      step = page;
    }
    // A cursor key ends here and never reaches the filter field.
    if (step != 0) {
      move(step);
      return nullptr;
    }
  }
  const std::string before = input.Value();
  terminalui::Cmd cmd = input.Update(msg);
  // The text is compared so that a message which leaves it alone, such as moving inside the field,
  // does not throw the selection back to the top.
  if (input.Value() != before) refilter("");
  return cmd;
}

std::string ListView::filterLine() const { return chrome::PromptLead() + input.View(); }

chrome::Page ListView::frame(std::string title, std::string meta, std::string footer) const {
  return frameWith(Empty, std::move(title), std::move(meta), std::move(footer));
}

chrome::Page ListView::frameWith(std::string empty, std::string title, std::string meta,
                                 std::string footer) const {
  // The view and the page share this object: drawing the list fills it in, and the page reads it
  // through page.Pick. Drawing an older page after this writes to the newer pick.
  pick = std::make_shared<chrome::RowPick>();
  chrome::Page page;
  page.Pick = pick;
  page.Title = std::move(title);
  page.Meta = std::move(meta);
  page.Filter = filterLine();
  page.List = [this, empty = std::move(empty)](int width, int h) {
    return listWith(width, h, empty);
  };
  page.Footer = std::move(footer);
  // With nothing shown the page gets no Detail function at all.
  if (!shown.empty()) page.Detail = [this](int width, int h) { return pane(width, h); };
  return page;
}

std::vector<std::string> ListView::list(int width, int listHeight) const {
  return listWith(width, listHeight, Empty);
}

std::vector<std::string> ListView::listWith(int width, int listHeight,
                                            std::string_view empty) const {
  if (shown.empty()) {
    std::vector<std::string> message;
    // Entries exist but the filter or their hidden flag keeps them all out; the page's own empty
    // text is for a list without entries.
    if (!rows.empty()) {
      message.push_back("no matches");
    } else {
      message = chrome::svWrap(empty, std::max(width - 3, 1), listHeight);
    }
    for (std::string& line : message) line = "  " + chrome::FaintStyle().Render(line);
    return chrome::scrollWindow(message, -1, width, listHeight);
  }

  const bool compact = compactFor(listHeight);
  // Height matters only through compact: going from 20 rows to 12 keeps the layout, going from 12
  // to 9 measures again.
  if (!layout.ready || layout.width != width || layout.compact != compact) {
    layout = measureList(width, compact);
  }
  // The item numbers are indexes into shown, because measureList adds one item per shown row in
  // the same order.
  auto render = [&](int item, bool selected) {
    const ListShown& s = shown[static_cast<std::size_t>(item)];
    return row(s.hits, s.row, selected, width, layout.lead, layout.name);
  };
  // The pick is null when the list is drawn before any page was built.
  std::vector<std::string> lines = layout.index.Window(
      Cursor, listHeight, chrome::FaintStyle().Render("   ···"), render, pick.get());
  if (pick) {
    const ListEntry* current = highlighted();
    if (current != nullptr) {
      // The entry is captured by value, so a click that comes after setRows has replaced the rows
      // still answers for the row that was drawn.
      pick->SelectedAction = [entry = *current, width](int x) {
        return selectedClick(entry, width, x);
      };
    } else {
      pick->SelectedAction = nullptr;
    }
  }
  for (std::string& line : lines) line = chrome::Fit(line, width);
  return lines;
}

std::vector<std::string> ListView::pane(int width, int paneHeight) const {
  const int inner = std::max(width - 2, 1);
  std::vector<std::string> lines;
  const ListEntry* current = highlighted();
  if (current != nullptr && current->detail) lines = current->detail(inner);
  return chrome::paneBox(lines, inner, width, paneHeight);
}

ListLayout ListView::measureList(int width, bool compact) const {
  ListLayout out;
  out.width = width;
  out.compact = compact;
  int tagWidth = 0;
  bool anyDesc = false;
  const std::size_t n = shown.size();
  auto entryAt = [&](std::size_t i) -> const ListEntry& {
    return rows[static_cast<std::size_t>(shown[i].row)];
  };
  for (std::size_t start = 0; start < n;) {
    const ListEntry& first = entryAt(start);
    std::size_t end = start + 1;
    // Each pass takes one run of neighbours with equal group and section; refilter has already
    // placed them side by side.
    while (end < n && entryAt(end).group == first.group && entryAt(end).section == first.section) {
      ++end;
    }
    const bool opensGroup = start == 0 || entryAt(start - 1).group != first.group;
    const bool namedGroup = opensGroup && !first.group.empty();
    if (namedGroup) {
      out.index.Gap();
      std::string title =
          groupTitle ? groupTitle(first.group, width) : chrome::GroupHeading(first.group, width);
      if (!title.empty()) out.index.Heading(std::move(title));
    }
    for (std::size_t i = start; i < end; ++i) {
      const ListEntry& e = entryAt(i);
      out.lead = std::max(out.lead, terminalui::Width(e.lead));
      out.name = std::max(out.name, terminalui::Width(e.name));
      // Both tags are measured because the layout outlives cursor moves, and selecting a row can
      // swap one tag for the other.
      tagWidth = std::max({tagWidth, terminalui::Width(e.tag), terminalui::Width(e.selTag)});
      anyDesc = anyDesc || !e.desc.empty();
    }
    if (!first.section.empty()) {
      // A named group has just added its own gap, so its first section follows without another.
      if (!compact && !namedGroup) out.index.Gap();
      std::string line;
      if (sectionTitle) {
        line = sectionTitle(first.section, width);
      } else {
        // A parent and its listed children count as one.
        std::set<std::string> roots;
        std::set<std::string> parents;
        int count = 0;
        for (std::size_t i = start; i < end; ++i) {
          const ListEntry& e = entryAt(i);
          if (e.parent.empty()) {
            ++count;
            roots.insert(e.key);
          } else {
            parents.insert(e.parent);
          }
        }
        // A parent that is not listed here still counts once for its children. Entry a, a child of
        // a, and two children of an unlisted z give 2.
        for (const std::string& p : parents) {
          if (!roots.contains(p)) ++count;
        }
        line = chrome::SectionRule(first.section, count, width);
      }
      out.index.Heading(std::move(line));
    }
    for (std::size_t i = start; i < end; ++i) out.index.Item(entryAt(i).heading);
    start = end;
  }
  // With descriptions the name column gets at most a third of the width, but no less than 12 as a
  // cap: 30 at width 90, 12 at width 30. Without them it may take what the lead and tag leave: 66
  // at width 80 with no lead and a tag of 8.
  if (anyDesc) {
    out.name = std::min(out.name, std::max(width / 3, 12));
  } else {
    out.name = std::min(out.name, std::max(width - out.lead - tagWidth - 6, 1));
  }
  out.ready = true;
  return out;
}

std::string ListView::row(std::span<const std::size_t> hits, int rowIndex, bool selected, int width,
                          int leadWidth, int nameWidth) const {
  const ListEntry& e = rows[static_cast<std::size_t>(rowIndex)];
  std::string line = selected ? chrome::SelectBar() : std::string(" ");
  line += ' ';
  if (e.draw) {
    // This space is the third column taken before the entry's own drawing, hence width - 3;
    // selectedClick relies on the same figure.
    line += ' ';
    line += e.draw(std::max(width - 3, 1), hits);
    return selected ? chrome::SelectedLine(line, width) : line;
  }
  terminalui::Style nameStyle;
  if (selected) {
    nameStyle = chrome::BoldStyle();
  } else if (e.faint) {
    nameStyle = chrome::FaintStyle();
  }
  const std::string& tag = selected && !e.selTag.empty() ? e.selTag : e.tag;
  // An entry without a lead is padded too, so that the names line up.
  if (leadWidth > 0) {
    line += e.lead;
    line.append(static_cast<std::size_t>(std::max(leadWidth - terminalui::Width(e.lead), 0)), ' ');
    line += "  ";
  }
  line += chrome::markedCell(e.name, hits, nameWidth, nameStyle);
  const int tagCells = terminalui::Width(tag);
  // Reserves two spaces before the description and one free column at the right, plus the tag and
  // a gap of two when there is a tag. At width 60, with 25 cells used and a tag of 6, room is 24
  // and the finished line is 59 wide.
  const int room = width - terminalui::Width(line) - (tag.empty() ? 3 : tagCells + 5);
  if (!e.desc.empty() && room > 3) {
    line += "  ";
    line += chrome::FaintStyle().Render(terminalui::Truncate(e.desc, room, "…"));
  }
  if (!tag.empty()) {
    // The gap stays at least 2 even when the row is too narrow; listWith then fits the line to the
    // width.
    const int gap = std::max(width - terminalui::Width(line) - tagCells - 1, 2);
    line.append(static_cast<std::size_t>(gap), ' ');
    line += tag;
  }
  return selected ? chrome::SelectedLine(line, width) : line;
}

std::vector<std::string> paneTitle(std::string_view title, std::string_view subtitle, int width) {
  std::vector<std::string> out;
  for (const std::string& line : chrome::svWrap(title, width, 2)) {
    out.push_back(chrome::BoldStyle().Render(line));
  }
  for (const std::string& line : chrome::svWrap(subtitle, width, 3)) {
    // Empty lines are skipped, so an empty subtitle leaves no hole above the rule.
    if (!line.empty()) out.push_back(chrome::TextStyle().Render(line));
  }
  std::string rule;
  // Built piece by piece because the rule character takes several bytes in UTF-8 and cannot be
  // given as a single char fill.
  for (int i = 0; i < width; ++i) rule += "─";
  out.push_back(chrome::RuleStyle().Render(rule));
  return out;
}

std::vector<std::string> factRows(std::string_view label, std::string_view value, int width) {
  constexpr int kLabel = 13;
  std::vector<std::string> out;
  // At width 40 the value wraps at 27 columns. Later lines get 13 spaces in place of the label and
  // so stay under the first.
  const std::vector<std::string> lines = chrome::svWrap(value, std::max(width - kLabel, 1), 4);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string lead =
        i == 0 ? chrome::TextStyle().Render(chrome::Fit(label, kLabel)) : std::string(kLabel, ' ');
    out.push_back(lead + lines[i]);
  }
  return out;
}

std::vector<std::string> paneNote(std::string_view text, int width) {
  std::vector<std::string> out;
  for (const std::string& line : chrome::svWrap(text, width, 6)) {
    out.push_back(chrome::FaintStyle().Render(line));
  }
  return out;
}

chrome::Rows detailPane(DetailLines lines) {
  // The closure owns the line maker, so the returned function can outlive the caller. It uses the
  // same inner width as ListView::pane.
  return [lines = std::move(lines)](int width, int height) {
    const int inner = std::max(width - 2, 1);
    return chrome::paneBox(lines(inner), inner, width, height);
  };
}

}  // namespace veltra::terminalclient
