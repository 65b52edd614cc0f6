// The Discord page's forms: validation in order, the merge-patch an edit
// sends, the conflicts a newer daemon version raises, and movement.
#include "tui/integrations/detail/discord_forms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/widget_script.hpp"

namespace veltra::tuiintegrations {
namespace {

using testsupport::Press;

constexpr std::string_view kToken = "abc_1.def-2.ghi3";
// 17 digits, the shortest ID the forms accept.
constexpr std::string_view kOwner = "80351110224678912";

// The bot as the daemon holds it before an edit. The quotes are part of the ETag. No token is set,
// and the edit form's token field starts out blank.
daemon::DiscordBot bot() {
  daemon::DiscordBot b;
  b.ID = "b1";
  b.SessionID = "s1";
  b.Name = "helper";
  b.OwnerID = std::string(kOwner);
  b.ETag = "\"v1\"";
  return b;
}

// at() does not add a missing key, so a misspelt field name fails instead of setting an input the
// form does not have.
void set(discordForm& f, const std::string& field, std::string_view value) {
  f.Inputs.at(field).SetValue(value);
}

TEST(DiscordForm, CreateValidation) {
  struct Case {
    std::string name, token, owner;
    bool chosen;
    std::string err;
  };
  // 64 characters but 128 bytes, so the case that accepts it shows that the limit counts
  // characters.
  const std::string multi64 = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "é";
    return s;
  }();
  // Each failing case breaks a single rule, so its message can come from that check alone. The
  // owner lengths 16 and 21 lie just outside the range and 20 is its upper end. A name of spaces
  // counts as empty.
  const std::vector<Case> cases = {
      {"helper", std::string(kToken), std::string(kOwner), true, ""},
      {multi64, std::string(kToken), std::string(kOwner), true, ""},
      {multi64 + "é", std::string(kToken), std::string(kOwner), true, "name: 1–64 characters"},
      {"   ", std::string(kToken), std::string(kOwner), true, "name: 1–64 characters"},
      {"helper", std::string(kToken), std::string(kOwner), false,
       "choose the session this bot speaks for"},
      {"helper", "two.parts", std::string(kOwner), true,
       "token: paste the bot token from the developer portal (three parts joined by dots)"},
      {"helper", "a.b.c!", std::string(kOwner), true,
       "token: paste the bot token from the developer portal (three parts joined by dots)"},
      {"helper", std::string(kToken), std::string(16, '1'), true,
       "your Discord user ID: 17–20 digits"},
      {"helper", std::string(kToken), std::string(21, '1'), true,
       "your Discord user ID: 17–20 digits"},
      {"helper", std::string(kToken), std::string(20, '1'), true, ""},
  };
  for (const Case& c : cases) {
    // With no bot to edit, the form creates one. The unchosen case passes an empty session, which
    // create() must refuse although "s1" is the page's own.
    discordForm f = newDiscordForm(std::nullopt, "s1", c.chosen ? "s1" : "", {});
    set(f, "name", c.name);
    set(f, "token", c.token);
    set(f, "owner", c.owner);
    auto got = f.create();
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
      EXPECT_EQ(got->SessionID, "s1");
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

TEST(DiscordForm, EditPatch) {
  struct Case {
    std::string name, token, owner;
    bool changed;
    bool sendsName, sendsToken, sendsOwner;
  };
  // A field is sent when it differs from the stored bot; a blank token means "keep the stored
  // one". The last owner differs from the stored one in its final digit only.
  const std::vector<Case> cases = {
      {"helper", "", std::string(kOwner), false, false, false, false},
      {"helper", std::string(kToken), std::string(kOwner), true, false, true, false},
      {"renamed", "", std::string(kOwner), true, true, false, false},
      {"helper", "", "80351110224678913", true, false, false, true},
  };
  for (const Case& c : cases) {
    discordForm f = newDiscordForm(bot(), "s1", "", {});
    set(f, "name", c.name);
    set(f, "token", c.token);
    set(f, "owner", c.owner);
    auto got = f.patch();
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // first says whether there is anything to send at all, so a caller can skip an empty patch.
    EXPECT_EQ(got->first, c.changed);
    EXPECT_EQ(got->second.Name.present(), c.sendsName);
    EXPECT_EQ(got->second.Token.present(), c.sendsToken);
    EXPECT_EQ(got->second.OwnerID.present(), c.sendsOwner);
    // The form has no field for Enabled, so a patch must leave it out rather than reset it.
    EXPECT_FALSE(got->second.Enabled.present());
  }
  discordForm f = newDiscordForm(bot(), "s1", "", {});
  set(f, "token", "bad");
  EXPECT_EQ(f.patch().error().Message(),
            "token: three parts joined by dots, or blank to keep the stored one");
}

TEST(DiscordForm, CollisionsAndMove) {
  daemon::DiscordBot newer = bot();
  newer.ETag = "\"v2\"";
  newer.Name = "theirs";
  newer.OwnerID = "80351110224678999";

  // Untouched fields follow the daemon; a typed name that differs collides.
  discordForm f = newDiscordForm(bot(), "s1", "", {});
  set(f, "name", "mine");
  set(f, "token", kToken);
  // The owner changed on the daemon too, but the user left that field alone, so it does not
  // collide. A typed token is listed although the newer bot here has none to compare it with.
  EXPECT_EQ(f.collisions(newer), (std::vector<std::string>{"name", "token"}));
  // Takes over the newer bot and its ETag as the new base, so the next patch is made against "v2".
  // Typed values stay, and untouched fields are filled from the daemon.
  f.move(newer);
  EXPECT_EQ(f.value("name"), "mine");
  EXPECT_EQ(f.value("owner"), "80351110224678999");
  EXPECT_EQ(f.Editing->ETag, "\"v2\"");
  EXPECT_EQ(f.Conflicts, (std::vector<std::string>{"name", "token"}));

  // Typing the daemon's own new value is no collision.
  discordForm same = newDiscordForm(bot(), "s1", "", {});
  set(same, "name", "theirs");
  EXPECT_TRUE(same.collisions(newer).empty());
}

TEST(DiscordForm, EditingSkipsTheSessionField) {
  discordForm f = newDiscordForm(bot(), "s1", "", {});
  EXPECT_EQ(f.focused(), "name");
  f.update(Press("tab"));
  EXPECT_EQ(f.focused(), "token");
  f.update(Press("shift+tab"));
  EXPECT_EQ(f.focused(), "name");
  f.update(Press("tab"));
  f.update(Press("tab"));
  EXPECT_EQ(f.focused(), "owner");
  // Enter on the last field gives true in first, the form's sign that it is to be sent.
  EXPECT_TRUE(f.update(Press("enter")).first);

  discordPersonForm p = newDiscordPersonForm();
  p.Inputs.at("user").SetValue("123");
  EXPECT_EQ(p.person().error().Message(),
            "user ID: 17–20 digits (Developer Mode → right-click them → Copy User ID)");
  // The ID is made valid first, so the name check is the one that fails. 65 letters is one over
  // the limit.
  p.Inputs.at("user").SetValue(kOwner);
  p.Inputs.at("nick").SetValue(std::string(65, 'n'));
  EXPECT_EQ(p.person().error().Message(), "name: at most 64 characters");
}

}  // namespace
}  // namespace veltra::tuiintegrations
