// The sessions collection's batch rules and event decoders, fed frames
// directly: a table of streams (frames in, batches delivered, how the stream
// ends) and a table of single events with the field each one breaks.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/core/errors.hpp"
#include "daemon/stream/agents.hpp"
#include "daemon/stream/detail/agents.hpp"

namespace veltra::daemon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The data argument goes in as raw JSON, neither quoted nor checked, so a case can pass "null" or
// "[1]" to break that member alone. Doubled braces in the format string come out as single ones.
std::string ev(std::string_view type, std::string_view data) {
  return fmt::format(R"({{"type":"{}","data":{}}})", type, data);
}
// An empty list gives {"events":[]}, which is a well-formed batch with nothing in it, unlike a
// null or absent events member.
std::string frame(const std::vector<std::string>& events) {
  return fmt::format(R"({{"events":[{}]}})", fmt::join(events, ","));
}

const std::string kReady = ev("ready", "{}");
const std::string kReset = ev("reset", R"({"reason":"initial"})");
const std::string kOverflow = ev("overflow", "{}");
// A type the decoder does not know. It decodes without error but is held back from the consumer,
// so it shows whether a rule looks at the batch before or after such events are dropped.
const std::string kUnknown = ev("weather", R"({"sky":"grey"})");
const std::string kMail = ev("mail", R"({"answer":false,"bytes":12,"external":false,"kind":"note",)"
                                     R"("mail_id":"m1","notifies":true,"receiver_session_id":"b",)"
                                     R"("sender_label":null,"sender_session_id":null})");
// The opening that the batch rules accept: ready, then reset, and nothing else. Cases about later
// batches start with it, since a stream without it fails on its first frame.
const std::string kFirst = frame({kReady, kReset});

constexpr std::string_view kGeneration = "ABCDEFGHIJKLMNOPQRSTUv";  // 22 characters

// The defaults together form an activity that decodes, so a test that edits one member knows which
// one caused the refusal. The progress, activity_extra and lines members hold raw JSON; the other
// strings are put between quotes by activityData.
struct activityParts {
  std::string session = "s1";
  std::string generation = std::string(kGeneration);
  int64_t sequence = 4;
  std::string phase = "running";
  std::string progress = "[]";
  // It lands directly before "latest_answer", so a non-empty value must end with a comma, as in
  // "latest_progress":"x", with the comma included.
  std::string activity_extra;  // members added to the activity record
  std::string lines = "[]";
  std::string observed_at = "2026-12-26T10:00:00Z";
};
std::string activityData(const activityParts& p) {
  return fmt::format(
      R"({{"session_id":"{}","cursor":{{"generation":"{}","sequence":{}}},)"
      R"("status":{{"blocking_reason":null,"interrupt_requested":false,"phase":"{}",)"
      R"("run_id":"r1"}},"current_progress":{},)"
      R"("activity":{{{}"latest_answer":null,"latest_input":null,"lines":{},)"
      R"("observed_at":"{}","output_scalars":0,"output_utf8_bytes":0}}}})",
      p.session, p.generation, p.sequence, p.phase, p.progress, p.activity_extra, p.lines,
      p.observed_at);
}
std::string progressEntry(std::string_view call, std::string_view phase = "running") {
  return fmt::format(
      R"({{"call_id":"{}","intent":"","name":"shell","phase":"{}","tool_call_id":null}})", call,
      phase);
}
// The text is inserted unescaped. Multi-byte characters pass through as they are, but a quote or
// backslash would change the JSON around it.
std::string line(std::string_view kind, std::string_view text) {
  return fmt::format(R"({{"kind":"{}","text":"{}"}})", kind, text);
}
// Repeats whole pieces rather than bytes: 256 copies of a four-byte character give 256 characters
// in 1024 bytes, which is how the cases tell a character limit from a byte limit.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Gives the kind of the outermost StreamError, even when another one is its cause. No error and an
// error without a StreamError both give nullopt.
std::optional<StreamFailureKind> kindOf(const Error& err) {
  const auto* s = As<StreamError>(err);
  return s ? std::optional(s->Kind) : std::nullopt;
}

// What a run of frames through one stream's batch rules showed.
struct run {
  std::vector<std::vector<std::string>> delivered;  // the types of each delivered batch
  Error err;
};
// One collectionBatches takes the whole run of frames, because its rules depend on what came
// before: ready and reset are required in the first batch and refused in a later one.
run feed(const std::vector<std::string>& frames, bool consumerFails = false) {
  run out;
  collectionBatches batches;
  for (const std::string& f : frames) {
    // The callback records a batch before it may fail, so a batch that the consumer rejects still
    // counts as delivered. Types are copied out here because the events are handed over for this
    // call.
    out.err = batches.Handle(f, [&](std::vector<AgentEvent> events) -> Error {
      std::vector<std::string> types;
      for (const AgentEvent& e : events) types.push_back(e.Type);
      out.delivered.push_back(types);
      // The first delivery is let through so that the ready and reset batch succeeds and the
      // failure falls on the second one.
      if (consumerFails && out.delivered.size() > 1) return New("consumer gave up");
      return {};
    });
    // A stream ends at its first error, so the frames after it stay unread. In the overflow case
    // the mail frame that follows must not show up in delivered.
    if (out.err) break;
  }
  return out;
}

