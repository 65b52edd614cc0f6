// History entries into stream events: the parts, the entry kinds, tool calls
// paired with their results, and the refusals that end a conversion; and the
// replacement of a reference part by the content fetched for it.
#include "daemon/stream/detail/history.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/rpc/errors.hpp"
#include "platform/json/codec.hpp"

namespace veltra::daemon {
namespace {

// The tests tell refusals apart by the field name a responseFieldError carries, not by message
// wording. A null error and an error of another type come back as parenthesised text that equals
// no expected field, so a missing or different failure shows up as a readable mismatch.
std::string fieldOf(const Error& err) {
  if (!err) return "(no error)";
  const auto* f = As<responseFieldError>(err);
  return f ? f->field : "(not a field error: " + err.Message() + ")";
}

// Checks ok() before it reads error(), so a conversion that unexpectedly succeeds compares as "(no
// error)" in the same EXPECT_EQ.
template <typename T>
std::string fieldOf(const Result<T>& r) {
  return r.ok() ? "(no error)" : fieldOf(r.error());
}

// One wire entry; content is a JSON array of parts, members more JSON members.
protocol::HistoryEntry wireEntry(std::string_view id, int64_t position, std::string_view kind,
                                 std::string_view content, std::string_view members = "") {
  // Doubled braces are fmt escapes for literal ones. members is spliced in raw after "phase":null,
  // so it must be empty or start with a comma. It may repeat a member that the body already sets
  // to null: tool("tc1") puts a second "tool" after "tool":null, and the tests rely on the later
  // value taking effect.
  const std::string body = fmt::format(
      R"({{"id":"{}","position":{},"kind":"{}","content":{},"content_complete":true,)"
      R"("created_at":null,"input_id":null,"tool":null,"turn_id":null,"checkpoint_id":null,)"
      R"("phase":null{}}})",
      id, position, kind, content, members);
  protocol::HistoryEntry e;
  // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal form.
  // A body that does not decode fails the test, and the entry is still returned.
  Error err = json::Decode(body, e, {json::DecodeMode::Plain});
  EXPECT_FALSE(err) << err.Message() << "\n" << body;
  return e;
}

// Runs the decoding step that precedes every conversion here, consuming the wire entries. If it
// fails, the test is marked failed and the caller gets an empty list, which one() has to check
// for.
std::vector<historyEntry> entries(std::vector<protocol::HistoryEntry> wire) {
  Result<std::vector<historyEntry>> got = decodeHistoryEntries(std::move(wire));
  EXPECT_TRUE(got.ok()) << got.error().Message();
  return got.ok() ? *got : std::vector<historyEntry>{};
}

// Converts one entry through historyEntryEvent alone, so no call is paired with a result as
// historyEvents would do. The empty check matters because front() on an empty vector is undefined.
Result<StreamEvent> one(protocol::HistoryEntry wire) {
  std::vector<historyEntry> e = entries({std::move(wire)});
  if (e.empty()) return New("no entry");
  return historyEntryEvent(e.front());
}

// callID is quoted here, but progressID is inserted as raw JSON: the default gives a JSON null,
// and a string must bring its own quotes, as in R"("pc1")". title is a fragment of further members
// and starts with its own comma.
std::string tool(std::string_view callID, std::string_view progressID = "null",
                 std::string_view title = "") {
  return fmt::format(
      R"(,"tool":{{"name":"shell","status":"ok","tool_call_id":"{}","progress_call_id":{}{}}})",
      callID, progressID, title);
}

// The text ends in a space so that its place in a joined result can be read off: "call " and
// "output" give "call output".
constexpr std::string_view kCallParts =
    R"([{"kind":"json","field":"arguments","value":{"cmd":"ls"}},{"kind":"text","text":"call "}])";

TEST(HistoryEvents, PairsEachToolCallWithItsResult) {
  std::vector<historyEntry> run = entries({
      wireEntry("u1", 1, "user", R"([{"kind":"text","text":"list files"}])"),
      wireEntry("c1", 2, "tool_call", kCallParts, tool("tc1")),
      wireEntry(
          "r1", 3, "tool_result",
          R"([{"kind":"json","field":"result","value":{"ok":true}},{"kind":"text","text":"result"}])",
          tool("tc1", R"("pc1")", R"(,"title":"Listing")")),
  });
  Result<std::vector<StreamEvent>> got = historyEvents(run);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // Three entries give two events: the call adds none of its own and only feeds the result's
  // event. The check is fatal because both elements are indexed below.
  ASSERT_EQ(got->size(), 2u);
  const StreamEvent& user = (*got)[0];
  EXPECT_EQ(user.Type, "user");
  EXPECT_EQ(user.Source, "chat");
  EXPECT_TRUE(user.Replayed);

  const StreamEvent& t = (*got)[1];
  EXPECT_EQ(t.Type, "tool");
  EXPECT_TRUE(t.Replayed);
  // The merged event takes its identity from the result, "r1" at position 3, and not from the
  // call, "c1" at position 2.
  EXPECT_EQ(t.EntryID, "r1");
  EXPECT_EQ(t.Position, 3);
  ASSERT_TRUE(t.ToolArgs);  // from the call
  EXPECT_EQ(t.ToolArgs->at("cmd").Text, "ls");
  EXPECT_EQ(t.ToolResult, R"({"ok":true})");  // from the result's "result" part
  // Both entries also carry text parts, "call " and "result". With a "result" part present they
  // reach neither ToolResult nor Text.
  EXPECT_EQ(t.Text, "");
  EXPECT_EQ(t.ProgressCallID, "pc1");
  EXPECT_EQ(t.ToolTitle, "Listing");
  EXPECT_EQ(t.ToolName, "shell");
  EXPECT_EQ(t.ToolStatus, "ok");
}

// Covers the fallback when no part has the field "result": the text parts of the call and of its
// result are joined in entry order and become the tool's result.
TEST(HistoryEvents, ResultWithoutResultPartTakesTheJoinedText) {
  Result<std::vector<StreamEvent>> got = historyEvents(entries({
      wireEntry("c1", 2, "tool_call", kCallParts, tool("tc1")),
      wireEntry("r1", 3, "tool_result", R"([{"kind":"text","text":"output"}])", tool("tc1")),
  }));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  // The call's text comes first, then the result's.
  EXPECT_EQ((*got)[0].ToolResult, "call output");
  // The joined text moves to ToolResult and does not stay in Text as well, so a reader of the
  // event meets it once.
  EXPECT_EQ((*got)[0].Text, "");
  // Without a progress call identifier the tool call's stands in.
  EXPECT_EQ((*got)[0].ProgressCallID, "tc1");
}

// No earlier entry carries "tc9", so there is nothing to take arguments from and ToolArgs stays
// unset, yet the result is still converted. A JSON string result arrives without its quotes,
// whereas an object result keeps its JSON text.
TEST(HistoryEvents, ResultWhoseCallWasNeverSeenStandsAlone) {
  Result<std::vector<StreamEvent>> got = historyEvents(entries({
      wireEntry("r1", 3, "tool_result", R"([{"kind":"json","field":"result","value":"done"}])",
                tool("tc9")),
  }));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].ToolResult, "done");
  EXPECT_FALSE((*got)[0].ToolArgs);
}

