// Secrets sent with settings writes (a provider's API key, an MCP server's
// bearer token, header and variable values) travel only in request bodies:
// whatever goes wrong with the write, no error text names them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "daemon/core/settings.hpp"
#include "daemon/settings/mcp.hpp"
#include "daemon/settings/settings_groups.hpp"
#include "support/testdaemon_fixture.hpp"

namespace veltra::daemon {
namespace {

// One test crosses five calls that carry a secret with eight ways for a write to fail, which makes
// 40 cases. Each case installs a fault on the daemon or swaps in a stale ETag, sends the write,
// and searches the returned error's text for the secret. The fixture adds nothing of its own;
// conn, daemon() and Control() come from its base class.
class SettingsSecretsTest : public testsupport::AttachedDaemonTest {
 protected:
};

// Each call sends secret in its body against the group's current ETag.
struct secretCall {
  std::string_view name;
  std::string_view group;
  std::function<Error(Connection*, const std::string& etag, const std::string& secret)> call;
};

TEST_F(SettingsSecretsTest, NoFailureOfASecretCarryingWriteShowsTheSecret) {
  auto provider = [](const std::string& secret) {
    config::Settings s;
    s.Extension = "openai";
    s.Protocol = "responses";
    s.Model = "m";
    s.APIKey = secret;
    return s;
  };
  // The MCP cases share this server and differ only in which member of change.Secrets they fill.
  // The secret is kept apart from Server itself.
  auto mcp = [](const std::string& etag) {
    config::MCPServer server;
    server.Type = "http";
    server.URL = "https://mcp.example.test";
    return MCPServerChange{.Name = "files", .ETag = etag, .Server = server};
  };
  // The lambdas capture provider and mcp by reference, so those two have to outlive this array.
  // SaveMCP returns a larger result, from which only Err matters here.
  const secretCall calls[] = {
      {"save provider", "providers",
       [&](Connection* c, const std::string& etag, const std::string& secret) {
         return SaveProvider(Context::Background(), c, "work", etag, provider(secret));
       }},
      {"save and select provider", "providers",
       [&](Connection* c, const std::string& etag, const std::string& secret) {
         return SaveAndSelectProvider(Context::Background(), c, "work", etag, provider(secret));
       }},
      {"MCP bearer token", "mcp",
       [&](Connection* c, const std::string& etag, const std::string& secret) {
         MCPServerChange change = mcp(etag);
         change.Secrets.BearerToken = secret;
         return SaveMCP(Context::Background(), c, change).Err;
       }},
      {"MCP header", "mcp",
       [&](Connection* c, const std::string& etag, const std::string& secret) {
         MCPServerChange change = mcp(etag);
         change.Secrets.Headers = {{{"Authorization", secret}}};
         return SaveMCP(Context::Background(), c, change).Err;
       }},
      {"MCP variable", "mcp",
       [&](Connection* c, const std::string& etag, const std::string& secret) {
         MCPServerChange change = mcp(etag);
         change.Secrets.Env = {{{"API_TOKEN", secret}}};
         return SaveMCP(Context::Background(), c, change).Err;
       }},
  };
  struct Failure {
    std::string_view name;
    // The text is a run of JSON members without the enclosing braces, because the loop adds the
    // braces, method, path and count.
    std::string_view rule;  // a fault rule for PATCH /settings/<group>; empty for none
    bool staleETag = false;
  };
  const Failure failures[] = {
      {"refused before the reply", R"("kind":"drop_before")"},
      {"reply lost", R"("kind":"drop_after")"},
      {"server error", R"("kind":"status","status":500)"},
      {"reply cut short", R"("kind":"truncated_json")"},
      {"reply of another shape", R"("kind":"wrong_type","member":"resource")"},
      {"problem reply", R"("kind":"problem","status":400,"code":"invalid_request")"},
      {"stale ETag", "", true},
      {"daemon unavailable", R"("kind":"problem","status":503,"code":"daemon_unavailable")"},
  };
  for (const secretCall& c : calls) {
    for (const Failure& f : failures) {
      SCOPED_TRACE(fmt::format("{}: {}", c.name, f.name));
      const std::string secret = "s3cr3t-" + std::string(c.group);
      const std::string path = fmt::format("/settings/{}", c.group);
      // Removes a rule the previous case may have left unused, so that it can't hit this case's
      // write.
      Control(R"({"clear":true})");
      if (!f.rule.empty()) {
        // Doubled braces are literal ones for fmt. With the first rule and the group "providers"
        // this sends
        // {"rules":[{"kind":"drop_before","method":"PATCH","path":"/settings/providers","count":1}]}.
        Control(fmt::format(R"({{"rules":[{{{},"method":"PATCH","path":"{}","count":1}}]}})",
                            f.rule, path));
      }
      // Asked of the daemon again in each case, since a write whose reply was lost may still have
      // changed the group and its ETag.
      std::string etag = daemon().Settings().ETag(c.group);
      if (f.staleETag) etag = "\"stale\"";
      Error err = c.call(conn.get(), etag, secret);
      // Without this check a write that succeeded by mistake would pass, because there would be no
      // error text to search.
      ASSERT_TRUE(err);
      const std::string text = err.Message();
      // Searches for the common prefix, not the full value, so a shortened secret is found as
      // well.
      EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace veltra::daemon