TEST(CollectionBatchTest, StreamsDeliverOrEndAsTheRulesSay) {
  // None of these 257 events would reach the consumer, yet the batch is refused: the size limit
  // counts events as received, before unknown ones are dropped.
  const std::vector<std::string> tooMany(257, kUnknown);
  struct testCase {
    std::string name;
    std::vector<std::string> frames;
    std::vector<std::vector<std::string>> delivered;
    std::optional<StreamFailureKind> kind;  // absent: no error
    // Left empty where the text is not compared: for the stream that succeeds, and for the frame
    // that is not JSON, where just the kind is pinned.
    std::string message;
  };
  const std::string needsReady = "collection stream requires ready and reset before snapshots";
  // An inner {} in delivered is a batch handed over with no events, which differs from no
  // delivery. Overflow is the one ending here that reaches the consumer first and then fails as
  // transient; the malformed batches are refused whole, so mail followed by a repeated reset
  // delivers neither.
  const testCase cases[] = {
      {"ready, reset, then events",
       {kFirst, frame({kMail, kUnknown}), frame({})},
       {{"ready", "reset"}, {"mail"}, {}},
       std::nullopt,
       ""},
      {"first batch with a third event",
       {frame({kReady, kReset, kMail})},
       {},
       StreamMalformed,
       needsReady},
      {"first batch in the wrong order",
       {frame({kReset, kReady})},
       {},
       StreamMalformed,
       needsReady},
      {"first batch of ready alone", {frame({kReady})}, {}, StreamMalformed, needsReady},
      {"first batch with an unknown event",
       {frame({kReady, kUnknown})},
       {},
       StreamMalformed,
       needsReady},
      {"ready repeated later",
       {kFirst, frame({kReady})},
       {{"ready", "reset"}},
       StreamMalformed,
       "collection readiness: required field is missing or invalid"},
      {"reset repeated later",
       {kFirst, frame({kMail, kReset})},
       {{"ready", "reset"}},
       StreamMalformed,
       "collection readiness: required field is missing or invalid"},
      {"lone overflow is delivered and ends the stream",
       {kFirst, frame({kOverflow}), frame({kMail})},
       {{"ready", "reset"}, {"overflow"}},
       StreamTransient,
       "collection stream overflow; capture a fresh snapshot"},
      {"overflow with an unknown event",
       {kFirst, frame({kOverflow, kUnknown})},
       {{"ready", "reset"}},
       StreamMalformed,
       "terminal collection batch: required field is missing or invalid"},
      {"257 events",
       {kFirst, frame(tooMany)},
       {{"ready", "reset"}},
       StreamMalformed,
       "collection batch: required field is missing or invalid"},
      {"null events",
       {R"({"events":null})"},
       {},
       StreamMalformed,
       "collection batch: required field is missing or invalid"},
      {"no events member",
       {R"({"batch":[]})"},
       {},
       StreamMalformed,
       "events: required field is missing or invalid"},
      {"not JSON", {"{\"events\":[", "x"}, {}, StreamMalformed, ""},
      {"reset for another reason",
       {frame({kReady, ev("reset", R"({"reason":"overflow"})")})},
       {},
       StreamMalformed,
       "collection reset: required field is missing or invalid"},
      {"failure alone in a later batch",
       {kFirst, frame({ev("failure", R"({"code":"shutting_down","detail":"said no"})")})},
       {{"ready", "reset"}},
       StreamMalformed,
       "said no"},
      {"failure without a detail",
       {kFirst, frame({ev("failure", R"({"code":"x","detail":""})")})},
       {{"ready", "reset"}},
       StreamMalformed,
       "HTTP 0"},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    run r = feed(c.frames);
    EXPECT_EQ(r.delivered, c.delivered);
    EXPECT_EQ(kindOf(r.err), c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(r.err.Message(), c.message);
    }
  }
}

