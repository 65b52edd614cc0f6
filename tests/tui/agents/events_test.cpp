// Stream events onto nodes: mail on both sides with repeats dropped, peers
// made from mail, activity with stale cursors, output rates, recent lines
// and code previews, packets only for new traffic, stable colours, and the
// stream's batches, snapshots and generations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/errors.hpp"
#include "graph_fixture.inc"

namespace veltra::agents {
namespace {

using testing::applyFamily;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::manualClock;

// Feeds daemon::AgentEvent batches into the agents Model through Update and checks what they leave
// on its nodes, packets, heat and recent lines. The fixture supplies a small family and a
// hand-driven clock, so rates and stamps don't depend on real time. Messages carry the stream
// generation Gen, and seeds also the snapshot revision; the later tests use old values of these to
// show that results overtaken by a restart or a newer snapshot change nothing.
daemon::AgentEvent mail(std::string id, std::string from, std::string to, int64_t bytes = 10) {
  daemon::AgentEvent e;
  e.Type = "mail";
  e.MailID = std::move(id);
  e.From = std::move(from);
  e.To = std::move(to);
  e.Kind = "note";
  e.Bytes = bytes;
  return e;
}

// The cursor generation is always "g1", so within these tests the sequence number alone decides
// whether an activity is stale. out is the total output so far, not an increment.
daemon::AgentEvent activity(std::string session, int64_t seq, int64_t out = 0) {
  daemon::AgentEvent e;
  e.Type = "activity";
  e.Session = std::move(session);
  e.Cursor = protocol::Cursor{"g1", seq};
  e.Activity.OutputUTF8Bytes = out;
  return e;
}

// For events that carry nothing but their type, such as "overflow" and "invalidate".
daemon::AgentEvent typed(std::string type) {
  daemon::AgentEvent e;
  e.Type = std::move(type);
  return e;
}

// A tail keeps its text apart from the spans that mark its lines, so each line is copied out
// through its span, up to count.
std::vector<std::string> lines(const agentTail& t) {
  std::vector<std::string> out;
  for (size_t k = 0; k < t.count; ++k) out.push_back(t.text(t.span(k)));
  return out;
}

// Each test starts with four nodes: the root r, its children a and b, and "you", which the model
// adds by itself.
class AgentsEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    m.SetSize(100, 30);
    applyFamily(m, "r", {{"r", "", 1}, {"a", "r", 2}, {"b", "r", 3}});
  }
  // m.Gen is read on each call, so a batch sent after a restart still belongs to the current
  // stream.
  void events(std::vector<daemon::AgentEvent> batch) {
    (void)m.Update(agentsEventsMsg{std::move(batch), m.Gen});
  }
  // Must stay above m: members are initialised in the order of declaration, and m takes its clocks
  // from this one.
  manualClock clock;
  Model m{nullptr, "r", clock.clocks()};
};

TEST_F(AgentsEvents, MailIsRecordedOnceOnBothSidesWithOnePacket) {
  // The repeat sits in the same batch, so the id has to be remembered as soon as the first copy is
  // handled, not at the end of the batch.
  events({mail("m1", "a", "b"), mail("m1", "a", "b")});
  EXPECT_EQ(m.nodes->at("b").mail.size(), 1u);
  EXPECT_EQ(m.nodes->at("b").mail[0].who, "agent a");
  EXPECT_TRUE(m.nodes->at("b").mail[0].incoming);
  ASSERT_EQ(m.nodes->at("a").mail.size(), 1u);
  EXPECT_EQ(m.nodes->at("a").mail[0].who, "agent b");
  EXPECT_FALSE(m.nodes->at("a").mail[0].incoming);
  EXPECT_EQ(m.packets.size(), 1u);
  EXPECT_EQ(m.heat.count("a>b"), 1u);  // siblings keep their direction

  // A restart forgets the seen ids: the same mail counts again.
  (void)m.restartStream();
  events({mail("m1", "a", "b")});
  EXPECT_EQ(m.nodes->at("b").mail.size(), 2u);

  // A mail without an id is never a repeat.
  events({mail("", "a", "b"), mail("", "a", "b")});
  EXPECT_EQ(m.nodes->at("b").mail.size(), 4u);
}

