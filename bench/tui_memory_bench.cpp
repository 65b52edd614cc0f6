// veltra-tui's resident memory on a 200x60 pseudo-terminal against the test
// daemon, read from the child's /proc/<pid>/status (VmRSS now, VmHWM the
// peak) and printed against the program's memory aims.
//
// Following: the chat of one session is open and follows its end while
// 3,000 prompts of about 1.6 KB (6,000 entries) are sent to that session
// from outside, as another client would; the daemon's stand-in assistant
// answers each. The aim: 40 MiB resident, now and at the peak, at any
// length, since the chat's history keeps its normal bounds while it
// follows.
//
// Reading: a session of 2,500 prompts (5,000 entries) is resumed and
// scrolled to its top with ctrl+home, one older page per press, until a
// press changes nothing on the screen. The aim: the baseline (the resident
// size once the resumed chat has drawn) plus twice the history's estimated
// bytes (worked out here by the history's own rule for the entries it may
// hold while reading: at most 4,000 and 16 MiB), and 40 MiB when those bytes
// are 2 MiB or less.
//
// The first argument, when given, is the number of prompts to follow.
// The pseudo-terminal's output is read on a thread of its own from the start
// to the end, so the program never waits on its terminal, and "quiet" below
// means no output for a while. CI builds this benchmark but does not run it.
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "platform/sys/files.hpp"