// Three layers are checked: a malformed StreamError outside, a rejected StreamError as its cause,
// and an APIError below holding the daemon's code and detail.
TEST(CollectionBatchTest, FailureEventCarriesTheDaemonsReasonUnderARejection) {
  run r = feed(
      {kFirst, frame({kMail}), frame({ev("failure", R"({"code":"gone","detail":"said no"})")})});
  ASSERT_EQ(kindOf(r.err), StreamMalformed);
  const auto* outer = As<StreamError>(r.err);
  // The search starts at the cause, because a search from r.err would stop at the outer
  // StreamError.
  const auto* inner = As<StreamError>(outer->Cause);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->Kind, StreamRejected);
  const auto* api = As<APIError>(r.err);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Code, "gone");
  // The failure arrived inside the stream and not as an HTTP response, so there is no status. An
  // empty detail therefore reads "HTTP 0" in the table above.
  EXPECT_EQ(api->StatusCode, 0);
  EXPECT_EQ(inner->Message(), "said no");
}

// An error made with New has no stream kind of its own. It comes back as StreamRejected with its
// message unchanged.
TEST(CollectionBatchTest, ConsumerErrorRejectsTheStream) {
  run r = feed({kFirst, frame({kMail}), frame({kMail})}, /*consumerFails=*/true);
  EXPECT_EQ(kindOf(r.err), StreamRejected);
  EXPECT_EQ(r.err.Message(), "consumer gave up");
  EXPECT_EQ(r.delivered.size(), 2u);  // the third batch is never read
}

TEST(AgentEventTest, EventsThatBreakAFieldAreRefusedByName) {
  // Starts from valid parts, applies one edit and wraps the result as an event, so a refusal can
  // be put down to that edit.
  auto activity = [](auto edit) {
    activityParts p;
    edit(p);
    return ev("activity", activityData(p));
  };
  // Field errors share this ending, so a case names just the field in front of it.
  const std::string field = ": required field is missing or invalid";
  struct testCase {
    std::string name;
    std::string raw;
    std::string message;  // empty: accepted
  };
  // Acceptance matters as much as refusal here: ready does not look at its data, and invalidate
  // needs urls to be present but takes 7 as its value.
  const testCase cases[] = {
      {"empty type", ev("", "{}"), "collection event" + field},
      {"null data", ev("mail", "null"), "collection event" + field},
      {"no data", R"({"type":"ready"})", "collection event" + field},
      {"ready with any data", ev("ready", "[1]"), ""},
      {"mail missing a member",
       ev("mail", R"({"answer":false,"bytes":1,"external":false,"kind":"n","mail_id":"m",)"
                  R"("notifies":true,"receiver_session_id":"b","sender_session_id":null})"),
       "sender_label" + field},
      {"invalidate without urls", ev("invalidate", R"({"session_ids":["a"],"scope_dirty":true})"),
       "urls" + field},
      {"invalidate", ev("invalidate", R"({"urls":7,"session_ids":["a"],"scope_dirty":true})"), ""},
      {"activity", activity([](activityParts&) {}), ""},
      {"generation of 21 characters",
       activity([](activityParts& p) { p.generation = p.generation.substr(1); }),
       "collection activity" + field},
      {"generation with =", activity([](activityParts& p) { p.generation[3] = '='; }),
       "collection activity" + field},
      {"negative sequence", activity([](activityParts& p) { p.sequence = -1; }),
       "collection activity" + field},
      {"empty session", activity([](activityParts& p) { p.session.clear(); }),
       "collection activity" + field},
      {"no current_progress",
       ev("activity", R"({"session_id":"s","cursor":{"generation":"ABCDEFGHIJKLMNOPQRSTUv",)"
                      R"("sequence":0},"status":{},"activity":{}})"),
       "collection activity" + field},
      {"33 progress entries", activity([](activityParts& p) {
         // The ids run from c0 to c32, all different, so the count of 33 is what fails and not the
         // duplicate check.
         std::vector<std::string> entries;
         for (int i = 0; i < 33; ++i) entries.push_back(progressEntry(fmt::format("c{}", i)));
         p.progress = fmt::format("[{}]", fmt::join(entries, ","));
       }),
       "collection activity" + field},
      {"phase tool", activity([](activityParts& p) { p.phase = "tool"; }), "status.phase" + field},
      {"request without an input", activity([](activityParts& p) {
         p.activity_extra = R"("current_request":{"input_id":"","text":"x"},)";
       }),
       "activity request" + field},
      {"request of 513 characters", activity([](activityParts& p) {
         p.activity_extra =
             fmt::format(R"("current_request":{{"input_id":"i","text":"{}"}},)", repeat("é", 513));
       }),
       "activity request" + field},
      {"progress text of 513 characters", activity([](activityParts& p) {
         p.activity_extra = fmt::format(R"("latest_progress":"{}",)", repeat("x", 513));
       }),
       "activity progress" + field},
      {"13 lines", activity([](activityParts& p) {
         // Thirteen copies of a line that is valid by itself, so the number of lines is the cause.
         std::vector<std::string> lines(13, line("note", "n"));
         p.lines = fmt::format("[{}]", fmt::join(lines, ","));
       }),
       "activity" + field},
      {"observed at no time", activity([](activityParts& p) { p.observed_at = "yesterday"; }),
       "activity" + field},
      {"line of 257 characters", activity([](activityParts& p) {
         p.lines = fmt::format("[{}]", line("note", repeat("x", 257)));
       }),
       "activity line" + field},
      {"line of 256 four-byte characters", activity([](activityParts& p) {
         // This is 1024 bytes but 256 characters and is accepted, while 257 plain letters are
         // refused, so the limit counts characters.
         p.lines = fmt::format("[{}]", line("assistant", repeat("\xF0\x9F\x98\x80", 256)));
       }),
       ""},
      {"line of an unknown kind",
       activity([](activityParts& p) { p.lines = fmt::format("[{}]", line("shout", "x")); }),
       "activity kind" + field},
      {"repeated progress call", activity([](activityParts& p) {
         // Both entries are valid alone; the shared call id is what fails, and it has an error
         // name of its own.
         p.progress = fmt::format("[{},{}]", progressEntry("c1"), progressEntry("c1"));
       }),
       "duplicate collection progress" + field},
      {"progress that is done", activity([](activityParts& p) {
         p.progress = fmt::format("[{}]", progressEntry("c1", "done"));
       }),
       "collection progress" + field},
      {"progress that is not a record", activity([](activityParts& p) { p.progress = "[null]"; }),
       "collection progress" + field},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<decodedAgentEvent> got = decodeAgentEvent(c.raw);
    if (c.message.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
    } else {
      // ASSERT, because the next line reads the error, which exists just when decoding failed.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.message);
    }
  }
}

