// Pairing against a fake Dizivo service on 127.0.0.1 (both endpoints, named
// by PHOTON_DASHBOARD_HOST and PHOTON_SPECTRUM_HOST): the device login,
// the project's creation, the user lookup and creation, the credentials'
// sources and the request rules.
#include "integrations/photon/pairing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "integrations/photon/client.hpp"
#include "platform/base64.hpp"
#include "platform/http/server.hpp"
#include "platform/sys/stream.hpp"
#include "support/env_guard.hpp"
#include "support/fake_dizivo.hpp"
#include "support/files.hpp"
#include "support/stand_in_runtime.hpp"
#include "support/temp_dir.hpp"

namespace veltra::integrations {
namespace {

using http::ServerRequest;
using http::ServerResponse;

// Runs the pairing calls against an in-process fake service and checks both what they return and
// what the fake recorded. The fixture points both host variables at the fake and gives each test
// its own home directory. A test sets the fake's replies first, then pairs, then reads the prompt,
// the saved photon.json and the recorded requests. Credentials come from a file, the environment,
// the saved record or a device login, and several tests rely on a record left by an earlier call.
// The last test drives photonLogin directly with a clock it moves by hand.
constexpr const char* kPhone = "+15551234567";

using testsupport::FakeDizivo;

class PhotonPairingTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    // The extra path must be dropped: the request paths expected below start at /api, not at
    // /ignored/path.
    env_.Set("PHOTON_DASHBOARD_HOST", fake_.origin + "/ignored/path");
    env_.Set("PHOTON_SPECTRUM_HOST", fake_.origin);
    // With either variable set in the caller's shell, pairing would take or reject those
    // credentials instead of starting the device login.
    env_.Unset("PHOTON_PROJECT_ID");
    env_.Unset("PHOTON_PROJECT_SECRET");
  }
  std::string home() const { return Path("home"); }
  // Every call in a test uses the same home, so a second call sees the photon.json saved by the
  // first. The prompt text and the fake's request log add up across calls too.
  Result<photonPairing> pair(const std::string& session = "sess-1",
                             const std::optional<std::string>& file = std::nullopt) {
    return pairPhoton(Context::Background(), prompt_, home(), session, kPhone, file);
  }

  FakeDizivo fake_;
  testsupport::EnvGuard env_;
  sys::StringWriter prompt_;
};

