// The history viewport: composing the rows it shows (header, settled rows,
// the open burst, the live block, the progress row, pending prompts), the
// bounded cache of settled rows with one span per history entry, anchors
// that keep the reading position across re-rendering, the incremental live
// render, and scrolling.
//
// The invariant every operation keeps: the sum of all span rows equals
// droppedSettledLines plus the length of settledLines plus
// droppedTailLines.
//
// While following, the held rows are the last ones. While reading, the rows
// more than 1,000 above the view may go once the held rows pass their
// limits, and so may the rows more than 1,000 below the view's bottom: a
// long history read near its top holds a window of rows, not every row
// down to the end. A rebuild renders only what that window needs (the
// rebuild cache keeps the rows of the blocks it holds and the shape of the
// others), and the rows below come back when the view nears them, follows
// the end again or jumps down.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <tuple>
#include <utility>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chat/detail/row_actions.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/transcript/burst.hpp"
#include "tui/transcript/marks.hpp"
#include "tui/transcript/renderer.hpp"

namespace veltra::chat {

using transcript::HistoryEntry;

namespace {

constexpr int kFollowRows = 1000;
constexpr int64_t kFollowBytes = 262144;
constexpr int kReadRows = 8000;
constexpr int64_t kReadBytes = 2097152;
constexpr int kKeepAbove = 1000;
constexpr int kKeepBelow = 1000;

int lane(std::string_view kind) { return static_cast<int>(transcript::railOf(kind)); }

int64_t bytesOf(const std::vector<std::string>& rows, size_t from, size_t to) {
  int64_t n = 0;
  for (size_t i = from; i < to; ++i) n += static_cast<int64_t>(rows[i].size());
  return n;
}

// The fields of a block's cache key, hashed: the texts by their length and
// bytes, the numbers in turn.
struct keyFields {
  std::string id, burstFirst, burstLast, priorSpeaker;
  int64_t priorAt = 0;
  int burst = 0, follows = 0, burstFollows = 0;
  bool separated = false, burstSeparated = false;

