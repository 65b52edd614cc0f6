// The backend against the test daemon: the attachment capability decides
// whether the adapter connects, and New creates a session of kind "acp"
// under the adapter's token and attaches to it, with the exact requests the
// daemon expects; renewal, release, listing and prompt inputs follow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acp/backend.hpp"
#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/sessions/session_config.hpp"
#include "platform/base64.hpp"
#include "platform/json/reader.hpp"
#include "platform/sys/crypto.hpp"
#include "support/provider_profiles.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/acp_attachments.hpp"
#include "testdaemon/assistant.hpp"
#include "testdaemon/events.hpp"
#include "testdaemon/faults.hpp"
#include "testdaemon/models.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::acp {
namespace {

using ::testing::ElementsAre;

using testsupport::kWorkProvider;

// Thirty-two random bytes encode to 43 characters of unpadded base64url: 256 bits at 6 bits a
// character, rounded up. The first New test checks that length.
std::string newToken() { return Base64RawURLEncode(*sys::RandomBytes(32)); }

// A test calls StartWithLevel before anything else, because ConnectACP reaches the daemon through
// service_.Connect, which is set there. The fixture's daemon, conn_ and service_ then belong
// together until the next start.
class BackendTest : public testsupport::DaemonTest {
 protected:
  void StartWithLevel(std::optional<int64_t> level) {
    testdaemon::Options options;
    // With no level the capability is left out of the options altogether, which is a different
    // case from a low number.
    if (level) options.capabilities["acp_attachment"] = *level;
    StartDaemon(options);
    conn_ = AttachOrDie();
    ASSERT_NE(conn_, nullptr);
    // The lambda holds its own shared_ptr to the connection made just above, so the backend and
    // the test talk over the same one. A second StartWithLevel must set it again, or the service
    // would keep handing out the connection of the earlier daemon.
    service_.Connect = [conn =
                            conn_](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
      return conn;
    };
  }
  // Left empty because the daemon needs its options when it starts, and the level is known only
  // inside the test body.
  void SetUp() override {}

