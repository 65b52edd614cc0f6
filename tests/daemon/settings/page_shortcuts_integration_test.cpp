// Page shortcuts against the test daemon: the item a shortcut names is read
// fresh as the row the page would show, with its validator, and refused
// before anything runs when the reply lacks the validator or names another
// item; a prepared shortcut runs as the page's own action would.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/session.hpp"
#include "daemon/settings/detail/page_shortcuts.hpp"
#include "daemon/settings/page_actions.hpp"
#include "daemon/settings/page_shortcuts.hpp"
#include "platform/json/codec.hpp"
#include "protocol/records_extension.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/paperclips.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/work.hpp"

namespace veltra::daemon {
namespace {

using testsupport::AttachedDaemonTest;

// The slash and the space both change under query escaping, so an unescaped workspace would show
// in the URLs checked below, which contain "%2Fw%2Fa+b".
constexpr std::string_view kWorkspace = "/w/a b";

// Each test gets an attached daemon with one session, s1, in kWorkspace. The helpers fix the
// connection and that session, so a test states only its route and text.
class ShortcutTest : public AttachedDaemonTest {
 protected:
  ShortcutTest() : AttachedDaemonTest(testsupport::WithCapabilities({{"catalog", 1}})) {}
  void SetUp() override {
    // A fatal failure in the base SetUp returns only from that function. The wrapper stops this
    // one too, before it uses a daemon or connection that is not ready.
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    // The doubled braces are fmt's escapes; what is sent is {"kind":"new","workspace":"/w/a b"}.
    // Seed returns an error that tests false on success.
    ASSERT_FALSE(daemon().sessions().Seed(
        "s1", fmt::format(R"({{"kind":"new","workspace":"{}"}})", kWorkspace)));
    auto s = GetSession(Context::Background(), conn.get(), "s1");
    ASSERT_TRUE(s.ok()) << s.error().Message();
    // Kept as the client read it from the daemon, because row() passes a whole session while
    // prepare() passes only the ID.
    session = *s;
  }

  // The work and paperclips pages in the session's catalog.
  void declarePages(std::string workPage = testdaemon::WorkItems::PageCommand()) {
    // Adds both pages to the catalog of s1 alone. Tests that only call row() skip this, since
    // reading one item needs no declared page.
    daemon().Catalogs().AddCommand("s1", std::move(workPage));
    daemon().Catalogs().AddCommand("s1", testdaemon::Paperclips::PageCommand());
  }

  // The first of two steps: it turns the text into a request and the page around it. Tests change
  // the daemon between this and execute() to see what the request still holds.
  Result<PreparedPageAction> prepare(std::string_view route, std::string_view text) {
    return PreparePageShortcut(Context::Background(), conn.get(), "s1", route, text);
  }

  // Runs the request alone; the prepared page is not passed on.
  Result<CommandResult> execute(const PreparedPageAction& prepared) {
    return ExecutePageAction(Context::Background(), conn.get(), prepared.Request);
  }

  // Calls the reading step by itself, so its row and its errors can be checked without the parsing
  // of a shortcut text around it.
  Result<PageRow> row(std::string_view route, std::string_view id) {
    return shortcutRow(Context::Background(), conn.get(), session, route, id);
  }

  // Every GET of path is answered with body and these extra headers.
  void answer(std::string_view path, std::string_view body, std::string_view headers = "{}") {
    // The body is encoded once more, because the rule carries it as a JSON string. The headers are
    // inserted as they are and must already be a JSON object, which is why the default is "{}".
    Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"body","method":"GET","path":"{}",)"
                        R"("status":200,"body":{},"headers":{}}}]}})",
                        path, *json::Encode(std::string(body)), headers));
  }

  // Filled by SetUp and used by row().
  Session session;
};

