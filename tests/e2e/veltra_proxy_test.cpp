// veltra proxy as a user runs it, against the test daemon's proxy
// extension: the foreground summary and its files, requests through the
// proxy as clients send them (refused or forwarded), the published OpenAI
// client, an interrupt's clean-up, publishing on the tailnet through a fake
// tailscale, and the detached background proxy.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "background/access.hpp"
#include "loginservice/login_service.hpp"
#include "platform/http/client.hpp"
#include "support/env_guard.hpp"
#include "support/fake_systemctl.hpp"
#include "support/fake_tailscale.hpp"
#include "support/raw_http.hpp"
#include "support/veltra_run.hpp"

namespace veltra {
namespace {

using integrationtest::capture;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::Eventually;
using testsupport::Exists;
using testsupport::ModeOf;
using testsupport::ProcessGone;
using testsupport::RawClient;
using testsupport::ReadFile;
using testsupport::RunResult;

constexpr auto kLong = std::chrono::seconds(30);  // far above any expected wait
constexpr const char* kOff =
    "The proxy extension is off. Open /extensions in the terminal client and enable the proxy "
    "extension, then run veltra proxy again.\n";
constexpr const char* kUnavailable =
    R"({"error":{"message":"the veltra daemon isn't running on this machine. start it by )"
    R"(running veltra there, then retry.","type":"service_unavailable"}})"
    "\n";

// Request texts whose extra header lines carry their own Host.
std::string get(std::string_view path, std::string_view extra) {
  // The extra text must end every header line with its own CRLF, since the format adds only the
  // blank line that closes the head. For example "Host: a\r\n" gives one header line followed by
  // an empty one.
  return fmt::format("GET {} HTTP/1.1\r\n{}\r\n", path, extra);
}
// The length is taken from the body, so an empty body sends Content-Length: 0 and the request is
// still complete.
std::string post(std::string_view path, std::string_view body, std::string_view extra) {
  return fmt::format("POST {} HTTP/1.1\r\nContent-Length: {}\r\n{}\r\n{}", path, body.size(), extra,
                     body);
}

