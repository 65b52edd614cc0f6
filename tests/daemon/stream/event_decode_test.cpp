// The session event decoders: the envelope rules, every type's checks with
// the error they give, and what each type carries into its StreamEvent.
#include "daemon/stream/detail/event_decode.hpp"
#include "daemon/stream/detail/event_as_written.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/page_values.hpp"
#include "platform/json/codec.hpp"

namespace veltra::daemon {
namespace {

// The two fallback texts are in parentheses so that they cannot equal an expected field name. A
// failed comparison then prints what came back instead, including the message of an error that is
// not a field error.
std::string fieldOf(const Error& err) {
  if (!err) return "(no error)";
  const auto* f = As<responseFieldError>(err);
  return f ? f->field : "(not a field error: " + err.Message() + ")";
}

// Writes type, sequence, data in that order, which the in-order readings tested further down
// depend on. The sequence is text so that a case can choose its exact form; 7 is the default those
// tests expect. The data is raw JSON and may be null or an array.
std::string event(std::string_view type, std::string_view data, std::string_view sequence = "7") {
  return fmt::format(R"({{"type":"{}","sequence":{},"data":{}}})", type, sequence, data);
}

// Decodes one raw event that must yield an event.
StreamEvent decoded(const std::string& raw) {
  // Decoding has three outcomes: an error, success with no event, and success with an event. Just
  // the last one is acceptable to this helper.
  Result<std::optional<StreamEvent>> got = decodeChatEvent(raw);
  EXPECT_TRUE(got.ok()) << raw << ": " << (got.ok() ? "" : got.error().Message());
  // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
  // and an empty event returned. The caller's own checks then fail too, instead of reading through
  // an empty result.
  if (!got.ok() || !got->has_value()) {
    ADD_FAILURE() << "no event from " << raw;
    return {};
  }
  return **got;
}

// The receipt goes through the protocol type and its encoder, so its member names and layout are
// those of the real record. Its values agree with each other: an accepted input goes with HTTP
// status 202, and a case below breaks that pair. With a turn the same receipt decodes to another
// event type.
std::string inputJSON(bool withTurn) {
  protocol::Input in;
  in.ID = "in-1";
  in.SessionID = "s1";
  in.Kind = "message";
  in.Admission = "accepted";
  in.HTTPStatus = 202;
  in.AcceptedAt = "2024-05-01T12:00:00Z";
  in.AcceptanceOrder = 3;
  in.Delivery = "committed";
  if (withTurn) in.Turn = protocol::Turn{};
  if (withTurn) in.Turn->ID = "turn-9";
  return json::Encode(in).value();
}

// A command whose members agree: it is completed, has an exit code and no error, and output_bytes
// is 2 because the escape \n in the output stands for one byte after the letter a.
constexpr std::string_view kShellCommand =
    R"({"command":"ls","delivery":"model","error":null,"exit_code":0,"history_seq":null,)"
    R"("id":"sc1","model_text_bytes":0,"output":"a\n","output_bytes":2,"status":"completed",)"
    R"("truncated":false})";
// A question still running, so its answer is null. The same status with an answer is refused as
// "side question status".
constexpr std::string_view kSideQuestion =
    R"({"answer":null,"asked_at":5,"continuation_session_id":null,"dismissed":false,)"
    R"("error":null,"id":"q1","question":"why?","status":"running"})";
// The live job count is 2 while the list of running jobs is empty, and the record is accepted: the
// two are not required to match.
constexpr std::string_view kKernel =
    R"({"build":"b1","instance_id":null,"live_job_count":2,"running_jobs":[],"stage":null,)"
    R"("stale":false,"staleness_reasons":[],"state":"ready"})";
// The wire phase "generating" is not what the event shows: decoding turns it into the phase
// "model" with Running set.
constexpr std::string_view kStatus =
    R"({"blocking_reason":null,"interrupt_requested":false,"phase":"generating","run_id":"r1"})";
// Measurements that were not taken are written as null instead of being left out. The total of 14
// is the 9 prompt tokens plus the 5 completion tokens.
constexpr std::string_view kUsage =
    R"({"cache_fade":[],"cache_ttl_seconds":null,"cache_write_tokens":null,)"
    R"("cached_prompt_tokens":null,"completion_tokens":5,"context_window_tokens":null,)"
    R"("prompt_tokens":9,"total_tokens":14,"elapsed_ms":null,"tokens_per_second":null,)"
    R"("model":"m1","observed_at":null})";

// Repeats one valid glance, so that the number of glances is what decides: 16 decode and 17 are
// refused.
std::string glances(size_t n) {
  std::vector<std::string> items(n, R"({"rows":[],"title":"G","url":"/extensions/x"})");
  return fmt::format(R"({{"glances":[{}]}})", fmt::join(items, ","));
}

// The extra members follow the last fixed one, so the argument is either empty or starts with a
// comma. The argument 1.50 is there to show that a number's decimal text survives; read as a
// double it would lose its last zero.
std::string toolData(std::string_view members) {
  return fmt::format(R"({{"tool_call_id":"tc1","progress_call_id":"pc1","name":"shell",)"
                     R"("arguments":{{"cmd":"ls","n":1.50}},"result":"done","trace":null,)"
                     R"("content_complete":true,"reference":null{}}})",
                     members);
}

// Each payload breaks one rule, and the error must name the field of that rule. The names are part
// of what callers see, so renaming one in a decoder fails here.
TEST(DecodeChatEvent, RefusalsNameTheirField) {
  struct Case {
    std::string name;
    std::string raw;
    std::string field;  // the field error expected
  };
  // Absent, null and empty are separate conditions. A missing data member gives "data" while a
  // null one gives "event"; null replacement identities fail as a list, and an empty string inside
  // the list fails as a single identity. An invalidation URL must begin with exactly one slash, so
  // "//evil/x" and "sessions/x" are both refused.
  const std::vector<Case> cases = {
      {"data null", event("status", "null"), "event"},
      {"empty type", event("", "{}"), "event"},
      {"no data member", R"({"type":"status","sequence":1})", "data"},
      {"no type member", R"({"sequence":1,"data":{}})", "type"},
      {"status without sequence", R"({"type":"status","data":{}})", "event sequence"},
      {"status with sequence 0", event("status", kStatus, "0"), "event sequence"},
      {"data not an object", event("note", "[1]"), "object"},
      {"reset reason other", event("reset", R"({"reason":"other"})"), "reset reason"},
      {"status phase waiting",
       event("status", R"({"blocking_reason":null,"interrupt_requested":false,"phase":"waiting",)"
                       R"("run_id":null})"),
       "status.phase"},
      {"status missing a member of its wire record",
       event("status", R"({"blocking_reason":null,"phase":"idle","run_id":null})"),
       "interrupt_requested"},
      {"text with empty message id", event("text", R"({"run_id":"r","message_id":"","text":"hi"})"),
       "message identity"},
      {"thinking with empty run id",
       event("thinking", R"({"run_id":"","message_id":"m","text":"hi"})"), "message identity"},
      {"text without text", event("text", R"({"run_id":"r","message_id":"m"})"), "text"},
      // The note's mail is not used, but it must be there.
      {"note without mail", event("note", R"({"entry_id":"e","origin":"o","text":"t"})"), "mail"},
      {"glances 17", event("glances", glances(17)), "glances"},
      {"committed without identities",
       event("committed", R"({"high_water":3,"replaces_live_ids":null,"replaces_all_live":false})"),
       "live replacement identities"},
      {"committed with an empty identity",
       event("committed",
             R"({"high_water":3,"replaces_live_ids":["a",""],"replaces_all_live":false})"),
       "live replacement identity"},
      {"committed below zero",
       event("committed", R"({"high_water":-1,"replaces_live_ids":[],"replaces_all_live":false})"),
       "history high water"},
      {"turn_completed running",
       event("turn_completed", R"({"run_id":"r","state":"running","input_ids":[],"input_count":0,)"
                               R"("truncated":false})"),
       "turn state"},
      {"turn_completed without inputs",
       event("turn_completed", R"({"run_id":"r","state":"completed","input_ids":null,)"
                               R"("input_count":0,"truncated":false})"),
       "turn completion"},
      {"turn_completed without truncated",
       event("turn_completed",
             R"({"run_id":"r","state":"completed","input_ids":[],"input_count":0})"),
       "truncated"},
      {"retry without delay",
       event("retry", R"({"run_id":"r","attempt":1,"reason":{"code":"c","detail":"d"}})"),
       "delay_ms"},
      {"invalidate with two slashes", event("invalidate", R"({"kind":"session","url":"//evil/x"})"),
       "invalidation URL"},
      {"invalidate relative", event("invalidate", R"({"kind":"session","url":"sessions/x"})"),
       "invalidation URL"},
      {"invalidate of another kind", event("invalidate", R"({"kind":"user","url":"/x"})"),
       "invalidation kind"},
      {"tool with empty name",
       event("tool", R"({"tool_call_id":"t","progress_call_id":"p","name":"","arguments":{},)"
                     R"("result":null,"trace":null,"content_complete":true,"reference":null})"),
       "tool identity"},
      {"tool without content_complete",
       event("tool", R"({"tool_call_id":"t","progress_call_id":"p","name":"n","arguments":{},)"
                     R"("result":null,"trace":null,"reference":null})"),
       "content_complete"},
      {"shell command that breaks its rules",
       event("shell_command",
             R"({"shell_command":{"command":"","delivery":"d","error":null,)"
             R"("exit_code":null,"history_seq":null,"id":"x","model_text_bytes":0,)"
             R"("output":"","output_bytes":0,"status":"running","truncated":false}})"),
       "shell command"},
      {"side question that breaks its rules",
       event("side_question", R"({"side_question":{"answer":"a","asked_at":5,)"
                              R"("continuation_session_id":null,"dismissed":false,"error":null,)"
                              R"("id":"q","question":"why","status":"running"}})"),
       "side question status"},
      {"tool_progress phase done",
       event("tool_progress", R"({"progress":{"call_id":"c","intent":"i","name":"n",)"
                              R"("phase":"done","tool_call_id":null}})"),
       "tool progress"},
      {"input whose receipt breaks its rules",
       event("input", fmt::format(R"({{"input":{}}})",
                                  [] {
                                    // Starts from a receipt that decodes and changes the status
                                    // alone, from 202 to 200, so the admission rule is what
                                    // refuses it. Should the encoder stop writing this exact text,
                                    // find would return npos and replace would throw, so the case
                                    // cannot quietly test an unchanged receipt.
                                    std::string s = inputJSON(false);
                                    const std::string_view status = "\"http_status\":202";
                                    return s.replace(s.find(status), status.size(),
                                                     "\"http_status\":200");
                                  }())),
       "input admission"},
  };
  for (const Case& c : cases) {
    Result<std::optional<StreamEvent>> got = decodeChatEvent(c.raw);
    // EXPECT keeps the loop going after a mismatch, so one run shows all the cases that fail, each
    // with its name and raw text.
    EXPECT_EQ(got.ok() ? "(no error)" : fieldOf(got.error()), c.field) << c.name << "\n" << c.raw;
  }
}

// These refusals are not tied to one field, so they are checked by their message, or by the
// APIError they carry.
TEST(DecodeChatEvent, PlainRefusals) {
  // A progress event is measured as a whole, before its payload is read.
  const std::string big = event(
      "tool_progress", fmt::format(R"({{"progress":null,"pad":"{}"}})", std::string(8192, 'x')));
  // A null progress is valid by itself, so the size is the cause here: the padding alone is 8192
  // bytes, and the members around it push the event past 8 KiB.
  Result<std::optional<StreamEvent>> tooBig = decodeChatEvent(big);
  ASSERT_FALSE(tooBig.ok());
  EXPECT_EQ(tooBig.error().Message(), "tool_progress exceeds 8 KiB");

  // A failure belongs in a batch of its own, which other code handles before single events are
  // decoded. Reaching this decoder is therefore an error, and it is reported as that and not as
  // the missing sequence.
  Result<std::optional<StreamEvent>> failure =
      decodeChatEvent(R"({"type":"failure","data":{"code":"x","detail":"y"}})");
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error().Message(), "failure must be a terminal batch");

  // This one error code ends the decoding with an APIError of status 503. An error event with
  // another code, such as model_failed below, becomes an ordinary event that carries the code and
  // message.
  Result<std::optional<StreamEvent>> published = decodeChatEvent(event(
      "error", R"({"run_id":null,"code":"history_publication_failed","message":"disk full"})"));
  ASSERT_FALSE(published.ok());
  const auto* api = As<APIError>(published.error());
  ASSERT_NE(api, nullptr) << published.error().Message();
  EXPECT_EQ(api->StatusCode, 503);
  EXPECT_EQ(api->Code, "history_publication_failed");
  EXPECT_EQ(api->Message, "disk full");
}

// Yielding nothing is a success with an empty optional. A caller must tell it from a refusal, or
// one unknown event type would end the stream.
TEST(DecodeChatEvent, UnknownAndIgnoredEventsYieldNothing) {
  // The continuation entry has an empty id and position 0 and still gives no error, so the kind
  // decides that it is skipped before the identity matters.
  for (const std::string& raw : {
           event("custom", R"({"anything":1})", "5"),
           // A tool call waits for its result; it is not an event of its own.
           event("message", R"({"entry":{"id":"e1","position":3,"kind":"tool_call","content":[],)"
                            R"("content_complete":true,"created_at":null,"input_id":null,)"
                            R"("tool":null,"turn_id":null,"checkpoint_id":null,"phase":null}})"),
           event("message",
                 R"({"entry":{"id":"","position":0,"kind":"continuation","content":[]}})"),
       }) {
    Result<std::optional<StreamEvent>> got = decodeChatEvent(raw);
    // Stops at an error, since has_value on the next line needs a successful result.
    ASSERT_TRUE(got.ok()) << raw << ": " << got.error().Message();
    EXPECT_FALSE(got->has_value()) << raw;
  }
}

// Reset is exempt from the rule that refuses a status without a sequence. Its Sequence stays 0, a
// value which that rule does not accept from a status.
TEST(DecodeChatEvent, ResetNeedsNoSequence) {
  StreamEvent ev = decoded(R"({"type":"reset","data":{"reason":"replay_unavailable"}})");
  EXPECT_EQ(ev.Type, "reset");
  EXPECT_EQ(ev.Reset, "replay_unavailable");
  EXPECT_EQ(ev.Sequence, 0);
}

// Payload member names and event member names differ in many places, for example run_id to TurnID
// and high_water to Seq, so these checks fix the mapping. ASSERT guards the optional parts that
// the lines after it read.
TEST(DecodeChatEvent, EachTypeFillsItsFields) {
  StreamEvent status = decoded(event("status", kStatus, "11"));
  EXPECT_EQ(status.Sequence, 11);
  ASSERT_TRUE(status.Status);
  // The phase is translated on the way in: "generating" on the wire reads as "model" here, and
  // Running is derived from it.
  EXPECT_EQ(status.Status->Phase, std::optional<std::string>("model"));
  EXPECT_EQ(status.Status->RunID, std::optional<std::string>("r1"));
  EXPECT_TRUE(status.Status->Running);

  StreamEvent input = decoded(event("input", fmt::format(R"({{"input":{}}})", inputJSON(false))));
  EXPECT_EQ(input.Type, "input");
  EXPECT_EQ(input.OperationID, "in-1");
  ASSERT_TRUE(input.Receipt);
  EXPECT_EQ(input.Receipt->InputOrder(), 3);
  // An input that has not joined a turn lists no submissions; its own id is in OperationID.
  EXPECT_TRUE(input.SubmissionIDs.empty());

  // The wire type is still "input", but a receipt with a turn becomes "turn_membership". The
  // turn's id goes to TurnID, and the input's own id becomes the one submission listed.
  StreamEvent member = decoded(event("input", fmt::format(R"({{"input":{}}})", inputJSON(true))));
  EXPECT_EQ(member.Type, "turn_membership");
  EXPECT_EQ(member.TurnID, "turn-9");
  EXPECT_EQ(member.SubmissionIDs, std::vector<std::string>{"in-1"});

  StreamEvent text =
      decoded(event("thinking", R"({"run_id":"r","message_id":"m","text":"hm","elapsed_ms":40})"));
  EXPECT_EQ(text.Type, "thinking");
  EXPECT_EQ(text.Text, "hm");
  EXPECT_EQ(text.TurnID, "r");
  EXPECT_EQ(text.MessageID, "m");
  EXPECT_EQ(text.ElapsedMs, 40);
  EXPECT_TRUE(text.ElapsedObserved);
  // A null elapsed time is not a time of zero. The number alone cannot show the difference, so
  // ElapsedObserved does.
  StreamEvent untimed =
      decoded(event("text", R"({"run_id":"r","message_id":"m","text":"hi","elapsed_ms":null})"));
  EXPECT_FALSE(untimed.ElapsedObserved);

  // The mail member is null here, which is enough: it has to be present, but its value does not
  // reach the event.
  StreamEvent note =
      decoded(event("note", R"({"entry_id":"e","origin":"scheduler","text":"later","mail":null})"));
  EXPECT_EQ(note.Type, "note");
  EXPECT_EQ(note.Origin, "scheduler");
  EXPECT_EQ(note.Text, "later");

  StreamEvent shell =
      decoded(event("shell_command", fmt::format(R"({{"shell_command":{}}})", kShellCommand)));
  ASSERT_TRUE(shell.ShellCommand);
  EXPECT_EQ(shell.ShellCommand->ID, "sc1");

  StreamEvent side =
      decoded(event("side_question", fmt::format(R"({{"side_question":{}}})", kSideQuestion)));
  ASSERT_TRUE(side.SideQuestion);
  EXPECT_EQ(side.SideQuestion->Question, "why?");

  StreamEvent progress = decoded(event(
      "tool_progress", R"({"progress":{"call_id":"c","intent":"i","name":"n","phase":"running",)"
                       R"("tool_call_id":"t"}})"));
  ASSERT_TRUE(progress.Progress);
  EXPECT_EQ(progress.Progress->CallID, "c");
  EXPECT_EQ(progress.Progress->ToolCallID, "t");
  // A null progress still yields an event. It has no Progress in it, which is how a consumer
  // learns that the progress is over.
  StreamEvent ended = decoded(event("tool_progress", R"({"progress":null})"));
  EXPECT_EQ(ended.Type, "tool_progress");
  EXPECT_FALSE(ended.Progress);

  StreamEvent usage = decoded(event("usage", kUsage));
  ASSERT_TRUE(usage.Usage);
  EXPECT_EQ(usage.Usage->TotalTokens, std::optional<int64_t>(14));
  EXPECT_EQ(usage.Usage->Model, "m1");

  StreamEvent kernel = decoded(event("kernel", fmt::format(R"({{"kernel":{}}})", kKernel)));
  ASSERT_TRUE(kernel.Kernel);
  EXPECT_EQ(kernel.Kernel->State, "ready");

  // Sixteen is the largest number accepted; the refusal table has seventeen.
  StreamEvent glance = decoded(event("glances", glances(16)));
  EXPECT_EQ(glance.Glances.size(), 16u);

  StreamEvent committed = decoded(
      event("committed",
            R"({"high_water":12,"replaces_live_ids":["m1","m2"],"replaces_all_live":true})"));
  // Seq is the history position from the payload, 12 here. It is separate from Sequence, which
  // comes from the envelope and would be 7.
  EXPECT_EQ(committed.Seq, 12);
  EXPECT_EQ(committed.ReplacesLiveIDs, (std::vector<std::string>{"m1", "m2"}));
  EXPECT_TRUE(committed.ReplacesAllLive);

  // Four wire states give three outcomes, because "abandoned" is reported as "failed". A state
  // that does not end the turn, such as "running", is refused instead.
  for (const auto& [state, outcome] :
       std::vector<std::pair<std::string, std::string>>{{"completed", "completed"},
                                                        {"failed", "failed"},
                                                        {"abandoned", "failed"},
                                                        {"interrupted", "interrupted"}}) {
    StreamEvent done = decoded(
        event("turn_completed", fmt::format(R"({{"run_id":"r","state":"{}","input_ids":["a","b"],)"
                                            R"("input_count":2,"truncated":false}})",
                                            state)));
    EXPECT_EQ(done.Outcome, outcome) << state;
    EXPECT_EQ(done.TurnID, "r");
    EXPECT_EQ(done.SubmissionIDs, (std::vector<std::string>{"a", "b"}));
  }

  StreamEvent retry = decoded(
      event("retry", R"({"run_id":"r","attempt":2,"reason":{"code":"rate","detail":"slow down"},)"
                     R"("delay_ms":100})"));
  // The text comes from the detail inside the reason record, not from its code. The delay has to
  // be present even though it is not checked here.
  EXPECT_EQ(retry.Text, "slow down");
  EXPECT_EQ(retry.TurnID, "r");

  // Read without presence checks: members may be missing.
  StreamEvent compacted =
      decoded(event("compacted", R"({"evicted_entries":4,"summary":"short","strategy":null})"));
  // The absent-tolerant reading applies to missing and null members: the null strategy gives an
  // empty string.
  EXPECT_EQ(compacted.Evicted, 4);
  EXPECT_EQ(compacted.Summary, "short");
  EXPECT_EQ(compacted.Strategy, "");
  // Tolerating absent members does not extend to wrong types. A string where a number belongs is
  // still an error.
  EXPECT_FALSE(decodeChatEvent(event("compacted", R"({"evicted_entries":"four"})")).ok());

  StreamEvent error =
      decoded(event("error", R"({"run_id":null,"code":"model_failed","message":"boom"})"));
  EXPECT_EQ(error.Code, "model_failed");
  EXPECT_EQ(error.Text, "boom");
  // The null run id of an error outside a turn becomes an empty TurnID.
  EXPECT_EQ(error.TurnID, "");

  StreamEvent inv = decoded(event("invalidate", R"({"kind":"session","url":"/sessions/s1"})"));
  ASSERT_TRUE(inv.Invalidation);
  // The whole record is compared, so the flags that do not belong to the kind must stay false. A
  // session sets the first flag, and an extension, below, the last one.
  EXPECT_EQ(*inv.Invalidation,
            (ResourceInvalidation{"/sessions/s1", true, false, false, false, false}));
  StreamEvent ext = decoded(event("invalidate", R"({"kind":"extension","url":"/extensions/x"})"));
  EXPECT_EQ(*ext.Invalidation,
            (ResourceInvalidation{"/extensions/x", false, false, false, false, true}));
}

// The arguments, result and trace of a tool are free-form JSON, and each follows its own rule for
// shapes that do not fit.
TEST(DecodeChatEvent, ToolEventResultArgumentsAndTrace) {
  StreamEvent tool = decoded(event("tool", toolData(R"(,"status":"ok","title":"List")")));
  EXPECT_EQ(tool.Type, "tool");
  EXPECT_EQ(tool.ToolName, "shell");
  EXPECT_EQ(tool.ProgressCallID, "pc1");
  EXPECT_EQ(tool.ToolStatus, "ok");
  EXPECT_EQ(tool.ToolTitle, "List");
  EXPECT_EQ(tool.ToolResult, "done");  // a JSON string is taken as its text
  EXPECT_FALSE(tool.ToolTrace);
  ASSERT_TRUE(tool.ToolArgs);
  EXPECT_EQ(tool.ToolArgs->at("n").Text, "1.50");  // numbers keep their decimal text

  StreamEvent object = decoded(event(
      "tool", R"({"tool_call_id":"t","progress_call_id":"p","name":"n","arguments":[1],)"
              R"("result":{"ok":true},"trace":{"activities":[{"kind":"write","target":"x"}]},)"
              R"("content_complete":true,"reference":null})"));
  // A result that is not a string keeps its JSON text, so this object arrives as {"ok":true} and
  // not as an error.
  EXPECT_EQ(object.ToolResult, R"({"ok":true})");
  EXPECT_FALSE(object.ToolArgs);   // not an object
  EXPECT_FALSE(object.ToolTrace);  // an invalid trace is left out, not an error
  EXPECT_EQ(object.ToolTitle, "");

  // The trace differs from the refused one above in its activity kind alone, "read" instead of
  // "write", so the kind is what made that trace invalid.
  StreamEvent traced = decoded(
      event("tool", R"({"tool_call_id":"t","progress_call_id":"p","name":"n","arguments":{},)"
                    R"("result":"r","trace":{"activities":[{"kind":"read","target":"x"}]},)"
                    R"("content_complete":true,"reference":null})"));
  ASSERT_TRUE(traced.ToolTrace);
  EXPECT_EQ(traced.ToolTrace->Activities.size(), 1u);

  // A repeated argument keeps only its last value, whatever the first was.
  StreamEvent repeated = decoded(
      event("tool", R"({"tool_call_id":"t","progress_call_id":"p","name":"n",)"
                    R"("arguments":{"a":"first","b":{"x":1,"x":[true,"s"]},"a":[2]},)"
                    R"("result":"r","trace":null,"content_complete":true,"reference":null})"));
  ASSERT_TRUE(repeated.ToolArgs);
  // The expected arguments are parsed from JSON without repeats. Both the outer "a" and the nested
  // "x" must match them, so the rule that the last value wins holds at each depth shown, and
  // nothing of the replaced string or number may remain.
  auto args = dynamicValue(R"({"a":[2],"b":{"x":[true,"s"]}})");
  ASSERT_TRUE(args.ok());
  EXPECT_EQ(*repeated.ToolArgs, args->Object);
}

// A message wraps a history entry, and the event is built from that entry: its text parts are
// joined in order, "he" and "llo" giving "hello", and the kind "assistant" gives the speaker
// "veltra".
TEST(DecodeChatEvent, MessageCarriesItsEntryAsAnEvent) {
  StreamEvent msg = decoded(event(
      "message",
      R"({"entry":{"id":"e1","position":4,"kind":"assistant","content":[{"kind":"text","text":"he"},)"
      R"({"kind":"text","text":"llo"}],"content_complete":true,"created_at":"2024-05-01T12:00:00Z",)"
      R"("input_id":"in-1","tool":null,"turn_id":"r1","checkpoint_id":null,"phase":null},)"
      R"("replaces_live_ids":["live-1"]})",
      "9"));
  EXPECT_EQ(msg.Type, "message");
  EXPECT_EQ(msg.Text, "hello");
  EXPECT_EQ(msg.Speaker, "veltra");
  EXPECT_EQ(msg.EntryID, "e1");
  EXPECT_EQ(msg.Position, 4);
  EXPECT_EQ(msg.TurnID, "r1");
  EXPECT_EQ(msg.OperationID, "in-1");
  // The creation time becomes milliseconds since the Unix epoch: 12:00 UTC on that day is
  // 1714564800 seconds, times 1000.
  EXPECT_EQ(msg.Timestamp, std::optional<int64_t>(1714564800000));
  // The replaced ids stand beside the entry in the payload and not inside it. They tell which live
  // texts this published message takes the place of.
  EXPECT_EQ(msg.ReplacesLiveIDs, std::vector<std::string>{"live-1"});
  EXPECT_EQ(msg.Sequence, 9);
  EXPECT_FALSE(msg.Replayed);  // published live

  // Without a content reader nothing is fetched, so a reference stays and
  // is refused.
  Result<std::optional<StreamEvent>> unresolved = decodeChatEvent(event(
      "message", R"({"entry":{"id":"e1","position":4,"kind":"assistant","content":[)"
                 R"({"kind":"reference","reference":{"bytes":3,"field":"text","url":"/x"}}]}})"));
  // The entry is otherwise usable, so the error points at the reference itself. Treating it as
  // empty text would lose content without a sign.
  EXPECT_EQ(unresolved.ok() ? "(no error)" : fieldOf(unresolved.error()),
            "unresolved history content");

  // Content that is null is not content at all.
  Result<std::optional<StreamEvent>> nullContent = decodeChatEvent(
      event("message", R"({"entry":{"id":"e1","position":4,"kind":"assistant","content":null}})"));
  EXPECT_EQ(nullContent.ok() ? "(no error)" : fieldOf(nullContent.error()), "history entry");
}

// A batch has to be recognised as a failure before its events are decoded in full, so this reading
// asks for less: an envelope with no data is enough. The text must still be JSON, and the full
// envelope decoder refuses the same input.
TEST(EventEnvelopeType, ReadsTheTypeWithoutPresenceChecks) {
  Result<std::string> type = eventEnvelopeType(R"({"type":"failure"})");
  ASSERT_TRUE(type.ok());
  EXPECT_EQ(*type, "failure");
  EXPECT_FALSE(eventEnvelopeType("[").ok());
  EXPECT_FALSE(decodeEventEnvelope(R"({"type":"failure"})").ok());
}

// A live text's payload in the shapes the one-pass reading takes and in
// those it leaves to the table decoder: each gives the event, or the error,
// that strict decoding of the payload gives.
TEST(LiveTextEvent, EveryShapeReadsAsTheTableDecoderReadsIt) {
  // Member names that differ in case can set a value but do not count as present: "Text" alone
  // leaves text missing, while "TEXT" after "text" overwrites it with "y". With repeated members
  // the last one wins, and an escaped name equals its plain form. A faster reading must keep these
  // results or leave such payloads alone.
  const struct {
    const char* data;
    const char* want;  // "turn|message|text|elapsed" of the event, or the error's text
  } kCases[] = {
      {R"({"run_id":"r","message_id":"m","text":"hi"})", "r|m|hi|-"},
      {R"({"text":"a\"b\n","elapsed_ms":12,"message_id":"m","run_id":"r"})", "r|m|a\"b\n|12"},
      {R"({"run_id":"r","message_id":"m","text":"","elapsed_ms":null})", "r|m||-"},
      {R"({"run_id":"r","message_id":"m","text":"x","text":"y"})", "r|m|y|-"},
      {R"({"run_id":"r","message_id":"m","text":"x","other":[1]})", "r|m|x|-"},
      {R"({"run_\u0069d":"r","message_id":"m","text":"x"})", "r|m|x|-"},
      {R"({"run_id":"r","message_id":"m","Text":"x"})",
       "text: required field is missing or invalid"},
      {R"({"RUN_ID":"r","run_id":"s","message_id":"m","text":"x"})", "s|m|x|-"},
      {R"({"run_id":"r","message_id":"m","text":"x","TEXT":"y"})", "r|m|y|-"},
      {R"({"run_id":"r","message_id":"m","text":"x","elapsed_ms":-5})", "r|m|x|-5"},
      {R"({"run_id":"r","message_id":"m","text":"x","elapsed_ms":1.5})",
       "json: liveTextData.elapsed_ms: expected int64, got number 1.5"},
      {R"({"run_id":"r","message_id":"m","text":"x","elapsed_ms":"5"})",
       "json: liveTextData.elapsed_ms: expected int64, got string"},
      {R"({"run_id":"r","message_id":"m","text":"x","elapsed_ms":99999999999999999999})",
       "json: liveTextData.elapsed_ms: expected int64, got number 99999999999999999999"},
      {R"({"run_id":null,"message_id":"m","text":"x"})",
       "message identity: required field is missing or invalid"},
      {R"({"run_id":"r","message_id":"m","text":7})",
       "json: liveTextData.text: expected string, got number"},
      {R"({"run_id":"r","message_id":"m"})", "text: required field is missing or invalid"},
      {R"({"run_id":"","message_id":"m","text":"x"})",
       "message identity: required field is missing or invalid"},
      {R"({"run_id":"r","message_id":"","text":"x"})",
       "message identity: required field is missing or invalid"},
      {R"([])", "object: required field is missing or invalid"},
  };
  for (const auto& c : kCases) {
    Result<std::optional<StreamEvent>> got = decodeChatEvent(event("text", c.data));
    std::string seen;
    // Each outcome is reduced to one string, so a single expected text covers events and errors
    // alike.
    if (!got.ok()) {
      seen = got.error().Message();
    } else if (!*got) {
      seen = "(no event)";
    } else {
      const StreamEvent& e = **got;
      EXPECT_EQ(e.Type, "text") << c.data;
      EXPECT_EQ(e.Sequence, 7) << c.data;
      // A dash stands for an elapsed time that was not observed, so that it cannot be mistaken for
      // 0. An observed -5 is printed as it came.
      seen = fmt::format("{}|{}|{}|{}", e.TurnID, e.MessageID, e.Text,
                         e.ElapsedObserved ? std::to_string(e.ElapsedMs) : "-");
    }
    EXPECT_EQ(seen, c.want) << c.data;
  }
}

