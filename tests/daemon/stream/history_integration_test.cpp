// History pages and referenced content against the test daemon: the page
// queries and cursors, content fetched in pieces over several pages and put
// back into entries, the refusals of a content walk that a sound daemon
// would never cause, the 50 MiB cap, tool content behind a reference, and
// the same transcript entry read live and from history.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/stream/detail/event_decode.hpp"
#include "daemon/stream/detail/history.hpp"
#include "daemon/stream/history.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/json/codec.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/history.hpp"

namespace veltra::daemon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives the tests one string to compare. An error of another kind comes back as its message in
// brackets, so a failed comparison shows what really happened instead of an empty field name.
std::string fieldOf(const Error& err) {
  if (!err) return "(no error)";
  const auto* f = As<responseFieldError>(err);
  return f ? f->field : "(not a field error: " + err.Message() + ")";
}

template <typename T>
std::string fieldOf(const Result<T>& r) {
  // The success case is settled first, so error() is read only from a result that holds one.
  return r.ok() ? "(no error)" : fieldOf(r.error());
}

// Builds one transcript entry as the daemon would store it. content and members are pasted in
// unescaped: content must be a complete JSON array, and members, if not empty, must begin with a
// comma because it follows turn_id directly.
std::string entryJSON(std::string_view id, int64_t position, std::string_view kind,
                      std::string_view content, std::string_view members = "") {
  // An entry without a tool of its own in members has a null one.
  const bool hasTool = members.find(R"("tool":)") != std::string_view::npos;
  // Doubled braces are literal braces in fmt. The seconds use position % 10 to stay one digit
  // after the fixed 0, so position 7 gives 12:00:07Z and position 12 gives 12:00:02Z; the order of
  // entries therefore rests on position, not on the timestamp.
  return fmt::format(
      R"({{"checkpoint_id":null,"content":{},"content_complete":true,)"
      R"("created_at":"2024-05-01T12:00:0{}Z","id":"{}","input_id":"in-{}","kind":"{}",)"
      R"("phase":null,"position":{},{}"turn_id":"run-1"{}}})",
      content, position % 10, id, id, kind, position, hasTool ? "" : R"("tool":null,)", members);
}

// Odd positions are user entries and even ones assistant entries: position 5 becomes user entry e5
// with the text "entry 5".
std::string textEntry(int64_t position) {
  return entryJSON(fmt::format("e{}", position), position, position % 2 ? "user" : "assistant",
                   fmt::format(R"([{{"kind":"text","text":"entry {}"}}])", position));
}

// bytes is only the size the reference promises. Nothing here ties it to what SetContent stores,
// which lets a test promise 12 bytes and deliver 11. The URL is fixed to session s1.
std::string textReference(std::string_view field, size_t bytes, std::string_view entry) {
  return fmt::format(
      R"({{"kind":"reference","reference":{{"bytes":{},"field":"{}","url":"/sessions/s1/history/{}"}}}})",
      bytes, field, entry);
}

// next is pasted as raw JSON: the default null ends the walk, and a cursor has to be passed with
// its own quotes, as in R"("scripted:1")".
std::string contentPage(std::string_view parts, std::string_view next = "null") {
  return fmt::format(R"({{"next":{},"parts":[{}]}})", next, parts);
}

// offset counts the bytes of the field that came before this piece. text is not escaped, so it
// must not contain quotes or backslashes.
std::string contentPart(std::string_view entry, std::string_view field, size_t offset,
                        std::string_view text, bool complete) {
  return fmt::format(
      R"({{"complete":{},"encoding":"utf8","entry_id":"{}","field":"{}","offset_bytes":{},"text":"{}"}})",
      complete, entry, field, offset, text);
}

class HistoryTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns from that function only. The wrapper makes it
    // leave this one too, so no client is built on a connection that was not set up.
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    client = NewChatClient(conn, "s1");
  }

  testdaemon::SessionHistories& histories() { return daemon().Histories(); }

  void setEntries(std::vector<std::string> entries, const std::string& session = "s1") {
    Error err = histories().SetEntries(session, std::move(entries));
    // ASSERT_FALSE returns from this helper, not from the test that called it; the test is marked
    // failed but runs on.
    ASSERT_FALSE(err) << err.Message();
  }

  // Keeps the order of the page, so the ElementsAre checks on it test the order of the events as
  // well as their presence.
  std::vector<int64_t> positions(const HistoryPage& page) {
    std::vector<int64_t> out;
    for (const StreamEvent& ev : page.Events) out.push_back(ev.Position);
    return out;
  }

  Context ctx;
  std::shared_ptr<ChatClient> client;
};