// Adds to the base fixture the means to switch the daemon's proxy extension on, to keep veltra
// programs running while the test talks to them, and to work with a fake systemctl. Spawned
// programs are known by their index: started_, outs_ and errs_ grow together, so index i means the
// same program in all three.
class VeltraProxyTest : public integrationtest::VeltraRunTest {
 protected:
  void TearDown() override {
    // A program the test has already waited for is gone, and waiting for it again merely fails.
    // One still running is killed first, otherwise the blocking wait could hang the teardown.
    for (pid_t pid : started_) {
      if (!ProcessGone(pid)) ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    // A detached proxy left by a failed test.
    const std::string pid = capture(ReadFile(home_ + "/proxy.json"), R"("pid":(\d+))");
    // A proxy that ended properly has removed proxy.json, so the capture is empty and nothing is
    // killed.
    if (!pid.empty()) ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    integrationtest::VeltraRunTest::TearDown();
  }

  // Turns the daemon's proxy extension on (launching the daemon first).
  void enableProxy() {
    // Launches the daemon, reads its port and token from the discovery record, fetches the
    // settings for the group's current etag, and then patches that group. It uses fatal
    // assertions, so callers wrap it in ASSERT_NO_FATAL_FAILURE; otherwise a test would continue
    // with the extension off.
    ASSERT_EQ(run({"daemon"}).code, 0);
    const std::string record = discovery();
    const std::string port = capture(record, R"("port"\s*:\s*(\d+))");
    const std::string token = capture(record, R"re("token"\s*:\s*"([^"]+)")re");
    ASSERT_FALSE(port.empty() || token.empty()) << record;
    // Kept for uiSettings, which connects to this port.
    daemonPort_ = static_cast<uint16_t>(std::stoi(port));
    const std::string auth = "Authorization: Bearer " + token + "\r\n";
    // Both the read and the patch go over this one connection, so the first reply must be read in
    // full before the second request is sent.
    RawClient conn(daemonPort_);
    ASSERT_TRUE(conn.Send(testsupport::Get("/settings", auth)));
    auto settings = conn.ReadReply();
    ASSERT_TRUE(settings && settings->status == 200);
    // The etag is itself a quoted string inside JSON, so its quotes appear escaped in the body.
    // The capture includes those escapes.
    const std::string etag =
        capture(settings->body, R"re("extensions":\{"etag":"(\\"[^\\]+\\")")re");
    ASSERT_FALSE(etag.empty()) << settings->body;
    // Strips a backslash and a quote from each end and puts plain quotes back. A captured \"abc\"
    // has 7 characters; substr(2, 3) leaves abc, and the header reads If-Match: "abc".
    const std::string ifMatch = "If-Match: \"" + etag.substr(2, etag.size() - 4) + "\"\r\n";
    // As a merge patch this changes only defaults.proxy and leaves the group's other settings
    // alone.
    const std::string patch = R"({"defaults":{"proxy":true}})";
    ASSERT_TRUE(conn.Send("PATCH /settings/extensions HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                          ifMatch + "Content-Type: application/merge-patch+json\r\n" +
                          "Content-Length: " + std::to_string(patch.size()) + "\r\n\r\n" + patch));
    auto patched = conn.ReadReply();
    ASSERT_TRUE(patched);
    ASSERT_EQ(patched->status, 200) << patched->body;
  }

  // Starts veltra with args in the background, its output in files.
  pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& extra = {}) {
    // The program name goes in front because SpawnToFiles expects the full argument vector.
    args.insert(args.begin(), "veltra");
    // The files are numbered by the count before this program is added, so the first one writes to
    // out.0 and err.0 and has index 0.
    const std::string out = Path("out." + std::to_string(started_.size()));
    const std::string err = Path("err." + std::to_string(started_.size()));
    const pid_t pid =
        testsupport::SpawnToFiles(VELTRA_PATH, std::move(args), env(extra), work_, out, err);
    // The three lists are extended together and only here, which keeps their indexes in step. From
    // now on TearDown also takes care of the process.
    outs_.push_back(out);
    errs_.push_back(err);
    started_.push_back(pid);
    return pid;
  }
  std::string out(size_t i) const { return ReadFile(outs_[i]); }
  std::string err(size_t i) const { return ReadFile(errs_[i]); }

  // Waits until the i-th program has announced that it serves.
  bool serving(size_t i) {
    // The wait also ends when the process is gone, so a program that fails at startup is reported
    // at once and not after the full limit. The text is then looked for again, because an end by
    // exit alone does not count as serving.
    return Eventually(
               [&] {
                 return out(i).find("serving until ctrl-c\n") != std::string::npos ||
                        ProcessGone(started_[i]);
               },
               kLong) &&
           out(i).find("serving until ctrl-c\n") != std::string::npos;
  }

  // Blocks until the program ends and reaps it. A normal exit gives its code, a death by signal
  // gives 128 plus the signal number (SIGKILL, 9, gives 137), and a failed wait gives -1. A test
  // that expects 0 after an interrupt thus also rules out death by that signal.
  int exitOf(size_t i) {
    int status = 0;
    if (::waitpid(started_[i], &status, 0) != started_[i]) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The daemon's ui settings group as it stands.
  std::string uiSettings() {
    // The token is read afresh from the discovery record, but the port comes from daemonPort_. A
    // test that does not call enableProxy must set that field before it calls this.
    const std::string record = discovery();
    const std::string token = capture(record, R"re("token"\s*:\s*"([^"]+)")re");
    RawClient conn(daemonPort_);
    EXPECT_TRUE(
        conn.Send(testsupport::Get("/settings/ui", "Authorization: Bearer " + token + "\r\n")));
    auto reply = conn.ReadReply();
    return reply ? reply->body : "";
  }

  // The fake user manager, and the proxy's login service as veltra finds it
  // for this home (HOME is the test's user directory).
  std::string installFakeSystemctl() {
    // Returns the environment entry that points veltra at the script. It affects only the runs it
    // is passed to, so a test has to hand it to each run that may touch the service.
    const std::string bin = Path("bin");
    testsupport::MakeDirs(bin);
    testsupport::WriteScript(bin + "/systemctl", testsupport::kFakeSystemctl);
    return "VELTRA_SYSTEMCTL=" + bin + "/systemctl";
  }
  loginservice::Service proxyService() {
    // The lookup runs inside the test process, whose own HOME and XDG_CONFIG_HOME could lead to
    // another unit path than the one the spawned veltra works out.
    testsupport::EnvGuard guard;
    guard.Set("HOME", user_);
    guard.Unset("XDG_CONFIG_HOME");
    auto service = loginservice::For("proxy", home_);
    EXPECT_TRUE(service.ok());
    // On failure the expectation above has already marked the test failed; the empty service
    // merely lets the caller go on.
    return service.ok() ? *service : loginservice::Service{};
  }

  // Zero until enableProxy or the test itself fills it in.
  uint16_t daemonPort_ = 0;
  std::vector<pid_t> started_;
  std::vector<std::string> outs_, errs_;
};

// Covers ports on both sides of the range, a prefix longer than the 32 bits of an IPv4 address,
// two pairs of switches that exclude each other, and a stray argument. Where the message is just a
// flag or value, the test requires only that the error names it.
TEST_F(VeltraProxyTest, RefusedBeforeAnythingElse) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"proxy", "--foreground", "--port", "70000"}, "port must be between 0 and 65535"},
      {{"proxy", "--port", "-1"}, "port must be between 0 and 65535"},
      {{"proxy", "--foreground", "--allow", "10.0.0.0/33"}, "10.0.0.0/33"},
      {{"proxy", "--foreground", "--stop"}, "foreground"},
      {{"proxy", "--public-url", "https://a.example", "--tailnet-https"}, "public-url"},
      {{"proxy", "extra"}, "extra"},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.code, 1) << c.message << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
  }
  // Neither the discovery record nor a key may exist after all the cases, which shows that the
  // arguments are checked before any state is created.
  EXPECT_FALSE(Exists(home_ + "/daemon.json")) << "no daemon was reached";
  EXPECT_FALSE(Exists(home_ + "/proxy-key"));
}

// Runs the foreground and the detached form alike. An extension that is off is not an error: the
// exit code is 0 and the hint goes to standard output.
TEST_F(VeltraProxyTest, WithTheExtensionOffNothingIsServedOrWritten) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"proxy", "--foreground", "--port", "0"},
        std::vector<std::string>{"proxy", "--port", "0"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, kOff);
  }
  EXPECT_FALSE(Exists(home_ + "/proxy.json"));
  EXPECT_FALSE(Exists(home_ + "/proxy-key"));

  // Saving networks for the login service waits for the extension too: no
  // networks saved, no service registered.
  const std::string systemctl = installFakeSystemctl();
  RunResult saved = run({"proxy", "--save", "--allow", "10.0.0.0"}, {systemctl});
  EXPECT_EQ(saved.code, 0) << saved.err;
  EXPECT_EQ(saved.out, kOff);
  EXPECT_FALSE(Exists(proxyService().Path));
  // enableProxy is not used here, since the extension must stay off. The port is taken from the
  // record of the daemon that the runs above have launched.
  daemonPort_ = static_cast<uint16_t>(std::stoi(capture(discovery(), R"("port"\s*:\s*(\d+))")));
  EXPECT_THAT(uiSettings(), Not(HasSubstr("10.0.0.0")));
}

