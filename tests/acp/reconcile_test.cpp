// Live and durable output reaching the editor exactly once: streamed
// prefixes checked against the durable text, boundaries an earlier client
// was shown, withheld outputs after a load, tool states and resets.
#include "acp/detail/reconcile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::acp::detail {
namespace {

// A reconciler is fed live text, durable messages, boundaries and tool events, and this sink
// records what it would send to the editor. Streamed pieces and boundaries both count bytes the
// editor already has under a live id; a durable message names the live ids it replaces and adds
// only the rest. The first failure is kept, clears the reconciler and makes the sink report
// uncertainty from then on. Tests therefore compare the sent sequence together with the failure
// text.
struct recorder final : reconcileSink {
  std::vector<std::string> texts;  // "kind|id|text"
  std::vector<std::string> updates;
  std::string failure;
  // Stays null when a test builds its own reconciler; a failure is then recorded without clearing
  // anything.
  reconciler* rec = nullptr;

  void sendUpdate(std::string value) override { updates.push_back(std::move(value)); }
  void sendText(std::string_view kind, std::string_view id, std::string_view text) override {
    texts.push_back(std::string(kind) + "|" + std::string(id) + "|" + std::string(text));
  }
  void fail(std::string_view message) override {
    if (failure.empty()) failure = std::string(message);
    // This runs while the reconciler is still inside the call that failed, so that call must not
    // go on using entries it had looked up before.
    if (rec != nullptr) rec->clear();  // as markLost's clearing effect does
  }
  bool uncertain() const override { return !failure.empty(); }
};

// The type picks the kind of chunk: "text" goes out as agent_message_chunk, "thinking" as
// agent_thought_chunk.
daemon::StreamEvent live(std::string id, std::string text, std::string type = "text") {
  daemon::StreamEvent e;
  e.Type = std::move(type);
  e.MessageID = std::move(id);
  e.Text = std::move(text);
  return e;
}

// replaces lists the live ids whose output this message makes final; an empty list means nothing
// of it was shown before.
daemon::StreamEvent durable(std::string id, std::string text, std::vector<std::string> replaces) {
  daemon::StreamEvent e;
  e.Type = "message";
  e.MessageID = std::move(id);
  e.Text = std::move(text);
  e.ReplacesLiveIDs = std::move(replaces);
  return e;
}

// The sink must be declared before the reconciler, which is built with a reference to it. Each
// points at the other, so a fixture has to stay where it was created.
struct fixture {
  recorder sink;
  reconciler r{sink, false};
  fixture() { sink.rec = &r; }
};

TEST(ReconcileTest, DurableMessageSendsOnlyWhatWasNotStreamed) {
  fixture f;
  f.r.liveText(live("L", "Hello"));
  f.r.liveText(live("L", " Wor"));
  // "Hello" and " Wor" are 5 + 4 = 9 bytes of the 11 in "Hello World", so only "ld" is left, and
  // it goes out under the durable id M.
  f.r.durableMessage(durable("M", "Hello World", {"L"}));
  EXPECT_EQ(f.sink.texts,
            (std::vector<std::string>{"agent_message_chunk|L|Hello", "agent_message_chunk|L| Wor",
                                      "agent_message_chunk|M|ld"}));
  EXPECT_TRUE(f.sink.failure.empty());
  // The same durable message again sends nothing; the live id is forgotten.
  f.r.durableMessage(durable("M", "Hello World", {"L"}));
  EXPECT_EQ(f.sink.texts.size(), 3u);
  EXPECT_FALSE(f.r.hasLive());
}

TEST(ReconcileTest, DurableFailures) {
  struct row {
    const char* name;
    std::vector<std::string> streamed;  // under live id L
    int64_t boundary;                   // -1: none
    daemon::StreamEvent event;
    const char* failure;
  };
  // Streamed text must be an exact prefix: "Hellp World" already differs at byte 5. Boundaries
  // count bytes, not characters: 9 lies past the 5 bytes of "short", and 1 falls between the two
  // bytes of the first é. An id that was neither streamed nor given a boundary is an error, not an
  // empty prefix.
  const std::vector<row> rows = {
      {"one changed byte",
       {"Hello"},
       -1,
       durable("M", "Hellp World", {"L"}),
       "Durable text does not extend streamed output"},
      {"shorter than streamed",
       {"Hello World!"},
       -1,
       durable("M", "Hello", {"L"}),
       "Durable text does not extend streamed output"},
      {"unknown live id",
       {},
       -1,
       durable("M", "x", {"nobody"}),
       "Durable replacement names unknown live output"},
      {"boundary past the text", {}, 9, durable("M", "short", {"L"}), "Invalid output boundary"},
      {"boundary inside a character",
       {},
       1,
       durable("M", "\xc3\xa9t\xc3\xa9", {"L"}),
       "Invalid output boundary"},
      {"negative boundary", {}, -5, durable("M", "x", {"L"}), "Invalid output boundary"},
      {"no identity", {}, -1, durable("", "x", {}), "Missing durable message identity"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    fixture f;
    for (const std::string& piece : c.streamed) f.r.liveText(live("L", piece));
    // -1 stands for no boundary, which is why the negative row uses -5.
    if (c.boundary != -1) f.r.addBoundary("L", c.boundary);
    // Counted after streaming, since the live pieces were rightly sent; only the durable message
    // must add nothing.
    const size_t before = f.sink.texts.size();
    f.r.durableMessage(c.event);
    EXPECT_EQ(f.sink.failure, c.failure);
    EXPECT_EQ(f.sink.texts.size(), before) << "a failed durable message sends nothing";
  }
}

TEST(ReconcileTest, LoadWithholdsBoundedOutputsUntilTheirDurableMessage) {
  fixture f;
  f.r.addBoundary("L", 6);
  // From here on output with a boundary is held back. The editor is to get it whole from the
  // durable message, so the 6 bytes counted for L are not skipped later.
  f.r.withholdBoundaries();
  f.r.liveText(live("L", "ghij"));
  // An output that starts while L is withheld is withheld too.
  f.r.liveText(live("K", "kk"));
  EXPECT_TRUE(f.sink.texts.empty());
  // All 15 bytes go out, although 6 + 4 = 10 were already counted for L: none of them was sent in
  // this run.
  f.r.durableMessage(durable("M", "abcdefghijklmno", {"L"}));
  ASSERT_EQ(f.sink.texts, std::vector<std::string>{"agent_message_chunk|M|abcdefghijklmno"});
  // K had no boundary but was held back as well, so the full "kkz" is sent and not just "z".
  f.r.durableMessage(durable("N", "kkz", {"K"}));
  EXPECT_EQ(f.sink.texts.back(), "agent_message_chunk|N|kkz");
  // Nothing withheld any more: live text goes out as it comes.
  f.r.liveText(live("J", "now", "thinking"));
  EXPECT_EQ(f.sink.texts.back(), "agent_thought_chunk|J|now");
  EXPECT_TRUE(f.sink.failure.empty());
}

TEST(ReconcileTest, ResumeBoundaryWithoutWithholdingSendsTheRest) {
  fixture f;
  f.r.addBoundary("L", 6);
  // The same boundary without withholding: the editor has the first 6 of 10 bytes, so sending
  // starts at "ghij".
  f.r.durableMessage(durable("M", "abcdefghij", {"L"}));
  EXPECT_EQ(f.sink.texts, std::vector<std::string>{"agent_message_chunk|M|ghij"});
  fixture g;
  g.r.durableMessage(durable("M", "whole", {}));
  EXPECT_EQ(g.sink.texts, std::vector<std::string>{"agent_message_chunk|M|whole"});
}

TEST(ReconcileTest, EntryLimitFailsOnlyPastIt) {
  fixture f;
  // Each distinct id takes one entry, even with a boundary of 0. The table is filled exactly to
  // the limit, which is still allowed; one more entry makes limit() fail.
  for (size_t i = 0; i < kMaxTrackedIdentities; ++i) f.r.addBoundary(std::to_string(i), 0);
  f.r.limit();
  EXPECT_TRUE(f.sink.failure.empty());
  f.r.addBoundary("one more", 0);
  f.r.limit();
  EXPECT_EQ(f.sink.failure, "Output reconciliation exceeds its identity limit; resume required");
}

TEST(ReconcileTest, ToolCallsAreAnnouncedOnceAndFinishedOnce) {
  fixture f;
  daemon::ToolProgress p;
  p.CallID = "c1";
  p.Name = "read";
  f.r.toolProgress(p);
  // The second report for a known call becomes a tool_call_update, not a second announcement.
  f.r.toolProgress(p);
  daemon::StreamEvent result;
  result.Type = "tool";
  result.ProgressCallID = "c1";
  result.ToolName = "read";
  result.ToolStatus = "completed";
  f.r.finishTool(result, "{\"final\":1}");
  // Once finished, a call is closed: neither this second result nor the late progress below adds
  // an update, which leaves 3.
  f.r.finishTool(result, "{\"final\":2}");
  f.r.toolProgress(p);
  ASSERT_EQ(f.sink.updates.size(), 3u);
  EXPECT_EQ(f.sink.updates[0],
            R"({"sessionUpdate":"tool_call","toolCallId":"c1","title":"read","name":"read",)"
            R"("kind":"other","status":"in_progress"})");
  EXPECT_EQ(f.sink.updates[1],
            R"({"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"in_progress"})");
  EXPECT_EQ(f.sink.updates[2], "{\"final\":1}");
  // A result for a call never announced announces it first.
  result.ProgressCallID = "c2";
  f.r.finishTool(result, "{\"final\":3}");
  // Two more than the 3 before: the announcement of c2 and then its result.
  EXPECT_EQ(f.sink.updates.size(), 5u);
  // A result without a call id fails instead of finishing.
  result.ProgressCallID = "";
  f.r.finishTool(result, "{}");
  EXPECT_EQ(f.sink.failure, "Missing tool progress identity");
  EXPECT_EQ(f.sink.updates.size(), 5u);
}

TEST(ReconcileTest, ResetIsAbsorbedOnlyWhenEveryShownByteIsAccountedFor) {
  auto snapshot = [](int64_t bytes, std::string run) {
    daemon::Session s;
    s.Cursor = protocol::Cursor{"g1", 7};
    s.Status.RunID = std::move(run);
    auto wire = std::make_shared<protocol::Session>();
    protocol::ActiveOutput o;
    o.MessageID = "L";
    o.Bytes = bytes;
    wire->ActiveOutput.push_back(o);
    s.wire = wire;
    return s;
  };
  // The editor has seen 6 bytes from before plus the 4 of "abcd", so the daemon must report
  // exactly 10 for L.
  fixture f;
  f.r.addBoundary("L", 6);
  f.r.liveText(live("L", "abcd"));
  const protocol::Cursor cursor{"g1", 7};
  daemon::Session same = snapshot(10, "t");
  EXPECT_TRUE(f.r.reconcileReset(&same, cursor, "t"));
  // One byte more than was shown means output was missed, so the reset can't be absorbed. The
  // checks below change just the run, just the cursor, or leave out the session, and each alone is
  // enough to refuse.
  daemon::Session off = snapshot(11, "t");
  EXPECT_FALSE(f.r.reconcileReset(&off, cursor, "t"));
  daemon::Session otherRun = snapshot(10, "u");
  EXPECT_FALSE(f.r.reconcileReset(&otherRun, cursor, "t"));
  EXPECT_FALSE(f.r.reconcileReset(&same, protocol::Cursor{"g1", 8}, "t"));
  EXPECT_FALSE(f.r.reconcileReset(nullptr, cursor, "t"));
}

TEST(ReconcileTest, VersionTwoAnnouncesEachMessageStartOnce) {
  recorder sink;
  // The true switches on the message starts that the fixture leaves off.
  reconciler r(sink, true);
  r.chunk("agent_message_chunk", "M", "");
  EXPECT_TRUE(sink.updates.empty()) << "an empty text sends neither";
  // The first non-empty text triggers the start with empty content; the second finds M already
  // announced and sends text alone.
  r.chunk("agent_message_chunk", "M", "a");
  r.chunk("agent_message_chunk", "M", "b");
  ASSERT_EQ(sink.updates, std::vector<std::string>{
                              R"({"sessionUpdate":"agent_message","messageId":"M","content":[]})"});
  EXPECT_EQ(sink.texts.size(), 2u);
}

}  // namespace
}  // namespace veltra::acp::detail
