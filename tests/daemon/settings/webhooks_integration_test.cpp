// Webhooks against the test daemon: every page of the list, the one-time
// secret of a creation and a rotation, conditional changes, the checks each
// reply must pass, and the notes of a failed notification.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daemon/core/errors.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/webhooks.hpp"
#include "platform/json/writer.hpp"
#include "support/testdaemon_fixture.hpp"

namespace veltra::daemon {
namespace {

using testsupport::AttachedDaemonTest;

// Path for listing and creating. A single hook is this path plus "/" and its ID, and a rotation
// adds "/secret" to that.
constexpr std::string_view kHooks = "/extensions/webhooks/hooks";

class WebhooksTest : public AttachedDaemonTest {
 protected:
  Context ctx() { return Context::Background(); }
  size_t count(std::string_view method, std::string_view path) {
    return daemon().RequestCount(method, path);
  }
  // Makes the daemon answer the next matching requests with a fixed reply. The body travels as a
  // string inside the rule's JSON, so it is quoted and escaped first. No "clear" is sent, so
  // several calls queue several replies; a test that loops over cases clears the rules itself.
  void replyWith(std::string_view method, std::string_view path, int status, std::string_view body,
                 int times = 1) {
    std::string quoted;
    json::AppendQuotedString(quoted, body);
    Control(fmt::format(R"({{"rules":[{{"kind":"body","method":"{}","path":"{}",)"
                        R"("status":{},"body":{},"count":{}}}]}})",
                        method, path, status, quoted, times));
  }
  // Uses EXPECT because GoogleTest's ASSERT macros can't be used in a function that returns a
  // value. On failure the caller gets an empty Webhook and the test goes on, already marked as
  // failed.
  Webhook create(std::string name, std::string session = "s1") {
    WebhookCreation c;
    c.Name = std::move(name);
    c.SessionID = std::move(session);
    auto made = CreateWebhook(ctx(), conn.get(), c);
    EXPECT_TRUE(made.ok()) << made.error().Message();
    return made.ok() && made->Hook ? *made->Hook : Webhook{};
  }
};

// Builds one entry of a list page in which only the ID and the validator vary. Both are inserted
// without escaping, so they have to be plain text. An empty etag produces the page with the
// missing validator.
std::string hookItem(std::string_view id, std::string_view etag) {
  return fmt::format(
      R"({{"configuration_resource":{{"etag":"{}","url":"/x","value":{{"enabled":true,)"
      R"("id":"{}","name":"n","revision":"r1","session_id":"s1","signature_header":"h",)"
      R"("signature_prefix":"p"}}}},"deferral_reason":null,"delivery_url":null,"pending_count":0}})",
      etag, id);
}

TEST_F(WebhooksTest, ListsEveryPageInOrderWithItsValidators) {
  // One hook per page makes three hooks take three requests, although the client asks for up to
  // 200 at a time.
  daemon().webhooks().SetPageSize(1);
  const Webhook a = create("a");
  // The only hook of session "s2", so the filtered listing at the end must return exactly one.
  create("b", "s2");
  create("c");
  ASSERT_FALSE(daemon().webhooks().Defer(a.ID, "the session is busy"));
  auto all = ListWebhooks(ctx(), conn.get(), "");
  ASSERT_TRUE(all.ok()) << all.error().Message();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].Hook.Name, "a");
  EXPECT_EQ((*all)[1].Hook.Session, "s2");
  EXPECT_EQ((*all)[2].Hook.Name, "c");
  EXPECT_EQ((*all)[0].Deferred, "the session is busy");
  EXPECT_EQ((*all)[0].Queued, 2);
  // Deferred is an optional: a hook that isn't deferred has no value, which differs from an empty
  // reason.
  EXPECT_FALSE((*all)[1].Deferred.has_value());
  EXPECT_EQ((*all)[0].Hook.URL, fmt::format("https://hooks.example/{}", a.ID));
  EXPECT_EQ((*all)[0].Hook.Address, (*all)[0].Hook.URL);
  EXPECT_EQ((*all)[0].Hook.ETag, daemon().webhooks().ETag(a.ID));
  // The same query each time, only the cursor changing; no session_id.
  EXPECT_EQ(daemon().webhooks().ListQueries(),
            (std::vector<std::string>{"limit=200", "limit=200&next=p1", "limit=200&next=p2"}));