TEST_F(HistoryTest, PagesSendTheirQueryAndFollowTheOlderCursor) {
  std::vector<std::string> entries;
  for (int64_t p = 1; p <= 5; ++p) entries.push_back(textEntry(p));
  setEntries(entries);
  // The view holds entry 2 alone, a result that no plain query of this test returns, so the page
  // read through "pinned" cannot be mistaken for ordinary history.
  histories().SetView("s1", "pinned", {textEntry(2)});

  // No "before" at 0, and the limit clamped up to 1.
  Result<HistoryPage> last = History(ctx, *client, 0, 0);
  ASSERT_TRUE(last.ok()) << last.error().Message();
  EXPECT_THAT(positions(*last), ElementsAre(5));
  // Before is the position of the oldest event on the page, here the single entry 5, and it is
  // what the next older page is asked for with.
  EXPECT_EQ(last->Before, 5);
  EXPECT_TRUE(last->More);
  EXPECT_EQ(last->Older, "before:5");
  EXPECT_TRUE(last->Events[0].Replayed);
  EXPECT_EQ(last->Events[0].Text, "entry 5");

  // A limit above 200 is sent as 200.
  Result<HistoryPage> older = History(ctx, *client, 3, 500);
  ASSERT_TRUE(older.ok()) << older.error().Message();
  // The before position is exclusive: asking before 3 gives 1 and 2. As nothing older is left,
  // More is false and the Older cursor is empty.
  EXPECT_THAT(positions(*older), ElementsAre(1, 2));
  EXPECT_EQ(older->Before, 1);
  EXPECT_FALSE(older->More);
  EXPECT_EQ(older->Older, "");

  Result<HistoryPage> view = HistoryWindow(ctx, *client, "pinned", 10);
  ASSERT_TRUE(view.ok()) << view.error().Message();
  EXPECT_THAT(positions(*view), ElementsAre(2));

  // An empty view name leaves the view parameter out of the query, as the last recorded query,
  // "limit=3", shows.
  Result<HistoryPage> all = HistoryWindow(ctx, *client, "", 3);
  ASSERT_TRUE(all.ok()) << all.error().Message();
  EXPECT_THAT(positions(*all), ElementsAre(3, 4, 5));

  EXPECT_THAT(histories().HistoryQueries(),
              ElementsAre("limit=1", "before=3&limit=200", "view=pinned&limit=10", "limit=3"));
  // No entry referenced content: nothing was fetched.
  EXPECT_THAT(histories().ContentRequests(), IsEmpty());
}

// A long transcript (1,000 answers of 8 KB, more than one frame or reply
// can carry) opens with a reset whose tail is at most what was asked for and
// fits its frame, and pages back from there to its first entry, every entry
// once.
TEST_F(HistoryTest, ALongTranscriptOpensAndPagesBackToItsFirstEntry) {
  ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  // 8 << 10 is 8,192 bytes, so the thousand answers come to 8,192,000 bytes of text before any
  // JSON around them.
  const std::string answer(8 << 10, 'a');
  std::vector<std::string> entries;
  for (int64_t p = 1; p <= 2000; ++p) {
    const bool prompt = p % 2 == 1;
    entries.push_back(
        entryJSON(fmt::format("e{}", p), p, prompt ? "user" : "assistant",
                  fmt::format(R"([{{"kind":"text","text":"{}"}}])", prompt ? "question" : answer)));
  }
  setEntries(entries);

  std::vector<int64_t> seen;
  // Points into opened, so it is set only after following has ended; a push_back during the
  // callback could move the elements and leave it dangling.
  const StreamEvent* reset = nullptr;
  std::vector<StreamEvent> opened;
  int64_t cursor = -1;
  ASSERT_FALSE(testsupport::FollowUntilCaughtUp(*client, daemon(), "s1", 120, cursor,
                                                [&](StreamEvent& e) -> Error {
                                                  opened.push_back(e);
                                                  return {};
                                                }));
  for (const StreamEvent& e : opened) {
    if (e.Type == "reset") reset = &e;
    // Events without a positive position are not counted as transcript entries, so they affect
    // neither the limit of 120 nor the check for gaps below.
    if (e.Position > 0) seen.push_back(e.Position);
  }
  ASSERT_NE(reset, nullptr);
  EXPECT_LE(seen.size(), 120u);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 2000);
  EXPECT_TRUE(reset->More);
  int64_t before = reset->Before;
  // The reset's Before has to match the first entry of its own tail, or the first older page would
  // overlap the tail or leave a gap.
  EXPECT_EQ(before, seen.front());

  int pages = 0;
  bool more = reset->More;
  // The bound stops the test if the cursor never reaches the beginning. With a tail of 120
  // entries, 1,880 remain, which is at least ten pages of 200; a page may hold fewer, so the bound
  // leaves ample room.
  while (more && pages < 100) {
    Result<HistoryPage> page = History(ctx, *client, before, 200);
    ASSERT_TRUE(page.ok()) << page.error().Message();
    ASSERT_FALSE(page->Events.empty());
    EXPECT_LE(page->Events.size(), 200u);
    std::vector<int64_t> these = positions(*page);
    // Pages arrive newest first but are ascending inside, so putting each whole page in front
    // keeps seen in ascending order.
    seen.insert(seen.begin(), these.begin(), these.end());
    before = page->Before;
    more = page->More;
    ++pages;
  }
  // Tells a walk that reached the first entry from one that merely ran into the page bound.
  EXPECT_FALSE(more);
  ASSERT_EQ(seen.size(), 2000u);
  // Index i must hold position i + 1, so together with the size check this catches a missing,
  // repeated or misplaced entry.
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int64_t>(i) + 1) << i;
}

