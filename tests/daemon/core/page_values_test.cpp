// Page documents, glances, generic values and the small session records:
// what each conversion keeps and which inputs each check refuses.
#include "daemon/core/rpc/page_values.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "platform/rfc3339.hpp"
#include "support/catalog_entries.hpp"

namespace veltra::daemon {
namespace {

using testsupport::OperationJSON;

// Both placeholder results are in parentheses, so neither can equal a field name a test expects.
// An error of another type gives back its message, which then shows up in the failed comparison.
std::string fieldOf(const Error& err) {
  if (!err) return "(no error)";
  const auto* f = As<responseFieldError>(err);
  return f ? f->field : "(not a field error: " + err.Message() + ")";
}

// Lets a conversion's result be compared in one step, without reading the error of a result that
// succeeded.
template <typename T>
std::string fieldOf(const Result<T>& r) {
  return r.ok() ? "(no error)" : fieldOf(r.error());
}

// Decoding is a precondition here, not what is tested: bad JSON fails the test through EXPECT, yet
// the function still returns whatever `out` holds, so later failures in the same test may only
// follow from this one. The body is printed to show which document was at fault.
template <typename T>
T decoded(std::string_view body) {
  T out;
  Error err = decodeRequired(body, out);
  EXPECT_FALSE(err) << err.Message() << "\n" << body;
  return out;
}

// `operation`, `confirmation` and `fields` go in as raw JSON, so a text confirmation must bring
// its own quotes. `id` is quoted here but not escaped, and it also fills the label: "go" gives "Do
// go", and an empty id still leaves the label non-empty. Doubled braces are literal braces to fmt.
std::string actionJSON(std::string_view id, std::string_view operation,
                       std::string_view confirmation = "null", std::string_view fields = "[]") {
  return fmt::format(
      R"({{"confirmation":{},"fields":{},"id":"{}","keyboard_hint":null,"label":"Do {}",)"
      R"("operation":{}}})",
      confirmation, fields, id, id, operation);
}

// Only `title` is quoted here; the other arguments must already be JSON. The format arguments
// follow the order of the keys in the text, not the order of the parameters, so a new key has to
// be added at the same place in both.
std::string pageJSON(std::string_view title, std::string_view actions = "[]",
                     std::string_view rows = "[]", std::string_view glance = "null") {
  return fmt::format(
      R"({{"actions":{},"empty_state":"Nothing","glance":{},"rows":{},"summary":"S",)"
      R"("title":"{}"}})",
      actions, glance, rows, title);
}

// One row used both in the page's own list and inside the glance. The raw string passes the
// backslashes on to the JSON parser, so the etag's value includes its double quotes.
constexpr std::string_view kRow =
    R"({"badge":null,"detail":"d","id":"r1","resource":{"etag":"\"e\"","url":"/x","value":{"a":1}},)"
    R"("text":"Row one","tone":"warning"})";

TEST(PageValue, ConvertsRowsActionsAndTheGlance) {
  const std::string glance =
      fmt::format(R"({{"extension":"ext","rows":[{}],"title":"G","url":"/g"}})", kRow);
  auto page = pageValue(decoded<protocol::PageDescriptor>(
      pageJSON("Usage", fmt::format("[{}]", actionJSON("go", OperationJSON("POST", "/x"))),
               fmt::format("[{}]", kRow), glance)));
  ASSERT_TRUE(page.ok()) << page.error().Message();
  EXPECT_EQ(page->Title, "Usage");
  EXPECT_EQ(page->Summary, "S");
  EXPECT_EQ(page->Empty, "Nothing");
  ASSERT_EQ(page->Rows.size(), 1u);
  const PageRow& row = page->Rows[0];
  EXPECT_EQ(row.ID, "r1");
  // A null badge on the wire turns into an empty text.
  EXPECT_EQ(row.Badge, "");
  EXPECT_EQ(row.Detail, "d");
  EXPECT_EQ(row.Tone, "warning");
  ASSERT_TRUE(row.Wire().Resource.has_value());
  // The resource's value is compared as JSON text, so a conversion that reformatted it would fail
  // here.
  EXPECT_EQ(row.Wire().Resource->Value.text, R"({"a":1})");
  ASSERT_EQ(page->Actions.size(), 1u);
  EXPECT_EQ(page->Actions[0].Operation.Method, "POST");
  // The flag depends on the action's bindings, not on the page having rows: this page has one and
  // the flag is still false.
  EXPECT_FALSE(page->Actions[0].Row);
  ASSERT_TRUE(page->Glance.has_value());
  EXPECT_EQ(page->Glance->Title, "G");
  ASSERT_EQ(page->Glance->Rows.size(), 1u);

  // With empty lists and a null glance the page still converts; only the title has to be filled,
  // as the next test shows.
  auto bare = pageValue(decoded<protocol::PageDescriptor>(pageJSON("Empty")));
  ASSERT_TRUE(bare.ok()) << bare.error().Message();
  EXPECT_TRUE(bare->Rows.empty());
  EXPECT_TRUE(bare->Actions.empty());
  EXPECT_FALSE(bare->Glance.has_value());
}

