// The private row marks and the functions that read rows.
#include "tui/transcript/marks.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "cellvane/styled_string.hpp"
#include "platform/sys/unicode.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/transcript/detail/ansi.hpp"

namespace veltra::transcript {
namespace {

using detail::splitLines;

// The actions rowAction recognises. actionMark does not check its action against this list, so a
// new action must be added here or its marks are not read back.
constexpr std::string_view kActions[] = {ActionCopy, ActionMore, ActionOpen, ActionCancel,
                                         ActionArtifact};

// A colon is allowed, so an id may contain one; rowAction therefore matches the whole action name
// first. Escape bytes are not allowed, so an id cannot run into the end of its mark.
bool idChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ':' || c == '-';
}

std::string_view trimLeftSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

std::string trimRightSpaces(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

bool validMarkID(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), idChar);
}

// An invalid id gives an empty string, so the row simply carries no mark.
std::string actionMark(std::string_view action, std::string_view id) {
  if (!validMarkID(id)) return {};
  return fmt::format("{}{}:{}{}", MarkPrefix, action, id, MarkEnd);
}

// Returns the action and id of the first well-formed mark, or two empty strings. A prefix with an
// unknown action, an empty id or no proper end is passed over and the search goes on behind it.
std::pair<std::string, std::string> rowAction(std::string_view row) {
  size_t at = 0;
  while ((at = row.find(MarkPrefix, at)) != std::string_view::npos) {
    const std::string_view rest = row.substr(at + MarkPrefix.size());
    for (std::string_view action : kActions) {
      // The size test comes first so that reading the colon after the action stays within the row.
      if (rest.size() <= action.size() || rest.substr(0, action.size()) != action ||
          rest[action.size()] != ':') {
        continue;
      }
      const std::string_view body = rest.substr(action.size() + 1);
      size_t n = 0;
      while (n < body.size() && idChar(body[n])) ++n;
      if (n > 0 && body.substr(n, MarkEnd.size()) == MarkEnd) {
        return {std::string(action), std::string(body.substr(0, n))};
      }
    }
    at += MarkPrefix.size();
  }
  return {};
}

// Builds a key from the timestamp in hex and a hash of the content, so it changes when the text or
// the tool result does. Entries with equal time and hashed fields share a key, as ID and MessageID
// are not included. Hex digits and dashes all pass idChar, so the key can serve as a mark id.
std::string entryKey(const HistoryEntry& entry) {
  uint64_t h = 14695981039346656037ull;
  auto feed = [&](std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 1099511628211ull;
    }
  };
  // The zero byte keeps "ab" then "c" apart from "a" then "bc". Its length is given explicitly,
  // because a plain literal would be read as empty.
  auto sep = [&] { feed(std::string_view("\0", 1)); };
  feed(entry.Kind);
  sep();
  feed(entry.ToolName);
  sep();
  feed(entry.Text);
  sep();
  feed(entry.ToolResult);
  sep();
  if (entry.ShellCommand) feed(entry.ShellCommand->ID);
  sep();
  if (entry.ToolArgs) {
    // The map is sorted by key; each key and its exact JSON text.
    for (const auto& [key, value] : *entry.ToolArgs) {
      feed(key);
      feed("=");
      feed(value.text);
      feed(";");
    }
  }
  const int64_t ts = entry.Timestamp;
  // Time 255 gives "ff" and -255 gives "-ff". Negating as unsigned avoids overflow for the
  // smallest int64_t.
  const std::string time =
      ts < 0 ? fmt::format("-{:x}", static_cast<uint64_t>(0) - static_cast<uint64_t>(ts))
             : fmt::format("{:x}", ts);
  return fmt::format("{}-{:x}", time, h);
}

// Expects the chunks of one wrapped line, in order, and marks all but the first in place.
std::vector<std::string>& markChunks(std::string_view line, std::vector<std::string>& chunks) {
  const bool chrome = line.find(ChromeMark) != std::string_view::npos;
  // Runs from the last chunk down to index 1, so the chunk before is still unmarked when it is
  // read. With no chunk or just one the loop does not run.
  for (size_t i = chunks.size(); i-- > 1;) {
    const std::string prev = cellvane::StripEscapes(chunks[i - 1]);
    const std::string here = cellvane::StripEscapes(chunks[i]);
    const bool onSpace = prev.ends_with(' ') || here.starts_with(' ');
    std::string marks;
    if (chrome) marks += ChromeMark;
    // A space at either side of the break means it fell between words; otherwise a word was split.
    marks += onSpace ? WrapMark : SplitMark;
    chunks[i].insert(0, marks);
  }
  return chunks;
}

