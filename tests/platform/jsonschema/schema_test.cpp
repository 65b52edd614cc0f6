// The validator's own behaviour beyond the case suite: compile errors, the
// violation it reports, exact numbers, pattern semantics on RE2, dialect
// differences, references (loader, cache, loops) and the metaschemas.
#include "platform/jsonschema/schema.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace veltra::jsonschema {
namespace {

// Checks the schema compiler and validator from outside, through JSON texts and the verdicts,
// messages and locations they produce. The tests are mostly tables: a row's schema text is
// compiled, its instance text validated, and the resulting error compared with the row. An error
// value is true when something went wrong, so a passing instance gives a false one. Tests that
// need a good schema compile it through a helper that records a failure and hands back the schema
// "true", so one broken row does not end the test. Loader tests pass lambdas that record what they
// were asked for, which makes resolution and caching visible.
Schema mustCompile(std::string_view text, const Options& options = {}) {
  auto schema = Schema::Compile(text, options);
  EXPECT_TRUE(schema.ok()) << text << ": " << schema.error().Message();
  if (!schema.ok()) return Schema::Compile("true").value();
  return std::move(schema).value();
}

// A verdict table: each instance against one schema.
struct verdictCase {
  // Schema source as JSON text, compiled afresh for its row, so rows share no state.
  std::string schema;
  std::string instance;
  // True when Validate must return no error; the reason for a refusal is not compared in these
  // tables.
  bool valid;
};

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the others. If a row's schema
// fails to compile, the instance is checked against "true" instead, and a row expecting a refusal
// then reports a second failure that follows from the first.
void expectVerdicts(const std::vector<verdictCase>& cases, const Options& options = {}) {
  for (const auto& c : cases) {
    Schema schema = mustCompile(c.schema, options);
    // The explicit string_view passes the instance as JSON text to be parsed; Validate also takes
    // values that are already parsed.
    Error err = schema.Validate(std::string_view(c.instance));
    EXPECT_EQ(!err, c.valid) << "schema " << c.schema << "\ninstance " << c.instance
                             << (err ? "\n" + err.Message() : std::string());
  }
}

// These refusals must come from Compile, before any instance is seen. The rows range over
// dialects, regular expressions, keyword values, references and broken JSON. Two of them use the
// raw string delimiter j because their pattern ends in a parenthesis followed by a quote, which
// would otherwise close the literal early.
TEST(SchemaCompileTest, RefusesWhatItCannotHonour) {
  struct {
    std::string schema;
    // Matched as a substring, so a row names the telling part and leaves out the common prefix,
    // which is checked separately.
    std::string message_part;
  } cases[] = {
      {R"({"$schema": "http://example.com/custom-meta"})",
       "unknown \"$schema\" dialect \"http://example.com/custom-meta\""},
      {R"j({"pattern": "a(?=b)"})j", "uses lookaround, which is not supported"},
      {R"j({"pattern": "a(?!b)"})j", "uses lookaround"},
      {R"({"patternProperties": {"(?<=x)y": {}}})", "uses lookaround"},
      {R"({"pattern": "(?<!x)y"})", "uses lookaround"},
      {R"({"pattern": "(a)\\1"})", "uses a backreference"},
      {R"({"pattern": "(?<n>a)\\k<n>"})", "uses a named backreference"},
      {R"({"pattern": "\\a"})", "unknown escape \\a"},
      {R"({"pattern": "[a-"})", "unterminated character class"},
      {R"({"pattern": "[^a\\S]"})", "uses \\S inside a negated character class"},
      {R"({"pattern": "a{2,1}"})", "does not compile"},
      {R"({"$schema": 7})", "schema /$schema: expected a string"},
      {R"({"$defs": {"x": {"$id": "https://example.com/x", "$schema": true}}})",
       "schema /$defs/x/$schema: expected a string"},
      {R"({"minLength": -1})", "schema /minLength: expected a non-negative integer"},
      {R"({"properties": {"a": {"maxItems": 1.5}}})",
       "schema /properties/a/maxItems: expected a non-negative integer"},
      {R"({"type": "text"})", "unknown type \"text\""},
      {R"({"multipleOf": 0})", "expected a number above 0"},
      {R"({"allOf": []})", "expected a non-empty array"},
      {R"({"properties": {"a": 3}})", "schema /properties/a: expected an object or a boolean"},
      {R"({"$ref": "#/definitions/missing"})", "nothing at \"/definitions/missing\""},
      {R"({"$ref": "#nowhere"})", "no anchor \"nowhere\""},
      {R"({"$ref": "other.json"})", "no absolute base URI to resolve \"other.json\" against"},
      {R"({"$ref": "https://example.com/other.json"})", "no loader for external references"},
      {R"({"$id": "https://example.com/", "$ref": "other.json"})",
       "resolve \"https://example.com/other.json\": no loader for external references"},
      {R"({"type": "string",})", "invalid character"},
  };
  for (const auto& c : cases) {
    auto schema = Schema::Compile(c.schema);
    // Has to be an ASSERT: the next lines read error(), which is meaningful when compilation
    // failed.
    ASSERT_FALSE(schema.ok()) << c.schema;
    EXPECT_NE(schema.error().Message().find(c.message_part), std::string::npos)
        << c.schema << "\n"
        << schema.error().Message();
    // rfind with position 0 can match at the very start and nowhere else, so this is a starts-with
    // test. It holds for the malformed JSON row too: syntax errors carry the same prefix as
    // keyword errors.
    EXPECT_EQ(schema.error().Message().rfind("compile schema: ", 0), 0u)
        << schema.error().Message();
  }
}

// Follows one loader error from the callback to the caller. The message must gain the schema
// location and the resolved address in front, while the original error stays findable inside it.
TEST(SchemaCompileTest, LoaderFailureComesThroughUnchanged) {
  Error cause = New("result schemas cannot retrieve external references");
  std::vector<std::string> asked;
  Options options;
  // Captures asked and cause by reference; both outlive the Compile call below.
  options.loader = [&](std::string_view uri) -> Result<std::string> {
    asked.emplace_back(uri);
    return cause;
  };
  options.base_uri = "https://example.com/schemas/root.json";
  auto schema =
      Schema::Compile(R"({"properties": {"a": {"$ref": "item.json#/$defs/x"}}})", options);
  ASSERT_FALSE(schema.ok());
  // The whole message is compared, so the order of its parts is fixed: prefix, location of the
  // $ref, absolute address with its fragment, then the loader's own text.
  EXPECT_EQ(schema.error().Message(),
            "compile schema: schema /properties/a/$ref: resolve "
            "\"https://example.com/schemas/item.json#/$defs/x\": result schemas cannot retrieve "
            "external references");
  // Equal text would not be enough here: Is looks for the cause itself, so the compiler has to
  // wrap the loader's error and not merely copy its message.
  EXPECT_TRUE(Is(schema.error(), cause));
  // The loader sees the absolute address without its fragment.
  EXPECT_EQ(asked, std::vector<std::string>{"https://example.com/schemas/item.json"});
}

// Three references lead to one address, two with different fragments and one with none. The
// document must be fetched once and its parts looked up in that single copy.
TEST(SchemaCompileTest, LoaderIsAskedOncePerDocument) {
  std::map<std::string, int> asked;
  Options options;
  options.loader = [&](std::string_view uri) -> Result<std::string> {
    // A new key starts at 0, so the count is 1 after the first request and a repeated fetch would
    // show as 2.
    ++asked[std::string(uri)];
    // The "self" property refers to "#/$defs/int". That has to resolve inside this loaded
    // document, since the root schema has no $defs at all.
    return std::string(R"({"$defs": {"int": {"type": "integer"}, "str": {"type": "string"}},
                           "properties": {"self": {"$ref": "#/$defs/int"}}})");
  };
  Schema schema = mustCompile(R"({
    "properties": {
      "a": {"$ref": "http://example.com/d.json#/$defs/int"},
      "b": {"$ref": "http://example.com/d.json#/$defs/str"},
      "c": {"$ref": "http://example.com/d.json"}
    }})",
                              options);
  // Comparing the whole map checks the count and also that no second address, such as one with a
  // fragment, was requested.
  EXPECT_EQ(asked, (std::map<std::string, int>{{"http://example.com/d.json", 1}}));
  // EXPECT_FALSE on the returned error means the instance is accepted. The two lines after it
  // break "a" and "c" in turn, to show that the references really constrain their properties and
  // are not just ignored.
  EXPECT_FALSE(schema.Validate(std::string_view(R"({"a": 1, "b": "x", "c": {"self": 2}})")));
  EXPECT_TRUE(schema.Validate(std::string_view(R"({"a": "1"})")));
  EXPECT_TRUE(schema.Validate(std::string_view(R"({"c": {"self": "2"}})")));
}

// Pins the three things a violation tells: the place in the instance, the place in the schema and
// the text. A few rules show in the rows. The name "a/b~c" is escaped as "a~1b~0c". A forbidden
// extra property or item is reported at its container, not at itself. Under a $ref the keyword
// location is that of the target, so the row with "pos" gives /$defs/pos/exclusiveMinimum and not
// a path through items. Type lists appear sorted, whatever order the schema used.
TEST(SchemaValidateTest, ReportsWhereAndWhy) {
  struct {
    // pointer is compared with InstancePointer, where the root is the empty string; in message the
    // root is printed as "/".
    std::string schema, instance, pointer, keyword, message;
  } cases[] = {
      {R"({"properties": {"items": {"items": {"type": "integer"}}}})", R"({"items": [1, "a"]})",
       "/items/1", "/properties/items/items/type", "/items/1: expected integer, got string"},
      {R"({"type": "object"})", "[]", "", "/type", "/: expected object, got array"},
      {R"({"type": ["string", "null"]})", "1", "", "/type",
       "/: expected one of null, string, got number"},
      {R"({"additionalProperties": {"type": "string"}})", R"({"a/b~c": 1})", "/a~1b~0c",
       "/additionalProperties/type", "/a~1b~0c: expected string, got number"},
      {R"({"required": ["name"]})", "{}", "", "/required", "/: missing required property \"name\""},
      {R"({"properties": {"a": true}, "additionalProperties": false})", R"({"a": 1, "b": 2})", "",
       "/additionalProperties", "/: property \"b\" is not allowed"},
      {R"({"anyOf": [{"type": "string"}, {"minimum": 3}]})", "2", "", "/anyOf",
       "/: does not match any schema of anyOf"},
      {R"({"oneOf": [{"minimum": 1}, {"maximum": 5}]})", "3", "", "/oneOf",
       "/: matches more than one schema of oneOf (0 and 1)"},
      {R"({"$defs": {"pos": {"exclusiveMinimum": 0}}, "items": {"$ref": "#/$defs/pos"}})", "[1, 0]",
       "/1", "/$defs/pos/exclusiveMinimum", "/1: 0 is not greater than 0"},
      {R"({"maxLength": 2})", R"("abc")", "", "/maxLength",
       "/: expected at most 2 characters, got 3"},
      {R"({"pattern": "^a+$"})", R"("ab")", "", "/pattern", "/: does not match pattern \"^a+$\""},
      {R"({"if": {"minimum": 10}, "then": {"multipleOf": 5}})", "12", "", "/then/multipleOf",
       "/: 12 is not a multiple of 5"},
      {R"({"propertyNames": {"maxLength": 1}})", R"({"ab": 1})", "/ab", "/propertyNames/maxLength",
       "/ab: expected at most 1 characters, got 2"},
      {R"({"prefixItems": [true], "items": false})", "[1, 2]", "", "/items",
       "/: item 1 is not allowed"},
      {R"({"items": {"not": {"const": 1}}})", "[0, 1]", "/1", "/items/not",
       "/1: must not match the schema of not"},
  };
  for (const auto& c : cases) {
    Schema schema = mustCompile(c.schema);
    Error err = schema.Validate(std::string_view(c.instance));
    // ASSERT stops here because the checks below need an error to look into.
    ASSERT_TRUE(err) << c.schema << " " << c.instance;
    // As yields a null pointer when the error is of another type, hence the ASSERT before the
    // fields are read.
    const auto* violation = As<ValidationError>(err);
    ASSERT_NE(violation, nullptr) << err.Message();
    EXPECT_EQ(violation->InstancePointer, c.pointer) << c.schema;
    EXPECT_EQ(violation->KeywordLocation, c.keyword) << c.schema;
    EXPECT_EQ(err.Message(), c.message) << c.schema;
  }
}

// The schema {} accepts every JSON value, so an error here can come from reading the text and not
// from a keyword.
TEST(SchemaValidateTest, NotJSONIsTheReadersError) {
  Schema schema = mustCompile("{}");
  Error err = schema.Validate(std::string_view("{\"a\": }"));
  ASSERT_TRUE(err);
  EXPECT_NE(As<json::SyntaxError>(err), nullptr) << err.Message();
  // Callers can tell malformed input from a valid document that breaks the schema by the error's
  // type, so the two must not overlap.
  EXPECT_EQ(As<ValidationError>(err), nullptr);
}

// Verdicts must follow the decimal value as written, with no rounding and no limit on digits.
// 24691357802469135780246 is exactly twice 12345678901234567890123 and passes, while the number
// one higher fails. 1.5e1 is 15 and an integer; 1.55e1 is 15.5 and is not. 0.10000000000000000001
// would collapse to 0.1 as a double and wrongly fail exclusiveMinimum. Equality by value also
// holds inside arrays and objects, but 1 and true stay different.
TEST(SchemaValidateTest, NumbersAreExact) {
  expectVerdicts({
      // Binary floats get these wrong: 0.07 / 0.01 is 7.000000000000001.
      {R"({"multipleOf": 0.01})", "0.07", true},
      {R"({"multipleOf": 0.1})", "0.3", true},
      {R"({"multipleOf": 0.1})", "0.35", false},
      {R"({"multipleOf": 0.0001})", "0.0075", true},
      {R"({"multipleOf": 2.5})", "1e1", true},
      {R"({"multipleOf": 3})", "1e308", false},
      {R"({"multipleOf": 0.5})", "1e308", true},
      {R"({"multipleOf": 12345678901234567890123})", "24691357802469135780246", true},
      {R"({"multipleOf": 12345678901234567890123})", "24691357802469135780247", false},
      // Integer-ness is about the value, not the spelling.
      {R"({"type": "integer"})", "1.0", true},
      {R"({"type": "integer"})", "1e2", true},
      {R"({"type": "integer"})", "1.5e1", true},
      {R"({"type": "integer"})", "1.55e1", false},
      {R"({"type": "integer"})", "1e-2", false},
      {R"({"type": "integer"})", "-0.0", true},
      {R"({"type": "integer"})", "123456789012345678901234567890", true},
      // Beyond a double's 53 bits.
      {R"({"maximum": 9007199254740993})", "9007199254740992", true},
      {R"({"maximum": 9007199254740993})", "9007199254740994", false},
      {R"({"exclusiveMinimum": 0.1})", "0.10000000000000000001", true},
      {R"({"exclusiveMinimum": 0.1})", "1e-1", false},
      {R"({"minimum": 0})", "-0", true},
      {R"({"maximum": -1e400})", "-1e401", true},
      // Equality of numbers by value.
      {R"({"enum": [1, "a"]})", "1.0", true},
      {R"({"const": 100})", "1e2", true},
      {R"({"const": {"a": [0.5]}})", R"({"a": [5e-1]})", true},
      {R"({"uniqueItems": true})", "[1, 1.0]", false},
      {R"({"uniqueItems": true})", R"([{"a": 1, "b": 2}, {"b": 2, "a": 1}])", false},
      {R"({"uniqueItems": true})", R"([[1], [true]])", true},
  });
}

// Long arrays are checked by hash; the verdict and the pair reported must be
// those of the plain pairwise comparison.
TEST(SchemaValidateTest, UniqueItemsOnLongArrays) {
  // One compiled schema serves all rows, since the arrays are what varies.
  Schema schema = mustCompile(R"({"uniqueItems": true})");
  // Writes the array 0, 1, ... n-1 as JSON text, with the listed positions replaced. The plain
  // numbers are distinct, so any duplicate stems from a replacement. With n = 3 and position 1
  // replaced by true, the result is [0,true,2].
  auto numbers = [](int n, const std::map<int, std::string>& replace) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += ",";
      auto found = replace.find(i);
      // The replacement goes in as raw JSON, so it can be an object, a literal or another spelling
      // of a number such as 30e-1.
      out += found != replace.end() ? found->second : std::to_string(i);
    }
    return out + "]";
  };
  // The rows aim at what a hash could get wrong. Equal values in different spelling must still
  // meet: 3, 3.0 and 30e-1, or objects with their keys in another order and "x" written as an
  // escape. Different values must not be confused, such as [1, 2] and [2, 1], or 100 and "100".
  // With three equal items the first two are named: 3 and 900, not 1500.
  struct {
    std::string instance;
    std::string message;  // "" when valid
  } cases[] = {
      {numbers(2000, {}), ""},
      {numbers(2000, {{900, "3"}}), "/: items 3 and 900 are equal"},
      {numbers(2000, {{900, "3.0"}, {1500, "30e-1"}}), "/: items 3 and 900 are equal"},
      {numbers(2000, {{10, R"({"a": [1, "x"], "b": null})"},
                      {20, R"({"b": null, "a": [1.0, "\u0078"]})"}}),
       "/: items 10 and 20 are equal"},
      {numbers(2000,
               {{10, R"({"a": 1})"}, {20, R"({"a": 2})"}, {30, R"([1, 2])"}, {40, R"([2, 1])"}}),
       ""},
      // Two duplicate pairs: the one whose later item comes first is named.
      {numbers(2000, {{1990, "5"}, {700, "600"}}), "/: items 600 and 700 are equal"},
      {numbers(2000, {{100, "true"}, {101, "false"}, {102, "null"}, {103, "\"100\""}}), ""},
  };
  for (const auto& c : cases) {
    Error err = schema.Validate(std::string_view(c.instance));
    // Valid rows compare the empty string with "", so a single check covers verdict and message.
    // The failure output is cut to 80 characters because the instance has 2000 items.
    EXPECT_EQ(err ? err.Message() : "", c.message) << c.instance.substr(0, 80);
  }
}

// A small schema whose failing branches double at every level must stop,
// refused, rather than run for hours.
TEST(SchemaValidateTest, CostlySchemasStopWithARefusal) {
  // Builds a chain d0 to d40 in which each level tries the next one twice. As the last level
  // refuses everything, no anyOf can stop at its first branch, and a full run would visit d40 2^40
  // times, about 10^12.
  std::string defs;
  const int levels = 40;
  for (int i = 0; i < levels; ++i) {
    // Doubled braces are literal ones to fmt. For i = 0 this writes d0 with two references to d1.
    // Each entry ends in a comma, which is right because the closing entry is added after the
    // loop.
    defs += fmt::format(
        R"("d{}": {{"anyOf": [{{"$ref": "#/$defs/d{}"}}, {{"$ref": "#/$defs/d{}"}}]}},)", i, i + 1,
        i + 1);
  }
  // The end of the chain has to be false: with true, the first branch would succeed at every level
  // and the run would be short.
  defs += fmt::format(R"("d{}": false)", levels);
  // The "not" makes the check sharper. A chain that merely failed would turn into acceptance, so
  // the stop has to pass through "not" as a refusal instead of being inverted.
  Schema schema = mustCompile(R"({"$defs": {)" + defs + R"(}, "not": {"$ref": "#/$defs/d0"}})");
  Error err = schema.Validate(std::string_view("1"));
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("validation stopped after"), std::string::npos) << err.Message();
  // The stop is reported as a validation error, so callers that handle ordinary refusals handle
  // this one as well.
  EXPECT_NE(As<ValidationError>(err), nullptr);
}

// The unit is the Unicode code point. Two é are four bytes in UTF-8 but count as 2. The emoji
// takes four bytes, or two UTF-16 units when written as an escaped pair, and still counts as 1, so
// it passes maxLength 1 and fails minLength 2.
TEST(SchemaValidateTest, StringLengthCountsCharacters) {
  expectVerdicts({
      {R"({"maxLength": 2})", R"("\u00e9\u00e9")", true},
      {R"({"maxLength": 2})", R"("éé")", true},
      {R"({"maxLength": 1})", R"("\ud83d\ude00")", true},
      {R"({"minLength": 2})", R"("😀")", false},
      {R"({"maxLength": 2})", R"("abc")", false},
  });
}

// The patterns are written for JSON Schema's regular expressions and must mean the same when RE2
// runs them. The rows concentrate on points where engines differ: what "." and "$" match, which
// characters count as white space, \S inside a class, and the empty classes [] (matches nothing)
// and [^] (matches anything).
TEST(SchemaValidateTest, PatternsKeepTheirMeaningOnRE2) {
  struct {
    // Goes into the schema as the contents of a JSON string, so a regex backslash is escaped
    // twice: four in the source are two in the JSON and one in the pattern.
    std::string pattern;
    std::string text;  // JSON string contents
    // Ignored for the row with a backreference, which is expected not to compile.
    bool matches;
  } cases[] = {
      {"^a.c$", "abc", true},
      {"^a.c$", "a\\nc", false},
      {"^a.c$", "a\\rc", false},
      {"^a.c$", "a\\u2028c", false},
      {"^a.c$", "aéc", true},
      {"^abc$", "abc\\n", false},  // "$" is the end of the text only
      {"^\\\\s$", "\\u00a0", true},
      {"^\\\\s$", "\\u000b", true},
      {"^\\\\s$", "\\ufeff", true},
      {"^[\\\\s]$", "\\u3000", true},
      {"^\\\\S$", " ", false},
      {"^\\\\S$", "x", true},
      {"^[\\\\s\\\\S]+$", "a b\\n\\u2028", true},  // the "anything" idiom
      {"^[a\\\\S]$", " ", false},
      {"^[ \\\\S]{3}$", "x y", true},
      {"^[ \\\\S]{3}$", "x\\ty", false},
      {"^\\\\d$", "\\u0660", false},  // digits are ASCII only
      {"^\\\\w$", "é", false},
      {"^\\\\u00e9$", "é", true},
      {"^\\\\ud83d\\\\ude00$", "😀", true},
      {"^\\\\x41$", "A", true},
      {"^\\\\cJ$", "\\n", true},
      {"^[\\\\b]$", "\\b", true},
      {"^(?<year>\\\\d{4})-\\\\1?", "2024-", false},  // refused; see below
      {"^[^]$", "\\n", true},
      {"a[]", "a", false},
      // No POSIX classes: "[[:alpha:]" is a class of "[:alph", then "]".
      {"^[[:alpha:]]$", "a", false},
      {"^[[:alpha:]]$", ":]", true},
      {"^\\\\/$", "/", true},
      {"^\\\\p{Greek}+$", "αβ", true},
      {"b", "abc", true},  // unanchored search
  };
  for (const auto& c : cases) {
    std::string schema_text = R"({"pattern": ")" + c.pattern + "\"}";
    auto schema = Schema::Compile(schema_text);
    // The search string is two backslashes and a 1, the JSON form of a backreference. This has to
    // come before the ASSERT below, which would otherwise end the test at that row.
    if (c.pattern.find("\\\\1") != std::string::npos) {
      EXPECT_FALSE(schema.ok()) << c.pattern;
      continue;
    }
    ASSERT_TRUE(schema.ok()) << c.pattern << ": " << schema.error().Message();
    Error err = schema->Validate(std::string_view("\"" + c.text + "\""));
    EXPECT_EQ(!err, c.matches) << c.pattern << " on " << c.text;
  }
}

