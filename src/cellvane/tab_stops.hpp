// The terminal's horizontal tab stops, mirrored so that the cursor planner
// can move right with tabs and left with CBT.
#pragma once

#include <cstdint>
#include <vector>

namespace veltra::cellvane {

class TabStops {
 public:
  // width columns with a stop at every multiple of interval (which is not 0).
  TabStops(int width, int interval);

  void Resize(int width);
  int Width() const { return width_; }
  bool IsStop(int col) const;
  // The column reached by passing |delta| stops right (delta > 0) or left;
  // the edge column when the stops run out.
  int Find(int col, int delta) const;
  int Next(int col) const { return Find(col, 1); }
  int Prev(int col) const { return Find(col, -1); }
  // col must lie within the width.
  void Set(int col);
  void Reset(int col);
  void Clear();

 private:
  std::vector<int64_t> stops_;
  int interval_ = 8;
  int width_ = 0;
};

inline TabStops NewTabStops(int width, int interval) { return TabStops(width, interval); }

}  // namespace veltra::cellvane
