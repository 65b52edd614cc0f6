// The chat's reasoning-effort selector: its options and highlight, the
// lines it draws, the description and the hint, the choice enter sends and
// the window of a long list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "daemon/core/chat.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/shared/terminal_prefs.hpp"

namespace veltra::chat {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

chatRecord chatWith(std::string effort, std::string modelDefault, std::string profileEffort,
                    std::string source = "") {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = "/w";
  s.Provider = "work";
  chatRecord m = probe::Record(
      NewChatModel(s, std::make_shared<daemon::ChatClient>(nullptr, s.ID, "cli-test")));
  m.SetSize(80, 30);
  m.Effort = std::move(effort);
  m.Provider = "work";
  m.effortDefault = std::move(modelDefault);
  m.effortDefaultSource = std::move(source);
  m.effortProfile = std::move(profileEffort);
  return m;
}

std::vector<std::string> plain(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(terminalui::Strip(l));
  return out;
}

class EffortSelector : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = tuishared::CurrentTerminalPrefs();
    tuishared::TerminalPrefs p = saved;
    p.Names = tuishared::NameStyle::Names;
    tuishared::SetCurrentTerminalPrefs(p);
  }
  void TearDown() override { tuishared::SetCurrentTerminalPrefs(saved); }
  tuishared::TerminalPrefs saved;
};

TEST_F(EffortSelector, LinesHeaderDescriptionAndHint) {
  const struct {
    std::string name, effort, modelDefault, profile, source;
    std::vector<std::string> lines;
    std::string sends;
  } cases[] = {
      {"the model default, chosen",
       "default",
       "medium",
       "",
       "",
       {"reasoning · Medium", "Model default", "  Low", "● Medium · Default", "  High",
        "↑↓ choose · enter · esc · ctrl+x reset"},
       "default"},
      {"no default reported",
       "",
       "",
       "",
       "",
       {"reasoning · Provider default", "Chosen by the provider",
        "● Provider default · level not reported", "  Low", "  Medium", "  High",
        "↑↓ choose · enter · esc"},
       "inherit"},
      {"a level of its own, a profile level to fall back to",
       "high",
       "medium",
       "low",
       "",
       {"reasoning · High", "Override for this session", "  Low · Default", "  Medium", "● High",
        "↑↓ choose · enter · esc · ctrl+x reset · ctrl+t model default"},
       "high"},
      {"the profile's level",
       "inherit",
       "medium",
       "high",
       "",
       {"reasoning · High", "From work profile", "  Low", "  Medium", "● High · Default",
        "↑↓ choose · enter · esc · ctrl+t model default"},
       "inherit"},
      {"a default the model does not list",
       "low",
       "xhigh",
       "",
       "",
       {"reasoning · Low", "Override for this session", "● Low", "  Medium", "  High",
        "  Extra high · Unsupported", "↑↓ choose · enter · esc · ctrl+x reset"},
       "low"},
      {"the daemon's own fallback, highlighted",
       "default",
       "xhigh",
       "",
       "veltra",
       {"reasoning · Extra high", "Veltra fallback", "  Low", "  Medium", "  High",
        "● Extra high · Default", "↑↓ choose · enter · esc · ctrl+x reset"},
       "default"},
  };
  for (const auto& c : cases) {
    chatRecord m = chatWith(c.effort, c.modelDefault, c.profile, c.source);
    m.openEffortSelector({"low", "medium", "high"});
    EXPECT_THAT(plain(m.effortSelectorLines()), ElementsAreArray(c.lines)) << c.name;
    EXPECT_EQ(m.selectedEffort(), c.sends) << c.name;
  }
}

TEST_F(EffortSelector, AnUnsupportedChoiceIsDescribedAsSuch) {
  chatRecord m = chatWith("default", "xhigh", "");
  m.openEffortSelector({"low", "high"});
  EXPECT_EQ(m.effortSelectorDescription(),
            "Unsupported by this model; choose another level or use ctrl+t for the model default");
}

TEST_F(EffortSelector, TheProfileSwitchNamesWhatCtrlTGoesTo) {
  chatRecord m = chatWith("default", "medium", "high");
  m.openEffortSelector({"low", "medium", "high"});
  EXPECT_THAT(m.effortSelectorHint(), ::testing::EndsWith("ctrl+t profile default"));
  // ctrl+t's rebuild: the profile's level becomes the default.
  m.effortDefaultChoice = "inherit";
  m.rebuildEffortOptions("");
  EXPECT_EQ(m.effortOptions[static_cast<size_t>(m.effortSelected)], "high");
  EXPECT_EQ(m.selectedEffort(), "inherit");
  EXPECT_THAT(m.effortSelectorHint(), ::testing::EndsWith("ctrl+t model default"));
}

TEST_F(EffortSelector, ALongListKeepsTheHighlightCentred) {
  chatRecord m = chatWith("l15", "", "");
  m.SetSize(80, 20);
  std::vector<std::string> levels;
  for (int i = 0; i < 30; ++i) levels.push_back("l" + std::to_string(i));
  m.openEffortSelector(levels);
  ASSERT_EQ(m.effortOptions.size(), 31u);  // "inherit" first
  EXPECT_EQ(m.effortVisibleRows(), 10);
  EXPECT_EQ(m.effortWindowStart(), 16 - 5);
  const std::vector<std::string> view = plain({m.effortSelectorView()});
  EXPECT_EQ(terminalui::Height(view[0]), 10);
  m.effortSelected = 0;
  EXPECT_EQ(m.effortWindowStart(), 0);
  m.effortSelected = 30;
  EXPECT_EQ(m.effortWindowStart(), 21);
}

TEST_F(EffortSelector, LinesAreCutToTheChatsWidth) {
  chatRecord m = chatWith("", "", "");
  m.SetSize(12, 30);
  m.openEffortSelector({"low"});
  for (const std::string& line : m.effortSelectorLines())
    EXPECT_LE(terminalui::Width(line), 12) << line;
  EXPECT_EQ(terminalui::Strip(m.effortSelectorLines()[2]), "● Provider …");
}

}  // namespace
}  // namespace veltra::chat
