/*
 * Checks the model label and the joiner before a level under the three name styles. Neither
 * function takes the style as an argument: both read the current terminal preferences, so each
 * check sets them first.
 */
#include "tui/shared/model_label.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tui/shared/terminal_prefs.hpp"

namespace veltra::tuishared {
namespace {

class ModelLabel : public ::testing::Test {
 protected:
  // The preferences outlive a test, so the defaults are put back here, even after a failed check.
  void TearDown() override { SetCurrentTerminalPrefs({}); }
  static void use(NameStyle style) {
    TerminalPrefs p;
    p.Names = style;
    SetCurrentTerminalPrefs(p);
  }
};

TEST_F(ModelLabel, FollowsTheNameStyle) {
  // Names trims the label; Lowercase also lowers letters beyond ASCII. A label of only whitespace
  // counts as none.
  const struct {
    NameStyle style;
    std::string id, label, want;
  } cases[] = {
      {NameStyle::IDs, "opus-5", "Opus 5", "opus-5"},
      {NameStyle::Names, "opus-5", "  Opus 5\t", "Opus 5"},
      {NameStyle::Lowercase, "opus-5", " Opus 5 ", "opus 5"},
      {NameStyle::Lowercase, "m", "ÉCLAIR Δ", "éclair δ"},
      // No label to show: the identifier under every style.
      {NameStyle::Names, "opus-5", "", "opus-5"},
      {NameStyle::Lowercase, "Opus-5", " \n", "Opus-5"},
  };
  for (const auto& c : cases) {
    use(c.style);
    daemon::Model m;
    m.ID = c.id;
    m.Label = c.label;
    EXPECT_EQ(modelLabel(m), c.want) << String(c.style) << " " << c.label;
  }
}

TEST_F(ModelLabel, LevelJoinIsAColonOnlyForIdentifiers) {
  use(NameStyle::IDs);
  EXPECT_EQ(levelJoin(), ":");
  use(NameStyle::Lowercase);
  EXPECT_EQ(levelJoin(), " · ");
  use(NameStyle::Names);
  EXPECT_EQ(levelJoin(), " · ");
}

}  // namespace
}  // namespace veltra::tuishared
