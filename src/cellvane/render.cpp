// Frames: bringing the terminal in line with a buffer (Render), clearing the
// screen or the inline area, printing lines above an inline area, and handing
// the accumulated output to the writer (Flush).
#include <algorithm>
#include <string>
#include <string_view>

#include "cellvane/detail/sequences.hpp"
#include "cellvane/renderer.hpp"

namespace veltra::cellvane {

namespace {

// A cell that an erase with it as the pen leaves looking the same: a plain
// space without underline, reverse, conceal, strikethrough or a link (its
// colours do not matter).
bool erasesClean(const Cell& c) {
  if (c.Content != " " || c.Width != 1) return false;
  if (c.Style) {
    if (c.Style->Underline != UnderlineNone) return false;
    if (c.Style->Attrs & (AttrReverse | AttrConceal | AttrStrikethrough)) return false;
  }
  return LinkIsZero(c.Link.get());
}

bool changed(const std::optional<LineData>& mark) {
  return mark && (mark->FirstCell != -1 || mark->LastCell != -1);
}

// Whether the first width cells of row are all present and equal to pen.
bool allPen(const Line& row, int width, const Cell& pen) {
  if (row.Len() < width) return false;
  for (int x = 0; x < width; x++) {
    if (!CellEqual(row.Cells[static_cast<size_t>(x)], &pen)) return false;
  }
  return true;
}

}  // namespace

void TerminalRenderer::Resize(int width, int height) {
  if (tabs_ && width >= 0) tabs_->Resize(width);
  if (width > 0 && height > 0) {
    termResized_ = termResized_ || (termW_ > 0 && (width != termW_ || height != termH_));
    termW_ = width;
    termH_ = height;
  }
  if (!flags_.Contains(ModeRelativeCursor)) cur_.pos = {-1, -1};
}

void TerminalRenderer::MoveTo(int x, int y) { move(nullptr, x, y); }

void TerminalRenderer::Redraw(RenderBuffer& buffer) {
  clear_ = true;
  Render(buffer);
}

void TerminalRenderer::Render(RenderBuffer& buffer) {
  const int marks = buffer.TouchedLines();
  if (!clear_ && !termResized_ && marks == 0) return;

  const int newW = buffer.Width();
  const int newH = buffer.Height();
  if (static_cast<int>(buffer.Touched.size()) < newH) {
    buffer.Touched.resize(static_cast<size_t>(newH));
  }
  // Before the first frame the terminal is taken to be blank.
  if (!curbuf_ || curbuf_->Width() <= 0 || curbuf_->Height() <= 0) {
    curbuf_ = NewRenderBuffer(newW, newH);
  }
  const int oldH = curbuf_->Height();
  damaged_.assign(static_cast<size_t>(newH), false);

  const auto [sizeChanged, inlineResized] = reconcileSize(buffer);
  const bool fullscreen = flags_.Contains(ModeFullscreen);

  // A shrinking inline area leaves rows below it that must not stay behind.
  if (!clear_ && !fullscreen && cur_.pos.X >= 0 && cur_.pos.Y >= 0 && oldH > newH) {
    move(&buffer, 0, newH);
    clearToBottom(BlankCell());
  }

  if (sizeChanged) curbuf_->Resize(newW, newH);

  if (clear_) {
    clearUpdate(buffer);
    clear_ = false;
  } else if (marks > 0 || inlineResized) {
    // Scrolling moves the terminal's rows below a frame shorter than the
    // terminal, rows the renderer knows nothing of.
    if (fullscreen && flags_.Contains(ModeScrollOptim) && bottomIsTerminals(buffer)) {
      scrollOptimize(buffer);
    }
    const int blankFrom = clearBottom(buffer, newH);
    for (int i = 0; i < blankFrom; i++) {
      const size_t r = static_cast<size_t>(i);
      if (inlineResized || damaged_[r] || changed(buffer.Touched[r])) {
        paintLine(buffer, i, inlineResized);
      }
    }
  }

  // The cursor rests at the bottom of a resized inline area.
  if (!fullscreen && sizeChanged) move(&buffer, 0, std::max(newH - 1, 0));

  if (static_cast<int>(buffer.Touched.size()) < newH) {
    buffer.Touched.resize(static_cast<size_t>(newH));
  }
  for (auto& mark : buffer.Touched) {
    if (!mark) mark.emplace();
    mark->FirstCell = -1;
    mark->LastCell = -1;
  }

  updatePen(nullptr);
}

std::pair<bool, bool> TerminalRenderer::reconcileSize(const RenderBuffer& buffer) {
  const bool fullscreen = flags_.Contains(ModeFullscreen);
  const bool sizeChanged =
      buffer.Width() != curbuf_->Width() || buffer.Height() != curbuf_->Height();
  bool inlineResized = false;
  if (termResized_) {
    if (fullscreen) clear_ = true;
    termResized_ = false;
    inlineResized = !fullscreen;
  }
  if (sizeChanged) {
    oldhash_.clear();
    newhash_.clear();
    if (fullscreen) clear_ = true;
    // Every row of the new size is damaged, which covers the rows that last
    // drifted when an inline area changes width.
    std::fill(damaged_.begin(), damaged_.end(), true);
  }
  return {sizeChanged, inlineResized};
}

void TerminalRenderer::clearUpdate(const RenderBuffer& buffer) {
  const Cell pen = cur_.cell;
  int total;
  if (flags_.Contains(ModeFullscreen)) {
    clearScreen(pen);
    total = std::max(curbuf_->Height(), buffer.Height());
  } else {
    move(&buffer, 0, 0);
    clearToBottom(pen);
    total = buffer.Height();
  }
  const int blankFrom = std::min(clearBottom(buffer, total), buffer.Height());
  for (int i = 0; i < blankFrom; i++) paintLine(buffer, i, false);
}

void TerminalRenderer::clearScreen(const Cell& cell) {
  const Cell pen = cell;  // cell may be the pen itself, which updatePen replaces
  updatePen(&pen);
  buf_ += "\x1b[H";
  buf_ += seq::ED2;
  cur_.pos = {0, 0};
  atPhantom_ = false;
  curbuf_->Fill(&pen);
}

void TerminalRenderer::clearToBottom(const Cell& cell) {
  const Cell pen = cell;
  updatePen(&pen);
  buf_ += seq::ED;
  const int x = std::max(cur_.pos.X, 0);
  const int y = std::max(cur_.pos.Y, 0);
  const int w = curbuf_->Width();
  const int h = curbuf_->Height();
  // The erase leaves the pen's colours behind, so the copy holds the pen cell
  // (the blank cell whenever the pen is the default one).
  curbuf_->FillArea(&pen, Rect(x, y, w - x, 1));
  curbuf_->FillArea(&pen, Rect(0, y + 1, w, h - y - 1));
}

void TerminalRenderer::clearBelow(const RenderBuffer& buffer, const Cell& cell, int row) {
  const Cell pen = cell;
  move(&buffer, 0, row);
  clearToBottom(pen);
}

int TerminalRenderer::clearBottom(const RenderBuffer& buffer, int total) {
  if (total <= 0) return 0;
  const Cell pen = cur_.cell;
  if (!erasesClean(pen)) return total;
  const int width = std::min(curbuf_->Width(), buffer.Width());
  int top = total;
  for (int y = total - 1; y >= 0; y--) {
    if (!allPen(buffer.Line(y), width, pen)) break;
    if (!allPen(curbuf_->Line(y), width, pen)) top = y;
  }
  if (top >= total) return total;
  move(&buffer, 0, top);
  clearToBottom(pen);
  if (!oldhash_.empty() && !newhash_.empty()) {
    const size_t end = std::min({oldhash_.size(), newhash_.size(), buffer.Buffer.Lines.size()});
    for (size_t r = static_cast<size_t>(top); r < end; r++) oldhash_[r] = newhash_[r];
  }
  return top;
}

void TerminalRenderer::PrependString(RenderBuffer& buffer, std::string_view text) {
  if (text.empty()) return;
  // The rows a line takes cannot be counted without a width; the terminal
  // wraps it at its own margin, past a frame kept narrower than it.
  if (buffer.Width() <= 0) return;
  const int width = std::max(buffer.Width(), termW_);
  move(&buffer, 0, std::max(buffer.Height() - 1, 0));

  int rows = 0;
  for (std::string_view rest = text;;) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    const int w = widthMethod().StringWidth(line);
    // A line of no width (empty, or only control sequences) still takes its row.
    rows += w <= 0 ? 1 : (w + width - 1) / width;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }

