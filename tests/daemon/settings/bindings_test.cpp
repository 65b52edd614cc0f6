// Action bindings: resolving a binding against the row, form and session
// documents (sources, pointer escapes, array indices, the typed omission of
// a form member), the text a value gives in paths, queries and headers, and
// the checks and writer that build a request body from pointer keys.
#include "daemon/settings/detail/bindings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/rpc/page_values.hpp"
#include "daemon/core/rpc/session.hpp"
#include "daemon/core/session.hpp"
#include "daemon/settings/bindings.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"

namespace veltra::daemon {
namespace {

// What a resolution gave: the value, or the failure's text.
std::string outcome(const Result<std::string>& r) {
  return r.ok() ? *r : "error: " + r.error().Message();
}

constexpr std::string_view kRowDoc =
    R"({"id":"r1","text":"Row one","nul":null,"items":[10,20,30],"grid":[[1,2],[3,4]],)"
    R"("a/b":"slash","m~n":"tilde","a~1":"tilde-one","":"empty key",)"
    R"("spaced":{"k": [1, 2]},"dup":1,"dup":2})";

TEST(ResolveBinding, TakesTheNamedPartOfItsSource) {
  const std::string session = R"({"id":"s1","workspace":"/w"})";
  const std::string form = R"({"title":"\"hi\"","n":7})";
  struct Case {
    std::string_view binding;
    std::string want;
  };
  const std::vector<Case> cases = {
      // Literals stand as they are, null included; their pointer is ignored.
      {R"({"source":"literal","value":null})", "null"},
      {R"({"source":"literal","value":12.50})", "12.50"},
      {R"({"source":"literal","value":{"x":1},"pointer":"/x"})", R"({"x":1})"},
      {R"({"source":"literal"})", "error: literal binding requires a value"},
      {R"({"source":"literal","pointer":"/x"})", "error: literal binding requires a value"},
      // The whole document, with no pointer or an empty one.
      {R"({"source":"session"})", session},
      {R"({"source":"row","pointer":""})", std::string(kRowDoc)},
      {R"({"source":"form","pointer":"/n"})", "7"},
      {R"({"source":"session","pointer":"/workspace"})", R"("/w")"},
      // Escapes: ~1 is "/", then ~0 is "~", so ~01 stays "~1".
      {R"({"source":"row","pointer":"/a~1b"})", R"("slash")"},
      {R"({"source":"row","pointer":"/m~0n"})", R"("tilde")"},
      {R"({"source":"row","pointer":"/a~01"})", R"("tilde-one")"},
      // "/" alone names the member with the empty name.
      {R"({"source":"row","pointer":"/"})", R"("empty key")"},
      // Array indices: decimal, leading zeros and a sign accepted.
      {R"({"source":"row","pointer":"/items/01"})", "20"},
      {R"({"source":"row","pointer":"/items/+2"})", "30"},
      {R"({"source":"row","pointer":"/items/-0"})", "10"},
      {R"({"source":"row","pointer":"/grid/1/0"})", "3"},
      {R"({"source":"row","pointer":"/items/3"})", "error: binding array index is missing"},
      {R"({"source":"row","pointer":"/items/-1"})", "error: binding array index is missing"},
      {R"({"source":"row","pointer":"/items/x"})", "error: binding array index is missing"},
      {R"({"source":"row","pointer":"/items/"})", "error: binding array index is missing"},
      {R"({"source":"row","pointer":"/items/99999999999999999999"})",
       "error: binding array index is missing"},
      // A scalar or null on the way.
      {R"({"source":"row","pointer":"/text/x"})",
       "error: binding pointer does not name an object field"},
      {R"({"source":"row","pointer":"/nul/x"})",
       "error: binding pointer does not name an object field"},
      // Values come back byte for byte; a repeated member is the last one.
      {R"({"source":"row","pointer":"/spaced"})", R"({"k": [1, 2]})"},
      {R"({"source":"row","pointer":"/dup"})", "2"},
      // Missing members of the row and session documents, quoted.
      {R"({"source":"row","pointer":"/nope"})", R"(error: binding field "nope" is missing)"},
      {R"({"source":"row","pointer":"/x\"y\n"})", R"(error: binding field "x\"y\n" is missing)"},
      {R"({"source":"session","pointer":"/id/"})",
       "error: binding pointer does not name an object field"},
      // Pointers must begin with "/".
      {R"({"source":"row","pointer":"title"})", "error: invalid JSON pointer"},
      // Sources: exact names only; null reads as a binding without one.
      {R"({"source":"Row"})", "error: unknown binding source"},
      {R"({"source":""})", "error: unknown binding source"},
      {R"({})", "error: unknown binding source"},
      {"null", "error: unknown binding source"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(resolveBinding(c.binding, kRowDoc, form, session)), c.want) << c.binding;
  }
}

