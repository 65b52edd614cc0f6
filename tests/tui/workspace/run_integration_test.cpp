// The notices step before the interface, against the test daemon: what is
// shown, what is asked, what is dismissed, and that a refused dismissal
// stops the start.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "daemon/core/connection.hpp"
#include "daemon/core/settings.hpp"
#include "platform/context.hpp"
#include "platform/sys/stream.hpp"
#include "support/testdaemon_fixture.hpp"
#include "terminal/service.hpp"
#include "testdaemon/notices.hpp"
#include "tui/workspace/run.hpp"

namespace veltra::workspace {
namespace {

class AnnounceTest : public testsupport::AttachedDaemonTest {
 protected:
  void notices(std::string array) {
    daemon().Family<testdaemon::ServerNotices>().Set(std::move(array));
  }
  daemon::Settings settings() {
    auto s = daemon::GetSettings(Context::Background(), conn.get());
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? *s : daemon::Settings{};
  }
  // The notices step with input as what the user types.
  Result<daemon::Settings> announce(std::string input, const daemon::Settings& from) {
    sys::StringReader in(std::move(input));
    out_ = std::make_unique<sys::StringWriter>();
    terminal::Service term;
    term.In = &in;
    term.Out = out_.get();
    daemon().ClearRequests();
    return announceMigration(term, Context::Background(), conn.get(), from);
  }
  std::string printed() const { return out_->str(); }

  std::unique_ptr<sys::StringWriter> out_;
};

TEST_F(AnnounceTest, NothingUnseenAsksNothing) {
  notices(R"([{"id":"old","kind":"info","message":"Seen before"}])");
  daemon::Settings start = settings();
  start.UI.DismissedNotices = {"old"};
  auto got = announce("", start);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(printed(), "");
  EXPECT_EQ(got->UI.ETag, start.UI.ETag);
  EXPECT_EQ(daemon().RequestCount("GET", "/settings"), 0u);
  EXPECT_EQ(daemon().RequestCount("PATCH", "/settings/ui"), 0u);
}

TEST_F(AnnounceTest, EachNoticeOnceThenAllDismissed) {
  notices(R"([{"id":"a","kind":"info","message":"First \u001b[2Jnotice"},)"
          R"({"id":"a","kind":"info","message":"First \u001b[2Jnotice"},)"
          R"({"id":"b","kind":"info","message":"Second"}])");
  // End of input counts as Enter.
  for (const char* input : {"\n", ""}) {
    SCOPED_TRACE(testing::PrintToString(input));
    ASSERT_FALSE(daemon().Settings().Set(
        "ui", R"({"dismissed_notices":["x"],"thinking":true,"tools":true})"));
    const daemon::Settings start = settings();
    auto got = announce(input, start);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    const std::string text = printed();
    EXPECT_EQ(text.find("\x1b"), std::string::npos) << "the notice drove the terminal";
    EXPECT_EQ(text.find("First"), text.rfind("First")) << text;
    EXPECT_EQ(text.substr(text.find("Second")), "Second\nPress Enter to continue. ");
    EXPECT_EQ(daemon().RequestCount("PATCH", "/settings/ui"), 1u);
    EXPECT_EQ(got->UI.DismissedNotices, (std::vector<std::string>{"x", "a", "b"}));
    EXPECT_NE(got->UI.ETag, start.UI.ETag);  // the settings as read again
  }
}

TEST_F(AnnounceTest, RefusedDismissalIsTheResult) {
  notices(R"([{"id":"a","kind":"info","message":"First"}])");
  daemon::Settings stale = settings();
  // The group changed since it was read: its ETag no longer matches.
  ASSERT_FALSE(
      daemon().Settings().Set("ui", R"({"dismissed_notices":[],"thinking":false,"tools":true})"));
  auto got = announce("\n", stale);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(daemon().RequestCount("GET", "/settings"), 0u);
}

// A description of the server read before (beside the open's settings) is
// what the step works on: the server is not asked again, and a failed read
// is the result with nothing asked at all.
TEST_F(AnnounceTest, AServerReadBeforeIsNotReadAgain) {
  notices(R"([{"id":"a","kind":"info","message":"First"}])");
  const daemon::Settings start = settings();
  const Result<daemon::ServerInfo> probed = daemon::ProbeServer(Context::Background(), conn.get());
  ASSERT_TRUE(probed.ok()) << probed.error().Message();
  notices("[]");  // what the daemon says now is not what the step shows
  struct Case {
    std::string name;
    Result<daemon::ServerInfo> server;
    bool shown;
  };
  const Case cases[] = {
      {"read", probed, true},
      {"failed", Result<daemon::ServerInfo>(New("server unreadable")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys::StringReader in("\n");
    out_ = std::make_unique<sys::StringWriter>();
    terminal::Service term;
    term.In = &in;
    term.Out = out_.get();
    daemon().ClearRequests();
    bool shown = !c.shown;
    auto got = announceMigration(term, Context::Background(), conn.get(), start, c.server, shown);
    EXPECT_EQ(daemon().RequestCount("GET", "/server"), 0u);
    EXPECT_EQ(shown, c.shown);
    if (!c.shown) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), "server unreadable");
      EXPECT_EQ(printed(), "");
      EXPECT_EQ(daemon().RequestCount("PATCH", "/settings/ui"), 0u);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(printed(), "First\nPress Enter to continue. ");
    EXPECT_EQ(daemon().RequestCount("PATCH", "/settings/ui"), 1u);
  }
}

}  // namespace
}  // namespace veltra::workspace
