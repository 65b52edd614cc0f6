// Declared slash commands against the test daemon, one of each kind: an
// input command submitted with its arguments as one object, the session
// compaction, a read whose page refreshes with the same arguments, and a
// mutation whose reply is the saved message; and the declarations refused
// before anything is sent.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/catalog.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/session.hpp"
#include "daemon/settings/declared_commands.hpp"
#include "daemon/settings/page_actions.hpp"
#include "platform/json/reader.hpp"
#include "support/catalog_entries.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/actions.hpp"
#include "testdaemon/page_json.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

using testsupport::AttachedDaemonTest;
namespace pj = testdaemon::pagejson;

constexpr std::string_view kSession = "s1";
constexpr std::string_view kWorkspace = "/w/a";
constexpr std::string_view kCompactionPath = "/sessions/{session_id}/compactions/{action_id}";

// A declared compaction: the operation the daemon declares for it.
std::string compactionCommand(std::string_view method = "PUT",
                              std::string_view pathTemplate = kCompactionPath,
                              std::string_view delivery = "mutation") {
  pj::Operation op{std::string(method), std::string(pathTemplate), "putCompaction"};
  op.path = {{"session_id", pj::Bind("session", "/id")}};
  return pj::HTTPCommand("compact", "/compact", delivery, "Compact the context",
                         {pj::Field("strategy", "text", false)}, op);
}

// "/worklist STATUS": the work page for the session's workspace, filtered.
std::string worklistCommand() {
  pj::Operation op{"GET", "/extensions/work/items", "listWork"};
  op.query = {{"workspace", pj::Bind("session", "/workspace")},
              {"status", pj::Bind("form", "/status")}};
  return pj::HTTPCommand("worklist", "/worklist", "read", "Work items in one status",
                         {pj::Field("status", "text", false)}, op);
}

// "/todo TITLE": a new work item in the session's workspace.
std::string todoCommand() {
  pj::Operation op{"POST", "/extensions/work/items", "createWork"};
  op.query = {{"workspace", pj::Bind("session", "/workspace")}};
  op.body = {{"/title", pj::Bind("form", "/title")}};
  return pj::HTTPCommand("todo", "/todo", "mutation", "Add a work item",
                         {pj::Field("title", "text", true)}, op);
}

class DeclaredCommandTest : public AttachedDaemonTest {
 protected:
  DeclaredCommandTest() : AttachedDaemonTest(testsupport::WithCapabilities({{"catalog", 1}})) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed(
        std::string(kSession), fmt::format(R"({{"kind":"new","workspace":"{}"}})", kWorkspace)));
    auto s = GetSession(Context::Background(), conn.get(), kSession);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    session = *s;
  }

  // The session's command of that name, as the catalog lists it.
  SessionCommand command(std::string_view name) {
    auto commands = ListSessionCommands(Context::Background(), conn.get(), kSession);
    EXPECT_TRUE(commands.ok()) << commands.error().Message();
    if (commands.ok()) {
      for (const SessionCommand& c : *commands) {
        if (c.Name == name) return c;
      }
    }
    ADD_FAILURE() << "no command " << name;
    return {};
  }

  // Parses text for the command and runs it.
  Result<CommandResult> run(std::string_view name, std::string_view text) {
    SessionCommand c = command(name);
    VELTRA_ASSIGN_OR_RETURN(FormMap arguments, ParseCommandArguments(text, c));
    return InvokeDeclaredCommand(Context::Background(), conn.get(), arguments, session, c);
  }

  std::vector<std::string> inputIDs() {
    std::vector<std::string> out;
    const std::string prefix = fmt::format("/sessions/{}/inputs/", kSession);
    for (const auto& r : daemon().Requests()) {
      if (r.method == "PUT" && r.path.starts_with(prefix))
        out.push_back(r.path.substr(prefix.size()));
    }
    return out;
  }

  Session session;
};