TEST_F(ShortcutTest, AWorkItemIsReadInTheSessionsWorkspaceAsItsPageRow) {
  // Takes number 1 in another workspace, so the item under test gets 2 and the last part of the
  // test has an item that exists but belongs elsewhere.
  daemon().work().Add("/elsewhere", "not this one");
  const int64_t id =
      daemon().work().Add(std::string(kWorkspace), "Buy milk", "doing", "two litres");
  auto r = row("/work", std::to_string(id));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->ID, "2");
  EXPECT_EQ(r->Text, "Buy milk");
  EXPECT_EQ(r->Badge, "doing");
  EXPECT_EQ(r->Detail, "two litres");
  EXPECT_EQ(r->Tone, "plain");
  // The same values are checked again on the wire record, since the row holds both forms and they
  // must agree.
  const protocol::PageRow& wire = r->Wire();
  EXPECT_EQ(wire.ID, "2");
  EXPECT_EQ(wire.Text, "Buy milk");
  EXPECT_EQ(wire.Badge, "doing");
  EXPECT_EQ(wire.Detail, "two litres");
  ASSERT_TRUE(wire.Resource.has_value());
  // The validator comes from the reply to this read and must equal the daemon's current one, as a
  // later write depends on it.
  EXPECT_EQ(wire.Resource->ETag, daemon().work().ETag(id));
  // The workspace travels in the query, escaped as a form value: "/" as %2F and the space as "+".
  EXPECT_EQ(wire.Resource->URL, "/extensions/work/items/2?workspace=%2Fw%2Fa+b");
  protocol::WorkItem value;
  // Decode returns an error, so false means success. The resource must hold the whole item, not
  // just the parts shown in the row.
  ASSERT_FALSE(json::Decode(wire.Resource->Value.text, value));
  EXPECT_EQ(value.ID, "2");
  EXPECT_EQ(value.Workspace, kWorkspace);

  // An item of another workspace is not found from this session.
  auto other = row("/work", "1");
  ASSERT_FALSE(other.ok());
  const auto* api = As<APIError>(other.error());
  ASSERT_NE(api, nullptr) << other.error().Message();
  // The daemon's status reaches the caller as a typed error, so "not found" can be told apart from
  // a reply that was refused.
  EXPECT_EQ(api->StatusCode, 404);
}

// The message always fills the detail. With an empty title it also becomes the text, so the second
// row shows "Disk nearly full" twice.
TEST_F(ShortcutTest, APaperclipWithoutTitleShowsItsMessage) {
  const int64_t titled = daemon().paperclips().Add("Check the build", "It failed twice.");
  const int64_t untitled = daemon().paperclips().Add("", "Disk nearly full", "acknowledged");
  auto a = row("/paperclips", std::to_string(titled));
  ASSERT_TRUE(a.ok()) << a.error().Message();
  EXPECT_EQ(a->Text, "Check the build");
  EXPECT_EQ(a->Detail, "It failed twice.");
  EXPECT_EQ(a->Badge, "open");
  auto b = row("/paperclips", std::to_string(untitled));
  ASSERT_TRUE(b.ok()) << b.error().Message();
  EXPECT_EQ(b->Text, "Disk nearly full");
  EXPECT_EQ(b->Detail, "Disk nearly full");
  EXPECT_EQ(b->Badge, "acknowledged");
  ASSERT_TRUE(b->Wire().Resource.has_value());
  // Unlike a work item's URL, this one has no workspace query.
  EXPECT_EQ(b->Wire().Resource->URL, "/extensions/paperclips/items/2");
  EXPECT_EQ(b->Wire().Resource->ETag, daemon().paperclips().ETag(untitled));
}

