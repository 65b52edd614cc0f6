#include "cellvane/events.hpp"

#include <gtest/gtest.h>

namespace veltra::cellvane {
namespace {

TEST(EventTest, HoldsInputEventsInPlaceAndOtherValuesAside) {
  Event none;
  EXPECT_TRUE(none.Empty());
  Event key = KeyPressEvent{Key{.Text = "a", .Code = 'a'}};
  ASSERT_NE(key.As<KeyPressEvent>(), nullptr);
  EXPECT_EQ(key.As<KeyReleaseEvent>(), nullptr);
  struct message {
    int n;
    bool operator==(const message&) const = default;
  };
  Event other = message{3};
  ASSERT_NE(other.As<message>(), nullptr);
  EXPECT_EQ(other.As<message>()->n, 3);
  EXPECT_EQ(other, Event(message{3}));
  EXPECT_NE(other, Event(message{4}));
}

}  // namespace
}  // namespace veltra::cellvane
