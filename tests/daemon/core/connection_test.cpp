// The endpoint record's JSON form, which is also the discovery record the
// daemon writes: what a reader must accept and what a writer leaves out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/connection.hpp"
#include "platform/json/codec.hpp"

namespace veltra::daemon {
namespace {

TEST(ConnectionSnapshotJson, IdentityMembersMayBeMissing) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: decodes
  };
  const std::vector<Case> cases = {
      {"all members",
       R"({"instance_id":"i","token":"t","build":"b","digest":"d","port":7,"pid":8,"version":4})",
       ""},
      {"no identity", R"({"token":"t","port":7,"pid":8,"version":4})", ""},
      {"only a build", R"({"token":"t","build":"b","port":7,"pid":8,"version":4})", ""},
      {"no token", R"({"instance_id":"i","port":7,"pid":8,"version":4})",
       "json: required member token is missing"},
      {"no version", R"({"token":"t","port":7,"pid":8})",
       "json: required member version is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionSnapshot s;
    Error err = json::Decode(c.text, s);
    if (!c.error.empty()) {
      EXPECT_EQ(err.Message(), c.error);
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(s.Token, "t");
    EXPECT_EQ(s.Port, 7);
    EXPECT_EQ(s.Pid, 8);
    EXPECT_EQ(s.Version, 4);
    // Written back, the record is the same bytes: what was absent stays out.
    EXPECT_EQ(json::Encode(s).value_or("?"), c.text);
  }
}

TEST(ConnectionSnapshotJson, RoundTripKeepsEveryField) {
  ConnectionSnapshot s{"inst", "tok", "build-1", "sha256:ab", 65535, 4242, 4};
  auto text = json::Encode(s);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  ConnectionSnapshot back;
  ASSERT_FALSE(json::Decode(*text, back));
  EXPECT_EQ(back, s);

  ConnectionSnapshot bare;
  bare.Token = "tok";
  EXPECT_EQ(json::Encode(bare).value_or("?"), R"({"token":"tok","port":0,"pid":0,"version":0})");
}

// daemon.json is read with its member names matched without regard to case;
// every other reading of the record stays exact.
TEST(ConnectionSnapshotJson, DiscoveryRecordKeysIgnoreLetterCase) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: decodes to the token "t" and port 7
  };
  const std::vector<Case> cases = {
      {"upper case", R"({"INSTANCE_ID":"i","TOKEN":"t","PORT":7,"PID":8,"VERSION":4})", ""},
      {"mixed case", R"({"Token":"t","pOrT":7,"Pid":8,"Version":4})", ""},
      {"unknown members ignored", R"({"token":"t","port":7,"pid":8,"version":4,"Extra":{}})", ""},
      {"the last of two spellings wins",
       R"({"token":"x","TOKEN":"t","port":7,"pid":8,)"
       R"("version":4})",
       ""},
      {"and in the other order", R"({"Token":"x","token":"t","port":7,"pid":8,"version":4})", ""},
      {"types are checked", R"({"TOKEN":"t","PORT":"7","PID":8,"VERSION":4})",
       "json: ConnectionSnapshot.port: expected int64, got string"},
      {"not an object", "[]", "json: expected daemon.ConnectionSnapshot, got array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = DecodeConnectionSnapshot(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.error().Message();
    EXPECT_EQ(s->Token, "t");
    EXPECT_EQ(s->Port, 7);
    EXPECT_EQ(s->Pid, 8);
    EXPECT_EQ(s->Version, 4);
  }

  EXPECT_NE(As<json::SyntaxError>(DecodeConnectionSnapshot(R"({"TOKEN":"t")").error()), nullptr);

  // Nothing is required here: a missing or null member leaves its field
  // empty, for the reader's own checks of the values to refuse.
  auto partial = DecodeConnectionSnapshot(R"({"TOKEN":null,"PORT":7})");
  ASSERT_TRUE(partial.ok()) << partial.error().Message();
  EXPECT_EQ(*partial, (ConnectionSnapshot{"", "", "", "", 7, 0, 0}));

  // The codec's default reading is exact: there the upper-case token is an
  // unknown member.
  ConnectionSnapshot exact;
  EXPECT_EQ(json::Decode(R"({"TOKEN":"t","port":7,"pid":8,"version":4})", exact).Message(),
            "json: required member token is missing");
}

}  // namespace
}  // namespace veltra::daemon