  // Tests also use this connection to read back what the backend wrote, without going through the
  // backend.
  std::shared_ptr<daemon::Connection> conn_;
  app::Service service_;
};

TEST_F(BackendTest, TheAttachmentCapabilityDecidesWhetherTheAdapterConnects) {
  struct Case {
    std::optional<int64_t> level;
    bool connects;
  };
  // The cases sit on both sides of the limit: absent and 2 are refused, 3 is the lowest level that
  // connects, and 4 shows that the check is a minimum and not an equality.
  for (const Case& c : {Case{std::nullopt, false}, Case{2, false}, Case{3, true}, Case{4, true}}) {
    // In the trace, -1 stands for a daemon that does not name the capability.
    SCOPED_TRACE(c.level.value_or(-1));
    StartWithLevel(c.level);
    auto backend = ConnectACP(Context::Background(), service_, newToken());
    if (c.connects) {
      EXPECT_TRUE(backend.ok()) << backend.error().Message();
    } else {
      ASSERT_FALSE(backend.ok());
      const auto* api = As<daemon::APIError>(backend.error());
      ASSERT_NE(api, nullptr);
      EXPECT_EQ(api->Code, "daemon_incompatible");
      // Status 0 sets this refusal apart from errors with an HTTP status, such as the 400 of
      // model_unavailable further down.
      EXPECT_EQ(api->StatusCode, 0);
      // Only the start of the message is compared, so the text after it can change without
      // breaking the test.
      EXPECT_THAT(api->Message, ::testing::StartsWith(
                                    "The running daemon does not support this version of ACP."));
    }
    // Each round needs a daemon with other options, so the fixture is torn down by hand before the
    // next start. GoogleTest calls TearDown again after the body, so it has to bear two calls in a
    // row.
    TearDown();
  }
}

TEST_F(BackendTest, NewCreatesAnACPSessionUnderTheTokenAndAttachesToIt) {
  StartWithLevel(3);
  // Set returns an Error that is false on success, hence ASSERT_FALSE. The provider has to be
  // there before New, which otherwise stops with provider_missing.
  ASSERT_FALSE(daemon().Settings().Set("providers", kWorkProvider));
  const std::string token = newToken();
  ASSERT_EQ(token.size(), 43u);
  auto backend = ConnectACP(Context::Background(), service_, token);
  ASSERT_TRUE(backend.ok()) << backend.error().Message();

  protocol::ACPMCPServer server;
  server.Name = "files";
  server.Command = "/bin/files";
  server.Args = std::vector<std::string>{"--root", "/w"};
  server.Env = std::vector<protocol::ACPEnvVariable>{{"K", "V"}};
  auto attachment = (*backend)->New(Context::Background(), "/w", {server});
  ASSERT_TRUE(attachment.ok()) << attachment.error().Message();
  const std::string id = attachment->SessionID;
  // The length of a UUID in text form: 32 hex digits and 4 hyphens. The id goes into the request
  // paths compared below, so a wrong one ends the test here.
  ASSERT_EQ(id.size(), 36u);
  // The stream takes up where the session's event stream stands.
  EXPECT_EQ(attachment->Cursor.Generation,
            daemon().Family<testdaemon::SessionEvents>().Generation(id));
  EXPECT_EQ(attachment->Lease.HeartbeatMs, 10000);
  EXPECT_FALSE(attachment->ActiveTurn);

  // The creation: PUT /sessions/{id} with If-None-Match "*" and the token.
  bool created = false;
  // The daemon has recorded other requests too, so the loop picks out the one PUT by method and
  // path. The flag is needed because the expectations inside would pass unseen if no request
  // matched. "*" in If-None-Match lets the PUT succeed only when no session has that id yet.
  for (const auto& p : daemon().sessions().Preconditions()) {
    if (p.method != "PUT" || p.path != "/sessions/" + id) continue;
    created = true;
    EXPECT_EQ(p.if_none_match, "*");
    EXPECT_EQ(p.attachment_token, token);
  }
  EXPECT_TRUE(created);
  // The stored record is read back to see the body the session was created from. Raw() is compared
  // as text, so key order and spacing count as well as the values.
  auto record = json::ParseOwned(RawGet(conn_.get(), "/sessions/" + id));
  ASSERT_TRUE(record.ok());
  auto creation = record->Root().Find("creation");
  ASSERT_TRUE(creation);
  auto submitted = creation->Find("submitted");
  ASSERT_TRUE(submitted);
  // This fragment serves both expected bodies. Its keys are in alphabetical order, not in the
  // order the fields were set above, and the pair {"K", "V"} becomes an object with name and
  // value.
  const std::string servers =
      R"([{"args":["--root","/w"],"command":"/bin/files","env":[{"name":"K","value":"V"}],"name":"files"}])";
  EXPECT_EQ(submitted->Raw(),
            R"({"kind":"acp","mcp_servers":)" + servers + R"(,"workspace":"/w"})");

  // Then the attachment, with the same servers and folder.
  auto calls = daemon().Family<testdaemon::ACPAttachments>().Calls();
  // New attaches exactly once. The size is asserted first because the lines below index into the
  // list.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "PUT");
  EXPECT_EQ(calls[0].path, "/sessions/" + id + "/acp-attachment");
  EXPECT_EQ(calls[0].token, token);
  EXPECT_EQ(calls[0].content_type, "application/json");
  // Unlike the creation, the attachment's body has no "kind".
  EXPECT_EQ(calls[0].body, R"({"mcp_servers":)" + servers + R"(,"workspace":"/w"})");
  EXPECT_EQ(daemon().Family<testdaemon::ACPAttachments>().Holder(id), token);

  // Renewal and release under the same token.
  EXPECT_FALSE((*backend)->Renew(Context::Background(), id));
  EXPECT_FALSE((*backend)->Release(Context::Background(), id));
  EXPECT_EQ(daemon().Family<testdaemon::ACPAttachments>().Holder(id), std::nullopt);
  // The earlier list was a copy taken before these two calls, so it is fetched again. It now holds
  // the PUT, the POST and the DELETE in the order they were sent.
  calls = daemon().Family<testdaemon::ACPAttachments>().Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].method, "POST");
  EXPECT_EQ(calls[1].path, "/sessions/" + id + "/acp-attachment/renew");
  EXPECT_EQ(calls[1].body, "{}");
  EXPECT_EQ(calls[2].method, "DELETE");
  EXPECT_EQ(calls[2].token, token);

  // A renewal after the release has lost its lease.
  Error lost = (*backend)->Renew(Context::Background(), id);
  const auto* api = As<daemon::APIError>(lost);
  ASSERT_NE(api, nullptr) << lost.Message();
  EXPECT_EQ(api->Code, "attachment_lost");
}

