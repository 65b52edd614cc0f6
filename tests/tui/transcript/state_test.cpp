// The transcript state: live streaming, held-back canonical entries, turns
// and their moods, and the replay of a recorded history page.
#include "tui/transcript/state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::transcript {
namespace {

using daemon::StreamEvent;

StreamEvent ev(std::string_view type, std::string_view text = "") {
  StreamEvent e;
  e.Type = std::string(type);
  e.Text = std::string(text);
  return e;
}

// A history event: replayed, with its entry id, position and time.
StreamEvent hist(std::string_view type, std::string_view text, std::string_view id, int64_t pos,
                 int64_t at) {
  StreamEvent e = ev(type, text);
  e.EntryID = std::string(id);
  e.Position = pos;
  e.Timestamp = at;
  e.Replayed = true;
  return e;
}

StreamEvent delta(std::string_view type, std::string_view text, std::string_view messageID) {
  StreamEvent e = ev(type, text);
  e.MessageID = std::string(messageID);
  return e;
}

// A state whose clock the test moves.
struct clocked {
  int64_t now = 1'000'000;
  TranscriptState state;
  clocked() {
    state.clock = [this] { return now; };
  }
  std::vector<HistoryEntry> apply(const StreamEvent& e) { return state.apply("veltra", e); }
};

std::vector<std::string> kinds(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(e.Kind == KindTurnEnd ? "turn_end:" + e.Mood.str() : e.Kind);
  return out;
}

// A page as the daemon returns it: a turn before a reset (dropped), a turn
// with thinking, two tools and an answer, a failed turn, an interrupted
// one told by its stop note, a mail that joins an open turn, a compaction,
// and a last turn still open at the end of the page.
TEST(TranscriptReplay, RecordedPageReplaysIntoEntries) {
  std::vector<StreamEvent> page;
  page.push_back(hist("user", "before the reset", "u0", 1, 1000));
  page.push_back(hist("message", "gone", "a0", 2, 2000));
  page.push_back(ev("reset"));
  page.push_back(hist("user", "fix the build", "u1", 10, 10'000));
  StreamEvent thinking = hist("thinking", "look at the log", "t1", 11, 0);
  thinking.Timestamp.reset();
  thinking.ElapsedMs = 4200;
  page.push_back(thinking);
  StreamEvent tool = hist("tool", "", "x1", 12, 12'000);
  tool.ToolName = "read_file";
  tool.ToolArgs = std::map<std::string, daemon::DynamicValue>{};
  daemon::DynamicValue path;
  path.kind = daemon::DynamicValue::Kind::String;
  path.Text = "src/a.go";
  (*tool.ToolArgs)["path"] = path;
  page.push_back(tool);
  StreamEvent tool2 = hist("tool", "", "x2", 13, 14'000);
  tool2.ToolName = "shell";
  tool2.ToolStatus = "failed";
  page.push_back(tool2);
  page.push_back(hist("message", "fixed", "a1", 14, 15'000));
  StreamEvent usage = ev("usage");
  usage.Replayed = true;
  usage.Usage = daemon::Usage{};
  usage.Usage->TokensPerSecond = 42.5;
  usage.Usage->CacheMissTokens = 1200;
  usage.Usage->RecordedAt = 15'000;
  page.push_back(usage);
  page.push_back(usage);  // the same report twice counts once
  // A chat input closes the answered turn: its sign-off comes first.
  page.push_back(hist("user", "again", "u2", 20, 20'000));
  StreamEvent err = hist("error", "model overloaded", "", 0, 0);
  err.Timestamp.reset();
  page.push_back(err);
  page.push_back(hist("user", "once more", "u3", 30, 30'000));
  page.push_back(hist("message", "working on it", "a3", 31, 31'000));
  StreamEvent mail = hist("user", "status?", "m1", 32, 32'000);
  mail.Source = "mail";
  mail.Speaker = "planner";
  page.push_back(mail);
  StreamEvent stop = hist("note", "The user stopped this response here. A call to shell was cut.",
                          "n3", 33, 33'000);
  stop.Origin = "note";
  page.push_back(stop);
  StreamEvent compact = hist("compacted", "", "c1", 34, 0);
  compact.Summary = "older turns folded";
  compact.Evicted = 12;
  compact.Strategy = "lcm";
  page.push_back(compact);
  page.push_back(hist("user", "last", "u4", 40, 40'000));
  page.push_back(hist("message", "open answer", "a4", 41, 41'500));

  int64_t now = 99'000;
  const Replayed r = replayTranscript(page, "veltra", [&] { return now; });

  EXPECT_EQ(kinds(r.entries), (std::vector<std::string>{
                                  "user", "thinking", "tool", "tool", "assistant", "turn_end:done",
                                  "user", "error", "turn_end:failed", "user", "assistant", "user",
                                  "note", "turn_end:stopped", "compacted", "user", "assistant"}));
  const auto& e = r.entries;
  EXPECT_EQ(e[0].ID, "u1");
  EXPECT_EQ(e[0].Speaker, "You");
  EXPECT_EQ(e[1].ElapsedMs, 4200);
  EXPECT_EQ(e[1].Speaker, "veltra");
  ASSERT_TRUE(e[2].ToolArgs.has_value());
  EXPECT_EQ(e[2].ToolArgs->at("path").text, "\"src/a.go\"");
  EXPECT_EQ(e[3].ToolStatus, "failed");
  // The first sign-off: 10 s to 15 s, two tools, the speed and the cache
  // miss of the usage report counted once.
  EXPECT_EQ(e[5].ElapsedMs, 5000);
  EXPECT_EQ(e[5].Tools, 2);
  EXPECT_DOUBLE_EQ(e[5].TokensPerSecond, 42.5);
  EXPECT_EQ(e[5].CacheMissTokens, 1200);
  EXPECT_EQ(e[5].Timestamp, 15'000);
  EXPECT_EQ(e[11].Speaker, "planner");
  EXPECT_EQ(e[11].Source, "mail");
  EXPECT_EQ(e[14].Text, "older turns folded");
  EXPECT_EQ(e[14].Evicted, 12);
  // A sign-off made by a positioned event takes that event's position.
  EXPECT_EQ(e[12].Seq, 33);
  EXPECT_EQ(e[13].Seq, 33);
  EXPECT_EQ(e[5].Seq, 0);
  // The last turn is left open for the caller.
  ASSERT_TRUE(r.turn.has_value());
  EXPECT_EQ(r.turn->start, 40'000);
  EXPECT_TRUE(r.turn->answered);
}

TEST(TranscriptState, MoodsByElapsedTime) {
  struct row {
    int64_t elapsed;
    bool failed, stopped;
    std::string mood;
  };
  for (const row& c : std::vector<row>{{4000, false, false, "done"},
                                       {3999, false, false, "quick"},
                                       {1, false, false, "quick"},
                                       {0, false, false, "done"},
                                       {180'000, false, false, "long"},
                                       {600'000, false, false, "long"},
                                       {600'001, false, false, "tired"},
                                       {1000, true, false, "failed"},
                                       {900'000, true, true, "stopped"}}) {
    TranscriptState s;
    s.turn = newOpenTurn(5000);
    s.turn->last = 5000 + c.elapsed;
    s.turn->answered = true;
    s.turn->failed = c.failed;
    const auto out = s.closeTurn(c.stopped);
    ASSERT_EQ(out.size(), 1u) << c.elapsed;
    EXPECT_EQ(out[0].Mood, c.mood) << c.elapsed;
    EXPECT_EQ(out[0].ElapsedMs, c.elapsed);
    EXPECT_FALSE(s.turn.has_value());
  }
}

TEST(TranscriptState, LiveDeltasSettleAndTurnsClose) {
  clocked c;
  EXPECT_TRUE(c.apply(delta("text", "Hel", "m1")).empty());
  EXPECT_TRUE(c.apply(delta("text", "lo", "m1")).empty());
  EXPECT_EQ(c.state.activeText, "Hello");
  StreamEvent tool = ev("tool");
  tool.ToolName = "shell";
  tool.Timestamp = c.now;
  auto out = c.apply(tool);
  ASSERT_EQ(kinds(out), (std::vector<std::string>{"assistant", "tool"}));
  EXPECT_EQ(out[0].Text, "Hello");
  EXPECT_EQ(out[0].MessageID, "m1");
  ASSERT_TRUE(c.state.turn.has_value());
  EXPECT_TRUE(c.state.turn->answered);
  EXPECT_EQ(c.state.turn->tools, 1);

  // A new message id settles the text before it.
  EXPECT_TRUE(c.apply(delta("text", "one", "m2")).empty());
  out = c.apply(delta("text", "two", "m3"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Text, "one");

  // A live turn ends at the clock's time.
  c.now += 7000;
  StreamEvent done = ev("turn_completed");
  done.Outcome = "interrupted";
  out = c.apply(done);
  ASSERT_EQ(kinds(out), (std::vector<std::string>{"assistant", "turn_end:stopped"}));
  EXPECT_EQ(out[1].Timestamp, c.now);
  EXPECT_EQ(out[1].ElapsedMs, 7000);
}

TEST(TranscriptState, StreamsAreCutAt64KiB) {
  clocked c;
  const std::string k(1000, 'x');
  std::vector<HistoryEntry> settled;
  for (int i = 0; i < 70; ++i) {
    for (auto& e : c.apply(delta("text", k, "m1"))) settled.push_back(std::move(e));
  }
  ASSERT_EQ(settled.size(), 1u);  // the 66th delta passes 65,536 bytes
  EXPECT_EQ(settled[0].Text.size(), 66'000u);
  EXPECT_EQ(settled[0].MessageID, "m1");
  EXPECT_EQ(c.state.activeText.size(), 4000u);
  EXPECT_EQ(c.state.activeMessageID, "m1");

  // One large delta goes with the text before it.
  clocked big;
  big.apply(delta("text", "abc", "m1"));
  const auto out = big.apply(delta("text", std::string(70'000, 'y'), "m1"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Text.size(), 70'003u);
  EXPECT_TRUE(big.state.activeText.empty());
}

TEST(TranscriptState, ThinkingClockAndObservedTime) {
  clocked c;
  c.apply(ev("status"));  // a counted event starts the clock
  c.now += 2500;
  c.apply(delta("thinking", "hmm", "k1"));
  c.now += 1500;
  auto out = c.apply(delta("text", "answer", "m1"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Kind, KindThinking);
  EXPECT_EQ(out[0].ElapsedMs, 4000);  // from the status event to now

  clocked observed;
  StreamEvent t = delta("thinking", "hmm", "k1");
  t.ElapsedMs = 900;
  t.ElapsedObserved = true;
  observed.apply(t);
  observed.now += 50'000;
  out = observed.state.settle("veltra");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ElapsedMs, 900);
}

TEST(TranscriptState, CanonicalHeldBackUntilCommitted) {
  clocked c;
  c.apply(delta("text", "Hello", "m1"));
  StreamEvent canonical = ev("message", "Hello");
  canonical.EntryID = "e1";
  canonical.Position = 7;
  EXPECT_TRUE(c.apply(canonical).empty());
  EXPECT_EQ(c.state.activeText, "Hello");  // still streaming
  StreamEvent committed = ev("committed");
  committed.ReplacesLiveIDs = {"m1"};
  const auto out = c.apply(committed);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ID, "e1");
  EXPECT_EQ(out[0].Seq, 7);
  EXPECT_EQ(out[0].Kind, KindAssistant);
  EXPECT_TRUE(c.state.activeText.empty());  // the live stream was dropped
  EXPECT_TRUE(c.state.liveIDs.empty());

  // A replayed canonical message is never held back.
  clocked r;
  r.apply(delta("text", "x", "m1"));
  StreamEvent again = canonical;
  again.Replayed = true;
  EXPECT_EQ(kinds(r.apply(again)), (std::vector<std::string>{"assistant", "assistant"}));
}

// Held-back entries the buffer cannot take without evicting one (a single
// entry larger than all of it, or the one that would pass its limits) are
// not lost: what is held comes out first, in order, then the newcomer, and
// the commit brings the rest; every entry once.
TEST(TranscriptState, HeldBackEntriesTheBufferCannotTakeAreReleasedInOrder) {
  const size_t limit = static_cast<size_t>(BoundedHistory::kDefaultMaxBytes);
  struct step {
    std::string name;
    std::vector<size_t> sizes;     // text sizes of the canonical entries, in order
    std::vector<size_t> firstOut;  // how many entries each event returns
  };
  std::vector<size_t> manySmall(501, 10), manyOut(501, 0);
  manyOut[500] = 501;  // the 501st lets the first 500 go, then itself
  for (const step& s : {
           step{"one larger than the buffer", {3 * limit}, {1}},
           step{"a held one, then one larger than the buffer", {100, limit}, {0, 2}},
           step{"two that pass the limit together", {limit / 2 + 1, limit / 2 + 1, 5}, {0, 2, 0}},
           step{"one entry too many", manySmall, manyOut},
       }) {
    SCOPED_TRACE(s.name);
    clocked c;
    c.apply(delta("text", "live", "m1"));
    std::vector<std::string> got;
    for (size_t i = 0; i < s.sizes.size(); ++i) {
      StreamEvent canonical = ev("message", std::string(s.sizes[i], 'x'));
      canonical.EntryID = "e" + std::to_string(i);
      canonical.Position = static_cast<int64_t>(i) + 1;
      size_t canonicalOut = 0;
      for (const HistoryEntry& e : c.apply(canonical)) {
        if (e.ID.empty()) continue;  // the live text settled on the way
        got.push_back(e.ID);
        ++canonicalOut;
      }
      EXPECT_EQ(canonicalOut, s.firstOut[i]) << "event " << i;
    }
    StreamEvent committed = ev("committed");
    committed.ReplacesLiveIDs = {"m1"};
    for (const HistoryEntry& e : c.apply(committed)) got.push_back(e.ID);
    std::vector<std::string> want;
    for (size_t i = 0; i < s.sizes.size(); ++i) want.push_back("e" + std::to_string(i));
    EXPECT_EQ(got, want);
    EXPECT_FALSE(c.state.pendingCanonical);
  }

  // A held entry replaced by a larger version that no longer fits comes out
  // once, as its newer version.
  clocked c;
  c.apply(delta("text", "live", "m1"));
  StreamEvent small = ev("message", "short");
  small.EntryID = "e1";
  EXPECT_TRUE(c.apply(small).empty());
  StreamEvent large = small;
  large.Text = std::string(limit + 1, 'y');
  std::vector<HistoryEntry> out = c.apply(large);
  ASSERT_EQ(out.size(), 2u);  // the settled live text, then the entry
  EXPECT_EQ(out[0].MessageID, "m1");
  EXPECT_EQ(out[1].ID, "e1");
  EXPECT_EQ(out[1].Text.size(), limit + 1);
}

// The chat's order of work for a live event: retire the live entries the
// event replaces, apply it, record what comes back.
void chatApply(BoundedHistory& store, TranscriptState& state, const StreamEvent& e) {
  const bool all =
      e.ReplacesAllLive || e.Type == "retry" || e.Type == "error" ||
      (e.Type == "turn_completed" && (e.Outcome == "interrupted" || e.Outcome == "failed"));
  store.retireLive(e.ReplacesLiveIDs, all);
  if (all && !e.ReplacesAllLive) state.dropLive();
  for (auto& entry : state.apply("veltra", e)) {
    if (!store.Replace(entry)) store.Append(std::move(entry));
  }
}

TEST(TranscriptState, LiveThenCanonicalLeavesTheAnswerOnce) {
  struct step {
    std::string name;
    bool settleFirst;  // a tool call settles the live text into the store
  };
  for (const step& s : {step{"streaming", false}, step{"settled", true}}) {
    int64_t now = 5000;
    TranscriptState state;
    state.clock = [&] { return now; };
    BoundedHistory store;
    chatApply(store, state, ev("user", "hi"));
    chatApply(store, state, delta("text", "Hel", "m1"));
    chatApply(store, state, delta("text", "lo", "m1"));
    if (s.settleFirst) {
      StreamEvent usage = ev("usage");
      chatApply(store, state, usage);
    }
    StreamEvent canonical = ev("message", "Hello");
    canonical.EntryID = "e1";
    canonical.ReplacesLiveIDs = {"m1"};
    chatApply(store, state, canonical);
    StreamEvent committed = ev("committed");
    committed.ReplacesLiveIDs = {"m1"};
    chatApply(store, state, committed);
    for (auto& e : state.settle("veltra")) store.Append(std::move(e));
    int answers = 0;
    for (const auto& e : store.Entries()) {
      if (e.Kind == KindAssistant) {
        ++answers;
        EXPECT_EQ(e.ID, "e1") << s.name;
        EXPECT_TRUE(e.MessageID.empty()) << s.name;
      }
    }
    EXPECT_EQ(answers, 1) << s.name;
  }
}

TEST(TranscriptState, EventsThatChangeNothingOrLittle) {
  clocked c;
  c.apply(ev("status"));
  const int64_t before = c.state.lastEvent;
  c.now += 10;
  EXPECT_TRUE(c.apply(ev("message", "")).empty());
  EXPECT_EQ(c.state.lastEvent, before);  // not even the event time
  StreamEvent agent = ev("note", "internal");
  agent.Origin = "agent";
  EXPECT_TRUE(c.apply(agent).empty());

  // A mail during an open turn joins it; a chat input after a turn that
  // only saw input gives no sign-off.
  EXPECT_EQ(kinds(c.apply(ev("user", "q"))), (std::vector<std::string>{"user"}));
  StreamEvent mail = ev("user", "note");
  mail.Source = "mail";
  const auto joined = c.apply(mail);
  ASSERT_EQ(kinds(joined), (std::vector<std::string>{"user"}));
  EXPECT_EQ(joined[0].Speaker, "Agent");
  EXPECT_EQ(kinds(c.apply(ev("user", "q2"))), (std::vector<std::string>{"user"}));

  // Reset drops live text and the open turn without an entry; retry keeps
  // the turn.
  c.apply(delta("text", "partial", "m1"));
  c.apply(ev("retry"));
  EXPECT_TRUE(c.state.activeText.empty());
  EXPECT_TRUE(c.state.turn.has_value());
  c.apply(delta("text", "partial", "m2"));
  EXPECT_TRUE(c.apply(ev("reset")).empty());
  EXPECT_FALSE(c.state.turn.has_value());
  EXPECT_TRUE(c.state.settle("veltra").empty());
}

TEST(TranscriptState, UsageAndSpeakers) {
  OpenTurn t = newOpenTurn(1);
  daemon::Usage u;
  u.RecordedAt = 10;
  u.CacheMissTokens = 0;
  u.CacheDriftTokens = 0;
  t.measure(u);
  EXPECT_TRUE(t.cacheLosses.empty());
  u.CacheDriftTokens = 30;
  u.CacheMissTokens = -4;
  t.measure(u);
  t.measure(u);
  ASSERT_EQ(t.cacheLosses.size(), 1u);
  EXPECT_EQ(t.cacheLosses[10].Miss, 0);
  EXPECT_EQ(t.cacheLosses[10].Drift, 30);

  struct row {
    std::string source, speaker, want;
  };
  for (const row& r : std::vector<row>{{"", "", "You"},
                                       {"chat", "x", "You"},
                                       {"mail", "", "Agent"},
                                       {"mail", "ops", "ops"},
                                       {"event", "", "event"},
                                       {"webhook", "gh", "webhook"}}) {
    StreamEvent e = ev("user");
    e.Source = r.source;
    e.Speaker = r.speaker;
    EXPECT_EQ(inputSpeaker(e), r.want) << r.source;
  }
}

}  // namespace
}  // namespace veltra::transcript
