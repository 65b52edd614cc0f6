// Row actions: a plain click on a transcript row runs the action that the
// renderer marked on it (copy a reply, fold or unfold an entry, open or
// close a burst or a looked-up item). A toggle renders the one block before
// and after the change and splices it into the settled rows, moving the
// view so that the clicked row, or the row that takes its place, stays
// where the user clicked; a block that is not wholly cached as drawn falls
// back to a full rebuild. Also the copy status shared by every copy, and
// scrolling while a selection is dragged past the transcript's edge.
#include "tui/chat/detail/row_actions.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "platform/sys/unicode.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/clipboard.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/transcript/burst.hpp"
#include "tui/transcript/marks.hpp"

namespace veltra::chat {

using transcript::HistoryEntry;

namespace {

constexpr auto kDragDelay = std::chrono::milliseconds(150);
constexpr auto kDragStep = std::chrono::milliseconds(50);
constexpr std::string_view kCopyIcon = " · ⧉";

bool foldable(const HistoryEntry& e) {
  return e.Kind == transcript::KindUser || e.Kind == transcript::KindNote ||
         e.Kind == transcript::KindTool || e.Kind == transcript::KindShellCommand;
}

// The index of the first row marked with (action, arg); -1 for none.
int markedRow(const std::vector<std::string>& rows, std::string_view action, std::string_view arg) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto [a, k] = transcript::rowAction(rows[i]);
    if (a == action && k == arg) return static_cast<int>(i);
  }
  return -1;
}

// A copy of the renderer that sees only key, at its current fold state.
transcript::TranscriptRenderer onlyKey(const transcript::TranscriptRenderer& r,
                                       const std::string& key) {
  transcript::TranscriptRenderer copy = r;
  copy.Open = std::make_shared<std::map<std::string, bool>>();
  (*copy.Open)[key] = r.isOpen(key);
  return copy;
}

bool holdsLookup(const HistoryEntry& e, const std::string& key) {
  const std::shared_ptr<const transcript::EntryFacts> facts =
      e.facts ? e.facts : std::make_shared<const transcript::EntryFacts>(transcript::factsOf(e));
  auto has = [&key](const std::vector<transcript::lookup>& items) {
    return std::any_of(items.begin(), items.end(),
                       [&key](const transcript::lookup& l) { return l.key == key; });
  };
  return has(facts->looked) || has(facts->displayed);
}

// Splices rows into the settled rows in place of old, whose row at was
// clicked on frame row row: the frame row the click now stands on. When the
// block is not wholly cached as drawn, a full rebuild instead, and none.
std::optional<int> splice(chatRecord& c, int row, int at, const std::vector<std::string>& old,
                          std::vector<std::string> rows) {
  const int r = row - c.settledOffset;
  const int start = r - at;
  if (at < 0 || at >= static_cast<int>(old.size()) || start < 0 ||
      start + static_cast<int>(old.size()) > static_cast<int>(c.settledLines.size()) ||
      c.settledLines[static_cast<size_t>(r)] != old[static_cast<size_t>(at)]) {
    c.rebuildSettledLines();
    c.refreshViewportContent();
    return std::nullopt;
  }
  return row - c.replaceSettled(start, static_cast<int>(old.size()), std::move(rows));
}

}  // namespace

std::tuple<std::string, std::string, bool> actionOf(std::string_view row) {
  auto [action, arg] = transcript::rowAction(row);
  const bool found = !action.empty();
  return {std::move(action), std::move(arg), found};
}