TEST_F(ShortcutTest, AReplyWithoutValidatorOrForAnotherItemIsRefused) {
  // A complete record except for its ID. The "%s" is only a marker that itemWithID replaces; no
  // formatting function reads it.
  const std::string item =
      R"({"created_at":"t","id":"%s","notes":"","parent_id":null,"revision":"r1",)"
      R"("run_id":null,"session_id":null,"status":"open","title":"x","updated_at":"t",)"
      R"("workspace":"/w"})";
  auto itemWithID = [&](std::string_view id) {
    std::string out = item;
    out.replace(out.find("%s"), 2, id);
    return out;
  };
  struct refusal {
    std::string_view name;
    std::string body;
    std::string_view headers;
    std::string_view field;
  };
  // Each reply is served at items/4. "04" is the same number as 4 but is refused, so the identity
  // check compares text. The last row has a validator but lacks most fields, and the error names
  // created_at.
  const refusal cases[] = {
      {"no ETag header", itemWithID("4"), "{}", "shortcut target validator"},
      {"an empty ETag header", itemWithID("4"), R"({"ETag":""})", "shortcut target validator"},
      {"another item", itemWithID("5"), R"({"ETag":"\"v\""})", "shortcut target identity"},
      {"a number written otherwise", itemWithID("04"), R"({"ETag":"\"v\""})",
       "shortcut target identity"},
      {"an incomplete record", R"({"id":"4"})", R"({"ETag":"\"v\""})", "created_at"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    answer("/extensions/work/items/4", c.body, c.headers);
    auto r = row("/work", "4");
    ASSERT_FALSE(r.ok());
    // The field name in the typed error tells which check refused the reply; a plain failure could
    // have come from any of them.
    const auto* field = As<responseFieldError>(r.error());
    ASSERT_NE(field, nullptr) << r.error().Message();
    EXPECT_EQ(field->field, c.field);
  }
}

TEST_F(ShortcutTest, AnAddShortcutPreparesTheCreationWithItsTitle) {
  declarePages();
  // The first word picks the action, here "add" for the page's "create". The rest, space included,
  // becomes the title.
  auto prepared = prepare("/work", "add Buy milk");
  ASSERT_TRUE(prepared.ok()) << prepared.error().Message();
  EXPECT_EQ(prepared->Page.Title, "Work");
  EXPECT_EQ(prepared->Request.Action.ID, "create");
  // A creation has no target item, so there is no row and no validator.
  EXPECT_FALSE(prepared->Request.Row.has_value());
  ASSERT_NE(prepared->Request.Session, nullptr);
  EXPECT_EQ(prepared->Request.Session->ID, "s1");
  // Form values are JSON text, hence the quotes inside the raw string.
  EXPECT_EQ(prepared->Request.Form, (FormMap{{"title", R"("Buy milk")"}}));
  // Preparing must not write anything; the item appears only once execute() has run.
  EXPECT_TRUE(daemon().work().Writes().empty());

  auto result = execute(*prepared);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(result->Message, "Saved.");
  auto item = daemon().work().Find(1);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->title, "Buy milk");
  // The workspace was not typed; it comes from the session the page belongs to.
  EXPECT_EQ(item->workspace, kWorkspace);
}

TEST_F(ShortcutTest, AStatusShortcutEditsTheFreshlyReadItemUnderItsValidator) {
  declarePages();
  // The target stands between two others, so a row appended at the end or put in the wrong place
  // would show in the checks on Page.Rows.
  daemon().work().Add(std::string(kWorkspace), "first");
  const int64_t id = daemon().work().Add(std::string(kWorkspace), "second", "open", "notes");
  daemon().work().Add(std::string(kWorkspace), "third");
  auto prepared = prepare("/work", "status 2 done");
  ASSERT_TRUE(prepared.ok()) << prepared.error().Message();
  EXPECT_EQ(prepared->Request.Action.ID, "edit");
  EXPECT_EQ(prepared->Request.Form, (FormMap{{"status", R"("done")"}}));
  ASSERT_TRUE(prepared->Request.Row.has_value());
  EXPECT_EQ(prepared->Request.Row->ID, "2");
  ASSERT_TRUE(prepared->Request.Row->Wire().Resource.has_value());
  // The request must carry the validator of the state just read, because execute() sends it as
  // If-Match.
  EXPECT_EQ(prepared->Request.Row->Wire().Resource->ETag, daemon().work().ETag(id));
  // The listed row is replaced in place, not added again.
  ASSERT_EQ(prepared->Page.Rows.size(), 3u);
  EXPECT_EQ(prepared->Page.Rows[1].ID, "2");
  EXPECT_EQ(prepared->Page.Rows[1].Wire().Resource->URL,
            "/extensions/work/items/2?workspace=%2Fw%2Fa+b");

  auto result = execute(*prepared);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  const auto writes = daemon().work().Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].method, "PATCH");
  // The write goes to the item's plain path, without the workspace query that the read used.
  EXPECT_EQ(writes[0].target, "/extensions/work/items/2");
  // The comparison is with the validator from preparing, not with one looked up at write time.
  // That is what lets the daemon notice a change in between.
  EXPECT_EQ(writes[0].if_match, prepared->Request.Row->Wire().Resource->ETag);
  EXPECT_EQ(writes[0].content_type, "application/merge-patch+json");
  // The title was not given, so it is not sent.
  EXPECT_EQ(writes[0].body, R"({"status":"done"})");
  EXPECT_EQ(daemon().work().Find(id)->status, "done");
  EXPECT_EQ(daemon().work().Find(id)->title, "second");
}

