// The Discord page against the test daemon: loading and the guide, form
// validation through the page, an edit refused with 412 that rebases the
// open form and saves on the second try, channel delivery cycling, and the
// refresh tick of another page instance.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "daemon/settings/discord.hpp"
#include "platform/context.hpp"
#include "support/page_driver.hpp"
#include "support/testdaemon_fixture.hpp"
#include "support/widget_script.hpp"
#include "terminalui/text.hpp"
#include "testdaemon/catalogs.hpp"
#include "tui/integrations/detail/discord.hpp"

namespace veltra::tuiintegrations {
namespace {

using testsupport::Press;

// The session that SetUp seeds. The page is opened for it, and create() passes it on for the bot
// it makes.
constexpr std::string_view kOwn = "0190f5d2-7c1e-7a3b-8c4d-5e6f708192a3";
constexpr std::string_view kToken = "abc_1.def-2.ghi3";
constexpr std::string_view kOwner = "80351110224678912";

// The catalog entry as the JSON text SetUp hands the daemon: enabled by the global preference,
// with no session override in play.
std::string discordExtension() {
  return R"({"dependencies":[],"description":"discord","diagnostic":null,)"
         R"("effective_enabled":true,"eligible":true,"extension":null,"global_preference":true,)"
         R"("id":"discord","kind":"extension","preference_key":null,"quarantined":false,)"
         R"("resolved_source":null,"session_override":null,"shadowed_by":null,)"
         R"("source":"workspace","title":"Discord","valid":true})";
}

class DiscordPageTest : public testsupport::AttachedDaemonTest {
 protected:
  DiscordPageTest() : AttachedDaemonTest(testsupport::WithCapabilities({{"catalog", 1}})) {}
  void SetUp() override {
    // A fatal failure inside the base SetUp returns from that function alone. The wrapper ends
    // this one too, before it uses daemon() or conn.
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    // Seed gives back an error that tests false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(daemon().sessions().Seed(std::string(kOwn),
                                          R"({"kind":"new","workspace":"/work/project"})"));
    testdaemon::CatalogFixture c;
    c.candidates = {discordExtension()};
    daemon().Catalogs().Set(std::string(kOwn), c);
  }
  // Adds a bot straight through the daemon client, past the page's form. ASSERT macros need a void
  // function, so a failure is recorded with EXPECT and an empty bot goes back to the test.
  daemon::DiscordBot create() {
    auto b =
        daemon::CreateDiscordBot(Context::Background(), conn.get(), "helper", kOwner, kOwn, kToken);
    EXPECT_TRUE(b.ok()) << b.error().Message();
    return b.ok() ? *b : daemon::DiscordBot{};
  }
  void open() {
    page = NewDiscordPageModel(conn, std::string(kOwn));
    page.SetSize(100, 30);
    settle(page.Init());
  }
  // Runs a command and feeds its answer to the page until no command is left. The commands of a
  // batch run one after another, each chain to its end. A message that is neither a load nor a
  // save ends its chain, so a refresh tick can't keep the loop going.
  void settle(terminalui::Cmd cmd) {
    while (cmd) {
      terminalui::Msg msg = cmd();
      if (const auto* batch = msg.As<terminalui::BatchMsg>()) {
        for (const auto& c : batch->Cmds) settle(c);
        return;
      }
      if (!msg.Is<discordLoadedMsg>() && !msg.Is<discordSavedMsg>()) return;
      cmd = page.Update(msg);
    }
  }
  void key(std::string_view name) { settle(page.Update(Press(name))); }
  std::string screen() {
    auto d = testsupport::PageDriver::Of(page, 100, 30);
    std::string out;
    for (const auto& r : d.Rows()) out += r + "\n";
    return out;
  }

  DiscordPageModel page;
};

TEST_F(DiscordPageTest, GuideThenBotRows) {
  open();
  ASSERT_TRUE(page.Loaded) << page.Error;
  EXPECT_NE(screen().find("Give a session its own Discord bot"), std::string::npos);

  key("ctrl+o");
  ASSERT_TRUE(page.Form.has_value());
  // With one session and no bot yet, the form comes up with that session already chosen.
  EXPECT_EQ(page.Form->Chosen, kOwn);
  // The form is still blank, so the name check answers. It leaves the form open, which the lines
  // below rely on when they fill in the inputs.
  key("ctrl+s");
  EXPECT_EQ(page.Error, "name: 1–64 characters");
  page.Form->Inputs.at("name").SetValue("helper");
  page.Form->Inputs.at("token").SetValue(kToken);
  page.Form->Inputs.at("owner").SetValue(kOwner);
  key("ctrl+s");
  EXPECT_EQ(page.Error, "");
  EXPECT_FALSE(page.Form.has_value());
  EXPECT_EQ(page.Notice,
            "Added helper. Copy its invite link with ctrl+l, then choose its channels.");
  ASSERT_EQ(page.Bots.size(), 1u);
  const std::string s = screen();
  EXPECT_NE(s.find("helper"), std::string::npos) << s;
  EXPECT_NE(s.find("0 channels · only you can DM"), std::string::npos) << s;

  // Every session has a bot now.
  key("ctrl+o");
  EXPECT_FALSE(page.Form.has_value());
  EXPECT_EQ(page.Error, "Every session already has a bot; delete one or start a new session.");
}