  // The session filter is part of the query sent to the daemon. The recorded queries keep growing,
  // so only the last one belongs to this call.
  auto one = ListWebhooks(ctx(), conn.get(), "s2");
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(daemon().webhooks().ListQueries().back(), "session_id=s2&limit=200");
}

TEST_F(WebhooksTest, ABadPageFailsTheWholeList) {
  struct Case {
    std::string_view name;
    // Served in order, one for each GET of the walk.
    std::vector<std::string> pages;
    std::string_view field;
  };
  // In the last case the cursors run t1, t2, t1. The third page points back to the second, and
  // following it would never end, so the walk must stop there. The items have different IDs and
  // valid validators, which leaves the cursor as the only thing wrong.
  const Case cases[] = {
      {"null items", {R"({"items":null,"next":null})"}, "hooks"},
      {"no items", {R"({"next":null})"}, "hooks"},
      {"empty validator",
       {fmt::format(R"({{"items":[{}],"next":null}})", hookItem("h1", ""))},
       "hook validator"},
      {"a cursor given twice",
       {fmt::format(R"({{"items":[{}],"next":"t1"}})", hookItem("h1", "e1")),
        fmt::format(R"({{"items":[{}],"next":"t2"}})", hookItem("h2", "e2")),
        fmt::format(R"({{"items":[{}],"next":"t1"}})", hookItem("h3", "e3"))},
       "hook page cursor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops replies that an earlier case didn't use up, which would otherwise be served as this
    // case's first page.
    Control(R"({"clear":true})");
    for (const std::string& page : c.pages) replyWith("GET", kHooks, 200, page);
    auto list = ListWebhooks(ctx(), conn.get(), "");
    ASSERT_FALSE(list.ok());
    if (c.field == "hook page cursor") {
      // The walk's own failure, not a reply's.
      EXPECT_EQ(list.error().Message(), "hook page cursor: required field is missing or invalid");
      continue;
    }
    // Here a single reply is at fault, so the error names the operation and the field that failed.
    const auto* p = As<ProtocolError>(list.error());
    ASSERT_NE(p, nullptr) << list.error().Message();
    EXPECT_EQ(p->Operation, "list webhooks");
    EXPECT_EQ(p->Field, c.field);
  }
}

TEST_F(WebhooksTest, ACreationHandsBackItsSecretOnce) {
  WebhookCreation c;
  c.Name = "deploys";
  c.SessionID = "s1";
  c.Secret = "given-secret";
  c.SignatureHeader = "X-Hub";
  auto made = CreateWebhook(ctx(), conn.get(), c);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  // Hook is optional in a change result and is dereferenced below, so its absence has to end the
  // test here.
  ASSERT_TRUE(made->Hook.has_value());
  EXPECT_EQ(made->Secret, "given-secret");
  EXPECT_EQ(made->Message, "Saved.");
  EXPECT_EQ(made->Hook->Header, "X-Hub");
  // The creation's result carries no delivery URL; the listing test above shows the URL being
  // filled in from a list.
  EXPECT_EQ(made->Hook->URL, "");

  // Without a secret the daemon chooses one.
  c.Secret.reset();
  // The chosen secret can't be predicted, so the result is compared with what the daemon holds for
  // the new hook.
  made = CreateWebhook(ctx(), conn.get(), c);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->Secret, daemon().webhooks().Secret(made->Hook->ID));
}