// The first entry converts without trouble by itself, but the returned Result holds the error of
// the second one instead of a shortened list.
TEST(HistoryEvents, TheFirstFailingEntryEndsTheConversion) {
  Result<std::vector<StreamEvent>> got = historyEvents(entries({
      wireEntry("u1", 1, "user", "[]"),
      wireEntry("x", 2, "mystery", "[]"),
  }));
  EXPECT_EQ(fieldOf(got), "history entry kind");
}

TEST(HistoryEntryEvent, KindsAndParts) {
  // A tool call without a tool object yields nothing, and no error.
  Result<StreamEvent> call = one(wireEntry("c1", 2, "tool_call", "[]"));
  // An entry that has nothing to show is reported as success with an empty Type, so a caller has
  // to look at Type as well as ok().
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->Type, "");

  // A continuation gets through with an empty id and position 0, both of which are refused for a
  // user entry in the Refusals test.
  Result<StreamEvent> cont = one(wireEntry("", 0, "continuation", "[]"));
  ASSERT_TRUE(cont.ok());
  EXPECT_EQ(cont->Type, "");

  // An assistant entry without parts still yields a message event, with empty text and the default
  // speaker.
  Result<StreamEvent> empty = one(wireEntry("a1", 5, "assistant", "[]"));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Type, "message");
  EXPECT_EQ(empty->Text, "");
  EXPECT_EQ(empty->Speaker, "veltra");

  // The mail member wins over a "speaker" part: sender_label gives "Planner" and the part's
  // "ignored" is dropped. A null sender_session_id becomes an empty string.
  Result<StreamEvent> mail = one(wireEntry(
      "a2", 6, "assistant", R"([{"kind":"json","field":"speaker","value":"ignored"}])",
      R"(,"mail":{"answer":false,"external":false,"kind":"ask","mail_id":"m","sender_label":"Planner","sender_session_id":null})"));
  ASSERT_TRUE(mail.ok());
  EXPECT_EQ(mail->Speaker, "Planner");
  EXPECT_EQ(mail->MailKind, "ask");
  EXPECT_EQ(mail->SenderSessionID, "");

  // Without a mail member the "speaker" part does name the speaker, here on a note.
  Result<StreamEvent> spoken =
      one(wireEntry("n1", 7, "note",
                    R"([{"kind":"json","field":"speaker","value":"Ops"},)"
                    R"({"kind":"json","field":"origin","value":"cron"}])"));
  ASSERT_TRUE(spoken.ok());
  EXPECT_EQ(spoken->Type, "note");
  EXPECT_EQ(spoken->Speaker, "Ops");
  EXPECT_EQ(spoken->Origin, "cron");

  // Source is derived from turn_type, and several names differ: "agent" becomes "mail" and
  // "scheduled" becomes "job". An unknown value such as "other" falls back to "chat", while
  // TurnType keeps the wire value unchanged.
  for (const auto& [turnType, source] :
       std::vector<std::pair<std::string, std::string>>{{"agent", "mail"},
                                                        {"event", "event"},
                                                        {"webhook", "webhook"},
                                                        {"continue", "continue"},
                                                        {"scheduled", "job"},
                                                        {"chat", "chat"},
                                                        {"other", "chat"}}) {
    Result<StreamEvent> user =
        one(wireEntry("u", 1, "user", "[]", fmt::format(R"(,"turn_type":"{}")", turnType)));
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(user->Source, source) << turnType;
    EXPECT_EQ(user->TurnType, turnType);
  }
  Result<StreamEvent> plain = one(wireEntry("u", 1, "user", "[]"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->Source, "chat");

  // The duration comes from the entry's own member, not from a part: 1200 there gives ElapsedMs
  // 1200 and sets ElapsedObserved.
  Result<StreamEvent> thinking = one(wireEntry(
      "t", 2, "thinking", R"([{"kind":"text","text":"hmm"}])", R"(,"thinking_duration_ms":1200)"));
  ASSERT_TRUE(thinking.ok());
  EXPECT_EQ(thinking->ElapsedMs, 1200);
  EXPECT_TRUE(thinking->ElapsedObserved);

  // The compaction fields are read leniently. The number 12 is taken, while 7 for a strategy and
  // "x" for elapsed_ms have the wrong JSON type and leave the defaults. A note's origin or speaker
  // of the wrong type is refused instead.
  Result<StreamEvent> compaction = one(wireEntry(
      "k", 3, "compaction",
      R"([{"kind":"text","text":"sum"},{"kind":"json","field":"evicted_entries","value":12},)"
      R"({"kind":"json","field":"strategy","value":7},{"kind":"json","field":"elapsed_ms","value":"x"}])"));
  ASSERT_TRUE(compaction.ok()) << compaction.error().Message();
  EXPECT_EQ(compaction->Type, "compacted");
  EXPECT_EQ(compaction->Summary, "sum");
  EXPECT_EQ(compaction->Evicted, 12);
  EXPECT_EQ(compaction->Strategy, "");  // a strategy that does not decode is ignored
  EXPECT_EQ(compaction->ElapsedMs, 0);

  Result<StreamEvent> fitted = one(wireEntry("f", 4, "image_fit", "[]"));
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->Type, "note");

  // The reference to "image-0" is still unexpanded and does not stop the conversion, whereas an
  // unexpanded reference to "text" does.
  Result<StreamEvent> pictured = one(wireEntry(
      "i", 5, "user",
      R"([{"kind":"image","image":{"mime_type":"image/png","width":3,"height":4,"original_bytes":99}},)"
      R"({"kind":"image"},{"kind":"reference","reference":{"bytes":9,"field":"image-0","url":"/x"}},)"
      R"({"kind":"json","field":"skill","value":{"name":"deploy","scope":"user","source":"s"}},)"
      R"({"kind":"json","field":"skill","value":{"name":""}}])",
      R"(,"created_at":"2024-05-01T12:00:00.5Z","turn_id":"r","input_id":"in")"));
  ASSERT_TRUE(pictured.ok()) << pictured.error().Message();
  ASSERT_EQ(pictured->Images.size(), 1u);  // an image part without image is ignored
  EXPECT_EQ(pictured->Images[0].MimeType, "image/png");
  EXPECT_EQ(pictured->Images[0].Bytes, 99);
  // The second skill part has no name and is ignored.
  EXPECT_EQ(pictured->Skill, (SkillLoad{"deploy", "user", "s"}));
  // The timestamp is in milliseconds since the Unix epoch: noon UTC that day is 1714564800
  // seconds, and the half second adds 500.
  EXPECT_EQ(pictured->Timestamp, std::optional<int64_t>(1714564800500));
  EXPECT_EQ(pictured->TurnID, "r");
  EXPECT_EQ(pictured->OperationID, "in");
}

