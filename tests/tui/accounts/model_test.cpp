// The login page's update loop without a daemon: which replies apply, what a
// stale reply cancels, the walk over a sign-in's flows and form fields, and
// the end of a sign-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/errors.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/probe.hpp"
#include "tui/accounts/detail/setups.hpp"

namespace veltra::accounts {
namespace {

using detail::recordOf;

using ::testing::ElementsAre;

// A page of no connection, loaded with these sign-in methods.
LoginModel loadedPage(std::vector<daemon::SignIn> methods) {
  // With no connection behind the page, the commands it returns can be run in a test without
  // reaching a daemon. The load below goes through Update like a real reply instead of writing to
  // the record, so the page ends in the state it takes after loading.
  LoginModel m = NewLoginModel(nullptr, "", nullptr);
  m.SetSize(100, 30);
  signInsLoadedMsg loaded;
  loaded.Loaded = true;
  loaded.Listed.Logins = std::move(methods);
  // Replies are matched to the page by generation, so the number is read from the page just before
  // it is sent. A fixed number here would tie each test to how often construction and sizing move
  // the count.
  loaded.Gen = recordOf(m).Generation;
  (void)m.Update(loaded);
  return m;
}

// The label repeats the provider, so texts the page builds from either one show the same word, as
// in the "or name acme to sign in" check further down.
daemon::SignIn method(std::string provider, std::vector<std::string> flows,
                      std::vector<protocol::FormField> fields = {}) {
  daemon::SignIn s;
  s.Provider = std::move(provider);
  s.Label = s.Provider;
  s.Flows = std::move(flows);
  s.Fields = std::move(fields);
  return s;
}

// The default is JSON text, not a plain value. A string default carries its own quotes, as in
// "\"eu\"", while a boolean one is the bare word true or false. The label repeats the name, which
// is why the error for a missing token reads "token is required".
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
  // An absent command yields an empty list, so a test can pass the result of Update straight in
  // and take "no messages" to mean "nothing to do".
  std::vector<terminalui::Msg> out;
  if (!cmd) return out;
  terminalui::Msg msg = cmd();
  // Batches are unpacked by recursion, so nested ones come out flat and in order: a batch of A and
  // a batch of B and C gives A, B, C. An absent command inside a batch adds nothing, through the
  // same check above.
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
  // The state is written directly, so no start reply has to be played first. The provider must be
  // the one loaded method, because a test below begins the same sign-in again from this state. The
  // caller may leave out the id to stand at the point where the start was sent but not yet
  // answered.
  LoginModel m = loadedPage({method("acme", {"manual"})});
  recordOf(m).Provider = "acme";
  recordOf(m).Step = LoginStep::SignInRunning;
  recordOf(m).LoginID = std::move(id);
  return m;
}

TEST(LoginRepliesTest, StaleRepliesAreDroppedOrCancelled) {
  // Without a connection a cancellation is no command; with one it is.
  LoginModel m = running("L1");
  const int64_t gen = recordOf(m).Generation;
  signInStatusMsg old;
  // The id matches the running sign-in, so the generation alone decides that this reply is
  // dropped. With another id the check would pass even if generations were ignored.
  old.ID = "L1";
  old.Gen = gen - 1;
  old.State = "complete";
  EXPECT_FALSE(m.Update(old)) << "an old generation of the current sign-in is ignored";
  EXPECT_EQ(recordOf(m).LoginID, "L1");
  EXPECT_EQ(recordOf(m).Status, "");

  // This start differs in both id and generation. Its command is thrown away because a
  // cancellation needs a connection; what counts is that L1 stays in charge of the page.
  signInStartedMsg late;
  late.ID = "L0";
  late.Gen = gen - 1;
  (void)m.Update(late);
  EXPECT_EQ(recordOf(m).LoginID, "L1") << "a late start never replaces the running sign-in";
}

TEST(LoginRepliesTest, PollStatesEndOrContinueTheSignIn) {
  // A message from the daemon becomes the error as it stands. Without one the page builds the text
  // from the state, so "expired" turns into "the sign-in expired". A message that comes with a
  // state in progress, as in the first row, is not an error.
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
    // Each row needs a fresh page: a state that ends the sign-in clears the id, and the next row's
    // reply for L1 would then no longer match.
    LoginModel m = running("L1");
    signInStatusMsg st;
    st.ID = "L1";
    st.Gen = recordOf(m).Generation;
    st.State = r.state;
    st.Message = r.message;
    // The tag keeps the quotes that belong to an HTTP entity tag. It is stored in every row, even
    // for a reply that ends the sign-in.
    st.ETag = "\"2\"";
    terminalui::Cmd next = m.Update(st);
    EXPECT_EQ(recordOf(m).Error, r.wantError);
    EXPECT_EQ(!recordOf(m).LoginID.empty(), r.stillRunning);
    EXPECT_EQ(recordOf(m).LoginETag, "\"2\"");
    auto msgs = run(next);
    // A tick among the messages is the sign that another poll is planned. Looking for it anywhere
    // in the list keeps the test independent of what else is batched with it.
    const bool ticks = std::any_of(msgs.begin(), msgs.end(), [](const auto& x) {
      return x.template Is<terminalui::TickMsg>();
    });
    EXPECT_EQ(ticks, r.stillRunning) << "only a sign-in in progress is polled again";
    // A failed sign-in does not leave its step. The page stays there with the error showing, and
    // enter can then begin the sign-in again.
    EXPECT_EQ(recordOf(m).Step, LoginStep::SignInRunning);
  }
}

