// Sign-in and accounts against the test daemon: a sign-in followed from its
// start to its read-back (answered, failed, finished in a browser), a start
// whose outcome is unknown and is settled by reading the sign-in back, the
// capability gate, API-key accounts under fresh identifiers, and pinning an
// account to a provider profile.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daemon/core/errors.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/accounts.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "support/cancel_when.hpp"
#include "support/testdaemon_fixture.hpp"

namespace veltra::daemon {
namespace {

using testsupport::AttachedDaemonTest;

// A fixed identifier lets a test name the sign-in's path before the sign-in exists, which the
// fault rules and the request counts below depend on.
constexpr std::string_view kLoginID = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
const std::string kLoginPath = std::string("/auth/logins/") + std::string(kLoginID);

// Attaches to a daemon with provider_auth at version 1 and adds short forms for the context, the
// request counts and replaced replies. A test that needs another capability set changes it and
// attaches again.
class AccountsTest : public AttachedDaemonTest {
 protected:
  AccountsTest() : AttachedDaemonTest(testsupport::WithCapabilities({{"provider_auth", 1}})) {}

  // This context never ends by itself. The test of an interrupted start gets its context from
  // EndedDuring instead.
  Context ctx() { return Context::Background(); }
  // Counts what reached the daemon, including requests whose reply was then dropped or replaced.
  // ClearRequests sets the count back to zero.
  size_t count(std::string_view method, std::string_view path) {
    return daemon().RequestCount(method, path);
  }
  // A fault rule that replaces one reply with this JSON body.
  void replyWith(std::string_view method, std::string_view path, int status, std::string_view body,
                 int times = 1) {
    // The body travels as a string inside the rule's own JSON, so its quotes must be escaped
    // first. The doubled braces in the template are fmt's way of writing a single one.
    std::string quoted;
    json::AppendQuotedString(quoted, body);
    Control(fmt::format(R"({{"rules":[{{"kind":"body","method":"{}","path":"{}","status":{},)"
                        R"("body":{},"count":{}}}]}})",
                        method, path, status, quoted, times));
  }
};

// A valid sign-in record, as a reply body without the ETag header.
std::string loginBody(std::string_view provider) {
  // Id and provider are filled in and the state is "waiting", so a reply with this body lacks
  // nothing but the header.
  return fmt::format(R"({{"accounts":[],"expires_at":"2030-01-01T00:00:00Z","failure":null,)"
                     R"("id":"{}","instructions":null,"progress":"p","provider":"{}",)"
                     R"("state":"waiting","url":null}})",
                     kLoginID, provider);
}

TEST_F(AccountsTest, ListsTheMethodsAndAccountsInTheDaemonsOrder) {
  // "b" is added before "a", so a list sorted by identifier or by label would fail the checks
  // below.
  daemon().accounts().AddAccount("b", "openai", "Second");
  daemon().accounts().AddAccount("a", "openai", "First");
  auto list = SignInList(ctx(), conn.get());
  ASSERT_TRUE(list.ok()) << list.error().Message();
  ASSERT_EQ(list->Logins.size(), 1u);
  EXPECT_EQ(list->Logins[0].Provider, "openai");
  EXPECT_EQ(list->Logins[0].Flows, (std::vector<std::string>{"browser", "code"}));
  EXPECT_FALSE(list->Logins[0].Terms.has_value());
  ASSERT_EQ(list->Accounts.size(), 2u);
  EXPECT_EQ(list->Accounts[0].ID, "b");
  EXPECT_EQ(list->Accounts[1].Label, "First");
  // An account added without an endpoint has none at all, which differs from having an empty one.
  EXPECT_FALSE(list->Accounts[0].Endpoint.has_value());
}

TEST_F(AccountsTest, AListWithoutBothArraysFailsOnAuth) {
  struct Case {
    std::string_view body;
    bool ok;
  };
  // Either list may be at fault, by being null, absent or of another type, and the error names the
  // same field each time. Two empty arrays are a valid reply.
  const Case cases[] = {
      {R"({"accounts":null,"providers":[]})", false},
      {R"({"accounts":[]})", false},
      {R"({"accounts":[],"providers":{}})", false},
      {R"({"accounts":[],"providers":[]})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The rule replaces one reply, so each case uses up its own rule and leaves nothing behind for
    // the next.
    replyWith("GET", "/auth", 200, c.body);
    auto list = SignInList(ctx(), conn.get());
    if (c.ok) {
      ASSERT_TRUE(list.ok()) << list.error().Message();
      EXPECT_TRUE(list->Logins.empty());
      EXPECT_TRUE(list->Accounts.empty());
      continue;
    }
    ASSERT_FALSE(list.ok());
    const auto* p = As<ProtocolError>(list.error());
    ASSERT_NE(p, nullptr) << list.error().Message();
    EXPECT_EQ(p->Operation, "list provider accounts");
    EXPECT_EQ(p->Field, "auth");
  }
}

TEST_F(AccountsTest, ACodeSignInIsAnsweredAndReadBackComplete) {
  // The count is compared with this starting value at the end, so the test does not depend on how
  // many accounts the daemon begins with.
  const size_t before = daemon().accounts().AccountCount();
  auto started = StartSignInWithID(ctx(), conn.get(), kLoginID, "openai", "code", {});
  ASSERT_TRUE(started.ok()) << started.error().Message();
  EXPECT_EQ(started->ID, kLoginID);
  // The code flow has no page to open, so the URL is empty; a browser sign-in carries one.
  EXPECT_EQ(started->URL, "");
  EXPECT_FALSE(started->ETag.empty());
  // No values: an empty object; the flow as given.
  EXPECT_EQ(daemon().accounts().LoginRequest(std::string(kLoginID)),
            R"({"flow":"code","provider":"openai","values":{}})");

  auto status = PollSignIn(ctx(), conn.get(), kLoginID);
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->State, SignInWaiting);
  EXPECT_EQ(status->Instructions, "Enter the code from the provider's page.");
  // Reading does not change the sign-in, so the ETag from the start still matches and can be used
  // for the answer.
  EXPECT_EQ(status->ETag, started->ETag);

  // The accepted answer changes the sign-in and with it the ETag. Sending the same pair again
  // fails with 412, so one code cannot be applied twice.
  ASSERT_FALSE(SignInInput(ctx(), conn.get(), kLoginID, "123456", status->ETag));
  // The answer's old ETag is stale now.
  Error stale = SignInInput(ctx(), conn.get(), kLoginID, "123456", status->ETag);
  const auto* api = As<APIError>(stale);
  ASSERT_NE(api, nullptr) << stale.Message();
  EXPECT_EQ(api->StatusCode, 412);

  status = PollSignIn(ctx(), conn.get(), kLoginID);
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->State, SignInComplete);
  ASSERT_EQ(status->Accounts.size(), 1u);
  EXPECT_EQ(status->Accounts[0].Provider, "openai");
  // One account more, not two: the stale second answer had no effect.
  EXPECT_EQ(daemon().accounts().AccountCount(), before + 1);
  EXPECT_EQ(count("PUT", kLoginPath), 1u);
}

TEST_F(AccountsTest, ARefusedAnswerFailsTheSignInWithTheDaemonsDetail) {
  // This form takes no identifier from the caller. The one it returns has 36 characters, the
  // length of a UUID written with hyphens, as kLoginID is.
  auto started = StartProviderLogin(ctx(), conn.get(), "openai", "code", {});
  ASSERT_TRUE(started.ok()) << started.error().Message();
  EXPECT_EQ(started->ID.size(), 36u);
  // Sending the answer succeeds even though the provider refuses the code. The refusal is seen
  // only in the next poll, as the failed state with its message, so callers must poll after every
  // answer.
  ASSERT_FALSE(SignInInput(ctx(), conn.get(), started->ID, "fail", started->ETag));
  auto status = PollSignIn(ctx(), conn.get(), started->ID);
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->State, SignInFailed);
  EXPECT_EQ(status->Message, "the provider refused the code");
  EXPECT_TRUE(status->Accounts.empty());
}

