// veltra photon as a user runs it: the checks that fail before anything is
// contacted, the status of a saved pairing, and setup from the device login
// (or a credentials file) to the ready line, against a fake Dizivo service
// on 127.0.0.1 and the test daemon with its Dizivo extension.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/server.hpp"
#include "support/fake_dizivo.hpp"
#include "support/veltra_run.hpp"
#include "tui_daemon.hpp"

namespace veltra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::Exists;
using testsupport::RunResult;

// The assigned number is null here, so the line that status prints for this record has to come
// from the service's user list.
constexpr const char* kRecord =
    R"({"assignedNumber":null,"projectId":"proj","projectSecret":"sec","session":"sess-1",)"
    R"("recipient":"+15551234567"})";

// Runs veltra against an in-process HTTP service that knows one project, proj, with one opted-in
// user. The request counter lets a test prove that a refusal came before any contact.
class VeltraPhotonTest : public integrationtest::VeltraRunTest {
 protected:
  void SetUp() override {
    integrationtest::VeltraRunTest::SetUp();
    // Counting comes before the path is matched, so an unexpected request raises the counter as
    // well and then gets the 404 below. The handler uses this fixture, which is why TearDown shuts
    // the service down first.
    service_.Fallback([this](http::ServerRequest& r) {
      ++requests_;
      if (r.method == "GET" && r.target == "/projects/proj/users/") {
        return http::ServerResponse::Json(
            200, R"({"succeed":true,"data":{"users":[{"phoneNumber":"+15551234567",)"
                 R"("assignedPhoneNumber":"+1 555 000 1111","meta":{"opt_in":true}}]}})");
      }
      return http::ServerResponse::Json(404, "{}");
    });
    // Start yields something that tests true on failure, so false is the good outcome.
    ASSERT_FALSE(service_.Start());
  }
  void TearDown() override {
    service_.Shutdown();
    integrationtest::VeltraRunTest::TearDown();
  }
  // Both hosts lead to the same fake. The port is read at the time of the call, so this is of use
  // only after SetUp has started the service.
  std::vector<std::string> fake() const {
    const std::string origin = "http://127.0.0.1:" + std::to_string(service_.Port());
    return {"PHOTON_SPECTRUM_HOST=" + origin, "PHOTON_DASHBOARD_HOST=" + origin};
  }

  http::Server service_;
  std::atomic<int> requests_{0};
};

// The first two cases fail on the form of the number: one has spaces, the other lacks the plus
// sign. The third has a well-formed command but no photon.json in the home.
TEST_F(VeltraPhotonTest, RefusedBeforeAnythingIsContacted) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"photon", "setup", "--phone", "+1 555 123 4567"},
       "--phone requires an international phone number, such as +15551234567"},
      {{"photon", "setup", "--phone", "15551234567"},
       "--phone requires an international phone number, such as +15551234567"},
      {{"photon", "status"}, "no saved Dizivo session; run veltra photon setup"},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args, fake());
    EXPECT_EQ(r.code, 1) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
  }
  // Checked once after the loop, so it covers all the cases together.
  EXPECT_EQ(requests_.load(), 0);
  EXPECT_FALSE(Exists(home_ + "/daemon.json"));
}

// Goes through three states of one home: a record with too wide a mode, the same record made
// private, and then the private record with a daemon running.
TEST_F(VeltraPhotonTest, StatusOfASavedPairingWithoutADaemon) {
  // No veltra command has run yet in this test, so the home directory is made here before a file
  // is put in it.
  testsupport::MakeDirs(home_);
  testsupport::WriteFile(home_ + "/photon.json", kRecord, 0640);
  RunResult shared = run({"photon", "status"}, fake());
  EXPECT_EQ(shared.code, 1);
  EXPECT_THAT(shared.err, HasSubstr("invalid Dizivo pairing file"));
  EXPECT_EQ(requests_.load(), 0) << "a record others may read is not used";

  // The content is the same as before and only the mode differs, which pins the earlier refusal on
  // the group-read bit of 0640.
  testsupport::WriteFile(home_ + "/photon.json", kRecord, 0600);
  RunResult r = run({"photon", "status"}, fake());
  ASSERT_EQ(r.code, 0) << r.err;
  // The service sends the line as "+1 555 000 1111"; status prints it without spaces as
  // +15550001111.
  EXPECT_EQ(r.out,
            "iMessage line: +15550001111\nPaired phone: +15551234567\nSession: sess-1\n"
            "Daemon: not running\n");
  EXPECT_FALSE(Exists(home_ + "/daemon.json")) << "status starts no daemon";

  // With a daemon whose extension delivers no session's texts yet, the
  // opted-in pairing is still connecting.
  ASSERT_EQ(run({"daemon"}).code, 0);
  RunResult running = run({"photon", "status"}, fake());
  ASSERT_EQ(running.code, 0) << running.err;
  // The first three lines stay as they were. Only the last changes, from the daemon's absence to
  // the state of the session.
  EXPECT_EQ(running.out,
            "iMessage line: +15550001111\nPaired phone: +15551234567\nSession: sess-1\n"
            "State: connecting\n");
}