TEST_F(VeltraProxyTest, NetworksThatCannotBeServedEndTheServeCleanly) {
  // One address of the documentation ranges that this machine does not have.
  auto own = background::NetworkAddresses();
  ASSERT_TRUE(own.ok());
  std::string foreign;
  for (const char* candidate : {"203.0.113.77", "198.51.100.77", "192.0.2.77"}) {
    // A later candidate replaces an earlier one, so the last address the machine does not own is
    // used. It stays empty only if the machine has all three.
    if (std::find(own->begin(), own->end(), candidate) == own->end()) foreign = candidate;
  }
  ASSERT_FALSE(foreign.empty());
  // With the extension off, each run would end with the hint and exit code 0 and never reach the
  // network checks.
  ASSERT_NO_FATAL_FAILURE(enableProxy());
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"proxy", "--foreground", "--port", "0", "--allow", foreign + "/32"},
       "this machine has no address in " + foreign + "/32"},
      {{"proxy", "--foreground", "--port", "0", "--tailnet-https"},
       "--tailnet-https needs this machine signed in to Tailscale"},
  };
  // The failure must also leave no proxy.json, which later commands would take as the record of a
  // proxy.
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_FALSE(Exists(home_ + "/proxy.json"));
  }
  // The port range is checked in the same way when the extension is on.
  RunResult serving = run({"proxy", "--foreground", "--port", "70000"});
  EXPECT_THAT(serving.err, HasSubstr("port must be between 0 and 65535"));
}