// An entry too large for a reply alone comes as a content reference, which
// the page's hydration reads back whole.
TEST_F(HistoryTest, AnEntryLargerThanAReplyComesByReference) {
  // 2 << 20 is 2 MiB. The text is stored inline and no content is set for it, so the reference is
  // made by the test daemon and not by this test.
  const std::string huge(2 << 20, 'h');
  setEntries({textEntry(1), entryJSON("e2", 2, "assistant",
                                      fmt::format(R"([{{"kind":"text","text":"{}"}}])", huge))});
  Result<HistoryPage> page = History(ctx, *client, 0, 50);
  ASSERT_TRUE(page.ok()) << page.error().Message();
  EXPECT_THAT(positions(*page), ElementsAre(1, 2));
  ASSERT_EQ(page->Events.size(), 2u);
  EXPECT_EQ(page->Events[1].Text.size(), huge.size());
  EXPECT_EQ(page->Events[1].Text, huge);
  // Fetched in pieces over several content pages.
  EXPECT_THAT(histories().ContentRequests(),
              ::testing::AllOf(::testing::Not(IsEmpty()), ::testing::Each("e2")));
}

TEST_F(HistoryTest, AnEmptyPageAndAnUnknownSession) {
  // Setting an empty list gives s1 a history with nothing in it. That reads as an empty page,
  // whereas a session the daemon does not know, such as "nobody" below, answers 404.
  setEntries({});
  Result<HistoryPage> empty = History(ctx, *client, 0, 20);
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_TRUE(empty->Events.empty());
  EXPECT_EQ(empty->Before, 0);
  EXPECT_FALSE(empty->More);

  Result<HistoryPage> unknown = History(ctx, *NewChatClient(conn, "nobody"), 0, 20);
  ASSERT_FALSE(unknown.ok());
  const auto* api = As<APIError>(unknown.error());
  ASSERT_NE(api, nullptr) << unknown.error().Message();
  EXPECT_EQ(api->StatusCode, 404);
}

TEST_F(HistoryTest, APageOfMoreThan200EntriesIsRefused) {
  std::vector<std::string> entries;
  for (int64_t p = 1; p <= 201; ++p) entries.push_back(textEntry(p));
  setEntries(entries);
  testdaemon::HistoryOptions options;
  // Makes the daemon send all 201 entries although the query says limit=200, so it is the client's
  // own count of the reply that refuses the page.
  options.ignore_limit = true;
  histories().SetOptions("s1", options);

  Result<HistoryPage> page = History(ctx, *client, 0, 200);
  ASSERT_FALSE(page.ok());
  const auto* proto = As<ProtocolError>(page.error());
  ASSERT_NE(proto, nullptr) << page.error().Message();
  EXPECT_EQ(proto->Code, CodeInvalidResponse);
  EXPECT_EQ(proto->Operation, "read history");
  EXPECT_EQ(proto->Field, "history");
}

TEST_F(HistoryTest, ReferencedContentArrivesInPiecesAndReplacesItsParts) {
  // The accented letters take two bytes each and the dash three, so these 28 characters are 32
  // bytes. text.size() counts bytes, the unit that references and piece offsets use.
  const std::string text = "héllo, wörld – a longer text";
  const std::string trace = R"({"activities":[{"kind":"read","target":"notes.md"}]})";
  // The image reference beside the text has no stored content. That must not fail the page, since
  // image fields are left out of hydration and of the size check.
  setEntries({
      entryJSON(
          "a1", 1, "assistant",
          fmt::format(
              "[{},{}]", textReference("text", text.size(), "a1"),
              R"({"kind":"reference","reference":{"bytes":5,"field":"image-0","url":"/i"}})")),
      entryJSON(
          "r1", 2, "tool_result", fmt::format("[{}]", textReference("trace", trace.size(), "r1")),
          R"(,"tool":{"name":"read","status":"ok","tool_call_id":"t1","progress_call_id":null})"),
  });
  histories().SetContent("s1", "a1", "text", text);
  histories().SetContent("s1", "r1", "trace", trace);
  testdaemon::HistoryOptions options;
  // The 32 bytes of text and 52 bytes of trace make about 21 pieces of four bytes, hence about
  // seven pages of three. A field is thus put together across page boundaries.
  options.piece_bytes = 4;  // a piece never splits "é" or "ö"
  options.pieces_per_page = 3;
  histories().SetOptions("s1", options);

  Result<HistoryPage> page = History(ctx, *client, 0, 10);
  ASSERT_TRUE(page.ok()) << page.error().Message();
  ASSERT_EQ(page->Events.size(), 2u);
  EXPECT_EQ(page->Events[0].Text, text);
  ASSERT_TRUE(page->Events[1].ToolTrace);
  EXPECT_EQ(page->Events[1].ToolTrace->Activities[0].Target, "notes.md");
  // One batch for both entries, followed over its pages.
  std::vector<std::string> requests = histories().ContentRequests();
  ASSERT_GT(requests.size(), 2u);
  // The follow-up requests repeat the same list of entries as the first one; only the place in the
  // walk moves on.
  for (const std::string& r : requests) EXPECT_EQ(r, "a1,r1");
}

