// veltra pair as a user runs it, against the test daemon's pairing service:
// the invitation link alone on standard output when it is not a terminal,
// the pairing list, renames and revokes, pairing turned off, the saved
// addresses, and the checks that fail before any daemon is reached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base64.hpp"
#include "support/veltra_run.hpp"

namespace veltra {
namespace {

using integrationtest::capture;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::Exists;
using testsupport::RunResult;

// Runs the pair commands one after another and checks exit status, standard output and standard
// error separately. Runs within a test build on each other: an id read from the list goes into
// rename and revoke, and a saved address shows up in the next invitation. The order of the steps
// therefore matters. The first test is the exception, as its commands must all fail without
// starting a daemon.
constexpr const char* kNoApps =
    "No apps are paired with this computer yet. Run veltra pair to invite one.\n";

class VeltraPairTest : public integrationtest::VeltraRunTest {};

TEST_F(VeltraPairTest, RefusedBeforeAnyDaemonIsReached) {
  // One character short of the 64 a pairing id has. The revoke case has the right length but
  // upper-case letters, while listed ids use 0-9 and a-f.
  const std::string id63(63, 'a');
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"pair", "rename", id63, "x"},
       "\"" + id63 + "\" is not a pairing id; copy the full id from veltra pair list"},
      {{"pair", "revoke", std::string(64, 'A')}, "is not a pairing id"},
      {{"pair", "--url", "https://app.example:0/"},
       "the Veltra web address has port 0; use a port from 1 to 65535"},
      {{"pair", "--url", "https://app.example/#x"}, "without a user name, password, or #fragment"},
      {{"pair", "disable"},
       "the daemon is stopped, and paired apps may connect again when it starts. Start it with "
       "veltra daemon, then run veltra pair disable again"},
  };
  // The disable case relies on the daemon being stopped, so no case before it may start one.
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.code, 1) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
  }
  // Looked at after the loop, so one check covers all the cases.
  EXPECT_FALSE(Exists(home_ + "/daemon.json"));
}