// One foreground proxy serves the whole test: its summary and files first, then raw requests
// against its checks, the identity path, a real client, the log, and finally the interrupt. The
// port and key read from the summary are used by all the later steps.
TEST_F(VeltraProxyTest, ForegroundServesTheDaemonsModelsAndCleansUpOnInterrupt) {
  ASSERT_NO_FATAL_FAILURE(enableProxy());
  // Port 0 lets the system choose a free port, so tests do not collide; the real number is then
  // read from the summary.
  const pid_t pid = spawn({"proxy", "--foreground", "--port", "0"});
  ASSERT_TRUE(serving(0)) << out(0) << err(0);

  const std::string summary = out(0);
  // The anchor requires the base URL to be the very first thing printed.
  const std::string port = capture(summary, R"(^Base URL: http://127\.0\.0\.1:(\d+)/v1\n)");
  ASSERT_FALSE(port.empty()) << summary;
  const std::string key = capture(summary, R"(\nAPI key:  ([0-9a-f]{48})\n)");
  ASSERT_FALSE(key.empty()) << summary;
  // A provider that cannot list its models is reported in the summary but does not keep the proxy
  // from serving the others.
  EXPECT_THAT(summary, HasSubstr("\n\nProviders:\n"
                                 "  acme: 1 model\n"
                                 "    vendor/name\n"
                                 "  echo: 2 models\n"
                                 "    echo-large, echo-small\n"
                                 "  broken: unavailable (check its provider settings)\n"
                                 "\nserving until ctrl-c\n"));

  // The key file holds exactly the key; both files are private.
  EXPECT_EQ(ReadFile(home_ + "/proxy-key"), key);
  EXPECT_EQ(ModeOf(home_ + "/proxy-key") & 0777, 0600u);
  EXPECT_EQ(ModeOf(home_ + "/proxy.json") & 0777, 0600u);
  const std::string record = ReadFile(home_ + "/proxy.json");
  EXPECT_THAT(record, HasSubstr("\"port\":" + port + ","));
  // The recorded pid equals the spawned one: in the foreground veltra itself is the server, with
  // no further process behind it.
  EXPECT_THAT(record, HasSubstr("\"url\":\"http://127.0.0.1:" + port +
                                "\",\"pid\":" + std::to_string(pid) + ","));
  // MatchesRegex has to match the entire text, hence the wildcards at both ends. The secret's
  // value varies, so only its alphabet and length are checked.
  EXPECT_THAT(record, MatchesRegex(R"(.*"secret":"[A-Z2-7]{26}".*)"));
  EXPECT_THAT(record, HasSubstr(R"("providers":[{"Name":"acme","Models":["vendor/name"]},)"
                                R"({"Name":"echo","Models":["echo-large","echo-small"]}],)"
                                R"("unavailable":["broken"]})"));
  // Nothing was shared beyond this machine, so the field is left out altogether.
  EXPECT_THAT(record, Not(HasSubstr("\"allow\"")));

  // A second proxy in the same home waits for nobody.
  RunResult second = run({"proxy", "--foreground", "--port", "0"});
  EXPECT_EQ(second.code, 1);
  EXPECT_THAT(second.err, HasSubstr("veltra proxy is already running"));

  const uint16_t proxyPort = static_cast<uint16_t>(std::stoi(port));
  // Each piece ends with its own CRLF, so the pieces can be joined in any combination in the table
  // below.
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  const std::string bearer = "Authorization: Bearer " + key + "\r\n";
  // Each row is a request and the reply it must get. An empty header means no header is checked,
  // and an empty body means the body is not checked, except with status 405, where it must really
  // be empty. Rows that test the host, origin, method or path carry the valid key, so a 401 cannot
  // hide the check they are about.
  const struct {
    std::string name, request;
    int status;
    std::string body, header, value;
  } cases[] = {
      {"no key", get("/v1/models", host), 401, "proxy API key required\n", "WWW-Authenticate",
       "Bearer"},
      {"lower-case scheme", get("/v1/models", host + "Authorization: bearer " + key + "\r\n"), 401,
       "proxy API key required\n", "WWW-Authenticate", "Bearer"},
      {"foreign origin", get("/v1/models", host + bearer + "Origin: https://evil.example\r\n"), 403,
       "host, origin or network is not allowed\n", "X-Content-Type-Options", "nosniff"},
      {"unshared host", get("/v1/models", "Host: 10.1.2.3:" + port + "\r\n" + bearer), 403,
       "host, origin or network is not allowed\n", "", ""},
      {"GET of completions", get("/v1/chat/completions", host + bearer), 405, "", "Allow", "POST"},
      {"POST of models", post("/v1/models", "{}", host + bearer), 405, "", "Allow", "GET"},
      {"dot-dot", get("/v1/models/a/../b", host + bearer), 404, "404 page not found\n", "", ""},
      {"trailing slash", get("/v1/models/x/", host + bearer), 404, "404 page not found\n", "", ""},
      {"escaped", get("/v1/models/%61", host + bearer), 404, "404 page not found\n", "", ""},
      // As some client libraries send "vendor/name": refused like any escape.
      {"escaped slash", get("/v1/models/vendor%2Fname", host + bearer), 404, "404 page not found\n",
       "", ""},
      {"doubled slash", get("/v1/models//x", host + bearer), 404, "404 page not found\n", "", ""},
      {"identity proof", get("/.veltra/gateway", host + "X-Veltra-Gateway-Challenge: abc\r\n"), 200,
       "", "Cache-Control", "no-store"},
      {"challenge with a control character",
       get("/.veltra/gateway", host + "X-Veltra-Gateway-Challenge: a\tb\r\n"), 403, "forbidden\n",
       "X-Content-Type-Options", "nosniff"},
      {"identity without a challenge", get("/.veltra/gateway", host), 404, "404 page not found\n",
       "X-Content-Type-Options", "nosniff"},
      {"stop without a proof",
       post("/.veltra/gateway", "", host + "X-Veltra-Gateway-Nonce: 1.A.b\r\n"), 403, "forbidden\n",
       "X-Content-Type-Options", "nosniff"},
      // Two credentials are ambiguous between intermediaries, even when the
      // first is the key.
      {"two Authorization fields", get("/v1/models", host + bearer + bearer), 400, "", "", ""},
      {"own origin", get("/v1/models", host + bearer + "Origin: http://127.0.0.1:" + port + "\r\n"),
       200, "", "X-Testdaemon-Saw", "none"},
      {"client-only headers dropped",
       get("/v1/models/vendor/name",
           "Host: localhost:" + port + "\r\n" + bearer +
               "Cookie: a=b\r\nReferer: http://x/\r\nForwarded: for=1.2.3.4\r\n"
               "X-Forwarded-For: 1.2.3.4\r\n"),
       200, R"({"id":"vendor/name","object":"model","owned_by":"echo"})", "X-Testdaemon-Saw",
       "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new connection for each case keeps a refusal, or a connection closed after one, from
    // affecting the next request.
    RawClient conn(proxyPort);
    ASSERT_TRUE(conn.Send(c.request));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply && reply->complete);
    EXPECT_EQ(reply->status, c.status) << reply->body;
    // An empty expected body is normally a blank for "not compared", as for the model list. The
    // 405 rows are the exception and require no body at all.
    if (!c.body.empty() || c.status == 405) {
      EXPECT_EQ(reply->body, c.body);
    }
    if (!c.header.empty()) {
      EXPECT_EQ(reply->Header(c.header), c.value);
    }
    // Holds for refused and forwarded requests alike, so it stands outside the conditions above.
    EXPECT_EQ(reply->Header("Set-Cookie"), "") << "the daemon's cookie stays behind";
  }

  // The identity path applies no host or origin check of its own (its
  // proofs guard it): any name gets the same proof. Every method but its two
  // gets its plain 404, unstored.
  auto identity = [&](const std::string& request) {
    // Each identity request gets its own connection. The reply may be absent, which the callers
    // check before they look into it.
    RawClient conn(proxyPort);
    EXPECT_TRUE(conn.Send(request));
    return conn.ReadReply();
  };
  const auto proof =
      identity(get("/.veltra/gateway", host + "X-Veltra-Gateway-Challenge: abc\r\n"));
  ASSERT_TRUE(proof && proof->complete);
  ASSERT_EQ(proof->status, 200);
  // The proof is 64 lower-case hex digits. Its value is not predicted; it is only compared with
  // later proofs for the same challenge.
  EXPECT_THAT(proof->body, MatchesRegex("[0-9a-f]{64}"));
  // Both requests repeat the challenge abc under another host and with a foreign origin. On /v1
  // paths the table above expects 403 for such names; here the body must equal the first proof.
  for (const std::string& name : {"10.1.2.3:" + port, std::string("evil.example")}) {
    SCOPED_TRACE(name);
    const auto other = identity(get("/.veltra/gateway", "Host: " + name +
                                                            "\r\nOrigin: https://evil.example\r\n"
                                                            "X-Veltra-Gateway-Challenge: abc\r\n"));
    ASSERT_TRUE(other && other->complete);
    EXPECT_EQ(other->status, 200);
    EXPECT_EQ(other->body, proof->body);
  }
  // The challenge that earns a GET its proof is sent along, so the method alone accounts for the
  // 404.
  for (const std::string_view method : {"HEAD", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    SCOPED_TRACE(method);
    RawClient conn(proxyPort);
    ASSERT_TRUE(
        conn.Send(fmt::format("{} /.veltra/gateway HTTP/1.1\r\n{}Content-Length: 0\r\n"
                              "X-Veltra-Gateway-Challenge: abc\r\n\r\n",
                              method, host)));
    // A reply to HEAD carries no body even if its headers state a length, so only the head is
    // read; waiting for a body could block.
    auto reply = method == "HEAD" ? conn.ReadHead() : conn.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    if (method != "HEAD") {
      EXPECT_EQ(reply->body, "404 page not found\n");
    }
    EXPECT_EQ(reply->Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply->Header("Cache-Control"), "no-store");
    EXPECT_EQ(reply->Header("X-Content-Type-Options"), "nosniff");
  }
  // A zero byte in a challenge never gets a proof, whoever refuses it.
  const auto zero = identity(get("/.veltra/gateway", host + "X-Veltra-Gateway-Challenge: stop" +
                                                         std::string(1, '\0') + "x\r\n"));
  // Only some reply is required here, not a complete one, as the refusal may come from the HTTP
  // layer before the identity code sees the request.
  ASSERT_TRUE(zero);
  EXPECT_NE(zero->status, 200);

  // The published client lists the models and streams a completion.
  const std::string node = testsupport::FindOnPath("node");
  struct stat st {};
  // A missing node or client library fails the test instead of skipping it, so this check cannot
  // silently drop out of a run. The rest of the test still goes on.
  if (node.empty() ||
      ::stat((std::string(VELTRA_OPENAI_CLIENT_DIR) + "/node_modules/openai").c_str(), &st) != 0) {
    ADD_FAILURE() << "node and the OpenAI client library are needed (scripts/install-deps "
                     "runs npm ci in "
                  << VELTRA_OPENAI_CLIENT_DIR << ")";
  } else {
    // The client gets the base URL and the key as its arguments, the same two values a user copies
    // from the summary.
    RunResult client =
        testsupport::RunProgram(node,
                                {"node", std::string(VELTRA_OPENAI_CLIENT_DIR) + "/client.mjs",
                                 "http://127.0.0.1:" + port + "/v1", key},
                                env());
    EXPECT_EQ(client.code, 0) << client.err;
    // Joined, the four deltas read "You said: hello proxy". Their separate lines show that the
    // completion arrived in pieces through the proxy.
    EXPECT_EQ(client.out,
              "model echo-large\nmodel echo-small\nmodel echo-large\nmodel vendor/name\n"
              "delta \"You \"\ndelta \"said: \"\ndelta \"hello \"\ndelta \"proxy\"\n"
              "finish stop\n");
  }

  // Every request was logged on standard error, refusals with the model "-".
  EXPECT_THAT(err(0), HasSubstr("\"-\" 401 "));
  EXPECT_THAT(err(0), HasSubstr("\"-\" 404 "));
  // A forwarded request's line follows its reply.
  EXPECT_TRUE(
      Eventually([&] { return err(0).find("\"echo-large\" 200 ") != std::string::npos; }, kLong))
      << err(0);

  // Everything before this needed the proxy alive. From here on the test checks what an interrupt
  // leaves behind.
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(exitOf(0), 0) << err(0);
  EXPECT_FALSE(Exists(home_ + "/proxy.json"));
  // Opened without O_CREAT, so the lock file must still exist after the exit. It is the lock that
  // is given up, not the file.
  const int lock = ::open((home_ + "/proxy.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  // LOCK_NB turns a lock that is still held into a failed check instead of a hang.
  EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the lock is free again";
  ::close(lock);
}

// The key file is rewritten several times under one running proxy, and each change must count for
// the very next request. The daemon is stopped last, because the earlier 200 replies need it.
TEST_F(VeltraProxyTest, AStoppedDaemonGives503AndAReplacedKeyWorksAtOnce) {
  ASSERT_NO_FATAL_FAILURE(enableProxy());
  // With --quiet the summary is still printed, as the port and key are read from it below.
  spawn({"proxy", "--foreground", "--quiet", "--port", "0"});
  ASSERT_TRUE(serving(0)) << out(0) << err(0);
  const std::string port = capture(out(0), R"(Base URL: http://127\.0\.0\.1:(\d+)/v1)");
  const std::string oldKey = capture(out(0), R"(API key:  ([0-9a-f]{48}))");
  // Through the platform client, which waits as long as the proxy's re-find
  // of a stopped daemon takes.
  auto status = [&](const std::string& key) {
    // Returns the status and body. When no reply arrives at all it returns 0 and the error text,
    // so the comparison fails with a readable value.
    http::Request request;
    request.url = "http://127.0.0.1:" + port + "/v1/models";
    request.SetHeader("Authorization", "Bearer " + key);
    auto reply = http::Client().Do(Context::Background(), request);
    return reply.ok() ? std::make_pair(reply->status, reply->body)
                      : std::make_pair(0, reply.error().Message());
  };
  EXPECT_EQ(status(oldKey).first, 200);

  // Upper-case digits are a valid key, used exactly as the file holds it.
  std::string upper = oldKey;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. Decimal digits stay as they are: a1f becomes A1F.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  testsupport::WriteFile(home_ + "/proxy-key", upper, 0600);
  EXPECT_EQ(status(upper).first, 200);
  // A random key may consist of decimal digits only. Its upper-case form is then the same key, and
  // the old one is rightly accepted.
  if (upper != oldKey) {
    EXPECT_EQ(status(oldKey).first, 401) << "the key is compared exactly";
  }
  // The request still sends the bare key, so the 401 comes from the file: the added newline makes
  // its content invalid and is not trimmed away.
  testsupport::WriteFile(home_ + "/proxy-key", oldKey + "\n", 0600);
  EXPECT_EQ(status(oldKey).first, 401) << "a key file with a line end is invalid";
  // The valid key is restored so that the request after the daemon's stop gets past the key check;
  // otherwise it would end in a 401 and not show the 503.
  testsupport::WriteFile(home_ + "/proxy-key", oldKey, 0600);

  ASSERT_EQ(run({"daemon", "--stop"}).code, 0);
  auto [code, body] = status(oldKey);
  EXPECT_EQ(code, 503);
  // The whole body is compared, final newline included, since clients parse this JSON error and
  // show its message.
  EXPECT_EQ(body, kUnavailable);
}

// The fake tailscale keeps its serve configuration in config.json and logs each command line in
// argv.log. The test reads both while the proxy serves and again after the interrupt.
TEST_F(VeltraProxyTest, TailnetHTTPSPublishesThroughTailscaleServeUntilInterrupted) {
  ASSERT_NO_FATAL_FAILURE(enableProxy());
  const std::string bin = Path("bin");
  // The returned entry is passed as environment to the spawned veltra, so that it finds the fake
  // command.
  const std::string path = testsupport::InstallFakeTailscale(bin);
  const pid_t pid = spawn({"proxy", "--foreground", "--port", "0", "--tailnet-https"}, {path});
  ASSERT_TRUE(serving(0)) << out(0) << err(0);
  const std::string port = capture(out(0), R"(^Base URL: http://127\.0\.0\.1:(\d+)/v1\n)");
  ASSERT_FALSE(port.empty()) << out(0);
  const std::string key = capture(out(0), R"(\nAPI key:  ([0-9a-f]{48})\n)");
  // The tailnet address stands under the local one as a second base URL; the key line comes after
  // both.
  EXPECT_THAT(out(0), StartsWith("Base URL: http://127.0.0.1:" + port +
                                 "/v1\n"
                                 "          https://box.tail1234.ts.net/v1\n"
                                 "API key:  "));
  const std::string record = ReadFile(home_ + "/proxy.json");
  EXPECT_THAT(record, HasSubstr(R"({"public":"https://box.tail1234.ts.net","port":)" + port));
  EXPECT_THAT(record, HasSubstr(R"("tailnet_https":true)"));
  // The handler for the published name on port 443 must point at the port the system chose for
  // this proxy, not at a fixed one.
  EXPECT_EQ(ReadFile(bin + "/config.json"),
            R"({"Web":{"box.tail1234.ts.net:443":{"Handlers":{"/":{"Proxy":"http://127.0.0.1:)" +
                port + R"("}}}}})");
  // ElementsAre fixes the order and the number of calls: the machine's name is asked for first,
  // the current serve configuration is read before the handler is added, and it is read again
  // afterwards.
  EXPECT_THAT(testsupport::ReadLines(bin + "/argv.log"),
              ::testing::ElementsAre("status --json --peers=false", "serve status --json",
                                     "serve --bg --https=443 http://127.0.0.1:" + port,
                                     "serve status --json"));

  // What tailscale serve forwards names the published host, and a browser
  // page there sends that origin: both pass; another name still does not.
  const std::string bearer = "Authorization: Bearer " + key + "\r\n";
  // All rows carry the valid key and ask for the same path, so only the host and origin decide
  // between 200 and 403.
  const struct {
    std::string name, extra;
    int status;
  } cases[] = {
      {"published host", "Host: box.tail1234.ts.net\r\n" + bearer, 200},
      {"published origin",
       "Host: box.tail1234.ts.net\r\n" + bearer + "Origin: https://box.tail1234.ts.net\r\n", 200},
      {"another tailnet name", "Host: other.tail1234.ts.net\r\n" + bearer, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient conn(static_cast<uint16_t>(std::stoi(port)));
    ASSERT_TRUE(conn.Send(get("/v1/models", c.extra)));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << reply->body;
  }

  // The interrupt removes the handler it added, and only that.
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(exitOf(0), 0) << err(0);
  // The configuration is back to an empty object, as it held nothing but this proxy's handler.
  EXPECT_EQ(ReadFile(bin + "/config.json"), "{}\n");
  const auto argv = testsupport::ReadLines(bin + "/argv.log");
  // Fatal, because the two lines below index into the list. The first four entries were checked
  // above; the interrupt adds one read of the configuration and one removal.
  ASSERT_EQ(argv.size(), 6u);
  EXPECT_EQ(argv[4], "serve status --json");
  EXPECT_EQ(argv[5], "serve --https=443 --set-path / off");
  EXPECT_FALSE(Exists(home_ + "/proxy.json"));
}

// Covers the end that a proxy cannot handle itself. proxy.json outlives the killed process, and
// the stop command works from it.
TEST_F(VeltraProxyTest, ADetachedTailnetProxyKilledLeavesAHandlerThatStopRemoves) {
  ASSERT_NO_FATAL_FAILURE(enableProxy());
  const std::string bin = Path("bin");
  const std::string path = testsupport::InstallFakeTailscale(bin);
  RunResult started = run({"proxy", "--port", "0", "--tailnet-https"}, {path});
  ASSERT_EQ(started.code, 0) << started.err;
  // The group leaves out the /v1 suffix, so the result can serve as a prefix and as the source of
  // the port.
  const std::string url =
      capture(started.out,
              R"(^Veltra proxy is running in the background on (http://127\.0\.0\.1:\d+)/v1\.\n)");
  ASSERT_FALSE(url.empty()) << started.out;
  EXPECT_THAT(started.out, HasSubstr("To stop it, run veltra proxy --stop.\n\nBase URL: " + url +
                                     "/v1\n          https://box.tail1234.ts.net/v1\nAPI key:  "));
  const std::string port = url.substr(url.rfind(':') + 1);
  EXPECT_THAT(testsupport::ReadLines(bin + "/argv.log"),
              ::testing::Contains("serve --bg --https=443 http://127.0.0.1:" + port));

  // Asked again with the same switch, it is the same proxy.
  RunResult again = run({"proxy", "--tailnet-https"}, {path});
  EXPECT_EQ(again.code, 0) << again.err;
  // The second run names no port, and that does not count as a different option.
  EXPECT_THAT(again.out, StartsWith("Veltra proxy has been running since "));

  // Killed, it cannot clean up; the stop finds no live proxy and removes the
  // handler the record names.
  const std::string pid = capture(ReadFile(home_ + "/proxy.json"), R"("pid":(\d+))");
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL), 0);
  // The background proxy is not a child that this test can wait for, so its end is polled.
  // Stopping too early could still find it alive and take the other path.
  ASSERT_TRUE(Eventually([&] { return ProcessGone(static_cast<pid_t>(std::stol(pid))); }, kLong));
  ::unlink((bin + "/argv.log").c_str());
  // The log was deleted just before, so the exact list below holds only the commands of this stop.
  RunResult stopped = run({"proxy", "--stop"}, {path});
  EXPECT_EQ(stopped.code, 0) << stopped.err;
  // The proxy itself was already dead, so the message says so and the exit code is 0, although the
  // stop still had a handler to remove.
  EXPECT_EQ(stopped.out, "Veltra proxy is not running.\n");
  EXPECT_EQ(ReadFile(bin + "/config.json"), "{}\n");
  // The configuration is read before the handler is taken out, in the same order as after an
  // interrupt.
  EXPECT_THAT(testsupport::ReadLines(bin + "/argv.log"),
              ::testing::ElementsAre("serve status --json", "serve --https=443 --set-path / off"));
}

