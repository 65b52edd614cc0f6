#include "config/provider.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/codec.hpp"

namespace veltra::config {
namespace {

Settings ValidProfile() {
  Settings s;
  s.ProfileName = "work";
  s.Protocol = "responses";
  s.Model = "gpt-5";
  s.BaseURL = "https://api.example.com/v1";
  return s;
}

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

TEST(ValidateTest, NormalisesModelExtensionAndBaseURL) {
  Settings in = ValidProfile();
  in.Model = " \t gpt-5\u00a0\n";
  in.BaseURL = "  HTTPS://API.example.com/v1// ";
  in.APIKey = "sk-secret";
  in.Effort = "high";
  auto out = in.Validate();
  ASSERT_TRUE(out.ok()) << out.error().Message();
  Settings want = in;
  want.Model = "gpt-5";
  want.Extension = "openai";
  want.BaseURL = "https://API.example.com/v1";
  EXPECT_EQ(*out, want);
}

TEST(ValidateTest, ChecksInOrderWithExactMessages) {
  const std::string protocol = "protocol must be responses or chat_completions";
  const std::string model = "model ID must be 1–512 characters and contain no control characters";
  const std::string bedrock = "the Bedrock API must be messages or converse";
  const std::string endpoint = "enter an HTTP or HTTPS API base URL";
  const std::string extra =
      "use an HTTP or HTTPS API base URL without credentials, a query, or a fragment";
  const std::string needsURL = "provider needs an API base URL";
  const std::string key = "API key must not contain spaces or control characters";

  struct Case {
    std::string name;
    void (*edit)(Settings&);
    std::string error;  // "" when it passes
  };
  const std::vector<Case> cases = {
      {"chat protocol", [](Settings& s) { s.Protocol = "chat_completions"; }, ""},
      {"bad protocol before bad model",
       [](Settings& s) {
         s.Protocol = "Responses";
         s.Model = "";
       },
       protocol},
      {"blank model", [](Settings& s) { s.Model = " \t "; }, model},
      {"512 ASCII bytes", [](Settings& s) { s.Model = std::string(512, 'm'); }, ""},
      {"513 ASCII bytes", [](Settings& s) { s.Model = std::string(513, 'm'); }, model},
      {"510 bytes of euro signs", [](Settings& s) { s.Model = Repeat("€", 170); }, ""},
      {"513 bytes of euro signs", [](Settings& s) { s.Model = Repeat("€", 171); }, model},
      {"control character", [](Settings& s) { s.Model = "gpt\x01x"; }, model},
      {"delete character", [](Settings& s) { s.Model = "gpt\x7f"; }, model},
      {"bedrock converse",
       [](Settings& s) {
         s.Extension = "bedrock";
         s.API = "converse";
       },
       ""},
      {"bedrock other api",
       [](Settings& s) {
         s.Extension = "bedrock";
         s.API = "chat";
       },
       bedrock},
      {"other extension, any api",
       [](Settings& s) {
         s.Extension = "vertex";
         s.API = "chat";
       },
       ""},
      {"base URL without scheme", [](Settings& s) { s.BaseURL = "api.example.com"; }, endpoint},
      {"base URL with query", [](Settings& s) { s.BaseURL = "https://x.example/v1?k=1"; }, extra},
      {"anthropic without base URL",
       [](Settings& s) {
         s.Extension = "anthropic-api";
         s.BaseURL = "";
       },
       needsURL},
      {"default extension without base URL", [](Settings& s) { s.BaseURL = ""; }, needsURL},
      {"vertex without base URL",
       [](Settings& s) {
         s.Extension = "vertex";
         s.BaseURL = "";
       },
       ""},
      {"key with a space", [](Settings& s) { s.APIKey = "sk-abc def"; }, key},
      {"key with a tab", [](Settings& s) { s.APIKey = "sk-abc\tdef"; }, key},
      {"key with no-break space", [](Settings& s) { s.APIKey = "sk-abc\u00a0"; }, key},
      {"key with ideographic space", [](Settings& s) { s.APIKey = "\u3000sk"; }, key},
      {"key with delete", [](Settings& s) { s.APIKey = "sk\x7f"; }, key},
      {"key with other letters", [](Settings& s) { s.APIKey = "sk-ключ-€"; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = ValidProfile();
    c.edit(s);
    auto out = s.Validate();
    if (c.error.empty()) {
      EXPECT_TRUE(out.ok()) << out.error().Message();
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().Message(), c.error);
    }
  }
}

TEST(ValidateProviderNameTest, TrimsAndMatchesThePattern) {
  const std::string message =
      "provider name must start with a letter or number and use only letters, numbers, dots, "
      "underscores, or hyphens (1–64 characters)";
  const std::vector<std::pair<std::string, std::string>> good = {
      {"  my.prov_1-x \t", "my.prov_1-x"},
      {"9", "9"},
      {std::string(64, 'a'), std::string(64, 'a')},
  };
  for (const auto& [in, want] : good) {
    auto out = ValidateProviderName(in);
    ASSERT_TRUE(out.ok()) << in;
    EXPECT_EQ(*out, want);
  }
  for (const std::string& bad :
       {std::string(65, 'a'), std::string(""), std::string("   "), std::string("-abc"),
        std::string(".abc"), std::string("a b"), std::string("caf\u00e9"), std::string("a/b")}) {
    auto out = ValidateProviderName(bad);
    ASSERT_FALSE(out.ok()) << bad;
    EXPECT_EQ(out.error().Message(), message);
  }
}

TEST(ValidateEndpointTest, NormalisesOrRefuses) {
  const std::string scheme = "enter an HTTP or HTTPS API base URL";
  const std::string extra =
      "use an HTTP or HTTPS API base URL without credentials, a query, or a fragment";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTPS://api.example.com/v1//", "https://api.example.com/v1"},
      {" http://localhost:11434/ ", "http://localhost:11434"},
      {"HtTp://[::1]:8080/openai/v1", "http://[::1]:8080/openai/v1"},
      {"https://host/a%20b/", "https://host/a%20b"},
      {"http://host/?", "http://host"},
      {"http://host/#", "http://host"},
      {"ftp://host/", scheme},
      {"api.example.com/v1", scheme},
      {"http://", scheme},
      {"http:///v1", scheme},
      {"http://host:8x/v1", scheme},
      {"http://host:abc", scheme},
      {"", scheme},
      {"https://user:secret@host/v1", extra},
      {"https://@host/v1", extra},
      {"https://host/v1?key=1", extra},
      {"https://host/v1#part", extra},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    auto out = ValidateEndpoint(in);
    if (out.ok()) {
      EXPECT_EQ(*out, want);
    } else {
      EXPECT_EQ(out.error().Message(), want);
    }
  }
}

TEST(CapabilityPrefsTest, SessionOverridesGlobalOverridesDefault) {
  CapabilityPrefs prefs;
  prefs.Global["mcp"]["github"] = true;
  prefs.Global["mcp"]["slack"] = false;
  prefs.Sessions["s1"]["mcp"]["github"] = false;
  prefs.Sessions["s1"]["tool"]["shell"] = true;

  EXPECT_FALSE(prefs.Enabled("s1", "mcp", "github"));
  EXPECT_TRUE(prefs.Enabled("s2", "mcp", "github"));
  EXPECT_FALSE(prefs.Enabled("s1", "mcp", "slack"));  // no session flag: global
  EXPECT_TRUE(prefs.Enabled("s1", "tool", "shell"));
  EXPECT_TRUE(prefs.Enabled("s1", "mcp", "unknown"));
  EXPECT_TRUE(prefs.Enabled("", "skill", "any"));
}

TEST(ConfigRecordsTest, EncodeWithTheirKeysAndOmissions) {
  Settings s;
  s.ProfileName = "never written";
  s.Effort = "";  // present but empty: still written
  s.ImageEdge = 1024;
  s.Model = "m";
  s.Protocol = "responses";
  s.AccountIDs = {"a", "b"};
  s.HasKey = true;
  auto text = json::Encode(s);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"effort":"","image_edge":1024,"model":"m","protocol":"responses",)"
                   R"("account_ids":["a","b"],"hasKey":true})");

  EXPECT_EQ(json::Encode(Settings{}).value_or(""), R"({"model":"","protocol":""})");
  EXPECT_EQ(json::Encode(MCPServer{}).value_or(""), R"({"type":""})");

  Profiles p;
  p.ETag = "\"etag\"";
  p.Providers["b"] = s;
  p.Providers["a"].Model = "x";
  EXPECT_EQ(json::Encode(p).value_or(""),
            R"({"providers":{"a":{"model":"x","protocol":""},"b":)" + *text + "}}");
  EXPECT_EQ(json::Encode(CapabilityPrefs{}).value_or(""), "{}");
}

}  // namespace
}  // namespace veltra::config
