// Merge-patch bodies as the daemon receives them: which members each record
// writes in each of the three states, the key order of members and map
// entries, and the failures that stop a request before it is built. Also the
// two state tests of the compaction records.
#include "protocol/patches.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/codec.hpp"
#include "protocol/records_actions.hpp"

namespace veltra::protocol {
namespace {

// Encodes a patch through EncodePatch and returns the text, so each expectation compares a whole
// body byte for byte. The check is EXPECT because ASSERT needs a function that returns void; a
// failed encoding therefore goes on and yields "<failed>", which is not JSON and equals no
// expected body.
template <typename T>
std::string Write(const T& patch) {
  Result<std::string> out = EncodePatch(patch);
  // The streamed operand is evaluated only when the check fails, so error() is not called on a
  // good result.
  EXPECT_TRUE(out.ok()) << out.error().Message();
  return out.ok() ? *out : std::string("<failed>");
}

// A record with nothing present writes only its always-written members.
TEST(PatchRecords, NothingPresent) {
  EXPECT_EQ(Write(AccountPatch{}), R"({"label":""})");
  // An empty optional in an always-written member shows as null, while the empty map in the next
  // record shows as {}.
  EXPECT_EQ(Write(CapabilitySettingsPatch{}),
            R"({"catalog_revision":"","catalog_session_id":"","choices":null})");
  EXPECT_EQ(Write(DeclaredSettingsPatch{}), R"({"values":{}})");
  EXPECT_EQ(Write(MCPSecretsPatchOauthClient{}), R"({"client_id":""})");
  EXPECT_EQ(Write(DiscordBotPatch{}), "{}");
  EXPECT_EQ(Write(ExtensionSettingsPatch{}), "{}");
  EXPECT_EQ(Write(HookPatch{}), "{}");
  EXPECT_EQ(Write(HookPermissionPatch{}), "{}");
  EXPECT_EQ(Write(LoginPatch{}), "{}");
  EXPECT_EQ(Write(MCPSecretsPatch{}), "{}");
  EXPECT_EQ(Write(MCPDefinitionPatch{}), "{}");
  EXPECT_EQ(Write(MCPSettingsPatch{}), "{}");
  EXPECT_EQ(Write(PreferencePatch{}), "{}");
  EXPECT_EQ(Write(ProviderProfilePatch{}), "{}");
  EXPECT_EQ(Write(ProviderSettingsPatch{}), "{}");
  EXPECT_EQ(Write(SelectionPatch{}), "{}");
  EXPECT_EQ(Write(SessionPatch{}), "{}");
  EXPECT_EQ(Write(UISettingsPatch{}), "{}");
  EXPECT_EQ(Write(IrohAddressPatch{}), "{}");
  // The ETag is set and the body is still empty: it is carried in the record but not written as a
  // member.
  EXPECT_EQ(Write(UIPreferencesPatch{.ETag = "\"v1\""}), "{}");
}

TEST(PatchRecords, SessionPatchStatesAndOrder) {
  // Null and absent are different states: the name is written as null, while the untouched members
  // leave no trace in the body.
  SessionPatch onlyNull;
  onlyNull.Name = SetNullablePatch<std::string>(std::nullopt);
  EXPECT_EQ(Write(onlyNull), R"({"name":null})");

  // Members follow key order, not the order in which they were set.
  SessionPatch modelEffort;
  modelEffort.Model = SetPatch<std::string>("gpt-x");
  modelEffort.Effort = SetNullablePatch<std::string>("high");
  EXPECT_EQ(Write(modelEffort), R"({"effort":"high","model":"gpt-x"})");

  // Presence decides, not content: a selection patch with nothing in it is still written, as {},
  // once the outer field is set.
  SessionPatch emptySelection;
  emptySelection.Selection = SetPatch(SelectionPatch{});
  EXPECT_EQ(Write(emptySelection), R"({"selection":{}})");

  // The fields are set in exactly the reverse of the expected key order, from selection down to
  // assistant_name, so output in assignment order could not match.
  SessionPatch full;
  // Null occurs at two levels here. "alpha" is a null entry inside a map that is present, while
  // skills is null as a whole. The map sorts its keys, so alpha comes out before zeta.
  full.Selection = SetPatch(SelectionPatch{
      .MCP = SetNullablePatch<std::map<std::string, std::optional<bool>>>(
          std::map<std::string, std::optional<bool>>{{"zeta", true}, {"alpha", std::nullopt}}),
      .Skills = SetNullablePatch<std::map<std::string, std::optional<bool>>>(std::nullopt),
  });
  full.ProviderProfile = SetPatch<std::string>("work");
  // No template argument is given, so the type is deduced from the argument and the optional has
  // to be spelled out. A bare std::nullopt, as used for the other fields, needs the type named.
  full.Prompts = SetNullablePatch(std::optional<PromptSet>(PromptSet{.System = "be brief"}));
  PreferencePatch prefs;
  prefs.Pinned = SetPatch(false);
  // Keys compare by character code: pin_before precedes pinned because at the fourth character '_'
  // (0x5F) is lower than 'n' (0x6E).
  prefs.PinBefore = SetNullablePatch<std::string>(std::nullopt);
  prefs.Archived = SetPatch(true);
  full.Preferences = SetPatch(prefs);
  full.Name = SetNullablePatch<std::string>("n");
  full.Fast = SetPatch(false);
  full.CyberAccess = SetNullablePatch<std::string>(std::nullopt);
  full.ContextWindow = SetNullablePatch<int64_t>(200000);
  full.CatalogRevision = SetPatch<std::string>("rev");
  // An empty string is a set value and is written as "", neither left out nor turned into null.
  full.AssistantName = SetNullablePatch<std::string>("");
  EXPECT_EQ(Write(full), R"({"assistant_name":"","catalog_revision":"rev","context_window":200000,)"
                         R"("cyber_access":null,"fast":false,"name":"n",)"
                         R"("preferences":{"archived":true,"pin_before":null,"pinned":false},)"
                         R"("prompts":{"system":"be brief"},"provider_profile":"work",)"
                         R"("selection":{"mcp":{"alpha":null,"zeta":true},"skills":null}})");

  // For a record-valued member, null is written in place of the whole object; it is not the same
  // as an empty {}.
  SessionPatch clearPrompts;
  clearPrompts.Prompts = SetNullablePatch<PromptSet>(std::nullopt);
  EXPECT_EQ(Write(clearPrompts), R"({"prompts":null})");
}

// Every member of the MCP records, with keys that are prefixes of others
// ("enabled" / "enabled_tools", "oauth" / "oauth_client").
TEST(PatchRecords, MCPSettingsPatchFull) {
  // Set in reverse key order again. A key that is a prefix of another sorts first, so oauth must
  // precede oauth_client although it is assigned after it.
  MCPSecretsPatch secrets;
  secrets.OauthClient = SetNullablePatch(
      std::optional<MCPSecretsPatchOauthClient>(MCPSecretsPatchOauthClient{.ClientID = "cid"}));
  // The raw value is spaced out on purpose: it is written compactly, as {"k":[1,2]}.
  secrets.Oauth =
      SetNullablePatch(std::optional<json::RawValue>(json::RawValue{R"({ "k" : [1, 2] })"}));
  secrets.Headers = SetPatch(
      std::map<std::string, std::optional<std::string>>{{"X-B", "b"}, {"X-A", std::nullopt}});
  // A present map without entries is written as {}, which differs from leaving the field unset,
  // where no environment member would appear.
  secrets.Environment = SetPatch(std::map<std::string, std::optional<std::string>>{});
  secrets.BearerToken = SetNullablePatch<std::string>(std::nullopt);

  // All seventeen members are set, in reverse key order, mixing values, nulls and empty lists so
  // that each form is seen next to the others.
  MCPDefinitionPatch def;
  def.URL = SetNullablePatch<std::string>(std::nullopt);
  def.Transport = SetPatch<std::string>("stdio");
  def.StartupTimeoutMs = SetPatch<int64_t>(5000);
  def.Socket = SetNullablePatch<std::string>(std::nullopt);
  def.Secrets = SetPatch(secrets);
  def.Oauth = SetPatch(true);
  def.Headers = SetNullablePatch<std::map<std::string, std::optional<ValueSource>>>(std::nullopt);
  // One entry holds a source record and the other is null. Upper-case keys sort by the same byte
  // order, so OLD precedes TOKEN.
  def.Environment =
      SetNullablePatch(std::optional<std::map<std::string, std::optional<ValueSource>>>(
          {{"TOKEN", ValueSource{.Source = "env", .Value = "GH_TOKEN"}}, {"OLD", std::nullopt}}));
  // Compare with DisabledTools below: this list is null, that one is present but empty and is
  // written as []. The two forms must not merge.
  def.EnabledTools = SetNullablePatch<std::vector<std::string>>(std::nullopt);
  def.Enabled = SetPatch(true);
  def.DisabledTools = SetPatch(std::vector<std::string>{});
  def.Cwd = SetNullablePatch<std::string>("/w");
  def.Command = SetNullablePatch<std::string>("srv");
  def.Channel = SetPatch(false);
  // A negative timeout passes through unchanged: encoding applies no range check to this member.
  def.CallTimeoutMs = SetPatch<int64_t>(-1);
  def.BearerTokenEnvVar = SetNullablePatch<std::string>(std::nullopt);
  def.Arguments = SetPatch(std::vector<std::string>{"--a", "b c"});

  MCPSettingsPatch patch;
  patch.ValidateConnection = SetPatch(false);
  // The map values are optional, so an entry can be a full nested patch or null. "gone" has no
  // definition and is written as "gone":null, ahead of "srv".
  patch.Definitions = SetPatch(std::map<std::string, std::optional<MCPDefinitionPatch>>{
      {"srv", def}, {"gone", std::nullopt}});
  EXPECT_EQ(Write(patch),
            R"({"definitions":{"gone":null,"srv":{"arguments":["--a","b c"],)"
            R"("bearer_token_env_var":null,"call_timeout_ms":-1,"channel":false,)"
            R"("command":"srv","cwd":"/w","disabled_tools":[],"enabled":true,)"
            R"("enabled_tools":null,"environment":{"OLD":null,)"
            R"("TOKEN":{"source":"env","value":"GH_TOKEN"}},"headers":null,"oauth":true,)"
            R"("secrets":{"bearer_token":null,"environment":{},"headers":{"X-A":null,"X-B":"b"},)"
            R"("oauth":{"k":[1,2]},"oauth_client":{"client_id":"cid"}},"socket":null,)"
            R"("startup_timeout_ms":5000,"transport":"stdio","url":null}},)"
            R"("validate_connection":false})");
}

TEST(PatchRecords, SecretsOauthMembers) {
  // The client id is written even when empty, whatever state the secret is in. The secret then
  // goes through null and a value on the same object, the second assignment replacing the first.
  MCPSecretsPatchOauthClient client{.ClientID = ""};
  client.ClientSecret = SetNullablePatch<std::string>(std::nullopt);
  EXPECT_EQ(Write(client), R"({"client_id":"","client_secret":null})");
  client.ClientSecret = SetNullablePatch<std::string>("s3");
  EXPECT_EQ(Write(client), R"({"client_id":"","client_secret":"s3"})");

  // Any JSON value: a set value without content is null, like a null one.
  MCPSecretsPatch secrets;
  secrets.Oauth = SetNullablePatch(std::optional<json::RawValue>(json::RawValue{}));
  secrets.OauthClient = SetNullablePatch<MCPSecretsPatchOauthClient>(std::nullopt);
  EXPECT_EQ(Write(secrets), R"({"oauth":null,"oauth_client":null})");
}

TEST(PatchRecords, ProviderSettingsPatch) {
  // Two prefix pairs are covered here: account_id before account_ids, and api before api_key. The
  // assignments run in reverse key order, so the sorting is visible in the result.
  ProviderProfilePatch profile;
  profile.Rotation = SetPatch<std::string>("round_robin");
  profile.Protocol = SetPatch<std::string>("openai");
  profile.Project = SetNullablePatch<std::string>(std::nullopt);
  profile.Model = SetPatch<std::string>("m");
  profile.Location = SetNullablePatch<std::string>(std::nullopt);
  profile.ImageEdge = SetNullablePatch<int64_t>(1024);
  profile.Extension = SetPatch<std::string>("ext");
  profile.Endpoint = SetNullablePatch<std::string>(std::nullopt);
  profile.Effort = SetNullablePatch<std::string>("low");
  profile.APIKey = SetNullablePatch<std::string>("sk");
  profile.API = SetPatch<std::string>("responses");
  // A nullable list that is present but empty gives [], while account_id, set on the next line to
  // an empty optional, gives null.
  profile.AccountIDs =
      SetNullablePatch(std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  profile.AccountID = SetNullablePatch<std::string>(std::nullopt);

  ProviderSettingsPatch patch;
  // The values of this map are plain strings, so a rename entry cannot be null, unlike the entries
  // of the profiles map below.
  patch.Renames = SetPatch(std::map<std::string, std::string>{{"old", "new"}});
  // A null entry and a complete profile share one map; "deleted" sorts before "work" although it
  // is listed second.
  patch.Profiles = SetPatch(std::map<std::string, std::optional<ProviderProfilePatch>>{
      {"work", profile}, {"deleted", std::nullopt}});
  patch.DefaultProfile = SetNullablePatch<std::string>(std::nullopt);
  EXPECT_EQ(Write(patch),
            R"({"default_profile":null,"profiles":{"deleted":null,"work":{"account_id":null,)"
            R"("account_ids":[],"api":"responses","api_key":"sk","effort":"low",)"
            R"("endpoint":null,"extension":"ext","image_edge":1024,"location":null,"model":"m",)"
            R"("project":null,"protocol":"openai","rotation":"round_robin"}},)"
            R"("renames":{"old":"new"}})");
}

TEST(PatchRecords, SettingsGroupPatches) {
  // These members are plain values and an optional map, not patch fields, so the record has no
  // absent state: all three keys appear in both bodies below.
  CapabilitySettingsPatch capability{.CatalogRevision = "r1", .CatalogSessionID = "s1"};
  // The outer braces build the optional, the next ones the map, and the inner ones its entries.
  capability.Choices = {{{"skill:a", true}, {"mcp:x", std::nullopt}}};
  EXPECT_EQ(Write(capability), R"({"catalog_revision":"r1","catalog_session_id":"s1",)"
                               R"("choices":{"mcp:x":null,"skill:a":true}})");
  // Replaces the held map with an empty one. The member becomes {}, whereas an optional without a
  // map gives null, as the NothingPresent test shows.
  capability.Choices.emplace();
  EXPECT_EQ(Write(capability),
            R"({"catalog_revision":"r1","catalog_session_id":"s1","choices":{}})");

  ExtensionSettingsPatch extensions;
  // false and null are separate answers for an entry: "b" is switched off, "a" has no value at
  // all.
  extensions.Defaults =
      SetPatch(std::map<std::string, std::optional<bool>>{{"b", false}, {"a", std::nullopt}});
  EXPECT_EQ(Write(extensions), R"({"defaults":{"a":null,"b":false}})");

  // A map of maps: operator[] creates the section on first use, and sections and keys both come
  // out sorted, "a" before "sec" and e, j, k within it.
  DeclaredSettingsPatch declared;
  declared.Values["sec"]["k"] = json::RawValue{"true"};
  declared.Values["sec"]["j"] = json::RawValue{"null"};
  // Raw JSON with empty text is written as null, the same output as the explicit text "null" in
  // "j".
  declared.Values["sec"]["e"] = json::RawValue{};
  // Only the spacing between tokens is dropped. The number stays 1.10 rather than becoming 1.1,
  // and the space inside the string "x y" survives.
  declared.Values["a"]["obj"] = json::RawValue{R"( { "n" : 1.10 , "s" : "x y" } )"};
  EXPECT_EQ(Write(declared),
            R"({"values":{"a":{"obj":{"n":1.10,"s":"x y"}},"sec":{"e":null,"j":null,"k":true}}})");

  UISettingsPatch ui;
  ui.WebAllow = SetPatch(std::vector<std::string>{"10.0.0.0/8"});
  ui.Tools = SetPatch(true);
  ui.Thinking = SetPatch(false);
  // An empty list, the false above and the empty name below all count as set, so the three members
  // appear in the body.
  ui.ProxyAllow = SetPatch(std::vector<std::string>{});
  ui.DismissedNotices = SetPatch(std::vector<std::string>{"n1", "n2"});
  ui.AssistantName = SetPatch<std::string>("");
  EXPECT_EQ(Write(ui), R"({"assistant_name":"","dismissed_notices":["n1","n2"],"proxy_allow":[],)"
                       R"("thinking":false,"tools":true,"web_allow":["10.0.0.0/8"]})");

  // The members are assigned directly, without SetPatch. An empty name and a false flag are still
  // written, and the ETag again stays out of the body.
  UIPreferencesPatch prefs{.AssistantName = "", .Thinking = false, .Tools = true, .ETag = "e"};
  EXPECT_EQ(Write(prefs), R"({"assistant_name":"","thinking":false,"tools":true})");
  // Assigning a new record drops the earlier name, thinking and tools values, so only the two
  // members named here are written.
  prefs = UIPreferencesPatch{.Pinned = false, .Archived = true};
  EXPECT_EQ(Write(prefs), R"({"archived":true,"pinned":false})");
}

TEST(PatchRecords, SmallResourcePatches) {
  AccountPatch account{.Label = "Work <main>"};
  EXPECT_EQ(Write(account), R"({"label":"Work \u003cmain\u003e"})");

  DiscordBotPatch bot;
  bot.Token = SetPatch<std::string>("t");
  bot.OwnerID = SetPatch<std::string>("42");
  bot.Name = SetPatch<std::string>("");
  bot.Enabled = SetPatch(false);
  EXPECT_EQ(Write(bot), R"({"enabled":false,"name":"","owner_id":"42","token":"t"})");

  HookPatch hook;
  // Two members are set first and two later, on the same object. The second body shows the late
  // ones taking their sorted places in between, with signature_header before signature_prefix.
  hook.SignaturePrefix = SetPatch<std::string>("sha256=");
  hook.Enabled = SetPatch(true);
  EXPECT_EQ(Write(hook), R"({"enabled":true,"signature_prefix":"sha256="})");
  hook.SignatureHeader = SetPatch<std::string>("X-Sig");
  hook.Name = SetPatch<std::string>("h");
  EXPECT_EQ(
      Write(hook),
      R"({"enabled":true,"name":"h","signature_header":"X-Sig","signature_prefix":"sha256="})");

  HookPermissionPatch permission;
  permission.AgentManage = SetPatch(false);
  EXPECT_EQ(Write(permission), R"({"agent_manage":false})");

  LoginPatch login;
  login.Response = SetPatch<std::string>("code-123");
  EXPECT_EQ(Write(login), R"({"response":"code-123"})");

  IrohAddressPatch iroh;
  // Both members are nullable; one carries a value and the other null, set in the reverse of key
  // order.
  iroh.WebURL = SetNullablePatch<std::string>("https://x");
  iroh.Relay = SetNullablePatch<std::string>(std::nullopt);
  EXPECT_EQ(Write(iroh), R"({"relay":null,"web_url":"https://x"})");
}

// A missing list has no form in these records (a std::vector always exists);
// the shape it takes in C++ is an empty optional, and a present patch field
// holding one must stop the whole encoding. The first failing member in key
// order is the one reported.
struct GuardPatch {
  PatchField<std::optional<std::vector<std::string>>> DisabledTools{};
  json::RawValue Extra{};
};
// The default argument makes R dependent, so the member pointers below are resolved when the
// template is instantiated.
template <typename R = GuardPatch>
constexpr auto JsonFields(const GuardPatch*) {
  using namespace json;
  // Listed out of key order: SortedFields has to put disabled_tools ahead of extra, which the
  // bodies and the order of failures in the next test depend on.
  return SortedFields("protocol.GuardPatch", Field(&R::Extra, "extra", Required),
                      Field(&R::DisabledTools, "disabled_tools", MayBeAbsent));
}

TEST(PatchFailures, MissingListAndInvalidRaw) {
  GuardPatch patch;
  // The passing case first: an optional that holds an empty list is a list, and is written as [].
  // Extra is required, so with no text it is written as null.
  patch.DisabledTools =
      SetPatch(std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  EXPECT_EQ(Write(patch), R"({"disabled_tools":[],"extra":null})");

  // The field is now present but the optional inside it is empty. The encoding fails as a whole
  // instead of writing null for a member that may not be null.
  patch.DisabledTools = SetPatch(std::optional<std::vector<std::string>>());
  Result<std::string> out = EncodePatch(patch);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), json::kNonNullablePatchNull);

  // disabled_tools comes first in key order, so its failure wins over the raw
  // value's.
  patch.Extra = json::RawValue{"{bad"};
  out = EncodePatch(patch);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), json::kNonNullablePatchNull);