TEST_F(HistoryTest, OnlyImageReferencesFetchNothing) {
  // Mixes an image reference with inline text: the text must still come through although no
  // content request is made.
  setEntries({entryJSON(
      "u1", 1, "user",
      R"([{"kind":"reference","reference":{"bytes":5,"field":"image-0","url":"/i"}},{"kind":"text","text":"look"}])")});
  Result<HistoryPage> page = History(ctx, *client, 0, 10);
  ASSERT_TRUE(page.ok()) << page.error().Message();
  EXPECT_EQ(page->Events.at(0).Text, "look");
  EXPECT_THAT(histories().ContentRequests(), IsEmpty());
}

TEST_F(HistoryTest, AMissingOrMismeasuredReferenceFailsThePage) {
  // The daemon sends nothing for the referenced field.
  setEntries(
      {entryJSON("a1", 1, "assistant", fmt::format("[{}]", textReference("text", 12, "a1")))});
  // No content was set for a1, so zero bytes stand against the 12 promised. An absent field is
  // reported as a size mismatch, not as an error of its own.
  Result<HistoryPage> missing = History(ctx, *client, 0, 10);
  EXPECT_EQ(fieldOf(missing), "referenced content size");
  EXPECT_FALSE(As<ProtocolError>(missing.error()));  // returned as it is

  // 11 bytes arrive where the reference promised 12.
  histories().SetContent("s1", "a1", "text", "hello world");
  EXPECT_EQ(fieldOf(History(ctx, *client, 0, 10)), "referenced content size");

  // A trace that is not JSON.
  setEntries({entryJSON(
      "a1", 1, "tool_result", fmt::format("[{}]", textReference("trace", 11, "a1")),
      R"(,"tool":{"name":"n","status":"ok","tool_call_id":"t","progress_call_id":null})")});
  // "hello world" is 11 bytes, just what this reference promises. The size check passes, and the
  // failure comes from reading the trace as JSON.
  histories().SetContent("s1", "a1", "trace", "hello world");
  EXPECT_EQ(fieldOf(History(ctx, *client, 0, 10)), "referenced JSON");
}

TEST_F(HistoryTest, ContentBeyondFiftyMebibytesIsRefused) {
  // 25 << 20 is 25 MiB, half of the cap, so the two entries together land exactly on it.
  const size_t half = 25 << 20;
  setEntries({});
  testdaemon::HistoryOptions options;
  // With one 512 KiB piece per page, 25 MiB takes 50 pages. The number of requests therefore shows
  // how far a walk got before it ended.
  options.piece_bytes = 512 << 10;
  options.pieces_per_page = 1;
  histories().SetOptions("s1", options);

  // Exactly 50 MiB over two entries and a hundred pages is within the cap.
  histories().SetContent("s1", "a1", "text", std::string(half, 'x'));
  histories().SetContent("s1", "a2", "text", std::string(half, 'y'));
  Result<entryContents> within = readEntryContents(ctx, conn.get(), "s1", {"a1", "a2"});
  ASSERT_TRUE(within.ok()) << within.error().Message();
  // The result is keyed by entry and then by field. Checking the second entry shows that the walk
  // went on past the first 25 MiB.
  EXPECT_EQ((*within)["a2"]["text"].size(), half);
  EXPECT_EQ(histories().ContentRequests().size(), 100u);

  // One byte more is refused at the page that brings it.
  histories().SetContent("s1", "a2", "text", std::string(half + 1, 'y'));
  Result<entryContents> over = readEntryContents(ctx, conn.get(), "s1", {"a1", "a2"});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(), "entry content exceeds the client display limit");
  // The extra byte needs a page of its own: 50 pages for a1 and 51 for a2 make 101, on top of the
  // 100 requests recorded by the first walk.
  EXPECT_EQ(histories().ContentRequests().size(), 100u + 101u);

  // A history page whose entry references that much fails the same way.
  const std::string big((50 << 20) + 1, 'z');
  // The promised size equals the stored size, so the page can fail on the display limit but not on
  // a size mismatch.
  setEntries({entryJSON("a1", 1, "assistant",
                        fmt::format("[{}]", textReference("text", big.size(), "a1")))});
  histories().SetContent("s1", "a1", "text", big);
  Result<HistoryPage> page = History(ctx, *client, 0, 10);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().Message(), "entry content exceeds the client display limit");
}