TEST(PageValue, RefusesPagesAndActionsThatBreakTheRules) {
  struct Case {
    std::string_view name;
    std::string page;
    // The name the error must carry, which tells apart a refusal of the page, of an action and of
    // a binding.
    std::string_view field;
  };
  auto withAction = [](std::string action) { return pageJSON("P", "[" + action + "]"); };
  // Puts `query` into an otherwise valid action, so the binding is the only possible cause of a
  // refusal.
  auto withQuery = [&](std::string_view query) {
    return withAction(actionJSON("a", OperationJSON("GET", "/x", query)));
  };
  // Each document must pass `decoded` first, so these are well-formed on the wire and it is
  // `pageValue` that refuses them. A binding has to be an object with a text source: the bare text
  // "row" is not a short form of {"source":"row"}.
  const Case cases[] = {
      {"empty title", pageJSON(""), "page descriptor"},
      {"empty path template", withAction(actionJSON("a", OperationJSON("GET", ""))), "page action"},
      {"empty action id", withAction(actionJSON("", OperationJSON("GET", "/x"))), "page action"},
      {"a bare text binding", withQuery(R"({"q":"row"})"), "page action binding"},
      {"a number binding", withQuery(R"({"q":3})"), "page action binding"},
      {"a source that is not a text", withQuery(R"({"q":{"source":1}})"), "page action binding"},
  };
  for (const Case& c : cases) {
    auto got = pageValue(decoded<protocol::PageDescriptor>(c.page));
    // ASSERT ends the whole test at the first page accepted by mistake, because the next line
    // reads an error that would not exist.
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(fieldOf(got.error()), c.field) << c.name;
  }
}

TEST(PageValue, AnActionWorksOnARowWhenAnyBindingTakesFromTheRow) {
  struct Case {
    std::string_view name;
    std::string action;
    bool row;
  };
  // The row is named only in the field's `default_binding`, while the operation itself binds
  // nothing to it. This proves that form fields are searched as well as the query.
  const std::string rowField =
      R"([{"choices":[],"default":null,"default_binding":{"pointer":"/id","source":"row"},)"
      R"("description":"","label":"Id","maximum":null,"minimum":null,"name":"id",)"
      R"("required":true,"type":"text"}])";
  // A null binding and an object without a source are accepted and count as not using the row,
  // unlike the number and bare text refused above. The last case shows that the key "Source" is
  // matched whatever its letter case; its value is still the lower-case "row".
  const Case cases[] = {
      {"a query binding from the row",
       actionJSON("a", OperationJSON("GET", "/x", R"({"id":{"pointer":"/id","source":"row"}})")),
       true},
      {"a form field's default from the row",
       actionJSON("a", OperationJSON("GET", "/x"), "null", rowField), true},
      {"a binding from elsewhere",
       actionJSON("a", OperationJSON("GET", "/x", R"({"id":{"source":"session"}})")), false},
      {"a null binding and one without source",
       actionJSON("a", OperationJSON("GET", "/x", R"({"a":null,"b":{"pointer":"/x"}})")), false},
      {"a source in another letter case",
       actionJSON("a", OperationJSON("GET", "/x", R"({"id":{"Source":"row"}})")), true},
  };
  for (const Case& c : cases) {
    auto got = pageValue(decoded<protocol::PageDescriptor>(pageJSON("P", "[" + c.action + "]")));
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->Actions[0].Row, c.row) << c.name;
  }
}

