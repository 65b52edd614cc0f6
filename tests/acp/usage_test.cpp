// Usage reports wait for the context window of their generation and are
// sent, capped by the window, once it is known; compaction events become
// compaction updates with ids that say where they came from.
#include "acp/detail/usage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::acp::detail {
namespace {

daemon::Usage prompt(int64_t tokens) {
  daemon::Usage u;
  u.PromptTokens = tokens;
  return u;
}

// No value stands for a snapshot that came back without a size; windowRead treats that as a failed
// read.
daemon::ContextSnapshot windowOf(std::optional<int64_t> tokens) {
  daemon::ContextSnapshot s;
  s.ContextWindowTokens = tokens;
  return s;
}

// The tokens used come from the first count that is usable: prompt, then total, then the size. The
// result is capped by the window if that is above zero.
TEST(UsageTest, AReportBecomesAUsageUpdate) {
  struct Case {
    std::string name;
    daemon::Usage report;
    int64_t window;
    std::string want;
  };
  // Builds a report from a function that sets its fields, so a row can name just the fields it
  // needs inside the table.
  auto with = [](auto change) {
    daemon::Usage u;
    change(u);
    return u;
  };
  // With 10 prompt and 20 total tokens the update says 10, but a prompt count of -1 is passed over
  // and it says 20. A window of 0 is sent as it is and does not cap 5000 down to 0. A "billed"
  // cost is in USD and a "counted" one in credits; a negative amount leaves the cost member out
  // and keeps the rest.
  const std::vector<Case> cases = {
      {"no tokens", {}, 1000, R"({"sessionUpdate":"usage_update","used":0,"size":1000})"},
      {"prompt tokens first", with([](daemon::Usage& u) {
         u.PromptTokens = 10;
         u.TotalTokens = 20;
       }),
       1000, R"({"sessionUpdate":"usage_update","used":10,"size":1000})"},
      {"negative prompt falls to total", with([](daemon::Usage& u) {
         u.PromptTokens = -1;
         u.TotalTokens = 20;
       }),
       1000, R"({"sessionUpdate":"usage_update","used":20,"size":1000})"},
      {"then the size", with([](daemon::Usage& u) { u.Size.emplace().Tokens = 30; }), 1000,
       R"({"sessionUpdate":"usage_update","used":30,"size":1000})"},
      {"over the window", prompt(5000), 1000,
       R"({"sessionUpdate":"usage_update","used":1000,"size":1000})"},
      {"window of zero caps nothing", prompt(5000), 0,
       R"({"sessionUpdate":"usage_update","used":5000,"size":0})"},
      {"spend in dollars", with([](daemon::Usage& u) {
         u.Spent = daemon::Cost{"billed", 0.25};
       }),
       10,
       R"({"sessionUpdate":"usage_update","used":0,"size":10,"cost":{"amount":0.25,"currency":"USD"}})"},
      {"counted spend in credits", with([](daemon::Usage& u) {
         u.Spent = daemon::Cost{"counted", 3};
       }),
       10,
       R"({"sessionUpdate":"usage_update","used":0,"size":10,"cost":{"amount":3,"currency":"credits"}})"},
      {"negative spend", with([](daemon::Usage& u) {
         u.Spent = daemon::Cost{"billed", -1};
       }),
       10, R"({"sessionUpdate":"usage_update","used":0,"size":10})"},
  };
  for (const Case& c : cases) EXPECT_EQ(usageOf(c.report, c.window), c.want) << c.name;
}

// The caller does the reading: usageLocked only returns a generation to fetch, and windowRead
// takes the answer and returns what may now be sent.
TEST(UsageTest, ReportsWaitForTheWindowOfTheirGeneration) {
  usageState state;
  usageEffects first = usageLocked(state, prompt(1));
  EXPECT_TRUE(first.updates.empty());
  // Generation 0 is a real request. Code that uses fetchGeneration must ask whether it holds a
  // value, not whether the value is nonzero.
  ASSERT_EQ(first.fetchGeneration, 0);
  EXPECT_EQ(state.window.phase, windowPhase::windowFetching);
  // Reports during the read only queue; the 17th drops the oldest.
  for (int i = 2; i <= 17; ++i) {
    usageEffects more = usageLocked(state, prompt(i));
    EXPECT_FALSE(more.fetchGeneration);
    EXPECT_TRUE(more.updates.empty());
  }
  EXPECT_TRUE(usageLocked(state, std::nullopt).updates.empty()) << "nothing known yet";
  std::vector<std::string> sent = windowRead(state, 0, windowOf(100));
  // ASSERT, because front() and back() on an empty vector are undefined.
  ASSERT_EQ(sent.size(), 16u);
  EXPECT_EQ(sent.front(), R"({"sessionUpdate":"usage_update","used":2,"size":100})");
  EXPECT_EQ(sent.back(), R"({"sessionUpdate":"usage_update","used":17,"size":100})");
  // Known: each report goes at once.
  usageEffects known = usageLocked(state, prompt(5));
  EXPECT_FALSE(known.fetchGeneration);
  EXPECT_EQ(known.updates,
            std::vector<std::string>{R"({"sessionUpdate":"usage_update","used":5,"size":100})"});
  // A call without a report has nothing to send, even now that the window is known.
  EXPECT_TRUE(usageLocked(state, std::nullopt).updates.empty());
}

// A failure is not final: it clears the queue, but the next report may ask again under a higher
// generation.
TEST(UsageTest, AFailedReadDropsWhatWaitedAndTheNextReportReadsAgain) {
  // Three answers count as failed: an error, a snapshot without a size, and a negative size.
  for (const Result<daemon::ContextSnapshot>& failed :
       {Result<daemon::ContextSnapshot>(veltra::New("context deadline exceeded")),
        Result<daemon::ContextSnapshot>(windowOf(std::nullopt)),
        Result<daemon::ContextSnapshot>(windowOf(-1))}) {
    usageState state;
    ASSERT_EQ(usageLocked(state, prompt(1)).fetchGeneration, 0);
    EXPECT_TRUE(windowRead(state, 0, failed).empty());
    EXPECT_EQ(state.window.phase, windowPhase::windowUnavailable);
    EXPECT_TRUE(state.pending.empty());
    usageEffects again = usageLocked(state, prompt(2));
    EXPECT_EQ(again.fetchGeneration, 1) << "a new generation";
    // Only the report of 2 tokens goes out, as the first was dropped with the failure. A size of 0
    // is a valid answer, unlike -1, and makes the window known.
    EXPECT_EQ(windowRead(state, 1, windowOf(0)),
              std::vector<std::string>{R"({"sessionUpdate":"usage_update","used":2,"size":0})"});
  }
}

TEST(UsageTest, AReadOfAForgottenWindowChangesNothing) {
  usageState state;
  ASSERT_EQ(usageLocked(state, prompt(1)).fetchGeneration, 0);
  // Forgetting the window raises the generation and empties the queue while the read for
  // generation 0 is still under way.
  invalidate(state);
  EXPECT_EQ(state.window.generation, 1);
  EXPECT_TRUE(state.pending.empty());
  // The late answer carries 0 and the state is at 1, so it is ignored. Without that comparison an
  // old window would be taken for the current one.
  EXPECT_TRUE(windowRead(state, 0, windowOf(100)).empty());
  EXPECT_EQ(state.window.phase, windowPhase::windowUnknown);
  // The phase stayed unknown, so this report starts a read of its own. It uses generation 1,
  // already set by invalidate, and its 3 tokens are then capped to the window of 2.
  usageEffects next = usageLocked(state, prompt(3));
  ASSERT_EQ(next.fetchGeneration, 1);
  EXPECT_EQ(windowRead(state, 1, windowOf(2)),
            std::vector<std::string>{R"({"sessionUpdate":"usage_update","used":2,"size":2})"});
  invalidate(state);
  // The old size of 2 is cleared too, so it cannot be used for a later report.
  EXPECT_EQ(state.window.tokens, 0);
}

// Ids are built from the event, so the same event gives the same id each time. Live events use the
// generation and the sequence; replayed ones use the entry, or the position if there is no entry.
TEST(UsageTest, CompactedEventsBecomeCompactionUpdates) {
  auto event = [](bool replayed, std::string entry, int64_t position, int64_t sequence,
                  std::string summary) {
    daemon::StreamEvent e;
    e.Replayed = replayed;
    e.EntryID = std::move(entry);
    e.Position = position;
    e.Sequence = sequence;
    e.Summary = std::move(summary);
    return e;
  };
  struct Case {
    std::string name;
    daemon::StreamEvent e;
    std::string generation;
    bool enabled;
    std::string want;  // empty: nothing sent
  };
  // Summaries are trimmed: " kept \n" becomes "kept", and one of only white space leaves the
  // member out. A live event with sequence 0 has nothing to build an id from and sends nothing.
  // For the replayed event with both entry e9 and position 4, the entry wins.
  const std::vector<Case> cases = {
      {"live", event(false, "", 0, 7, " kept \n"), "g1", true,
       R"({"sessionUpdate":"compaction_update","compactionId":"acp-compaction-g1-7",)"
       R"("status":"completed","summary":[{"type":"text","text":"kept"}]})"},
      {"live without generation", event(false, "", 0, 7, ""), "", true,
       R"({"sessionUpdate":"compaction_update","compactionId":"acp-compaction-7","status":"completed"})"},
      {"live without sequence", event(false, "", 0, 0, "x"), "g1", true, ""},
      {"not enabled", event(false, "", 0, 7, "x"), "g1", false, ""},
      {"replayed entry", event(true, "e9", 4, 0, "\t "), "g1", true,
       R"({"sessionUpdate":"compaction_update","compactionId":"acp-compaction-entry-e9","status":"completed"})"},
      {"replayed position", event(true, "", 4, 0, ""), "g1", true,
       R"({"sessionUpdate":"compaction_update","compactionId":"acp-compaction-position-4","status":"completed"})"},
  };
  for (const Case& c : cases) {
    auto got = compacted(c.e, c.generation, c.enabled);
    // No update is mapped to the empty string, which no real update can be.
    EXPECT_EQ(got.value_or(""), c.want) << c.name;
  }
  EXPECT_EQ(compactionFailed("acp-compaction-x", "no room"),
            R"({"sessionUpdate":"compaction_update","compactionId":"acp-compaction-x",)"
            R"("status":"failed","error":"no room"})");
}

TEST(UsageTest, ALongSummaryIsCutAndMarked) {
  // Returns the summary as it stands in the encoded update, between the opening of the text member
  // and the end of the list. It is not decoded, so a line break shows as a backslash and an n. The
  // sequence of 1 matters: with 0 there would be no update to read.
  auto summaryOf = [](std::string summary) {
    daemon::StreamEvent e;
    e.Sequence = 1;
    e.Summary = std::move(summary);
    const std::string out = *compacted(e, "", true);
    const std::string head = R"("text":")";
    const size_t at = out.find(head) + head.size();
    return out.substr(at, out.rfind(R"("}])") - at);
  };
  // Exactly at the limit nothing is cut and no mark is added.
  EXPECT_EQ(summaryOf(std::string(kCompactionSummaryLimit, 's')),
            std::string(kCompactionSummaryLimit, 's'));
  // One byte more, ending in a two-byte character that the cut must not split.
  std::string over(kCompactionSummaryLimit - 1, 's');
  // The text is now one byte over. A cut at the limit would keep the first byte of the last
  // character, so it moves back to one byte below. The mark is added after the cut and does not
  // count against the limit.
  over += "\xC3\xA9";
  EXPECT_EQ(summaryOf(over), std::string(kCompactionSummaryLimit - 1, 's') +
                                 R"(\n[veltra: compaction summary truncated])");
}

}  // namespace
}  // namespace veltra::acp::detail