TEST_F(AccountsTest, ABrowserSignInWaitsUntilTheUserFinishes) {
  // A raw value is JSON text, so the quotes belong to it. It goes into the request unchanged, as
  // "region":"x".
  json::RawValue v{R"("x")"};
  auto started =
      StartSignInWithID(ctx(), conn.get(), kLoginID, "openai", "browser", {{"region", v}});
  ASSERT_TRUE(started.ok()) << started.error().Message();
  EXPECT_EQ(started->URL, fmt::format("https://signin.example/{}", kLoginID));
  EXPECT_EQ(daemon().accounts().LoginRequest(std::string(kLoginID)),
            R"({"flow":"browser","provider":"openai","values":{"region":"x"}})");
  auto status = PollSignIn(ctx(), conn.get(), kLoginID);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->State, SignInWaiting);
  // Plays the part of the user finishing in the browser. Until then a poll reports waiting;
  // afterwards the state, the account list and the ETag have all changed.
  ASSERT_FALSE(daemon().accounts().Complete(std::string(kLoginID)));
  status = PollSignIn(ctx(), conn.get(), kLoginID);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->State, SignInComplete);
  EXPECT_EQ(status->Accounts.size(), 1u);
  EXPECT_NE(status->ETag, started->ETag);
}

TEST_F(AccountsTest, AnEmptyFlowIsLeftOut) {
  ASSERT_FALSE(daemon().accounts().AddProvider(
      R"({"detail":"","fields":[],"flows":["code"],"id":"acme","kind":"oauth","label":"Acme",)"
      R"("terms":{"about":"a","headline":"h","id":"t1","paragraphs":["p1","p2"]}})"));
  auto started = StartSignInWithID(ctx(), conn.get(), kLoginID, "acme", "", {});
  ASSERT_TRUE(started.ok()) << started.error().Message();
  // With no flow chosen the member is missing from the request, not sent as an empty string.
  EXPECT_EQ(daemon().accounts().LoginRequest(std::string(kLoginID)),
            R"({"provider":"acme","values":{}})");
  auto list = SignInList(ctx(), conn.get());
  ASSERT_TRUE(list.ok());
  // The daemon already has openai, so the added provider comes second and is the one with terms.
  ASSERT_EQ(list->Logins.size(), 2u);
  ASSERT_TRUE(list->Logins[1].Terms.has_value());
  EXPECT_EQ(list->Logins[1].Terms->Paragraphs, (std::vector<std::string>{"p1", "p2"}));
}

