// The picker's detail pane: for a folder its rule with crumbs and language
// bar, its repository line, the top of its tree and its sessions; for a
// host (or a folder on a host that is not ready) the host's state, system,
// home and sessions.
#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <cmath>

#include "cellvane/styled_string.hpp"
#include "daemon/sessions/session_config.hpp"
#include "platform/strings.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/moods.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/folders/detail/pane.hpp"
#include "tui/folders/detail/view.hpp"
#include "tui/folders/folders.hpp"
#include "tui/shared/place.hpp"
#include "tui/shared/session_text.hpp"

namespace veltra::folders {

namespace {

// A zero or negative n gives an empty string, so callers can pass a remainder they computed
// without testing it first.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which bytes above 127 can be as plain char.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Judges the whole picker's size, not the width handed to the pane. A dimension of 0 means no size
// was set and counts as 80 by 24, so an unsized picker is compact, since 80 < 96.
bool compactScreen(const FolderPicker& p) {
  const int w = p.Width == 0 ? 80 : p.Width;
  const int h = p.Height == 0 ? 24 : p.Height;
  return w < 96 || h < 14;
}

// The last part is drawn bold as the current place. Each part goes through Safe here, so callers
// pass raw text.
std::string crumbs(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += chrome::RuleStyle().Render(" › ");
    const terminalui::Style style =
        i + 1 == parts.size() ? chrome::TextStyle().Bold(true) : chrome::TextStyle();
    out += style.Render(chrome::Safe(parts[i]));
  }
  return out;
}

std::string languageColor(const std::optional<std::string>& color) {
  return color ? *color : std::string();
}

}  // namespace

// The bar gets whatever width the crumbs and the language name leave over. It is then coloured in
// proportion to the shares, and any rest is plain rule.
std::string paneRule(const FolderPicker& p, std::string_view path,
                     const std::vector<daemon::LanguageShare>& languages, int width) {
  std::vector<std::string> parts = crumbParts(p.homed(path));
  std::string main;
  // The first entry is the one named at the right end, so the order in which the caller passes the
  // languages decides which name appears.
  if (!languages.empty()) {
    main = " " +
           chrome::LanguageStyle(languages[0].Name, languageColor(languages[0].Color))
               .Render(chrome::Safe(lower(languages[0].Name))) +
           " ";
  }
  // Captures parts by reference, so each call measures the crumbs as the loop below has left them.
  auto measure = [&] { return terminalui::Width("─ " + crumbs(parts) + " " + main); };
  // Each pass drops two leading parts and puts one "…" back, so the list shrinks by one and holds
  // a single "…": a › b › c › d becomes … › c › d, then … › d. The last part survives whatever the
  // width. The 8 keeps room for a visible bar.
  while (parts.size() > 2 && measure() > width - 8) {
    parts.erase(parts.begin(), parts.begin() + 2);
    parts.insert(parts.begin(), "…");
  }
  if (compactScreen(p)) return crumbs(parts) + main;
  const int bar =
      std::max(width - terminalui::Width("─ " + crumbs(parts) + " ") - terminalui::Width(main), 0);
  std::string drawn;
  double sum = 0;
  int end = 0;
  for (const daemon::LanguageShare& l : languages) {
    sum += l.Share;
    // Rounds the running sum rather than each share, so rounding errors don't add up. With bar 20
    // and shares 0.34, 0.33 and 0.33 the stops are 7, 13 and 20, giving 7, 6 and 7 cells; rounded
    // one by one they would take 21. The min holds the stop at the bar's end if the shares add up
    // to more than 1.
    const int stop = std::min(static_cast<int>(std::floor(bar * sum + 0.5)), bar);
    // A share too small to reach the next cell draws nothing, but it stays in sum and so counts
    // towards the stops after it.
    if (stop > end) {
      drawn +=
          chrome::LanguageStyle(l.Name, languageColor(l.Color)).Render(repeat("─", stop - end));
      end = stop;
    }
  }
  // Fills what the shares did not cover, which is the whole bar when there are no languages.
  if (end < bar) drawn += chrome::RuleStyle().Render(repeat("─", bar - end));
  return chrome::RuleStyle().Render("─ ") + crumbs(parts) + " " + drawn + main;
}

