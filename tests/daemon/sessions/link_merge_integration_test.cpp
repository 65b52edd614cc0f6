// Linking workspace groups against the test daemon: the confirmation page
// shows both groups as read, its one action carries both validators as
// literal bindings, and nothing is built when the workspaces already share
// a group or a group's reply lacks what the merge needs.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/errors.hpp"
#include "daemon/core/session.hpp"
#include "daemon/sessions/detail/link_merge.hpp"
#include "daemon/sessions/link_merge.hpp"
#include "daemon/settings/page_actions.hpp"
#include "platform/json/reader.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

using testsupport::AttachedDaemonTest;

// Opening of a literal binding: an action operation describes each value as a JSON object giving
// its source and, for a literal, the value itself.
constexpr std::string_view kLiteralPrefix = R"({"source":"literal","value":)";

// Completes the binding for a string, so /w/a becomes {"source":"literal","value":"/w/a"}. Nothing
// is escaped here; text holding double quotes must be escaped by the caller first.
std::string literal(std::string_view text) {
  return std::string(kLiteralPrefix) + "\"" + std::string(text) + "\"}";
}

// Gives each test a session in /w/a, whose group-a has two members, and a second group-b holding
// just /w/b. Tests prepare a page against another workspace and, where needed, confirm it, then
// compare the daemon's groups and its record of merges.
class LinkMergeTest : public AttachedDaemonTest {
 protected:
  void SetUp() override {
    // A fatal assertion in the base SetUp merely returns from that function. This wrapper stops
    // here as well, so the lines below don't run without a working connection.
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    // Seed returns an error value that is false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w/a"})"));
    auto s = GetSession(Context::Background(), conn.get(), "s1");
    ASSERT_TRUE(s.ok()) << s.error().Message();
    session = *s;
    daemon().links().Seed("group-a", {"/w/a", "/w/a2"});
    daemon().links().Seed("group-b", {"/w/b"});
  }

  // The session supplies the current side of the merge, /w/a, and the argument names the other
  // side.
  Result<PageDocument> prepare(std::string_view other) {
    return PrepareLinkMerge(Context::Background(), conn.get(), other, session);
  }

  // Runs the page's one action as the page viewer does once confirmed.
  Result<CommandResult> confirm(const PageDocument& page) {
    PageActionRequest request;
    // The action is copied out of the page as shown, so the validators sent are those read when
    // the page was prepared, not fresh ones. That is what lets a later change be detected.
    request.Action = page.Actions.at(0);
    request.Session = page.Session;
    return ExecutePageAction(Context::Background(), conn.get(), request);
  }

  Session session;
};

TEST_F(LinkMergeTest, ThePageShowsBothGroupsAndCarriesBothValidators) {
  // Both validators are read from the daemon directly, before the page is built, to have something
  // independent to compare its bindings with.
  const std::string currentETag = daemon().links().ETag("/w/a");
  const std::string otherETag = daemon().links().ETag("/w/b");
  auto page = prepare("/w/b");
  ASSERT_TRUE(page.ok()) << page.error().Message();

  EXPECT_EQ(page->Title, "Link workspace groups");
  EXPECT_EQ(page->Summary, "The complete groups will share memory and work after you confirm.");
  EXPECT_EQ(page->Empty, "");
  EXPECT_FALSE(page->Glance.has_value());
  ASSERT_EQ(page->Rows.size(), 2u);
  EXPECT_EQ(page->Rows[0].ID, "group-a");
  EXPECT_EQ(page->Rows[0].Text, "/w/a");
  // The badge counts the members listed in Detail, one per line. The row's text is the workspace
  // that was asked about, and its ID is the group.
  EXPECT_EQ(page->Rows[0].Badge, "2 shown");
  EXPECT_EQ(page->Rows[0].Detail, "/w/a\n/w/a2");
  EXPECT_EQ(page->Rows[0].Tone, "plain");
  EXPECT_EQ(page->Rows[1].ID, "group-b");
  EXPECT_EQ(page->Rows[1].Text, "/w/b");
  EXPECT_EQ(page->Rows[1].Badge, "1 shown");
  EXPECT_EQ(page->Rows[1].Detail, "/w/b");

  ASSERT_EQ(page->Actions.size(), 1u);
  const PageAction& a = page->Actions[0];
  EXPECT_EQ(a.ID, "merge");
  EXPECT_EQ(a.Key, "enter");
  EXPECT_EQ(a.Label, "link these groups");
  EXPECT_EQ(a.Confirmation, "Link both displayed workspace groups?");
  EXPECT_TRUE(a.Confirm);
  EXPECT_FALSE(a.Row);
  EXPECT_TRUE(a.Fields.empty());

  const protocol::ActionOperation& op = a.Operation;
  EXPECT_EQ(op.OperationID, "mergeLinkGroups");
  EXPECT_EQ(op.Method, "POST");
  EXPECT_EQ(op.PathTemplate, "/extensions/links/groups");
  EXPECT_TRUE(op.Path.empty());
  EXPECT_EQ(op.ResultSchema.text, "{}");
  EXPECT_FALSE(op.SuccessStatus.has_value());
  ASSERT_EQ(op.Query.size(), 2u);
  // The query names the current workspace, so the request is addressed to its group; the other
  // group appears only in the body.
  EXPECT_EQ(op.Query.at("workspace").text, literal("/w/a"));
  EXPECT_EQ(op.Query.at("view").text, literal("configuration"));
  ASSERT_EQ(op.Headers.size(), 1u);
  // The validators hold double quotes, escaped inside the literal.
  auto escaped = [](std::string etag) {
    std::string out;
    // Puts a backslash before a double quote and copies other characters unchanged: "r1" with its
    // quotes becomes \"r1\". Both branches build a std::string so that the conditional has one
    // type.
    for (char c : etag) out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out;
  };
  // If-Match has room for the addressed group's validator, so the other group's travels in the
  // body as /other_etag. With both, a change to either group can stop the merge.
  EXPECT_EQ(op.Headers.at("If-Match").text, literal(escaped(currentETag)));
  ASSERT_EQ(op.Body.size(), 2u);
  // Body keys are JSON pointers: /other_workspace fills the top-level member other_workspace, as
  // the merge test sees in the body received.
  EXPECT_EQ(op.Body.at("/other_workspace").text, literal("/w/b"));
  EXPECT_EQ(op.Body.at("/other_etag").text, literal(escaped(otherETag)));

  // Preparing sends nothing that changes a group.
  EXPECT_TRUE(daemon().links().Merges().empty());
}

