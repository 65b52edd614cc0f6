// Models, effort and context window against the test daemon: catalogs read
// whole with the query each call sends, entries the catalog refuses, the
// session's selection changed under its ETag (and saved as the profile's
// default), effort and context-window changes with their messages, and the
// model caps of the shared settings.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/session.hpp"
#include "daemon/sessions/models.hpp"
#include "platform/json/reader.hpp"
#include "support/provider_profiles.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/models.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

using testdaemon::Models;
using testsupport::AttachedDaemonTest;

using testsupport::kWorkProvider;

// Starts each test from one session on profile work, model m1 and effort low, plus a catalog of
// three models. Tests change settings or the catalog on the daemon, call the client over conn, and
// check the result with the queries or requests recorded.
class ModelsTest : public AttachedDaemonTest {
 protected:
  ModelsTest() : AttachedDaemonTest(testsupport::WithCapabilities({{"context", 1}})) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed(
        "s1", R"({"kind":"new","workspace":"/w","provider_profile":"work","model":"m1",)"
              R"("effort":"low"})"));
    ASSERT_FALSE(daemon().Settings().Set("providers", kWorkProvider));
    // The entries differ in their efforts: m1 has two and a default, m2 has none at all, and m3
    // offers max without a default.
    daemon().models().SetModels({Models::Entry("m1", "openai/m1", {"low", "high"}, "high"),
                                 Models::Entry("m2", "openai/m2", {}),
                                 Models::Entry("m3", "openai/m3", {"max"})});
  }
  // Reads the session anew on each call, so its ETag is current. A test that keeps an earlier copy
  // holds a validator that the next change makes stale.
  Session session() {
    auto s = GetSession(Context::Background(), conn.get(), "s1");
    // ASSERT macros can't be used in a function that returns a value, so a failed read is recorded
    // here and an empty Session is returned.
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? *s : Session{};
  }
};

TEST_F(ModelsTest, CatalogsAreReadWholeWithTheQueryOfEachCall) {
  // One model per page forces three requests for three models, even though the client asks for up
  // to 200.
  daemon().models().SetPageSize(1);
  auto all = ListModels(Context::Background(), conn.get(), "", "http://llm:8080/v1");
  ASSERT_TRUE(all.ok()) << all.error().Message();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].ID, "m1");
  EXPECT_EQ((*all)[0].CapKey, "openai/m1");
  EXPECT_EQ((*all)[0].Efforts, (std::vector<std::string>{"low", "high"}));
  EXPECT_EQ((*all)[0].DefaultEffort, "high");
  EXPECT_EQ((*all)[0].Context, 200000);
  EXPECT_EQ((*all)[0].MaxContext, 400000);
  EXPECT_EQ((*all)[0].Output, 0);
  EXPECT_EQ((*all)[2].ID, "m3");
  auto q = daemon().models().Queries();
  ASSERT_EQ(q.size(), 3u);
  // An empty provider is still sent, as provider= with nothing after it, and the endpoint is
  // percent-encoded. The third query continues after m2, the last model of the page before it.
  EXPECT_EQ(q[0], "provider=&endpoint=http%3A%2F%2Fllm%3A8080%2Fv1&limit=200");
  EXPECT_EQ(q[2], "provider=&endpoint=http%3A%2F%2Fllm%3A8080%2Fv1&limit=200&next=m2");

  // Back to one page per catalog, so that back() below is the complete query of the call just
  // made.
  daemon().models().SetPageSize(200);
  config::Settings named;
  // A named profile is sent as provider_profile alone; the daemon then looks up the provider
  // itself. The unnamed settings further down fall back to their extension as the provider.
  named.ProfileName = "work";
  ASSERT_TRUE(ListProfileModels(Context::Background(), conn.get(), named).ok());
  EXPECT_EQ(daemon().models().Queries().back(), "provider_profile=work&limit=200");
  config::Settings unnamed;
  unnamed.Extension = "openai";
  ASSERT_TRUE(ListProfileModels(Context::Background(), conn.get(), unnamed).ok());
  EXPECT_EQ(daemon().models().Queries().back(), "provider=openai&limit=200");

  // Narrows the catalog to one model, and adds the session to the query along with the profile.
  auto one = SessionProfileModel(Context::Background(), conn.get(), "s1", "work", "m3");
  ASSERT_TRUE(one.ok()) << one.error().Message();
  EXPECT_EQ(one->ID, "m3");
  EXPECT_EQ(daemon().models().Queries().back(),
            "model=m3&provider_profile=work&session=s1&limit=200");
  // The request succeeds but yields no matching entry, which is turned into an error naming the
  // model.
  auto none = SessionProfileModel(Context::Background(), conn.get(), "s1", "work", "zz");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "model \"zz\" has no metadata");

  // Counted first, to show that an empty profile is refused by the client before any catalog query
  // goes out.
  const size_t before = daemon().models().Queries().size();
  auto scope = ListSessionProfileModels(Context::Background(), conn.get(), "s1", "");
  ASSERT_FALSE(scope.ok());
  EXPECT_EQ(scope.error().Message(),
            "session model catalog scope: required field is missing or invalid");
  EXPECT_EQ(daemon().models().Queries().size(), before);
}

