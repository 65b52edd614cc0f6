// The transcript renderer: history entries into styled terminal rows.
// RenderAfter draws one entry (nameplates, markdown bodies, thinking, tool
// rows and traces, notes, sign-offs, folds); the blocks put an entry's lines
// behind a coloured rail, divide entries with separators, wrap them to the
// column, fold runs of hidden thinking and tool calls into bursts, and draw
// the entry that is still streaming; cards draw shell commands and tool calls
// on the surface colour. Rows are strings with SGR sequences and private row
// marks; outside text passes the one sanitiser before it is styled.
//
//   transcript::TranscriptRenderer r;
//   r.BodyWidth = 80;
//   auto [rows, head] = r.Settle(history, entry, flags);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/stream/tool_trace.hpp"
#include "tui/transcript/highlight.hpp"
#include "tui/transcript/history.hpp"
#include "tui/transcript/markdown.hpp"
#include "tui/transcript/tools.hpp"

namespace veltra::transcript {

struct burst;
struct lookup;
namespace detail {
class rowCache;
struct rowQuery;
std::shared_ptr<rowCache> newRowCache();
}  // namespace detail

// A seed drawn once per process for the hashes that key caches by outside
// text (ids and rows from the daemon, models and tools), so that such text
// cannot be made to collide in advance.
uint64_t hashSeed();

// The chat's display switches, passed to every rendering call.
struct DisplayFlags {
  std::string AssistantName;  // shown on assistant nameplates when set
  bool Thinking = false;      // thinking text shown (else folded into bursts)
  bool Tools = false;         // tool cards, clock times on every nameplate
  bool Diffs = false;         // diffs and reasons under file changes
  bool Compaction = false;    // compaction summaries shown

  friend bool operator==(const DisplayFlags&, const DisplayFlags&) = default;
};

// Whether the entry is drawn only inside a burst under these switches.
bool collapsed(const HistoryEntry& entry, const DisplayFlags& flags);

// The rail kinds: none, user, answer, work.
enum class RailKind : int { none = 0, user = 1, answer = 2, work = 3 };
RailKind railOf(std::string_view kind);

class TranscriptRenderer {
 public:
  // Keys (entry keys, burst names, lookup keys) whose fold is open; shared
  // between copies, owned by the chat, flipped by its row actions.
  std::shared_ptr<std::map<std::string, bool>> Open =
      std::make_shared<std::map<std::string, bool>>();
  // The shared cache of highlighted code lines.
  std::shared_ptr<HighlightCache> highlights = std::make_shared<HighlightCache>();
  std::string Workspace;  // the session's folder: paths below it are shown relative
  int BodyWidth = 80;     // the transcript column, rail included

  bool isOpen(std::string_view key) const;
  // The row sets the memo shared by this renderer's copies holds.
  size_t memoEntries() const;

  // One entry after the one before it (the lines joined with "\n"; they may
  // be wider than width): no prior speaker always draws the nameplate.
  std::string RenderAfter(std::string_view priorSpeaker, int64_t priorTime,
                          const HistoryEntry& entry, const DisplayFlags& flags, int width) const;
  std::string nameplate(std::string_view priorSpeaker, int64_t priorTime, const HistoryEntry& entry,
                        const DisplayFlags& flags) const;
  std::string foldTall(std::string_view body, const HistoryEntry& entry) const;
  static std::string foldRow(std::string_view key, std::string_view label);
  static std::vector<std::string> faintRows(std::string_view text, int width);
  static std::vector<std::string> faintMarkdownRows(std::string_view text, int width);

  // Paths and traces.
  namer makeNamer() const;
  std::string named(std::string_view target) const;
  std::string shortTarget(std::string_view target, bool middle, int width) const;
  std::string traceLine(std::string_view verb, bool middle, std::string_view target,
                        int width) const;
  std::string RenderToolTrace(const daemon::ToolTrace* trace, int width,
                              const DisplayFlags& flags) const;
  std::string renderDiffPath(std::string_view diff, int width, std::string_view path) const;