TEST(ResolveBinding, AnAbsentDocumentFailsTheSameForEverySource) {
  for (std::string_view source : {"row", "form", "session"}) {
    const std::string binding = R"({"source":")" + std::string(source) + R"(","pointer":"/a"})";
    // Only the named document is missing; the others are there.
    std::optional<std::string_view> row = "{}", form = "{}", session = "{}";
    if (source == "row") row.reset();
    if (source == "form") form.reset();
    if (source == "session") session.reset();
    EXPECT_EQ(outcome(resolveBinding(binding, row, form, session)),
              "error: action requires its displayed row or session")
        << source;
  }
}

TEST(ResolveBinding, AMissingFormMemberIsItsOwnTypeNamingTheUnescapedToken) {
  struct Case {
    std::string_view pointer;
    std::string field;
  };
  for (const Case& c : std::vector<Case>{{"/title", "title"}, {"/a~1b", "a/b"}, {"/", ""}}) {
    const std::string binding = R"({"source":"form","pointer":")" + std::string(c.pointer) + "\"}";
    auto r = resolveBinding(binding, std::nullopt, "{}", std::nullopt);
    ASSERT_FALSE(r.ok()) << c.pointer;
    const auto* missing = As<missingFormBindingError>(r.error());
    ASSERT_NE(missing, nullptr) << r.error().Message();
    EXPECT_EQ(missing->Field, c.field);
    EXPECT_EQ(r.error().Message(), "form field " + c.field + " is omitted");
  }
  // Deeper down as well; in another source a missing member is the plain error.
  auto deeper = resolveBinding(R"({"source":"form","pointer":"/meta/x"})", std::nullopt,
                               R"({"meta":{}})", std::nullopt);
  ASSERT_FALSE(deeper.ok());
  ASSERT_NE(As<missingFormBindingError>(deeper.error()), nullptr);
  auto row = resolveBinding(R"({"source":"row","pointer":"/title"})", "{}", "{}", std::nullopt);
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(As<missingFormBindingError>(row.error()), nullptr);
}

TEST(ResolveBinding, ABindingThatDoesNotReadIsTheReadersError) {
  // Not JSON: the reader's syntax error.
  auto syntax = resolveBinding("{", "{}", "{}", "{}");
  ASSERT_FALSE(syntax.ok());
  EXPECT_NE(As<json::SyntaxError>(syntax.error()), nullptr) << syntax.error().Message();
  // Neither an object nor null, or a member of the wrong type: a type error.
  for (std::string_view binding :
       {R"("row")", "[]", "7", R"({"source":1})", R"({"source":"row","pointer":true})"}) {
    auto r = resolveBinding(binding, "{}", "{}", "{}");
    ASSERT_FALSE(r.ok()) << binding;
    EXPECT_NE(As<json::DecodeError>(r.error()), nullptr) << binding << ": " << r.error().Message();
  }
}

TEST(BindingText, ScalarsGiveTheirTextContainersAndNonJSONFail) {
  struct Case {
    std::string_view value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"("a/b")", "a/b"},
      {R"("line\nnext \u00e9")", "line\nnext \xc3\xa9"},
      {R"("")", ""},
      {"null", ""},
      {"7", "7"},
      {"12.50", "12.50"},
      {"1e3", "1e3"},
      {"-0", "-0"},
      {"true", "true"},
      {"false", "false"},
      {"[1]", "error: path, query, and header bindings require scalar values"},
      {R"({"a":1})", "error: path, query, and header bindings require scalar values"},
      {"", "error: invalid binding value"},
      {"tru", "error: invalid binding value"},
      {"1 2", "error: invalid binding value"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(bindingText(c.value)), c.want) << c.value;
}

std::map<std::string, json::RawValue> keys(std::initializer_list<std::string> names) {
  std::map<std::string, json::RawValue> out;
  for (const std::string& n : names) out.emplace(n, json::RawValue{R"({"source":"form"})"});
  return out;
}

TEST(ValidateBodyBindings, KeysArePointersWithValidEscapesThatDoNotNestInEachOther) {
  struct Case {
    std::map<std::string, json::RawValue> bindings;
    std::string want;  // "" when valid
  };
  const std::vector<Case> cases = {
      {keys({}), ""},
      {keys({"/title", "/meta/owner"}), ""},
      {keys({"/a", "/ab"}), ""},
      {keys({"/a~0", "/a~1b", "/a~01"}), ""},
      // As written: "/a~1b" is a member a/b, not a below /a.
      {keys({"/a", "/a~1b"}), ""},
      {keys({"/"}), ""},
      {keys({"/meta", "/meta/owner"}), "overlapping body bindings"},
      {keys({"/a", "/a/b/c"}), "overlapping body bindings"},
      {keys({"/a/b", "/a/b/c"}), "overlapping body bindings"},
      // The empty member and a member below it.
      {keys({"/", "//x"}), "overlapping body bindings"},
      {keys({"title"}), "body binding keys must be JSON pointers"},
      {keys({""}), "body binding keys must be JSON pointers"},
      {keys({"/a~2"}), R"(invalid JSON pointer escape in "/a~2")"},
      {keys({"/a~"}), R"(invalid JSON pointer escape in "/a~")"},
      {keys({"/a~~1"}), R"(invalid JSON pointer escape in "/a~~1")"},
  };
  for (const Case& c : cases) {
    Error err = validateBodyBindings(c.bindings);
    std::string names;
    for (const auto& [k, v] : c.bindings) names += k + " ";
    EXPECT_EQ(err ? err.Message() : "", c.want) << names;
  }
}