TEST_F(PhotonPairingTest, WithoutCredentialsTheDeviceLoginCreatesTheProject) {
  auto paired = pair();
  ASSERT_TRUE(paired.ok()) << paired.error().Message();
  EXPECT_EQ(prompt_.str(), "Open " + fake_.origin + "/device?code=ABCD and approve code ABCD.\n");
  EXPECT_EQ(paired->line, "+15550001111") << "the assigned number is normalised";
  EXPECT_EQ(paired->session, "sess-1");
  EXPECT_FALSE(paired->opted);
  // The whole text is compared, so member order and the final newline are fixed, not just the
  // values.
  EXPECT_EQ(testsupport::ReadFile(home() + "/photon.json"),
            R"({"assignedNumber":"+15550001111","projectId":"p 1","projectSecret":"sec-1",)"
            R"("session":"sess-1","recipient":"+15551234567"})"
            "\n");

  // The fake answers from another thread while pairPhoton blocks, so its shared records are read
  // under its mutex.
  std::scoped_lock l(fake_.mu);
  // The order matters: projects are listed before one is created, and users are looked up before
  // one is added. The project id "p 1" holds a space on purpose, so it must appear as p%201 in
  // each path while the saved record keeps it raw.
  EXPECT_EQ(fake_.requests,
            (std::vector<std::string>{
                "POST /api/auth/device/code", "POST /api/auth/device/token",
                "POST /api/auth/device/token", "GET /api/auth/get-session", "GET /api/projects/",
                "POST /api/projects", "POST /api/projects/p%201/regenerate-secret",
                "GET /projects/p%201/users/", "POST /projects/p%201/users/"}));
  EXPECT_EQ(fake_.bodies["/api/auth/device/code"],
            R"({"client_id":"photon-cli","scope":"openid profile email"})");
  EXPECT_EQ(fake_.bodies["/api/auth/device/token"],
            R"({"client_id":"photon-cli","device_code":"dev-1",)"
            R"("grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
  EXPECT_EQ(fake_.bodies["/api/projects"],
            R"({"name":"Veltra","location":"United States","template":false,)"
            R"("observability":false})");
  // Basic credentials take the id and secret unescaped: "p 1:sec-1" is encoded, not "p%201:sec-1".
  EXPECT_EQ(fake_.auth["/projects/p%201/users/"], "Basic " + Base64Encode("p 1:sec-1"));
  EXPECT_EQ(fake_.bodies["/projects/p%201/users/"],
            R"({"phoneNumber":"+15551234567","type":"shared"})");
}

TEST_F(PhotonPairingTest, AProjectNamedVeltraIsNotCreatedAgain) {
  // The name differs from "Veltra" only in case, so this also shows that the comparison ignores
  // case. The login stops after listing, with nothing created and nothing saved.
  fake_.projects = R"({"items":[{"name":"vELTRA"}]})";
  auto paired = pair();
  ASSERT_FALSE(paired.ok());
  EXPECT_EQ(paired.error().Message(),
            "an Veltra project exists; supply its PHOTON_PROJECT_ID and PHOTON_PROJECT_SECRET");
  EXPECT_EQ(fake_.count("POST /api/projects"), 0u);
  EXPECT_FALSE(testsupport::Exists(home() + "/photon.json"));
}

TEST_F(PhotonPairingTest, ACreatedProjectWithoutItsSecretIsReportedPlainly) {
  // By the time the secret is asked for, the project already exists on the service. The error
  // therefore names its id, and no record is written without a secret.
  fake_.secretReply = R"({"data":{}})";
  auto paired = pair();
  ASSERT_FALSE(paired.ok());
  const std::string message = paired.error().Message();
  EXPECT_NE(message.find("created project p 1 but returned no projectSecret"), std::string::npos)
      << message;
  EXPECT_FALSE(testsupport::Exists(home() + "/photon.json"));
}

TEST_F(PhotonPairingTest, UserLookupPrefersTheFirstOptedInMatch) {
  env_.Set("PHOTON_PROJECT_ID", "proj");
  env_.Set("PHOTON_PROJECT_SECRET", "sec");
  // In the first case both users match once "+1 555 123 4567" is normalised, and the second wins
  // because the text "no" counts as opted in. In the second case 0 does not count, so no match is
  // opted in and the first one is used. In the third case the reply is a bare array, the numeric
  // phone is skipped and an empty object counts as opted in.
  const struct {
    std::string users;
    std::string line;
    bool opted;
  } cases[] = {
      {R"({"users":[{"phoneNumber":"+15551234567","assignedPhoneNumber":"+15550000001"},)"
       R"({"phoneNumber":"+1 555 123 4567","assignedPhoneNumber":"+15550000002",)"
       R"("meta":{"opt_in":"no"}}]})",
       "+15550000002", true},
      {R"({"users":[{"phoneNumber":"+15551234567","assignedPhoneNumber":"+15550000001",)"
       R"("meta":{"opt_in":0}},{"phoneNumber":"+15551234567","assignedPhoneNumber":"+15550000002"}]})",
       "+15550000001", false},
      {R"([{"phoneNumber":5},{"phoneNumber":"+15551234567","assignedPhoneNumber":"n/a",)"
       R"("meta":{"opt_in":{}}}])",
       "+15550000001", true},  // no number in E.164 form: the saved line stays
  };
  // The cases depend on their order: the third expects +15550000001 because the second saved that
  // line in the shared home.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.users);
    fake_.users = c.users;
    auto paired = pair();
    ASSERT_TRUE(paired.ok()) << paired.error().Message();
    EXPECT_EQ(paired->line, c.line);
    EXPECT_EQ(paired->opted, c.opted);
  }
  EXPECT_EQ(fake_.count("POST /projects/proj/users/"), 0u) << "a matching user is not created";
  EXPECT_EQ(fake_.count("POST /api/auth/device/code"), 0u);
  EXPECT_TRUE(prompt_.str().empty());
}