TEST_F(VeltraPairTest, InvitationLinkAloneOnRedirectedOutput) {
  RunResult r = run({"pair", "--name", "  phone  "});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_THAT(r.out, StartsWith("https://app.veltra.test/#pair="));
  ASSERT_EQ(r.out.back(), '\n');
  // The first newline is also the last character, so the output is exactly one line.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "only the link goes to standard output";

  const size_t start = r.out.find("#pair=") + 6;
  const std::string text = r.out.substr(start, r.out.size() - 1 - start);
  auto payload = Base64Decode(text, kRawURLEncoding);
  ASSERT_TRUE(payload.ok()) << text;
  EXPECT_EQ((*payload)[0], '\x02');
  // The explicit length 2 is needed because the first byte is zero, where a plain C string would
  // end. These bytes are the 0011 that begins the computer ID printed on standard error.
  EXPECT_EQ(payload->substr(1, 2), std::string("\x00\x11", 2));
  EXPECT_EQ(payload->substr(33, 32), std::string(32, '\x01'));
  // The daemon measured its relay when this first invitation turned pairing
  // on; the name was trimmed.
  const std::string relay = "https://relay.public.test";
  EXPECT_EQ(payload->substr(71, relay.size()), relay);
  // A length byte comes before the name: 5 for "phone". The relay has 25 characters, so that byte
  // is at 71 + 25 = 96. The comparison runs to the end of the payload, so nothing may follow the
  // name.
  EXPECT_EQ(payload->substr(71 + relay.size()), "\x05phone");

  // The match stops before the expiry time, which changes from run to run.
  EXPECT_THAT(r.err, StartsWith("\npairing invitation for phone\n"
                                "  computer ID  0011 2233 4455\n"
                                "  expires      "));
  EXPECT_THAT(r.err, HasSubstr("\n\nOpen the link in the app you want to pair.\n"
                               "Anyone with the link can pair, so keep it private.\n"
                               "Check that the app shows the same computer ID before you "
                               "pair.\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("scan")));

  // Without a name the invitation is for this computer.
  r = run({"pair"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, StartsWith("\npairing invitation for this computer\n"));
}

TEST_F(VeltraPairTest, ListRenameRevokeDisable) {
  // The invitation alone is enough for an entry in the list below; no app connects in this test.
  ASSERT_EQ(run({"pair", "--name", "phone"}).code, 0);
  RunResult r = run({"pair", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The pattern takes the full 64 digits, as rename and revoke refuse a shortened id. The
  // assertion below stops the test before an empty one is passed on.
  const std::string id = capture(r.out, R"(  id              ([0-9a-f]{64})\n)");
  ASSERT_FALSE(id.empty()) << r.out;
  EXPECT_THAT(r.out, StartsWith("phone\n  id              " + id + "\n  paired          "));
  EXPECT_THAT(r.out, HasSubstr("\n  last connected  "));

  // Quotes in the name show the difference between two outputs: the confirmation puts the name in
  // quotes and escapes those inside, while the list prints it as it is.
  r = run({"pair", "rename", id, "tab \"2\""});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Renamed pairing " + id + " to \"tab \\\"2\\\"\".\n");
  EXPECT_THAT(run({"pair", "list"}).out, StartsWith("tab \"2\"\n"));

  r = run({"pair", "revoke", id});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Removed pairing " + id + ". It needs a new invitation to connect again.\n");
  // The same id again fails, because the first revoke removed the pairing.
  r = run({"pair", "revoke", id});
  EXPECT_EQ(r.code, 1);

  // Unlike in the first test the daemon is running by now, so disable succeeds.
  r = run({"pair", "disable"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Pairing is off. Paired apps stay on the list; run veltra pair to turn it back on.\n");
  // The list is empty because of the revoke, not the disable, which leaves paired apps on it.
  r = run({"pair", "list"});
  EXPECT_EQ(r.out,
            std::string(kNoApps) + "\nPairing is off. Run veltra pair to turn it back on.\n");
}

TEST_F(VeltraPairTest, ConfigShowsAndChangesTheAddresses) {
  RunResult r = run({"pair", "config"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "invitation links open at  https://app.veltra.test/\n"
            "paired apps connect via   closest public relay (chosen when you pair)\n");
  EXPECT_EQ(r.err, "");

  // Both addresses change in one run. The warning about paired apps goes to standard error, and it
  // appears even though this test has not paired any.
  r = run({"pair", "config", "--relay", "https://mine.example", "--url", "https://w.example/"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "invitation links open at  https://w.example/\n"
            "paired apps connect via   https://mine.example (saved)\n");
  EXPECT_EQ(r.err,
            "Apps paired through another relay can no longer connect. Run veltra pair to invite "
            "them again.\n");
  EXPECT_THAT(run({"pair"}).out, StartsWith("https://w.example/#pair="));

  // The word "default" drops a saved address; the output is again that of the first run, without
  // "(saved)".
  r = run({"pair", "config", "--relay", "default", "--url", "default"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "invitation links open at  https://app.veltra.test/\n"
            "paired apps connect via   closest public relay (chosen when you pair)\n");
}

TEST_F(VeltraPairTest, ConfigWithoutAnObservedETagSendsNothing) {
  const std::vector<std::string> noETag = {"VELTRA_TESTDAEMON_PAIRING_NO_ETAG=1"};
  RunResult r = run({"pair", "config", "--url", "https://w.example/"}, noETag);
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err,
              HasSubstr("this change requires the resource's observed ETag; refresh it first"));
  // Reading needs no ETag. The address is still the default one, so the refused change was not
  // saved.
  r = run({"pair", "config"}, noETag);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("invitation links open at  https://app.veltra.test/\n"));
}

}  // namespace
}  // namespace veltra
