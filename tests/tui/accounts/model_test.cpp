// The login page's update loop without a daemon: which replies apply, what a
// stale reply cancels, the walk over a sign-in's flows and form fields, and
// the end of a sign-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/errors.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/setups.hpp"

namespace veltra::accounts {
namespace {

using ::testing::ElementsAre;

// A page of no connection, loaded with these sign-in methods.
LoginModel loadedPage(std::vector<daemon::SignIn> methods) {
  LoginModel m = NewLoginModel(nullptr, "", nullptr);
  m.SetSize(100, 30);
  signInsLoadedMsg loaded;
  loaded.Loaded = true;
  loaded.Listed.Logins = std::move(methods);
  loaded.Gen = m.Generation;
  (void)m.Update(loaded);
  return m;
}

daemon::SignIn method(std::string provider, std::vector<std::string> flows,
                      std::vector<protocol::FormField> fields = {}) {
  daemon::SignIn s;
  s.Provider = std::move(provider);
  s.Label = s.Provider;
  s.Flows = std::move(flows);
  s.Fields = std::move(fields);
  return s;
}

protocol::FormField field(std::string name, std::string type, std::string def = "",
                          bool required = false) {
  protocol::FormField f;
  f.Name = std::move(name);
  f.Label = f.Name;
  f.Type = std::move(type);
  f.Default.text = std::move(def);
  f.Required = required;
  return f;
}

// The command's message, with a batch's messages in order (timers are not
// fired; their absence or presence is what counts).
std::vector<terminalui::Msg> run(const terminalui::Cmd& cmd) {
  std::vector<terminalui::Msg> out;
  if (!cmd) return out;
  terminalui::Msg msg = cmd();
  if (const auto* b = msg.As<terminalui::BatchMsg>()) {
    for (const auto& c : b->Cmds) {
      auto more = run(c);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }
  out.push_back(std::move(msg));
  return out;
}

// A page with a sign-in running under id (no connection: commands that
// need one are absent, so the page's choices show in the state).
LoginModel running(std::string id) {
  LoginModel m = loadedPage({method("acme", {"manual"})});
  m.Provider = "acme";
  m.Step = LoginStep::SignInRunning;
  m.LoginID = std::move(id);
  return m;
}

TEST(LoginRepliesTest, StaleRepliesAreDroppedOrCancelled) {
  // Without a connection a cancellation is no command; with one it is.
  LoginModel m = running("L1");
  const int64_t gen = m.Generation;
  signInStatusMsg old;
  old.ID = "L1";
  old.Gen = gen - 1;
  old.State = "complete";
  EXPECT_FALSE(m.Update(old)) << "an old generation of the current sign-in is ignored";
  EXPECT_EQ(m.LoginID, "L1");
  EXPECT_EQ(m.Status, "");

  signInStartedMsg late;
  late.ID = "L0";
  late.Gen = gen - 1;
  (void)m.Update(late);
  EXPECT_EQ(m.LoginID, "L1") << "a late start never replaces the running sign-in";
}

TEST(LoginRepliesTest, PollStatesEndOrContinueTheSignIn) {
  struct row {
    std::string state, message;
    std::string wantError;
    bool stillRunning;
  };
  const std::vector<row> rows = {
      {"waiting", "Waiting for the code.", "", true},
      {"exchanging", "", "", true},
      {"failed", "the code was wrong", "the code was wrong", false},
      {"expired", "", "the sign-in expired", false},
      {"cancelled", "", "the sign-in cancelled", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.state);
    LoginModel m = running("L1");
    signInStatusMsg st;
    st.ID = "L1";
    st.Gen = m.Generation;
    st.State = r.state;
    st.Message = r.message;
    st.ETag = "\"2\"";
    terminalui::Cmd next = m.Update(st);
    EXPECT_EQ(m.Error, r.wantError);
    EXPECT_EQ(!m.LoginID.empty(), r.stillRunning);
    EXPECT_EQ(m.LoginETag, "\"2\"");
    auto msgs = run(next);
    const bool ticks = std::any_of(msgs.begin(), msgs.end(), [](const auto& x) {
      return x.template Is<terminalui::TickMsg>();
    });
    EXPECT_EQ(ticks, r.stillRunning) << "only a sign-in in progress is polled again";
    EXPECT_EQ(m.Step, LoginStep::SignInRunning);
  }
}

TEST(LoginRepliesTest, GoneSignInStopsPolling) {
  for (int status : {404, 410}) {
    SCOPED_TRACE(status);
    LoginModel m = running("L1");
    signInStatusMsg st;
    st.ID = "L1";
    st.Gen = m.Generation;
    st.Err = Error(std::make_shared<daemon::APIError>(status, "not_found", "gone"));
    auto msgs = run(m.Update(st));
    EXPECT_TRUE(msgs.empty()) << "no poll, and no connection to cancel on";
    EXPECT_EQ(m.LoginID, "");
    EXPECT_EQ(m.SignInURL, "");
    EXPECT_FALSE(m.Error.empty());
  }
}

TEST(LoginRepliesTest, FailedStartWithAnIdIsPolledLaterAndAnUncertainOneSaysSo) {
  LoginModel m = running("");
  signInStartedMsg started;
  started.ID = "L9";
  started.Gen = m.Generation;
  started.Err = Error(
      std::make_shared<daemon::UncertainOutcomeError>(New("reply lost"), "start provider login"));
  auto msgs = run(m.Update(started));
  EXPECT_EQ(m.LoginID, "L9");
  EXPECT_EQ(m.Error, "Sign-in may have started. Check your accounts before starting another.");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0].Is<terminalui::TickMsg>());
}

TEST(LoginRepliesTest, LateSavesAfterCloseAreDropped) {
  LoginModel m = loadedPage({});
  const int64_t gen = m.Generation;
  (void)m.Close();
  EXPECT_TRUE(m.closed);
  EXPECT_NE(m.Generation, gen);
  providerSavedMsg saved;
  saved.Gen = m.Generation;  // even a current generation: the page is closed
  saved.Name = "work";
  EXPECT_FALSE(m.Update(saved));
  keyAccountSavedMsg key;
  key.Gen = m.Generation;
  (void)m.Update(key);
  EXPECT_TRUE(m.Accounts.empty());
}

TEST(LoginRepliesTest, CloseDropsTypedValuesAndTheDraftKey) {
  LoginModel m = loadedPage({});
  m.Draft.APIKey = "sk-secret";
  m.TextInput.SetValue("sk-secret");
  m.LoginValues["token"] = json::RawValue{"\"x\""};
  (void)m.Close();
  EXPECT_EQ(m.Draft.APIKey, "");
  EXPECT_EQ(m.TextInput.Value(), "");
  EXPECT_TRUE(m.LoginValues.empty());
}

TEST(LoginFlowTest, FlowsInlineAndFromTheList) {
  // Inline, "browser" is taken without a list; elsewhere the list opens on
  // the first flow.
  LoginModel inl = loadedPage({method("acme", {"manual", "browser"})});
  inl.inline_ = true;
  (void)inl.beginSignIn(inl.SignIns[0]);
  EXPECT_EQ(inl.LoginFlow, "browser");
  EXPECT_EQ(inl.Step, LoginStep::SignInRunning);

  LoginModel adv = loadedPage({method("acme", {"manual", "browser"})});
  (void)adv.beginSignIn(adv.SignIns[0]);
  EXPECT_EQ(adv.Step, LoginStep::SignInFlow);
  ASSERT_NE(adv.ChoosePicker.Highlighted(), nullptr);
  EXPECT_EQ(adv.ChoosePicker.Highlighted()->ID, "manual");
  EXPECT_EQ(adv.ChoosePicker.Highlighted()->Detail, "paste the callback URL or code yourself");
  (void)adv.Update(PickerSelectMsg{"browser"});
  EXPECT_EQ(adv.LoginFlow, "browser");
  EXPECT_EQ(adv.Step, LoginStep::SignInRunning);
  EXPECT_EQ(adv.Status, "starting sign-in…");
}

TEST(LoginFlowTest, HiddenFieldsStartAtOnceWithTheirDefaults) {
  LoginModel m = loadedPage(
      {method("acme", {"browser"}, {field("region", "hidden", "\"eu\""), field("x", "hidden")})});
  terminalui::Cmd start = m.beginSignIn(m.SignIns[0]);
  EXPECT_EQ(m.Step, LoginStep::SignInRunning);
  EXPECT_TRUE(m.LoginValues.empty()) << "the values went with the start";
  auto msgs = run(start);
  ASSERT_EQ(msgs.size(), 1u);
  const auto* started = msgs[0].As<signInStartedMsg>();
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->Err.Message(), "daemon connection unavailable");
}

