// A test daemon in this process on a temporary home, and what the client
// tests need around it: the discovery record read back as a snapshot, a
// rediscovery function that re-reads it, and fault control.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "daemon/connection.hpp"
#include "platform/json/codec.hpp"
#include "platform/sys/files.hpp"
#include "testdaemon/test_daemon.hpp"

namespace veltra::daemon::testing {

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override { StartDaemon(testdaemon::Options{}); }

  void StartDaemon(testdaemon::Options options) {
    auto dir = sys::MakeTempDir("veltra-conn-");
    ASSERT_TRUE(dir.ok()) << dir.error().Message();
    root_ = *dir;
    options.home = root_ + "/home";
    auto started = testdaemon::TestDaemon::Start(std::move(options));
    ASSERT_TRUE(started.ok()) << started.error().Message();
    daemon_ = std::move(started).value();
  }

  void TearDown() override {
    if (daemon_) daemon_->Stop();
    daemon_.reset();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  testdaemon::TestDaemon& daemon() { return *daemon_; }

  // daemon.json as the lifecycle would read it.
  ConnectionSnapshot Discovered() {
    auto bytes = sys::ReadFileLimited(daemon_->DiscoveryPath(), 65536);
    EXPECT_TRUE(bytes.ok());
    ConnectionSnapshot snapshot;
    if (bytes.ok()) {
      Error err = json::Decode(*bytes, snapshot);
      EXPECT_FALSE(err) << err.Message();
    }
    return snapshot;
  }

  // Re-reads daemon.json; counts its calls.
  Rediscovery Rediscover() {
    return [this](const Context&) -> Result<ConnectionSnapshot> {
      ++rediscoveries_;
      return Discovered();
    };
  }
  int rediscoveries() const { return rediscoveries_.load(); }

  std::shared_ptr<Connection> AttachOrDie(bool withRediscovery = true) {
    auto conn =
        Attach(Context::Background(), withRediscovery ? Rediscover() : Rediscovery(), Discovered());
    EXPECT_TRUE(conn.ok()) << conn.error().Message();
    return conn.ok() ? *conn : nullptr;
  }

  // Applies a fault control document (faults.hpp).
  void Control(std::string_view document) {
    auto control = testdaemon::ParseControl(document);
    ASSERT_TRUE(control.ok()) << control.error().Message();
    Error err = daemon_->ApplyControl(*control);
    ASSERT_FALSE(err) << err.Message();
  }

 private:
  std::string root_;
  std::unique_ptr<testdaemon::TestDaemon> daemon_;
  std::atomic<int> rediscoveries_{0};
};

}  // namespace veltra::daemon::testing
