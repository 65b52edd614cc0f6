// Test access to a TerminalRenderer's private state and internal operations
// (the renderer names rendererProbe its friend), and an output writer that
// records what Flush hands it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cellvane/renderer.hpp"

namespace veltra::cellvane {

// Records every write; fails with `fail` (then clears it) when it is set.
class RecordingWriter : public OutputWriter {
 public:
  // A failing write still counts in calls but adds nothing to written.
  Error Write(std::string_view bytes) override {
    ++calls;
    if (fail) {
      // The exchange leaves fail empty, so one setting fails one write and the next succeeds.
      Error err = std::exchange(fail, Error());
      return err;
    }
    written.append(bytes);
    return {};
  }
  // There is no descriptor behind this writer, and -1 says so.
  int Fd() const override { return -1; }

  std::string written;
  int calls = 0;
  Error fail;
};

// Forwards to the renderer's private members. The state accessors return references, so a test can
// put the renderer into a chosen state, run one internal step and look at the result without going
// through a whole frame. Nothing is checked or kept in step here: a test that changes one field
// must change the related ones itself.
class rendererProbe {
 public:
  // The renderer is not owned and must outlive the probe.
  explicit rendererProbe(TerminalRenderer& r) : r_(r) {}

  // The waiting output, taken out of the renderer.
  std::string Take() { return std::exchange(r_.buf_, std::string()); }
  // The same buffer that Take empties; looking at it here leaves the output waiting.
  std::string& Output() { return r_.buf_; }

  // Believed state.
  Cell& Pen() { return r_.cur_.cell; }
  cellvane::Position& Pos() { return r_.cur_.pos; }
  Cell& SavedPen() { return r_.saved_.cell; }
  cellvane::Position& SavedPos() { return r_.saved_.pos; }
  // The optional itself, so a test can see that there is no buffer, drop it or put one in.
  std::optional<RenderBuffer>& Curbuf() { return r_.curbuf_; }
  std::optional<TabStops>& Tabs() { return r_.tabs_; }
  bool& Clear() { return r_.clear_; }
  bool& AtPhantom() { return r_.atPhantom_; }
  bool& NoWrapLine() { return r_.noWrapLine_; }
  // Elements of a vector<bool> are proxies: auto flag = DriftRows()[2] still refers to the
  // renderer's flag and is not a copy.
  std::vector<bool>& DriftRows() { return r_.driftRows_; }
  std::vector<bool>& Damaged() { return r_.damaged_; }
  ModeSet& Flags() { return r_.flags_; }
  CapabilitySet& Caps() { return r_.caps_; }
  uint8_t& Method() { return r_.method_; }
  const std::string& Term() const { return r_.term_; }
  // Setting the size fields directly does not go through Resize, so TermResized() keeps its value
  // unless the test sets it too.
  int& TermW() { return r_.termW_; }
  int& TermH() { return r_.termH_; }
  bool& TermResized() { return r_.termResized_; }
  // The two hash lists and OldNum() are separate vectors, and resizing one leaves the others as
  // they are.
  std::vector<uint64_t>& OldHash() { return r_.oldhash_; }
  std::vector<uint64_t>& NewHash() { return r_.newhash_; }
  std::vector<int>& OldNum() { return r_.oldnum_; }
  // Writing here bypasses SetColorProfile.
  ColorProfile& Profile() { return r_.profile_; }

  // Cursor movement.
  void Move(const RenderBuffer* b, int x, int y) { r_.move(b, x, y); }
  void MoveCursor(const RenderBuffer* b, int x, int y, bool overwrite) {
    r_.moveCursor(b, x, y, overwrite);
  }

  // Line painting.
  void UpdatePen(const Cell* c) { r_.updatePen(c); }
  void PutCell(const RenderBuffer& b, const Cell* c) { r_.putCell(b, c); }
  void PutAttrCell(const RenderBuffer& b, const Cell* c) { r_.putAttrCell(b, c); }
  void PutCellLR(const RenderBuffer& b, const Cell* c) { r_.putCellLR(b, c); }
  // count is passed on beside the span without being compared with its size.
  bool EmitRange(const RenderBuffer& b, std::span<const Cell> cells, int count) {
    return r_.emitRange(b, cells, count);
  }
  bool PutRange(const RenderBuffer& b, const Line& o, const Line& n, int row, int first, int last) {
    return r_.putRange(b, o, n, row, first, last);
  }
  void ClearToEnd(const RenderBuffer& b, const Cell* blank, bool force) {
    r_.clearToEnd(b, blank, force);
  }
  void InsertCells(const RenderBuffer& b, std::span<const Cell> cells, int count) {
    r_.insertCells(b, cells, count);
  }
  void DeleteCells(int count) { r_.deleteCells(count); }
  // Static, so it needs no renderer: the width method is the argument, not the value held in
  // Method().
  static bool LineHasDrift(uint8_t method, const Line& line) {
    return TerminalRenderer::lineHasDrift(method, line);
  }
  void PaintLine(const RenderBuffer& b, int row, bool force) { r_.paintLine(b, row, force); }
  void RepaintLine(const RenderBuffer& b, int row) { r_.repaintLine(b, row); }
  void TransformLine(const RenderBuffer& b, int row) { r_.transformLine(b, row); }
  void ReanchorWideLine(const RenderBuffer& b) { r_.reanchorWideLine(b); }

  // Frames.
  std::pair<bool, bool> ReconcileSize(const RenderBuffer& b) { return r_.reconcileSize(b); }
  void ClearUpdate(const RenderBuffer& b) { r_.clearUpdate(b); }
  void ClearScreen(const Cell& c) { r_.clearScreen(c); }
  void ClearToBottom(const Cell& c) { r_.clearToBottom(c); }
  void ClearBelow(const RenderBuffer& b, const Cell& c, int row) { r_.clearBelow(b, c, row); }
  int ClearBottom(const RenderBuffer& b, int total) { return r_.clearBottom(b, total); }

  // Scroll optimisation.
  void ScrollOptimize(const RenderBuffer& b) { r_.scrollOptimize(b); }
  void UpdateHashmap(const RenderBuffer& b) { r_.updateHashmap(b); }
  uint64_t Hash(const Line* row) const { return r_.hash(row); }
  bool Scrolln(const RenderBuffer& b, int n, int top, int bottom, int last) {
    return r_.scrolln(b, n, top, bottom, last);
  }

 private:
  // A reference, so copies of the probe act on the same renderer, and a const probe method is no
  // promise that the renderer stays unchanged.
  TerminalRenderer& r_;
};

}  // namespace veltra::cellvane