TEST_F(AgentsEvents, MailFromTheUserAndFromOutsideTheFamily) {
  // An empty sender stands for the user. The mail is incoming on a and outgoing on "you".
  events({mail("m1", "", "a")});
  EXPECT_EQ(m.nodes->at("a").mail.back().who, "you");
  EXPECT_FALSE(m.nodes->at("you").mail.back().incoming);
  EXPECT_EQ(m.nodes->size(), 4u);  // no node for an empty sender

  // Neither id is in the family, so a node is made for each, marked as a peer and named by the
  // first eight characters of its id.
  daemon::AgentEvent e = mail("m2", "0123456789abcdef", "fedcba9876543210");
  events({e});
  EXPECT_EQ(m.nodes->at("0123456789abcdef").name, "01234567");
  EXPECT_TRUE(m.nodes->at("fedcba9876543210").peer);
  EXPECT_THAT(m.order, ::testing::Contains("0123456789abcdef"));  // laid out at once

  // Child to parent heats the parent's edge key.
  events({mail("m3", "a", "r")});
  // Between parent and child the heat key is always parent first, whichever way the mail went, so
  // a to r counts on "r>a".
  EXPECT_EQ(m.heat.count("r>a"), 1u);
}

TEST_F(AgentsEvents, MailListsKeepTheirNewest) {
  std::vector<daemon::AgentEvent> batch;
  for (int i = 0; i < 300; ++i) batch.push_back(mail("m" + std::to_string(i), "a", "b"));
  events(batch);
  // A node keeps its 12 newest mails, while the seen ids have their own limit of 256. After 300
  // mails the ids m0 to m43 are forgotten and m44 is the oldest left.
  EXPECT_EQ(m.nodes->at("b").mail.size(), 12u);
  EXPECT_EQ(m.seenMail.size(), 256u);
  EXPECT_EQ(m.seenMail.front(), "m44");
  events({mail("m299", "a", "b")});  // still seen
  events({mail("m0", "a", "b")});    // forgotten: counts again
  // m299 was still known and added nothing. m0 had been pushed out, so it is recorded as new and
  // goes to the back.
  EXPECT_EQ(m.seenMail.back(), "m0");
}

TEST_F(AgentsEvents, ActivityAppliesUnlessStale) {
  daemon::AgentEvent e = activity("a", 5, 300);
  e.Activity.CurrentRequest = protocol::AgentRequest{"in1", "write tests"};
  e.Activity.LatestProgress = "reading files";
  // The kind of each line picks its span kind, and "assistant" becomes plain text. The blanks
  // after "a note" are cut off.
  e.Activity.Lines = {{"note", "a note   "}, {"thinking", "hmm"}, {"assistant", "done"}};
  daemon::ToolProgress gen;
  // Code from a tool call still being generated goes into the preview, apart from the tail. The
  // tab becomes four spaces and the final newline leaves an empty last line.
  gen.Phase = "generating";
  gen.Code = daemon::ToolCodePreview{"int\tx;\n", 0};
  e.CurrentProgress = {gen};
  events({e});
  const agentNode& a = m.nodes->at("a");
  EXPECT_EQ(a.currentRequest, "write tests");
  EXPECT_EQ(a.latestProgress, "reading files");
  EXPECT_THAT(lines(a.tail), ElementsAre("a note", "hmm", "done"));
  EXPECT_EQ(a.tail.span(0).kind, tailNote);
  EXPECT_EQ(a.tail.span(1).kind, tailThinking);
  EXPECT_EQ(a.tail.span(2).kind, tailPlain);
  EXPECT_THAT(lines(a.preview), ElementsAre("int    x;", ""));
  EXPECT_EQ(a.lineKind, tailCode);
  // Output grew from 0 to 300 bytes, and the clock has not moved since.
  EXPECT_EQ(a.rate, 300);
  const uint64_t rev = a.revision;

  // Equal or lower sequence in the same generation: nothing changes.
  events({activity("a", 5, 900), activity("a", 4, 900)});
  EXPECT_EQ(m.nodes->at("a").revision, rev);
  EXPECT_EQ(m.nodes->at("a").outputBytes, 300);

  // A shrunk output size adds nothing to the rate but is taken.
  events({activity("a", 6, 100)});
  // Going from 300 to 100 would be -200, which must not lower the rate. With the clock standing
  // still, the earlier 300 remains.
  EXPECT_EQ(m.nodes->at("a").rate, 300);
  EXPECT_EQ(m.nodes->at("a").outputBytes, 100);
  // An activity replaces the previous state as a whole. This one has no progress and no request,
  // so the code preview no longer sets the line kind and the request text is cleared.
  EXPECT_EQ(m.nodes->at("a").lineKind, tailPlain);
  EXPECT_EQ(m.nodes->at("a").currentRequest, "");
}