// The payloads the daemon writes are read in one pass over their members;
// every other shape goes to the table. Each case is decoded twice: as given,
// and with an unknown member more at each "@", which only the table reads,
// and the two must give the same event or the same error.
TEST(PayloadAsWritten, EveryShapeReadsAsTheTableReadsIt) {
  // No expected result is stored. The table's reading of the second variant is the reference, so a
  // new case needs just a payload.
  struct Case {
    std::string type;
    std::string data;
  };
  // Tool progress has two marks, one inside the progress record and one after it, because the
  // outer and inner objects are both read in one pass and either can send the payload to the
  // table. A mark follows an existing member, since the text put there begins with a comma.
  std::vector<Case> cases = {
      {"status", R"({"blocking_reason":null,"interrupt_requested":false,"phase":"generating",)"
                 R"("run_id":"r1"@})"},
      {"status", R"({"phase":"idle","run_id":null,"interrupt_requested":true,)"
                 R"("blocking_reason":null,"compaction":null@})"},
      {"status", R"({"blocking_reason":{"code":"c","detail":"d"},"interrupt_requested":false,)"
                 R"("phase":"generating","run_id":"r1"@})"},
      {"status", R"({"blocking_reason":null,"phase":"generating","run_id":"r1"@})"},
      {"status", R"({"blocking_reason":null,"interrupt_requested":0,"phase":"generating",)"
                 R"("run_id":"r1"@})"},
      {"status", R"({"blocking_reason":null,"interrupt_requested":false,"phase":null,)"
                 R"("run_id":"r1"@})"},
      {"status", R"({"blocking_reason":null,"interrupt_requested":false,"phase":"dreaming",)"
                 R"("run_id":"r1"@})"},
      {"status", R"({"blocking_reason":null,"interrupt_requested":false,"phase":"generating",)"
                 R"("phase":"idle","run_id":"r1"@})"},
      {"status", R"({"blocking_reason":null,"interrupt_requested":false,"Phase":"idle",)"
                 R"("phase":"generating","run_id":"r1"@})"},
      {"tool_progress", R"({"progress":{"call_id":"c1","intent":"","name":"shell",)"
                        R"("phase":"running","title":"Run tests","tool_call_id":null@}@})"},
      {"tool_progress", R"({"progress":{"tool_call_id":"tc1","phase":"generating",)"
                        R"("name":"shell","intent":"look","call_id":"c1"@}@})"},
      {"tool_progress", R"({"progress":{"call_id":"c1","intent":"","name":"shell",)"
                        R"("phase":"running","title":null,"tool_call_id":null@}@})"},
      {"tool_progress", R"({"progress":{"call_id":"c1","intent":"","name":"shell",)"
                        R"("phase":"running"@}@})"},
      {"tool_progress", R"({"progress":{"call_id":"","intent":"","name":"shell",)"
                        R"("phase":"running","tool_call_id":null@}@})"},
      {"tool_progress", R"({"progress":{"call_id":"c1","intent":"","name":"shell",)"
                        R"("phase":"waiting","tool_call_id":null@}@})"},
      {"tool_progress", R"({"progress":{"call_id":"c1","intent":7,"name":"shell",)"
                        R"("phase":"running","tool_call_id":null@}@})"},
      {"tool_progress", R"({"progress":{"call_id":"c1","intent":"","name":"shell",)"
                        R"("phase":"running","tool_call_id":null,"name":"other"@}@})"},
      {"tool_progress", R"({"progress":{"call_id":"c1","intent":"","name":"shell",)"
                        R"("phase":"running","tool_call_id":null,)"
                        R"("preview":{"offset_scalars":0,"text":"x"}@}@})"},
      {"tool_progress", R"({"progress":null@})"},
      {"tool_progress", R"({"progress":[1]@})"},
      {"tool", R"({"tool_call_id":"tc1","progress_call_id":"pc1","name":"shell",)"
               R"("arguments":{"cmd":"make test"},"result":"ok","trace":null,)"
               R"("content_complete":true,"reference":null,"status":"done"@})"},
      {"tool", R"({"reference":null,"content_complete":false,"trace":{"changes":[]},)"
               R"("result":{"n":1},"arguments":null,"name":"shell","progress_call_id":"pc1",)"
               R"("tool_call_id":"tc1","status":null,"title":"T
"@})"},
      {"tool", R"({"tool_call_id":"","progress_call_id":"pc1","name":"shell","arguments":{},)"
               R"("result":"ok","trace":null,"content_complete":true,"reference":null@})"},
      {"tool", R"({"tool_call_id":"tc1","progress_call_id":"pc1","name":"shell","arguments":{},)"
               R"("result":"ok","trace":null,"reference":null@})"},
      {"tool", R"({"tool_call_id":"tc1","progress_call_id":"pc1","name":"shell","arguments":{},)"
               R"("result":"ok","trace":null,"content_complete":"yes","reference":null@})"},
      {"tool", R"({"tool_call_id":"tc1","progress_call_id":"pc1","name":null,"arguments":{},)"
               R"("result":"ok","trace":null,"content_complete":true,"reference":null@})"},
      {"tool", R"({"tool_call_id":"tc1","progress_call_id":"pc1","name":"shell","arguments":{},)"
               R"("result":"ok","trace":null,"content_complete":true,)"
               R"("reference":{"bytes":1,"kind":"text","url":"/x"}@})"},
      // Escapes, other orders, repeated, missing and mistyped members.
      {"status", R"({"blocking_reason":null,"interrupt_requested":false,"phase":"running",)"
                 R"("run_id":"r\u0031 \"x\""@})"},
      {"status", R"({"blocking_reason":null,"interrupt_requested":false,)"
                 R"("phase":"gener\u0061ting","run_id":"r1"@})"},
      {"status", R"({"run_id":"r1","phase":"preparing","interrupt_requested":true,)"
                 R"("blocking_reason":null@})"},
      {"status", R"({"blocking_reason":null,"interrupt_requested":false,"phase":"generating"@})"},
      {"status", R"({"blocking_reason":null,"interrupt_requested":false,"phase":"generating",)"
                 R"("run_id":5@})"},
      {"status", R"({"blocking_reason":null,"interrupt_requested":false,"phase":"generating",)"
                 R"("run_id":"r1","run_id":null@})"},
      {"status", R"({"blocking_reason":null,"interrupt_requested":false,"phase":"compacting",)"
                 R"("run_id":"r1","compaction":7@})"},
      {"status", R"({"blocking_reason":null,"interrupt_requested":false,"phase":"generating",)"
                 R"("r\u0075n_id":"r1"@})"},
      {"status", R"([])"},
      {"tool_progress", R"({"progress":{"call_id":"c\u0031","intent":"","name":"sh\u0065ll",)"
                        R"("phase":"running","title":"Run \"tests\"\n","tool_call_id":"t\/1"@}@})"},
      {"tool_progress", R"({"progress":{"call_id":"c1","intent":"","name":"shell",)"
                        R"("phase":"run\u006eing","tool_call_id":null@}@})"},
      {"tool_progress", R"({"progress":{"call_id":"c1","intent":"","name":"",)"
                        R"("phase":"running","tool_call_id":null@}@})"},
      {"tool_progress", R"({"progress":{"call_id":"c1","intent":"","name":"shell",)"
                        R"("phase":"running","tool_call_id":7@}@})"},
      {"tool_progress", R"({"progress":{"call_id":"c1","intent":"","name":"shell",)"
                        R"("phase":"running","title":7,"tool_call_id":null@}@})"},
      {"tool_progress", R"({"progress":{"call_id":"c1","intent":"","name":"shell",)"
                        R"("phase":"running","tool_call_id":null,"call_id":"c2"@}@})"},
      {"tool_progress", R"({"progress":{"call_id":"c1","intent":"","name":"shell",)"
                        R"("phase":"running","tool_call_id":null,)"
                        R"("preview":null@}@})"},
      {"tool_progress", R"({"progress":{"call_id":"c1","intent":"","name":"shell",)"
                        R"("phase":"running","tool_call_id":null},"progress":null@})"},
      {"tool", R"({"tool_call_id":"tc1","progress_call_id":"p\u0063\n1","name":"sh\u0065ll",)"
               R"("arguments":{"cmd":"a\"b"},"result":"line\none","trace":null,)"
               R"("content_complete":true,"reference":null,"status":"d\u006fne",)"
               R"("title":"T \"1\""@})"},
      {"tool", R"({"status":"done","reference":null,"content_complete":true,"trace":null,)"
               R"("result":[1,"x"],"arguments":{"a":[true,null]},"name":"shell",)"
               R"("progress_call_id":"pc1","tool_call_id":"tc1"@})"},
      {"tool", R"({"tool_call_id":"tc1","progress_call_id":"pc1","name":"shell","arguments":{},)"
               R"("result":"ok","trace":null,"content_complete":true,"reference":null,)"
               R"("name":"other"@})"},
      {"tool", R"({"tool_call_id":"tc1","progress_call_id":"pc1","name":"shell","arguments":{},)"
               R"("result":"ok","trace":null,"content_complete":true,"reference":null,)"
               R"("status":5@})"},
      {"tool", R"({"tool_call_id":"tc1","progress_call_id":"pc1","name":"shell","arguments":{},)"
               R"("result":"ok","trace":null,"content_complete":true,"reference":null,)"
               R"("title":null,"status":null@})"},
      {"tool", R"({"tool_call_id":"tc1","progress_call_id":"","name":"shell","arguments":{},)"
               R"("result":"ok","trace":null,"content_complete":true,"reference":null@})"},
      {"tool", R"({"tool_call_id":"tc1","progress_call_id":"pc1","name":"shell","arguments":{},)"
               R"("result":"ok","content_complete":true,"reference":null@})"},
  };
  // Progress names and titles at their limits, counted in bytes and in
  // characters after the escapes are resolved.
  auto progressWith = [](std::string_view name, std::string_view title) {
    return fmt::format(R"({{"progress":{{"call_id":"c1","intent":"","name":"{}",)"
                       R"("phase":"running","title":"{}","tool_call_id":null@}}@}})",
                       name, title);
  };
  auto repeated = [](std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  for (const auto& [name, title] : std::vector<std::pair<std::string, std::string>>{
           {std::string(100, 'n'), "t"},
           {std::string(101, 'n'), "t"},
           {repeated("\\u0041", 100), "t"},
           {repeated("\\u0041", 101), "t"},
           {"shell", repeated("\u00e9", 160)},
           {"shell", repeated("\u00e9", 161)},
           {"shell", repeated("\\u00e9", 161)},
           {"shell", repeated("\U0001F600", 100)},
           {"shell", repeated("\U0001F600", 101)},
       }) {
    cases.push_back({"tool_progress", progressWith(name, title)});
  }
  // Each mark is replaced by the extra text, which is empty for the payload as given. A payload
  // must not use the character for anything else, as it would be replaced there too.
  auto variant = [](std::string_view data, std::string_view extra) {
    std::string out;
    for (char c : data) {
      if (c == '@') {
        out += extra;
      } else {
        out += c;
      }
    }
    return out;
  };
  // Events are compared through their encoding, and errors by message with a prefix that keeps
  // them apart from events. A difference in a member that the encoder leaves out would not show
  // here.
  auto outcome = [](const std::string& raw) -> std::string {
    Result<std::optional<StreamEvent>> got = decodeChatEvent(raw);
    if (!got.ok()) return "error: " + got.error().Message();
    if (!*got) return "(no event)";
    return *json::Encode(**got);
  };
  // The payload [] has no mark, so both variants are the same text and the case shows just that
  // the outcome is stable.
  for (const Case& c : cases) {
    const std::string written = variant(c.data, "");
    // The unknown member has no effect on the event. Its sole purpose is to make the one-pass
    // reading give up, so that the table produces the second outcome.
    const std::string other = variant(c.data, R"(,"zz_unknown":0)");
    EXPECT_EQ(outcome(event(c.type, written)), outcome(event(c.type, other))) << written;
  }
}

