// The application service against the in-process test daemon: session
// references through the daemon (full identifiers proved by their
// configuration, prefixes among root sessions only), the configured models
// and a session's model and access change, reads of the newest turns over
// history pages, send and stop, deletions that stop at a refusal, the two
// operations that never start a daemon, and the terminal client's start.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/detail/service.hpp"
#include "app/service.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/sessions/session_list.hpp"
#include "platform/sys/process.hpp"
#include "support/raw_http.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/history.hpp"
#include "testdaemon/models.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/usage.hpp"

namespace veltra::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The identifiers share the prefix 0190a1 and part at the seventh character, and the tests rely on
// it through literal prefixes: 0190a1b fits kA, 0190a1c fits kB, 0190a1 fits both, and 0190a1d
// fits kChild. Changing a digit here means changing those literals too.
constexpr const char* kA = "0190a1b2-0000-7000-8000-00000000000a";
constexpr const char* kB = "0190a1c3-0000-7000-8000-00000000000b";
constexpr const char* kChild = "0190a1d4-0000-7000-8000-00000000000c";
constexpr const char* kUnknown = "0190ffff-0000-7000-8000-0000000000ff";

// The doubled braces are fmt escapes for literal JSON braces. The model goes in unescaped, so it
// must need no JSON escaping; an empty one yields "model":"", which the model test uses for a
// profile without a model of its own.
std::string profile(std::string_view model) {
  return fmt::format(R"({{"account_id":null,"account_ids":null,"effort":null,"endpoint":null,)"
                     R"("extension":"openai","has_key":true,"image_edge":null,"location":null,)"
                     R"("model":"{}","project":null,"protocol":"responses","rotation":"none"}})",
                     model);
}

// A history entry as the daemon stores it: odd positions from the user.
std::string entry(int64_t position, bool user) {
  // The position fills four fields, so entry(3, true) has the text "entry 3", the id "e3" and the
  // input id "in-3". The turn_id is the same in all entries, yet the read tests expect separate
  // turns: there a turn begins at an entry of kind "user".
  return fmt::format(R"({{"checkpoint_id":null,"content":[{{"kind":"text","text":"entry {}"}}],)"
                     R"("content_complete":true,"created_at":"2024-05-01T12:00:00Z","id":"e{}",)"
                     R"("input_id":"in-{}","kind":"{}","phase":null,"position":{},"tool":null,)"
                     R"("turn_id":"run-1"}})",
                     position, position, position, user ? "user" : "assistant", position);
}

// Positions start at 1 with a user entry, so a count of 4 gives user, assistant, user, assistant,
// which is two turns.
std::vector<std::string> alternating(int64_t count) {
  std::vector<std::string> out;
  for (int64_t p = 1; p <= count; ++p) out.push_back(entry(p, p % 2 == 1));
  return out;
}

// Joins the texts in order, so one string comparison covers content, order and number together.
// Two events give "entry 3;entry 4;", and no events give an empty string.
std::string texts(const std::vector<daemon::StreamEvent>& events) {
  std::string out;
  for (const auto& e : events) out += e.Text + ";";
  return out;
}

// An Error converts to true when it holds a failure. Success gets a fixed text, so a message
// comparison against an unexpected success fails with readable output.
std::string messageOf(const Error& err) { return err ? err.Message() : "(no error)"; }
// The same for a Result. error() is read on the failure branch alone, so this may be called on a
// result in either state.
template <typename T>
std::string messageOf(const Result<T>& r) {
  return r.ok() ? "(no error)" : r.error().Message();
}

// Gives the tests a Service whose two connection hooks hand out the fixture's own connection and
// count their calls. Tests prepare state on the in-process daemon, call the service or its detail
// functions, and then check both the answer and what reached the daemon. A test may replace a hook
// to simulate a daemon that is missing or fails to start.
class ServiceTest : public testsupport::AttachedDaemonTest {
 protected:
  ServiceTest() = default;
  // Lets a derived fixture set the daemon's options, which the base class needs before its SetUp
  // runs.
  explicit ServiceTest(testdaemon::Options options) : AttachedDaemonTest(std::move(options)) {}
  void SetUp() override {
    // The base SetUp comes first because the hooks return its conn. A fatal failure inside a
    // called function ends just that function, so this wrapper is what stops the rest of SetUp
    // from running.
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    // The hook reads conn when called, not when installed. The count lets a test prove how often
    // an operation connected, or that it did not.
    service.Connect = [this](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
      ++connects;
      return conn;
    };
    // Counted apart from Connect, so a test can tell which of the two ways an operation took to
    // the daemon.
    service.Existing = [this](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
      ++existing;
      return conn;
    };
  }

