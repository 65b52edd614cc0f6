// The argument grammar of declared slash commands: words in declared order
// with the last argument taking the rest, or a JSON object naming the
// arguments, each value converted or checked by its field.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/core/catalog.hpp"
#include "daemon/settings/declared_commands.hpp"
#include "daemon/settings/detail/declared_commands.hpp"

namespace veltra::daemon {
namespace {

protocol::FormField field(std::string name, std::string type, bool required,
                          std::string defaultValue = "null") {
  protocol::FormField f;
  f.Name = name;
  f.Label = "the " + name;
  f.Description = "about " + name;
  f.Type = std::move(type);
  f.Required = required;
  f.Default = json::RawValue{std::move(defaultValue)};
  return f;
}

protocol::FormField choice(std::string name, bool required) {
  protocol::FormField f = field(std::move(name), "choice", required);
  f.Choices = {{"Yes", json::RawValue{R"("y")"}}, {"No", json::RawValue{R"("n")"}}};
  return f;
}

SessionCommand command(std::vector<protocol::FormField> fields) {
  SessionCommand c;
  c.Name = "/cmd";
  c.Delivery = "mutation";
  for (auto& f : fields) c.Arguments.emplace_back(std::move(f));
  return c;
}

struct grammarCase {
  std::string_view name;
  std::vector<protocol::FormField> fields;
  std::string_view text;
  FormMap want;
  std::string_view error = {};
};

TEST(ParseCommandArgumentsTest, WordsAndNamedObjectsBecomeTheForm) {
  const auto a = field("a", "text", true);
  const auto b = field("b", "text", false);
  const auto bRequired = field("b", "text", true);
  const auto bInteger = field("b", "integer", true, "5");
  const auto bOptionalInteger = field("b", "integer", false, "5");
  const auto c = field("c", "text", false);
  const std::string kNamed =
      "this command accepts words in argument order or a JSON object with its declared "
      "argument names";

  const std::vector<grammarCase> cases = {
      {"the last argument takes the rest", {a, b}, "x y z", {{"a", R"("x")"}, {"b", R"("y z")"}}},
      {"an optional argument left out", {a, b}, "x", {{"a", R"("x")"}}},
      {"a required text argument missing", {a, bRequired}, "x", {}, "the b is required"},
      {"a required integer takes its default", {a, bInteger}, "x", {{"a", R"("x")"}, {"b", "5"}}},
      {"an optional argument's default is not applied",
       {a, bOptionalInteger},
       "x",
       {{"a", R"("x")"}}},
      {"an integer word is kept as typed", {a, bInteger}, "x -12", {{"a", R"("x")"}, {"b", "-12"}}},
      {"a word that is not an integer", {a, bInteger}, "x twelve", {}, "invalid the b value"},
      {"a choice by its label",
       {a, choice("b", false)},
       "x Yes",
       {{"a", R"("x")"}, {"b", R"("y")"}}},
      {"a choice by its value's JSON text",
       {a, choice("b", false)},
       R"(x "n")",
       {{"a", R"("x")"}, {"b", R"("n")"}}},
      {"a choice by its bare value",
       {a, choice("b", false)},
       "x y",
       {},
       "choose one of the values for the b"},
      {"surrounding white space is trimmed", {a}, "  x y  ", {{"a", R"("x y")"}}},
      {"any Unicode white space separates words",
       {a, b},
       "x\u00a0\t y",
       {{"a", R"("x")"}, {"b", R"("y")"}}},
      {"a quoted phrase is split at its inner spaces",
       {a, b},
       R"("two words" rest)",
       {{"a", R"("\"two")"}, {"b", R"("words\" rest")"}}},
      {"words run out before the arguments do", {a, b, c}, "x", {{"a", R"("x")"}}},
      {"only optional arguments and no text", {b, c}, "   ", {}},
      {"one argument takes a text that begins with a brace",
       {a},
       R"({"a":"x"})",
       {{"a", R"("{\"a\":\"x\"}")"}}},
      {"one argument, a brace that is not JSON", {a}, "{oops", {{"a", R"("{oops")"}}},
      // The named form.
      {"named arguments", {a, b}, R"({"b":"y","a":"x"})", {{"a", R"("x")"}, {"b", R"("y")"}}},
      {"named, white space around the object", {a, b}, " \t{\"a\":\"x\"}\n", {{"a", R"("x")"}}},
      {"named, a number JSON does not allow",
       {a, bOptionalInteger},
       R"({"a":"x","b":0012})",
       {},
       kNamed},
      {"named, an integer value",
       {a, bOptionalInteger},
       R"({"a":"x","b":12})",
       {{"a", R"("x")"}, {"b", "12"}}},
      {"named, defaults are not applied", {a, bOptionalInteger}, R"({"a":"x"})", {{"a", R"("x")"}}},
      {"named, a choice must be its value",
       {a, choice("b", false)},
       R"({"a":"x","b":"y"})",
       {{"a", R"("x")"}, {"b", R"("y")"}}},
      {"named, a choice's label is refused",
       {a, choice("b", false)},
       R"({"a":"x","b":"Yes"})",
       {},
       "invalid displayed default for the b"},
      {"named, a required argument missing",
       {a, bRequired},
       R"({"a":"x"})",
       {},
       "missing command argument: b"},
      {"named, an undeclared member",
       {a, b},
       R"({"a":"x","c":"z"})",
       {},
       "unknown command argument: c"},
      {"named, the first failure in declared order",
       {a, bRequired},
       R"({"b":1,"a":2})",
       {},
       "invalid displayed default for the a"},
      {"named, a wrong value before a missing one",
       {a, bRequired},
       R"({"a":2})",
       {},
       "invalid displayed default for the a"},
      {"named, not JSON", {a, b}, "{oops", {}, kNamed},
      {"named, two objects", {a, b}, R"({"a":"x"} {"b":"y"})", {}, kNamed},
      {"named, an unfinished object", {a, b}, "{", {}, kNamed},
      // A text that begins with anything else is positional.
      {"an array is positional", {a, b}, R"(["x"] y)", {{"a", R"("[\"x\"]")"}, {"b", R"("y")"}}},
      // No arguments.
      {"no arguments, no text", {}, "", {}},
      {"no arguments, only white space", {}, " \t ", {}},
      {"no arguments, some text", {}, "x", {}, "/cmd takes no arguments"},
  };
  for (const grammarCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = ParseCommandArguments(tc.text, command(tc.fields));
    if (!tc.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), tc.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, tc.want);
  }
}

TEST(CutWordTest, AWordEndsAtUnicodeWhiteSpace) {
  const std::vector<std::pair<std::string_view, std::pair<std::string_view, std::string_view>>>
      cases = {
          {"one", {"one", ""}},
          {"one two", {"one", "two"}},
          {"one   two  three ", {"one", "two  three"}},
          {"one\ttwo", {"one", "two"}},
          {"one\u2003two", {"one", "two"}},  // em space
          {"one\u00a0two", {"one", "two"}},  // no-break space
          {"caf\u00e9 ok", {"caf\u00e9", "ok"}},
          {"\"a b\"", {"\"a", "b\""}},
          {"a\\ b", {"a\\", "b"}},
          {"", {"", ""}},
      };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(cutWord(text), want);
  }
}

}  // namespace
}  // namespace veltra::daemon