// history_seq is 8, and it has to equal the position of the entry that carries the command. The
// same document is therefore accepted at position 8 and refused at position 7.
constexpr std::string_view kShellCommandAt8 =
    R"({"command":"ls","delivery":"model","error":null,"exit_code":0,"history_seq":8,)"
    R"("id":"sc1","model_text_bytes":0,"output":"","output_bytes":0,"status":"completed",)"
    R"("truncated":false})";

TEST(HistoryEntryEvent, Refusals) {
  struct Case {
    std::string name;
    protocol::HistoryEntry wire;
    std::string field;
  };
  // The entries are built with the table, so each must pass wire decoding; the refusal under test
  // comes later, from the conversion. Even the unknown part kind "audio" gets through
  // decodeHistoryEntries and is refused only by historyEntryEvent.
  const std::vector<Case> cases = {
      {"empty id", wireEntry("", 1, "user", "[]"), "history entry"},
      {"position 0", wireEntry("u", 0, "user", "[]"), "history entry"},
      {"tool result without tool", wireEntry("r", 3, "tool_result", "[]"), "history tool"},
      {"unresolved text reference",
       wireEntry("a", 1, "assistant",
                 R"([{"kind":"reference","reference":{"bytes":3,"field":"text","url":"/x"}}])"),
       "unresolved history content"},
      {"unknown part kind", wireEntry("a", 1, "assistant", R"([{"kind":"audio"}])"),
       "history content kind"},
      {"origin not a string",
       wireEntry("n", 1, "note", R"([{"kind":"json","field":"origin","value":3}])"),
       "history origin"},
      {"speaker not a string",
       wireEntry("n", 1, "note", R"([{"kind":"json","field":"speaker","value":null}])"),
       "history speaker"},
      {"shell command that does not decode",
       wireEntry("s", 8, "shell_command",
                 R"([{"kind":"json","field":"shell_command","value":[]}])"),
       "history shell command"},
      {"shell command that breaks its rules",
       wireEntry("s", 8, "shell_command",
                 R"([{"kind":"json","field":"shell_command","value":{"command":"","delivery":"m",)"
                 R"("error":null,"exit_code":null,"history_seq":8,"id":"x","model_text_bytes":0,)"
                 R"("output":"","output_bytes":0,"status":"completed","truncated":false}}])"),
       "shell command"},
      {"shell command of another position",
       wireEntry("s", 7, "shell_command",
                 fmt::format(R"([{{"kind":"json","field":"shell_command","value":{}}}])",
                             kShellCommandAt8)),
       "history shell command identity"},
      {"shell command entry without a command", wireEntry("s", 8, "shell_command", "[]"),
       "history shell command identity"},
      {"unknown entry kind", wireEntry("x", 1, "mystery", "[]"), "history entry kind"},
  };
  for (const Case& c : cases) EXPECT_EQ(fieldOf(one(c.wire)), c.field) << c.name;

  // Parts that are absent (not merely empty) are refused.
  historyEntry absent{wireEntry("a", 1, "assistant", "[]"), std::nullopt};
  // The entry is put together by hand because content "[]" decodes to a list that is present but
  // empty, which is accepted. Only nullopt stands for absent parts.
  EXPECT_EQ(fieldOf(historyEntryEvent(absent)), "history entry");

  // The counterpart of the refusal at position 7: only the position differs, so that refusal rests
  // on the mismatch and not on the command itself.
  Result<StreamEvent> shell = one(wireEntry(
      "s", 8, "shell_command",
      fmt::format(R"([{{"kind":"json","field":"shell_command","value":{}}}])", kShellCommandAt8)));
  ASSERT_TRUE(shell.ok()) << shell.error().Message();
  EXPECT_EQ(shell->Type, "shell_command");
  ASSERT_TRUE(shell->ShellCommand);
  EXPECT_EQ(shell->ShellCommand->ID, "sc1");
}

