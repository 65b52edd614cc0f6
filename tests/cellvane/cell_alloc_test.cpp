// The per-cell operations of a frame (storing, comparing, marking) run for
// every cell the runtime draws, so they must not allocate. This program
// counts every allocation made through operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "cellvane/buffer.hpp"

namespace {
// The operators below replace the global ones, so this counts allocations from the whole program,
// the test framework included. Only a difference between two readings says anything about a piece
// of code.
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc may return null for a size of 0, which would look like exhausted memory here, so one
  // byte is asked for instead.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace veltra::cellvane {
namespace {

// Allocations made by fn.
template <typename F>
long allocationsOf(F&& fn) {
  // A std::function passed by name binds to fn as a reference, so no copy of it adds to the count.
  const long before = allocations.load();
  fn();
  return allocations.load() - before;
}

TEST(CellAllocTest, FrameOperationsDoNotAllocate) {
  Style bold;
  bold.Attrs = AttrBold;
  bold.Fg = ColorValue::RGB(10, 20, 30);
  const auto boldRef = StyleRef(bold);
  const auto boldRef2 = StyleRef(bold);
  const auto link = LinkRef(Link{"http://example.com/a/long/enough/url", ""});
  const Cell narrow{"x", boldRef, link, 1};
  const Cell narrowTwin{"x", boldRef2, link, 1};
  const Cell wide{"\xe4\xb8\xad", boldRef, nullptr, 2};
  const Cell combined{"e\xcc\x81", nullptr, nullptr, 1};

  RenderBuffer rb = NewRenderBuffer(200, 60);
  // Every line's record starts from the same value, so the touched count checked at the end comes
  // from the cases.
  for (auto& t : rb.Touched) t = LineData{-1, -1, 0};
  Line line = NewBuffer(200, 1).Lines[0];

  struct opCase {
    const char* name;
    std::function<void()> op;
  };
  const opCase cases[] = {
      {"Line::Set over narrow cells",
       [&] {
         for (int x = 0; x < 200; ++x) line.Set(x, x % 3 ? &narrow : &combined);
       }},
      {"Line::Set wide cells over narrow and wide",
       [&] {
         // Each wide cell starts on the second column of the one before it, and at x = 199 only
         // one of its two columns is left.
         for (int x = 0; x < 200; ++x) line.Set(x, &wide);
       }},
      {"Line::Set null",
       [&] {
         for (int x = 0; x < 200; ++x) line.Set(x, nullptr);
       }},
      {"CellEqual and StyleEqual",
       [&] {
         // Storing into a volatile keeps the comparison results from being optimised away.
         volatile bool same = CellEqual(narrow, &narrowTwin) && StyleEqual(boldRef, boldRef2) &&
                              !CellEqual(narrow, &wide);
         EXPECT_TRUE(same);
       }},
      {"RenderBuffer::SetCell over a frame",
       [&] {
         for (int y = 0; y < 60; ++y)
           for (int x = 0; x < 200; ++x) rb.SetCell(x, y, (x + y) % 2 ? &narrow : &wide);
       }},
      {"RenderBuffer::Clear", [&] { rb.Clear(); }},
  };
  // The counter sees what the operations would allocate.
  static std::string sink;
  // A hundred characters don't fit inside a string object, so this must allocate. Were the counter
  // not working, the zero checks below would pass without proving anything.
  ASSERT_GT(allocationsOf([] { sink.assign(100, 'x'); }), 0);
  for (const auto& c : cases) EXPECT_EQ(allocationsOf(c.op), 0) << c.name;
  EXPECT_EQ(rb.TouchedLines(), 60);
}

}  // namespace
}  // namespace veltra::cellvane