// Both statuses mean that the daemon no longer knows the sign-in, so asking again is pointless:
// the id is forgotten, no tick follows, and the user gets an error text.
TEST(LoginRepliesTest, GoneSignInStopsPolling) {
  for (int status : {404, 410}) {
    SCOPED_TRACE(status);
    LoginModel m = running("L1");
    signInStatusMsg st;
    st.ID = "L1";
    st.Gen = recordOf(m).Generation;
    // The failure arrives in Err while State stays unset, so the status code inside the API error
    // has to end the sign-in here, not a state text as in the table above.
    st.Err = Error(std::make_shared<daemon::APIError>(status, "not_found", "gone"));
    auto msgs = run(m.Update(st));
    EXPECT_TRUE(msgs.empty()) << "no poll, and no connection to cancel on";
    EXPECT_EQ(recordOf(m).LoginID, "");
    EXPECT_EQ(recordOf(m).SignInURL, "");
    EXPECT_FALSE(recordOf(m).Error.empty());
  }
}

// A reply can carry an id and an error together. The id is kept despite the error, since polling
// it is the way to learn what became of the sign-in.
TEST(LoginRepliesTest, FailedStartWithAnIdIsPolledLaterAndAnUncertainOneSaysSo) {
  LoginModel m = running("");
  signInStartedMsg started;
  started.ID = "L9";
  started.Gen = recordOf(m).Generation;
  // This error type says that the request may have taken effect although its reply was lost. The
  // page answers it with its own warning instead of the inner text "reply lost", because a blind
  // retry could start a second sign-in.
  started.Err = Error(
      std::make_shared<daemon::UncertainOutcomeError>(New("reply lost"), "start provider login"));
  auto msgs = run(m.Update(started));
  EXPECT_EQ(recordOf(m).LoginID, "L9");
  EXPECT_EQ(recordOf(m).Error,
            "Sign-in may have started. Check your accounts before starting another.");
  // One tick and nothing else: the poll is put off to a later moment, not sent at once.
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0].Is<terminalui::TickMsg>());
}

TEST(LoginRepliesTest, LateSavesAfterCloseAreDropped) {
  LoginModel m = loadedPage({});
  const int64_t gen = recordOf(m).Generation;
  (void)m.Close();
  EXPECT_TRUE(recordOf(m).closed);
  // Close moves the generation on by itself, so replies asked for before it are already stale. The
  // messages below copy the new number on purpose, which leaves the closed flag as the one thing
  // that can refuse them.
  EXPECT_NE(recordOf(m).Generation, gen);
  providerSavedMsg saved;
  saved.Gen = recordOf(m).Generation;  // even a current generation: the page is closed
  saved.Name = "work";
  EXPECT_FALSE(m.Update(saved));
  keyAccountSavedMsg key;
  key.Gen = recordOf(m).Generation;
  (void)m.Update(key);
  EXPECT_TRUE(recordOf(m).Accounts.empty());
}

