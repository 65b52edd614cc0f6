// The editor adapter's calls against the test daemon: a client seeded with
// a stored cursor resumes the session's stream right after it, and the
// inputs a session accepted are read from its history, page by page
// forward, up to a cutoff.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/stream/acp.hpp"
#include "daemon/stream/event_stream.hpp"
#include "daemon/stream/stream_event.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/events.hpp"
#include "testdaemon/history.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

using ::testing::ElementsAre;

class SeedCursorTest : public testsupport::DaemonTest {};

TEST_F(SeedCursorTest, StreamResumesAfterTheSeededCursor) {
  const std::string session = "s1";
  ASSERT_FALSE(daemon().sessions().Seed(session, R"({"kind":"new","workspace":"/w"})"));
  auto& events = daemon().events();
  for (int i = 1; i <= 3; ++i) {
    events.Publish(session, "text",
                   fmt::format(R"({{"run_id":"r1","message_id":"m1","text":"t{}",)"
                               R"("elapsed_ms":null}})",
                               i));
  }
  const std::string generation = events.Generation(session);
  std::shared_ptr<Connection> conn = AttachOrDie();
  ASSERT_TRUE(conn);
  std::shared_ptr<ChatClient> client = NewChatClient(conn, session);
  SeedCursor(*client, generation, 1);

  // The daemon keeps the stream open: the client lets go once it has the
  // last event published.
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::vector<int64_t> sequences;
  Error err = Stream(ctx, *client, 0, [&](StreamEvent e) -> Error {
    sequences.push_back(e.Sequence);
    if (e.Sequence == 3) cancel();
    return {};
  });
  EXPECT_TRUE(Is(err, ContextCanceled())) << err.Message();
  EXPECT_THAT(sequences, ElementsAre(2, 3));  // no reset: the seeded cursor was used
  auto queries = events.Queries(session);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0]["after_generation"], generation);
  EXPECT_EQ(queries[0]["after_seq"], "1");
}

class ACPInputIDsTest : public testsupport::DaemonTest {};

TEST_F(ACPInputIDsTest, TheHistoryIsReadForwardUpToTheCutoff) {
  ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  // 250 rows at positions 1 to 249: the 100th and 101st share position 100,
  // and the first page ends between them. Odd rows are user inputs (every
  // seventh without an identifier), even rows answers that carry one too.
  std::vector<std::string> rows;
  std::vector<std::pair<int64_t, std::string>> inputs;  // position, input listed
  for (int64_t i = 1; i <= 250; ++i) {
    const int64_t position = i <= 100 ? i : i - 1;
    const bool user = i % 2 == 1;
    const std::string input = i % 7 == 0 ? "null" : fmt::format(R"("in-{}")", i);
    rows.push_back(fmt::format(
        R"({{"checkpoint_id":null,"content":[],"content_complete":true,"created_at":null,)"
        R"("id":"e{}","input_id":{},"kind":"{}","phase":null,"position":{},"tool":null,)"
        R"("turn_id":null}})",
        i, input, user ? "user" : "assistant", position));
    if (user && i % 7 != 0) inputs.emplace_back(position, fmt::format("in-{}", i));
  }
  ASSERT_FALSE(daemon().Histories().SetEntries("s1", rows));
  auto upTo = [&](int64_t cutoff) {
    std::vector<std::string> out;
    for (const auto& [position, id] : inputs) {
      if (position <= cutoff) out.push_back(id);
    }
    return out;
  };
  std::shared_ptr<Connection> conn = AttachOrDie();
  ASSERT_TRUE(conn);
  std::shared_ptr<ChatClient> client = NewChatClient(conn, "s1");

  struct Case {
    int64_t cutoff;
    std::vector<std::string> queries;
    std::string error;  // empty: the inputs up to the cutoff
  };
  const std::vector<std::string> threePages = {"after=0&limit=100", "next=newer%3A100&limit=100",
                                               "next=newer%3A200&limit=100"};
  const Case cases[] = {
      {0, {}, ""},
      {100, {"after=0&limit=100", "next=newer%3A100&limit=100"}, ""},  // both rows at 100
      {180, {"after=0&limit=100", "next=newer%3A100&limit=100"}, ""},
      {249, threePages, ""},
      {250, threePages, "history cutoff unavailable: required field is missing or invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cutoff);
    daemon().Histories().Clear();
    ASSERT_FALSE(daemon().Histories().SetEntries("s1", rows));
    Result<std::vector<std::string>> ids = ACPInputIDs(Context::Background(), *client, c.cutoff);
    EXPECT_EQ(daemon().Histories().HistoryQueries(), c.queries);
    if (c.error.empty()) {
      ASSERT_TRUE(ids.ok()) << ids.error().Message();
      EXPECT_EQ(*ids, upTo(c.cutoff));
      continue;
    }
    ASSERT_FALSE(ids.ok());
    EXPECT_EQ(ids.error().Message(), c.error);
    EXPECT_FALSE(As<ProtocolError>(ids.error()));
  }
}

}  // namespace
}  // namespace veltra::daemon
