// The cursor walker: how many pages it fetches and visits, and how it ends
// on a repeated cursor or a failing fetch or visit.
#include "daemon/core/rpc/pagination.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/rpc/errors.hpp"

namespace veltra::daemon {
namespace {

struct Page {
  int number = 0;
};

// A daemon's pages: the next cursor each page names (absent on the last), a
// page whose fetch fails (-1 for none).
struct Pages {
  explicit Pages(std::vector<pageCursor> nexts_, int failing_ = -1)
      : nexts(std::move(nexts_)), failing(failing_) {}

  std::vector<pageCursor> nexts;
  int failing;

  std::vector<pageCursor> asked;  // the cursor of every fetch
  std::vector<int> visited;
};

Error walk(Pages& p, int failingVisit = -1) {
  return walkPages<Page>(
      [&](const pageCursor& cursor) -> Result<fetchedPage<Page>> {
        const int n = static_cast<int>(p.asked.size());
        p.asked.push_back(cursor);
        if (n == p.failing) return New("page read failed");
        return fetchedPage<Page>{Page{n}, p.nexts.at(static_cast<size_t>(n))};
      },
      [&](Page& page) -> Error {
        p.visited.push_back(page.number);
        if (page.number == failingVisit) return New("visit failed");
        return {};
      },
      "model page cursor");
}

TEST(WalkPages, FollowsCursorsUntilTheLastPage) {
  Pages one({std::nullopt});
  EXPECT_FALSE(walk(one));
  EXPECT_EQ(one.asked, (std::vector<pageCursor>{std::nullopt}));
  EXPECT_EQ(one.visited, (std::vector<int>{0}));

  Pages three({"a", "b", std::nullopt});
  EXPECT_FALSE(walk(three));
  EXPECT_EQ(three.asked, (std::vector<pageCursor>{std::nullopt, "a", "b"}));
  EXPECT_EQ(three.visited, (std::vector<int>{0, 1, 2}));
}

TEST(WalkPages, ARepeatedCursorEndsTheWalkAfterItsPageWasVisited) {
  struct Case {
    std::string name;
    std::vector<pageCursor> nexts;
    std::vector<int> visited;
  };
  const Case cases[] = {
      {"the second page repeats the first's cursor", {"a", "a"}, {0, 1}},
      {"a later page repeats an early one", {"a", "b", "c", "a"}, {0, 1, 2, 3}},
      // An empty cursor is still a cursor: it is not the end of the list.
      {"an empty cursor handed out twice", {"", ""}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pages p(c.nexts);
    Error err = walk(p);
    const auto* field = As<responseFieldError>(err);
    ASSERT_TRUE(field) << err.Message();
    EXPECT_EQ(field->field, "model page cursor");
    EXPECT_EQ(err.Message(), "model page cursor: required field is missing or invalid");
    EXPECT_EQ(p.visited, c.visited);
  }
}

TEST(WalkPages, AFetchOrVisitErrorIsReturnedUnchanged) {
  Pages p({"a", "b", "c", std::nullopt}, /*failing_=*/2);
  Error err = walk(p);
  EXPECT_EQ(err.Message(), "page read failed");
  EXPECT_EQ(p.visited, (std::vector<int>{0, 1}));
  EXPECT_EQ(p.asked.size(), 3u);

  Pages q({"a", "b", std::nullopt});
  err = walk(q, /*failingVisit=*/1);
  EXPECT_EQ(err.Message(), "visit failed");
  EXPECT_EQ(q.asked.size(), 2u);  // nothing is fetched after a failed visit
}

}  // namespace
}  // namespace veltra::daemon
