// The capability pages against the test daemon: what a load joins and sorts,
// choices and MCP writes as the daemon stores them (each one request under
// the ETag the page loaded), a write refused as stale, and the MCP sign-in
// cycle with a recording browser opener, its cancel and a failed poll.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/testdaemon_fixture.hpp"
#include "support/widget_script.hpp"
#include "terminalui/text.hpp"
#include "testdaemon/catalogs.hpp"
#include "testdaemon/sessions.hpp"
#include "tui/settings/capability.hpp"

namespace veltra::settings {
namespace {

using testsupport::Press;

// The seeded session, its catalog, the page under test and the expected reload path use this one
// id. Tests and fixture have to keep sharing it, or the page would load a session without these
// candidates.
constexpr std::string_view kSession = "0190f5d2-7c1e-7a3b-8c4d-5e6f708192a3";

// Builds one catalog candidate as JSON text. The template puts quotes around id and kind, but key
// and sessionOverride go in raw, so a caller passes a key with its own quotes and an override as
// null, true or false. Nothing is escaped: an id with a quote or backslash would break the JSON.
std::string candidate(std::string_view id, std::string_view kind, std::string_view key,
                      std::string_view sessionOverride) {
  // Doubled braces are fmt's way to write a literal one. The id fills three places, so "lint" also
  // yields "about lint" and the title "lint title", which the confirmation prompts show.
  return fmt::format(
      R"({{"dependencies":[],"description":"about {}","diagnostic":null,)"
      R"("effective_enabled":true,"eligible":true,"extension":null,"global_preference":null,)"
      R"("id":"{}","kind":"{}","preference_key":{},"quarantined":false,)"
      R"("resolved_source":null,"session_override":{},"shadowed_by":null,)"
      R"("source":"workspace","title":"{} title","valid":true}})",
      id, id, kind, key, sessionOverride, id);
}

// A complete wire definition of an MCP server.
std::string definition(std::string_view transport, std::string_view target, std::string_view oauth,
                       std::string_view auth, std::string_view enabled = "true") {
  // The transport decides where target goes: for http it is the url and command is null, for stdio
  // it is the command and url is null.
  const bool http = transport == "http";
  // auth, enabled and oauth are inserted without quotes and must already be JSON; transport gets
  // its quotes here. The arguments follow the order of the placeholders: auth, command, enabled,
  // oauth, transport, url.
  return fmt::format(
      R"({{"arguments":[],"auth":{},"bearer_token_env_var":null,)"
      R"("call_timeout_ms":0,"channel":false,"command":{},"cwd":null,"disabled_tools":[],)"
      R"("enabled":{},"enabled_tools":null,"environment":{{}},"headers":{{}},"oauth":{},)"
      R"("secret_presence":{{"bearer_token":false,"environment":[],"headers":[]}},)"
      R"("socket":null,"startup_timeout_ms":0,"transport":"{}","url":{}}})",
      auth, http ? "null" : fmt::format("\"{}\"", target), enabled, oauth, transport,
      http ? fmt::format("\"{}\"", target) : "null");
}

constexpr std::string_view kSignedOut =
    R"({"account":null,"client":null,"expires_at":null,"reason":null,"scope":null,)"
    R"("state":"signed_out","step_up":null})";
// Differs from kSignedOut only in account and state. The wiki server carries it, which makes it
// the one row that can be signed out.
constexpr std::string_view kSignedIn =
    R"({"account":"ana@example.com","client":null,"expires_at":null,"reason":null,)"
    R"("scope":null,"state":"signed_in","step_up":null})";

constexpr std::string_view kDocsProvider =
    R"({"detail":"docs tools","fields":[],"flows":["browser"],"id":"mcp:docs",)"
    R"("kind":"service","label":"docs","terms":null})";

// Plays the program loop around one page. open loads it from the daemon, key presses a key, and
// settle runs the command that comes back and feeds its reply to the page until nothing is left.
// When key returns, the requests are done and the state can be checked without waiting.
class CapabilityPageTest : public testsupport::AttachedDaemonTest {
 protected:
  CapabilityPageTest()
      : testsupport::AttachedDaemonTest(
            testsupport::WithCapabilities({{"catalog", 1}, {"provider_auth", 1}})) {}