TEST_F(AgentsEvents, StartingOrStoppingStampsActivityAndRelayouts) {
  clock.unix = 1234;
  daemon::AgentEvent e = activity("b", 1);
  events({e});
  EXPECT_EQ(m.nodes->at("b").activityAt, 0);  // unchanged running flag
  e = activity("b", 2);
  // The running flag flips here, and that change is what takes the stamp from the clock and lays
  // the graph out again.
  e.Running = true;
  events({e});
  EXPECT_EQ(m.nodes->at("b").activityAt, 1234);
  EXPECT_THAT(m.order, ElementsAre("r", "b", "a"));
}

TEST_F(AgentsEvents, PacketsOnlyForTrafficSeenAfterTheFirst) {
  auto input = [&](int64_t seq, std::string id, std::string source) {
    daemon::AgentEvent e = activity("r", seq);
    e.Activity.LatestInput = protocol::ActivityLatestInput{0, std::move(id), std::move(source)};
    return e;
  };
  // The first input seen may be older than the view, so its id is only remembered. A packet needs
  // a different id after that.
  events({input(1, "i1", "chat")});
  EXPECT_THAT(m.packets, IsEmpty());
  events({input(2, "i2", "chat")});
  ASSERT_EQ(m.packets.size(), 1u);
  EXPECT_EQ(m.packets[0].bytes, 1);  // at least one byte
  EXPECT_EQ(m.packets[0].edge, "you>r");
  // An input whose source is mail makes no packet here; a mail event already makes its own.
  events({input(3, "i3", "mail")});
  EXPECT_EQ(m.packets.size(), 1u);

  auto answer = [&](std::string session, int64_t seq, std::string id) {
    daemon::AgentEvent e = activity(std::move(session), seq);
    e.Activity.LatestAnswer = protocol::ActivityLatestAnswer{2000, std::move(id)};
    return e;
  };
  // x1 is the first answer seen and only sets the starting point; x2 is new and travels from r to
  // "you".
  events({answer("r", 4, "x1"), answer("r", 5, "x2")});
  ASSERT_EQ(m.packets.size(), 2u);
  EXPECT_EQ(m.packets[1].to, "you");
  EXPECT_EQ(m.packets[1].blocks, 2);
  // A packet starts as many cells before its path as it has blocks, so 2 blocks begin at -2.
  EXPECT_EQ(m.packets[1].pos, -2);
  events({answer("a", 1, "y1"), answer("a", 2, "y2")});  // a child never answers "you"
  EXPECT_EQ(m.packets.size(), 2u);
}

