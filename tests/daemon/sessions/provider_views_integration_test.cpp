// The inspectors against the test daemon: the queries the cache-policy,
// provider-request and quota reads send, the quota trail's paging and order,
// and the built-in "/ttl" and "/requests" pages with their summaries, rows
// and cursor checks.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/session.hpp"
#include "daemon/sessions/provider_views.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/provider_views.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

// An empty errorDetail becomes a JSON null, anything else an object with the code bad_file. The
// arguments are placed between quotes without escaping, so they must not contain quotes or
// backslashes.
std::string layerJSON(std::string_view name, std::string_view path, bool loaded,
                      std::string_view errorDetail = "") {
  std::string error = errorDetail.empty()
                          ? "null"
                          : fmt::format(R"({{"code":"bad_file","detail":"{}"}})", errorDetail);
  return fmt::format(R"({{"error":{},"loaded":{},"name":"{}","path":"{}"}})", error,
                     loaded ? "true" : "false", name, path);
}

// The object begins with checked and ends with tiers, which the /ttl test relies on when it
// compares both ends of a row's detail. In match, host is a list while extension and model are
// null, so one entry covers both shapes.
std::string entryJSON(std::string_view id, std::string_view policy) {
  return fmt::format(
      R"({{"checked":"2026-01-01","clock":"wall","evidence":"docs","id":"{}","layer":"builtin",)"
      R"("match":{{"extension":null,"host":["api.example"],"model":null}},"note":"",)"
      R"("policy":"{}","read":0.1,"source":"builtin","survival":null,"tiers":null}})",
      id, policy);
}

// Builds a complete request record in which just the sequence, profile, model and outcome vary.
// The placeholders are numbered because the token object is reused for all eight token counters.
// Mind the order: the function takes the profile before the model, but {2} is the model and {3}
// the profile.
std::string recordJSON(int64_t sequence, std::string_view profile, std::string_view model,
                       std::string_view outcome) {
  // This text is passed to fmt::format as an argument, not as part of the format string, so its
  // braces stay single where the surrounding JSON has to double them.
  constexpr std::string_view tokens = R"({"estimated":null,"observed":12,"source":null})";
  return fmt::format(
      R"({{"account_id":null,"cache_creation_tokens":{0},"cache_marks":[],)"
      R"("cache_write_1h_tokens":{0},"cache_write_5m_tokens":{0},"cached_tokens":{0},)"
      R"("completion_tokens":{0},"effort":null,"ended_at":null,"failure":null,)"
      R"("first_byte_ms":null,"head_hash":"h","http_status":200,"input_chain":null,)"
      R"("input_count":1,"kind":"turn","model":"{2}","model_version":null,"outcome":"{4}",)"
      R"("projection_hash":null,"prompt_tokens":{0},"provider":"openai",)"
      R"("provider_profile":"{3}","reasoning_tokens":{0},"replaced_input_count":null,)"
      R"("response_id":null,"run_id":null,"sequence":{1},"started_at":"2026-01-01T00:00:00Z",)"
      R"("strategy":null,"stream":null,"total_tokens":{0},"trace_id":null,)"
      R"("transcript_positions":[]}})",
      tokens, sequence, model, profile, outcome);
}

// The defaults describe one consistent window: 18000 seconds are the five hours named by the label
// and the limit 5h. Tests that care about order vary the sequence alone, and the used_percent of
// 12.5 is read back by the latest-quota test.
std::string observationJSON(int64_t sequence, std::string_view provider = "openai",
                            std::string_view account = "acct", std::string_view limit = "5h") {
  return fmt::format(
      R"({{"account_id":"{}","error":null,"label":"Five hours","limit_id":"{}",)"
      R"("observed_at":"2026-01-01T00:00:00Z","plan":null,"provider":"{}","resets_at":null,)"
      R"("scope":null,"sequence":{},"source":"headers","status":"ok","used_percent":12.5,)"
      R"("window_label":null,"window_seconds":18000}})",
      account, limit, provider, sequence);
}

// Reduces observations to their sequence numbers, so that one comparison checks the count, the
// content and the order of a result together.
std::vector<int64_t> sequences(const std::vector<protocol::QuotaObservation>& items) {
  std::vector<int64_t> out;
  for (const auto& o : items) out.push_back(o.Sequence);
  return out;
}

// The readers report a bad reply through two error types, and this gives the field name from
// whichever is present. Any other error gives an empty string, so comparing with a field name also
// fails when the error is of an unrelated kind.
std::string fieldOf(const Error& err) {
  if (const auto* p = As<ProtocolError>(err)) return p->Field;
  if (const auto* f = As<responseFieldError>(err)) return f->field;
  return "";
}

