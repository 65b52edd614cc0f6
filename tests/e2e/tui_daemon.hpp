// The daemon that veltra-tui's end-to-end tests run against: the test
// daemon as VELTRA_DAEMON in a home of the test's own, started by the
// program's first run through the real launch path, and the requests a test
// makes to it directly (seeding a provider, notices or faults; reading what
// the program asked of it). The daemon outlives every run and is stopped
// when the test ends.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/raw_http.hpp"
#include "support/stand_in_runtime.hpp"
#include "support/temp_dir.hpp"

namespace veltra::testsupport {

class TUIDaemon {
 public:
  explicit TUIDaemon(const TempDir& dir)
      : home_(dir.path() + "/home"), user_(dir.path() + "/user"), work_(dir.path() + "/work") {
    MakeDirs(user_);
    MakeDirs(work_);
  }
  TUIDaemon(const TUIDaemon&) = delete;
  TUIDaemon& operator=(const TUIDaemon&) = delete;

  // Stops the daemon, by force if need be.
  ~TUIDaemon() {
    const pid_t pid = Pid();
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (!Eventually([&] { return ProcessGone(pid); }, std::chrono::seconds(5))) {
      ::kill(pid, SIGKILL);
    }
  }

  const std::string& Home() const { return home_; }
  const std::string& Work() const { return work_; }

  // The environment every run of the program gets.
  std::vector<std::string> Env() const {
    return {"PATH=/usr/bin:/bin",   "HOME=" + user_,
            "VELTRA_HOME=" + home_, "VELTRA_DAEMON=" + std::string(VELTRA_TESTDAEMON_PATH),
            "VELTRA_STANDBY=0",     "VELTRA_NO_BROWSER=1",
            "TERM=xterm-256color"};
  }

  std::string Discovery() const { return ReadFile(home_ + "/daemon.json"); }
  bool Started() const { return !Discovery().empty(); }
  pid_t Pid() const {
    const std::string pid = member(R"("pid"\s*:\s*(\d+))");
    return pid.empty() ? 0 : static_cast<pid_t>(std::stol(pid));
  }

  struct Reply {
    int status = 0;
    std::string body;
  };
  // One request with the daemon's token; extra holds whole header lines.
  Reply Request(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& extra = "") const {
    const std::string port = member(R"("port"\s*:\s*(\d+))");
    if (port.empty()) {
      ADD_FAILURE() << "the daemon has not started";
      return {};
    }
    RawClient conn(static_cast<uint16_t>(std::stoi(port)));
    EXPECT_TRUE(conn.connected());
    EXPECT_TRUE(conn.Send(
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
        member(R"("token"\s*:\s*"([^"]+)\")") + "\r\n" + extra +
        "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body));
    auto reply = conn.ReadReply();
    EXPECT_TRUE(reply.has_value());
    if (!reply) return {};
    return {reply->status, reply->body};
  }

  // Gives the daemon its provider profile "work" (the one the test daemon
  // starts with), so that a session can be made without signing in first.
  void ConfigureProvider() const {
    const Reply r = Request(
        "PATCH", "/settings/providers",
        R"({"default_profile":"work","profiles":{"work":{"account_id":null,"account_ids":null,)"
        R"("effort":"high","endpoint":null,"extension":"openai","has_key":true,"image_edge":null,)"
        R"("location":null,"model":"m1","project":null,"protocol":"responses","rotation":"none"}}})",
        "If-Match: " + providersETag() + "\r\nContent-Type: application/merge-patch+json\r\n");
    EXPECT_EQ(r.status, 200) << r.body;
  }

  // Takes the daemon's provider profile away, as on a daemon that has not
  // been set up.
  void RemoveProvider() const {
    const Reply r = Request(
        "PATCH", "/settings/providers", R"({"default_profile":null,"profiles":{"work":null}})",
        "If-Match: " + providersETag() + "\r\nContent-Type: application/merge-patch+json\r\n");
    EXPECT_EQ(r.status, 200) << r.body;
  }

  // The providers group's ETag as the daemon reports it now.
  std::string providersETag() const {
    const std::string body = Request("GET", "/settings").body;
    std::smatch m;
    static const std::regex re(R"re("providers":\{"etag":"((?:[^"\\]|\\.)*)")re");
    if (!std::regex_search(body, m, re)) {
      ADD_FAILURE() << "no providers ETag in " << body;
      return "";
    }
    return std::regex_replace(m[1].str(), std::regex(R"(\\")"), "\"");
  }

  // How many requests of the method reached paths matching the pattern.
  int Count(const std::string& method, const std::string& pathPattern) const {
    const std::string counts = Request("GET", "/testdaemon/requests").body;
    const std::regex re("\"" + method + " (" + pathPattern + ")\":(\\d+)");
    int n = 0;
    for (auto it = std::sregex_iterator(counts.begin(), counts.end(), re);
         it != std::sregex_iterator(); ++it) {
      n += std::stoi((*it)[2]);
    }
    return n;
  }

 private:
  std::string member(const std::string& pattern) const {
    std::smatch m;
    const std::string text = Discovery();
    if (!std::regex_search(text, m, std::regex(pattern))) return "";
    return m[1];
  }

  std::string home_;
  std::string user_;
  std::string work_;
};

}  // namespace veltra::testsupport