  void SetUp() override {
    // A fatal failure returns only from the function it happens in. The wrapper stops this SetUp
    // as well, so the lines below never run on a daemon that failed to start.
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    // Seed, like Set and AddProvider below, returns an error value that tests false on success.
    ASSERT_FALSE(daemon().sessions().Seed(std::string(kSession),
                                          R"({"kind":"new","workspace":"/work/project"})"));
    testdaemon::CatalogFixture catalog;
    // lint follows the global default, while format has its own choice, false, for the session.
    // The key mcp:tool is the start of mcp:tools, so a join that compared only a prefix could pick
    // the wrong candidate.
    catalog.candidates = {
        candidate("lint", "skill", R"("skills:lint")", "null"),
        candidate("format", "skill", R"("skills:format")", "false"),
        candidate("mcp.tools", "mcp", R"("mcp:tools")", "null"),
        candidate("mcp.other", "mcp", R"("mcp:tool")", "null"),
    };
    daemon().Catalogs().Set(std::string(kSession), catalog);
    // In the settings the docs server comes first; the page sorts by name.
    ASSERT_FALSE(daemon().Settings().Set(
        "mcp",
        "{\"definitions\":{\"tools\":" +
            definition("stdio", "tools-server", "false", kSignedOut, "false") +
            ",\"docs\":" + definition("http", "https://docs.example/mcp", "true", kSignedOut) +
            ",\"wiki\":" + definition("http", "https://wiki.example/mcp", "true", kSignedIn) +
            "}}"));
    ASSERT_FALSE(daemon().accounts().AddProvider(kDocsProvider));
  }

  // The opener is replaced before the first command runs, so URLs land in opened and no browser
  // starts. Callers wrap open in ASSERT_NO_FATAL_FAILURE, since its own assertions would not end
  // the test.
  void open(std::string kind) {
    page = NewCapabilityPageModel(conn, std::string(kSession), std::move(kind));
    page.openBrowser = [this](const std::string& url) { opened.push_back(url); };
    page.SetSize(120, 40);
    settle(page.Init());
    ASSERT_FALSE(page.pageStatus.Loading);
    ASSERT_EQ(page.pageStatus.Error, "");
  }

  // Runs cmd and feeds back what the page asked for (batches in order, each
  // timer fired at once) until nothing is left; what the workspace would
  // receive is kept in sent.
  void settle(terminalui::Cmd cmd) {
    // An empty command ends the recursion: the page asked for nothing more.
    if (!cmd) return;
    const terminalui::Msg msg = cmd();
    // batch points into msg, which lives in this frame until the loop is done. Parts are settled
    // depth first: everything the first one leads to is finished before the second starts.
    if (const auto* batch = msg.As<terminalui::BatchMsg>()) {
      for (const terminalui::Cmd& part : batch->Cmds) settle(part);
      return;
    }
    if (const auto* tick = msg.As<terminalui::TickMsg>()) {
      // Counted before the limit is checked, so a dropped timer counts too. With maxTicks 1 the
      // first timer fires and the second only raises ticks to 2. The limit also ends a polling
      // cycle that would otherwise recurse on and on.
      ticks++;
      if (ticks > maxTicks) return;
      settle(page.Update(tick->Fn(terminalui::Clock::now())));
      return;
    }
    // These two are meant for the owner of the page, so they are kept for the test and not fed
    // back.
    if (msg.Is<CapabilityPageChangedMsg>() || msg.Is<CapabilityPageDoneMsg>()) {
      sent.push_back(msg);
      return;
    }
    // Only the page's own replies go back to it; other messages are dropped. A new message type of
    // the page must be added here, or its reply would never reach Update.
    if (!msg.Is<capabilityLoadedMsg>() && !msg.Is<capabilitySavedMsg>() &&
        !msg.Is<mcpSignInStartedMsg>() && !msg.Is<mcpSignInPolledMsg>() &&
        !msg.Is<mcpSignInDueMsg>()) {
      return;
    }
    settle(page.Update(msg));
  }
  void key(std::string_view name) { settle(page.Update(Press(name))); }
  // The filter text may match more than one row, so the highlighted key is compared in full before
  // a test acts on it.
  void select(std::string_view id) {
    page.listView.refilter(id);
    const auto* row = page.listView.highlighted();
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->key, id);
  }
  // sent is not cleared during a test, so the count adds up: 1 after the first write, 2 after the
  // second.
  int changed() const {
    int n = 0;
    for (const auto& m : sent) n += m.Is<CapabilityPageChangedMsg>() ? 1 : 0;
    return n;
  }
  std::string keys() { return terminalui::Strip(page.Keys(120, chrome::FooterLine)); }
  // The hints of the highlighted row as "key verb" lines.
  std::string hints() {
    std::string out;
    for (const chrome::Hint& h : page.hints(page.current())) out += h.Key + " " + h.Does + "\n";
    return out;
  }

