// Cells in rows and grids: a Line, a Buffer of equal-length lines, a
// RenderBuffer that records which lines changed (for the renderer) and a
// ScreenBuffer, the drawing surface with a width method. Lines also turn
// into terminal text with the fewest SGR changes (Render) or plain text
// (String).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cellvane/cell.hpp"
#include "cellvane/geometry.hpp"

namespace veltra::cellvane {

// How text is measured in columns; escape sequences count as zero columns.
class WidthMethod {
 public:
  virtual ~WidthMethod() = default;
  virtual int StringWidth(std::string_view text) const = 0;
};

// Width method codes.
inline constexpr uint8_t WcWidth = 0;        // the sum of the code points' terminal widths
inline constexpr uint8_t GraphemeWidth = 1;  // the sum of the grapheme clusters' display widths

// The method of a code (any code other than GraphemeWidth is WcWidth).
const WidthMethod& WidthMethodFor(uint8_t code);

// A rectangle of cells; empty when Max.X <= Min.X or Max.Y <= Min.Y.
using Area = Rectangle;
inline Area Rect(int x, int y, int w, int h) { return {{x, y}, {x + w, y + h}}; }
inline bool AreaEmpty(const Area& a) { return a.Max.X <= a.Min.X || a.Max.Y <= a.Min.Y; }

// What drawing targets.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual Area Bounds() const = 0;
  // The cell at (x, y), or null outside.
  virtual const Cell* CellAt(int x, int y) const = 0;
  // Stores a copy of c (null: the blank cell).
  virtual void SetCell(int x, int y, const Cell* c) = 0;
  virtual const cellvane::WidthMethod& WidthMethod() const = 0;
  // SetCell with null at every position of the area inside the bounds, row
  // by row from the left; a screen may do it faster with the same result.
  virtual void BlankArea(Area area);
};

// Anything that can draw itself onto a screen within an area.
class Drawable {
 public:
  virtual ~Drawable() = default;
  virtual void Draw(Screen& screen, Area area) const = 0;
};

// One row; the index is the column. Set keeps a wide cell followed by its
// zero cells and never lets one reach past the end.
struct Line {
  std::vector<Cell> Cells;

  int Len() const { return static_cast<int>(Cells.size()); }
  // The cell at x, or null outside the line.
  const Cell* At(int x) const;
  Cell* At(int x);
  // Stores c (null: the blank cell) with the wide-cell rules.
  void Set(int x, const Cell* c);
  // The plain text, trailing blank cells left out.
  std::string String() const;
  // The row as terminal text; ends with no style and no link open.
  std::string Render() const;
  void RenderTo(std::string& out) const;
};

using Lines = std::vector<Line>;

// Every line's String joined with "\n".
std::string LinesString(const Lines& lines);
// Every line's Render joined with "\n".
std::string LinesRender(const Lines& lines);
// Trailing spaces removed from every line, a final "\r" kept.
std::string TrimTrailingSpaces(std::string_view text);

// A grid of equal-length lines. Positions outside are ignored by the
// operations that store and read as absent by those that read.
class Buffer : public Drawable {
 public:
  cellvane::Lines Lines;

  std::string String() const { return LinesString(Lines); }
  std::string Render() const { return LinesRender(Lines); }
  // Line y, or an empty line outside the buffer.
  const cellvane::Line& Line(int y) const;
  const Cell* CellAt(int x, int y) const;
  void SetCell(int x, int y, const Cell* c);
  int Height() const { return static_cast<int>(Lines.size()); }
  int Width() const { return Lines.empty() ? 0 : Lines.front().Len(); }
  Area Bounds() const { return {{0, 0}, {Width(), Height()}}; }

  void Resize(int width, int height);
  void Fill(const Cell* c) { FillArea(c, Bounds()); }
  void FillArea(const Cell* c, Area area);
  // Every cell becomes the blank cell, without the wide-cell rules.
  void Clear();
  void ClearArea(Area area) { FillArea(nullptr, area); }
  Buffer Clone() const;
  // Null when a non-empty area is not inside the buffer.
  std::optional<Buffer> CloneArea(Area area) const;
  void Draw(Screen& screen, Area area) const override;

  void InsertLine(int y, int n, const Cell* c) { InsertLineArea(y, n, c, Bounds()); }
  void InsertLineArea(int y, int n, const Cell* c, Area area);
  void DeleteLine(int y, int n, const Cell* c) { DeleteLineArea(y, n, c, Bounds()); }
  void DeleteLineArea(int y, int n, const Cell* c, Area area);
  void InsertCell(int x, int y, int n, const Cell* c) { InsertCellArea(x, y, n, c, Bounds()); }
  void InsertCellArea(int x, int y, int n, const Cell* c, Area area);
  void DeleteCell(int x, int y, int n, const Cell* c) { DeleteCellArea(x, y, n, c, Bounds()); }
  void DeleteCellArea(int x, int y, int n, const Cell* c, Area area);
};