TEST_F(ModelsTest, ACatalogEntryOrPageThatBreaksTheCatalogFailsTheListing) {
  const std::string good = Models::Entry("m1", "k1", {"low"});
  // Copies the good entry without one member, keeping the other values as raw JSON, so a case
  // differs from a valid entry in that one respect.
  auto without = [&](std::string_view member) {
    auto doc = json::Parse(good);
    std::string out = "{";
    for (const json::Member& m : doc->Root().Members()) {
      if (*m.key.GetString() == member) continue;
      // A size above 1 means that something follows the opening brace, so the first member kept
      // gets no comma even when the member left out was the first.
      if (out.size() > 1) out += ",";
      out += fmt::format("\"{}\":{}", *m.key.GetString(), m.value.Raw());
    }
    return out + "}";
  };
  struct Case {
    std::string_view name;
    std::string entry;
    std::string_view field;
  };
  // Absent and empty are told apart for efforts: leaving the member out is an error, while the
  // empty list of m2 in SetUp is accepted. The ID and the cap key must not be empty either.
  const Case cases[] = {
      {"no efforts", without("efforts"), "model"},
      {"no cap key", without("cap_key"), "model"},
      {"empty id", Models::Entry("", "k1", {"low"}), "model"},
      {"empty cap key", Models::Entry("m1", "", {"low"}), "model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid entry comes first, so the failure shows that one bad entry fails the whole listing
    // instead of being skipped.
    daemon().models().SetModels({good, c.entry});
    auto all = ListModels(Context::Background(), conn.get(), "openai", "");
    ASSERT_FALSE(all.ok());
    const auto* p = As<ProtocolError>(all.error());
    ASSERT_NE(p, nullptr) << all.error().Message();
    EXPECT_EQ(p->Operation, "list models");
    EXPECT_EQ(p->Field, c.field);
  }

  Control(R"({"rules":[{"kind":"body","method":"GET","path":"/models","status":200,)"
          R"("body":"{\"next\":null}"}]})");
  auto noItems = ListModels(Context::Background(), conn.get(), "openai", "");
  ASSERT_FALSE(noItems.ok());
  ASSERT_NE(As<ProtocolError>(noItems.error()), nullptr);
  EXPECT_EQ(As<ProtocolError>(noItems.error())->Field, "models");

  // The fixed reply hands out cursor m0 for any request, so a client that kept following it would
  // never finish. The clear flag removes the earlier reply that had no items.
  Control(R"({"clear":true,"rules":[{"kind":"body","method":"GET","path":"/models",)"
          R"("status":200,"body":"{\"items\":[],\"next\":\"m0\"}"}]})");
  auto loop = ListModels(Context::Background(), conn.get(), "openai", "");
  ASSERT_FALSE(loop.ok());
  ASSERT_NE(As<ProtocolError>(loop.error()), nullptr) << loop.error().Message();
  EXPECT_EQ(As<ProtocolError>(loop.error())->Field, "model page cursor");
}

