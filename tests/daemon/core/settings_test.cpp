// The client's settings snapshot built from a decoded GET /settings reply,
// and the MCP sign-in state conversion.
#include "daemon/core/rpc/settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "platform/rfc3339.hpp"

namespace veltra::daemon {
namespace {

// A reply with one keyed and one keyless provider profile, one MCP server
// with secrets and sign-in state, and capability preferences of several
// kinds, some for servers that have no definition.
constexpr std::string_view kSettingsReply = R"({
  "capabilities": {"preferences": {"mcp:files": false, "mcp:ghost": true, "skill:files": false}},
  "extension_settings": {"sections": []},
  "extensions": {"defaults": {"ext.a": true, "ext.b": false}},
  "group_resources": {
    "capabilities": {"etag": "\"c1\"", "url": "/settings/capabilities"},
    "extension_settings": {"etag": "\"x1\"", "url": "/settings/extension_settings"},
    "extensions": {"etag": "\"e1\"", "url": "/settings/extensions"},
    "mcp": {"etag": "\"m1\"", "url": "/settings/mcp"},
    "models": {"etag": "\"mo1\"", "url": "/settings/models"},
    "providers": {"etag": "\"p1\"", "url": "/settings/providers"},
    "ui": {"etag": "\"u1\"", "url": "/settings/ui"}
  },
  "mcp": {"definitions": {"files": {
    "arguments": ["--root", "/tmp"],
    "auth": {"account": null, "client": "c", "expires_at": "not a time", "reason": null,
             "scope": "read", "state": "signed_in", "step_up": null},
    "bearer_token_env_var": null, "call_timeout_ms": 30000, "channel": true,
    "command": "files-mcp", "cwd": null, "disabled_tools": ["rm"], "enabled": true,
    "enabled_tools": null,
    "environment": {"HOME": {"source": "literal", "value": ""}},
    "headers": {"X-Key": {"source": "secret", "value": "x-key"}},
    "oauth": false,
    "secret_presence": {"bearer_token": true, "environment": ["TOKEN"], "headers": ["X-Key"]},
    "socket": null, "startup_timeout_ms": 5000, "transport": "stdio", "url": null
  }}},
  "models": {"cache_ttl_priors": [], "raised_caps": {}},
  "providers": {"default_profile": "work", "profiles": {
    "work": {"account_id": "acct", "account_ids": ["a1", "a2"], "effort": "high",
             "endpoint": "https://api.example.test/v1", "extension": "openai", "has_key": true,
             "image_edge": 1024, "location": null, "model": "m-large", "project": null,
             "protocol": "responses", "rotation": "fixed"},
    "home": {"account_id": null, "account_ids": null, "effort": null, "endpoint": null,
             "extension": "openai", "has_key": false, "image_edge": null, "location": null,
             "model": "m-small", "project": null, "protocol": "chat", "rotation": "none",
             "api": "chat"}
  }},
  "ui": {"assistant_name": "Vel", "dismissed_notices": ["n1"], "proxy_allow": ["10.0.0.0/8"],
         "thinking": true, "tools": false, "web_allow": ["example.test"]}
})";

// Decodes and converts in the two steps the client takes. It uses EXPECT because ASSERT cannot
// return from a function with a value; after a failure the caller goes on with an empty Settings,
// and its own checks fail too.
Settings decodeSettings(std::string_view body) {
  protocol::Settings wire;
  Error err = decodeRequired(body, wire);
  EXPECT_FALSE(err) << err.Message();
  // The wire record is moved in and must not be used afterwards, so a test that needs it again has
  // to decode again.
  auto settings = settingsValue(std::move(wire));
  EXPECT_TRUE(settings.ok()) << settings.error().Message();
  return settings.ok() ? *settings : Settings{};
}

TEST(SettingsValue, KeepsEveryGroupsETagAndTheValuesOfItsGroups) {
  Settings s = decodeSettings(kSettingsReply);
  // The quotes are part of each tag, as HTTP writes them: the JSON text "\"c1\"" decodes to four
  // characters. Comparing whole maps also catches a group too many.
  const std::map<std::string, std::string> etags = {{"capabilities", "\"c1\""},
                                                    {"extension_settings", "\"x1\""},
                                                    {"extensions", "\"e1\""},
                                                    {"mcp", "\"m1\""},
                                                    {"models", "\"mo1\""},
                                                    {"providers", "\"p1\""},
                                                    {"ui", "\"u1\""}};
  EXPECT_EQ(s.ETags, etags);
  EXPECT_EQ(s.Profiles.ETag, "\"p1\"");
  EXPECT_EQ(s.UI.ETag, "\"u1\"");
  // These flags come from the "defaults" object of the group, with the false one kept rather than
  // dropped.
  EXPECT_EQ(s.Extensions, (std::map<std::string, bool>{{"ext.a", true}, {"ext.b", false}}));
}

