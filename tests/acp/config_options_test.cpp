// A session's configuration options: what each setting offers from the
// session's settings, the check of a chosen value, its local application,
// the request's parameters and the texts sent to the editor.
#include "acp/detail/config_options.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "acp/detail/rpc.hpp"

namespace veltra::acp::detail {
namespace {

// The settings most tests start from. Efforts and Windows are keyed by the full model key, and
// only work/m1 has entries. Effort, Window and Strategy stay unset, which is offered as "default",
// "0" and "auto".
ACPSettings base() {
  ACPSettings s;
  s.Models = {"work/m1", "work/m2"};
  s.Model = "work/m1";
  s.Efforts["work/m1"] = {"low", "high"};
  s.Windows["work/m1"] = {50000, 100000};
  return s;
}

// Returns a copy, because the list from configOptions ends with the loop. An empty result means
// that the setting is not offered at all.
std::optional<option> offered(const ACPSettings& s, std::string_view id) {
  for (option& o : configOptions(s)) {
    if (o.id == id) return o;
  }
  return std::nullopt;
}

// Puts an option on one line so that a case can state the whole offer, for example "default:
// default=Default low=low": the current value, then the choices in order.
std::string joined(const std::optional<option>& o) {
  if (!o) return "(not offered)";
  std::string out = o->currentValue + ":";
  for (const choice& c : o->options) out += " " + c.value + "=" + c.name;
  return out;
}

TEST(ConfigOptionsTest, OffersFollowTheSettings) {
  struct Case {
    std::string name;
    std::function<void(ACPSettings&)> change;
    std::string id;
    std::string want;  // current value, then value=name of each choice
  };
  // The rule behind most cases is that the current value is among the choices. One that is not
  // listed, such as old/m0 or the effort "max", is added at the end. An empty or "inherit" effort
  // counts as "default". With no models the model setting is dropped, even though one is still
  // set.
  const std::vector<Case> cases = {
      {"models", [](ACPSettings&) {}, "model", "work/m1: work/m1=work/m1 work/m2=work/m2"},
      {"a model outside the catalog", [](ACPSettings& s) { s.Model = "old/m0"; }, "model",
       "old/m0: work/m1=work/m1 work/m2=work/m2 old/m0=old/m0"},
      {"no models", [](ACPSettings& s) { s.Models.clear(); }, "model", "(not offered)"},
      {"effort inherited", [](ACPSettings& s) { s.Effort = "inherit"; }, "effort",
       "default: default=Default low=low high=high"},
      {"effort empty", [](ACPSettings&) {}, "effort", "default: default=Default low=low high=high"},
      {"effort outside the levels", [](ACPSettings& s) { s.Effort = "max"; }, "effort",
       "max: default=Default low=low high=high max=max"},
      {"effort levels with an empty one and a repeat",
       [](ACPSettings& s) {
         // The empty level and the second "low" are left out, and so is "default", which already
         // stands first as a fixed choice.
         s.Efforts["work/m1"] = {"", "low", "low", "default"};
       },
       "effort", "default: default=Default low=low"},
      {"window beside the sizes", [](ACPSettings& s) { s.Window = 500000; }, "contextWindow",
       "500000: 0=Automatic 50000=50k 100000=100k 500000=500k"},
      {"window among the sizes", [](ACPSettings& s) { s.Window = 50000; }, "contextWindow",
       "50000: 0=Automatic 50000=50k 100000=100k"},
      {"no sizes, no window", [](ACPSettings& s) { s.Windows.clear(); }, "contextWindow",
       "(not offered)"},
      {"a window without sizes",
       [](ACPSettings& s) {
         // A window that is set keeps the setting on offer even without sizes, so that it can be
         // shown and put back to automatic. 123456 is no round number of thousands and is its own
         // label.
         s.Windows.clear();
         s.Window = 123456;
       },
       "contextWindow", "123456: 0=Automatic 123456=123456"},
      {"labels of a million",
       [](ACPSettings& s) {
         // Sizes of zero or less are left out. The current 950000 is labelled 1M, the same as
         // 1000000, so labels need not be unique and it is the value that tells two choices apart.
         s.Windows["work/m1"] = {1000000, 2000000, 0, -5};
         s.Window = 950000;
       },
       "contextWindow", "950000: 0=Automatic 1000000=1M 2000000=2M 950000=1M"},
      {"strategies, none chosen",
       [](ACPSettings& s) {
         // Strategy is still empty here, which is shown as "auto".
         s.Strategies = {"a", "b"};
       },
       "compactionStrategy", "auto: auto=Automatic a=a b=b"},
      {"a chosen strategy no longer listed",
       [](ACPSettings& s) {
         // The list is cleaned first, leaving one "a", and then the chosen strategy is added
         // because it is missing from it.
         s.Strategies = {"a", "", "a"};
         s.Strategy = "gone";
       },
       "compactionStrategy", "gone: auto=Automatic a=a gone=gone"},
  };
  for (const Case& c : cases) {
    // A new copy for each case, so one change does not carry over into the next.
    ACPSettings s = base();
    c.change(s);
    EXPECT_EQ(joined(offered(s, c.id)), c.want) << c.name;
  }
}

TEST(ConfigOptionsTest, OptionsComeInTheirFixedOrder) {
  std::vector<std::string> ids;
  for (const option& o : configOptions(base())) ids.push_back(o.id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"model", "effort", "contextWindow", "compactionStrategy"}));
  // Default settings hold no models and no sizes, so those two options drop out. Effort and
  // strategy stay because each has a fixed first choice, "default" and "auto".
  ACPSettings none;
  ids.clear();
  for (const option& o : configOptions(none)) ids.push_back(o.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"effort", "compactionStrategy"}));
  EXPECT_EQ(settingFor("unknown"), nullptr);
  EXPECT_EQ(settingFor("Model"), nullptr) << "ids match exactly";
}