TEST_F(DiscordPageTest, StaleEditRebasesTheForm) {
  // The bot is made before open(), so the first load already lists it. Its ETag is the one the
  // edit further down is based on.
  const daemon::DiscordBot bot = create();
  open();
  ASSERT_EQ(page.Bots.size(), 1u);
  key("ctrl+e");
  ASSERT_TRUE(page.Form.has_value());
  page.Form->Inputs.at("name").SetValue("mine");
  // Someone changes the owner meanwhile.
  protocol::DiscordBotPatch theirs;
  // This edit goes around the page with an ETag that is still current, so it succeeds and leaves
  // the open form holding an outdated one.
  theirs.OwnerID = protocol::SetPatch(std::string("80351110224678999"));
  ASSERT_TRUE(
      daemon::EditDiscordBot(Context::Background(), conn.get(), bot.ID, bot.ETag, theirs).ok());

  key("ctrl+s");
  EXPECT_EQ(page.Error,
            "The bot changed elsewhere; nothing was overwritten. Check the form and save again.");
  ASSERT_TRUE(page.Form.has_value());
  // The rebase goes field by field: the name was typed in the form and stays, while the owner was
  // untouched there and takes the daemon's new value.
  EXPECT_EQ(page.Form->value("name"), "mine");
  EXPECT_EQ(page.Form->value("owner"), "80351110224678999");  // followed the daemon
  // The form must now carry the daemon's current ETag, or the second save would be refused like
  // the first.
  EXPECT_EQ(page.Form->Editing->ETag, *daemon().discord().ETag(bot.ID));

  key("ctrl+s");
  EXPECT_EQ(page.Error, "");
  EXPECT_FALSE(page.Form.has_value());
  EXPECT_EQ(page.Bots.at(0).Name, "mine");
  EXPECT_EQ(page.Bots.at(0).OwnerID, "80351110224678999");
}

TEST_F(DiscordPageTest, ChannelDeliveryCycles) {
  const daemon::DiscordBot bot = create();
  ASSERT_FALSE(daemon().discord().SetGuilds(
      bot.ID,
      R"([{"id":"g1","name":"Guild","channels":[)"
      R"({"id":"c1","name":"general","parent_id":null,"delivery":"off","type":0,"position":1,"mentions_only":false}]}])"));
  open();
  key("enter");
  ASSERT_EQ(page.Open, bot.ID);
  ASSERT_TRUE(page.Guilds.has_value()) << page.Error << page.GuildsErr;
  // Space acts on the highlighted row, so a channel row has to be there before the key is sent.
  ASSERT_NE(page.inner.highlighted(), nullptr);
  // The channel was seeded with delivery off, and one press moves it to turn. Both the page's copy
  // and the setting stored by the daemon are checked.
  key("space");
  EXPECT_EQ(page.Error, "");
  EXPECT_EQ(page.Guilds->at(0).Channels.at(0).Delivery, "turn");
  const auto setting = daemon().discord().ChannelSetting(bot.ID, "c1");
  ASSERT_TRUE(setting.has_value());
  EXPECT_NE(setting->find("turn"), std::string::npos) << *setting;
  EXPECT_NE(screen().find("#general"), std::string::npos);

  key("esc");  // back to the bot list
  EXPECT_TRUE(page.Open.empty());
}

TEST_F(DiscordPageTest, TickOfAnotherPageIsIgnored) {
  open();
  // A tick carries the number of the page that started it. A foreign one yields no command, so it
  // starts no refresh; the page's own yields one, which is not run here.
  EXPECT_FALSE(page.Update(discordTickMsg{page.ticker + 1}));
  EXPECT_TRUE(page.Update(discordTickMsg{page.ticker}));
}

}  // namespace
}  // namespace veltra::tuiintegrations