TEST_F(DeclaredCommandTest, AnInputCommandIsSubmittedWithItsArgumentsAsOneObject) {
  daemon().Catalogs().AddCommand(
      std::string(kSession),
      testsupport::InputCommandJSON("review", "/review", "review-cmd",
                                    fmt::format("[{},{}]", testsupport::FormFieldJSON("target"),
                                                testsupport::FormFieldJSON("depth", "integer"))));
  auto r = run("/review", "src/main.cc 3");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(r->Submitted);
  EXPECT_FALSE(r->Page);
  EXPECT_EQ(r->Message, "");
  EXPECT_EQ(r->Body, "");

  const auto ids = inputIDs();
  ASSERT_EQ(ids.size(), 1u);
  auto body = daemon().sessions().InputBody(std::string(kSession), ids[0]);
  ASSERT_TRUE(body.has_value());
  auto doc = json::Parse(*body);
  ASSERT_TRUE(doc.ok()) << *body;
  const json::Value root = doc->Root();
  EXPECT_TRUE(root.Find("kind")->StringEquals("command")) << *body;
  EXPECT_TRUE(root.Find("command_id")->StringEquals("review-cmd")) << *body;
  EXPECT_EQ(root.Find("arguments")->Raw(), R"({"depth":3,"target":"src/main.cc"})");
  EXPECT_FALSE(root.Find("client_id").has_value()) << *body;
}

TEST_F(DeclaredCommandTest, APutCompactionDeclarationCompactsTheSession) {
  daemon().Catalogs().AddCommand(std::string(kSession), compactionCommand());
  auto r = run("/compact", "summary");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_FALSE(r->Submitted);
  EXPECT_FALSE(r->Page);
  EXPECT_EQ(r->Message, "Context compacted. 4 entries evicted.");
  auto body = json::Parse(r->Body);
  ASSERT_TRUE(body.ok()) << r->Body;
  EXPECT_TRUE(body->Root().Find("state")->StringEquals("compacted")) << r->Body;

  const auto compactions = daemon().actions().Compactions();
  ASSERT_EQ(compactions.size(), 1u);
  EXPECT_EQ(compactions.begin()->second.session, kSession);
  EXPECT_EQ(compactions.begin()->second.body, R"({"strategy":"summary"})");
  EXPECT_EQ(compactions.begin()->second.token, std::nullopt);

  // Without a strategy the daemon's default is asked for.
  auto plain = run("/compact", "");
  ASSERT_TRUE(plain.ok()) << plain.error().Message();
  ASSERT_EQ(daemon().actions().Compactions().size(), 2u);
}

TEST_F(DeclaredCommandTest, AStrategyThatIsNotTextIsRefused) {
  daemon().Catalogs().AddCommand(std::string(kSession), compactionCommand());
  auto r = InvokeDeclaredCommand(Context::Background(), conn.get(), {{"strategy", "5"}}, session,
                                 command("/compact"));
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(daemon().actions().Compactions().empty());
}

TEST_F(DeclaredCommandTest, AMisdeclaredCompactionSendsNothing) {
  struct declaration {
    std::string_view name, method, path, delivery;
  };
  const declaration cases[] = {
      {"POST", "POST", kCompactionPath, "mutation"},
      {"another path", "PUT", "/sessions/{session_id}/compactions", "mutation"},
      {"a read", "PUT", kCompactionPath, "read"},
  };
  for (const declaration& c : cases) {
    SCOPED_TRACE(c.name);
    daemon().Catalogs().Set(std::string(kSession), {});
    daemon().Catalogs().AddCommand(std::string(kSession),
                                   compactionCommand(c.method, c.path, c.delivery));
    daemon().ClearRequests();
    auto r = run("/compact", "summary");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "invalid compaction operation declaration");
    for (const auto& req : daemon().Requests()) {
      EXPECT_EQ(req.method, "GET") << req.path;
    }
  }
  EXPECT_TRUE(daemon().actions().Compactions().empty());
}

TEST_F(DeclaredCommandTest, AReadCommandsPageRefreshesWithTheSameArguments) {
  daemon().Catalogs().AddCommand(std::string(kSession), worklistCommand());
  daemon().work().Add(std::string(kWorkspace), "open one");
  daemon().work().Add(std::string(kWorkspace), "done one", "done");
  daemon().work().Add("/elsewhere", "done elsewhere", "done");

  auto r = run("/worklist", "done");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_TRUE(r->Page);
  const PageDocument& page = *r->Page;
  // The reply carries its own page, whose title it keeps.
  EXPECT_EQ(page.Title, "Work");
  ASSERT_EQ(page.Rows.size(), 1u);
  EXPECT_EQ(page.Rows[0].Text, "done one");
  ASSERT_NE(page.Session, nullptr);
  EXPECT_EQ(page.Session->ID, kSession);
  EXPECT_FALSE(r->Body.empty());
  EXPECT_EQ(r->Message, "");

  daemon().work().Add(std::string(kWorkspace), "done later", "done");
  daemon().work().Add(std::string(kWorkspace), "open later");
  auto refreshed = RefreshPage(Context::Background(), conn.get(), kSession, "/worklist", &page);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().Message();
  ASSERT_EQ(refreshed->Rows.size(), 2u);
  EXPECT_EQ(refreshed->Rows[0].Text, "done one");
  EXPECT_EQ(refreshed->Rows[1].Text, "done later");
}

