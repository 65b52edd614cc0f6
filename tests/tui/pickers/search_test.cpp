// Merging catalogs and ranking the picker's rows: the catalog order, the
// seeds, the ranking across profiles, the cyber-access and typed rows, and
// the highlight across rebuilds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "picker_fixture.inc"

namespace veltra::pickers {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace testing;

std::vector<std::string> ids(const std::vector<daemon::Model>& models) {
  std::vector<std::string> out;
  for (const daemon::Model& m : models) out.push_back(m.ID + (m.CapKey.empty() ? "?" : ""));
  return out;
}

TEST(MergeModels, SeedsFirstWithMetadataThenTheRestOnceEach) {
  EXPECT_THAT(ids(mergeModels({"a", "", "a", "b"}, {})), ElementsAre("a?", "b?"));
  daemon::Model first = model("x"), later = model("x");
  later.Label = "later";
  const std::vector<daemon::Model> merged =
      mergeModels({"b", "x"}, {model("a"), first, model("b"), later});
  EXPECT_THAT(ids(merged), ElementsAre("b", "x", "a"));
  EXPECT_EQ(merged[1].Label, "later");  // the later record of a repeated id
}

TEST(ModelPickerCatalogs, CurrentProfileFirstThenByName) {
  const struct {
    std::string provider, active;
    std::vector<std::string> want;
  } cases[] = {
      {"c", "", {"c", "a", "b"}},
      {"", "b", {"b", "a", "c"}},
      {"zz", "yy", {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    ModelPickerModel p = NewModelPickerModel(nullptr, profiles({{"b"}, {"a"}, {"c"}}, c.active),
                                             "m", c.provider, "");
    std::vector<std::string> names;
    for (const profileCatalog& cat : p.catalogs) names.push_back(cat.name);
    EXPECT_THAT(names, ElementsAreArray(c.want)) << c.provider << "/" << c.active;
  }
}

TEST(ModelPickerCatalogs, SeedsAreListedBeforeTheCatalogAndKeepTheirPlaceAfter) {
  ModelPickerModel p = NewModelPickerModel(nullptr, profiles({{"home", "def"}, {"work", "w-def"}}),
                                           "mine", "home", "");
  EXPECT_THAT(shown(p), ElementsAre("home/mine", "home/def", "work/w-def"));
  EXPECT_EQ(p.highlighted()->m().ID, "mine");
  // The same identifier as session model and profile default is listed once.
  ModelPickerModel same =
      NewModelPickerModel(nullptr, profiles({{"home", "def"}}), "def", "home", "");
  EXPECT_THAT(shown(same), ElementsAre("home/def"));

  loaded(p, "home", {model("other"), model("def")});
  EXPECT_THAT(shown(p), ElementsAre("home/mine", "home/def", "home/other", "work/w-def"));
  EXPECT_TRUE(p.rows[0].m().CapKey.empty());  // not listed: still a placeholder
  EXPECT_EQ(p.rows[1].m().CapKey, "cap-def");
  EXPECT_FALSE(p.catalogs[0].loading);
  EXPECT_TRUE(p.catalogs[1].loading);
}

TEST(ModelPickerCatalogs, AFailedOrStaleReplyKeepsTheSeeds) {
  ModelPickerModel p = NewModelPickerModel(nullptr, profiles({{"home", "def"}}), "", "home", "");
  loaded(p, "home", {}, New("boom"));
  EXPECT_TRUE(p.catalogs[0].failed);
  EXPECT_THAT(shown(p), ElementsAre("home/def"));

  ModelPickerModel q = NewModelPickerModel(nullptr, profiles({{"home", "def"}}), "", "home", "");
  const int64_t old = q.Generation;
  q.Close();
  modelCatalogLoadedMsg late;
  late.Profile = "home";
  late.Models = {model("new")};
  late.Generation = old;
  (void)q.Update(late);
  EXPECT_TRUE(q.catalogs[0].loading);
  EXPECT_THAT(shown(q), ElementsAre("home/def"));
}

TEST(ModelPickerCatalogs, WithoutAConnectionEveryCatalogFails) {
  ModelPickerModel p = NewModelPickerModel(nullptr, profiles({{"home", "def"}}), "", "home", "");
  terminalui::Msg m = run(p.listCmd(p.catalogs[0]));
  const auto* reply = m.As<modelCatalogLoadedMsg>();
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->Err.Message(), "daemon connection unavailable");
  EXPECT_EQ(reply->Generation, p.Generation);
}

// Three profiles: home (the session's), lab and work.
class ModelRanking : public ::testing::Test {
 protected:
  void SetUp() override {
    p = NewModelPickerModel(nullptr, profiles({{"work"}, {"home"}, {"lab"}}), "", "home", "");
    daemon::Model opus = model("opus-4");
    opus.CyberStatus = "supported";
    loaded(p, "home", {model("m-home"), opus});
    loaded(p, "lab", {labelled("lab-gpt", "gpt-5")});
    loaded(p, "work", {model("gpt-5"), model("gpt-5-mini")});
  }
  std::vector<std::string> query(std::string_view q) {
    p.search.SetValue(q);
    p.refilter(true);
    return shown(p);
  }
  ModelPickerModel p;
};

TEST_F(ModelRanking, QueriesOrderRowsAcrossProfiles) {
  const struct {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"",
       {"home/m-home", "home/opus-4", "home/opus-4+hs", "lab/lab-gpt", "work/gpt-5",
        "work/gpt-5-mini"}},
      // A later profile that matches better leads; its best row first.
      {"gpt-5",
       {"work/gpt-5", "work/gpt-5-mini", "lab/lab-gpt", "typed:home/gpt-5", "typed:lab/gpt-5"}},
      // The profile and the identifier together are an exact hit.
      {"work gpt-5", {"work/gpt-5", "work/gpt-5-mini"}},
      {"lab gpt", {"lab/lab-gpt"}},
      // Only the cyber-access row matches its mode's name.
      {"harbor", {"home/opus-4+hs", "typed:home/harbor", "typed:lab/harbor", "typed:work/harbor"}},
      {"opus slate", {"home/opus-4+hs"}},
      // A space never offers a typed row; an exact identifier check does.
      {"gpt 5", {"work/gpt-5", "work/gpt-5-mini", "lab/lab-gpt"}},
      {"GPT-5",
       {"work/gpt-5", "work/gpt-5-mini", "lab/lab-gpt", "typed:home/GPT-5", "typed:lab/GPT-5",
        "typed:work/GPT-5"}},
      {"zzz", {"typed:home/zzz", "typed:lab/zzz", "typed:work/zzz"}},
  };
  for (const auto& c : cases) EXPECT_THAT(query(c.query), ElementsAreArray(c.want)) << c.query;
}

// Searching keeps what it reads of each catalog between keystrokes: a
// change of name style must not leave it stale, nor a copy of the picker
// read what the original has freed.
TEST_F(ModelRanking, TheSearchFollowsTheNameStyleAndSurvivesACopy) {
  auto hitsOf = [](ModelPickerModel& m, std::string_view q, std::string_view key) {
    m.search.SetValue(q);
    m.refilter(true);
    for (const modelRow& r : m.rows) {
      if (r.profile + "/" + r.m().ID == key)
        return std::vector<size_t>(r.hits.begin(), r.hits.end());
    }
    ADD_FAILURE() << key << " not listed for " << q;
    return std::vector<size_t>();
  };
  {
    nameStyle ids(tuishared::NameStyle::IDs);
    EXPECT_THAT(hitsOf(p, "lab-g", "lab/lab-gpt"), ElementsAre(0, 1, 2, 4));  // in "lab-gpt"
  }
  nameStyle names(tuishared::NameStyle::Names);
  EXPECT_THAT(hitsOf(p, "lab-g", "lab/lab-gpt"), ElementsAre());  // not in "gpt-5"
  EXPECT_THAT(hitsOf(p, "gpt-5", "lab/lab-gpt"), ElementsAre(0, 1, 2, 4));

  ModelPickerModel copy = p;
  p.catalogs.clear();
  p.catalogs.shrink_to_fit();
  EXPECT_THAT(hitsOf(copy, "gpt-5", "lab/lab-gpt"), ElementsAre(0, 1, 2, 4));
  // Under labels the lab's model is an exact hit on its label "gpt-5".
  EXPECT_THAT(shown(copy), ElementsAre("lab/lab-gpt", "work/gpt-5", "work/gpt-5-mini",
                                       "typed:home/gpt-5", "typed:lab/gpt-5"));
}

// A keystroke turns away models whose fields lack a letter or digit of a
// word before matching them; a field that is not ASCII may still lower to
// the letter, and the profile's name is one of the fields.
TEST_F(ModelRanking, ModelsLackingAWordsLettersAreTurnedAwayOnlyWhenNoFieldCanHoldThem) {
  loaded(p, "lab", {labelled("lab-k", "\u212aelvin 2"), labelled("lab-gpt", "gpt-5")});
  const struct {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"kelvin", {"lab/lab-k", "typed:home/kelvin", "typed:lab/kelvin", "typed:work/kelvin"}},
      {"lab 2", {"lab/lab-k"}},
      {"home",
       {"home/m-home", "home/opus-4", "home/opus-4+hs", "typed:home/home", "typed:lab/home",
        "typed:work/home"}},
      {"5 q", {}},
  };
  for (const auto& c : cases) EXPECT_THAT(query(c.query), ElementsAreArray(c.want)) << c.query;
}