  // Seed returns an Error, so false means success. The assertion returns from this helper alone;
  // the calling test goes on after a failure.
  void seed(const std::string& id,
            std::string_view creation = R"({"kind":"new","workspace":"/w"})") {
    ASSERT_FALSE(daemon().sessions().Seed(id, creation));
  }
  // Two roots and a child of kA. The parent is seeded before the child that names it.
  void seedPair() {
    seed(kA);
    seed(kB);
    seed(kChild, fmt::format(R"({{"kind":"child","parent_id":"{}","task":"t"}})", kA));
  }
  // Both arguments are raw JSON: active must bring its own quotes, as in R"("beta")", and profiles
  // is the inside of an object, a comma-separated run of "name":{...} members without the outer
  // braces.
  void providers(std::string_view active, std::string_view profiles) {
    ASSERT_FALSE(daemon().Settings().Set(
        "providers",
        fmt::format(R"({{"default_profile":{},"profiles":{{{}}}}})", active, profiles)));
  }
  // Fatal assertions need a void function, so a failed read is recorded with EXPECT and the caller
  // continues with a default configuration.
  daemon::SessionConfiguration configuration(std::string_view id) {
    auto c = daemon::GetSessionConfiguration(Context::Background(), conn.get(), id);
    EXPECT_TRUE(c.ok()) << messageOf(c);
    return c.ok() ? *c : daemon::SessionConfiguration{};
  }
  // The session archived, as another client would do it.
  void archive(std::string_view id) {
    // A merge patch changes the one preference it names. The If-Match header carries the ETag of a
    // configuration read made just before, so the change is tied to the current version.
    const std::string body = R"({"preferences":{"archived":true}})";
    testsupport::RawClient raw(daemon().Port());
    // The arguments follow the placeholders: id, token, ETag, body length, body. Content-Length
    // comes from the body itself, so the two stay in step when the patch is edited.
    ASSERT_TRUE(raw.Send(fmt::format(
        "PATCH /sessions/{}/configuration HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer {}\r\n"
        "If-Match: {}\r\nContent-Type: application/merge-patch+json\r\n"
        "Content-Length: {}\r\n\r\n{}",
        id, daemon().Token(), configuration(id).ETag, body.size(), body)));
    auto reply = raw.ReadReply();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
  }
  // Holds every input the session takes from now on: the session is running.
  void holdInputs() { Control(R"({"clear":true,"rules":[{"kind":"hold_input"}]})"); }

  Service service;
  // Atomic, so that a hook may count from whatever thread the service calls it on.
  std::atomic<int> connects{0};
  std::atomic<int> existing{0};
};

// Checks the answer together with its cost. A full identifier is settled without listing the
// sessions, even when it is unknown, while a prefix takes one listing. The upper-case form of kA
// costs a listing and matches nothing: it is treated as a prefix, and matching is case-sensitive.
TEST_F(ServiceTest, FullIdentifiersAreProvedPrefixesResolveAmongRoots) {
  seedPair();
  const auto ctx = Context::Background();
  struct Case {
    const char* reference;
    std::string want;
    size_t lists;  // GET /sessions requests it takes
  };
  const Case cases[] = {
      {kChild, kChild, 0},  // a child, named in full, without a listing
      {kA, kA, 0},
      {kUnknown,
       std::string("error: no session matches \"") + kUnknown +
           "\"; run veltra sessions to see the available sessions",
       0},
      {"0190a1b", kA, 1},
      {"0190a1",
       "error: more than one session ID starts with \"0190a1\"; use a longer ID or run veltra "
       "sessions to find it",
       1},
      // A child is not listed, so its prefix reaches nothing.
      {"0190a1d",
       "error: no session matches \"0190a1d\"; run veltra sessions to see the available sessions",
       1},
      {"0190A1B2-0000-7000-8000-00000000000A",
       "error: no session matches \"0190A1B2-0000-7000-8000-00000000000A\"; run veltra sessions "
       "to see the available sessions",
       1},
  };
  for (const auto& c : cases) {
    // The request log is cleared for each case, so the count below belongs to this reference
    // alone.
    daemon().ClearRequests();
    auto id = detail::resolveSession(ctx, conn.get(), c.reference);
    // Folds both outcomes into one string, with "error: " in front of a failure, so the table
    // needs a single expected value and an error cannot pass for an identifier.
    EXPECT_EQ(id.ok() ? *id : "error: " + id.error().Message(), c.want) << c.reference;
    EXPECT_EQ(daemon().RequestCount("GET", "/sessions"), c.lists) << c.reference;
  }
}

TEST_F(ServiceTest, ArchivedRootsStayReachableByPrefix) {
  seed(kA);
  seed(kB);
  archive(kA);
  // The listing is checked before the lookup, so a failure shows whether the archived session was
  // missing from the list or was listed but not matched.
  auto roots = daemon::ListSessions(Context::Background(), conn.get());
  ASSERT_TRUE(roots.ok()) << messageOf(roots);
  ASSERT_EQ(roots->size(), 2u);
  auto id = detail::resolveSession(Context::Background(), conn.get(), "0190a1b");
  EXPECT_EQ(id.ok() ? *id : messageOf(id), kA);
}