// The same keyword texts are run under both dialects, and the verdicts must differ where the
// dialects do. A keyword the chosen dialect does not know must be ignored, not refused.
TEST(SchemaDialectTest, DialectDecidesWhatKeywordsMean) {
  const std::string draft7 = R"("$schema": "http://json-schema.org/draft-07/schema#")";
  const std::string current = R"("$schema": "https://json-schema.org/draft/2020-12/schema")";
  // Both arguments are object members without braces; joining them with a comma gives a complete
  // schema, so body must not be empty.
  auto with = [](const std::string& dialect, const std::string& body) {
    return "{" + dialect + ", " + body + "}";
  };
  const std::string tuple = R"("items": [{"type": "integer"}], "additionalItems": false)";
  // The instance 5 separates the dialects: it is an integer, as the reference demands, but above
  // the sibling maximum of 1. Accepting it means the siblings were ignored.
  const std::string ref_siblings =
      R"("$ref": "#/definitions/int", "maximum": 1, "definitions": {"int": {"type": "integer"}})";
  // This and the next fragment state the same rule, "a" requires "b", in the draft-07 and the
  // 2020-12 spelling. The instance {"a": 1} breaks it, so it is refused just where the spelling is
  // known.
  const std::string deps = R"("dependencies": {"a": ["b"]})";
  const std::string dep_required = R"("dependentRequired": {"a": ["b"]})";
  const std::string prefix = R"("prefixItems": [{"type": "integer"}], "items": false)";
  const std::string uneval = R"("unevaluatedProperties": false)";
  expectVerdicts({
      {with(draft7, tuple), "[1]", true},
      {with(draft7, tuple), "[1, 2]", false},
      {with(draft7, tuple), R"(["a"])", false},
      // In 2020-12 an array "items" is no schema form at all.
      {with(current, prefix), "[1, 2]", false},
      {with(current, prefix), "[1]", true},
      {with(draft7, R"("prefixItems": [{"type": "integer"}])"), "[\"a\"]", true},  // unknown
      // draft-07: "$ref" overrides its siblings; 2020-12: they all apply.
      {with(draft7, ref_siblings), "5", true},
      {with(current, ref_siblings), "5", false},
      {with(draft7, ref_siblings), "\"x\"", false},
      {with(draft7, deps), R"({"a": 1})", false},
      {with(current, deps), R"({"a": 1})", true},
      {with(current, dep_required), R"({"a": 1})", false},
      {with(draft7, dep_required), R"({"a": 1})", true},
      {with(current, uneval), R"({"a": 1})", false},
      {with(draft7, uneval), R"({"a": 1})", true},
      // draft-07 "contains" has no minContains: one match is needed.
      {with(draft7, R"("contains": {"const": 1}, "minContains": 0)"), "[]", false},
      {with(current, R"("contains": {"const": 1}, "minContains": 0)"), "[]", true},
  });
  // Without "$schema" the default dialect applies.
  Options seven;
  // The same text without "$schema" is run twice, and the opposite verdicts show that the option
  // decides. The second call uses plain Options, so it also pins the built-in default: there
  // siblings of "$ref" apply.
  seven.default_dialect = Dialect::Draft7;
  expectVerdicts({{"{" + ref_siblings + "}", "5", true}}, seven);
  expectVerdicts({{"{" + ref_siblings + "}", "5", false}});
}