// An envelope read from its batch's parse must come out exactly as one
// decoded from its own text: the same record, or the same error, for the
// daemon's usual shapes and for every shape the one-pass reading leaves to
// the table.
TEST(EventEnvelopeValue, ReadsAsTheEnvelopeDecodedFromItsText) {
  // The unusual forms matter most: a sequence one past the largest int64, 1.0 in place of 1, a
  // repeated type, a key that differs in case and a key written with an escape. Each may be an
  // error or a value, and the two readings must agree on which.
  const char* kEnvelopes[] = {
      R"({"type":"text","sequence":7,"data":{"text":"a"}})",
      R"({"data":[1,2],"sequence":-3,"type":"tool"})",  // any order
      R"({"type":"reset","data":{"reason":"initial"}})",
      R"({"type":"reset","sequence":null,"data":null})",
      R"({"type":"te\u0078t","sequence":1,"data":{}})",  // an escaped type
      R"({"type":"","sequence":0,"data":0})",
      R"({"type":"text","sequence":9223372036854775807,"data":1})",
      R"({"type":"text","sequence":9223372036854775808,"data":1})",  // past int64
      R"({"type":"text","sequence":1.0,"data":1})",
      R"({"type":"text","sequence":"1","data":1})",
      R"({"type":null,"sequence":1,"data":1})",
      R"({"type":7,"sequence":1,"data":1})",
      R"({"sequence":1,"data":1})",                        // no type
      R"({"type":"text","sequence":1})",                   // no data
      R"({"type":"a","type":"b","sequence":1,"data":1})",  // repeated: the last wins
      R"({"type":"text","sequence":1,"data":1,"extra":true})",
      R"({"type":"text","Sequence":5,"data":1})",       // a case variant
      R"({"ty\u0070e":"text","sequence":1,"data":1})",  // an escaped key
      R"([1])",
  };
  for (const char* raw : kEnvelopes) {
    Result<sessionEventEnvelope> want = decodeEventEnvelope(raw);
    // The document is declared before the view and lives as long as it does, because the view's
    // data is a value of this parse. The envelope decoded from text holds its data as text
    // instead.
    Result<json::Document> doc = json::Parse(raw);
    ASSERT_TRUE(doc.ok()) << raw;
    sessionEventView got;
    Error err = decodeEventEnvelopeValue(doc->Root(), got);
    // Both readings must succeed or both fail. The test stops on a disagreement, since the lines
    // after it read the side that was expected.
    ASSERT_EQ(want.ok(), !err) << raw << ": " << (err ? err.Message() : want.error().Message());
    if (!want.ok()) {
      // For a refused envelope the message must match too, so a caller cannot tell which reading
      // refused it.
      EXPECT_EQ(err.Message(), want.error().Message()) << raw;
      continue;
    }
    EXPECT_EQ(got.Type, want->Type) << raw;
    EXPECT_EQ(got.Sequence, want->Sequence) << raw;
    ASSERT_TRUE(got.Data.present) << raw;
    // The data must be the same bytes as written, including number forms, because it is decoded
    // again later according to the event's type.
    EXPECT_EQ(got.Data.value.Raw(), want->Data.text) << raw;
  }
}