TEST_F(HistoryTest, ContentWalkRefusesWhatASoundDaemonNeverSends) {
  struct Case {
    std::string name;
    std::vector<std::string> pages;
    std::string want;  // field, or the plain message
  };
  // Each case scripts the daemon's content pages word for word. A piece must start where the bytes
  // received so far end: after "hello" that is 5, so 4 is refused. In the last case offset 1 after
  // "a" is correct, which leaves the repeated cursor as the reason for the refusal.
  const std::vector<Case> cases = {
      {"two pieces at 0 and 5 assemble",
       {contentPage(contentPart("e1", "text", 0, "hello", false), R"("scripted:1")"),
        contentPage(contentPart("e1", "text", 5, " you", true))},
       ""},
      {"a second piece at offset 4",
       {contentPage(contentPart("e1", "text", 0, "hello", false) + "," +
                    contentPart("e1", "text", 4, "o", true))},
       "content byte offset"},
      {"a piece for a completed field",
       {contentPage(contentPart("e1", "text", 0, "hello", true) + "," +
                    contentPart("e1", "text", 5, "!", true))},
       "content byte offset"},
      {"a field left incomplete",
       {contentPage(contentPart("e1", "text", 0, "hello", false))},
       "incomplete content field"},
      {"an entry not asked for",
       {contentPage(contentPart("e2", "text", 0, "x", true))},
       "content part"},
      {"another encoding",
       {contentPage(
           R"({"complete":true,"encoding":"base64","entry_id":"e1","field":"text","offset_bytes":0,"text":"aA=="})")},
       "content part"},
      {"parts null", {R"({"next":null,"parts":null})"}, "content parts"},
      {"a repeated page cursor",
       {contentPage(contentPart("e1", "text", 0, "a", false), R"("scripted:1")"),
        contentPage(contentPart("e1", "text", 1, "b", false), R"("scripted:1")")},
       "repeated content page"},
  };
  for (const Case& c : cases) {
    // A fresh options value for each case, so no scripted page is carried over from the case
    // before.
    testdaemon::HistoryOptions options;
    options.scripted_content_pages = c.pages;
    histories().SetOptions("s1", options);
    // e1 is passed twice on purpose: the walk must accept the repeat and still ask for it once.
    Result<entryContents> got = readEntryContents(ctx, conn.get(), "s1", {"e1", "e1"});
    // An empty want marks the case that must succeed, with its two pieces joined in order.
    if (c.want.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
      EXPECT_EQ((*got)["e1"]["text"], "hello you") << c.name;
    } else {
      EXPECT_EQ(fieldOf(got), c.want) << c.name;
    }
  }
  // Repeated identifiers are asked for once.
  EXPECT_EQ(histories().ContentRequests().front(), "e1");
}

TEST_F(HistoryTest, ContentEntriesAreCheckedBeforeAnythingIsSent) {
  // The 201 identifiers are all "e", which would shrink to a single one without repeats. The
  // refusal shows that the count is taken from the list as passed.
  EXPECT_EQ(fieldOf(readEntryContents(ctx, conn.get(), "s1", std::vector<std::string>(201, "e"))),
            "content entries");
  EXPECT_EQ(fieldOf(readEntryContents(ctx, conn.get(), "s1", {"e", ""})), "content entries");
  // One character above the longest identifier accepted, which is 128.
  EXPECT_EQ(fieldOf(readEntryContents(ctx, conn.get(), "s1", {std::string(129, 'e')})),
            "content entries");
  // The three lists above were refused without a request, so a bad list never reaches the daemon.
  EXPECT_THAT(histories().ContentRequests(), IsEmpty());

  setEntries({});
  // An entry without stored content gives an empty map and not an error. Comparing with a promised
  // size is left to the callers that hold a reference.
  Result<std::map<std::string, std::string>> none = ReadEntryContent(ctx, conn.get(), "s1", "e9");
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_TRUE(none->empty());
}

// Builds a tool payload whose inline values are placeholders, {} and null, so that a test can tell
// fetched values from kept ones. bytes and field describe the one field the reference promises.
toolEventData referencedTool(std::string_view url, std::string_view field, int64_t bytes) {
  toolEventData d;
  d.ToolCallID = "t1";
  d.ProgressCallID = "p1";
  d.Name = "shell";
  d.Arguments.text = "{}";
  d.Result.text = "null";
  d.Trace.text = "null";
  d.Reference = protocol::ContentReference{bytes, std::string(field), std::string(url)};
  return d;
}

