// The diffing terminal renderer: brings the terminal in line with a cell
// buffer with the fewest practical bytes. It keeps its own copy of what the
// terminal shows, the terminal's believed cursor and pen, and a capability
// set derived from TERM; each frame's output is accumulated and written by
// Flush in one go. Not safe for concurrent use: the caller serialises every
// call.
//
// Calling order: construct, apply the settings, Resize with the terminal's
// size, then per frame Render followed by Flush. EnterAltScreen,
// ExitAltScreen, Erase, PrependString and MoveTo go out with the next Flush.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cellvane/buffer.hpp"
#include "cellvane/cell.hpp"
#include "cellvane/color_profile.hpp"
#include "cellvane/geometry.hpp"
#include "cellvane/logger.hpp"
#include "cellvane/tab_stops.hpp"
#include "platform/error.hpp"

namespace veltra::cellvane {

// Where Flush writes. Write must take all of bytes or fail.
class OutputWriter {
 public:
  virtual ~OutputWriter() = default;
  virtual Error Write(std::string_view bytes) = 0;
  // The descriptor behind the writer, or -1 (colour-profile detection asks).
  virtual int Fd() const { return -1; }
};

// A writer over a descriptor (not owned) that writes everything: partial
// writes are continued, EINTR retried and EAGAIN waited out with poll.
std::unique_ptr<OutputWriter> NewFdWriter(int fd);

// Opens "/dev/tty" for reading and writing: the input and the output are the
// same descriptor (returned twice by the caller's choice of use).
Result<int> OpenTTY();

// Mode bits, kept in a ModeSet.
inline constexpr uint64_t ModeRelativeCursor = 1;
inline constexpr uint64_t ModeFullscreen = 2;
inline constexpr uint64_t ModeMapNewline = 4;
inline constexpr uint64_t ModeScrollOptim = 8;
inline constexpr uint64_t ModeGraphemeWidth = 16;

// Capability bits, kept in a CapabilitySet.
inline constexpr uint64_t CapVPA = 1;
inline constexpr uint64_t CapHPA = 2;
inline constexpr uint64_t CapCHA = 4;
inline constexpr uint64_t CapCBT = 16;
inline constexpr uint64_t CapREP = 32;
inline constexpr uint64_t CapECH = 64;
inline constexpr uint64_t CapICH = 128;
inline constexpr uint64_t CapSD = 256;
inline constexpr uint64_t CapSU = 512;
inline constexpr uint64_t CapHardTabs = 1024;
inline constexpr uint64_t CapBackspace = 2048;

// A 64-bit set with the three operations the renderer uses.
struct BitSet64 {
  uint64_t bits = 0;
  void Set(uint64_t b) { bits |= b; }
  void Reset(uint64_t b) { bits &= ~b; }
  bool Contains(uint64_t b) const { return (bits & b) == b; }
  bool Empty() const { return bits == 0; }
};
using ModeSet = BitSet64;
using CapabilitySet = BitSet64;

// The capabilities of a terminal name.
CapabilitySet xtermCaps(std::string_view term);

class TerminalRenderer {
 public:
  // A renderer writing to w (not owned; it must outlive the renderer) for the
  // terminal described by env (TERM; the colour profile is detected from w
  // and env).
  TerminalRenderer(OutputWriter& w, const Environ& env);
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  // Settings.
  void SetLogger(std::shared_ptr<Logger> logger) { logger_ = std::move(logger); }
  void SetColorProfile(ColorProfile p) { profile_ = p; }
  ColorProfile Profile() const { return profile_; }
  void SetWidthMethod(uint8_t method) { method_ = method; }
  void SetScrollOptim(bool on);
  void SetMapNewline(bool on);
  void SetFullscreen(bool on);
  void SetRelativeCursor(bool on);
  bool Fullscreen() const { return flags_.Contains(ModeFullscreen); }
  void SetGraphemeWidth(bool on);
  void SetBackspace(bool on);
  void SetTabStops(int width);
  CapabilitySet Capabilities() const { return caps_; }
  ModeSet Flags() const { return flags_; }

  // Cursor and screen state.
  cellvane::Position Position() const { return cur_.pos; }
  void SetPosition(int x, int y) { cur_.pos = {x, y}; }
  void SaveCursor() { saved_ = cur_; }
  void RestoreCursor() { cur_ = saved_; }
  void EnterAltScreen();
  void ExitAltScreen();
  void Erase() { clear_ = true; }

  // Raw output for sequences the caller emits itself.
  size_t Write(std::string_view bytes);
  size_t WriteString(std::string_view text) { return Write(text); }
  size_t Buffered() const { return buf_.size(); }

  // The terminal's new size.
  void Resize(int width, int height);
  // Moves the terminal's cursor with the cheapest sequence.
  void MoveTo(int x, int y);

  // Frames.
  void Render(RenderBuffer& buffer);
  void Redraw(RenderBuffer& buffer);
  // In inline placement, prints text lines above the area.
  void PrependString(RenderBuffer& buffer, std::string_view text);
  // Writes the waiting bytes in one write. On an error the bytes are
  // dropped and the next frame repaints everything, since the terminal no
  // longer matches what the renderer believes it shows.
  Error Flush();

