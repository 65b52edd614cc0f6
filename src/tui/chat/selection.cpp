// Selecting and copying transcript text: the text the user reads, not the
// cells the terminal shows. The rail, quote bars, fold arrows and box
// borders stay out, rows the renderer wrapped are joined back, and
// decoration rows drop out unless nothing else was selected. The renderer's
// private marks say which rows continue the row above and which are
// decoration; outside text was sanitised before styling, so it cannot
// carry one.
#include "tui/chat/detail/selection.hpp"

#include <algorithm>

#include "cellvane/styled_string.hpp"
#include "platform/sys/unicode.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/transcript/marks.hpp"

namespace veltra::chat {
namespace {

// The earlier point first, by row and then column.
std::pair<Point, Point> normalised(Point anchor, Point head) {
  if (anchor.Row > head.Row || (anchor.Row == head.Row && anchor.Col > head.Col)) {
    return {head, anchor};
  }
  return {anchor, head};
}

// The string is built on the first call and reused, so the ink is not asked for during static
// initialisation and later calls cost nothing.
const std::string& decorLead() {
  static const std::string lead = chrome::DecorInk();
  return lead;
}

// A row can hold several decorated spans, so each occurrence of the ink is tried. The tail must
// follow the ink directly, which keeps a box corner typed in ordinary text from counting as a
// border.
bool holdsAfterDecor(std::string_view row, std::string_view tail) {
  const std::string& lead = decorLead();
  for (size_t at = row.find(lead); at != std::string_view::npos; at = row.find(lead, at + 1)) {
    if (row.substr(at + lead.size()).starts_with(tail)) return true;
  }
  return false;
}

int rowWidth(std::string_view row) {
  return static_cast<int>(sys::DisplayWidth(cellvane::StripEscapes(row)));
}

void trimRight(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

void dropLead(std::string& text, std::string_view arrow) {
  if (text.size() > 3 && text.starts_with(arrow)) text.erase(0, arrow.size());
}

// The rows a selection covers, clipped to the rows that exist.
std::pair<int, int> selectedRows(const std::vector<std::string>& rows, Point start, Point end) {
  // The pair can come back with first above last, and the callers' loops then do nothing. With 5
  // rows and a selection from row 7 to row 9 the result is {7, 4}; with no rows last is -1.
  return {std::max(start.Row, 0), std::min(end.Row, static_cast<int>(rows.size()) - 1)};
}

}  // namespace

// Only the first and last rows are cut by the points; rows between run from the gutter to their
// full width. With gutter 2, start at row 3 column 10 and end at row 5 column 4, row 3 gives 10 to
// its width, row 4 gives 2 to its width, and row 5 gives 2 to 4.
std::pair<int, int> selBounds(std::string_view row, Point start, Point end, int gutter, int index) {
  const int from = index == start.Row ? std::max(gutter, start.Col) : gutter;
  const int to = index == end.Row ? end.Col : rowWidth(row);
  return {from, to};
}

// The string is what goes between this row and the one above, and the flag says whether they
// belong together. An empty joiner with true means a word was cut and its halves must meet without
// a space.
std::pair<std::string, bool> wrapJoiner(std::string_view row) {
  if (row.find(transcript::WrapMark) != std::string_view::npos) return {" ", true};
  if (row.find(transcript::SplitMark) != std::string_view::npos) return {"", true};
  return {"", false};
}

std::pair<std::vector<selectedPiece>, bool> collectSelectedPieces(
    const std::vector<std::string>& rows, Point anchor, Point head, int gutter) {
  const auto [start, end] = normalised(anchor, head);
  const auto [first, last] = selectedRows(rows, start, end);
  std::vector<selectedPiece> pieces;
  bool allDecoration = true;
  for (int i = first; i <= last; ++i) {
    const std::string& row = rows[static_cast<size_t>(i)];
    // A top border adds nothing, while a bottom border leaves an empty piece, so that text after a
    // box starts behind a blank line. Both skip the update of allDecoration.
    if (holdsAfterDecor(row, "┌─")) continue;
    if (holdsAfterDecor(row, "└")) {
      pieces.push_back({});
      continue;
    }
    const auto [from, to] = selBounds(row, start, end, gutter, i);
    selectedPiece piece;
    piece.text =
        std::get<1>(transcript::selectedRange(row, from, to, transcript::quoteColumns(row)));
    // Arrows are dropped only on rows that carry the open action, so ordinary text beginning with
    // the same character keeps it.
    if (transcript::rowAction(row).first == transcript::ActionOpen) {
      dropLead(piece.text, "▸ ");
      dropLead(piece.text, "▾ ");
    }
    trimRight(piece.text);
    piece.chrome = row.find(transcript::ChromeMark) != std::string::npos;
    // The first selected row does not join, because the row it continues lies outside the
    // selection.
    if (i > start.Row) std::tie(piece.joiner, piece.joins) = wrapJoiner(row);
    // This has to follow the trimming, so that a row of spaces counts as empty.
    allDecoration = allDecoration && (piece.chrome || piece.text.empty());
    pieces.push_back(std::move(piece));
  }
  return {std::move(pieces), allDecoration};
}

std::string joinSelectedPieces(const std::vector<selectedPiece>& pieces, bool allDecoration) {
  std::vector<std::string> lines;
  bool joinable = false;
  bool afterDecoration = false;
  for (const selectedPiece& p : pieces) {
    // Dropping a decoration row also ends the line being built: a continuation after it starts a
    // new line instead of attaching to text from before the decoration.
    if (p.chrome && !allDecoration) {
      joinable = false;
      afterDecoration = true;
      continue;
    }
    if (p.joins && joinable) {
      lines.back() += p.joiner;
      // The continuation's indent goes, or it would land in the middle of the sentence: "the
      // quick" and "  brown" with joiner " " give "the quick brown".
      lines.back() += trimLeft(p.text);
      continue;
    }
    joinable = false;
    // Blank rows on both sides of a dropped decoration collapse into one: "a", "", decoration, "",
    // "b" is copied with a single blank line between a and b.
    if (p.text.empty() && afterDecoration && !lines.empty() && lines.back().empty()) continue;
    lines.push_back(p.text);
    joinable = true;
    afterDecoration = afterDecoration && p.text.empty();
  }
  size_t b = 0, e = lines.size();
  while (b < e && lines[b].empty()) ++b;
  while (e > b && lines[e - 1].empty()) --e;
  std::string out;
  for (size_t i = b; i < e; ++i) {
    if (i > b) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string SelectedText(const std::vector<std::string>& rows, Point anchor, Point head,
                         int gutter) {
  if (anchor == head || rows.empty()) return {};
  const auto [pieces, allDecoration] = collectSelectedPieces(rows, anchor, head, gutter);
  return joinSelectedPieces(pieces, allDecoration);
}

std::vector<std::string> HighlightSelection(const std::vector<std::string>& rows, Point anchor,
                                            Point head, int gutter) {
  std::vector<std::string> out = rows;
  if (anchor == head) return out;
  const auto [start, end] = normalised(anchor, head);
  const auto [first, last] = selectedRows(rows, start, end);
  for (int i = first; i <= last; ++i) {
    std::string& row = out[static_cast<size_t>(i)];
    const auto [from, to] = selBounds(row, start, end, gutter, i);
    // No quote columns are passed here, whereas collectSelectedPieces passes them to keep the bars
    // out of the copied text.
    auto [before, inside, after] = transcript::selectedRange(row, from, to, {});
    if (inside.empty()) continue;
    row = before + chrome::SelectedStyle().Render(inside) + after;
  }
  return out;
}

}  // namespace veltra::chat
