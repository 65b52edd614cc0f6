// The endpoint record's JSON form, which is also the discovery record the
// daemon writes: what a reader must accept and what a writer leaves out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/connection.hpp"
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

}  // namespace
}  // namespace veltra::daemon