TEST_F(ServiceTest, LookupFailuresOtherThanNotFoundStayAsTheyAre) {
  seed(kA);
  Control(R"({"clear":true,"rules":[{"kind":"problem","path":"/sessions*","status":500,)"
          R"("code":"internal","detail":"storage is broken"}]})");
  // The two references take different routes: kA is proved by reading its configuration, and
  // "0190" by listing the roots. The rule's path ends in a wildcard, so the injected 500 meets
  // both, and neither may be reported as a missing session.
  for (const char* reference : {kA, "0190"}) {
    auto id = detail::resolveSession(Context::Background(), conn.get(), reference);
    ASSERT_FALSE(id.ok()) << reference;
    EXPECT_THAT(id.error().Message(), HasSubstr("storage is broken")) << reference;
    EXPECT_THAT(id.error().Message(), Not(HasSubstr("no session matches"))) << reference;
  }
}

TEST_F(ServiceTest, ConfiguredModelsInByteOrderActiveFirstWithoutRepeats) {
  // Three orders meet here. The active beta leads although it sorts last, and Zed precedes alpha
  // because upper-case letters have smaller byte values than lower-case ones.
  providers(R"("beta")", fmt::format(R"("alpha":{},"Zed":{},"beta":{})", profile("a1"),
                                     profile("z"), profile("")));
  daemon().models().SetModels({testdaemon::Models::Entry("m1", "openai/m1", {}),
                               testdaemon::Models::Entry("a1", "openai/a1", {})});
  auto models = service.Models(Context::Background());
  ASSERT_TRUE(models.ok()) << messageOf(models);
  // Within a profile its own model comes first and the catalog follows in its own order. Zed gives
  // z, m1, a1; alpha gives a1, m1, since the catalog's a1 is already there; beta has no model of
  // its own and gets the catalog alone.
  EXPECT_EQ(*models, (std::vector<std::string>{"beta/m1", "beta/a1", "Zed/z", "Zed/m1", "Zed/a1",
                                               "alpha/a1", "alpha/m1"}));
  // One connection serves the whole operation, settings and catalogs alike.
  EXPECT_EQ(connects, 1);

  // Catalogs that cannot be read leave each profile its own model, and a
  // profile without one stays listed with nothing.
  Control(R"({"clear":true,"rules":[{"kind":"problem","method":"GET","path":"/models"}]})");
  auto settings = daemon::GetSettings(Context::Background(), conn.get());
  ASSERT_TRUE(settings.ok()) << messageOf(settings);
  auto profiles = detail::configuredModels(Context::Background(), conn.get(), settings->Profiles);
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ(profiles[0].provider, "beta");
  EXPECT_TRUE(profiles[0].models.empty());
  EXPECT_EQ(profiles[1].provider, "Zed");
  EXPECT_EQ(profiles[1].models, std::vector<std::string>{"z"});
  EXPECT_EQ(profiles[2].provider, "alpha");
  EXPECT_EQ(profiles[2].models, std::vector<std::string>{"a1"});
}

// The steps run on one session and build on each other, so the expected values carry over: the
// model m1 set first is still there after the provider alone changes to beta. Reordering the steps
// means working out the expectations again.
TEST_F(ServiceTest, SwitchModelAccessChangesOnlyWhatIsGiven) {
  seed(kA, R"({"kind":"new","workspace":"/w","provider_profile":"alpha","model":"a1"})");
  const auto ctx = Context::Background();
  struct Step {
    const char* provider;
    const char* model;
    // Three states matter: no value leaves the access alone, an empty string clears it, and a name
    // sets it. A cleared access reads back as absent, not as an empty string, hence the optional
    // in wantAccess.
    CyberAccess access;
    const char* wantProvider;
    const char* wantModel;
    std::optional<std::string> wantAccess;
  };
  const Step steps[] = {
      {"", "m1", "harbor_slate", "alpha", "m1", "harbor_slate"},
      {"beta", "", std::nullopt, "beta", "m1", "harbor_slate"},  // absent: access left alone
      {"", "", "", "beta", "m1", std::nullopt},                  // standard: cleared
      {"", "", std::nullopt, "beta", "m1", std::nullopt},
  };
  for (const auto& s : steps) {
    Error err = detail::switchModelAccess(ctx, conn.get(), kA, s.provider, s.model, "", s.access);
    ASSERT_FALSE(err) << err.Message();
    auto c = configuration(kA).Value;
    EXPECT_EQ(c.ProviderProfile.value_or(""), s.wantProvider);
    EXPECT_EQ(c.Model.value_or(""), s.wantModel);
    EXPECT_EQ(c.CyberAccess, s.wantAccess);
  }
  // This function takes an identifier and not a reference, so an unknown one comes back as the
  // daemon's own 404, with its type kept, and not as the "no session matches" message.
  Error missing = detail::switchModelAccess(ctx, conn.get(), kUnknown, "", "m1", "", std::nullopt);
  ASSERT_TRUE(missing);
  const auto* apiErr = As<daemon::APIError>(missing);
  ASSERT_NE(apiErr, nullptr) << missing.Message();
  EXPECT_EQ(apiErr->StatusCode, 404);
}

