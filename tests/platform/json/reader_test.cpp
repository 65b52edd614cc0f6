/*
 * Checks the JSON reader's public surface by parsing short texts and comparing what comes back
 * with literal expectations. Tests that expect success go through mustParse, which records a
 * failure and carries on with an empty document; tests that expect an error call Parse and inspect
 * the result. A parsed document hands out Value handles whose views point into the source text, so
 * the tests keep that text alive for as long as they use the document. Besides accepted and
 * rejected syntax, the cases pin exact byte offsets, the depth limit, numeric range edges, and
 * what stays valid when a document is moved or reused.
 */
#include "platform/json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/strings.hpp"

namespace veltra::json {
namespace {

// The failure is recorded with EXPECT, not ASSERT, because ASSERT cannot return from a function
// with a result. After a failed parse the caller therefore runs on with a default Document. The
// text is borrowed: pass a literal or a named string that outlives the returned document.
Document mustParse(std::string_view text, const ParseOptions& options = {}) {
  auto doc = Parse(text, options);
  EXPECT_TRUE(doc.ok()) << text << ": " << doc.error().Message();
  return doc.ok() ? std::move(doc).value() : Document();
}

// Every value's Raw() must be the bytes at its offset, parse on its own to a
// value of the same kind and size, and lie inside the input.
void checkSpans(Value v, std::string_view input) {
  // The bound comes first because substr throws when the offset lies past the end. ASSERT leaves
  // only this call, so sibling values are still checked by the caller's loops.
  ASSERT_LE(v.Offset() + v.Raw().size(), input.size());
  EXPECT_EQ(v.Raw(), input.substr(v.Offset(), v.Raw().size()));
  // Parsing the slice alone shows that it is one complete value: a span one byte short or carrying
  // a trailing comma would fail here or change kind or size.
  auto again = Parse(v.Raw());
  ASSERT_TRUE(again.ok()) << v.Raw();
  EXPECT_EQ(again->Root().kind(), v.kind());
  EXPECT_EQ(again->Root().size(), v.size());
  // Neither loop is guarded by kind. The recursion ends because a scalar yields no elements and no
  // members.
  for (Value e : v.Elements()) checkSpans(e, input);
  for (const Member m : v.Members()) {
    checkSpans(m.key, input);
    checkSpans(m.value, input);
  }
}

// The uneven spacing is deliberate input: space inside a container belongs to its span, while
// space around a value does not. Numbers keep their spelling, so 2.50 and 1.10 retain the final
// zero that a round trip through double would lose.
TEST(Reader, RawSpansAreExactSourceBytes) {
  const std::string input =
      " {\"a\" : { \"b\" :\t[ 1 ,\n 2.50 ] , \"s\": \"x\\ny\" } ,\"n\":1.10,"
      "\"e\":{ },\"z\":[ ] , \"t\" : true } ";
  Document doc = mustParse(input);
  Value root = doc.Root();
  EXPECT_EQ(root.Raw(), input.substr(1, input.size() - 2));  // no surrounding space
  auto a = root.Find("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Raw(), "{ \"b\" :\t[ 1 ,\n 2.50 ] , \"s\": \"x\\ny\" }");
  EXPECT_EQ(a->Find("b")->Raw(), "[ 1 ,\n 2.50 ]");
  EXPECT_EQ((*a->Find("b"))[1].NumberText(), "2.50");
  EXPECT_EQ(a->Find("s")->Raw(), "\"x\\ny\"");
  EXPECT_EQ(root.Find("n")->NumberText(), "1.10");
  EXPECT_EQ(root.Find("e")->Raw(), "{ }");
  EXPECT_EQ(root.Find("z")->Raw(), "[ ]");
  EXPECT_EQ(root.Find("t")->Raw(), "true");
  // The text 1.10 occurs once in the input, so find gives the one offset the number can have.
  EXPECT_EQ(root.Find("n")->Offset(), input.find("1.10"));
  checkSpans(root, input);
}

TEST(Reader, MembersInOrderAndDuplicatesFindTheLast) {
  Document doc = mustParse(R"({"b":1,"a":2,"b":3})");
  std::vector<std::string> keys;
  // Iteration and size() see both entries for b, three members in all; only Find settles on one of
  // them, the later, whose value is 3.
  for (const Member m : doc.Root().Members()) keys.push_back(*m.key.GetString());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(doc.Root().size(), 3u);
  EXPECT_EQ(doc.Root().Find("b")->NumberText(), "3");
  EXPECT_FALSE(doc.Root().Find("c"));
  // The inner Find lands on the number 3. Looking up a key in a non-object gives an empty result,
  // so lookups can be chained without checking the kind first.
  EXPECT_FALSE(doc.Root().Find("b")->Find("x"));  // not an object
}

TEST(Reader, ArrayAccess) {
  Document doc = mustParse(R"([1,[2,3],{"a":[4]},"five",null])");
  Value root = doc.Root();
  ASSERT_EQ(root.size(), 5u);
  EXPECT_EQ(*root[0].GetInt64(), 1);
  // Elements 1 and 2 are containers with values of their own, so reaching index 2 or 3 means
  // stepping over whole subtrees: a count of inner values would return 3 or 4 from inside them.
  EXPECT_EQ(root[1].Raw(), "[2,3]");
  EXPECT_EQ(root[2].Raw(), R"({"a":[4]})");
  EXPECT_EQ(*root[3].GetString(), "five");
  EXPECT_TRUE(root[4].IsNull());
  // Index 5 equals the size, the first one out of range; At answers with an empty result.
  EXPECT_FALSE(root.At(5));
  std::vector<std::string_view> raws;
  for (Value e : root.Elements()) raws.push_back(e.Raw());
  EXPECT_EQ(raws.size(), 5u);
  EXPECT_EQ(raws[2], R"({"a":[4]})");

  Document flat = mustParse("[10,20,30]");  // all scalars: direct indexing
  EXPECT_EQ(*flat.Root()[2].GetInt64(), 30);
  Document empty = mustParse("{}");
  // Asking an object for elements is allowed and gives an empty range.
  EXPECT_TRUE(empty.Root().Elements().begin() == empty.Root().Elements().end());
}

TEST(Reader, Kinds) {
  struct Case {
    std::string_view text;
    Kind kind;
  };
  for (const Case& c : std::vector<Case>{{"null", Kind::Null},
                                         {"true", Kind::Bool},
                                         {"false", Kind::Bool},
                                         {"-0.5e+3", Kind::Number},
                                         {"\"\"", Kind::String},
                                         {"[]", Kind::Array},
                                         {"{}", Kind::Object}}) {
    Document doc = mustParse(c.text);
    EXPECT_EQ(doc.Root().kind(), c.kind) << c.text;
  }
  EXPECT_TRUE(mustParse("true").Root().AsBool());
  EXPECT_FALSE(mustParse("false").Root().AsBool());
  // GetBool reports a wrong kind as an error, so a number is distinguishable from false.
  EXPECT_FALSE(mustParse("1").Root().GetBool().ok());
}

TEST(Reader, SyntaxErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Offsets count bytes from zero and name the offending byte; when the input runs out, the offset
  // is the input's length, as in 3 for two spaces and a newline. A leading zero ends its number,
  // so in 01 the 1 at offset 1 is reported as text after a finished value, not as a bad digit.
  const std::vector<Case> cases = {
      {"", "unexpected end of JSON input at offset 0"},
      {"  \n", "unexpected end of JSON input at offset 3"},
      {"[1,]", "invalid character ']' looking for beginning of value at offset 3"},
      {R"({"a":1,})",
       "invalid character '}' looking for beginning of object key string at offset 7"},
      {"01", "invalid character '1' after top-level value at offset 1"},
      {"[01]", "invalid character '1' after array element at offset 2"},
      {"-01", "invalid character '1' after top-level value at offset 2"},
      {"NaN", "invalid character 'N' looking for beginning of value at offset 0"},
      {"-Infinity", "invalid character 'I' in numeric literal at offset 1"},
      {"+1", "invalid character '+' looking for beginning of value at offset 0"},
      {".5", "invalid character '.' looking for beginning of value at offset 0"},
      {"1.", "unexpected end of JSON input at offset 2"},
      {"1.e3", "invalid character 'e' after decimal point in numeric literal at offset 2"},
      {"1e", "unexpected end of JSON input at offset 2"},
      {"1e+]", "invalid character ']' in exponent of numeric literal at offset 3"},
      {"-", "unexpected end of JSON input at offset 1"},
      {"tru", "unexpected end of JSON input at offset 3"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u') at offset 2"},
      {"nul1", "invalid character '1' in literal null (expecting 'l') at offset 3"},
      // A literal cut off by the end of input, and one that ends it.
      {"tru", "unexpected end of JSON input at offset 3"},
      {"[fals", "unexpected end of JSON input at offset 5"},
      {"[true", "unexpected end of JSON input at offset 5"},
      {"nullx", "invalid character 'x' after top-level value at offset 4"},
      {R"("abc)", "unexpected end of JSON input at offset 4"},
      {"\"a\tb\"", "invalid character '\\t' in string literal at offset 2"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal at offset 2"},
      {R"("\x")", "invalid character 'x' in string escape code at offset 2"},
      {R"("\u12G4")", "invalid character 'G' in \\u hexadecimal character escape at offset 5"},
      {R"("\u12)", "unexpected end of JSON input at offset 5"},
      {R"({"a" 1})", "invalid character '1' after object key at offset 5"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair at offset 7"},
      {R"({1:2})", "invalid character '1' looking for beginning of object key string at offset 1"},
      {"[1 2]", "invalid character '2' after array element at offset 3"},
      {"1 2", "invalid character '2' after top-level value at offset 2"},
      {"{} x", "invalid character 'x' after top-level value at offset 3"},
      {"[", "unexpected end of JSON input at offset 1"},
      {R"({"a":)", "unexpected end of JSON input at offset 5"},
      {"[1,2", "unexpected end of JSON input at offset 4"},
      {"\xEF\xBB\xBF{}", "invalid character '\\xef' looking for beginning of value at offset 0"},
      {"'a'", "invalid character '\\'' looking for beginning of value at offset 0"},
      {"\x0c"
       "1",
       "invalid character '\\x0c' looking for beginning of value at offset 0"},
  };
  for (const Case& c : cases) {
    auto doc = Parse(c.text);
    ASSERT_FALSE(doc.ok()) << c.text;
    EXPECT_EQ(doc.error().Message(), c.message) << c.text;
    // The generic error is narrowed to its concrete type to reach the separate Text and Offset
    // fields. The null check must stop the test, since the next line dereferences the pointer.
    const auto* syntax = As<SyntaxError>(doc.error());
    ASSERT_NE(syntax, nullptr);
    EXPECT_EQ(syntax->Message(), syntax->Text + " at offset " + std::to_string(syntax->Offset));
  }
}

TEST(Reader, StrictUTF8) {
  struct Case {
    std::string bytes;  // string contents
    bool valid;
  };
  // The accepted cases sit right at the edges of the rejected ones: U+D7FF against U+D800, and
  // U+10FFFF against U+110000. The cut sequences are followed by the closing quote, which must not
  // be taken as a continuation byte.
  const std::vector<Case> cases = {
      {"caf\xC3\xA9", true},        // é
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9D\x84\x9E", true},   // U+1D11E
      {"\xEF\xBF\xBD", true},       // U+FFFD itself
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xED\x9F\xBF", true},       // U+D7FF, just below the surrogates
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong '/'
      {"\xF0\x80\x80\xAF", false},  // overlong
      {"\xED\xA0\x80", false},      // U+D800 encoded
      {"\xED\xBF\xBF", false},      // U+DFFF encoded
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF5\x80\x80\x80", false},  // lead byte past the range
      {"\xFF", false},
      {"\x80", false},                             // lone continuation
      {"a\xE2\x82", false},                        // truncated at the end of the string
      {"\xE2\x82z", false},                        // truncated before ASCII
      {"\xC3\xA9\xC3", false},                     // valid then truncated
      {std::string(20, 'a') + "\xC3\x28", false},  // past the 16-byte fast path
  };
  for (const Case& c : cases) {
    const std::string text = "[\"" + c.bytes + "\"]";
    auto doc = Parse(text);
    EXPECT_EQ(doc.ok(), c.valid) << testing::PrintToString(c.bytes);
    if (doc.ok()) {
      EXPECT_EQ(*doc->Root()[0].GetString(), c.bytes);
    } else {
      EXPECT_NE(doc.error().Message().find("invalid UTF-8 in string at offset"), std::string::npos)
          << doc.error().Message();
    }
  }
  // Outside strings any non-ASCII byte is simply an invalid character.
  EXPECT_FALSE(Parse("[\xC3\xA9]").ok());
  // The offset names the first byte of the bad sequence.
  auto bad = Parse("[\"ab\xC0\x80\"]");
  // The bracket, the quote, a and b take offsets 0 to 3, so the bad lead byte is at 4.
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(As<SyntaxError>(bad.error())->Offset, 4u);
}

TEST(Reader, EscapesDecodeAndLoneSurrogatesBecomeReplacement) {
  struct Case {
    std::string_view json;
    std::string_view decoded;
  };
  const std::vector<Case> cases = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\u0000")", std::string_view("\0", 1)},
      {R"("\ud834\udd1e")", "\xF0\x9D\x84\x9E"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {R"("\ud800\n")", "\xEF\xBF\xBD\n"},
      {R"("a\u0062c")", "abc"},
  };
  for (const Case& c : cases) {
    Document doc = mustParse(c.json);
    Value v = doc.Root();
    EXPECT_EQ(*v.GetString(), c.decoded) << c.json;
    // The returned view may refer to this buffer when the text had to be decoded, so it has to
    // outlive the comparison.
    std::string scratch;
    EXPECT_EQ(v.StringView(scratch), c.decoded) << c.json;
    EXPECT_TRUE(v.StringEquals(c.decoded)) << c.json;
    // Searching the source is an exact test here, since a backslash in a valid JSON string can
    // only begin or belong to an escape.
    EXPECT_EQ(v.HasEscapes(), c.json.find('\\') != std::string_view::npos);
  }
  // Without escapes the view points into the input.
  const std::string input = R"(["zero-copy"])";
  Document doc = mustParse(input);
  auto view = doc.Root()[0].StringView();
  ASSERT_TRUE(view);
  // Two bytes precede the text, the bracket and the opening quote. Comparing addresses proves that
  // nothing was copied.
  EXPECT_EQ(view->data(), input.data() + 2);
  // Without a scratch buffer there is nowhere to put decoded text, so a string with escapes gives
  // no view.
  EXPECT_FALSE(mustParse(R"("a\n")").Root().StringView());
  EXPECT_FALSE(mustParse(R"("ab")").Root().StringEquals("abc"));
}

TEST(Reader, DepthLimit) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(Parse(nested(512)).ok());
  auto deep = Parse(nested(513));
  ASSERT_FALSE(deep.ok());
  // The brackets at offsets 0 to 511 use up the 512 levels, and the one at offset 512 is the first
  // too many.
  EXPECT_EQ(deep.error().Message(), "exceeded max depth 512 at offset 512");
  EXPECT_FALSE(Parse(std::string(1'000'000, '[')).ok());  // no recursion to blow up

  // Objects and arrays count alike, and empty ones count too: the first text nests object, array,
  // object, which is 3, and the second adds an empty array as level 4.
  ParseOptions three{.max_depth = 3};
  EXPECT_TRUE(Parse(R"({"a":[{}]})", three).ok());
  EXPECT_FALSE(Parse(R"({"a":[{"b":[]}]})", three).ok());
  EXPECT_FALSE(Parse(R"([[[[1]]]])", three).ok());
}

TEST(Reader, NumberConversions) {
  struct IntCase {
    std::string_view text;
    std::optional<int64_t> value;
  };
  // The spelling decides, not the value: 1.0, 1e2 and 1E0 are whole numbers but are refused
  // because they carry a fraction or an exponent. Both limits of the range are paired with the
  // first value beyond them.
  for (const IntCase& c : std::vector<IntCase>{
           {"0", 0},
           {"-0", 0},
           {"42", 42},
           {"9223372036854775807", INT64_MAX},
           {"-9223372036854775808", INT64_MIN},
           {"9223372036854775808", std::nullopt},
           {"-9223372036854775809", std::nullopt},
           {"1.0", std::nullopt},
           {"1e2", std::nullopt},
           {"1E0", std::nullopt},
       }) {
    Document doc = mustParse(c.text);
    auto got = doc.Root().GetInt64();
    EXPECT_EQ(got.ok(), c.value.has_value()) << c.text;
    // EXPECT does not stop the test, so both sides are checked again before they are dereferenced.
    if (got.ok() && c.value) {
      EXPECT_EQ(*got, *c.value) << c.text;
    }
  }
  struct UintCase {
    std::string_view text;
    std::optional<uint64_t> value;
  };
  // A minus sign is refused even for zero: -0 reads as 0 through GetInt64 but is an error here.
  for (const UintCase& c : std::vector<UintCase>{
           {"0", 0},
           {"18446744073709551615", UINT64_MAX},
           {"18446744073709551616", std::nullopt},
           {"-0", std::nullopt},
           {"-1", std::nullopt},
           {"2.5", std::nullopt},
       }) {
    Document doc = mustParse(c.text);
    auto got = doc.Root().GetUint64();
    EXPECT_EQ(got.ok(), c.value.has_value()) << c.text;
    if (got.ok() && c.value) {
      EXPECT_EQ(*got, *c.value) << c.text;
    }
  }
  EXPECT_EQ(*mustParse("0.1").Root().GetDouble(), 0.1);
  EXPECT_EQ(*mustParse("-2.5E-3").Root().GetDouble(), -2.5e-3);
  EXPECT_EQ(*mustParse("1.7976931348623157e308").Root().GetDouble(), 1.7976931348623157e308);
  EXPECT_FALSE(mustParse("1e400").Root().GetDouble().ok());
  EXPECT_FALSE(mustParse("-1e400").Root().GetDouble().ok());
  // The exponent alone looks in range, but 18e307 is 1.8e308, just above the largest double of
  // about 1.7977e308.
  EXPECT_FALSE(mustParse("18e307").Root().GetDouble().ok());
  // Too small to hold: rounds to zero, keeping the sign, as strconv does.
  EXPECT_EQ(*mustParse("1e-400").Root().GetDouble(), 0.0);
  // Comparing with 0.0 cannot tell the two zeros apart, because -0.0 == 0.0; only the sign bit
  // can.
  EXPECT_TRUE(std::signbit(*mustParse("-1e-400").Root().GetDouble()));
  // This is 1e-401 written without an exponent, so the underflow has to be noticed from the
  // digits' position.
  const std::string tiny = "0." + std::string(400, '0') + "1";
  EXPECT_EQ(*mustParse(tiny).Root().GetDouble(), 0.0);
  EXPECT_EQ(*mustParse("4.9e-324").Root().GetDouble(), 5e-324);  // the smallest subnormal
  // ParseInt64 takes any text, not only what the reader accepted: it reads
  // it exactly as ParseInt does, on both sides of its in-line conversion.
  for (std::string_view text :
       {"", "-", "+5", "+-5", "12a", "007", "-0", "- 1", "999999999999999999",
        "-999999999999999999", "1000000000000000000", "9223372036854775807", "9223372036854775808",
        "-9223372036854775808", "٣"}) {
    // None of the texts stands for -1, so a success that failed to store its result would show up
    // in the comparison below.
    int64_t got = -1;
    const bool ok = ParseInt64(text, got);
    const std::optional<int64_t> want = ParseInt(text);
    EXPECT_EQ(ok, want.has_value()) << text;
    if (ok && want) {
      EXPECT_EQ(got, *want) << text;
    }
  }
  // Digits inside quotes remain a string: the number text is empty and the conversion fails.
  EXPECT_EQ(mustParse("\"1\"").Root().NumberText(), "");
  EXPECT_FALSE(mustParse("\"1\"").Root().GetInt64().ok());
}

TEST(Reader, OwnedAndBorrowedDocuments) {
  auto owned = ParseOwned(std::string(R"({"k":"v"})"));  // short: inline storage
  ASSERT_TRUE(owned.ok());
  // The handle is taken before the move on purpose. Moving a short std::string copies its
  // characters to a new address, so the handle still works only if the document keeps its input
  // somewhere that does not move with it.
  Value v = *owned->Root().Find("k");
  Document moved = std::move(owned).value();
  EXPECT_EQ(*v.GetString(), "v");  // views survive moving the document
  EXPECT_EQ(moved.Input(), R"({"k":"v"})");

  Document reused;
  const std::string first = "[1,2,3]";
  // The result converts to true on failure, so ASSERT_FALSE means the parse succeeded. Validate
  // below follows the same convention.
  ASSERT_FALSE(ParseInto(reused, first));
  EXPECT_EQ(reused.Root().size(), 3u);
  const std::string second = R"({"a":{"b":null}})";
  // Parsing into a document that already holds an array must replace it entirely; the lookup that
  // follows starts from the new root object.
  ASSERT_FALSE(ParseInto(reused, second));
  EXPECT_TRUE(reused.Root().Find("a")->Find("b")->IsNull());
  EXPECT_TRUE(ParseInto(reused, "[1,"));

  EXPECT_FALSE(Validate(R"({"a":[1,2,{"b":"c"}]})"));
  EXPECT_TRUE(Validate(R"({"a":[1,2,{"b":"c"}]]})"));
}

}  // namespace
}  // namespace veltra::json