TEST_F(ModelRanking, TypedRowsFollowTheIdentifierLimit) {
  EXPECT_THAT(query(std::string(513, 'a')), ElementsAre());
  std::string wide;
  for (int i = 0; i < 256; ++i) wide += "\U0001F600";  // 2 units each: 512
  EXPECT_EQ(query(wide).size(), 3u);
}

TEST_F(ModelRanking, ALoadingOrFailedCatalogOffersNoCyberAccessRow) {
  daemon::Model opus = model("opus-4");
  opus.CyberStatus = "supported";
  for (const bool failed : {false, true}) {
    profileCatalog& home = p.catalogs[0];
    home.models = std::make_shared<const std::vector<daemon::Model>>(std::vector{opus});
    home.loading = !failed;
    home.failed = failed;
    EXPECT_THAT(query(""),
                ElementsAre("home/opus-4", "lab/lab-gpt", "work/gpt-5", "work/gpt-5-mini"))
        << failed;
  }
  p.catalogs[0].failed = false;
  EXPECT_EQ(query("").size(), 5u);
}

TEST_F(ModelRanking, TheHighlightStaysOnItsRowUntilTheQueryChanges) {
  press(p, "down");
  press(p, "down");
  press(p, "down");
  ASSERT_EQ(shown(p)[static_cast<size_t>(p.cursor)], "lab/lab-gpt");
  // A reply that puts rows above it keeps it highlighted.
  loaded(p, "home", {model("a"), model("b"), model("m-home"), model("opus-4")});
  EXPECT_EQ(shown(p)[static_cast<size_t>(p.cursor)], "lab/lab-gpt");
  type(p, "g");
  EXPECT_EQ(p.cursor, 0);
  EXPECT_FALSE(p.browsing);
}

}  // namespace
}  // namespace veltra::pickers
