#include "platform/function_ref.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace veltra {
namespace {

int twice(int x) { return 2 * x; }

int callWith(FunctionRef<int(int)> f, int x) { return f(x); }

TEST(FunctionRefTest, RefersToTheCallableItDoesNotCopyIt) {
  int calls = 0;
  auto counting = [&calls](int x) mutable {
    ++calls;
    return x + calls;
  };
  FunctionRef<int(int)> ref = counting;
  EXPECT_EQ(ref(10), 11);
  EXPECT_EQ(ref(10), 12);
  // A copy of the reference reaches the same callable, not a copy of it.
  FunctionRef<int(int)> copy = ref;
  EXPECT_EQ(copy(10), 13);
  EXPECT_EQ(calls, 3);
  // A stateful object's state moves on through the reference.
  struct counter {
    int n = 0;
    int operator()(int x) { return x + ++n; }
  } object;
  EXPECT_EQ(callWith(object, 1), 2);
  EXPECT_EQ(callWith(object, 1), 3);
  EXPECT_EQ(object.n, 2);
}

TEST(FunctionRefTest, BindsFunctionsAndFunctionPointersByValue) {
  EXPECT_EQ(callWith(twice, 4), 8);
  // Bound from a temporary pointer, then called after it is gone.
  FunctionRef<int(int)> ref = &twice;
  int (*pointer)(int) = &twice;
  FunctionRef<int(int)> fromVariable = pointer;
  pointer = nullptr;
  EXPECT_EQ(ref(5), 10);
  EXPECT_EQ(fromVariable(6), 12);
}

TEST(FunctionRefTest, PassesArgumentsAsDeclaredAndConvertsTheResult) {
  // References reach the caller's object; move-only values are moved through.
  std::string text = "a";
  auto append = [](std::string& s, std::unique_ptr<int> p) -> size_t {
    s += std::to_string(*p);
    return s.size();
  };
  FunctionRef<long(std::string&, std::unique_ptr<int>)> ref = append;
  EXPECT_EQ(ref(text, std::make_unique<int>(7)), 2);
  EXPECT_EQ(text, "a7");
}

}  // namespace
}  // namespace veltra