// No loader is set, so the targets must be found inside the schema itself, by $id, by anchor or by
// pointer. Pointers are decoded first: a~1b names "a/b", t~0 names "t~" and %24defs names "$defs".
// In the last row the innermost object lacks "v", which shows that "#" is applied at each level.
TEST(SchemaReferenceTest, ReferencesResolveAgainstIdentifiers) {
  Options based;
  based.base_uri = "https://example.com/root.json";
  expectVerdicts(
      {
          // $id changes the base of references beneath it.
          {R"({"$id": "https://example.com/a/", "items": {"$id": "b/", "$defs": {"x": {"type": "string"}},
              "$ref": "https://example.com/a/b/#/$defs/x"}})",
           R"(["s"])", true},
          {R"({"$defs": {"n": {"$anchor": "num", "type": "number"}}, "$ref": "#num"})", "\"1\"",
           false},
          {R"({"$defs": {"n": {"$id": "https://example.com/n.json", "type": "number"}},
              "$ref": "n.json"})",
           "\"1\"", false},
          {R"({"$defs": {"a/b": {"type": "number"}, "t~": {"type": "string"}},
              "properties": {"x": {"$ref": "#/$defs/a~1b"}, "y": {"$ref": "#/$defs/t~0"},
                             "z": {"$ref": "#/%24defs/a~1b"}}})",
           R"({"x": 1, "y": "s", "z": 2})", true},
          // A pointer into an unknown keyword still finds its schema.
          {R"({"x-extra": {"s": {"type": "string"}}, "$ref": "#/x-extra/s"})", "1", false},
          // Recursion through the instance.
          {R"({"type": "object", "properties": {"next": {"$ref": "#"}}, "required": ["v"]})",
           R"({"v": 1, "next": {"v": 2, "next": {}}})", false},
      },
      based);
}

