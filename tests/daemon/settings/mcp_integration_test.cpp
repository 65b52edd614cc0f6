// MCP server definitions against the test daemon: a save with secrets that
// the daemon keeps apart and reports by name only, clearing every known
// header, deletion, the notice and warnings of a change, and sign-out.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daemon/core/errors.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/mcp.hpp"
#include "support/testdaemon_fixture.hpp"

namespace veltra::daemon {
namespace {

// Saves and removes MCP servers through SaveMCP and SignOutMCP, then checks both sides: the
// settings the client reads back and the daemon's own store, where the secret values can be seen.
// An accepted save moves the ETag of the whole mcp group, so a further change needs one from a
// fresh read(). Refused saves are judged by their error and by the number of PATCH requests that
// arrived.
class MCPTest : public testsupport::AttachedDaemonTest {
 protected:
  // A failed read is recorded but returns empty Settings, in which a later lookup of the "mcp"
  // ETag finds nothing.
  Settings read() {
    auto s = GetSettings(Context::Background(), conn.get());
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? *s : Settings{};
  }
  // Failure is reported in the Err member of the notice, so callers check that before they trust
  // the texts.
  SettingsNotice save(MCPServerChange change) {
    return SaveMCP(Context::Background(), conn.get(), change);
  }
  size_t patches() { return daemon().RequestCount("PATCH", "/settings/mcp"); }

  // Enabled is left unset on purpose of the read-back check, which expects such a server to count
  // as enabled.
  static config::MCPServer server() {
    config::MCPServer s;
    s.Type = "http";
    s.URL = "https://mcp.example.test";
    return s;
  }
};

TEST_F(MCPTest, SavesADefinitionWithSecretsThatComeBackByNameOnly) {
  MCPServerChange change{.Name = "files", .ETag = read().ETags.at("mcp"), .Server = server()};
  change.Secrets.BearerToken = "tok-123";
  change.Secrets.Headers = {{{"X-A", "hdr-secret-a"}, {"X-B", "hdr-secret-b"}}};
  change.Secrets.Env = {{{"API_KEY", "env-secret"}}};
  SettingsNotice n = save(change);
  ASSERT_FALSE(n.Err) << n.Err.Message();
  EXPECT_EQ(n.Notice, "Saved settings.");
  EXPECT_EQ(n.Warnings, "");
  // An ordinary save states no choice about validating the connection, unlike the sign-out test,
  // which expects an explicit false.
  EXPECT_EQ(daemon().Settings().MCP().LastValidateConnection(), std::nullopt);

  auto stored = daemon().Settings().MCP().Find("files");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bearer_token, "tok-123");
  EXPECT_EQ(stored->headers,
            (std::map<std::string, std::string>{{"X-A", "hdr-secret-a"}, {"X-B", "hdr-secret-b"}}));
  // Searches the stored settings text for the secret values; they may appear only in the separate
  // store checked above.
  for (std::string_view secret : {"tok-123", "hdr-secret-a", "hdr-secret-b", "env-secret"}) {
    EXPECT_EQ(daemon().Settings().Value("mcp").find(secret), std::string::npos) << secret;
  }

  Settings s = read();
  ASSERT_EQ(s.MCP.count("files"), 1u);
  EXPECT_EQ(s.MCP["files"].URL, "https://mcp.example.test");
  EXPECT_EQ(s.MCP["files"].Enabled, true);  // absent: enabled
  // This is a reference into s, so s has to stay alive and unchanged until the names are copied
  // into the next change.
  const MCPSecretNames& names = s.Credentials.MCP.at("files");
  EXPECT_TRUE(names.BearerToken);
  EXPECT_EQ(names.Headers, (std::vector<std::string>{"X-A", "X-B"}));
  EXPECT_EQ(names.Env, std::vector<std::string>{"API_KEY"});

  // Clearing the headers removes every name the client read; the token and
  // variables stay.
  MCPServerChange clear{.Name = "files", .ETag = s.ETags.at("mcp"), .Server = s.MCP["files"]};
  clear.Secrets.ClearHeaders = true;
  // ClearHeaders is only a flag; the names to remove, X-A and X-B, come from what the client last
  // read.
  clear.Current = names;
  n = save(clear);
  ASSERT_FALSE(n.Err) << n.Err.Message();
  stored = daemon().Settings().MCP().Find("files");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->headers.empty());
  EXPECT_EQ(stored->bearer_token, "tok-123");
  EXPECT_EQ(stored->environment.size(), 1u);