TEST_F(ModelsTest, EffortIsReadFromTheSessionsModelAndSaved) {
  // Keeps the ETag from before the change; the last call of this test reuses it on purpose.
  Session s = session();
  auto effort = ReadEffort(Context::Background(), conn.get(), s);
  ASSERT_TRUE(effort.ok()) << effort.error().Message();
  // The session's own effort is low while the default is the model's high. The two are reported
  // apart, with the source of the default.
  EXPECT_EQ(effort->Effort, "low");
  EXPECT_EQ(effort->DefaultEffort, "high");
  EXPECT_EQ(effort->DefaultEffortSource, "model");
  EXPECT_EQ(effort->Available, (std::vector<std::string>{"low", "high"}));
  EXPECT_EQ(daemon().models().Queries().back(), "model=m1&provider_profile=work&limit=200");

  auto saved = SelectEffort(Context::Background(), conn.get(), "high", s);
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  EXPECT_EQ(saved->Effort, "high");
  EXPECT_EQ(saved->Message, "Effort saved.");
  EXPECT_NE(saved->ETag, s.ETag);
  EXPECT_EQ(session().Effort, "high");

  // The old validator is stale now.
  auto stale = SelectEffort(Context::Background(), conn.get(), "", s);
  ASSERT_FALSE(stale.ok());
  ASSERT_NE(As<APIError>(stale.error()), nullptr) << stale.error().Message();
  // 412 is the precondition failure: the save above replaced the session's ETag, so a write based
  // on the old copy is turned away and can't overwrite it.
  EXPECT_EQ(As<APIError>(stale.error())->StatusCode, 412);
}

TEST_F(ModelsTest, ASelectionReportsTheConfigurationTheDaemonReturned) {
  Session s = session();
  // The empty argument after the model leaves the profile as it is: Provider comes back as work,
  // the value seeded for the session.
  auto sel = SelectModel(Context::Background(), conn.get(), "s1", std::string("trusted"), "m3", "",
                         "max", s.ETag, "");
  ASSERT_TRUE(sel.ok()) << sel.error().Message();
  EXPECT_EQ(sel->Model, "m3");
  EXPECT_EQ(sel->Provider, "work");
  EXPECT_EQ(sel->Effort, "max");
  EXPECT_EQ(sel->CyberAccess, "trusted");
  // Stays empty because this call doesn't save a default for the profile.
  EXPECT_EQ(sel->DefaultETag, "");
  EXPECT_NE(sel->ETag, s.ETag);

  // Nothing to change still sends an (empty) guarded patch.
  auto empty =
      SelectModel(Context::Background(), conn.get(), "s1", std::nullopt, "", "", "", sel->ETag, "");
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  // Two bytes are the empty object {}. The patch changes nothing, yet it is sent with If-Match, so
  // the daemon still checks the validator.
  EXPECT_EQ(daemon().Requests().back().body_bytes, 2u);
  EXPECT_EQ(daemon().sessions().Preconditions().back().if_match, sel->ETag);

  // Without an ETag the change would be unguarded, so the client refuses it before sending; the
  // request count must stay the same.
  const size_t sent = daemon().Requests().size();
  auto noETag =
      SelectModel(Context::Background(), conn.get(), "s1", std::nullopt, "m1", "", "", "", "");
  ASSERT_FALSE(noETag.ok());
  EXPECT_EQ(noETag.error().Message(),
            "this change requires the resource's observed ETag; refresh it first");
  EXPECT_EQ(daemon().Requests().size(), sent);
}