// The daemon made the sign-in but its reply was lost: reading it back under
// the same identifier settles the start, and the PUT is not sent again.
TEST_F(AccountsTest, AStartWhoseReplyIsLostIsSettledByItsReadBack) {
  Control(fmt::format(R"({{"rules":[{{"kind":"drop_after","method":"PUT","path":"{}",)"
                      R"("count":1}}]}})",
                      kLoginPath));
  auto started = StartSignInWithID(ctx(), conn.get(), kLoginID, "openai", "browser", {});
  // The drop rule took the PUT's reply, so the URL and the ETag checked here can only come from
  // the read-back.
  ASSERT_TRUE(started.ok()) << started.error().Message();
  EXPECT_EQ(started->URL, fmt::format("https://signin.example/{}", kLoginID));
  EXPECT_FALSE(started->ETag.empty());
  EXPECT_EQ(count("PUT", kLoginPath), 1u);
  EXPECT_EQ(count("GET", kLoginPath), 1u);
  EXPECT_EQ(daemon().accounts().LoginCount(), 1u);
}

// The read-back of a start whose reply was lost is cut short: the start's
// outcome stays uncertain, and no second PUT goes out on the ended context.
TEST_F(AccountsTest, AStartEndedDuringItsReadBackIsUncertain) {
  // The two ways a context can end must give the same result.
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "deadline");
    // The rules of the first round are cleared before new ones are set. The long delay holds the
    // read-back open, so the context ends while the GET is still unanswered.
    Control(fmt::format(
        R"({{"clear":true,"rules":[)"
        R"({{"kind":"drop_after","method":"PUT","path":"{0}","count":1}},)"
        R"({{"kind":"delay","method":"GET","path":"{0}","delay_ms":8000,"count":1}}]}})",
        kLoginPath));
    // Without this the second round would start with a GET already counted, so its condition would
    // be true before the start was sent, and the PUT count would be 2.
    daemon().ClearRequests();
    // The condition turns true once the daemon has counted the GET. By then the PUT's reply is
    // lost and the read-back is under way, which is the moment under test.
    auto started = testsupport::EndedDuring(
        cancelled, [&] { return count("GET", kLoginPath) >= 1; },
        [&](const Context& c) {
          return StartSignInWithID(c, conn.get(), kLoginID, "openai", "browser", {});
        });
    ASSERT_FALSE(started.ok());
    const auto* u = As<UncertainOutcomeError>(started.error());
    ASSERT_NE(u, nullptr) << started.error().Message();
    EXPECT_EQ(u->Operation, "start provider login");
    EXPECT_EQ(count("PUT", kLoginPath), 1u);
  }
}

