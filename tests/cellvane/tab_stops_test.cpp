#include "cellvane/tab_stops.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace veltra::cellvane {
namespace {

std::vector<int> stopsOf(const TabStops& t, int upTo) {
  std::vector<int> out;
  for (int c = -2; c < upTo; ++c) {
    if (t.IsStop(c)) out.push_back(c);
  }
  return out;
}

TEST(TabStopsTest, DefaultStopsAndSearches) {
  const TabStops t = NewTabStops(80, 8);
  EXPECT_EQ(t.Width(), 80);
  EXPECT_EQ(stopsOf(t, 90), (std::vector<int>{0, 8, 16, 24, 32, 40, 48, 56, 64, 72}));
  struct findCase {
    int col, delta, want;
  };
  const findCase cases[] = {
      {0, 1, 8},    {7, 1, 8},    {8, 1, 16},  {72, 1, 79},    // past the last stop: the edge
      {79, 1, 79},  {8, -1, 0},   {5, -1, 0},  {0, -1, 0},     // nothing left of column 0
      {0, 3, 24},   {30, -2, 16}, {30, 0, 30}, {0, 20, 79},    // stops run out
      {79, -1, 72}, {79, -20, 0}, {9, -1, 8},  {100, 1, 100},  // beyond the width: no move
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.Find(c.col, c.delta), c.want) << c.col << " " << c.delta;
  }
  EXPECT_EQ(t.Next(0), 8);
  EXPECT_EQ(t.Prev(8), 0);
}

TEST(TabStopsTest, ResizeKeepsFlagsAndRestoresDefaultsOfReturningColumns) {
  TabStops t = NewTabStops(80, 8);
  t.Resize(100);
  EXPECT_EQ(t.Width(), 100);
  EXPECT_EQ(stopsOf(t, 100), (std::vector<int>{0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96}));
  EXPECT_EQ(t.Next(96), 99);

  // Custom flags inside the kept width survive; the removed columns come
  // back with the default, including those sharing the last kept word.
  TabStops u = NewTabStops(80, 8);
  u.Set(3);
  u.Reset(16);
  u.Set(41);
  u.Set(44);
  u.Resize(42);
  EXPECT_EQ(u.Width(), 42);
  EXPECT_EQ(stopsOf(u, 80), (std::vector<int>{0, 3, 8, 24, 32, 40, 41}));
  EXPECT_EQ(u.Next(41), 41);
  u.Resize(80);
  EXPECT_EQ(stopsOf(u, 80), (std::vector<int>{0, 3, 8, 24, 32, 40, 41, 48, 56, 64, 72}));
}

TEST(TabStopsTest, ClearAndDegenerateSizes) {
  TabStops t = NewTabStops(80, 8);
  t.Clear();
  EXPECT_EQ(t.Width(), 80);
  EXPECT_TRUE(stopsOf(t, 80).empty());
  EXPECT_EQ(t.Next(0), 79);
  EXPECT_EQ(t.Prev(50), 0);
  EXPECT_FALSE(t.IsStop(-1));

  // A negative width is an empty set, a zero interval places no stops, and
  // columns outside the stored words are ignored by Set and Reset.
  TabStops empty = NewTabStops(-5, 8);
  EXPECT_EQ(empty.Width(), 0);
  EXPECT_FALSE(empty.IsStop(0));
  EXPECT_EQ(empty.Next(0), 0);
  empty.Set(3);
  empty.Reset(-1);
  EXPECT_FALSE(empty.IsStop(3));
  TabStops none = NewTabStops(20, 0);
  EXPECT_TRUE(stopsOf(none, 20).empty());
  none.Resize(-3);
  EXPECT_EQ(none.Width(), 0);
}

}  // namespace
}  // namespace veltra::cellvane