TEST_F(WebhooksTest, NamesAreCheckedBeforeSending) {
  struct Case {
    std::string name;
    std::string session;
    bool ok;
  };
  // A name has 1 to 64 characters, so 64 passes and 65 fails. Letters, digits, "-" and "_" are
  // accepted, while a space and a dot are refused. The last case has a valid name and fails for
  // its empty session alone.
  const Case cases[] = {
      {std::string(64, 'a'), "s1", true},
      {"A-z_09", "s1", true},
      {std::string(65, 'a'), "s1", false},
      {"", "s1", false},
      {"with space", "s1", false},
      {"dotted.name", "s1", false},
      {"ok", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, because the valid ones do send a POST and raise the count.
    const size_t before = count("POST", kHooks);
    WebhookCreation creation;
    creation.Name = c.name;
    creation.SessionID = c.session;
    auto made = CreateWebhook(ctx(), conn.get(), creation);
    // The message is only read on failure, since a successful result has no error to ask for.
    EXPECT_EQ(made.ok(), c.ok) << (made.ok() ? "" : made.error().Message());
    if (!c.ok) {
      EXPECT_EQ(made.error().Message(), "webhook creation requires a session and a valid name");
      EXPECT_EQ(count("POST", kHooks), before);
    }
  }
}

TEST_F(WebhooksTest, ChangesNeedTheObservedETag) {
  const Webhook h = create("a");
  // Forgets the POST made by create, so that the check for no requests at all covers just the four
  // calls below.
  daemon().ClearRequests();
  protocol::HookPatch patch;
  patch.Enabled = json::SetPatch(false);
  // The four calls have ordinary arguments apart from the empty ETag, so the missing ETag is the
  // one reason to refuse them.
  const Error errs[] = {
      EditWebhook(ctx(), conn.get(), h.ID, "", patch).error(),
      RotateWebhookSecret(ctx(), conn.get(), h.ID, "", "").error(),
      DeleteWebhook(ctx(), conn.get(), h.ID, "").error(),
      SetWebhookPermission(ctx(), conn.get(), "s1", "", true).error(),
  };
  for (const Error& err : errs) EXPECT_TRUE(Is(err, ErrObservedETagRequired())) << err.Message();
  // Stronger than counting writes: the calls must not read the current ETag on the caller's behalf
  // either.
  EXPECT_TRUE(daemon().Requests().empty());

  auto edited = EditWebhook(ctx(), conn.get(), h.ID, h.ETag, patch);
  ASSERT_TRUE(edited.ok()) << edited.error().Message();
  EXPECT_FALSE(edited->Hook->Enabled);
  EXPECT_EQ(edited->Secret, "");
  // The edit gave the hook a new ETag, so the one from its creation is now stale and the daemon
  // answers 412.
  auto stale = RotateWebhookSecret(ctx(), conn.get(), h.ID, h.ETag, "");
  const auto* api = As<APIError>(stale.error());
  ASSERT_NE(api, nullptr) << stale.error().Message();
  EXPECT_EQ(api->StatusCode, 412);

  // From here each step uses the ETag returned by the one before: the edit's for the rotation, the
  // rotation's for the deletion. The empty last argument leaves the choice of secret to the
  // daemon.
  auto rotated = RotateWebhookSecret(ctx(), conn.get(), h.ID, edited->Hook->ETag, "");
  ASSERT_TRUE(rotated.ok()) << rotated.error().Message();
  EXPECT_FALSE(rotated->Secret.empty());
  EXPECT_EQ(rotated->Secret, daemon().webhooks().Secret(h.ID));

  auto deleted = DeleteWebhook(ctx(), conn.get(), h.ID, rotated->Hook->ETag);
  ASSERT_TRUE(deleted.ok()) << deleted.error().Message();
  EXPECT_EQ(deleted->DeletedID, h.ID);
  EXPECT_EQ(deleted->Message, "Deleted.");
  EXPECT_EQ(daemon().webhooks().HookCount(), 0u);
}

TEST_F(WebhooksTest, ChangeRepliesThatBreakTheSecretRulesAreUncertain) {
  const Webhook h = create("a");
  // Members without the outer braces, so a case can append a "secret" member or leave it out. The
  // notification state is "sent", which keeps notification failures out of this test.
  const std::string resource =
      R"("notification":{"code":null,"detail":null,"state":"sent"},"resource":{"etag":"e2",)"
      R"("url":"/x","value":{"enabled":true,"id":"h","name":"a","revision":"r2",)"
      R"("session_id":"s1","signature_header":"h","signature_prefix":"p"}})";
  struct Case {
    std::string_view name;
    std::string_view method;
    std::string path;
    int status;
    std::string body;
    std::string_view field;
  };
  // The replies have success statuses and parse as JSON; each breaks one rule. An edit must not
  // return a secret, a creation and a rotation must return one that isn't empty, and a deletion
  // must name the hook that was asked for.
  const Case cases[] = {
      {"an edit with a secret", "PATCH", fmt::format("{}/{}", kHooks, h.ID), 200,
       fmt::format(R"({{{},"secret":"leaked"}})", resource), "unexpected hook secret"},
      {"a rotation without one", "POST", fmt::format("{}/{}/secret", kHooks, h.ID), 200,
       fmt::format(R"({{{}}})", resource), "hook secret"},
      {"a rotation with an empty one", "POST", fmt::format("{}/{}/secret", kHooks, h.ID), 200,
       fmt::format(R"({{{},"secret":""}})", resource), "hook secret"},
      {"a creation without one", "POST", std::string(kHooks), 201,
       fmt::format(R"({{{}}})", resource), "hook secret"},
      {"a deletion of another hook", "DELETE", fmt::format("{}/{}", kHooks, h.ID), 200,
       R"({"id":"other","notification":{"code":null,"detail":null,"state":"sent"}})",
       "deleted hook"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control(R"({"clear":true})");
    replyWith(c.method, c.path, c.status, c.body);
    // Picks the call that will meet the prepared reply. Two cases use POST on different paths:
    // kHooks itself is the creation, and what remains is the rotation.
    Error err;
    if (c.method == "PATCH") {
      protocol::HookPatch patch;
      patch.Name = json::SetPatch(std::string("b"));
      err = EditWebhook(ctx(), conn.get(), h.ID, h.ETag, patch).error();
    } else if (c.method == "DELETE") {
      err = DeleteWebhook(ctx(), conn.get(), h.ID, h.ETag).error();
    } else if (c.path == kHooks) {
      WebhookCreation creation;
      creation.Name = "b";
      creation.SessionID = "s1";
      err = CreateWebhook(ctx(), conn.get(), creation).error();
    } else {
      err = RotateWebhookSecret(ctx(), conn.get(), h.ID, h.ETag, "").error();
    }
    // The request was answered with success, so the change may well have been made even though its
    // reply is unusable. The error must say that the outcome is uncertain and still give access to
    // the ProtocolError with the field.
    ASSERT_NE(As<UncertainOutcomeError>(err), nullptr) << err.Message();
    const auto* p = As<ProtocolError>(err);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Field, c.field);
  }
}

TEST_F(WebhooksTest, TheAgentPermissionIsReadAndChangedWithItsETag) {
  auto read = GetWebhookPermission(ctx(), conn.get(), "s1");
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(read->SessionID, "s1");
  EXPECT_FALSE(read->AgentManagement);
  EXPECT_EQ(read->ETag, daemon().webhooks().PermissionETag("s1"));

  auto set = SetWebhookPermission(ctx(), conn.get(), "s1", read->ETag, true);
  ASSERT_TRUE(set.ok()) << set.error().Message();
  EXPECT_TRUE(set->AgentManagement);
  EXPECT_EQ(set->PermissionETag, daemon().webhooks().PermissionETag("s1"));
  EXPECT_EQ(set->Message, "Saved agent permission.");

  // The reply is well formed and for the right session but says agent_manage is true, while the
  // call below asks for false. An acknowledgment of the opposite value must not count as success.
  replyWith("PATCH", "/extensions/webhooks/permissions/s1", 200,
            R"({"notification":{"code":null,"detail":null,"state":"sent"},"resource":{)"
            R"("etag":"e","url":"/x","value":{"agent_manage":true,"revision":"r",)"
            R"("session_id":"s1"}}})");
  auto opposite = SetWebhookPermission(ctx(), conn.get(), "s1", set->PermissionETag, false);
  ASSERT_NE(As<UncertainOutcomeError>(opposite.error()), nullptr) << opposite.error().Message();
  EXPECT_EQ(As<ProtocolError>(opposite.error())->Field, "webhook permission acknowledgment");

  // The body has its members, but the reply comes without an ETag. A permission read that way
  // could not be changed later, so the read itself must fail.
  replyWith("GET", "/extensions/webhooks/permissions/s1", 200,
            R"({"agent_manage":true,"revision":"r","session_id":"s1"})");
  auto noETag = GetWebhookPermission(ctx(), conn.get(), "s1");
  const auto* p = As<ProtocolError>(noETag.error());
  ASSERT_NE(p, nullptr) << noETag.error().Message();
  EXPECT_EQ(p->Field, "webhook permission");
}

// A failed notification is no error: the change is saved and says so.
TEST_F(WebhooksTest, AFailedNotificationIsNotedInTheMessage) {
  const Webhook h = create("a");
  // Stays in force for the rest of the test, so the edit, the permission change and the deletion
  // each meet it.
  daemon().webhooks().SetNotificationFailure("the session is gone");
  protocol::HookPatch patch;
  patch.Name = json::SetPatch(std::string("b"));
  auto edited = EditWebhook(ctx(), conn.get(), h.ID, h.ETag, patch);
  ASSERT_TRUE(edited.ok()) << edited.error().Message();
  EXPECT_EQ(edited->Message, "Saved; notification failed: the session is gone");
  auto perm = GetWebhookPermission(ctx(), conn.get(), "s1");
  ASSERT_TRUE(perm.ok());
  auto set = SetWebhookPermission(ctx(), conn.get(), "s1", perm->ETag, true);
  ASSERT_TRUE(set.ok()) << set.error().Message();
  // The wording depends on the kind of change: an edit adds the note after a semicolon, while a
  // permission change and a deletion add it as a second sentence.
  EXPECT_EQ(set->Message, "Saved agent permission. Notification failed: the session is gone");
  // Needs the ETag from the edit, which shows that the edit took effect and returned a usable hook
  // despite the failed notification.
  auto deleted = DeleteWebhook(ctx(), conn.get(), h.ID, edited->Hook->ETag);
  ASSERT_TRUE(deleted.ok()) << deleted.error().Message();
  EXPECT_EQ(deleted->Message, "Deleted. Notification failed: the session is gone");

  // A failure without a detail ends with the note.
  const Webhook g = create("c");
  // Replaces the daemon's own reply, whose failure would have a detail. With a null detail nothing
  // follows the colon, so the expected message ends in a space.
  replyWith("DELETE", fmt::format("{}/{}", kHooks, g.ID), 200,
            fmt::format(R"({{"id":"{}","notification":{{"code":null,"detail":null,)"
                        R"("state":"failed"}}}})",
                        g.ID));
  deleted = DeleteWebhook(ctx(), conn.get(), g.ID, g.ETag);
  ASSERT_TRUE(deleted.ok()) << deleted.error().Message();
  EXPECT_EQ(deleted->Message, "Deleted. Notification failed: ");
}

}  // namespace
}  // namespace veltra::daemon
