// The context window read against the test daemon: its size makes the
// window known and sends the reports that waited; a session without one
// leaves it unavailable.
#include <gtest/gtest.h>

#include "acp/backend.hpp"
#include "acp/detail/usage.hpp"
#include "daemon/core/chat.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/context.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::acp::detail {
namespace {

class WindowReadTest : public testsupport::DaemonTest {
 protected:
  void SetUp() override {
    testdaemon::Options options;
    // The capability has to be in the options before the daemon starts with them.
    options.capabilities["context"] = 1;
    StartDaemon(options);
  }
};

TEST_F(WindowReadTest, TheSnapshotsWindowSendsWhatWaited) {
  auto conn = AttachOrDie();
  ASSERT_NE(conn, nullptr);
  ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  ASSERT_FALSE(daemon().sessions().Seed("s2", R"({"kind":"new","workspace":"/w"})"));
  testdaemon::ContextFixture sized;
  sized.window = 8000;
  daemon().contexts().Set("s1", sized);
  testdaemon::ContextFixture sizeless;
  // The session can be read, but its snapshot names no size, which is a different case from a
  // failed read.
  sizeless.window = std::nullopt;
  daemon().contexts().Set("s2", sizeless);
  ACPConnection backend(conn, "token");

  daemon::Usage report;
  report.PromptTokens = 9000;
  usageState known;
  // The first report is queued and asks the caller to read the window for generation 0. An empty
  // optional would not equal 0, so this also proves that a read was requested.
  ASSERT_EQ(usageLocked(known, report).fetchGeneration, 0);
  auto snapshot = readContextWindow(Context::Background(), *backend.Observer("s1", {}));
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().Message();
  // The answer has to carry the generation that asked for it. It releases the queued report, whose
  // 9000 tokens are capped to the window of 8000.
  EXPECT_EQ(
      windowRead(known, 0, snapshot),
      std::vector<std::string>{R"({"sessionUpdate":"usage_update","used":8000,"size":8000})"});

  usageState unavailable;
  ASSERT_EQ(usageLocked(unavailable, report).fetchGeneration, 0);
  EXPECT_TRUE(windowRead(unavailable, 0,
                         readContextWindow(Context::Background(), *backend.Observer("s2", {})))
                  .empty());
  // The waiting report was dropped, not sent with an invented size, and the phase records why.
  EXPECT_EQ(unavailable.window.phase, windowPhase::windowUnavailable);
}

}  // namespace
}  // namespace veltra::acp::detail