TEST(LoginFlowTest, BooleanFieldHighlightsItsDefault) {
  struct row {
    std::string def, want;
  };
  for (const row& r : std::vector<row>{
           {"true", "true"}, {"false", "false"}, {"", "false"}, {"\"yes\"", "false"}}) {
    SCOPED_TRACE(r.def);
    LoginModel m = loadedPage({method("acme", {"browser"}, {field("fast", "boolean", r.def)})});
    (void)m.beginSignIn(m.SignIns[0]);
    ASSERT_EQ(m.Step, LoginStep::SignInField);
    ASSERT_NE(m.ChoosePicker.Highlighted(), nullptr);
    EXPECT_EQ(m.ChoosePicker.Highlighted()->ID, r.want);
  }
}

TEST(LoginFlowTest, TextFieldsPrefillStringDefaultsMaskSecretsAndRefuseMissingAnswers) {
  LoginModel m =
      loadedPage({method("acme", {"browser"},
                         {field("team", "text", "\"core\""), field("token", "secret", "", true)})});
  (void)m.beginSignIn(m.SignIns[0]);
  ASSERT_EQ(m.Step, LoginStep::SignInField);
  EXPECT_EQ(m.TextInput.Value(), "core");
  EXPECT_EQ(m.TextInput.Echo, terminalui::EchoMode::Normal);
  (void)m.acceptLoginField(m.TextInput.Value());
  EXPECT_EQ(m.LoginFieldIndex, 1);
  EXPECT_EQ(m.TextInput.Echo, terminalui::EchoMode::Password);
  (void)m.acceptLoginField("");
  EXPECT_EQ(m.Error, "token is required");
  EXPECT_EQ(m.LoginFieldIndex, 1) << "the field stays";
  EXPECT_EQ(m.LoginValues.at("team").text, "\"core\"");
}

