// Cell positions and rectangles of the terminal screen.
#pragma once

namespace veltra::cellvane {

// A column X and a row Y, 0-based.
struct Position {
  int X = 0;
  int Y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// The cells from Min (inclusive) to Max (exclusive).
struct Rectangle {
  Position Min;
  Position Max;
  int Dx() const { return Max.X - Min.X; }
  int Dy() const { return Max.Y - Min.Y; }
  friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

}  // namespace veltra::cellvane
