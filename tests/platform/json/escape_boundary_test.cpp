// Escaped strings are decoded in 16-byte blocks; escapes on either side of a
// block edge, and surrogate pairs split by it, must decode the same as
// anywhere else.
#include <gtest/gtest.h>

#include <string>

#include "platform/json/reader.hpp"

namespace veltra::json {
namespace {

struct Escape {
  const char* json;     // as written inside the JSON string
  const char* decoded;  // UTF-8 it stands for
};

TEST(EscapeBoundary, EscapesAtEveryOffsetAroundBlockEdges) {
  const Escape escapes[] = {
      {"\\n", "\n"},
      {"\\\"", "\""},
      {"\\\\", "\\"},
      {"\\/", "/"},
      {"\\u0041", "A"},
      {"\\u00e9", "\xc3\xa9"},
      {"\\u20ac", "\xe2\x82\xac"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"\\ud800", "\xef\xbf\xbd"},
      {"\\ud800\\u0041",
       "\xef\xbf\xbd"
       "A"},
  };
  for (const Escape& e : escapes) {
    for (size_t before = 0; before <= 34; ++before) {
      for (size_t after : {0, 1, 15, 16, 17}) {
        std::string prefix(before, 'a');
        std::string suffix(after, 'z');
        std::string doc = "\"" + prefix + e.json + suffix + "\"";
        auto parsed = Parse(doc);
        ASSERT_TRUE(parsed.ok()) << doc << ": " << parsed.error().Message();
        auto text = parsed->Root().GetString();
        ASSERT_TRUE(text.ok()) << doc;
        EXPECT_EQ(*text, prefix + e.decoded + suffix) << doc;
        std::string appended = "x";
        parsed->Root().AppendString(appended);
        EXPECT_EQ(appended, "x" + prefix + e.decoded + suffix) << doc;
        EXPECT_TRUE(parsed->Root().StringEquals(prefix + e.decoded + suffix)) << doc;
        // Assigned over a shorter and a longer text than it decodes to.
        for (std::string assigned : {std::string("y"), std::string(80, 'y')}) {
          parsed->Root().AssignString(assigned);
          EXPECT_EQ(assigned, prefix + e.decoded + suffix) << doc;
        }
      }
    }
  }
}

TEST(EscapeBoundary, ManyEscapesInARowAcrossBlocks) {
  std::string doc = "\"";
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    doc += (i % 3 == 0) ? "\\t" : (i % 3 == 1 ? "b" : "\\u00fc");
    expected += (i % 3 == 0) ? "\t" : (i % 3 == 1 ? "b" : "\xc3\xbc");
  }
  doc += "\"";
  auto parsed = Parse(doc);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->Root().GetString().value_or("?"), expected);
}

TEST(EscapeBoundary, AssignedTextsReplaceWhatWasThere) {
  const std::string doc = R"(["plain", "tab\tbed", 7])";
  auto parsed = Parse(doc);
  ASSERT_TRUE(parsed.ok());
  std::string s(40, 'o');
  parsed->Root()[0].AssignString(s);
  EXPECT_EQ(s, "plain");
  parsed->Root()[1].AssignString(s);
  EXPECT_EQ(s, "tab\tbed");
  parsed->Root()[2].AssignString(s);
  EXPECT_EQ(s, "");
}

// Short texts are decoded apart and appended once, long ones in place: both
// sides of that size, appended to text already there, read the same.
TEST(EscapeBoundary, AppendedTextsOfEverySizeAroundTheShortLimit) {
  for (size_t raw = 500; raw <= 530; ++raw) {
    for (size_t at : {size_t{0}, raw / 2, raw - 2}) {
      const std::string body = std::string(at, 'a') + "\\n" + std::string(raw - at - 2, 'z');
      const std::string doc = "\"" + body + "\"";
      auto parsed = Parse(doc);
      ASSERT_TRUE(parsed.ok()) << raw;
      std::string appended = "x";
      parsed->Root().AppendString(appended);
      EXPECT_EQ(appended, "x" + std::string(at, 'a') + "\n" + std::string(raw - at - 2, 'z'))
          << raw << " " << at;
      std::string assigned(raw + 10, 'q');
      parsed->Root().AssignString(assigned);
      EXPECT_EQ(assigned, appended.substr(1)) << raw << " " << at;
    }
  }
}

}  // namespace
}  // namespace veltra::json