TEST_F(LinkMergeTest, AGroupLargerThanOnePageShowsWhatWasListed) {
  // Group-b now has three members and a page holds two, so /w/b3 is left out and a note takes its
  // place. Group-a fills its page exactly and must get no note.
  daemon().links().Seed("group-b", {"/w/b", "/w/b2", "/w/b3"});
  daemon().links().SetPageSize(2);
  auto page = prepare("/w/b");
  ASSERT_TRUE(page.ok()) << page.error().Message();
  ASSERT_EQ(page->Rows.size(), 2u);
  EXPECT_EQ(page->Rows[0].Detail, "/w/a\n/w/a2");
  // The badge says 2, the number displayed, and not the group's real size of 3.
  EXPECT_EQ(page->Rows[1].Badge, "2 shown");
  EXPECT_EQ(page->Rows[1].Detail, "/w/b\n/w/b2\nAdditional members are omitted from this preview.");
}

TEST_F(LinkMergeTest, WorkspacesThatShareAGroupGetNoPage) {
  // Covers the session's own workspace and another member of its group; merging would be
  // meaningless for both.
  for (std::string_view other : {"/w/a", "/w/a2"}) {
    SCOPED_TRACE(other);
    auto page = prepare(other);
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().Message(), "these workspaces already share a linked group");
  }
  EXPECT_TRUE(daemon().links().Merges().empty());
}

TEST_F(LinkMergeTest, AConfigurationWithoutWhatTheMergeNeedsIsRefused) {
  // A body the strict decoder accepts, but without the ETag header.
  AnswerGet("/extensions/links/groups",
            R"({"group_id":"g","members":["/w/b"],"next":null,"revision":"r1",)"
            R"("workspace":"/w/b"})");
  auto noETag = getLinkConfiguration(Context::Background(), conn.get(), "/w/b");
  // Removes the canned answer, so that the next read is served from the daemon's own groups.
  Control(R"({"clear":true})");
  // A group without an identifier, served with its ETag.
  daemon().links().Seed("", {"/w/nameless"});
  auto noGroup = getLinkConfiguration(Context::Background(), conn.get(), "/w/nameless");

  // Both refusals must look alike: a missing ETag and an empty group identifier are reported under
  // the same field. Pointers are used so the two results aren't copied.
  for (const auto* r : {&noETag, &noGroup}) {
    ASSERT_FALSE(r->ok());
    const auto* pe = As<ProtocolError>(r->error());
    ASSERT_NE(pe, nullptr) << r->error().Message();
    EXPECT_EQ(pe->Code, CodeInvalidResponse);
    EXPECT_EQ(pe->Operation, "read linked workspace membership");
    EXPECT_EQ(pe->Field, "link configuration");
  }
  // The page is not built either.
  auto page = prepare("/w/nameless");
  EXPECT_FALSE(page.ok());
}

