// web.json as a serving gateway publishes it: a record left by a gateway
// that no longer serves is replaced even when its pid is alive and its URL
// answers, a record that proves itself is kept, and the release removes only
// this process's record.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "background/identity.hpp"
#include "gateway/serve.hpp"
#include "platform/http/server.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "webui/manifest.hpp"

namespace veltra::gateway {
namespace {

// Shared setup for the manifest tests: a VELTRA_HOME inside the test's temporary directory, a
// child process that lends a pid which is alive but not ours, and an optional listener that can
// prove that child's identity. Tests write records through record() and compare what is in
// web.json after publishing and after the release.
class ManifestTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    env_.Set("VELTRA_HOME", Path("home"));
    // The child does nothing but sleep, so its pid stays alive for the whole test. A made-up
    // number could belong to no process, and the stale-record case needs one that really exists.
    other_ = testsupport::ForkChild([] {
      std::this_thread::sleep_for(std::chrono::seconds(60));
      return 0;
    });
  }
  void TearDown() override {
    ::kill(other_, SIGKILL);
    // Waiting after SIGKILL collects the child, so it does not linger as a zombie once the test is
    // over.
    testsupport::WaitChild(other_);
  }

  webui::Manifest record(int port, int64_t pid, std::string secret) {
    webui::Manifest m;
    m.URL = "http://127.0.0.1:" + std::to_string(port);
    m.Port = port;
    m.PID = pid;
    m.Secret = std::move(secret);
    m.Mode = "detached";
    return m;
  }

  // A listener that proves the identity of the other process.
  void serveIdentity() {
    identity.Secret = "LIVESECRETLIVESECRETLIVESE";
    identity.PID = other_;
    live.Fallback([this](http::ServerRequest& r) { return identity.ServeHTTP(r); });
    // A fatal assertion in a helper returns from the helper alone, which is why callers wrap this
    // call in ASSERT_NO_FATAL_FAILURE. An Error converts to true when something failed, so
    // ASSERT_FALSE means the start succeeded.
    ASSERT_FALSE(live.Start());
  }

  testsupport::EnvGuard env_;
  pid_t other_ = 0;
  // Declared before live and therefore destroyed after it: the handler held by live refers to this
  // object through the captured this pointer.
  background::Identity identity;
  http::Server live;
};

TEST_F(ManifestTest, StaleRecordThatOnlyLooksLiveIsReplaced) {
  // The old record's process exists and its URL answers, but nothing there
  // knows its secret (a reused pid, or this gateway's own new socket).
  http::Server answering;
  answering.Fallback([](http::ServerRequest&) { return http::ServerResponse::Text(200, "hi\n"); });
  ASSERT_FALSE(answering.Start());
  webui::Manifest old = record(answering.Port(), other_, "OLDSECRETOLDSECRETOLDSECRE");
  ASSERT_FALSE(webui::WriteManifest(webui::ManifestPath(), old));
  // Establishes the trap: by pid and URL the old record counts as alive, so its replacement below
  // has to come from the missing proof of its secret.
  ASSERT_TRUE(webui::ManifestAliveContext(Context::Background(), old));

  // Same port and URL as the old record; pid and secret differ. The listener that answers for the
  // old record is thus the one the new record names too.
  webui::Manifest mine = record(answering.Port(), ::getpid(), "NEWSECRETNEWSECRETNEWSECRE");
  auto release = publishWebManifest(Context::Background(), mine);
  ASSERT_TRUE(release.ok()) << release.error().Message();
  auto now = webui::ReadManifest(webui::ManifestPath());
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(now.value(), mine);
  // The first call pair fetches the release function from the result, the second runs it. Here
  // web.json still holds this process's record, so the file goes away.
  release.value()();
  EXPECT_FALSE(testsupport::Exists(webui::ManifestPath()));
}

TEST_F(ManifestTest, RecordThatProvesItselfIsKeptAndNotRemoved) {
  ASSERT_NO_FATAL_FAILURE(serveIdentity());
  webui::Manifest old = record(live.Port(), other_, identity.Secret);
  ASSERT_FALSE(webui::WriteManifest(webui::ManifestPath(), old));

  auto release = publishWebManifest(Context::Background(),
                                    record(1, ::getpid(), "NEWSECRETNEWSECRETNEWSECRE"));
  // Keeping the other gateway's record is not an error: publishing still succeeds and hands back a
  // release, which must then leave that record in place.
  ASSERT_TRUE(release.ok());
  release.value()();
  auto now = webui::ReadManifest(webui::ManifestPath());
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(now.value(), old);
}

TEST_F(ManifestTest, ReleaseLeavesARecordAnotherGatewayWroteMeanwhile) {
  auto release = publishWebManifest(Context::Background(),
                                    record(1, ::getpid(), "NEWSECRETNEWSECRETNEWSECRE"));
  ASSERT_TRUE(release.ok());
  // Written straight to the path after publishing, so the release finds a record with another pid,
  // port and secret than the one it published.
  webui::Manifest later = record(2, other_, "LATERSECRETLATERSECRETLATE");
  ASSERT_FALSE(webui::WriteManifest(webui::ManifestPath(), later));
  release.value()();
  auto now = webui::ReadManifest(webui::ManifestPath());
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(now.value(), later);
}

TEST_F(ManifestTest, RunningGatewayLinksCarryTheKeyOnlyAfterItsProof) {
  ASSERT_NO_FATAL_FAILURE(serveIdentity());
  testsupport::WriteFile(Path("home") + "/web-key", "0123456789abcdef");
  const std::string url = "http://127.0.0.1:" + std::to_string(live.Port());

  struct row {
    std::string name;
    bool noAuth;
    std::string secret;
    std::string printed;  // "" when refused
  };
  // The middle row has a wrong secret and still prints, because with NoAuth the link carries no
  // key that would need a proof. With sign-in on, the same secret leads to the refusal.
  for (const auto& r : std::vector<row>{
           {"proven", false, identity.Secret,
            "Veltra web is serving at " + url + "/?key=0123456789abcdef\n"},
           {"without sign-in", true, "WRONGWRONGWRONGWRONGWRONGW",
            "Veltra web is serving at " + url + "/\n"},
           {"not proven", false, "WRONGWRONGWRONGWRONGWRONGW", ""},
       }) {
    webui::Manifest m = record(live.Port(), other_, r.secret);
    m.NoAuth = r.noAuth;
    cmdline::Command cmd;
    sys::StringWriter out;
    cmd.SetOut(&out);
    Error err = printRunningWebLinks(cmd, true, {}, m);
    if (r.printed.empty()) {
      ASSERT_TRUE(err) << r.name;
      EXPECT_EQ(err.Message(),
                "veltra web cannot prove that the listener in web.json is its gateway, so it "
                "printed no sign-in link; pid " +
                    std::to_string(other_) +
                    " may be another program now; check it as \"Stop a gateway by hand\" in "
                    "docs/web.md describes, then run veltra web");
      // A refusal leaves the output empty, so no partial link comes before the error.
      EXPECT_EQ(out.str(), "");
    } else {
      EXPECT_FALSE(err) << r.name << ": " << err.Message();
      EXPECT_EQ(out.str(), r.printed) << r.name;
    }
  }
  EXPECT_FALSE(removeStoredWebKey());
  EXPECT_FALSE(testsupport::Exists(Path("home") + "/web-key"));
  // The key file is already gone at this point; removing it again must succeed, so callers need
  // not look for it first.
  EXPECT_FALSE(removeStoredWebKey());
}

}  // namespace
}  // namespace veltra::gateway