TEST_F(ModelsTest, ChangingTheModelCanSaveItAsTheProfilesDefault) {
  Session s = session();
  // Kept so that it can be reused after the first save, when it has become stale.
  const std::string providers = daemon().Settings().ETag("providers");
  auto change = ChangeModel(Context::Background(), conn.get(), "s1", std::nullopt, "m3", "work",
                            "inherit", s.ETag, providers, true);
  // The error sits beside the selection, not in place of it, because the change has two steps and
  // the first can succeed while the second fails.
  ASSERT_FALSE(change.Err) << change.Err.Message();
  EXPECT_EQ(change.Selection.Model, "m3");
  // After the save, the selection carries the new validator of the providers group, ready for a
  // further change.
  EXPECT_EQ(change.Selection.DefaultETag, daemon().Settings().ETag("providers"));
  EXPECT_NE(change.Selection.DefaultETag, providers);
  // "inherit" is not saved: the profile keeps its effort.
  const std::string value = daemon().Settings().Value("providers");
  EXPECT_NE(value.find(R"("model":"m3")"), std::string::npos) << value;
  EXPECT_NE(value.find(R"("effort":"high")"), std::string::npos) << value;

  // Saving with a stale providers validator: the session is switched, the
  // default is not.
  auto partly = ChangeModel(Context::Background(), conn.get(), "s1", std::nullopt, "m1", "work",
                            "low", change.Selection.ETag, providers, true);
  ASSERT_TRUE(partly.Err);
  // rfind with position 0 tests for a prefix: the text must start with what was already done,
  // followed by the reason the second step failed.
  EXPECT_EQ(partly.Err.Message().rfind("switched session; saving the default model: ", 0), 0u)
      << partly.Err.Message();
  EXPECT_EQ(partly.Selection.Model, "m1");
  // Read back from the daemon: the switch to m1 is not rolled back when saving the default fails,
  // so callers must use the returned selection even on an error.
  EXPECT_EQ(session().Model, "m1");

  // With saving requested, an empty providers validator is caught before the first step. No
  // request goes out, so the session isn't left half changed.
  const size_t sent = daemon().Requests().size();
  auto refused = ChangeModel(Context::Background(), conn.get(), "s1", std::nullopt, "m3", "", "",
                             partly.Selection.ETag, "", true);
  ASSERT_TRUE(refused.Err);
  EXPECT_EQ(refused.Err.Message(),
            "provider settings validator: required field is missing or invalid");
  EXPECT_EQ(daemon().Requests().size(), sent);
}

TEST_F(ModelsTest, TheContextWindowIsSetFromTypedTextAndRead) {
  Session s = session();
  // The k suffix means a thousand, so 128k is 128 * 1000 = 128000, not 131072.
  auto set = SelectCompactAt(Context::Background(), conn.get(), "128k", s);
  ASSERT_TRUE(set.ok()) << set.error().Message();
  EXPECT_EQ(set->Message, "Context window for this session set to 128000 tokens.");
  EXPECT_EQ(set->ContextWindow, 128000);
  auto read = ReadCompactAt(Context::Background(), conn.get(), session());
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(read->ContextWindow, 128000);
  EXPECT_EQ(read->Message, "This session compacts at 128000 tokens.");
  EXPECT_EQ(read->ETag, "");

  // Read again because setting the window changed the session, and the ETag from the start of the
  // test no longer matches.
  s = session();
  // Surrounding spaces and letter case are ignored in the typed text. Reset clears the session's
  // value, so the window comes back unset and not as 0.
  auto reset = SelectCompactAt(Context::Background(), conn.get(), "  RESET ", s);
  ASSERT_TRUE(reset.ok()) << reset.error().Message();
  EXPECT_EQ(reset->Message, "Restored the model's default context window for this session.");
  EXPECT_FALSE(reset->ContextWindow);
  EXPECT_FALSE(session().ContextWindow);

  // Text that isn't a count is refused, and the message repeats what was typed.
  auto bad = SelectCompactAt(Context::Background(), conn.get(), "lots", session());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(),
            "expected a positive token count such as 100k, 250000, or 1m, not lots");
}