// A 410 is a definite answer about the sign-in, so it replaces the uncertainty of the lost reply:
// the caller gets the plain API error, and the start is not repeated.
TEST_F(AccountsTest, AReadBackThatFindsTheSignInGoneReturnsIts410) {
  Control(fmt::format(R"({{"rules":[{{"kind":"drop_after","method":"PUT","path":"{0}","count":1}},)"
                      R"({{"kind":"problem","method":"GET","path":"{0}","status":410,)"
                      R"("code":"login_expired","detail":"gone","count":1}}]}})",
                      kLoginPath));
  auto started = StartSignInWithID(ctx(), conn.get(), kLoginID, "openai", "code", {});
  ASSERT_FALSE(started.ok());
  const auto* api = As<APIError>(started.error());
  ASSERT_NE(api, nullptr) << started.error().Message();
  EXPECT_EQ(api->StatusCode, 410);
  EXPECT_EQ(As<UncertainOutcomeError>(started.error()), nullptr);
  EXPECT_EQ(count("PUT", kLoginPath), 1u);
}

// A reply without its ETag cannot be used: the start is uncertain, the
// read-back fails the same way, so the same request goes out once more and
// then the uncertain failure is returned. Never a third PUT.
TEST_F(AccountsTest, ASignInReplyWithoutETagIsSentTwiceThenUncertain) {
  // Each rule covers five replies, more than the start should use. A third PUT would get the same
  // reply and show in the count, not succeed by chance.
  replyWith("PUT", kLoginPath, 201, loginBody("openai"), 5);
  replyWith("GET", kLoginPath, 200, loginBody("openai"), 5);
  auto started = StartSignInWithID(ctx(), conn.get(), kLoginID, "openai", "code", {});
  ASSERT_FALSE(started.ok());
  const auto* u = As<UncertainOutcomeError>(started.error());
  ASSERT_NE(u, nullptr) << started.error().Message();
  EXPECT_EQ(u->Operation, "start provider login");
  // One error answers to both types: the outer one says that the outcome is unknown, the inner one
  // which part of the reply was unusable.
  const auto* p = As<ProtocolError>(started.error());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Field, "login");
  // The order is PUT, GET, PUT, GET: each unusable start is followed by its own read-back.
  EXPECT_EQ(count("PUT", kLoginPath), 2u);
  EXPECT_EQ(count("GET", kLoginPath), 2u);
}

TEST_F(AccountsTest, AReadBackOfAnotherProvidersSignInIsABareFieldError) {
  Control(fmt::format(R"({{"rules":[{{"kind":"drop_after","method":"PUT","path":"{}",)"
                      R"("count":1}}]}})",
                      kLoginPath));
  ASSERT_FALSE(daemon().accounts().AddProvider(
      R"({"detail":"","fields":[],"flows":["code"],"id":"acme","kind":"oauth","label":"Acme",)"
      R"("terms":null})"));
  // The lost PUT made an "openai" sign-in; the caller now starts "acme".
  ASSERT_TRUE(StartSignInWithID(ctx(), conn.get(), kLoginID, "openai", "code", {}).ok());
  Control(fmt::format(R"({{"rules":[{{"kind":"drop_after","method":"PUT","path":"{}",)"
                      R"("count":1}}]}})",
                      kLoginPath));
  // The identifier is the same but the provider is not. The read-back finds the openai sign-in,
  // and returning that as the result for acme would let the caller continue with the wrong
  // provider.
  auto started = StartSignInWithID(ctx(), conn.get(), kLoginID, "acme", "code", {});
  ASSERT_FALSE(started.ok());
  // The field error comes without a ProtocolError around it, so callers that test only for that
  // type will not match it.
  EXPECT_EQ(As<ProtocolError>(started.error()), nullptr) << started.error().Message();
  EXPECT_EQ(started.error().Message(), "login provider: required field is missing or invalid");
}

TEST_F(AccountsTest, AnAnswerWithoutETagIsRefusedBeforeSending) {
  // No sign-in exists under this identifier, yet the error is about the missing ETag: that check
  // comes before any request.
  Error err = SignInInput(ctx(), conn.get(), kLoginID, "123456", "");
  EXPECT_TRUE(Is(err, ErrObservedETagRequired())) << err.Message();
  EXPECT_EQ(count("PATCH", kLoginPath), 0u);
}

