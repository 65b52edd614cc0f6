// The event's heap-held members: a copied or assigned event owns values of
// its own.
#include "daemon/stream/stream_event.hpp"

#include <gtest/gtest.h>

namespace veltra::daemon {
namespace {

TEST(HeapOptional, ACopiedEventOwnsItsMembers) {
  StreamEvent e;
  e.Type = EventUsage;
  e.Usage.emplace();
  e.Usage->PromptTokens = 100;
  StreamEvent copy = e;
  copy.Usage->PromptTokens = 200;
  EXPECT_EQ(e.Usage->PromptTokens, 100);
  EXPECT_EQ(copy.Usage->PromptTokens, 200);

  StreamEvent assigned;
  assigned = copy;
  copy.Usage.reset();
  ASSERT_TRUE(assigned.Usage);
  EXPECT_EQ(assigned.Usage->PromptTokens, 200);
}

}  // namespace
}  // namespace veltra::daemon
