// veltra-web as a user runs it: the built program in a temporary home with
// the test daemon as VELTRA_DAEMON (started through veltra-server on first
// use), real HTTP requests to the gateway, and a detached gateway started
// and stopped as the command line's background path does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "background/detached.hpp"
#include "background/recorded.hpp"
#include "support/fake_tailscale.hpp"
#include "veltra_web_fixture.hpp"
#include "webui/gateway_proof.hpp"

namespace veltra {
namespace {

using ::testing::HasSubstr;
using namespace veltra::webtest;

// Follows one gateway from its first printed line through its record, page, API and refusal of a
// rival to its end, so later steps rely on the same pid and the same record.
TEST_F(VeltraWebTest, ForegroundServesForwardsRecordsItselfAndEndsOnInterrupt) {
  const pid_t pid = spawn({"--foreground", "--no-open", "--port", "0"});
  const std::string line = firstLine(0);
  std::smatch m;
  // The link must end right after the slash: without sign-in no key is printed. Port 0 asks the
  // system for a free port, so the number has to be taken from this line and then compared with
  // the record.
  ASSERT_TRUE(std::regex_match(
      line, m, std::regex(R"(Veltra web is serving at http://127\.0\.0\.1:(\d+)/\n)")))
      << line << err(0);
  const int port = std::stoi(m[1]);
  ASSERT_GT(port, 0);

  auto manifest = manifestOf(pid);
  ASSERT_TRUE(manifest) << err(0);
  struct stat st {};
  ASSERT_EQ(::stat((home_ + "/web.json").c_str(), &st), 0);
  // The record holds the gateway's Secret, so group and others get no access to it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(manifest->Port, port);
  EXPECT_EQ(manifest->URL, "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(manifest->Listen, "127.0.0.1");
  EXPECT_EQ(manifest->Mode, "foreground");
  EXPECT_TRUE(manifest->NoAuth);
  // NoAuth is the setting in force, NoAuthOverride the choice somebody made. With no flag,
  // variable or file, a loopback listener runs without sign-in while the override stays unset.
  EXPECT_FALSE(manifest->NoAuthOverride.has_value());
  EXPECT_THAT(manifest->Secret, ::testing::MatchesRegex("[A-Z2-7]{26}"));
  EXPECT_THAT(manifest->Build, ::testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_EQ(manifest->WebDist, dist_);
  EXPECT_TRUE(manifest->Names.empty());
  EXPECT_TRUE(manifest->Addresses.empty());
  // The proof is made against the running gateway with what the record says, so it shows that the
  // record describes this very process and not just well-formed values.
  EXPECT_TRUE(webui::ProveGatewayContext(Context::Background(), *manifest));

  // The page, and an API call that reaches the daemon.
  const std::string base = manifest->URL;
  auto page = get(base + "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<title>v</title>"));
  auto server = get(base + "/api/server");
  EXPECT_EQ(server.status, 200) << server.body;
  EXPECT_THAT(server.body, HasSubstr("\"instance_id\""));

  // A second gateway for the same home refuses and leaves the record alone.
  const std::string record = ReadFile(home_ + "/web.json");
  RunResult second = run({"--foreground", "--no-open", "--port", "0"});
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err, "veltra web is already running\n");
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(ReadFile(home_ + "/web.json"), record);

  EXPECT_EQ(interrupt(pid), 0) << err(0);
  // The record goes with the gateway; one left behind would name a process that no longer serves.
  EXPECT_FALSE(testsupport::Exists(home_ + "/web.json"));
}

// Sign-in is forced on for a loopback listener, which would otherwise run without it. The printed
// link then carries the key, 48 hex digits, and the same key is kept in the home.
TEST_F(VeltraWebTest, SignInKeyComesFromWebKey) {
  const pid_t pid = spawn({"--foreground", "--no-open", "--port", "0", "--no-auth=false"});
  const std::string line = firstLine(0);
  const std::string key =
      capture(line, R"(^Veltra web is serving at http://127\.0\.0\.1:\d+/\?key=([0-9a-f]{48})\n$)");
  ASSERT_FALSE(key.empty()) << line << err(0);
  // The comparison is exact, so the file holds the bare key without a trailing newline.
  EXPECT_EQ(ReadFile(home_ + "/web-key"), key);
  struct stat st {};
  ASSERT_EQ(::stat((home_ + "/web-key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto manifest = manifestOf(pid);
  ASSERT_TRUE(manifest);
  EXPECT_FALSE(manifest->NoAuth);
  // An explicit false differs from no choice at all: the optional must hold a value, and that
  // value must be false.
  EXPECT_EQ(manifest->NoAuthOverride, std::optional<bool>(false));
  EXPECT_EQ(interrupt(pid), 0);
}

// The port comes from the bind URL here instead of --port. Three values are kept apart: the
// address listened on, the URL to visit and the bind URL as it was asked for.
TEST_F(VeltraWebTest, WildcardBindRecordsLoopbackURLAndWarnsWithoutSignIn) {
  const pid_t pid = spawn({"--foreground", "--no-open", "--bind-url", "http://0.0.0.0:0"},
                          {"VELTRA_WEB_NO_AUTH=1"});
  auto manifest = manifestOf(pid);
  ASSERT_TRUE(manifest) << err(0);
  EXPECT_EQ(manifest->Listen, "0.0.0.0");
  EXPECT_EQ(manifest->URL, "http://127.0.0.1:" + std::to_string(manifest->Port));
  EXPECT_EQ(manifest->BindURL, "http://0.0.0.0:0");
  EXPECT_TRUE(manifest->NoAuth);
  // Sign-in is off on a listener beyond loopback with no network filter,
  // though the choice came from the environment: said on standard error.
  EXPECT_TRUE(Eventually(
      [&] { return err(0).find("warning: browser sign-in is off") != std::string::npos; }, kLong))
      << err(0);
  EXPECT_EQ(get(manifest->URL + "/").status, 200);
  EXPECT_EQ(interrupt(pid), 0) << err(0);
}

TEST_F(VeltraWebTest, RefusalsExitOneBeforeServing) {
  // One refused start: args follow the common flags, env is added to the environment, and an empty
  // toml means that no web.toml exists. The message is looked for anywhere in standard error.
  struct row {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string toml;
    std::string message;
  };
  // The port limit is inclusive: 65536 is the first value above it, and -1 must be refused as a
  // number out of range, not read as another flag.
  const std::vector<row> rows = {
      {{"--port", "70000"}, {}, "", "port must be between 0 and 65535"},
      {{"--port", "-1"}, {}, "", "port must be between 0 and 65535"},
      {{"--replace-port", "65536"}, {}, "", "port must be between 0 and 65535"},
      {{"--local", "--bind-url", "http://0.0.0.0:4317"},
       {},
       "",
       "--local requires a loopback web bind URL"},
      {{"--tailnet-https", "--bind-url", "http://192.168.1.5:4317"},
       {},
       "",
       "--tailnet-https requires a listener on 127.0.0.1 or 0.0.0.0"},
      {{}, {"VELTRA_WEB_NO_AUTH=maybe"}, "", "web.no_auth must be true or false"},
      {{}, {}, "[web]\nno_auth = \"maybe\"\n", "web.no_auth must be true or false"},
      {{"--bind-url", "http://127.0.0.1:0"}, {}, "[web\n", "read web gateway configuration: "},
      {{}, {"VELTRA_WEB_BIND_URL=http://example.com"}, "", "invalid web bind URL"},
  };
  for (const auto& r : rows) {
    // The file of the row before has to go: the broken "[web" text would otherwise make the last
    // row fail on reading the configuration before its bind URL is judged.
    if (r.toml.empty()) {
      ::unlink((home_ + "/web.toml").c_str());
    } else {
      testsupport::WriteFile(home_ + "/web.toml", r.toml);
    }
    std::vector<std::string> args = {"--foreground", "--no-open"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    RunResult res = run(args, r.env);
    EXPECT_EQ(res.code, 1) << r.message;
    EXPECT_THAT(res.err, HasSubstr(r.message));
    EXPECT_EQ(res.out, "");
  }
  // None of them reached the daemon or recorded a gateway.
  EXPECT_FALSE(testsupport::Exists(home_ + "/daemon.json"));
  EXPECT_FALSE(testsupport::Exists(home_ + "/web.json"));
}

// The winner is read from the record of a started gateway, which shows the choice that took effect
// and, through an unset or empty value, that no source made one.
TEST_F(VeltraWebTest, FlagBeatsEnvironmentBeatsWebToml) {
  struct row {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string toml;
    std::optional<bool> noAuth;  // the recorded explicit choice
    std::string bindURL;         // the recorded bind URL
  };
  // Where two sources are given they disagree, so the recorded value tells which one won: no_auth
  // = true in the file and VELTRA_WEB_NO_AUTH=0 must give false. The unparsable file can be passed
  // over only if it is not opened for its settings, because both are already fixed by flags.
  const std::vector<row> rows = {
      {"file, keys in any case", {}, {}, "[WEB]\nNo_Auth = \"T\"\n", true, ""},
      {"environment over file", {}, {"VELTRA_WEB_NO_AUTH=0"}, "[web]\nno_auth = true\n", false, ""},
      {"flag over environment",
       {"--no-auth"},
       {"VELTRA_WEB_NO_AUTH=0"},
       "[web]\nno_auth = false\n",
       true,
       ""},
      {"bind URL normalised",
       {},
       {"VELTRA_WEB_BIND_URL=http://localhost:0"},
       "[web]\nbind_url = \"http://127.0.0.2:0\"\n",
       std::nullopt,
       "http://127.0.0.1:0"},
      {"both flags: the file is not read",
       {"--bind-url", "http://127.0.0.1:0", "--no-auth=false"},
       {},
       "[web\nnot toml",
       false,
       "http://127.0.0.1:0"},
      {"--serve reads neither",
       {"--serve"},
       {"VELTRA_WEB_NO_AUTH=1"},
       "[web]\nbind_url = \"http://127.0.0.2:0\"\n",
       std::nullopt,
       ""},
  };
  // Each row spawns one gateway, so the row's index is also the index of its output in err.
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    testsupport::WriteFile(home_ + "/web.toml", r.toml);
    std::vector<std::string> args = {"--no-open", "--port", "0"};
    // --serve takes the place of --foreground. The emptiness test comes first because front() on
    // an empty vector is undefined.
    if (r.args.empty() || r.args.front() != "--serve") args.insert(args.begin(), "--foreground");
    args.insert(args.end(), r.args.begin(), r.args.end());
    const pid_t pid = spawn(args, r.env);
    auto manifest = manifestOf(pid);
    ASSERT_TRUE(manifest) << r.name << ": " << err(i);
    EXPECT_EQ(manifest->NoAuthOverride, r.noAuth) << r.name;
    EXPECT_EQ(manifest->BindURL, r.bindURL) << r.name;
    // The gateway must be gone before the next row starts, since a second one for the same home is
    // refused.
    EXPECT_EQ(interrupt(pid), 0) << r.name << ": " << err(i);
  }
}

// The fake program keeps its serve configuration and a log of its calls in bin, so the test can
// check both the resulting state and the order of commands that led to it.
TEST_F(VeltraWebTest, TailnetHTTPSClaimsTheHandlerAndRemovesItOnExit) {
  const std::string bin = Path("bin");
  const std::string path = testsupport::InstallFakeTailscale(bin);
  const pid_t pid = spawn(
      {"--foreground", "--no-open", "--tailnet-https", "--bind-url", "http://127.0.0.1:0"}, {path});
  auto manifest = manifestOf(pid);
  ASSERT_TRUE(manifest) << err(0);
  EXPECT_EQ(manifest->Public, "https://box.tail1234.ts.net");
  EXPECT_TRUE(manifest->TailnetHTTPS);
  EXPECT_FALSE(manifest->NoAuth);  // published: sign-in stays on
  const std::string port = std::to_string(manifest->Port);
  const std::string config = ReadFile(bin + "/config.json");
  EXPECT_THAT(config, HasSubstr("\"Proxy\":\"http://127.0.0.1:" + port + "\""));
  // The https origin cannot be proved from here, so its link carries no key
  // and the direct keyed link follows.
  std::string printed;
  // Output may arrive in pieces. Waiting for the last sentence and its newline keeps the match
  // below from seeing half a line; if the wait runs out, that match fails and shows what was
  // printed.
  Eventually(
      [&] {
        printed = out(0);
        return printed.find("direct link") != std::string::npos && printed.back() == '\n';
      },
      kLong);
  EXPECT_THAT(printed, ::testing::MatchesRegex(
                           "Veltra web is serving at https://box\\.tail1234\\.ts\\.net/\n"
                           "Links without a key could not be checked as this gateway\\. Sign in "
                           "from the direct link: http://127\\.0\\.0\\.1:" +
                           port + "/\\?key=[0-9a-f]{48}\n"));

  EXPECT_EQ(interrupt(pid), 0) << err(0);
  // The fake's configuration is empty again, so the gateway took back the handler it had claimed.
  EXPECT_EQ(ReadFile(bin + "/config.json"), "{}\n");
  // The list is exact in number and order. The serve configuration is read before the handler is
  // claimed, and read again before it is turned off, so neither change is made blindly.
  EXPECT_THAT(testsupport::ReadLines(bin + "/argv.log"),
              ::testing::ElementsAre("status --json --peers=false", "serve status --json",
                                     "serve --bg --https=443 http://127.0.0.1:" + port,
                                     "serve status --json", "serve status --json",
                                     "serve --https=443 --set-path / off"));
}

TEST_F(VeltraWebTest, DetachedGatewayStartsAndStopsThroughItsProof) {
  std::vector<std::string> extra = env();
  pid_t started = 0;
  // The callback decides when the start counts as done. It may run before the record exists, so a
  // failed read just means not ready yet.
  Error err = background::startExecutable(
      Context::Background(), kWeb, {"--serve", "--no-open", "--port", "0"}, home_ + "/web.log",
      extra, [&](pid_t pid) {
        started = pid;
        auto m = webui::ReadManifest(home_ + "/web.json");
        // The checks run left to right: the record must be readable before its fields are used,
        // and its PID must be the new process, so that a record of another gateway does not pass
        // for this one.
        return m.ok() && m->PID == pid && webui::ProveGatewayContext(Context::Background(), *m);
      });
  ASSERT_FALSE(err) << err.Message();
  auto manifest = webui::ReadManifest(home_ + "/web.json");
  ASSERT_TRUE(manifest.ok());
  EXPECT_EQ(manifest->Mode, "detached");
  EXPECT_EQ(ReadFile(home_ + "/web.log"), "");  // --serve prints nothing itself

  auto outcome = background::recordedWeb().stop(Context::Background(), manifest.value());
  EXPECT_TRUE(outcome.Stopped);
  EXPECT_FALSE(outcome.Err) << outcome.Err.Message();
  // The outcome is the stopper's own account; the process itself is checked too, with time allowed
  // for it to disappear.
  EXPECT_TRUE(Eventually([&] { return ProcessGone(started); }, kLong));
  EXPECT_FALSE(testsupport::Exists(home_ + "/web.json"));
}

}  // namespace
}  // namespace veltra
