// How long a plain `veltra-web` takes until its links print, against a
// gateway in the foreground until it prints the same line, in the same run.
//
// BM_WebBackground: `veltra-web --no-open --port 0` run to its end in a home
// whose test daemon already runs and where no gateway runs: it takes the
// control lock, finds no login service, starts `veltra-web --serve`
// detached, waits until web.json names it live, and prints its links. The
// detached gateway is then stopped through its signed stop (not timed).
// BM_WebForeground: `veltra-web --foreground --no-open --port 0` in the same
// home until its first line ("Veltra web is serving at ...") arrives on its
// standard output; then interrupted and awaited (not timed). The ratio of
// the two is printed (aim: at most 2x: the background form is the same
// start plus one more process and the readiness polls).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "background/detached.hpp"
#include "background/exit_watch.hpp"
#include "background/recorded.hpp"
#include "platform/http/client.hpp"
#include "platform/sys/files.hpp"
#include "ratio_reporter.hpp"
#include "web_bench_home.hpp"
#include "webui/manifest.hpp"

namespace {

using namespace veltra;

constexpr const char* kWeb = VELTRA_WEB_PATH;
constexpr const char* kTestDaemon = VELTRA_TESTDAEMON_PATH;

struct Setup {
  std::string dir;
  std::string home;
  pid_t daemon = 0;
  bool ok = false;
};

std::vector<std::string> envFor(const Setup& s) {
  return bench::webBenchEnv(s.dir, s.home, kTestDaemon);
}

// veltra-web with args, its standard output on a pipe; -1 when it did not
// start.
pid_t spawnWeb(const Setup& s, const std::vector<std::string>& args, int& out) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> argv = {"veltra-web"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = envFor(s);
  std::vector<char*> a, e;
  for (auto& x : argv) a.push_back(x.data());
  a.push_back(nullptr);
  for (auto& x : env) e.push_back(x.data());
  e.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, kWeb, &actions, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out = fds[0];
  return pid;
}

// Reads out until a whole line arrived, or to its end with untilEnd.
std::string readOutput(int out, bool untilEnd) {
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (!untilEnd && text.find('\n') != std::string::npos) break;
  }
  return text;
}

bool serving(const std::string& text) { return text.rfind("Veltra web is serving at ", 0) == 0; }

Setup& setup() {
  static Setup s = [] {
    Setup s;
    s.dir = bench::makeWebBenchDir("veltra-web-background-bench-");
    if (s.dir.empty()) return s;
    s.home = s.dir + "/home";
    std::filesystem::create_directories(s.home);
    Error err = background::startExecutable(Context::Background(), kTestDaemon, {},
                                            s.dir + "/daemon.log", envFor(s), [&](pid_t pid) {
                                              s.daemon = pid;
                                              return bench::daemonReady(s.home, pid);
                                            });
    if (err) {
      std::fprintf(stderr, "test daemon: %s\n", err.Message().c_str());
      return s;
    }
    s.ok = true;
    return s;
  }();
  return s;
}

void BM_WebBackground(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no test daemon");
    return;
  }
  for (auto _ : state) {
    int out = -1;
    const pid_t pid = spawnWeb(s, {"--no-open", "--port", "0"}, out);
    const std::string text = pid > 0 ? readOutput(out, true) : std::string();
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    state.PauseTiming();
    if (out >= 0) ::close(out);
    auto m = webui::ReadManifest(s.home + "/web.json");
    if (!serving(text) || !m.ok()) {
      state.SkipWithError("veltra-web printed no link");
      return;
    }
    auto stopped = background::recordedWeb().stop(Context::Background(), m.value());
    if (!stopped.Stopped) {
      ::kill(static_cast<pid_t>(m->PID), SIGKILL);
      const std::string why = "the gateway did not stop: " + stopped.Err.Message();
      state.SkipWithError(why.c_str());
      return;
    }
    state.ResumeTiming();
  }
}

void BM_WebForeground(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no test daemon");
    return;
  }
  for (auto _ : state) {
    int out = -1;
    const pid_t pid = spawnWeb(s, {"--foreground", "--no-open", "--port", "0"}, out);
    const std::string text = pid > 0 ? readOutput(out, false) : std::string();
    state.PauseTiming();
    if (pid > 0) {
      ::kill(pid, SIGINT);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    if (out >= 0) ::close(out);
    if (!serving(text)) {
      state.SkipWithError("veltra-web printed no link");
      return;
    }
    state.ResumeTiming();
  }
}

BENCHMARK(BM_WebBackground)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WebForeground)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  const bool ran = veltra::bench::RunInterleaved(
      argc, argv,
      {{"background web start",
        {"BM_WebBackground", "veltra-web until its links print"},
        {"BM_WebForeground", "veltra-web --foreground until its link prints"},
        false,
        "aim: at most 2x"}});
  Setup& s = setup();
  if (s.daemon > 0) bench::endDaemon(s.daemon);
  bench::removeWebBenchDir(s.dir);
  return ran ? 0 : 1;
}