// The fake service and a running daemon whose sessions list their
// extensions, with a provider so that setup can start a session.
class VeltraPhotonSetupTest : public VeltraPhotonTest {
 protected:
  // The order matters: the base gives the home, the daemon is then launched in it, and the
  // provider is configured on that running daemon. A fatal failure in the base would not stop this
  // method by itself, hence the wrapper.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(VeltraPhotonTest::SetUp());
    hosts_ = {"PHOTON_DASHBOARD_HOST=" + dizivo_.origin, "PHOTON_SPECTRUM_HOST=" + dizivo_.origin};
    ASSERT_EQ(run({"daemon"}, {"VELTRA_TESTDAEMON_CAPABILITIES=catalog=1"}).code, 0);
    daemon_.ConfigureProvider();
  }
  // Whether the daemon has the extension, and whether it then receives texts.
  void extension(bool installed, bool receives) {
    // Doubled braces are literal braces to fmt. With (true, false) the body becomes
    // {"installed":true,"receives":false}.
    const auto r =
        daemon_.Request("PUT", "/testdaemon/photon",
                        fmt::format(R"({{"installed":{},"receives":{}}})", installed, receives));
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // The host settings are added behind the caller's own environment entries, so each setup run
  // talks to the fake service.
  RunResult setup(std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), hosts_.begin(), hosts_.end());
    return run({"photon", "setup", "--phone", "+15551234567"}, extra);
  }
  std::string record() const { return testsupport::ReadFile(home_ + "/photon.json"); }

  testsupport::FakeDizivo dizivo_;
  std::vector<std::string> hosts_;
  testsupport::TUIDaemon daemon_{temp_};
};

// The assigned number is written with spaces, parentheses and a dash on purpose: the tests expect
// +15550001111 in the record and in the output. With opt_in true, setup goes on to wait for the
// daemon instead of asking for a first text.
constexpr const char* kOptedIn =
    R"({"user":{"phoneNumber":"+15551234567","assignedPhoneNumber":"+1 (555) 000-1111",)"
    R"("meta":{"opt_in":true}}})";