// Marks the rows of rendered that continue a row of source. If the source row is "hello big world"
// and the rendered rows are "hello big" and "world", the first leaves "world" as rest with a space
// dropped, so the second gets WrapMark. "abcdef" shown as "abc" and "def" gets SplitMark instead.
std::string markWraps(std::string_view rendered, std::string_view source) {
  std::vector<std::string> sourceRows;
  for (std::string_view row : splitLines(source)) sourceRows.push_back(rowText(row));
  size_t next = 0;
  std::string rest;
  bool spaced = false;
  std::string out;
  bool firstRow = true;
  for (std::string_view row : splitLines(rendered)) {
    if (!firstRow) out += '\n';
    firstRow = false;
    const std::string t = rowText(row);
    const std::string_view u = trimLeftSpaces(t);
    // The row's indent is ignored here, so a continuation inside a list or quote still matches.
    if (!rest.empty() && !u.empty() && std::string_view(rest).starts_with(u)) {
      out += spaced ? WrapMark : SplitMark;
      out += row;
      std::string_view after = std::string_view(rest).substr(u.size());
      const std::string_view trimmed = trimLeftSpaces(after);
      spaced = trimmed.size() != after.size();
      rest = std::string(trimmed);
      continue;
    }
    out += row;
    rest.clear();
    spaced = false;
    // Looks at most 16 source rows ahead. next moves only on a match, so a row without a
    // counterpart does not lose the place.
    for (size_t k = next; k < sourceRows.size() && k < next + 16; ++k) {
      const std::string& s = sourceRows[k];
      // An empty row matches only an empty source row; as a prefix it would match every one.
      if (s == t || (!t.empty() && s.starts_with(t))) {
        const std::string_view after = std::string_view(s).substr(t.size());
        const std::string_view trimmed = trimLeftSpaces(after);
        spaced = trimmed.size() != after.size();
        rest = std::string(trimmed);
        next = k + 1;
        break;
      }
    }
  }
  return out;
}

std::string rowText(std::string_view row) {
  std::string plain = cellvane::StripEscapes(row);
  const bool ascii = std::all_of(plain.begin(), plain.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 32 && u <= 126;
  });
  // The quote bar is not ASCII, so a row of printable ASCII has none to remove and skips the
  // column walk.
  if (ascii) return trimRightSpaces(std::move(plain));
  // The range covers the whole row, so its only effect is to leave out the quote bars' columns.
  auto [before, inside, after] = selectedRange(row, 0, INT32_MAX, quoteColumns(row));
  return trimRightSpaces(before + inside + after);
}

// Splits the plain text at columns from (included) and to (excluded). A cluster that straddles
// either edge goes inside whole: one on columns 2 and 3 is inside when from is 3. Clusters
// starting at a skipped column are dropped, but only within the range.
std::tuple<std::string, std::string, std::string> selectedRange(std::string_view row, int from,
                                                                int to, const std::set<int>& skip) {
  const std::string plain = cellvane::StripEscapes(row);
  std::string before, inside, after;
  int col = 0;
  for (std::string_view g : sys::Graphemes(plain)) {
    const int w = sys::ClusterWidth(g);
    // A cluster of zero width counts as one column for this test, yet does not advance col.
    const int end = col + std::max(w, 1);
    if (end <= from || col >= to) {
      (col < from ? before : after) += g;
    } else if (!skip.contains(col)) {
      inside += g;
    }
    col += w;
  }
  return {std::move(before), std::move(inside), std::move(after)};
}

std::string quoteBar() { return chrome::DecorInk() + "│ \x1b[0m"; }

// Searches for the bar with its styling, so a plain bar character in the text is not taken for a
// quote. Each bar covers two columns, itself and its space: two nested bars at the row's start
// give 0, 1, 2 and 3.
std::set<int> quoteColumns(std::string_view row) {
  std::set<int> out;
  const std::string bar = quoteBar();
  size_t at = 0;
  while ((at = row.find(bar, at)) != std::string_view::npos) {
    const int col = detail::visibleWidth(row.substr(0, at));
    out.insert(col);
    out.insert(col + 1);
    at += bar.size();
  }
  return out;
}

// Shortens the text and keeps the suffix whole while at least 12 columns remain for the text.
// Width 40 with a 10-column suffix leaves 30; width 20 leaves 10, so text and suffix are joined
// and cut together.
std::string fit(std::string_view text, std::string_view suffix, int width) {
  const int room = width - detail::visibleWidth(suffix);
  if (room < 12) {
    std::string whole = std::string(text) + std::string(suffix);
    return detail::cut(whole, std::max(width, 1), "…");
  }
  return detail::cut(text, room, "…") + std::string(suffix);
}

std::string stripPrivateMarks(std::string_view text) {
  static constexpr std::string_view prefix = "\x1b_veltra:";
  static constexpr std::string_view terminator = "\x1b\\";
  size_t at = text.find(prefix);
  if (at == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  while (at != std::string_view::npos) {
    out.append(text.substr(from, at - from));
    const size_t body = at + prefix.size();
    const size_t end = text.find(terminator, body);
    // The terminator itself begins with an escape byte, so the body is checked up to it. A body
    // holding another escape is no mark; scanning resumes right after the prefix, so a whole mark
    // further in is still found and removed.
    if (end != std::string_view::npos &&
        text.substr(body, end - body).find('\x1b') == std::string_view::npos) {
      from = end + terminator.size();
    } else {
      // Not a mark: the prefix stays as text and the scan goes on after it.
      out.append(prefix);
      from = body;
    }
    at = text.find(prefix, from);
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace veltra::transcript