TEST_F(ShortcutTest, AnItemThePageDoesNotListIsAddedAfterItsRows) {
  // The page lists only open items.
  declarePages(testdaemon::WorkItems::PageCommand("open"));
  daemon().work().Add(std::string(kWorkspace), "open one");
  // The second item is done, so the page filtered to open items leaves it out even though it can
  // be read by its number.
  daemon().work().Add(std::string(kWorkspace), "finished", "done");
  auto prepared = prepare("/work", "edit 2 Finished at last");
  ASSERT_TRUE(prepared.ok()) << prepared.error().Message();
  ASSERT_EQ(prepared->Page.Rows.size(), 2u);
  EXPECT_EQ(prepared->Page.Rows[0].Text, "open one");
  EXPECT_EQ(prepared->Page.Rows[1].ID, "2");
  // The row shows the item as stored. The new title is only in the form until the request runs.
  EXPECT_EQ(prepared->Page.Rows[1].Text, "finished");
  EXPECT_EQ(prepared->Request.Form, (FormMap{{"title", R"("Finished at last")"}}));
}

TEST_F(ShortcutTest, AChangeMadeSinceTheShortcutWasPreparedIsRefused) {
  declarePages();
  const int64_t id = daemon().work().Add(std::string(kWorkspace), "old title");
  auto prepared = prepare("/work", "edit 1 new title");
  ASSERT_TRUE(prepared.ok()) << prepared.error().Message();
  // Changes the item between the two steps, so the validator held by the request is out of date
  // and the write ends in 412.
  daemon().work().Touch(id);
  auto result = execute(*prepared);
  ASSERT_FALSE(result.ok());
  const auto* api = As<APIError>(result.error());
  ASSERT_NE(api, nullptr) << result.error().Message();
  EXPECT_EQ(api->StatusCode, 412);
  // The refusal must leave the stored title as it was.
  EXPECT_EQ(daemon().work().Find(id)->title, "old title");
}