// Takes a detached proxy through its life: a stop with nothing to stop, the start, a repeated
// start, a conflicting start, a new key, and the real stop. The URL, key and pid from the first
// start are what the later steps are compared with.
TEST_F(VeltraProxyTest, DetachedProxyStartsReportsAndStops) {
  RunResult idle = run({"proxy", "--stop"});
  EXPECT_EQ(idle.code, 0) << idle.err;
  EXPECT_EQ(idle.out, "Veltra proxy is not running.\n");

  ASSERT_NO_FATAL_FAILURE(enableProxy());
  // This run returns while the proxy stays up, so run() can be used here instead of spawn().
  RunResult started = run({"proxy", "--port", "0", "--quiet"});
  ASSERT_EQ(started.code, 0) << started.err;
  const std::string url =
      capture(started.out,
              R"(^Veltra proxy is running in the background on (http://127\.0\.0\.1:\d+)/v1\.\n)");
  ASSERT_FALSE(url.empty()) << started.out;
  EXPECT_THAT(started.out,
              HasSubstr(".\nTo stop it, run veltra proxy --stop.\n\nBase URL: " + url + "/v1\n"));
  EXPECT_THAT(started.out, HasSubstr("  echo: 2 models\n"));
  const std::string key = capture(started.out, R"(API key:  ([0-9a-f]{48}))");
  // Read now because the stop removes proxy.json, and the pid is needed afterwards to see the
  // process end.
  const std::string pid = capture(ReadFile(home_ + "/proxy.json"), R"("pid":(\d+))");
  ASSERT_FALSE(pid.empty());

  // Asked again, it names the running proxy, started today.
  RunResult again = run({"proxy"});
  ASSERT_EQ(again.code, 0) << again.err;
  // Only the clock time varies between runs; the URL must be that of the first start. The tail of
  // the pattern takes in the rest of the summary, since the match has to cover the full output.
  EXPECT_THAT(again.out, MatchesRegex("Veltra proxy has been running since [0-9]{1,2}:[0-9]{2} "
                                      "(am|pm) on " +
                                      url + "/v1\\.\n(.|\n)*"));
  EXPECT_THAT(again.out, HasSubstr("API key:  " + key + "\n"));

  // Port 1 differs from the port in use. The run is refused instead of moving the proxy, and the
  // steps below show that the first one still serves.
  RunResult differ = run({"proxy", "--port", "1"});
  EXPECT_EQ(differ.code, 1);
  EXPECT_THAT(differ.err, HasSubstr("veltra proxy is already serving with different options; "
                                    "run veltra proxy --stop first"));

  // A new key works at once; the old one is refused without a restart.
  RunResult renewed = run({"proxy", "--new-key"});
  ASSERT_EQ(renewed.code, 0) << renewed.err;
  const std::string newKey = capture(renewed.out, R"(API key:  ([0-9a-f]{48}))");
  ASSERT_FALSE(newKey.empty());
  EXPECT_NE(newKey, key);
  const std::string port = url.substr(url.rfind(':') + 1);
  // The old key must give 401 and the new one 200 on the same port, so the running process has
  // picked up the change.
  for (const auto& [k, want] : {std::pair{key, 401}, std::pair{newKey, 200}}) {
    RawClient conn(static_cast<uint16_t>(std::stoi(port)));
    ASSERT_TRUE(conn.Send(
        get("/v1/models", "Host: localhost:" + port + "\r\nAuthorization: Bearer " + k + "\r\n")));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, want);
  }

  RunResult stopped = run({"proxy", "--stop"});
  EXPECT_EQ(stopped.code, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "Stopped Veltra proxy on " + url + "/v1.\n");
  EXPECT_FALSE(Exists(home_ + "/proxy.json"));
  // The stop command may return before the process is fully gone, so the end is awaited for a
  // limited time.
  EXPECT_TRUE(Eventually([&] { return ProcessGone(static_cast<pid_t>(std::stol(pid))); }, kLong));
}