// Two setup runs and a status share one home. The first run leaves a saved pairing behind its
// failure, the second must build on it, and the request and call counts at the end tell reuse from
// repetition.
TEST_F(VeltraPhotonSetupTest, PairsANewSessionThroughTheDeviceLoginAndWaitsUntilReady) {
  dizivo_.created = kOptedIn;
  // Without the extension, setup fails after the pairing was saved: nothing
  // is undone.
  extension(false, false);
  RunResult r = setup();
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err,
              HasSubstr("Open " + dizivo_.origin + "/device?code=ABCD and approve code ABCD.\n"));
  EXPECT_THAT(r.err, HasSubstr("the daemon does not have the Dizivo extension installed"));
  EXPECT_EQ(r.out, "");
  // The session id is not known beforehand, so it is taken from the record and then used in the
  // expectations that follow.
  const std::string session = integrationtest::capture(record(), R"re("session":"([^"]+)")re");
  ASSERT_FALSE(session.empty()) << record() << r.err;
  // The whole file is compared, including key order and the final newline. The project id is
  // stored as "p 1"; only request paths carry it escaped, as p%201.
  EXPECT_EQ(record(),
            R"({"assignedNumber":"+15550001111","projectId":"p 1","projectSecret":"sec-1",)"
            R"("session":")" +
                session +
                R"(","recipient":"+15551234567"})"
                "\n");
  // The mask keeps the permission bits and drops the file type.
  EXPECT_EQ(testsupport::ModeOf(home_ + "/photon.json") & 0777, 0600u);

  // Installed, run again: the saved session and project, no new login; the
  // extension turned on once, the session reloaded, and the wait ends when
  // the daemon serves the paired session.
  extension(true, true);
  RunResult again = setup();
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "iMessage line: +15550001111\nSession: " + session +
                           "\nReady. Text +15550001111 from +15551234567.\n");
  EXPECT_EQ(again.err, "");
  {
    std::scoped_lock l(dizivo_.mu);
    // The exact list shows what the second run skips. It posts the user again because the list
    // does not name the phone yet; the test fills that in only further down.
    EXPECT_EQ(dizivo_.requests,
              (std::vector<std::string>{
                  "POST /api/auth/device/code", "POST /api/auth/device/token",
                  "POST /api/auth/device/token", "GET /api/auth/get-session", "GET /api/projects/",
                  "POST /api/projects", "POST /api/projects/p%201/regenerate-secret",
                  "GET /projects/p%201/users/", "POST /projects/p%201/users/",
                  // The second run: the saved project, its users.
                  "GET /projects/p%201/users/", "POST /projects/p%201/users/"}));
  }
  // The pattern stops at a slash, so it counts a PUT on a session itself and not one on a path
  // below it.
  EXPECT_EQ(daemon_.Count("PUT", "/sessions/[^/\"]+"), 1) << "one session, reused";
  EXPECT_EQ(daemon_.Count("PATCH", "/settings/extensions"), 1)
      << "already on globally: the second run leaves the settings alone";
  EXPECT_EQ(daemon_.Count("POST", "/sessions/" + session + "/reload"), 1);
  // The number of polls depends on timing, so only a lower bound is checked.
  EXPECT_GE(daemon_.Count("GET", "/extensions/photon/status"), 1);
  for (const std::string& text : {r.out, r.err, again.out, again.err}) {
    EXPECT_EQ(text.find("sec-1"), std::string::npos) << "the secret is never shown";
  }

  // status then finds the opted-in user and the daemon serving the session.
  {
    std::scoped_lock l(dizivo_.mu);
    // Status must find the user in the list, so the fake now has to name the phone there.
    dizivo_.users = R"({"users":[{"phoneNumber":"+15551234567","assignedPhoneNumber":)"
                    R"("+15550001111","meta":{"opt_in":true}}]})";
  }
  RunResult status = run({"photon", "status"}, hosts_);
  ASSERT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(status.out, "iMessage line: +15550001111\nPaired phone: +15551234567\nSession: " +
                            session + "\nState: ready\n");
}