  // Without a server the definition goes.
  MCPServerChange remove{.Name = "files", .ETag = read().ETags.at("mcp")};
  n = save(remove);
  ASSERT_FALSE(n.Err) << n.Err.Message();
  EXPECT_EQ(read().MCP.count("files"), 0u);
}

TEST_F(MCPTest, TheNoticeSaysWhenSessionsNeedAReloadAndJoinsTheWarnings) {
  // The flag selects the notice about reloading, and the two warnings come back as one text joined
  // by "; ".
  ASSERT_FALSE(daemon().Settings().SetApplication("mcp", true, {"slow to start", "no tools"}));
  SettingsNotice n = save({.Name = "files", .ETag = read().ETags.at("mcp"), .Server = server()});
  ASSERT_FALSE(n.Err) << n.Err.Message();
  EXPECT_EQ(n.Notice, "Saved settings; reload open sessions to apply them.");
  EXPECT_EQ(n.Warnings, "slow to start; no tools");
}

TEST_F(MCPTest, RefusalsBeforeSendingAndAStaleETagThatIsNotRetried) {
  const std::string etag = read().ETags.at("mcp");
  // The ETag is valid here, so the refusal can come only from asking to replace and remove the
  // token at once.
  MCPServerChange both{.Name = "files", .ETag = etag, .Server = server()};
  both.Secrets.BearerToken = "t";
  both.Secrets.RemoveBearerToken = true;
  SettingsNotice n = save(both);
  EXPECT_TRUE(Is(n.Err, ErrSecretReplaceAndClear())) << n.Err.Message();
  n = save({.Name = "files", .Server = server()});
  EXPECT_TRUE(Is(n.Err, ErrObservedETagRequired())) << n.Err.Message();
  // Zero covers both refusals above, so it must be checked before the saves that do reach the
  // daemon.
  EXPECT_EQ(patches(), 0u);

  // Saving "a" makes etag stale for "b" as well, although they are different servers, because the
  // ETag belongs to the group.
  ASSERT_FALSE(save({.Name = "a", .ETag = etag, .Server = server()}).Err);
  n = save({.Name = "b", .ETag = etag, .Server = server()});
  const auto* api = As<APIError>(n.Err);
  ASSERT_NE(api, nullptr) << n.Err.Message();
  EXPECT_EQ(api->StatusCode, 412);
  // One request for "a" and one for the refused "b": the 412 did not lead to another attempt.
  EXPECT_EQ(patches(), 2u);
}

TEST_F(MCPTest, SignOutForgetsTheOAuthSignInWithoutValidating) {
  ASSERT_FALSE(daemon().Settings().Set("mcp", R"({"definitions":{"docs":{
    "arguments":[],"auth":{"account":"me@example.test","client":"c","expires_at":null,
    "reason":null,"scope":"read","state":"signed_in","step_up":null},
    "bearer_token_env_var":null,"call_timeout_ms":0,"channel":false,"command":null,"cwd":null,
    "disabled_tools":[],"enabled":true,"enabled_tools":null,"environment":{},"headers":{},
    "oauth":true,"secret_presence":{"bearer_token":false,"environment":[],"headers":["X-A"]},
    "socket":null,"startup_timeout_ms":0,"transport":"http","url":"https://docs.example.test"}}})"));
  // The secret store is filled separately from the definition above, and its X-A header matches
  // the name listed there under secret_presence.
  daemon().Settings().MCP().Seed("docs", {.headers = {{"X-A", "v"}}, .oauth = true});
  Settings before = read();
  EXPECT_FALSE(before.Credentials.MCP.at("docs").Auth.SignInNeeded());

  ASSERT_FALSE(SignOutMCP(Context::Background(), conn.get(), "docs", before.ETags.at("mcp")));
  // An explicit false, not an absent value: the sign-out itself asks for no validation.
  EXPECT_EQ(daemon().Settings().MCP().LastValidateConnection(), false);
  Settings after = read();
  const MCPSecretNames& names = after.Credentials.MCP.at("docs");
  EXPECT_EQ(names.Auth.State, "signed_out");
  EXPECT_TRUE(names.Auth.SignInNeeded());
  EXPECT_EQ(names.Headers, std::vector<std::string>{"X-A"});  // other secrets stay
  // Signing out ends the sign-in only; the definition stays in place.
  EXPECT_EQ(after.MCP.at("docs").URL, "https://docs.example.test");
}

}  // namespace
}  // namespace veltra::daemon
