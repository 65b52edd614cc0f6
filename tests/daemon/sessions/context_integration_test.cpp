// The prepared context against the test daemon: the snapshot and its
// sections, one section's pages, the chat's context window, and the checks
// that make a half-prepared or mismatched reply an error.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/sessions/context.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/context.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

class ContextTest : public testsupport::AttachedDaemonTest {
 protected:
  // The client refuses context calls on a connection whose daemon does not offer this capability,
  // so the fixture has to announce it before attaching.
  ContextTest()
      : testsupport::AttachedDaemonTest(testsupport::WithCapabilities({{"context", 1}})) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  }

  // Answers one GET of exactly this path with the given body in place of the daemon's own reply.
  // The rule is spent after one use, so each case installs its own.
  void replyWith(std::string path, std::string body) {
    testdaemon::FaultRule rule;
    rule.kind = testdaemon::FaultKind::kBody;
    rule.method = "GET";
    rule.path = std::move(path);
    rule.status = 200;
    rule.body = std::move(body);
    rule.count = 1;
    daemon().AddFault(std::move(rule));
  }

  // A summary with the given members in place of the defaults.
  static std::string summary(std::string_view state, std::string_view snapshot,
                             std::string_view compaction = R"({"after_items":null,)"
                                                           R"("before_items":null,)"
                                                           R"("input_limit_tokens":null,)"
                                                           R"("provider_cached_input_tokens":null,)"
                                                           R"("provider_input_tokens":null,)"
                                                           R"("size":null,"source":null,)"
                                                           R"("status":"unknown","strategy":null,)"
                                                           R"("trigger_tokens":null})",
                             std::string_view captured = "null", std::string_view window = "null") {
    // The state is quoted here, but snapshot, compaction, captured and window go in as raw JSON. A
    // text value must therefore bring its own quotes: R"("x")" gives an identifier of x, and null
    // gives none.
    return std::string(R"({"captured_at":)") + std::string(captured) + R"(,"compaction":)" +
           std::string(compaction) + R"(,"context_window_tokens":)" + std::string(window) +
           R"(,"model":null,"protocol":null,"provider":null,"reason":null,"sections":[],)"
           R"("snapshot_id":)" +
           std::string(snapshot) + R"(,"state":")" + std::string(state) + R"("})";
  }
};

// The field is found in either kind of error: a ProtocolError for a bad reply, or the bare field
// error for a bad argument. Any other error gives an empty name, which matches no expected field.
std::string fieldOf(const Error& err) {
  if (const auto* p = As<ProtocolError>(err)) return p->Field;
  if (const auto* f = As<responseFieldError>(err)) return f->field;
  return "";
}

// The history has two pages of 10 and 11 bytes, which is where the 21 bytes expected of that
// section come from.
testdaemon::ContextFixture twoSections() {
  testdaemon::ContextFixture f;
  f.sections = {{"system", "System prompt", {"You are helpful."}},
                {"history", "Conversation", {"first page", "second page"}}};
  return f;
}

TEST_F(ContextTest, TheSnapshotAndItsPagesAreRead) {
  daemon().contexts().Set("s1", twoSections());
  auto snapshot = GetContextSnapshot(Context::Background(), conn.get(), "s1");
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().Message();
  EXPECT_EQ(snapshot->State, "ready");
  EXPECT_EQ(snapshot->SnapshotID, "snap-1");
  EXPECT_EQ(snapshot->ContextWindowTokens, 200000);
  // Half a second after the whole second.
  EXPECT_EQ(snapshot->CapturedAt, int64_t{1767323045500});
  EXPECT_EQ(snapshot->Compaction.Status, "not_needed");
  EXPECT_EQ(snapshot->Compaction.TriggerTokens, 150000);
  ASSERT_TRUE(snapshot->Compaction.Size);
  ASSERT_TRUE(snapshot->Compaction.Size->Measured);
  EXPECT_TRUE(snapshot->Compaction.Size->Measured->Counted);
  ASSERT_EQ(snapshot->Sections.size(), 2u);
  EXPECT_EQ(snapshot->Sections[1].ID, "history");
  EXPECT_EQ(snapshot->Sections[1].Label, "Conversation");
  EXPECT_EQ(snapshot->Sections[1].Pages, 2);
  // The size covers the section's pages together, while the preview shows the first page only.
  EXPECT_EQ(snapshot->Sections[1].ByteCount, 21);
  EXPECT_EQ(snapshot->Sections[1].Preview, "first page");

  // Pages are counted from zero, so page 1 is the second and last of the two.
  auto page = GetContextPage(Context::Background(), conn.get(), "s1", "snap-1", "history", 1);
  ASSERT_TRUE(page.ok()) << page.error().Message();
  EXPECT_EQ(page->Content, "second page");
  EXPECT_EQ(page->Page, 1);
  EXPECT_EQ(page->Pages, 2);
  EXPECT_EQ(page->Section, "history");
  EXPECT_EQ(page->Omitted, "");

  auto chat = NewChatClient(conn, "s1");
  // The chat's window is the figure from the same prepared context, so it must agree with the
  // snapshot read above.
  auto window = ContextWindow(Context::Background(), *chat);
  ASSERT_TRUE(window.ok()) << window.error().Message();
  EXPECT_EQ(*window, 200000);
}