// The stream reads most live texts in one pass over the envelope in the
// daemon's order. Whatever it takes must come out as the general reading
// (the envelope, then the live text in place) makes it; everything else it
// must leave to that reading.
TEST(LiveTextEnvelope, InOrderReadingTakesOnlyWhatTheGeneralReadingGives) {
  // The flag records which reading handles an envelope and not whether it is valid. A false covers
  // valid shapes in another order as well as broken ones, and the event that comes out must not
  // depend on it.
  const struct {
    const char* raw;
    bool taken;  // by the in-order reading, at sequence 7
  } kCases[] = {
      {R"({"type":"text","sequence":7,"data":{"run_id":"r","message_id":"m","text":"hi"}})", true},
      {R"({"type":"thinking","sequence":7,"data":{"run_id":"r","message_id":"m",)"
       R"("text":"a\"b\n\u00e9","elapsed_ms":12}})",
       true},
      {R"({"type":"text","sequence":7,"data":{"run_id":"r","message_id":"m","text":"",)"
       R"("elapsed_ms":null}})",
       true},
      {R"({"type":"text","sequence":7,"data":{"run_id":"r","message_id":"m","text":"x",)"
       R"("elapsed_ms":-5}})",
       true},
      // Left to the general reading, which may still take them.
      {R"({"sequence":7,"type":"text","data":{"run_id":"r","message_id":"m","text":"x"}})", false},
      {R"({"type":"text","sequence":7,"data":{"message_id":"m","run_id":"r","text":"x"}})", false},
      {R"({"type":"te\u0078t","sequence":7,"data":{"run_id":"r","message_id":"m","text":"x"}})",
       false},
      {R"({"type":"text","sequence":7,"data":{"run_\u0069d":"r","message_id":"m","text":"x"}})",
       false},
      {R"({"type":"text","sequence":7,"data":{"run_id":"r","message_id":"m","text":"x",)"
       R"("other":1}})",
       false},
      // Refused by both.
      {R"({"type":"text","sequence":8,"data":{"run_id":"r","message_id":"m","text":"x"}})", false},
      {R"({"type":"text","sequence":7.0,"data":{"run_id":"r","message_id":"m","text":"x"}})",
       false},
      {R"({"type":"text","sequence":7,"data":{"run_id":"","message_id":"m","text":"x"}})", false},
      {R"({"type":"text","sequence":7,"data":{"run_id":"r","message_id":"","text":"x"}})", false},
      {R"({"type":"text","sequence":7,"data":{"run_id":"r","message_id":"m","text":7}})", false},
      {R"({"type":"text","sequence":7,"data":{"run_id":"r","message_id":"m","text":"x",)"
       R"("elapsed_ms":1.5}})",
       false},
      {R"({"type":"text","sequence":7,"data":{"run_id":"r","message_id":"m","text":"x",)"
       R"("elapsed_ms":99999999999999999999}})",
       false},
      {R"({"type":"text","sequence":7,"data":{"run_id":"r","message_id":"m"}})", false},
      {R"({"type":"text","sequence":7,"data":null})", false},
      {R"({"type":"status","sequence":7,"data":{"run_id":"r","message_id":"m","text":"x"}})",
       false},
  };
  // The reference reading: it takes the envelope's members in whatever order they come, then
  // requires sequence 7 as the in-order reading does. A type with no direct string view is not
  // taken, since the live text is read in place without resolving escapes in the type.
  auto general = [](json::Value root, liveTextView& out) {
    envelopeParts parts;
    if (!envelopeAsWritten(root, parts) || !parts.type.StringView()) return false;
    if (parts.sequence != std::optional<int64_t>(7)) return false;
    return liveTextInPlace(*parts.type.StringView(), parts.sequence, jsonView{parts.data, true},
                           out);
  };
  for (const auto& c : kCases) {
    Result<json::Document> doc = json::Parse(c.raw);
    ASSERT_TRUE(doc.ok()) << c.raw;
    // Three views of one parse, each filled by its own reading, so that no result can leak from
    // one to another.
    liveTextView inOrder, want, compact;
    const bool taken = liveTextEnvelopeInOrder(doc->Root(), 7, inOrder);
    EXPECT_EQ(taken, c.taken) << c.raw;
    // Every case is written without spaces: the reading of the bytes as
    // written takes the same ones.
    const bool compactTaken = liveTextCompact(doc->Root(), expectedSequence(7), compact);
    EXPECT_EQ(compactTaken, c.taken) << c.raw;
    // An envelope that was left alone has nothing to compare. The table above has already fixed
    // that it is left.
    if (!taken) continue;
    // The in-order reading must not take an envelope that the general reading refuses, and the
    // view filled here is the reference for the comparisons that follow.
    ASSERT_TRUE(general(doc->Root(), want)) << c.raw;
    StreamEvent a, b, d;
    fillLiveText(inOrder, a);
    fillLiveText(want, b);
    // The encoded events are compared and not the views, because what counts is the event that a
    // consumer receives after filling.
    EXPECT_EQ(*json::Encode(a), *json::Encode(b)) << c.raw;
    if (!compactTaken) continue;
    fillLiveText(compact, d);
    EXPECT_EQ(*json::Encode(d), *json::Encode(b)) << c.raw;
  }
  // A first sequence of 0 is not a live text's.
  Result<json::Document> zero = json::Parse(
      R"({"type":"text","sequence":0,"data":{"run_id":"r","message_id":"m","text":"x"}})");
  ASSERT_TRUE(zero.ok());
  liveTextView none;
  // The expected sequence is also 0, so the numbers agree and the refusal comes from the rule that
  // a live text's sequence is positive.
  EXPECT_FALSE(liveTextEnvelopeInOrder(zero->Root(), 0, none));
}

