// Personas against the test daemon: reads with their ETag, conditional
// writes (If-Match for an update, If-None-Match "*" for a creation), the
// checks of a reply's ETag, and switching the persona of a running session in
// one configuration change.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daemon/core/errors.hpp"
#include "daemon/core/session.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/personas.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

using testsupport::AttachedDaemonTest;

// The space in the path makes each request show that the workspace survives encoding in the query
// and in the body. kReviewer and the expected write body below spell the same path out, so a
// change here must be made there too.
constexpr std::string_view kWorkspace = "/home/u/my project";
// The model has the form provider/model: the session tests expect it to be split into the provider
// "work" and the model "m1".
constexpr std::string_view kReviewer =
    R"({"body":"Review carefully.","description":"d","effort":"high","includes":[],)"
    R"("model":"work/m1","name":"Reviewer","workspace":"/home/u/my project"})";

class PersonasTest : public AttachedDaemonTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function. The macro makes this one
    // return as well, before it uses a daemon that may not have started.
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    // Seed returns an error that tests false on success, hence ASSERT_FALSE for a call that must
    // work.
    ASSERT_FALSE(daemon().personas().Seed(std::string(kWorkspace), "reviewer", kReviewer));
  }
  Context ctx() { return Context::Background(); }
  // Makes the test daemon answer the given method and path with a prepared reply. The body is
  // itself JSON but goes into the rule as a string, so it is quoted and escaped first. The headers
  // are pasted in as a raw JSON object, and the method and path must need no escaping.
  void replyWith(std::string_view method, std::string_view path, int status, std::string_view body,
                 std::string_view headers = "{}") {
    std::string quoted;
    json::AppendQuotedString(quoted, body);
    Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"body","method":"{}","path":"{}",)"
                        R"("status":{},"body":{},"headers":{},"count":1}}]}})",
                        method, path, status, quoted, headers));
  }
  // Sets only the name and body. The fields left alone still reach the wire, as an empty
  // description, a null effort and model, and an empty include list; the update test below checks
  // that.
  protocol::PersonaWrite write(std::string name) {
    protocol::PersonaWrite w;
    w.Name = std::move(name);
    w.Body = "Be brief.";
    return w;
  }
};

TEST_F(PersonasTest, ListsAndReadsTheWorkspacesPersonas) {
  // A second persona in another workspace: the list of exactly one entry below shows that listing
  // is limited to the workspace asked for.
  ASSERT_FALSE(daemon().personas().Seed("/elsewhere", "other", kReviewer));
  auto list = ListPersonas(ctx(), conn.get(), kWorkspace);
  ASSERT_TRUE(list.ok()) << list.error().Message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].ID, "reviewer");
  EXPECT_EQ((*list)[0].Model, "work/m1");

  auto read = GetPersona(ctx(), conn.get(), kWorkspace, "reviewer");
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(read->Persona.Instructions, "Review carefully.");
  EXPECT_EQ(read->ETag, daemon().personas().ETag(std::string(kWorkspace), "reviewer"));

  // "reviewer" exists in kWorkspace but not in "/elsewhere", so the 404 shows that a persona is
  // found by workspace and identifier together.
  auto missing = GetPersona(ctx(), conn.get(), "/elsewhere", "reviewer");
  const auto* api = As<APIError>(missing.error());
  ASSERT_NE(api, nullptr) << missing.error().Message();
  EXPECT_EQ(api->StatusCode, 404);
}

TEST_F(PersonasTest, AReadWithoutETagIsABareFieldError) {
  // The real persona is read first so that the prepared reply has a valid body, which leaves the
  // absent ETag as its only fault.
  auto read = GetPersona(ctx(), conn.get(), kWorkspace, "reviewer");
  ASSERT_TRUE(read.ok());
  auto body = json::Encode(read->Persona);
  ASSERT_TRUE(body.ok());
  replyWith("GET", "/extensions/personas/items/reviewer", 200, *body);
  auto bare = GetPersona(ctx(), conn.get(), kWorkspace, "reviewer");
  ASSERT_FALSE(bare.ok());
  // A read changes nothing on the daemon, so the error is the field error alone. The same fault in
  // the reply to a save is wrapped, as the blank ETag test below shows.
  EXPECT_EQ(As<ProtocolError>(bare.error()), nullptr) << bare.error().Message();
  EXPECT_EQ(bare.error().Message(), "persona ETag: required field is missing or invalid");
}

