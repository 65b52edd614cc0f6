#include "cellvane/tab_stops.hpp"

#include <algorithm>

namespace veltra::cellvane {
namespace {

size_t wordsFor(int width) { return static_cast<size_t>((std::max<int64_t>(width, 0) + 7) / 8); }

}  // namespace

// A zero or negative interval has no multiples to place stops at: such a set
// starts without stops instead of dividing by zero. A negative width is an
// empty set.
TabStops::TabStops(int width, int interval) : interval_(interval) {
  width_ = 0;
  Resize(width);
}

void TabStops::Resize(int width) {
  width = std::max(width, 0);
  if (width == width_ && stops_.size() == wordsFor(width)) return;
  const int old = width_;
  stops_.resize(wordsFor(width), 0);
  if (width < old) {
    // Flags of removed columns that share the last kept word are dropped,
    // so that widening again gives them the default flag.
    if (width % 8 != 0) stops_.back() &= (int64_t{1} << (width % 8)) - 1;
  } else if (interval_ > 0) {
    for (int col = old; col < width; ++col) {
      if (col % interval_ == 0) stops_[static_cast<size_t>(col / 8)] |= int64_t{1} << (col % 8);
    }
  }
  width_ = width;
}

bool TabStops::IsStop(int col) const {
  if (col < 0 || static_cast<size_t>(col / 8) >= stops_.size()) return false;
  return (stops_[static_cast<size_t>(col / 8)] >> (col % 8) & 1) != 0;
}

int TabStops::Find(int col, int delta) const {
  while (delta > 0) {
    if (col >= width_ - 1) break;
    ++col;
    if (IsStop(col)) --delta;
  }
  while (delta < 0) {
    if (col < 1) break;
    --col;
    if (IsStop(col)) ++delta;
  }
  return col;
}

// Columns outside the stored words are ignored rather than written past the
// end of the flags.
void TabStops::Set(int col) {
  if (col < 0 || static_cast<size_t>(col / 8) >= stops_.size()) return;
  stops_[static_cast<size_t>(col / 8)] |= int64_t{1} << (col % 8);
}

void TabStops::Reset(int col) {
  if (col < 0 || static_cast<size_t>(col / 8) >= stops_.size()) return;
  stops_[static_cast<size_t>(col / 8)] &= ~(int64_t{1} << (col % 8));
}

void TabStops::Clear() { std::fill(stops_.begin(), stops_.end(), 0); }

}  // namespace veltra::cellvane