  settledKey hash() const {
    std::string buf;
    buf.reserve(id.size() + burstFirst.size() + burstLast.size() + priorSpeaker.size() + 64);
    auto text = [&buf](const std::string& s) {
      const uint64_t n = s.size();
      buf.append(reinterpret_cast<const char*>(&n), sizeof n);
      buf += s;
    };
    auto num = [&buf](int64_t v) { buf.append(reinterpret_cast<const char*>(&v), sizeof v); };
    text(id);
    text(burstFirst);
    text(burstLast);
    text(priorSpeaker);
    num(priorAt);
    num(burst);
    num(follows);
    num(burstFollows);
    num((separated ? 1 : 0) | (burstSeparated ? 2 : 0));
    const XXH128_hash_t h = XXH3_128bits_withSeed(buf.data(), buf.size(), transcript::hashSeed());
    return {h.low64, h.high64};
  }
};

// A block's rows as the held rows have them from index from: a hash of
// each row seeded with the hash so far (one call per row, no hashing state
// kept between calls), and the count.
uint64_t rowsHash(const std::vector<std::string>& rows, size_t from, size_t count) {
  uint64_t h = transcript::hashSeed() ^ count;
  for (size_t i = from; i < from + count; ++i) {
    h = XXH3_64bits_withSeed(rows[i].data(), rows[i].size(), h);
  }
  return h;
}

// What a block's cache entry tells of it, without its rows.
struct settledShape {
  int head = 0, count = 0;
  int64_t bytes = 0, at = -1;
  uint64_t held = 0;
};
settledShape shapeOf(const settledBlock& b) { return {b.head, b.count, b.bytes, b.at, b.held}; }

settledBlock rendered(std::pair<std::vector<std::string>, int> block) {
  settledBlock b;
  b.rows = std::move(block.first);
  b.head = block.second;
  b.count = static_cast<int>(b.rows.size());
  b.bytes = bytesOf(b.rows, 0, b.rows.size());
  return b;
}

}  // namespace

// Back from reading a long history, what it held is freed in the middle of
// the heap, where the allocator keeps it; handing those pages back keeps
// the program that follows again at its following size.
void releaseFreed() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

// The entries before index end that rendering can see, so that a block is
// rendered against a few entries rather than a copy of the whole history:
// the last speaking entry (whose name heads the next block) and the last
// timed one (whose time does; without a speaking entry, the last timed
// sign-off), the last entry the separator can follow (hidden notes pass),
// the entry just before the trailing run of burst members (a hidden note
// there ends the run) and the run itself. The history keeps the places of
// the first three kinds, so that only the run is walked, and the run is
// drawn whenever it is walked.
std::vector<HistoryEntry> contextBefore(const transcript::BoundedHistory& history, size_t end,
                                        const transcript::DisplayFlags& flags, bool withRun) {
  const auto& all = history.Entries();
  end = std::min(end, all.size());
  if (end == 0) return {};
  // Without the run, its last entry stands for it (what the separator
  // follows); burst members are neither speaking nor timed nor hidden, so
  // the marks are the same before the run as before end.
  size_t run = end;
  while (withRun && run > 0 && transcript::collapsed(all[run - 1], flags)) --run;
  const auto at = static_cast<int64_t>(run);
  const int64_t marks[] = {history.LastSpeaking(at), history.LastTimed(at),
                           flags.Tools ? at - 1 : history.LastNonAside(at), at - 1};
  std::vector<size_t> picked;
  picked.reserve(std::size(marks) + 1);
  for (const int64_t m : marks) {
    if (m >= 0) picked.push_back(static_cast<size_t>(m));
  }
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  std::vector<HistoryEntry> out;
  out.reserve(picked.size() + (end - run));
  for (const size_t i : picked) out.push_back(all[i]);
  for (size_t i = run; i < end; ++i) out.push_back(all[i]);
  return out;
}

bool chatRecord::burstMember(const HistoryEntry& entry) const {
  return transcript::collapsed(entry, Flags);
}

burstRowsKey chatRecord::currentBurstKey() const {
  burstRowsKey k;
  k.workspace = Renderer.Workspace;
  k.flags = Flags;
  k.entries = History ? History->Len() : 0;
  k.evicted = History ? History->EvictedCount() : 0;
  k.changes = History ? History->Changes() : 0;
  k.epoch = burstEpoch;
  k.width = Renderer.BodyWidth;
  return k;
}

// The open burst's rows, as BurstBlock draws the run against the entries
// before it. The run's facts are merged as its entries come, so that
// drawing it again after each new member costs what the new members and its
// rows cost, not the whole run; any other change to the history, or to the
// display switches, merges the run afresh.
std::vector<std::string> chatRecord::openBurstRows() {
  const auto& entries = History->Entries();
  const int64_t n = History->Len();
  const int64_t evicted = History->EvictedCount();
  std::optional<growingBurst>& g = openBurst;
  int64_t start = -1;
  if (g && g->changes == History->Changes() && g->flags == Flags && g->place >= evicted &&
      g->place - evicted + g->count <= n) {
    start = g->place - evicted;
    for (int64_t i = start + g->count; i < n && start >= 0; ++i) {
      if (!burstMember(entries[static_cast<size_t>(i)])) start = -1;
    }
  }
  if (start < 0) {
    start = n;
    while (start > 0 && burstMember(entries[static_cast<size_t>(start - 1)])) --start;
    g.emplace();
    g->merged.keepSummary();
    g->first = entries[static_cast<size_t>(start)];
    g->place = start + evicted;
    g->changes = History->Changes();
    g->flags = Flags;
  }
  for (int64_t i = start + g->count; i < n; ++i) {
    const HistoryEntry& e = entries[static_cast<size_t>(i)];
    if (e.facts) {
      g->merged.merge(*e.facts, e);
    } else {
      g->merged.merge(transcript::factsOf(e), e);
    }
    g->openable = g->openable || e.Kind == transcript::KindTool;
  }
  g->count = n - start;
  const auto from = static_cast<std::ptrdiff_t>(start);
  return Renderer.MergedBurstBlock(
      contextBefore(*History, static_cast<size_t>(start), Flags), g->first, g->merged, g->openable,
      [&] { return std::vector<HistoryEntry>(entries.begin() + from, entries.end()); }, Flags);
}

void chatRecord::syncViewportHeight() {
  if (!History || Height <= 0) return;
  Viewport.SetHeight(layout().transcript);
  refreshViewportContent();
}

// The history holds as much as reading allows: older pages are not asked
// for, so that reading back through a long session stays within the
// history's reading bounds.
bool chatRecord::olderHeld() const {
  if (!History) return false;
  const int64_t factor = transcript::BoundedHistory::kReadingFactor;
  return History->Len() >= History->MaxEntries * factor ||
         History->TotalBytes() >= History->MaxBytes * factor;
}

namespace {

enum headerKind { noHeader, loadingHeader, heldHeader, scrollHeader, evictedHeader };

}  // namespace

int chatRecord::headerKindNow() const {
  if (!History) return noHeader;
  const int64_t through = History->EvictedThrough();
  const bool waiting = (through > 0 && through >= olderBefore) || (olderMore && olderBefore > 0);
  if (loadingOlder) return loadingHeader;
  if (droppedSettledLines == 0 && waiting && olderHeld()) return heldHeader;
  if (droppedSettledLines > 0 || waiting) return scrollHeader;
  if (History->EvictedCount() > 0) return evictedHeader;
  return noHeader;
}

std::vector<std::string> chatRecord::headerLines() const {
  std::string text;
  switch (headerKindNow()) {
    case loadingHeader:
      text = chrome::FaintStyle().Render("↑ loading earlier messages…");
      break;
    case heldHeader:
      text =
          chrome::WarningStyle().Render("[earlier messages not shown; the full history is saved]");
      break;
    case scrollHeader:
      text = chrome::FaintStyle().Render("↑ earlier messages load as you scroll up");
      break;
    case evictedHeader:
      text = chrome::WarningStyle().Render(History->TruncationNotice());
      break;
    default:
      return {};
  }
  return {std::string(transcript::ChromeMark) + Renderer.rail(transcript::RailKind::none) + text,
          ""};
}

// The header is composed on every refresh and changes rarely: it is drawn
// again only when which header it is, the count it names, its style or the
// rail changes.
const std::vector<std::string>& chatRecord::headerRows() {
  const int kind = headerKindNow();
  const int64_t evicted = kind == evictedHeader ? History->EvictedCount() : 0;
  const terminalui::Style& style =
      kind == heldHeader || kind == evictedHeader ? chrome::WarningStyle() : chrome::FaintStyle();
  const int rail = Renderer.railWidth();
  drawnHeader& d = viewportHeader;
  if (d.kind != kind || d.evicted != evicted || d.rail != rail || !(d.style == style)) {
    d.rows = headerLines();
    d.kind = kind;
    d.evicted = evicted;
    d.rail = rail;
    d.style = style;
  }
  return d.rows;
}

int chatRecord::refreshViewportContent() {
  if (!History) return scrollLimit;
  if (Height > 0 && Viewport.Height() != layout().transcript) {
    SetSize(Width, Height);
    return scrollLimit;
  }
  // Bounds.
  if (Follow) {
    // Leaving reading mode evicts at once: count from before it.
    const int64_t before = History->EvictedCount();
    const bool wasReading = History->Reading();
    History->SetReading(false);
    History->enforceBounds();
    syncHistoryEviction(before);
    // The end is shown: the rows below the window come back first.
    if (droppedTailLines > 0) rebuildSettledLinesWith({});
    trimSettledLines();
    const bool shrunk = wasReading && (History->EvictedCount() > before || settled);
    settled.reset();
    if (shrunk) releaseFreed();
  } else {
    History->SetReading(true);
  }
  // Header.
  const std::vector<std::string>& header = headerRows();
  const int h = static_cast<int>(header.size());
  if (!Follow) scrollOffset = std::max(scrollOffset + h - settledOffset, 0);
  settledOffset = h;

  // What follows the settled rows; the frame reads those in place.
  std::vector<std::string> rows;

  // What follows the settled rows is drawn only when they run to the end.
  const bool whole = droppedTailLines == 0;

  // The open burst.
  const auto& entries = History->Entries();
  bool lastIsBurst = false;
  int lastLane = 0;
  if (whole && !entries.empty()) {
    lastLane = lane(entries.back().Kind);
    if (burstMember(entries.back())) {
      lastIsBurst = true;
      const burstRowsKey key = currentBurstKey();
      if (!burstKey || !(*burstKey == key)) {
        burstRows = openBurstRows();
        burstKey = key;
      }
      rows.insert(rows.end(), burstRows.begin(), burstRows.end());
    } else {
      openBurst.reset();
    }
  }

  // The live block.
  bool liveShown = false;
  if (whole && !transcript.activeKind.empty() && !transcript.activeText.empty() &&
      (transcript.activeKind != transcript::KindThinking || Flags.Thinking)) {
    HistoryEntry e;
    e.Kind = transcript.activeKind == transcript::KindThinking
                 ? std::string(transcript::KindThinking)
                 : std::string(transcript::KindAssistant);
    e.Speaker = AgentName;
    e.Text = transcript.activeText;
    e.Live = true;
    std::vector<std::string> block = liveBlock(e);
    rows.insert(rows.end(), block.begin(), block.end());
    liveShown = true;
    lastLane = lane(e.Kind);
  }

  // The progress row: live thinking, a tool in flight, or the summary of
  // the last finished thought.
  std::string progress;
  if (!whole) {
  } else if (transcript.activeKind == transcript::KindThinking && !transcript.activeText.empty() &&
             !Flags.Thinking) {
    progress = renderThought();
  } else if (!toolLabel().empty() && (latestProgress() != nullptr || !Flags.Tools)) {
    progress = renderProgress();
  } else if (!ThoughtProgressText.empty() && !Flags.Thinking) {
    const int width = std::max(Renderer.BodyWidth - Renderer.railWidth(), 1);
    progress = std::string(transcript::ChromeMark) +
               chrome::FaintStyle().Render(terminalui::Truncate(ThoughtProgressText, width));
  }
  if (!progress.empty()) {
    if ((h > 0 || !settledLines.empty() || !rows.empty()) && (!lastIsBurst || liveShown)) {
      std::string sep = Renderer.rail(lastLane == 2 || lastLane == 3 ? transcript::RailKind::work
                                                                     : transcript::RailKind::none);
      while (!sep.empty() && sep.back() == ' ') sep.pop_back();
      rows.push_back(std::move(sep));
    }
    rows.push_back(Renderer.rail(transcript::RailKind::work) + progress);
  }

  std::vector<std::string> pending = whole ? pendingRows() : std::vector<std::string>{};
  rows.insert(rows.end(), std::make_move_iterator(pending.begin()),
              std::make_move_iterator(pending.end()));

  frameLines.compose(header, settledLines, std::move(rows));
  const int height = std::max(Viewport.Height(), 1);
  const int total = static_cast<int>(frameLines.size());
  scrollLimit = std::max(total - height, 0);
  if (Follow) {
    scrollOffset = scrollLimit;
  } else {
    scrollOffset = std::clamp(scrollOffset, 0, scrollLimit);
  }
  const int end = std::min(scrollOffset + height, total);
  frameLines.copyRange(static_cast<size_t>(scrollOffset),
                       static_cast<size_t>(std::max(end, scrollOffset)), Viewport.rows);
  return scrollLimit;
}

// ---- adding settled entries ----

void chatRecord::appendSettledEntry(HistoryEntry entry) {
  if (!History) return;
  if (burstMember(entry) && !entry.facts) {
    entry.facts = std::make_shared<const transcript::EntryFacts>(transcript::factsOf(entry));
  }
  if (!entry.ID.empty() && History->Find(entry.ID) >= 0) {
    const scrollAnchor anchor = captureAnchor();
    replaceHistory([&entry](transcript::BoundedHistory& h) { h.Replace(std::move(entry)); },
                   anchor);
    return;
  }
  {
    const int64_t before = History->EvictedCount();
    History->SetReading(!Follow);
    if (Follow) History->enforceBounds();
    syncHistoryEviction(before);
  }
  const int64_t before = History->EvictedCount();
  appendBlock(entry);
  History->Append(std::move(entry));
  syncHistoryEviction(before);
}

void chatRecord::appendBlock(const HistoryEntry& entry) {
  // A burst member draws nothing when it settles: the run is drawn once it
  // ends, or as the open burst.
  const std::vector<HistoryEntry> prior =
      burstMember(entry) ? std::vector<HistoryEntry>{}
                         : contextBefore(*History, History->Entries().size(), Flags);
  auto [rows, head] = Renderer.Settle(prior, entry, Flags);
  appendRows(std::move(rows), head, entry);
}

void chatRecord::appendRows(std::vector<std::string> rows, int head, const HistoryEntry& entry) {
  settledSpans.push_back({static_cast<int>(rows.size()), head});
  if (droppedTailLines > 0) {
    // Below rows that are not held: these wait with them.
    droppedTailLines += static_cast<int>(rows.size());
    return;
  }
  holdRows(std::move(rows), head, entry);
  trimSettledLines();
}

void chatRecord::holdRows(std::vector<std::string> rows, int head, const HistoryEntry& entry) {
  if (entry.Kind == transcript::KindUser && (entry.Source.empty() || entry.Source == "chat")) {
    userRows.push_back(static_cast<int>(settledLines.size()) + head);
  }
  for (std::string& r : rows) {
    settledLinesBytes += static_cast<int64_t>(r.size());
    settledLines.push_back(std::move(r));
  }
}

void chatRecord::settleActiveStream() {
  const bool thinking = transcript.thinkingSince != 0;
  for (HistoryEntry& e : transcript.settle(AgentName)) {
    if (thinking && e.Kind == transcript::KindThinking) {
      const std::string line = transcript::thinkingLine(e.Text);
      ThoughtProgressText = line.empty() ? "thinking" : line;
    }
    appendSettledEntry(std::move(e));
  }
}

// ---- trimming and evictions ----

void chatRecord::trimSettledLines() {
  if (rebuilding) return;
  const int rowLimit = Follow ? kFollowRows : kReadRows;
  const int64_t byteLimit = Follow ? kFollowBytes : kReadBytes;
  const int len = static_cast<int>(settledLines.size());
  int n = 0;
  int64_t bytes = settledLinesBytes;
  while ((len - n > rowLimit || bytes > byteLimit) && n < len &&
         (Follow || n < scrollOffset - settledOffset - kKeepAbove)) {
    bytes -= static_cast<int64_t>(settledLines[static_cast<size_t>(n)].size());
    ++n;
  }
  if (n > 0) {
    settledLinesBytes = bytes;
    droppedSettledLines += n;
    dropLeadingSettled(n);
  }
  if (Follow) return;
  // Still over the limits while reading: the rows far below the view go.
  const int keepTo =
      std::max(scrollOffset - settledOffset, 0) + std::max(Viewport.Height(), 1) + kKeepBelow;
  const int held = static_cast<int>(settledLines.size());
  int m = held;
  bytes = settledLinesBytes;
  while ((m > rowLimit || bytes > byteLimit) && m > keepTo) {
    --m;
    bytes -= static_cast<int64_t>(settledLines[static_cast<size_t>(m)].size());
  }
  if (m == held) return;
  settledLinesBytes = bytes;
  droppedTailLines += held - m;
  dropTrailingSettled(held - m);
}

void chatRecord::dropLeadingSettled(int n) {
  if (n <= 0) return;
  const int k = std::min(n, static_cast<int>(settledLines.size()));
  scrollOffset = std::max(scrollOffset - k, 0);
  std::vector<int> users;
  for (int u : userRows) {
    if (u >= k) users.push_back(u - k);
  }
  userRows = std::move(users);
  // A new list of exactly the rest, so the dropped rows' storage goes.
  std::vector<std::string> rest(std::make_move_iterator(settledLines.begin() + k),
                                std::make_move_iterator(settledLines.end()));
  settledLines = std::move(rest);
}

void chatRecord::dropTrailingSettled(int n) {
  if (n <= 0) return;
  const size_t keep =
      settledLines.size() - std::min<size_t>(static_cast<size_t>(n), settledLines.size());
  while (!userRows.empty() && userRows.back() >= static_cast<int>(keep)) userRows.pop_back();
  settledLines.resize(keep);
  settledLines.shrink_to_fit();
}

void chatRecord::syncHistoryEviction(int64_t before) {
  if (!History) return;
  int64_t e = History->EvictedCount() - before;
  if (e <= 0) return;
  e = std::min<int64_t>(e, static_cast<int64_t>(settledSpans.size()));
  int s = 0;
  for (int64_t i = 0; i < e; ++i) s += settledSpans[static_cast<size_t>(i)].rows;
  settledSpans.erase(settledSpans.begin(), settledSpans.begin() + e);
  if (droppedSettledLines >= s) {
    droppedSettledLines -= s;
    return;
  }
  const int rest = s - droppedSettledLines;
  const int k = std::min(rest, static_cast<int>(settledLines.size()));
  droppedSettledLines = 0;
  settledLinesBytes -= bytesOf(settledLines, 0, static_cast<size_t>(k));
  dropLeadingSettled(k);
  droppedTailLines -= std::min(rest - k, droppedTailLines);
}

int chatRecord::replaceSettled(int start, int count, std::vector<std::string> rows) {
  const int d = static_cast<int>(rows.size()) - count;
  const int g = start + droppedSettledLines;
  int at = 0;
  for (settledSpan& span : settledSpans) {
    if (g < at + span.rows || (&span == &settledSpans.back())) {
      if (at + span.head >= g + count) span.head += d;
      span.rows += d;
      break;
    }
    at += span.rows;
  }
  const size_t from = static_cast<size_t>(start);
  const size_t to = std::min(settledLines.size(), from + static_cast<size_t>(count));
  settledLinesBytes += bytesOf(rows, 0, rows.size()) - bytesOf(settledLines, from, to);
  settledLines.erase(settledLines.begin() + static_cast<std::ptrdiff_t>(from),
                     settledLines.begin() + static_cast<std::ptrdiff_t>(to));
  settledLines.insert(settledLines.begin() + static_cast<std::ptrdiff_t>(from),
                      std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  for (int& u : userRows) {
    if (u >= start + count) u += d;
  }
  const int dropped = droppedSettledLines;
  trimSettledLines();
  return droppedSettledLines - dropped;
}

// ---- anchors and rebuilds ----

scrollAnchor chatRecord::captureAnchor() const {
  scrollAnchor a;
  int r = scrollOffset - settledOffset;
  if (r < 0) {
    a.above = -r;
    r = 0;
  }
  const int top = scrollOffset + a.above;
  if (top >= 0 && top < static_cast<int>(frameLines.size())) {
    a.row = frameLines[static_cast<size_t>(top)];
    a.valid = true;
  } else if (r < static_cast<int>(settledLines.size())) {
    a.row = settledLines[static_cast<size_t>(r)];
    a.valid = true;
  }
  const int g = r + droppedSettledLines;
  int total = 0;
  for (size_t i = 0; i < settledSpans.size(); ++i) {
    const settledSpan& span = settledSpans[i];
    if (g < total + span.rows) {
      const int c = g - total;
      a.entry = static_cast<int>(i);
      if (c >= span.head) {
        a.offset = c - span.head;
        a.length = span.rows - span.head;
        return a;
      }
      a.inHead = true;
      a.offset = c;
      a.length = span.head;
      // The run as it is drawn now: tool and thinking entries that render
      // no rows of their own. The display switches may have changed since
      // (showing thinking rebuilds at this anchor), so the spans tell, not
      // the current switches.
      int start = static_cast<int>(i);
      const auto& entries = History->Entries();
      while (start > 0 && static_cast<size_t>(start - 1) < entries.size() &&
             settledSpans[static_cast<size_t>(start - 1)].rows == 0 &&
             (entries[static_cast<size_t>(start - 1)].Kind == transcript::KindTool ||
              entries[static_cast<size_t>(start - 1)].Kind == transcript::KindThinking)) {
        --start;
      }
      a.burstStart = start;
      return a;
    }
    total += span.rows;
  }
  a.pastEnd = true;
  a.entry = static_cast<int>(settledSpans.size());
  a.offset = g - total;
  a.length = 0;
  return a;
}

scrollAnchor chatRecord::anchorForRetire(int first) const {
  const scrollAnchor a = captureAnchor();
  if (a.entry < first) return a;
  int s = 0;
  const int spans = std::min(first, static_cast<int>(settledSpans.size()));
  for (int i = 0; i < spans; ++i) s += settledSpans[static_cast<size_t>(i)].rows;
  scrollAnchor out;
  out.pastEnd = true;
  out.entry = first;
  out.offset = std::max(std::max(scrollOffset - settledOffset, 0) + droppedSettledLines - s, 0);
  out.above = a.above;
  return out;
}

void chatRecord::replaceHistory(const std::function<void(transcript::BoundedHistory&)>& mutation,
                                scrollAnchor anchor) {
  {
    const int64_t before = History->EvictedCount();
    History->SetReading(!Follow);
    if (Follow) History->enforceBounds();
    syncHistoryEviction(before);
  }
  const int64_t before = History->EvictedCount();
  mutation(*History);
  const int64_t e = History->EvictedCount() - before;
  ++burstEpoch;
  if (e >= 1) {
    anchor.entry = static_cast<int>(std::max<int64_t>(anchor.entry - e, 0));
    anchor.burstStart = static_cast<int>(std::max<int64_t>(anchor.burstStart - e, 0));
  }
  rebuildSettledLinesWith(anchor);
}

void chatRecord::rebuildSettledLines() {
  if (!History) return;
  rebuildSettledLinesWith(captureAnchor());
}

void chatRecord::rebuildSettledLinesWith(scrollAnchor anchor) {
  if (!History) return;
  rebuildHeldRows(anchor);
  // While reading, a rebuild replaces every held row and the page that
  // brought it was decoded just before: what they held is free in the middle
  // of the heap, where the allocator would keep it resident.
  if (!Follow) releaseFreed();
}

void chatRecord::rebuildHeldRows(const scrollAnchor& anchor) {
  // The rows held so far, from which the blocks still held as drawn are
  // taken back rather than rendered again.
  std::vector<std::string> was = std::move(settledLines);
  const int64_t wasDropped = droppedSettledLines;
  settledLines.clear();
  settledSpans.clear();
  userRows.clear();
  droppedSettledLines = 0;
  droppedTailLines = 0;
  settledLinesBytes = 0;
  rebuilding = true;
  const auto& entries = History->Entries();
  std::shared_ptr<settledShapes> old = std::move(settled);
  // Shapes drawn under another workspace, display switches, burst epoch,
  // width or palette tell nothing about this rebuild's blocks.
  if (old &&
      !(old->workspace == Renderer.Workspace && old->flags == Flags && old->epoch == burstEpoch &&
        old->width == Renderer.BodyWidth && old->ink == chrome::ActiveInk())) {
    old.reset();
  }
  // While reading, the cache that still holds is brought up to date in
  // place (a second one beside it would double it for the length of the
  // rebuild); else a new one starts.
  std::shared_ptr<settledShapes> fresh;
  if (!Follow && old) {
    fresh = old;
  } else if (!Follow) {
    fresh = std::make_shared<settledShapes>();
    fresh->workspace = Renderer.Workspace;
    fresh->flags = Flags;
    fresh->epoch = burstEpoch;
    fresh->width = Renderer.BodyWidth;
    fresh->ink = chrome::ActiveInk();
    fresh->blocks.reserve(entries.size());
  }
  if (fresh) ++fresh->pass;
  // While reading, the blocks come from the held rows or are rendered
  // afresh, and the row memo keeps none of them: it would hold a second
  // copy of the rows held here, for a read that moves on.
  const transcript::CachePause pause(!Follow);

  // First the shape of every entry's block: from the cache where it knows
  // the block, else rendered (and then held until it is known which rows
  // the view keeps). The anchored entry's rows are needed to place the view.
  std::deque<settledBlock> loose;  // blocks the cache does not keep
  std::vector<settledBlock*> blocks;
  blocks.reserve(entries.size());
  std::optional<int64_t> f;  // the target row, counted from the first span's
  int64_t total = 0;
  int64_t totalBytes = 0;
  bool unrendered = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const HistoryEntry& entry = entries[i];
    const int64_t before = total;
    // What the entry is rendered against; a burst member draws nothing and
    // is never cached.
    const bool member = burstMember(entry);
    const std::vector<HistoryEntry> prior =
        member ? std::vector<HistoryEntry>{} : contextBefore(*History, i, Flags);
    // The key rule.
    keyFields key;
    key.id = entry.ID;
    std::tie(key.priorSpeaker, key.priorAt) = transcript::priorOf(prior);
    bool cacheable = !entry.ID.empty() && !member;
    if (cacheable) {
      if (!prior.empty()) {
        key.follows = lane(prior.back().Kind);
        key.separated = entry.Kind != transcript::KindTurnEnd;
      }
      size_t run = prior.size();
      while (run > 0 && burstMember(prior[run - 1])) --run;
      if (run < prior.size()) {
        key.burstFirst = prior[run].ID;
        key.burstLast = prior.back().ID;
        key.burst = static_cast<int>(prior.size() - run);
        if (run > 0) {
          key.burstFollows = lane(prior[run - 1].Kind);
          key.burstSeparated = true;
        }
        cacheable = !key.burstFirst.empty() && !key.burstLast.empty();
      }
    }
    const int ii = static_cast<int>(i);
    settledBlock* block = nullptr;
    // The block's shape as an earlier rebuild (or this one, for an id held
    // twice) left it, when it is known.
    std::optional<settledShape> known;
    const settledKey hashed = cacheable ? key.hash() : settledKey{};
    if (cacheable && fresh) {
      // An id held twice gets a block of its own the second time, so that
      // no two entries share the rows handed to settledLines.
      auto [at, inserted] = fresh->blocks.try_emplace(hashed);
      const bool claimed = !inserted && at->second.pass == fresh->pass;
      if (!inserted && (claimed || fresh == old)) known = shapeOf(at->second);
      block = claimed ? &loose.emplace_back() : &at->second;
      if (!claimed) block->pass = fresh->pass;
    } else {
      block = &loose.emplace_back();
    }
    if (cacheable && old && old != fresh) {
      if (auto it = old->blocks.find(hashed); it != old->blocks.end()) known = shapeOf(it->second);
    }
    const bool found = known.has_value();
    if (known) {
      block->head = known->head;
      block->count = known->count;
      block->bytes = known->bytes;
      block->shapeOnly = true;
      // Its rows, when they are still held where the last rebuild put them
      // and as it drew them.
      const int64_t from = known->at - wasDropped;
      if (known->at >= 0 && from >= 0 && from + known->count <= static_cast<int64_t>(was.size()) &&
          rowsHash(was, static_cast<size_t>(from), static_cast<size_t>(known->count)) ==
              known->held) {
        block->rows.assign(std::make_move_iterator(was.begin() + from),
                           std::make_move_iterator(was.begin() + from + known->count));
        block->shapeOnly = false;
      }
    }
    const bool anchored = !anchor.pastEnd && ii == anchor.entry;
    if (!found || (anchored && block->shapeOnly)) {
      *block = rendered(Renderer.Settle(prior, entry, Flags));
    }
    unrendered = unrendered || block->shapeOnly;
    block->at = before;
    blocks.push_back(block);
    const int head = block->head;
    const int count = block->count;
    settledSpans.push_back({count, head});
    total += count;
    totalBytes += block->bytes;

    const bool placed = f.has_value();
    if (!f) {
      const std::vector<std::string>& rows = block->rows;
      if (anchor.pastEnd && ii == anchor.entry) {
        f = before + anchor.offset;
      } else if (anchor.inHead && ii == anchor.entry && head > 0) {
        const std::vector<std::string> headRows(rows.begin(), rows.begin() + std::min(head, count));
        f = anchor.length == 1 ? std::max<int64_t>(before + head - 1, 0)
                               : before + placeWithin(headRows, anchor.offset, anchor.length,
                                                      anchor.row, anchor.valid);
      } else if (anchor.inHead && anchor.burstStart <= ii && ii <= anchor.entry && count > 0) {
        f = before + head;
      } else if (!anchor.inHead && !anchor.pastEnd && ii == anchor.entry) {
        const std::vector<std::string> bodyRows(rows.begin() + std::min(head, count), rows.end());
        f = head >= count
                ? before
                : before + head +
                      placeWithin(bodyRows, anchor.offset, anchor.length, anchor.row, anchor.valid);
      }
    }
    // While reading, rows that cannot be held whatever the limits leave at
    // once, so that a rebuild that renders every block (a new width, a
    // display switch) never holds them all: once the target is known, the
    // blocks ending the row limit, a screen and 1,000 rows above it, and
    // those starting as far below it.
    if (!Follow && f) {
      const int64_t reach = kReadRows + kKeepAbove + std::max(Viewport.Height(), 1);
      auto shed = [&](settledBlock& b) {
        if (b.rows.empty()) return;
        std::vector<std::string>().swap(b.rows);
        b.shapeOnly = true;
        unrendered = true;
      };
      if (!placed) {
        int64_t end = 0;
        for (size_t j = 0; j < i; ++j) {
          end += blocks[j]->count;
          if (end > *f - reach) break;
          shed(*blocks[j]);
        }
      } else if (before >= *f + reach) {
        shed(*block);
      }
    }
  }
  const int64_t target = f ? *f : anchor.offset + total;
  // The rows not taken back and the old shapes go before anything more is
  // rendered.
  std::vector<std::string>().swap(was);
  old.reset();

  // Which blocks the rows keep: whole blocks go from the front (while
  // following, or more than 1,000 rows above the view while reading) and,
  // while reading, from the end (more than 1,000 rows below the view), as
  // long as the rows stay over their limits; the trim below then cuts the
  // rest row by row as it always does.
  const int rowLimit = Follow ? kFollowRows : kReadRows;
  const int64_t byteLimit = Follow ? kFollowBytes : kReadBytes;
  size_t first = 0;
  size_t last = blocks.size();
  int64_t rows = total;
  int64_t bytes = totalBytes;
  int64_t from = 0;  // the first held row
  while (first < last) {
    const settledBlock& b = *blocks[first];
    const bool over = rows - b.count >= rowLimit || bytes - b.bytes > byteLimit;
    if (!over || (!Follow && from + b.count > target - kKeepAbove)) break;
    rows -= b.count;
    bytes -= b.bytes;
    from += b.count;
    ++first;
  }
  if (!Follow) {
    const int64_t keepTo = target + std::max(Viewport.Height(), 1) + kKeepBelow;
    int64_t to = from + rows;  // one past the last held row
    while (last > first) {
      const settledBlock& b = *blocks[last - 1];
      const bool over = rows - b.count >= rowLimit || bytes - b.bytes > byteLimit;
      if (!over || to - b.count < keepTo) break;
      rows -= b.count;
      bytes -= b.bytes;
      to -= b.count;
      --last;
    }
  }

  // The rows of the held blocks; a block the cache knew only the shape of
  // is rendered again (through the renderer's row memo) against the same
  // entries before it.
  if (unrendered) {
    for (size_t i = first; i < last; ++i) {
      if (blocks[i]->shapeOnly) {
        const std::vector<HistoryEntry> prior = burstMember(entries[i])
                                                    ? std::vector<HistoryEntry>{}
                                                    : contextBefore(*History, i, Flags);
        *blocks[i] = rendered(Renderer.Settle(prior, entries[i], Flags));
      }
    }
  }
  droppedSettledLines = static_cast<int>(from);
  // The held rows' list at its size from the start, not grown by doubling
  // to up to twice that.
  settledLines.reserve(static_cast<size_t>(rows));
  for (size_t i = first; i < last; ++i) {
    settledBlock& b = *blocks[i];
    b.held = rowsHash(b.rows, 0, b.rows.size());
    holdRows(std::move(b.rows), b.head, entries[i]);
  }
  droppedTailLines = static_cast<int>(total - from) - static_cast<int>(settledLines.size());
  // The cache keeps only the shapes: the held rows are in settledLines, and
  // the rows of a block rendered here but not held go.
  for (size_t i = 0; i < blocks.size(); ++i) {
    settledBlock* b = blocks[i];
    std::vector<std::string>().swap(b->rows);
    b->shapeOnly = true;
    if (i < first || i >= last) b->at = -1;
  }

  settled = std::move(fresh);
  rebuilding = false;
  settledOffset = 0;
  scrollOffset = static_cast<int>(std::max<int64_t>(target - droppedSettledLines, 0));
  trimSettledLines();
  settledOffset = static_cast<int>(headerLines().size());
  if (!Follow) scrollOffset = std::max(scrollOffset + settledOffset - anchor.above, 0);
}

int placeWithin(const std::vector<std::string>& rows, int offset, int length, std::string_view text,
                bool valid) {
  const int n = static_cast<int>(rows.size());
  if (n == 0) return 0;
  if (n == length) return std::max(std::min(offset, n - 1), 0);
  if (valid && offset >= 0 && offset < n && rows[static_cast<size_t>(offset)] == text)
    return offset;
  const int j = n + offset - length;
  if (valid && j >= 0 && j < n && rows[static_cast<size_t>(j)] == text) return j;
  const int p = std::clamp(offset * n / std::max(length, 1), 0, n - 1);
  if (!valid) return p;
  int best = -1;
  for (int i = 0; i < n; ++i) {
    if (rows[static_cast<size_t>(i)] != text) continue;
    if (best < 0 || std::abs(i - p) < std::abs(best - p)) best = i;
  }
  return best < 0 ? p : best;
}

// ---- the live block ----

std::vector<std::string> chatRecord::liveBlock(const HistoryEntry& entry) {
  if (!live) live = std::make_shared<liveRender>();
  liveRowsKey key{currentBurstKey(), entry.Text, entry.Kind};
  const Clock::time_point start = now();
  const std::vector<HistoryEntry> prior =
      contextBefore(*History, History->Entries().size(), Flags, false);
  const bool thinking = entry.Kind == transcript::KindThinking;
  const int width = std::max(Renderer.BodyWidth - Renderer.railWidth(), 1);

  auto grow = [&]() -> bool {
    if (thinking && !Flags.Thinking) return true;
    auto grown = live->blocks.grow(entry.Text, width, false);
    if (!grown.ok) return false;
    for (const std::string& piece : grown.pieces) live->line += piece;
    if (const size_t nl = live->line.rfind('\n'); nl != std::string::npos) {
      live->rows =
          Renderer.LiveBody(std::move(live->rows), entry, live->line.substr(0, nl), thinking);
      live->line.erase(0, nl + 1);
    }
    live->shown = Renderer.LiveBody(live->rows, entry, live->line + grown.tail, thinking);
    return true;
  };
  auto reset = [&] {
    live->ink = chrome::ActiveInk();
    live->blocks = transcript::GrowingMarkdown{};
    live->rows = Renderer.LiveHead(prior, entry, Flags);
    live->shown = live->rows;
    live->line.clear();
    if (!grow()) {
      live->rows = Renderer.Block(prior, entry, Flags).first;
      live->shown = live->rows;
      live->line.clear();
    }
  };
  const bool full = (entry.Kind != transcript::KindAssistant && !thinking) || !liveKey ||
                    !(liveKey->burst == key.burst) || liveKey->kind != entry.Kind || !live->ink ||
                    !(*live->ink == chrome::ActiveInk()) ||
                    !std::string_view(entry.Text).starts_with(liveKey->text);
  if (full) {
    reset();
  } else if (entry.Text != liveKey->text) {
    if (!grow()) reset();
  }
  liveKey = std::move(key);
  liveDrawn = start;
  liveInterval = std::max<Clock::duration>(4 * (now() - start), std::chrono::milliseconds(120));
  liveRows = live->shown;
  return liveRows;
}

// ---- pending prompts ----

std::vector<std::string> chatRecord::pendingRows() const {
  std::vector<std::string> out;
  const bool expiredContinuation =
      std::any_of(pendingContinuations.begin(), pendingContinuations.end(),
                  [](const auto& kv) { return kv.second.Expired; });
  if (pendingUsers.empty() && !expiredContinuation) return out;
  const auto& all = History->Entries();
  std::vector<HistoryEntry> context = contextBefore(*History, all.size(), Flags, false);
  if (!transcript.activeKind.empty() && !transcript.activeText.empty()) {
    HistoryEntry e;
    e.Kind = transcript.activeKind == transcript::KindThinking
                 ? std::string(transcript::KindThinking)
                 : std::string(transcript::KindAssistant);
    e.Speaker = AgentName;
    context.push_back(std::move(e));
  }
  if (!toolLabel().empty() && (latestProgress() != nullptr || !Flags.Tools)) {
    HistoryEntry e;
    e.Kind = std::string(transcript::KindTool);
    e.Speaker = AgentName;
    context.push_back(std::move(e));
  } else if (!ThoughtProgressText.empty() && !Flags.Thinking) {
    HistoryEntry e;
    e.Kind = std::string(transcript::KindThinking);
    e.Speaker = AgentName;
    context.push_back(std::move(e));
  }
  for (const PendingUserTurn& turn : pendingUsers) {
    HistoryEntry e;
    e.Kind = std::string(transcript::KindUser);
    e.Speaker = "You";
    e.Text = turn.Text;
    e.Timestamp = turn.At;
    e.Pending = turn.Queued ? 2 : 1;
    if (editing && editing->id == turn.OperationID) {
      e.Text += "\nediting in the composer";
      e.Pending = 4;
    } else if (turn.Expired) {
      e.Text += "\nOperation " + turn.OperationID + " expired; its outcome is unknown.";
      e.Pending = 3;
    } else if (!turn.BlockingReason.empty()) {
      e.Text += "\nWaiting: " + turn.BlockingReason;
    }
    auto rows = Renderer.Block(context, e, Flags).first;
    out.insert(out.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
    context.push_back(std::move(e));
  }
  for (const auto& [id, op] : pendingContinuations) {
    if (!op.Expired) continue;
    HistoryEntry e;
    e.Kind = std::string(transcript::KindError);
    e.Text = "Continue operation " + id + " expired; its outcome is unresolved.";
    auto rows = Renderer.Block(context, e, Flags).first;
    out.insert(out.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
  }
  return out;
}

// ---- scrolling ----

void chatRecord::jumpToYou(bool up) {
  if (up) olderFailed = false;
  const int pos = Follow ? scrollLimit : scrollOffset;
  auto find = [&](int from) -> std::optional<int> {
    std::optional<int> found;
    for (int u : userRows) {
      const int row = settledOffset + u;
      if (up && row < from) found = row;
      if (!up && row > from) return row;
    }
    return found;
  };
  std::optional<int> a = find(pos);
  // Going down past the held rows: they are rendered again a window further
  // on each time, until a row of the user's turns up or the end is held.
  while (!up && !a && droppedTailLines > 0) {
    scrollOffset = settledOffset + static_cast<int>(settledLines.size()) - 1;
    rebuildSettledLines();
    a = find(scrollOffset);
  }
  if (up && !a && droppedSettledLines > 0) {
    const bool wasFollowing = Follow;
    if (Follow) scrollOffset = scrollLimit;
    Follow = false;
    rebuildSettledLines();
    a = find(scrollOffset);
    if (!a) Follow = wasFollowing;
  }
  if (a && *a < scrollLimit) {
    Follow = false;
    scrollOffset = *a;
  } else if (!up || a) {
    Follow = true;
  }
  refreshViewportContent();
}

void chatRecord::scrollBy(int delta) {
  if (delta >= 0 && Follow) return;
  if (delta < 0) {
    Follow = false;
    olderFailed = false;
    if (droppedSettledLines > 0 && scrollOffset + delta <= settledOffset) rebuildSettledLines();
  } else if (droppedTailLines > 0 && scrollOffset + delta + std::max(Viewport.Height(), 1) >=
                                         settledOffset + static_cast<int>(settledLines.size())) {
    // The rows below the held ones come back before the view reaches them.
    rebuildSettledLines();
  }
  scrollOffset = std::max(scrollOffset + delta, 0);
  const int limit = refreshViewportContent();
  if (delta > 0 && scrollOffset >= limit && droppedTailLines == 0) {
    Follow = true;
    refreshViewportContent();
  }
}

}  // namespace veltra::chat
