// Debian's nginx, where it is installed, proxying a loopback port: the
// established proxy that a benchmark sets the project's own proxies beside.
// Not installed by scripts/install-deps, which the tests need: a package whose
// post-install step starts a system service has no place in the build's
// set-up; `apt-get install nginx-light` brings it for the benchmarks.
// One process in the foreground, buffering off both ways (as a proxy in front
// of event streams is set up), upstream connections kept alive.
#pragma once

#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace veltra::bench {

// A free loopback port (closed again at once; nothing else here races for it).
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

inline bool Answers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

inline std::string FindNginx() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

struct Nginx {
  pid_t pid = 0;
  int port = 0;

  // Serves dir's nginx.conf on a free port, passing every request to the
  // upstream port as it came, or with prefix put in front of its path.
  void start(const std::string& dir, int upstream, std::string_view prefix = "") {
    const std::string binary = FindNginx();
    if (binary.empty()) return;
    port = FreePort();
    const std::string conf = dir + "/nginx.conf";
    std::ofstream(conf) << fmt::format(
        "daemon off; master_process off; worker_processes 1;\n"
        "error_log {0}/error.log; pid {0}/nginx.pid;\n"
        "events {{ worker_connections 1024; }}\n"
        "http {{ access_log off;\n"
        "  client_body_temp_path {0}/body; proxy_temp_path {0}/proxy;\n"
        "  fastcgi_temp_path {0}/fastcgi; uwsgi_temp_path {0}/uwsgi; scgi_temp_path {0}/scgi;\n"
        "  upstream daemon {{ server 127.0.0.1:{1}; keepalive 32; }}\n"
        "  server {{ listen 127.0.0.1:{2};\n"
        "    location / {{ proxy_pass http://daemon{3}; proxy_http_version 1.1;\n"
        "      proxy_set_header Connection \"\"; proxy_set_header Host 127.0.0.1:{1};\n"
        "      proxy_buffering off; proxy_request_buffering off; proxy_read_timeout 1h; }} }} }}\n",
        dir, upstream, port, prefix.empty() ? std::string() : std::string(prefix) + "/");
    std::vector<std::string> args = {binary, "-p", dir, "-c", conf, "-e", dir + "/error.log"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      pid = 0;
      return;
    }
    for (int i = 0; i < 500 && !Answers(port); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!Answers(port)) stop();
  }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    pid = 0;
  }
  bool running() const { return pid > 0; }
};

}  // namespace veltra::bench
