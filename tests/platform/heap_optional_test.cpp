// HeapOptional copies, moves, compares and converts as the std::optional it
// stands for.
#include "platform/heap_optional.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace veltra {
namespace {

TEST(HeapOptional, BehavesAsAnOptional) {
  HeapOptional<std::string> empty;
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty, std::nullopt);
  EXPECT_EQ(empty.value_or("fallback"), "fallback");
  EXPECT_EQ(std::optional<std::string>(empty), std::nullopt);

  HeapOptional<std::string> a = std::string("one");
  HeapOptional<std::string> b = a;  // a copy of its own
  *b += " more";
  EXPECT_EQ(*a, "one");
  EXPECT_EQ(*b, "one more");
  EXPECT_NE(a, b);

  b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, std::string("one"));
  EXPECT_EQ(a, std::optional<std::string>("one"));

  // An empty std::optional clears b instead of storing an empty string, and the assignment after
  // it has to fill b again from that empty state.
  b = std::optional<std::string>();
  EXPECT_FALSE(b.has_value());
  b = std::optional<std::string>("two");
  EXPECT_EQ(b.value(), "two");

  // Only the target is checked; nothing here relies on what a holds after the move.
  HeapOptional<std::string> moved = std::move(a);
  EXPECT_EQ(*moved, "one");
  moved.reset();
  EXPECT_EQ(moved, std::nullopt);
  // The arguments go to the string's count-and-character constructor, and emplace returns the new
  // value, here on an object that was just reset.
  EXPECT_EQ(moved.emplace(3, 'x'), "xxx");
}

}  // namespace
}  // namespace veltra
