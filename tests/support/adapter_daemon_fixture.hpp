// The editor adapter's integration tests against the test daemon: a daemon
// that takes the adapter's attachments, one provider profile "work"
// configured on it, and the application service the adapter is started
// with, connecting to that daemon.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <utility>

#include "app/service.hpp"
#include "daemon/core/connection.hpp"
#include "support/provider_profiles.hpp"
#include "support/testdaemon_fixture.hpp"

namespace veltra::testsupport {

class AdapterDaemonTest : public DaemonTest {
 protected:
  void SetUp() override { StartAdapterDaemon(testdaemon::Options{}); }

  // Starts the daemon with options and the adapter's attachments, attaches
  // conn_, has service_ connect to it and configures kWorkProvider.
  void StartAdapterDaemon(testdaemon::Options options) {
    options.capabilities["acp_attachment"] = 3;
    StartDaemon(std::move(options));
    conn_ = AttachOrDie();
    ASSERT_NE(conn_, nullptr);
    service_.Connect = [conn =
                            conn_](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
      return conn;
    };
    ASSERT_FALSE(daemon().Settings().Set("providers", kWorkProvider));
  }

  // The inputs put to session so far.
  size_t inputsOf(const std::string& session) {
    const std::regex input("/sessions/" + session + "/inputs/[^/]+");
    size_t n = 0;
    for (const auto& r : daemon().Requests()) {
      if (r.method == "PUT" && std::regex_match(r.path, input)) ++n;
    }
    return n;
  }

  std::shared_ptr<daemon::Connection> conn_;
  app::Service service_;
};

}  // namespace veltra::testsupport
