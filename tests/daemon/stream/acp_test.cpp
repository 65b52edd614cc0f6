// The editor adapter's support: one history page walked up to a cutoff (a
// table of pages and what the walk gives), the input listing's loop over a
// reader that stands in for the daemon, and a session's output boundaries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/session.hpp"
#include "daemon/stream/acp.hpp"
#include "daemon/stream/detail/acp.hpp"

namespace veltra::daemon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An empty id becomes "e" plus the position, so rows at different positions get different
// identifiers by themselves. Rows that share a position need explicit ones, as row(2, "a") and
// row(2, "b") do. The defaults, an assistant row without an input, make a row that the input
// listing passes over.
protocol::HistoryEntry row(int64_t position, std::string id = {}, std::string kind = "assistant",
                           std::optional<std::string> input = std::nullopt) {
  protocol::HistoryEntry e;
  e.Position = position;
  e.ID = id.empty() ? "e" + std::to_string(position) : std::move(id);
  e.Kind = std::move(kind);
  e.InputID = std::move(input);
  return e;
}

// newer has two distinct "nothing" values: nullopt marks the last page, while an empty string is a
// token that is present but unusable. The table below expects different results for the two, so
// keep the optional when changing this.
protocol::HistoryPage page(std::vector<protocol::HistoryEntry> items,
                           std::optional<std::string> newer, int64_t highWater = 0) {
  protocol::HistoryPage p;
  p.Items = std::move(items);
  p.Newer = std::move(newer);
  p.HighWater = highWater;
  return p;
}

std::vector<int64_t> positions(const std::vector<protocol::HistoryEntry>& rows) {
  std::vector<int64_t> out;
  for (const auto& r : rows) out.push_back(r.Position);
  return out;
}

TEST(ACPHistoryWalkTest, PagesAreCutAtTheCutoffAndMustAdvance) {
  // Errors are compared as whole texts: each failing case puts the name of the failed check in
  // front of this suffix, as in "history pagination: required field is missing or invalid".
  const std::string field = ": required field is missing or invalid";
  struct testCase {
    std::string name;
    protocol::HistoryPage page;
    std::string token;  // the token the page was read with
    int64_t from = 0;   // the position before the page
    int64_t cutoff = 0;
    std::vector<int64_t> rows;
    // Compared, like rows, only when error is empty; the failing cases leave both at their
    // defaults.
    ACPHistoryCursor after;
    std::string error;  // empty: no error
  };
  // Two pairs show the rules best. Rows 3 and 4 with cutoff 5 on a last page fail when the
  // high-water mark is 4 and pass when it is 5, because only then is it known that nothing lies
  // between row 4 and the cutoff; the cursor then stays at 4, the last row, not at 5. Rows 3 to 7
  // with cutoff 5 are cut to 3, 4, 5 and the walk is done, even though the page offers the newer
  // token n2.
  const testCase cases[] = {
      {"equal positions under different identifiers",
       page({row(1), row(2, "a"), row(2, "b")}, std::nullopt, 2),
       "",
       0,
       2,
       {1, 2, 2},
       {"", 2, true},
       ""},
      {"positions going back",
       page({row(3), row(2)}, std::nullopt, 9),
       "",
       0,
       9,
       {},
       {},
       "ascending history position" + field},
      {"an identifier twice",
       page({row(1, "x"), row(2, "x")}, std::nullopt, 9),
       "",
       0,
       9,
       {},
       {},
       "ascending history position" + field},
      {"a row at position 0",
       page({row(0)}, std::nullopt, 9),
       "",
       0,
       9,
       {},
       {},
       "ascending history position" + field},
      {"a row before where the last page ended",
       page({row(3)}, "n2", 9),
       "n1",
       4,
       9,
       {},
       {},
       "ascending history position" + field},
      {"cutoff inside a page with a newer token",
       page({row(3), row(4), row(5), row(6), row(7)}, "n2", 9),
       "n1",
       2,
       5,
       {3, 4, 5},
       {"n2", 5, true},
       ""},
      {"last page short of the cutoff",
       page({row(3), row(4)}, std::nullopt, 4),
       "",
       0,
       5,
       {},
       {},
       "history cutoff unavailable" + field},
      {"last page reaching the cutoff",
       page({row(3), row(4)}, std::nullopt, 5),
       "",
       0,
       5,
       {3, 4},
       {"", 4, true},
       ""},
      {"more to read under an empty token",
       page({row(1), row(2)}, "", 9),
       "",
       0,
       5,
       {},
       {},
       "history pagination" + field},
      {"more to read under the same token",
       page({row(1), row(2)}, "n1", 9),
       "n1",
       0,
       5,
       {},
       {},
       "history pagination" + field},
      {"more to read", page({row(1), row(2)}, "n2", 9), "n1", 0, 5, {1, 2}, {"n2", 2, false}, ""},
      {"an empty page that is the last",
       page({}, std::nullopt, 3),
       "n1",
       3,
       3,
       {},
       {"", 3, true},
       ""},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<acpHistoryStep> got = acpWalkHistoryPage(c.page, c.token, c.from, c.cutoff);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // Positions show both the cut and the order, so identifiers are not compared here.
    EXPECT_EQ(positions(got->rows), c.rows);
    EXPECT_EQ(got->cursor.Token, c.after.Token);
    EXPECT_EQ(got->cursor.Position, c.after.Position);
    EXPECT_EQ(got->cursor.Done, c.after.Done);
  }
}