DynamicValue text(std::string s) {
  DynamicValue v;
  v.kind = DynamicValue::Kind::String;
  v.Text = std::move(s);
  return v;
}

std::string written(const std::map<std::string, DynamicValue>& body) {
  DynamicValue object;
  object.kind = DynamicValue::Kind::Object;
  object.Object = body;
  auto out = encodeDynamicValue(object);
  return out.ok() ? *out : "error: " + out.error().Message();
}

TEST(SetBodyPointer, BuildsNestedObjectsFromPointerKeys) {
  std::map<std::string, DynamicValue> body;
  ASSERT_FALSE(setBodyPointer(body, "/title", text("t")));
  ASSERT_FALSE(setBodyPointer(body, "/meta/owner", text("o")));
  // Numeric tokens make members, never arrays; escapes are undone.
  ASSERT_FALSE(setBodyPointer(body, "/list/0", text("zero")));
  ASSERT_FALSE(setBodyPointer(body, "/a~1b/m~0n", text("x")));
  EXPECT_EQ(written(body),
            R"({"a/b":{"m~n":"x"},"list":{"0":"zero"},"meta":{"owner":"o"},"title":"t"})");

  // The last token replaces whatever was there, an object included.
  ASSERT_FALSE(setBodyPointer(body, "/title", text("again")));
  ASSERT_FALSE(setBodyPointer(body, "/meta", text("flat")));
  EXPECT_EQ(written(body),
            R"({"a/b":{"m~n":"x"},"list":{"0":"zero"},"meta":"flat","title":"again"})");

  // A step through a member that is not an object.
  EXPECT_EQ(setBodyPointer(body, "/title/sub", text("x")).Message(), "overlapping body bindings");
  EXPECT_EQ(setBodyPointer(body, "title", text("x")).Message(),
            "body binding keys must be JSON pointers");
  EXPECT_EQ(setBodyPointer(body, "", text("x")).Message(),
            "body binding keys must be JSON pointers");
}

TEST(BindingDocuments, AreTheRecordsWrittenAsJSON) {
  EXPECT_EQ(outcome(formDocument({})), "{}");
  EXPECT_EQ(outcome(formDocument({{"b", "1"}, {"a", R"( "x" )"}, {"c", R"({"k": [true]})"}})),
            R"({"a":"x","b":1,"c":{"k":[true]}})");
  EXPECT_FALSE(formDocument({{"a", "not json"}}).ok());
  EXPECT_FALSE(formDocument({{"a", ""}}).ok());

  protocol::PageRow wire;
  wire.ID = "r1";
  wire.Text = "Row";
  wire.Tone = "plain";
  wire.Resource = protocol::PageRowResource{"\"e1\"", "/extensions/x/1", {R"({"owner":"ana"})"}};
  auto row = rowDocument(PageRow(wire));
  ASSERT_TRUE(row.ok()) << row.error().Message();
  EXPECT_EQ(outcome(resolveBinding(R"({"source":"row","pointer":"/resource/value/owner"})", *row,
                                   "{}", std::nullopt)),
            R"("ana")");
  EXPECT_EQ(
      outcome(resolveBinding(R"({"source":"row","pointer":"/badge"})", *row, "{}", std::nullopt)),
      "null");

  protocol::Session s;
  s.ID = "s1";
  s.RootID = "s1";
  s.Workspace = "/work/a";
  s.ConfigurationResource.ETag = "\"cfg-1\"";
  auto session = sessionDocument(sessionValue(s));
  ASSERT_TRUE(session.ok()) << session.error().Message();
  EXPECT_EQ(outcome(resolveBinding(R"({"source":"session","pointer":"/workspace"})", std::nullopt,
                                   "{}", *session)),
            R"("/work/a")");
}

TEST(ActionBindingJSON, LiteralsCarryTheirValueAndResolveBackToIt) {
  for (std::string_view value : {"null", "\"a/b\"", "12.50", R"({"k":[1,2]})"}) {
    auto binding = LiteralBinding(value);
    ASSERT_TRUE(binding.ok()) << value << ": " << binding.error().Message();
    EXPECT_EQ(outcome(resolveBinding(binding->text, std::nullopt, "{}", std::nullopt)), value);
  }
  EXPECT_EQ(LiteralBinding("null")->text, R"({"source":"literal","value":null})");
  EXPECT_FALSE(LiteralBinding("").ok());
  EXPECT_FALSE(LiteralBinding("{").ok());

  ActionBinding form;
  form.Source = "form";
  form.Pointer = "/title";
  auto encoded = EncodeActionBinding(form);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(encoded->text, R"({"source":"form","pointer":"/title"})");
  auto back = readBinding(encoded->text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Source, "form");
  EXPECT_EQ(back->Pointer, "/title");
  EXPECT_TRUE(back->Value.empty());
}

}  // namespace
}  // namespace veltra::daemon
