// The global extension inventory and dismissing server notices, against the
// test daemon.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/detail/server_extensions.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/server_extensions.hpp"
#include "daemon/core/settings.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/catalogs.hpp"

namespace veltra::daemon {
namespace {

using testsupport::AttachedDaemonTest;

// The fixture covers both ends of the exchange: a canned server record for what the client must
// read, and the daemon's own stored settings for what the client wrote. Reading the settings
// directly keeps the dismissal checks independent of the client's decoding.
class ServerExtensionsTest : public AttachedDaemonTest {
 protected:
  // The next GET /server answers with a server record whose inventory member
  // is the given text (left out when empty).
  void serveInventory(std::string_view inventory) {
    // The record is left open, without its last brace, so that the inventory can be appended as
    // one more member before the object is closed below.
    std::string body =
        fmt::format(R"({{"build":"b","capabilities":{{}},"digest":null,"extensions":[],)"
                    R"("instance_id":"{}","notices":[],"protocol":4,"quota":[],"state":"ready")",
                    daemon().InstanceID());
    // Leaving the member out is a case of its own: a record without an inventory must read as an
    // empty list, not as an error.
    if (!inventory.empty()) body += fmt::format(R"(,"extension_inventory":{})", inventory);
    body += "}";
    // The rule carries the reply body as a JSON string, so the record has to be quoted and escaped
    // before it goes into the command.
    std::string quoted;
    json::AppendQuotedString(quoted, body);
    Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"body","method":"GET",)"
                        R"("path":"/server","status":200,"body":{},"count":1}}]}})",
                        quoted));
  }

  // Returns the identifiers stored under "ui". An absent member gives "(missing)" and an entry
  // that is not a string gives "?", so neither can pass for an empty list or for a real
  // identifier.
  std::vector<std::string> dismissed() {
    const std::string value = daemon().Settings().Value("ui");
    auto doc = json::Parse(value);
    std::vector<std::string> out;
    if (!doc.ok()) return out;
    auto list = doc->Root().Find("dismissed_notices");
    if (!list) return {"(missing)"};
    for (const json::Value v : list->Elements()) out.push_back(v.GetString().value_or("?"));
    return out;
  }
};

TEST(GlobalExtensionsRequest, AsksTheServerRecordForItsInventory) {
  operation op = globalExtensionsOperation();
  // The base address ends in a slash, and the expected URL shows that joining must not double it.
  auto req = op.BuildRequest("http://127.0.0.1:4000/", "");
  ASSERT_TRUE(req.ok()) << req.error().Message();
  EXPECT_EQ(req->method, "GET");
  EXPECT_EQ(req->url, "http://127.0.0.1:4000/server?include=extensions");
  EXPECT_EQ(op.Policy, retryIdempotent);
  EXPECT_EQ(op.Name, "read global extensions");
  EXPECT_EQ(op.Capability, "");
}

TEST_F(ServerExtensionsTest, ReadsTheInventory) {
  // The two entries differ in their optional members: the first has a title and a null diagnostic,
  // the second a diagnostic and no title at all. An absent title must decode as unset, not fail.
  serveInventory(
      R"([{"description":"Search the web","diagnostic":null,"enabled":true,"id":"web",)"
      R"("quarantined":false,"requires":[],"title":"Web"},)"
      R"({"description":"Old","diagnostic":"manifest unreadable","enabled":false,"id":"old",)"
      R"("quarantined":true,"requires":["web"]}])");
  auto got = GlobalExtensions(Context::Background(), conn.get());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].ID, "web");
  EXPECT_EQ((*got)[0].Title, "Web");
  EXPECT_EQ((*got)[1].Diagnostic, "manifest unreadable");
  EXPECT_FALSE((*got)[1].Title.has_value());
  EXPECT_EQ((*got)[1].Requires, std::vector<std::string>{"web"});
}

