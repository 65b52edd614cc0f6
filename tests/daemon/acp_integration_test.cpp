// The editor adapter's cursor seeding against the test daemon: a client
// seeded with a stored cursor resumes the session's stream right after it.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/chat.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/events.hpp"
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
  client->SeedCursor(generation, 1);

  std::vector<int64_t> sequences;
  Error err = client->Stream(Context::Background(), 0, [&](StreamEvent e) -> Error {
    sequences.push_back(e.Sequence);
    return {};
  });
  EXPECT_FALSE(err) << err.Message();
  EXPECT_THAT(sequences, ElementsAre(2, 3));  // no reset: the seeded cursor was used
  auto queries = events.Queries(session);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0]["after_generation"], generation);
  EXPECT_EQ(queries[0]["after_seq"], "1");
}

}  // namespace
}  // namespace veltra::daemon