// The reading of a live text's bytes as the daemon writes them must never
// take more than the in-order reading: spaces anywhere, or digits that only
// begin the sequence's, leave the envelope to it.
TEST(LiveTextEnvelope, CompactReadingTakesOnlyTheBytesAsWritten) {
  // The closing brace is left off so that a case can add members before it: "}}" closes the data
  // and the envelope, while a case with a time first appends ,"elapsed_ms":3.
  const std::string data = R"({"run_id":"r","message_id":"m","text":"x")";
  // The in-order reading must take each of these, so a false in the last column marks a difference
  // in spacing and not a defect in the envelope. A space between the two final braces is still
  // taken; the other spaces listed are not.
  const struct {
    std::string raw;
    int64_t sequence;
    bool compact;  // taken by the compact reading; the in-order one takes all
  } kCases[] = {
      {R"({"type":"text","sequence":7,"data":)" + data + "}}", 7, true},
      {R"({"type":"thinking","sequence":1234567,"data":)" + data + R"(,"elapsed_ms":3}})", 1234567,
       true},
      {R"({"type":"text","sequence":10,"data":)" + data + "} }", 10, true},
      {R"({ "type":"text","sequence":7,"data":)" + data + "}}", 7, false},
      {R"({"type":"text", "sequence":7,"data":)" + data + "}}", 7, false},
      {R"({"type":"text","sequence":7 ,"data":)" + data + "}}", 7, false},
      {R"({"type":"text","sequence":7,"data": )" + data + "}}", 7, false},
      {R"({"type":"text","sequence":7,"data":{"run_id":"r" ,"message_id":"m","text":"x"}})", 7,
       false},
      {R"({"type":"text","sequence":7,"data":{"run_id":"r","message_id":"m", "text":"x"}})", 7,
       false},
      {R"({"type":"text","sequence":7,"data":)" + data + R"( ,"elapsed_ms":3}})", 7, false},
  };
  for (const auto& c : kCases) {
    Result<json::Document> doc = json::Parse(c.raw);
    ASSERT_TRUE(doc.ok()) << c.raw;
    liveTextView inOrder, compact;
    // Checked first, because it shows that the envelope is a usable live text. A refusal by the
    // compact reading then comes from the spacing alone.
    ASSERT_TRUE(liveTextEnvelopeInOrder(doc->Root(), c.sequence, inOrder)) << c.raw;
    EXPECT_EQ(liveTextCompact(doc->Root(), expectedSequence(c.sequence), compact), c.compact)
        << c.raw;
    // Where the compact reading stepped aside its view is not used, so just the taken cases are
    // filled and compared.
    if (!c.compact) continue;
    StreamEvent a, b;
    fillLiveText(inOrder, a);
    fillLiveText(compact, b);
    EXPECT_EQ(*json::Encode(a), *json::Encode(b)) << c.raw;
  }
  // A sequence whose digits begin, or are begun by, the expected ones.
  for (const auto& [written, expected] :
       {std::pair<int64_t, int64_t>{70, 7}, {7, 70}, {17, 1}, {1, 17}}) {
    const std::string raw =
        R"({"type":"text","sequence":)" + std::to_string(written) + R"(,"data":)" + data + "}}";
    Result<json::Document> doc = json::Parse(raw);
    ASSERT_TRUE(doc.ok()) << raw;
    liveTextView view;
    EXPECT_FALSE(liveTextCompact(doc->Root(), expectedSequence(expected), view)) << raw;
    envelopeParts parts;
    // The in-order envelope reading is given the same expected sequence and must also tell the
    // whole number from its beginning. Taking 70 for 7 would hide a gap in the stream.
    EXPECT_FALSE(envelopeInOrder(doc->Root(), expectedSequence(expected), parts)) << raw;
  }
}

