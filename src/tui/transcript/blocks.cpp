// Entries into framed rows: rails, separators, bursts at the end of a
// history, settled rows and the rows of the entry that still streams.
#include <algorithm>

#include "tui/chrome/theme.hpp"
#include "tui/transcript/burst.hpp"
#include "tui/transcript/detail/row_cache.hpp"
#include "tui/transcript/marks.hpp"
#include "tui/transcript/renderer.hpp"
#include "tui/transcript/tools.hpp"
#include "tui/transcript/wrap.hpp"

namespace veltra::transcript {
namespace {

// Turns history entries into terminal rows behind a coloured rail. The block methods ask separator
// for the gap to the entry before, then put the body through frameRows, which wraps it and
// prefixes the rail. Block and BurstBlock fetch their framed bodies through memoRows, while the
// separator is worked out anew since it depends on the neighbour. Settle first closes the burst at
// the end of the history and then adds the new entry; OpenBurst shows that burst while it is still
// open. LiveHead and LiveBody build the rows of a streaming entry without the memo.
bool hiddenNote(const HistoryEntry& e, const DisplayFlags& flags) {
  return e.Kind == KindNote && e.NoteOrigin == "honcho" && !flags.Tools;
}

// The start of the run of collapsed entries at the end of the history.
size_t burstStart(std::span<const HistoryEntry> history, const DisplayFlags& flags) {
  // Walks back from the end, so a history whose last entry is not collapsed gives history.size(),
  // which callers read as no burst.
  size_t i = history.size();
  while (i > 0 && collapsed(history[i - 1], flags)) --i;
  return i;
}

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

// Returns the memoised rows for the query, or renders them while recording which open states the
// render reads. Those reads are stored with the rows, so whatever the render depends on must be in
// the query or go through the recorder.
template <typename Render>
std::vector<std::string> TranscriptRenderer::memoRows(const detail::rowQuery& query,
                                                      Render&& render) const {
  // A live entry changes with every frame: its rows are not worth keeping.
  const bool live = std::any_of(query.entries.begin(), query.entries.end(),
                                [](const HistoryEntry& e) { return e.Live; });
  if (!rowMemo_ || live) return render();
  if (auto rows = rowMemo_->get(query, Open.get())) return std::move(*rows);
  detail::openReads reads;
  // A reference to the shared slot, not a copy: assigning to it redirects the recording for code
  // called inside render().
  detail::openReads*& recorder = detail::openRecorder();
  detail::openReads* const outer = recorder;
  recorder = &reads;
  std::vector<std::string> rows = render();
  recorder = outer;
  // An enclosing render includes these rows and so depends on the same reads. This copy has to
  // come before put, which moves reads away.
  if (outer != nullptr) outer->insert(outer->end(), reads.begin(), reads.end());
  // While a CachePause is held the fresh rows are returned but not stored.
  if (!CachePause::held()) rowMemo_->put(query, std::move(reads), rows);
  return rows;
}

size_t TranscriptRenderer::memoEntries() const { return rowMemo_ ? rowMemo_->entries() : 0; }

// Kinds not listed here, such as KindNote, get no rail, and separator then sets them apart with a
// blank row.
RailKind railOf(std::string_view kind) {
  if (kind == KindUser) return RailKind::user;
  if (kind == KindAssistant || kind == KindError || kind == KindTurnEnd) return RailKind::answer;
  if (kind == KindTool || kind == KindThinking || kind == KindShellCommand) return RailKind::work;
  return RailKind::none;
}

// The narrower rail gives a column back to the text on small bodies: widths 47 and 48 both leave
// 45 columns of content.
int TranscriptRenderer::railWidth() const { return BodyWidth >= 48 ? 3 : 2; }

// Stays at 1 or more, so wrapping has a positive width even when BodyWidth is smaller than the
// rail.
int TranscriptRenderer::contentWidth() const { return std::max(BodyWidth - railWidth(), 1); }

// One column of bar plus padding up to railWidth(). The none kind returns as many plain spaces,
// which keeps text aligned across kinds.
std::string TranscriptRenderer::rail(RailKind kind) const {
  const std::string pad(static_cast<size_t>(railWidth() - 1), ' ');
  switch (kind) {
    case RailKind::user:
      return chrome::CyanStyle().Render("│") + pad;
    case RailKind::answer:
      return chrome::BrandStyle().Render("│") + pad;
    case RailKind::work:
      return chrome::BusyStyle().Render("│") + pad;
    case RailKind::none:
      break;
  }
  return std::string(static_cast<size_t>(railWidth()), ' ');
}

// The flag tells whether there is a separator row at all: {"", true} is a blank row, {"", false}
// is no row. Callers must test the flag and not the text.
std::pair<std::string, bool> TranscriptRenderer::separator(std::span<const HistoryEntry> history,
                                                           const HistoryEntry& entry,
                                                           const DisplayFlags& flags) const {
  const HistoryEntry* prev = nullptr;
  // Hidden notes produce no rows, so the gap is judged against the nearest entry that is not one
  // of them.
  for (size_t i = history.size(); i-- > 0;) {
    if (!hiddenNote(history[i], flags)) {
      prev = &history[i];
      break;
    }
  }
  // The first visible entry has nothing to be parted from, and a turn end sits directly under the
  // entry it closes.
  if (prev == nullptr || entry.Kind == KindTurnEnd) return {"", false};
  // Two collapsed neighbours belong to the same burst, which is told as one block.
  if (collapsed(*prev, flags) && collapsed(entry, flags)) return {"", false};
  const RailKind p = railOf(prev->Kind), c = railOf(entry.Kind);
  // A step between the user and the other side, or next to an entry without a rail, breaks the bar
  // with a blank row.
  if (p == RailKind::none || c == RailKind::none ||
      ((p == RailKind::user) != (c == RailKind::user))) {
    return {"", true};
  }
  // Work wins over answer. If neither side is work, both have the same kind by now, so p stands
  // for either.
  const RailKind bar = (p == RailKind::work || c == RailKind::work) ? RailKind::work : p;
  // The rail's padding follows the styled bar, so trimming takes it off and leaves the bar alone.
  return {trimRight(rail(bar)), true};
}

// Expects a body already styled for contentWidth(); longer lines are wrapped here, and each piece
// gets its own rail.
std::vector<std::string> TranscriptRenderer::frameRows(RailKind kind, std::string_view body) const {
  const std::string r = rail(kind);
  const int width = contentWidth();
  std::vector<std::string> rows;
  size_t start = 0;
  // The <= lets an empty body give one railed row, and "a\n" give two, the second of them empty.
  while (start <= body.size()) {
    size_t nl = body.find('\n', start);
    if (nl == std::string_view::npos) nl = body.size();
    const std::string_view line = body.substr(start, nl - start);
    start = nl + 1;
    std::vector<std::string> pieces = wrapOrChunkLine(line, width);
    // A line that wraps to no pieces still needs its row, or blank lines would vanish and the rail
    // would break.
    if (pieces.empty()) pieces.emplace_back();
    markChunks(line, pieces);
    for (auto& p : pieces) rows.push_back(r + p);
  }
  return rows;
}

// Returns the rows and whether the first of them is a separator, which Settle needs for its count.
// A hidden note gives neither.
std::pair<std::vector<std::string>, bool> TranscriptRenderer::Block(
    std::span<const HistoryEntry> history, const HistoryEntry& entry,
    const DisplayFlags& flags) const {
  if (hiddenNote(entry, flags)) return {{}, false};
  auto [sep, has] = separator(history, entry, flags);
  std::vector<std::string> rows;
  if (has) rows.push_back(std::move(sep));
  const auto [speaker, at] = priorOf(history);
  const std::string home = userHome();
  // Speaker and time are what the body takes from the earlier history, so they are part of the
  // query. The tag 'e' keeps a single entry apart from a burst of one, which BurstBlock asks for
  // with 'b'.
  const detail::rowQuery query{'e', BodyWidth, &flags, speaker,
                               at,  Workspace, home,   std::span(&entry, 1)};
  auto framed = memoRows(query, [&] {
    return frameRows(railOf(entry.Kind), RenderAfter(speaker, at, entry, flags, contentWidth()));
  });
  for (auto& r : framed) rows.push_back(std::move(r));
  return {std::move(rows), has};
}

// Expects entries to be the run that directly follows history, as the separator is taken between
// the two. An empty run returns early because front() needs an element.
std::vector<std::string> TranscriptRenderer::BurstBlock(std::span<const HistoryEntry> history,
                                                        std::span<const HistoryEntry> entries,
                                                        const DisplayFlags& flags) const {
  std::vector<std::string> rows;
  if (entries.empty()) return rows;
  auto [sep, has] = separator(history, entries.front(), flags);
  if (has) rows.push_back(std::move(sep));
  const std::string home = userHome();
  const detail::rowQuery query{'b', BodyWidth, &flags, "", 0, Workspace, home, entries};
  auto framed = memoRows(query, [&] {
    return frameRows(railOf(entries.front().Kind), RenderBurst(entries, flags, contentWidth()));
  });
  for (auto& r : framed) rows.push_back(std::move(r));
  return rows;
}

// Works from a burst that is already merged. The entries themselves come from a callback that is
// handed on to renderMerged inside the steps lambda, so they are not fetched here up front. These
// rows bypass the memo.
std::vector<std::string> TranscriptRenderer::MergedBurstBlock(
    std::span<const HistoryEntry> history, const HistoryEntry& first, const burst& merged,
    bool openable, const std::function<std::vector<HistoryEntry>()>& entries,
    const DisplayFlags& flags) const {
  std::vector<std::string> rows;
  auto [sep, has] = separator(history, first, flags);
  if (has) rows.push_back(std::move(sep));
  const int width = contentWidth();
  // A burst goes by the key of its first entry, the same key burstNamed looks for.
  const std::string name = first.facts ? first.facts->key : factsOf(first).key;
  auto framed = frameRows(railOf(first.Kind), renderMerged(
                                                  merged, name, openable,
                                                  [&] {
                                                    const std::vector<HistoryEntry> run = entries();
                                                    return steps(run, width - 2);
                                                  },
                                                  flags, width));
  for (auto& r : framed) rows.push_back(std::move(r));
  return rows;
}

// The number returned counts the rows ahead of the entry's own: burst rows plus its separator. A
// burst of 2 rows followed by a separator gives 3.
std::pair<std::vector<std::string>, int> TranscriptRenderer::Settle(
    std::span<const HistoryEntry> history, const HistoryEntry& entry,
    const DisplayFlags& flags) const {
  // A collapsed entry settles nothing yet; it joins the open burst, which is written once an entry
  // that is not collapsed arrives.
  if (collapsed(entry, flags)) return {{}, 0};
  std::vector<std::string> rows;
  const size_t start = burstStart(history, flags);
  if (start < history.size()) {
    rows = BurstBlock(history.first(start), history.subspan(start), flags);
  }
  const int burstRows = static_cast<int>(rows.size());
  // Block gets the full history, burst included, so its separator is drawn against the last entry
  // of that burst.
  auto [block, sep] = Block(history, entry, flags);
  for (auto& r : block) rows.push_back(std::move(r));
  return {std::move(rows), burstRows + (sep ? 1 : 0)};
}

// Cuts the history at the same place as Settle, so the open burst is rendered from the same slices
// as when it settles.
std::vector<std::string> TranscriptRenderer::OpenBurst(std::span<const HistoryEntry> history,
                                                       const DisplayFlags& flags) const {
  const size_t start = burstStart(history, flags);
  if (start == history.size()) return {};
  return BurstBlock(history.first(start), history.subspan(start), flags);
}

// Gives the rows above the streamed text: separator, then nameplate if there is one. Thinking gets
// a fixed faint line in place of a nameplate.
std::vector<std::string> TranscriptRenderer::LiveHead(std::span<const HistoryEntry> history,
                                                      const HistoryEntry& entry,
                                                      const DisplayFlags& flags) const {
  std::vector<std::string> rows;
  auto [sep, has] = separator(history, entry, flags);
  if (has) rows.push_back(std::move(sep));
  if (entry.Kind == KindThinking) {
    rows.push_back(rail(RailKind::work) + std::string(ChromeMark) +
                   chrome::FaintStyle().Render("thinking"));
    return rows;
  }
  const auto [speaker, at] = priorOf(history);
  const std::string plate = nameplate(speaker, at, entry, flags);
  if (!plate.empty()) {
    for (auto& r : frameRows(railOf(entry.Kind), plate)) rows.push_back(std::move(r));
  }
  return rows;
}

// Appends to the rows passed in and hands them back, so the head can be built once and moved
// through.
std::vector<std::string> TranscriptRenderer::LiveBody(std::vector<std::string> rows,
                                                      const HistoryEntry& entry,
                                                      std::string_view text, bool faint) const {
  std::string body(text);
  if (faint) {
    // faintRows yields separate rows; they are joined with newlines because frameRows takes one
    // body and splits it again.
    const auto f = faintRows(text, contentWidth());
    body.clear();
    for (size_t i = 0; i < f.size(); ++i) body += (i ? "\n" : "") + f[i];
  }
  for (auto& r : frameRows(railOf(entry.Kind), body)) rows.push_back(std::move(r));
  return rows;
}

}  // namespace veltra::transcript