// Collects only the pieces that have something to show and joins them afterwards, so a missing
// piece leaves no double gap. An empty result is possible.
std::string repoLine(const daemon::Repo& repo, int64_t now) {
  std::vector<std::string> pieces;
  if (repo.Kind == "jj") {
    if (repo.Bookmark) {
      std::string b = chrome::AccentStyle().Render("⚑ " + chrome::Safe(repo.Bookmark->Name));
      if (repo.Bookmark->Ahead > 0) {
        b += chrome::FaintStyle().Render(fmt::format("+{}", repo.Bookmark->Ahead));
      }
      pieces.push_back(b);
    }
    if (!repo.Change.empty()) {
      pieces.push_back(chrome::FaintStyle().Render("@ ") +
                       chrome::TextStyle().Render(chrome::Safe(repo.Change)));
    }
  } else if (!repo.Branch.empty() || !repo.Commit.empty()) {
    // The commit stands in when there is no branch name.
    pieces.push_back(chrome::AccentStyle().Render(
        "⎇ " + chrome::Safe(repo.Branch.empty() ? repo.Commit : repo.Branch)));
  }
  // An unknown count and a count of zero are both left out.
  if (repo.Changed && *repo.Changed > 0) {
    pieces.push_back(chrome::WarningStyle().Render(fmt::format("✎ {}", *repo.Changed)));
  }
  if (repo.Touched) {
    pieces.push_back(chrome::FaintStyle().Render(tuishared::svCompactAge(repo.Touched, now)));
  }
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += "  ";
    out += pieces[i];
  }
  return out;
}

namespace {

// A node carries only its language's name, so the colour is looked up in the preview's language
// list. A language not listed there goes to LanguageStyle with an empty colour.
std::string nodeLabel(const daemon::FolderNode& node, const daemon::FolderPreview& preview) {
  std::string out;
  if (node.Dir) {
    out = chrome::TextStyle().Render(chrome::Safe(node.Name)) + chrome::RuleStyle().Render("/");
  } else {
    std::string color;
    for (const daemon::LanguageShare& l : preview.Languages) {
      if (l.Name == node.Language) color = languageColor(l.Color);
    }
    out = chrome::LanguageStyle(node.Language, color).Render(chrome::Safe(node.Name));
  }
  if (node.Changed >= 1)
    out += "  " + chrome::FaintStyle().Render(fmt::format("✎ {}", node.Changed));
  return out;
}

}  // namespace

// Draws at most two levels: topCount entries, each with up to childLimit children. Lines cut off
// at either level are summed up in one "more" line, except that a childLimit of 0 leaves out that
// line for children too.
std::vector<std::string> folderTree(int childLimit, int topCount,
                                    const daemon::FolderPreview& preview) {
  std::vector<std::string> lines;
  const int entries = static_cast<int>(preview.Tree.size());
  const int shown = std::min(topCount, entries);
  // Adds the entries cut here to those the preview already reports as left out. With 12 entries,
  // topCount 10 and More 5, the last line says 7 more.
  const int64_t hidden = (entries - shown) + preview.More;
  for (int i = 0; i < shown; ++i) {
    const daemon::FolderNode& node = preview.Tree[static_cast<size_t>(i)];
    // The closing corner belongs to the last line of the level. If a "more" line follows, that
    // line takes the corner and the entry keeps its branch.
    const bool last = i == shown - 1 && hidden == 0;
    lines.push_back(chrome::RuleStyle().Render(last ? "╰─ " : "├─ ") + nodeLabel(node, preview));
    if (childLimit <= 0) continue;
    // Carries the parent's vertical line past its children, or blanks of the same width when
    // nothing follows the parent.
    const std::string lead = chrome::RuleStyle().Render(last ? "   " : "│  ");
    const int children = static_cast<int>(node.Children.size());
    const int kids = std::min(childLimit, children);
    const int64_t hiddenKids = (children - kids) + node.More;
    for (int c = 0; c < kids; ++c) {
      const bool lastKid = c == kids - 1 && hiddenKids == 0;
      lines.push_back(lead + chrome::RuleStyle().Render(lastKid ? "╰─ " : "├─ ") +
                      nodeLabel(node.Children[static_cast<size_t>(c)], preview));
    }
    if (hiddenKids > 0) {
      lines.push_back(lead + chrome::RuleStyle().Render("╰─ ") +
                      chrome::FaintStyle().Render(fmt::format("… {} more", hiddenKids)));
    }
  }
  if (hidden > 0) {
    lines.push_back(chrome::RuleStyle().Render("╰─ ") +
                    chrome::FaintStyle().Render(fmt::format("… {} more", hidden)));
  }
  return lines;
}

// Tries the fullest tree first and returns the first one that fits in room lines, so detail goes
// before top entries do. The result is empty when nothing fits, and also for a negative room.
std::vector<std::string> fitTree(int room, const daemon::FolderPreview& preview) {
  const int entries = static_cast<int>(preview.Tree.size());
  // The first limit is large enough to mean all children; then come two per directory, then none.
  for (const int limit : {1 << 30, 2, 0}) {
    std::vector<std::string> t = folderTree(limit, entries, preview);
    if (static_cast<int>(t.size()) <= room) return t;
  }
  // Each try draws n entries plus the "more" line. With room 5 and 9 entries, n = 4 is the first
  // to fit, as 4 + 1 lines.
  for (int n = entries - 1; n >= 1; --n) {
    std::vector<std::string> t = folderTree(0, n, preview);
    if (static_cast<int>(t.size()) <= room) return t;
  }
  return {};
}