TEST(LoginRepliesTest, CloseDropsTypedValuesAndTheDraftKey) {
  LoginModel m = loadedPage({});
  // Typed secrets can sit in three places: the draft, the text input and the answers of a sign-in
  // form. Close has to empty each of them, so a new field that holds typed text needs a check here
  // as well.
  recordOf(m).Draft.APIKey = "sk-secret";
  recordOf(m).TextInput.SetValue("sk-secret");
  // Form answers are kept as raw JSON, so the string x is stored with its quotes.
  recordOf(m).LoginValues["token"] = json::RawValue{"\"x\""};
  (void)m.Close();
  EXPECT_EQ(recordOf(m).Draft.APIKey, "");
  EXPECT_EQ(recordOf(m).TextInput.Value(), "");
  EXPECT_TRUE(recordOf(m).LoginValues.empty());
}

TEST(LoginFlowTest, FlowsInlineAndFromTheList) {
  // Inline, "browser" is taken without a list; elsewhere the list opens on
  // the first flow.
  LoginModel inl = loadedPage({method("acme", {"manual", "browser"})});
  // A loaded page is not inline by itself; the flag is set by hand before the sign-in begins,
  // because beginSignIn reads it to choose between the list and the direct way.
  recordOf(inl).inline_ = true;
  (void)recordOf(inl).beginSignIn(recordOf(inl).SignIns[0]);
  // "browser" stands second in the method's flows, so this shows that it is picked by name and not
  // by position.
  EXPECT_EQ(recordOf(inl).LoginFlow, "browser");
  EXPECT_EQ(recordOf(inl).Step, LoginStep::SignInRunning);

  LoginModel adv = loadedPage({method("acme", {"manual", "browser"})});
  (void)recordOf(adv).beginSignIn(recordOf(adv).SignIns[0]);
  EXPECT_EQ(recordOf(adv).Step, LoginStep::SignInFlow);
  // The highlight is a pointer that may be null, so the test stops here before the next lines read
  // through it.
  ASSERT_NE(recordOf(adv).ChoosePicker.Highlighted(), nullptr);
  EXPECT_EQ(recordOf(adv).ChoosePicker.Highlighted()->ID, "manual");
  EXPECT_EQ(recordOf(adv).ChoosePicker.Highlighted()->Detail,
            "paste the callback URL or code yourself");
  (void)adv.Update(PickerSelectMsg{"browser"});
  // The row's id is the flow's own name, so the id in the selection message is stored as the flow.
  // With no form fields to ask for, the sign-in starts in the same step.
  EXPECT_EQ(recordOf(adv).LoginFlow, "browser");
  EXPECT_EQ(recordOf(adv).Step, LoginStep::SignInRunning);
  // The ellipsis is a single character, not three dots, and the texts are compared exactly.
  EXPECT_EQ(recordOf(adv).Status, "starting sign-in…");
}

TEST(LoginFlowTest, HiddenFieldsStartAtOnceWithTheirDefaults) {
  LoginModel m = loadedPage(
      {method("acme", {"browser"}, {field("region", "hidden", "\"eu\""), field("x", "hidden")})});
  // Neither hidden field is put to the user. That holds for "x" too, which has no default: a
  // hidden field without a value does not stop the start.
  terminalui::Cmd start = recordOf(m).beginSignIn(recordOf(m).SignIns[0]);
  EXPECT_EQ(recordOf(m).Step, LoginStep::SignInRunning);
  EXPECT_TRUE(recordOf(m).LoginValues.empty()) << "the values went with the start";
  auto msgs = run(start);
  ASSERT_EQ(msgs.size(), 1u);
  const auto* started = msgs[0].As<signInStartedMsg>();
  ASSERT_NE(started, nullptr);
  // A start without a connection is still a command and answers with an error in its reply, unlike
  // a cancellation, which is then no command at all. The page thus hears of the failure the same
  // way as of one from the daemon.
  EXPECT_EQ(started->Err.Message(), "daemon connection unavailable");
}

