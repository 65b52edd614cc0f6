// veltra-tui from exec to its first frame on a pseudo-terminal, against a
// running test daemon that lists one session (so it opens on the sessions
// screen and creates nothing; the frame is there once its footer, which ends
// in "esc quit", is), beside `veltra --help` run to its end. The terminal
// answers the colour query at once, so its timeout is not part of the
// figure. Each veltra-tui run is ended with ctrl+c after the frame, outside
// the measured time. Beside the wall clock, the CPU that each child process
// used, as wait4 reports it (the TUI's includes its ending after ctrl+c).
// For comparison, the floor of that start (tui_floor_main.cpp): a program
// linked from veltra-tui's libraries that makes the same daemon reads and
// the same colour query and writes the frame veltra-tui drew, doing nothing
// else.
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "platform/sys/files.hpp"
#include "ratio_reporter.hpp"

namespace {

constexpr const char* kVeltra = VELTRA_PATH;
constexpr const char* kVeltraTUI = VELTRA_TUI_PATH;
constexpr const char* kFloor = VELTRA_TUI_FLOOR_PATH;
constexpr const char* kTestDaemon = VELTRA_TESTDAEMON_PATH;

using Clock = std::chrono::steady_clock;
using benchchild::colourAnswer;
using benchchild::cpuSeconds;
using benchchild::pointers;

struct Setup {
  std::string dir;
  std::string work;
  std::vector<std::string> env;
  bool ok = false;
  std::string frame;  // a file with the bytes of veltra-tui's first frame; empty: none
};

double firstFrame(const Setup& s, double& cpu, std::vector<std::string> argv,
                  std::string* output = nullptr);

// Runs argv as the setup says, without a terminal; true when it exits 0.
bool runQuietly(const Setup& s, std::vector<std::string> argv, double* cpu = nullptr) {
  return benchchild::runQuietly(s.work, s.env, std::move(argv), cpu);
}

std::string member(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
}

// Gives the daemon a provider profile over its API.
bool configureProvider(const std::string& home) {
  std::ifstream in(home + "/daemon.json");
  const std::string discovery((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  const std::string port = member(discovery, R"("port"\s*:\s*(\d+))");
  const std::string token = member(discovery, R"("token"\s*:\s*"([^"]+)\")");
  if (port.empty() || token.empty()) return false;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  const std::string url = "http://127.0.0.1:" + port + "/settings/providers";
  const std::string body =
      R"({"default_profile":"work","profiles":{"work":{"account_id":null,"account_ids":null,)"
      R"("effort":"high","endpoint":null,"extension":"openai","has_key":true,"image_edge":null,)"
      R"("location":null,"model":"m1","project":null,"protocol":"responses","rotation":"none"}}})";
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  headers = curl_slist_append(headers, "If-Match: \"providers-1\"");
  headers = curl_slist_append(headers, "Content-Type: application/merge-patch+json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PATCH");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  long status = 0;
  const bool sent = curl_easy_perform(curl) == CURLE_OK;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return sent && status == 200;
}

Setup& setup() {
  static Setup s = [] {
    Setup s;
    auto dir = veltra::sys::MakeTempDir("veltra-tui-bench-");
    if (!dir.ok()) return s;
    s.dir = *dir;
    s.work = s.dir + "/work";
    std::filesystem::create_directories(s.work);
    const std::string home = s.dir + "/home";
    s.env = {"PATH=/usr/bin:/bin",
             "HOME=" + s.dir,
             "VELTRA_HOME=" + home,
             "VELTRA_STANDBY=0",
             "VELTRA_NO_BROWSER=1",
             "TERM=xterm-256color",
             std::string("VELTRA_DAEMON=") + kTestDaemon};
    // The daemon starts once and lists one session from then on.
    (void)runQuietly(s, {kVeltraTUI, "resume", "zzz"});
    s.ok = configureProvider(home) && runQuietly(s, {kVeltraTUI, "new"});
    // What the floor writes: the terminal's bytes of a first frame, after
    // the colour query (which the floor makes itself).
    std::string out;
    double cpu = 0;
    if (s.ok && firstFrame(s, cpu, {kVeltraTUI}, &out) >= 0) {
      const size_t query = out.find("\x1b[c");
      if (query != std::string::npos) {
        const std::string path = s.dir + "/frame";
        std::ofstream(path, std::ios::binary) << out.substr(query + 3);
        s.frame = path;
      }
    }
    return s;
  }();
  return s;
}

// One start of argv (veltra-tui, or the floor) on a new pseudo-terminal:
// the time from the spawn to the first frame, or a negative number when none
// came. The child's CPU seconds over its whole run are added to cpu; output,
// when given, gets what the terminal received up to the frame.
double firstFrame(const Setup& s, double& cpu, std::vector<std::string> argv, std::string* output) {
  int master = -1;
  int term = -1;
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  char name[128];
  if (::openpty(&master, &term, name, nullptr, &size) != 0) return -1;
  // The child is spawned as `veltra --help` is (posix_spawn, which does not
  // copy the benchmark's memory as fork would), in a session of its own whose
  // controlling terminal is the pseudo-terminal it opens first.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(term, F_SETFD, FD_CLOEXEC);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, name, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, s.work.c_str());
  std::vector<std::string> env = s.env;
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  const std::string answer = colourAnswer();
  const Clock::time_point start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(term);
  double elapsed = -1;
  std::string out;
  bool answered = false;
  const Clock::time_point limit = start + std::chrono::seconds(10);
  while (pid > 0 && Clock::now() < limit) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[8192];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (!answered && out.find("\x1b[c") != std::string::npos) {
      answered =
          ::write(master, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    }
    const size_t screen = out.find("\x1b[?1049h");
    if (screen != std::string::npos && out.find("quit", screen) != std::string::npos) {
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      if (output) *output = out;
      break;
    }
  }
  if (pid > 0) {
    (void)!::write(master, "\x03", 1);  // cancels the sessions screen: the program ends
    // Keep reading so that the program's last writes never block.
    const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    rusage use{};
    while (::wait4(pid, &status, WNOHANG, &use) == 0) {
      if (Clock::now() > end) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &use);
        break;
      }
      pollfd p{master, POLLIN, 0};
      char buf[8192];
      if (::poll(&p, 1, 10) > 0 && ::read(master, buf, sizeof buf) <= 0) {
        ::usleep(1000);
      }
    }
    cpu += cpuSeconds(use);
  }
  ::close(master);
  return elapsed;
}

void BM_TUIFirstFrame(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("the test daemon did not start");
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    const double t = firstFrame(s, cpu, {kVeltraTUI});
    if (t < 0) {
      state.SkipWithError("veltra-tui drew no frame");
      return;
    }
    state.SetIterationTime(t);
  }
  state.counters[veltra::bench::kChildCPU] =
      benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_TUIFloor(benchmark::State& state) {
  Setup& s = setup();
  if (s.frame.empty()) {
    state.SkipWithError("no frame of veltra-tui to write");
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    const double t = firstFrame(s, cpu, {kFloor, s.frame});
    if (t < 0) {
      state.SkipWithError("the floor drew no frame");
      return;
    }
    state.SetIterationTime(t);
  }
  state.counters[veltra::bench::kChildCPU] =
      benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_VeltraHelp(benchmark::State& state) {
  Setup& s = setup();
  double cpu = 0;
  for (auto _ : state) {
    if (!runQuietly(s, {kVeltra, "--help"}, &cpu)) {
      state.SkipWithError("veltra --help failed");
      return;
    }
  }
  state.counters[veltra::bench::kChildCPU] =
      benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

// A start takes a few milliseconds, so one slow or fast start moves a round's
// mean much: ten starts a side a round, five rounds.
BENCHMARK(BM_TUIFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TUIFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_VeltraHelp)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"veltra-tui exec to first frame / veltra --help",
       {"BM_TUIFirstFrame", "veltra-tui to its first frame against the test daemon"},
       {"BM_VeltraHelp", "veltra --help"},
       false,
       "aim: 3x or less",
       ""},  // the calling thread only spawns and reads the terminal
      {"veltra-tui exec to first frame / the floor",
       {"BM_TUIFirstFrame", "veltra-tui to its first frame against the test daemon"},
       {"BM_TUIFloor", "the floor: veltra-tui's libraries, its daemon reads and terminal bytes"},
       false,
       "for comparison",
       ""},
      {"the floor / veltra --help",
       {"BM_TUIFloor", "the floor: veltra-tui's libraries, its daemon reads and terminal bytes"},
       {"BM_VeltraHelp", "veltra --help"},
       false,
       "for comparison",
       ""},
  };
  const bool ran =
      veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5});
  Setup& s = setup();
  if (s.ok) {
    // The daemon outlives every run; stop it as the launcher would.
    (void)runQuietly(s, {kVeltra, "daemon", "--stop"});
  }
  if (!s.dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(s.dir, ec);
  }
  return ran ? 0 : 1;
}