  CapabilityPageModel page;
  std::vector<std::string> opened;
  std::vector<terminalui::Msg> sent;
  // A test that settles in two stages sets this back to 0, or the timers of the first stage would
  // use up the limit of the second.
  int ticks = 0;
  int maxTicks = 100;
};

TEST_F(CapabilityPageTest, MCPServersAreSortedAndJoinedToTheirOwnCandidate) {
  ASSERT_NO_FATAL_FAILURE(open("mcp"));
  ASSERT_EQ(page.Items.size(), 3u);
  EXPECT_EQ(page.Items[0].ID, "docs");
  EXPECT_EQ(page.Items[1].ID, "tools");
  EXPECT_EQ(page.Items[2].ID, "wiki");
  EXPECT_EQ(page.Items[0].Detail, "http · https://docs.example/mcp");
  EXPECT_EQ(page.Items[1].Detail, "stdio · tools-server");
  // "mcp:tool" is another server's key, not a prefix match.
  EXPECT_EQ(page.Items[1].Candidate.ID, "mcp.tools");
  // No candidate has a key for docs, so the row must stay without one instead of borrowing a
  // neighbour's.
  EXPECT_FALSE(page.Items[0].hasCandidate());
  // A later write is sent under the ETag kept here, so it has to equal the daemon's current one
  // right after the load.
  EXPECT_EQ(page.MCPETag, daemon().Settings().ETag("mcp"));
  EXPECT_EQ(page.GlobalETag, daemon().Settings().ETag("capabilities"));
  EXPECT_FALSE(page.SessionETag.empty());
  // The catalog names no mcp extension: it counts as off and can be enabled.
  EXPECT_FALSE(page.ExtensionEnabled);
  EXPECT_NE(hints().find("ctrl+t enable extension\n"), std::string::npos) << hints();
}

TEST_F(CapabilityPageTest, SkillChoicesAreWrittenGloballyAndForTheSession) {
  ASSERT_NO_FATAL_FAILURE(open("skills"));
  ASSERT_EQ(page.Items.size(), 2u);
  ASSERT_NO_FATAL_FAILURE(select("lint"));
  // Drops the requests made by the load, so the counts below cover only what the keys cause.
  daemon().ClearRequests();
  key("enter");
  ASSERT_TRUE(page.Confirming());
  EXPECT_EQ(page.confirm.Prompt,
            "Sessions following global defaults will use this change. Disable lint title "
            "globally?");
  key("enter");
  EXPECT_EQ(page.pageStatus.Error, "");
  EXPECT_FALSE(page.Confirming());
  EXPECT_EQ(page.pageStatus.Notice, "Saved the global default; reload open sessions to apply it.");
  EXPECT_EQ(daemon().RequestCount("PATCH", "/settings/capabilities"), 1u);
  // lint was on with no global preference stored, so toggling it writes an explicit false.
  EXPECT_NE(daemon().Settings().Value("capabilities").find("\"lint\":false"), std::string::npos)
      << daemon().Settings().Value("capabilities");
  EXPECT_EQ(changed(), 1);

  // A session's own choice goes into the session's selection; "ctrl+x" on
  // a skill with one asks to follow the global default instead.
  ASSERT_NO_FATAL_FAILURE(select("format"));
  key("ctrl+x");
  ASSERT_TRUE(page.Confirming());
  EXPECT_EQ(page.confirm.What, "inherit");
  key("esc");
  key("shift+enter");
  ASSERT_TRUE(page.Confirming());
  EXPECT_EQ(page.confirm.What, "session");
  key("enter");
  EXPECT_EQ(page.pageStatus.Error, "");
  EXPECT_EQ(page.pageStatus.Notice, "Saved the session selection; reload the session to apply it.");
  // Just one more than before: the inherit question closed with esc wrote nothing.
  EXPECT_EQ(changed(), 2);
}

TEST_F(CapabilityPageTest, TheOffExtensionIsEnabledForTheSessionWhichReloads) {
  ASSERT_NO_FATAL_FAILURE(open("skills"));
  ASSERT_FALSE(page.ExtensionEnabled);
  daemon().ClearRequests();
  key("ctrl+t");
  ASSERT_TRUE(page.Confirming());
  EXPECT_EQ(page.confirm.Prompt,
            "Enable the skills extension? This reloads this session to apply it.");
  key("enter");
  EXPECT_EQ(page.pageStatus.Error, "");
  EXPECT_FALSE(page.Confirming());
  // An applied reload reports its own message, not as a warning.
  EXPECT_EQ(page.pageStatus.Notice, "Reload completed.");
  EXPECT_FALSE(page.noticeWarns);
  EXPECT_EQ(daemon().RequestCount("POST", "/sessions/" + std::string(kSession) + "/reload"), 1u);
  EXPECT_EQ(changed(), 1);
}

TEST_F(CapabilityPageTest, AStaleWriteKeepsTheConfirmationOfferingRetry) {
  ASSERT_NO_FATAL_FAILURE(open("skills"));
  ASSERT_NO_FATAL_FAILURE(select("lint"));
  // Someone else changes the capabilities group after the page loaded it.
  ASSERT_FALSE(daemon().Settings().Set("capabilities", R"({"preferences":{}})"));
  // The first enter opens the question, the second sends the write under the ETag from the load.
  // The Set above has moved the group on, so the daemon refuses it.
  key("enter");
  key("enter");
  EXPECT_TRUE(page.Confirming());
  EXPECT_TRUE(page.confirm.Failed);
  EXPECT_NE(page.pageStatus.Error, "");
  EXPECT_EQ(keys(), " enter retry · esc cancel");
  EXPECT_EQ(changed(), 0);
  // A reload brings the new ETag; the same choice then goes through.
  key("esc");
  key("ctrl+r");
  // The reload brought a new list, so the row is highlighted again before the choice is repeated.
  ASSERT_NO_FATAL_FAILURE(select("lint"));
  key("enter");
  key("enter");
  EXPECT_EQ(page.pageStatus.Error, "");
  EXPECT_EQ(changed(), 1);
}

TEST_F(CapabilityPageTest, EnablingADisabledServerIsOnePatchOfItsDefinition) {
  ASSERT_NO_FATAL_FAILURE(open("mcp"));
  ASSERT_NO_FATAL_FAILURE(select("tools"));
  ASSERT_TRUE(page.serverDisabled(*page.current()));
  daemon().ClearRequests();
  // Unlike the choices on skills, this key writes at once, with no confirmation in between.
  key("ctrl+g");
  EXPECT_EQ(page.pageStatus.Error, "");
  EXPECT_EQ(daemon().RequestCount("PATCH", "/settings/mcp"), 1u);
  const std::string stored = daemon().Settings().Value("mcp");
  // The search below starts at this entry, so an enabled server stored before it cannot match in
  // its place.
  const size_t tools = stored.find("\"tools\":");
  ASSERT_NE(tools, std::string::npos);
  EXPECT_NE(stored.find("\"enabled\":true", tools), std::string::npos) << stored;
  EXPECT_EQ(changed(), 1);
  ASSERT_EQ(page.Items.size(), 3u);
  // Index 1 is tools in name order (docs, tools, wiki); the page shows the new state with no
  // further key from the test.
  EXPECT_FALSE(page.serverDisabled(page.Items[1]));
}

TEST_F(CapabilityPageTest, AnAddedServerIsOnePatchUnderIfMatchWithItsTokenKeptApart) {
  ASSERT_NO_FATAL_FAILURE(open("mcp"));
  daemon().ClearRequests();
  key("ctrl+o");
  ASSERT_TRUE(page.Form.has_value());
  // Only the URL is typed. The page derives the name from its host: mcp.api.acme.com gives acme,
  // the name looked up below.
  for (const auto& k : testsupport::Typed("https://mcp.api.acme.com/v1")) settle(page.Update(k));
  for (int i = 0; i < 3; ++i) key("tab");  // past the name and channel to the token
  // Guards the three tabs: if the form's fields change, the test stops here instead of typing the
  // token into another field.
  ASSERT_EQ(page.Form->current(), "token");
  for (const auto& k : testsupport::Typed("secret-token")) settle(page.Update(k));
  key("ctrl+s");
  EXPECT_EQ(page.pageStatus.Error, "");
  EXPECT_FALSE(page.Form.has_value());
  EXPECT_EQ(daemon().RequestCount("PATCH", "/settings/mcp"), 1u);
  bool ifMatch = false;
  for (const auto& r : daemon().Requests()) {
    if (r.method != "PATCH") continue;
    for (const std::string& h : r.header_names) ifMatch = ifMatch || h == "if-match";
  }
  EXPECT_TRUE(ifMatch);
  // The token went to the secrets, never into the group's definitions.
  const auto stored = daemon().Settings().MCP().Find("acme");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->bearer_token, "secret-token");
  EXPECT_EQ(daemon().Settings().Value("mcp").find("secret-token"), std::string::npos);
  ASSERT_NE(page.itemNamed("acme"), nullptr);
  // The page learns that a token is stored, as a flag, and not what it is.
  EXPECT_TRUE(page.itemNamed("acme")->Secrets.BearerToken);
  EXPECT_EQ(changed(), 1);