TEST_F(ServiceTest, ReadKeepsTheNewestTurns) {
  seed(kA);
  // user, assistant, user, assistant: two turns.
  ASSERT_FALSE(daemon().Histories().SetEntries(kA, alternating(4)));
  // Asking for more turns than exist is no error: three are wanted, two exist, and the whole
  // history comes back, oldest first.
  auto all = service.Read(Context::Background(), "0190a1b", 3);
  ASSERT_TRUE(all.ok()) << messageOf(all);
  EXPECT_EQ(all->Session, kA);
  EXPECT_FALSE(all->Running);
  EXPECT_EQ(texts(all->Events), "entry 1;entry 2;entry 3;entry 4;");

  auto last = service.Read(Context::Background(), kA, 1);
  ASSERT_TRUE(last.ok()) << messageOf(last);
  // The newest turn starts at the last user message, entry 3, and takes in the answer after it.
  EXPECT_EQ(texts(last->Events), "entry 3;entry 4;");
}

TEST_F(ServiceTest, ReadStopsPagingOnceItHasEnoughUserMessages) {
  seed(kA);
  // 450 entries: pages of 200 hold 100 user messages each.
  ASSERT_FALSE(daemon().Histories().SetEntries(kA, alternating(450)));
  struct Case {
    int64_t turns;
    size_t pages;
    size_t events;
    std::string first;
  };
  // User messages stand at odd positions. The newest page holds entries 251 to 450 with 100 of
  // them, so 100 turns need one page. Turn 101 starts at 249 on the second page, which gives 450 -
  // 249 + 1 = 202 events: what the page holds before 249 is cut off. All 225 user messages take
  // the third page, and 1000 turns stop there too because the history ends.
  const Case cases[] = {
      {1, 1, 2, "entry 449"},   {100, 1, 200, "entry 251"}, {101, 2, 202, "entry 249"},
      {225, 3, 450, "entry 1"}, {1000, 3, 450, "entry 1"},
  };
  for (const auto& c : cases) {
    // Cleared and filled again, so that the history queries counted below are those of this case
    // alone.
    daemon().Histories().Clear();
    ASSERT_FALSE(daemon().Histories().SetEntries(kA, alternating(450)));
    auto read = service.Read(Context::Background(), kA, c.turns);
    ASSERT_TRUE(read.ok()) << messageOf(read);
    EXPECT_EQ(daemon().Histories().HistoryQueries().size(), c.pages) << c.turns;
    ASSERT_EQ(read->Events.size(), c.events) << c.turns;
    EXPECT_EQ(read->Events.front().Text, c.first) << c.turns;
    EXPECT_EQ(read->Events.back().Text, "entry 450") << c.turns;
  }
}

TEST_F(ServiceTest, ReadRefusesHistoryThatDoesNotMoveBack) {
  seed(kA);
  // A daemon that claims older history but hands out the same page again,
  // or an empty one, would otherwise be read for ever.
  const std::string pages[] = {
      fmt::format(R"({{"high_water":9,"items":[{}],"newer":null,"older":"again"}})",
                  entry(6, false)),
      R"({"high_water":9,"items":[],"newer":null,"older":"again"})",
  };
  for (const auto& page : pages) {
    // The fixed answer meets every history request, whatever cursor it carries. Entry 6 is an
    // assistant's and the other page is empty, so neither supplies the user message that would
    // satisfy one turn, and the reader has to ask for older history.
    AnswerGet(fmt::format("/sessions/{}/history", kA), page);
    auto read = service.Read(Context::Background(), kA, 1);
    EXPECT_THAT(messageOf(read), HasSubstr("session history paging stalled")) << page;
  }
}

TEST_F(ServiceTest, SendSubmitsAMessageAndStopInterruptsWhatRuns) {
  seedPair();
  const auto ctx = Context::Background();
  // Stopping an idle session succeeds and returns false. This must come before inputs are held,
  // because the message sent below keeps the session running.
  auto idle = service.Stop(ctx, "0190a1b");
  ASSERT_TRUE(idle.ok()) << messageOf(idle);
  EXPECT_FALSE(*idle);

  holdInputs();
  auto sent = service.Send(ctx, "0190a1b", "hello there");
  ASSERT_TRUE(sent.ok()) << messageOf(sent);
  EXPECT_FALSE(sent->OperationID.empty());
  // The operation ID returned by Send is the key under which the daemon holds the input, so
  // finding the body by it ties the answer to what was submitted.
  auto body = daemon().sessions().InputBody(kA, sent->OperationID);
  ASSERT_TRUE(body.has_value());
  EXPECT_THAT(*body, HasSubstr(R"("kind":"message")"));
  EXPECT_THAT(*body, HasSubstr(R"("text":"hello there")"));

  auto read = service.Read(ctx, kA, 1);
  ASSERT_TRUE(read.ok()) << messageOf(read);
  EXPECT_TRUE(read->Running);

  auto stopped = service.Stop(ctx, kA);
  ASSERT_TRUE(stopped.ok()) << messageOf(stopped);
  EXPECT_TRUE(*stopped);
  // The interrupt must reach the named session and leave the other root untouched.
  EXPECT_TRUE(daemon().sessions().LastInterrupt(kA).has_value());
  EXPECT_FALSE(daemon().sessions().LastInterrupt(kB).has_value());

  // An unknown reference sends nothing.
  daemon().ClearRequests();
  auto nowhere = service.Send(ctx, "0190a1e", "x");
  EXPECT_THAT(messageOf(nowhere), StartsWith("no session matches \"0190a1e\""));
  // Looking up the prefix makes requests of its own, so the log need not be empty. The check is
  // that no PUT is among them.
  for (const auto& r : daemon().Requests()) EXPECT_NE(r.method, "PUT") << r.path;
}

