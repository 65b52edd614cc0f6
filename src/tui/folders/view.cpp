// The folder picker's page: title, filter line, list with its headings and
// rows, the footer's hints and status, and the hit table that turns clicks
// into rows.
#include <fmt/format.h>
#include <algorithm>

#include "cellvane/styled_string.hpp"
#include "daemon/sessions/session_config.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/guides.hpp"
#include "tui/chrome/moods.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/folders/detail/query.hpp"
#include "tui/folders/detail/view.hpp"
#include "tui/folders/folders.hpp"
#include "tui/shared/place.hpp"
#include "tui/shared/session_text.hpp"

namespace veltra::folders {

namespace {

using chrome::Hint;

// The display width of one UTF-8 sequence starting at text[i], and its
// length in bytes.
std::pair<int, size_t> glyph(std::string_view text, size_t i) {
  // A byte below 0xC0, ASCII or a stray continuation byte, counts as one byte long, so a caller
  // stepping by the length keeps moving forward.
  size_t len = 1;
  const auto u = static_cast<unsigned char>(text[i]);
  if (u >= 0xF0) {
    len = 4;
  } else if (u >= 0xE0) {
    len = 3;
  } else if (u >= 0xC0) {
    len = 2;
  }
  // A sequence cut off at the end of the text is shortened to the bytes left, so the length never
  // runs past the string.
  len = std::min(len, text.size() - i);
  return {terminalui::Width(text.substr(i, len)), len};
}

struct listGeometry {
  int split = -1;  // the first host row, when it has folder rows before it
  int total = 0;
  int lineOf(int row) const { return (split < 0 || row < split) ? row + 1 : row + 2; }
};

// Expects host rows to come after all folder rows, as the search stops at the first one. When row
// 0 is already a host, split stays -1 and the list has a single heading.
listGeometry geometry(const std::vector<folderRow>& rows) {
  listGeometry g;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].hostRow) {
      if (i > 0) g.split = static_cast<int>(i);
      break;
    }
  }
  g.total = static_cast<int>(rows.size()) + (g.split >= 0 ? 2 : 1);
  return g;
}

int windowStart(int total, int cursorLine, int height) {
  if (height >= total) return 0;
  int first = std::max(cursorLine - height / 2, 0);
  return std::min(first, total - height);
}

}  // namespace