TEST(LoginFlowTest, BooleanFieldHighlightsItsDefault) {
  // Only the bare JSON word true highlights "true". An absent default, and one of the wrong type
  // such as the string "yes", fall back to "false", so a malformed default never turns an option
  // on.
  struct row {
    std::string def, want;
  };
  for (const row& r : std::vector<row>{
           {"true", "true"}, {"false", "false"}, {"", "false"}, {"\"yes\"", "false"}}) {
    SCOPED_TRACE(r.def);
    LoginModel m = loadedPage({method("acme", {"browser"}, {field("fast", "boolean", r.def)})});
    (void)recordOf(m).beginSignIn(recordOf(m).SignIns[0]);
    // A boolean field is answered from a two-way list and not from the text input, so its default
    // shows up as the highlighted row.
    ASSERT_EQ(recordOf(m).Step, LoginStep::SignInField);
    ASSERT_NE(recordOf(m).ChoosePicker.Highlighted(), nullptr);
    EXPECT_EQ(recordOf(m).ChoosePicker.Highlighted()->ID, r.want);
  }
}

TEST(LoginFlowTest, TextFieldsPrefillStringDefaultsMaskSecretsAndRefuseMissingAnswers) {
  LoginModel m =
      loadedPage({method("acme", {"browser"},
                         {field("team", "text", "\"core\""), field("token", "secret", "", true)})});
  (void)recordOf(m).beginSignIn(recordOf(m).SignIns[0]);
  ASSERT_EQ(recordOf(m).Step, LoginStep::SignInField);
  // The default is the JSON string "core" with quotes, but the input shows it decoded. Accepting
  // it encodes it again, as the last check of this test shows.
  EXPECT_EQ(recordOf(m).TextInput.Value(), "core");
  EXPECT_EQ(recordOf(m).TextInput.Echo, terminalui::EchoMode::Normal);
  (void)recordOf(m).acceptLoginField(recordOf(m).TextInput.Value());
  // Accepting "team" moves the index from 0 to 1, and the input is set up anew for the next field.
  EXPECT_EQ(recordOf(m).LoginFieldIndex, 1);
  // The echo mode follows the type of the field. It has to change with each field, or a secret
  // asked for after a text field would be readable on screen.
  EXPECT_EQ(recordOf(m).TextInput.Echo, terminalui::EchoMode::Password);
  (void)recordOf(m).acceptLoginField("");
  EXPECT_EQ(recordOf(m).Error, "token is required");
  EXPECT_EQ(recordOf(m).LoginFieldIndex, 1) << "the field stays";
  // A refused answer leaves the earlier ones in place, so the user corrects one field and does not
  // start the form over.
  EXPECT_EQ(recordOf(m).LoginValues.at("team").text, "\"core\"");
}

TEST(LoginFlowTest, EscapeFromARunningSignInReturnsToTheList) {
  LoginModel m = running("L1");
  cellvane::KeyPressEvent esc;
  esc.Code = cellvane::KeyEscape;
  const int64_t gen = recordOf(m).Generation;
  (void)m.Update(esc);
  EXPECT_EQ(recordOf(m).Step, LoginStep::Choose);
  EXPECT_EQ(recordOf(m).LoginID, "");
  // The new generation makes a poll reply still on its way stale, so it cannot bring the abandoned
  // sign-in back. The test asks for a change of the number, not for a certain step.
  EXPECT_NE(recordOf(m).Generation, gen);
}

TEST(LoginFlowTest, EnterAfterAFailedSignInBeginsItAgain) {
  LoginModel m = running("");
  // An error together with no id is what a failed poll leaves behind, as the table of poll states
  // shows. In this state enter means "try again".
  recordOf(m).Error = "the code was wrong";
  cellvane::KeyPressEvent enter;
  enter.Code = cellvane::KeyEnter;
  (void)m.Update(enter);
  EXPECT_EQ(recordOf(m).Step, LoginStep::SignInRunning);
  // The old error has to go when the new attempt starts, or it would stand next to the "starting"
  // status as if the new one had failed.
  EXPECT_EQ(recordOf(m).Error, "");
  EXPECT_EQ(recordOf(m).Status, "starting sign-in…");
}