// The expected sequence's text is the number's decimal form after any
// number of steps, across every carry.
TEST(ExpectedSequence, StepsKeepTheDecimalText) {
  // Each start puts a carry within the twelve steps: 8 passes 9 to 10, 95 passes 99 to 100, and
  // 999999990 reaches 1000000000 and grows by a digit on the tenth step. The last start arrives
  // exactly at the largest int64 on the twelfth.
  for (const int64_t start : {int64_t{1}, int64_t{8}, int64_t{95}, int64_t{998}, int64_t{999999990},
                              std::numeric_limits<int64_t>::max() - 12}) {
    expectedSequence s(start);
    // The loop has no condition of its own and leaves through the break, which comes before the
    // step and the increment. For the last start v is then the largest int64, and one more
    // increment would overflow.
    for (int64_t v = start;; ++v) {
      EXPECT_EQ(s.value(), v);
      EXPECT_EQ(s.text(), std::to_string(v));
      if (v - start == 12) break;
      s.step();
    }
  }
  expectedSequence s(5);
  // Setting goes from one digit to four, so the text must be rebuilt at its new length and not
  // just have its digits changed.
  s.set(1000);
  EXPECT_EQ(s.text(), "1000");
  // Nothing follows the largest sequence: a step leaves no text a number
  // could match, and does not overflow.
  s.set(std::numeric_limits<int64_t>::max());
  s.step();
  // The value stays at the maximum while the text is emptied. A comparison by text therefore fails
  // from here on, even for an envelope that repeats the largest sequence.
  EXPECT_EQ(s.value(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(s.text(), "");
}

// The stream reads most statuses in place and fills one reused event with
// each. Whatever it takes must come out as the general decoding makes it,
// into a fresh event or into the one it filled last (whose handler may have
// changed its status); everything else it must leave to that decoding.
TEST(StatusEnvelope, InPlaceReadingTakesOnlyWhatTheGeneralReadingGives) {
  // The order of members does not matter to this reading, and an escape in the run id is resolved.
  // An escape in the phase, a blocking reason, a compaction record or an unknown member sends the
  // status to the general decoding.
  const struct {
    const char* data;
    bool taken;
  } kCases[] = {
      {R"({"blocking_reason":null,"interrupt_requested":false,"phase":"generating",)"
       R"("run_id":"r1"})",
       true},
      {R"({"phase":"idle","run_id":null,"interrupt_requested":true,"blocking_reason":null,)"
       R"("compaction":null})",
       true},
      {R"({"blocking_reason":null,"interrupt_requested":false,"phase":"running",)"
       R"("run_id":"r\u0031 \"x\""})",
       true},
      {R"({"run_id":"r2","phase":"preparing","interrupt_requested":true,"blocking_reason":null})",
       true},
      // Left to the general decoding, which may still take them.
      {R"({"blocking_reason":{"code":"c","detail":"d"},"interrupt_requested":false,)"
       R"("phase":"generating","run_id":"r1"})",
       false},
      {R"({"blocking_reason":null,"interrupt_requested":false,"phase":"gener\u0061ting",)"
       R"("run_id":"r1"})",
       false},
      {R"({"blocking_reason":null,"interrupt_requested":false,"phase":"compacting",)"
       R"("run_id":"r1","compaction":{"phase":"summarizing"}})",
       false},
      {R"({"blocking_reason":null,"interrupt_requested":false,"phase":"generating",)"
       R"("run_id":"r1","zz_unknown":0})",
       false},
      // Refused by both.
      {R"({"blocking_reason":null,"interrupt_requested":false,"phase":"dreaming",)"
       R"("run_id":"r1"})",
       false},
      {R"({"blocking_reason":null,"interrupt_requested":0,"phase":"generating","run_id":"r1"})",
       false},
      {R"({"blocking_reason":null,"interrupt_requested":false,"phase":"generating",)"
       R"("run_id":"r1","run_id":null})",
       false},
      {R"({"blocking_reason":null,"interrupt_requested":false,"phase":"generating"})", false},
      {R"({"run_id":"r","message_id":"m","text":"x"})", false},
      {R"(null)", false},
  };
  // Declared outside the loop on purpose: it carries what the previous case and its simulated
  // handler left into the next fill.
  StreamEvent reused;
  for (const auto& c : kCases) {
    // The same payload is also sent as a text event. The reading has to check the type, since a
    // payload that looks like a status is not enough to make one.
    for (const std::string& raw : {event("status", c.data), event("text", c.data)}) {
      Result<json::Document> doc = json::Parse(raw);
      ASSERT_TRUE(doc.ok()) << raw;
      envelopeParts parts;
      // Each envelope here is in order and at sequence 7, so this step must succeed. A refusal
      // after it is then down to the status reading.
      ASSERT_TRUE(envelopeInOrder(doc->Root(), 7, parts)) << raw;
      statusView view;
      const bool taken = statusInPlace(parts, view);
      EXPECT_EQ(taken, c.taken && raw.starts_with(R"({"type":"status")")) << raw;
      if (!taken) continue;
      // The reference comes from the complete decoder working on the text, which shares neither
      // the view nor the reused event.
      const std::string want = *json::Encode(decoded(raw));
      StreamEvent fresh;
      fillStatus(view, fresh);
      EXPECT_EQ(*json::Encode(fresh), want) << raw;
      // The reused event is filled after a handler may have changed it, so the fill must write
      // each member it is answerable for, including the ones whose value is absent. A member
      // skipped because it is null would show the previous case's value here.
      fillStatus(view, reused);
      EXPECT_EQ(*json::Encode(reused), want) << raw;
      // What a handler may leave in the status for the next one.
      reused.Status->SetKernel().Jobs = 3;
      reused.Status->BlockingReason = "left by a handler";
      reused.Status->SetKernel().RunningJobs.emplace_back();
      reused.Status->Idle = !reused.Status->Idle;
    }
  }
  // Without a positive sequence an envelope is not a live status.
  const std::string unsequenced = event("status", kCases[0].data, "0");
  Result<json::Document> doc = json::Parse(unsequenced);
  ASSERT_TRUE(doc.ok());
  envelopeParts parts;
  // Read without an expected sequence, so that the envelope itself is accepted with its 0 and the
  // refusal comes from the status reading.
  ASSERT_TRUE(envelopeAsWritten(doc->Root(), parts));
  statusView view;
  EXPECT_FALSE(statusInPlace(parts, view));
}

