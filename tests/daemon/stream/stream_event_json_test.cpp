// The JSON form of session events, as `sessions read --json` prints them:
// every member under its own name in declaration order, absent values as
// null, nested records in their own forms.
#include "daemon/stream/stream_event.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/json/codec.hpp"

namespace veltra::daemon {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// The compact form of an empty event, member by member.
const Members kEmpty = {
    {"Invalidation", "null"},
    {"Status", "null"},
    {"Kernel", "null"},
    {"Snapshot", "null"},
    {"ShellCommand", "null"},
    {"SideQuestion", "null"},
    {"Receipt", "null"},
    {"Usage", "null"},
    {"ToolTrace", "null"},
    {"Skill", "null"},
    {"Timestamp", "null"},
    {"ToolArgs", "null"},
    {"Progress", "null"},
    {"MessageID", R"("")"},
    {"EntryID", R"("")"},
    {"TurnType", R"("")"},
    {"Speaker", R"("")"},
    {"MailKind", R"("")"},
    {"SenderSessionID", R"("")"},
    {"OperationID", R"("")"},
    {"TurnID", R"("")"},
    {"Type", R"("")"},
    {"Text", R"("")"},
    {"Source", R"("")"},
    {"Origin", R"("")"},
    {"Summary", R"("")"},
    {"Strategy", R"("")"},
    {"ToolName", R"("")"},
    {"ToolResult", R"("")"},
    {"ToolStatus", R"("")"},
    {"ToolTitle", R"("")"},
    {"ProgressCallID", R"("")"},
    {"Reset", R"("")"},
    {"Code", R"("")"},
    {"Outcome", R"("")"},
    {"ReplacesLiveIDs", "[]"},
    {"Glances", "[]"},
    {"ShellCommands", "[]"},
    {"Images", "[]"},
    {"SubmissionIDs", "[]"},
    {"Position", "0"},
    {"Evicted", "0"},
    {"ElapsedMs", "0"},
    {"Seq", "0"},
    {"Sequence", "0"},
    {"Before", "0"},
    {"ReplacesAllLive", "false"},
    {"ElapsedObserved", "false"},
    {"More", "false"},
    {"Replayed", "false"},
    {"SnapshotOrigin", "false"},
    {"EndsIdleHistory", "false"},
};

// The compact form of an event whose members are those of the empty one
// except for the given ones (each given key must be a member).
std::string expected(const Members& changed) {
  // Walks kEmpty rather than the given list, so the member order is fixed here and the caller may
  // name its changes in any order. Values are pasted in as they are and must already be JSON text:
  // a string needs its own quotes, as in R"("reset")".
  std::string out = "{";
  // Counts the changes that found their member. A misspelled key would otherwise vanish silently
  // and leave the expected text looking plausible; with one change and no match the count is 0
  // against 1, and the check below fails.
  size_t used = 0;
  for (const auto& [key, empty] : kEmpty) {
    std::string value = empty;
    for (const auto& [k, v] : changed) {
      if (k == key) {
        value = v;
        ++used;
      }
    }
    // At the first member the text is just "{", of size 1, so no comma is written before it.
    if (out.size() > 1) out += ',';
    out += '"' + key + "\":" + value;
  }
  EXPECT_EQ(used, changed.size()) << "a changed key is not a member";
  return out + "}";
}

// Sets the kind and the text only; callers fill Array or Object themselves. For a Number the text
// is the literal to be written, which is how "1.50" keeps its trailing zero.
DynamicValue dynamic(DynamicValue::Kind kind, std::string text = "") {
  DynamicValue v;
  v.kind = kind;
  v.Text = std::move(text);
  return v;
}

// Sets some fields and leaves the others at their defaults, so the expected text covers both:
// "fast" comes out false and "activity_at" null. Some members are renamed on output, such as Title
// to "name", while Pinned keeps its own name.
Session snapshotSession() {
  Session s;
  s.ID = "s1";
  s.Title = "notes";
  s.Workspace = "/w";
  s.Model = "m1";
  s.Effort = "high";
  s.RootID = "s1";
  s.Pinned = true;
  s.Status.Phase = "idle";
  s.Status.Idle = true;
  return s;
}

// Fills a nested session, a single optional record and a list in one event. Before and Sequence
// get different numbers, 12 and 3, so that swapping the two members would show.
StreamEvent resetWithSnapshot() {
  StreamEvent e;
  e.Type = "reset";
  e.Reset = "initial";
  e.Snapshot = snapshotSession();
  protocol::SideQuestion q;
  q.ID = "q1";
  q.Question = "why?";
  q.Status = "pending";
  q.AskedAt = 7;
  e.SideQuestion = q;
  protocol::ShellCommand c;
  c.ID = "c1";
  c.Command = "ls";
  c.Status = "running";
  e.ShellCommands = {c};
  e.Before = 12;
  e.More = true;
  e.Sequence = 3;
  e.SnapshotOrigin = true;
  return e;
}

// Covers generic argument values next to a typed nested record. The trace gets one activity and no
// change, so its "changes" must still be written, as an empty list.
StreamEvent toolEvent() {
  StreamEvent e;
  e.Type = "tool";
  e.ToolName = "shell";
  e.ToolStatus = "completed";
  e.ToolTitle = "List <files> & more";
  e.ToolResult = "done";
  e.ProgressCallID = "p1";
  ToolTrace trace;
  ToolActivity a;
  a.Kind = "run";
  a.Target = "ls";
  trace.Activities = {a};
  e.ToolTrace = trace;
  DynamicValue cmd = dynamic(DynamicValue::Kind::String, "ls");
  DynamicValue limit = dynamic(DynamicValue::Kind::Number, "1.50");
  DynamicValue flags = dynamic(DynamicValue::Kind::Array);
  // A default-constructed value stands for null, so this array is expected as [null].
  flags.Array.emplace_back();
  // The keys are given as z, a, m, but std::map holds them sorted, so the output order is a, m, z.
  e.ToolArgs = std::map<std::string, DynamicValue>{{"z", cmd}, {"a", limit}, {"m", flags}};
  // Too large for 32 bits, so the expected text also shows that the number is neither narrowed nor
  // written with an exponent.
  e.Timestamp = 1700000000000;
  e.Replayed = true;
  return e;
}

// Two submission ids exercise the separator inside a list. Sequence is set while the similarly
// named Seq stays 0, so a mix-up of the two would fail the comparison.
StreamEvent turnCompleted() {
  StreamEvent e;
  e.Type = "turn_completed";
  e.TurnID = "run-1";
  e.Outcome = "failed";
  e.SubmissionIDs = {"in-1", "in-2"};
  e.Sequence = 9;
  return e;
}

// The receipt leaves several optional fields unset, and the expected text shows them as null
// rather than missing. Its members are also written in alphabetical order, "acceptance_order"
// first, not in the order of the assignments here.
StreamEvent membership() {
  StreamEvent e;
  e.Type = "turn_membership";
  e.TurnID = "run-1";
  e.OperationID = "in-1";
  InputReceipt r;
  r.Admission = "accepted";
  r.HTTPStatus = 202;
  r.ID = "in-1";
  r.Kind = "message";
  r.SessionID = "s1";
  r.AcceptanceOrder = 4;
  e.Receipt = r;
  e.SubmissionIDs = {"in-1"};
  return e;
}

// Mixes two conventions for absent values in one record: usage fields that are not set disappear
// from the output, while the absent Estimated inside the size is written as null.
StreamEvent usageEvent() {
  StreamEvent e;
  e.Type = "usage";
  Usage u;
  u.PromptTokens = 10;
  u.ElapsedMs = 2.5;
  u.Model = "m1";
  u.Spent = Cost{.Basis = "list", .Usd = 0.25};
  // A step without a cached count is written as {"at":5}: the missing count is left out and the
  // step itself stays.
  u.CacheFade = {CacheStep{.Cached = std::nullopt, .At = 5}};
  u.Size = daemon::Size{.Tokens = 900,
                        .Measured = MeasuredSize{.Tokens = 900, .Counted = true},
                        .Estimated = std::nullopt};
  e.Usage = u;
  e.EndsIdleHistory = true;
  return e;
}

// Only URL and Settings are set on the invalidation, so its other flags must be written as false.
// The glance row likewise leaves Badge and Detail unset, and they appear as empty strings.
StreamEvent invalidateAndGlances() {
  StreamEvent e;
  e.Type = "invalidate";
  e.Invalidation = ResourceInvalidation{.URL = "/settings", .Settings = true};
  PageGlance g;
  g.Title = "CI";
  g.URL = "/x/ci";
  g.Rows.emplace_back();
  g.Rows.back().ID = "r1";
  g.Rows.back().Text = "green";
  g.Rows.back().Tone = "info";
  e.Glances = {g};
  e.Images = {ImageMetadata{.MimeType = "image/png", .Width = 2, .Height = 3, .Bytes = 40}};
  return e;
}

TEST(StreamEventJSON, EmptyEventWritesEveryMemberInOrder) {
  EXPECT_EQ(*json::Encode(StreamEvent{}), expected({}));
}

TEST(StreamEventJSON, FilledEventsWriteTheirNestedRecordsInTheirOwnForms) {
  struct Case {
    const char* name;
    StreamEvent event;
    Members changed;
  };
  // Each case lists just the members that differ from an empty event. The comparison is still on
  // the whole text, so a member that changes unexpectedly fails its case as well.
  const std::vector<Case> cases = {
      {"reset with snapshot",
       resetWithSnapshot(),
       {{"Snapshot",
         R"({"id":"s1","name":"notes","activity_at":null,"workspace":"/w","model":"m1",)"
         R"("effort":"high","fast":false,"provider_profile":"","family_revision":"",)"
         R"("parent_id":null,"root_id":"s1","depth":0,"closed":false,"Pinned":true,)"
         R"("Archived":false,"Opens":0,"Status":{"BlockingReason":"","Compaction":null,)"
         R"("Phase":"idle","RunID":null,"KernelJobs":null,"KernelBuild":null,)"
         R"("KernelInstanceID":null,"KernelLink":"","KernelStep":"","RunningJobs":[],)"
         R"("InputOrder":0,"Running":false,"Idle":true,"KernelStale":false}})"},
        {"SideQuestion",
         R"({"answer":null,"asked_at":7,"continuation_session_id":null,"dismissed":false,)"
         R"("error":null,"id":"q1","question":"why?","status":"pending"})"},
        {"Type", R"("reset")"},
        {"Reset", R"("initial")"},
        {"ShellCommands",
         R"([{"command":"ls","delivery":"","error":null,"exit_code":null,"history_seq":null,)"
         R"("id":"c1","model_text_bytes":0,"output":"","output_bytes":0,"status":"running",)"
         R"("truncated":false}])"},
        {"Sequence", "3"},
        {"Before", "12"},
        {"More", "true"},
        {"SnapshotOrigin", "true"}}},
      // Arguments keep their number texts and are written in key order; the
      // writer's escapes apply to every string.
      {"tool",
       toolEvent(),
       {{"ToolTrace", R"({"activities":[{"kind":"run","target":"ls"}],"changes":[]})"},
        {"Timestamp", "1700000000000"},
        {"ToolArgs", R"({"a":1.50,"m":[null],"z":"ls"})"},
        {"Type", R"("tool")"},
        {"ToolName", R"("shell")"},
        {"ToolResult", R"("done")"},
        {"ToolStatus", R"("completed")"},
        {"ToolTitle", R"("List \u003cfiles\u003e \u0026 more")"},
        {"ProgressCallID", R"("p1")"},
        {"Replayed", "true"}}},
      {"turn_completed",
       turnCompleted(),
       {{"TurnID", R"("run-1")"},
        {"Type", R"("turn_completed")"},
        {"Outcome", R"("failed")"},
        {"SubmissionIDs", R"(["in-1","in-2"])"},
        {"Sequence", "9"}}},
      // The receipt has the wire input's members and form.
      {"turn_membership",
       membership(),
       {{"Receipt", R"({"acceptance_order":4,"accepted_at":null,"admission":"accepted",)"
                    R"("blocking_reason":null,"client_id":null,"delivery":null,"http_status":202,)"
                    R"("id":"in-1","kind":"message","problem":null,"session_id":"s1",)"
                    R"("transcript_position":null,"turn":null})"},
        {"OperationID", R"("in-1")"},
        {"TurnID", R"("run-1")"},
        {"Type", R"("turn_membership")"},
        {"SubmissionIDs", R"(["in-1"])"}}},
      // Usage leaves out what is absent or empty; the size records keep
      // their member names.
      {"usage",
       usageEvent(),
       {{"Usage",
         R"({"promptTokens":10,"elapsedMs":2.5,"spent":{"basis":"list","usd":0.25},)"
         R"("size":{"Tokens":900,"Measured":{"Tokens":900,"Counted":true},"Estimated":null},)"
         R"("model":"m1","cacheFade":[{"at":5}]})"},
        {"Type", R"("usage")"},
        {"EndsIdleHistory", "true"}}},
      {"invalidate, glances and images",
       invalidateAndGlances(),
       {{"Invalidation", R"({"URL":"/settings","Session":false,"Settings":true,"Catalog":false,)"
                         R"("Context":false,"Extension":false})"},
        {"Type", R"("invalidate")"},
        {"Glances", R"([{"Title":"CI","Rows":[{"ID":"r1","Text":"green","Badge":"","Detail":"",)"
                    R"("Tone":"info"}],"URL":"/x/ci"}])"},
        {"Images", R"([{"mime_type":"image/png","width":2,"height":3,"bytes":40}])"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = json::Encode(c.event);
    // Must be an assertion that stops the test, since the next line dereferences the result. The
    // text of a failed encoding does not exist.
    ASSERT_TRUE(out.ok()) << out.error().Message();
    EXPECT_EQ(*out, expected(c.changed));
  }
}

// The indented form (what the command line prints) indents the generic
// argument values like every other member.
TEST(StreamEventJSON, IndentedFormIndentsNestedArguments) {
  StreamEvent e;
  DynamicValue inner = dynamic(DynamicValue::Kind::Object);
  // The number is given as text and must come out as "-0.0", with its sign and its decimal place.
  inner.Object["n"] = dynamic(DynamicValue::Kind::Number, "-0.0");
  e.ToolArgs = std::map<std::string, DynamicValue>{{"o", inner}};
  auto out = json::Encode(e, 2);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  // With a width of 2 the event's members sit at two spaces, the argument "o" at four and its
  // member "n" at six, so each nesting level adds one step, generic values included.
  EXPECT_NE(out->find("  \"ToolArgs\": {\n    \"o\": {\n      \"n\": -0.0\n    }\n  },\n"),
            std::string::npos)
      << *out;
  // The two ends pin the frame around the members: the first follows the opening brace on a new
  // line, and the last has no comma after it.
  EXPECT_TRUE(out->starts_with("{\n  \"Invalidation\": null,\n")) << *out;
  EXPECT_TRUE(out->ends_with("  \"EndsIdleHistory\": false\n}")) << *out;
}

// An argument whose number text is not a number fails the encoding rather
// than writing broken JSON.
TEST(StreamEventJSON, InvalidArgumentNumberFailsTheEncoding) {
  // The texts fail in different ways: nothing at all, letters, a second decimal point and a
  // doubled sign. "1.2.3" starts with a valid number, so a check that stopped after the first
  // number it could read would let it through.
  for (const char* text : {"", "abc", "1.2.3", "--1"}) {
    SCOPED_TRACE(text);
    StreamEvent e;
    e.ToolArgs =
        std::map<std::string, DynamicValue>{{"x", dynamic(DynamicValue::Kind::Number, text)}};
    EXPECT_FALSE(json::Encode(e).ok());
  }
}

}  // namespace
}  // namespace veltra::daemon
