/*
 * Builds configForm objects straight from hand-made settings and checks them without a daemon or a
 * page. A small helper makes the setting, a second wraps it in a configPlace, and newConfigForm
 * turns that place into inputs looked up by name. The tests then put text in those inputs or send
 * events through update(), and compare problem(), the message shown while typing, with encoded(),
 * the JSON body or the error that refuses it. The final test covers the free functions that word a
 * setting's rule, default and saved value.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/widget_script.hpp"
#include "terminalui/text.hpp"
#include "tui/settings/config.hpp"

namespace veltra::settings {
namespace {

using testsupport::Press;
using testsupport::Typed;

// Default, Saved and Options stay as constructed, so a test that needs one sets it on the returned
// copy. The two bounds are separate optionals because the rule's wording depends on which of them
// are present.
daemon::ExtensionSetting setting(std::string kind, std::optional<int64_t> min = {},
                                 std::optional<int64_t> max = {}) {
  daemon::ExtensionSetting s;
  s.Key = "k";
  s.Label = "Knob";
  s.Description = "turns things";
  s.Kind = std::move(kind);
  s.Minimum = min;
  s.Maximum = max;
  return s;
}

// For a map, a named entry opens that entry, while add with an empty entry opens the form for a
// new one.
configPlace placeOf(daemon::ExtensionSetting s, std::string entry = {}, bool add = false) {
  configPlace p;
  p.section.Name = "ext";
  p.setting = std::move(s);
  p.entry = std::move(entry);
  p.add = add;
  return p;
}

// Replaces the focused field's text by typing.
void retype(configForm& form, std::string_view text) {
  // Focus is an index into fields(), but Inputs is keyed by name, so this list translates one into
  // the other. Only the clearing is done directly; the new text passes through update() key by
  // key.
  const std::vector<std::string> order = form.fields();
  form.Inputs.at(order[static_cast<size_t>(form.Focus)]).SetValue("");
  for (const auto& k : Typed(text)) (void)form.update(k);
}

// In each case problem() and encoded() must agree: no problem means a body, and a problem comes
// back word for word as the error.
TEST(ConfigForm, ValidatesWhatIsTypedAndEncodesValidValues) {
  const daemon::ExtensionSetting bounded = setting("integer", 1, 10);
  const std::string boundedRule = "enter a whole number from 1 to 10";
  daemon::ExtensionSetting lowOnly = setting("integer", 5);
  daemon::ExtensionSetting limit = setting("limit", 1, 100);
  daemon::ExtensionSetting text = setting("text");
  daemon::ExtensionSetting emptyText = setting("text");
  emptyText.AllowEmpty = true;
  struct Case {
    std::string name;
    daemon::ExtensionSetting setting;
    std::string typed;
    std::string problem;  // empty: valid
    std::string body;     // the encoded body when valid
  };
  // The message names a range only when both bounds exist: with just a minimum of 5, "4" is
  // refused without any numbers. A limit takes -1 beside its range, so -1 passes and -2 fails. The
  // body is not simply the typed text: "+7" becomes 7, and text loses its outer spaces before it
  // is quoted. The long case is 4095 one-byte characters plus a two-byte é, which makes 4096
  // characters but 4097 bytes.
  const std::vector<Case> cases{
      {"upper bound", bounded, "10", "", "10"},
      {"lower bound", bounded, "1", "", "1"},
      {"signed", bounded, "+7", "", "7"},
      {"below", bounded, "0", boundedRule, ""},
      {"above", bounded, "11", boundedRule, ""},
      {"fraction", bounded, "1.5", boundedRule, ""},
      {"word", bounded, "ten", boundedRule, ""},
      {"empty", bounded, "", boundedRule, ""},
      {"one bound applies", lowOnly, "4", "enter a whole number", ""},
      {"one bound has no range", lowOnly, "99999", "", "99999"},
      {"no limit", limit, "-1", "", "-1"},
      {"below no limit", limit, "-2", "enter a whole number from 1 to 100, or -1 for no limit", ""},
      {"text", text, "  hello  ", "", "\"hello\""},
      {"text quoted", text, "a\"b", "", "\"a\\\"b\""},
      {"empty text", text, "", "enter a value", ""},
      {"empty text allowed", emptyText, "", "", "\"\""},
      {"too long", text, std::string(4095, 'x') + "é", "at most 4096 bytes; this is 4097", ""},
  };
  for (const Case& c : cases) {
    configForm form = newConfigForm(placeOf(c.setting));
    // Long texts go in whole: the input counts characters, not bytes.
    form.Inputs.at("value").SetValue(c.typed);
    EXPECT_EQ(form.problem(), c.problem) << c.name;
    const Result<std::string> body = form.encoded();
    if (c.problem.empty()) {
      // The fatal form matters, since the next line dereferences the result. The streamed error is
      // evaluated only if the assertion fails, so error() is not called on a good result.
      ASSERT_TRUE(body.ok()) << c.name << ": " << body.error().Message();
      EXPECT_EQ(*body, c.body) << c.name;
    } else {
      ASSERT_FALSE(body.ok()) << c.name;
      EXPECT_EQ(body.error().Message(), c.problem) << c.name;
    }
  }
}

TEST(ConfigForm, MultiByteTextWithinTheInputLimitStillFailsOnBytes) {
  configForm form = newConfigForm(placeOf(setting("text")));
  std::string typed;
  for (int i = 0; i < 2049; ++i) typed += "é";  // 2049 characters, 4098 bytes
  form.Inputs.at("value").SetValue(typed);
  // Shows that the input kept the whole text. Had it cut the text, the byte count in the next
  // check would be smaller.
  EXPECT_EQ(form.Inputs.at("value").Value(), typed);
  EXPECT_EQ(form.problem(), "at most 4096 bytes; this is 4098");
}

// A default of 5 with nothing saved leaves the field empty. The second setting keeps that default
// and adds a saved 8, and the 8 is what appears.
TEST(ConfigForm, StartsWithTheSavedValueNeverTheDefault) {
  daemon::ExtensionSetting onlyDefault = setting("integer");
  onlyDefault.Default.Number = 5;
  EXPECT_EQ(newConfigForm(placeOf(onlyDefault)).value(), "");
  daemon::ExtensionSetting saved = onlyDefault;
  saved.Saved.Number = 8;
  EXPECT_EQ(newConfigForm(placeOf(saved)).value(), "8");
}

daemon::ExtensionSetting savedMap() {
  daemon::ExtensionSetting s = setting("map");
  s.Label = "Aliases";
  // The entry called blank has an empty value, so tests can tell a name that exists without a
  // value from one that is absent. std::map sorts the names, which fixes their order in the
  // expected bodies.
  s.Saved.Map = std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"blank", ""}};
  return s;
}

TEST(ConfigForm, MapFormFocusAndEnterMoveThenSave) {
  configForm onEntry = newConfigForm(placeOf(savedMap(), "a"));
  // Field 0 is the name and field 1 the value. An existing entry opens on its value, a new one on
  // its name.
  EXPECT_EQ(onEntry.Focus, 1);
  EXPECT_EQ(onEntry.value(), "a=1");
  EXPECT_TRUE(onEntry.Inputs.at("value").Focused());

  configForm onAdd = newConfigForm(placeOf(savedMap(), "", true));
  EXPECT_EQ(onAdd.Focus, 0);
  // For a map form value() joins both inputs with an equals sign, so an untouched new entry reads
  // as a lone "=".
  EXPECT_EQ(onAdd.value(), "=");
  // Enter on the name only moves the focus; on the last field it asks for a save, reported in the
  // first half of the pair. That request says nothing about validity, as the refused encoding at
  // the end of this test shows.
  auto [save, cmd] = onAdd.update(Press("enter"));
  EXPECT_FALSE(save);
  EXPECT_EQ(onAdd.Focus, 1);
  std::tie(save, cmd) = onAdd.update(Press("enter"));
  EXPECT_TRUE(save);
  // A new entry with no name shows nothing while typing, and is refused on
  // saving.
  EXPECT_EQ(onAdd.problem(), "");
  ASSERT_FALSE(onAdd.encoded().ok());
  EXPECT_EQ(onAdd.encoded().error().Message(), "enter a name and a value");
}

TEST(ConfigForm, MapEntriesRenameAddAndRefuseToOverwrite) {
  struct Case {
    std::string name;
    std::string entry;  // empty: the add row
    std::string newName;
    std::string newValue;
    std::string problem;
    std::string error;  // empty: the body is expected
    std::string body;
  };
  // An accepted body holds the whole map, not just the edited entry, so renaming a to c drops a
  // and keeps b and blank. Keeping the name a while editing a is no clash. A clash with b shows in
  // problem() already, but one with blank is reported only by encoded(), so an empty problem()
  // does not promise a body.
  const std::vector<Case> cases{
      {"keep own name", "a", "a", "9", "", "", R"({"a":"9","b":"2","blank":""})"},
      {"rename", "a", "c", "1", "", "", R"({"b":"2","blank":"","c":"1"})"},
      {"add", "", "c", "3", "", "", R"({"a":"1","b":"2","blank":"","c":"3"})"},
      {"rename onto another", "a", "b", "1", "b is already in Aliases", "b is already in Aliases",
       ""},
      {"add onto another", "", "a", "5", "a is already in Aliases", "a is already in Aliases", ""},
      // An entry whose value is empty is still an entry: overwriting it
      // would lose it without a word.
      {"rename onto a blank entry", "a", "blank", "1", "",
       "an entry called blank already exists; choose another name", ""},
      {"add onto a blank entry", "", "blank", "1", "",
       "an entry called blank already exists; choose another name", ""},
  };
  for (const Case& c : cases) {
    configForm form = newConfigForm(placeOf(savedMap(), c.entry, c.entry.empty()));
    form.Inputs.at("name").SetValue(c.newName);
    form.Inputs.at("value").SetValue(c.newValue);
    EXPECT_EQ(form.problem(), c.problem) << c.name;
    const Result<std::string> body = form.encoded();
    if (c.error.empty()) {
      ASSERT_TRUE(body.ok()) << c.name << ": " << body.error().Message();
      EXPECT_EQ(*body, c.body) << c.name;
    } else {
      ASSERT_FALSE(body.ok()) << c.name;
      EXPECT_EQ(body.error().Message(), c.error) << c.name;
    }
  }
}

TEST(ConfigForm, TypingGoesToTheFocusedFieldAndCtrlSSaves) {
  configForm form = newConfigForm(placeOf(setting("integer", 1, 10)));
  retype(form, "7");
  EXPECT_EQ(form.value(), "7");
  EXPECT_EQ(form.problem(), "");
  EXPECT_TRUE(form.update(Press("ctrl+s")).first);
  (void)form.update(cellvane::PasteEvent{"3"});
  // The paste is appended to the 7. The input itself does not enforce the maximum of 10; that
  // check belongs to problem() and encoded().
  EXPECT_EQ(form.value(), "73");
}

TEST(ConfigForm, ViewShowsTitleFieldsAndContext) {
  daemon::ExtensionSetting s = setting("integer", 1, 10);
  s.Label = "A label far longer than fifteen";
  s.Default.Number = 3;
  configForm form = newConfigForm(placeOf(s));
  chrome::RowPick pick;
  const std::vector<std::string> rows = form.view(60, &pick);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(terminalui::Strip(rows[0]), "edit ext · k");
  const std::string field = terminalui::Strip(rows[1]);
  // rfind with position 0 is a prefix test. The label is cut to 14 characters plus an ellipsis, so
  // it fills fifteen columns.
  EXPECT_EQ(field.rfind("› A label far lo… ", 0), 0u) << field;
  EXPECT_LE(terminalui::Width(rows[1]), 60);
  EXPECT_EQ(terminalui::Strip(rows[2]), "default 3 · a whole number from 1 to 10");
  // Maps a drawn row to a field index: row 0 is the title, so row 1 belongs to field 0.
  EXPECT_EQ(pick.rows.at(1), 0);

  daemon::ExtensionSetting m = savedMap();
  m.Description = "names and values";
  // Passing null for the pick draws the form without recording rows. The marker is on Value
  // because an existing entry opens there.
  const std::vector<std::string> mapRows = newConfigForm(placeOf(m, "a")).view(60, nullptr);
  ASSERT_EQ(mapRows.size(), 4u);
  EXPECT_EQ(terminalui::Strip(mapRows[1]).rfind("  Name ", 0), 0u);
  EXPECT_EQ(terminalui::Strip(mapRows[2]).rfind("› Value ", 0), 0u);
  EXPECT_EQ(terminalui::Strip(mapRows[3]), "names and values");
}

TEST(ConfigTexts, RulesAndValues) {
  daemon::ExtensionSetting choices = setting("choices");
  choices.Options = {"x", "y"};
  choices.OptionsFrom = "providers";
  EXPECT_EQ(configRule(choices), "a choice per row: x, y, or a name from providers");
  EXPECT_EQ(configRule(setting("map")), "up to 64 names, each with a value");
  EXPECT_EQ(configRule(setting("boolean")), "true or false");
  EXPECT_EQ(configRule(setting("text")), "text of at most 4096 bytes");
  EXPECT_EQ(configRule(setting("limit")), "a whole number, or -1 for no limit");
  // A kind with no wording of its own falls back to the whole-number rule.
  EXPECT_EQ(configRule(setting("other", 2, 4)), "a whole number from 2 to 4");

  daemon::ExtensionSetting limit = setting("limit");
  limit.Default.Number = -1;
  EXPECT_EQ(configDefault(limit), "unlimited");
  EXPECT_EQ(configSaved(limit), "not saved");
  daemon::ExtensionSetting m = setting("map");
  m.Saved.Map = std::map<std::string, std::string>{};
  // A saved map with no entries still counts as saved, so it reads differently from a setting that
  // was never saved.
  EXPECT_EQ(configSaved(m), "empty");
  EXPECT_EQ(configDefault(setting("text")), "unset");
  EXPECT_EQ(configContext(setting("boolean")), "default unset · true or false");

  EXPECT_EQ(configObject(std::nullopt), std::nullopt);
  // An empty map yields no object, just as a missing one does.
  EXPECT_EQ(configObject(std::map<std::string, std::string>{}), std::nullopt);
  // Names come out sorted, and the line break is escaped as a backslash and an n inside the raw
  // string.
  EXPECT_EQ(configObject(std::map<std::string, std::string>{{"b", "2"}, {"a", "\n"}}),
            R"({"a":"\n","b":"2"})");
}

}  // namespace
}  // namespace veltra::settings