// Without provider_auth nothing is sent; pinning is a settings change and
// needs no such capability.
TEST_F(AccountsTest, WithoutTheCapabilityNothingIsSent) {
  // A daemon of before provider sign-in.
  auto capabilities = testdaemon::DefaultCapabilities();
  capabilities.erase("provider_auth");
  daemon().SetCapabilities(capabilities);
  // The new connection replaces the fixture's, which was made with the capability. The log is
  // cleared after attaching, so that requests made by the attach itself do not count in the final
  // check.
  conn = AttachOrDie();
  daemon().ClearRequests();
  // All the calls run here and their errors are checked together below. The answer carries a
  // non-empty ETag, so the missing capability, and not a missing ETag, must be what stops it.
  const Error errs[] = {
      SignInList(ctx(), conn.get()).error(),
      StartSignInWithID(ctx(), conn.get(), kLoginID, "openai", "code", {}).error(),
      PollSignIn(ctx(), conn.get(), kLoginID).error(),
      SignInInput(ctx(), conn.get(), kLoginID, "x", "\"e\""),
      CancelSignIn(ctx(), conn.get(), kLoginID),
      PutKeyAccount(ctx(), conn.get(), "openai", "", "sk-1", "").error(),
      RenameAccount(ctx(), conn.get(), "a", "b").error(),
      RemoveAccount(ctx(), conn.get(), "a"),
  };
  for (const Error& err : errs) {
    const auto* up = As<UpgradeRequiredError>(err);
    ASSERT_NE(up, nullptr) << err.Message();
    EXPECT_EQ(up->Feature, FeatureProviderSignIn);
  }
  EXPECT_TRUE(daemon().Requests().empty());
}