TEST(LoginFlowTest, EscapeFromARunningSignInReturnsToTheList) {
  LoginModel m = running("L1");
  cellvane::KeyPressEvent esc;
  esc.Code = cellvane::KeyEscape;
  const int64_t gen = m.Generation;
  (void)m.Update(esc);
  EXPECT_EQ(m.Step, LoginStep::Choose);
  EXPECT_EQ(m.LoginID, "");
  EXPECT_NE(m.Generation, gen);
}

TEST(LoginFlowTest, EnterAfterAFailedSignInBeginsItAgain) {
  LoginModel m = running("");
  m.Error = "the code was wrong";
  cellvane::KeyPressEvent enter;
  enter.Code = cellvane::KeyEnter;
  (void)m.Update(enter);
  EXPECT_EQ(m.Step, LoginStep::SignInRunning);
  EXPECT_EQ(m.Error, "");
  EXPECT_EQ(m.Status, "starting sign-in…");
}

TEST(LoginHintTest, TheHintIsAppliedOnceAfterTheFirstLoad) {
  struct row {
    std::string hint;
    LoginStep step;
    std::string name;
    bool inlineSignIn;
    bool error;
  };
  const std::vector<row> rows = {
      {"acme", LoginStep::SignInRunning, "", true, false},  // a provider signs in in place
      {"work", LoginStep::BaseURL, "work", false, false},   // a new setup asks its endpoint
      {"-bad name", LoginStep::Choose, "", false, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.hint);
    LoginModel m = NewLoginModel(nullptr, r.hint, nullptr);
    signInsLoadedMsg loaded;
    loaded.Loaded = true;
    loaded.Listed.Logins = {method("acme", {"browser"})};
    loaded.Gen = m.Generation;
    (void)m.Update(loaded);
    EXPECT_EQ(m.Hint, "");
    EXPECT_EQ(m.Step, r.step);
    EXPECT_EQ(m.Name, r.name);
    EXPECT_EQ(m.inline_, r.inlineSignIn);
    EXPECT_EQ(!m.Error.empty(), r.error) << m.Error;
    // A second load does not apply it again.
    const LoginStep step = m.Step;
    loaded.Gen = m.Generation;
    (void)m.Update(loaded);
    EXPECT_EQ(m.Step, step);
  }
}