TEST(LoginHintTest, TheHintIsAppliedOnceAfterTheFirstLoad) {
  struct row {
    std::string hint;
    LoginStep step;
    std::string name;
    bool inlineSignIn;
    bool error;
  };
  // The hint can be judged only against the loaded sign-in methods, which is why it waits for the
  // load. A name among them signs in, another valid name starts a new setup, and an invalid name
  // leaves the user at the list with an error.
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
    loaded.Gen = recordOf(m).Generation;
    (void)m.Update(loaded);
    // The hint is cleared even when it was refused, so a bad name is reported once and not on each
    // load.
    EXPECT_EQ(recordOf(m).Hint, "");
    EXPECT_EQ(recordOf(m).Step, r.step);
    EXPECT_EQ(recordOf(m).Name, r.name);
    EXPECT_EQ(recordOf(m).inline_, r.inlineSignIn);
    EXPECT_EQ(!recordOf(m).Error.empty(), r.error) << recordOf(m).Error;
    // A second load does not apply it again.
    const LoginStep step = recordOf(m).Step;
    // The generation is read again because applying the hint may have moved it. With the old
    // number the second load could be dropped as stale, and the check below would then prove
    // nothing.
    loaded.Gen = recordOf(m).Generation;
    (void)m.Update(loaded);
    EXPECT_EQ(recordOf(m).Step, step);
  }
}

// A name not handled here, such as "down", gives an event without a key code, which serves as a
// key that means nothing to the page.
cellvane::KeyPressEvent named(std::string_view name) {
  cellvane::KeyPressEvent k;
  if (name == "enter") k.Code = cellvane::KeyEnter;
  if (name == "esc") k.Code = cellvane::KeyEscape;
  if (name.starts_with("ctrl+")) {
    k.Mod = cellvane::ModCtrl;
    // The last character becomes the code, so "ctrl+d" gives 'd' with the control modifier. This
    // works for single letters only: "ctrl+enter" would come out as ctrl with 'r'.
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
    // The flag is set before the answer so that the end of the loop can tell the outcomes apart:
    // going ahead keeps it, and declining resets it to false.
    recordOf(m).inline_ = true;
    (void)recordOf(m).startSignIn(recordOf(m).SignIns[0]);
    ASSERT_TRUE(recordOf(m).terms);
    EXPECT_EQ(recordOf(m).terms->proceed, "sign in anyway");
    EXPECT_EQ(recordOf(m).Step, LoginStep::Choose) << "nothing starts behind the box";
    (void)m.Update(named("down"));
    EXPECT_TRUE(recordOf(m).terms) << "other keys are ignored";
    (void)m.Update(named(proceed ? "enter" : "esc"));
    EXPECT_FALSE(recordOf(m).terms);
    // The method held back for the answer is cleared whichever way it went, so a later key press
    // cannot start it a second time.
    EXPECT_EQ(recordOf(m).termsLogin.Provider, "");
    EXPECT_EQ(recordOf(m).Step, proceed ? LoginStep::SignInRunning : LoginStep::Choose);
    EXPECT_EQ(recordOf(m).inline_, proceed);
  }
}

TEST(LoginAdvancedTest, RemovalKeysRespectTheDaemonsEnvironment) {
  daemon::Account env;
  env.ID = "e1";
  env.Provider = "openai";
  env.Label = "from env";
  env.Kind = "key";
  env.Source = "env";
  // The second account starts as a copy, so provider and kind are equal. Apart from id and label,
  // the source is the one difference, and it must decide whether removal is allowed.
  daemon::Account mine = env;
  mine.ID = "k1";
  mine.Label = "mine";
  mine.Source = "";
  LoginModel m = loadedPage({});
  recordOf(m).Accounts = {env, mine};
  // The flag makes backToChoose return to the advanced list instead of the plain one; the escape
  // at the end relies on it too.
  recordOf(m).advanced = true;
  (void)recordOf(m).backToChoose();
  ASSERT_EQ(recordOf(m).Step, LoginStep::Advanced);
  // Row ids count positions in Accounts, so "account:0" is the environment's account and
  // "account:1" the user's own. Changing the order above changes what these keys act on.
  recordOf(m).ChoosePicker.view.refilter("account:0");
  (void)m.Update(named("ctrl+d"));
  EXPECT_EQ(recordOf(m).Status, "environment accounts are read-only and cannot be removed");
  EXPECT_EQ(recordOf(m).Step, LoginStep::Advanced);
  recordOf(m).ChoosePicker.view.refilter("account:1");
  (void)m.Update(named("ctrl+x"));
  EXPECT_EQ(recordOf(m).Step, LoginStep::ConfirmRemoval);
  // The account to remove is fixed when the question opens, so the confirmation acts on k1 and
  // does not look up the highlight again.
  EXPECT_EQ(recordOf(m).Removing.ID, "k1");
  (void)m.Update(named("esc"));
  EXPECT_EQ(recordOf(m).Step, LoginStep::Advanced) << "dismissed, back to the list";
  EXPECT_FALSE(recordOf(m).confirm.Asking());
}