// Converted without its call, a result can still bring arguments of its own. The array [1] is not
// an object and is ignored rather than refused, and the trace part is decoded into ToolTrace.
TEST(HistoryEntryEvent, ResultAndArgumentsParts) {
  Result<StreamEvent> got = one(wireEntry(
      "r", 3, "tool_result",
      R"([{"kind":"json","field":"result","value":"done"},{"kind":"json","field":"arguments","value":[1]},)"
      R"({"kind":"trace","trace":{"activities":[{"kind":"read","target":"f"}]}}])",
      tool("t")));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->ToolResult, "done");
  EXPECT_FALSE(got->ToolArgs);  // not an object
  ASSERT_TRUE(got->ToolTrace);
  EXPECT_EQ(got->ToolTrace->Activities[0].Target, "f");
}

// The result has two layers: ok() tells whether decoding worked, and the optional inside tells
// whether there was a list at all. A null pointer gives nullopt and an empty list gives an empty
// vector, the difference on which historyEntryEvent's refusal of absent parts depends.
TEST(DecodeHistoryParts, AbsentEmptyAndUndecodable) {
  Result<std::optional<std::vector<historyPart>>> absent = decodeHistoryParts(nullptr);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  std::vector<json::RawValue> none;
  Result<std::optional<std::vector<historyPart>>> empty = decodeHistoryParts(&none);
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty->has_value());
  EXPECT_TRUE((*empty)->empty());

  // The first part is valid and the second has a number for its kind. One bad part fails the whole
  // list, with no partial result.
  std::vector<json::RawValue> bad = {json::RawValue{R"({"kind":"text","text":"a"})"},
                                     json::RawValue{R"({"kind":5})"}};
  EXPECT_FALSE(decodeHistoryParts(&bad).ok());
}

