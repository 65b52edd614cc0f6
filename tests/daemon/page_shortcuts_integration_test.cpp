// Page shortcuts against the test daemon: the item a shortcut names is read
// fresh as the row the page would show, with its validator, and refused
// before anything runs when the reply lacks the validator or names another
// item.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "daemon/detail/errors.hpp"
#include "daemon/detail/page_shortcuts.hpp"
#include "daemon/errors.hpp"
#include "daemon/session.hpp"
#include "platform/json/codec.hpp"
#include "protocol/records_extension.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

using testsupport::DaemonTest;

// The blank makes the escaping of the workspace visible: in the URL expected below, "/w/a b" has
// to appear as %2Fw%2Fa+b.
constexpr std::string_view kWorkspace = "/w/a b";

class ShortcutTest : public DaemonTest {
 protected:
  // The session is seeded in the daemon and then read back through the client, so the tests pass
  // the record a real caller would hold. Its workspace is what a work shortcut is looked up in.
  void SetUp() override {
    DaemonTest::SetUp();
    conn = AttachOrDie();
    ASSERT_NE(conn, nullptr);
    ASSERT_FALSE(daemon().sessions().Seed(
        "s1", fmt::format(R"({{"kind":"new","workspace":"{}"}})", kWorkspace)));
    auto s = GetSession(Context::Background(), conn.get(), "s1");
    ASSERT_TRUE(s.ok()) << s.error().Message();
    session = *s;
  }

  // Ties every lookup to the one seeded session, so a test chooses only the route and the
  // identifier, which is passed as text just as a shortcut carries it.
  Result<PageRow> row(std::string_view route, std::string_view id) {
    return shortcutRow(Context::Background(), conn.get(), session, route, id);
  }

  // Every GET of path is answered with body and these extra headers.
  void answer(std::string_view path, std::string_view body, std::string_view headers = "{}") {
    // The body is encoded once more as a JSON string, because the rule carries the reply as text.
    // The headers go in as they are and must already be a JSON object. This lets a body be
    // malformed for the client while the rule itself stays valid JSON.
    Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"body","method":"GET","path":"{}",)"
                        R"("status":200,"body":{},"headers":{}}}]}})",
                        path, *json::Encode(std::string(body)), headers));
  }

  std::shared_ptr<Connection> conn;
  Session session;
};

TEST_F(ShortcutTest, AWorkItemIsReadInTheSessionsWorkspaceAsItsPageRow) {
  // Takes identifier 1 in another workspace, so the item under test becomes 2 and the lookup at
  // the end has a real item that it must not find.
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
  // The row has two faces: the fields used for display and the wire record with the resource
  // behind it. Both must show the same item, since the wire record also carries the URL and the
  // validator.
  const protocol::PageRow& wire = r->Wire();
  EXPECT_EQ(wire.ID, "2");
  EXPECT_EQ(wire.Text, "Buy milk");
  EXPECT_EQ(wire.Badge, "doing");
  EXPECT_EQ(wire.Detail, "two litres");
  ASSERT_TRUE(wire.Resource.has_value());
  // The validator comes from the reply's ETag header and must equal the one the daemon holds for
  // this item now.
  EXPECT_EQ(wire.Resource->ETag, daemon().work().ETag(id));
  EXPECT_EQ(wire.Resource->URL, "/extensions/work/items/2?workspace=%2Fw%2Fa+b");
  protocol::WorkItem value;
  // The resource keeps the whole item as JSON text, so it has to decode to the same identifier and
  // workspace and not merely to the displayed columns.
  ASSERT_FALSE(json::Decode(wire.Resource->Value.text, value));
  EXPECT_EQ(value.ID, "2");
  EXPECT_EQ(value.Workspace, kWorkspace);

  // An item of another workspace is not found from this session.
  auto other = row("/work", "1");
  ASSERT_FALSE(other.ok());
  // The daemon's own 404 comes through as an APIError, which sets an item that is not there apart
  // from a reply the client refuses.
  const auto* api = As<APIError>(other.error());
  ASSERT_NE(api, nullptr) << other.error().Message();
  EXPECT_EQ(api->StatusCode, 404);
}

TEST_F(ShortcutTest, APaperclipWithoutTitleShowsItsMessage) {
  const int64_t titled = daemon().paperclips().Add("Check the build", "It failed twice.");
  // With an empty title the message serves as the text. It also stays in the detail, so "Disk
  // nearly full" is expected in both places.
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
  // A complete work item in which only the identifier is open. The %s is a plain marker replaced
  // by string search, not a printf format.
  const std::string item =
      R"({"created_at":"t","id":"%s","notes":"","parent_id":null,"revision":"r1",)"
      R"("run_id":null,"session_id":null,"status":"open","title":"x","updated_at":"t",)"
      R"("workspace":"/w"})";
  // Works on a copy, so the marker is still present in the template for the next case.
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
  // Each case asks for item 4 and spoils one thing. An empty ETag counts as a missing one. "04" is
  // refused although it is the same number, because identifiers are compared as text. The last row
  // has the right identifier and a validator, so the refusal comes from the record's absent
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
    // The reply has status 200, so the refusal is the client's own and names the field at fault.
    const auto* field = As<responseFieldError>(r.error());
    ASSERT_NE(field, nullptr) << r.error().Message();
    EXPECT_EQ(field->field, c.field);
  }
}

}  // namespace
}  // namespace veltra::daemon