// The session that refuses stands in the middle, so the one before it shows that finished
// deletions are kept and the one after it shows that the run ends there.
TEST_F(ServiceTest, DeleteSessionsStopsAtTheFirstRefusal) {
  const std::string d = "0190a1b2-0000-7000-8000-0000000000d1";
  const std::string e = "0190a1b2-0000-7000-8000-0000000000e2";
  const std::string f = "0190a1b2-0000-7000-8000-0000000000f3";
  for (const auto& id : {d, e, f}) seed(id);
  holdInputs();
  // Inputs must be held before this message is sent; the hold is what keeps e running when its
  // deletion is tried.
  ASSERT_TRUE(service.Send(Context::Background(), e, "work").ok());  // e is running now

  Error err = service.DeleteSessions(Context::Background(), {d, e, f});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            fmt::format("Deleted 0 sessions; 1 remain. {}: the session is running", e));
  EXPECT_FALSE(daemon().sessions().Exists(d));  // deleted before the refusal stays deleted
  EXPECT_TRUE(daemon().sessions().Exists(e));
  EXPECT_TRUE(daemon().sessions().Exists(f));  // never tried

  // References are not resolved, and an empty list still connects.
  Error prefix = service.DeleteSessions(Context::Background(), {"0190a1b2"});
  // The refusal is the daemon's own error: the short text was passed on as an identifier instead
  // of being looked up as a prefix.
  ASSERT_NE(As<daemon::APIError>(prefix), nullptr) << messageOf(prefix);
  // The calls above have already connected, so the count starts again for the empty list.
  connects = 0;
  EXPECT_FALSE(service.DeleteSessions(Context::Background(), {}));
  EXPECT_EQ(connects, 1);
}

TEST_F(ServiceTest, ConnectionFailuresComeBackUnchanged) {
  // Connecting comes before any other step, so arguments such as the reference "x" never matter
  // here: each operation returns the hook's message with nothing added.
  service.Connect = [](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
    return New("daemon did not start");
  };
  EXPECT_EQ(messageOf(service.Models(Context::Background())), "daemon did not start");
  EXPECT_EQ(messageOf(service.Read(Context::Background(), "x", 1)), "daemon did not start");
  EXPECT_EQ(messageOf(service.RootSessions(Context::Background())), "daemon did not start");
  EXPECT_EQ(messageOf(service.Send(Context::Background(), "x", "y")), "daemon did not start");
  EXPECT_EQ(messageOf(service.Stop(Context::Background(), "x")), "daemon did not start");
  EXPECT_EQ(messageOf(service.DeleteSessions(Context::Background(), {})), "daemon did not start");
  EXPECT_EQ(
      messageOf(service.PrepareOpen(Context::Background(), std::nullopt, "", "/w", true, true)),
      "daemon did not start");
  PreparedOpen login;
  // PrepareLogin fills a struct owned by the caller. The stale value proves that the struct is
  // reset even when connecting fails, so nothing from an earlier use survives.
  login.Workspace = "stale";
  EXPECT_EQ(messageOf(service.PrepareLogin(Context::Background(), login)), "daemon did not start");
  EXPECT_EQ(login.Connection, nullptr);
  EXPECT_EQ(login.Workspace, "");
}

TEST_F(ServiceTest, StopDaemonAndStorageReportNeverStartADaemon) {
  service.Connect = [](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
    ADD_FAILURE() << "Connect must not be called";
    return New("no");
  };
  // Success with a null connection means that no daemon is running. Stopping then has nothing to
  // do and succeeds, and the storage report is an empty optional rather than an error.
  service.Existing = [this](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
    ++existing;
    return std::shared_ptr<daemon::Connection>();
  };
  EXPECT_FALSE(service.StopDaemon(Context::Background(), true));
  auto report = service.StorageReport(Context::Background());
  ASSERT_TRUE(report.ok()) << messageOf(report);
  EXPECT_FALSE(report->has_value());
  EXPECT_EQ(existing, 2);

  // Failing to find out is different from finding no daemon: the error must come through and not
  // be taken for "nothing is running".
  service.Existing = [](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
    return New("discovery record unreadable");
  };
  EXPECT_EQ(messageOf(service.StopDaemon(Context::Background(), false)),
            "discovery record unreadable");
  EXPECT_EQ(messageOf(service.StorageReport(Context::Background())), "discovery record unreadable");
}

