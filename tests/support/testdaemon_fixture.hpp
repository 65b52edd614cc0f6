// A test daemon in this process on a temporary home, and what the client
// tests need around it: the discovery record read back as a snapshot, a
// rediscovery function that re-reads it, and fault control.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/stream/stream_event.hpp"
#include "support/temp_dir.hpp"
#include "testdaemon/test_daemon.hpp"

namespace veltra::testsupport {

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override { StartDaemon(testdaemon::Options{}); }
  void TearDown() override;

  // Starts the daemon with options, its home a missing directory in the
  // fixture's temporary directory (the daemon makes it).
  void StartDaemon(testdaemon::Options options);

  testdaemon::TestDaemon& daemon() { return *daemon_; }

  // daemon.json as the lifecycle would read it.
  daemon::ConnectionSnapshot Discovered();

  // Re-reads daemon.json; counts its calls.
  daemon::Rediscovery Rediscover();
  int rediscoveries() const { return rediscoveries_.load(); }

  std::shared_ptr<daemon::Connection> AttachOrDie(bool withRediscovery = true);

  // Applies a fault control document (testdaemon/faults.hpp).
  void Control(std::string_view document);

  // Clears the fault rules, then has every GET of path answered with body
  // (status 200) instead of the daemon's own reply.
  void AnswerGet(std::string_view path, std::string_view body);
  // Clears the fault rules and returns the daemon's own reply body to a GET
  // of target, read over conn as a client would read it.
  std::string RawGet(daemon::Connection* conn, std::string_view target);

 private:
  TempDir root_{"veltra-conn-"};
  std::unique_ptr<testdaemon::TestDaemon> daemon_;
  std::atomic<int> rediscoveries_{0};
};

// A DaemonTest that also attaches in its set-up: conn is the connection to
// the started daemon (with rediscovery), and the set-up fails fatally when
// either step fails. A fixture that starts the daemon with options hands them
// to the constructor; one that does more in its own set-up calls
// ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp()) first.
class AttachedDaemonTest : public DaemonTest {
 protected:
  AttachedDaemonTest() = default;
  explicit AttachedDaemonTest(testdaemon::Options options) : options_(std::move(options)) {}
  void SetUp() override;

  std::shared_ptr<daemon::Connection> conn;

 private:
  testdaemon::Options options_;
};

// The default options with these capabilities added (or set to this level).
testdaemon::Options WithCapabilities(const std::map<std::string, int64_t>& capabilities);
// Follows the client's stream until it has delivered every event up to the
// session's sequence on the daemon as it is now, then lets go (a daemon
// keeps a stream open for as long as its client holds it), keeping the
// cursor for the next call. cursor is where the client's cursor stands (-1
// for none: a ResetStream), updated; a client already there reads nothing.
// Returns the stream's error, none when it was let go.
Error FollowUntilCaughtUp(daemon::ChatClient& client, testdaemon::TestDaemon& daemon,
                          std::string_view session, int64_t tail, int64_t& cursor,
                          const std::function<Error(daemon::StreamEvent&)>& handler);

// The default options without these capabilities: a daemon of before them.
testdaemon::Options WithoutCapabilities(const std::vector<std::string>& names);

}  // namespace veltra::testsupport