TEST_F(LinkMergeTest, TheReadAsksForTheConfigurationViewOfOnePage) {
  // The space shows the encoding: it is sent as %20, not as a plus sign. The workspace wasn't
  // seeded in SetUp, and the read still returns a configuration with an ETag.
  auto cfg = getLinkConfiguration(Context::Background(), conn.get(), "/w/a b");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_EQ(cfg->Value.Workspace, "/w/a b");
  EXPECT_EQ(cfg->ETag, daemon().links().ETag("/w/a b"));
  EXPECT_EQ(daemon().links().ReadQueries().back(),
            "workspace=%2Fw%2Fa%20b&view=configuration&limit=200");
}

TEST_F(LinkMergeTest, AProblemReplyIsTheDaemonsError) {
  Control(R"({"rules":[{"kind":"problem","method":"GET","path":"/extensions/links/groups",)"
          R"("status":503,"code":"extension_unavailable","detail":"links are offline"}]})");
  auto page = prepare("/w/b");
  ASSERT_FALSE(page.ok());
  // A problem reply is the daemon's own refusal, so it surfaces as an APIError with its status and
  // the detail as its message, not as a ProtocolError about a malformed reply.
  const auto* api = As<APIError>(page.error());
  ASSERT_NE(api, nullptr) << page.error().Message();
  EXPECT_EQ(api->StatusCode, 503);
  EXPECT_EQ(api->Message, "links are offline");
}

TEST_F(LinkMergeTest, ConfirmingMergesTheGroupsWithBothValidators) {
  const std::string currentETag = daemon().links().ETag("/w/a");
  const std::string otherETag = daemon().links().ETag("/w/b");
  auto page = prepare("/w/b");
  ASSERT_TRUE(page.ok()) << page.error().Message();
  ASSERT_NE(page->Session, nullptr);
  EXPECT_EQ(page->Session->ID, "s1");
  // Nothing to read again: the page cannot be refreshed.
  EXPECT_EQ(page->read, nullptr);

  auto result = confirm(*page);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(result->Message, "Saved.");
  const auto merges = daemon().links().Merges();
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0].workspace, "/w/a");
  EXPECT_EQ(merges[0].view, "configuration");
  // Equals the raw ETag, quotes included, which shows that the escaping inside the literal was
  // undone on the way out.
  EXPECT_EQ(merges[0].if_match, currentETag);
  EXPECT_EQ(merges[0].status, 200);
  EXPECT_EQ(merges[0].content_type, "application/json");
  // Parsed instead of compared as text, so the order of members doesn't matter; the size check
  // still rules out extra ones.
  auto body = json::Parse(merges[0].body);
  ASSERT_TRUE(body.ok()) << merges[0].body;
  EXPECT_EQ(body->Root().size(), 2u) << merges[0].body;
  EXPECT_TRUE(body->Root().Find("other_workspace")->StringEquals("/w/b")) << merges[0].body;
  EXPECT_TRUE(body->Root().Find("other_etag")->StringEquals(otherETag)) << merges[0].body;
  EXPECT_EQ(daemon().links().Members("/w/b"), (std::vector<std::string>{"/w/a", "/w/a2", "/w/b"}));
  // The addressed group survives: /w/b joins group-a, and not the other way round.
  EXPECT_EQ(daemon().links().GroupOf("/w/b"), "group-a");
}

TEST_F(LinkMergeTest, AGroupThatChangedSinceThePageWasShownIsNotMerged) {
  // Changing /w/b makes the body's validator stale; changing /w/a2 makes the If-Match one stale,
  // although the page names /w/a, because the validator covers the whole group.
  for (std::string_view changed : {"/w/b", "/w/a2"}) {
    SCOPED_TRACE(changed);
    // Prepared anew in each round, since the change made in the first round has already outdated
    // that round's page.
    auto page = prepare("/w/b");
    ASSERT_TRUE(page.ok()) << page.error().Message();
    daemon().links().Touch(changed);
    auto result = confirm(*page);
    ASSERT_FALSE(result.ok());
    const auto* api = As<APIError>(result.error());
    ASSERT_NE(api, nullptr) << result.error().Message();
    EXPECT_EQ(api->StatusCode, 412);
    // Neither group may have moved after the refusal. The second round also depends on this, as it
    // starts from the same two groups.
    EXPECT_EQ(daemon().links().Members("/w/b"), (std::vector<std::string>{"/w/b"}));
    EXPECT_EQ(daemon().links().Members("/w/a"), (std::vector<std::string>{"/w/a", "/w/a2"}));
  }
}

}  // namespace
}  // namespace veltra::daemon