TEST(ACPHistoryQueryTest, FirstPageFromTheStartLaterOnesByToken) {
  // A default cursor has no token, so the query names its start by position: After is present and
  // 0, which is not the same as absent.
  protocol::GetHistoryParams first = acpHistoryQuery(ACPHistoryCursor{});
  EXPECT_EQ(first.Limit, 100);
  EXPECT_EQ(first.After, 0);
  EXPECT_FALSE(first.Next.has_value());
  EXPECT_FALSE(first.View.has_value());
  EXPECT_FALSE(first.Before.has_value());

  // Position 40 does not appear in the query. Once there is a token it alone says where to go on,
  // and After stays unset.
  protocol::GetHistoryParams later = acpHistoryQuery(ACPHistoryCursor{"n7", 40, false});
  EXPECT_EQ(later.Limit, 100);
  EXPECT_EQ(later.Next, "n7");
  EXPECT_FALSE(later.After.has_value());
  EXPECT_FALSE(later.View.has_value());
  EXPECT_FALSE(later.Before.has_value());
}

TEST(ACPInputIDsTest, CutoffZeroReadsNothing) {
  int reads = 0;
  Result<std::vector<std::string>> ids = acpInputIDs(0, [&](const ACPHistoryCursor&) {
    ++reads;
    // A reader that fails when called makes a stray read show twice: in the counter and as a
    // failed result.
    return Result<acpHistoryStep>(New("must not be read"));
  });
  ASSERT_TRUE(ids.ok());
  EXPECT_THAT(*ids, IsEmpty());
  EXPECT_EQ(reads, 0);
}

TEST(ACPInputIDsTest, UserRowsWithInputsAreListedAcrossSteps) {
  std::vector<ACPHistoryCursor> asked;
  std::vector<acpHistoryStep> steps(2);
  // Only the first of these rows counts. Row 2 is a user row without an input, and row 3 carries
  // an input but is an assistant row, so in-x must not be listed.
  steps[0].rows = {row(1, "", "user", "in-1"), row(2, "", "user"), row(3, "", "assistant", "in-x")};
  steps[0].cursor = {"n1", 3, false};
  steps[1].rows = {row(4, "", "user", "in-2")};
  // The step is done although its token n2 is not empty, so the loop has to stop on Done rather
  // than on a missing token.
  steps[1].cursor = {"n2", 4, true};
  size_t next = 0;
  Result<std::vector<std::string>> ids = acpInputIDs(4, [&](const ACPHistoryCursor& at) {
    asked.push_back(at);
    // at() throws on a third read, so a loop that went on after Done would fail the test instead
    // of reading past the two steps.
    return Result<acpHistoryStep>(steps.at(next++));
  });
  ASSERT_TRUE(ids.ok()) << ids.error().Message();
  EXPECT_THAT(*ids, ElementsAre("in-1", "in-2"));
  ASSERT_EQ(asked.size(), 2u);
  // The first read gets the starting cursor, the second exactly the cursor that the first step
  // returned; the loop carries no other state to the reader.
  EXPECT_EQ(asked[0].Token, "");
  EXPECT_EQ(asked[0].Position, 0);
  EXPECT_EQ(asked[1].Token, "n1");
  EXPECT_EQ(asked[1].Position, 3);
}

TEST(ACPInputIDsTest, AFailingStepEndsTheListingWithItsError) {
  int reads = 0;
  Result<std::vector<std::string>> ids = acpInputIDs(9, [&](const ACPHistoryCursor&) {
    // The first read yields a listable row at position 1 and is not done, so a second read must
    // follow. Its error replaces the whole result: the input already gathered is not handed out as
    // a partial list.
    if (++reads == 2) return Result<acpHistoryStep>(New("page lost"));
    acpHistoryStep s;
    s.rows = {row(reads, "", "user", "in")};
    s.cursor = {"n" + std::to_string(reads), reads, false};
    return Result<acpHistoryStep>(std::move(s));
  });
  ASSERT_FALSE(ids.ok());
  EXPECT_EQ(ids.error().Message(), "page lost");
}

TEST(SessionOutputBoundariesTest, OneBoundaryPerActiveOutputInOrder) {
  auto wire = std::make_shared<protocol::Session>();
  protocol::ActiveOutput thinking;
  thinking.MessageID = "m-think";
  thinking.Kind = "thinking";
  // Bytes is set while no text is given, so the boundary's UTF8Bytes of 7 can only come from this
  // count and not from measuring a text.
  thinking.Bytes = 7;
  protocol::ActiveOutput answer;
  answer.MessageID = "m-answer";
  answer.Kind = "assistant";
  answer.Bytes = 1234;
  wire->ActiveOutput = {thinking, answer};
  Session s;
  s.wire = wire;
  std::vector<protocol::ACPOutputBoundary> got = OutputBoundaries(s);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].LiveID, "m-think");
  EXPECT_EQ(got[0].UTF8Bytes, 7);
  EXPECT_EQ(got[1].LiveID, "m-answer");
  EXPECT_EQ(got[1].UTF8Bytes, 1234);

  // A default Session, whose wire is not filled in here, gives an empty list and no failure.
  EXPECT_THAT(OutputBoundaries(Session{}), IsEmpty());
}

}  // namespace
}  // namespace veltra::daemon