cellvane::KeyPressEvent named(std::string_view name) {
  cellvane::KeyPressEvent k;
  if (name == "enter") k.Code = cellvane::KeyEnter;
  if (name == "esc") k.Code = cellvane::KeyEscape;
  if (name.starts_with("ctrl+")) {
    k.Mod = cellvane::ModCtrl;
    k.Code = static_cast<int32_t>(name.back());
  }
  return k;
}

TEST(LoginTermsTest, TermsWaitForTheAnswerBeforeTheSignInBegins) {
  daemon::SignIn withTerms = method("acme", {"browser"});
  withTerms.Terms = daemon::Terms{"t1", "about", "Read this", {"You agree."}};
  for (bool proceed : {true, false}) {
    SCOPED_TRACE(proceed);
    LoginModel m = loadedPage({withTerms});
    m.inline_ = true;
    (void)m.startSignIn(m.SignIns[0]);
    ASSERT_TRUE(m.terms);
    EXPECT_EQ(m.terms->proceed, "sign in anyway");
    EXPECT_EQ(m.Step, LoginStep::Choose) << "nothing starts behind the box";
    (void)m.Update(named("down"));
    EXPECT_TRUE(m.terms) << "other keys are ignored";
    (void)m.Update(named(proceed ? "enter" : "esc"));
    EXPECT_FALSE(m.terms);
    EXPECT_EQ(m.termsLogin.Provider, "");
    EXPECT_EQ(m.Step, proceed ? LoginStep::SignInRunning : LoginStep::Choose);
    EXPECT_EQ(m.inline_, proceed);
  }
}

TEST(LoginAdvancedTest, RemovalKeysRespectTheDaemonsEnvironment) {
  daemon::Account env;
  env.ID = "e1";
  env.Provider = "openai";
  env.Label = "from env";
  env.Kind = "key";
  env.Source = "env";
  daemon::Account mine = env;
  mine.ID = "k1";
  mine.Label = "mine";
  mine.Source = "";
  LoginModel m = loadedPage({});
  m.Accounts = {env, mine};
  m.advanced = true;
  (void)m.backToChoose();
  ASSERT_EQ(m.Step, LoginStep::Advanced);
  m.ChoosePicker.view.refilter("account:0");
  (void)m.Update(named("ctrl+d"));
  EXPECT_EQ(m.Status, "environment accounts are read-only and cannot be removed");
  EXPECT_EQ(m.Step, LoginStep::Advanced);
  m.ChoosePicker.view.refilter("account:1");
  (void)m.Update(named("ctrl+x"));
  EXPECT_EQ(m.Step, LoginStep::ConfirmRemoval);
  EXPECT_EQ(m.Removing.ID, "k1");
  (void)m.Update(named("esc"));
  EXPECT_EQ(m.Step, LoginStep::Advanced) << "dismissed, back to the list";
  EXPECT_FALSE(m.confirm.Asking());
}

TEST(LoginAdvancedTest, AnAccountPicksTheProfileItSignsInFor) {
  daemon::Account a;
  a.ID = "a1";
  a.Provider = "claude";
  a.Label = "work";
  LoginModel m = loadedPage({});
  m.Accounts = {a};
  config::Settings p;
  p.Extension = "claude";
  p.AccountID = "a1";
  config::Settings plain;
  plain.Extension = "claude";
  config::Settings codex;
  codex.Extension = "codex";
  m.Profiles.Providers = {{"zed", p}, {"alpha", plain}, {"other", codex}};
  (void)m.chooseAccount(a);
  ASSERT_EQ(m.Step, LoginStep::ProfileForAccount);
  std::vector<std::string> ids;
  for (const auto& item : m.ChoosePicker.items) ids.push_back(item.ID);
  EXPECT_THAT(ids, ElementsAre("profile:alpha", "profile:zed", "new"));
  EXPECT_EQ(m.ChoosePicker.Highlighted()->ID, "profile:alpha");
  (void)m.Update(PickerSelectMsg{"profile:zed"});
  EXPECT_EQ(m.Name, "zed");
  EXPECT_EQ(m.Step, LoginStep::Busy);

  daemon::Account tool = a;
  tool.Kind = "service";
  LoginModel t = loadedPage({});
  (void)t.chooseAccount(tool);
  EXPECT_EQ(t.Status, "work is ready for use with tools; ctrl+x removes it");
  EXPECT_EQ(t.Step, LoginStep::Choose);
}