// The stream reads most tool progress and tools in place and fills one
// reused event of each kind with them. Whatever it takes must come out as
// the general decoding makes it, into a fresh event or into the one it
// filled last, whatever a handler left in the members it writes;
// everything else it must leave to that decoding.
TEST(ProgressAndToolEnvelopes, InPlaceReadingTakesOnlyWhatTheGeneralReadingGives) {
  // The members follow "phase", so they start with a comma. One case uses the closing braces of
  // the format: it ends the progress record itself and opens a second object, which places an
  // unknown member beside the record and not in it.
  const auto progressWith = [](std::string_view members) {
    return fmt::format(R"({{"progress":{{"call_id":"c1","intent":"","name":"shell",)"
                       R"("phase":"running"{}}}}})",
                       members);
  };
  // Titles at their limits: 160 characters, 400 bytes.
  const auto repeated = [](std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  // The pairs sit on either side of the two title limits. 160 two-byte characters are 320 bytes
  // and pass, and 161 have one character too many. A hundred four-byte characters are exactly 400
  // bytes and pass; 101 are 404 bytes and fail, although that is far below 160 characters.
  const std::string e160 = repeated("\u00e9", 160), e161 = repeated("\u00e9", 161);
  const std::string g100 = repeated("\U0001F600", 100), g101 = repeated("\U0001F600", 101);
  // A false covers valid payloads that are left to the general decoding as well as broken ones.
  // Tools may contain escapes in their name, status and title and still be taken, while an escape
  // in a progress record's call id, name or title sends it on.
  const struct {
    std::string type, data;
    bool taken;
  } kCases[] = {
      {"tool_progress", progressWith(R"(,"title":"Run tests","tool_call_id":null)"), true},
      {"tool_progress",
       R"({"progress":{"tool_call_id":"t\/1","phase":"generating","name":"shell",)"
       R"("intent":"look","call_id":"c2"}})",
       true},
      {"tool_progress", progressWith(R"(,"title":null,"tool_call_id":"tc1")"), true},
      {"tool_progress",
       fmt::format(R"({{"progress":{{"call_id":"c1","intent":"","name":"{}","phase":"running",)"
                   R"("title":"{}","tool_call_id":null}}}})",
                   std::string(100, 'n'), g100),
       true},
      {"tool_progress", progressWith(R"(,"title":")" + e160 + R"(","tool_call_id":null)"), true},
      {"tool", toolData(""), true},
      {"tool", toolData(R"(,"status":"d\u006fne","title":"T \"1\"")"), true},
      {"tool", toolData(R"(,"status":null,"title":null)"), true},
      {"tool",
       R"({"status":"done","reference":null,"content_complete":true,"trace":{"changes":[]},)"
       R"("result":[1,"x"],"arguments":null,"name":"sh\u0065ll","progress_call_id":"p\n1",)"
       R"("tool_call_id":"tc1"})",
       true},
      {"tool", toolData(""), true},
      {"tool",
       R"({"tool_call_id":"tc1","progress_call_id":"pc1","name":"shell",)"
       R"("arguments":{"n":2,"cmd":"x"},"result":"line\none","trace":null,)"
       R"("content_complete":true,"reference":null})",
       true},
      {"tool",
       R"({"tool_call_id":"tc1","progress_call_id":"pc1","name":"shell",)"
       R"("arguments":{"cmd":"a","cmd":"b"},"result":"","trace":null,)"
       R"("content_complete":true,"reference":null})",
       true},
      {"tool",
       R"({"tool_call_id":"tc1","progress_call_id":"pc1","name":"shell",)"
       R"("arguments":{"c\u006dd":"x","n":{"deep":[1]}},"result":7,"trace":null,)"
       R"("content_complete":true,"reference":null})",
       true},
      // Left to the general decoding, which may still take them.
      {"tool_progress", progressWith(R"(,"title":"Run \"tests\"","tool_call_id":null)"), false},
      {"tool_progress",
       R"({"progress":{"call_id":"c\u0031","intent":"","name":"shell","phase":"running",)"
       R"("tool_call_id":null}})",
       false},
      {"tool_progress",
       R"({"progress":{"call_id":"c1","intent":"","name":"sh\u0065ll","phase":"running",)"
       R"("tool_call_id":null}})",
       false},
      {"tool_progress", progressWith(R"(,"tool_call_id":null,"preview":null)"), false},
      {"tool_progress", progressWith(R"(,"tool_call_id":null,"zz_unknown":0)"), false},
      {"tool_progress", progressWith(R"(,"tool_call_id":null},"zz_unknown":{)"), false},
      {"tool_progress", R"({"progress":null})", false},
      {"tool", toolData(R"(,"zz_unknown":0)"), false},
      {"tool",
       R"({"tool_call_id":"tc1","progress_call_id":"pc1","name":"shell","arguments":{},)"
       R"("result":"ok","trace":null,"content_complete":false,"reference":null})",
       false},
      // Refused by both.
      {"tool_progress", progressWith(R"(,"tool_call_id":7)"), false},
      {"tool_progress", progressWith(R"(,"title":")" + e161 + R"(","tool_call_id":null)"), false},
      {"tool_progress", progressWith(R"(,"title":")" + g101 + R"(","tool_call_id":null)"), false},
      {"tool_progress",
       fmt::format(R"({{"progress":{{"call_id":"c1","intent":"","name":"{}","phase":"running",)"
                   R"("tool_call_id":null}}}})",
                   std::string(101, 'n')),
       false},
      {"tool_progress",
       R"({"progress":{"call_id":"c1","intent":"","name":"shell","phase":"waiting",)"
       R"("tool_call_id":null}})",
       false},
      {"tool_progress",
       R"({"progress":{"call_id":"","intent":"","name":"shell","phase":"running",)"
       R"("tool_call_id":null}})",
       false},
      {"tool_progress", progressWith(R"(,"tool_call_id":")" + std::string(8200, 'x') + R"(")"),
       false},
      {"tool", toolData(R"(,"status":5)"), false},
      {"tool",
       R"({"tool_call_id":"","progress_call_id":"pc1","name":"shell","arguments":{},)"
       R"("result":"ok","trace":null,"content_complete":true,"reference":null})",
       false},
      {"tool",
       R"({"tool_call_id":"tc1","progress_call_id":"pc1","name":"shell","arguments":{},)"
       R"("result":"ok","content_complete":true,"reference":null})",
       false},
      {"tool",
       R"({"tool_call_id":"tc1","progress_call_id":"pc1","name":"shell","arguments":{},)"
       R"("result":"ok","trace":null,"content_complete":true,)"
       R"("reference":{"bytes":1,"kind":"text","url":"/x"}})",
       false},
  };
  // One event per kind, as each fill writes the members of its own kind. Sharing a single event
  // would leave a tool's members in a progress event.
  StreamEvent progressReused, toolReused;
  int n = 0;
  for (const auto& c : kCases) {
    const std::string raw = event(c.type, c.data);
    Result<json::Document> doc = json::Parse(raw);
    ASSERT_TRUE(doc.ok()) << raw;
    envelopeParts parts;
    ASSERT_TRUE(envelopeInOrder(doc->Root(), 7, parts)) << raw;
    progressView progress;
    toolView tool;
    // Each kind's reading takes only its own kind.
    const bool asProgress = progressInPlace(parts, raw.size(), progress);
    const bool asTool = toolInPlace(parts, tool);
    // Both readings are tried on each envelope, so a tool must be refused by the progress reading
    // and a progress record by the tool reading.
    EXPECT_EQ(asProgress, c.taken && c.type == "tool_progress") << raw;
    EXPECT_EQ(asTool, c.taken && c.type == "tool") << raw;
    // What neither reading took leaves the reused events as they were, so the leftovers of the
    // last taken case wait for the next one.
    if (!asProgress && !asTool) continue;
    const std::string want = *json::Encode(decoded(raw));
    StreamEvent fresh;
    // Picks the event that last held this kind. Its members still carry what the block at the end
    // of the loop left in them.
    StreamEvent& reused = asProgress ? progressReused : toolReused;
    // The fresh event shows that the fill sets what is needed, and the reused one that it removes
    // what is not. The two must encode alike, whatever came before.
    for (StreamEvent* ev : {&fresh, &reused}) {
      if (asProgress) {
        fillProgress(progress, *ev);
      } else {
        fillTool(tool, *ev);
      }
      EXPECT_EQ(*json::Encode(*ev), want) << raw;
    }
    // The arguments as values too, members that their kind does not show included.
    EXPECT_EQ(reused.ToolArgs, fresh.ToolArgs) << raw;
    // What a handler may leave in the members the next fill writes.
    ++n;
    // A code preview, a title and a tool call id are put in because a record can come without
    // them, so the next fill must overwrite or clear all three.
    if (reused.Progress) {
      reused.Progress->Code = ToolCodePreview{"left", 3};
      reused.Progress->Title = "left by a handler";
      reused.Progress->ToolCallID = "left";
      // On some rounds the record is removed altogether, so the next fill has to create one and
      // cannot count on finding it.
      if (n % 3 == 0) reused.Progress.reset();
    }
    if (asTool) {
      reused.ToolStatus = "left";
      reused.ToolTitle = "left";
      reused.ToolResult = "left";
      // Most tools in the table have a null trace, so the next fill must drop this one and not
      // just skip the member.
      reused.ToolTrace.emplace();
      // The arguments may be absent, as after a tool whose arguments are null, or empty; begin()
      // can be read in neither case.
      if (reused.ToolArgs && !reused.ToolArgs->empty()) {
        DynamicValue& left = reused.ToolArgs->begin()->second;
        if (n % 2 == 0) {
          // An array left where a string or number comes next: the fill must change the kind of
          // the value and not leave the old elements in it.
          left = *dynamicValue(std::string_view(R"(["left"])"));
        } else {
          // A scalar over which the next scalar is written in place.
          left.kind = DynamicValue::Kind::Bool;
          left.Bool = true;
          left.Text = "left";
        }
      }
      // Replaces the arguments with a map that has one foreign key. The next fill must remove
      // "zz", so it cannot simply write its own keys over the map it finds.
      if (n % 4 == 0) reused.ToolArgs.emplace()["zz"] = DynamicValue();
    }
    // The type is overwritten as well, since a fill that relied on the reused event already having
    // its type would pass without this.
    reused.Type = "left";
  }
}

}  // namespace
}  // namespace veltra::daemon