// Besides drawing, this records in sessionHits which pane line shows which session, for
// handleMouseClick to look up. firstLine must therefore be the pane line where the first returned
// row will really stand.
std::vector<std::string> FolderPicker::sessionRowsOf(const std::vector<daemon::Session>& list,
                                                     int width, int room, int firstLine) {
  std::vector<std::string> lines;
  const int64_t clock = now ? now() : 0;
  const int count = static_cast<int>(list.size());
  for (int i = 0; i < count; ++i) {
    const daemon::Session& s = list[static_cast<size_t>(i)];
    const bool selected = inSessions && i == sessionCursor;
    std::string line = selected ? chrome::AccentStyle().Render("▌") : " ";
    line += " ";
    if (selected) {
      line += chrome::AccentStyle().Render("◆ ");
    } else if (s.LastAssistantAt && clock - *s.LastAssistantAt < 3600) {
      line += chrome::SuccessStyle().Render("● ");
    } else {
      line += chrome::FaintStyle().Render("· ");
    }
    line +=
        (selected ? chrome::BoldStyle() : chrome::TextStyle()).Render(tuishared::sessionTitle(s));
    if (s.LastAssistantAt) {
      line += "  " + chrome::FaintStyle().Render(tuishared::svCompactAge(s.LastAssistantAt, clock));
    }
    if (selected) line = chrome::SelectedLine(line, width);
    lines.push_back(std::move(line));
  }
  bool counted = false;
  // Only while the sessions are not being browsed is the list cut and its last line turned into a
  // count: 10 sessions in 4 lines show 3 and "… 7 more". When browsing, all rows stay, so the
  // cursor can reach each of them by scrolling.
  if (count > room && !inSessions && room > 0) {
    lines.resize(static_cast<size_t>(room));
    lines[static_cast<size_t>(room - 1)] =
        chrome::FaintStyle().Render(fmt::format("   … {} more", count - (room - 1)));
    counted = true;
  }
  const int total = static_cast<int>(lines.size());
  const int window = std::min(total, room);
  int start = 0;
  // Keeps the cursor near the middle of the window. With 20 rows, a window of 5 and the cursor at
  // 10, it starts at 10 - 2 = 8; the clamp stops it from running past either end.
  if (window < total) start = std::clamp(sessionCursor - window / 2, 0, total - window);
  for (int i = 0; i < window; ++i) {
    const int at = start + i;
    // The counting line stands for several sessions, so it gets no hit and a click on it selects
    // nothing.
    if (counted && at == total - 1) continue;
    if (at < count) sessionHits[firstLine + i] = list[static_cast<size_t>(at)].ID;
  }
  if (window <= 0) return {};
  return chrome::drawFrom(
      total, [&](int i) { return lines[static_cast<size_t>(i)]; }, start, width, window);
}

// The heading takes three lines, which is why the rows start at firstLine + 3 and why callers take
// 3 off the height they pass as room. Without sessions or room the heading is left out as well.
std::vector<std::string> FolderPicker::sessionBlockOf(const std::vector<daemon::Session>& list,
                                                      int width, int room, int firstLine) {
  if (list.empty() || room <= 0) return {};
  std::vector<std::string> out = {"", plainRule("sessions", width), ""};
  for (std::string& l : sessionRowsOf(list, width, room, firstLine + 3))
    out.push_back(std::move(l));
  return out;
}

