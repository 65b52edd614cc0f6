// The model picker inside the workspace against the test daemon: the
// catalog it lists for the session, a compaction threshold saved as one
// patch of the models settings group under its ETag, and a stale ETag
// reported on the picker's line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "daemon/core/session.hpp"
#include "daemon/core/settings.hpp"
#include "support/testdaemon_fixture.hpp"
#include "support/widget_script.hpp"
#include "testdaemon/models.hpp"
#include "testdaemon/sessions.hpp"
#include "tui/workspace/detail/messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {
namespace {

using terminalclient::Route;
using testdaemon::Models;
using ::testing::HasSubstr;

constexpr std::string_view kProviders = R"({"default_profile":"work","profiles":{
    "work":{"account_id":null,"account_ids":null,"effort":null,"endpoint":null,
            "extension":"openai","has_key":true,"image_edge":null,"location":null,
            "model":"m1","project":null,"protocol":"responses","rotation":"none"}}})";

class ModelPickerTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed(
        "s1", R"({"kind":"new","workspace":"/w","provider_profile":"work","model":"m1"})"));
    ASSERT_FALSE(daemon().Settings().Set("providers", kProviders));
    std::string big = Models::Entry("m1", "openai/m1", {"low", "high"}, "high");
    // A window of 400,000 tokens (the entry's default is 200,000).
    big.replace(big.find("200000"), 6, "400000");
    daemon().models().SetModels({big, Models::Entry("m2", "openai/m2", {"max"})});
    auto s = daemon::GetSession(Context::Background(), conn.get(), "s1");
    auto settings = daemon::GetSettings(Context::Background(), conn.get());
    ASSERT_TRUE(s.ok() && settings.ok());
    StartRecord start;
    start.Sessions = {*s};
    start.Settings = *settings;
    w = Workspace::NewWorkspace(conn, *s, "/w", false, nullptr, std::move(start));
    (void)w->EventModel().Update(cellvane::WindowSizeEvent{100, 30});
  }

  // Runs cmd and hands every message it yields back to the workspace, as
  // the loop does, until nothing is left (timers are left unfired).
  void deliver(const terminalui::Cmd& cmd) {
    if (!cmd) return;
    terminalui::Msg msg = cmd();
    if (const auto* b = msg.As<terminalui::BatchMsg>()) {
      for (const auto& c : b->Cmds) deliver(c);
      return;
    }
    if (msg.Is<terminalui::TickMsg>() || !msg) return;
    deliver(w->EventModel().Update(msg));
  }
  void key(std::string_view name) { deliver(w->EventModel().Update(testsupport::Press(name))); }
  void type(std::string_view text) {
    for (const auto& k : testsupport::Typed(text)) deliver(w->EventModel().Update(k));
  }

  std::unique_ptr<Workspace> w;
};

TEST_F(ModelPickerTest, AThresholdIsSavedAsOneModelsPatchUnderItsETag) {
  deliver(w->EventModel().Update(ChatOpenModelPickerMsg{}));
  ASSERT_EQ(w->Route(), Route::ModelPicker);
  pickers::ModelPickerModel& p = w->ModelPicker;
  ASSERT_FALSE(p.catalogs[0].loading);
  ASSERT_EQ(p.rows.size(), 2u);
  const pickers::modelRow* r = p.highlighted();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->m().ID, "m1");
  ASSERT_EQ(r->m().Context, 400000);

  key("ctrl+e");
  ASSERT_TRUE(p.editing);
  type("1m");
  key("enter");
  EXPECT_EQ(p.Error, "past the model's 400k window");
  EXPECT_TRUE(p.editing);
  EXPECT_EQ(daemon().Settings().Writes("models"), 0);

  for (int i = 0; i < 2; ++i) key("backspace");
  type("150k");
  key("enter");
  EXPECT_EQ(p.Error, "");
  EXPECT_FALSE(p.editing);
  EXPECT_FALSE(p.saving);
  EXPECT_EQ(daemon().Settings().Writes("models"), 1);
  EXPECT_THAT(daemon().Settings().Value("models"),
              HasSubstr(R"("compact_at":{"openai/m1":150000})"));
  EXPECT_EQ(w->SettingsETags["models"], daemon().Settings().ETag("models"));
  EXPECT_EQ(p.highlighted()->m().CompactAt, 150000);

  // Someone else changes the group: the next save is refused and said so.
  ASSERT_FALSE(daemon().Settings().Set("models", R"({"cache_ttl_priors":[],"raised_caps":{}})"));
  key("ctrl+e");
  EXPECT_EQ(p.edit.Value(), "150k");
  for (int i = 0; i < 4; ++i) key("backspace");
  key("enter");  // empty: clears the threshold
  EXPECT_THAT(p.Error, ::testing::StartsWith("Model settings error: "));
  EXPECT_EQ(p.highlighted()->m().CompactAt, 150000);
  EXPECT_EQ(daemon().Settings().Writes("models"), 1);
}

}  // namespace
}  // namespace veltra::workspace
