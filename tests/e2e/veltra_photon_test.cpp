// veltra photon as a user runs it: the checks that fail before anything is
// contacted, and the status of a saved pairing read against a fake Dizivo
// service on 127.0.0.1 while no daemon runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/http/server.hpp"
#include "support/fake_dizivo.hpp"
#include "support/veltra_run.hpp"
#include "tui_daemon.hpp"

namespace veltra {
namespace {

using ::testing::HasSubstr;
using testsupport::Exists;
using testsupport::RunResult;

constexpr const char* kRecord =
    R"({"assignedNumber":null,"projectId":"proj","projectSecret":"sec","session":"sess-1",)"
    R"("recipient":"+15551234567"})";

class VeltraPhotonTest : public integrationtest::VeltraRunTest {
 protected:
  void SetUp() override {
    integrationtest::VeltraRunTest::SetUp();
    service_.Fallback([this](http::ServerRequest& r) {
      ++requests_;
      if (r.method == "GET" && r.target == "/projects/proj/users/") {
        return http::ServerResponse::Json(
            200, R"({"succeed":true,"data":{"users":[{"phoneNumber":"+15551234567",)"
                 R"("assignedPhoneNumber":"+1 555 000 1111","meta":{"opt_in":true}}]}})");
      }
      return http::ServerResponse::Json(404, "{}");
    });
    ASSERT_FALSE(service_.Start());
  }
  void TearDown() override {
    service_.Shutdown();
    integrationtest::VeltraRunTest::TearDown();
  }
  std::vector<std::string> fake() const {
    const std::string origin = "http://127.0.0.1:" + std::to_string(service_.Port());
    return {"PHOTON_SPECTRUM_HOST=" + origin, "PHOTON_DASHBOARD_HOST=" + origin};
  }

  http::Server service_;
  std::atomic<int> requests_{0};
};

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
  EXPECT_EQ(requests_.load(), 0);
  EXPECT_FALSE(Exists(home_ + "/daemon.json"));
}

TEST_F(VeltraPhotonTest, StatusOfASavedPairingWithoutADaemon) {
  testsupport::MakeDirs(home_);
  testsupport::WriteFile(home_ + "/photon.json", kRecord, 0640);
  RunResult shared = run({"photon", "status"}, fake());
  EXPECT_EQ(shared.code, 1);
  EXPECT_THAT(shared.err, HasSubstr("invalid Dizivo pairing file"));
  EXPECT_EQ(requests_.load(), 0) << "a record others may read is not used";

  testsupport::WriteFile(home_ + "/photon.json", kRecord, 0600);
  RunResult r = run({"photon", "status"}, fake());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "iMessage line: +15550001111\nPaired phone: +15551234567\nSession: sess-1\n"
            "Daemon: not running\n");
  EXPECT_FALSE(Exists(home_ + "/daemon.json")) << "status starts no daemon";

  // With a daemon whose extension delivers no session's texts yet, the
  // opted-in pairing is still connecting.
  ASSERT_EQ(run({"daemon"}).code, 0);
  RunResult running = run({"photon", "status"}, fake());
  ASSERT_EQ(running.code, 0) << running.err;
  EXPECT_EQ(running.out,
            "iMessage line: +15550001111\nPaired phone: +15551234567\nSession: sess-1\n"
            "State: connecting\n");
}

TEST_F(VeltraPhotonTest, SetupPairsANewSessionThroughTheDeviceLogin) {
  testsupport::FakeDizivo dizivo;
  const std::vector<std::string> hosts = {"PHOTON_DASHBOARD_HOST=" + dizivo.origin,
                                          "PHOTON_SPECTRUM_HOST=" + dizivo.origin};
  ASSERT_EQ(run({"daemon"}).code, 0);
  testsupport::TUIDaemon daemon(temp_);
  daemon.ConfigureProvider();

  RunResult r = run({"photon", "setup", "--phone", "+15551234567"}, hosts);
  EXPECT_THAT(r.err,
              HasSubstr("Open " + dizivo.origin + "/device?code=ABCD and approve code ABCD.\n"));
  // The pairing is saved before the daemon side, whatever that then says.
  const std::string record = testsupport::ReadFile(home_ + "/photon.json");
  const std::string session = integrationtest::capture(record, R"re("session":"([^"]+)")re");
  EXPECT_FALSE(session.empty()) << record << r.err;
  EXPECT_EQ(record, R"({"assignedNumber":"+15550001111","projectId":"p 1","projectSecret":"sec-1",)"
                    R"("session":")" +
                        session +
                        R"(","recipient":"+15551234567"})"
                        "\n");
  EXPECT_EQ(testsupport::ModeOf(home_ + "/photon.json") & 0777, 0600u);
  EXPECT_EQ(r.out.find("sec-1"), std::string::npos) << "the secret is never shown";
  EXPECT_EQ(r.err.find("sec-1"), std::string::npos) << "the secret is never shown";
  // The test daemon's new session has no extension catalog to enable the
  // extension from, so setup ends with the daemon's failure, after the pairing
  // was saved: nothing is undone.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");

  // Run again, it pairs the same session without a new login or project.
  RunResult again = run({"photon", "setup", "--phone", "+15551234567"}, hosts);
  EXPECT_EQ(r.code, again.code) << again.err;
  EXPECT_EQ(dizivo.count("POST /api/auth/device/code"), 1u);
  EXPECT_EQ(dizivo.count("POST /api/projects"), 1u);
  EXPECT_THAT(testsupport::ReadFile(home_ + "/photon.json"),
              HasSubstr("\"session\":\"" + session + "\""));
}

}  // namespace
}  // namespace veltra