// A fixture of its own, because the daemon's capabilities are options passed through the
// constructor; a test body would be too late to add storage_report.
class StorageServiceTest : public ServiceTest {
 protected:
  StorageServiceTest() : ServiceTest(testsupport::WithCapabilities({{"storage_report", 1}})) {}
};

TEST_F(StorageServiceTest, TheRunningDaemonsReport) {
  testdaemon::StorageFixture storage;
  storage.sessions = {{kA, 100}, {kB, 200}};
  // A page of one with two sessions makes the report span pages, so finding both proves that the
  // service follows them to the end.
  storage.sessions_page = 1;
  daemon().reports().SetStorage(storage);
  auto report = service.StorageReport(Context::Background());
  ASSERT_TRUE(report.ok()) << messageOf(report);
  ASSERT_TRUE(report->has_value());
  ASSERT_EQ((*report)->DB.Sessions.size(), 2u);
  EXPECT_EQ((*report)->DB.Sessions[1].ID, kB);
  EXPECT_EQ(connects, 0);

  storage.fail_request = 1;
  daemon().reports().SetStorage(storage);
  // A failed request must turn into an error, not a partial report. The matcher asks for a text
  // other than the one messageOf gives on success.
  EXPECT_THAT(messageOf(service.StorageReport(Context::Background())), Not("(no error)"));
}

TEST_F(ServiceTest, StopDaemonAsksTheDaemonAndWaitsForItsProcess) {
  // The in-process daemon's process is this one, so the wait can only end
  // by its deadline; what matters is that the stop was asked first.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(300));
  Error err = service.StopDaemon(ctx, false);
  cancel();
  // The error is the expected outcome here: the process never exits, so the 300 ms deadline ends
  // the wait.
  EXPECT_TRUE(err);
  EXPECT_TRUE(daemon().StopRequested());
  EXPECT_EQ(connects, 0);
}

class PrepareOpenTest : public ServiceTest {
 protected:
  // The order differs from PrepareOpen, where the workspace stands before the two flags. Both
  // flags are bool, so the compiler will not notice if they are swapped.
  Result<PreparedOpen> open(CyberAccess access, std::string_view session, bool fresh,
                            bool interactive, std::string_view workspace = "/work/space") {
    return service.PrepareOpen(Context::Background(), access, session, workspace, fresh,
                               interactive);
  }
  // Keeps the order of the list, which the merge test compares with the daemon's own listing.
  static std::vector<std::string> ids(const PreparedOpen& p) {
    std::vector<std::string> out;
    for (const auto& s : p.Sessions) out.push_back(s.ID);
    return out;
  }
  // One profile, which is also the active one: enough for an open to go on without asking for
  // sign-in.
  void configured() { providers(R"("alpha")", fmt::format(R"("alpha":{})", profile("a1"))); }
};

TEST_F(PrepareOpenTest, WithoutAProviderOnlyAnInteractiveStandardStartGoesOn) {
  ASSERT_FALSE(daemon().Settings().Set("providers", testdaemon::kNoProviders));
  const std::string refusal =
      "no model provider is configured; run veltra login in a terminal to set one up";
  // Each call breaks one condition: the first is not interactive, and the second is interactive
  // but asks for a particular access, which needs a provider to apply it to.
  EXPECT_EQ(messageOf(open(std::nullopt, "", true, false)), refusal);
  EXPECT_EQ(messageOf(open("harbor_slate", "", true, true)), refusal);

  // An absent access and an empty one both count as standard, so both lead to sign-in.
  for (const CyberAccess& access : {CyberAccess(), CyberAccess("")}) {
    auto p = open(access, "", true, true);
    ASSERT_TRUE(p.ok()) << messageOf(p);
    EXPECT_TRUE(p->LoginRequired);
    EXPECT_FALSE(p->Selected.has_value());  // fresh, but nothing to create it with
    EXPECT_EQ(p->Connection, conn);
    EXPECT_EQ(p->Workspace, "/work/space");
  }
  EXPECT_EQ(daemon().sessions().Count(), 0u);

  // A session named by reference still opens for sign-in.
  seed(kA);
  auto named = open(std::nullopt, "0190a1b", false, true);
  ASSERT_TRUE(named.ok()) << messageOf(named);
  ASSERT_TRUE(named->Selected.has_value());
  EXPECT_EQ(named->Selected->ID, kA);
  EXPECT_TRUE(named->LoginRequired);
}

