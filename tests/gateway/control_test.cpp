// The decisions of the background web command and the replacement of older
// gateways, as pure logic: the build tests and the failed-upgrade mark, the
// client directory a replacement serves, the no-auth override a wider
// listener keeps, the registered service arguments, the port a replacement
// takes over, the option conflicts and restart settings of the command line,
// and the service-manager steps on both managers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/command.hpp"
#include "gateway/detail/control.hpp"
#include "gateway/replace.hpp"
#include "loginservice/launchd_runner.hpp"
#include "platform/strings.hpp"
#include "platform/sys/stream.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::gateway {
namespace {

// The tests below use these two strings only as opaque build names. They differ in every
// character, so a comparison of builds comes out equal only where a row uses the same constant
// twice.
const std::string kBuild(64, 'a');
const std::string kOther(64, 'b');

// Fills only the three fields the build tests compare. The mark of a failed upgrade comes last, so
// a row that wants a mark but no client directory has to pass "" for the directory.
webui::Manifest recordedGateway(std::string build, std::string dist = "", std::string failed = "") {
  webui::Manifest m;
  m.Build = std::move(build);
  m.WebDist = std::move(dist);
  m.FailedUpgrade = std::move(failed);
  return m;
}

// In each row stale equals outdated without stuck: a recorded failure for the same target leaves
// the gateway outdated but no longer stale. A change to one of the three predicates has to keep
// that relation.
TEST(BuildTestsTest, OutdatedStaleAndStuck) {
  struct row {
    const char* name;
    // What the caller would run now, while m is what the running gateway recorded. An empty value
    // on this side means there is nothing to compare: with dist "" a recorded "/old" does not make
    // the gateway outdated.
    std::string current, dist;
    webui::Manifest m;
    bool outdated, stale, stuck;
  };
  // The mark has to match build and directory together. For kBuild with "/d", the recorded kBuild
  // + "\n/d" gives stuck, while a recorded kBuild alone belongs to an upgrade without a directory
  // and leaves the gateway stale.
  const std::vector<row> rows = {
      {"same build", kBuild, "", recordedGateway(kBuild), false, false, false},
      {"no build of our own", "", "", recordedGateway(kOther), false, false, false},
      {"another build", kBuild, "", recordedGateway(kOther), true, true, false},
      {"another client directory", kBuild, "/new", recordedGateway(kBuild, "/old"), true, true,
       false},
      {"no directory compared", kBuild, "", recordedGateway(kBuild, "/old"), false, false, false},
      {"failed for this build", kBuild, "", recordedGateway(kOther, "", kBuild), true, false, true},
      {"failed for this build and directory", kBuild, "/d",
       recordedGateway(kOther, "/x", kBuild + "\n/d"), true, false, true},
      {"failed for another directory", kBuild, "/d", recordedGateway(kOther, "/x", kBuild), true,
       true, false},
      {"a newer build makes it stale again", kBuild, "", recordedGateway(kOther, "", kOther), true,
       true, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(outdated(r.current, r.dist, r.m), r.outdated) << r.name;
    EXPECT_EQ(staleGateway(r.current, r.dist, r.m), r.stale) << r.name;
    EXPECT_EQ(stuckGateway(r.current, r.dist, r.m), r.stuck) << r.name;
  }
  // The mark is the build alone, or the build, a newline and the directory. Without a build there
  // is no mark, even when a directory is given.
  EXPECT_EQ(failedUpgradeMark(kBuild, ""), kBuild);
  EXPECT_EQ(failedUpgradeMark("", "/d"), "");
  EXPECT_EQ(failedUpgradeMark(kBuild, "/d"), kBuild + "\n/d");
}

class ControlFilesTest : public testsupport::TempDirTest {
 protected:
  // VELTRA_WEB_DIST belongs to the whole process, so tests change it through this guard and not
  // with a direct setenv.
  testsupport::EnvGuard env_;
};

// The candidates are the environment variable, the recorded directory and web/dist under the root,
// in that order. The test makes them usable from the last towards the first, so the recorded
// directory has to take over from the root's once it has an index.html.
TEST_F(ControlFilesTest, WebDistCandidatesInOrder) {
  const std::string root = Path("root");
  const std::string recorded = Path("recorded");
  const std::string own = Path("own");
  testsupport::MakeDirs(root + "/web/dist");
  testsupport::MakeDirs(recorded);
  testsupport::MakeDirs(own + "/index.html");  // a directory does not count
  env_.Set("VELTRA_WEB_DIST", own);
  webui::Manifest m;
  m.WebDist = recorded;

  auto none = selectWebDist(&m, root);
  ASSERT_FALSE(none.ok());
  // With no usable candidate the message lists all three in the order they were tried. This is the
  // only check that shows the variable's place, because its directory never gets a regular
  // index.html.
  EXPECT_EQ(none.error().Message(),
            "the web client is not built (" + own + ", " + recorded + ", " + root +
                "/web/dist has no index.html); set VELTRA_WEB_DIST or run npm ci && npm run "
                "build in web/");

  testsupport::WriteFile(root + "/web/dist/index.html", "<html>");
  EXPECT_EQ(selectWebDist(&m, root).value(), root + "/web/dist");
  testsupport::WriteFile(recorded + "/index.html", "<html>");
  EXPECT_EQ(selectWebDist(&m, root).value(), recorded);
  // Without a manifest the recorded directory is no candidate at all, although its index.html
  // exists by now.
  EXPECT_EQ(selectWebDist(nullptr, root).value(), root + "/web/dist");
  env_.Unset("VELTRA_WEB_DIST");
  EXPECT_EQ(selectWebDist(&m, root).value(), recorded);
}

TEST(ReplacementOptionsTest, RecordedNoAuthOnlyForAnExposureThatHadIt) {
  struct row {
    const char* name;
    webui::Options options;
    // What the user chose on this command line; nullopt means the flag was not given, so an
    // override in the options can only come from the record.
    std::optional<bool> selected;
    std::string listen;
    std::vector<std::string> addresses;
    // nullopt means that the override was removed, which is not the same as an override set to
    // false.
    std::optional<bool> kept;
  };
  webui::Options wide;
  wide.NoAuthOverride = true;
  wide.Allow = {"10.0.0.0/8"};
  webui::Options loopback;
  loopback.NoAuthOverride = true;
  loopback.Local = true;
  const std::vector<row> rows = {
      {"wider listener, gateway served only loopback",
       wide,
       std::nullopt,
       "127.0.0.1",
       {},
       std::nullopt},
      {"wider listener, gateway served a network",
       wide,
       std::nullopt,
       "127.0.0.1",
       {"10.1.2.3"},
       true},
      {"wider listener, unknown listen host", wide, std::nullopt, "", {}, std::nullopt},
      {"selected by the user", wide, true, "127.0.0.1", {}, true},
      {"loopback only keeps it", loopback, std::nullopt, "127.0.0.1", {}, true},
  };
  for (const auto& r : rows) {
    webui::Options o = r.options;
    // The user's choice is already merged into the options before the call, so limitRecordedNoAuth
    // needs the selection as a separate argument to tell a chosen override from a recorded one.
    if (r.selected) o.NoAuthOverride = r.selected;
    webui::Manifest m;
    m.Listen = r.listen;
    m.Addresses = r.addresses;
    limitRecordedNoAuth(o, r.selected, m);
    EXPECT_EQ(o.NoAuthOverride, r.kept) << r.name;
  }
}

TEST(ReplacementOptionsTest, ServiceArgumentsAndReplacementPort) {
  webui::Options o;
  o.Port = 4317;
  o.Local = true;
  EXPECT_EQ(serviceArgs(o), (std::vector<std::string>{"--no-open", "--port", "4317", "--local"}));
  o.Local = false;
  o.Allow = {"10.0.0.0", "192.168.0.0/16"};
  // An override set to false is still an override and must be written out as "--no-auth=false".
  // The first call, where it is unset, yields no such argument.
  o.NoAuthOverride = false;
  o.BindURL = "http://0.0.0.0:0";
  EXPECT_EQ(serviceArgs(o),
            (std::vector<std::string>{"--no-open", "--port", "4317", "--bind-url=http://0.0.0.0:0",
                                      "--no-auth=false", "--allow", "10.0.0.0", "--allow",
                                      "192.168.0.0/16"}));

  // The old gateway asked for port 0 and was given 38211. A replacement takes that port over only
  // if it has the same bind URL, port 0 included; a fixed port or another host gives 0, meaning no
  // port to take over.
  webui::Manifest m;
  m.BindURL = "http://0.0.0.0:0";
  m.Port = 38211;
  struct row {
    std::string bind;
    int64_t port;
  };
  for (const auto& r : std::vector<row>{{"http://0.0.0.0:0", 38211},
                                        {"http://0.0.0.0:4317", 0},
                                        {"http://127.0.0.1:0", 0},
                                        {"", 0}}) {
    webui::Options next;
    next.BindURL = r.bind;
    EXPECT_EQ(replacementPort(m, next), r.port) << r.bind;
  }
}

TEST(ServiceOptionsTest, GatewayDiffers) {
  // Each options value starts as a loopback listener on port 4317 and then gets one change, so a
  // row shows just the fields that matter to it.
  auto with = [](auto change) {
    webui::Options o;
    o.Port = 4317;
    o.Local = true;
    change(o);
    return o;
  };
  const webui::Options base = with([](webui::Options&) {});
  struct row {
    const char* name;
    webui::Options wanted, actual;
    bool differs;
  };
  const std::vector<row> rows = {
      {"same", base, base, false},
      {"bind URL", with([](auto& o) { o.BindURL = "http://127.0.0.1:4317"; }), base, true},
      {"no-auth set on one side", with([](auto& o) { o.NoAuthOverride = false; }), base, true},
      {"port", base, with([](auto& o) { o.Port = 5000; }), true},
      {"wanted port 0 matches any", with([](auto& o) { o.Port = 0; }),
       with([](auto& o) { o.Port = 39999; }), false},
      {"loopback only", base, with([](auto& o) { o.Local = false; }), true},
      {"networks", with([](auto& o) {
         o.Local = false;
         o.Allow = {"10.0.0.0/8"};
       }),
       with([](auto& o) {
         o.Local = false;
         o.Allow = {"192.168.0.0/16"};
       }),
       true},
      {"networks not compared without exposure", with([](auto& o) { o.Local = false; }),
       with([](auto& o) {
         o.Local = false;
         o.Allow = {"192.168.0.0/16"};
       }),
       false},
      {"public origin never compared", base, with([](auto& o) { o.Public = "https://x.example"; }),
       false},
  };
  for (const auto& r : rows) EXPECT_EQ(gatewayDiffers(r.wanted, r.actual), r.differs) << r.name;
}

// What install checks before it starts or restarts a gateway: this
// machine's addresses (faked) in the requested networks, never the tailnet.
TEST(ServiceOptionsTest, InstallServesAnAddressOnlyInsideTheRequestedNetworks) {
  struct row {
    const char* name;
    webui::Options requested;
    std::vector<std::string> addresses;
    std::string refusal;  // "" when the listener serves an address
  };
  // Unlike the helper in the test above, this one leaves Local unset, so a row is a wider listener
  // unless it says otherwise.
  auto with = [](auto change) {
    webui::Options o;
    o.Port = 4317;
    change(o);
    return o;
  };
  const std::vector<row> rows = {
      {"loopback only", with([](auto& o) { o.Local = true; }), {}, ""},
      {"a network holding an address",
       with([](auto& o) { o.Allow = {"10.0.0.0"}; }),
       {"192.168.1.5", "10.1.2.3"},
       ""},
      {"a network holding none",
       with([](auto& o) { o.Allow = {"10.0.0.0/8"}; }),
       {"192.168.1.5"},
       "the web listener has no address in 10.0.0.0/8"},
      {"two networks holding none",
       with([](auto& o) {
         o.Allow = {"10.0.0.0/8", "172.16.0.0/12"};
       }),
       {},
       "the web listener has no address in 10.0.0.0/8, 172.16.0.0/12"},
      {"the wildcard with a network holding none",
       with([](auto& o) {
         o.BindURL = "http://0.0.0.0:4317";
         o.Allow = {"10.0.0.0/8"};
       }),
       {"192.168.1.5"},
       "the web listener has no address in 10.0.0.0/8"},
      {"no networks and no addresses", with([](auto&) {}), {}, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    machineView machine;
    // A read of the tailnet fails the test but still returns a usable value, so the row runs on
    // and its refusal is compared too.
    machine.Tailnet = [](const Context&) {
      ADD_FAILURE() << "the tailnet was read";
      return std::make_pair(background::Tailnet{}, true);
    };
    machine.Addresses = [&r]() -> Result<std::vector<std::string>> { return r.addresses; };
    Error err = installServesAnAddress(r.requested, machine);
    EXPECT_EQ(err ? err.Message() : "", r.refusal);
  }
}

TEST(ServiceOptionsTest, OnlyALiveGatewayIsRestartedByARefresh) {
  webui::Options installed;
  installed.Port = 4317;
  installed.Local = true;
  webui::Options wider = installed;
  wider.Local = false;
  wider.Allow = {"10.0.0.0"};
  recordedState gone;
  recordedState live;
  webui::Manifest m;
  m.Port = 4317;
  m.Local = true;
  live.Read = m;
  live.Alive = true;
  // Both reasons for a restart are present here, changed options and the last argument, and still
  // nothing is restarted because no gateway is alive. The three calls after it show that a live
  // one needs at least one of the two reasons.
  EXPECT_FALSE(refreshRestarts(wider, installed, gone, true));
  EXPECT_FALSE(refreshRestarts(installed, installed, live, false));
  EXPECT_TRUE(refreshRestarts(installed, installed, live, true));
  EXPECT_TRUE(refreshRestarts(wider, installed, live, false));
}

// Runs the web command's flag parsing and hands the parsed command to check.
void withParsedWeb(const std::vector<std::string>& args,
                   const std::function<void(cmdline::Command&, const gatewaySelection&,
                                            const webui::Options&)>& check) {
  cli::Dependencies deps{};
  auto cmd = newWeb(deps);
  webui::Options requested;
  bool ran = false;
  // The command's own run holds the values its flags are bound to: kept
  // alive while the stand-in below reads them.
  const auto keep = cmd->Run;
  // Replacing Run after newWeb keeps the real flag definitions and parsing but starts no gateway.
  // The locals captured by reference are still alive, because Execute returns before this function
  // does.
  cmd->Run = [&](const Context&, cmdline::Command& c, const std::vector<std::string>&) {
    requested.Port = ParseInt(c.LookupFlag("port")->Value->String()).value_or(0);
    requested.Local = c.LookupFlag("local")->Value->String() == "true";
    if (c.Changed("allow")) requested.Allow = {"10.0.0.0/8"};
    gatewaySelection selected;
    // The selection is filled only from flags that were typed. A default copied into it would look
    // like a request by the user.
    if (c.Changed("bind-url")) selected.BindURL = c.LookupFlag("bind-url")->Value->String();
    if (c.Changed("no-auth")) selected.NoAuth = c.LookupFlag("no-auth")->Value->String() == "true";
    check(c, selected, requested);
    ran = true;
    return Error();
  };
  sys::StringWriter discard;
  cmd->SetOut(&discard);
  cmd->SetErr(&discard);
  Error err = cmd->Execute(Context::Background(), args);
  ASSERT_FALSE(err) << err.Message();
  // If Run were never reached, the expectations inside check would be skipped and the test would
  // pass without testing anything. A failed assertion here leaves only this helper, not the
  // calling test.
  ASSERT_TRUE(ran);
}

TEST(BackgroundDecisionsTest, OnlyWhatTheUserAskedForConflicts) {
  webui::Manifest m;
  m.Port = 4317;
  m.Local = false;
  struct row {
    std::vector<std::string> args;
    bool conflict;
  };
  // A flag conflicts only if it was typed and its value differs from the record: "--port 4317"
  // repeats the recorded port and passes, "--port 5000" does not. With no flags there is no
  // conflict, whatever the defaults are.
  const std::vector<row> rows = {
      {{}, false},
      {{"--port", "5000"}, true},
      {{"--port", "4317"}, false},
      {{"--port", "5000", "--bind-url", "http://127.0.0.1:4317"}, true},  // bind URL differs
      {{"--local"}, true},
      {{"--allow", "10.0.0.0"}, true},
      {{"--no-auth"}, true},
  };
  for (const auto& r : rows) {
    withParsedWeb(
        r.args, [&](cmdline::Command& c, const gatewaySelection& s, const webui::Options& o) {
          EXPECT_EQ(webOptionsConflict(c, s, o, m), r.conflict) << ::testing::PrintToString(r.args);
        });
  }
}

TEST(BackgroundDecisionsTest, RestartKeepsWhatTheUserDidNotChange) {
  webui::Manifest m;
  m.Port = 38211;
  m.Allow = {"192.168.0.0/16"};
  m.TailnetHTTPS = true;
  m.Public = "https://box.tail1234.ts.net";
  m.NoAuthOverride = false;
  // --new-link changes no listener option, so all recorded values must survive, including port
  // 38211 in place of the command's own default.
  withParsedWeb({"--new-link"},
                [&](cmdline::Command& c, const gatewaySelection& s, const webui::Options& o) {
                  webui::Options next = relaunchOptions(c, s, m, o);
                  EXPECT_EQ(next.Port, 38211);
                  EXPECT_EQ(next.Allow, m.Allow);
                  EXPECT_TRUE(next.TailnetHTTPS);
                  EXPECT_EQ(next.Public, m.Public);
                  EXPECT_EQ(next.NoAuthOverride, std::optional<bool>(false));
                });
  // Narrowing to loopback has to drop what only makes sense for a wider listener: the recorded
  // networks, the tailnet's HTTPS and the origin that came with it.
  withParsedWeb({"--local"},
                [&](cmdline::Command& c, const gatewaySelection& s, const webui::Options& o) {
                  webui::Options next = relaunchOptions(c, s, m, o);
                  EXPECT_TRUE(next.Local);
                  EXPECT_TRUE(next.Allow.empty());
                  EXPECT_FALSE(next.TailnetHTTPS);
                  EXPECT_EQ(next.Public, "");  // it was the claimed tailnet origin
                });
}

TEST(ServiceManagerTest, SystemdByHandLine) {
  background::WebUnit unit;
  unit.Service.Label = "dev.veltra.web-0123456789abcdef.service";
  // The label already ends in ".service" and goes into the command unchanged. The reload comes
  // first so that systemd reads a changed unit file before the restart uses it.
  EXPECT_EQ(serviceByHand(unit),
            "systemctl --user daemon-reload && systemctl --user restart "
            "dev.veltra.web-0123456789abcdef.service");
}

TEST(ServiceManagerTest, LaunchdStepsGoThroughLaunchctl) {
  std::vector<std::vector<std::string>> calls;
  std::string state = "running";
  bool failBootstrap = true;
  loginservice::ScopedLaunchdRunner runner(
      [&](const Context&, const std::vector<std::string>& args) {
        // The call is recorded before an answer is chosen, so the refused bootstrap also appears
        // in the list compared at the end.
        calls.push_back(args);
        loginservice::LaunchdOutput out;
        if (args[0] == "bootstrap" && failBootstrap) {
          out.Stderr = "Bootstrap failed: 5: Input/output error";
          out.Err = New("exit status 5");
        }
        // Imitates the block launchctl prints, from which unitState has to pick the value after
        // "state = ".
        if (args[0] == "print")
          out.Stdout = "gui/501/dev.veltra.web = {\n\tstate = " + state + "\n}\n";
        return out;
      });
  loginservice::Service s;
  s.Label = "dev.veltra.web-0123456789abcdef";
  s.Domain = "gui/501";
  s.Path = "/nonexistent/dev.veltra.web-0123456789abcdef.plist";
  background::WebUnit unit;
  unit.Service = s;
  // The line for the user to run names the domain of the current user id, not the unit's own
  // Domain, so the expected text is built with getuid() while the calls below go to gui/501.
  EXPECT_EQ(
      serviceByHand(unit),
      fmt::format("launchctl kickstart -k gui/{}/dev.veltra.web-0123456789abcdef", ::getuid()));

  // A loaded agent refuses a second bootstrap; the kickstart decides.
  EXPECT_FALSE(startUnit(Context::Background(), s));
  EXPECT_FALSE(stopUnit(Context::Background(), s));
  auto [got, err] = unitState(Context::Background(), s);
  EXPECT_FALSE(err);
  EXPECT_EQ(got, "running");
  EXPECT_FALSE(removeUnit(Context::Background(), s));  // a missing file is no error
  const std::string target = "gui/501/dev.veltra.web-0123456789abcdef";
  // Starting accounts for the first two calls, stopping and the state query for one each, and
  // removal for the last bootout. The kickstart has no "-k" here, unlike the line for use by hand,
  // so starting does not kill an agent that already runs.
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{
                       {"bootstrap", "gui/501", s.Path},
                       {"kickstart", target},
                       {"bootout", target},
                       {"print", target},
                       {"bootout", target},
                   }));

  // The manager's failure names the call and its output.
  calls.clear();
  // This runner takes over from the one above while both are in scope, and is destroyed before it.
  loginservice::ScopedLaunchdRunner failing([&](const Context&, const std::vector<std::string>&) {
    loginservice::LaunchdOutput out;
    out.Stderr = "Could not find service";
    out.Err = New("exit status 113");
    return out;
  });
  // A failed bootout is returned to the caller, whereas startUnit passes over a failed bootstrap
  // when the kickstart succeeds.
  Error stopped = stopUnit(Context::Background(), s);
  EXPECT_EQ(stopped.Message(),
            "launchctl bootout " + target + ": exit status 113: Could not find service");
}

}  // namespace
}  // namespace veltra::gateway