TEST_F(HistoryTest, ToolContentBehindAReference) {
  const std::string args = R"({"cmd":"ls -la"})";
  const std::string result = R"("total 0")";
  histories().SetContent("s1", "tool-1", "arguments", args);
  histories().SetContent("s1", "tool-1", "result", result);
  const eventContentReader reader{ctx, conn.get(), "s1"};

  // The reference names result and its 9 bytes, quotes included, but the URL names the whole
  // entry, so the arguments stored there are fetched along with it.
  toolEventData d = referencedTool("/sessions/s1/history/tool-1", "result", result.size());
  ASSERT_FALSE(reader.hydrateTool(d));
  EXPECT_EQ(d.Arguments.text, args);  // every fetched field replaces the payload's
  EXPECT_EQ(d.Result.text, result);
  EXPECT_EQ(d.Trace.text, "null");  // not fetched: kept
  // Hydration drops the reference and marks the content complete, so the data no longer asks for
  // anything to be fetched.
  EXPECT_FALSE(d.Reference);
  EXPECT_TRUE(d.ContentComplete);

  struct Case {
    std::string name;
    toolEventData data;
    std::string field;
  };
  // Without a reference there is nowhere to fetch from, so data that is not complete has to be
  // refused and not shown with its placeholders.
  toolEventData incomplete = referencedTool("", "", 0);
  incomplete.Reference.reset();
  // The URL must be exactly the history path of the reader's own session followed by one entry;
  // the five URL cases each break one part of that. In the last two the URL is good but the size
  // is not: 3 is promised for 9 bytes, and 4 for a trace that was never stored.
  const std::vector<Case> cases = {
      {"no reference and not complete", incomplete, "incomplete tool content"},
      {"a further segment",
       referencedTool("/sessions/s1/history/tool-1/more", "result", result.size()),
       "tool content reference"},
      {"a query", referencedTool("/sessions/s1/history/tool-1?x=1", "result", result.size()),
       "tool content reference"},
      {"a scheme", referencedTool("http://h/sessions/s1/history/tool-1", "result", result.size()),
       "tool content reference"},
      {"another session", referencedTool("/sessions/s2/history/tool-1", "result", result.size()),
       "tool content reference"},
      {"no entry", referencedTool("/sessions/s1/history/", "result", result.size()),
       "tool content reference"},
      {"a size that differs", referencedTool("/sessions/s1/history/tool-1", "result", 3),
       "tool content size"},
      {"a field never fetched", referencedTool("/sessions/s1/history/tool-1", "trace", 4),
       "tool content size"},
  };
  // Copies each case because hydrateTool changes its argument and the list is const.
  for (Case c : cases) EXPECT_EQ(fieldOf(reader.hydrateTool(c.data)), c.field) << c.name;

  histories().SetContent("s1", "tool-2", "title", "abc");
  // The three bytes of "abc" match the promise, so it is the field name that is refused: title is
  // not content a tool event can take in.
  toolEventData other = referencedTool("/sessions/s1/history/tool-2", "title", 3);
  EXPECT_EQ(fieldOf(reader.hydrateTool(other)), "tool content field");
  histories().SetContent("s1", "tool-3", "result", "not json");
  // "not json" is 8 bytes as promised, so the size check passes and the JSON check is the one that
  // fails.
  toolEventData broken = referencedTool("/sessions/s1/history/tool-3", "result", 8);
  EXPECT_EQ(fieldOf(reader.hydrateTool(broken)), "tool content JSON");
}

TEST_F(HistoryTest, ASessionThatNeedsEscapingAppearsEscapedInToolReferences) {
  // Content is stored under the plain name "s 1", while the reference carries s%201. The reader
  // has to compare with the escaped form of its session, or a session with a space could never
  // load tool content.
  histories().SetContent("s 1", "tool-1", "result", "1");
  const eventContentReader reader{ctx, conn.get(), "s 1"};
  toolEventData escaped = referencedTool("/sessions/s%201/history/tool-1", "result", 1);
  EXPECT_FALSE(reader.hydrateTool(escaped));
  EXPECT_EQ(escaped.Result.text, "1");
}

// ---- one entry, live and from history ----------------------------------------------------

