// Configuration changes reach the daemon as one merge-patch each of the
// session's configuration under its ETag and the adapter's token; a model
// change goes through the backend's model selection.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acp/backend.hpp"
#include "acp/detail/config_options.hpp"
#include "daemon/sessions/session_config.hpp"
#include "platform/base64.hpp"
#include "platform/sys/crypto.hpp"
#include "support/adapter_daemon_fixture.hpp"
#include "testdaemon/catalogs.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::acp::detail {
namespace {

// An extension candidate that provides a compaction plug-in.
std::string strategyJSON(std::string_view id) {
  // Only the id is filled in; the doubled braces are fmt's way of writing a literal one. The
  // "compaction" entry in plugins is what makes the candidate a strategy, and session_override is
  // null, so nothing is chosen to begin with.
  return fmt::format(
      R"({{"dependencies":[],"description":"d","diagnostic":null,"effective_enabled":true,)"
      R"("eligible":true,"extension":{{"context":false,"plugins":["compaction"],)"
      R"("python_modules":[],"shelf":"tools","summary":"s","tools":[]}},"global_preference":null,)"
      R"("id":"{}","kind":"extension","preference_key":null,"quarantined":false,)"
      R"("resolved_source":null,"session_override":null,"shadowed_by":null,)"
      R"("source":"workspace","title":"t","valid":true}})",
      id);
}

// Every test starts with session s1 on work/m1 with low effort, a window of 100000 and two
// strategies, sa and sb. The writes go through backend_, and the daemon's record of requests shows
// what was sent.
class ConfigWriteTest : public testsupport::AdapterDaemonTest {
 protected:
  void SetUp() override {
    testdaemon::Options options;
    options.capabilities["catalog"] = 1;
    // A fatal failure in a helper returns from that helper alone. The macro makes it end SetUp
    // too, before the daemon is used below.
    ASSERT_NO_FATAL_FAILURE(StartAdapterDaemon(std::move(options)));
    ASSERT_FALSE(daemon().sessions().Seed(
        "s1", R"({"kind":"new","workspace":"/w","provider_profile":"work","model":"m1",)"
              R"("effort":"low","context_window":100000})"));
    // The catalog belongs to s1, and the strategy writes depend on it: the patch for one strategy
    // has to name the other as well.
    testdaemon::CatalogFixture catalog;
    catalog.candidates = {strategyJSON("sa"), strategyJSON("sb")};
    daemon().Catalogs().Set("s1", catalog);
    // The token is kept in the fixture so that the tests can compare it with the one recorded for
    // each request.
    token_ = Base64RawURLEncode(*sys::RandomBytes(32));
    auto backend = ConnectACP(Context::Background(), service_, token_);
    ASSERT_TRUE(backend.ok()) << backend.error().Message();
    backend_ = std::move(*backend);
  }

  // Asks the daemon for the ETag as it is now. A failed read is recorded and gives an empty
  // string, since a function that returns a value cannot use ASSERT.
  std::string etag() {
    auto config = daemon::GetSessionConfiguration(Context::Background(), conn_.get(), "s1");
    EXPECT_TRUE(config.ok());
    return config.ok() ? config->ETag : "";
  }

  // The PATCH requests since the daemon started, in the order recorded. The list is never reset,
  // so a test that writes more than once compares its length before and after.
  std::vector<testdaemon::Sessions::Precondition> patches() {
    std::vector<testdaemon::Sessions::Precondition> out;
    for (auto& p : daemon().sessions().Preconditions()) {
      if (p.method == "PATCH") out.push_back(std::move(p));
    }
    return out;
  }

  std::string token_;
  std::unique_ptr<Backend> backend_;
};

TEST_F(ConfigWriteTest, EachChangeIsOnePatchUnderTheETagAndTheToken) {
  struct Case {
    std::string id;
    std::string value;
    std::string body;
  };
  // The cases run in turn on one session, so each starts from what the last one left. A window of
  // "0" is sent as null, which in a merge patch removes the value. Choosing sb turns sa off in the
  // same patch, so that one strategy remains, and "auto" sets both to null, which drops the
  // choices made for the session.
  const std::vector<Case> cases = {
      {"effort", "high", R"({"effort":"high"})"},
      {"effort", "default", R"({"effort":"default"})"},
      {"contextWindow", "250000", R"({"context_window":250000})"},
      {"contextWindow", "0", R"({"context_window":null})"},
      {"compactionStrategy", "sb", R"({"selection":{"extensions":{"sa":false,"sb":true}}})"},
      {"compactionStrategy", "auto", R"({"selection":{"extensions":{"sa":null,"sb":null}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + "=" + c.value);
    // Read anew for each case, just before the write, because the If-Match sent must be the ETag
    // of the configuration being changed and an earlier case has already changed it.
    const std::string before = etag();
    const size_t earlier = patches().size();
    const setting* s = settingFor(c.id);
    ASSERT_NE(s, nullptr);
    Error err = s->write(Context::Background(), *backend_, "s1", c.value);
    ASSERT_FALSE(err) << err.Message();
    auto sent = patches();
    // Exactly one more request, so a change that touches two extensions is still a single patch.
    ASSERT_EQ(sent.size(), earlier + 1);
    const auto& p = sent.back();
    EXPECT_EQ(p.path, "/sessions/s1/configuration");
    EXPECT_EQ(p.if_match, before);
    EXPECT_EQ(p.attachment_token, token_);
    EXPECT_EQ(p.body, c.body);
  }
  auto config = daemon::GetSessionConfiguration(Context::Background(), conn_.get(), "s1");
  ASSERT_TRUE(config.ok());
  // The two settings return to their defaults in different ways: the effort is stored as the word
  // "default", while the window has no value at all.
  EXPECT_EQ(config->Value.Effort, "default");
  EXPECT_EQ(config->Value.ContextWindow, std::nullopt);
}

TEST_F(ConfigWriteTest, AModelChangeGoesThroughTheModelSelection) {
  const std::string before = etag();
  // The session already uses work/m1, and the patch is sent all the same: write does not skip a
  // value that is already set. The key is split at the slash into provider_profile and model, and
  // both go in one patch.
  Error err = settingFor("model")->write(Context::Background(), *backend_, "s1", "work/m1");
  ASSERT_FALSE(err) << err.Message();
  auto sent = patches();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].if_match, before);
  EXPECT_EQ(sent[0].attachment_token, token_);
  EXPECT_EQ(sent[0].body, R"({"model":"m1","provider_profile":"work"})");
}

TEST_F(ConfigWriteTest, ABadWindowOrAnUnknownStrategyIsRefusedBeforeAnythingIsSent) {
  // "-4" reads as a number but is not positive. Zero is not refused in this way, since it stands
  // for the automatic window.
  Error window = settingFor("contextWindow")->write(Context::Background(), *backend_, "s1", "-4");
  EXPECT_EQ(window.Message(), "a context window must be a positive number of tokens");
  // The fixture's catalog has sa and sb, so "gone" names no strategy there.
  Error strategy =
      settingFor("compactionStrategy")->write(Context::Background(), *backend_, "s1", "gone");
  ASSERT_TRUE(strategy);
  EXPECT_NE(strategy.Message().find("compaction strategy"), std::string::npos)
      << strategy.Message();
  // This counts PATCH requests alone; the backend may still have read from the daemon to reach its
  // answer.
  EXPECT_TRUE(patches().empty());
}

}  // namespace
}  // namespace veltra::acp::detail