// A later attachment is handed what runs in the session as it stands: the
// turn with the ACP prompt that started it, or work no input of its own
// started, and the inputs that wait.
TEST_F(BackendTest, AnAttachmentReportsTheRunningTurnAndThePendingInputs) {
  StartWithLevel(3);
  ASSERT_FALSE(daemon().Settings().Set("providers", kWorkProvider));
  auto backend = ConnectACP(Context::Background(), service_, newToken());
  ASSERT_TRUE(backend.ok()) << backend.error().Message();
  const Context& ctx = Context::Background();
  // Prepares and sends a prompt of one text block and returns its id for the comparisons below.
  // The text is put into the JSON as it is, so it must not need escaping. A failed Prepare gives
  // an empty id after a non-fatal failure, because ASSERT cannot be used in a lambda that returns
  // a value.
  auto submit = [&](const std::string& session, std::string_view text) {
    auto input = (*backend)->Prepare(
        session, {R"({"text":")" + std::string(text) + R"(","type":"text"})"}, "");
    EXPECT_TRUE(input.ok());
    if (!input.ok()) return std::string();
    EXPECT_FALSE((*backend)->Submit(ctx, *input));
    return (*input)->ID();
  };

  // A prompt whose turn keeps running, and one that waits behind it.
  auto running = (*backend)->New(ctx, "/w", {});
  ASSERT_TRUE(running.ok()) << running.error().Message();
  const std::string id = running->SessionID;
  // The script has to be in place before the first prompt is sent, so that the turn it starts is
  // held. Were the turn to finish, the second prompt would not be left waiting.
  testdaemon::TurnScript hold;
  hold.hold = true;
  daemon().assistant().Script({hold});
  const std::string first = submit(id, "first");
  const std::string second = submit(id, "second");
  // The same backend resumes, so the token is the one that already holds the session.
  auto again = (*backend)->Resume(ctx, id, "/w", {});
  ASSERT_TRUE(again.ok()) << again.error().Message();
  ASSERT_TRUE(again->ActiveTurn);
  EXPECT_EQ(again->ActiveTurn->AcpInputID, first);
  EXPECT_EQ(again->ActiveTurn->TurnID, "turn-1");
  // The running prompt is not listed as pending: with "first" in the list as well, ElementsAre
  // would fail. It is named by ActiveTurn instead.
  EXPECT_THAT(again->PendingInputIDs, ElementsAre(second));

  // Work that no input of the session started names no input.
  auto busy = (*backend)->New(ctx, "/w", {});
  ASSERT_TRUE(busy.ok()) << busy.error().Message();
  // The rule can be written only after New, since its path holds the session's id, and must be
  // added before the prompt is sent. With a count of 1 it takes a single input PUT.
  testdaemon::FaultRule rule;
  rule.kind = testdaemon::FaultKind::kHoldInput;
  rule.method = "PUT";
  rule.path = "/sessions/" + busy->SessionID + "/inputs/*";
  rule.count = 1;
  daemon().AddFault(rule);
  const std::string waiting = submit(busy->SessionID, "later");
  auto held = (*backend)->Resume(ctx, busy->SessionID, "/w", {});
  ASSERT_TRUE(held.ok()) << held.error().Message();
  ASSERT_TRUE(held->ActiveTurn);
  // There is a turn with an id of its own, yet no input is named for it. A caller must therefore
  // not take a missing AcpInputID to mean that the session is idle.
  EXPECT_EQ(held->ActiveTurn->AcpInputID, std::nullopt);
  EXPECT_FALSE(held->ActiveTurn->TurnID.empty());
  EXPECT_THAT(held->PendingInputIDs, ElementsAre(waiting));
  // Ends the hold put on the first session's turn by the script.
  daemon().assistant().Release();
}

