// Form fields: typed text into JSON by the field's type, the value of a field
// left empty, the check of values that come from the daemon, the picker's
// preselected choice and a field's displayed default from the row or session.
#include "daemon/settings/page_forms.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/rpc/session.hpp"
#include "daemon/core/session.hpp"
#include "daemon/settings/detail/page_forms.hpp"

namespace veltra::daemon {
namespace {

using Choices = std::vector<std::pair<std::string, std::string>>;  // label, value JSON

// A form field labelled "Count" of the given type with a null default,
// changed step by step.
struct F {
  // The default starts as the JSON text null, which is not the same as "", the mark of an absent
  // default. Both count as no default for a visible field, but a hidden field accepts null and
  // refuses "".
  explicit F(std::string type) {
    f.Name = "count";
    f.Label = "Count";
    f.Type = std::move(type);
    f.Default.text = "null";
  }
  // Like the other setters, this changes a copy and leaves the original alone. A shared spec such
  // as bounded can therefore be reused across rows without one row affecting another.
  F req() const {
    F c = *this;
    c.f.Required = true;
    return c;
  }
  // The default's JSON text; "" when absent.
  F def(std::string json) const {
    F c = *this;
    c.f.Default.text = std::move(json);
    return c;
  }
  // Bounds are doubles even for integer fields, which lets the tests put one between two integers,
  // such as 0.5 or 2.5.
  F min(double v) const {
    F c = *this;
    c.f.Minimum = v;
    return c;
  }
  F max(double v) const {
    F c = *this;
    c.f.Maximum = v;
    return c;
  }
  // Adds to the choices already present. Each value is stored as raw text without a check, so a
  // table can include one that is not JSON, such as "{bad".
  F choices(const Choices& choices) const {
    F c = *this;
    for (const auto& [label, value] : choices) {
      c.f.Choices.push_back(protocol::FormFieldChoicesItem{label, json::RawValue{value}});
    }
    return c;
  }
  // The record handed to the functions under test, read as spec.f in the tables.
  protocol::FormField f;
};

// Label and value differ in more than quotes, so typing y or yes matches neither and shows that
// there is no loose matching.
const Choices kYes = {{"Yes", R"("y")"}};

// Folds success and failure into one string, so that a table needs only one wanted column.
std::string outcome(const Result<std::string>& r) {
  return r.ok() ? *r : "error: " + r.error().Message();
}
// "(none)" for a field left out of the form.
std::string outcome(const Result<std::optional<std::string>>& r) {
  if (!r.ok()) return "error: " + r.error().Message();
  // "(none)" has to differ from an empty text value, which is JSON and appears as two quote
  // characters.
  return r->value_or("(none)");
}

// Conversion is strict: no trimming, no change of case and no other spelling of a number. Bad
// syntax and a value out of bounds give different messages, so "five" and "11" fail differently
// for a field from 1 to 10.
TEST(ParseActionFieldByType, TypedTextBecomesTheValueOfItsType) {
  const F bounded = F("integer").min(1).max(10);
  struct Case {
    F spec;
    std::string_view typed;
    std::string want;
  };
  const std::vector<Case> cases = {
      {F("text"), "hi there", R"("hi there")"},
      {F("text"), "a\"<b>&\n", R"("a\"\u003cb\u003e\u0026\n")"},
      {F("secret"), "s3cret", R"("s3cret")"},
      {F("boolean"), "true", "true"},
      {F("boolean"), "false", "false"},
      {F("boolean"), "True", "error: invalid Count value"},
      {F("boolean"), "1", "error: invalid Count value"},
      {F("boolean"), " true", "error: invalid Count value"},
      // Integers are kept as typed, bounds inclusive.
      {bounded, "10", "10"},
      {bounded, "1", "1"},
      {bounded, "11", "error: Count is outside its permitted range"},
      {bounded, "0", "error: Count is outside its permitted range"},
      {bounded, "-3", "error: Count is outside its permitted range"},
      {bounded, "1.0", "error: invalid Count value"},
      {bounded, "1e1", "error: invalid Count value"},
      {bounded, "05", "error: invalid Count value"},
      {bounded, "+5", "error: invalid Count value"},
      {bounded, " 5", "error: invalid Count value"},
      {bounded, "five", "error: invalid Count value"},
      {F("integer"), "-0", "-0"},
      {F("integer"), "-9223372036854775808", "-9223372036854775808"},
      {F("integer"), "9223372036854775807", "9223372036854775807"},
      {F("integer"), "9223372036854775808", "error: invalid Count value"},
      {F("integer").min(0.5), "1", "1"},
      {F("integer").max(2.5), "3", "error: Count is outside its permitted range"},
      // A choice by its label or by its value's exact JSON text.
      {F("choice").choices(kYes), "Yes", R"("y")"},
      {F("choice").choices(kYes), R"("y")", R"("y")"},
      {F("choice").choices(kYes), "y", "error: choose one of the values for Count"},
      {F("choice").choices(kYes), "yes", "error: choose one of the values for Count"},
      {F("choice").choices(Choices{{"None", "null"}}), "null", "null"},
      // Choices are tried in order, each by label before value.
      {F("choice").choices(Choices{{"x", "2"}, {"2", "3"}}), "2", "2"},
      {F("choice").choices(Choices{{"2", "5"}, {"y", "2"}}), "2", "5"},
      {F("choice").choices(Choices{{"One", "1"}}), "1.0",
       "error: choose one of the values for Count"},
      // Hidden fields take their default unchecked; unknown types refuse.
      {F("hidden").def(R"({"k":1})"), "typed", R"({"k":1})"},
      {F("date"), "2024-01-01", "error: invalid Count value"},
  };
  for (const Case& c : cases) {
    // Called directly and not through actionFieldValue, so hidden fields and empty text get no
    // special treatment beforehand.
    EXPECT_EQ(outcome(parseActionFieldByType(c.typed, c.spec.f)), c.want)
        << c.spec.f.Type << " " << c.typed;
  }
}

// A default of null counts as no default, so a required boolean with null still fails as required.
// A default that does not fit its field is an error and is not skipped: 50 with a maximum of 10 is
// neither sent nor dropped.
TEST(EmptyActionFieldValue, DependsOnTypeRequirementAndDefault) {
  struct Case {
    F spec;
    std::string want;
  };
  const std::vector<Case> cases = {
      // Text: required always fails; an optional one with a default is "",
      // never the default; without a default it is left out.
      {F("text").req().def(R"("d")"), "error: Count is required"},
      {F("text").req(), "error: Count is required"},
      {F("text").def(R"("d")"), R"("")"},
      {F("secret").def(R"("d")"), R"("")"},
      {F("text"), "(none)"},
      {F("text").def(""), "(none)"},
      // Other types: the checked default, else required or left out.
      {F("integer").def("5"), "5"},
      {F("integer").req().def("5"), "5"},
      {F("integer").req(), "error: Count is required"},
      {F("integer"), "(none)"},
      {F("integer").def(R"("5")"), "error: invalid displayed default for Count"},
      {F("integer").def("50").max(10), "error: invalid displayed default for Count"},
      {F("boolean").def("true"), "true"},
      {F("boolean").req().def("null"), "error: Count is required"},
      {F("choice").def(R"("y")").choices(kYes), R"("y")"},
      {F("choice").def(R"("n")").choices(kYes), "error: invalid displayed default for Count"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(emptyActionFieldValue(c.spec.f)), c.want)
        << c.spec.f.Type << " required=" << c.spec.f.Required
        << " default=" << c.spec.f.Default.text;
  }
}

TEST(ActionFieldValue, HiddenFieldsTakeTheirDefaultWhateverIsTyped) {
  // Any valid JSON passes for a hidden field, even one that fits no type.
  const auto hidden = F("hidden").def(R"({"k":[1,"x"]})").f;
  EXPECT_EQ(outcome(actionFieldValue("ignored", hidden)), R"({"k":[1,"x"]})");
  // Empty text makes no difference either: a hidden field does not go through the rules for empty
  // fields.
  EXPECT_EQ(outcome(actionFieldValue("", hidden)), R"({"k":[1,"x"]})");
  // Here null is a value and is sent as such, whereas a visible optional field with a null default
  // is left out.
  EXPECT_EQ(outcome(actionFieldValue("", F("hidden").def("null").f)), "null");
  // An absent default is empty text, which is not JSON, so the field fails instead of being left
  // out.
  EXPECT_EQ(outcome(actionFieldValue("x", F("hidden").def("").f)),
            "error: invalid displayed default for Count");

  // Otherwise typed text is converted and empty text takes the empty value.
  const auto count = F("integer").def("5").min(1).max(10).f;
  EXPECT_EQ(outcome(actionFieldValue("7", count)), "7");
  EXPECT_EQ(outcome(actionFieldValue("", count)), "5");
  // Typed text that fails is reported; the default of 5 does not step in for it.
  EXPECT_EQ(outcome(actionFieldValue("70", count)), "error: Count is outside its permitted range");
  // Clearing an optional text field means sending an empty string, so the default "d" must not
  // come back.
  EXPECT_EQ(outcome(actionFieldValue("", F("text").def(R"("d")").f)), R"("")");
}

// The values here are JSON text and not typed text, so a text field needs its quotes and an
// integer in quotes is refused. Null fits none of the visible types tested, not even a choice
// field without choices.
TEST(ValidateFormValue, AcceptsOnlyValuesOfTheFieldsType) {
  // The entries cover a number, a string, a nested object and a value that does not parse. The
  // last shows that a bad choice does no harm to its neighbours and cannot be picked by repeating
  // its text.
  const Choices choices = {
      {"one", "1"}, {"a", R"("a")"}, {"obj", R"({"k":[1,2],"j":null})"}, {"bad", "{bad"}};
  struct Case {
    F spec;
    std::string_view value;
    bool valid;
  };
  const std::vector<Case> cases = {
      {F("text"), R"("a")", true},
      {F("secret"), R"("")", true},
      {F("text"), "null", false},
      {F("text"), "1", false},
      {F("boolean"), "true", true},
      {F("boolean"), "null", false},
      {F("boolean"), R"("true")", false},
      {F("integer").min(1).max(10), "10", true},
      {F("integer").min(1).max(10), "11", false},
      {F("integer").min(1).max(10), "0", false},
      {F("integer"), "-9223372036854775808", true},
      {F("integer"), "9223372036854775808", false},
      {F("integer"), "1.0", false},
      {F("integer"), "1e2", false},
      {F("integer"), "null", false},
      {F("integer"), R"("5")", false},
      // Choices compare structurally, numbers by their exact text.
      {F("choice").choices(choices), "1", true},
      {F("choice").choices(choices), "1.0", false},
      {F("choice").choices(choices), R"("a")", true},
      {F("choice").choices(choices), R"("\u0061")", true},
      {F("choice").choices(choices), R"({ "j" : null, "k" : [1, 2] })", true},
      {F("choice").choices(choices), R"({"k":[2,1],"j":null})", false},
      {F("choice").choices(choices), R"("b")", false},
      // A choice whose value is not JSON never matches.
      {F("choice").choices(choices), "{bad", false},
      {F("choice"), "null", false},
      {F("hidden"), R"([1,{"x":null}])", true},
      {F("hidden"), "{", false},
      {F("hidden"), "", false},
      {F("date"), R"("2024-01-01")", false},
  };
  for (const Case& c : cases) {
    // An Error converts to true when it holds a failure, so a valid value gives one that tests
    // false.
    Error err = validateFormValue(c.value, c.spec.f);
    if (c.valid) {
      EXPECT_FALSE(err) << c.spec.f.Type << " " << c.value << ": " << err.Message();
    } else {
      // Every refusal has the same wording, including one for a value out of range, which
      // parseActionFieldByType reports in its own words.
      EXPECT_EQ(err.Message(), "invalid displayed default for Count")
          << c.spec.f.Type << " " << c.value;
    }
  }
}

// The result is an index into the picker's entries. Zero is also the fallback for a default that
// is absent, malformed or not among the choices, so a caller cannot tell "first entry" from "no
// match".
TEST(FormChoiceDefault, PreselectsTheDefaultsEntry) {
  // "b" appears at 1 and 4 to show that the first match wins, and 1 and 1.0 are separate entries
  // to show that numbers match by their text.
  const Choices choices = {{"a", R"("a")"},
                           {"b", R"("b")"},
                           {"one", "1"},
                           {"one point oh", "1.0"},
                           {"b again", R"("b")"}};
  struct Case {
    F spec;
    size_t want;
  };
  // For a boolean, entry 1 is true and entry 0 is false; the string "true" is not the boolean and
  // falls back to 0. A null default is looked up like any other value, so it finds the entry whose
  // value is null at index 1.
  const std::vector<Case> cases = {
      {F("boolean").def("true"), 1},
      {F("boolean").def("false"), 0},
      {F("boolean").def("null"), 0},
      {F("boolean").def(""), 0},
      {F("boolean").def(R"("true")"), 0},
      {F("choice").def(R"("b")").choices(choices), 1},
      {F("choice").def("1.0").choices(choices), 3},
      {F("choice").def("1").choices(choices), 2},
      {F("choice").def(R"("z")").choices(choices), 0},
      {F("choice").def("{not json").choices(choices), 0},
      {F("choice").def("").choices(choices), 0},
      {F("choice").def("null").choices(Choices{{"x", "1"}, {"none", "null"}}), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormChoiceDefault(c.spec.f), c.want) << c.spec.f.Type << " " << c.spec.f.Default.text;
  }
}

TEST(SameJSONValue, ComparesStructureAndExactNumberText) {
  // Object members may come in any order, unlike the array elements further down.
  EXPECT_TRUE(sameJSONValue(R"({"a":1,"b":[true,null]})", R"({"b":[true,null],"a":1})"));
  // An escape and the raw UTF-8 bytes decode to the same string, so comparing the texts themselves
  // would not be enough.
  EXPECT_TRUE(sameJSONValue(R"("\u00e9")", "\"\xc3\xa9\""));
  EXPECT_FALSE(sameJSONValue("1", "1.0"));
  EXPECT_FALSE(sameJSONValue("1", R"("1")"));
  EXPECT_FALSE(sameJSONValue("[1,2]", "[2,1]"));
  // Both sides are the same bytes but not JSON. Returning true early for equal text would break
  // this case and the empty one below.
  EXPECT_FALSE(sameJSONValue("{", "{"));
  EXPECT_FALSE(sameJSONValue("", ""));
}

// Makes a field whose default is to come from a binding. The stored default "fallback" appears in
// no wanted result, so a binding that was not applied shows up at once. The binding record takes
// the pointer first and the source second, the reverse of this function's parameters.
protocol::FormField bound(std::string type, std::string source, std::string pointer) {
  protocol::FormField f = F(std::move(type)).def(R"("fallback")").f;
  f.Label = "Owner";
  f.DefaultBinding = protocol::FormFieldDefaultBinding{std::move(pointer), std::move(source)};
  return f;
}

// The row that the "row" bindings read. "/resource/value/owner" leads into the JSON held by the
// resource and "/id" to the row itself. Badge is left unset, and the "/badge" case counts on that.
PageRow shownRow() {
  protocol::PageRow wire;
  wire.ID = "r1";
  wire.Text = "First";
  wire.Tone = "plain";
  wire.Resource =
      protocol::PageRowResource{"\"e1\"", "/extensions/x/1", {R"({"owner":"ana","size":3})"}};
  return PageRow(std::move(wire));
}

// Built as the protocol record and converted by sessionValue. The bindings in the table read only
// its workspace.
Session aSession() {
  protocol::Session s;
  s.ID = "s1";
  s.RootID = "s1";
  s.Workspace = "/work/a";
  s.ConfigurationResource.ETag = "\"cfg-1\"";
  return sessionValue(s);
}

TEST(ResolveFormField, TakesTheDisplayedDefaultFromTheRowOrSession) {
  const PageRow row = shownRow();
  const Session session = aSession();
  struct Case {
    protocol::FormField field;
    // These two flags decide which documents are passed; a cleared one becomes a null pointer.
    bool withRow;
    bool withSession;
    std::string want;  // the resolved default, or the error
  };
  // Only the document named by the source has to be there: a row binding works without a session
  // but fails with a session alone. Sources other than "row" and "session" are refused even when
  // both are given. A pointer to a missing member and a value of the wrong type fail with
  // different messages.
  const std::vector<Case> cases = {
      {bound("text", "row", "/resource/value/owner"), true, true, R"("ana")"},
      {bound("integer", "row", "/resource/value/size"), true, false, "3"},
      {bound("text", "row", "/id"), true, false, R"("r1")"},
      {bound("text", "session", "/workspace"), false, true, R"("/work/a")"},
      {bound("text", "row", "/resource/value/owner"), false, true,
       "error: action requires its displayed row or session"},
      {bound("text", "session", "/workspace"), true, false,
       "error: action requires its displayed row or session"},
      {bound("text", "form", "/title"), true, true,
       "error: invalid displayed default source for Owner"},
      {bound("text", "literal", ""), true, true,
       "error: invalid displayed default source for Owner"},
      {bound("text", "row", "/resource/value/nope"), true, false,
       R"(error: binding field "nope" is missing)"},
      // The resolved value must fit the field: a size is not text.
      {bound("text", "row", "/resource/value/size"), true, false,
       "error: invalid displayed default for Owner"},
      {bound("text", "row", "/badge"), true, false, "error: invalid displayed default for Owner"},
  };
  for (const Case& c : cases) {
    auto r =
        ResolveFormField(c.withRow ? &row : nullptr, c.withSession ? &session : nullptr, c.field);
    const std::string got = r.ok() ? r->Default.text : "error: " + r.error().Message();
    EXPECT_EQ(got, c.want) << c.field.DefaultBinding->Source << " "
                           << c.field.DefaultBinding->Pointer;
    if (r.ok()) {
      // Only the default changes.
      EXPECT_EQ(r->Label, c.field.Label);
      EXPECT_EQ(r->Type, c.field.Type);
      // The binding stays on the result next to the default it produced; resolving does not use it
      // up.
      EXPECT_TRUE(r->DefaultBinding.has_value());
    }
  }

  // A field without a binding comes back as it was, documents or not.
  const protocol::FormField plain = F("text").def(R"("kept")").f;
  // With neither a row nor a session, success shows that the documents are asked for only when
  // there is a binding.
  auto unchanged = ResolveFormField(nullptr, nullptr, plain);
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ(unchanged->Default.text, R"("kept")");
}

}  // namespace
}  // namespace veltra::daemon