TEST_F(PrepareOpenTest, CreatesOnlyWhenFreshOrWithoutSessions) {
  configured();
  auto first = open("harbor_slate", "", false, false);  // no sessions yet: one is made
  ASSERT_TRUE(first.ok()) << messageOf(first);
  ASSERT_TRUE(first->Selected.has_value());
  EXPECT_FALSE(first->LoginRequired);
  EXPECT_EQ(first->Selected->Workspace, "/work/space");
  // The requested access is stored in the configuration of the session that was created, not just
  // used for this open.
  EXPECT_EQ(configuration(first->Selected->ID).Value.CyberAccess, "harbor_slate");
  EXPECT_EQ(ids(*first), std::vector<std::string>{first->Selected->ID});

  auto again = open(std::nullopt, "", false, false);  // sessions exist, not fresh: none
  ASSERT_TRUE(again.ok()) << messageOf(again);
  EXPECT_FALSE(again->Selected.has_value());
  EXPECT_EQ(ids(*again).size(), 1u);

  // An empty access on a new session leaves the setting absent, as the configuration read below
  // confirms.
  auto fresh = open("", "", true, false);
  ASSERT_TRUE(fresh.ok()) << messageOf(fresh);
  ASSERT_TRUE(fresh->Selected.has_value());
  EXPECT_NE(fresh->Selected->ID, first->Selected->ID);
  EXPECT_FALSE(configuration(fresh->Selected->ID).Value.CyberAccess.has_value());
  ASSERT_EQ(ids(*fresh).size(), 2u);
  // Three opens made two sessions, so the middle one created nothing.
  EXPECT_EQ(daemon().sessions().Count(), 2u);
}

TEST_F(PrepareOpenTest, TheSelectedSessionIsMergedIntoTheList) {
  configured();
  seedPair();
  auto listed = open(std::nullopt, "0190a1c", false, true);
  ASSERT_TRUE(listed.ok()) << messageOf(listed);
  ASSERT_TRUE(listed->Selected.has_value());
  EXPECT_EQ(listed->Selected->ID, kB);
  auto roots = daemon::ListSessions(Context::Background(), conn.get());
  ASSERT_TRUE(roots.ok());
  std::vector<std::string> order;
  for (const auto& s : *roots) order.push_back(s.ID);
  // Equal to the plain listing, so selecting a root changes neither the order nor the length of
  // the list.
  EXPECT_EQ(ids(*listed), order);  // replaced in place, not repeated

  auto child = open(std::nullopt, kChild, false, true);  // not a root: put in front
  ASSERT_TRUE(child.ok()) << messageOf(child);
  // The two roots and the child: a selected session that the listing lacks is added, not swapped
  // for one of them.
  ASSERT_EQ(ids(*child).size(), 3u);
  EXPECT_EQ(ids(*child).front(), kChild);

  EXPECT_EQ(messageOf(open(std::nullopt, kUnknown, false, true)),
            std::string("no session matches \"") + kUnknown +
                "\"; run veltra sessions to see the available sessions");
  EXPECT_THAT(messageOf(open(std::nullopt, "0190a1", false, true)),
              StartsWith("more than one session ID starts with"));
}

TEST_F(PrepareOpenTest, WorkspacesAreMadeAbsoluteUnlessRemote) {
  auto cwd = sys::CurrentDir();
  ASSERT_TRUE(cwd.ok());
  struct Case {
    std::string in;
    std::string want;
  };
  // In the first row ".." removes b, while "." and the trailing slash vanish, leaving /a/c/d. A
  // ".." at the root stays at the root. A path with a host in front is returned untouched, and a
  // relative one is joined to the current directory.
  const Case cases[] = {
      {"/a/b/../c/./d/", "/a/c/d"},
      {"sub/dir", *cwd + "/sub/dir"},
      {"", *cwd},
      {".", *cwd},
      {"host:/srv/repo", "host:/srv/repo"},
      {"~/repo", *cwd + "/~/repo"},  // the home is not expanded here
      {"/../..", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::absoluteWorkspace(c.in), c.want) << c.in;
  }
  auto p = open(std::nullopt, "", false, true, "host:/srv/repo");
  ASSERT_TRUE(p.ok()) << messageOf(p);
  EXPECT_EQ(p->Workspace, "host:/srv/repo");
}

// The settings are read while the root sessions are listed; a failure is
// still the first one in the order of the steps.
TEST_F(PrepareOpenTest, FailuresKeepTheOrderOfTheSteps) {
  configured();
  seed(kA);
  const std::string sessionsFail =
      R"({"kind":"problem","method":"GET","path":"/sessions","status":500,)"
      R"("code":"internal","detail":"sessions unreadable"})";
  const std::string settingsFail =
      R"({"kind":"problem","method":"GET","path":"/settings","status":500,)"
      R"("code":"internal","detail":"settings unreadable"})";
  struct Case {
    std::string name;
    std::string rules;
    std::string session;
    std::string want;
  };
  // With both reads failing, the sessions error wins, as listing is the earlier step. A reference
  // that matches nothing also wins over the settings error. The settings error shows when the
  // steps before it succeed.
  const Case cases[] = {
      {"both reads fail", sessionsFail + "," + settingsFail, "", "sessions unreadable"},
      {"no session matches", settingsFail, "zzz", R"(no session matches "zzz")"},
      {"only the settings fail", settingsFail, "", "settings unreadable"},
  };
  for (const Case& c : cases) {
    // "clear" drops the rules of the case before, so faults do not add up across the table.
    Control(R"({"clear":true,"rules":[)" + c.rules + "]}");
    EXPECT_THAT(messageOf(open(std::nullopt, c.session, false, true)), HasSubstr(c.want)) << c.name;
  }
  daemon().ClearFaults();
  auto p = open(std::nullopt, "", false, true);
  ASSERT_TRUE(p.ok()) << messageOf(p);
  EXPECT_EQ(p->Settings.Profiles.Active, "alpha");
  EXPECT_EQ(ids(*p), std::vector<std::string>{kA});
}