// The extension is never switched on and no proxy runs: the unit file alone must change how the
// flags, --stop and --save behave.
TEST_F(VeltraProxyTest, ARegisteredLoginServiceIsInCharge) {
  const std::string systemctl = installFakeSystemctl();
  const loginservice::Service service = proxyService();
  // Creates the directory part of the unit's path, everything before the last slash, since the
  // file is written straight to its place.
  testsupport::MakeDirs(service.Path.substr(0, service.Path.rfind('/')));
  // The file's presence is what makes the service count as registered. Its command is never meant
  // to serve anything in this test.
  testsupport::WriteFile(service.Path, "[Service]\nExecStart=/bin/false\n");

  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"proxy", "--allow", "10.0.0.0"},
       "veltra proxy has a login service; use --save to change its networks or port, or veltra "
       "proxy --save to forget it"},
      {{"proxy", "--port", "4400"}, "veltra proxy has a login service"},
      {{"proxy", "--save", "--allow", "10.0.0.0", "--public-url", "https://a.example"},
       "the proxy login service does not save --public-url or --tailnet-https"},
  };
  // The runs use the fake systemctl like all others in this test, so no real user service is
  // touched.
  for (const auto& c : refused) {
    RunResult r = run(c.args, {systemctl});
    EXPECT_EQ(r.code, 1) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  EXPECT_FALSE(Exists(home_ + "/daemon.json")) << "the flags are checked first";

  RunResult stopped = run({"proxy", "--stop"}, {systemctl});
  EXPECT_EQ(stopped.code, 0) << stopped.err;
  // Stopping and forgetting are separate steps, and the message has to tell the user how to do the
  // second.
  EXPECT_EQ(stopped.out,
            "Stopped Veltra proxy. Its login service can start it again. To remove the service "
            "and clear saved networks, run veltra proxy --save without --allow.\n");
  // The stop has to go through the user manager under the service's own label, not to a process
  // directly.
  EXPECT_THAT(ReadFile(Path("bin/systemctl.log")), HasSubstr("--user stop " + service.Label));
  EXPECT_TRUE(Exists(service.Path)) << "a stopped service stays registered";

  // Clearing works with the extension off: networks emptied, service gone.
  RunResult cleared = run({"proxy", "--save"}, {systemctl});
  EXPECT_EQ(cleared.code, 0) << cleared.err;
  EXPECT_EQ(cleared.out, "Cleared the saved proxy networks.\n");
  EXPECT_FALSE(Exists(service.Path));
  // The daemon was launched without enableProxy, so the port has to be set here before uiSettings
  // can connect.
  daemonPort_ = static_cast<uint16_t>(std::stoi(capture(discovery(), R"("port"\s*:\s*(\d+))")));
  // The setting is expected as an empty list, not as a missing field.
  EXPECT_THAT(uiSettings(), HasSubstr("\"proxy_allow\":[]"));
}