TEST(LoginAdvancedTest, AnAccountPicksTheProfileItSignsInFor) {
  daemon::Account a;
  a.ID = "a1";
  a.Provider = "claude";
  a.Label = "work";
  LoginModel m = loadedPage({});
  recordOf(m).Accounts = {a};
  config::Settings p;
  p.Extension = "claude";
  p.AccountID = "a1";
  config::Settings plain;
  plain.Extension = "claude";
  config::Settings codex;
  codex.Extension = "codex";
  // Three profiles cover the cases: "zed" already uses this account, "alpha" has the right
  // extension but no account, and "other" belongs to another extension.
  recordOf(m).Profiles.Providers = {{"zed", p}, {"alpha", plain}, {"other", codex}};
  (void)recordOf(m).chooseAccount(a);
  ASSERT_EQ(recordOf(m).Step, LoginStep::ProfileForAccount);
  std::vector<std::string> ids;
  for (const auto& item : recordOf(m).ChoosePicker.items) ids.push_back(item.ID);
  // Profiles are kept when their extension equals the account's provider, which leaves out
  // "other". The rest come in name order, and the row for a new profile stands last.
  EXPECT_THAT(ids, ElementsAre("profile:alpha", "profile:zed", "new"));
  // The highlight starts on the first row, although "zed" is the profile bound to a1.
  EXPECT_EQ(recordOf(m).ChoosePicker.Highlighted()->ID, "profile:alpha");
  (void)m.Update(PickerSelectMsg{"profile:zed"});
  EXPECT_EQ(recordOf(m).Name, "zed");
  // An existing profile has its name already, so the choice goes straight to the waiting step.
  EXPECT_EQ(recordOf(m).Step, LoginStep::Busy);

  daemon::Account tool = a;
  // A service account is used by tools and signs in for no profile, so choosing it gives a status
  // text and leaves the step alone.
  tool.Kind = "service";
  LoginModel t = loadedPage({});
  (void)recordOf(t).chooseAccount(tool);
  EXPECT_EQ(recordOf(t).Status, "work is ready for use with tools; ctrl+x removes it");
  EXPECT_EQ(recordOf(t).Step, LoginStep::Choose);
}

TEST(LoginSetupTest, ChangingTheEndpointDropsTheKeyAndBadModelIDsAreRefused) {
  LoginModel m = loadedPage({});
  recordOf(m).Step = LoginStep::BaseURL;
  recordOf(m).Draft.BaseURL = "https://one.example/v1";
  recordOf(m).Draft.APIKey = "sk-one";
  recordOf(m).Draft.HasKey = true;
  recordOf(m).TextInput.SetValue("");  // blank keeps the endpoint, and its key
  (void)m.Update(named("enter"));
  EXPECT_EQ(recordOf(m).Step, LoginStep::APIKey);
  // The draft still points to the same endpoint, so its key remains valid for it.
  EXPECT_EQ(recordOf(m).Draft.APIKey, "sk-one");
  recordOf(m).Step = LoginStep::BaseURL;
  recordOf(m).TextInput.SetValue("https://two.example/v1");
  (void)m.Update(named("enter"));
  EXPECT_EQ(recordOf(m).Draft.BaseURL, "https://two.example/v1");
  // A key belongs to the endpoint it was given for. Keeping it after the address changed would
  // send it to a different host, so the key and the flag that announces it go together.
  EXPECT_EQ(recordOf(m).Draft.APIKey, "");
  EXPECT_FALSE(recordOf(m).Draft.HasKey);

  recordOf(m).Step = LoginStep::ManualModel;
  // Both ends of the length are tried: nothing at all, and 513 characters. After a refusal the
  // step stays, so the user can correct the id.
  for (std::string bad : {std::string(), std::string(513, 'm')}) {
    recordOf(m).TextInput.SetValue(bad);
    (void)m.Update(named("enter"));
    EXPECT_EQ(recordOf(m).Step, LoginStep::ManualModel) << bad;
    EXPECT_FALSE(recordOf(m).Error.empty()) << bad;
  }
}

