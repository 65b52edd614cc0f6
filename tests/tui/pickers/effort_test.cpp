// Effort choices on the picker's rows, the names of levels and their
// sources, the caps changes and the compaction-threshold field.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemon/core/errors.hpp"
#include "picker_fixture.inc"
#include "tui/shared/effort.hpp"

namespace veltra::pickers {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace testing;
using tuishared::NameStyle;

// The name and the label of a level differ for the empty one: as a level it is the provider's
// default, as a choice it is the previous setting. "inherit" is checked by its label alone, which
// reads "default".
TEST(EffortNames, FollowTheNameStyle) {
  const struct {
    NameStyle style;
    std::string level, name, label;
  } cases[] = {
      {NameStyle::Names, "xhigh", "Extra high", "Extra high"},
      {NameStyle::Lowercase, "xhigh", "extra high", "extra high"},
      {NameStyle::IDs, "xhigh", "xhigh", "xhigh"},
      {NameStyle::Names, "high", "High", "High"},
      {NameStyle::Lowercase, "high", "high", "high"},
      {NameStyle::Names, "", "Provider default", "Previous setting"},
      {NameStyle::IDs, "", "provider default", "previous setting"},
      {NameStyle::Names, "default", "Default", "Default"},
      {NameStyle::Lowercase, "inherit", "Inherit", "default"},
  };
  for (const auto& c : cases) {
    // The functions below take no style argument; this object puts the case's style in force and
    // has to live through the checks.
    nameStyle style(c.style);
    if (c.level != "inherit") {
      EXPECT_EQ(tuishared::reasoningName(c.level), c.name) << c.level;
    }
    EXPECT_EQ(tuishared::effortChoiceLabel(c.level), c.label) << c.level;
  }
  // "none" and "off" are not steps, and the rest keep their order.
  EXPECT_THAT(tuishared::effortSteps({"none", "low", "off", "high"}), ElementsAre("low", "high"));
  // A current level that the model doesn't list is appended, so it can still be shown; one that is
  // listed is not doubled. An empty one puts "inherit" in front.
  EXPECT_THAT(tuishared::levelChoices({"low", "high"}, "xhigh"),
              ElementsAre("low", "high", "xhigh"));
  EXPECT_THAT(tuishared::levelChoices({"low", "high"}, "high"), ElementsAre("low", "high"));
  EXPECT_THAT(tuishared::levelChoices({"low"}, ""), ElementsAre("inherit", "low"));
}

TEST(EffortNames, SourcesOfAChoice) {
  // An explicit level wins over everything. "inherit" looks at the profile first, then at the
  // model's default: with the profile at "high" it is the profile's, with the profile itself at
  // "inherit" it falls through to the model's default. "default" skips the profile even when that
  // says "high". Without any default the provider chooses.
  const struct {
    std::string choice, modelDefault, source, profileEffort, want;
  } cases[] = {
      {"", "medium", "", "high", "Previous setting; choose Default to follow current defaults"},
      {"low", "medium", "", "high", "Override for this session"},
      {"inherit", "medium", "", "high", "From work profile"},
      {"inherit", "medium", "veltra", "inherit", "Veltra fallback"},
      {"default", "medium", "veltra", "high", "Veltra fallback"},
      {"default", "medium", "", "high", "Model default"},
      {"inherit", "", "", "", "Chosen by the provider"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        tuishared::reasoningSource(c.choice, c.modelDefault, c.source, "work", c.profileEffort),
        c.want)
        << c.choice << "/" << c.profileEffort;
  }
}

TEST(ValidateModelID, CountsUTF16UnitsAndRefusesControls) {
  const std::string refusal = "enter a model id of 1–512 characters";
  std::string wide;
  // This emoji is one character, four bytes in UTF-8 and two UTF-16 units. 256 of them make
  // exactly 512 units, which is accepted; one "a" more makes 513. Counting bytes would refuse the
  // first, and counting characters would accept the second.
  for (int i = 0; i < 256; ++i) wide += "\U0001F600";
  const struct {
    std::string id;
    bool ok;
  } cases[] = {{"gpt-5", true},
               {"  gpt-5 ", true},
               {"", false},
               {"   ", false},
               {std::string(512, 'a'), true},
               {std::string(513, 'a'), false},
               {wide, true},
               {wide + "a", false},
               {"a\tb", false},
               {"a\x7f", false},
               {"é", true}};
  for (const auto& c : cases) {
    Error err = tuishared::validateModelID(c.id);
    // An Error is true when it holds a failure, so accepted ids give an empty one. Outer spaces
    // are ignored, while a tab or DEL inside the id is refused.
    EXPECT_EQ(!err, c.ok) << c.id.size();
    if (err) {
      EXPECT_EQ(err.Message(), refusal);
    }
  }
}

// Wraps a model in a row without adding it to a picker's catalog, so a test can ask about a model
// that the picker never loaded.
modelRow rowOf(daemon::Model m, std::string profile = "work") {
  return modelRow{
      std::move(profile), "", {}, std::make_shared<const daemon::Model>(std::move(m)), false};
}

// A picker on profile work (effort as given) whose only row is m.
ModelPickerModel pickerWith(daemon::Model m, std::string sessionEffort,
                            std::string profileEffort = "") {
  // The ID is copied out here, before the model itself is moved into the list below; the other
  // order would read a moved-from model.
  ModelPickerModel p = NewModelPickerModel(nullptr, profiles({{"work", "", profileEffort}}), m.ID,
                                           "work", std::move(sessionEffort));
  loaded(p, "work", {std::move(m)});
  return p;
}

TEST(RowEffort, TheSessionChoiceUnlessTheModelRefusesIt) {
  // The session asks for "high". A model without it falls back to "medium" if it has that, and
  // otherwise to "default".
  ModelPickerModel medium = pickerWith(model("a", {"low", "medium"}), "high");
  EXPECT_EQ(medium.effort(medium.rows[0]), "medium");
  ModelPickerModel noMedium = pickerWith(model("a", {"none", "low"}), "high");
  EXPECT_EQ(noMedium.effort(noMedium.rows[0]), "default");
  ModelPickerModel fine = pickerWith(model("a", {"low", "high"}), "high");
  EXPECT_EQ(fine.effort(fine.rows[0]), "high");

  // A placeholder knows no levels: nothing is unsupported, its ladder is the
  // default level or "inherit".
  daemon::Model placeholder;
  placeholder.ID = "typed-id";
  ModelPickerModel p = pickerWith(model("a"), "low", "high");
  EXPECT_FALSE(p.unsupported(rowOf(placeholder), "xhigh"));
  // The one entry is the profile's "high", not the session's "low".
  EXPECT_THAT(p.effortLevelsFor(rowOf(placeholder)), ElementsAre("high"));
  ModelPickerModel none = pickerWith(model("a"), "");
  EXPECT_THAT(none.effortLevelsFor(rowOf(placeholder)), ElementsAre("inherit"));
}

TEST(RowEffort, DescriptionAndSourceOfAnInheritedProfileEffort) {
  nameStyle style(NameStyle::Names);
  // The session inherits, so the profile's "high" is used ahead of the model's own default,
  // "medium".
  ModelPickerModel p =
      pickerWith(model("a", {"low", "medium", "high"}, "medium"), "inherit", "high");
  EXPECT_EQ(p.effortDescription(p.rows[0]), "High");
  EXPECT_EQ(p.effortSource(p.rows[0]), "work profile");

  // The default level, "xhigh", is missing from the model's own list. Choosing "default" is still
  // supported, while choosing "xhigh" by name, as below, is not.
  daemon::Model fallback = model("b", {"low"}, "xhigh");
  fallback.DefaultEffortSource = "veltra";
  ModelPickerModel q = pickerWith(fallback, "default");
  EXPECT_EQ(q.effortSource(q.rows[0]), "Veltra fallback");
  EXPECT_FALSE(q.unsupported(q.rows[0], "default"));
  // Choices are kept by row key; writing one directly gives the row a level that its model doesn't
  // support.
  q.efforts[q.rows[0].key()] = "xhigh";
  EXPECT_EQ(q.effortSource(q.rows[0]),
            "Unsupported by this model; choose Default or another level");
}

TEST(RowEffort, SteppingKeepsTheDefaultFollowingItsSource) {
  // The ladder is low, medium, high, with medium as the model's default. Landing on medium stores
  // "inherit" instead of "medium", so the row keeps following its source if that changes. From
  // "default", left goes to low and right comes back to medium, hence "inherit". A level that
  // isn't on the ladder goes to its first entry in either direction.
  const struct {
    std::string start;
    std::vector<std::string> keys;
    std::string want;
  } cases[] = {
      {"high", {"left"}, "inherit"},              // onto the default level
      {"default", {"right"}, "high"},             // from the default's place
      {"default", {"left", "right"}, "inherit"},  // back on it: the profile's source
      {"high", {"right"}, "high"},                // the last entry stays
      {"xhigh", {"left"}, "low"},                 // missing: the first entry
      {"xhigh", {"right"}, "low"},
      {"low", {"ctrl+x"}, "inherit"},
  };
  for (const auto& c : cases) {
    ModelPickerModel p = pickerWith(model("a", {"low", "medium", "high"}, "medium"), "");
    p.efforts[p.rows[0].key()] = c.start;
    for (const std::string& k : c.keys) press(p, k);
    EXPECT_EQ(p.effort(p.rows[0]), c.want) << c.start << " " << c.keys.size();
  }
}

TEST(RowEffort, TheSourceToggleNeedsAProfileLevel) {
  // None of these values is a level, so the profile offers no source to switch to and the call
  // reports that it did nothing.
  for (const std::string profileEffort : {"", "inherit", "default"}) {
    ModelPickerModel p = pickerWith(model("a"), "low", profileEffort);
    EXPECT_FALSE(p.toggleEffortSource()) << profileEffort;
  }
  ModelPickerModel p = pickerWith(model("a"), "low", "high");
  // The first press leaves the explicit "low" for the model's default; from there the key goes
  // over to the profile's level.
  press(p, "ctrl+t");
  EXPECT_EQ(p.effort(p.rows[0]), "default");
  press(p, "ctrl+t");
  EXPECT_EQ(p.effort(p.rows[0]), "inherit");
}

TEST(CompactTokens, ShortForms) {
  // The first form is for reading and loses digits: thousands are cut, so 1999 gives "1k", and
  // millions are rounded to two decimals, so 1048576 gives "1.05m". The second must give back the
  // same number when typed again, so it uses "k" only for whole thousands and otherwise writes all
  // digits. Zero becomes an empty field.
  const struct {
    int64_t n;
    std::string text, orEmpty;
  } cases[] = {{0, "0", ""},
               {999, "999", "999"},
               {1000, "1k", "1k"},
               {1500, "1k", "1500"},
               {1999, "1k", "1999"},
               {128000, "128k", "128k"},
               {999999, "999k", "999999"},
               {1000000, "1m", "1000k"},
               {1048576, "1.05m", "1048576"},
               {1500000, "1.5m", "1500k"},
               {10000000, "10m", "10000k"}};
  for (const auto& c : cases) {
    EXPECT_EQ(compactTokens(c.n), c.text) << c.n;
    EXPECT_EQ(compactTokensOrEmpty(c.n), c.orEmpty) << c.n;
  }
}

// Changes only the limits, so its models share the CapKey "cap-big" that later tests look for.
daemon::Model windowed(int64_t context, int64_t max = 0, bool raised = false,
                       int64_t compactAt = 0) {
  daemon::Model m = model("big");
  m.Context = context;
  m.MaxContext = max;
  m.Raised = raised;
  m.CompactAt = compactAt;
  return m;
}

TEST(ContextWindow, RaisableAndTheWindowInForce) {
  // The maximum counts only once the model is raised; until then the plain context applies. When
  // both are equal there is nothing to raise, whatever the flag says.
  EXPECT_EQ(window(windowed(200000, 1000000, true)), 1000000);
  EXPECT_EQ(window(windowed(200000, 1000000, false)), 200000);
  EXPECT_FALSE(raisable(windowed(1000000, 1000000, true)));
  EXPECT_EQ(window(windowed(1000000, 1000000, true)), 1000000);
}

// The threshold field: what it accepts (the count to save, or none when it
// equals the model's) and what it refuses, with the line it shows.
TEST(ThresholdField, AcceptedAndRefusedInputs) {
  const std::string expected = "expected a positive token count such as 100k, 250000, or 1m, not ";
  // Spaces, "_" and "," are ignored, so " 1_0,0k " reads as 100k, or 100000. "1.2345k" would be
  // 1234.5 tokens, not a whole count, and is refused. "1.05m" is 1050000, more than 1048576. Zero
  // is refused when typed, although an empty field saves 0.
  const struct {
    int64_t context;
    int64_t compactAt;
    std::string typed;
    std::optional<int64_t> saved;  // the saved count; none when nothing is sent
    std::string error;             // the refusal; empty when accepted
  } cases[] = {
      {400000, 0, "400k", 400000, ""},
      {400000, 0, "250000", 250000, ""},
      {400000, 0, " 1_0,0k ", 100000, ""},
      {400000, 0, "1m", std::nullopt, "past the model's 400k window"},
      {400000, 0, "abc", std::nullopt, expected + "abc"},
      {400000, 0, "0", std::nullopt, expected + "0"},
      {400000, 0, "1.2345k", std::nullopt, expected + "1.2345k"},
      {400000, 150000, "", 0, ""},                 // empty clears the threshold
      {400000, 150000, "150k", std::nullopt, ""},  // unchanged: closes without a save
      {0, 0, "5m", 5000000, ""},                   // an unknown window limits nothing
      // Rounding would overstate these windows: the refusal shows the exact count.
      {1048576, 0, "1.05m", std::nullopt, "past the model's 1048576 window"},
      {1995000, 0, "2m", std::nullopt, "past the model's 1995000 window"},
      {1048576, 0, "1048576", 1048576, ""},
      {1500000, 0, "1.6m", std::nullopt, "past the model's 1.5m window"},
  };
  for (const auto& c : cases) {
    ModelPickerModel p = pickerWith(windowed(c.context, 0, false, c.compactAt), "");
    p.Conn = nullptr;
    press(p, "ctrl+e");
    ASSERT_TRUE(p.editing) << c.typed;
    // The field opens with the exact form, so pressing enter on an untouched value can't alter the
    // count: 150000 shows as "150k" and reads back as 150000.
    EXPECT_EQ(p.edit.Value(), compactTokensOrEmpty(c.compactAt));
    p.edit.SetValue(c.typed);
    terminalui::Cmd cmd = p.Update(testsupport::Press("enter"));
    EXPECT_EQ(p.Error, c.error) << c.typed;
    // Only a refusal keeps the field open, so the typed text can be corrected.
    EXPECT_EQ(p.editing, !c.error.empty()) << c.typed;
    terminalui::Msg sent = run(cmd);
    const auto* caps = sent.As<ModelPickerCapsMsg>();
    // Tells a save of 0, which clears the threshold, from sending nothing at all: both have an
    // empty error.
    ASSERT_EQ(caps != nullptr, c.saved.has_value()) << c.typed;
    if (caps == nullptr) continue;
    EXPECT_EQ(caps->Caps.CapKey, "cap-big");
    EXPECT_EQ(caps->Caps.CompactAt, c.saved);
    // A threshold save leaves the raise setting out of the request.
    EXPECT_FALSE(caps->Caps.Raise.has_value());
    EXPECT_EQ(caps->Generation, p.Generation);
  }
}

TEST(CapsSave, KeysWaitForTheReplyWhichAppliesToEveryProfile) {
  ModelPickerModel p = NewModelPickerModel(nullptr, profiles({{"a"}, {"b"}}), "", "a", "");
  // Both profiles list the same model, so one saved reply has to update two catalogs.
  daemon::Model shared = windowed(200000, 1000000);
  loaded(p, "a", {shared});
  loaded(p, "b", {shared});
  terminalui::Msg sent = run(p.Update(testsupport::Press("tab")));
  const auto* caps = sent.As<ModelPickerCapsMsg>();
  ASSERT_NE(caps, nullptr);
  EXPECT_EQ(caps->Caps.Raise, true);
  // In flight: enter and esc do nothing.
  EXPECT_FALSE(p.Update(testsupport::Press("enter")));
  EXPECT_FALSE(p.Update(testsupport::Press("esc")));
  // A reply from an earlier generation is ignored: the picker stays in its saving state until one
  // with its own generation arrives.
  modelCapsSavedMsg stale{{}, "e2", p.Generation - 1};
  (void)p.Update(stale);
  ASSERT_TRUE(p.saving);
  (void)p.Update(modelCapsSavedMsg{{}, "e2", p.Generation});
  EXPECT_FALSE(p.saving);
  for (const profileCatalog& c : p.catalogs) EXPECT_TRUE(c.models->front().Raised) << c.name;

  // A failed save keeps the caps and says why.
  (void)p.Update(testsupport::Press("tab"));
  (void)p.Update(
      modelCapsSavedMsg{MakeError<daemon::APIError>(409, "conflict", "busy"), "", p.Generation});
  EXPECT_THAT(p.Error, ::testing::StartsWith("Model settings error: "));
  // This second tab asked to undo the raise. The refused request must leave the model as it was,
  // still raised.
  EXPECT_TRUE(p.catalogs[0].models->front().Raised);
}

TEST(CapsSave, AnUncertainSaveSaysWhatToCheck) {
  ModelPickerModel p = pickerWith(windowed(200000, 1000000), "");
  (void)p.Update(testsupport::Press("tab"));
  (void)p.Update(modelCapsSavedMsg{
      MakeError<daemon::UncertainOutcomeError>(New("lost"), "save model caps"), "", p.Generation});
  // The request may have taken effect although its reply was lost, so the text claims neither
  // success nor failure, unlike the "Model settings error" of a definite refusal.
  EXPECT_EQ(p.Error, "Model settings may have changed. Check them before trying again.");
}

}  // namespace
}  // namespace veltra::pickers

