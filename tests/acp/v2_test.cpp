// Version 2's idempotency key suffixes and setup parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acp/detail/session.hpp"
#include "platform/sys/crypto.hpp"

namespace veltra::acp::detail {
namespace {

// The expected suffix is worked out here independently of keySuffix, so a change to the hashing or
// the layout is noticed. It has the last three groups of a UUID.
TEST(V2Test, KeySuffixIsTheTailOfAVersionSevenUUIDFromTheDigest) {
  const std::string sid = "01a2b93c-2c22-7102-afd9-d014906b1fda";
  // A zero byte separates the session from the key, so that moving characters from one to the
  // other changes the digest. It is built as a one-character string because a literal would end at
  // the zero.
  const std::string hex = sys::Sha256Hex(sid + std::string(1, '\0') + "k1");
  // Keeps the digit's low two bits and sets the top two to binary 10, which gives 8 to b. A digit
  // e is 14: 14 & 3 is 2, and 2 | 8 is 10, written a.
  const int variant = (std::stoi(hex.substr(4, 1), nullptr, 16) & 0x3) | 0x8;
  // The 7 takes the place of digit 0 and the variant that of digit 4; the other digits up to 19
  // are used unchanged. The length is 4 + 1 + 4 + 1 + 12 = 22.
  const std::string want = "7" + hex.substr(1, 3) + "-" + "0123456789abcdef"[variant] +
                           hex.substr(5, 3) + "-" + hex.substr(8, 12);
  EXPECT_EQ(keySuffix(sid, "k1"), want);
  EXPECT_EQ(keySuffix(sid, "k1").size(), 22u);
  EXPECT_NE(keySuffix(sid, "k1"), keySuffix("01a2b93c-2c22-7102-afd9-d014906b1fdb", "k1"))
      << "the same key on two sessions gives two suffixes";
  EXPECT_NE(keySuffix(sid, "k1"), keySuffix(sid, "k2"));
}

// A successful v2Setup yields one flag, whether to replay the session from its start. A null
// member counts as absent. Where a relative directory and a system prompt are both given, the
// directory is reported.
TEST(V2Test, SetupParameters) {
  struct row {
    const char* params;
    const char* error;  // empty: accepted
    bool replay;
  };
  const std::vector<row> rows = {
      {R"({"cwd":"/w"})", "", false},
      {R"({"systemPrompt":null,"replayFrom":null})", "", false},
      {R"({"replayFrom":{"type":"start"}})", "", true},
      {R"({"replayFrom":{"type":"end"}})", "Unsupported replay cursor", false},
      {R"({"additionalDirectories":["/a","rel"],"systemPrompt":"x"})",
       "Additional directories must be absolute", false},
      {R"({"additionalDirectories":[""]})", "Additional directories must be absolute", false},
      {R"({"systemPrompt":"be brief"})", "System prompt overrides are unavailable", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.params);
    auto got = v2Setup(r.params);
    // Tests the first character, so an empty string means the row is accepted.
    if (*r.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(toRPCError(got.error()).Text, r.error);
      EXPECT_EQ(toRPCError(got.error()).Code, -32602);
      // Data holds JSON text, so the expected value includes its quotes.
      EXPECT_EQ(toRPCError(got.error()).Data["reason"], "\"invalid_params\"");
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, r.replay);
    }
  }
  // Parameters of the wrong kinds are refused with the reader's text.
  for (const char* bad : {R"({"additionalDirectories":"/a"})", R"({"replayFrom":1})", "null"}) {
    SCOPED_TRACE(bad);
    auto got = v2Setup(bad);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(toRPCError(got.error()).Code, -32602);
  }
}

// v2Update rewrites an encoded update as text and passes kinds it has no rule for through
// unchanged, as the message chunk row shows.
TEST(V2Test, ToolCallsAndCommandListsTakeTheirVersionTwoForm) {
  struct row {
    const char* in;
    const char* out;
  };
  // Paths are resolved against the session's directory: x/../y.txt becomes /w/y.txt, an empty path
  // becomes /w, and absolute ones stay. A diff loses its texts and becomes an "add" if the old
  // text was null, otherwise a "modify". The compact command is left out of the list, and the
  // others lose their input hint. A config option's id is renamed configId.
  const std::vector<row> rows = {
      {R"({"sessionUpdate":"tool_call","toolCallId":"c","locations":[{"path":"src/a.go"},)"
       R"({"path":""},{"path":"/abs/b"}]})",
       R"({"sessionUpdate":"tool_call_update","toolCallId":"c","locations":[{"path":"/w/src/a.go"},)"
       R"({"path":"/w"},{"path":"/abs/b"}]})"},
      {R"({"sessionUpdate":"tool_call_update","content":[{"type":"content","content":{}},)"
       R"({"type":"diff","path":"x/../y.txt","oldText":"a","newText":"b"},)"
       R"({"type":"diff","path":"/n.txt","oldText":null,"newText":"c"}]})",
       R"({"sessionUpdate":"tool_call_update","content":[{"type":"content","content":{}},)"
       R"({"type":"diff","changes":[{"fileType":"text","operation":"modify","path":"/w/y.txt"}]},)"
       R"({"type":"diff","changes":[{"fileType":"text","operation":"add","path":"/n.txt"}]}]})"},
      {R"({"sessionUpdate":"available_commands_update","availableCommands":[)"
       R"({"name":"compact","description":"c"},{"name":"plan","description":"p",)"
       R"("input":{"hint":"h"}}],"_meta":{}})",
       R"({"sessionUpdate":"available_commands_update","availableCommands":[)"
       R"({"type":"command","name":"plan","description":"p"}]})"},
      {R"({"sessionUpdate":"config_option_update","configOptions":[{"id":"model","name":"Model",)"
       R"("category":"model","type":"select","currentValue":"a/m","options":[]}]})",
       R"({"sessionUpdate":"config_option_update","configOptions":[{"configId":"model",)"
       R"("name":"Model","type":"select","currentValue":"a/m","category":"model","options":[]}]})"},
      {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"t"}})",
       R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"t"}})"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(v2Update(r.in, "/w"), r.out);
  }
}

}  // namespace
}  // namespace veltra::acp::detail