  // A new server under a name the page lists is refused before sending.
  daemon().ClearRequests();
  key("ctrl+o");
  // The host docs.example gives the name docs, which the list already holds.
  for (const auto& k : testsupport::Typed("https://docs.example/other")) settle(page.Update(k));
  key("ctrl+s");
  EXPECT_TRUE(page.Form.has_value());
  EXPECT_EQ(page.pageStatus.Error, "a server called docs already exists; choose another name");
  // No request at all shows that the page itself refused, and the form is still open to change the
  // name.
  EXPECT_EQ(daemon().RequestCount("PATCH", "/settings/mcp"), 0u);
  key("esc");
  EXPECT_FALSE(page.Form.has_value());
  EXPECT_EQ(page.pageStatus.Error, "");
}

TEST_F(CapabilityPageTest, DeletingAServerRemovesItAfterItsConfirmation) {
  ASSERT_NO_FATAL_FAILURE(open("mcp"));
  ASSERT_NO_FATAL_FAILURE(select("tools"));
  key("ctrl+x");  // on the MCP page this deletes, never follows global
  ASSERT_TRUE(page.Confirming());
  EXPECT_EQ(page.confirm.What, "delete");
  key("enter");
  EXPECT_EQ(page.pageStatus.Error, "");
  // The quotes on both sides matter: the remaining definitions still have the keys enabled_tools
  // and disabled_tools, which a search for the bare word would find.
  EXPECT_EQ(daemon().Settings().Value("mcp").find("\"tools\""), std::string::npos);
  ASSERT_EQ(page.Items.size(), 2u);
}