TEST(SchemaReferenceTest, IdentifiersOfEveryShapeResolve) {
  Options seven;
  seven.default_dialect = Dialect::Draft7;
  expectVerdicts(
      {
          // URIs without a hierarchical part.
          {R"({"$id": "urn:uuid:deadbeef-1234-ffff-ffff-4321feebdaed", "minimum": 30,
              "properties": {"foo": {"$ref": "urn:uuid:deadbeef-1234-ffff-ffff-4321feebdaed"}}})",
           R"({"foo": 12})", false},
          {R"({"$id": "urn:example:root", "definitions": {"bar": {"type": "string"}},
              "properties": {"foo": {"$ref": "urn:example:root#/definitions/bar"}}})",
           R"({"foo": 12})", false},
          {R"({"$id": "file:///folder/file.json", "definitions": {"foo": {"type": "number"}},
              "allOf": [{"$ref": "#/definitions/foo"}]})",
           "\"a\"", false},
          // Empty pointer tokens.
          {R"({"definitions": {"": {"definitions": {"": {"type": "number"}}}},
              "allOf": [{"$ref": "#/definitions//definitions/"}]})",
           "\"a\"", false},
          // An absolute-path reference against the nearest base.
          {R"({"$id": "http://example.com/ref/absref.json", "definitions": {
                "a": {"$id": "http://example.com/ref/absref/foobar.json", "type": "number"},
                "b": {"$id": "http://example.com/absref/foobar.json", "type": "string"}},
              "allOf": [{"$ref": "/absref/foobar.json"}]})",
           "1", false},
          // Relative "$id"s nest; a pointer resolves within the nearest resource.
          {R"({"$id": "http://example.com/defs1.json",
              "properties": {"foo": {"$id": "defs2.json",
                "definitions": {"inner": {"properties": {"bar": {"type": "string"}}}},
                "allOf": [{"$ref": "#/definitions/inner"}]}},
              "allOf": [{"$ref": "defs2.json"}]})",
           R"({"foo": {"bar": 1}, "bar": "a"})", false},
          {R"({"$id": "http://example.com/defs1.json",
              "properties": {"foo": {"$id": "defs2.json",
                "definitions": {"inner": {"properties": {"bar": {"type": "string"}}}},
                "allOf": [{"$ref": "#/definitions/inner"}]}},
              "allOf": [{"$ref": "defs2.json"}]})",
           R"({"foo": {"bar": "a"}, "bar": 1})", false},
          // draft-07: a plain-name "$id" is an anchor; "$ref" hides a sibling "$id".
          {R"({"allOf": [{"$ref": "#foo"}], "definitions": {"A": {"$id": "#foo", "type": "integer"}}})",
           "1.5", false},
          {R"({"$id": "http://example.com/base/",
              "definitions": {"foo": {"$id": "http://example.com/foo.json", "type": "string"},
                              "base_foo": {"$id": "foo.json", "type": "number"}},
              "allOf": [{"$id": "http://example.com/", "$ref": "foo.json"}]})",
           "1", true},
          {R"({"$id": "http://example.com/base/",
              "definitions": {"foo": {"$id": "http://example.com/foo.json", "type": "string"},
                              "base_foo": {"$id": "foo.json", "type": "number"}},
              "allOf": [{"$id": "http://example.com/", "$ref": "foo.json"}]})",
           "\"a\"", false},
          // Dot segments in references.
          {R"({"$id": "http://example.com/a/b/c.json", "definitions": {
                "x": {"$id": "http://example.com/a/x.json", "type": "string"}},
              "allOf": [{"$ref": "../x.json"}]})",
           "1", false},
      },
      seven);
}

