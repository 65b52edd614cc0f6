// The final tool call update: kinds and locations from the trace, diffs and
// change texts, and the shortening that keeps every update within 256 KiB.
#include "acp/detail/tool_display.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/utf8.hpp"

namespace veltra::acp::detail {
namespace {

// The smallest finished call the tests share. It has no title, arguments or trace, so whatever a
// test adds accounts for the difference in the update.
daemon::StreamEvent toolEvent(std::string result = "done") {
  daemon::StreamEvent e;
  e.Type = daemon::EventTool;
  e.ProgressCallID = "call-1";
  e.ToolName = "shell";
  e.ToolStatus = "completed";
  e.ToolResult = std::move(result);
  return e;
}

// The payload is passed as text whatever the kind, which lets a test build a Number whose text is
// no number.
daemon::DynamicValue value(daemon::DynamicValue::Kind kind, std::string text) {
  daemon::DynamicValue v;
  v.kind = kind;
  v.Text = std::move(text);
  return v;
}

daemon::ToolActivity activity(std::string kind, std::string target = "") {
  daemon::ToolActivity a;
  a.Kind = std::move(kind);
  a.Target = std::move(target);
  return a;
}

// EXPECT is used because gtest's ASSERT macros work only in functions returning void. The failure
// message is cut to 200 bytes, as an update may run to hundreds of kilobytes. Callers must keep
// the text alive while they use the document.
json::Document parsed(const std::string& text) {
  auto doc = json::Parse(text);
  EXPECT_TRUE(doc.ok()) << text.substr(0, 200);
  return std::move(*doc);
}

// One kind of activity gives the call its kind; a mix, such as run with search or read with a
// change, gives "other". Locations come from reads first and then changes, without repeats: reads
// of a, b, a give a, b. The targets of run, web, search and list are not paths to show and add no
// location.
TEST(ToolDisplayTest, KindAndLocationsFollowTheTrace) {
  struct Case {
    std::string name;
    std::vector<daemon::ToolActivity> activities;
    bool change = false;  // one file change of "c.txt"
    std::string kind;
    std::vector<std::string> locations;
  };
  const std::vector<Case> cases = {
      {"no trace", {}, false, "other", {}},
      {"reads",
       {activity("read", "a"), activity("read", "b"), activity("read", "a")},
       false,
       "read",
       {"a", "b"}},
      {"read without target", {activity("read")}, false, "read", {}},
      {"read and change", {activity("read", "a")}, true, "other", {"a", "c.txt"}},
      {"change alone", {}, true, "edit", {"c.txt"}},
      {"run", {activity("run", "ls")}, false, "execute", {}},
      {"web", {activity("web", "q")}, false, "fetch", {}},
      {"search", {activity("search", "q")}, false, "search", {}},
      {"list", {activity("list", "/")}, false, "other", {}},
      {"mcp", {activity("mcp")}, false, "other", {}},
      {"skill", {activity("skill")}, false, "other", {}},
      {"two kinds", {activity("run"), activity("search")}, false, "other", {}},
  };
  for (const Case& c : cases) {
    daemon::StreamEvent e = toolEvent();
    // Without activities or a change the trace stays unset, so the "no trace" row covers an absent
    // trace and not an empty one.
    if (!c.activities.empty() || c.change) {
      e.ToolTrace.emplace();
      e.ToolTrace->Activities = c.activities;
      if (c.change) {
        daemon::FileChange change;
        change.Path = "c.txt";
        // A change without snapshots is still a change: it makes the call an edit and gives a
        // location.
        change.Kind = "unavailable";
        e.ToolTrace->Changes.push_back(change);
      }
    }
    toolCall call = toolDisplay(e);
    EXPECT_EQ(call.kind, c.kind) << c.name;
    EXPECT_EQ(call.locations, c.locations) << c.name;
  }
}

// The whole text is compared, so the order of members is pinned along with their values. With no
// title set, the title is the tool's name.
TEST(ToolDisplayTest, UpdateCarriesTheCallAndItsChanges) {
  daemon::StreamEvent e = toolEvent("result text");
  e.ToolArgs.emplace();
  (*e.ToolArgs)["cmd"] = value(daemon::DynamicValue::Kind::String, "ls");
  e.ToolTrace.emplace();
  // The two texts are optional because a missing one differs from an empty one: a new file has no
  // old text, which is written as null.
  auto change = [](std::string path, std::string kind, std::optional<std::string> oldText,
                   std::optional<std::string> newText, std::string reason, std::string diff) {
    daemon::FileChange c;
    c.Path = std::move(path);
    c.Kind = std::move(kind);
    c.OldText = std::move(oldText);
    c.NewText = std::move(newText);
    c.Reason = std::move(reason);
    c.Diff = std::move(diff);
    return c;
  };
  // New text decides the form. The first two changes have it and become diff items; gone.txt has
  // only old text, so it falls back to a line of text in spite of its "diff" kind. That line gives
  // the reason, or a standard phrase if there is none, and appends the unified diff when one
  // exists.
  e.ToolTrace->Changes = {
      change("both.txt", "diff", "old", "new", "", ""),
      change("new.txt", "diff", std::nullopt, "fresh", "", ""),
      change("gone.txt", "diff", "old", std::nullopt, "", ""),
      change("bare.txt", "unavailable", std::nullopt, std::nullopt, "", ""),
      change("why.txt", "unavailable", std::nullopt, std::nullopt, "too large", "@@ -1 +1 @@"),
  };
  const std::string update = toolUpdate(e);
  EXPECT_EQ(
      update,
      R"({"sessionUpdate":"tool_call_update","toolCallId":"call-1","title":"shell","name":"shell",)"
      R"("kind":"edit","status":"completed","rawInput":{"cmd":"ls"},)"
      R"("rawOutput":{"result":"result text"},"content":[)"
      R"({"type":"content","content":{"type":"text","text":"result text"}},)"
      R"({"type":"diff","path":"both.txt","oldText":"old","newText":"new"},)"
      R"({"type":"diff","path":"new.txt","oldText":null,"newText":"fresh"},)"
      R"({"type":"content","content":{"type":"text","text":"gone.txt: file snapshots unavailable"}},)"
      R"({"type":"content","content":{"type":"text","text":"bare.txt: file snapshots unavailable"}},)"
      R"({"type":"content","content":{"type":"text","text":"why.txt: too large\nUnified diff:\n@@ -1 +1 @@"}}],)"
      R"("locations":[{"path":"both.txt"},{"path":"new.txt"},{"path":"gone.txt"},)"
      R"({"path":"bare.txt"},{"path":"why.txt"}]})");
}

// A title of its own wins over the name, which is still sent beside it. An empty result is
// different from the other empty members: it stays in both rawOutput and content.
TEST(ToolDisplayTest, TitleFallsBackToTheNameAndEmptyMembersAreLeftOut) {
  daemon::StreamEvent e = toolEvent("");
  e.ToolTitle = "Listing files";
  EXPECT_EQ(toolUpdate(e),
            R"({"sessionUpdate":"tool_call_update","toolCallId":"call-1","title":"Listing files",)"
            R"("name":"shell","kind":"other","status":"completed","rawOutput":{"result":""},)"
            R"("content":[{"type":"content","content":{"type":"text","text":""}}]})");
  // The name is cleared along with the title, because a title would otherwise be taken from it.
  e.ToolTitle.clear();
  e.ToolName.clear();
  e.ToolStatus.clear();
  EXPECT_EQ(toolUpdate(e),
            R"({"sessionUpdate":"tool_call_update","toolCallId":"call-1","kind":"other",)"
            R"("rawOutput":{"result":""},)"
            R"("content":[{"type":"content","content":{"type":"text","text":""}}]})");
}

TEST(ToolDisplayTest, LargeResultIsHalvedAtCharacterBoundaries) {
  // 1 MiB of three-byte characters, so a byte cut would split one.
  std::string result;
  while (result.size() < (1u << 20)) result += "\xE2\x82\xAC";  // U+20AC
  daemon::StreamEvent e = toolEvent(result);
  e.ToolTrace.emplace();
  // A small change that would normally add a diff item and a location. Only the location should
  // survive the shortening.
  daemon::FileChange change;
  change.Path = "big.txt";
  change.Kind = "diff";
  change.NewText = std::string(1000, 'n');
  e.ToolTrace->Changes.push_back(change);
  const std::string update = toolUpdate(e);
  EXPECT_LE(update.size(), kToolUpdateLimit);
  json::Document doc = parsed(update);
  auto content = doc.Root().Find("content");
  ASSERT_TRUE(content);
  ASSERT_EQ(content->size(), 1u) << "diff items are gone";
  const std::string text = *(*content)[0].Find("content")->Find("text")->GetString();
  const std::string kept = *doc.Root().Find("rawOutput")->Find("result")->GetString();
  // The notice is added to the displayed text only; rawOutput holds the bare prefix.
  EXPECT_EQ(text, kept + "\n" + std::string(kToolTruncatedMark));
  EXPECT_TRUE(ValidUTF8(kept));
  EXPECT_EQ(result.compare(0, kept.size(), kept), 0) << "a prefix of the result";
  // The result is in the update twice. Halving its 1,048,578 bytes at whole characters gives
  // 524,289, 262,143, 131,070 and 65,535. Two copies of 131,070 make 262,140, which leaves 4 bytes
  // of 262,144 for the rest, so one more halving is needed and about 64 KiB remains.
  EXPECT_GT(kept.size(), 60000u) << "halved only as far as needed";
  EXPECT_TRUE(doc.Root().Find("locations")) << "small locations are kept";
  EXPECT_TRUE(doc.Root().Find("status")->StringEquals("completed"));
}

// The 300,000-byte result is over the limit by itself, so shortening is certain to run and the
// bound on raw input comes into play.
TEST(ToolDisplayTest, ShorteningKeepsRawInputUpTo64KiB) {
  // {"a":"..."} is 8 bytes around the text.
  struct Case {
    size_t textSize;
    bool kept;
  };
  // These sit on either side of the bound: 65,528 bytes of text encode to exactly 65,536 and are
  // kept, and one more makes 65,537 and loses rawInput as a whole.
  for (const Case& c : {Case{65536 - 8, true}, Case{65536 - 7, false}}) {
    daemon::StreamEvent e = toolEvent(std::string(300000, 'r'));
    e.ToolArgs.emplace();
    (*e.ToolArgs)["a"] = value(daemon::DynamicValue::Kind::String, std::string(c.textSize, 'x'));
    const std::string update = toolUpdate(e);
    EXPECT_LE(update.size(), kToolUpdateLimit);
    json::Document doc = parsed(update);
    EXPECT_EQ(doc.Root().Find("rawInput").has_value(), c.kept) << c.textSize;
  }
}

// Arguments that fail to encode cost the update only its rawInput; the client still learns the
// result.
TEST(ToolDisplayTest, RawInputThatDoesNotEncodeIsDropped) {
  daemon::StreamEvent e = toolEvent();
  e.ToolArgs.emplace();
  (*e.ToolArgs)["n"] = value(daemon::DynamicValue::Kind::Number, "not a number");
  const std::string update = toolUpdate(e);  // the document reads into it
  json::Document doc = parsed(update);
  EXPECT_FALSE(doc.Root().Find("rawInput"));
  EXPECT_TRUE(doc.Root().Find("rawOutput")->Find("result")->StringEquals("done"));
}

TEST(ToolDisplayTest, ShorteningEndsWhenTheResultIsNotWhatIsTooLarge) {
  // An oversized name is bounded; identity over the bound leaves only the
  // update kind, the call id and the status.
  daemon::StreamEvent named = toolEvent("");
  // The result is empty, so halving it would gain nothing. The name also serves as the title, so
  // its 300,000 bytes would appear twice unless both are bounded.
  named.ToolName = std::string(300000, 'n');
  std::string update = toolUpdate(named);
  EXPECT_LE(update.size(), kToolUpdateLimit);
  json::Document doc = parsed(update);
  // The name is plain ASCII, so the cut lands exactly on the limit with no character to step back
  // over.
  EXPECT_EQ(doc.Root().Find("name")->GetString()->size(), kToolTitleLimit);
  EXPECT_EQ(doc.Root().Find("title")->GetString()->size(), kToolTitleLimit);

  daemon::StreamEvent identified = toolEvent(std::string(1000, 'r'));
  // The id is sent whole, since a shortened one would no longer match the call it updates. Title,
  // name, result and content all give way to it.
  identified.ProgressCallID = std::string(300000, 'i');
  update = toolUpdate(identified);
  EXPECT_EQ(update, R"({"sessionUpdate":"tool_call_update","toolCallId":")" +
                        identified.ProgressCallID + R"(","status":"completed"})");
}

// The limit counts bytes, and the result is the longest prefix that fits and ends on a whole
// character. For "a" and a two-byte character, a limit of 2 would leave half of the second, so
// only "a" is returned; a first character that does not fit leaves nothing.
TEST(ToolDisplayTest, BoundedTextNeverSplitsACharacter) {
  struct Case {
    std::string text;
    size_t limit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"", 0, ""},
      {"a\xC3\xA9", 2, "a"},          // é needs bytes 2-3
      {"a\xC3\xA9", 3, "a\xC3\xA9"},  // fits exactly
      {"\xF0\x9F\x98\x80z", 3, ""},   // a four-byte character
      {"\xF0\x9F\x98\x80z", 4, "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(boundedText(c.text, c.limit), c.want) << c.limit;
}

}  // namespace
}  // namespace veltra::acp::detail