TEST_F(ContextTest, APendingSnapshotHasNoIdentifierAndNoWindow) {
  // No context was set for s1 in this test, so the daemon answers that it is still preparing one.
  // That is a successful reply, with an empty identifier and a reason.
  auto snapshot = GetContextSnapshot(Context::Background(), conn.get(), "s1");
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().Message();
  EXPECT_EQ(snapshot->State, "pending");
  EXPECT_EQ(snapshot->SnapshotID, "");
  EXPECT_EQ(snapshot->Reason, "the context is being prepared");
  EXPECT_FALSE(snapshot->CapturedAt);

  auto window = ContextWindow(Context::Background(), *NewChatClient(conn, "s1"));
  ASSERT_TRUE(window.ok()) << window.error().Message();
  // An unknown window is not a failure: the call succeeds and the value it carries is simply
  // unset.
  EXPECT_FALSE(*window);
}

TEST_F(ContextTest, SnapshotRepliesAreChecked) {
  struct Case {
    std::string name;
    std::string body;
    std::string field;  // empty: accepted
  };
  // Valid except for the source "guess" deep inside the measured size, which shows that nested
  // values are checked too.
  const std::string sized =
      R"({"after_items":null,"before_items":null,"input_limit_tokens":null,)"
      R"("provider_cached_input_tokens":null,"provider_input_tokens":null,)"
      R"("size":{"estimated":null,"measured":{"source":"guess","tokens":1},"tokens":1},)"
      R"("source":null,"status":"unknown","strategy":null,"trigger_tokens":null})";
  // Valid except for its status. The end of the test reuses it with that one word mended.
  const std::string badStatus =
      R"({"after_items":null,"before_items":null,"input_limit_tokens":null,)"
      R"("provider_cached_input_tokens":null,"provider_input_tokens":null,"size":null,)"
      R"("source":null,"status":"halfway","strategy":null,"trigger_tokens":null})";
  // A ready summary must have an identifier, and an empty one is no better than null; a pending
  // summary may do without. The bad compactions come with a ready state and an identifier, so
  // nothing but the compaction can be at fault.
  const Case cases[] = {
      {"a pending summary without snapshot", summary("pending", "null"), ""},
      {"a ready summary without snapshot", summary("ready", "null"), "context snapshot ID"},
      {"a ready summary with an empty snapshot", summary("ready", R"("")"), "context snapshot ID"},
      {"a stale summary", summary("stale", R"("x")"), "context state"},
      {"an unknown compaction status", summary("ready", R"("x")", badStatus), "compaction status"},
      {"a measured size of an unknown source", summary("ready", R"("x")", sized), "size source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replyWith("/sessions/s1/context", c.body);
    auto snapshot = GetContextSnapshot(Context::Background(), conn.get(), "s1");
    if (c.field.empty()) {
      EXPECT_TRUE(snapshot.ok()) << snapshot.error().Message();
      continue;
    }
    ASSERT_FALSE(snapshot.ok());
    const auto* p = As<ProtocolError>(snapshot.error());
    ASSERT_TRUE(p) << snapshot.error().Message();
    // The error names the operation and the field, so these checks also catch a reply refused for
    // a different reason than the case intends.
    EXPECT_EQ(p->Operation, "read prepared context");
    EXPECT_EQ(p->Code, CodeInvalidResponse);
    EXPECT_EQ(p->Field, c.field);
  }
  // A time that is no RFC 3339 leaves the capture time unknown.
  std::string compacted = badStatus;
  // Seven is the length of "halfway". With an accepted status in its place, the capture time is
  // the only odd value left in the reply.
  compacted.replace(compacted.find("halfway"), 7, "compacted");
  replyWith("/sessions/s1/context", summary("ready", R"("x")", compacted, R"("yesterday")"));
  auto snapshot = GetContextSnapshot(Context::Background(), conn.get(), "s1");
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().Message();
  // A bad time costs only the time itself; the snapshot is still usable, unlike one with a bad
  // state or status.
  EXPECT_FALSE(snapshot->CapturedAt);
}

TEST_F(ContextTest, PagesMustBeTheOnesAskedFor) {
  const std::string path = "/sessions/s1/context/snap-1/sections/history";
  // The defaults name the section and snapshot the test asks for, so a case spells out only what
  // it changes. The text is put between quotes without escaping and must not need any.
  auto page = [](int64_t number, int64_t count, std::string_view text,
                 std::string_view section = "history", std::string_view snapshot = "snap-1") {
    return fmt::format(R"({{"omitted":null,"page":{},"page_count":{},"section_id":"{}",)"
                       R"("snapshot_id":"{}","text":"{}"}})",
                       number, count, section, snapshot, text);
  };
  struct Case {
    std::string name;
    int64_t asked;
    std::string body;
    bool ok;
  };
  // A page is accepted when its number is the one asked for and below the page count: 1 of 2
  // passes, 2 of 2 does not, and with a count of 0 even page 0 is refused. The text may be 32768
  // bytes long, that limit included.
  const Case cases[] = {
      {"page 1 of 2", 1, page(1, 2, "x"), true},
      {"page 2 of 2", 2, page(2, 2, "x"), false},
      {"a text of exactly 32 KiB", 0, page(0, 1, std::string(32768, 'a')), true},
      {"a text of one byte more", 0, page(0, 1, std::string(32769, 'a')), false},
      {"another page than asked for", 0, page(1, 2, "x"), false},
      {"another section", 0, page(0, 1, "x", "system"), false},
      {"another snapshot", 0, page(0, 1, "x", "history", "snap-2"), false},
      {"no pages at all", 0, page(0, 0, "x"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replyWith(path, c.body);
    auto got =
        GetContextPage(Context::Background(), conn.get(), "s1", "snap-1", "history", c.asked);
    if (c.ok) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got.ok());
    const auto* p = As<ProtocolError>(got.error());
    ASSERT_TRUE(p) << got.error().Message();
    EXPECT_EQ(p->Operation, "read prepared context section");
    // Each of these refusals carries the same field name, so the case name in the trace is what
    // tells them apart.
    EXPECT_EQ(p->Field, "context section");
  }

  // Without a snapshot nothing is sent.
  daemon().ClearRequests();
  // An empty snapshot identifier is refused before the request is made, as the empty request list
  // at the end shows.
  auto none = GetContextPage(Context::Background(), conn.get(), "s1", "", "history", 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(fieldOf(none.error()), "context snapshot ID");
  // No reply was at fault, so the error is the bare field error and not a ProtocolError.
  EXPECT_FALSE(As<ProtocolError>(none.error()));
  EXPECT_TRUE(daemon().Requests().empty());
}

TEST_F(ContextTest, ADaemonWithoutContextNeedsAnUpdate) {
  // The fixture's own connection was attached while context was offered. A second one is attached
  // after the change, so that it meets a daemon with the default capabilities only.
  daemon().SetCapabilities(testdaemon::DefaultCapabilities());
  auto older = AttachOrDie();
  ASSERT_TRUE(older);
  // Drops what attaching sent, so that the final check covers just the two context calls and
  // proves that both were refused without asking the daemon.
  daemon().ClearRequests();
  auto snapshot = GetContextSnapshot(Context::Background(), older.get(), "s1");
  ASSERT_FALSE(snapshot.ok());
  const auto* upgrade = As<UpgradeRequiredError>(snapshot.error());
  ASSERT_TRUE(upgrade) << snapshot.error().Message();
  EXPECT_EQ(upgrade->Feature, FeatureThisCommand);
  auto page = GetContextPage(Context::Background(), older.get(), "s1", "snap-1", "history", 0);
  EXPECT_TRUE(As<UpgradeRequiredError>(page.error()));
  EXPECT_TRUE(daemon().Requests().empty());
}

}  // namespace
}  // namespace veltra::daemon