// A buffer of width columns and height rows of blank cells (negative sizes
// count as 0).
Buffer NewBuffer(int width, int height);

// The change record of one line: the smallest marked column and the largest
// column-plus-count marked.
struct LineData {
  int FirstCell = 0;
  int LastCell = 0;
  int oldIndex = 0;
};

// A buffer that records which lines changed. A line counts as changed when
// its entry is present and not the pair -1, -1.
class RenderBuffer : public Drawable {
 public:
  cellvane::Buffer Buffer;
  std::vector<std::optional<LineData>> Touched;

  void TouchLine(int x, int y, int n);
  void Touch(int x, int y) { TouchLine(x, y, 0); }
  int TouchedLines() const;

  // Reading, forwarded to the buffer; no marks.
  std::string String() const { return Buffer.String(); }
  std::string Render() const { return Buffer.Render(); }
  const cellvane::Line& Line(int y) const { return Buffer.Line(y); }
  const Cell* CellAt(int x, int y) const { return Buffer.CellAt(x, y); }
  int Height() const { return Buffer.Height(); }
  int Width() const { return Buffer.Width(); }
  Area Bounds() const { return Buffer.Bounds(); }
  cellvane::Buffer Clone() const { return Buffer.Clone(); }
  std::optional<cellvane::Buffer> CloneArea(Area area) const { return Buffer.CloneArea(area); }
  void Draw(Screen& screen, Area area) const override { Buffer.Draw(screen, area); }

  // Changing: the buffer operation, then its marks.
  void SetCell(int x, int y, const Cell* c);
  // SetCell(x, y, null) at every position of the area, row by row from the
  // left: the same cells and marks, without storing over cells already blank.
  void BlankArea(Area area);
  void Resize(int width, int height);
  void Clear();
  void ClearArea(Area area);
  void Fill(const Cell* c) { FillArea(c, Bounds()); }
  void FillArea(const Cell* c, Area area);
  void InsertLine(int y, int n, const Cell* c) { InsertLineArea(y, n, c, Bounds()); }
  void InsertLineArea(int y, int n, const Cell* c, Area area);
  void DeleteLine(int y, int n, const Cell* c) { DeleteLineArea(y, n, c, Bounds()); }
  void DeleteLineArea(int y, int n, const Cell* c, Area area);
  void InsertCell(int x, int y, int n, const Cell* c) { InsertCellArea(x, y, n, c, Bounds()); }
  void InsertCellArea(int x, int y, int n, const Cell* c, Area area);
  void DeleteCell(int x, int y, int n, const Cell* c) { DeleteCellArea(x, y, n, c, Bounds()); }
  void DeleteCellArea(int x, int y, int n, const Cell* c, Area area);
};

// A render buffer over NewBuffer(width, height), one null mark per line.
RenderBuffer NewRenderBuffer(int width, int height);

// The layer's drawing surface: a render buffer with a width method code.
class ScreenBuffer : public Screen, public Drawable {
 public:
  cellvane::RenderBuffer RenderBuffer;
  uint8_t Method = WcWidth;

  Area Bounds() const override { return RenderBuffer.Bounds(); }
  const Cell* CellAt(int x, int y) const override { return RenderBuffer.CellAt(x, y); }
  void SetCell(int x, int y, const Cell* c) override { RenderBuffer.SetCell(x, y, c); }
  const cellvane::WidthMethod& WidthMethod() const override { return WidthMethodFor(Method); }
  void BlankArea(Area area) override { RenderBuffer.BlankArea(area); }
  void Draw(Screen& screen, Area area) const override { RenderBuffer.Draw(screen, area); }

  std::string String() const { return RenderBuffer.String(); }
  std::string Render() const { return RenderBuffer.Render(); }
  int Height() const { return RenderBuffer.Height(); }
  int Width() const { return RenderBuffer.Width(); }
  void Resize(int width, int height) { RenderBuffer.Resize(width, height); }
  void Clear() { RenderBuffer.Clear(); }
  void ClearArea(Area area) { RenderBuffer.ClearArea(area); }
  void Fill(const Cell* c) { RenderBuffer.Fill(c); }
  void FillArea(const Cell* c, Area area) { RenderBuffer.FillArea(c, area); }
};

ScreenBuffer NewScreenBuffer(int width, int height);

}  // namespace veltra::cellvane
