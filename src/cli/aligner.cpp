#include "cli/detail/aligner.hpp"

#include <algorithm>

#include "platform/utf8.hpp"

namespace veltra::cli::detail {

namespace {

// Code points in s, every byte that starts no valid sequence counting as one.
int runeCount(std::string_view s) {
  int n = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    size_t len = *p < 0x80 ? 1 : UTF8SequenceLength(p, end);
    p += len == 0 ? 1 : len;
    ++n;
  }
  return n;
}

}  // namespace

void columnAligner::Write(std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch != '\t' && ch != '\v' && ch != '\n' && ch != '\f') continue;
    std::string_view piece = text.substr(start, i - start);
    buf_.append(piece);
    current_.size += piece.size();
    current_.width += runeCount(piece);
    start = i + 1;
    terminateCell();
    if (ch == '\n' || ch == '\f') {
      size_t cells = lines_.back().size();
      lines_.emplace_back();
      // The last cell of a line takes no part in the layout, so a line of
      // one cell cannot change how the following lines align: what came
      // before it can be laid out now.
      if (ch == '\f' || cells == 1) layOut();
    }
  }
  std::string_view rest = text.substr(start);
  buf_.append(rest);
  current_.size += rest.size();
  current_.width += runeCount(rest);
}

void columnAligner::Flush() {
  if (current_.size > 0) terminateCell();
  layOut();
}

void columnAligner::terminateCell() {
  lines_.back().push_back(current_);
  current_ = cell{};
}

void columnAligner::layOut() {
  format(0, 0, lines_.size());
  buf_.clear();
  current_ = cell{};
  lines_.clear();
  lines_.emplace_back();
  widths_.clear();
}

// Lays out lines [line0, line1) whose columns left of widths_.size() have
// their widths: every block of lines that has a cell in the next column gets
// that column's width, then its own columns further right.
size_t columnAligner::format(size_t pos, size_t line0, size_t line1) {
  const size_t column = widths_.size();
  for (size_t here = line0; here < line1; ++here) {
    if (column + 1 >= lines_[here].size()) continue;
    pos = writeLines(pos, line0, here);
    line0 = here;
    int width = minWidth_;
    for (; here < line1; ++here) {
      const line& l = lines_[here];
      if (column + 1 >= l.size()) break;
      width = std::max(width, l[column].width + padding_);
    }
    widths_.push_back(width);
    pos = format(pos, line0, here);
    widths_.pop_back();
    // here names the line that ended the block, which lacks this column:
    // stepping past it skips nothing.
    line0 = here;
  }
  return writeLines(pos, line0, line1);
}

size_t columnAligner::writeLines(size_t pos, size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; ++i) {
    const line& l = lines_[i];
    for (size_t j = 0; j < l.size(); ++j) {
      const cell& c = l[j];
      out_.append(buf_, pos, c.size);
      pos += c.size;
      if (j < widths_.size() && widths_[j] > c.width) {
        out_.append(static_cast<size_t>(widths_[j] - c.width), ' ');
      }
    }
    // The last buffered line has no line feed of its own.
    if (i + 1 < lines_.size()) out_.push_back('\n');
  }
  return pos;
}

}  // namespace veltra::cli::detail