// The status in each PATCH comes from the action, and a field is sent only when the text supplies
// it: "resolve 1" sends no resolution at all, not an empty one.
TEST_F(ShortcutTest, PaperclipShortcutsFillOnlyTheFieldsTheyName) {
  declarePages();
  const int64_t id = daemon().paperclips().Add("Check the build", "It failed twice.");
  struct shortcut {
    std::string_view text;
    std::string_view action;
    FormMap form;
    std::string_view body;  // the PATCH sent
    std::string_view status;
  };
  // All rows act on the same paperclip in turn, each overwriting the status the last one left.
  // "+01" is read as the number 1, and the row then shows the daemon's own spelling of the ID.
  const shortcut cases[] = {
      {"resolve 1", "resolve", {}, R"({"status":"resolved"})", "resolved"},
      {"resolve 1 fixed upstream",
       "resolve",
       {{"resolution", R"("fixed upstream")"}},
       R"({"resolution":"fixed upstream","status":"resolved"})",
       "resolved"},
      {"reply 1 on it",
       "reply",
       {{"reply", R"("on it")"}},
       R"({"reply":"on it","status":"replied"})",
       "replied"},
      {"dismiss 1", "dismiss", {}, R"({"status":"dismissed"})", "dismissed"},
      {"acknowledge +01", "acknowledge", {}, R"({"status":"acknowledged"})", "acknowledged"},
  };
  for (const shortcut& c : cases) {
    SCOPED_TRACE(c.text);
    // Prepared anew in each round, so the row carries the validator as the previous write left it.
    auto prepared = prepare("/paperclips", c.text);
    ASSERT_TRUE(prepared.ok()) << prepared.error().Message();
    EXPECT_EQ(prepared->Request.Action.ID, c.action);
    EXPECT_EQ(prepared->Request.Form, c.form);
    ASSERT_TRUE(prepared->Request.Row.has_value());
    EXPECT_EQ(prepared->Request.Row->ID, "1");
    auto result = execute(*prepared);
    ASSERT_TRUE(result.ok()) << result.error().Message();
    const auto writes = daemon().paperclips().Writes();
    ASSERT_FALSE(writes.empty());
    // The write log grows with every round, so the last entry is the one to check.
    EXPECT_EQ(writes.back().target, "/extensions/paperclips/items/1");
    EXPECT_EQ(writes.back().body, c.body);
    EXPECT_EQ(daemon().paperclips().Find(id)->status, c.status);
  }
  // A confirmed action stays confirmed.
  auto dismiss = prepare("/paperclips", "dismiss 1");
  ASSERT_TRUE(dismiss.ok()) << dismiss.error().Message();
  // Preparing "dismiss 1" must keep the flag that the page declares on the action, or a caller
  // could not know that it has to ask first.
  EXPECT_TRUE(dismiss->Request.Action.Confirm);

  // Comes last because it deletes the paperclip that all the steps above need.
  auto removal = prepare("/paperclips", "remove 1");
  ASSERT_TRUE(removal.ok()) << removal.error().Message();
  auto removed = execute(*removal);
  ASSERT_TRUE(removed.ok()) << removed.error().Message();
  EXPECT_FALSE(daemon().paperclips().Find(id).has_value());
}

TEST_F(ShortcutTest, ShortcutsThePageCannotRunFailBeforeAnythingChanges) {
  declarePages();
  // One item in each store, both numbered 1, so "reply 1" and "edit 1" name items that exist and
  // fail only because of what the page offers.
  daemon().paperclips().Add("a", "b");
  daemon().work().Add(std::string(kWorkspace), "a");
  daemon().paperclips().OmitActions({"reply"});
  // Takes the fields from the edit action alone; "add x" further down still finds a title field on
  // the creation.
  daemon().work().OmitFields({"edit"});
  struct refusal {
    std::string_view route, text, error;
  };
  // The failures come from different stages: an action the page lacks, a field the action lacks,
  // an item that does not exist, a number that is not positive and an unknown word. Each must keep
  // its own wording.
  const refusal cases[] = {
      {"/paperclips", "reply 1 ok", "/paperclips does not offer the reply action"},
      {"/work", "edit 1 x", "the action does not accept title"},
      {"/work", "remove 7", "no work item with this number"},
      {"/work", "remove 0", "the action requires a positive item ID"},
      {"/work", "finish 1", R"(unknown /work action "finish")"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.text);
    auto prepared = prepare(c.route, c.text);
    ASSERT_FALSE(prepared.ok());
    EXPECT_EQ(prepared.error().Message(), c.error);
  }
  // Checked once after the loop, as no row may have written anything.
  EXPECT_TRUE(daemon().work().Writes().empty());
  EXPECT_TRUE(daemon().paperclips().Writes().empty());

  // A text that does not parse loads no page.
  const int64_t reads = daemon().work().PageReads();
  EXPECT_FALSE(prepare("/work", "remove x").ok());
  // The count of page reads is unchanged, so the text is parsed before the daemon is asked for the
  // page.
  EXPECT_EQ(daemon().work().PageReads(), reads);

  // A route that is no page of the session.
  auto noPage = prepare("/work", "add x");
  // The same text works here, so the failure after the next step can only come from the emptied
  // catalog.
  ASSERT_TRUE(noPage.ok()) << noPage.error().Message();
  daemon().Catalogs().Set("s1", {});
  auto gone = prepare("/work", "add x");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Message(), "no declared page for /work");
}

}  // namespace
}  // namespace veltra::daemon