bool copyIconAt(std::string_view row, int col) {
  std::string text = cellvane::StripEscapes(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (!text.ends_with(kCopyIcon)) return false;
  const int w = static_cast<int>(sys::DisplayWidth(text));
  return w - 4 <= col && col <= w;
}

int anchorShift(const std::vector<std::string>& old, const std::vector<std::string>& rows, int f) {
  for (int v : {f - 1, f + 1}) {
    if (v < 0 || v >= static_cast<int>(old.size())) continue;
    const std::string& row = old[static_cast<size_t>(v)];
    if (std::count(old.begin(), old.end(), row) != 1) continue;
    const auto at = std::find(rows.begin(), rows.end(), row);
    if (at != rows.end()) return static_cast<int>(at - rows.begin()) - v;
  }
  return 0;
}

terminalui::Cmd chatRecord::actAtCol(int row, int col) {
  if (row < 0 || row >= static_cast<int>(frameLines.size())) return {};
  const std::string& line = frameLines[static_cast<size_t>(row)];
  const auto [action, arg, found] = actionOf(line);
  if (!found) return {};
  if (action == transcript::ActionCopy) return copyReply(arg);
  if (action == transcript::ActionMore) {
    if (!toggleFold(arg, row)) {
      toggleLookup(arg, row);
      return {};
    }
    // A shell command's output follows its fold.
    for (const HistoryEntry& e : History->Entries()) {
      if (e.Kind != transcript::KindShellCommand || transcript::entryKey(e) != arg) continue;
      const HistoryEntry entry = e;
      if (Renderer.isOpen(arg)) return expandShellEntry(entry);
      collapseShellEntry(entry);
      return {};
    }
    return {};
  }
  if (action == transcript::ActionOpen) {
    toggleBurst(arg, row);
    return {};
  }
  if (action == transcript::ActionCancel) {
    if (!History) return {};
    for (const HistoryEntry& e : History->Entries()) {
      if (e.Kind != transcript::KindShellCommand || !e.ShellCommand || e.ShellCommand->ID != arg) {
        continue;
      }
      if (e.ShellCommand->Status == "running") return cancelShellCommand(arg);
      return {};
    }
    return {};
  }
  if (action == transcript::ActionArtifact) {
    if (copyIconAt(line, col)) return openArtifactAction(arg, true);
    AddNotice("opening artifact in your browser…");
    return openArtifactAction(arg, false);
  }
  return {};
}

bool chatRecord::toggleFold(const std::string& key, int row) {
  if (!History) return false;
  const auto& entries = History->Entries();
  size_t idx = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (foldable(entries[i]) && transcript::entryKey(entries[i]) == key) {
      idx = i;
      break;
    }
  }
  if (idx == entries.size()) return false;
  const HistoryEntry& entry = entries[idx];
  const std::vector<HistoryEntry> context = contextBefore(*History, idx, Flags, false);
  const std::vector<std::string> old = onlyKey(Renderer, key).Block(context, entry, Flags).first;
  if (!Renderer.Open) Renderer.Open = std::make_shared<std::map<std::string, bool>>();
  const bool open = !Renderer.isOpen(key);
  (*Renderer.Open)[key] = open;
  settled.reset();
  std::vector<std::string> rows = Renderer.Block(context, entry, Flags).first;

  const int r = row - settledOffset;
  int f = -1;
  if (r >= 0 && r < static_cast<int>(settledLines.size())) {
    const auto at = std::find(old.begin(), old.end(), settledLines[static_cast<size_t>(r)]);
    if (at != old.end()) f = static_cast<int>(at - old.begin());
  }
  if (f < 0 || r - f < 0 ||
      r - f + static_cast<int>(old.size()) > static_cast<int>(settledLines.size())) {
    rebuildSettledLines();
    refreshViewportContent();
    return true;
  }
  const int shift = open ? anchorShift(old, rows, f)
                         : std::max(markedRow(rows, transcript::ActionMore, key), 0) - f;
  const int dropped = replaceSettled(r - f, static_cast<int>(old.size()), std::move(rows));
  Follow = false;
  scrollOffset = std::max(scrollOffset + shift - dropped, 0);
  const int limit = refreshViewportContent();
  Follow = scrollOffset >= limit;
  return true;
}

void chatRecord::toggleLookup(const std::string& key, int row) {
  if (!History) return;
  const auto& entries = History->Entries();
  const size_t n = entries.size();
  size_t k = n;
  for (size_t i = 0; i < n; ++i) {
    if (holdsLookup(entries[i], key)) {
      k = i;
      break;
    }
  }
  if (k == n) return;
  size_t b = k;
  while (b > 0 && burstMember(entries[b - 1])) --b;
  size_t e = k + 1;
  while (e < n && burstMember(entries[e])) ++e;
  // A run inside the settled rows heads the block of entry e and was drawn
  // by Settle against e's context; the open burst at the end is drawn
  // against the entries before it.
  auto render = [&](const transcript::TranscriptRenderer& r) {
    if (e < n) return r.OpenBurst(contextBefore(*History, e, Flags), Flags);
    const std::vector<HistoryEntry> run(entries.begin() + static_cast<std::ptrdiff_t>(b),
                                        entries.end());
    return r.BurstBlock(contextBefore(*History, b, Flags), run, Flags);
  };
  transcript::TranscriptRenderer before = Renderer;
  before.Open = std::make_shared<std::map<std::string, bool>>(
      Renderer.Open ? *Renderer.Open : std::map<std::string, bool>{});
  const std::vector<std::string> old = render(before);
  if (!Renderer.Open) Renderer.Open = std::make_shared<std::map<std::string, bool>>();
  const bool open = !Renderer.isOpen(key);
  (*Renderer.Open)[key] = open;
  settled.reset();
  std::vector<std::string> rows = render(Renderer);

  const int j = markedRow(old, transcript::ActionMore, key);
  const int i = markedRow(rows, transcript::ActionMore, key);
  int p = row;
  if (e < n) {
    const std::optional<int> at = splice(*this, row, j, old, std::move(rows));
    if (!at) return;
    p = *at;
  }
  ++burstEpoch;
  if (!open) p += i - j;
  Follow = false;
  scrollOffset = std::max(p + scrollOffset - row, 0);
  const int limit = refreshViewportContent();
  Follow = scrollOffset >= limit;
}

