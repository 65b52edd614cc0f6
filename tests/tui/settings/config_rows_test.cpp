/*
 * Checks the functions that turn settings into list rows, with no form, page or daemon involved.
 * configPlaces expands one setting into places, each with a key that identifies it, and placeEntry
 * turns a place into the row that is drawn. The remaining functions supply the texts around the
 * list from the selected place or from a plain state struct. Settings are built by hand, and
 * members a test does not name keep their defaults.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "terminalui/text.hpp"
#include "tui/settings/config.hpp"

namespace veltra::settings {
namespace {

using terminalui::Strip;

daemon::ExtensionSettingsSection section(std::string name, std::string category = "tools") {
  daemon::ExtensionSettingsSection s;
  s.Name = std::move(name);
  s.Label = "Section";
  s.Category = std::move(category);
  return s;
}

daemon::ExtensionSetting field(std::string key, std::string kind) {
  daemon::ExtensionSetting f;
  f.Key = std::move(key);
  // Reads f.Key because key has already been moved from at this point.
  f.Label = "Field " + f.Key;
  f.Kind = std::move(kind);
  return f;
}

std::vector<std::string> keys(const std::vector<configPlace>& places) {
  std::vector<std::string> out;
  for (const auto& p : places) out.push_back(placeKey(p));
  return out;
}

TEST(ConfigPlaces, MapGivesOwnRowEntriesInOrderAndAddRow) {
  daemon::ExtensionSetting m = field("aliases", "map");
  m.Saved.Map = std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}};
  const auto places = configPlaces(section("ext"), m);
  // The setting's own row comes first, then its entries sorted by name although b was given first,
  // then the row for a new entry. That last key ends in a line break with no name after it.
  EXPECT_EQ(keys(places), (std::vector<std::string>{"ext/aliases", "ext/aliases\na",
                                                    "ext/aliases\nb", "ext/aliases\n"}));
  EXPECT_TRUE(places.back().add);
}

TEST(ConfigPlaces, ChoicesAddSavedNamesNoRowDeclares) {
  daemon::ExtensionSetting c = field("route", "choices");
  c.Rows = {{.Name = "z", .Unset = "auto"}, {.Name = "a", .Unset = "off"}};
  c.Saved.Map = std::map<std::string, std::string>{{"a", "x"}, {"extra", "y"}};
  const auto places = configPlaces(section("ext"), c);
  // One own row, two declared rows and one extra saved name make four; unlike a map, choices get
  // no row for adding. Declared rows keep their given order, z before a. The name extra is
  // declared nowhere, so it comes last with "unset" as its placeholder.
  ASSERT_EQ(places.size(), 4u);
  EXPECT_EQ(places[1].entry, "z");
  EXPECT_EQ(places[1].unset, "auto");
  EXPECT_EQ(places[2].entry, "a");
  EXPECT_EQ(places[3].entry, "extra");
  EXPECT_EQ(places[3].unset, "unset");
  EXPECT_EQ(configPlaces(section("ext"), field("n", "integer")).size(), 1u);
}

TEST(ConfigOptions, EmptyFirstThenOptionsThenTheNamedMapsNames) {
  daemon::ExtensionSettingsSection s = section("ext");
  daemon::ExtensionSetting c = field("route", "choices");
  c.Options = {"x", "y"};
  c.OptionsFrom = "providers";
  daemon::ExtensionSetting providers = field("providers", "map");
  providers.Saved.Map = std::map<std::string, std::string>{{"m", "1"}, {"k", "2"}};
  s.Fields = {c, providers};
  configPlace p{.entry = "row", .setting = c, .section = s};
  // The leading empty string stands for no pick. The setting's own options follow, then the names
  // saved in the providers map, sorted, so k comes before m.
  EXPECT_EQ(configOptions(p), (std::vector<std::string>{"", "x", "y", "k", "m"}));
  // The places the page builds keep the field the options come from, and
  // no other setting of the section.
  c.Rows = {{.Name = "row", .Unset = "auto"}};
  s.Fields = {field("other", "text"), c, providers};
  const auto places = configPlaces(s, c);
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(configOptions(places[1]), (std::vector<std::string>{"", "x", "y", "k", "m"}));
  // Of the three fields only providers is kept, because OptionsFrom names it. The providers
  // setting names no source itself, so its places keep no fields.
  EXPECT_EQ(places[1].section.Fields.size(), 1u);
  EXPECT_TRUE(configPlaces(s, providers)[0].section.Fields.empty());
  s.Fields = {c};
  p.section = s;
  // When the section lacks the field named by OptionsFrom, only the setting's own options are
  // offered.
  EXPECT_EQ(configOptions(p), (std::vector<std::string>{"", "x", "y"}));
}

TEST(ConfigRows, TagsAreCutInTheListAndWholeInTheDetails) {
  daemon::ExtensionSetting t = field("greeting", "text");
  t.Saved.Text = std::string(30, 'g');
  const configPlace p{.setting = t, .section = section("ext")};
  const auto row = placeEntry(p, false);
  // Thirty characters are cut to 23 plus an ellipsis, 24 in all.
  EXPECT_EQ(Strip(row.tag), std::string(23, 'g') + "…");
  EXPECT_EQ(row.group, "tools");
  EXPECT_EQ(row.section, "Section");
  bool whole = false;
  // A width of 80 leaves room for the thirty characters on one line, so the search for them
  // unbroken is fair.
  for (const std::string& line : row.detail(80)) {
    if (Strip(line).find(std::string(30, 'g')) != std::string::npos) whole = true;
  }
  EXPECT_TRUE(whole);
  // In an extension pane there are no headings.
  const auto paneRow = placeEntry(p, true);
  EXPECT_EQ(paneRow.group, "");
  EXPECT_EQ(paneRow.section, "");
}

TEST(ConfigRows, EntryRowsNameTagAndParent) {
  daemon::ExtensionSetting c = field("route", "choices");
  c.Saved.Map = std::map<std::string, std::string>{{"a", "x"}};
  const daemon::ExtensionSettingsSection s = section("ext");
  const auto picked = placeEntry({.entry = "a", .setting = c, .section = s}, false);
  // The two leading spaces indent an entry beneath its setting, whose key is given in parent.
  EXPECT_EQ(picked.name, "  a");
  EXPECT_EQ(Strip(picked.tag), "x");
  EXPECT_EQ(Strip(picked.selTag), "‹ x ›");
  EXPECT_EQ(picked.parent, "ext/route");
  // With no saved pick for b, the tag falls back to the row's own text for the unset state.
  const auto unpicked =
      placeEntry({.entry = "b", .unset = "auto", .setting = c, .section = s}, false);
  EXPECT_EQ(Strip(unpicked.tag), "auto");
  const auto add = placeEntry({.setting = field("m", "map"), .section = s, .add = true}, false);
  EXPECT_EQ(add.name, "  + add an entry");
  EXPECT_EQ(add.tag, "");
  // The row of the choices setting itself has no tag, since the picks appear on its entries.
  EXPECT_EQ(placeEntry({.setting = c, .section = s}, false).tag, "");
}

TEST(ConfigRows, DaemonTextIsMadeSafe) {
  daemon::ExtensionSetting t = field("k", "text");
  // This escape sequence sets a terminal's title and runs up to the \x07, so the word title must
  // vanish along with the control characters.
  t.Label = "evil\x1b]0;title\x07 label";
  daemon::ExtensionSettingsSection s = section("ext");
  s.Problem = "bad\x1b[2J";
  const auto row = placeEntry({.setting = t, .section = s}, false);
  EXPECT_EQ(row.name, "evil label");
  // The section's problem is shown as the description, cleaned in the same way as the label, and
  // lead marks the row as a problem.
  EXPECT_EQ(row.desc, "bad");
  EXPECT_EQ(Strip(row.lead), "problem");
}

TEST(ConfigRows, UnknownCategoryIsItsOwnGroupAndSortsLast) {
  EXPECT_EQ(categoryLabel("models_and_caching"), "models & caching");
  EXPECT_EQ(categoryLabel("weird"), "weird");
  // A category without a known label keeps its raw name as its group and ranks after terminal.
  EXPECT_LT(categoryRank("terminal"), categoryRank("weird"));
  EXPECT_EQ(categoryRank("web_search"), 0);
  const auto row = sectionEntry(section("empty", "weird"));
  // A section without settings still gets a row, whose key is the section name and a slash with no
  // setting after it.
  EXPECT_EQ(row.key, "empty/");
  EXPECT_EQ(row.name, "no settings");
  EXPECT_EQ(row.group, "weird");
}

TEST(ConfigRows, HintsFollowTheSelectedPlace) {
  const daemon::ExtensionSettingsSection s = section("ext");
  // Joins the hints into one string, so each comparison covers their order as well as their
  // wording.
  auto verbs = [](const std::vector<chrome::Hint>& hs) {
    std::string out;
    for (const auto& h : hs) out += h.Key + ":" + h.Does + " ";
    return out;
  };
  daemon::ExtensionSetting savedInt = field("n", "integer");
  savedInt.Saved.Number = 3;
  const configPlace own{.setting = savedInt, .section = s};
  // The reset hint depends on the saved 3; the boolean further down has no saved value and gets
  // none.
  EXPECT_EQ(verbs(hints(&own, "ext/n")),
            "up down:select enter:edit ctrl+x:reset ctrl+r:refresh esc:back ");
  const configPlace entry{.entry = "a", .setting = field("m", "map"), .section = s};
  EXPECT_EQ(verbs(hints(&entry, "x")),
            "up down:select enter:edit ctrl+d:delete ctrl+r:refresh esc:back ");
  const configPlace flag{.setting = field("b", "boolean"), .section = s};
  EXPECT_EQ(verbs(hints(&flag, "x")), "up down:select enter:toggle ctrl+r:refresh esc:back ");
  // Without a place the key decides: account can be opened, while a key ending in a slash belongs
  // to an empty section and offers no enter.
  EXPECT_EQ(verbs(hints(nullptr, "account")), "up down:select enter:open ctrl+r:refresh esc:back ");
  EXPECT_EQ(verbs(hints(nullptr, "ext/")), "up down:select ctrl+r:refresh esc:back ");
  daemon::ExtensionSetting info = field("i", "info");
  info.Saved.Text = "v";
  const configPlace infoPlace{.setting = info, .section = s};
  // An info setting cannot be reset even with a saved value, and its summary is that value instead
  // of a rule.
  EXPECT_FALSE(resettable(&infoPlace));
  EXPECT_EQ(summary(&infoPlace), "v");
  EXPECT_EQ(summary(&own), "ext · a whole number");
  EXPECT_EQ(summary(nullptr), "");
}

TEST(ConfigStatus, PrecedenceAndTheIdleLine) {
  struct Case {
    configState state;
    std::string text;
    bool alert;
  };
  // Saving and loading both hide an error, and an error hides a notice. An open form with nothing
  // to report leaves the line blank instead of showing the section count. The alert flag is set
  // for saving, errors and notices, but not for loading or the idle texts.
  const std::vector<Case> cases{
      {{.form = true}, "", false},
      {{.form = true, .saving = true, .error = "e"}, "saving…", true},
      {{.loading = true, .error = "e"}, "loading…", false},
      {{.error = "boom", .notice = "n"}, "boom", true},
      {{.notice = "Saved."}, "Saved.", true},
      {{.destination = "terminal display"}, "this terminal", false},
      {{.destination = "chat display"}, "shared daemon", false},
      {{.sections = 0}, "0 sections", false},
      {{.sections = 1}, "1 section", false},
      {{.sections = 5}, "5 sections", false},
  };
  for (const Case& c : cases) {
    const auto [text, alert] = status(c.state);
    EXPECT_EQ(Strip(text), c.text);
    EXPECT_EQ(alert, c.alert) << c.text;
  }
}

}  // namespace
}  // namespace veltra::settings
