// The test daemon's merge-patch, on the examples of RFC 7396's appendix: the
// settings groups are only as trustworthy as this.
#include "testdaemon/settings.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace veltra::testdaemon {
namespace {

// Results are compared as text, so member order and compact spacing count as well as content. Only
// a null in the patch removes a member: {"e":null} patched with {"a":1} keeps its own null and
// gives {"e":null,"a":1}.
TEST(MergePatch, FollowsTheRFCExamples) {
  struct Case {
    std::string_view target, patch, want;
  };
  const Case cases[] = {
      {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
      {R"({"a":"b"})", R"({"a":null})", R"({})"},
      {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
      {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})"},
      {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
      {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"(["a","b"])", R"(["c","d"])", R"(["c","d"])"},
      {R"({"a":"b"})", R"(["c"])", R"(["c"])"},
      {R"({"a":"foo"})", "null", "null"},
      {R"({"a":"foo"})", R"("bar")", R"("bar")"},
      {R"({"e":null})", R"({"a":1})", R"({"e":null,"a":1})"},
      {R"([1,2])", R"({"a":"b","c":null})", R"({"a":"b"})"},
      {R"({})", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
  };
  for (const Case& c : cases) {
    auto got = MergePatch(c.target, c.patch);
    // A fatal check, because the next line dereferences the result, which holds no value after an
    // error.
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.target << " + " << c.patch;
  }
}

TEST(SettingsGroups, AWriteGivesTheGroupANewETag) {
  SettingsGroups groups;
  const std::string before = groups.ETag("ui");
  ASSERT_FALSE(before.empty());
  // An Error converts to true on failure, so ASSERT_FALSE here means that the write was accepted.
  ASSERT_FALSE(groups.Set("ui", R"({"dismissed_notices":[],"thinking":false,"tools":true})"));
  EXPECT_NE(groups.ETag("ui"), before);
  // An array is valid JSON but not an object, so Set refuses it.
  EXPECT_TRUE(groups.Set("ui", "[]"));
  EXPECT_TRUE(groups.Set("themes", "{}"));
  // The refused write must not have created the group as a side effect.
  EXPECT_EQ(groups.ETag("themes"), "");
}

}  // namespace
}  // namespace veltra::testdaemon