TEST(AgentEventTest, DecodedEventsCarryWhatTheDaemonSent) {
  Result<decodedAgentEvent> mail = decodeAgentEvent(kMail);
  ASSERT_TRUE(mail.ok()) << mail.error().Message();
  EXPECT_TRUE(mail->delivered);
  EXPECT_EQ(mail->event.MailID, "m1");
  // The sender id and label are null in kMail and become empty strings. Null is allowed, but
  // leaving the member out is an error.
  EXPECT_EQ(mail->event.From, "");
  EXPECT_EQ(mail->event.FromName, "");
  EXPECT_EQ(mail->event.To, "b");
  EXPECT_EQ(mail->event.Bytes, 12);

  activityParts p;
  p.progress = fmt::format("[{},{}]", progressEntry("c1"), progressEntry("c2", "generating"));
  Result<decodedAgentEvent> act = decodeAgentEvent(ev("activity", activityData(p)));
  ASSERT_TRUE(act.ok()) << act.error().Message();
  const AgentEvent& a = act->event;
  EXPECT_EQ(a.Session, "s1");
  EXPECT_EQ(a.Cursor.Generation, kGeneration);
  EXPECT_EQ(a.Cursor.Sequence, 4);
  EXPECT_TRUE(a.Running);
  EXPECT_TRUE(a.Status.Running);
  EXPECT_EQ(a.Status.RunID, "r1");
  // An activity carries no kernel record, so the job count stays absent instead of reading as
  // zero.
  EXPECT_FALSE(a.Status.Kernel().Jobs.has_value());
  ASSERT_EQ(a.CurrentProgress.size(), 2u);
  EXPECT_EQ(a.CurrentProgress[1].CallID, "c2");
  EXPECT_EQ(a.CurrentProgress[1].Phase, "generating");
  EXPECT_EQ(a.Activity.ObservedAt, "2026-12-26T10:00:00Z");

  // The same parts are used again with phase idle and no progress, so Running must follow the
  // phase of the new event.
  p.phase = "idle";
  p.progress = "[]";
  act = decodeAgentEvent(ev("activity", activityData(p)));
  ASSERT_TRUE(act.ok());
  EXPECT_FALSE(act->event.Running);
  EXPECT_THAT(act->event.CurrentProgress, IsEmpty());

  Result<decodedAgentEvent> inv = decodeAgentEvent(
      ev("invalidate", R"({"urls":["/sessions/a"],"session_ids":["a","b"],"scope_dirty":true})"));
  ASSERT_TRUE(inv.ok());
  EXPECT_THAT(inv->event.SessionIDs, ElementsAre("a", "b"));
  EXPECT_TRUE(inv->event.ScopeDirty);

  // An unknown type is a success with delivered false and its name kept, which lets newer event
  // types pass without ending the stream.
  Result<decodedAgentEvent> unknown = decodeAgentEvent(kUnknown);
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown->delivered);
  EXPECT_EQ(unknown->event.Type, "weather");
}

}  // namespace
}  // namespace veltra::daemon