// Both schemas come back to their start without moving into the instance, the first directly and
// the second through b and an allOf. Such a loop compiles, so it must be caught while validating,
// with an error instead of a stack overflow.
TEST(SchemaReferenceTest, ACycleWithoutProgressFailsInsteadOfRecursingForever) {
  for (std::string text :
       {R"({"$ref": "#"})",
        R"({"$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"allOf": [{"$ref": "#/$defs/a"}]}},
                               "$ref": "#/$defs/a"})"}) {
    // A compile failure here would be a test failure: the reference graph by itself is legal, as
    // recursive schemas need it.
    Schema schema = mustCompile(text);
    Error err = schema.Validate(std::string_view("1"));
    ASSERT_TRUE(err) << text;
    EXPECT_NE(err.Message().find("schema references nest too deeply"), std::string::npos)
        << err.Message();
  }
}

// Legitimate recursion as deep as the reader allows stays inside the limit
// that stops reference cycles.
TEST(SchemaReferenceTest, DeepInstancesRecurseThroughReferences) {
  // Refers to itself like the cycles above, but each step goes down into an array item, so it ends
  // with the instance.
  Schema schema = mustCompile(R"({"type": ["array", "integer"], "items": {"$ref": "#"}})");
  // Deep enough to put a careless recursion limit to the test, yet it must stay within the nesting
  // the JSON reader accepts, or the errors would come from the reader.
  const int depth = 500;
  std::string good = std::string(depth, '[') + "1" + std::string(depth, ']');
  EXPECT_FALSE(schema.Validate(std::string_view(good)));
  // Same shape with a string at the centre, so the refusal arises at the deepest level and has to
  // travel out through 500 references.
  std::string bad = std::string(depth, '[') + "\"x\"" + std::string(depth, ']');
  Error err = schema.Validate(std::string_view(bad));
  ASSERT_TRUE(err);
  std::string pointer;
  // Every array has one item, so each level adds "/0" to the expected location.
  for (int i = 0; i < depth; ++i) pointer += "/0";
  EXPECT_EQ(err.Message(), pointer + ": expected one of array, integer, got string");
}

// Schemas are the instances here, checked against the metaschemas. No loader is given, so the two
// well-known addresses must be answered from within. The faulty rows hide the mistake at some
// depth, for instance minLength -1 below $defs and items, so the metaschema has to apply itself to
// nested schemas.
TEST(SchemaReferenceTest, MetaschemasResolveWithoutALoader) {
  const std::string current = R"({"$ref": "https://json-schema.org/draft/2020-12/schema"})";
  // The trailing "#" is an empty fragment and must lead to the whole document.
  const std::string draft7 = R"({"$ref": "http://json-schema.org/draft-07/schema#"})";
  expectVerdicts({
      {current, R"({"properties": {"a": {"type": "string"}}, "prefixItems": [true]})", true},
      {current, R"({"properties": {"a": {"type": "text"}}})", false},
      {current, R"({"$defs": {"x": {"items": {"minLength": -1}}}})", false},
      {current, R"({"unevaluatedProperties": {"enum": 3}})", false},
      {current, R"({"$anchor": "1bad"})", false},
      {current, R"(3)", false},
      {draft7, R"({"definitions": {"a": {"type": "integer"}}, "items": [{}, true]})", true},
      {draft7, R"({"definitions": {"a": {"type": 1}}})", false},
      {draft7, R"({"properties": {"a": {"minItems": -1}}})", false},
  });
}

// Follows which properties and items count as evaluated. In the third row "a" is 1 and not a
// string, so the first anyOf branch fails, its claim on "a" is dropped, and "a" is refused. With
// kind "z" the else branch runs, so "x" stays unevaluated. Items matched by contains count: [1,
// "x", "x"] passes, but the 2 in [1, "x", 2] is covered by nothing. What is seen under "not" does
// not count, even when doubled.
TEST(SchemaAnnotationTest, UnevaluatedSeesWhatAdjacentSubschemasEvaluated) {
  expectVerdicts({
      {R"({"properties": {"a": true}, "allOf": [{"properties": {"b": true}}],
          "unevaluatedProperties": false})",
       R"({"a": 1, "b": 2})", true},
      {R"({"properties": {"a": true}, "unevaluatedProperties": false})", R"({"a": 1, "b": 2})",
       false},
      // A failed branch of anyOf evaluates nothing.
      {R"({"anyOf": [{"properties": {"a": {"type": "string"}}}, {"properties": {"b": true}}],
          "unevaluatedProperties": false})",
       R"({"a": 1, "b": 2})", false},
      {R"({"anyOf": [{"properties": {"a": true}}, {"properties": {"b": true}}],
          "unevaluatedProperties": false})",
       R"({"a": 1, "b": 2})", true},
      {R"({"if": {"properties": {"kind": {"const": "x"}}}, "then": {"properties": {"x": true}},
          "else": {"properties": {"y": true}}, "unevaluatedProperties": false})",
       R"({"kind": "x", "x": 1})", true},
      {R"({"if": {"properties": {"kind": {"const": "x"}}}, "then": {"properties": {"x": true}},
          "else": {"properties": {"y": true}}, "unevaluatedProperties": false})",
       R"({"kind": "z", "x": 1})", false},
      {R"({"$defs": {"base": {"properties": {"id": true}}}, "$ref": "#/$defs/base",
          "unevaluatedProperties": false})",
       R"({"id": 1})", true},
      // An inner unevaluatedProperties does not see its parent's properties.
      {R"({"properties": {"a": true}, "allOf": [{"unevaluatedProperties": false}]})", R"({"a": 1})",
       false},
      {R"({"prefixItems": [true], "contains": {"const": "x"}, "unevaluatedItems": false})",
       R"([1, "x", "x"])", true},
      {R"({"prefixItems": [true], "contains": {"const": "x"}, "unevaluatedItems": false})",
       R"([1, "x", 2])", false},
      {R"({"allOf": [{"prefixItems": [true, true]}], "unevaluatedItems": {"type": "string"}})",
       R"([1, 2, "s"])", true},
      {R"({"allOf": [{"prefixItems": [true, true]}], "unevaluatedItems": {"type": "string"}})",
       R"([1, 2, 3])", false},
      {R"({"not": {"not": {"properties": {"a": true}}}, "unevaluatedProperties": false})",
       R"({"a": 1})", false},
  });
}