TEST_F(PhotonPairingTest, CredentialSources) {
  const std::string file = Path("line.env");
  // The file mixes an export prefix, a trailing comment and a quoted value, and the parser must
  // reduce them to proj and sec.
  testsupport::WriteFile(file,
                         "export PHOTON_PROJECT_ID=proj # id\nPHOTON_PROJECT_SECRET=\"sec\"\n");
  // A credentials file reuses a line: the phone must be a user with a number.
  auto none = pair("sess-1", file);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(),
            "this phone has no assigned iMessage number in the Dizivo project");
  // With a credentials file a failed lookup is final: the user is not created as it is after a
  // device login, and no record is left behind.
  EXPECT_EQ(fake_.count("POST /projects/proj/users/"), 0u);
  EXPECT_FALSE(testsupport::Exists(home() + "/photon.json"));

  fake_.users =
      R"({"users":[{"phoneNumber":"+15551234567","assignedPhoneNumber":"+15550009999"}]})";
  auto reused = pair("sess-1", file);
  ASSERT_TRUE(reused.ok()) << reused.error().Message();
  EXPECT_EQ(reused->line, "+15550009999");

  // The successful call above saved a complete project, yet a file with only the id is still an
  // error: the record does not fill the gap.
  testsupport::WriteFile(file, "PHOTON_PROJECT_ID=proj\n");
  EXPECT_EQ(pair("sess-1", file).error().Message(),
            "credentials file must contain PHOTON_PROJECT_ID and PHOTON_PROJECT_SECRET");

  // Half a pair in the environment is refused in the same way, not passed over in favour of the
  // saved record.
  env_.Set("PHOTON_PROJECT_ID", "only-id");
  EXPECT_EQ(pair().error().Message(), "configure both PHOTON_PROJECT_ID and PHOTON_PROJECT_SECRET");
  env_.Unset("PHOTON_PROJECT_ID");

  // The saved record's project is reused for another phone, but not its line.
  fake_.users = R"({"users":[]})";
  // The created user comes back without an assigned number, which gives an empty line in the
  // result and null in the record.
  fake_.created = R"({"phoneNumber":"+15557654321"})";
  // Called directly because pair() fixes the phone to kPhone. The saved line +15550009999 belongs
  // to that other recipient and must not be carried over.
  auto other =
      pairPhoton(Context::Background(), prompt_, home(), "sess-2", "+15557654321", std::nullopt);
  ASSERT_TRUE(other.ok()) << other.error().Message();
  EXPECT_EQ(other->line, "");
  EXPECT_EQ(testsupport::ReadFile(home() + "/photon.json"),
            R"({"assignedNumber":null,"projectId":"proj","projectSecret":"sec",)"
            R"("session":"sess-2","recipient":"+15557654321"})"
            "\n");

  auto status = photonStatus(Context::Background(), home());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->phone, "+15557654321");
  EXPECT_EQ(photonStatus(Context::Background(), Path("empty")).error().Message(),
            "no saved Dizivo session; run veltra photon setup");
}

TEST_F(PhotonPairingTest, RequestRules) {
  const struct {
    std::string origin;
    std::string message;
  } cases[] = {
      {"http://example.com", "use HTTPS for the Dizivo API"},
      {"ftp://127.0.0.1", "use HTTPS for the Dizivo API"},
      {"https://user@example.com", "invalid Dizivo API host"},
      {"not a url", "invalid Dizivo API host"},
      {"http://127.0.0.1:1", "unable to reach Dizivo API"},
  };
  for (const auto& c : cases) {
    auto r = photonRequest(Context::Background(), c.origin, "/x", "", std::nullopt);
    ASSERT_FALSE(r.ok()) << c.origin;
    EXPECT_EQ(r.error().Message(), c.message) << c.origin;
  }
  // An origin's own path is not used.
  auto r = photonRequest(Context::Background(), fake_.origin + "/base?q=1", "/api/projects/", "",
                         std::nullopt);
  // An HTTP error status is still an ok result here. Turning it into an error is left to
  // payload().
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(fake_.count("GET /api/projects/"), 1u);
}