TEST_F(BackendTest, NewWithoutAnActiveProviderAsksForALogin) {
  StartWithLevel(3);
  // The backend still connects without a provider; it is New that refuses.
  ASSERT_FALSE(daemon().Settings().Set("providers", testdaemon::kNoProviders));
  auto backend = ConnectACP(Context::Background(), service_, newToken());
  ASSERT_TRUE(backend.ok());
  auto attachment = (*backend)->New(Context::Background(), "/w", {});
  ASSERT_FALSE(attachment.ok());
  const auto* api = As<daemon::APIError>(attachment.error());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Code, "provider_missing");
  EXPECT_EQ(api->Message, "Run `veltra login` in a terminal, then try again.");
  // The count shows that the provider is checked before the session is created, so a refused New
  // leaves no empty session behind.
  EXPECT_EQ(daemon().sessions().Count(), 0u) << "nothing is created";
}

TEST_F(BackendTest, ResumeOfAnUnknownSessionIsTheDaemonsNotFound) {
  StartWithLevel(3);
  auto backend = ConnectACP(Context::Background(), service_, newToken());
  ASSERT_TRUE(backend.ok());
  // The id has the 36-character form of a real one, so what is refused is an unknown session and
  // not a malformed id.
  auto attachment =
      (*backend)->Resume(Context::Background(), "0193b2a4-7c1d-7e8f-9a0b-1c2d3e4f5a6b", "/w", {});
  ASSERT_FALSE(attachment.ok());
  const auto* api = As<daemon::APIError>(attachment.error());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Code, "session_not_found");
}

TEST_F(BackendTest, ListingAsksForACPSessionsFiftyAtATime) {
  StartWithLevel(3);
  auto backend = ConnectACP(Context::Background(), service_, newToken());
  ASSERT_TRUE(backend.ok());
  // The first call gives no workspace and the second gives one with a slash and a space, to show
  // how it is escaped.
  ASSERT_TRUE((*backend)->List(Context::Background(), std::nullopt, std::nullopt).ok());
  ASSERT_TRUE((*backend)->List(Context::Background(), "/w x", std::nullopt).ok());
  // The queries are compared as text and in the order of the calls. Without a workspace the
  // parameter is left out instead of being sent empty. "/w x" becomes %2Fw%20x: the slash is
  // escaped too, and the space is not written as a plus sign.
  EXPECT_THAT(daemon().sessions().ListQueries(),
              ElementsAre("acp=true&limit=50", "workspace=%2Fw%20x&acp=true&limit=50"));
}

