// The preview pane of the sessions page: the highlighted session's title,
// facts and the tail of its conversation, or the card of an action row.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/service.hpp"
#include "platform/sys/unicode.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/sessions/viewer.hpp"
#include "tui/shared/place.hpp"

namespace veltra::sessions {
namespace {

using terminalui::Style;

// Styled text: escape sequences take no columns.
int previewPaneWidthOf(std::string_view text) { return terminalui::Width(text); }

// Two rows of bits make one line of text. svLogo indexes 16 rows of 24 columns without a bounds
// check, so a change of size here needs its loops changed too.
constexpr std::array<std::string_view, 16> logoBits = {
    "........#...............", "........#...........#...", ".......###..........#...",
    ".......###........#####.", "......#####.........#...", ".....#######........#...",
    "...###########..........", "#################.......", "...###########..........",
    ".....#######............", "......#####.............", ".......###.........#....",
    ".......###..............", "........#...............", "........#...............",
    "........................",
};

std::string centred(std::string line, int inner) {
  // A line wider than inner gets no padding and isn't cut; an odd column left over falls to the
  // right.
  int pad = std::max((inner - previewPaneWidthOf(line)) / 2, 0);
  return std::string(static_cast<size_t>(pad), ' ') + line;
}

}  // namespace

std::vector<std::string> svLogo() {
  std::vector<std::string> lines;
  for (int line = 0; line < 8; ++line) {
    std::string_view upper = logoBits[static_cast<size_t>(2 * line)];
    std::string_view lower = logoBits[static_cast<size_t>(2 * line + 1)];
    std::string out;
    for (int col = 0; col < 24; ++col) {
      bool up = upper[static_cast<size_t>(col)] == '#';
      bool down = lower[static_cast<size_t>(col)] == '#';
      if (!up && !down) {
        out += ' ';
        continue;
      }
      // Half blocks put two bits into one cell. In column 20 of the first line only the lower bit
      // is set, which gives "▄"; column 8 has both and gives "█".
      std::string_view glyph = up && down ? "█" : up ? "▀" : "▄";
      double position = (line / 8.0 + col / 24.0) / 2;
      out += chrome::BrandInk(position).Render(glyph);
    }
    lines.push_back(std::move(out));
  }
  return lines;
}

// Lays out all entries as one list of rows. With withSpans it also records which rows came from
// which entry, as half-open ranges, so that transcript can find its place again after a new
// layout.
previewRendering renderPreview(const std::vector<transcript::HistoryEntry>& entries,
                               const transcript::TranscriptRenderer& renderer,
                               const DisplayFlags& flags, bool withSpans) {
  previewRendering out;
  std::span<const transcript::HistoryEntry> all(entries);
  for (size_t i = 0; i < entries.size(); ++i) {
    const transcript::HistoryEntry& e = entries[i];
    // Each entry is rendered with the entries before it as context, so the order of entries
    // matters.
    auto [rows, head] = renderer.Settle(all.first(i), e, flags);
    (void)head;
    // An entry without rows gets no span, so no recorded range is empty.
    if (rows.empty()) continue;
    int start = static_cast<int>(out.rows.size());
    for (auto& r : rows) out.rows.push_back(std::move(r));
    if (!withSpans) continue;
    previewSpan span{e.ID, e.Kind, e.Seq, start, static_cast<int>(out.rows.size())};
    // A turn end without its own position stands for the entry after it.
    if (e.Kind == transcript::KindTurnEnd && e.Seq == 0 && i + 1 < entries.size()) {
      // The kind stays KindTurnEnd, which keeps this span apart from the next entry's own when id,
      // seq and kind are compared.
      span.id = entries[i + 1].ID;
      span.seq = entries[i + 1].Seq;
    }
    out.spans.push_back(std::move(span));
  }
  if (!entries.empty()) {
    // Rows of a burst still open after the last entry come at the end; their span borrows that
    // entry's identity.
    std::vector<std::string> open = renderer.OpenBurst(all, flags);
    if (!open.empty()) {
      int start = static_cast<int>(out.rows.size());
      for (auto& r : open) out.rows.push_back(std::move(r));
      if (withSpans) {
        const transcript::HistoryEntry& last = entries.back();
        out.spans.push_back(
            {last.ID, last.Kind, last.Seq, start, static_cast<int>(out.rows.size())});
      }
    }
  }
  return out;
}

std::vector<std::string> SessionViewer::actionPreview(
    int inner, int height, const terminalclient::PickerItem& item) const {
  std::vector<std::string> lines;
  if (item.ID == "archive") {
    lines = {"", "", chrome::BoldStyle().Inherit(chrome::TextStyle()).Render("▤ " + item.Label), "",
             chrome::TextStyle().Render("Sessions kept out of the main list.")};
  } else if (item.ID == "settings") {
    lines = {"", chrome::BoldStyle().Render(item.Label), "",
             chrome::TextStyle().Render("connections and preferences")};
  } else if (item.ID == "login") {
    lines = {"", "", chrome::BoldStyle().Inherit(chrome::TextStyle()).Render("◇ " + item.Label), "",
             chrome::TextStyle().Render(item.Detail)};
  } else {
    // The logo card takes 13 lines: a blank, 8 of logo, and 4 for the label and place with their
    // blanks. Lower panes show only the last four.
    if (height >= 14) {
      lines.emplace_back();
      for (auto& l : svLogo()) lines.push_back(std::move(l));
    }
    lines.emplace_back();
    lines.push_back(chrome::GradientText(item.Label, true));
    lines.emplace_back();
    lines.push_back(chrome::TextStyle().Render("start fresh in ") + sessionText(workspacePlace()));
  }
  for (auto& l : lines) l = centred(std::move(l), inner);
  return lines;
}

// Returns the visible slice of the cached conversation and lays it out again only when the width
// or the display flags changed. It starts no read itself: a session without a cached preview just
// shows as loading.
std::vector<std::string> SessionViewer::transcript(int inner, int height,
                                                   const daemon::Session& s) {
  if (height <= 0 || !Fetch) return {};
  auto it = previews.find(s.ID);
  if (it == previews.end() || it->second->loading)
    return {"", chrome::FaintStyle().Render("loading conversation…")};
  cachedPreview& p = *it->second;
  if (p.err)
    return {"", chrome::FaintStyle().Render("Could not load this preview."),
            chrome::FaintStyle().Render("Open the session to read its messages.")};
  if (p.entries.empty()) return {"", chrome::FaintStyle().Render("no messages yet")};

  // handlePreviewMsg sets the width to 0 when a page arrives. inner is at least 1, so that always
  // forces a new layout here.
  if (p.width != inner || !(p.flags == previewFlags)) {
    int oldCount = static_cast<int>(p.rows.size());
    // offset counts the rows hidden below the window, so this is the old top row: 100 rows, offset
    // 10 and height 20 give 70. It needs the height of the last draw, which is why p.height is
    // updated only further down.
    int anchor = std::max(oldCount - p.offset - p.height, 0);
    std::vector<std::string> oldRows = std::move(p.rows);
    std::vector<previewSpan> oldSpans = std::move(p.spans);
    transcript::TranscriptRenderer renderer;
    renderer.Workspace = s.Workspace;
    renderer.BodyWidth = inner;
    previewRendering made = renderPreview(p.entries, renderer, previewFlags, true);
    p.rows = std::move(made.rows);
    p.spans = std::move(made.spans);
    // Keep the row that was at the top of a scrolled window at the top.
    if ((p.offset != 0 || p.expanded) && anchor < oldCount) {
      // Row numbers mean nothing across layouts, so the old top row is traced to its entry, and
      // that entry is then looked up among the new spans. If it is gone, the offset is kept as it
      // was.
      const previewSpan* before = nullptr;
      for (const previewSpan& sp : oldSpans)
        if (sp.start <= anchor && anchor < sp.end) before = &sp;
      const previewSpan* after = nullptr;
      if (before)
        for (const previewSpan& sp : p.spans)
          if (sp.id == before->id && sp.seq == before->seq && sp.kind == before->kind) after = &sp;
      if (after) {
        std::vector<std::string> spanRows(p.rows.begin() + after->start,
                                          p.rows.begin() + after->end);
        int v = chat::placeWithin(spanRows, anchor - before->start, before->end - before->start,
                                  oldRows[static_cast<size_t>(anchor)], true);
        // Solved from the start formula below, so that the window begins at after->start + v. For
        // row 80 of 120 with height 20 the offset is 20. For row 110 it is -10, and the window
        // shows just the last 10 rows.
        p.offset = static_cast<int>(p.rows.size()) - height - v - after->start;
      }
    }
    p.width = inner;
    p.flags = previewFlags;
    // The new rows change the preview's size, so it is measured again. This may evict other
    // previews but never p itself, so the reference stays valid.
    holdPreview(p);
  } else if (p.offset < 0 && p.height != height) {
    // A negative offset only suits the height it was worked out for; at another height the window
    // goes back to the end.
    p.offset = 0;
  }
  // Marks the preview as just used, since holdPreview evicts the lowest numbers first.
  p.used = ++previewUses;
  int count = static_cast<int>(p.rows.size());
  p.height = height;
  // scrollPreview relies on this limit: it asks for older messages once the offset reaches it.
  p.maxOffset = std::max(count - height, 0);
  p.offset = std::min(p.offset, p.maxOffset);
  // A conversation shorter than the window starts at row 0, and end stops at the last row, so the
  // slice stays within rows.
  int start = std::max(count - height - p.offset, 0);
  int end = std::min(start + height, count);
  return {p.rows.begin() + start, p.rows.begin() + end};
}

std::vector<std::string> SessionViewer::preview(int width, int height, TimePoint at) {
  // At least 1, even in a pane without room; transcript depends on it, as a width of 0 marks rows
  // that need a new layout.
  int inner = std::max(width - 2, 1);
  std::vector<std::string> lines;
  const terminalclient::PickerItem* item = Highlighted();
  if (!item) {
    if (SearchText().empty()) lines = {"", chrome::TextStyle().Render("Nothing listed here")};
    return chrome::paneBox(lines, inner, width, height);
  }
  auto [s, found] = session(item->ID);
  // A highlighted item that isn't a session is an action row and gets its card instead.
  if (!found) return chrome::paneBox(actionPreview(inner, height, *item), inner, width, height);

  for (auto& l : chrome::svWrap(sessionTitle(*s), inner, 2))
    lines.push_back(chrome::BoldStyle().Render(l));

  auto cached = previews.find(s->ID);
  const cachedPreview* p = cached == previews.end() ? nullptr : cached->second.get();
  // One line serves three purposes. A failure stays up until scrollPreview asks again and clears
  // the flag.
  if (p && p->olderFailed) {
    // A request on a preview that is no longer loading can only be for older messages; the first
    // read has loading set as well.
    lines.push_back(
        chrome::WarningStyle().Render("Earlier messages unavailable · scroll up to retry"));
  } else if (p && p->request && !p->loading) {
    lines.push_back(chrome::FaintStyle().Render("loading earlier messages…"));
  } else {
    std::vector<std::string> facts;
    if (s->Pinned) facts.push_back(chrome::AccentStyle().Render("★ pinned"));
    if (!s->Model.empty()) facts.push_back(chrome::TextStyle().Render(sessionText(s->Model)));
    if (!s->Workspace.empty())
      facts.push_back(chrome::TextStyle().Render(sessionText(tuishared::sessionPlace(*s))));
    facts.push_back(chrome::FaintStyle().Render(app::AssistantAge(s->LastAssistantAt, at)));
    // The count appears only once the first page has been read without an error.
    if (p && !p->loading && !p->err)
      facts.push_back(chrome::FaintStyle().Render(fmt::format("{} messages", s->TranscriptCount)));
    std::string line;
    for (size_t i = 0; i < facts.size(); ++i) {
      if (i > 0) line += chrome::RuleStyle().Render(" · ");
      line += facts[i];
    }
    lines.push_back(std::move(line));
  }

  // A finished move wins over a pending one, so at most one of the two is shown.
  if (s->Moved) {
    lines.push_back(chrome::TextStyle().Render("moved to " + sessionText(s->Moved->Host)) +
                    chrome::FaintStyle().Render(" · " + sessionText(s->Moved->Workspace)));
  } else if (s->MovePending) {
    lines.push_back(chrome::WarningStyle().Render("moving to " + sessionText(s->MovePending->Host) +
                                                  " · checklist pending"));
    lines.push_back(
        chrome::FaintStyle().Render("open it, then enter or /cd reopens the checklist"));
  }
  std::string rule;
  // Built by appending because "─" is several bytes long, which the string constructor that
  // repeats a single char can't produce.
  for (int i = 0; i < inner; ++i) rule += "─";
  lines.push_back(chrome::RuleStyle().Render(rule));
  // What the title, facts and rule leave of the height, less one row. It never goes below zero,
  // where transcript returns nothing.
  int room = std::max(height - static_cast<int>(lines.size()) - 1, 0);
  for (auto& l : transcript(inner, room, *s)) lines.push_back(std::move(l));
  return chrome::paneBox(lines, inner, width, height);
}

}  // namespace veltra::sessions