namespace veltra::pickers {
namespace {

using namespace testing;

TEST(ThresholdField, AModelWithoutMetadataIsReadBeforeTheFieldOpens) {
  ModelPickerModel p = NewModelPickerModel(nullptr, profiles({{"home"}}), "", "home", "");
  loaded(p, "home", {model("listed")});
  type(p, "fresh-id");
  // The query matches no listed model, so the picker offers the typed text itself as a row, with
  // no limits known for it yet.
  ASSERT_TRUE(p.highlighted() && p.highlighted()->typed);
  // Without a connection there is nothing to read: ctrl+e is not taken.
  EXPECT_FALSE(p.compactable(*p.highlighted()));
  // Called directly, past the check for a connection. The command it returns is not run; the
  // replies below are made by hand instead.
  ASSERT_TRUE(p.editWindow(*p.highlighted()));

  modelWindowLoadedMsg reply;
  reply.profile = "home";
  reply.id = "fresh-id";
  reply.model = windowed(300000);
  reply.model.ID = "fresh-id";
  // Three replies in turn: one from an older generation is dropped, one with an error shows its
  // text and leaves the field closed, and the last one opens the field.
  reply.generation = p.Generation - 1;  // an older picker's
  (void)p.Update(reply);
  EXPECT_FALSE(p.editing);
  reply.generation = p.Generation;
  reply.err = New("model \"fresh-id\" has no metadata");
  (void)p.Update(reply);
  EXPECT_EQ(p.Error, "model \"fresh-id\" has no metadata");
  EXPECT_FALSE(p.editing);

  reply.err = {};
  (void)p.Update(reply);
  EXPECT_TRUE(p.editing);
  ASSERT_NE(p.highlighted(), nullptr);
  // The reply's model has joined the profile's catalog at the end, so the highlighted row is now a
  // real entry with a CapKey to save under.
  EXPECT_FALSE(p.highlighted()->typed);
  EXPECT_EQ(p.highlighted()->m().CapKey, "cap-big");
  EXPECT_EQ(p.catalogs[0].models->back().ID, "fresh-id");
}

}  // namespace
}  // namespace veltra::pickers