// The caller's reads start beside the settings read only when the open
// asks nothing after the root sessions: no session to read, none to create,
// and the roots read.
TEST_F(PrepareOpenTest, BesideReadsStartOnlyWhenNothingFollowsTheRoots) {
  configured();
  const std::string sessionsFail =
      R"({"clear":true,"rules":[{"kind":"problem","method":"GET","path":"/sessions",)"
      R"("status":500,"code":"internal","detail":"sessions unreadable"}]})";
  struct Case {
    std::string name;
    bool seeded;
    std::string session;
    bool fresh;
    std::string faults;  // Control rules; empty: none
    bool called;
  };
  // The cases share one daemon, so their order matters: the one without sessions must come first,
  // since it creates a session that stays for the others.
  const Case cases[] = {
      {"no sessions: one is created", false, "", false, "", false},
      {"a fresh start creates", true, "", true, "", false},
      {"a named session is read", true, "0190a1b", false, "", false},
      {"the roots unread", true, "", false, sessionsFail, false},
      {"nothing follows", true, "", false, "", true},
  };
  bool seeded = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon().ClearFaults();
    // kA is seeded once, before the first case that needs it; the named case relies on it for the
    // prefix 0190a1b.
    if (c.seeded && !seeded) {
      seed(kA);
      seeded = true;
    }
    if (!c.faults.empty()) Control(c.faults);
    // Taken after seeding, so a later difference can come only from the open itself.
    const size_t before = daemon().sessions().Count();
    int calls = 0;
    std::vector<std::string> roots;
    std::shared_ptr<daemon::Connection> given;
    auto p = service.PrepareOpen(Context::Background(), std::nullopt, c.session, "/work/space",
                                 c.fresh, true,
                                 [&](const std::shared_ptr<daemon::Connection>& conn,
                                     const std::vector<daemon::Session>& listed) {
                                   // The callback writes to locals of this loop turn and they are
                                   // read right after PrepareOpen returns, so the test relies on
                                   // the call having finished by then. Its conn parameter hides
                                   // the fixture's member of that name inside the lambda.
                                   ++calls;
                                   given = conn;
                                   for (const auto& s : listed) roots.push_back(s.ID);
                                 });
    EXPECT_EQ(p.ok(), c.faults.empty()) << messageOf(p);
    EXPECT_EQ(calls, c.called ? 1 : 0);
    if (!c.called) continue;
    EXPECT_EQ(given, conn);
    ASSERT_TRUE(p.ok());
    // The roots handed to the callback are the list the open returns, so reads begun from them
    // agree with the result.
    EXPECT_EQ(roots, ids(*p));
    EXPECT_FALSE(p->Selected.has_value());
    EXPECT_EQ(daemon().sessions().Count(), before);  // nothing created after it
  }
}

TEST_F(ServiceTest, PrepareLoginKeepsTheConnectionWhenSettingsFail) {
  Control(R"({"clear":true,"rules":[{"kind":"problem","method":"GET","path":"/settings",)"
          R"("status":500,"code":"internal","detail":"settings unreadable"}]})");
  PreparedOpen out;
  Error err = service.PrepareLogin(Context::Background(), out);
  EXPECT_THAT(messageOf(err), HasSubstr("settings unreadable"));
  // The connection is stored before the settings are read, so the caller still has it after the
  // failure. LoginRequired stays false, because unread settings do not show that a provider is
  // missing.
  EXPECT_EQ(out.Connection, conn);
  EXPECT_FALSE(out.LoginRequired);
  EXPECT_FALSE(out.Selected.has_value());

  daemon().ClearFaults();
  providers(R"("alpha")", fmt::format(R"("alpha":{})", profile("a1")));
  PreparedOpen ok;
  EXPECT_FALSE(service.PrepareLogin(Context::Background(), ok));
  EXPECT_EQ(ok.Connection, conn);
  EXPECT_EQ(ok.Settings.Profiles.Active, "alpha");
  // Preparing a login fills in the connection and the settings; the session list and the workspace
  // stay empty even on success.
  EXPECT_TRUE(ok.Sessions.empty());
  EXPECT_TRUE(ok.Workspace.empty());
  EXPECT_FALSE(ok.LoginRequired);
}

}  // namespace
}  // namespace veltra::app
