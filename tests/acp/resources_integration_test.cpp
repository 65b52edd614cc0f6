// The three resource reads against the test daemon: the session's name,
// its skill commands from the catalog and its ACP plan, published as the
// editor receives them.
#include <gtest/gtest.h>

#include <string>

#include "acp/backend.hpp"
#include "acp/detail/resources.hpp"
#include "daemon/core/chat.hpp"
#include "platform/base64.hpp"
#include "platform/sys/crypto.hpp"
#include "support/catalog_entries.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/catalogs.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::acp::detail {
namespace {

// A test daemon is started with a seeded session, and its title, commands and plan are read
// through an observer. Each result goes to finishRead, which builds the editor's update, or a
// diagnostic when the read failed. The state kept in sessionResources holds the pending reads and
// lets an unchanged value pass without a second update. The order is therefore request, take the
// pending bits, read, finish.
class ResourceReadTest : public testsupport::DaemonTest {
 protected:
  void SetUp() override {
    testdaemon::Options options;
    options.capabilities["acp_attachment"] = 3;
    options.capabilities["catalog"] = 1;
    StartDaemon(options);
    conn_ = AttachOrDie();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use backend_
    // without checking it.
    ASSERT_NE(conn_, nullptr);
    backend_ = std::make_unique<ACPConnection>(conn_, Base64RawURLEncode(*sys::RandomBytes(32)));
  }

  std::shared_ptr<daemon::Connection> conn_;
  // Declared after conn_ and so destroyed before it.
  std::unique_ptr<ACPConnection> backend_;
};

TEST_F(ResourceReadTest, EachResourceIsReadAndPublished) {
  ASSERT_FALSE(
      daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w","name":"Fix the build"})"));
  daemon().sessions().SetPlan(
      "s1", R"([{"created_at":"2026-01-01T00:00:00Z","done":true,"id":1,"text":"read"},)"
            R"({"created_at":"2026-01-01T00:00:00Z","done":false,"id":2,"text":"write"}])");
  std::string skill = testsupport::InputCommandJSON("fix", "/fix", "cmd-fix");
  // Inserts in front of the closing brace; the leading comma is needed because the object already
  // has members.
  skill.insert(skill.size() - 1, R"(,"skill_name":"fixer")");
  testdaemon::CatalogFixture catalog;
  // Only the entry with a skill_name is to be published; /help has none and must be missing from
  // the list below.
  catalog.commands = {skill, testsupport::InputCommandJSON("help", "/help", "cmd-help")};
  daemon().Catalogs().Set("s1", catalog);

  auto client = backend_->Observer("s1", protocol::Cursor{});
  ASSERT_NE(client, nullptr);
  sessionResources r;
  ASSERT_TRUE(refreshResources(r, kAllResources, true));
  // Taking the bits also clears them, which is why a second call further down returns 0 even after
  // all three reads have finished.
  const uint8_t bits = takePending(r, true);
  std::vector<std::string> sent;
  for (uint8_t bit : {kResourceTitle, kResourceCommands, kResourcePlan}) {
    ASSERT_TRUE(bits & bit);
    auto value = readResource(Context::Background(), *client, bit);
    ASSERT_TRUE(value.ok()) << resourceName(bit) << ": " << value.error().Message();
    resourceOutcome out = finishRead(r, bit, resourceGate::publish, value, "s1", true);
    EXPECT_EQ(out.diagnostic, "");
    ASSERT_TRUE(out.update) << resourceName(bit);
    sent.push_back(*out.update);
  }
  EXPECT_EQ(takePending(r, true), 0);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], R"({"sessionUpdate":"session_info_update","title":"Fix the build"})");
  // compact comes first although the catalog has no such entry; the skill follows under its
  // skill_name, "fixer" being absent from what the editor gets would fail here.
  EXPECT_EQ(
      sent[1],
      R"({"sessionUpdate":"available_commands_update","availableCommands":[)"
      R"({"name":"compact","description":"Compact this session's context and keep a summary"},)"
      R"({"name":"fix","description":"runs /fix","input":{"hint":"instructions"}}]})");
  // done maps to completed or pending, and each entry gets the priority medium. The ids and
  // creation times of the plan stay behind.
  EXPECT_EQ(sent[2],
            R"({"sessionUpdate":"plan_update","plan":{"type":"items","planId":"checklist",)"
            R"("entries":[{"content":"read","priority":"medium","status":"completed"},)"
            R"({"content":"write","priority":"medium","status":"pending"}]}})");

  // Read again without a change: nothing more is sent.
  for (uint8_t bit : {kResourceTitle, kResourceCommands, kResourcePlan}) {
    auto value = readResource(Context::Background(), *client, bit);
    ASSERT_TRUE(value.ok());
    EXPECT_FALSE(finishRead(r, bit, resourceGate::publish, value, "s1", true).update);
  }
}

TEST_F(ResourceReadTest, AReadOfAnUnknownSessionIsLogged) {
  // This session was never seeded. Creating the observer does not report that; the read does.
  auto client = backend_->Observer("missing", protocol::Cursor{});
  sessionResources r;
  auto value = readResource(Context::Background(), *client, kResourcePlan);
  ASSERT_FALSE(value.ok());
  resourceOutcome out = finishRead(r, kResourcePlan, resourceGate::publish, value, "missing", true);
  EXPECT_FALSE(out.update);
  // Only the start is compared, since the rest is the text of the read's error. The plan is called
  // checklist in this message.
  EXPECT_TRUE(out.diagnostic.starts_with("session missing: could not refresh checklist: "))
      << out.diagnostic;
}

}  // namespace
}  // namespace veltra::acp::detail