TEST_F(AccountsTest, ACancelOrRemovalAnsweredWithABodyIsUncertain) {
  ASSERT_TRUE(StartSignInWithID(ctx(), conn.get(), kLoginID, "openai", "code", {}).ok());
  daemon().accounts().AddAccount("a1", "openai", "Mine");
  // The rule has no count, so it stays in force for both deletes. A 200 is not the reply that
  // confirms a delete, so the caller cannot tell whether it took effect and gets an uncertain
  // outcome with "status" as the field.
  Control(R"({"rules":[{"kind":"status","method":"DELETE","path":"/auth/*","status":200}]})");
  Error cancel = CancelSignIn(ctx(), conn.get(), kLoginID);
  Error remove = RemoveAccount(ctx(), conn.get(), "a1");
  for (const Error& err : {cancel, remove}) {
    ASSERT_NE(As<UncertainOutcomeError>(err), nullptr) << err.Message();
    const auto* p = As<ProtocolError>(err);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Field, "status");
  }
  // The rule would otherwise go on changing the next reply. With it gone, cancelling the same
  // sign-in again succeeds, so repeating the call is a way to settle the uncertainty.
  Control(R"({"clear":true})");
  ASSERT_FALSE(CancelSignIn(ctx(), conn.get(), kLoginID));
  EXPECT_EQ(daemon().accounts().LoginState(std::string(kLoginID)), "cancelled");
}

// Each save is a new account: the caller's repeat makes a second one.
TEST_F(AccountsTest, EveryAPIKeySaveMakesAnAccountOfItsOwn) {
  // The arguments after the provider are the endpoint, the key and the label. Both calls pass the
  // same values, so the different identifiers cannot be derived from them.
  auto first = PutKeyAccount(ctx(), conn.get(), "openai", "https://api.example/v1", "sk-one", "");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  auto second = PutKeyAccount(ctx(), conn.get(), "openai", "https://api.example/v1", "sk-one", "");
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_NE(first->ID, second->ID);
  EXPECT_EQ(daemon().accounts().AccountCount(), 2u);
  EXPECT_EQ(daemon().accounts().AccountKey(first->ID), "sk-one");
  EXPECT_EQ(first->Label, "openai key");  // no label sent: the daemon's
  EXPECT_EQ(first->Endpoint, "https://api.example/v1");

  // A replacement under the same identifier answers 200; both succeed.
  Control(R"({"rules":[{"kind":"status","method":"PUT","path":"/auth/keys/*","status":200,)"
          R"("count":1}]})");
  auto third = PutKeyAccount(ctx(), conn.get(), "openai", "", "sk-two", "Team");
  ASSERT_TRUE(third.ok()) << third.error().Message();
  EXPECT_EQ(third->Label, "Team");
}

TEST_F(AccountsTest, ARenameIsUnconditional) {
  daemon().accounts().AddAccount("a1", "openai", "Old");
  // The call takes no ETag, so it overwrites whatever label is there. The only failure shown is an
  // unknown account, which returns the daemon's 404.
  auto renamed = RenameAccount(ctx(), conn.get(), "a1", "New");
  ASSERT_TRUE(renamed.ok()) << renamed.error().Message();
  EXPECT_EQ(renamed->Label, "New");
  EXPECT_EQ(daemon().accounts().AccountLabel("a1"), "New");
  auto missing = RenameAccount(ctx(), conn.get(), "nobody", "New");
  const auto* api = As<APIError>(missing.error());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->StatusCode, 404);
}

// Adds two provider profiles to the accounts set-up: "work" uses openai and rotates over accounts
// a and b, while "other" uses acme. The first can take an openai account, the second cannot.
class PinTest : public AccountsTest {
 protected:
  // The base set-up must come first, since the settings are then placed straight into the daemon.
  // If the assertion fails, googletest skips the test body, so no test runs on missing profiles.
  void SetUp() override {
    AccountsTest::SetUp();
    ASSERT_FALSE(daemon().Settings().Set("providers", R"({"default_profile":"work","profiles":{
      "work":{"account_id":null,"account_ids":["a","b"],"effort":"high","endpoint":null,
              "extension":"openai","has_key":false,"image_edge":null,"location":null,
              "model":"m","project":null,"protocol":"responses","rotation":"failover"},
      "other":{"account_id":null,"account_ids":null,"effort":null,"endpoint":null,
              "extension":"acme","has_key":false,"image_edge":null,"location":null,
              "model":"m","project":null,"protocol":"responses","rotation":"none"}}})"));
  }
};

TEST_F(PinTest, PinningWritesTheAccountAndClearsTheRotation) {
  // The profiles are read first because pinning needs them twice: to check the profile's provider,
  // and for the ETag they carry.
  auto settings = GetSettings(ctx(), conn.get());
  ASSERT_TRUE(settings.ok()) << settings.error().Message();
  Account account;
  account.ID = "acct-9";
  account.Provider = "openai";
  Error err = SelectProfileAccount(ctx(), conn.get(), "work", account, settings->Profiles);
  ASSERT_FALSE(err) << err.Message();
  // Read from the daemon's store and not through the client, so the checks see what was really
  // written.
  const std::string providers = daemon().Settings().Value("providers");
  auto doc = json::Parse(providers);
  ASSERT_TRUE(doc.ok());
  auto work = doc->Root().Find("profiles")->Find("work");
  ASSERT_TRUE(work.has_value());
  EXPECT_EQ(work->Find("account_id")->Raw(), R"("acct-9")");
  // Cleared by the patch's null.
  EXPECT_EQ(work->Find("account_ids")->Raw(), "null");
  // Effort and default_profile were not part of the change and must keep their values.
  EXPECT_EQ(work->Find("effort")->Raw(), R"("high")");
  EXPECT_EQ(doc->Root().Find("default_profile")->Raw(), R"("work")");
  // One write, although the set-up also stored this value: Set is not counted.
  EXPECT_EQ(daemon().Settings().Writes("providers"), 1);
}

TEST_F(PinTest, AProfileOfAnotherProviderIsRefusedBeforeSending) {
  auto settings = GetSettings(ctx(), conn.get());
  ASSERT_TRUE(settings.ok());
  Account account;
  account.ID = "acct-9";
  account.Provider = "openai";
  // "other" belongs to acme and "missing" does not exist. Both get the same message, so a caller
  // cannot tell the two cases apart by it.
  for (std::string_view profile : {"other", "missing"}) {
    Error err = SelectProfileAccount(ctx(), conn.get(), profile, account, settings->Profiles);
    ASSERT_TRUE(err) << profile;
    EXPECT_EQ(err.Message(), "select a profile for this account provider");
  }
  // The copy differs from the valid profiles only in its empty ETag, and "work" fits the account,
  // so nothing else can cause this refusal.
  config::Profiles noETag = settings->Profiles;
  noETag.ETag.clear();
  EXPECT_TRUE(Is(SelectProfileAccount(ctx(), conn.get(), "work", account, noETag),
                 ErrObservedETagRequired()));
  // Covers all three refusals above: none of them reached the daemon.
  EXPECT_EQ(count("PATCH", "/settings/providers"), 0u);
}

}  // namespace
}  // namespace veltra::daemon