TEST_F(BackendTest, PromptInputsCarryTheBlocksAndTheKeySuffix) {
  StartWithLevel(3);
  const std::string token = newToken();
  auto backend = ConnectACP(Context::Background(), service_, token);
  ASSERT_TRUE(backend.ok());
  const std::vector<std::string> blocks = {R"({"text":"hi","type":"text"})"};
  // No session "s1" was created in this test and Prepare still succeeds, so an input can be built
  // before the daemon is asked about its session.
  auto plain = (*backend)->Prepare("s1", blocks, "");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)->ID().size(), 36u);
  EXPECT_EQ((*plain)->kind, "acp_prompt");
  EXPECT_EQ((*plain)->attachmentToken, token);
  // The suffix fills the id exactly: 36 characters less a prefix of 14 leaves 22. The prefix is 8
  // characters, a hyphen, 4 characters and a hyphen, so the id ends in abcdefghijklmnopqrstuv
  // unchanged.
  const std::string suffix = "abcdefghijklmnopqrstuv";  // 22 characters
  auto keyed = (*backend)->Prepare("s1", blocks, suffix);
  ASSERT_TRUE(keyed.ok());
  // Asserted and not just expected, because substr(14) throws on an id shorter than that.
  ASSERT_EQ((*keyed)->ID().size(), 36u);
  EXPECT_EQ((*keyed)->ID().substr(14), suffix);
  EXPECT_EQ((*keyed)->ID()[8], '-');
  EXPECT_EQ((*keyed)->ID()[13], '-');
}

// One provider profile as JSON, where the model is the profile's default. The profiles built with
// it differ in that alone, so the order in the catalog comes from their names, their models and
// default_profile. The model is inserted without escaping.
std::string profile(std::string_view model) {
  return std::string(R"({"account_id":null,"account_ids":null,"effort":null,"endpoint":null,)"
                     R"("extension":"openai","has_key":true,"image_edge":null,"location":null,)"
                     R"("model":")") +
         std::string(model) + R"(","project":null,"protocol":"responses","rotation":"none"})";
}

TEST_F(BackendTest, TheCatalogPutsTheActiveProfileFirstAndRefreshNarrowsItToTheSession) {
  StartWithLevel(3);
  // The profiles are written in the order b, a, c with c as the default, so neither the written
  // order nor plain sorting gives the expected list.
  ASSERT_FALSE(daemon().Settings().Set("providers", R"({"default_profile":"c","profiles":{"b":)" +
                                                        profile("mb") + R"(,"a":)" + profile("m1") +
                                                        R"(,"c":)" + profile("m1") + "}}"));
  // The daemon lists m1 alone, so mb is known just from being the default of profile b.
  daemon().models().SetModels({testdaemon::Models::Entry("m1", "m1", {"low", "high"})});
  auto backend = ConnectACP(Context::Background(), service_, newToken());
  ASSERT_TRUE(backend.ok());
  auto catalog = (*backend)->Catalog(Context::Background());
  ASSERT_TRUE(catalog.ok()) << catalog.error().Message();
  // The default profile c leads and the others follow by name. Within a profile its own model
  // comes before the listed ones, hence b/mb before b/m1. For a and c the default is the listed
  // m1, which appears once.
  EXPECT_THAT(catalog->Models, ElementsAre("c/m1", "a/m1", "b/mb", "b/m1"));
  // The catalog belongs to no session, so no model is chosen until Refresh fills it in.
  EXPECT_TRUE(catalog->Model.empty());
  EXPECT_THAT(catalog->Efforts["a/m1"], ElementsAre("low", "high"));
  EXPECT_FALSE(catalog->Efforts.contains("b/mb")) << "a default model not listed has no levels";
  EXPECT_THAT(catalog->Windows["c/m1"], ElementsAre(50000, 100000));
  EXPECT_THAT(catalog->Notes, ::testing::IsEmpty());

  // The session uses profile a with a model that neither the daemon nor a profile lists, so
  // Refresh has to add it.
  ASSERT_FALSE(daemon().sessions().Seed(
      "s1", R"({"kind":"new","workspace":"/w","provider_profile":"a","model":"zz",)"
            R"("effort":"low"})"));
  auto refreshed = (*backend)->Refresh(Context::Background(), "s1", *catalog);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().Message();
  // The key is the session's profile and model joined by a slash.
  EXPECT_EQ(refreshed->Model, "a/zz");
  EXPECT_EQ(refreshed->Models.back(), "a/zz") << "a model missing from the catalog comes last";
  EXPECT_EQ(refreshed->Effort, "low");
}