  // Blocks, bursts and live rows.
  int railWidth() const;
  int contentWidth() const;
  std::string rail(RailKind kind) const;
  std::pair<std::vector<std::string>, bool> Block(std::span<const HistoryEntry> history,
                                                  const HistoryEntry& entry,
                                                  const DisplayFlags& flags) const;
  std::vector<std::string> BurstBlock(std::span<const HistoryEntry> history,
                                      std::span<const HistoryEntry> entries,
                                      const DisplayFlags& flags) const;
  std::pair<std::vector<std::string>, int> Settle(std::span<const HistoryEntry> history,
                                                  const HistoryEntry& entry,
                                                  const DisplayFlags& flags) const;
  std::vector<std::string> OpenBurst(std::span<const HistoryEntry> history,
                                     const DisplayFlags& flags) const;
  // What BurstBlock(history, entries, flags) draws, from the entries' facts
  // merged already (merged is collect(entries), first the first entry,
  // openable whether any is a tool call), so that a run that grows at the
  // end of the history is not merged again for each new entry; entries() is
  // asked for only while the burst is open. Not memoised: the caller keeps
  // the rows of a run that still grows.
  std::vector<std::string> MergedBurstBlock(
      std::span<const HistoryEntry> history, const HistoryEntry& first, const burst& merged,
      bool openable, const std::function<std::vector<HistoryEntry>()>& entries,
      const DisplayFlags& flags) const;
  std::vector<std::string> LiveHead(std::span<const HistoryEntry> history,
                                    const HistoryEntry& entry, const DisplayFlags& flags) const;
  std::vector<std::string> LiveBody(std::vector<std::string> rows, const HistoryEntry& entry,
                                    std::string_view text, bool faint) const;

  // Bursts.
  std::string summary(int width, const namer& names, const burst& b) const;
  std::string RenderBurst(std::span<const HistoryEntry> entries, const DisplayFlags& flags,
                          int width) const;
  std::vector<std::string> steps(std::span<const HistoryEntry> entries, int width) const;
  std::vector<std::string> foldLookup(int width, const lookup& item) const;
  std::vector<std::string> foldDisplay(int width, const lookup& item) const;
  std::vector<std::string> foldIndented(std::string_view key, size_t keep,
                                        std::vector<std::string> rows) const;
  std::vector<std::string> renderDisplayRows(std::string_view query, int width,
                                             std::string_view title, std::string_view description,
                                             std::string_view detail) const;

  // Cards.
  std::vector<std::string> shellCard(int width, const HistoryEntry& entry) const;
  std::vector<std::string> toolCard(int width, const HistoryEntry& entry,
                                    const DisplayFlags& flags) const;
  std::vector<std::string> cardCalls(const daemon::ToolTrace* trace, int width,
                                     const std::function<std::string(std::string_view)>& cardRow,
                                     const DisplayFlags& flags) const;

 private:
  // The framed rows of settled blocks and bursts, shared between copies;
  // see detail/row_cache.hpp for what a stored row set is keyed by.
  std::shared_ptr<detail::rowCache> rowMemo_ = detail::newRowCache();

  // The rows of render() for the query, from the memo when it holds them.
  template <typename Render>
  std::vector<std::string> memoRows(const detail::rowQuery& query, Render&& render) const;
  std::pair<std::string, bool> separator(std::span<const HistoryEntry> history,
                                         const HistoryEntry& entry,
                                         const DisplayFlags& flags) const;
  std::vector<std::string> frameRows(RailKind kind, std::string_view body) const;
  std::string renderMerged(const burst& b, std::string_view name, bool openable,
                           const std::function<std::vector<std::string>()>& openSteps,
                           const DisplayFlags& flags, int width) const;
  std::string renderMessageEntry(std::string_view priorSpeaker, int64_t priorTime,
                                 const HistoryEntry& entry, const DisplayFlags& flags,
                                 int width) const;
  std::string renderToolEntry(const HistoryEntry& entry, const DisplayFlags& flags,
                              int width) const;
  std::string renderNoteEntry(const HistoryEntry& entry, const DisplayFlags& flags,
                              int width) const;
};

// The display name of the last user or assistant entry and the latest time
// of the turn around it.
// The entries rendered one after another as settled rows, with the
// renderer's state at bodyWidth: the preview a session shows before its own
// history arrives.
std::vector<std::string> previewRows(std::span<const HistoryEntry> entries,
                                     const TranscriptRenderer& renderer, int bodyWidth,
                                     const DisplayFlags& flags);
std::pair<std::string, int64_t> priorOf(std::span<const HistoryEntry> entries);
// The entries from the last user or assistant entry on (all without one).
std::span<const HistoryEntry> recent(std::span<const HistoryEntry> entries);
// The local time of day "15:04:05"; empty for 0 or below.
std::string formatClock(int64_t unixMillis);

// Card pieces.
std::pair<std::string, std::string> cardInput(const HistoryEntry& entry);
std::string cellDuration(const HistoryEntry& entry);
std::string formatMillis(int64_t ms);
std::string callGlyph(const daemon::ToolActivity& activity);
// Escape sequences removed, "\r\n" and "\r" as "\n", tabs as four spaces,
// other controls as spaces, split at "\n".
std::vector<std::string> plainLines(std::string_view text);
// Each line wrapped to the width with its continuation rows marked.
std::vector<std::string> wrapped(const std::vector<std::string>& lines, int width);

}  // namespace veltra::transcript