TEST(SettingsValue, ProviderProfilesNeverCarryAKeyAndListTheKeyedOnes) {
  Settings s = decodeSettings(kSettingsReply);
  EXPECT_EQ(s.Profiles.Active, "work");
  // ASSERT, because at() below would throw if a profile were missing.
  ASSERT_EQ(s.Profiles.Providers.size(), 2u);
  const config::Settings& work = s.Profiles.Providers.at("work");
  EXPECT_EQ(work.ProfileName, "work");
  EXPECT_EQ(work.BaseURL, "https://api.example.test/v1");
  // The list comes from account_ids. The single account_id "acct" of the same profile does not get
  // mixed into it.
  EXPECT_EQ(work.AccountIDs, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(work.ImageEdge, 1024);
  EXPECT_EQ(work.Effort, "high");
  // The "work" profile has no "api" member at all and still decodes, giving an empty text. "home"
  // does have one, so the member is optional on the wire.
  EXPECT_EQ(work.API, "");
  EXPECT_TRUE(work.HasKey);
  const config::Settings& home = s.Profiles.Providers.at("home");
  EXPECT_EQ(home.API, "chat");
  // A null endpoint turns into an empty text, while a null effort stays absent and a null account
  // list becomes an empty one. Code that reads Effort must therefore test for a value first.
  EXPECT_EQ(home.BaseURL, "");
  EXPECT_FALSE(home.Effort.has_value());
  EXPECT_TRUE(home.AccountIDs.empty());
  for (const auto& [name, p] : s.Profiles.Providers) EXPECT_EQ(p.APIKey, "") << name;
  // The list is derived from has_key: "work" has true and is named, "home" has false and is left
  // out.
  EXPECT_EQ(s.Credentials.Providers, std::vector<std::string>{"work"});
}

TEST(SettingsValue, MCPServersKeepSourcedValuesAndSecretNamesOnly) {
  Settings s = decodeSettings(kSettingsReply);
  ASSERT_EQ(s.MCP.count("files"), 1u);
  const config::MCPServer& files = s.MCP.at("files");
  EXPECT_EQ(files.Enabled, true);
  EXPECT_EQ(files.OAuth, false);  // present although false
  EXPECT_EQ(files.Type, "stdio");
  EXPECT_EQ(files.Command, "files-mcp");
  // The null cwd reads as empty, so afterwards it cannot be told from one that was sent as an
  // empty text.
  EXPECT_EQ(files.CWD, "");
  EXPECT_EQ(files.Args, (std::vector<std::string>{"--root", "/tmp"}));
  // Null and an empty list look the same here. The reply has null for enabled_tools, next to a
  // disabled_tools list that does hold a name.
  EXPECT_TRUE(files.EnabledTools.empty());
  EXPECT_EQ(files.DisabledTools, std::vector<std::string>{"rm"});
  EXPECT_TRUE(files.Channel);
  EXPECT_EQ(files.StartupTimeoutMs, 5000);
  EXPECT_EQ(files.CallTimeoutMs, 30000);
  // Both entries are kept, an empty value too.
  using sourced = std::map<std::string, std::string>;
  EXPECT_EQ(files.Env.at("HOME"), (sourced{{"source", "literal"}, {"value", ""}}));
  EXPECT_EQ(files.Headers.at("X-Key"), (sourced{{"source", "secret"}, {"value", "x-key"}}));

  // The names come from secret_presence and not from the definition: TOKEN appears there although
  // the definition's environment has just HOME. The lookup uses the same server name as the MCP
  // map.
  const MCPSecretNames& secrets = s.Credentials.MCP.at("files");
  EXPECT_TRUE(secrets.BearerToken);
  EXPECT_EQ(secrets.Env, std::vector<std::string>{"TOKEN"});
  EXPECT_EQ(secrets.Headers, std::vector<std::string>{"X-Key"});
  // The sign-in state is filed with the credentials, not with the server's definition. Its
  // expires_at is "not a time" in this reply, and that does not fail the snapshot.
  EXPECT_EQ(secrets.Auth.State, "signed_in");
  EXPECT_EQ(secrets.Auth.Scope, "read");
}

TEST(SettingsValue, KeepsOnlyMCPPreferencesOfDefinedServers) {
  Settings s = decodeSettings(kSettingsReply);
  // Of three preferences one is left. "mcp:files" is split at the colon into kind and name,
  // "mcp:ghost" goes because no server of that name is defined, and "skill:files" goes although
  // its name matches, because its kind is not mcp.
  const config::CapabilityFlags expected = {{"mcp", {{"files", false}}}};
  EXPECT_EQ(s.Capabilities.Global, expected);
  EXPECT_TRUE(s.Capabilities.Sessions.empty());
  // The lookup answers with the stored false, so a server that is defined and enabled can still be
  // switched off by its preference.
  EXPECT_FALSE(s.Capabilities.Enabled("", "mcp", "files"));
}

TEST(SettingsValue, InterfacePreferencesLeaveTheSessionOnesEmpty) {
  Settings s = decodeSettings(kSettingsReply);
  EXPECT_EQ(s.UI.AssistantName, "Vel");
  EXPECT_EQ(s.UI.DismissedNotices, std::vector<std::string>{"n1"});
  EXPECT_EQ(s.UI.WebAllow, std::vector<std::string>{"example.test"});
  EXPECT_EQ(s.UI.ProxyAllow, std::vector<std::string>{"10.0.0.0/8"});
  // One flag is true and the other false, so a conversion that swapped the two would be caught.
  EXPECT_TRUE(s.UI.Thinking);
  EXPECT_FALSE(s.UI.Tools);
  // The reply's "ui" object has no members for these four, so the conversion must leave them empty
  // and not invent values.
  EXPECT_TRUE(s.UI.Opens.empty());
  EXPECT_TRUE(s.UI.Pinned.empty());
  EXPECT_TRUE(s.UI.Archived.empty());
  EXPECT_TRUE(s.UI.SessionETags.empty());
}

// A group whose ETag is empty makes the whole snapshot unusable, even a group
// of which the client keeps no value.
TEST(SettingsValue, AnEmptyGroupETagIsRefused) {
  using R = protocol::SettingsGroupResources;
  // Pointers to members let the loop break one group at a time while the other six keep their
  // tags. UI is among the groups the client keeps values of.
  for (protocol::ResourceValidator R::*group : {&R::Models, &R::UI, &R::ExtensionSettings}) {
    // Decoded again in each round, because the conversion takes the record by move and a tag
    // cleared in one round must not carry over to the next.
    protocol::Settings wire;
    ASSERT_FALSE(decodeRequired(kSettingsReply, wire));
    (wire.GroupResources.*group).ETag.clear();
    auto settings = settingsValue(std::move(wire));
    ASSERT_FALSE(settings.ok());
    // This is the unwrapped error that reading from the daemon also yields. It names the check as
    // a whole, not the group whose tag was empty.
    const auto* field = As<responseFieldError>(settings.error());
    ASSERT_NE(field, nullptr) << settings.error().Message();
    EXPECT_EQ(field->field, "settings group validator");
  }
}

TEST(MCPAuthValue, TextsDefaultToEmptyAndAnUnreadableExpiryToTheEpoch) {
  struct Case {
    // Optional, so that an absent expiry and an empty text are separate inputs. Both have to end
    // at the epoch.
    std::optional<std::string> expiresAt;
    std::chrono::system_clock::time_point want;
  };
  // The expected time comes from the project's own parser, and its half second has to survive the
  // conversion. The ASSERT comes first because *t is read in the table.
  const auto t = ParseRFC3339Time("2031-05-06T07:08:09.5Z");
  ASSERT_TRUE(t.ok());
  // The second {} in the first three cases is a default time_point, which is the clock's epoch. A
  // reader of ExpiresAt therefore sees the epoch for "unknown", not an error.
  const Case cases[] = {
      {std::nullopt, {}}, {"", {}}, {"not a time", {}}, {"2031-05-06T07:08:09.5Z", *t}};
  for (const Case& c : cases) {
    protocol::MCPAuth wire;
    wire.State = "expired";
    wire.Account = std::nullopt;
    wire.Client = "cli";
    wire.ExpiresAt = c.expiresAt;
    MCPAuth auth = mcpAuth(wire);
    EXPECT_EQ(auth.State, "expired");
    EXPECT_EQ(auth.Account, "");
    EXPECT_EQ(auth.Client, "cli");
    EXPECT_EQ(auth.ExpiresAt, c.want) << c.expiresAt.value_or("(absent)");
  }
}

}  // namespace
}  // namespace veltra::daemon