// Follows a saved network through the places that must agree: the summary, the daemon's ui
// settings, the unit file and proxy.json. It then stops the service and clears it again.
TEST_F(VeltraProxyTest, SaveRegistersAndStartsTheLoginService) {
  auto addresses = background::NetworkAddresses();
  // Sharing needs a network in which this machine has an address; without one, --allow would be
  // refused and there would be nothing to test.
  if (!addresses.ok() || addresses->empty()) {
    GTEST_SKIP() << "this machine has no address beyond loopback to share";
  }
  // With /32 the network is exactly this one address, so just one extra URL and one recorded
  // address are expected.
  const std::string address = addresses->front();
  const std::string systemctl = installFakeSystemctl();
  const loginservice::Service service = proxyService();
  ASSERT_NO_FATAL_FAILURE(enableProxy());

  RunResult saved =
      run({"proxy", "--save", "--allow", address + "/32", "--port", "0"}, {systemctl});
  // The serving process is started through the service, so its own errors are not in saved.err;
  // the proxy log is printed with it to show the cause.
  ASSERT_EQ(saved.code, 0) << saved.err << ReadFile(home_ + "/proxy.log");
  EXPECT_THAT(saved.out, StartsWith("Veltra proxy is running through its login service.\n"
                                    "To stop it, run veltra proxy --stop.\n\nBase URL: "));
  EXPECT_THAT(saved.out,
              MatchesRegex("(.|\n)*\n          http://" + address + ":[0-9]+/v1\n(.|\n)*"));
  EXPECT_THAT(uiSettings(), HasSubstr("\"proxy_allow\":[\"" + address + "/32\"]"));
  const std::string unit = ReadFile(service.Path);
  // The unit starts veltra in the foreground and marks the run as the service's. The port given to
  // --save is written into that command line.
  EXPECT_THAT(unit, HasSubstr(R"("proxy" "--foreground" "--service" "--port" "0")"));
  const std::string record = ReadFile(home_ + "/proxy.json");
  // The two fields differ in kind: allow holds the network as it was given, addresses the
  // machine's own address found inside it.
  EXPECT_THAT(record, HasSubstr("\"allow\":[\"" + address + "/32\"]"));
  EXPECT_THAT(record, HasSubstr("\"addresses\":[\"" + address + "\"]"));

  // With the service registered, a plain run goes through it.
  RunResult again = run({"proxy"}, {systemctl});
  EXPECT_EQ(again.code, 0) << again.err;
  // The plain run names neither network nor port and is still answered by the service, not by a
  // second detached proxy.
  EXPECT_THAT(again.out, StartsWith("Veltra proxy is running through its login service.\n"));

  const std::string pid = capture(record, R"("pid":(\d+))");
  RunResult stopped = run({"proxy", "--stop"}, {systemctl});
  EXPECT_EQ(stopped.code, 0) << stopped.err;
  EXPECT_TRUE(Eventually([&] { return ProcessGone(static_cast<pid_t>(std::stol(pid))); }, kLong));
  // With no --allow, --save means forget: the unit file must be gone afterwards, whereas the stop
  // above only ended the process.
  RunResult cleared = run({"proxy", "--save"}, {systemctl});
  EXPECT_EQ(cleared.code, 0) << cleared.err;
  EXPECT_FALSE(Exists(service.Path));
}

}  // namespace
}  // namespace veltra