// Uses a daemon that has the extension but never becomes ready, so that setup would go on polling
// until it is interrupted.
TEST_F(VeltraPhotonSetupTest, AnInterruptEndsTheReadinessWaitAtOnce) {
  dizivo_.created = kOptedIn;
  extension(true, false);  // the daemon never receives texts
  // SpawnToFiles takes the full argument vector, program name included, whereas run() is given
  // only what follows it.
  std::vector<std::string> args = {"veltra", "photon", "setup", "--phone", "+15551234567"};
  const pid_t pid =
      testsupport::SpawnToFiles(VELTRA_PATH, args, env(hosts_), work_, Path("out"), Path("err"));
  // A second poll proves that the first one did not end the wait, so the signal arrives while
  // setup is inside the readiness loop.
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return daemon_.Count("GET", "/extensions/photon/status") >= 2; },
      std::chrono::seconds(20)))
      << testsupport::ReadFile(Path("err"));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Death by the signal itself would make WIFEXITED false. The program has to handle the interrupt
  // and exit with a failure code of its own.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
  const std::string session = integrationtest::capture(record(), R"re("session":"([^"]+)")re");
  // The line and session are printed before the wait begins; no Ready line may follow them.
  EXPECT_EQ(testsupport::ReadFile(Path("out")),
            "iMessage line: +15550001111\nSession: " + session + "\n");
  const std::string err = testsupport::ReadFile(Path("err"));
  EXPECT_THAT(err, HasSubstr("context canceled"));
  EXPECT_THAT(err, Not(HasSubstr("readiness is still unconfirmed")))
      << "the command's own end, not the limit";
  EXPECT_EQ(daemon_.Count("PATCH", "/settings/extensions"), 1) << "nothing is undone";
}

TEST_F(VeltraPhotonSetupTest, ACredentialsFileReusesTheLineOfAnExistingUser) {
  extension(true, false);
  // Covers three forms the parser must take: an export prefix, a comment after a value, and a
  // quoted value that runs over a line break.
  testsupport::WriteFile(work_ + "/photon.env",
                         "export PHOTON_PROJECT_ID=proj # the project\n"
                         "PHOTON_PROJECT_SECRET=\"sec\nret\"\n");
  // The listed phone has spaces and must still match +15551234567. The opt_in value is the number
  // 0, which has to count as not opted in.
  dizivo_.users =
      R"({"users":[{"phoneNumber":"+1 555 123 4567","assignedPhoneNumber":"+15550002222",)"
      R"("meta":{"opt_in":0}}]})";
  RunResult r = run(
      {"photon", "setup", "--phone", "+15551234567", "--env-file", work_ + "/photon.env"}, hosts_);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string session = integrationtest::capture(record(), R"re("session":"([^"]+)")re");
  EXPECT_EQ(r.out, "iMessage line: +15550002222\nSession: " + session +
                       "\nTo opt in, send one text to +15550002222 from +15551234567. Run veltra "
                       "photon status and wait for the ready state before your first question.\n");
  EXPECT_EQ(r.err, "") << "no device login";
  {
    std::scoped_lock l(dizivo_.mu);
    EXPECT_EQ(dizivo_.requests, std::vector<std::string>{"GET /projects/proj/users/"})
        << "no login, no project, no user created";
    EXPECT_EQ(dizivo_.auth["/projects/proj/users/"], "Basic cHJvajpzZWMKcmV0");
  }
  // In the raw string the secret holds a backslash and an n, the JSON escape for the line break
  // read from the credentials file.
  EXPECT_EQ(record(), R"({"assignedNumber":"+15550002222","projectId":"proj",)"
                      R"("projectSecret":"sec\nret","session":")" +
                          session + R"(","recipient":"+15551234567"})" + "\n");
  EXPECT_EQ(daemon_.Count("GET", "/extensions/photon/status"), 0) << "no wait before the opt-in";
}

// Each case breaks setup at a later step: the login, the project's secret, then the user list. The
// error has to name the cause, and no step on the daemon side may have begun.
TEST_F(VeltraPhotonSetupTest, ServiceFailuresEndSetupWithTheirCause) {
  extension(true, true);
  const struct {
    std::string name;
    std::function<void(testsupport::FakeDizivo&)> arrange;
    std::string message;
  } cases[] = {
      {"device login refused",
       [](testsupport::FakeDizivo& d) { d.refused["POST /api/auth/device/code"] = 503; },
       "request to Dizivo failed (HTTP 503)"},
      {"project created without its secret",
       [](testsupport::FakeDizivo& d) { d.secretReply = R"({"data":{}})"; },
       "created project p 1 but returned no projectSecret"},
      {"user list refused",
       [](testsupport::FakeDizivo& d) { d.refused["GET /projects/p%201/users/"] = 401; },
       "request to Dizivo failed (HTTP 401)"},
  };
  // The record is removed before each case, as a saved project would let setup skip the login and
  // project steps that the case is about to break.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((home_ + "/photon.json").c_str());
    {
      // Earlier refusals are cleared and the good secret reply is restored before the case makes
      // its own change, so one case cannot cause the failure of the next. The lock covers the
      // arrangement only, not the run.
      std::scoped_lock l(dizivo_.mu);
      dizivo_.refused.clear();
      dizivo_.secretReply = R"({"data":{"projectSecret":"sec-1"}})";
      c.arrange(dizivo_);
    }
    RunResult r = setup();
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(daemon_.Count("GET", "/extensions/photon/status"), 0);
  EXPECT_EQ(daemon_.Count("PATCH", "/settings/extensions"), 0)
      << "the daemon side waits for a pairing";
}

}  // namespace
}  // namespace veltra
