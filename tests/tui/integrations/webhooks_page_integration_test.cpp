// The webhooks page against the test daemon: the listing order, a new hook
// whose secret is shown exactly once, a toggle and a rotation under the
// hook's ETag, an edit whose second step uses the ETag the first returned,
// the agent permission, and a session whose webhooks are off.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "daemon/settings/webhooks.hpp"
#include "platform/context.hpp"
#include "support/page_driver.hpp"
#include "support/testdaemon_fixture.hpp"
#include "support/widget_script.hpp"
#include "terminalui/text.hpp"
#include "testdaemon/catalogs.hpp"
#include "tui/integrations/detail/webhooks.hpp"

namespace veltra::tuiintegrations {
namespace {

using testsupport::Press;

// The page is opened for kOwn; kOther exists so that a hook can belong to a different session.
constexpr std::string_view kOwn = "0190f5d2-7c1e-7a3b-8c4d-5e6f708192a3";
constexpr std::string_view kOther = "0190f5d2-7c1e-7a3b-8c4d-000000000002";

// Doubled braces are fmt's escape for literal ones. The global preference is pasted in as raw
// JSON, so it must be text such as "true" or "false". With sessionOn false and global "true", the
// result has effective_enabled false, global_preference true and session_override false; with
// sessionOn true the override is null.
std::string webhooksExtension(bool sessionOn, std::string_view global) {
  return fmt::format(
      R"({{"dependencies":[],"description":"webhooks","diagnostic":null,)"
      R"("effective_enabled":{},"eligible":true,"extension":null,"global_preference":{},)"
      R"("id":"webhooks","kind":"extension","preference_key":null,"quarantined":false,)"
      R"("resolved_source":null,"session_override":{},"shadowed_by":null,)"
      R"("source":"workspace","title":"Webhooks","valid":true}})",
      sessionOn, global, sessionOn ? "null" : "false");
}

// Drives the page without an event loop: a key goes to Update, and settle runs the command that
// comes back. Sessions and catalog are prepared in SetUp, before open() makes the page load.
class WebhooksPageTest : public testsupport::AttachedDaemonTest {
 protected:
  WebhooksPageTest() : AttachedDaemonTest(testsupport::WithCapabilities({{"catalog", 1}})) {}
  void SetUp() override {
    // A fatal failure in the base SetUp would return from that function alone; the wrapper stops
    // this one too, before it uses the daemon.
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    for (auto id : {kOther, kOwn}) {
      ASSERT_FALSE(daemon().sessions().Seed(std::string(id),
                                            R"({"kind":"new","workspace":"/work/project"})"));
    }
    catalog(true, "true");
  }
  // Sets the own session's catalog to this single extension. A page that is already open sees the
  // change at its next load.
  void catalog(bool sessionOn, std::string_view global) {
    testdaemon::CatalogFixture c;
    c.candidates = {webhooksExtension(sessionOn, global)};
    daemon().Catalogs().Set(std::string(kOwn), c);
  }
  // Creates the hook directly at the daemon, behind the page's back, so call it before open() or
  // reload afterwards. On failure it records the error and returns an empty hook, and the test
  // goes on.
  daemon::Webhook create(std::string name, std::string_view session) {
    daemon::WebhookCreation c;
    c.Name = std::move(name);
    c.SessionID = std::string(session);
    auto made = daemon::CreateWebhook(Context::Background(), conn.get(), c);
    EXPECT_TRUE(made.ok()) << made.error().Message();
    return made.ok() && made->Hook ? *made->Hook : daemon::Webhook{};
  }
  void open() {
    page = NewWebhooksPageModel(conn, std::string(kOwn));
    page.SetSize(100, 30);
    settle(page.Init());
  }
  // Runs a command and feeds its reply to the page until no command is left, since a saved reply
  // can lead to a further one. The members of a batch are settled one after another. A clipboard
  // message is recorded for the test. Messages other than loaded and saved end the chain unseen,
  // so a new reply type that the page depends on has to be added here.
  void settle(terminalui::Cmd cmd) {
    while (cmd) {
      terminalui::Msg msg = cmd();
      if (const auto* batch = msg.As<terminalui::BatchMsg>()) {
        for (const auto& c : batch->Cmds) settle(c);
        return;
      }
      if (const auto* clip = msg.As<terminalui::SetClipboardMsg>()) clipboard = clip->Text;
      if (!msg.Is<webhooksLoadedMsg>() && !msg.Is<webhooksSavedMsg>()) return;
      cmd = page.Update(msg);
    }
  }
  void key(std::string_view name) { settle(page.Update(Press(name))); }
  void type(std::string_view text) {
    for (const auto& k : testsupport::Typed(text)) settle(page.Update(k));
  }
  // Filters by ID and checks that the wanted hook is current. A failed ASSERT leaves only this
  // helper, so the calling test still runs on.
  void select(const std::string& id) {
    page.listView.refilter(id);
    ASSERT_NE(page.current(), nullptr);
    ASSERT_EQ(page.current()->ID, id);
  }
  std::string screen() {
    auto d = testsupport::PageDriver::Of(page, 100, 30);
    std::string out;
    for (const auto& r : d.Rows()) out += r + "\n";
    return out;
  }