TEST_F(AgentsEvents, ColoursAndPhasesComeFromTheId) {
  // This family has no b. Equal hue and phase show that they don't depend on which other agents
  // exist.
  Model other(nullptr, "r");
  applyFamily(other, "r", {{"r", "", 1}, {"a", "r", 2}});
  EXPECT_EQ(other.nodes->at("a").hue, m.nodes->at("a").hue);
  EXPECT_EQ(other.nodes->at("a").phase, m.nodes->at("a").phase);
  EXPECT_GE(m.nodes->at("a").phase, 0);
  // The phase is an angle within one full turn, just under 2π.
  EXPECT_LT(m.nodes->at("a").phase, 6.28);
  EXPECT_EQ(m.label("you", "x"), "you");
  EXPECT_EQ(m.label("a", "x"), "agent a");
  // An unknown id takes the fallback text, and with an empty fallback the first eight characters
  // of the id.
  EXPECT_EQ(m.label("nobody-here", "x"), "x");
  EXPECT_EQ(m.label("nobody-here", ""), "nobody-h");
}

TEST_F(AgentsEvents, OverflowAloneRestartsAndStaleGenerationsAreDropped) {
  const int64_t gen = m.Gen;
  events({activity("a", 1, 10), typed("overflow")});
  EXPECT_EQ(m.Gen, gen);  // overflow inside a larger batch: no effect
  const int64_t rev = m.snapshotRevision;
  events({typed("overflow")});
  EXPECT_EQ(m.Gen, gen + 1);
  EXPECT_EQ(m.snapshotRevision, rev + 1);
  EXPECT_EQ(m.nodes->at("a").tail.count, 0u);  // tails emptied, nodes kept
  EXPECT_EQ(m.nodes->size(), 4u);

  // Results made before the restart carry the old generation.
  agentsSnapshotMsg late;
  // A root that differs from the current one makes it visible if the late snapshot were applied
  // after all.
  late.Root = "elsewhere";
  late.Gen = gen;
  (void)m.Update(late);
  EXPECT_EQ(m.root, "r");
  (void)m.Update(agentsFrameMsg{gen});
  (void)m.Update(agentsSettleMsg{m.holdUntil, gen});
  EXPECT_EQ(m.nodes->size(), 4u);
}

TEST_F(AgentsEvents, InvalidateDuringASnapshotReadsAgainAndBufferedActivityReplays) {
  // Set by hand to the state of a ready stream with a snapshot read still under way.
  m.streamReady = true;
  m.snapshotInFlight = true;
  // The invalidate means the pending snapshot may already be out of date. The activity is kept
  // aside as well, because the snapshot will replace the nodes it was applied to.
  events({typed("invalidate"), activity("a", 9, 50)});
  EXPECT_TRUE(m.snapshotDirty);
  ASSERT_TRUE(m.bufferedActivity);
  EXPECT_EQ(m.bufferedActivity->count("a"), 1u);

  // The dirty result is not applied.
  agentsSnapshotMsg first;
  first.Root = "r";
  // Only r is listed, so applying this snapshot would remove a and b. The four nodes below show
  // that it was discarded, and snapshotInFlight stays set for the repeated read.
  first.Nodes = {testing::familyNode({"r", "", 1})};
  first.Gen = m.Gen;
  (void)m.Update(first);
  EXPECT_TRUE(m.snapshotInFlight);
  EXPECT_EQ(m.nodes->size(), 4u);

  // The next one is; a's activity is applied again on the fresh node.
  agentsSnapshotMsg second = first;
  second.Nodes.push_back(testing::familyNode({"a", "r", 2}));
  (void)m.Update(second);
  EXPECT_FALSE(m.snapshotInFlight);
  EXPECT_FALSE(m.bufferedActivity);
  EXPECT_FALSE(m.nodes->contains("b"));
  // The 50 bytes come from the activity with sequence 9 that was buffered during the read.
  EXPECT_EQ(m.nodes->at("a").outputBytes, 50);
}

