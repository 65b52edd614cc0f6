/*
 * Checks which panes extensionPanes offers for a set of extensions, in what order and under which
 * labels, and how a settingsIndex answers key presses. The pane tests pass in small hand-built
 * records and compare the result as owner and label pairs. The index tests send keys through
 * Update, run the command that comes back to see its message, and read the rows through
 * indexAccess. An index keeps its state between presses, so the order of keys within a test
 * matters.
 */
#include "tui/settings/index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/widget_script.hpp"
#include "terminalui/text.hpp"
#include "tui/settings/detail/index_access.hpp"

namespace veltra::settings {
namespace {

using detail::indexAccess;
using testsupport::Press;
using testsupport::Typed;

// Carries no data because the tests only ask whether a pane's screen holds this type.
struct openMCP {};

protocol::GlobalExtension ext(std::string id, bool enabled = true, bool quarantined = false) {
  protocol::GlobalExtension e;
  e.ID = std::move(id);
  e.Enabled = enabled;
  e.Quarantined = quarantined;
  return e;
}

// Keys the fields k0, k1 and so on. A count of 0 gives a section that exists but declares nothing,
// which is not enough to earn an extension a pane.
daemon::ExtensionSettingsSection section(std::string name, std::string label, int fields) {
  daemon::ExtensionSettingsSection s;
  s.Name = std::move(name);
  s.Label = std::move(label);
  // Reads s.Label rather than the parameter, whose text was moved out on the line before.
  s.Description = s.Label + " settings";
  for (int i = 0; i < fields; ++i) {
    daemon::ExtensionSetting f;
    f.Key = "k" + std::to_string(i);
    s.Fields.push_back(f);
  }
  return s;
}

daemon::SignIn login(std::string provider, std::string label, std::string kind) {
  daemon::SignIn l;
  l.Provider = std::move(provider);
  l.Label = std::move(label);
  l.Kind = std::move(kind);
  return l;
}

daemon::Account account(std::string provider, std::string kind) {
  daemon::Account a;
  a.Provider = std::move(provider);
  a.Kind = std::move(kind);
  return a;
}

// Keyed by extension ID. Only "mcp" has an entry, so any other extension in these tests needs
// fields or a service account to get a pane.
const paneTable kTable{{"mcp", {"MCP servers", "tool servers available to sessions", openMCP{}}}};

// Keeps the order of the panes, so one comparison checks selection, labels and sorting together.
std::vector<std::string> owners(const std::vector<settingsPane>& panes) {
  std::vector<std::string> out;
  for (const auto& p : panes) out.push_back(p.owner + ":" + p.label);
  return out;
}

TEST(ExtensionPanes, OnlyEnabledExtensionsWithFieldsOrATablePane) {
  // Each rejected extension fails for one reason: "empty" has a section without fields, "off" is
  // disabled, and "bad" is enabled but quarantined. Only "web" passes, with its single field.
  const std::vector<protocol::GlobalExtension> exts{ext("empty"), ext("off", false),
                                                    ext("bad", true, true), ext("web")};
  const std::vector<daemon::ExtensionSettingsSection> sections{
      section("empty", "Empty", 0), section("off", "Off", 2), section("bad", "Bad", 2),
      section("web", "Web", 1)};
  EXPECT_EQ(owners(extensionPanes(exts, sections, true, {}, {}, kTable, {})),
            (std::vector<std::string>{"web:Web"}));
}

TEST(ExtensionPanes, TheMCPExtensionDependsOnSessionAndFields) {
  const std::vector<protocol::GlobalExtension> exts{ext("mcp")};
  // Without declared settings: the table's pane with a session, none without.
  auto bare = extensionPanes(exts, {}, true, {}, {}, kTable, {});
  // Stops the test on a wrong size, since the checks below index element 0.
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].label, "MCP servers");
  EXPECT_TRUE(bare[0].screen.Is<openMCP>());
  EXPECT_FALSE(bare[0].hasFields);
  EXPECT_TRUE(extensionPanes(exts, {}, false, {}, {}, kTable, {}).empty());
  // With settings: the table's pane that knows it has fields; without a
  // session the section's own label.
  const std::vector<daemon::ExtensionSettingsSection> sections{section("mcp", "Servers", 1)};
  auto withFields = extensionPanes(exts, sections, true, {}, {}, kTable, {});
  ASSERT_EQ(withFields.size(), 1u);
  EXPECT_TRUE(withFields[0].hasFields);
  EXPECT_TRUE(withFields[0].screen.Is<openMCP>());
  auto noSession = extensionPanes(exts, sections, false, {}, {}, kTable, {});
  ASSERT_EQ(noSession.size(), 1u);
  EXPECT_EQ(noSession[0].label, "Servers");
  EXPECT_TRUE(noSession[0].screen.Empty());
}