namespace {

constexpr const char* kVeltra = VELTRA_PATH;
constexpr const char* kVeltraTUI = VELTRA_TUI_PATH;
constexpr const char* kTestDaemon = VELTRA_TESTDAEMON_PATH;

int followPrompts = 3000;  // the first argument, when given
constexpr int kReadPrompts = 2500;
constexpr size_t kPromptBytes = 1600;
constexpr double kMiB = 1048576.0;
constexpr double kAimMiB = 40;
// The history's reading bounds: eight times 500 entries and 2 MiB.
constexpr int64_t kReadingEntries = 4000;
constexpr int64_t kReadingBytes = 16 << 20;

using Clock = std::chrono::steady_clock;
using benchchild::colourAnswer;
using benchchild::pointers;
using namespace std::chrono_literals;

struct Setup {
  std::string dir;
  std::string work;
  std::string home;
  std::vector<std::string> env;
};

// Runs argv as the setup says, without a terminal; true when it exits 0.
bool runQuietly(const Setup& s, std::vector<std::string> argv) {
  return benchchild::runQuietly(s.work, s.env, std::move(argv));
}

std::string member(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
}

// JSON string contents for the plain texts this program writes.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// One connection to the daemon, kept for every request.
class Daemon {
 public:
  bool open(const std::string& home) {
    std::ifstream in(home + "/daemon.json");
    const std::string discovery((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    port_ = member(discovery, R"("port"\s*:\s*(\d+))");
    token_ = member(discovery, R"("token"\s*:\s*"([^"]+)\")");
    curl_ = curl_easy_init();
    return !port_.empty() && !token_.empty() && curl_ != nullptr;
  }
  ~Daemon() {
    if (curl_) curl_easy_cleanup(curl_);
  }

  // The status of one request, or 0 when it was not answered.
  long send(const char* method, const std::string& path, const std::string& body,
            std::vector<std::string> headers = {}) {
    const std::string url = "http://127.0.0.1:" + port_ + path;
    curl_slist* list = nullptr;
    headers.push_back("Authorization: Bearer " + token_);
    headers.push_back("Content-Type: application/json");
    for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(
        curl_, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t n, void*) { return size * n; });
    long status = 0;
    if (curl_easy_perform(curl_) == CURLE_OK) {
      curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_slist_free_all(list);
    return status;
  }

 private:
  std::string port_;
  std::string token_;
  CURL* curl_ = nullptr;
};

bool configureProvider(Daemon& d) {
  const std::string body =
      R"({"default_profile":"work","profiles":{"work":{"account_id":null,"account_ids":null,)"
      R"("effort":"high","endpoint":null,"extension":"openai","has_key":true,"image_edge":null,)"
      R"("location":null,"model":"m1","project":null,"protocol":"responses","rotation":"none"}}})";
  return d.send("PATCH", "/settings/providers", body,
                {"If-Match: \"providers-1\"", "Content-Type: application/merge-patch+json"}) == 200;
}

// A new session as the program makes one (`veltra-tui new`, which prints
// {"session":"<id>",...}); its id, or empty.
std::string createSession(const Setup& s) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addchdir_np(&actions, s.work.c_str());
  std::vector<std::string> argv = {kVeltraTUI, "new"};
  std::vector<std::string> env = s.env;
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return {};
  }
  return member(text, R"re("session"\s*:\s*"([^"]+)")re");
}

// A prompt of about 1.6 KB: a few paragraphs of prose under its number.
std::string prompt(int n) {
  static const std::string words =
      "the quick brown fox jumps over the lazy dog while a patient reader follows every "
      "line of a long session and the client keeps only what its bounds allow ";
  std::string text = fmt::format("Prompt {:05d}: ", n);
  while (text.size() < kPromptBytes) {
    text += words;
    if (text.size() % 3 == 0) text += "\n\n";
  }
  text.resize(kPromptBytes);
  return text;
}

// The history's estimate of one stored entry: its id, speaker and text, and
// 64 for having no shell command (the other counted fields are empty here).
int64_t estimate(size_t id, size_t speaker, size_t text) {
  return static_cast<int64_t>(id + speaker + text) + 64;
}

bool sendPrompt(Daemon& d, const std::string& session, int n) {
  const std::string body = R"({"kind":"message","text":)" + quoted(prompt(n)) + "}";
  const long status = d.send("PUT", fmt::format("/sessions/{}/inputs/in-{:05d}", session, n), body);
  return status == 202;
}

struct Memory {
  double rss = 0;  // MiB
  double hwm = 0;
};

Memory memoryOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  Memory m;
  while (std::getline(in, line)) {
    long kb = 0;
    if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kb) == 1) m.rss = kb / 1024.0;
    if (std::sscanf(line.c_str(), "VmHWM: %ld kB", &kb) == 1) m.hwm = kb / 1024.0;
  }
  return m;
}

// veltra-tui on a pseudo-terminal of 200x60, its output drained by a thread.
class Child {
 public:
  bool start(const Setup& s, std::vector<std::string> argv) {
    int term = -1;
    winsize size{};
    size.ws_col = 200;
    size.ws_row = 60;
    if (::openpty(&master_, &term, nullptr, nullptr, &size) != 0) return false;
    const char* log = std::getenv("TUI_MEMORY_BENCH_STDERR");
    const int devnull = ::open(log ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> env = s.env;
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(env);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::setsid() < 0 || ::ioctl(term, TIOCSCTTY, 0) < 0 || ::dup2(term, 0) < 0 ||
          ::dup2(term, 1) < 0 || ::dup2(devnull, 2) < 0 || ::chdir(s.work.c_str()) != 0) {
        ::_exit(126);
      }
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(term);
    ::close(devnull);
    if (pid_ < 0) return false;
    reader_ = std::thread([this] { drain(); });
    return true;
  }

  ~Child() { stop(); }

  pid_t pid() const { return pid_; }
  int64_t bytes() const { return bytes_.load(); }
  bool drawn() const { return drawn_.load(); }
  // The output until the first frame, for a run that drew none.
  std::string head() const {
    std::scoped_lock lock(mu_);
    return head_;
  }

  void type(std::string_view keys) { (void)!::write(master_, keys.data(), keys.size()); }