// The misspelt "daat" shows which schema a child node was checked against, as the base tree
// tolerates unknown properties and the strict one does not. In the strict schema, "#node" inside
// the tree must lead to the outermost resource with that dynamic anchor, the strict root, so the
// child is refused.
TEST(SchemaReferenceTest, DynamicReferencesFollowTheDynamicScope) {
  // A generic tree whose node schema an extension tightens through its
  // dynamic anchor.
  const std::string strict = R"({
    "$id": "https://example.com/strict-tree",
    "$dynamicAnchor": "node",
    "$ref": "tree",
    "unevaluatedProperties": false,
    "$defs": {
      "tree": {
        "$id": "https://example.com/tree",
        "$dynamicAnchor": "node",
        "type": "object",
        "properties": {"data": true, "children": {"type": "array", "items": {"$dynamicRef": "#node"}}}
      }
    }})";
  // The same tree, entered from a root without a dynamic anchor. The tree's own anchor is then the
  // outermost, and the unknown property is allowed.
  const std::string plain = R"({"$ref": "https://example.com/tree", "$defs": {
    "t": {"$id": "https://example.com/tree", "$dynamicAnchor": "node", "type": "object",
          "properties": {"data": true, "children": {"type": "array", "items": {"$dynamicRef": "#node"}}}}}})";
  expectVerdicts({
      {strict, R"({"children": [{"daat": 1}]})", false},
      {strict, R"({"children": [{"data": 1, "children": []}]})", true},
      {plain, R"({"children": [{"daat": 1}]})", true},
      // Without a dynamic anchor at the target it is a plain reference.
      {R"({"$defs": {"s": {"$anchor": "s", "type": "string"}}, "items": {"$dynamicRef": "#s"}})",
       R"([1])", false},
  });
}