TEST_F(AgentsEvents, SnapshotRepairsSelectionConfirmationAndRename) {
  m.selected = "b";
  (void)m.Update(testing::keyNamed("ctrl+x"));
  ASSERT_TRUE(m.confirm.Asking());
  applyFamily(m, "r", {{"r", "", 1}, {"a", "r", 2}});
  // The selected node is gone from the new snapshot, so the selection moves to the root, and the
  // question about deleting b must go with it.
  EXPECT_EQ(m.selected, "r");
  EXPECT_FALSE(m.confirm.Asking());

  m.selected = "a";
  (void)m.Update(testing::keyNamed("ctrl+r"));
  ASSERT_TRUE(m.rename.Active());
  applyFamily(m, "r", {{"r", "", 1}});
  EXPECT_FALSE(m.rename.Active());
}

TEST_F(AgentsEvents, SeedsReplaceTheTailOnlyWhenNotOlderThanTheLiveState) {
  events({[] {
    daemon::AgentEvent e = activity("a", 7);
    e.Activity.Lines = {{"assistant", "live"}};
    return e;
  }()});
  // Builds a seed for the current snapshot and generation. Without seq it has no session, and so
  // no cursor to compare with the live state.
  auto seed = [&](std::optional<int64_t> seq) {
    agentsSeedMsg s;
    s.ID = "a";
    s.Items = {{"tool", "\n  shell: ls\nmore"}, {"user", "do it"}, {"message", "one\ntwo"}};
    s.Snapshot = m.snapshotRevision;
    s.Gen = m.Gen;
    if (seq) {
      s.Session = daemon::Session{};
      s.Session->ID = "a";
      s.Session->Cursor = protocol::Cursor{"g1", *seq};
    }
    return s;
  };
  const uint64_t rev = m.nodes->at("a").revision;
  (void)m.Update(seed(6));  // older than the live activity: the tail stays, the revision moves
  EXPECT_THAT(lines(m.nodes->at("a").tail), ElementsAre("live"));
  EXPECT_EQ(m.nodes->at("a").revision, rev + 1);
  (void)m.Update(seed(7));
  // Sequence 7 equals the live one and is accepted. A tool item gives its first non-blank line
  // with ▸, a user item is marked ←, and a message is split into its lines.
  EXPECT_THAT(lines(m.nodes->at("a").tail), ElementsAre("▸ shell: ls", "← do it", "one", "two"));
  // A seed of an older snapshot is dropped.
  agentsSeedMsg stale = seed(std::nullopt);
  stale.Snapshot = m.snapshotRevision - 1;
  stale.Items = {{"message", "stale"}};
  (void)m.Update(stale);
  EXPECT_THAT(lines(m.nodes->at("a").tail), ::testing::Contains("two"));

  // Set as if the seed had been requested. The failure has to clear it again, so that selecting
  // the agent can start another request, as the notice says.
  m.nodes->at("a").seeded = true;
  (void)m.Update(agentsSeedErrMsg{New("gone"), "a", m.snapshotRevision, m.Gen});
  EXPECT_FALSE(m.nodes->at("a").seeded);
  EXPECT_EQ(m.notice, "Could not load recent messages for agent a. Select it again to retry: gone");
}

TEST_F(AgentsEvents, StreamEndsReconnectOrStop) {
  const int64_t gen = m.Gen;
  (void)m.Update(agentsStreamClosedMsg{New("connection reset"), gen});
  // An ordinary connection error is worth another try, so the generation stays. A StreamRejected
  // error, next, ends the stream instead.
  EXPECT_EQ(m.notice, "Agent stream failed; ctrl+l retries: connection reset");
  EXPECT_EQ(m.Gen, gen);  // a reconnect is scheduled, the stream not stopped

  (void)m.Update(agentsStreamClosedMsg{
      MakeError<daemon::StreamError>(daemon::StreamRejected, New("refused")), gen});
  EXPECT_EQ(m.Gen, gen + 1);  // stopped: only ctrl+l starts it again
  EXPECT_TRUE(m.err);
  // The reconnect scheduled before belongs to the stopped stream.
  (void)m.Update(agentsReconnectMsg{gen});
  EXPECT_EQ(m.Gen, gen + 1);
}

}  // namespace
}  // namespace veltra::agents