  buf_.append(static_cast<size_t>(rows), '\n');
  cur_.pos.Y += rows;
  moveCursor(&buffer, 0, 0, false);
  seq::IL(buf_, rows);
  for (std::string_view rest = text;;) {
    const size_t nl = rest.find('\n');
    buf_ += rest.substr(0, nl);
    buf_ += "\r\n";
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
}

Error TerminalRenderer::Flush() {
  if (buf_.empty()) return {};
  // The trace carries the size only: the bytes are the screen's content.
  logf(logger_.get(), "output: {} bytes", buf_.size());
  Error err = w_->Write(buf_);
  if (err) {
    // Part of the frame may have reached the terminal, in any state: a wrap
    // or insert mode switched, a scrolling region set, a pen or link open,
    // the cursor anywhere. The next frame starts from modes put back, the
    // default pen and a cleared screen, at an unknown position.
    const bool link = buf_.find("\x1b]8;") != std::string::npos;
    buf_.clear();
    buf_ += seq::InsertOff;
    buf_ += seq::AutowrapOn;
    if (flags_.Contains(ModeFullscreen) && termH_ > 0) seq::DECSTBM(buf_, 1, termH_);
    if (profile_ != ColorProfile::NoTTY) buf_ += "\x1b[m";
    // Only a terminal that was sent a link is sent its end: a console that
    // does not know OSC 8 would print it.
    if (link) buf_ += "\x1b]8;;\x07";
    cur_.cell = BlankCell();
    cur_.pos = {-1, -1};
    atPhantom_ = false;
    clear_ = true;
  } else {
    buf_.clear();
  }
  return err;
}

}  // namespace veltra::cellvane