TEST(ConfigOptionsTest, ChosenValuesAreCheckedAgainstTheOffer) {
  struct Case {
    std::string name;
    std::function<void(ACPSettings&)> change;
    std::string id;
    std::string value;
    std::string want;  // "unchanged", "change" or the error's text
  };
  // A value is compared with what is shown as current, not with the raw field: "default" over
  // "inherit" and "0" over an unset window are both unchanged. A value outside the offer is an
  // error, and so is the current model once there are no models to offer.
  const std::vector<Case> cases = {
      {"current model", [](ACPSettings&) {}, "model", "work/m1", "unchanged"},
      {"another model", [](ACPSettings&) {}, "model", "work/m2", "change"},
      {"no models", [](ACPSettings& s) { s.Models.clear(); }, "model", "work/m1",
       "Choose an offered value"},
      {"default over an inherited effort", [](ACPSettings& s) { s.Effort = "inherit"; }, "effort",
       "default", "unchanged"},
      {"default over a chosen effort", [](ACPSettings& s) { s.Effort = "low"; }, "effort",
       "default", "change"},
      {"an effort not offered", [](ACPSettings&) {}, "effort", "max", "Choose an offered value"},
      {"automatic window when automatic", [](ACPSettings&) {}, "contextWindow", "0", "unchanged"},
      {"a listed size", [](ACPSettings&) {}, "contextWindow", "100000", "change"},
      {"a size not listed", [](ACPSettings&) {}, "contextWindow", "70000",
       "Choose an offered value"},
      {"automatic strategy when automatic", [](ACPSettings&) {}, "compactionStrategy", "auto",
       "unchanged"},
  };
  for (const Case& c : cases) {
    ACPSettings s = base();
    c.change(s);
    const setting* target = settingFor(c.id);
    ASSERT_NE(target, nullptr) << c.name;
    // The result holds either an error or a change, so the unchanged flag is read only after ok().
    auto change = offeredChange(*target, s, c.value);
    std::string got =
        change.ok() ? (change->unchanged ? "unchanged" : "change") : change.error().Message();
    EXPECT_EQ(got, c.want) << c.name;
    if (!change.ok()) {
      const auto* rpc = As<rpcError>(change.error());
      ASSERT_NE(rpc, nullptr);
      // -32602 is JSON-RPC's code for invalid parameters. The values in Data are JSON text, so the
      // expected reason keeps its quotes.
      EXPECT_EQ(rpc->Code, -32602);
      EXPECT_EQ(rpc->Data.at("reason"), R"("invalid_params")");
    }
  }
}

TEST(ConfigOptionsTest, AppliedPutsTheValueInPlace) {
  ACPSettings s = base();
  // The window and the strategy start with values, so that clearing them can be seen.
  s.Window = 100000;
  s.Strategy = "a";
  // The result is a changed copy and s stays as it was; the lines below count on that, as the one
  // for "x" still finds 100000.
  EXPECT_EQ(settingFor("model")->applied(s, "work/m2").Model, "work/m2");
  EXPECT_EQ(settingFor("effort")->applied(s, "default").Effort, "default");
  EXPECT_EQ(settingFor("contextWindow")->applied(s, "0").Window, std::nullopt);
  EXPECT_EQ(settingFor("contextWindow")->applied(s, "50000").Window, 50000);
  EXPECT_EQ(settingFor("contextWindow")->applied(s, "x").Window, 100000) << "left as it was";
  EXPECT_EQ(settingFor("compactionStrategy")->applied(s, "auto").Strategy, "");
  EXPECT_EQ(settingFor("compactionStrategy")->applied(s, "b").Strategy, "b");
  // Changing the model or the window invalidates the window, while effort and strategy leave it
  // alone.
  EXPECT_TRUE(settingFor("model")->invalidatesWindow());
  EXPECT_TRUE(settingFor("contextWindow")->invalidatesWindow());
  EXPECT_FALSE(settingFor("effort")->invalidatesWindow());
  EXPECT_FALSE(settingFor("compactionStrategy")->invalidatesWindow());
}