TEST_F(PersonasTest, AnUpdateMatchesTheVersionReadAndACreationMustBeNew) {
  auto read = GetPersona(ctx(), conn.get(), kWorkspace, "reviewer");
  ASSERT_TRUE(read.ok());
  auto saved = SavePersona(ctx(), conn.get(), kWorkspace, "reviewer", read->ETag, write("Rev"));
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  EXPECT_EQ(saved->Persona.Name, "Rev");
  EXPECT_EQ(saved->Persona.Revision, 2);
  // The pair holds If-Match and then If-None-Match. An update sends the ETag it read and leaves
  // the second empty; the creation further down sends an empty first and "*" second.
  EXPECT_EQ(daemon().personas().LastWriteConditions(),
            (std::pair<std::string, std::string>{read->ETag, ""}));
  // The workspace travels in the body, the includes as an empty list.
  EXPECT_EQ(daemon().personas().LastWriteBody(),
            R"({"body":"Be brief.","description":"","effort":null,"includes":[],"model":null,)"
            R"("name":"Rev","workspace":"/home/u/my project"})");

  // The version read is stale now.
  auto stale = SavePersona(ctx(), conn.get(), kWorkspace, "reviewer", read->ETag, write("X"));
  const auto* api = As<APIError>(stale.error());
  ASSERT_NE(api, nullptr) << stale.error().Message();
  // 412 is Precondition Failed: the first save moved the persona to revision 2, so the ETag of
  // revision 1 no longer matches.
  EXPECT_EQ(api->StatusCode, 412);

  // An empty ETag argument is what turns the save into a creation.
  auto created = SavePersona(ctx(), conn.get(), kWorkspace, "new", "", write("New"));
  ASSERT_TRUE(created.ok()) << created.error().Message();
  EXPECT_EQ(daemon().personas().LastWriteConditions(),
            (std::pair<std::string, std::string>{"", "*"}));
  // The identifier is taken by now, so the same call is refused and the stored persona is not
  // overwritten.
  auto again = SavePersona(ctx(), conn.get(), kWorkspace, "new", "", write("New"));
  api = As<APIError>(again.error());
  ASSERT_NE(api, nullptr) << again.error().Message();
  EXPECT_EQ(api->StatusCode, 412);
}

TEST_F(PersonasTest, ASaveReplyWithABlankETagMayHaveSaved) {
  auto read = GetPersona(ctx(), conn.get(), kWorkspace, "reviewer");
  ASSERT_TRUE(read.ok());
  // The body is a valid persona and the status is 200, so only the ETag, two spaces, is wrong.
  // Blank counts the same as absent.
  replyWith("PUT", "/extensions/personas/items/reviewer", 200, *json::Encode(read->Persona),
            R"({"ETag":"  "})");
  auto saved = SavePersona(ctx(), conn.get(), kWorkspace, "reviewer", read->ETag, write("R"));
  // With a status of 200 the write may well have happened, so the caller must not take this for a
  // plain failure and repeat it blindly. The error also carries a ProtocolError that names the
  // operation and the field.
  ASSERT_NE(As<UncertainOutcomeError>(saved.error()), nullptr) << saved.error().Message();
  const auto* p = As<ProtocolError>(saved.error());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Operation, "save persona");
  EXPECT_EQ(p->Field, "persona ETag");
}

