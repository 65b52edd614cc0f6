// The setup parameters of session/new, load and resume, and the editor's
// MCP servers as the daemon takes them, for protocol versions 1 and 2.
#include "acp/detail/setup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acp/detail/rpc.hpp"
#include "platform/json/codec.hpp"

namespace veltra::acp::detail {
namespace {

// The wire form of an rpcError: code, message and data as JSON.
std::string wire(const Error& err) {
  rpcError e = toRPCError(err);
  std::string data;
  // The values in Data are JSON text already, quotes included, so only the key is quoted here.
  // Pairs keep Data's own iteration order, and the not-found rows below depend on it: they expect
  // reason before sessionId.
  for (const auto& [k, v] : e.Data) data += (data.empty() ? "" : ",") + ("\"" + k + "\":" + v);
  return std::to_string(e.Code) + " " + e.Text + " {" + data + "}";
}

// The well-formed ID that the accepted session/load row uses. The refused rows each spoil one
// property of it: upper-case digits, a last group of 11 digits instead of 12, or the first hyphen
// moved one place while the length stays 36.
constexpr std::string_view kID = "0193b2a4-7c1d-7e8f-9a0b-1c2d3e4f5a6b";

// The rows compare the complete wire text, so a change to the code, the message or the data of an
// error shows up here. session/new takes "anything" as a session ID without complaint, while load
// and resume need one: a missing ID is an invalid parameter, and a malformed one is reported as a
// session that was not found.
TEST(SetupTest, ParseSetupChecksTheDirectoryAndTheSessionID) {
  struct Case {
    std::string method;
    std::string params;
    std::string want;  // the error's wire form; empty: accepted
  };
  // Parameters that cannot be read end in this same message, even if the directory itself is fine:
  // {"cwd":"/w","mcpServers":{}} gets it because mcpServers is an object. Absent parameters, null
  // and a cwd of 7 get it too.
  const std::string notAbsolute = R"(-32602 cwd must be absolute {"reason":"invalid_params"})";
  // Left open on purpose: a row appends the sessionId pair and the closing brace, so the ID is
  // expected back exactly as it was sent, upper case included.
  const std::string notFound = "-32002 Session not found {\"reason\":\"session_not_found\",";
  const std::vector<Case> cases = {
      {"session/new", R"({"cwd":"/w"})", ""},
      {"session/new", R"({"cwd":"/w","sessionId":"anything","mcpServers":null})", ""},
      {"session/new", R"({"cwd":"w"})", notAbsolute},
      {"session/new", R"({"cwd":"~/w"})", notAbsolute},
      {"session/new", R"({"cwd":""})", notAbsolute},
      {"session/new", "", notAbsolute},
      {"session/new", "null", notAbsolute},
      {"session/new", R"({"cwd":"/w","mcpServers":{}})", notAbsolute},
      {"session/new", R"({"cwd":7})", notAbsolute},
      {"session/load", R"({"cwd":"/w","sessionId":")" + std::string(kID) + "\"}", ""},
      {"session/load", R"({"cwd":"/w"})",
       R"(-32602 A session ID is required {"reason":"invalid_params"})"},
      {"session/resume", R"({"cwd":"/w","sessionId":"0193B2A4-7C1D-7E8F-9A0B-1C2D3E4F5A6B"})",
       notFound + R"("sessionId":"0193B2A4-7C1D-7E8F-9A0B-1C2D3E4F5A6B"})"},
      {"session/load", R"({"cwd":"/w","sessionId":"0193b2a4-7c1d-7e8f-9a0b-1c2d3e4f5a6"})",
       notFound + R"("sessionId":"0193b2a4-7c1d-7e8f-9a0b-1c2d3e4f5a6"})"},
      {"session/load", R"({"cwd":"/w","sessionId":"0193b2a47-c1d-7e8f-9a0b-1c2d3e4f5a6b"})",
       notFound + R"("sessionId":"0193b2a47-c1d-7e8f-9a0b-1c2d3e4f5a6b"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params);
    auto got = parseSetup(c.method, c.params);
    // An empty want can stand for success because wire() always returns at least a code and a pair
    // of braces.
    if (c.want.empty()) {
      // ASSERT ends the test here on an error, since the next line reads a value that only a
      // successful result has.
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(got->cwd, "/w");
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(wire(got.error()), c.want);
    }
  }
}

// A list that decodes is encoded again and compared as text; one that does not is compared by its
// error. Both fit in one want column because a list starts with a bracket and an error with its
// code. The encoded members are in alphabetical order, and a stdio record carries no type.
TEST(SetupTest, ServersBecomeTheDaemonsRecordsOrTheirExactError) {
  struct Case {
    std::string name;
    // The same input can differ by version. Version 1 takes a server without a type as stdio,
    // demands args, and skips sse. Version 2 needs the type, fills in missing args and env with
    // empty lists, and refuses sse.
    bool v2;
    std::string servers;
    std::string want;  // the encoded list, or the error's wire form
  };
  // The leading space is the one wire() puts between message and data. The duplicate-name row
  // spells out its own ending, as its reason is mcp_overlay_conflict.
  const std::string bad = R"( {"reason":"invalid_params"})";
  // Some rows pin finer rules. A skipped sse server still claims its name, so a later "s" is a
  // duplicate, and it still counts in the index, so the nameless server after it is mcpServers[1].
  // A number among args fails the whole array, but a null is reported by its position, args[1].
  // Env names must be unique, while repeated header names pass in their given order.
  const std::vector<Case> cases = {
      {"stdio v1", false,
       R"([{"name":"a","command":"/bin/a","args":["x"],"env":[{"name":"K","value":"V"}]}])",
       R"([{"args":["x"],"command":"/bin/a","env":[{"name":"K","value":"V"}],"name":"a"}])"},
      {"stdio v1 with nulls", false, R"([{"name":"a","command":"/bin/a","args":null,"env":null}])",
       R"([{"args":[],"command":"/bin/a","env":[],"name":"a"}])"},
      {"stdio v1 without args", false, R"([{"name":"a","command":"/bin/a","env":[]}])",
       R"(-32602 MCP server "a": args must be an array of strings)" + bad},
      {"stdio v2 without args or env", true, R"([{"name":"a","type":"stdio","command":"/bin/a"}])",
       R"([{"args":[],"command":"/bin/a","env":[],"name":"a"}])"},
      {"v2 without type", true, R"([{"name":"a","command":"/bin/a"}])",
       R"(-32602 MCP server "a" has an unsupported transport)" + bad},
      {"v2 sse", true, R"([{"name":"a","type":"sse","url":"http://x"}])",
       R"(-32602 MCP server "a" has an unsupported transport)" + bad},
      {"v1 stdio type", false,
       R"([{"name":"a","type":"stdio","command":"/bin/a","args":[],"env":[]}])",
       R"(-32602 MCP server "a" has an unrecognized type)" + bad},
      {"v1 null type", false, R"([{"name":"a","type":null}])",
       R"(-32602 MCP server "a" has an unrecognized type)" + bad},
      {"v1 sse skipped", false,
       R"([{"name":"s","type":"sse","url":"u"},{"name":"h","type":"http","url":"http://h","headers":[]}])",
       R"([{"headers":[],"name":"h","type":"http","url":"http://h"}])"},
      {"duplicate after a skipped sse", false,
       R"([{"name":"s","type":"sse"},{"name":"s","type":"http","url":"u","headers":[]}])",
       R"(-32602 Duplicate editor MCP server "s" {"reason":"mcp_overlay_conflict"})"},
      {"no name", false, R"([{"name":"a","type":"sse"},{"command":"/x"}])",
       R"(-32602 mcpServers[1].name must be a non-empty string)" + bad},
      {"not an object", false, R"([7])",
       R"(-32602 mcpServers[0].name must be a non-empty string)" + bad},
      {"relative command", false, R"([{"name":"a","command":"bin/a","args":[],"env":[]}])",
       R"(-32602 MCP server "a": command must be an absolute path)" + bad},
      {"a number among args", false, R"([{"name":"a","command":"/a","args":["x",1],"env":[]}])",
       R"(-32602 MCP server "a": args must be an array of strings)" + bad},
      {"a null arg", false, R"([{"name":"a","command":"/a","args":["x",null],"env":[]}])",
       R"(-32602 MCP server "a": args[1] must be a string)" + bad},
      {"env of the wrong shape", false,
       R"([{"name":"a","command":"/a","args":[],"env":[{"name":1}]}])",
       R"(-32602 MCP server "a": env must contain string name/value pairs)" + bad},
      {"repeated env name", false,
       R"([{"name":"a","command":"/a","args":[],"env":[{"name":"K","value":"1"},{"name":"K","value":"2"}]}])",
       R"(-32602 MCP server "a": env[1] requires a unique non-empty name and a string value)" +
           bad},
      {"env with a null value", false,
       R"([{"name":"a","command":"/a","args":[],"env":[{"name":"K","value":null}]}])",
       R"(-32602 MCP server "a": env[0] requires a unique non-empty name and a string value)" +
           bad},
      {"repeated headers pass", false,
       R"([{"name":"h","type":"http","url":"u","headers":[{"name":"X","value":"1"},{"name":"X","value":"2"}]}])",
       R"([{"headers":[{"name":"X","value":"1"},{"name":"X","value":"2"}],"name":"h","type":"http","url":"u"}])"},
      {"http without headers in v1", false, R"([{"name":"h","type":"http","url":"u"}])",
       R"(-32602 MCP server "h": headers must contain string name/value pairs)" + bad},
      {"http with an empty url", false, R"([{"name":"h","type":"http","url":"","headers":[]}])",
       R"(-32602 MCP server "h": url must be a non-empty string)" + bad},
      {"header without a name", true,
       R"([{"name":"h","type":"http","url":"u","headers":[{"value":"1"}]}])",
       R"(-32602 MCP server "h": headers[0] requires a non-empty name and a string value)" + bad},
      {"a name with a quote", false, R"([{"name":"a\"b","command":"x"}])",
       R"(-32602 MCP server "a\"b": command must be an absolute path)" + bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh writer for each row takes the notes about skipped servers; their text is the subject
    // of the next test.
    sys::StringWriter diag;
    auto got = decodeMCPServers(c.servers, c.v2, &diag);
    // A row that expected a list fails here as well, because an error's wire form never equals an
    // encoded list.
    if (!got.ok()) {
      EXPECT_EQ(wire(got.error()), c.want);
      continue;
    }
    auto encoded = json::Encode(*got);
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(*encoded, c.want);
  }
}

// The sse entry carries a credential in its headers, so a note that echoed the entry would leak it
// into the diagnostics.
TEST(SetupTest, ASkippedServerIsNotedWithoutItsSecrets) {
  sys::StringWriter diag;
  auto got = decodeMCPServers(
      R"([{"name":"s","type":"sse","url":"u","headers":[{"name":"Authorization","value":"secret"}]}])",
      false, &diag);
  ASSERT_TRUE(got.ok());
  // Skipping the only server leaves an empty list and a successful result; the session can still
  // be set up without it.
  EXPECT_TRUE(got->empty());
  // Equality, not a search for the name, is what shows that neither the url nor the header value
  // reaches the note.
  EXPECT_EQ(diag.str(), "acp: skipping MCP server \"s\": unsupported sse transport\n");
}

}  // namespace
}  // namespace veltra::acp::detail
