// The test daemon as clients meet it: the real executable as a child process
// (discovery record, lock, signals, shutdown) and the in-process daemon for
// fault injection, both over loopback HTTP with libcurl.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/connection.hpp"
#include "localdaemon/detail/build_identity.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/lock.hpp"
#include "platform/sys/process.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "terminal/service.hpp"
#include "testdaemon/events.hpp"
#include "testdaemon/history.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/test_daemon.hpp"

namespace veltra::testdaemon {
namespace {

using namespace std::chrono_literals;
using sys::UniqueFd;
using testsupport::Exists;
using testsupport::ModeOf;

struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string content_type;
};

size_t appendBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

Reply Call(uint16_t port, const std::string& method, const std::string& path,
           const std::string& token, const std::optional<std::string>& body = std::nullopt) {
  Reply r;
  CURL* curl = curl_easy_init();
  std::string url = fmt::format("http://127.0.0.1:{}{}", port, path);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  curl_slist* headers = nullptr;
  std::string auth = "Authorization: Bearer " + token;
  if (!token.empty()) headers = curl_slist_append(headers, auth.c_str());
  if (body) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  r.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  char* type = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
    r.content_type = type;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return r;
}

// A parsed JSON reply; Str/Int read top-level members ("" / -1 when absent).
struct Json {
  explicit Json(std::string text) : bytes(std::move(text)) {
    auto d = json::Parse(bytes);
    ok = d.ok() && d->Root().IsObject();
    if (ok) doc = std::move(d).value();
  }
  std::optional<json::Value> Find(std::string_view key) const {
    return ok ? doc.Root().Find(key) : std::nullopt;
  }
  std::string Str(std::string_view key) const {
    auto v = Find(key);
    return v && v->IsString() ? v->GetString().value_or("") : "";
  }
  int64_t Int(std::string_view key) const {
    auto v = Find(key);
    return v ? v->GetInt64().value_or(-1) : -1;
  }
  std::string bytes;
  json::Document doc;
  bool ok = false;
};

std::optional<Json> ReadDiscovery(const std::string& home) {
  auto bytes = sys::ReadFileLimited(home + "/daemon.json", 65536);
  if (!bytes.ok()) return std::nullopt;
  return Json(std::move(bytes).value());
}

// A home directory that is still missing (the daemon creates it) in a
// temporary directory of its own.
class TempHome {
 public:
  const std::string& path() const { return home_; }

 private:
  testsupport::TempDir root_{"testdaemon-"};
  std::string home_ = root_ / "home";
};

// veltra-testdaemon as a child process with its output on pipes.
class Child {
 public:
  static Child Launch(const std::optional<std::string>& home,
                      std::vector<std::pair<std::string, std::string>> env = {}) {
    Child c;
    auto out = sys::MakePipe();
    auto err = sys::MakePipe();
    EXPECT_TRUE(out.ok() && err.ok());
    sys::SpawnOptions so;
    so.path = VELTRA_TESTDAEMON_PATH;
    sys::Environment e = sys::Environment::Current();
    e.Unset("VELTRA_HOME");
    e.Unset("VELTRA_TESTDAEMON_FAULTS");
    if (home) e.Set("VELTRA_HOME", *home);
    for (const auto& [k, v] : env) e.Set(k, v);
    so.env = e;
    so.out = sys::Stdio::Fd(out->write.get());
    so.err = sys::Stdio::Fd(err->write.get());
    auto p = sys::Spawn(so);
    EXPECT_TRUE(p.ok()) << p.error().Message();
    if (p.ok()) c.process_ = std::move(p).value();
    c.out_ = std::move(out->read);
    c.err_ = std::move(err->read);
    return c;
  }

  Child() = default;
  Child(Child&&) = default;
  Child& operator=(Child&&) = default;
  ~Child() {
    if (process_.Pid() > 0 && !exited_) {
      (void)process_.Kill(SIGKILL);
      (void)process_.Wait();
    }
  }

  pid_t Pid() const { return process_.Pid(); }