// bytes is the size the reference claims, which the test sets to agree or disagree with the
// content on purpose. The content itself comes from the map handed to expandReference.
historyPart reference(std::string_view field, int64_t bytes) {
  historyPart p;
  p.Kind = "reference";
  p.Reference = protocol::ContentReference{bytes, std::string(field), "/sessions/s/history/e"};
  return p;
}

TEST(ExpandReference, ChecksSizeAndJSONByField) {
  // The sizes in bytes are 11 for "text", 9 for "trace" and 11 for "result"; change a value here
  // and the claimed sizes below must follow.
  const std::map<std::string, std::string> fields = {
      {"text", "hello world"}, {"trace", "{not json"}, {"result", R"({"ok":true})"}};
  // One byte more than the 11 that are there is enough for a refusal.
  EXPECT_EQ(fieldOf(expandReference(fields, reference("text", 12))), "referenced content size");
  // A claimed size of 0 does not excuse a missing field: absent content is not taken for empty
  // content.
  EXPECT_EQ(fieldOf(expandReference(fields, reference("missing", 0))), "referenced content size");
  // The claimed 9 bytes match, so the size check passes and the refusal comes from the JSON check.
  EXPECT_EQ(fieldOf(expandReference(fields, reference("trace", 9))), "referenced JSON");

  // Text is taken as it is, without a JSON check.
  Result<historyPart> text = expandReference(fields, reference("text", 11));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->Kind, "text");
  EXPECT_EQ(text->Text, "hello world");
  // The reference is cleared, so the expanded part no longer counts as unresolved.
  EXPECT_FALSE(text->Reference);

  // A field other than "text" becomes a json part that keeps its field name and raw JSON text. The
  // local variable hides the json namespace for the rest of this body.
  Result<historyPart> json = expandReference(fields, reference("result", 11));
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(json->Kind, "json");
  EXPECT_EQ(json->Field, "result");
  EXPECT_EQ(json->Value.text, R"({"ok":true})");
}

}  // namespace
}  // namespace veltra::daemon