TEST(ConfigOptionsTest, AFailedReadKeepsTheOldSettingsWithTheValueApplied) {
  // The fresh settings already have the written effort, so their note is what shows which of the
  // two sets was returned.
  ACPSettings current = base();
  ACPSettings fresh = base();
  fresh.Effort = "high";
  fresh.Notes = {"read again"};
  finishedSettings read =
      settingsAfterWrite(*settingFor("effort"), "s1", "high", current, Result<ACPSettings>(fresh));
  EXPECT_EQ(read.settings.Notes, fresh.Notes);
  EXPECT_EQ(read.diagnostic, "");
  // The write itself succeeded and only the read after it failed. The old settings are kept with
  // "high" applied, so the editor does not see the former value again, and the diagnostic names
  // the session, the setting and the cause.
  finishedSettings kept = settingsAfterWrite(*settingFor("effort"), "s1", "high", current,
                                             Result<ACPSettings>(veltra::New("daemon gone")));
  EXPECT_EQ(kept.settings.Effort, "high");
  EXPECT_TRUE(kept.settings.Notes.empty());
  EXPECT_EQ(kept.diagnostic, "session s1: kept the previous selectors after effort: daemon gone");
  EXPECT_EQ(offered(kept.settings, "effort")->currentValue, "high");
}

TEST(ConfigOptionsTest, RequestParametersNeedAConfigIdAndAStringValue) {
  struct Case {
    std::string params;
    bool v2;
    std::string want;  // "sessionId|configId|value" or the error's text
  };
  const std::string refused = "A config id and a string value are required";
  // Keys match whatever their case, but a value has to be a string that is not empty: the number
  // 50000, null and "" are all refused. With v2 set, "type" must also be exactly "id", so "ID" or
  // no type fails. Without v2 the type is not looked at, and even 5 passes.
  const std::vector<Case> cases = {
      {R"({"sessionId":"s1","configId":"effort","value":"high"})", false, "s1|effort|high"},
      {R"({"SESSIONID":"s1","configid":"effort","Value":"high"})", false, "s1|effort|high"},
      {R"({"sessionId":"s1","configId":"contextWindow","value":50000})", false, refused},
      {R"({"sessionId":"s1","configId":"effort","value":""})", false, refused},
      {R"({"sessionId":"s1","configId":"effort"})", false, refused},
      {R"({"sessionId":"s1","configId":"effort","value":null})", false, refused},
      {R"({"sessionId":1,"configId":"effort","value":"high"})", false, refused},
      {R"({"sessionId":"s1","configId":"effort","value":"high"})", true, refused},
      {R"({"sessionId":"s1","configId":"effort","type":"ID","value":"high"})", true, refused},
      {R"({"sessionId":"s1","configId":"effort","type":"id","value":"high"})", true,
       "s1|effort|high"},
      {R"({"sessionId":"s1","configId":"effort","type":5,"value":"high"})", false,
       "s1|effort|high"},
      {R"([])", false, refused},
  };
  for (const Case& c : cases) {
    auto doc = json::Parse(c.params);
    ASSERT_TRUE(doc.ok()) << c.params;
    auto got = decodeConfigRequest(doc->Root(), c.v2);
    EXPECT_EQ(
        got.ok() ? got->sessionId + "|" + got->configId + "|" + got->value : got.error().Message(),
        c.want)
        << c.params << (c.v2 ? " v2" : "");
  }
  // A request with no parameters at all is refused like an incomplete one, without a crash on the
  // empty optional.
  EXPECT_FALSE(decodeConfigRequest(std::nullopt, false).ok());
}

TEST(ConfigOptionsTest, OptionsAreSentInTheirShape) {
  // Without models just two options remain, which keeps the expected text short. No levels are
  // known either, so "low" is listed after "default" only because it is the current effort.
  ACPSettings s;
  s.Effort = "low";
  const std::vector<option> options = configOptions(s);
  // Compared as text, so the order of the keys is part of what is checked.
  const std::string list =
      R"([{"id":"effort","name":"Reasoning effort","category":"thought_level","type":"select",)"
      R"("currentValue":"low","options":[{"value":"default","name":"Default"},)"
      R"({"value":"low","name":"low"}]},)"
      R"({"id":"compactionStrategy","name":"Compaction strategy","category":"model_config",)"
      R"("type":"select","currentValue":"auto","options":[{"value":"auto","name":"Automatic"}]}])";
  EXPECT_EQ(encodeOptions(options), list);
  // The three messages wrap the same encoded list: the update puts its kind before it, the plain
  // result holds nothing else, and the result for a new session adds the session's id after it.
  EXPECT_EQ(configOptionsUpdate(options),
            R"({"sessionUpdate":"config_option_update","configOptions":)" + list + "}");
  EXPECT_EQ(configOptionsResult(options), R"({"configOptions":)" + list + "}");
  EXPECT_EQ(newSessionResult(options, "s1"),
            R"({"configOptions":)" + list + R"(,"sessionId":"s1"})");
}

}  // namespace
}  // namespace veltra::acp::detail