class SessionPersonaTest : public PersonasTest {
 protected:
  void SetUp() override {
    PersonasTest::SetUp();
    ASSERT_FALSE(daemon().sessions().Seed(
        "s1", fmt::format(R"({{"kind":"new","workspace":"{}","model":"m0"}})", kWorkspace)));
    // The session is read through the client and not built by hand, because a configuration change
    // needs the ETag that comes with it.
    auto s = GetSession(ctx(), conn.get(), "s1");
    ASSERT_TRUE(s.ok()) << s.error().Message();
    session = *s;
  }
  Session session;
};

TEST_F(SessionPersonaTest, SwitchingSetsPromptsNameAndDefaultsInOneChange) {
  // No workspace is passed: the persona is looked up in that of the session. The true asks for the
  // persona's model and effort as well.
  auto switched = SelectSessionPersona(ctx(), conn.get(), "reviewer", true, session);
  ASSERT_TRUE(switched.ok()) << switched.error().Message();
  EXPECT_EQ(switched->AssistantName, "Reviewer");
  EXPECT_EQ(switched->Model, "m1");
  EXPECT_EQ(switched->Provider, "work");
  EXPECT_EQ(switched->Effort, "high");
  EXPECT_NE(switched->ETag, session.ETag);
  ASSERT_TRUE(switched->Prompts.has_value());
  EXPECT_TRUE(switched->Prompts->HasSystem);
  // One PATCH carries the prompts, the name and the defaults together, so no state with only some
  // of them can be seen in between.
  EXPECT_EQ(daemon().RequestCount("PATCH", "/sessions/s1/configuration"), 1u);

  // The result is good for the next change: clearing reads no persona.
  const size_t reads = daemon().RequestCount("GET", "/extensions/personas/items/reviewer");
  // An empty identifier clears the persona. The call takes the session returned by the switch,
  // since the ETag in the fixture's copy is out of date after the first change.
  auto cleared = SelectSessionPersona(ctx(), conn.get(), "", true, *switched);
  ASSERT_TRUE(cleared.ok()) << cleared.error().Message();
  EXPECT_EQ(cleared->AssistantName, "");
  EXPECT_FALSE(cleared->Prompts.has_value());
  EXPECT_EQ(cleared->Model, "m1");  // defaults stay where they were
  EXPECT_EQ(daemon().RequestCount("GET", "/extensions/personas/items/reviewer"), reads);
}

TEST_F(SessionPersonaTest, WithoutDefaultsOnlyThePersonaChanges) {
  auto switched = SelectSessionPersona(ctx(), conn.get(), "reviewer", false, session);
  ASSERT_TRUE(switched.ok()) << switched.error().Message();
  EXPECT_EQ(switched->AssistantName, "Reviewer");
  // The session keeps the seeded model m0, although the persona names work/m1 and an effort of
  // high.
  EXPECT_EQ(switched->Model, "m0");
  EXPECT_EQ(switched->Effort, "");
}

TEST_F(SessionPersonaTest, AFailureGivesAnEmptySessionAndSendsNoChange) {
  // A copy is changed, so that the later calls in this test still have the ETag and fail for their
  // own reasons.
  Session noETag = session;
  noETag.ETag.clear();
  auto refused = SelectSessionPersona(ctx(), conn.get(), "reviewer", true, noETag);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), ErrObservedETagRequired())) << refused.error().Message();

  auto missing = SelectSessionPersona(ctx(), conn.get(), "nobody", true, session);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(As<APIError>(missing.error()), nullptr);

  // The daemon accepts this persona, so reading it succeeds. The failure comes afterwards, when
  // "/m" is split and the part before the slash is empty.
  ASSERT_FALSE(daemon().personas().Seed(
      std::string(kWorkspace), "broken",
      R"({"body":"x","description":"","effort":null,"includes":[],"model":"/m",)"
      R"("name":"Broken","workspace":"/home/u/my project"})"));
  auto broken = SelectSessionPersona(ctx(), conn.get(), "broken", true, session);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Message(), R"(persona model "/m" must be provider/model)");
  // Checked once at the end for all three failures: each was found before a change was sent.
  EXPECT_EQ(daemon().RequestCount("PATCH", "/sessions/s1/configuration"), 0u);
}

}  // namespace
}  // namespace veltra::daemon