// One compiled schema shared by threads: each call keeps its own state, so
// verdicts and messages never mix.
TEST(SchemaValidateTest, OneSchemaServesManyThreads) {
  // Combines a dynamic reference, tracking of evaluated properties and uniqueItems, features that
  // need working data during a call, so that state shared by mistake would have a chance to show.
  Schema schema = mustCompile(R"({
    "$defs": {"item": {"type": "object", "properties": {"n": {"type": "integer"}},
                       "unevaluatedProperties": false}},
    "type": "array", "items": {"$dynamicRef": "#/$defs/item"}, "uniqueItems": true})");
  const std::string good = R"([{"n": 1}, {"n": 2}, {"n": 3}])";
  // Differs from the good text in its third item alone, which is why the expected message points
  // to /2/n.
  const std::string bad = R"([{"n": 1}, {"n": 2}, {"n": "x"}])";
  std::vector<std::thread> threads;
  // Workers count mismatches here and the test asserts once at the end; it is atomic because four
  // threads may add to it.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and stays alive until the threads are joined.
    threads.emplace_back([&, t] {
      Schema copy = schema;
      for (int i = 0; i < 500; ++i) {
        // Good and bad instances alternate, and neighbouring threads start on opposite ones, so
        // both kinds are likely to be in progress together.
        bool want_bad = (i + t) % 2 == 0;
        Error err = copy.Validate(std::string_view(want_bad ? bad : good));
        // Counts a wrong verdict in either direction, and also a refusal with the wrong text,
        // which is how a mix-up between calls could appear.
        if (want_bad != static_cast<bool>(err) ||
            (err && err.Message() != "/2/n: expected integer, got string")) {
          ++wrong;
        }
      }
    });
  }
  // Must come before the count is read, and before the vector goes away: destroying a thread that
  // is still joinable ends the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace veltra::jsonschema