// The device login's polls wait on a clock that moves only when they sleep,
// so the waits can be read off exactly.
TEST_F(PhotonPairingTest, DeviceLoginPollSchedule) {
  using std::chrono::seconds;
  const std::string pending = R"({"error":"authorization_pending"})";
  struct row {
    std::string name;
    // Written into the JSON without quotes. An interval of 0 becomes 5 s, 0.5 is raised to 1 s,
    // and an expiry of 0 becomes 300 s.
    std::string interval, expires;                     // JSON numbers of the device code reply
    std::vector<std::pair<int, std::string>> replies;  // before the fake's usual ones
    // The login waits before each poll, the first included, so there is one entry per poll made.
    std::vector<seconds> sleeps;
    std::string error;  // empty: a login with the fake's token
  };
  // In the 429 row the first wait is 2 s, the 429 raises the interval to 12 s, and the queued
  // pending, the fake's own pending and the token each follow a 12 s wait. With interval 2 and
  // expiry 5, polls happen at 2 s and 4 s, and a wait to 6 s is not begun. With interval 100 and
  // the default 300 s, the wait that would end exactly at 300 s is not begun either.
  for (const auto& r : std::vector<row>{
           {"interval 0 is 5 s", "0", "60", {}, {seconds(5), seconds(5)}, ""},
           {"half a second is one", "0.5", "60", {}, {seconds(1), seconds(1)}, ""},
           {"429 adds 10 s for good",
            "2",
            "600",
            {{429, "{}"}, {400, pending}},
            {seconds(2), seconds(12), seconds(12), seconds(12)},
            ""},
           {"slow_down adds 5 s",
            "1",
            "60",
            {{400, R"({"message":"slow_down"})"}},
            {seconds(1), seconds(6), seconds(6)},
            ""},
           {"a redirect is a refusal",
            "1",
            "60",
            {{302, ""}},
            {seconds(1)},
            "device approval failed (HTTP 302)"},
           {"access denied",
            "1",
            "60",
            {{400, R"({"error":"access_denied"})"}},
            {seconds(1)},
            "device approval failed (HTTP 400)"},
           {"the deadline comes first",
            "2",
            "5",
            {{400, pending}, {400, pending}},
            {seconds(2), seconds(2)},
            "device login timed out"},
           {"no expiry is 300 s",
            "100",
            "0",
            {{400, pending}, {400, pending}, {400, pending}},
            {seconds(100), seconds(100)},
            "device login timed out"},
           {"a lower-case bearer token in the reply",
            "1",
            "60",
            {{200, R"({"access_token":"  bearer tok-1 "})"}},
            {seconds(1)},
            ""},
       }) {
    SCOPED_TRACE(r.name);
    {
      std::scoped_lock l(fake_.mu);
      fake_.deviceCode = R"({"data":{"verification_uri":")" + fake_.origin +
                         R"(/device","device_code":"dev-1","user_code":"ABCD","expires_in":)" +
                         r.expires + R"(,"interval":)" + r.interval + "}}";
      // Replaced for every row, since a row that ends early can leave replies unused.
      fake_.tokenReplies = {r.replies.begin(), r.replies.end()};
      // After the queued replies the fake answers pending once and then hands out the token, which
      // is why a row with no replies still has two waits.
      fake_.pending = 1;
    }
    Context::Clock::time_point at{};
    std::vector<seconds> sleeps;
    // The lambdas hold references to this row's locals, so the clock must not be used after the
    // iteration.
    WaitClock manual{[&] { return at; },
                     [&](const Context& ctx, Context::Clock::duration d) {
                       // Time moves by exactly the requested wait, so the login's deadline check
                       // sees the same sums as the expected lists.
                       at += d;
                       sleeps.push_back(std::chrono::duration_cast<seconds>(d));
                       return ctx.Err();
                     }};
    sys::StringWriter prompt;
    auto login = photonLogin(Context::Background(), prompt, manual);
    EXPECT_EQ(prompt.str(), "Open " + fake_.origin + "/device and approve code ABCD.\n");
    EXPECT_EQ(sleeps, r.sleeps);
    if (r.error.empty()) {
      ASSERT_TRUE(login.ok()) << login.error().Message();
      // The last row's token has spaces and a lower-case scheme. It must come out trimmed, with a
      // single "Bearer" prefix.
      EXPECT_EQ(login->authorization, "Bearer tok-1");
      EXPECT_EQ(login->projects, (std::vector<std::string>{"Other"}));
    } else {
      ASSERT_FALSE(login.ok());
      EXPECT_EQ(login.error().Message(), r.error);
    }
  }

  // An interrupt during a wait ends the login with its own error.
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Time stands still in this clock, so the login can only end through the cancel made inside its
  // first wait, never through its deadline.
  WaitClock interrupted{[] { return Context::Clock::time_point{}; },
                        [&](const Context& c, Context::Clock::duration) {
                          cancel();
                          return c.Err();
                        }};
  sys::StringWriter prompt;
  auto login = photonLogin(ctx, prompt, interrupted);
  ASSERT_FALSE(login.ok());
  EXPECT_TRUE(Is(login.error(), ContextCanceled())) << login.error().Message();
}

}  // namespace
}  // namespace veltra::integrations