TEST_F(ModelsTest, ReadingTheContextWindowNeedsTheContextCapability) {
  daemon().SetCapabilities(testdaemon::DefaultCapabilities());
  // A new connection sees the reduced capabilities. The session itself is still read through conn,
  // so the failure comes from the context read and not from the lookup.
  auto plain = AttachOrDie();
  auto read = ReadCompactAt(Context::Background(), plain.get(), session());
  ASSERT_FALSE(read.ok());
  EXPECT_NE(As<UpgradeRequiredError>(read.error()), nullptr) << read.error().Message();
}

TEST_F(ModelsTest, ModelCapsChangeTheModelsGroupForOneKey) {
  struct Case {
    std::string_view name;
    ModelCapsRequest request;
    std::string_view value;  // the group afterwards
  };
  // The cases build on each other and must run in this order. Raising stores true; compact_at is
  // then added beside it; false is stored as false, while 0 deletes the key and leaves an empty
  // object; with neither given, the group stays as it was.
  std::vector<Case> cases = {
      {"raise",
       {"openai/m1", "", true, std::nullopt},
       R"({"cache_ttl_priors":[],"raised_caps":{"openai/m1":true}})"},
      {"compact at",
       {"openai/m1", "", std::nullopt, 150000},
       R"({"cache_ttl_priors":[],"raised_caps":{"openai/m1":true},"compact_at":{"openai/m1":150000}})"},
      {"compact at 0 removes it",
       {"openai/m1", "", false, 0},
       R"({"cache_ttl_priors":[],"raised_caps":{"openai/m1":false},"compact_at":{}})"},
      {"neither",
       {"openai/m1", "", std::nullopt, std::nullopt},
       R"({"cache_ttl_priors":[],"raised_caps":{"openai/m1":false},"compact_at":{}})"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled in here because the table can't know it: a write gives the group a new validator, so
    // it has to be read just before the call.
    c.request.ETag = daemon().Settings().ETag("models");
    auto etag = SetModelCaps(Context::Background(), conn.get(), c.request);
    ASSERT_TRUE(etag.ok()) << etag.error().Message();
    EXPECT_EQ(*etag, daemon().Settings().ETag("models"));
    // Compares the exact text, which also proves that cache_ttl_priors, a member the request
    // doesn't mention, survives the change.
    EXPECT_EQ(daemon().Settings().Value("models"), c.value);
  }

  // The shorter form for raising a cap. It adds the key openai/m2 to the same group.
  auto cap = SetModelContextCap(Context::Background(), conn.get(),
                                {"openai/m2", daemon().Settings().ETag("models"), true});
  ASSERT_TRUE(cap.ok()) << cap.error().Message();
  EXPECT_NE(daemon().Settings().Value("models").find(R"("openai/m2":true)"), std::string::npos);

  // An ETag is supplied here and a key in the next call, so each error can come only from the one
  // field left empty.
  auto noKey = SetModelCaps(Context::Background(), conn.get(), {"", "x", true, std::nullopt});
  ASSERT_FALSE(noKey.ok());
  EXPECT_EQ(noKey.error().Message(), "model cap key: required field is missing or invalid");
  auto noETag = SetModelCaps(Context::Background(), conn.get(), {"k", "", true, std::nullopt});
  ASSERT_FALSE(noETag.ok());
  EXPECT_EQ(noETag.error().Message(),
            "this change requires the resource's observed ETag; refresh it first");
}

// The client is bound to s1, so the call needs just a profile and a model. ProfileEffort is high,
// the profile's setting, although the session itself runs at low.
TEST_F(ModelsTest, AChatClientReadsItsSessionsModelMetadata) {
  auto client = NewChatClient(conn, "s1");
  auto meta = ModelMetadata(Context::Background(), *client, "work", "m1");
  ASSERT_TRUE(meta.ok()) << meta.error().Message();
  EXPECT_EQ(meta->Model.ID, "m1");
  EXPECT_EQ(meta->ProfileEffort, "high");
  auto other = ModelMetadata(Context::Background(), *client, "home", "m1");
  ASSERT_TRUE(other.ok()) << other.error().Message();
  // For the profile home the model is still found, and its effort is empty instead of an error.
  EXPECT_EQ(other->ProfileEffort, "");
}

}  // namespace
}  // namespace veltra::daemon
