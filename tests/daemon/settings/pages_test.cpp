// Page documents from operation replies: the declared page under "page"
// with its strict decoding and conversion checks, and the result page made
// of any other reply, whose detail is the reply indented with sorted keys,
// numbers as received and HTML-sensitive characters escaped.
#include "daemon/settings/detail/pages.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "support/catalog_entries.hpp"

namespace veltra::daemon {
namespace {

using testsupport::OperationJSON;

// The field a failure names, or its whole text when it names none.
std::string failure(const Result<PageDocument>& r) {
  // A success gives a text that no expected value equals, so a case that should have failed shows
  // up as a plain mismatch.
  if (r.ok()) return "(no error)";
  // The prefixes "field " and "text " keep the two kinds of error apart, so a table row also fixes
  // whether the decoder reported a responseFieldError.
  if (const auto* f = As<responseFieldError>(r.error())) return "field " + f->field;
  return "text " + r.error().Message();
}

// Actions, rows and glance are pasted in as raw JSON, while the title goes between quotes and so
// must need no escaping. The "message" beside "page" is there for readResultPage, which must not
// make a row of it when a page is declared.
std::string pageReply(std::string_view title, std::string_view actions = "[]",
                      std::string_view rows = "[]", std::string_view glance = "null") {
  return fmt::format(
      R"({{"page":{{"actions":{},"empty_state":"Nothing here","glance":{},"rows":{},)"
      R"("summary":"About it","title":"{}"}},"message":"ignored"}})",
      actions, glance, rows, title);
}

// The confirmation, fields and operation are raw JSON, so a confirmation text must bring its own
// quotes and null stands for none. Only the id is quoted here.
std::string action(std::string_view id, std::string_view operation,
                   std::string_view confirmation = "null", std::string_view fields = "[]") {
  return fmt::format(
      R"({{"confirmation":{},"fields":{},"id":"{}","keyboard_hint":"g","label":"Go",)"
      R"("operation":{}}})",
      confirmation, fields, id, operation);
}

// A complete row: the detail and resource are null but present, and the tone is given. The refusal
// table below drops the tone from a similar row to make it fail.
constexpr std::string_view kRow =
    R"({"badge":"new","detail":null,"id":"r1","resource":null,"text":"Row","tone":"plain"})";

TEST(DecodePageDocument, ReadsTheDeclaredPageUnderPage) {
  // The one field takes its default from the row through the pointer /id. That binding is what
  // makes the second action's Row flag true, even though the field is not required.
  const std::string rowField = R"([{"choices":[],"default":null,"default_binding":)"
                               R"({"pointer":"/id","source":"row"},"description":"d",)"
                               R"("label":"Id","maximum":null,"minimum":null,"name":"id",)"
                               R"("required":false,"type":"text"}])";
  // The confirmation of "ask" is the JSON text of an empty string, not null, so the two actions
  // differ in whether a confirmation is present as well as in their fields.
  const std::string actions =
      fmt::format("[{},{}]", action("ask", OperationJSON("POST", "/extensions/x"), R"("")"),
                  action("edit", OperationJSON("PATCH", "/extensions/x/1"), "null", rowField));
  // The glance holds rows of the same form as the page, so kRow serves for both.
  const std::string glance =
      fmt::format(R"({{"extension":"x","rows":[{}],"title":"G","url":"/g","data":[1]}})", kRow);
  auto page = decodePageDocument(pageReply("Items", actions, fmt::format("[{}]", kRow), glance));
  ASSERT_TRUE(page.ok()) << page.error().Message();
  EXPECT_EQ(page->Title, "Items");
  EXPECT_EQ(page->Summary, "About it");
  EXPECT_EQ(page->Empty, "Nothing here");
  // The size is asserted before the row is indexed, since a failed ASSERT leaves the test and a
  // failed EXPECT would go on to read past the end.
  ASSERT_EQ(page->Rows.size(), 1u);
  EXPECT_EQ(page->Rows[0].Badge, "new");
  ASSERT_TRUE(page->Glance.has_value());
  EXPECT_EQ(page->Glance->URL, "/g");
  ASSERT_EQ(page->Actions.size(), 2u);
  // An empty confirmation still asks; a field's row default needs a row.
  EXPECT_TRUE(page->Actions[0].Confirm);
  EXPECT_FALSE(page->Actions[0].Row);
  EXPECT_FALSE(page->Actions[1].Confirm);
  EXPECT_TRUE(page->Actions[1].Row);
  EXPECT_EQ(page->Actions[1].Key, "g");
  // Pages decoded from a reply carry no session and no read record.
  EXPECT_EQ(page->Session, nullptr);
  EXPECT_EQ(page->read, nullptr);
}

TEST(DecodePageDocument, RefusesRepliesAndPagesThatBreakTheFormat) {
  const std::string op = OperationJSON("POST", "/extensions/x");
  struct Case {
    std::string reply;
    std::string want;
  };
  // The cases run from the outside in: the reply itself, the "page" member, the checks of the
  // descriptor and its actions, then single members. Member names are matched with their case, so
  // "Page" counts as absent. A glance may be null, as pageReply sends it by default, but leaving
  // the member out is an error; a summary may be neither.
  const std::vector<Case> cases = {
      {"null", "text expected an object"},
      {"{}", "field page"},
      {R"({"Page":{}})", "field page"},
      {R"({"page":null})", "field object"},
      {R"({"page":[]})", "field object"},
      {pageReply(""), "field page descriptor"},
      {pageReply("T", fmt::format("[{}]", action("", op))), "field page action"},
      {pageReply("T", fmt::format("[{}]", action("a", OperationJSON("POST", "")))),
       "field page action"},
      {pageReply("T", fmt::format("[{}]", action("a", R"({"body":{"/x":5},"headers":{},)"
                                                      R"("method":"POST","operation_id":"op",)"
                                                      R"("path":{},"path_template":"/x",)"
                                                      R"("query":{},"result_schema":null})"))),
       "field page action binding"},
      {R"({"page":{"actions":[],"empty_state":"","glance":null,"summary":"","title":"T"}})",
       "field rows"},
      {R"({"page":{"actions":[],"empty_state":"","rows":[],"summary":"","title":"T"}})",
       "field glance"},
      {R"({"page":{"actions":[],"empty_state":"","glance":null,"rows":[],"summary":null,)"
       R"("title":"T"}})",
       "field summary"},
      // A nested key is named after the member that holds it.
      {pageReply("T", "[]",
                 R"([{"badge":null,"detail":null,"id":"r","resource":null,"text":"x"}])"),
       "text rows: tone: required field is missing or invalid"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(decodePageDocument(c.reply)), c.want) << c.reply;

  // Not an object, or not JSON: the reader's own errors.
  auto array = decodePageDocument("[]");
  ASSERT_FALSE(array.ok());
  // An array is well-formed JSON of the wrong type, so it is a DecodeError, while the text cut off
  // after the colon cannot be parsed at all and is a SyntaxError.
  EXPECT_NE(As<json::DecodeError>(array.error()), nullptr) << array.error().Message();
  auto broken = decodePageDocument("{\"page\":");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(As<json::SyntaxError>(broken.error()), nullptr) << broken.error().Message();
}

// The reply has both a page and a message, and the page wins: the title and summary passed by the
// caller are dropped in favour of the declared ones.
TEST(ReadResultPage, AReplyWithAPageIsThatPage) {
  auto page = readResultPage(pageReply("Declared"), "Given title", "Given summary");
  ASSERT_TRUE(page.ok()) << page.error().Message();
  EXPECT_EQ(page->Title, "Declared");
  EXPECT_EQ(page->Summary, "About it");
  // And its failures are the declared page's.
  EXPECT_EQ(failure(readResultPage(R"({"page":null,"message":"m"})", "T", "S")), "field object");
}

TEST(ReadResultPage, AMessageAndTheWholeReplyBecomeRows) {
  // The message has two lines and comes before the count, so the test can tell the first line from
  // the whole message, and sorted keys from the order received.
  auto page = readResultPage(R"({"message":"Saved two items.\nSee the log.","count":2})",
                             "Save items", "What the save did");
  ASSERT_TRUE(page.ok()) << page.error().Message();
  EXPECT_EQ(page->Title, "Save items");
  EXPECT_EQ(page->Summary, "What the save did");
  EXPECT_EQ(page->Empty, "");
  EXPECT_TRUE(page->Actions.empty());
  EXPECT_FALSE(page->Glance.has_value());
  ASSERT_EQ(page->Rows.size(), 2u);
  EXPECT_EQ(page->Rows[0].ID, "message");
  // The row's text stops at the first line feed, while its detail keeps the message whole.
  EXPECT_EQ(page->Rows[0].Text, "Saved two items.");
  EXPECT_EQ(page->Rows[0].Detail, "Saved two items.\nSee the log.");
  EXPECT_EQ(page->Rows[0].Tone, "plain");
  EXPECT_EQ(page->Rows[1].ID, "result");
  EXPECT_EQ(page->Rows[1].Text, "Result");
  EXPECT_EQ(page->Rows[1].Tone, "plain");
  // The result row shows the entire reply, with the message repeated in it. "count" now precedes
  // "message", and the line feed inside the string is written as an escape, so it does not break
  // the indented layout.
  EXPECT_EQ(page->Rows[1].Detail,
            "{\n  \"count\": 2,\n  \"message\": \"Saved two items.\\nSee the log.\"\n}");
  // The rows keep wire records that bindings and shortcuts can read.
  EXPECT_EQ(page->Rows[1].Wire().ID, "result");
  EXPECT_EQ(page->Rows[1].Wire().Detail, page->Rows[1].Detail);
}

TEST(ReadResultPage, OnlyANonEmptyStringMessageMakesAMessageRow) {
  struct Case {
    std::string_view reply;
    std::string detail;
  };
  // Any JSON value may be a reply, including a bare string, number or null. An array or string
  // that merely contains the word "message" has no such member. Each level is indented by two
  // spaces, and an empty object or array stays on one line.
  const std::vector<Case> cases = {
      {R"({"message":""})", "{\n  \"message\": \"\"\n}"},
      {R"({"message":5})", "{\n  \"message\": 5\n}"},
      {R"({"message":null})", "{\n  \"message\": null\n}"},
      {R"({"message":["a"]})", "{\n  \"message\": [\n    \"a\"\n  ]\n}"},
      {R"(["message"])", "[\n  \"message\"\n]"},
      {R"("message")", R"("message")"},
      {"42", "42"},
      {"null", "null"},
      {"{}", "{}"},
      {"[]", "[]"},
  };
  for (const Case& c : cases) {
    auto page = readResultPage(c.reply, "T", "S");
    ASSERT_TRUE(page.ok()) << c.reply << ": " << page.error().Message();
    // One row means no message row was made. With one, it would come first and push the result to
    // index 1, as in the test above.
    ASSERT_EQ(page->Rows.size(), 1u) << c.reply;
    EXPECT_EQ(page->Rows[0].ID, "result");
    EXPECT_EQ(page->Rows[0].Detail, c.detail) << c.reply;
  }
  // A message of one line is its own text.
  auto one = readResultPage(R"({"message":"done"})", "T", "S");
  // The checks below read index 0, which is the message row here because the message is a string
  // that is not empty.
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->Rows[0].Text, "done");
  EXPECT_EQ(one->Rows[0].Detail, "done");
  // A message that starts with a line feed has an empty first line.
  auto blank = readResultPage(R"({"message":"\nrest"})", "T", "S");
  ASSERT_TRUE(blank.ok());
  // The message as a whole is not empty, so it still gets its row. The result row would have had
  // the text "Result" here.
  EXPECT_EQ(blank->Rows[0].Text, "");
}

TEST(ReadResultPage, TheResultIsIndentedWithSortedKeysExactNumbersAndEscapes) {
  const std::string reply =
      R"({"z":{"b":[],"a":{}},"B":1.50,"a":[1e3,-0,12345678901234567890123,{"y":true,"x":null}],)"
      "\"html\":\"<b>&amp;</b>\",\"seps\":\"\xe2\x80\xa8|\xe2\x80\xa9\",\"\xc3\xa9\":\"\\u00e9\","
      R"("dup":1,"dup":"last","ctl":"\u0001\t"})";
  auto page = readResultPage(reply, "T", "S");
  ASSERT_TRUE(page.ok()) << page.error().Message();
  ASSERT_EQ(page->Rows.size(), 1u);
  // Keys in byte order ("B" before "a", "é" last), the last of repeated
  // members, numbers untouched, six-character escapes for < > & U+2028
  // U+2029, and the writer's escapes for control characters.
  const std::string want =
      "{\n"
      "  \"B\": 1.50,\n"
      "  \"a\": [\n"
      "    1e3,\n"
      "    -0,\n"
      "    12345678901234567890123,\n"
      "    {\n"
      "      \"x\": null,\n"
      "      \"y\": true\n"
      "    }\n"
      "  ],\n"
      "  \"ctl\": \"\\u0001\\t\",\n"
      "  \"dup\": \"last\",\n"
      "  \"html\": \"\\u003cb\\u003e\\u0026amp;\\u003c/b\\u003e\",\n"
      "  \"seps\": \"\\u2028|\\u2029\",\n"
      "  \"z\": {\n"
      "    \"a\": {},\n"
      "    \"b\": []\n"
      "  },\n"
      "  \"\xc3\xa9\": \"\xc3\xa9\"\n"
      "}";
  // The whole text is compared at once, so order, indentation, commas and escapes are all fixed.
  // Numbers show that they are not converted on the way: 1.50 keeps its zero, -0 its sign, and the
  // 23-digit integer all its digits.
  EXPECT_EQ(page->Rows[0].Detail, want);
}

TEST(ReadResultPage, AReplyThatIsNotOneJSONValueFails) {
  // In order: no text, an object left open, two values, a trailing comma, a cut-off literal, and a
  // byte that is not valid UTF-8. Each is reported under the one field name "JSON value", where
  // decodePageDocument passes on the reader's error for broken text.
  for (std::string_view reply : {"", "{", "1 2", "{\"a\":1,}", "nul", "\"\xff\""}) {
    EXPECT_EQ(failure(readResultPage(reply, "T", "S")), "field JSON value") << reply;
  }
}

}  // namespace
}  // namespace veltra::daemon
