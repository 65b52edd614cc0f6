// The active progress calls a batch leaves behind: what adds, removes and
// empties them, that replayed events do not count, and the two limits.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "daemon/stream/detail/event_stream.hpp"

namespace veltra::daemon {
namespace {

// A progress event gets a Progress value only when a call is given, so event("tool_progress") has
// none, which is the form the emptying case needs. A tool event names the call it ends in
// ProgressCallID instead. For other types the call argument is ignored.
StreamEvent event(std::string_view type, std::string_view call = {}, bool replayed = false) {
  StreamEvent e;
  e.Type = std::string(type);
  if (type == EventToolProgress && !call.empty()) {
    e.Progress = ToolProgress{};
    e.Progress->CallID = std::string(call);
  }
  if (type == EventTool) e.ProgressCallID = std::string(call);
  e.Replayed = replayed;
  return e;
}

ToolProgress running(std::string call) {
  ToolProgress p;
  p.CallID = std::move(call);
  return p;
}

TEST(ProgressCalls, EventsAddRemoveAndEmptyTheSet) {
  using set = std::set<std::string>;
  // The events of a case are applied in order to current. In the second case {A} gains B and C,
  // loses B, is unchanged by the repeated C, gains B again, loses A and gains D, which leaves {B,
  // C, D}.
  struct Case {
    std::string name;
    set current;
    std::vector<StreamEvent> events;
    set want;
  };
  std::vector<Case> cases = {
      {"A and B run, A ends",
       {},
       {event("tool_progress", "A"), event("tool_progress", "B"), event("tool", "A")},
       {"B"}},
      {"one ending in the middle, a repeat, and one begun again after its end",
       {"A"},
       {event("tool_progress", "B"), event("tool_progress", "C"), event("tool", "B"),
        event("tool_progress", "C"), event("tool_progress", "B"), event("tool", "A"),
        event("tool_progress", "D")},
       {"B", "C", "D"}},
      {"a progress event without progress empties", {"A", "B"}, {event("tool_progress")}, {}},
      {"a tool ending a call that is not active", {"A"}, {event("tool", "Z")}, {"A"}},
      {"replayed events do not count",
       {"A"},
       {event("tool", "A", true), event("tool_progress", "R", true), event("message", "", true)},
       {"A"}},
      {"other types leave the set", {"A"}, {event("text"), event("status"), event("usage")}, {"A"}},
  };
  // These cases start from two active calls, so an empty result can only come from the event
  // itself.
  for (const char* emptying :
       {"user", "message", "error", "retry", "interrupted", "turn_completed"}) {
    cases.push_back({std::string(emptying) + " empties", {"A", "B"}, {event(emptying)}, {}});
  }
  for (const Case& c : cases) {
    // With reset false and no snapshot, the starting set is c.current alone.
    auto got = nextProgressCallIDs(false, {}, c.current, c.events);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ProgressCalls, ResetStartsFromTheSnapshotAndLimitsHold) {
  // A reset ignores what was active before and starts from the snapshot.
  auto got = nextProgressCallIDs(true, {running("S")}, {"old"}, {event("tool_progress", "N")});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (std::set<std::string>{"N", "S"}));

  // A call listed twice in the snapshot is an error, while a progress event repeated for an active
  // call is accepted, as the second case of the test above shows.
  auto twice = nextProgressCallIDs(true, {running("S"), running("S")}, {}, {});
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().Message(), "duplicate progress call");

  // 32 active calls are fine; the 33rd fails, even when a later event
  // would end one of them.
  std::vector<StreamEvent> events;
  for (int i = 0; i < 32; ++i) events.push_back(event("tool_progress", "c" + std::to_string(i)));
  ASSERT_TRUE(nextProgressCallIDs(false, {}, {}, events).ok());
  // Ending c0 afterwards would bring the final set back to 32, so the failure shows that the limit
  // is applied after each event and not just to the end result.
  events.push_back(event("tool_progress", "one more"));
  events.push_back(event("tool", "c0"));
  auto over = nextProgressCallIDs(false, {}, {}, events);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(), "too many active progress calls");
}

}  // namespace
}  // namespace veltra::daemon