// The first action's confirmation is the JSON text "" and the second's is null. Both could end up
// as an empty text, so `Confirm` is what keeps the difference between asking without words and not
// asking.
TEST(PageValue, AnEmptyConfirmationStillAsksForConfirmation) {
  auto page = pageValue(decoded<protocol::PageDescriptor>(
      pageJSON("P", fmt::format("[{},{}]", actionJSON("ask", OperationJSON("POST", "/x"), R"("")"),
                                actionJSON("go", OperationJSON("POST", "/x"))))));
  ASSERT_TRUE(page.ok()) << page.error().Message();
  EXPECT_TRUE(page->Actions[0].Confirm);
  EXPECT_EQ(page->Actions[0].Confirmation, "");
  EXPECT_FALSE(page->Actions[1].Confirm);
  // A null `keyboard_hint` becomes an empty key.
  EXPECT_EQ(page->Actions[1].Key, "");
}

// Upper-case letters come before lower-case ones in byte order, so "Zed" sorts first, and "a"
// precedes "alpha" because it is its prefix. A sort that ignored case would put "Zed" last.
TEST(GlancesValue, SortsByTitleInByteOrder) {
  std::vector<protocol::Glance> wire;
  for (std::string_view title : {"b", "alpha", "a", "Zed", "c"}) {
    protocol::Glance g;
    g.Title = std::string(title);
    wire.push_back(g);
  }
  std::vector<std::string> titles;
  for (const auto& g : glancesValue(wire)) titles.push_back(g.Title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Zed", "a", "alpha", "b", "c"}));
  EXPECT_TRUE(glancesValue({}).empty());
}

// Numbers are held as their source text: going through a floating-point value could turn 1.10 into
// 1.1, and an integer would lose the sign of -0.
TEST(DynamicValue, KeepsNumbersAsWrittenAndRefusesAnythingButOneValue) {
  auto v = dynamicValue(R"({"n":1.10,"list":[true,null,"x"],"n":-0,"o":{}})");
  ASSERT_TRUE(v.ok()) << v.error().Message();
  // Must be an ASSERT, since the `at` lookups below rely on the value being an object.
  ASSERT_EQ(v->kind, DynamicValue::Kind::Object);
  EXPECT_EQ(v->Object.at("n").Text, "-0");  // a repeated name keeps its last value
  const DynamicValue& list = v->Object.at("list");
  ASSERT_EQ(list.Array.size(), 3u);
  EXPECT_TRUE(list.Array[0].Bool);
  EXPECT_EQ(list.Array[1].kind, DynamicValue::Kind::Null);
  EXPECT_EQ(list.Array[2].Text, "x");
  EXPECT_EQ(v->Object.at("o").kind, DynamicValue::Kind::Object);

  auto number = dynamicValue(R"({"price":1.10})");
  ASSERT_TRUE(number.ok());
  EXPECT_EQ(number->Object.at("price").kind, DynamicValue::Kind::Number);
  EXPECT_EQ(number->Object.at("price").Text, "1.10");

  // A trailing comma, empty input, two values in a row, an unclosed object and a cut-off literal
  // all give the same field, so callers can't tell them apart by it.
  for (std::string_view bad : {R"({"a":1,})", "", "1 2", "{", "nul"}) {
    EXPECT_EQ(fieldOf(dynamicValue(bad)), "JSON value") << bad;
  }
}

TEST(ShellCommand, RefusesRecordsThatBreakTheRules) {
  // Builds a record that is valid while running: "a.txt" is 5 bytes long and the count is 5. Each
  // refused case below starts from it and breaks one rule.
  auto command = [](std::string status) {
    protocol::ShellCommand c;
    c.ID = "sh1";
    c.Command = "ls";
    c.Output = "a.txt";
    c.OutputBytes = 5;
    c.Status = std::move(status);
    return c;
  };
  struct Case {
    std::string_view name;
    protocol::ShellCommand command;
    std::string_view field;  // "" for none
  };
  std::vector<Case> cases;
  cases.push_back({"running", command("running"), ""});
  auto done = command("completed");
  done.ExitCode = 0;
  done.HistorySeq = 7;
  cases.push_back({"completed", done, ""});
  // Unlike a running command, a finished one may have a history sequence, but this case shows it
  // isn't required, and neither is an exit code.
  cases.push_back({"interrupted without history", command("interrupted"), ""});
  auto runningWithExit = command("running");
  // Zero is a real exit code, so it counts as present; a running command must leave the field
  // unset.
  runningWithExit.ExitCode = 0;
  cases.push_back({"running with an exit code", runningWithExit, "shell command status"});
  auto runningWithSeq = command("running");
  runningWithSeq.HistorySeq = 3;
  cases.push_back({"running with history", runningWithSeq, "shell command status"});
  // The status is a finished one, so having a sequence is allowed and the value 0 itself is what
  // gets refused, under a field of its own.
  auto zeroSeq = command("failed");
  zeroSeq.HistorySeq = 0;
  cases.push_back({"history sequence 0", zeroSeq, "shell command history sequence"});
  cases.push_back({"unknown status", command("paused"), "shell command status"});
  // The output has 5 bytes but the count says 4; the count may not be smaller than the text it
  // describes.
  auto longer = command("running");
  longer.OutputBytes = 4;
  cases.push_back({"output longer than its count", longer, "shell command"});
  auto huge = command("running");
  // 16 << 20 is 16,777,216, so this is one byte over the limit.
  huge.OutputBytes = (16 << 20) + 1;
  cases.push_back({"a count above 16 MiB", huge, "shell command"});
  auto badText = command("running");
  // The byte 0xff never occurs in UTF-8. The text is 1 byte against a count of 5, so its length
  // can't be the cause of the refusal.
  badText.Output = "\xff";
  cases.push_back({"output that is not UTF-8", badText, "shell command"});
  auto noCommand = command("running");
  noCommand.Command.clear();
  cases.push_back({"no command", noCommand, "shell command"});
  for (const Case& c : cases) {
    Error err = validShellCommand(c.command);
    // An empty expected field is turned into the placeholder that `fieldOf` gives for no error, so
    // accepted and refused cases share one comparison.
    EXPECT_EQ(c.field.empty() ? "(no error)" : std::string(c.field), fieldOf(err)) << c.name;
  }
}

TEST(SideQuestion, RefusesRecordsThatBreakTheRules) {
  // As it stands this is valid for "running" and "cancelled"; "answered" also needs an answer, and
  // "failed" is shown below with an error text.
  auto question = [](std::string status) {
    protocol::SideQuestion q;
    q.ID = "q1";
    q.Question = "why?";
    q.AskedAt = 1;
    q.Status = std::move(status);
    return q;
  };
  struct Case {
    std::string_view name;
    protocol::SideQuestion q;
    std::string_view field;
  };
  std::vector<Case> cases;
  cases.push_back({"running", question("running"), ""});
  auto answered = question("answered");
  answered.Answer = "because";
  answered.ContinuationSessionID = "s2";
  cases.push_back({"answered with a continuation", answered, ""});
  auto failed = question("failed");
  failed.Error = "model unavailable";
  cases.push_back({"failed", failed, ""});
  cases.push_back({"cancelled", question("cancelled"), ""});
  auto longQuestion = question("running");
  longQuestion.Question.assign(16385, 'q');
  cases.push_back({"a 16,385-byte question", longQuestion, "side question"});
  // Together with the case before it this fixes the limit: 16,384 bytes pass and 16,385 don't.
  auto exact = question("running");
  exact.Question.assign(16384, 'q');
  cases.push_back({"a 16,384-byte question", exact, ""});
  auto nul = question("running");
  // The explicit length is needed: built from the literal alone, the string would stop at the NUL
  // and be just "a", which is valid.
  nul.Question = std::string("a\0b", 3);
  cases.push_back({"a NUL in the question", nul, "side question"});
  auto negative = question("running");
  negative.AskedAt = -1;
  cases.push_back({"asked before 1970", negative, "side question"});
  auto runningContinuation = question("running");
  runningContinuation.ContinuationSessionID = "s2";
  cases.push_back(
      {"running with a continuation", runningContinuation, "side question continuation"});
  // Copied from the accepted answered record, so the empty continuation is the only difference. An
  // empty id is not treated as an absent one.
  auto emptyContinuation = answered;
  emptyContinuation.ContinuationSessionID = "";
  cases.push_back({"an empty continuation", emptyContinuation, "side question continuation"});
  auto emptyError = question("failed");
  emptyError.Error = "";
  cases.push_back({"failed with an empty error", emptyError, "side question status"});
  auto noAnswer = question("answered");
  cases.push_back({"answered without answer", noAnswer, "side question status"});
  auto bigAnswer = question("answered");
  // 64 KiB is 65,536 bytes, so this answer is one byte too long.
  bigAnswer.Answer = std::string(65537, 'a');
  cases.push_back({"an answer above 64 KiB", bigAnswer, "side question status"});
  auto runningAnswer = question("running");
  // An empty answer still counts as present, and a running question may have none.
  runningAnswer.Answer = "";
  cases.push_back({"running with an answer", runningAnswer, "side question status"});
  cases.push_back({"unknown status", question("waiting"), "side question status"});
  for (const Case& c : cases) {
    Error err = validSideQuestion(c.q);
    EXPECT_EQ(c.field.empty() ? "(no error)" : std::string(c.field), fieldOf(err)) << c.name;
  }
}

// A time that can't be parsed doesn't lose the move: the destination is kept and `At` stays at the
// clock's epoch, so that value means the time is unknown.
TEST(MovedValue, KeepsTheDestinationWhateverTheTime) {
  EXPECT_FALSE(movedValue(std::nullopt).has_value());
  protocol::SessionMoved wire{"yesterday", "host-b", "tr-1", "/w"};
  auto moved = movedValue(wire);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->Host, "host-b");
  EXPECT_EQ(moved->Workspace, "/w");
  EXPECT_EQ(moved->TransferID, "tr-1");
  EXPECT_EQ(moved->At, std::chrono::system_clock::time_point{});

  // Has a fraction and an offset; the instant is 02:04:05.25 UTC. The expected value comes from
  // the parser itself, so this checks that the two agree, not that the parser is right.
  wire.At = "2030-01-02T03:04:05.25+01:00";
  auto timed = movedValue(wire);
  auto want = ParseRFC3339Time(wire.At);
  ASSERT_TRUE(want.ok());
  EXPECT_EQ(timed->At, *want);
}