// The inventory and the sessions' catalogs come from one source: the global
// extensions that every session lists are the daemon's inventory, enabled
// or not as the catalog says.
TEST_F(ServerExtensionsTest, TheInventoryListsTheExtensionsSessionsList) {
  // No rule is set here, so the answer is the test daemon's own record, built from the catalog its
  // sessions use.
  auto got = GlobalExtensions(Context::Background(), conn.get());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].ID, "webhooks");
  EXPECT_EQ((*got)[0].Title, "Webhooks");
  EXPECT_EQ((*got)[1].ID, "discord");
  for (const protocol::GlobalExtension& e : *got) {
    EXPECT_TRUE(e.Enabled) << e.ID;
    EXPECT_FALSE(e.Quarantined) << e.ID;
  }

  testdaemon::CatalogFixture catalog = testdaemon::StandInCatalog();
  std::string off = catalog.candidates[1];
  // The candidates are JSON texts, so the flag is flipped by text replacement. 24 is the length of
  // "effective_enabled":true with its quotes; it has to change along with the searched text.
  off.replace(off.find(R"("effective_enabled":true)"), 24, R"("effective_enabled":false)");
  catalog.candidates = {off};
  daemon().Family<testdaemon::SessionCatalogs>().SetFallback(catalog);
  got = GlobalExtensions(Context::Background(), conn.get());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // The catalog now holds one disabled candidate. It must still be listed, with Enabled false,
  // rather than be filtered out.
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].ID, "discord");
  EXPECT_FALSE((*got)[0].Enabled);
}

TEST_F(ServerExtensionsTest, ADaemonWithoutInventoryHasNone) {
  // A daemon with no extensions installed: no session lists one either.
  daemon().Family<testdaemon::SessionCatalogs>().SetFallback(std::nullopt);
  auto plain = GlobalExtensions(Context::Background(), conn.get());
  ASSERT_TRUE(plain.ok()) << plain.error().Message();
  EXPECT_TRUE(plain->empty());

  // The second way to have none: the record lacks the member altogether.
  serveInventory("");
  auto absent = GlobalExtensions(Context::Background(), conn.get());
  ASSERT_TRUE(absent.ok()) << absent.error().Message();
  EXPECT_TRUE(absent->empty());
}

TEST_F(ServerExtensionsTest, AnInventoryThatBreaksTheContractIsAProtocolError) {
  // The entry is complete except for its id, so the refusal can only come from that missing
  // member.
  serveInventory(R"([{"description":"No id","diagnostic":null,"enabled":true,)"
                 R"("quarantined":false,"requires":[]}])");
  auto got = GlobalExtensions(Context::Background(), conn.get());
  ASSERT_FALSE(got.ok());
  const auto* p = As<ProtocolError>(got.error());
  ASSERT_NE(p, nullptr) << got.error().Message();
  EXPECT_EQ(p->Operation, "read global extensions");
  EXPECT_EQ(p->Code, CodeInvalidResponse);
}

TEST_F(ServerExtensionsTest, DismissedNoticesReplaceTheStoredList) {
  // The stored list starts with "old" beside two unrelated settings. Set returns an error value,
  // so false means that it succeeded.
  ASSERT_FALSE(daemon().Settings().Set(
      "ui", R"({"dismissed_notices":["old"],"thinking":true,"tools":true})"));
  // The ETag is read after the Set above, since a tag taken before it would no longer match the
  // stored value.
  Error err = DismissServerNotices(Context::Background(), conn.get(),
                                   daemon().Settings().ETag("ui"), {"old", "new"});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(dismissed(), (std::vector<std::string>{"old", "new"}));

  // No identifiers still sends the member, as an empty list.
  err = DismissServerNotices(Context::Background(), conn.get(), daemon().Settings().ETag("ui"), {});
  ASSERT_FALSE(err) << err.Message();
  // An empty result proves that the member was sent, because a missing one would read as
  // "(missing)".
  EXPECT_EQ(dismissed(), std::vector<std::string>{});
  // The count covers the two dismissals; the direct Set that prepared the test is not part of it.
  EXPECT_EQ(daemon().Settings().Writes("ui"), 2);
}

TEST_F(ServerExtensionsTest, DismissingNeedsTheCurrentInterfaceETag) {
  // Without an ETag the call fails with its own error, distinct from the API error that an
  // outdated tag produces.
  EXPECT_TRUE(Is(DismissServerNotices(Context::Background(), conn.get(), "", {"n1"}),
                 ErrObservedETagRequired()));
  // The tag is current for the first dismissal and becomes stale through it, so using it again
  // must give 412 and leave "n1" as the stored list.
  const std::string stale = daemon().Settings().ETag("ui");
  ASSERT_FALSE(DismissServerNotices(Context::Background(), conn.get(), stale, {"n1"}));
  Error err = DismissServerNotices(Context::Background(), conn.get(), stale, {"n2"});
  const auto* api = As<APIError>(err);
  ASSERT_NE(api, nullptr) << err.Message();
  EXPECT_EQ(api->StatusCode, 412);
  EXPECT_EQ(dismissed(), std::vector<std::string>{"n1"});
}

}  // namespace
}  // namespace veltra::daemon