// The names of the fields in which two events differ.
std::vector<std::string> differences(const StreamEvent& a, const StreamEvent& b) {
  // Names are added in the order of the checks below, and callers compare the list with
  // ElementsAre, so moving a check means changing their expected order. A field added to
  // StreamEvent goes unnoticed until it has a check here.
  std::vector<std::string> out;
  // Compares values through their JSON text. Two values that both fail to encode give the same
  // fallback string and so count as equal.
  auto encoded = [](const auto& v) { return json::Encode(v).value_or("(unencodable)"); };
  auto check = [&](bool same, const char* name) {
    if (!same) out.push_back(name);
  };
  // Turns the images into one string of type, dimensions and byte count, so a change in order or
  // number shows up too.
  auto images = [](const std::vector<ImageMetadata>& v) {
    std::string s;
    for (const auto& i : v)
      s += fmt::format("{} {}x{} {};", i.MimeType, i.Width, i.Height, i.Bytes);
    return s;
  };
  check(a.Invalidation == b.Invalidation, "Invalidation");
  // Presence is compared first. If both are absent, !a.Status ends the test before either optional
  // is read.
  check(a.Status.has_value() == b.Status.has_value() &&
            (!a.Status || encoded(*a.Status) == encoded(*b.Status)),
        "Status");
  check(encoded(a.Kernel) == encoded(b.Kernel), "Kernel");
  // Only presence is compared here, as for Receipt and Usage below; two snapshots with different
  // contents pass as the same.
  check(a.Snapshot.has_value() == b.Snapshot.has_value(), "Snapshot");
  check(encoded(a.ShellCommand) == encoded(b.ShellCommand), "ShellCommand");
  check(encoded(a.SideQuestion) == encoded(b.SideQuestion), "SideQuestion");
  check(a.Receipt.has_value() == b.Receipt.has_value(), "Receipt");
  check(a.Usage.has_value() == b.Usage.has_value(), "Usage");
  check(a.ToolTrace == b.ToolTrace, "ToolTrace");
  check(a.Skill == b.Skill, "Skill");
  check(a.Timestamp == b.Timestamp, "Timestamp");
  check(a.ToolArgs == b.ToolArgs, "ToolArgs");
  check(a.Progress == b.Progress, "Progress");
  check(a.MessageID == b.MessageID, "MessageID");
  check(a.EntryID == b.EntryID, "EntryID");
  check(a.TurnType == b.TurnType, "TurnType");
  check(a.Speaker == b.Speaker, "Speaker");
  check(a.MailKind == b.MailKind, "MailKind");
  check(a.SenderSessionID == b.SenderSessionID, "SenderSessionID");
  check(a.OperationID == b.OperationID, "OperationID");
  check(a.TurnID == b.TurnID, "TurnID");
  check(a.Type == b.Type, "Type");
  check(a.Text == b.Text, "Text");
  check(a.Source == b.Source, "Source");
  check(a.Origin == b.Origin, "Origin");
  check(a.Summary == b.Summary, "Summary");
  check(a.Strategy == b.Strategy, "Strategy");
  check(a.ToolName == b.ToolName, "ToolName");
  check(a.ToolResult == b.ToolResult, "ToolResult");
  check(a.ToolStatus == b.ToolStatus, "ToolStatus");
  check(a.ToolTitle == b.ToolTitle, "ToolTitle");
  check(a.ProgressCallID == b.ProgressCallID, "ProgressCallID");
  check(a.Reset == b.Reset, "Reset");
  check(a.Code == b.Code, "Code");
  check(a.Outcome == b.Outcome, "Outcome");
  check(a.ReplacesLiveIDs == b.ReplacesLiveIDs, "ReplacesLiveIDs");
  // Compares the number of glances, not what they contain.
  check(a.Glances.size() == b.Glances.size(), "Glances");
  check(encoded(a.ShellCommands) == encoded(b.ShellCommands), "ShellCommands");
  check(images(a.Images) == images(b.Images), "Images");
  check(a.SubmissionIDs == b.SubmissionIDs, "SubmissionIDs");
  check(a.Position == b.Position, "Position");
  check(a.Evicted == b.Evicted, "Evicted");
  check(a.ElapsedMs == b.ElapsedMs, "ElapsedMs");
  check(a.Seq == b.Seq, "Seq");
  check(a.Sequence == b.Sequence, "Sequence");
  check(a.Before == b.Before, "Before");
  check(a.ReplacesAllLive == b.ReplacesAllLive, "ReplacesAllLive");
  check(a.ElapsedObserved == b.ElapsedObserved, "ElapsedObserved");
  check(a.More == b.More, "More");
  check(a.Replayed == b.Replayed, "Replayed");
  check(a.SnapshotOrigin == b.SnapshotOrigin, "SnapshotOrigin");
  check(a.EndsIdleHistory == b.EndsIdleHistory, "EndsIdleHistory");
  return out;
}

StreamEvent liveEvent(const eventContentReader& reader, std::string_view type, int64_t sequence,
                      const std::string& data) {
  // The full envelope is built for its length alone; the decoder gets the type, the sequence and
  // the data separately.
  const std::string raw =
      fmt::format(R"({{"type":"{}","sequence":{},"data":{}}})", type, sequence, data);
  // Passing the reader lets the decoder fetch referenced content while it decodes, so the event
  // comes back already hydrated.
  Result<std::optional<StreamEvent>> got =
      decodeChatEnvelope(type, sequence, json::RawValue{data}, raw.size(), &reader);
  EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error().Message());
  EXPECT_TRUE(got.ok() && got->has_value());
  // ASSERT macros cannot be used in a function that returns a value, so a failed decode is
  // recorded by the EXPECTs above and an empty event is returned to keep the test from reading a
  // missing one.
  return got.ok() && got->has_value() ? **got : StreamEvent{};
}