TEST_F(CapabilityPageTest, ASignInOpensTheBrowserPollsAndReloadsWhenComplete) {
  ASSERT_NO_FATAL_FAILURE(open("mcp"));
  ASSERT_NO_FATAL_FAILURE(select("docs"));
  EXPECT_NE(hints().find("ctrl+l sign in\n"), std::string::npos) << hints();
  // Stop after the first poll so the test can finish the sign-in itself.
  maxTicks = 1;
  // With one timer allowed, the chain is: start request, browser opened, first timer, a poll that
  // answers waiting, and a second timer that is dropped.
  key("ctrl+l");
  ASSERT_TRUE(page.SignIn.has_value()) << page.pageStatus.Error;
  ASSERT_FALSE(page.SignIn->ID.empty());
  // This wording comes with the poll reply. The page's own text, used when a reply has no message,
  // is "waiting for the browser".
  EXPECT_EQ(page.SignIn->Message, "Waiting for the browser.");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], page.SignIn->URL);
  EXPECT_EQ(daemon().accounts().LoginState(page.SignIn->ID), "waiting");
  EXPECT_NE(hints().find("esc cancel sign-in\n"), std::string::npos) << hints();

  // Stands in for the user finishing in the browser; the page finds out only with its next poll.
  ASSERT_FALSE(daemon().accounts().Complete(page.SignIn->ID));
  ticks = 0;
  // Takes up the cycle again where the dropped timer left it.
  settle(page.pollSignIn(page.SignIn->ID));
  EXPECT_FALSE(page.SignIn.has_value());
  EXPECT_EQ(page.pageStatus.Error, "");
  EXPECT_EQ(page.pageStatus.Notice,
            "Signed in to docs. The session can use its tools on its next turn.");
  EXPECT_FALSE(page.noticeWarns);
  EXPECT_FALSE(page.pageStatus.Loading);  // the reload ran
  EXPECT_EQ(changed(), 1);
}