  // Waits until the output has been quiet for quiet, at most limit; true
  // when it was.
  bool settle(Clock::duration quiet, Clock::duration limit) const {
    const Clock::time_point end = Clock::now() + limit;
    while (Clock::now() < end) {
      const auto last = Clock::time_point(Clock::duration(last_.load()));
      if (drawn() && Clock::now() - last >= quiet) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Types keys and waits for what they draw to end (no output for quiet);
  // false when they drew nothing within a second and a half.
  bool press(std::string_view keys, Clock::duration quiet) {
    const int64_t before = bytes();
    type(keys);
    const Clock::time_point sent = Clock::now();
    while (bytes() == before) {
      if (Clock::now() - sent > 1500ms) return false;
      std::this_thread::sleep_for(10ms);
    }
    settle(quiet, 30s);
    return true;
  }

  void stop() {
    if (pid_ <= 0) return;
    type("\x03");  // ctrl+c: the chat ends
    const Clock::time_point end = Clock::now() + 5s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    done_ = true;
    if (reader_.joinable()) reader_.join();
    ::close(master_);
  }

 private:
  void drain() {
    const std::string answer = colourAnswer();
    bool answered = false;
    while (!done_.load()) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      bytes_ += n;
      last_ = Clock::now().time_since_epoch().count();
      if (!drawn_) {
        std::scoped_lock lock(mu_);
        head_.append(buf, static_cast<size_t>(n));
        if (!answered && head_.find("\x1b[c") != std::string::npos) {
          answered =
              ::write(master_, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        }
        if (head_.find("\x1b[?1049h") != std::string::npos) drawn_ = true;
      }
    }
  }

  int master_ = -1;
  pid_t pid_ = -1;
  mutable std::mutex mu_;
  std::string head_;
  std::thread reader_;
  std::atomic<bool> done_{false};
  std::atomic<bool> drawn_{false};
  std::atomic<int64_t> bytes_{0};
  std::atomic<Clock::rep> last_{0};
};

void verdict(const char* what, double figure, double aim) {
  std::printf("%-58s %7.1f MiB   aim %6.1f MiB   %s\n", what, figure, aim,
              figure <= aim ? "aim met" : "aim missed");
}

bool follow(Daemon& d, const Setup& s) {
  const std::string session = createSession(s);
  if (session.empty()) {
    std::fprintf(stderr, "the session was not created\n");
    return false;
  }
  Child tui;
  if (!tui.start(s, {kVeltraTUI, "resume", session}) || !tui.settle(1s, 20s)) {
    std::fprintf(stderr, "veltra-tui drew no chat:\n%s\n", tui.head().c_str());
    return false;
  }
  const Memory base = memoryOf(tui.pid());
  const Clock::time_point start = Clock::now();
  std::vector<std::pair<int, double>> samples;
  for (int n = 0; n < followPrompts; ++n) {
    if (!sendPrompt(d, session, n)) {
      std::fprintf(stderr, "prompt %d was not taken\n", n);
      return false;
    }
    // Paced a little, as prompts and answers come to a chat.
    if (n % 50 == 49) {
      tui.settle(50ms, 5s);
      if ((n + 1) % 500 == 0) samples.emplace_back(n + 1, memoryOf(tui.pid()).rss);
    }
  }
  tui.settle(1s, 60s);
  const Memory end = memoryOf(tui.pid());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "\nFollowing a live session at 200x60: %d prompts of %zu bytes (%d entries), %.1f s\n",
      followPrompts, kPromptBytes, 2 * followPrompts, seconds);
  std::printf("  resident after the chat drew: %.1f MiB; after every 500 prompts:", base.rss);
  for (const auto& [n, rss] : samples) std::printf(" %.1f", rss);
  std::printf(" MiB\n");
  verdict("  resident at the end (VmRSS)", end.rss, kAimMiB);
  verdict("  peak while following (VmHWM)", end.hwm, kAimMiB);
  tui.stop();
  return true;
}

bool read(Daemon& d, const Setup& s) {
  const std::string session = createSession(s);
  if (session.empty()) {
    std::fprintf(stderr, "the session was not created\n");
    return false;
  }
  for (int n = 0; n < kReadPrompts; ++n) {
    if (!sendPrompt(d, session, n)) {
      std::fprintf(stderr, "prompt %d was not taken\n", n);
      return false;
    }
  }
  // The history's estimate of what it may hold while reading, newest first:
  // an answer ("You said: " and the prompt) and its prompt per turn; the
  // speakers are short names. Turn sign-offs carry nothing counted but 64.
  int64_t estimated = 0;
  int64_t entries = 0;
  for (int n = kReadPrompts - 1; n >= 0; --n) {
    const int64_t turn = estimate(24, 8, 10 + kPromptBytes) + estimate(24, 8, kPromptBytes) + 64;
    if (entries + 3 > kReadingEntries || estimated + turn > kReadingBytes) break;
    estimated += turn;
    entries += 3;
  }

  Child tui;
  if (!tui.start(s, {kVeltraTUI, "resume", session}) || !tui.settle(1s, 20s)) {
    std::fprintf(stderr, "veltra-tui drew no chat:\n%s\n", tui.head().c_str());
    return false;
  }
  const Memory base = memoryOf(tui.pid());
  const Clock::time_point start = Clock::now();
  int presses = 0;
  int still = 0;
  // ctrl+home until two presses in a row draw nothing: the top is reached
  // and nothing older loads.
  while (presses < 120 && still < 2) {
    const bool drew = tui.press("\x1b[1;5H", 400ms);
    ++presses;
    still = drew ? 0 : still + 1;
  }
  const Memory top = memoryOf(tui.pid());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Back down to the end, page by page for a screenful, then the jump.
  for (int i = 0; i < 5; ++i) (void)tui.press("\x1b[6~", 200ms);
  (void)tui.press("\x1b[1;5F", 400ms);
  const Memory bottom = memoryOf(tui.pid());

  const double estimatedMiB = static_cast<double>(estimated) / kMiB;
  const double aim = estimated <= (2 << 20) ? std::min(kAimMiB, base.rss + 2 * estimatedMiB)
                                            : base.rss + 2 * estimatedMiB;
  std::printf(
      "\nReading: a session of %d entries resumed at 200x60 and scrolled to its top "
      "(%d presses of ctrl+home, %.1f s)\n",
      2 * kReadPrompts, presses, seconds);
  std::printf(
      "  resident after the chat drew (baseline): %.1f MiB; the history's estimate of "
      "its %lld entries: %.2f MiB\n",
      base.rss, static_cast<long long>(entries), estimatedMiB);
  verdict("  resident at the top (VmRSS)", top.rss, aim);
  verdict("  peak while reading (VmHWM)", top.hwm, aim);
  verdict("  resident back at the end (VmRSS)", bottom.rss, aim);
  tui.stop();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) followPrompts = std::max(std::atoi(argv[1]), 1);
  auto dir = veltra::sys::MakeTempDir("veltra-tui-memory-");
  if (!dir.ok()) return 1;
  Setup s;
  s.dir = *dir;
  s.work = s.dir + "/work";
  s.home = s.dir + "/home";
  std::filesystem::create_directories(s.work);
  s.env = {"PATH=/usr/bin:/bin",
           "HOME=" + s.dir,
           "VELTRA_HOME=" + s.home,
           "VELTRA_STANDBY=0",
           "VELTRA_NO_BROWSER=1",
           "TERM=xterm-256color",
           std::string("VELTRA_DAEMON=") + kTestDaemon};
  // One more variable for the programs, to try a setting (NAME=value).
  if (const char* extra = std::getenv("TUI_MEMORY_BENCH_ENV")) s.env.emplace_back(extra);
  // The first run starts the daemon, which then outlives every run.
  (void)runQuietly(s, {kVeltraTUI, "resume", "zzz"});
  Daemon d;
  bool ok = d.open(s.home) && configureProvider(d);
  if (!ok) std::fprintf(stderr, "the test daemon did not start\n");
  ok = ok && follow(d, s) && read(d, s);
  (void)runQuietly(s, {kVeltra, "daemon", "--stop"});
  std::error_code ec;
  std::filesystem::remove_all(s.dir, ec);
  return ok ? 0 : 1;
}