// Attaches with the context capability, without which the request-record reads are refused, and
// seeds the session s1 that those reads address. Each test then sets the daemon's answers through
// inspectors() and compares the queries it logged.
class InspectorsTest : public testsupport::AttachedDaemonTest {
 protected:
  InspectorsTest()
      : testsupport::AttachedDaemonTest(testsupport::WithCapabilities({{"context", 1}})) {}
  void SetUp() override {
    // A fatal assertion in the base SetUp returns from that function only. The wrapper makes this
    // one return as well, before it uses a daemon that may not have started.
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  }

  testdaemon::Inspectors& inspectors() { return daemon().inspectors(); }

  // Gives a session as a page loader would receive it, but with a chosen cost and ID. It always
  // fetches s1 and changes the result afterwards, so an ID the daemon does not know, such as
  // missing, can still be built. A failed fetch is recorded and gives null.
  std::shared_ptr<const Session> session(std::optional<protocol::Cost> spent = std::nullopt,
                                         std::string id = "s1") {
    auto s = GetSession(Context::Background(), conn.get(), "s1");
    EXPECT_TRUE(s.ok()) << s.error().Message();
    if (!s.ok()) return nullptr;
    // The cost is set on a copy of the wire record, and the copy then replaces the one the session
    // holds. The fetched record itself is left as it was.
    auto wire = std::make_shared<protocol::Session>(s->Wire());
    wire->Usage.Spent = spent;
    s->wire = wire;
    s->ID = std::move(id);
    return std::make_shared<const Session>(std::move(*s));
  }
};

