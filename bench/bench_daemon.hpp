// The in-process test daemon that a benchmark runs against: started once in a
// private temporary home, with a client connection attached to it, and
// removed with its home at exit.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/sys/files.hpp"
#include "testdaemon/test_daemon.hpp"

namespace veltra::bench {

struct BenchDaemon {
  std::string root;
  std::unique_ptr<testdaemon::TestDaemon> daemon;  // null when any step failed
  daemon::ConnectionSnapshot snapshot;
  std::shared_ptr<daemon::Connection> conn;

  explicit BenchDaemon(std::string_view tempPrefix) {
    auto dir = sys::MakeTempDir(std::string(tempPrefix));
    if (!dir.ok()) return;
    root = *dir;
    testdaemon::Options options;
    options.home = root + "/home";
    auto started = testdaemon::TestDaemon::Start(options);
    if (!started.ok()) {
      std::fprintf(stderr, "test daemon: %s\n", started.error().Message().c_str());
      return;
    }
    daemon = std::move(started).value();
    snapshot.Token = daemon->Token();
    snapshot.Port = daemon->Port();
    snapshot.Pid = daemon->Pid();
    snapshot.InstanceID = daemon->InstanceID();
    auto attached = daemon::Attach(Context::Background(), daemon::Rediscovery(), snapshot);
    if (!attached.ok()) {
      std::fprintf(stderr, "attach: %s\n", attached.error().Message().c_str());
      daemon.reset();
      return;
    }
    conn = *attached;
  }
  ~BenchDaemon() {
    conn.reset();
    if (daemon) daemon->Stop();
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  BenchDaemon(const BenchDaemon&) = delete;
  BenchDaemon& operator=(const BenchDaemon&) = delete;
};

}  // namespace veltra::bench