 private:
  struct cursor {
    Cell cell = BlankCell();  // the pen: " ", width 1, the style and link last written
    cellvane::Position pos{-1, -1};
  };
  // One record of a scroll detection's hash table.
  struct hashmap {
    uint64_t value = 0;  // 0 marks an empty record
    int oldcount = 0, newcount = 0;
    int oldindex = 0, newindex = 0;
  };

  // Frames (render.cpp).
  std::pair<bool, bool> reconcileSize(const RenderBuffer& buffer);
  void clearUpdate(const RenderBuffer& buffer);
  void clearScreen(const Cell& cell);
  void clearToBottom(const Cell& cell);
  void clearBelow(const RenderBuffer& buffer, const Cell& cell, int row);
  int clearBottom(const RenderBuffer& buffer, int total);

  // Cursor movement (cursor.cpp).
  void move(const RenderBuffer* buffer, int x, int y);
  void moveCursor(const RenderBuffer* buffer, int x, int y, bool overwrite);
  friend std::string moveCursor(const TerminalRenderer& r, const RenderBuffer* buffer, int x, int y,
                                bool overwrite);
  friend std::string relativeCursorMove(const TerminalRenderer& r, const RenderBuffer* buffer,
                                        int fx, int fy, int tx, int ty, bool overwrite,
                                        bool useTabs, bool useBackspace);

  // Line painting (paint.cpp). A null cell is an absent one.
  void updatePen(const Cell* cell);
  void putCell(const RenderBuffer& buffer, const Cell* cell);
  void putAttrCell(const RenderBuffer& buffer, const Cell* cell);
  void putCellLR(const RenderBuffer& buffer, const Cell* cell);
  bool emitRange(const RenderBuffer& buffer, std::span<const Cell> cells, int count);
  bool putRange(const RenderBuffer& buffer, const Line& oldLine, const Line& newLine, int row,
                int first, int last);
  void clearToEnd(const RenderBuffer& buffer, const Cell* blank, bool force);
  void insertCells(const RenderBuffer& buffer, std::span<const Cell> cells, int count);
  void deleteCells(int count);
  static bool lineHasDrift(uint8_t method, const Line& line);
  void paintLine(const RenderBuffer& buffer, int row, bool forceRepaint);
  void repaintLine(const RenderBuffer& buffer, int row);
  void transformLine(const RenderBuffer& buffer, int row);
  void reanchorWideLine(const RenderBuffer& buffer);

  // Scroll optimisation (scroll.cpp).
  void scrollOptimize(const RenderBuffer& buffer);
  void updateHashmap(const RenderBuffer& buffer);
  void growHunks(const RenderBuffer& buffer);
  bool costEffective(const RenderBuffer& buffer, int from, int to, bool blank) const;
  int updateCost(const Line* oldRow, const Line* newRow) const;
  int updateCostBlank(const Line* newRow) const;
  uint64_t hash(const Line* row) const;
  bool scrolln(const RenderBuffer& buffer, int n, int top, int bottom, int last);
  bool scrollUp(const RenderBuffer& buffer, int n, int top, int bottom, int regionTop,
                int regionBottom);
  bool scrollDown(const RenderBuffer& buffer, int n, int top, int bottom, int regionTop,
                  int regionBottom);
  bool scrollIdl(const RenderBuffer& buffer, int n, int deleteRow, int insertRow);
  static void scrollBuffer(RenderBuffer& b, int n, int top, int bottom, const Cell& pen);
  void scrollOldhash(int n, int top, int bottom);

  // The width of the frame being drawn and the pen's tests.
  int frameWidth(const RenderBuffer& buffer) const { return buffer.Width(); }
  // Whether the frame's right edge is the terminal's right margin, where a
  // written last column leaves a pending wrap. A frame kept narrower than
  // the terminal (its caller bounds what it draws) ends inside the
  // terminal: the cursor simply moves on, and cells inserted there would
  // push the row out past the frame.
  bool edgeIsMargin(const RenderBuffer& buffer) const {
    return termW_ <= 0 || buffer.Width() >= termW_;
  }
  // Whether the frame's last row is the terminal's last row.
  bool bottomIsTerminals(const RenderBuffer& buffer) const {
    return termH_ <= 0 || buffer.Height() >= termH_;
  }
  const cellvane::WidthMethod& widthMethod() const { return WidthMethodFor(method_); }

  OutputWriter* w_;
  std::string buf_;
  std::optional<RenderBuffer> curbuf_;
  std::optional<TabStops> tabs_;
  uint64_t hashSeed_ = 0;
  std::vector<uint64_t> oldhash_, newhash_;  // empty: not computed
  std::vector<hashmap> hashtab_;
  std::vector<int> oldnum_;
  cursor cur_;
  cursor saved_;
  ModeSet flags_;
  uint8_t method_ = WcWidth;
  std::string term_;
  bool clear_ = false;
  CapabilitySet caps_;
  bool atPhantom_ = false;
  bool noWrapLine_ = false;
  std::vector<bool> driftRows_;
  int termW_ = 0, termH_ = 0;
  bool termResized_ = false;
  std::vector<bool> damaged_;
  std::shared_ptr<Logger> logger_;
  ColorProfile profile_ = ColorProfile::TrueColor;

  friend class rendererProbe;  // tests read the believed state
};

inline std::unique_ptr<TerminalRenderer> NewTerminalRenderer(OutputWriter& w, const Environ& env) {
  return std::make_unique<TerminalRenderer>(w, env);
}

}  // namespace veltra::cellvane