TEST_F(HistoryTest, AMessageLiveAndFromHistoryDiffersOnlyInItsDeliveryFields) {
  const std::string long_text = "the answer, long enough to be sent by reference";
  // The entry mixes an inline text part, a referenced one, a JSON field and an image, so both
  // routes have to handle each form of content and join the texts in the order of the parts.
  const std::string entry = entryJSON(
      "a1", 7, "assistant",
      fmt::format(
          R"([{{"kind":"text","text":"Answer: "}},{},)"
          R"({{"kind":"json","field":"skill","value":{{"name":"math","scope":"user","source":"s"}}}},)"
          R"({{"kind":"image","image":{{"mime_type":"image/png","width":2,"height":3,"original_bytes":40}}}}])",
          textReference("text", long_text.size(), "a1")),
      R"(,"mail":{"answer":true,"external":false,"kind":"reply","mail_id":"m1","sender_label":"Helper","sender_session_id":"s9"})");
  setEntries({entry});
  histories().SetContent("s1", "a1", "text", long_text);

  const eventContentReader reader{ctx, conn.get(), "s1"};
  // The live message wraps the very same entry JSON, so a difference in the result comes from the
  // route it took and not from its data.
  StreamEvent live =
      liveEvent(reader, "message", 42,
                fmt::format(R"({{"entry":{},"replaces_live_ids":["m-live"]}})", entry));
  Result<HistoryPage> page = History(ctx, *client, 0, 10);
  ASSERT_TRUE(page.ok()) << page.error().Message();
  ASSERT_EQ(page->Events.size(), 1u);
  const StreamEvent& replayed = page->Events[0];

  // Checked against fixed values as well, because two events that were wrong in the same way would
  // still compare as equal.
  EXPECT_EQ(live.Text, "Answer: " + long_text);
  EXPECT_EQ(live.Speaker, "Helper");
  EXPECT_THAT(differences(live, replayed), ElementsAre("ReplacesLiveIDs", "Sequence", "Replayed"));
  EXPECT_EQ(live.Sequence, 42);
  EXPECT_FALSE(live.Replayed);
  EXPECT_TRUE(replayed.Replayed);
}

TEST_F(HistoryTest, AToolLiveAndItsCallAndResultFromHistoryGiveTheSameTool) {
  // depth is written as 2.0 so that the check below can tell number text that was kept from a
  // number that was parsed and printed again as 2.
  const std::string args = R"({"cmd":"ls","depth":2.0})";
  const std::string trace =
      R"({"activities":[{"kind":"list","target":"/work","ok":true}],"changes":[]})";
  const std::string toolMembers =
      R"(,"tool":{"name":"shell","status":"completed","tool_call_id":"tc1","progress_call_id":"pc1","title":"List files"})";
  // In history a tool takes two entries: the call holds the arguments, and the result holds the
  // output and the referenced trace. Both carry the same tool members, including tool_call_id tc1.
  setEntries({
      entryJSON("c1", 3, "tool_call",
                fmt::format(R"([{{"kind":"json","field":"arguments","value":{}}}])", args),
                toolMembers),
      entryJSON("r1", 4, "tool_result",
                fmt::format(R"([{{"kind":"json","field":"result","value":"a b c"}},{}])",
                            textReference("trace", trace.size(), "r1")),
                toolMembers),
  });
  histories().SetContent("s1", "r1", "trace", trace);
  // The live event carries its arguments by reference.
  histories().SetContent("s1", "tool-live", "arguments", args);

  const eventContentReader reader{ctx, conn.get(), "s1"};
  // The live event is hydrated the other way round: its trace is inline, while its arguments are
  // null with content_complete false and a reference to fetch them by.
  StreamEvent live = liveEvent(
      reader, "tool", 12,
      fmt::format(
          R"({{"tool_call_id":"tc1","progress_call_id":"pc1","name":"shell",)"
          R"("arguments":null,"result":"a b c","trace":{},"content_complete":false,)"
          R"("reference":{{"bytes":{},"field":"arguments","url":"/sessions/s1/history/tool-live"}},)"
          R"("status":"completed","title":"List files"}})",
          trace, args.size()));
  Result<HistoryPage> page = History(ctx, *client, 0, 10);
  ASSERT_TRUE(page.ok()) << page.error().Message();
  ASSERT_EQ(page->Events.size(), 1u);  // the call and its result are one event
  const StreamEvent& replayed = page->Events[0];

  // Must hold before the next line, which reads through the optional.
  ASSERT_TRUE(live.ToolArgs);
  EXPECT_EQ(live.ToolArgs->at("depth").Text, "2.0");
  // The history entry adds where it sits in the transcript; the live event
  // has its sequence instead.
  EXPECT_THAT(differences(live, replayed),
              ElementsAre("Timestamp", "EntryID", "OperationID", "TurnID", "Position", "Sequence",
                          "Replayed"));
  // The merged event takes its identity and position from the result entry, r1 at 4, and not from
  // the call, c1 at 3.
  EXPECT_EQ(replayed.EntryID, "r1");
  EXPECT_EQ(replayed.Position, 4);
}

}  // namespace
}  // namespace veltra::daemon