  WebhooksPageModel page;
  std::string clipboard;
};

TEST_F(WebhooksPageTest, ListsThisSessionsHooksFirst) {
  // The other session's hook is made first, so listing by creation would put it on top.
  create("theirs", kOther);
  create("mine", kOwn);
  open();
  ASSERT_TRUE(page.Loaded) << page.Error;
  ASSERT_EQ(page.Hooks.size(), 2u);
  EXPECT_EQ(page.Hooks[0].Name, "mine");
  EXPECT_EQ(page.Hooks[1].Name, "theirs");
  // Follows the global preference, which SetUp leaves "true"; ExtensionStates shows the other
  // case.
  EXPECT_TRUE(page.Mounted);
  const std::string s = screen();
  EXPECT_NE(s.find("mine"), std::string::npos) << s;
  EXPECT_NE(s.find("signature"), std::string::npos) << s;
}

TEST_F(WebhooksPageTest, NewHookSecretIsShownOnce) {
  open();
  EXPECT_NE(screen().find("Wake a session with a signed request"), std::string::npos);
  key("ctrl+o");
  ASSERT_TRUE(page.Form.has_value());
  // The new form starts on its name field, so the text lands there and the other fields keep their
  // defaults.
  type("deploys");
  key("ctrl+s");
  EXPECT_FALSE(page.Form.has_value()) << page.Error;
  ASSERT_TRUE(page.Reveal.has_value());
  ASSERT_EQ(daemon().webhooks().HookCount(), 1u);
  const std::string id = daemon().webhooks().HookIDs().at(0);
  const std::string secret = *daemon().webhooks().Secret(id);
  EXPECT_EQ(page.Reveal->Secret, secret);
  // The notice is held apart from Reveal, so a secret in it could remain after the reveal is
  // closed.
  EXPECT_EQ(page.Notice.find(secret), std::string::npos);
  std::string s = screen();
  EXPECT_NE(s.find("signing secret for deploys"), std::string::npos) << s;
  EXPECT_NE(s.find("shown only once; copy it now"), std::string::npos) << s;
  EXPECT_NE(s.find(secret), std::string::npos) << s;

  key("ctrl+l");
  // The text was caught by settle from the clipboard message, so the system clipboard is not
  // involved.
  EXPECT_EQ(clipboard, secret);
  EXPECT_EQ(page.Notice, "Secret copied.");
  key("esc");
  EXPECT_FALSE(page.Reveal.has_value());
  s = screen();
  EXPECT_EQ(s.find(secret), std::string::npos) << s;
  EXPECT_NE(s.find("deploys"), std::string::npos) << s;
}

TEST_F(WebhooksPageTest, ToggleAndRotateUseTheHooksETag) {
  // Keeps the ETag from creation, to show below that the toggle replaced it.
  const daemon::Webhook hook = create("deploys", kOwn);
  open();
  select(hook.ID);
  key("enter");
  EXPECT_EQ(page.Error, "");
  ASSERT_EQ(page.Hooks.size(), 1u);
  EXPECT_FALSE(page.Hooks[0].Enabled);
  EXPECT_NE(page.Hooks[0].ETag, hook.ETag);

  key("ctrl+g");
  ASSERT_TRUE(page.Confirming());
  // ctrl+g only asks for confirmation, so the secret read here is still the old one. The enter
  // that follows does the rotation.
  const std::string before = *daemon().webhooks().Secret(hook.ID);
  key("enter");
  EXPECT_EQ(page.Error, "");
  ASSERT_TRUE(page.Reveal.has_value());
  EXPECT_NE(page.Reveal->Secret, before);
  EXPECT_EQ(page.Reveal->Secret, *daemon().webhooks().Secret(hook.ID));
  key("enter");
  EXPECT_FALSE(page.Reveal.has_value());
}

TEST_F(WebhooksPageTest, EditRunsSignatureThenRotateWithTheFreshETag) {
  const daemon::Webhook hook = create("deploys", kOwn);
  open();
  select(hook.ID);
  key("ctrl+e");
  ASSERT_TRUE(page.Form.has_value());
  const std::string secret = "a-new-secret-of-24-bytes";
  // An edit form starts on the secret field, so the typed text goes there. Its 24 bytes are within
  // the 16 to 4096 allowed.
  type(secret);
  key("tab");
  page.Form->Inputs.at("header").SetValue("x-hub-signature-256");
  key("ctrl+s");
  EXPECT_EQ(page.Error, "");
  EXPECT_FALSE(page.Form.has_value());
  // Both halves of the save are checked: the secret here and the header below. A single one would
  // not show that the second step ran after the first.
  EXPECT_EQ(*daemon().webhooks().Secret(hook.ID), secret);
  ASSERT_EQ(page.Hooks.size(), 1u);
  EXPECT_EQ(page.Hooks[0].Header, "x-hub-signature-256");
  // A rotation's secret is shown even when the user typed it.
  ASSERT_TRUE(page.Reveal.has_value());
  // Closes the reveal before the next part uses the list and its keys again.
  key("enter");

  // Nothing changed: nothing sent.
  select(hook.ID);
  const std::string etag = page.Hooks[0].ETag;
  key("ctrl+e");
  key("ctrl+s");
  EXPECT_EQ(page.Notice, "No changes made.");
  // The ETag changes when a hook is changed, so an equal one at the daemon shows that no write
  // arrived.
  EXPECT_EQ(*daemon().webhooks().ETag(hook.ID), etag);
}

TEST_F(WebhooksPageTest, FailedStepKeepsTheForm) {
  const daemon::Webhook hook = create("deploys", kOwn);
  open();
  select(hook.ID);
  key("ctrl+e");
  type("a-new-secret-of-24-bytes");
  // The hook changes elsewhere: the page's ETag is stale.
  protocol::HookPatch patch;
  // Disabling the hook directly at the daemon gives it a new ETag while the open page still holds
  // the old one. The save that follows is therefore refused.
  patch.Enabled = protocol::SetPatch(false);
  ASSERT_TRUE(
      daemon::EditWebhook(Context::Background(), conn.get(), hook.ID, hook.ETag, patch).ok());
  key("ctrl+s");
  EXPECT_NE(page.Error, "");
  // The form stays open so the typed values aren't lost, and no reveal appears for a rotation that
  // did not happen.
  EXPECT_TRUE(page.Form.has_value());
  EXPECT_FALSE(page.Reveal.has_value());
  EXPECT_EQ(page.Error.find("a-new-secret-of-24-bytes"), std::string::npos);
}

TEST_F(WebhooksPageTest, AgentPermissionWithoutHooks) {
  open();
  ASSERT_TRUE(page.Loaded);
  EXPECT_FALSE(page.AgentManagement);
  // The permission toggles with an empty list, so it does not hang on a selected hook.
  key("ctrl+t");
  EXPECT_EQ(page.Error, "");
  EXPECT_TRUE(page.AgentManagement);
  key("ctrl+t");
  EXPECT_FALSE(page.AgentManagement);
}

TEST_F(WebhooksPageTest, ExtensionStates) {
  // Two different ways of being off. Switched off for the session, the load itself fails. Switched
  // on there but off globally, the hooks do load and only Mounted is false, with a warning in the
  // footer.
  catalog(false, "true");
  open();
  EXPECT_FALSE(page.Loaded);
  EXPECT_EQ(page.Error, "webhooks are off for this session; turn them on in /extensions");
  EXPECT_NE(screen().find("webhooks did not load · ctrl+r retries"), std::string::npos);

  catalog(true, "false");
  create("deploys", kOwn);
  // Reloads the same page, which shows that it recovers from the failed load without being
  // reopened.
  key("ctrl+r");
  ASSERT_TRUE(page.Loaded) << page.Error;
  EXPECT_FALSE(page.Mounted);
  const std::string keys = terminalui::Strip(page.Keys(120, chrome::FooterLine));
  EXPECT_NE(keys.find("Webhooks are not listening"), std::string::npos) << keys;
}

TEST(WebhooksPageModel, CopyWithoutAddress) {
  WebhooksPageModel page = NewWebhooksPageModel(nullptr, "s");
  page.Loading = false;
  page.Loaded = true;
  // The entry has no address and leaves Enabled unset; the detail pane below reports both. The row
  // is set by hand because nothing is loaded over a null connection.
  page.Hooks = {webhookEntry{.ID = "h1", .Session = "s", .Name = "n"}};
  page.listView.setRows({webhookRow(page.Hooks[0], "this session")});
  // No command comes back, so nothing reaches the clipboard and the reason goes to Error.
  EXPECT_FALSE(page.Update(Press("ctrl+l")));
  EXPECT_EQ(page.Error, "No URL to copy: webhooks stopped listening.");
  const std::string pane = terminalui::Strip([&] {
    std::string out;
    for (const auto& l : webhookDetails(page.Hooks[0], "this session", 60)) out += l + "\n";
    return out;
  }());
  EXPECT_NE(pane.find("webhooks stopped listening · restart the daemon"), std::string::npos)
      << pane;
  EXPECT_NE(pane.find("off (404)"), std::string::npos) << pane;
  // esc leaves even while loading.
  page.Loading = true;
  terminalui::Cmd leave = page.Update(Press("esc"));
  ASSERT_TRUE(leave);
  // The page doesn't close itself: running the returned command yields the message that tells its
  // owner to.
  EXPECT_TRUE(leave().Is<WebhooksPageDoneMsg>());
}

}  // namespace
}  // namespace veltra::tuiintegrations
