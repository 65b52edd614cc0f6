// The rasteriser's text side on arbitrary input: its command line read as
// the program reads it, and a text highlighted with one of the bundled
// grammars (or none), split into lines, wrapped into rows and paginated.
// Checks what must hold of any text: lines are the text's own bytes without
// their line ends, spans ascend without overlapping inside the text, no
// cell passes the row's width, a row continues only its line, and pages
// cover every row in order, none longer than asked and none breaking inside
// a line that would fit on a page.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/highlight.hpp"
#include "render/layout.hpp"
#include "render/options.hpp"
#include "render/text.hpp"

namespace {

using namespace veltra;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The words of the program's command line, one a line.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    out.emplace_back(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  }
  return out;
}

void options(std::string_view text) {
  auto parsed = render::ParseArguments(words(text));
  if (!parsed.ok()) {
    check(!parsed.error().Message().empty());
    return;
  }
  static_cast<void>(render::ChooseMode(*parsed));
  if (parsed->input) static_cast<void>(render::DetectLanguage(*parsed->input));
  // The modes that look at the file itself are left out: no file is read.
  if ((parsed->fit || parsed->compact) && !parsed->compactDir) return;
  static_cast<void>(render::ValidateOptions(*parsed));
}

void layout(std::string_view text, const std::optional<std::string>& language, uint64_t columns,
            uint64_t tabWidth, uint64_t maxRows) {
  const render::Highlight highlight = render::HighlightText(text, language, render::GitHubLight());
  uint32_t last = 0;
  for (const render::StyledSpan& s : highlight.spans) {
    check(s.start < s.end && s.end <= text.size() && s.start >= last);
    last = s.end;
  }

  const std::vector<render::LineRef> lines = render::SplitLines(text);
  uint64_t next = 0;
  for (const render::LineRef& line : lines) {
    check(line.offset == next && line.offset + line.text.size() <= text.size());
    check(text.substr(line.offset, line.text.size()) == line.text);
    check(line.text.find('\n') == std::string_view::npos);
    next = line.offset + line.text.size();
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size()) ++next;  // the line feed
  }

  const std::vector<render::TextRow> rows =
      render::WrapLines(lines, 1, highlight, columns, tabWidth);
  std::vector<size_t> rowsOfLine(lines.size() + 2, 0);
  for (size_t i = 0; i < rows.size(); ++i) {
    const render::TextRow& row = rows[i];
    check(row.line >= 1 && row.line <= lines.size());
    check(row.continued == (i > 0 && rows[i - 1].line == row.line));
    if (i > 0) check(row.line == rows[i - 1].line || row.line == rows[i - 1].line + 1);
    for (const render::TextCell& cell : row.cells) check(cell.column < columns);
    ++rowsOfLine[row.line];
  }

  const std::vector<render::PageRange> pages = render::Paginate(rows, maxRows);
  size_t at = 0;
  for (const render::PageRange& page : pages) {
    check(page.start == at && page.start < page.end && page.end - page.start <= maxRows);
    if (page.start > 0 && rows[page.start].continued) {
      check(rowsOfLine[rows[page.start].line] > maxRows);
    }
    at = page.end;
  }
  check(at == rows.size());
  for (uint64_t line : {uint64_t{1}, static_cast<uint64_t>(lines.size() / 2 + 1)}) {
    const size_t first = render::FirstRowForLine(rows, line);
    check(first == rows.size() || rows[first].line >= line);
    check(first == 0 || rows[first - 1].line < line);
  }

  const std::string lossy = render::LossyUTF8(text);
  check(render::LossyUTF8(lossy) == lossy);
  check(!render::DebugQuote(text).empty());
}

}  // namespace

// The first four bytes choose the grammar (or none), the row width, the tab width and
// the page length; what follows up to a NUL byte is the command line, the
// rest the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 8192) return 0;
  const auto grammars = render::BuiltinGrammars();
  std::optional<std::string> language;
  // Half the byte's values take no language: a grammar's highlighting is
  // slow under the sanitizers, the layout after it is not.
  if (const size_t g = data[0] % (2 * grammars.size() + 2); g < grammars.size()) {
    language = std::string(grammars[g].name);
  } else if (g == grammars.size()) {
    language = "no-such-language";
  }
  const uint64_t columns = data[1] % 100 + 1;
  const uint64_t tabWidth = data[2] % 12 + 1;
  const uint64_t maxRows = data[3] % 40 + 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);
  const size_t nul = rest.find('\0');
  if (nul != std::string_view::npos) {
    options(rest.substr(0, nul));
    rest.remove_prefix(nul + 1);
  }
  layout(rest, language, columns, tabWidth, maxRows);
  return 0;
}
