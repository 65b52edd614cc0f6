// The extension picker against the test daemon: an extension that is off
// globally turned on after its confirmation, a session change followed by
// the session's reload, and a change sent with a version the daemon no
// longer has, which reloads the list instead.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/testdaemon_fixture.hpp"
#include "testdaemon/catalogs.hpp"
#include "testdaemon/sessions.hpp"
#include "tui/pickers/extension.hpp"

namespace veltra::pickers {
namespace {

using ::testing::HasSubstr;

// Runs the picker page against a test daemon and checks both what the page shows and what the
// daemon stored. SetUp seeds one session, switches the web extension off in the settings and
// publishes a matching catalog, then loads the page through Init. Each test highlights the row,
// opens a question, confirms it with enter and passes the returned command to deliver, which plays
// the event loop until the page settles. The session id ties the seed, the catalog and the counted
// request paths together, so they must share this constant.
constexpr std::string_view kSession = "0190f5d2-7c1e-7a3b-8c4d-5e6f708192a3";

// Builds one catalog entry as raw JSON. The preference is pasted in unquoted, so pass a JSON
// literal such as false; nothing is escaped, so the id must not contain quotes or backslashes.
// With id web the title becomes "web title", the wording the confirmation prompt is checked
// against.
std::string candidate(std::string_view id, std::string_view globalPreference) {
  return fmt::format(
      R"({{"dependencies":[],"description":"about {0}","diagnostic":null,)"
      R"("effective_enabled":false,"eligible":true,"extension":{{"context":false,"plugins":[],"python_modules":[],"shelf":"reach",)"
      R"("summary":"s","tools":[]}},)"
      R"("global_preference":{1},"id":"{0}","kind":"extension","preference_key":null,)"
      R"("quarantined":false,"resolved_source":null,"session_override":null,)"
      R"("shadowed_by":null,"source":"workspace","title":"{0} title","valid":true}})",
      id, globalPreference);
}

cellvane::KeyPressEvent key(std::string_view name) {
  cellvane::KeyPressEvent k;
  if (name == "enter") k.Code = cellvane::KeyEnter;
  if (name == "shift+enter") {
    k.Code = cellvane::KeyEnter;
    k.Mod = cellvane::ModShift;
  }
  return k;
}

class ExtensionPickerDaemonTest : public testsupport::AttachedDaemonTest {
 protected:
  ExtensionPickerDaemonTest()
      : AttachedDaemonTest(testsupport::WithCapabilities({{"catalog", 1}})) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed(std::string(kSession),
                                          R"({"kind":"new","workspace":"/work/project"})"));
    // The stored default and the candidate below both say web is off, so settings and catalog
    // agree before a test changes anything.
    ASSERT_FALSE(daemon().Settings().Set("extensions", R"({"defaults":{"web":false}})"));
    testdaemon::CatalogFixture catalog;
    catalog.candidates = {candidate("web", "false")};
    daemon().Catalogs().Set(std::string(kSession), catalog);
    m = NewExtensionPickerModel(conn, std::string(kSession));
    m.SetSize(100, 30);
    // Init only returns a command; running it and handing back the reply is what fills Extensions.
    deliver(m.Init());
    ASSERT_EQ(m.Extensions.size(), 1u) << m.status.Error;
    ASSERT_FALSE(m.Extensions[0].GlobalEnabled);
  }
  // Runs cmd and hands its message back to the page; returns the messages
  // the page answered with (its own replies are delivered, not returned).
  std::vector<terminalui::Msg> deliver(terminalui::Cmd cmd) {
    std::vector<terminalui::Msg> out;
    while (cmd) {
      terminalui::Msg msg = cmd();
      // Update may answer either of these replies with a further command, as when a refused save
      // leads to a new read. The first other message ends the loop, so the result holds at most
      // one message, and an empty command gives none.
      if (msg.Is<extensionsLoadedMsg>() || msg.Is<extensionToggledMsg>()) {
        cmd = m.Update(msg);
        continue;
      }
      out.push_back(std::move(msg));
      break;
    }
    return out;
  }
  size_t catalogReads() {
    return daemon().RequestCount("GET", fmt::format("/sessions/{}/catalog", kSession));
  }

  ExtensionPickerModel m;
};

TEST_F(ExtensionPickerDaemonTest, AnExtensionOffGloballyIsEnabledAfterItsConfirmation) {
  m.listView.refilter("web");
  EXPECT_FALSE(m.Update(key("enter"))) << "enter asks first";
  EXPECT_EQ(m.confirm.Prompt,
            "Sessions following global defaults will use this change. Enable web title globally?");
  EXPECT_EQ(daemon().Settings().Value("extensions"), R"({"defaults":{"web":false}})");

  std::vector<terminalui::Msg> after = deliver(m.Update(key("enter")));
  EXPECT_EQ(daemon().Settings().Value("extensions"), R"({"defaults":{"web":true}})");
  EXPECT_EQ(m.status.Error, "");
  EXPECT_FALSE(m.Confirming());
  EXPECT_EQ(m.status.Notice, "Saved the global default. Reload sessions to apply it.");
  EXPECT_FALSE(m.noticeWarns);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0].Is<ExtensionPickerChangedMsg>());
  EXPECT_EQ(daemon().RequestCount("POST", fmt::format("/sessions/{}/reload", kSession)), 0u)
      << "a global change never reloads the session";
}

TEST_F(ExtensionPickerDaemonTest, ASessionChangeReloadsTheSession) {
  m.listView.refilter("web");
  // Enter asks about the global default, as the test above shows, so the session scope is
  // requested directly.
  m.askToggle("session");
  ASSERT_TRUE(m.Confirming());
  std::vector<terminalui::Msg> after = deliver(m.Update(key("enter")));
  EXPECT_EQ(daemon().RequestCount("POST", fmt::format("/sessions/{}/reload", kSession)), 1u);
  EXPECT_FALSE(m.status.Notice.empty());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0].Is<ExtensionPickerChangedMsg>());
}

TEST_F(ExtensionPickerDaemonTest, AStaleVersionReloadsTheListAndWarns) {
  m.listView.refilter("web");
  (void)m.Update(key("enter"));
  ASSERT_TRUE(m.Confirming());
  // Someone else changes the extensions group: the page's version is gone.
  ASSERT_FALSE(daemon().Settings().Set("extensions", R"({"defaults":{"other":true}})"));
  // Counted after SetUp's own load, so the later difference of one is the refresh alone.
  const size_t reads = catalogReads();
  std::vector<terminalui::Msg> after = deliver(m.Update(key("enter")));
  EXPECT_TRUE(after.empty()) << "nothing changed, so nothing is reported as changed";
  EXPECT_EQ(m.status.Notice,
            "The configuration changed. Review the refreshed choices before saving.");
  EXPECT_TRUE(m.noticeWarns);
  EXPECT_FALSE(m.Confirming());
  EXPECT_FALSE(m.status.Loading) << "the list was read again";
  EXPECT_EQ(catalogReads(), reads + 1);
  EXPECT_EQ(m.status.Error, "");
  // The new read must also replace the version the page holds, or its next save would be refused
  // in the same way.
  EXPECT_EQ(m.Extensions[0].GlobalETag, daemon().Settings().ETag("extensions"));
  EXPECT_EQ(daemon().Settings().Value("extensions"), R"({"defaults":{"other":true}})");
}

}  // namespace
}  // namespace veltra::pickers