TEST_F(CapabilityPageTest, EscWhileTheStartIsOutstandingForgetsTheSignIn) {
  ASSERT_NO_FATAL_FAILURE(open("mcp"));
  ASSERT_NO_FATAL_FAILURE(select("docs"));
  // Update is called directly instead of through key, so the start command is held back and the
  // test decides when its reply arrives.
  terminalui::Cmd start = page.Update(Press("ctrl+l"));
  ASSERT_TRUE(start);
  ASSERT_TRUE(page.SignIn.has_value());
  EXPECT_EQ(page.SignIn->Message, "starting the sign-in");
  EXPECT_FALSE(page.Update(Press("esc")));  // no identifier yet: nothing to cancel
  EXPECT_FALSE(page.SignIn.has_value());
  // The start's reply arrives late and changes nothing.
  const terminalui::Msg reply = start();
  ASSERT_TRUE(reply.Is<mcpSignInStartedMsg>());
  EXPECT_FALSE(page.Update(reply));
  EXPECT_FALSE(page.SignIn.has_value());
  EXPECT_TRUE(opened.empty());
  // The page is still there: a second esc leaves it.
  key("esc");
  // Exactly one message: the first esc ended only the sign-in and told the owner nothing.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].Is<CapabilityPageDoneMsg>());
}

TEST_F(CapabilityPageTest, AFailedPollEndsTheSignInWithItsError) {
  ASSERT_NO_FATAL_FAILURE(open("mcp"));
  ASSERT_NO_FATAL_FAILURE(select("docs"));
  // No timer fires, so the start gives an identifier but no poll has run yet. That leaves room to
  // expire the login before the first one.
  maxTicks = 0;
  key("ctrl+l");
  ASSERT_TRUE(page.SignIn.has_value());
  const std::string id = page.SignIn->ID;
  daemon().accounts().Expire(id);
  ticks = 0;
  maxTicks = 100;
  settle(page.pollSignIn(id));
  EXPECT_FALSE(page.SignIn.has_value());
  EXPECT_NE(page.pageStatus.Error, "");
  // One timer led to the failing poll; a page that went on would have brought the count to 2 or
  // more.
  EXPECT_EQ(ticks, 1);  // polling stopped
  EXPECT_EQ(changed(), 0);
}

TEST_F(CapabilityPageTest, SigningOutIsConfirmedAndStoredUnderTheMCPETag) {
  ASSERT_NO_FATAL_FAILURE(open("mcp"));
  // The only server that SetUp stores as signed in, so the only row where this hint can appear.
  ASSERT_NO_FATAL_FAILURE(select("wiki"));
  EXPECT_NE(hints().find("ctrl+u sign out\n"), std::string::npos) << hints();
  key("ctrl+u");
  ASSERT_TRUE(page.Confirming());
  EXPECT_EQ(page.confirm.Prompt,
            "Its tools stop working until you sign in again. Sign out of wiki?");
  key("enter");
  EXPECT_EQ(page.pageStatus.Error, "");
  EXPECT_EQ(page.pageStatus.Notice, "Signed out of wiki.");
  ASSERT_EQ(page.Items.size(), 3u);
  // Index 2 is wiki in name order. The row stays in the list; only its stored sign-in is gone.
  EXPECT_EQ(page.Items[2].Secrets.Auth.State, "signed_out");
  EXPECT_EQ(changed(), 1);
}

}  // namespace
}  // namespace veltra::settings