TEST(SizeOf, ReadsMeasuredAndEstimatedSizes) {
  protocol::Size wire;
  wire.Tokens = 1200;
  wire.Measured = protocol::SizeMeasured{"count_endpoint", 1100};
  // The correction holds the per-mille factor, the number of reports and the state, in that order.
  // Leaving out the reports gives 0 in the converted size.
  wire.Estimated =
      protocol::SizeEstimated{protocol::SizeCorrection{980, std::nullopt, "calibrated"}, 1250};
  auto size = sizeOf(wire);
  ASSERT_TRUE(size.ok()) << size.error().Message();
  EXPECT_EQ(size->Tokens, 1200);
  EXPECT_EQ(size->Measured->Tokens, 1100);
  EXPECT_TRUE(size->Measured->Counted);
  EXPECT_EQ(size->Estimated->Tokens, 1250);
  EXPECT_EQ(size->Estimated->Correction->PerMille, 980);
  EXPECT_TRUE(size->Estimated->Correction->Calibrated);
  EXPECT_EQ(size->Estimated->Correction->Reports, 0);

  // The other accepted source and state: both sizes stay present and only the `Counted` and
  // `Calibrated` flags turn false.
  wire.Measured->Source = "reported_usage";
  wire.Estimated->Correction = protocol::SizeCorrection{1000, 4, "provisional"};
  size = sizeOf(wire);
  ASSERT_TRUE(size.ok());
  EXPECT_FALSE(size->Measured->Counted);
  EXPECT_FALSE(size->Estimated->Correction->Calibrated);
  EXPECT_EQ(size->Estimated->Correction->Reports, 4);

  // A total alone is enough; the measured and estimated parts may both be absent.
  EXPECT_TRUE(sizeOf(protocol::Size{std::nullopt, std::nullopt, 5}).ok());
  // Both bad records are copies of `wire`, which has just converted without error, so the one
  // changed text is what gets refused. Unknown names are errors and don't fall back to a false
  // flag.
  auto badSource = wire;
  badSource.Measured->Source = "guess";
  EXPECT_EQ(fieldOf(sizeOf(badSource)), "size source");
  auto badState = wire;
  badState.Estimated->Correction->State = "final";
  EXPECT_EQ(fieldOf(sizeOf(badState)), "size correction");
}

}  // namespace
}  // namespace veltra::daemon