  // A default-constructed field is absent, which removes the first failure and lets the one from
  // the raw value surface. Only the difference in message is checked, not the wording.
  patch.DisabledTools = PatchField<std::optional<std::vector<std::string>>>{};
  out = EncodePatch(patch);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().Message(), json::kNonNullablePatchNull);
}

TEST(PatchFailures, InvalidDeclaredValue) {
  // Covers an unfinished object, two values in one text, a cut-off literal, an open string, a
  // trailing comma and a lone space. The last one marks a limit: empty text is written as null,
  // but text made of blanks alone is refused.
  for (std::string_view bad : {"{bad", "1 2", "tru", "\"open", "[1,]", " "}) {
    DeclaredSettingsPatch declared;
    // A valid neighbour that sorts before "x", so the refusal comes from the bad entry and one
    // good value does not save the body.
    declared.Values["sec"]["ok"] = json::RawValue{"1"};
    declared.Values["sec"]["x"] = json::RawValue{std::string(bad)};
    EXPECT_FALSE(EncodePatch(declared).ok()) << bad;
  }
}

// The test daemon reads patches back with the same tables.
TEST(PatchRecords, ReadBack) {
  // The keys arrive unsorted, name before model and selection before prompts; the Write further
  // down returns them in key order.
  auto read = json::Decode<SessionPatch>(
      R"({"name":null,"model":"m","selection":{"mcp":{"a":null,"b":true}},"prompts":null})");
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_TRUE(read->Name.is_null());
  // The ASSERT comes first because value() on the next line needs a present field.
  ASSERT_TRUE(read->Model.present());
  EXPECT_EQ(read->Model.value(), "m");
  // The key was not in the input, so the field stays absent instead of becoming null. That
  // difference is what lets the body be written back without an effort member.
  EXPECT_FALSE(read->Effort.present());
  EXPECT_TRUE(read->Prompts.is_null());
  ASSERT_TRUE(read->Selection.present() && read->Selection.value().MCP.present());
  // value() of a nullable field gives an optional, hence the arrow. The count is 2 because the
  // null entry "a" is kept as a key.
  EXPECT_EQ(read->Selection.value().MCP.value()->size(), 2u);
  EXPECT_EQ(Write(*read),
            R"({"model":"m","name":null,"prompts":null,"selection":{"mcp":{"a":null,"b":true}}})");

  // A member that cannot be null refuses null on input too.
  EXPECT_FALSE(json::Decode<SessionPatch>(R"({"model":null})").ok());
  // Here null is accepted, because choices is an optional that is written as null itself; it reads
  // back as an empty optional.
  auto capability = json::Decode<CapabilitySettingsPatch>(
      R"({"catalog_revision":"r","catalog_session_id":"s","choices":null})");
  ASSERT_TRUE(capability.ok()) << capability.error().Message();
  EXPECT_FALSE(capability->Choices.has_value());
}

// Terminal() on the receipt and Failed() on the result read the same kind of state text but split
// it differently: "completed" and "interrupted" are terminal, while "failed" is not terminal and
// is reported by Failed() alone. The match is exact, so another case, a trailing space or a
// newline gives false for both.
TEST(CompactionState, TerminalAndFailed) {
  struct Case {
    std::string_view state;
    bool terminal;
    bool failed;
  };
  const Case cases[] = {
      {"running", false, false},    {"completed", true, false}, {"interrupted", true, false},
      {"failed", false, true},      {"", false, false},         {"Completed", false, false},
      {"completed ", false, false}, {"FAILED", false, false},   {"interrupted\n", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompactionReceipt{.State = std::string(c.state)}.Terminal(), c.terminal) << c.state;
    EXPECT_EQ(CompactionResult{.State = std::string(c.state)}.Failed(), c.failed) << c.state;
  }
}

}  // namespace
}  // namespace veltra::protocol