std::vector<std::string> FolderPicker::hostPane(int width, int height, const folderRow& row) {
  const std::string host = row.hostKey;
  const daemon::HostStatus status = probe(host);
  const std::string label = chrome::Safe(hostLabel(host));
  std::string home;
  if (auto it = homes.find(resolveHost(host)); it != homes.end()) home = it->second;
  std::vector<std::string> state;
  if (status.State == "ready") {
    if (!status.OS.empty()) {
      state.push_back(chrome::TextStyle().Render(
          chrome::Safe(std::string(TrimSpace(status.OS + " " + status.Arch)))));
    }
    if (!home.empty()) {
      state.push_back(chrome::FaintStyle().Render("~ is ") +
                      chrome::TextStyle().Render(chrome::Safe(home)));
    }
  } else if (status.State.empty() || status.State == "warming") {
    // An empty state is shown like warming, so the pane says it is connecting until a status says
    // otherwise.
    state.push_back(chrome::FaintStyle().Render(
                        (status.Step == "staging" ? "copying the kernel to " : "connecting to ") +
                        label + "… ") +
                    chrome::AccentStyle().Render(chrome::connectingFace(label, frame)));
  } else if (status.State == "needs_auth") {
    state.push_back(chrome::WarningStyle().Render(
        chrome::Safe(status.Detail.empty() ? "needs a person to sign in" : status.Detail)));
    state.push_back(chrome::FaintStyle().Render("ctrl+l signs in here"));
  } else {
    // Any other state ends here as a failure, with the bare state name when there is no detail.
    state.push_back(chrome::FailureStyle().Render(
        chrome::Safe(status.Detail.empty() ? status.State : status.Detail)));
  }
  std::vector<std::string> lines;
  if (compactScreen(*this)) {
    lines.push_back(chrome::HostStyle(label).Bold(true).Render(label));
  } else {
    // The 3 columns taken off are the leading "─ " and the space after the label.
    lines.push_back(
        chrome::RuleStyle().Render("─ ") + chrome::HostStyle(label).Render(label) + " " +
        chrome::RuleStyle().Render(repeat("─", std::max(width - terminalui::Width(label) - 3, 0))));
  }
  lines.emplace_back("");
  for (const std::string& s : state) {
    lines.push_back("  " + terminalui::Truncate(s, std::max(width - 2, 0)));
  }
  const int sofar = static_cast<int>(lines.size());
  // sofar is both the number of lines used and the pane line where the block begins, so the
  // recorded hits match what is drawn.
  for (std::string& l : sessionBlockOf(sessionsFor(row), width, height - sofar - 3, sofar)) {
    lines.push_back(std::move(l));
  }
  // Cuts or pads to exactly height lines. The max matters because a negative height cast to size_t
  // would ask for a huge vector.
  lines.resize(static_cast<size_t>(std::max(height, 0)));
  return lines;
}

std::vector<std::string> FolderPicker::preview(int width, int height) {
  folderRow row;
  if (const folderRow* h = highlighted()) {
    row = *h;
  } else {
    // With no row highlighted, the host named in the listed path is shown through a made-up host
    // row. If the path names none, the pane stays blank.
    const tuishared::SplitHost split = tuishared::splitHost(listed);
    if (!split.Named) return std::vector<std::string>(static_cast<size_t>(std::max(height, 0)));
    row.hostRow = true;
    row.hostKey = resolveHost(split.Host);
  }
  // A folder on a host that is not ready keeps hostRow false, so hostPane lists only that folder's
  // sessions, not all those of the host.
  if (row.hostRow || (!row.hostKey.empty() && probe(row.hostKey).State != "ready")) {
    return hostPane(width, height, row);
  }
  std::vector<std::string> body;
  std::vector<daemon::LanguageShare> languages;
  // Points into previews, which nothing below changes. It stays null while loading or after a
  // failure, and then no tree is drawn.
  const daemon::FolderPreview* usable = nullptr;
  auto it = previews.find(row.path);
  // A missing entry looks the same as a loading one, because the read starts only once
  // folderPreviewTickMsg has been handled.
  if (it == previews.end() || it->second.loading) {
    body.push_back(chrome::FaintStyle().Render("looking…"));
  } else if (it->second.err) {
    body.push_back(chrome::FaintStyle().Render("Could not open this folder"));
  } else {
    usable = &it->second.preview;
    if (usable->Repo) body.push_back(repoLine(*usable->Repo, now ? now() : 0));
    languages = usable->Languages;
  }
  const std::vector<daemon::Session> list = sessionsIn(row.path);
  const int count = static_cast<int>(list.size());
  if (usable != nullptr) {
    // Holds back lines for the sessions before the tree is fitted: up to a third of the height, at
    // least 3, plus 3 for their heading. At height 30, 8 sessions reserve 8 + 3 = 11 lines and 20
    // sessions reserve 10 + 3 = 13. The further 2 below are the top rule and the blank line after
    // it.
    const int reserve = count == 0 ? 0 : std::min(count, std::max(height / 3, 3)) + 3;
    for (std::string& l : fitTree(height - static_cast<int>(body.size()) - reserve - 2, *usable)) {
      body.push_back(std::move(l));
    }
  }
  std::vector<std::string> lines = {paneRule(*this, row.path, languages, width)};
  if (inSessions && std::min(count, 3) > height - static_cast<int>(body.size()) - 5) {
    for (std::string& l : sessionRowsOf(list, width, height - 1, 1)) lines.push_back(std::move(l));
  } else {
    if (!body.empty()) lines.emplace_back("");
    for (const std::string& b : body) lines.push_back("  " + b);
    const int sofar = static_cast<int>(lines.size());
    for (std::string& l : sessionBlockOf(list, width, height - sofar - 3, sofar)) {
      lines.push_back(std::move(l));
    }
  }
  lines.resize(static_cast<size_t>(std::max(height, 0)));
  return lines;
}

}  // namespace veltra::folders