TEST(LoginSetupTest, ChangingTheEndpointDropsTheKeyAndBadModelIDsAreRefused) {
  LoginModel m = loadedPage({});
  m.Step = LoginStep::BaseURL;
  m.Draft.BaseURL = "https://one.example/v1";
  m.Draft.APIKey = "sk-one";
  m.Draft.HasKey = true;
  m.TextInput.SetValue("");  // blank keeps the endpoint, and its key
  (void)m.Update(named("enter"));
  EXPECT_EQ(m.Step, LoginStep::APIKey);
  EXPECT_EQ(m.Draft.APIKey, "sk-one");
  m.Step = LoginStep::BaseURL;
  m.TextInput.SetValue("https://two.example/v1");
  (void)m.Update(named("enter"));
  EXPECT_EQ(m.Draft.BaseURL, "https://two.example/v1");
  EXPECT_EQ(m.Draft.APIKey, "");
  EXPECT_FALSE(m.Draft.HasKey);

  m.Step = LoginStep::ManualModel;
  for (std::string bad : {std::string(), std::string(513, 'm')}) {
    m.TextInput.SetValue(bad);
    (void)m.Update(named("enter"));
    EXPECT_EQ(m.Step, LoginStep::ManualModel) << bad;
    EXPECT_FALSE(m.Error.empty()) << bad;
  }
}

TEST(LoginSetupTest, AKeyProviderIsNamedThenAskedForItsEndpoint) {
  LoginModel m = loadedPage({method("acme", {"browser"})});
  (void)m.Update(PickerSelectMsg{"keys"});
  ASSERT_EQ(m.Step, LoginStep::KeyProviders);
  EXPECT_EQ(m.ChoosePicker.items.size(), customProviders().size());
  (void)m.Update(PickerSelectMsg{"add-openrouter"});
  ASSERT_EQ(m.Step, LoginStep::ProviderName);
  EXPECT_EQ(m.TextInput.Placeholder, "openrouter");
  EXPECT_EQ(m.question().back(), "or name acme to sign in instead of using an api key");
  (void)m.Update(named("enter"));  // blank takes the offered name
  EXPECT_EQ(m.Name, "openrouter");
  ASSERT_EQ(m.Step, LoginStep::BaseURL);
  EXPECT_EQ(m.TextInput.Value(), "https://openrouter.ai/api/v1");
  EXPECT_EQ(m.Draft.Protocol, "chat_completions");

  // Naming a provider one signs in to starts that sign-in instead.
  LoginModel s = loadedPage({method("acme", {"browser"})});
  (void)s.Update(PickerSelectMsg{"keys"});
  (void)s.Update(PickerSelectMsg{"add-mistral"});
  s.TextInput.SetValue("acme");
  (void)s.Update(named("enter"));
  EXPECT_EQ(s.Step, LoginStep::SignInRunning);
  EXPECT_EQ(s.Provider, "acme");

  // A provider with application default credentials asks for its project.
  LoginModel v = loadedPage({});
  (void)v.Update(PickerSelectMsg{"keys"});
  (void)v.Update(PickerSelectMsg{"add-vertex"});
  (void)v.Update(named("enter"));
  EXPECT_EQ(v.Step, LoginStep::Project);
}

// The page's own rule and the profile's both hold before a key is sent.
TEST(APIKeyRuleTest, RefusesControlsAndEveryWhiteSpace) {
  const std::vector<std::string> refused = {
      "",         " ",        "a b",     "a\tb", "a\x7f", "a\x1b", std::string("a\0b", 3),
      "a\u00a0b", "a\u2028b", "a\u3000b"};
  for (const std::string& bad : refused) {
    EXPECT_FALSE(detail::acceptableKey(bad)) << bad;
  }
  for (std::string good : {"sk-abc123", "sk_ÄÖ-üñî", "AKIA/+=xyz"}) {
    EXPECT_TRUE(detail::acceptableKey(good)) << good;
  }
}

}  // namespace
}  // namespace veltra::accounts
