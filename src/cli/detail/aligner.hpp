// Column alignment for tab-separated text, as the session table uses it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::cli::detail {

// Lays out text whose cells end with a tab (or a vertical tab) and whose
// lines end with a line feed (or a form feed). A column is as wide as its
// widest cell plus the padding, at least the minimum width, and filled with
// spaces; the text after a line's last tab is its own and never padded.
// Widths count code points (an invalid byte counts as one). Columns are
// aligned over blocks of consecutive lines that have that cell: a line with
// fewer cells ends the block of every column it lacks, and a line with no
// tab at all, or a form feed, ends the whole table, so that lines after it
// align on their own.
class columnAligner {
 public:
  explicit columnAligner(int minWidth = 0, int padding = 2)
      : minWidth_(minWidth), padding_(padding) {
    lines_.emplace_back();
  }

  // Buffers text; a tab-free line or a form feed lays out what came before.
  void Write(std::string_view text);
  // Ends the last cell, lays out everything buffered and starts afresh.
  void Flush();
  // Everything laid out so far.
  const std::string& Output() const { return out_; }

 private:
  struct cell {
    size_t size = 0;  // bytes of text in buf_
    int width = 0;    // code points
  };
  using line = std::vector<cell>;

  void terminateCell();
  void layOut();
  size_t format(size_t pos, size_t line0, size_t line1);
  size_t writeLines(size_t pos, size_t line0, size_t line1);

  int minWidth_;
  int padding_;
  std::string buf_;  // the text of every buffered cell, in order
  cell current_;     // the cell being filled, its text at the end of buf_
  std::vector<line> lines_;
  std::vector<int> widths_;  // the widths of the columns being laid out
  std::string out_;
};

}  // namespace veltra::cli::detail
