// Which provider terms are due, and what the workspace does with the
// loaded sign-ins, a "seen" from a chat and the daemon's answer to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/wrapped_model.hpp"
#include "tui/workspace/detail/terms_messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {
namespace {

using testing::workspaceWith;

config::Settings provider(std::string extension, bool hasKey = false) {
  config::Settings s;
  s.Extension = std::move(extension);
  s.HasKey = hasKey;
  return s;
}

daemon::SignIn signIn(std::string providerID, std::optional<std::string> termsID) {
  daemon::SignIn s;
  s.Provider = std::move(providerID);
  if (termsID) s.Terms = daemon::Terms{*termsID, "about", "headline", {}};
  return s;
}

std::unique_ptr<Workspace> withProviders() {
  auto w = workspaceWith(std::nullopt);
  w->Profiles.Active = "work";
  w->Profiles.Providers = {{"work", provider("openai")},
                           {"keyed", provider("openai", true)},
                           {"plain", provider("local")},
                           {"unknown", provider("other")}};
  w->signIns = {signIn("local", std::nullopt), signIn("openai", "openai-terms"),
                signIn("openai", "second")};
  return w;
}

TEST(Terms, WhichAreDue) {
  struct Case {
    std::string profile;
    std::string due;  // the terms' identifier, empty for none
  };
  const std::vector<Case> cases = {
      {"work", "openai-terms"},
      {"", "openai-terms"},  // the active profile
      {"keyed", ""},         // a key of its own
      {"plain", ""},         // its sign-in has no terms
      {"unknown", ""},       // no sign-in for its provider
      {"missing", ""},       // no such profile
  };
  auto w = withProviders();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    const auto due = w->termsFor(c.profile);
    EXPECT_EQ(due ? due->ID : "", c.due);
  }
  w->UI.DismissedNotices = {"openai-terms"};
  EXPECT_FALSE(w->termsFor("work"));
  w->Profiles.Active.clear();
  EXPECT_FALSE(w->termsFor(""));
}

TEST(Terms, LoadedSignInsReplaceTheListUnlessTheLoadFailed) {
  auto w = workspaceWith(std::nullopt);
  w->Profiles.Providers = {{"work", provider("openai")}};
  w->Profiles.Active = "work";
  EXPECT_FALSE(w->termsFor(""));  // nothing is due before the list arrives

  terminalclient::Received r = w->Receive(termsLoadedMsg{{}, {signIn("openai", "t1")}});
  EXPECT_TRUE(r.Handled);
  ASSERT_TRUE(w->termsFor(""));

  r = w->Receive(termsLoadedMsg{New("unreachable"), {}});
  EXPECT_TRUE(r.Handled);
  EXPECT_TRUE(w->termsFor(""));
  EXPECT_TRUE(w->WorkspaceNotices.Items.empty());
}

TEST(Terms, SeenIsRecordedAtOnceThenReplacedByTheDaemonsAnswer) {
  auto w = withProviders();
  // Two chats on one provider: after going ahead in one, the other shows
  // nothing, before the daemon has answered.
  terminalclient::Received r = w->Receive(termsSeenMsg{"openai-terms"});
  EXPECT_TRUE(r.Handled);
  EXPECT_TRUE(r.Cmd);  // the save
  EXPECT_FALSE(w->termsFor("work"));
  (void)w->Receive(termsSeenMsg{"openai-terms"});
  EXPECT_EQ(w->UI.DismissedNotices, std::vector<std::string>{"openai-terms"});

  // A failed save says so; the local record stays.
  r = w->Receive(termsSavedMsg{{}, New("boom")});
  EXPECT_TRUE(r.Handled);
  ASSERT_EQ(w->WorkspaceNotices.Items.size(), 1u);
  EXPECT_EQ(w->WorkspaceNotices.Items[0].Message,
            "Could not save that the terms warning was seen: boom");
  EXPECT_TRUE(w->WorkspaceNotices.Items[0].Error);
  EXPECT_FALSE(w->termsFor("work"));

  // The daemon's list replaces the local one.
  daemon::UIPreferences prefs = w->UI;
  prefs.ETag = "\"ui-2\"";
  prefs.DismissedNotices = {"other"};
  r = w->Receive(termsSavedMsg{prefs, {}});
  EXPECT_TRUE(r.Handled);
  EXPECT_EQ(w->UI.DismissedNotices, std::vector<std::string>{"other"});
  ASSERT_TRUE(w->termsFor("work"));

  EXPECT_FALSE(w->Receive(terminalui::Msg(terminalui::QuitMsg{})).Handled);
}

}  // namespace
}  // namespace veltra::workspace