// A leading slash becomes a part of its own and empty segments are dropped: "/usr//lib/" gives
// "/", "usr", "lib". An empty path gives no parts, which callers that index the result must
// handle.
std::vector<std::string> crumbParts(std::string_view path) {
  std::vector<std::string> parts;
  if (path == "/") return {"/"};
  if (path.starts_with('/')) {
    parts.emplace_back("/");
    path.remove_prefix(1);
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string plainRule(std::string_view text, int width) {
  // The 3 columns are the leading dash and the blanks around the text. A text 7 wide in a width of
  // 20 gets 10 more dashes. A text that is too long gets none and is not cut.
  const int fill = std::max(width - terminalui::Width(text) - 3, 0);
  std::string rest;
  for (int i = 0; i < fill; ++i) rest += "─";
  return chrome::RuleStyle().Render("─") + chrome::BoldStyle().Render(fmt::format(" {} ", text)) +
         chrome::RuleStyle().Render(rest);
}

// An empty result means there is nothing to show, and the list relies on that to decide whether to
// reserve a tag column. A bookmark wins over a change, and a branch over a commit.
std::string repoTag(const std::optional<daemon::Repo>& repo) {
  if (!repo) return "";
  if (repo->Kind == "jj") {
    if (repo->Bookmark) return "⚑ " + chrome::Safe(repo->Bookmark->Name);
    if (!repo->Change.empty()) return "@ " + chrome::Safe(repo->Change);
    return "";
  }
  if (!repo->Branch.empty()) return "⎇ " + chrome::Safe(repo->Branch);
  if (!repo->Commit.empty()) return "⎇ " + chrome::Safe(repo->Commit);
  return "";
}

// Keeps the end of the text, the telling part of a path: "/srv/data/logs" at width 6 becomes
// "…/logs". A width of 0 or less gives an empty string, so callers may subtract their label's
// width without checking the result.
std::string tailFit(std::string_view text, int width) {
  if (width <= 0) return "";
  if (terminalui::Width(text) <= width) return std::string(text);
  // Walk back from the end until width - 1 columns are kept.
  size_t start = text.size();
  int kept = 0;
  while (start > 0) {
    // Steps back over UTF-8 continuation bytes to the lead byte, so the cut never lands inside a
    // character.
    size_t prev = start - 1;
    while (prev > 0 && (static_cast<unsigned char>(text[prev]) & 0xC0) == 0x80) --prev;
    const int w = terminalui::Width(text.substr(prev, start - prev));
    // One column is held back for the ellipsis. A wide glyph that no longer fits ends the walk, so
    // the result can be a column narrower than asked.
    if (kept + w > width - 1) break;
    kept += w;
    start = prev;
  }
  return "…" + std::string(text.substr(start));
}

// Entries in matched are byte offsets into name, not character indexes, and a glyph is lit when
// the offset of its first byte is among them. The result is padded to width so that the columns
// after it line up.
std::string litName(std::string_view name, const std::vector<size_t>& matched, int width,
                    const terminalui::Style& style) {
  if (width <= 0) return "";
  const bool cut = terminalui::Width(name) > width;
  const int room = cut ? width - 1 : width;
  const terminalui::Style lit = chrome::BrandStyle().Bold(true).Underline(true);
  std::string out;
  int used = 0;
  for (size_t i = 0; i < name.size();) {
    auto [w, len] = glyph(name, i);
    if (used + w > room) break;
    const std::string_view piece = name.substr(i, len);
    const bool hit = std::find(matched.begin(), matched.end(), i) != matched.end();
    out += (hit ? lit : style).Render(piece);
    used += w;
    i += len;
  }
  if (cut) {
    out += style.Render("…");
    ++used;
  }
  out += std::string(static_cast<size_t>(std::max(width - used, 0)), ' ');
  return out;
}

// ---- the page ----

chrome::Page FolderPicker::Page() { return PageWithFooter(chrome::FooterLine); }

namespace {

// Declared ahead because PageWithFooter needs waiting before its definition further down, and
// waiting in turn calls typedHostOf.
bool waiting(const FolderPicker& p);
folderRow typedHostOf(const FolderPicker& p);

}  // namespace

chrome::Page FolderPicker::PageWithFooter(const chrome::FooterRenderer& footerRenderer) {
  // The hit tables describe one drawing of the page. They are emptied here and listHits is filled
  // again when the List callback runs, so clicks can be resolved only after the page has been
  // drawn.
  listHits.clear();
  sessionHits.clear();
  chrome::Page page;
  page.Title = chrome::GradientText("✦ veltra", true) + " " +
               chrome::TextStyle().Render(browse ? "sessions by folder" : "move session");
  if (!browse) page.Meta = chrome::FaintStyle().Render(tuishared::sessionTitle(session));
  page.Filter = chrome::BrandStyle().Render("› ") + input.View();
  // The callbacks capture this and the bounds below are pointers to members, so the picker must
  // stay alive and in place for as long as the page is used.
  page.List = [this](int width, int height) { return list(width, height); };
  // While a location is still opening the page gets no detail callback.
  if (!waiting(*this)) {
    page.Detail = [this](int width, int height) {
      // The preview is built one column narrower than the pane, and each line then gets a trailing
      // blank as its right margin.
      std::vector<std::string> lines = preview(width - 1, height);
      for (std::string& line : lines) line = chrome::Cell(line, width - 1, false) + " ";
      return lines;
    };
  }
  page.ListBounds = &listBounds;
  page.DetailBounds = &detailBounds;
  page.DetailWidth = chrome::halfPane;
  // A Width of 0 means the size is not known yet, so 80 columns are assumed.
  page.Footer = Keys(Width == 0 ? 80 : Width, footerRenderer);
  return page;
}

namespace {

std::vector<Hint> hintsOf(const FolderPicker& p) {
  std::vector<Hint> hints;
  // The retry hint must stay first, because Keys keeps only the front hint when a sessions error
  // leaves too little room.
  if (!p.sessionsError.empty()) {
    hints.push_back({"ctrl+r", p.sessionsLoading ? "retrying…" : "retry sessions"});
  }
  if (p.inSessions) {
    hints.push_back({"up down", "select"});
    hints.push_back({"enter", "open"});
    hints.push_back({"left", "folders"});
    return hints;
  }
  const folderRow* row = p.highlighted();
  if (row != nullptr) {
    hints.push_back({"up down", "select"});
    hints.push_back({"tab", "open"});
  }
  hints.push_back({"shift+tab", "up"});
  if (row != nullptr && !p.sessionsFor(*row).empty()) hints.push_back({"right", "sessions"});
  if (row != nullptr && p.probe(row->hostKey).State == "needs_auth") {
    hints.push_back({"ctrl+l", "sign in"});
  }
  // Enter is offered only when there is a target to act on.
  if (!p.target().empty()) hints.push_back({"enter", p.browse ? "new session" : "move here"});
  hints.push_back({"esc", "back"});
  return hints;
}

// The flag tells Keys that the text matters more than the hints. The checks run in order of
// priority: a move in progress, a notice, a sessions error, a missing folder, and last the
// optional current workspace.
std::pair<std::string, bool> statusOf(const FolderPicker& p, int width) {
  if (p.moving) return {chrome::FaintStyle().Render("moving…"), true};
  if (!p.notice.empty()) {
    return {chrome::WarningStyle().Render(tailFit(chrome::Safe(p.notice), width)), true};
  }
  if (!p.sessionsError.empty()) {
    return {chrome::WarningStyle().Render(terminalui::Truncate(
                "Recent sessions: " + chrome::Safe(p.sessionsError), std::max(width, 0))),
            true};
  }
  if (p.retry) {
    // The 18 taken from the width is the length of the "Folder not found: " label, just as 7 below
    // is that of "now in ".
    return {chrome::WarningStyle().Render("Folder not found: ") +
                chrome::TextStyle().Render(
                    tailFit(chrome::Safe(p.homed(p.retry->Missing)), width - 18)),
            true};
  }
  if (!p.browse) {
    const std::string where = tailFit(chrome::Safe(p.homed(p.session.Workspace)), width - 7);
    // In a narrow footer tailFit returns nothing, and the label is then left out too instead of
    // standing alone.
    if (!where.empty()) {
      return {chrome::FaintStyle().Render("now in ") + chrome::TextStyle().Render(where), false};
    }
  }
  return {"", false};
}

}  // namespace

std::string FolderPicker::Keys(int width, const chrome::FooterRenderer& footerRenderer) {
  std::vector<Hint> hints = hintsOf(*this);
  std::string line = " " + chrome::KeyHints(hints);
  // With a sessions error, fewer than 28 columns beside the hints cuts them down to the retry
  // hint, leaving room for the message.
  if (!sessionsError.empty() && width - terminalui::Width(line) < 28) {
    hints = {hints.front()};
    line = " " + chrome::KeyHints(hints);
  }
  // The status is first measured against nearly the full width. If it turns out to be optional, it
  // is built again for the space beside the hints: at width 80 with hints 50 wide, the limit drops
  // from 78 to 27.
  auto [text, must] = statusOf(*this, width - 2);
  if (!must) text = statusOf(*this, width - terminalui::Width(line) - 3).first;
  return footerRenderer(width, hints, text, must);
}

namespace {

// True only with no rows and no listing, not even a failed one, for the listed location. A local
// location waits until its listing arrives; one on a named host waits only while that host is
// warming, so a host that needs a sign-in shows its note instead.
bool waiting(const FolderPicker& p) {
  if (!p.rows.empty() || p.listed.empty() || p.listings.contains(p.listed)) return false;
  const folderRow host = typedHostOf(p);
  return host.hostKey.empty() || p.probe(host.hostKey).State == "warming";
}

// When the location names no host, the row keeps its empty hostKey, which waiting takes to mean a
// local location.
folderRow typedHostOf(const FolderPicker& p) {
  folderRow row;
  if (const tuishared::SplitHost split = tuishared::splitHost(p.listed); split.Named) {
    row.hostRow = true;
    row.hostKey = p.resolveHost(split.Host);
    row.host = p.hostLabel(split.Host);
    row.path = split.Host + ":";
    row.name = split.Host;
  }
  return row;
}

std::string emptyNoteOf(const FolderPicker& p) {
  if (p.listed.empty()) {
    return chrome::FaintStyle().Render(
        p.section == "hosts" ? "no known hosts match; type host: to browse one" : "no matches");
  }
  auto it = p.listings.find(p.listed);
  // The warming check comes before the general "loading…" answer, which would otherwise hide the
  // connection step.
  if (const tuishared::SplitHost split = tuishared::splitHost(p.listed);
      split.Named && it == p.listings.end()) {
    const daemon::HostStatus s = p.probe(p.resolveHost(split.Host));
    if (s.State == "warming") {
      const std::string label = chrome::Safe(p.hostLabel(split.Host));
      return chrome::FaintStyle().Render(
                 (s.Step == "staging" ? "copying the kernel to " : "connecting to ") + label +
                 "… ") +
             chrome::AccentStyle().Render(chrome::connectingFace(label, p.frame));
    }
  }
  if (it == p.listings.end()) return chrome::FaintStyle().Render("loading…");
  if (it->second.Err) return chrome::FailureStyle().Render(chrome::Safe(it->second.Err.Message()));
  // The folder has entries but no rows are left, so the filter has ruled them all out; a folder
  // that is really empty gets the note below.
  if (!it->second.List.Entries.empty()) return chrome::FaintStyle().Render("no matches");
  return chrome::FaintStyle().Render("No folders here");
}

// A non-empty text takes the place of the row's tag and age. The warming flag adds no text and
// only dims the name.
struct reached {
  std::string text;
  terminalui::Style style;
  bool warming = false;
};

reached reachOf(const FolderPicker& p, const folderRow& row) {
  const daemon::HostStatus s = p.probe(row.hostKey);
  if (s.State == "warming") return {"", chrome::FaintStyle(), true};
  if (s.State == "needs_auth") return {"sign in · ctrl+l", chrome::WarningStyle(), false};
  if (s.State == "unreachable" || s.State == "unsupported") {
    return {chrome::Safe(s.Detail.empty() ? s.State : s.Detail), chrome::FailureStyle(), false};
  }
  return {"", chrome::FaintStyle(), false};
}

std::string joinCrumbs(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += " › ";
    out += parts[i];
  }
  return out;
}

// Shows the parent folder as crumbs, with the host in front for a remote row. With home
// "/home/dev", "box:/home/dev/src/app" has the parent "~/src", shown as the host's label followed
// by ":src".
std::string whereOf(const FolderPicker& p, const folderRow& row) {
  if (row.hostRow) return "";
  const daemon::SplitLocationResult split = daemon::SplitLocation(row.path);
  if (split.Host.empty()) return joinCrumbs(crumbParts(p.homed(parentPath(split.Path))));
  std::string parent = parentPath(split.Path);
  if (auto it = p.homes.find(p.resolveHost(split.Host)); it != p.homes.end()) {
    const std::string& home = it->second;
    // The character after the home must be a slash or the end, so that "/home/devel" is not taken
    // to lie inside "/home/dev".
    if (!home.empty() && parent.starts_with(home) &&
        (parent.size() == home.size() || parent[home.size()] == '/')) {
      parent = "~" + parent.substr(home.size());
    }
  }
  if (parent.starts_with("~/")) parent = parent.substr(2);
  std::vector<std::string> parts = crumbParts(parent);
  const std::string host = row.host.empty() ? p.hostLabel(split.Host) : row.host;
  // An empty parent gives no parts, and the host prefix needs a first one to attach to.
  if (parts.empty()) parts.emplace_back("");
  parts[0] = host + ":" + parts[0];
  return joinCrumbs(parts);
}

// Lays out one row: 4 columns of markers, the name, an optional path, then tag and age, or the
// host's state instead of those two. At width 80 with a 12-column tag and a plain age, right is 20
// and room 60; a recent row gets 18 for the name and 36 for the path, and 4 + 18 + 2 + 36 + 20
// makes 80.
std::string rowLine(const FolderPicker& p, const folderRow& row, bool selected, bool current,
                    int width, int tagWidth, int64_t now) {
  // The word "current" needs 7 columns where an age needs 4.
  const int ageWidth = current ? 7 : 4;
  const int right = ageWidth + 2 + (tagWidth != 0 ? tagWidth + 2 : 0);
  const int room = width - right;
  int nameWidth = std::clamp(room - 4, 4, 18);
  int stateWidth = std::max(right - 2, 18);
  int pathWidth = 0;
  if ((row.recent || row.hostRow) && width >= 48) {
    nameWidth = std::clamp(room - 18, 4, 18);
    pathWidth = room - nameWidth - 6;
  }
  std::string line = selected ? chrome::AccentStyle().Render("▌") : " ";
  if (selected) {
    line += chrome::AccentStyle().Render("◆ ");
  } else if (current) {
    line += chrome::SuccessStyle().Render("● ");
  } else {
    line += chrome::FaintStyle().Render("· ");
  }
  const reached r = reachOf(p, row);
  terminalui::Style nameStyle;
  if (r.warming) {
    nameStyle = chrome::FaintStyle();
  } else if (row.hostRow) {
    nameStyle = chrome::HostStyle(row.host).Bold(selected);
  } else if (selected) {
    nameStyle = chrome::BoldStyle();
  }
  line += " " + litName(chrome::Safe(row.name), row.matched, nameWidth, nameStyle);
  if (!r.text.empty()) {
    // The state note takes over the tag and age columns but wants at least 18, so the path gives
    // up the difference. At width 80 without tags the path shrinks from 50 to 36. Below 8 columns
    // it is dropped and the note gets all that remains after the name.
    pathWidth = pathWidth - stateWidth + right - 2;
    if (pathWidth < 8) {
      pathWidth = 0;
      stateWidth = width - nameWidth - 6;
    }
  }
  if (pathWidth > 0) {
    line += "  " + chrome::FaintStyle().Render(
                       chrome::Cell(chrome::Safe(whereOf(p, row)), pathWidth, false));
  }
  if (!r.text.empty()) {
    line += "  " + r.style.Render(chrome::Cell(r.text, stateWidth, false));
  } else {
    // A row without a tag still prints a blank cell, which keeps the ages in one column.
    if (tagWidth != 0) {
      auto it = p.repos.find(row.path);
      const std::string tag = it == p.repos.end() ? "" : repoTag(it->second);
      line += "  " + chrome::FaintStyle().Render(chrome::Cell(tag, tagWidth, false));
    }
    if (current) {
      line += "  " + chrome::SuccessStyle().Render("current");
    } else if (row.age) {
      line += "  " + chrome::FaintStyle().Render(
                         chrome::Cell(tuishared::svCompactAge(row.age, now), 4, true));
    } else {
      line += "  " + std::string(4, ' ');
    }
  }
  if (selected) line = chrome::SelectedLine(line, width);
  return line;
}

}  // namespace

std::vector<std::string> FolderPicker::list(int width, int height) {
  if (rows.empty()) {
    const std::string heading = waiting(*this)
                                    ? plainRule("opening " + chrome::Safe(homed(listed)), width)
                                    : chrome::SectionRule(chrome::Safe(section), 0, width);
    return chrome::scrollWindow({heading, "   " + emptyNoteOf(*this)}, 1, width, height);
  }
  // One row with a tag is enough to reserve the column for all of them, so the rows stay aligned.
  int tagWidth = 0;
  for (const folderRow& row : rows) {
    auto it = repos.find(row.path);
    if (it != repos.end() && !repoTag(it->second).empty()) {
      tagWidth = 12;
      break;
    }
  }
  const listGeometry g = geometry(rows);
  const int count = static_cast<int>(rows.size());
  // The clock is read once per drawing, so all ages are measured from the same moment.
  const int64_t clock = now ? now() : 0;
  // The inverse of lineOf, from line to row. Heading lines keep -1, so lineAt must deal with both
  // headings before it uses an entry as an index.
  std::vector<int> rowAt(static_cast<size_t>(g.total), -1);
  for (int k = 0; k < count; ++k) rowAt[static_cast<size_t>(g.lineOf(k))] = k;
  auto lineAt = [&](int line) -> std::string {
    if (line == 0) {
      if (g.split < 0) {
        return chrome::SectionRule(rows[0].hostRow ? "hosts" : chrome::Safe(section), count, width);
      }
      return chrome::SectionRule(chrome::Safe(section), g.split, width);
    }
    if (g.split >= 0 && line == g.split + 1) {
      return chrome::SectionRule("hosts", count - g.split, width);
    }
    const int k = rowAt[static_cast<size_t>(line)];
    const folderRow& row = rows[static_cast<size_t>(k)];
    return rowLine(*this, row, k == cursor, row.path == session.Workspace, width, tagWidth, clock);
  };
  const int cursorLine = (cursor >= 0 && cursor < count) ? g.lineOf(cursor) : 0;
  const int first = windowStart(g.total, cursorLine, height);
  for (int i = 0; i < height && first + i < g.total; ++i) {
    const bool marker = height < g.total && height > 2 &&
                        ((i == 0 && first > 0) || (i == height - 1 && first + height < g.total));
    const int k = rowAt[static_cast<size_t>(first + i)];
    if (!marker && k >= 0) listHits[i] = k;
  }
  return chrome::drawFrom(g.total, lineAt, first, width, height);
}

std::pair<int, int> FolderPicker::visibleRows() const {
  if (rows.empty()) return {0, 0};
  const int window = std::max((Height == 0 ? 24 : Height) - 6, 1);
  const listGeometry g = geometry(rows);
  const int count = static_cast<int>(rows.size());
  if (g.total <= window) return {0, count};
  const int cursorLine = (cursor >= 0 && cursor < count) ? g.lineOf(cursor) : 0;
  const int first = windowStart(g.total, cursorLine, window);
  int begin = -1, end = 0;
  for (int k = 0; k < count; ++k) {
    const int line = g.lineOf(k);
    if (line >= first && line < first + window) {
      if (begin < 0) begin = k;
      end = k + 1;
    }
  }
  // If only a heading falls in the window, begin is still -1 and the result becomes the empty
  // range {0, 0}.
  return {std::max(begin, 0), end};
}

}  // namespace veltra::folders
