// The client's run status folded from the wire status and the kernel.
#include "daemon/core/run_status.hpp"

#include <gtest/gtest.h>

#include "daemon/core/rpc/run_status.hpp"
#include "platform/json/codec.hpp"

namespace veltra::daemon {
namespace {

protocol::SessionStatus wire(std::string phase) {
  protocol::SessionStatus s;
  s.Phase = std::move(phase);
  return s;
}

TEST(StatusValue, MapsEveryPhaseAndRunningOrIdle) {
  struct Case {
    std::string wire;
    std::string phase;
    bool running;
  };
  for (const Case& c :
       {Case{"running", "tool", true}, Case{"generating", "model", true},
        Case{"preparing", "preparing", true}, Case{"compacting", "compacting", true},
        Case{"interrupting", "interrupted", true}, Case{"idle", "idle", false}}) {
    SCOPED_TRACE(c.wire);
    EXPECT_TRUE(KnownWirePhase(c.wire));
    AgentStatus s = statusValue(wire(c.wire), {});
    EXPECT_EQ(s.Phase, c.phase);
    EXPECT_EQ(s.Running, c.running);
    EXPECT_EQ(s.Idle, !c.running);
  }
  EXPECT_FALSE(KnownWirePhase("waiting"));
  EXPECT_FALSE(KnownWirePhase("Idle"));
}

// Phases looked up by their length must still be compared whole: a text
// of a known phase's length, even sharing its first letter, is no phase.
TEST(StatusValue, RefusesPhasesThatOnlyLookLikeKnownOnes) {
  for (const std::string_view phase : {"", "runnine", "generatinG", "compactinx", "gompacting",
                                       "preparinq", "interruptinG", "idlE", "IDLE", "idle "}) {
    SCOPED_TRACE(phase);
    EXPECT_FALSE(KnownWirePhase(phase));
    const AgentStatus s = statusValue(wire(std::string(phase)));
    EXPECT_FALSE(s.Phase);
    EXPECT_TRUE(s.Running);
    EXPECT_FALSE(s.Idle);
  }
}

// A status made without a kernel is the one an empty kernel gives, member
// for member.
TEST(StatusValue, WithoutAKernelIsAsWithAnEmptyOne) {
  protocol::SessionStatus status = wire("compacting");
  status.BlockingReason = protocol::SafeReason{"quota", "waiting for quota"};
  status.RunID = "a run identifier longer than a short text";
  status.Compaction = protocol::CompactionProgress{std::nullopt, 2, "summarise", "t", "auto", 5};
  for (const protocol::SessionStatus& s : {status, wire("idle"), wire("waiting")}) {
    SCOPED_TRACE(s.Phase);
    EXPECT_EQ(*json::Encode(statusValue(s)), *json::Encode(statusValue(s, protocol::Kernel{})));
  }
}

TEST(StatusValue, CopiesTheStatusAndTheKernel) {
  protocol::SessionStatus status = wire("generating");
  status.BlockingReason = protocol::SafeReason{"quota", "waiting for quota"};
  status.RunID = "run-7";
  status.InterruptRequested = true;
  status.Compaction = protocol::CompactionProgress{std::nullopt, 2, "summarise", "t", "auto", 5};

  // Without kernel data: empty texts, absent identifiers, no jobs.
  AgentStatus s = statusValue(status, {});
  EXPECT_EQ(s.BlockingReason, "waiting for quota");
  EXPECT_EQ(s.RunID, "run-7");
  ASSERT_TRUE(s.Compaction);
  EXPECT_EQ(s.Compaction->Completed, 2);
  EXPECT_EQ(s.Kernel().Link, "");
  EXPECT_EQ(s.Kernel().Step, "");
  EXPECT_FALSE(s.Kernel().Build);
  EXPECT_FALSE(s.Kernel().InstanceID);
  EXPECT_FALSE(s.Kernel().Jobs);
  EXPECT_TRUE(s.Kernel().RunningJobs.empty());
  EXPECT_EQ(s.InputOrder, 0);

  protocol::Kernel kernel;
  kernel.State = "ready";
  kernel.Stage = "booting";
  kernel.Stale = true;
  kernel.Build = "k-1";
  kernel.InstanceID = "inst";
  kernel.LiveJobCount = 1;
  kernel.RunningJobs = {protocol::KernelJob{"sleep 1", "j1", "shell", std::nullopt, 42, 100}};
  s = statusValue(status, kernel);
  EXPECT_EQ(s.Kernel().Link, "ready");
  EXPECT_EQ(s.Kernel().Step, "booting");
  EXPECT_TRUE(s.KernelStale);
  EXPECT_EQ(s.Kernel().Build, "k-1");
  EXPECT_EQ(s.Kernel().InstanceID, "inst");
  EXPECT_EQ(s.Kernel().Jobs, 1);
  ASSERT_EQ(s.Kernel().RunningJobs.size(), 1u);
  EXPECT_EQ(s.Kernel().RunningJobs[0].ID, "j1");

  // A kernel without a stage clears the step and leaves phase and run alone.
  s.InputOrder = 4;
  kernel.Stage.reset();
  kernel.State = "restarting";
  s.ApplyKernel(kernel);
  EXPECT_EQ(s.Kernel().Step, "");
  EXPECT_EQ(s.Kernel().Link, "restarting");
  EXPECT_EQ(s.Phase, "model");
  EXPECT_EQ(s.RunID, "run-7");
  EXPECT_EQ(s.InputOrder, 4);
}

TEST(AgentStatus, IsWrittenUnderItsOwnMemberNames) {
  AgentStatus s = statusValue(wire("idle"), {});
  EXPECT_EQ(*json::Encode(s),
            R"({"BlockingReason":"","Compaction":null,"Phase":"idle","RunID":null,)"
            R"("KernelJobs":null,"KernelBuild":null,"KernelInstanceID":null,"KernelLink":"",)"
            R"("KernelStep":"","RunningJobs":[],"InputOrder":0,"Running":false,"Idle":true,)"
            R"("KernelStale":false})");
}

// The written form is the same whether the kernel was never applied (a list
// row's status), applied empty, or applied in part or whole: every member
// under its own name, in the same order.
TEST(AgentStatus, IsWrittenWithEveryKernelMemberSetOrNot) {
  const std::string none =
      R"({"BlockingReason":"","Compaction":null,"Phase":"idle","RunID":null,)"
      R"("KernelJobs":null,"KernelBuild":null,"KernelInstanceID":null,"KernelLink":"",)"
      R"("KernelStep":"","RunningJobs":[],"InputOrder":0,"Running":false,"Idle":true,)"
      R"("KernelStale":false})";
  protocol::Kernel partial;
  partial.State = "booting";
  partial.Build = "k-2";
  protocol::Kernel whole;
  whole.State = "ready";
  whole.Stage = "staging";
  whole.Stale = true;
  whole.Build = "k-1";
  whole.InstanceID = "inst";
  whole.LiveJobCount = 3;
  whole.RunningJobs = {protocol::KernelJob{"sleep 1", "j1", "shell", "j0", 42, 100},
                       protocol::KernelJob{"x", "j2", "cell", std::nullopt, std::nullopt, 7}};
  protocol::SessionStatus busy = wire("generating");
  busy.BlockingReason = protocol::SafeReason{"quota", "waiting for quota"};
  busy.RunID = "run-7";
  busy.Compaction = protocol::CompactionProgress{std::nullopt, 2, "summarise", "t", "auto", 5};

  struct Case {
    std::string name;
    AgentStatus status;
    std::string want;
  };
  const Case cases[] = {
      {"no kernel", statusValue(wire("idle")), none},
      {"an empty kernel", statusValue(wire("idle"), {}), none},
      {"part of a kernel", statusValue(wire("idle"), partial),
       R"({"BlockingReason":"","Compaction":null,"Phase":"idle","RunID":null,)"
       R"("KernelJobs":null,"KernelBuild":"k-2","KernelInstanceID":null,"KernelLink":"booting",)"
       R"("KernelStep":"","RunningJobs":[],"InputOrder":0,"Running":false,"Idle":true,)"
       R"("KernelStale":false})"},
      {"a whole kernel and a busy status", statusValue(busy, whole),
       R"({"BlockingReason":"waiting for quota","Compaction":{"completed":2,)"
       R"("stage":"summarise","started_at":"t","strategy":"auto","total":5},"Phase":"model",)"
       R"("RunID":"run-7","KernelJobs":3,"KernelBuild":"k-1","KernelInstanceID":"inst",)"
       R"("KernelLink":"ready","KernelStep":"staging","RunningJobs":[{"command":"sleep 1",)"
       R"("id":"j1","kind":"shell","parent_id":"j0","pid":42,"started_at":100},{"command":"x",)"
       R"("id":"j2","kind":"cell","parent_id":null,"pid":null,"started_at":7}],"InputOrder":0,)"
       R"("Running":true,"Idle":false,"KernelStale":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(*json::Encode(c.status), c.want);
  }
  // A status whose kernel was set and then reset by a fresh status (as the
  // stream reuses its statuses) writes no kernel member of the old one.
  AgentStatus reused = statusValue(busy, whole);
  reused = statusValue(wire("idle"));
  EXPECT_EQ(*json::Encode(reused), none);
}

}  // namespace
}  // namespace veltra::daemon