TEST_F(BackendTest, SettingsWritesGoUnderTheConfigurationsETagAndTheToken) {
  StartWithLevel(3);
  ASSERT_FALSE(daemon().Settings().Set("providers", kWorkProvider));
  const std::string token = newToken();
  auto backend = ConnectACP(Context::Background(), service_, token);
  ASSERT_TRUE(backend.ok());
  // Both settings start at values other than those written below, so reading them back shows that
  // the writes took effect.
  ASSERT_FALSE(daemon().sessions().Seed(
      "s1", R"({"kind":"new","workspace":"/w","provider_profile":"work","model":"m1",)"
            R"("effort":"low","context_window":100000})"));

  EXPECT_FALSE((*backend)->SetEffort(Context::Background(), "s1", "high"));
  EXPECT_FALSE((*backend)->SetContextWindow(Context::Background(), "s1", std::nullopt));
  auto config = daemon::GetSessionConfiguration(Context::Background(), conn_.get(), "s1");
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->Value.Effort, "high");
  EXPECT_EQ(config->Value.ContextWindow, std::nullopt) << "null: automatic";
  // Reads are recorded as well, so other methods are skipped. The count proves that the
  // expectations in the loop ran, and that each of the two setters sent one PATCH.
  int patches = 0;
  for (const auto& p : daemon().sessions().Preconditions()) {
    if (p.method != "PATCH") continue;
    ++patches;
    EXPECT_TRUE(p.if_match && !p.if_match->empty());
    EXPECT_EQ(p.attachment_token, token);
  }
  EXPECT_EQ(patches, 2);

  // A key whose profile is gone resolves to another key: refused, nothing sent.
  Error gone = (*backend)->SetModel(Context::Background(), "s1", "old/m1");
  const auto* api = As<daemon::APIError>(gone);
  ASSERT_NE(api, nullptr) << gone.Message();
  EXPECT_EQ(api->Code, "model_unavailable");
  EXPECT_EQ(api->StatusCode, 400);
  EXPECT_EQ(api->Message,
            "The selected provider is no longer configured; resume to refresh models");
}

// The ladder is the list of sizes that fit a limit. The limit is Context, or MaxContext when
// Raised is set, and a CompactAt that is not zero lowers it further.
TEST(WindowLadderTest, TheLadderStopsAtTheModelsLimit) {
  struct Case {
    int64_t context, max;
    bool raised;
    int64_t compactAt;
    std::vector<int64_t> want;
  };
  const std::vector<int64_t> all = {50000, 100000, 250000, 500000, 750000, 1000000};
  // A context of 200000 keeps 50000 and 100000, as 250000 is too large; 40000 is below the first
  // step and leaves nothing. The limit itself counts: a raised maximum of 1000000 keeps the step
  // of 1000000. Without Raised the same maximum is ignored. A context of 0 means no known limit
  // and gives the whole ladder, but a CompactAt of 120000 still cuts it to two steps.
  const std::vector<Case> cases = {
      {200000, 0, false, 0, {50000, 100000}},
      {40000, 0, false, 0, {}},
      {0, 0, false, 0, all},
      {1048576, 0, false, 0, all},
      {200000, 1000000, true, 0, all},
      {200000, 1000000, false, 0, {50000, 100000}},
      {1000000, 0, false, 300000, {50000, 100000, 250000}},
      {0, 0, false, 120000, {50000, 100000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    daemon::Model m;
    m.Context = c.context;
    m.MaxContext = c.max;
    m.Raised = c.raised;
    m.CompactAt = c.compactAt;
    EXPECT_EQ(WindowLadder(m), c.want);
  }
}

}  // namespace
}  // namespace veltra::acp