  // The first line on standard output ("" when it ends without one).
  std::string ReadLine(std::chrono::milliseconds timeout = 10s) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(out_.get(), &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  std::string ReadStderr() {
    std::string all;
    char buf[4096];
    while (true) {
      pollfd p{err_.get(), POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      ssize_t n = ::read(err_.get(), buf, sizeof buf);
      if (n <= 0) break;
      all.append(buf, static_cast<size_t>(n));
    }
    return all;
  }

  // The exit code, or -1 when it did not exit within the timeout (it is then
  // killed) or ended by a signal.
  int WaitExit(std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto st = process_.TryWait();
      if (!st.ok()) return -1;
      if (*st) {
        exited_ = true;
        return (*st)->Exited() ? (*st)->ExitCode() : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  void Signal(int sig) { EXPECT_FALSE(process_.Kill(sig)); }

 private:
  sys::Process process_;
  UniqueFd out_;
  UniqueFd err_;
  bool exited_ = false;
};

std::optional<pid_t> LockHolder(const std::string& home) {
  auto holder =
      sys::QueryWriteLockHolder(home + "/daemon.lock", kDaemonLockOffset, kDaemonLockLength);
  EXPECT_TRUE(holder.ok()) << holder.error().Message();
  return holder.value_or(std::nullopt);
}

// A started child daemon with its discovery record read.
struct Running {
  Child child;
  std::string token;
  std::string instance_id;
  uint16_t port = 0;
};

Running StartChild(const std::string& home,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
  Running r;
  r.child = Child::Launch(home, std::move(env));
  std::string line = r.child.ReadLine();
  EXPECT_TRUE(line.starts_with("veltra-testdaemon ready on 127.0.0.1:")) << line;
  auto rec = ReadDiscovery(home);
  EXPECT_TRUE(rec && rec->ok);
  if (rec && rec->ok) {
    r.token = rec->Str("token");
    r.instance_id = rec->Str("instance_id");
    r.port = static_cast<uint16_t>(rec->Int("port"));
  }
  EXPECT_EQ(line, fmt::format("veltra-testdaemon ready on 127.0.0.1:{}", r.port));
  return r;
}

TEST(TestDaemonProcessTest, AnnouncesItselfInThePrivateHome) {
  TempHome home;
  Running d = StartChild(home.path());
  EXPECT_EQ(ModeOf(home.path()), 0700u);
  EXPECT_EQ(ModeOf(home.path() + "/daemon.json"), 0600u);

  auto rec = ReadDiscovery(home.path());
  ASSERT_TRUE(rec && rec->ok);
  std::vector<std::string> keys;
  for (const auto& m : rec->doc.Root().Members()) keys.push_back(m.key.GetString().value_or(""));
  EXPECT_EQ(keys, (std::vector<std::string>{"instance_id", "token", "build", "digest", "port",
                                            "pid", "version"}));
  EXPECT_EQ(rec->Str("token").size(), 64u);
  EXPECT_EQ(rec->Int("pid"), d.child.Pid());
  EXPECT_EQ(rec->Int("version"), 4);
  EXPECT_FALSE(d.instance_id.empty());

  // The server record satisfies attach and agrees with the discovery record.
  Reply r = Call(d.port, "GET", "/server", d.token);
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json");
  Json server(r.body);
  ASSERT_TRUE(server.ok) << r.body;
  EXPECT_EQ(server.Str("state"), "ready");
  EXPECT_EQ(server.Int("protocol"), 4);
  EXPECT_EQ(server.Str("instance_id"), d.instance_id);
  EXPECT_EQ(server.Int("pid"), d.child.Pid());
  EXPECT_EQ(server.Str("build"), rec->Str("build"));
  EXPECT_EQ(server.Str("digest"), rec->Str("digest"));
  auto caps = server.Find("capabilities");
  ASSERT_TRUE(caps && caps->IsObject());
  for (const auto& [name, level] : DefaultCapabilities()) {
    auto v = caps->Find(name);
    ASSERT_TRUE(v) << name;
    EXPECT_EQ(v->GetInt64().value_or(0), level) << name;
  }
  for (const char* list : {"extensions", "notices"}) {
    auto v = server.Find(list);
    EXPECT_TRUE(v && v->IsArray()) << list;
  }
  EXPECT_FALSE(server.Find("extension_inventory"));
  Json with_inventory(
      Call(d.port, "GET", "/server?include=extensions,quota_history", d.token).body);
  EXPECT_TRUE(with_inventory.Find("extension_inventory"));
  EXPECT_TRUE(with_inventory.Find("quota_history"));

  // Without the token, or with another one: 401 with a problem body.
  for (const std::string token : {"", "0123", "Bearer"}) {
    Reply denied = Call(d.port, "GET", "/server", token);
    EXPECT_EQ(denied.status, 401) << token;
    EXPECT_EQ(denied.content_type, "application/problem+json");
    Json problem(denied.body);
    EXPECT_EQ(problem.Str("code"), "authentication_required");
    EXPECT_EQ(problem.Str("title"), "Unauthorized");
    EXPECT_FALSE(problem.Str("detail").empty());
  }
}

// A client that would start this program as VELTRA_DAEMON finds the running
// one of its own build, so it attaches without offering a restart.
TEST(TestDaemonProcessTest, ReportsTheBuildTheLifecycleExpectsOfIt) {
  const std::string program = VELTRA_TESTDAEMON_PATH;
  testsupport::TempDir links{"testdaemon-link-"};
  const std::string link = links / "veltra-daemon";
  ASSERT_EQ(::symlink(program.c_str(), link.c_str()), 0);
  struct Case {
    const char* name;
    std::string daemon_env;  // the daemon's VELTRA_DAEMON ("": unset)
    std::string build_env;   // VELTRA_BUILD of both ("": unset)
  };
  const Case cases[] = {
      {"started as VELTRA_DAEMON through a link", link, ""},
      {"started without VELTRA_DAEMON", "", ""},
      {"VELTRA_BUILD names the build", program, "r7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::EnvGuard env;
    env.Set("VELTRA_DAEMON", c.daemon_env.empty() ? program : c.daemon_env);
    if (c.build_env.empty()) {
      env.Unset("VELTRA_BUILD");
    } else {
      env.Set("VELTRA_BUILD", c.build_env);
    }
    // What the client's lifecycle expects, with VELTRA_DAEMON as it would run it.
    const localdaemon::selectedBuildResult expected = localdaemon::selectedBuild("");
    ASSERT_FALSE(expected.build.empty());

    TempHome home;
    Running d = StartChild(home.path(), {{"VELTRA_DAEMON", c.daemon_env}});
    auto bytes = sys::ReadFileLimited(home.path() + "/daemon.json", 65536);
    ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
    auto running = daemon::DecodeConnectionSnapshot(*bytes);
    ASSERT_TRUE(running.ok()) << running.error().Message();
    EXPECT_EQ(running->Build, expected.build);
    EXPECT_FALSE(
        terminal::DifferentBuild(running->Build, running->Digest, expected.build, expected.digest));

    Reply r = Call(d.port, "GET", "/server", d.token);
    ASSERT_EQ(r.status, 200) << r.body;
    Json server(r.body);
    EXPECT_EQ(server.Str("build"), expected.build);
    EXPECT_EQ(server.Str("digest"), running->Digest);
  }
}

TEST(TestDaemonProcessTest, HoldsTheLockAndRefusesASecondDaemon) {
  TempHome home;
  Running d = StartChild(home.path());
  EXPECT_EQ(LockHolder(home.path()), d.child.Pid());

  Child second = Child::Launch(home.path());
  EXPECT_EQ(second.WaitExit(), 75);
  std::string err = second.ReadStderr();
  EXPECT_NE(err.find("another daemon owns " + home.path()), std::string::npos) << err;
  EXPECT_NE(err.find(fmt::format("pid {}", d.child.Pid())), std::string::npos) << err;
  // The first daemon's record and lock are untouched.
  auto rec = ReadDiscovery(home.path());
  ASSERT_TRUE(rec && rec->ok);
  EXPECT_EQ(rec->Str("instance_id"), d.instance_id);
  EXPECT_EQ(Call(d.port, "GET", "/server", d.token).status, 200);
}

TEST(TestDaemonProcessTest, ShutdownRequestStopsItAndCleansUp) {
  TempHome home;
  Running d = StartChild(home.path());

  Reply wrong = Call(d.port, "POST", "/server/shutdown", d.token, R"({"instance_id":"other"})");
  EXPECT_EQ(wrong.status, 409);
  Reply bad = Call(d.port, "POST", "/server/shutdown", d.token, "{}");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(Call(d.port, "POST", "/server/shutdown", "", "{}").status, 401);

  Reply r = Call(d.port, "POST", "/server/shutdown", d.token,
                 fmt::format(R"({{"instance_id":"{}"}})", d.instance_id));
  EXPECT_EQ(r.status, 202);
  Json reply(r.body);
  EXPECT_EQ(reply.Str("instance_id"), d.instance_id);
  EXPECT_EQ(reply.Str("state"), "draining");
  EXPECT_EQ(d.child.WaitExit(), 0);
  EXPECT_FALSE(Exists(home.path() + "/daemon.json"));
  EXPECT_EQ(LockHolder(home.path()), std::nullopt);
}

TEST(TestDaemonProcessTest, SignalsStopItAndCleanUp) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempHome home;
    Running d = StartChild(home.path());
    d.child.Signal(sig);
    EXPECT_EQ(d.child.WaitExit(), 0);
    EXPECT_FALSE(Exists(home.path() + "/daemon.json"));
    EXPECT_EQ(LockHolder(home.path()), std::nullopt);
    // Once gone, a new daemon can own the home.
    Running next = StartChild(home.path());
    EXPECT_NE(next.instance_id, d.instance_id);
  }
}

TEST(TestDaemonProcessTest, LeavesAnotherDaemonsRecordInPlace) {
  TempHome home;
  Running d = StartChild(home.path());
  const std::string foreign =
      R"({"instance_id":"someone-else","token":"t","port":1,"pid":1,"version":4})";
  ASSERT_FALSE(sys::WritePrivateFile(home.path() + "/daemon.json", foreign));
  d.child.Signal(SIGTERM);
  EXPECT_EQ(d.child.WaitExit(), 0);
  auto rec = ReadDiscovery(home.path());
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->bytes, foreign);
}

TEST(TestDaemonProcessTest, TokenRotationRefusesTheOldToken) {
  TempHome home;
  Running d = StartChild(home.path());
  Reply r = Call(d.port, "POST", "/testdaemon/faults", d.token, R"({"rotate_token":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto rec = ReadDiscovery(home.path());
  ASSERT_TRUE(rec && rec->ok);
  std::string fresh = rec->Str("token");
  EXPECT_NE(fresh, d.token);
  EXPECT_EQ(rec->Str("instance_id"), d.instance_id);
  EXPECT_EQ(Call(d.port, "GET", "/server", d.token).status, 401);
  EXPECT_EQ(Call(d.port, "GET", "/server", fresh).status, 200);
}

TEST(TestDaemonProcessTest, StartupErrors) {
  Child no_home = Child::Launch(std::nullopt);
  EXPECT_EQ(no_home.WaitExit(), 2);
  EXPECT_NE(no_home.ReadStderr().find("VELTRA_HOME is not set"), std::string::npos);

  TempHome home;
  Child bad_faults = Child::Launch(home.path(), {{"VELTRA_TESTDAEMON_FAULTS", "{\"x\":1}"}});
  EXPECT_EQ(bad_faults.WaitExit(), 2);
  EXPECT_NE(bad_faults.ReadStderr().find("unknown member \"x\""), std::string::npos);
  // It gave the home back.
  EXPECT_FALSE(Exists(home.path() + "/daemon.json"));

  Running draining =
      StartChild(home.path(), {{"VELTRA_TESTDAEMON_FAULTS", R"({"state":"draining"})"}});
  EXPECT_EQ(Json(Call(draining.port, "GET", "/server", draining.token).body).Str("state"),
            "draining");
}

// --- the demo's probe: a prompt answered through the client library ---

// veltra-testprobe run to its end against a daemon's home, in dir.
testsupport::RunResult Probe(const std::string& home, std::vector<std::string> args,
                             const std::string& dir) {
  args.insert(args.begin(), "veltra-testprobe");
  return testsupport::RunProgram(VELTRA_TESTPROBE_PATH, std::move(args), {"VELTRA_HOME=" + home},
                                 dir);
}

TEST(TestDaemonProbeTest, PromptIsAnsweredInANewSessionOfTheCurrentDirectory) {
  TempHome home;
  Running d = StartChild(home.path());
  testsupport::TempDir work("probe-work-");
  char real[PATH_MAX];
  ASSERT_NE(::realpath(work.path().c_str(), real), nullptr);

  testsupport::RunResult r = Probe(home.path(), {"--prompt", "Hello from the test"}, work.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The session line, the prompt, the answer and the turn's end, in order.
  const size_t session = r.out.find(fmt::format(" in {}\n", real));
  const size_t prompt = r.out.find("> Hello from the test\n");
  const size_t answer = r.out.find("\nYou said: Hello from the test\n");
  const size_t end = r.out.find("\nThe turn completed.\n");
  EXPECT_TRUE(r.out.starts_with("Session ")) << r.out;
  EXPECT_NE(session, std::string::npos) << r.out;
  EXPECT_NE(end, std::string::npos) << r.out;
  EXPECT_LT(session, prompt) << r.out;
  EXPECT_LT(prompt, answer) << r.out;
  EXPECT_LT(answer, end) << r.out;

  // A second prompt is a second session with its own answer: nothing of the
  // first turn is printed again.
  r = Probe(home.path(), {"--prompt", "again"}, work.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\nYou said: again\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Hello from the test"), std::string::npos) << r.out;
}

TEST(TestDaemonProbeTest, PromptFailuresSayWhatFailed) {
  struct Case {
    std::string name;
    std::optional<std::string> faults;  // the daemon's start-up faults; none: no daemon
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"no daemon", std::nullopt, {"--prompt", "hi"}, 1, "veltra-testprobe: read discovery record"},
      {"draining", R"({"state":"draining"})", {"--prompt", "hi"}, 1, "veltra-testprobe: attach: "},
      {"rejected",
       R"({"rules":[{"kind":"reject_input","method":"PUT","path":"/sessions/*","status":422,)"
       R"("code":"too_long","detail":"the prompt is too long"}]})",
       {"--prompt", "hi"},
       1,
       "veltra-testprobe: send prompt: "},
      {"empty prompt", std::nullopt, {"--prompt", ""}, 2, "usage: veltra-testprobe"},
      {"prompt and shutdown",
       std::nullopt,
       {"--prompt", "hi", "--shutdown"},
       2,
       "usage: veltra-testprobe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    std::optional<Running> d;
    if (c.faults) d.emplace(StartChild(home.path(), {{"VELTRA_TESTDAEMON_FAULTS", *c.faults}}));
    testsupport::TempDir work("probe-work-");
    testsupport::RunResult r = Probe(home.path(), c.args, work.path());
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.out.find("You said"), std::string::npos) << r.out;
  }
}

// --- in-process daemon: fault injection ---

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options options;
    options.home = home_.path();
    auto d = TestDaemon::Start(options);
    ASSERT_TRUE(d.ok()) << d.error().Message();
    daemon_ = std::move(d).value();
  }

  Reply Get(const std::string& path = "/server") {
    return Call(daemon_->Port(), "GET", path, daemon_->Token());
  }
  Reply Control(const std::string& body) {
    return Call(daemon_->Port(), "POST", "/testdaemon/faults", daemon_->Token(), body);
  }

  TempHome home_;
  std::unique_ptr<TestDaemon> daemon_;
};

TEST_F(FaultTest, RulesShapeTheNextMatchingReplies) {
  struct Case {
    std::string rule;
    CURLcode code;
    long status;
    std::string body_has;  // a substring of the body; "" when no check
    bool valid_json;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"drop_before"})", CURLE_GOT_NOTHING, 0, "", false},
      {R"({"kind":"drop_after"})", CURLE_GOT_NOTHING, 0, "", false},
      {R"({"kind":"truncated_json"})", CURLE_OK, 200, "\"capabilities\"", false},
      {R"({"kind":"wrong_type","member":"state"})", CURLE_OK, 200, "\"state\":12345", true},
      {R"({"kind":"cut_body","bytes":5})", CURLE_PARTIAL_FILE, 200, "", false},
      {R"({"kind":"problem","status":503,"code":"daemon_stopping","detail":"restarting"})",
       CURLE_OK, 503, "\"code\":\"daemon_stopping\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    ASSERT_EQ(Control(R"({"rules":[)" + c.rule.substr(0, c.rule.size() - 1) +
                      R"(,"path":"/server","count":1}]})")
                  .status,
              200);
    Reply r = Get();
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.status, c.status);
    if (!c.body_has.empty()) {
      EXPECT_NE(r.body.find(c.body_has), std::string::npos) << r.body;
    }
    EXPECT_EQ(Json(r.body).ok, c.valid_json) << r.body;
    // Used up: the next reply is whole again.
    Reply next = Get();
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(Json(next.body).Str("state"), "ready");
  }
  EXPECT_EQ(daemon_->FaultCount(), 0u);
}

TEST_F(FaultTest, RulesAreScopedAndLastUntilCleared) {
  ASSERT_EQ(Control(R"({"rules":[{"kind":"problem","method":"POST","path":"/server*"},
                                  {"kind":"delay","delay_ms":150,"path":"/server","count":1}]})")
                .status,
            200);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Get().status, 200);  // GET is spared by the POST rule, but delayed
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  for (int i = 0; i < 3; ++i) {
    Reply r = Call(daemon_->Port(), "POST", "/server/shutdown", daemon_->Token(), "{}");
    EXPECT_EQ(r.status, 503);
  }
  ASSERT_EQ(Control(R"({"clear":true})").status, 200);
  EXPECT_EQ(daemon_->FaultCount(), 0u);
  EXPECT_EQ(Call(daemon_->Port(), "POST", "/server/shutdown", daemon_->Token(), "{}").status, 400);

  Reply bad = Control(R"({"rules":[{"kind":"nope"}]})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(Json(bad.body).Str("code"), "invalid_request");
}

TEST_F(FaultTest, StateProtocolAndCapabilitiesChangeTheServerRecord) {
  ASSERT_EQ(
      Control(R"({"state":"draining","protocol":5,"capabilities":{"session_replay":1}})").status,
      200);
  Json server(Get().body);
  EXPECT_EQ(server.Str("state"), "draining");
  EXPECT_EQ(server.Int("protocol"), 5);
  auto caps = server.Find("capabilities");
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->size(), 1u);
  EXPECT_EQ(caps->Find("session_replay")->GetInt64().value_or(0), 1);
  auto rec = ReadDiscovery(home_.path());
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Int("version"), 5);
}

TEST_F(FaultTest, RestartGivesANewIdentityAndOptionallyANewPort) {
  const std::string old_id = daemon_->InstanceID();
  const std::string old_token = daemon_->Token();
  const uint16_t old_port = daemon_->Port();

  ASSERT_EQ(Control(R"({"restart":true})").status, 200);
  EXPECT_NE(daemon_->InstanceID(), old_id);
  EXPECT_EQ(Call(old_port, "GET", "/server", old_token).status, 401);
  EXPECT_EQ(Json(Get().body).Str("instance_id"), daemon_->InstanceID());

  Reply moved = Control(R"({"restart":true,"new_port":true})");
  ASSERT_EQ(moved.status, 200);
  const uint16_t new_port = static_cast<uint16_t>(Json(moved.body).Int("port"));
  EXPECT_NE(new_port, old_port);
  EXPECT_EQ(daemon_->Port(), new_port);
  auto rec = ReadDiscovery(home_.path());
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Int("port"), new_port);
  EXPECT_EQ(rec->Str("instance_id"), daemon_->InstanceID());
  EXPECT_EQ(Get().status, 200);
  // The old listener is shut down after the reply to the restart has gone
  // out, so it may take a moment to stop taking connections.
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  CURLcode old = CURLE_OK;
  while ((old = Call(old_port, "GET", "/server", daemon_->Token()).code) != CURLE_COULDNT_CONNECT &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(old, CURLE_COULDNT_CONNECT);

  daemon_->Stop();
  EXPECT_FALSE(Exists(home_.path() + "/daemon.json"));
}

// The token and the route are checked on the head: a request without the
// token is refused (and logged) without its body being read, a body is read
// only up to its route's limit, and an id is one plain segment.
TEST_F(FaultTest, RequestsAreRefusedBeforeTheirBodiesAreRead) {
  daemon_->ClearRequests();
  testsupport::RawClient conn(daemon_->Port());
  // Only the head is sent; the body it announces never comes.
  ASSERT_TRUE(conn.Send(
      "PUT /testdaemon/records/r1 HTTP/1.1\r\nHost: t\r\nContent-Length: 4000000\r\n\r\n"));
  auto denied = conn.ReadReply();
  ASSERT_TRUE(denied) << "the refusal waited for the body";
  EXPECT_EQ(denied->status, 401);
  EXPECT_EQ(denied->Header("WWW-Authenticate"), "Bearer");
  EXPECT_EQ(Json(denied->body).Str("code"), "authentication_required");
  EXPECT_TRUE(conn.ClosedByPeer(2s));
  auto requests = daemon_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/testdaemon/records/r1");
  EXPECT_FALSE(requests[0].authorised);
  EXPECT_EQ(requests[0].wire_body_bytes, 0u);
  EXPECT_FALSE(daemon_->Record("r1"));

  const std::string token = daemon_->Token();
  EXPECT_EQ(Call(daemon_->Port(), "GET", "/server", token, "x").status, 413);
  for (const char* id : {"..%2f..%2fetc", "a%00b", "%2e%2e"}) {
    SCOPED_TRACE(id);
    Reply r = Call(daemon_->Port(), "PUT", std::string("/testdaemon/records/") + id, token, "{}");
    EXPECT_EQ(r.status, 400);
  }
  EXPECT_EQ(daemon_->Requests().size(), 1u) << "no refused request reached the endpoints";
  EXPECT_FALSE(daemon_->Record("../../etc"));
  EXPECT_EQ(Call(daemon_->Port(), "PUT", "/testdaemon/records/r%201", token, "{}").status, 201);
  EXPECT_TRUE(daemon_->Record("r 1"));
}

// A large blob is written as the reader takes it; a reader that takes it
// all gets every byte, and one that reads nothing holds the daemon up in
// nothing. A fault on the blob still shapes the whole body.
TEST_F(FaultTest, ALargeBlobIsSentAsItIsRead) {
  std::vector<std::unique_ptr<testsupport::RawClient>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<testsupport::RawClient>(daemon_->Port()));
    ASSERT_TRUE(
        idle.back()->Send("GET /testdaemon/blob?bytes=9000000 HTTP/1.1\r\nHost: t\r\n"
                          "Authorization: Bearer " +
                          daemon_->Token() + "\r\n\r\n"));
  }
  Reply whole = Get("/testdaemon/blob?bytes=9000000");
  EXPECT_EQ(whole.status, 200);
  ASSERT_EQ(whole.body.size(), 9000000u);
  EXPECT_TRUE(whole.body.starts_with(R"({"pad":"xxx)"));
  EXPECT_TRUE(whole.body.ends_with(R"(xxx"})"));
  EXPECT_EQ(Get().status, 200);

  ASSERT_EQ(Control(R"({"rules":[{"kind":"truncated_json","path":"/testdaemon/blob","count":1}]})")
                .status,
            200);
  EXPECT_EQ(Get("/testdaemon/blob?bytes=9000000").body.size(), 4500000u);
}

TEST_F(FaultTest, ASecondInProcessDaemonCannotOwnTheSameHome) {
  Options options;
  options.home = home_.path();
  auto second = TestDaemon::Start(options);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().Message().find("another daemon owns"), std::string::npos);
  EXPECT_EQ(Get().status, 200);
}

// --- in-process daemon: every frame and reply within the client's limits ---

// The client reads a reply, and the data of one event-stream frame, of at
// most 1 MiB.
constexpr size_t kClientReplyLimit = 1 << 20;

// A long text that escapes to much more than its length: quotes, control
// characters, markup and characters of several bytes.
std::string escapingText(size_t bytes) {
  const std::string unit = std::string("\"\x01<&>\\\n") + "\xc3\xa9\xe2\x80\xa8x";
  std::string out;
  while (out.size() + unit.size() <= bytes) out += unit;
  out.append(bytes - out.size(), 'y');
  return out;
}

class ReplyLimitTest : public FaultTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FaultTest::SetUp());
    ASSERT_FALSE(daemon_->sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  }

  // One entry's fields as the content pages send them, read page by page;
  // every page is checked to be within the reply limit and to continue the
  // one before.
  std::map<std::string, std::string> readContent(const std::string& entry, size_t* pages) {
    std::map<std::string, std::string> fields;
    std::string next;
    *pages = 0;
    do {
      Reply r = Get("/sessions/s1/history/content?entries=" + entry +
                    (next.empty() ? "" : "&next=" + next));
      EXPECT_EQ(r.status, 200) << r.body.substr(0, 200);
      EXPECT_LE(r.body.size(), kClientReplyLimit) << "page " << *pages;
      Json page(r.body);
      EXPECT_TRUE(page.ok) << "page " << *pages;
      if (r.status != 200 || !page.ok) break;
      ++*pages;
      next = page.Str("next");
      auto parts = page.Find("parts");
      if (!parts || !parts->IsArray()) break;
      for (const json::Value part : parts->Elements()) {
        std::string field = part.Find("field")->GetString().value_or("");
        EXPECT_EQ(part.Find("offset_bytes")->GetInt64().value_or(-1),
                  static_cast<int64_t>(fields[field].size()));
        part.Find("text")->AppendString(fields[field]);
      }
    } while (!next.empty() && *pages < 1000);
    return fields;
  }
};

// A content page counts its texts as they are sent, escapes and all: pages
// of quotes or control characters stay within the limit and still carry the
// text whole, in order.
TEST_F(ReplyLimitTest, AContentPageIsBoundByItsEncodedSize) {
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"quotes", std::string(3 << 20, '"')},
      {"control characters", std::string(3 << 20, '\x01')},
      {"mixed", escapingText(3 << 20)},
      {"plain", std::string(3 << 20, 'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->Histories().SetContent("s1", "e1", "text", c.text);
    size_t pages = 0;
    std::map<std::string, std::string> got = readContent("e1", &pages);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got["text"].size(), c.text.size());
    EXPECT_TRUE(got["text"] == c.text);
    // Pages fill up to their limit rather than one piece each.
    std::string escaped;
    json::AppendQuotedString(escaped, c.text);
    EXPECT_LE(pages, escaped.size() / (kClientReplyLimit / 2) + 1) << escaped.size();
  }
}

// Active-output pages are bound the same way, even when their page size
// alone would let more through; a page's cursor continues where it ended.
TEST_F(ReplyLimitTest, AnActiveOutputPageIsBoundByItsEncodedSize) {
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"quotes", std::string(3 << 20, '"')},
      {"control characters", std::string(3 << 20, '\x01')},
      {"mixed", escapingText(3 << 20)},
      {"plain", std::string(3 << 20, 'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url =
        daemon_->events().AddActiveOutput("s1", "out", "text", c.text, size_t{4} << 20);
    std::string got;
    std::string next;
    size_t pages = 0;
    do {
      Reply r = Get(url + (next.empty() ? "" : "&next=" + next));
      ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
      EXPECT_LE(r.body.size(), kClientReplyLimit) << "page " << pages;
      Json page(r.body);
      ASSERT_TRUE(page.ok) << "page " << pages;
      ++pages;
      next = page.Str("next");
      auto parts = page.Find("parts");
      ASSERT_TRUE(parts && parts->IsArray());
      for (const json::Value part : parts->Elements()) {
        EXPECT_EQ(part.Find("offset_bytes")->GetInt64().value_or(-1),
                  static_cast<int64_t>(got.size()));
        EXPECT_EQ(part.Find("complete")->Raw(), next.empty() ? "true" : "false");
        part.Find("text")->AppendString(got);
      }
    } while (!next.empty() && pages < 1000);
    EXPECT_EQ(got.size(), c.text.size());
    EXPECT_TRUE(got == c.text);
    std::string escaped;
    json::AppendQuotedString(escaped, c.text);
    EXPECT_LE(pages, escaped.size() / (kClientReplyLimit / 2) + 1) << escaped.size();
  }
  // A cursor that is not one of a page's ends is refused.
  const std::string url = daemon_->events().AddActiveOutput("s1", "out", "text", "\xc3\xa9tude");
  for (const std::string next : {"at:1", "at:99", "at:-1", "p1", "at:"}) {
    EXPECT_EQ(Get(url + "&next=" + next).status, 400) << next;
  }
}

// Live events too large for a frame: a delta is cut into deltas that each
// fit, and an entry's text or a tool's result comes by a content reference
// that the content endpoint serves.
TEST_F(ReplyLimitTest, LiveEventsTooLargeForAFrameAreCutOrReferenced) {
  const std::string text = escapingText(3 << 20);
  std::string quotedText;
  json::AppendQuotedString(quotedText, text);
  const std::string result = "[" + quotedText + "]";
  std::vector<std::pair<std::string, std::string>> events = {
      {"text", R"({"run_id":"turn-1","message_id":"live-1","text":)" + quotedText +
                   R"(,"elapsed_ms":null})"},
      {"message",
       R"({"entry":{"id":"turn-1-reply","position":2,"kind":"assistant","content":[{"kind":"text","text":)" +
           quotedText +
           R"(}],"content_complete":true,"created_at":null,"input_id":"i1","tool":null,)"
           R"("turn_id":"turn-1","checkpoint_id":null,"phase":null},"replaces_live_ids":["live-1"]})"},
      {"tool", R"({"tool_call_id":"call-1","progress_call_id":"p1","name":"read",)"
               R"("arguments":{"path":"a"},"result":)" +
                   result + R"(,"trace":null,"content_complete":true,"reference":null})"},
      {"status", R"({"blocking_reason":null,"interrupt_requested":false,"phase":"idle",)"
                 R"("run_id":null})"},
  };
  // A stream that has its reset sees them published; let go of, it ends
  // once it has sent them.
  testsupport::RawClient conn(daemon_->Port());
  ASSERT_TRUE(
      conn.Send("GET /sessions/s1/events?tail=0 HTTP/1.1\r\nHost: t\r\n"
                "Authorization: Bearer " +
                daemon_->Token() + "\r\n\r\n"));
  auto head = conn.ReadHead();
  ASSERT_TRUE(head && head->status == 200);
  std::string body;
  while (body.find("\n\n") == std::string::npos) {
    auto chunk = conn.ReadChunk();
    ASSERT_TRUE(chunk && !chunk->empty()) << "no reset";
    body += *chunk;
  }
  daemon_->events().PublishAll("s1", events);
  daemon_->events().SetHold("s1", false);
  for (;;) {
    auto chunk = conn.ReadChunk();
    ASSERT_TRUE(chunk) << "the stream did not end";
    if (chunk->empty()) break;
    body += *chunk;
  }
  // Every frame within the limit.
  std::string deltas;
  std::vector<std::string> types;
  std::optional<std::string> entry;
  std::optional<std::string> tool;
  size_t frames = 0;
  for (size_t at = 0; at < body.size();) {
    size_t end = body.find("\n\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string frame = body.substr(at, end - at);
    at = end + 2;
    if (!frame.starts_with("data: ")) continue;
    const std::string data = frame.substr(6);
    EXPECT_LT(data.size(), kClientReplyLimit) << "frame " << frames;
    ++frames;
    Json batch(data);
    ASSERT_TRUE(batch.ok);
    for (const json::Value e : batch.Find("events")->Elements()) {
      const std::string type = e.Find("type")->GetString().value_or("");
      if (type == "reset") continue;
      types.push_back(type);
      const json::Value d = *e.Find("data");
      if (type == "text") d.Find("text")->AppendString(deltas);
      if (type == "message") entry = std::string(d.Find("entry")->Raw());
      if (type == "tool") tool = std::string(d.Raw());
    }
  }
  EXPECT_GT(frames, 2u);
  // The delta's pieces in order, then the rest one each.
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(std::count(types.begin(), types.end(), "text"), static_cast<long>(types.size()) - 3);
  EXPECT_EQ(std::vector<std::string>(types.end() - 3, types.end()),
            (std::vector<std::string>{"message", "tool", "status"}));
  EXPECT_TRUE(deltas == text) << deltas.size() << " of " << text.size();

  ASSERT_TRUE(entry);
  Json e(*entry);
  EXPECT_EQ(e.Str("id"), "turn-1-reply");
  auto content = e.Find("content");
  ASSERT_TRUE(content && content->IsArray());
  std::vector<json::Value> parts(content->Elements().begin(), content->Elements().end());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].Find("kind")->GetString().value_or(""), "reference");
  const json::Value ref = *parts[0].Find("reference");
  EXPECT_EQ(ref.Find("field")->GetString().value_or(""), "text");
  EXPECT_EQ(ref.Find("bytes")->GetInt64().value_or(-1), static_cast<int64_t>(text.size()));
  EXPECT_EQ(ref.Find("url")->GetString().value_or(""), "/sessions/s1/history/turn-1-reply");
  size_t pages = 0;
  EXPECT_TRUE(readContent("turn-1-reply", &pages)["text"] == text);

  ASSERT_TRUE(tool);
  Json t(*tool);
  EXPECT_EQ(t.Find("result")->Raw(), "null");
  EXPECT_EQ(t.Find("arguments")->Raw(), R"({"path":"a"})");  // short: kept
  EXPECT_EQ(t.Find("content_complete")->Raw(), "false");
  const json::Value toolRef = *t.Find("reference");
  EXPECT_EQ(toolRef.Find("field")->GetString().value_or(""), "result");
  EXPECT_EQ(toolRef.Find("bytes")->GetInt64().value_or(-1), static_cast<int64_t>(result.size()));
  EXPECT_EQ(toolRef.Find("url")->GetString().value_or(""), "/sessions/s1/history/call-1");
  std::map<std::string, std::string> toolContent = readContent("call-1", &pages);
  EXPECT_EQ(toolContent.size(), 1u);
  EXPECT_TRUE(toolContent["result"] == result);
}

// This process's resident memory, in bytes.
[[maybe_unused]] size_t residentBytes() {
  auto statm = sys::ReadFileLimited("/proc/self/statm", 4096);
  if (!statm.ok()) return 0;
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(statm->c_str(), "%llu %llu", &size, &resident) != 2) return 0;
  return static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Readers that send a request for a large page and never read it hold the
// daemon to a piece of it each, not to a copy of the whole page: its memory
// stays flat, however many there are.
TEST_F(ReplyLimitTest, IdleReadersOfLargePagesCostTheDaemonLittle) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed memory resident";
#else
  // A history page of one entry of 900 KB, the session read that carries
  // it, and content and active-output pages of 1 MiB.
  const std::string entry =
      R"({"id":"a1","position":1,"kind":"assistant","content":[{"kind":"text","text":")" +
      std::string(900 << 10, 'h') +
      R"("}],"content_complete":true,"created_at":null,"input_id":null,"tool":null,)"
      R"("turn_id":null,"checkpoint_id":null,"phase":null})";
  ASSERT_FALSE(daemon_->Histories().SetEntries("s1", {entry}));
  daemon_->Histories().SetContent("s1", "c1", "text", std::string(3 << 20, '\x01'));
  const std::vector<std::string> paths = {
      "/sessions/s1/history?limit=10", "/sessions/s1/history/content?entries=c1",
      "/sessions/s1?tail=10",
      daemon_->events().AddActiveOutput("s1", "out", "text", std::string(3 << 20, '\x01'),
                                        size_t{4} << 20)};
  for (const std::string& path : paths) {
    Reply whole = Get(path);
    ASSERT_EQ(whole.status, 200);
    ASSERT_GT(whole.body.size(), 900u << 10) << path;
  }

  // What 51 readers that sent one request each and read nothing but the
  // reply's head add to the daemon's memory.
  constexpr int kReaders = 51;
  auto idleCost = [&](const std::string& path) -> size_t {
    // What earlier replies freed goes back first, so that it does not hide
    // what this one takes.
    (void)::malloc_trim(0);
    const size_t before = residentBytes();
    EXPECT_GT(before, 0u);
    std::vector<std::unique_ptr<testsupport::RawClient>> idle;
    for (int i = 0; i < kReaders; ++i) {
      idle.push_back(std::make_unique<testsupport::RawClient>(daemon_->Port()));
      EXPECT_TRUE(idle.back()->Send("GET " + path +
                                    " HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " +
                                    daemon_->Token() + "\r\n\r\n"));
    }
    // Every reply has begun, and is made as it is read: framed in chunks,
    // since its whole size is not known up front.
    for (auto& reader : idle) {
      auto head = reader->ReadHead();
      EXPECT_TRUE(head && head->status == 200) << "a reply did not begin";
      if (head) {
        EXPECT_EQ(head->Header("Transfer-Encoding"), "chunked");
      }
    }
    const size_t during = residentBytes();
    return during - std::min(during, before);
  };
  // The first round also starts what serving that many takes (threads and
  // their arenas); it is not counted.
  (void)idleCost(paths[0]);
  // Each kind of reply on its own; a copy of the reply per reader would be
  // 45 MiB at least.
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_LT(idleCost(path), size_t{16} << 20);
    EXPECT_EQ(Get(path).status, 200);
  }
#endif
}

}  // namespace
}  // namespace veltra::testdaemon
