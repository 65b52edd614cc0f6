// Tool traces, tool progress, usage and charges: which wire forms are shown
// and what the client makes of them.
#include "daemon/stream/tool_trace.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/stream/detail/tool_trace.hpp"

namespace veltra::daemon {
namespace {

// Reduces an error to the field it blames, so tables can compare plain strings. The other two
// outcomes are put in parentheses, which keeps them apart from the field names and makes a failed
// comparison say what happened instead.
std::string fieldOf(const Error& err) {
  if (!err) return "(no error)";
  const auto* f = As<responseFieldError>(err);
  return f ? f->field : "(not a field error: " + err.Message() + ")";
}

// Asks for the error only when the result has failed; a success gives the same text as an empty
// error does above.
template <typename T>
std::string fieldOf(const Result<T>& r) {
  return r.ok() ? "(no error)" : fieldOf(r.error());
}

// Repeats a whole piece, which std::string's fill constructor cannot do for a character of several
// bytes. The euro sign takes three bytes in UTF-8, so 1000 copies are 1000 characters but 3000
// bytes.
std::string repeated(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Takes activities and changes as finished JSON objects and joins them with commas; an empty list
// gives "[]". The doubled braces are fmt's escapes for literal ones.
std::string traceJSON(const std::vector<std::string>& activities,
                      const std::vector<std::string>& changes = {}) {
  return fmt::format(R"({{"activities":[{}],"changes":[{}]}})", fmt::join(activities, ","),
                     fmt::join(changes, ","));
}

const std::string kRead = R"({"kind":"read","target":"a.txt"})";

// Builds a change whose old text has exactly the given size. The text is plain ASCII, so bytes and
// characters are the same number.
std::string oldTextChange(size_t bytes) {
  return fmt::format(R"({{"kind":"unavailable","path":"p","old_text":"{}"}})",
                     std::string(bytes, 'x'));
}

TEST(ParseToolTrace, AcceptsWhatTheChecksAllowAndDropsTheWholeTraceOtherwise) {
  struct Case {
    std::string name;
    std::string raw;
    bool accepted;
  };
  // Most limits appear as a pair, the largest accepted value and the first refused one, such as 64
  // and 65 activities. When a limit changes, both sides of its pair have to move. A refused case
  // differs from an accepted trace in as little as possible, so that one rule decides it.
  const std::vector<Case> cases = {
      {"empty input", "", false},
      {"not JSON", "{", false},
      {"64 activities", traceJSON(std::vector<std::string>(64, kRead)), true},
      {"65 activities", traceJSON(std::vector<std::string>(65, kRead)), false},
      {"16 changes",
       traceJSON({}, std::vector<std::string>(16, R"({"kind":"unavailable","path":"p"})")), true},
      {"17 changes",
       traceJSON({}, std::vector<std::string>(17, R"({"kind":"unavailable","path":"p"})")), false},
      {"two changes of 100000 bytes each",
       traceJSON({}, {oldTextChange(100000), oldTextChange(100000)}), true},
      // Each text is within 131072 bytes, but the trace's budget passes
      // 262144 bytes at the third.
      {"three changes of 100000 bytes each",
       traceJSON({}, {oldTextChange(100000), oldTextChange(100000), oldTextChange(100000)}), false},
      {"one text above 131072 bytes", traceJSON({}, {oldTextChange(131073)}), false},
      {"skill without skill object", traceJSON({R"({"kind":"skill","target":"s"})"}), false},
      {"skill with empty target",
       traceJSON({R"({"kind":"skill","target":"","skill":{"scope":"a","source":"b"}})"}), false},
      {"skill with object and target",
       traceJSON({R"({"kind":"skill","target":"s","skill":{"scope":"a","source":"b"}})"}), true},
      {"artifact version 0",
       traceJSON({R"({"kind":"artifact","target":"t","artifact":{"id":"a","version":0}})"}), false},
      {"artifact without id",
       traceJSON({R"({"kind":"artifact","target":"t","artifact":{"id":"","version":2}})"}), false},
      {"artifact version 1",
       traceJSON({R"({"kind":"artifact","target":"t","artifact":{"id":"a","version":1}})"}), true},
      {"unknown kind write", traceJSON({R"({"kind":"write","target":"t"})"}), false},
      {"very long title",
       traceJSON(
           {fmt::format(R"({{"kind":"run","target":"t","title":"{}"}})", std::string(50000, 't'))}),
       true},
      // Characters, not bytes: 1000 three-byte characters pass, 1001 do not.
      {"target of 1000 characters",
       traceJSON({fmt::format(R"({{"kind":"search","target":"{}"}})", repeated("€", 1000))}), true},
      {"target of 1001 characters",
       traceJSON({fmt::format(R"({{"kind":"search","target":"{}"}})", repeated("€", 1001))}),
       false},
      {"detail of 16001 characters",
       traceJSON({fmt::format(R"({{"kind":"web","target":"t","detail":"{}"}})",
                              std::string(16001, 'd'))}),
       false},
      {"negative duration", traceJSON({R"({"kind":"mcp","target":"t","ms":-1})"}), false},
      {"zero duration", traceJSON({R"({"kind":"mcp","target":"t","ms":0})"}), true},
      {"diff with removed -1",
       traceJSON({}, {R"({"kind":"diff","path":"p","diff":"d","removed":-1})"}), false},
      {"diff with added and removed", traceJSON({}, {R"({"kind":"diff","path":"p","added":3})"}),
       true},
      {"unavailable with empty reason", traceJSON({}, {R"({"kind":"unavailable","path":"p"})"}),
       true},
      {"unavailable with 1001-character reason",
       traceJSON({}, {fmt::format(R"({{"kind":"unavailable","path":"p","reason":"{}"}})",
                                  std::string(1001, 'r'))}),
       false},
      {"change of another kind", traceJSON({}, {R"({"kind":"rename","path":"p"})"}), false},
      {"path of 1001 characters",
       traceJSON({},
                 {fmt::format(R"({{"kind":"unavailable","path":"{}"}})", std::string(1001, 'p'))}),
       false},
  };
  for (const Case& c : cases) {
    // Only the presence of a trace is compared, because a single bad entry discards everything and
    // leaves no partial result to inspect.
    EXPECT_EQ(ParseToolTrace(c.raw).has_value(), c.accepted) << c.name;
  }
}

TEST(ParseToolTrace, KeepsWhatTheDaemonSent) {
  std::optional<ToolTrace> trace = ParseToolTrace(
      R"({"activities":[{"kind":"read","target":"a","ok":true,"ms":12,"title":"T"}],)"
      R"("changes":[{"kind":"diff","path":"p","diff":"@@","added":1,"removed":2,"new_text":"n"}],)"
      R"("truncated":true})");
  ASSERT_TRUE(trace);
  // The sizes are asserted before the elements are read, since indexing an empty vector is
  // undefined behaviour.
  ASSERT_EQ(trace->Activities.size(), 1u);
  EXPECT_EQ(trace->Activities[0].OK, std::optional<bool>(true));
  EXPECT_EQ(trace->Activities[0].MS, std::optional<int64_t>(12));
  EXPECT_EQ(trace->Activities[0].Title, "T");
  ASSERT_EQ(trace->Changes.size(), 1u);
  EXPECT_EQ(trace->Changes[0].NewText, std::optional<std::string>("n"));
  // The input has "new_text" but no "old_text". The missing one must stay an empty optional, which
  // is distinct from a text that was sent and is empty.
  EXPECT_FALSE(trace->Changes[0].OldText);
  EXPECT_EQ(trace->Changes[0].Removed, 2);
  EXPECT_TRUE(trace->Truncated);
}

// The given members are placed right after the last fixed one, so they have to begin with a comma,
// as in R"(,"title":null)".
std::string progressJSON(std::string_view members) {
  return fmt::format(R"({{"call_id":"c1","intent":"i","name":"shell","phase":"running",)"
                     R"("tool_call_id":null{}}})",
                     members);
}

TEST(ToolProgress, DecodingLimitsAndFieldErrors) {
  // A JSON null is a successful decode without a value, not a failure, so the result and the
  // optional inside it are checked separately.
  Result<std::optional<ToolProgress>> none = decodeToolProgress("null");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // The title alone has 8192 bytes, and the surrounding members push the document past 8 KiB. Such
  // a title also breaks the 160-character rule, so the expected message shows that the size of the
  // whole is checked first.
  const std::string big = progressJSON(fmt::format(R"(,"title":"{}")", std::string(8192, 'x')));
  Result<std::optional<ToolProgress>> tooBig = decodeToolProgress(big);
  ASSERT_FALSE(tooBig.ok());
  EXPECT_EQ(tooBig.error().Message(), "tool progress exceeds 8 KiB");

  struct Case {
    std::string name;
    std::string raw;
    std::string field;  // empty: accepted
  };
  // The expected field tells which part was refused: faults in the phase, the call id or the name
  // are reported for the progress as a whole, while title and preview have names of their own.
  const std::vector<Case> cases = {
      {"phase done",
       R"({"call_id":"c","intent":"i","name":"n","phase":"done","tool_call_id":null})",
       "tool progress"},
      {"empty call id",
       R"({"call_id":"","intent":"i","name":"n","phase":"running","tool_call_id":null})",
       "tool progress"},
      {"name of 100 bytes",
       fmt::format(
           R"({{"call_id":"c","intent":"i","name":"{}","phase":"generating","tool_call_id":null}})",
           std::string(100, 'n')),
       ""},
      {"name of 101 bytes",
       fmt::format(
           R"({{"call_id":"c","intent":"i","name":"{}","phase":"generating","tool_call_id":null}})",
           std::string(101, 'n')),
       "tool progress"},
      {"title of 160 characters",
       progressJSON(fmt::format(R"(,"title":"{}")", std::string(160, 't'))), ""},
      {"title of 161 characters",
       progressJSON(fmt::format(R"(,"title":"{}")", std::string(161, 't'))), "tool progress title"},
      // 150 characters within the character limit, but 450 bytes.
      {"title of 450 bytes", progressJSON(fmt::format(R"(,"title":"{}")", repeated("€", 150))),
       "tool progress title"},
      {"negative preview offset", progressJSON(R"(,"preview":{"offset_scalars":-1,"text":""})"),
       "tool progress preview"},
      {"preview of 513 characters",
       progressJSON(
           fmt::format(R"(,"preview":{{"offset_scalars":0,"text":"{}"}})", std::string(513, 'p'))),
       "tool progress preview"},
      {"preview of 2049 bytes",
       progressJSON(fmt::format(R"(,"preview":{{"offset_scalars":0,"text":"{}"}})",
                                repeated("\xF0\x9F\x98\x80", 512) + "x")),
       "tool progress preview"},
  };
  for (const Case& c : cases) {
    Result<std::optional<ToolProgress>> got = decodeToolProgress(c.raw);
    if (c.field.empty()) {
      // The message is built only if the expectation fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    } else {
      EXPECT_EQ(fieldOf(got), c.field) << c.name;
    }
  }

  // The wire record's own presence rule comes first: "intent" is required
  // although the client drops it.
  Result<std::optional<ToolProgress>> noIntent =
      decodeToolProgress(R"({"call_id":"c","name":"n","phase":"running","tool_call_id":null})");
  EXPECT_EQ(fieldOf(noIntent), "intent");
  // Valid JSON of the wrong type is reported under "object" rather than under the name of a
  // missing member.
  EXPECT_EQ(fieldOf(decodeToolProgress("[1]")), "object");
}

TEST(ToolProgress, PreviewBecomesCodeOnlyWithTextOrOffset) {
  // An offset of 0 with an empty text carries no information, so the preview is dropped although
  // it was sent.
  Result<std::optional<ToolProgress>> empty =
      decodeToolProgress(progressJSON(R"(,"preview":{"offset_scalars":0,"text":""})"));
  ASSERT_TRUE(empty.ok() && empty->has_value());
  EXPECT_FALSE((*empty)->Code);

  Result<std::optional<ToolProgress>> offset = decodeToolProgress(
      progressJSON(R"(,"preview":{"offset_scalars":12,"text":""},"title":null)"));
  // Two levels are checked before the value is read: that decoding succeeded, then that it gave a
  // progress. The && keeps has_value from being asked of a failed result.
  ASSERT_TRUE(offset.ok() && offset->has_value());
  ASSERT_TRUE((*offset)->Code);
  // The text is empty here, but an offset of 12 is enough to keep the code, with the empty text
  // inside it.
  EXPECT_EQ((*offset)->Code->Offset, 12);
  EXPECT_EQ((*offset)->Code->Text, "");
  // Both the title and the tool call id were sent as null, and both become empty strings.
  EXPECT_EQ((*offset)->Title, "");
  EXPECT_EQ((*offset)->ToolCallID, "");
  EXPECT_EQ((*offset)->CallID, "c1");
  EXPECT_EQ((*offset)->Name, "shell");
  EXPECT_EQ((*offset)->Phase, "running");
}

// Decodes a full wire record so that the tests start from what the decoder really yields. The
// given members follow the last fixed one and start with a comma; each caller here supplies
// "observed_at" that way. The three cache steps have a readable time, an unreadable one, and a
// readable one with a null count. The bad time must pass decoding, because it is the later
// conversion that handles it.
protocol::Usage usageOf(std::string_view members) {
  const std::string body = fmt::format(
      R"({{"cache_fade":[{{"at":"2026-01-02T03:04:05Z","cached_tokens":10}},)"
      R"({{"at":"yesterday","cached_tokens":5}},{{"at":"2026-01-02T03:04:06.5Z","cached_tokens":null}}],)"
      R"("cache_ttl_seconds":300,"cache_write_tokens":1,"cached_prompt_tokens":2,)"
      R"("completion_tokens":3,"context_window_tokens":1000,"prompt_tokens":4,"total_tokens":7,)"
      R"("elapsed_ms":12.5,"tokens_per_second":null,"model":null{}}})",
      members);
  protocol::Usage u;
  Error err = decodeRequired(body, u);
  EXPECT_FALSE(err) << err.Message();
  return u;
}

TEST(UsageValue, UnreadableTimesAreLeftOutAndTheRestKept) {
  Usage u =
      usageValue(usageOf(R"(,"observed_at":"not a time","spent":{"basis":"list","usd":0.5})"));
  // The unreadable "observed_at" costs only this one value; the counts checked below come through
  // unchanged.
  EXPECT_FALSE(u.RecordedAt);
  EXPECT_EQ(u.PromptTokens, std::optional<int64_t>(4));
  EXPECT_EQ(u.CachedPromptTokens, std::optional<int64_t>(2));
  EXPECT_EQ(u.CacheWriteTokens, std::optional<int64_t>(1));
  EXPECT_EQ(u.CompletionTokens, std::optional<int64_t>(3));
  EXPECT_EQ(u.TotalTokens, std::optional<int64_t>(7));
  // The record has no such member, so the value stays absent and is not worked out from the prompt
  // and cached counts.
  EXPECT_FALSE(u.CacheMissTokens);
  EXPECT_EQ(u.ElapsedMs, std::optional<double>(12.5));
  EXPECT_FALSE(u.TokensPerSecond);
  EXPECT_EQ(u.Model, "");
  ASSERT_TRUE(u.Spent);
  EXPECT_EQ(u.Spent->Usd, 0.5);
  // The step whose time does not parse is dropped; the others keep order.
  ASSERT_EQ(u.CacheFade.size(), 2u);
  // Times become milliseconds since the Unix epoch: 03:04:05Z on 2 January 2026 is 1767323045
  // seconds, times 1000. The half second of the other kept step shows up as the final 500.
  EXPECT_EQ(u.CacheFade[0].At, 1767323045000);
  EXPECT_EQ(u.CacheFade[0].Cached, std::optional<int64_t>(10));
  EXPECT_EQ(u.CacheFade[1].At, 1767323046500);
  // A null count does not drop its step; only an unreadable time does.
  EXPECT_FALSE(u.CacheFade[1].Cached);

  // The offset is subtracted, so 03:04:05.25+01:00 is 02:04:05.25 in UTC. That is one hour before
  // the first step's time plus 250 milliseconds: 1767323045000 - 3600000 + 250 = 1767319445250.
  Usage timed = usageValue(usageOf(R"(,"observed_at":"2026-01-02T03:04:05.25+01:00","model":"m")"));
  EXPECT_EQ(timed.RecordedAt, std::optional<int64_t>(1767319445250));
}

TEST(UsageValue, AnUnreadableSizeIsLeftOut) {
  // The source "guess" is not accepted and takes the whole size with it, including the readable
  // "tokens":9, while the rest of the usage is kept.
  Usage bad = usageValue(usageOf(
      R"(,"observed_at":null,"size":{"estimated":null,"measured":{"source":"guess","tokens":5},"tokens":9})"));
  EXPECT_FALSE(bad.Size);
  EXPECT_EQ(bad.TotalTokens, std::optional<int64_t>(7));

  Usage good = usageValue(usageOf(
      R"(,"observed_at":null,"size":{"estimated":null,"measured":{"source":"count_endpoint","tokens":5},"tokens":9})"));
  ASSERT_TRUE(good.Size);
  // The outer count of 9 is used as sent; it is not replaced by the 5 of the measurement inside.
  EXPECT_EQ(good.Size->Tokens, 9);
  ASSERT_TRUE(good.Size->Measured);
  EXPECT_TRUE(good.Size->Measured->Counted);
}

TEST(FormatCharge, PicksThePrecisionByAmount) {
  // The smaller the amount, the more decimals it gets: two from 1 up, three at 0.25 and 0.01, four
  // from 0.005 down to 0.0001. A smaller positive amount is shown as below that last step, so it
  // never looks free. Zero, negative amounts and NaN all give "$0". NaN needs care when the tests
  // are reordered, as every ordered comparison with it is false.
  const std::vector<std::pair<double, std::string>> cases = {
      {1, "$1.00"},       {2.5, "$2.50"},       {0.25, "$0.250"},       {0.01, "$0.010"},
      {0.005, "$0.0050"}, {0.0001, "$0.0001"},  {0.00005, "<$0.0001"},  {0, "$0"},
      {-3, "$0"},         {std::nan(""), "$0"}, {1234.567, "$1234.57"},
  };
  for (const auto& [usd, want] : cases) EXPECT_EQ(FormatCharge(usd), want) << usd;
}

TEST(FromPerson, OnlyChatAndTheEmptyText) {
  EXPECT_TRUE(FromPerson(""));
  EXPECT_TRUE(FromPerson("chat"));
  // Each of these is a non-empty text other than "chat", so the loop guards against a rule that
  // would treat unlisted origins as a person's.
  for (std::string_view other : {"mail", "webhook", "job", "event", "continue"}) {
    EXPECT_FALSE(FromPerson(other)) << other;
  }
}

}  // namespace
}  // namespace veltra::daemon