void chatRecord::toggleBurst(const std::string& key, int row) {
  if (!History) return;
  const auto& entries = History->Entries();
  const std::vector<HistoryEntry> all(entries.begin(), entries.end());
  const auto [c, d, found] = transcript::burstNamed(all, key, Flags);
  if (!found || c >= d) return;
  const size_t n = all.size();
  auto render = [&](const transcript::TranscriptRenderer& r) {
    if (d < n) return r.OpenBurst(contextBefore(*History, d, Flags), Flags);
    const std::vector<HistoryEntry> run(all.begin() + static_cast<std::ptrdiff_t>(c), all.end());
    return r.BurstBlock(contextBefore(*History, c, Flags), run, Flags);
  };
  const std::vector<std::string> old = render(onlyKey(Renderer, key));
  if (!Renderer.Open) Renderer.Open = std::make_shared<std::map<std::string, bool>>();
  (*Renderer.Open)[key] = !Renderer.isOpen(key);
  settled.reset();
  std::vector<std::string> rows = render(Renderer);
  int i = 0;
  for (size_t at = 0; at < rows.size(); ++at) {
    if (std::get<2>(actionOf(rows[at]))) {
      i = static_cast<int>(at);
      break;
    }
  }
  const int newRows = static_cast<int>(rows.size());
  int p = row;
  if (d < n) {
    const std::optional<int> at = splice(*this, row, i, old, std::move(rows));
    if (!at) return;
    p = *at;
  }
  ++burstEpoch;
  // The clicked row stays put, but the opened block comes into view: its
  // end at the bottom, never so far that the summary row leaves the top.
  const int end = p + newRows - i;
  int top = p + scrollOffset - row;
  const int height = Viewport.Height();
  if (end - top > height) top = std::min(end - height, p);
  Follow = false;
  scrollOffset = std::max(top, 0);
  const int limit = refreshViewportContent();
  Follow = scrollOffset >= limit;
}

std::pair<std::string, bool> chatRecord::replyMarkdown(const std::string& key) const {
  if (!History) return {};
  const auto& entries = History->Entries();
  size_t b = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].Kind == transcript::KindTurnEnd && transcript::entryKey(entries[i]) == key) {
      b = i;
      break;
    }
  }
  if (b == entries.size()) return {};
  size_t a = 0;
  for (size_t i = b; i > 0; --i) {
    if (entries[i - 1].Kind == transcript::KindUser) {
      a = i;
      break;
    }
  }
  std::string text;
  bool found = false;
  for (size_t i = a; i < b; ++i) {
    if (entries[i].Kind != transcript::KindAssistant) continue;
    if (found) text += "\n\n";
    text += entries[i].Text;
    found = true;
  }
  return {std::move(text), found};
}

terminalui::Cmd chatRecord::copyReply(const std::string& key) {
  auto [text, found] = replyMarkdown(key);
  if (!found) return {};
  return copied(std::move(text));
}

terminalui::Cmd chatRecord::copied(std::string text) {
  CopyStatus = "copied";
  ++copyStatusRevision;
  terminalui::Cmd copy = copyText ? copyText(std::move(text)) : CopyText(std::move(text));
  return terminalui::Batch({std::move(copy), clearCopyStatusCmd()});
}

terminalui::Cmd chatRecord::steerDragScroll(int y) {
  const bool up = y <= 0 && scrollOffset > 0;
  int dir = 0;
  if (up) {
    dir = -1;
  } else if (y >= Viewport.Height() - 1 && !Follow) {
    dir = 1;
  }
  if (dir == dragDir) return {};
  dragDir = dir;
  ++dragGen;
  if (dir == 0) return {};
  return terminalui::Tick(kDragDelay,
                          [id = SessionID, g = Generation, gen = dragGen](Clock::time_point) {
                            return terminalui::Msg(dragScrollMsg{id, g, gen});
                          });
}

terminalui::Cmd chatRecord::dragScrolled(int gen) {
  if (!dragAnchor || gen != dragGen || dragDir == 0) return {};
  const int before = scrollOffset;
  scrollBy(dragDir);
  if (scrollOffset == before) {
    dragDir = 0;
    return {};
  }
  dragHead.Row = dragDir < 0 ? scrollOffset : scrollOffset + Viewport.Height() - 1;
  return terminalui::Tick(kDragStep, [id = SessionID, g = Generation, gen](Clock::time_point) {
    return terminalui::Msg(dragScrollMsg{id, g, gen});
  });
}

}  // namespace veltra::chat
