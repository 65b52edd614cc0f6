// Declared extension settings read from their wire form: every value read for
// its kind, the display text of a value, and the conversion that fails a
// whole read for one descriptor that does not fit.
#include "daemon/settings/extension_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daemon/settings/detail/extension_settings.hpp"
#include "platform/json/codec.hpp"

namespace veltra::daemon {
namespace {

// Feeds JSON text to declaredValue and declaredSettings and checks what comes out, with no daemon
// or connection involved. field() writes one descriptor as text, and convert() wraps descriptors
// in a section, decodes the whole and passes the sections on, so an error can come from decoding
// or from conversion. Tables put accepted and refused input side by side, and a refused descriptor
// must be named at the start of the error.
TEST(DeclaredValue, ReadsEachKindAndRefusesAValueOfAnother) {
  struct Case {
    std::string_view kind;
    std::string_view raw;
    bool ok;
    std::string_view text;  // String() of the value read
  };
  // Numbers are neither rounded nor wrapped: 9223372036854775807, the largest signed 64-bit value,
  // is read, while one more is refused, as is 3.5. Maps are shown in key order whatever the input
  // order, so b then a becomes "a=1, b=2".
  const Case cases[] = {
      {"boolean", "true", true, "true"},
      {"boolean", "false", true, "false"},
      {"boolean", R"("true")", false, ""},
      {"integer", "-42", true, "-42"},
      {"limit", "9223372036854775807", true, "9223372036854775807"},
      {"integer", "3.5", false, ""},
      {"limit", "9223372036854775808", false, ""},
      {"text", R"("hello")", true, "hello"},
      {"info", R"("")", true, ""},
      {"text", "7", false, ""},
      {"map", R"({"b":"2","a":"1"})", true, "a=1, b=2"},
      {"choices", R"({"b":"x","a":"y"})", true, "a=y, b=x"},
      {"choices", "{}", true, ""},
      {"map", R"({"a":1})", false, ""},
      // An empty or null value is unset whatever the kind.
      {"boolean", "null", true, ""},
      {"map", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::string(c.raw));
    auto v = declaredValue(c.kind, c.raw);
    ASSERT_EQ(v.ok(), c.ok) << (v.ok() ? "" : v.error().Message());
    // A refused row has no value to look at, so its text column is not compared.
    if (!c.ok) continue;
    EXPECT_EQ(v->String(), c.text);
    // Being set is separate from having text: "" for info and {} for choices both show as empty
    // text yet count as set.
    EXPECT_EQ(v->Set(), c.raw != "null" && !c.raw.empty());
  }
}

TEST(SettingValue, RendersTheFirstMemberSet) {
  SettingValue both;
  // False is still a value that is set, so it wins over the text; the choice goes by presence, not
  // by truth.
  both.Boolean = false;
  both.Text = "shadowed";
  EXPECT_EQ(both.String(), "false");
  SettingValue emptyMap;
  emptyMap.Map.emplace();
  EXPECT_TRUE(emptyMap.Set());
  EXPECT_EQ(emptyMap.String(), "");
  EXPECT_FALSE(SettingValue{}.Set());
}

// The default and value are inserted as raw JSON, so a text needs its own quotes, while key and
// kind are quoted here. The maximum is fixed at 10 and the minimum at null.
std::string field(std::string_view key, std::string_view kind, std::string_view def,
                  std::string_view value) {
  return std::string(R"({"key":")") + std::string(key) + R"(","label":"L","description":"D",)" +
         R"("minimum":null,"maximum":10,"kind":")" + std::string(kind) + R"(","default":)" +
         std::string(def) + R"(,"value":)" + std::string(value) +
         R"(,"rows":null,"options":["a","b"],"options_from":null})";
}

Result<std::vector<ExtensionSettingsSection>> convert(std::string_view category,
                                                      const std::string& fields) {
  const std::string body = std::string(R"({"sections":[{"name":"web","label":"Web",)") +
                           R"("description":"","problem":null,"category":")" +
                           std::string(category) + R"(","fields":[)" + fields + "]}]}";
  auto wire = json::Decode<protocol::DeclaredSettings>(body);
  // A body that does not decode returns here, before declaredSettings is reached.
  if (!wire.ok()) return wire.error();
  return declaredSettings(wire->Sections);
}

TEST(DeclaredSettings, ConvertsSectionsAndTheirFieldsInOrder) {
  auto got = convert("web_search", field("depth", "integer", "3", "null") + "," +
                                       field("engines", "choices", "{}", R"({"b":"1","a":"2"})"));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  const ExtensionSettingsSection& s = (*got)[0];
  EXPECT_EQ(s.Name, "web");
  EXPECT_EQ(s.Problem, "");
  EXPECT_EQ(s.Category, "web_search");
  ASSERT_EQ(s.Fields.size(), 2u);
  EXPECT_EQ(s.Fields[0].Key, "depth");
  EXPECT_EQ(s.Fields[0].Default.Number, 3);
  // The default of 3 is not copied into the saved value, so a caller can tell the two apart.
  EXPECT_FALSE(s.Fields[0].Saved.Set());
  EXPECT_EQ(s.Fields[0].Saved.String(), "");
  EXPECT_EQ(s.Fields[0].Maximum, 10);
  // A null number becomes an absent value, whereas a null text such as options_from becomes an
  // empty string.
  EXPECT_EQ(s.Fields[0].Minimum, std::nullopt);
  EXPECT_EQ(s.Fields[0].OptionsFrom, "");
  EXPECT_FALSE(s.Fields[0].AllowEmpty);
  EXPECT_EQ(s.Fields[1].Saved.String(), "a=2, b=1");
}

// One descriptor that does not fit fails the whole read, naming it.
TEST(DeclaredSettings, OneBadDescriptorFailsTheWholeConversion) {
  struct Case {
    std::string_view name;
    std::string_view category;
    std::string fields;
    std::string_view prefix;
  };
  // In the unknown kind case this valid descriptor comes first, so the error has to name k, the
  // second one.
  const std::string good = field("ok", "boolean", "true", "false");
  const Case cases[] = {
      {"unknown category", "gardening", good,
       "web: category: required field is missing or invalid"},
      {"unknown kind", "tools", good + "," + field("k", "colour", "null", "null"),
       "k: kind: required field is missing or invalid"},
      {"boolean default given as text", "tools", field("flag", "boolean", R"("yes")", "null"),
       "flag default: "},
      {"integer value with a fraction", "agents", field("n", "integer", "1", "3.5"), "n value: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = convert(c.category, c.fields);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().Message().starts_with(c.prefix)) << got.error().Message();
  }
}

}  // namespace
}  // namespace veltra::daemon
