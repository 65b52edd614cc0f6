// What the web gateway's program benchmarks share: a temporary folder with a
// built browser client in dist/, the environment a gateway or test daemon
// runs with in one of its homes, and a test daemon's readiness and end.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "background/exit_watch.hpp"
#include "platform/http/client.hpp"
#include "platform/sys/files.hpp"

namespace veltra::bench {

// A new temporary folder holding dist/index.html; "" when it cannot be made.
inline std::string makeWebBenchDir(const std::string& prefix) {
  auto dir = sys::MakeTempDir(prefix);
  if (!dir.ok()) return "";
  std::filesystem::create_directories(dir.value() + "/dist");
  IgnoreError(sys::WritePrivateFile(dir.value() + "/dist/index.html",
                                    "<!doctype html><html><head></head><body></body></html>"));
  return dir.value();
}

inline std::vector<std::string> webBenchEnv(const std::string& dir, const std::string& home,
                                            const std::string& testDaemon) {
  return {"PATH=/usr/bin:/bin",
          "HOME=" + dir,
          "VELTRA_HOME=" + home,
          "VELTRA_DAEMON=" + testDaemon,
          "VELTRA_STANDBY=0",
          "VELTRA_NO_BROWSER=1",
          "VELTRA_WEB_DIST=" + dir + "/dist"};
}

// The number after "key": in a JSON text; empty when there is none.
inline std::string numberAt(const std::string& text, const std::string& key) {
  auto at = text.find("\"" + key + "\"");
  if (at == std::string::npos) return "";
  at = text.find_first_of("0123456789", at);
  if (at == std::string::npos) return "";
  return text.substr(at, text.find_first_not_of("0123456789", at) - at);
}

// The daemon recorded in home is pid and answers GET /server.
inline bool daemonReady(const std::string& home, pid_t pid) {
  auto text = sys::ReadFileLimited(home + "/daemon.json", 1 << 16);
  if (!text.ok() || numberAt(text.value(), "pid") != std::to_string(pid)) return false;
  http::Request r;
  r.url = "http://127.0.0.1:" + numberAt(text.value(), "port") + "/server";
  r.timeout = std::chrono::seconds(2);
  auto reply = http::Client().Do(Context::Background(), r);
  return reply.ok() && reply->status > 0;
}

inline void endDaemon(pid_t pid) {
  ::kill(pid, SIGTERM);
  background::pidPoll(pid).Wait(std::chrono::seconds(30));
}

inline void removeWebBenchDir(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace veltra::bench