// A limit outside 1 to 200 is moved to the nearer bound instead of being refused: 0 and -3 are
// sent as 1, and 500 as 200.
TEST_F(InspectorsTest, CachePolicyQueriesKeepTheirLimitWithinBounds) {
  testdaemon::CachePolicyFixture fixture;
  fixture.entries.items = {entryJSON("a", "short")};
  inspectors().SetCachePolicy(fixture);
  struct Case {
    CachePolicyQuery query;
    std::string sent;
  };
  // Empty filters and an empty cursor are left out of the query. The last row fixes the order of
  // the parameters and their escaping: a space becomes %20, a slash %2F and a colon %3A, so a
  // model such as m/1 cannot break up the query.
  const Case cases[] = {
      {{"", "", "", "", 0}, "view=cache-policy&limit=1"},
      {{"", "", "", "", -3}, "view=cache-policy&limit=1"},
      {{"", "", "", "", 500}, "view=cache-policy&limit=200"},
      {{"", "", "", "", 200}, "view=cache-policy&limit=200"},
      {{"ext one", "api.example", "m/1", "entries:0", 7},
       "view=cache-policy&extension=ext%20one&host=api.example&model=m%2F1&limit=7&next=entries%"
       "3A0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    auto page = GetCachePolicy(Context::Background(), conn.get(), c.query);
    ASSERT_TRUE(page.ok()) << page.error().Message();
    ASSERT_EQ(page->Entries.size(), 1u);
    EXPECT_EQ(page->Entries[0].ID, "a");
    // The log grows with every row, so the query just sent is the last one in it.
    EXPECT_EQ(inspectors().CachePolicyQueries().back(), c.sent);
  }
}

// The daemon's page size of 1 is smaller than the limit asked for the second time, so the end of
// the list has to be read from a missing Next and not from a short page.
TEST_F(InspectorsTest, RequestRecordsArePagedFromTheCursor) {
  testdaemon::InspectorList list;
  list.items = {recordJSON(1, "work", "gpt", "ok"), recordJSON(2, "work", "gpt", "error")};
  list.page_size = 1;
  inspectors().SetRequests("s1", list);

  auto first = GetRequestRecords(Context::Background(), conn.get(), "s1", "", 0);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_EQ(first->Items.size(), 1u);
  EXPECT_EQ(first->Items[0].Sequence, 1);
  // Next is optional and is dereferenced for the second read, so the test must stop here if it is
  // absent.
  ASSERT_TRUE(first->Next);
  auto second = GetRequestRecords(Context::Background(), conn.get(), "s1", *first->Next, 900);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  ASSERT_EQ(second->Items.size(), 1u);
  EXPECT_EQ(second->Items[0].Outcome, "error");
  EXPECT_FALSE(second->Next);
  // Limits follow the same bounds as in the cache-policy query: 0 was sent as 1 and 900 as 200.
  // The cursor requests:1 goes back escaped but otherwise unchanged.
  EXPECT_EQ(inspectors().RequestQueries(),
            (std::vector<std::string>{"limit=1", "limit=200&next=requests%3A1"}));
}

TEST_F(InspectorsTest, RequestRecordsNeedTheContextCapability) {
  // The fixture's own connection was attached with the context capability. The capabilities are
  // changed first and a second client attached after that, so that plain is the one without it.
  daemon().SetCapabilities(testdaemon::DefaultCapabilities());
  auto plain = AttachOrDie();
  ASSERT_TRUE(plain);
  daemon().ClearRequests();
  auto records = GetRequestRecords(Context::Background(), plain.get(), "s1", "", 10);
  ASSERT_FALSE(records.ok());
  EXPECT_TRUE(As<UpgradeRequiredError>(records.error())) << records.error().Message();
  auto page = loadPlatformInspector(Context::Background(), plain.get(), "/requests", session());
  ASSERT_FALSE(page.ok());
  EXPECT_TRUE(As<UpgradeRequiredError>(page.error())) << page.error().Message();
  // Both calls must be refused on the client's side: a count of zero shows that neither the direct
  // read nor the /requests page sent the query and waited for the daemon to reject it.
  EXPECT_EQ(daemon().RequestCount("GET", "/sessions/s1/requests"), 0u);
}

// The first argument of SetQuota is the list of latest observations, the second the history. The
// latest list keeps the daemon's order, here 4 then 9, unlike the trail, which is turned newest
// first.
TEST_F(InspectorsTest, LatestQuotaIsTheServerRecordsList) {
  inspectors().SetQuota({observationJSON(4), observationJSON(9, "anthropic")}, {});
  auto quota = GetLatestQuota(Context::Background(), conn.get());
  ASSERT_TRUE(quota.ok()) << quota.error().Message();
  EXPECT_EQ(sequences(*quota), (std::vector<int64_t>{4, 9}));
  EXPECT_EQ((*quota)[1].Provider, "anthropic");
  ASSERT_TRUE((*quota)[0].UsedPercent);
  EXPECT_EQ(*(*quota)[0].UsedPercent, 12.5);
}

// In contrast to the cache-policy filters, the provider, account and limit filters are sent even
// when empty. Only quota_since is left out when no time is given.
TEST_F(InspectorsTest, QuotaTrailQueriesAlwaysNameTheirFilters) {
  inspectors().SetQuota({}, {{observationJSON(1)}});
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const auto at =
      std::chrono::system_clock::time_point(seconds(1767323045));  // 2026-01-02T03:04:05Z
  struct Case {
    QuotaTrailQuery query;
    std::string sent;
  };
  // A whole second is written without a fraction, and 500 milliseconds as .5 without trailing
  // zeros. The colons of the time are escaped.
  const Case cases[] = {
      {{}, "include=quota_history&limit=200&quota_provider=&quota_account=&quota_limit="},
      {{"openai", "acct", "5h", at},
       "include=quota_history&limit=200&quota_provider=openai&quota_account=acct&quota_limit=5h"
       "&quota_since=2026-01-02T03%3A04%3A05Z"},
      {{"openai", "", "", at + milliseconds(500)},
       "include=quota_history&limit=200&quota_provider=openai&quota_account=&quota_limit="
       "&quota_since=2026-01-02T03%3A04%3A05.5Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    auto trail = GetQuotaTrail(Context::Background(), conn.get(), c.query);
    ASSERT_TRUE(trail.ok()) << trail.error().Message();
    EXPECT_EQ(sequences(*trail), (std::vector<int64_t>{1}));
    EXPECT_EQ(inspectors().QuotaQueries().back(), c.sent);
  }
}

// The daemon pages from oldest to newest, and the trail reverses the joined list. With pages [1,
// 2] and [3] the result is 3, 2, 1; reversing each page on its own would give 2, 1, 3.
TEST_F(InspectorsTest, QuotaTrailComesNewestFirstAndStopsAfterFivePages) {
  struct Case {
    std::string name;
    size_t items;
    size_t page_size;
    std::vector<int64_t> want;
    size_t reads;
  };
  // Seven pages of one item stop after five reads without an error, so the result is 5 down to 1
  // and the newest items, 6 and 7, are not in it. An empty history still costs one read.
  const Case cases[] = {
      {"one page", 2, 200, {2, 1}, 1},
      {"two pages [a, b] and [c]", 3, 2, {3, 2, 1}, 2},
      {"seven pages cut to five", 7, 1, {5, 4, 3, 2, 1}, 5},
      {"nothing", 0, 200, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testdaemon::InspectorList history;
    for (size_t i = 1; i <= c.items; ++i) history.items.push_back(observationJSON(int64_t(i)));
    history.page_size = c.page_size;
    inspectors().SetQuota({}, history);
    // The query log is not reset between rows, so the reads of this row are the difference from
    // the size taken here.
    const size_t before = inspectors().QuotaQueries().size();
    auto trail = GetQuotaTrail(Context::Background(), conn.get(), {});
    ASSERT_TRUE(trail.ok()) << trail.error().Message();
    EXPECT_EQ(sequences(*trail), c.want);
    EXPECT_EQ(inspectors().QuotaQueries().size() - before, c.reads);
  }
}

TEST_F(InspectorsTest, QuotaTrailRefusesARepeatedCursorOrAMissingHistory) {
  testdaemon::InspectorList history;
  history.items = {observationJSON(1), observationJSON(2)};
  history.page_size = 1;
  // The daemon now keeps handing out the same cursor. Following it would fetch the same page
  // again, so the repeat has to end the read with an error, not with a partial trail.
  history.repeat_cursor = true;
  inspectors().SetQuota({}, history);
  auto looped = GetQuotaTrail(Context::Background(), conn.get(), {});
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(fieldOf(looped.error()), "quota trail page cursor") << looped.error().Message();
  // Two reads are the least that can show a repeat: the first brings the cursor, the second brings
  // it again.
  EXPECT_EQ(inspectors().QuotaQueries().size(), 2u);

  // A daemon that leaves the history out of its server record.
  AnswerGet("/server", RawGet(conn.get(), "/server"));
  // The stored answer comes from a plain read of /server, which did not ask for the history. A
  // record without that field is an error, while a history that is present but empty, as in the
  // row "nothing" above, is a valid empty trail.
  auto missing = GetQuotaTrail(Context::Background(), conn.get(), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(fieldOf(missing.error()), "quota history") << missing.error().Message();
}

TEST_F(InspectorsTest, TheTTLPageListsLayersOnceAndEntriesOfEveryPage) {
  testdaemon::CachePolicyFixture fixture;
  fixture.layers = {layerJSON("builtin", "/etc/policy.json", true),
                    layerJSON("user", "/home/u/policy.json", false, "unexpected token")};
  fixture.entries.items = {entryJSON("openai-default", "5m"), entryJSON("anthropic", "1h"),
                           entryJSON("local", "none")};
  // Three entries in pages of two force a second read, so the test covers both joining the entries
  // and not repeating the layers in the summary.
  fixture.entries.page_size = 2;
  inspectors().SetCachePolicy(fixture);

  auto page = loadPlatformInspector(Context::Background(), conn.get(), "/ttl", session());
  ASSERT_TRUE(page.ok()) << page.error().Message();
  EXPECT_EQ(page->Title, "ttl");
  // Each layer gives one line of name, state and path. An error detail takes the place of the
  // state, so the user layer shows "unexpected token" and not "not loaded".
  EXPECT_EQ(page->Summary,
            "builtin: loaded · /etc/policy.json\nuser: unexpected token · /home/u/policy.json");
  EXPECT_EQ(page->Empty, "No observations yet.");
  EXPECT_TRUE(page->Actions.empty());
  ASSERT_TRUE(page->Session);
  EXPECT_EQ(page->Session->ID, "s1");
  ASSERT_EQ(page->Rows.size(), 3u);
  EXPECT_EQ(page->Rows[0].ID, "openai-default");
  EXPECT_EQ(page->Rows[0].Text, "openai-default");
  EXPECT_EQ(page->Rows[0].Badge, "5m");
  EXPECT_EQ(page->Rows[2].ID, "local");
  // The whole entry, indented, as the daemon sent it: a match list that is
  // null (any extension) stays null rather than becoming an empty list.
  EXPECT_TRUE(page->Rows[1].Detail.starts_with("{\n  \"checked\": \"2026-01-01\",\n"))
      << page->Rows[1].Detail;
  EXPECT_NE(page->Rows[1].Detail.find("\n  \"match\": {\n    \"extension\": null,\n"),
            std::string::npos)
      << page->Rows[1].Detail;
  EXPECT_TRUE(page->Rows[1].Detail.ends_with("\n  \"tiers\": null\n}")) << page->Rows[1].Detail;
  // The page loader asks for the largest limit, 200, and follows the cursor until none comes back.
  // The daemon's smaller page size decides the number of reads.
  EXPECT_EQ(inspectors().CachePolicyQueries(),
            (std::vector<std::string>{"view=cache-policy&limit=200",
                                      "view=cache-policy&limit=200&next=entries%3A2"}));
}

// With loaded false and a null error the state reads "not loaded". The null session is accepted
// too: the page simply carries none, as /ttl does not depend on a session.
TEST_F(InspectorsTest, ALayerThatIsNotLoadedSaysSoAndOnePageIsOneRead) {
  testdaemon::CachePolicyFixture fixture;
  fixture.layers = {layerJSON("user", "/u.json", false)};
  inspectors().SetCachePolicy(fixture);
  auto page = loadPlatformInspector(Context::Background(), conn.get(), "/ttl", nullptr);
  ASSERT_TRUE(page.ok()) << page.error().Message();
  EXPECT_EQ(page->Summary, "user: not loaded · /u.json");
  EXPECT_TRUE(page->Rows.empty());
  EXPECT_EQ(page->Empty, "No observations yet.");
  EXPECT_FALSE(page->Session);
  EXPECT_EQ(inspectors().CachePolicyQueries().size(), 1u);
}

// The page size of 2 splits the three records, so "3 calls" is right only if the summary counts
// the joined list and not the first page.
TEST_F(InspectorsTest, TheRequestsPageCountsCallsAndShowsTheSpentCost) {
  testdaemon::InspectorList list;
  list.items = {recordJSON(1, "work", "gpt-5", "ok"), recordJSON(2, "work", "gpt-5", "error"),
                recordJSON(10, "home", "o3", "ok")};
  list.page_size = 2;
  inspectors().SetRequests("s1", list);
  struct Case {
    std::optional<protocol::Cost> spent;
    std::string summary;
  };
  // Without a spent cost that part of the summary is dropped. The decimals depend on the amount:
  // 0.5 is shown with three, as $0.500, and 12.345 is rounded to two, as $12.35.
  const Case cases[] = {
      {std::nullopt, "3 calls"},
      {protocol::Cost{"estimated", 0.5}, "3 calls · spent estimated $0.500"},
      {protocol::Cost{"billed", 12.345}, "3 calls · spent billed $12.35"},
  };
  // The cost comes from the session and not from the request records, so every row builds a new
  // session while the daemon's list stays the same.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    auto page =
        loadPlatformInspector(Context::Background(), conn.get(), "/requests", session(c.spent));
    ASSERT_TRUE(page.ok()) << page.error().Message();
    EXPECT_EQ(page->Title, "requests");
    EXPECT_EQ(page->Summary, c.summary);
    EXPECT_EQ(page->Empty, "No observations yet.");
    ASSERT_EQ(page->Rows.size(), 3u);
    // A row's ID is the record's sequence as text, its text joins profile and model, and its badge
    // is the outcome. Record 10 differs from its position 2, which shows that the ID is not the
    // row's index.
    EXPECT_EQ(page->Rows[2].ID, "10");
    EXPECT_EQ(page->Rows[2].Text, "home · o3");
    EXPECT_EQ(page->Rows[1].Badge, "error");
    EXPECT_TRUE(page->Rows[0].Detail.starts_with("{\n  \"account_id\": null,\n"))
        << page->Rows[0].Detail;
  }
}

TEST_F(InspectorsTest, UnknownPathsAndCursorLoopsFail) {
  // Paths are matched exactly: a missing leading slash or an extra one at the end is not
  // corrected. The message repeats the path as given, even when it is empty.
  for (std::string_view path : {"ttl", "/links", "/ttl/", ""}) {
    SCOPED_TRACE(path);
    auto page = loadPlatformInspector(Context::Background(), conn.get(), path, session());
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().Message(), fmt::format("unknown platform inspector {}", path));
  }

  testdaemon::InspectorList list;
  list.items = {recordJSON(1, "p", "m", "ok"), recordJSON(2, "p", "m", "ok")};
  list.page_size = 1;
  // The same repeated cursor as in the quota trail test, but reported under the page loader's own
  // field name.
  list.repeat_cursor = true;
  inspectors().SetRequests("s1", list);
  auto looped = loadPlatformInspector(Context::Background(), conn.get(), "/requests", session());
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(fieldOf(looped.error()), "inspector page cursor") << looped.error().Message();

  // A failed read gives no page: the session does not exist.
  auto failed = loadPlatformInspector(Context::Background(), conn.get(), "/requests",
                                      session(std::nullopt, "missing"));
  // The helper fetched s1 before it changed the ID, so building the session succeeded and the 404
  // comes from the page's own read.
  ASSERT_FALSE(failed.ok());
  const auto* api = As<APIError>(failed.error());
  ASSERT_TRUE(api) << failed.error().Message();
  EXPECT_EQ(api->StatusCode, 404);
}

}  // namespace
}  // namespace veltra::daemon
