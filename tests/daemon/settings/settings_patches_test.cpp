// The bodies the settings writes send: a provider profile's merge-patch, an
// MCP server's definition with its secrets, and the texts a change reply's
// application gives.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daemon/core/rpc/settings.hpp"
#include "daemon/settings/detail/mcp.hpp"
#include "daemon/settings/detail/settings_groups.hpp"
#include "platform/json/codec.hpp"

namespace veltra::daemon {
namespace {

// Compares settings patches, as JSON text, with exact expected bodies, without a daemon. The
// functions under test turn a change into a patch value, some of them through a Result that can
// refuse it, and the helper here encodes that value; a failed encoding is reported and yields an
// empty string, so the test can go on. In these bodies a null clears a stored value, while a
// member left out leaves it as it is. The last tests cover the notice texts and the MCP state
// checks.
template <typename T>
std::string encode(const T& v) {
  auto out = json::Encode(v);
  EXPECT_TRUE(out.ok()) << out.error().Message();
  return out.ok() ? *out : std::string();
}

TEST(ProviderPatch, WritesEachFieldByItsRule) {
  config::Settings bare;
  bare.Extension = "openai";
  bare.Model = "m";
  bare.Protocol = "responses";
  // Empty base URL and absent options clear the daemon's values; an empty
  // API, rotation and key are left out.
  EXPECT_EQ(encode(providerPatch(bare)),
            R"({"account_id":null,"account_ids":null,"effort":null,"endpoint":null,)"
            R"("extension":"openai","image_edge":null,"location":null,"model":"m",)"
            R"("project":null,"protocol":"responses"})");

  config::Settings full = bare;
  // The profile name and HasKey are filled in to show that neither reaches the body; only the key
  // itself is written, as api_key.
  full.ProfileName = "never-written";
  full.HasKey = true;
  full.BaseURL = "https://api.example.test/v1";
  full.Effort = "high";
  full.ImageEdge = 1024;
  full.AccountID = "a1";
  full.AccountIDs = {"a1", "a2"};
  full.Project = "p";
  full.Location = "eu";
  full.API = "chat";
  full.Rotation = "fixed";
  full.APIKey = "sk-1";
  // Members are expected in alphabetical order, whatever the order of the assignments, and BaseURL
  // travels under the name "endpoint".
  EXPECT_EQ(encode(providerPatch(full)),
            R"({"account_id":"a1","account_ids":["a1","a2"],"api":"chat","api_key":"sk-1",)"
            R"("effort":"high","endpoint":"https://api.example.test/v1","extension":"openai",)"
            R"("image_edge":1024,"location":"eu","model":"m","project":"p",)"
            R"("protocol":"responses","rotation":"fixed"})");
}

// Skills and instructions are chosen against a catalog revision, MCP servers
// and extensions by name alone; an absent value removes the session's choice.
TEST(SelectionPatch, CarriesTheCatalogRevisionOnlyForSkillsAndInstructions) {
  struct Case {
    std::string_view kind;
    // Three states: true and false are explicit choices, and an absent value is encoded as null,
    // which removes the choice.
    std::optional<bool> value;
    std::string_view want;
  };
  const Case cases[] = {
      {"mcp", true, R"({"selection":{"mcp":{"k":true}}})"},
      {"extensions", std::nullopt, R"({"selection":{"extensions":{"k":null}}})"},
      {"skills", false, R"({"catalog_revision":"r7","selection":{"skills":{"k":false}}})"},
      {"instructions", std::nullopt,
       R"({"catalog_revision":"r7","selection":{"instructions":{"k":null}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Every row passes the revision "r7", so the rows whose text lacks it show that it is dropped
    // for that kind.
    auto patch = selectionPatch(c.kind, "k", "r7", c.value);
    ASSERT_TRUE(patch.ok()) << patch.error().Message();
    EXPECT_EQ(encode(*patch), c.want);
  }
  // Kinds are matched by their exact plural names, so even "skill" is refused.
  for (std::string_view kind : {"skill", "plugins", ""}) {
    auto patch = selectionPatch(kind, "k", "r7", true);
    ASSERT_FALSE(patch.ok()) << kind;
    EXPECT_EQ(patch.error().Message(), "selection kind: required field is missing or invalid");
  }
}

TEST(MCPSecretsWire, RefusesReplacingAndClearingTheSameField) {
  struct Case {
    std::string_view name;
    MCPSecretsPatch patch;
    std::string_view want;  // empty: refused
  };
  using Values = std::map<std::string, std::optional<std::string>>;
  // A conflict is decided by whether a field is set, not by what it holds: Headers = Values{} has
  // no entries, yet together with ClearHeaders it is refused. An empty text can mark a refusal
  // because a patch without content still encodes as "{}".
  const Case cases[] = {
      {"token and removal", {.BearerToken = "t", .RemoveBearerToken = true}, ""},
      {"headers and clear", {.Headers = Values{}, .ClearHeaders = true}, ""},
      {"env and clear", {.Env = Values{{"A", "1"}}, .ClearEnv = true}, ""},
      {"removal alone", {.RemoveBearerToken = true}, R"({"bearer_token":null})"},
      {"values and removals",
       {.BearerToken = "t", .Headers = Values{{"X-A", "1"}, {"X-B", std::nullopt}}},
       R"({"bearer_token":"t","headers":{"X-A":"1","X-B":null}})"},
      // The clear flags alone are not written: SaveMCP turns them into
      // removals of the known names first.
      {"clear flags alone", {.ClearHeaders = true, .ClearEnv = true}, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = wire(c.patch);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(Is(got.error(), ErrSecretReplaceAndClear()));
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(encode(*got), c.want);
  }
}

TEST(MCPSettingsPatch, WritesTheWholeDefinitionWithItsSecrets) {
  MCPServerChange change;
  change.Name = "files";
  // Server is optional and its absence means removal, so it has to be created before its fields
  // are set. Fields not touched keep their defaults, such as "enabled":true in the body below.
  change.Server.emplace();
  change.Server->Type = "stdio";
  change.Server->Command = "files-mcp";
  // Only the source is given for HOME; the encoded definition adds an empty "value" to it.
  change.Server->Env = {{"HOME", {{"source", "literal"}}}};
  change.Secrets.ClearHeaders = true;
  change.Secrets.Headers = {{{"X-Dropped", "v"}}};  // dropped with the clear flag
  // The clear flag is turned into one null for each name known here, so X-A, X-B and X-C are
  // removed one by one. Headers set beside the flag, which wire alone would refuse, do not cause
  // an error on this path.
  change.Current.Headers = {"X-A", "X-B", "X-C"};
  auto patch = mcpSettingsPatch(change);
  ASSERT_TRUE(patch.ok()) << patch.error().Message();
  EXPECT_EQ(encode(*patch),
            R"({"definitions":{"files":{"arguments":[],"bearer_token_env_var":null,)"
            R"("channel":false,"command":"files-mcp","cwd":null,"disabled_tools":[],)"
            R"("enabled":true,"enabled_tools":null,)"
            R"("environment":{"HOME":{"source":"literal","value":""}},"headers":{},)"
            R"("secrets":{"headers":{"X-A":null,"X-B":null,"X-C":null}},"socket":null,)"
            R"("transport":"stdio","url":null}}})");

  change.Server->Enabled = false;
  // An unset list was written as null above; once set, it is written with its names.
  change.Server->EnabledTools = {"read"};
  // A timeout appears only when it has a value, so startup_timeout_ms is written and
  // call_timeout_ms stays out.
  change.Server->StartupTimeoutMs = 5000;
  change.Secrets = {};
  patch = mcpSettingsPatch(change);
  ASSERT_TRUE(patch.ok());
  const std::string text = encode(*patch);
  EXPECT_NE(text.find(R"("enabled":false,"enabled_tools":["read"])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("secrets":{})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("startup_timeout_ms":5000)"), std::string::npos) << text;
  EXPECT_EQ(text.find("call_timeout_ms"), std::string::npos) << text;

  // Without a server the definition is removed, whatever the secrets say.
  change.Server.reset();
  // wire refuses this pair, but a removal is just a null for the name and carries no secrets, so
  // it still succeeds.
  change.Secrets.BearerToken = "t";
  change.Secrets.RemoveBearerToken = true;
  patch = mcpSettingsPatch(change);
  ASSERT_TRUE(patch.ok());
  EXPECT_EQ(encode(*patch), R"({"definitions":{"files":null}})");
}

TEST(ApplicationResult, NoticeAndWarnings) {
  protocol::SettingsApplication app;
  SettingsNotice n = applicationResult(app, {});
  EXPECT_EQ(n.Notice, "Saved settings.");
  EXPECT_EQ(n.Warnings, "");
  app.CompositionChanged = true;
  app.Warnings = {{"w1", "a"}, {"w2", "b"}};
  // The error is handed through beside the notice and warnings and replaces neither. Of each
  // warning only the second text is kept, joined by "; ", so "w1" and "w2" do not appear.
  n = applicationResult(app, New("boom"));
  EXPECT_EQ(n.Notice, "Saved settings; reload open sessions to apply them.");
  EXPECT_EQ(n.Warnings, "a; b");
  EXPECT_EQ(n.Err.Message(), "boom");
}

TEST(MCPState, SignInNeededAndAnySecret) {
  auto auth = [](std::string state, std::string stepUp = {}) {
    MCPAuth a;
    a.State = std::move(state);
    a.StepUp = std::move(stepUp);
    return a;
  };
  EXPECT_TRUE(auth("needs_sign_in").SignInNeeded());
  EXPECT_TRUE(auth("signed_out").SignInNeeded());
  EXPECT_FALSE(auth("signed_in").SignInNeeded());
  // A filled StepUp asks for another sign-in even though the state is "signed_in".
  EXPECT_TRUE(auth("signed_in", "admin").SignInNeeded());
  MCPSecretNames names;
  EXPECT_FALSE(names.Any());
  names.Auth = auth("needs_sign_in");  // sign-in state is not a secret
  EXPECT_FALSE(names.Any());
  names.Env = {"A"};
  EXPECT_TRUE(names.Any());
  // Emptied first, so that the next check rests on the bearer token alone.
  names.Env.clear();
  names.BearerToken = true;
  EXPECT_TRUE(names.Any());
}

}  // namespace
}  // namespace veltra::daemon