TEST_F(DeclaredCommandTest, AReadCommandWhoseReplyIsNoPageShowsTheResult) {
  pj::Operation op{"GET", "/extensions/work/items/{item_id}", "getWork"};
  op.path = {{"item_id", pj::Bind("form", "/item")}};
  daemon().Catalogs().AddCommand(std::string(kSession),
                                 pj::HTTPCommand("workshow", "/workshow", "read", "One work item",
                                                 {pj::Field("item", "text", true)}, op));
  const int64_t id = daemon().work().Add(std::string(kWorkspace), "Buy milk");
  auto r = run("/workshow", std::to_string(id));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_TRUE(r->Page);
  EXPECT_EQ(r->Page->Title, "/workshow");
  EXPECT_EQ(r->Page->Summary, "One work item");
  ASSERT_EQ(r->Page->Rows.size(), 1u);
  EXPECT_EQ(r->Page->Rows[0].ID, "result");
  EXPECT_NE(r->Page->Rows[0].Detail.find("\"title\": \"Buy milk\""), std::string::npos)
      << r->Page->Rows[0].Detail;
}

TEST_F(DeclaredCommandTest, AMutationCommandSavesAndReportsItsNotification) {
  daemon().Catalogs().AddCommand(std::string(kSession), todoCommand());
  auto r = run("/todo", "Buy milk");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Message, "Saved.");
  EXPECT_FALSE(r->Page);
  EXPECT_FALSE(r->Submitted);
  ASSERT_EQ(daemon().work().Count(), 1u);
  auto item = daemon().work().Find(1);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->title, "Buy milk");
  EXPECT_EQ(item->workspace, kWorkspace);
  const auto writes = daemon().work().Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].target, "/extensions/work/items?workspace=%2Fw%2Fa");
  EXPECT_EQ(writes[0].body, R"({"title":"Buy milk"})");
  EXPECT_EQ(writes[0].content_type, "application/json");
  EXPECT_NE(r->Body.find("\"resource\""), std::string::npos) << r->Body;

  daemon().work().SetNotificationFailure("offline");
  auto failed = run("/todo", "Call back");
  ASSERT_TRUE(failed.ok()) << failed.error().Message();
  EXPECT_EQ(failed->Message, "Saved; notification failed: offline");

  // A required argument is asked for before anything is sent.
  auto missing = run("/todo", "");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "title is required");
  EXPECT_EQ(daemon().work().Writes().size(), 2u);
}

TEST_F(DeclaredCommandTest, AHiddenFieldIsNoArgumentSoAPathBoundToItFails) {
  pj::Operation op{"GET", "/extensions/work/items/{item_id}", "getWork"};
  op.path = {{"item_id", pj::Bind("form", "/item")}};
  op.query = {{"workspace", pj::Bind("form", "/where")}};
  daemon().Catalogs().AddCommand(
      std::string(kSession), pj::HTTPCommand("hidden", "/hidden", "read", "A hidden item",
                                             {pj::Field("item", "hidden", false, {}, R"("1")"),
                                              pj::Field("where", "hidden", false, {}, R"("/w/a")")},
                                             op));
  SessionCommand c = command("/hidden");
  EXPECT_TRUE(c.Arguments.empty());
  auto r = run("/hidden", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "form field item is omitted");
}

TEST_F(DeclaredCommandTest, ACommandWithoutADeclaredPathIsRefused) {
  SessionCommand c;
  c.Name = "/nowhere";
  c.Delivery = "mutation";
  c.Operation.Method = "POST";
  c.Operation.OperationID = "somewhere";
  auto r = InvokeDeclaredCommand(Context::Background(), conn.get(), {}, session, c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "the command has no declared HTTP operation");
}

}  // namespace
}  // namespace veltra::daemon