TEST(ExtensionPanes, ServicesMergeAndSortCaseInsensitivelyThenByOwner) {
  const std::vector<protocol::GlobalExtension> exts{ext("tool")};
  const std::vector<daemon::ExtensionSettingsSection> sections{section("tool", "zeta", 1)};
  // Covers the ways a service pane arises. "tool" has both a section and a sign-in and must end up
  // as one pane, still labelled "zeta" because its sign-in label is empty. "colab" appears as
  // sign-in and account, yet shows "Google Colab" rather than the label given here. "plain" is of
  // kind "oauth" and yields no pane.
  const std::vector<daemon::SignIn> logins{
      login("colab", "ignored", "service"), login("tool", "", "service"),
      login("svc-b", "Alpha", "service"), login("plain", "Plain", "oauth")};
  const std::vector<daemon::Account> accounts{account("colab", "service"),
                                              account("svc-a", "service")};
  // Only svc-a gets a name here; the empty string for the others means the label has to come from
  // elsewhere.
  const providerNamer names = [](std::string_view p) {
    return p == "svc-a" ? std::string("alpha") : std::string();
  };
  const auto panes = extensionPanes(exts, sections, true, logins, accounts, kTable, names);
  // "Alpha" and "alpha" tie when lower-cased: the owners decide.
  EXPECT_EQ(owners(panes), (std::vector<std::string>{"svc-a:alpha", "svc-b:Alpha",
                                                     "colab:Google Colab", "tool:zeta"}));
  // "zeta" sorts last, so back() is the tool pane; both flags set on it show that sign-in and
  // section were merged.
  EXPECT_TRUE(panes.back().hasAccount);
  EXPECT_TRUE(panes.back().hasFields);
  EXPECT_EQ(panes[2].description, "service account");
}

// Entries in shown hold an index into rows, not the row itself, so this follows that index and
// returns the keys in display order, after any filtering.
std::vector<std::string> shownKeys(const settingsIndex& index) {
  std::vector<std::string> out;
  for (const auto& s : indexAccess::listView(index).shown) {
    out.push_back(indexAccess::listView(index).rows[static_cast<size_t>(s.row)].key);
  }
  return out;
}

TEST(SettingsIndex, TopViewShowsFourRowsAndFindsTheRestByTyping) {
  settingsIndex index = newSettingsIndex(true);
  index.SetSize(100, 30);
  EXPECT_EQ(shownKeys(index), (std::vector<std::string>{"providers", "extensions",
                                                        "terminal display", "chat display"}));
  // "manage extensions" is not among the four rows above, so finding it shows that typing searches
  // beyond them. The checks look for membership only, leaving other matches free to change.
  for (const auto& k : Typed("session")) (void)index.Update(k);
  const auto found = shownKeys(index);
  EXPECT_NE(std::find(found.begin(), found.end(), "terminal display"), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), "manage extensions"), found.end());

  settingsIndex noSession = newSettingsIndex(false);
  for (const auto& k : Typed("session")) (void)noSession.Update(k);
  const auto without = shownKeys(noSession);
  EXPECT_EQ(std::find(without.begin(), without.end(), "manage extensions"), without.end());
}

TEST(SettingsIndex, KeysAnswerTheWorkspace) {
  settingsIndex index = newSettingsIndex(true);
  index.SetSize(100, 30);
  (void)index.Update(Press("down"));
  // The first row is "providers", so one press of down selects "extensions". Update returns a
  // command, and the message appears only when that command is run.
  terminalui::Cmd enter = index.Update(Press("enter"));
  ASSERT_TRUE(enter);
  const terminalui::Msg chosen = enter();
  ASSERT_TRUE(chosen.Is<settingsDestination>());
  EXPECT_EQ(chosen.As<settingsDestination>()->Text, "extensions");
  EXPECT_TRUE(index.Update(Press("esc"))().Is<closeSettingsMsg>());
  EXPECT_TRUE(index.Update(Press("ctrl+r"))().Is<refreshSettingsPanesMsg>());
  // With this flag set, esc no longer closes the settings but answers with the destination to go
  // back to.
  indexAccess::inDirectory(index) = true;
  indexAccess::setDestinations(index, true);
  const terminalui::Msg back = index.Update(Press("esc"))();
  ASSERT_TRUE(back.Is<settingsDestination>());
  EXPECT_EQ(back.As<settingsDestination>()->Text, "extensions");
  // The directory rows are still shown after esc: the index only reports where to go and leaves
  // its own list as it was.
  EXPECT_EQ(shownKeys(index), (std::vector<std::string>{"manage extensions", "all settings"}));
}

TEST(SettingsIndex, FooterOffersRetryOnlyWithAProblem) {
  settingsIndex index = newSettingsIndex(false);
  index.SetSize(100, 30);
  const std::string plain = terminalui::Strip(index.Keys(100, chrome::FooterLine));
  EXPECT_EQ(plain.find("retry"), std::string::npos);
  // The problem text is the only thing changed between the two footer calls, so it alone brings in
  // the retry hint.
  indexAccess::problem(index) = "couldn’t load extension panes: boom";
  const std::string retry = terminalui::Strip(index.Keys(100, chrome::FooterLine));
  EXPECT_NE(retry.find("retry"), std::string::npos);
  const chrome::Page page = index.Page();
  EXPECT_NE(terminalui::Strip(page.Title).find("/settings"), std::string::npos);
  EXPECT_EQ(page.Meta, "couldn’t load extension panes: boom");
}

}  // namespace
}  // namespace veltra::settings