TEST(LoginSetupTest, AKeyProviderIsNamedThenAskedForItsEndpoint) {
  LoginModel m = loadedPage({method("acme", {"browser"})});
  (void)m.Update(PickerSelectMsg{"keys"});
  ASSERT_EQ(recordOf(m).Step, LoginStep::KeyProviders);
  // The count is taken from the provider table itself, so adding a provider does not break this
  // check.
  EXPECT_EQ(recordOf(m).ChoosePicker.items.size(), customProviders().size());
  (void)m.Update(PickerSelectMsg{"add-openrouter"});
  ASSERT_EQ(recordOf(m).Step, LoginStep::ProviderName);
  // The name is offered as a placeholder and the input stays empty; a blank answer then takes the
  // offer. The endpoint below is filled in as a real value, ready to be edited.
  EXPECT_EQ(recordOf(m).TextInput.Placeholder, "openrouter");
  // The last line of the question is built from the loaded sign-in methods, so "acme" here comes
  // from the method given above.
  EXPECT_EQ(recordOf(m).question().back(), "or name acme to sign in instead of using an api key");
  (void)m.Update(named("enter"));  // blank takes the offered name
  EXPECT_EQ(recordOf(m).Name, "openrouter");
  ASSERT_EQ(recordOf(m).Step, LoginStep::BaseURL);
  EXPECT_EQ(recordOf(m).TextInput.Value(), "https://openrouter.ai/api/v1");
  EXPECT_EQ(recordOf(m).Draft.Protocol, "chat_completions");

  // Naming a provider one signs in to starts that sign-in instead.
  LoginModel s = loadedPage({method("acme", {"browser"})});
  (void)s.Update(PickerSelectMsg{"keys"});
  (void)s.Update(PickerSelectMsg{"add-mistral"});
  // The typed name is compared with the sign-in methods before it is taken as a profile name, so a
  // match leaves the key setup. With one flow and no fields, the sign-in then starts without
  // further questions.
  recordOf(s).TextInput.SetValue("acme");
  (void)s.Update(named("enter"));
  EXPECT_EQ(recordOf(s).Step, LoginStep::SignInRunning);
  EXPECT_EQ(recordOf(s).Provider, "acme");

  // A provider with application default credentials asks for its project.
  LoginModel v = loadedPage({});
  (void)v.Update(PickerSelectMsg{"keys"});
  (void)v.Update(PickerSelectMsg{"add-vertex"});
  (void)v.Update(named("enter"));
  EXPECT_EQ(recordOf(v).Step, LoginStep::Project);
}

// The page's own rule and the profile's both hold before a key is sent.
TEST(APIKeyRuleTest, RefusesControlsAndEveryWhiteSpace) {
  // The string with the NUL is built with its length, since a plain literal would end at "a" and
  // never test it. In UTF-8 the last three are white space of several bytes, so the rule has to
  // look at characters; a search for ASCII blanks would let them pass.
  const std::vector<std::string> refused = {
      "",         " ",        "a b",     "a\tb", "a\x7f", "a\x1b", std::string("a\0b", 3),
      "a\u00a0b", "a\u2028b", "a\u3000b"};
  for (const std::string& bad : refused) {
    EXPECT_FALSE(detail::acceptableKey(bad)) << bad;
  }
  // Letters beyond ASCII are accepted, so the rule cannot simply refuse each byte above 0x7f.
  for (std::string good : {"sk-abc123", "sk_ÄÖ-üñî", "AKIA/+=xyz"}) {
    EXPECT_TRUE(detail::acceptableKey(good)) << good;
  }
}

}  // namespace
}  // namespace veltra::accounts
