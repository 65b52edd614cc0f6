// Standby runtimes: the private directory they wait in, the runtime digest
// that matches them to a build, their records, the hand-over exchange with a
// fake standby on a socket, and the start of a new standby.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "localdaemon/detail/launch.hpp"
#include "localdaemon/detail/standby.hpp"
#include "platform/json/codec.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/unix_socket.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "testdaemon/standby.hpp"

namespace veltra::localdaemon {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::EnvGuard;
using testsupport::MakeDirs;
using testsupport::ModeOf;
using testsupport::TempDirTest;
using testsupport::WriteFile;
using namespace std::chrono_literals;

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// What a standby receives: the request and the passed descriptor.
using testdaemon::HandoverRequest;

struct received {
  bool framed = false;  // the length prefix matched the text
  HandoverRequest request;
  sys::UniqueFd log;
  std::string afterReply;  // what the launcher sent after the reply
};

bool recvAll(int fd, std::string& out, size_t n) {
  while (out.size() < n) {
    char buf[4096];
    ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) return false;
    out.append(buf, static_cast<size_t>(got));
  }
  return true;
}

// The standby side of one hand-over on sock: reads the request, writes
// reply, then reads up to 3 bytes.
received serveOne(int sock, const std::string& reply) {
  received r;
  auto first = sys::ReceiveWithFds(sock, 1 << 20);
  if (!first.ok() || first->data.size() < 4) return r;
  if (!first->fds.empty()) r.log = std::move(first->fds.front());
  const auto* h = reinterpret_cast<const unsigned char*>(first->data.data());
  const size_t n = (size_t{h[0]} << 24) | (size_t{h[1]} << 16) | (size_t{h[2]} << 8) | h[3];
  std::string text = first->data.substr(4);
  if (!recvAll(sock, text, n)) return r;
  r.framed = text.size() == n;
  auto decoded = json::Decode<HandoverRequest>(text);
  if (decoded.ok()) r.request = *decoded;
  if (!reply.empty()) (void)!::send(sock, reply.data(), reply.size(), MSG_NOSIGNAL);
  std::string go;
  (void)recvAll(sock, go, 3);
  r.afterReply = go;
  return r;
}

// A standby listening on a socket path: takes one hand-over, answers "ok\n"
// and then sends report (nothing when empty) and closes, or keeps the
// connection open when hold is set.
class fakeStandby {
 public:
  fakeStandby(const std::string& path, std::string report, bool hold = false)
      : report_(std::move(report)), hold_(hold) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
        << std::strerror(errno);
    EXPECT_EQ(::listen(listener_.get(), 4), 0);
    thread_ = std::thread([this] {
      int c = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      accepted_ = true;
      sys::UniqueFd conn(c);
      got_ = serveOne(c, "ok\n");
      if (!report_.empty()) (void)!::send(c, report_.data(), report_.size(), MSG_NOSIGNAL);
      if (hold_) {
        char b;
        (void)!::recv(c, &b, 1, 0);  // until the launcher closes its side
      }
    });
  }
  ~fakeStandby() { finish(); }
  bool accepted() const { return accepted_; }
  // What the standby received, once it is done.
  received& got() {
    finish();
    return got_;
  }

 private:
  void finish() {
    if (!thread_.joinable()) return;
    ::shutdown(listener_.get(), SHUT_RDWR);  // wakes an accept that never got a launcher
    thread_.join();
  }

  sys::UniqueFd listener_;
  std::string report_;
  bool hold_;
  std::atomic<bool> accepted_{false};
  received got_;
  std::thread thread_;
};

class StandbyTest : public TempDirTest {
 protected:
  void SetUp() override {
    env_.Unset("VELTRA_STANDBY");
    env_.Set("VELTRA_STANDBY_DIR", Path("sb"));
    // The runtime, with its digest file beside it in <dir>/veltra.
    WriteFile(Path("rt/bin/runtime"), "#!/bin/sh\n", 0755);
    WriteFile(Path("rt/bin/veltra/.build-digest-v2"), kDigest + "\n");
    env_.Set("VELTRA_DAEMON", Path("rt/bin/runtime"));
  }

  void WriteRecord(int64_t pid, const std::string& digest, const std::string& socket) {
    MakeDirs(Path("sb"));
    ASSERT_EQ(::chmod(Path("sb").c_str(), 0700), 0);
    WriteFile(Path("sb/" + digest.substr(0, 16) + ".json"),
              fmt::format(R"({{"pid":{},"digest":"{}","socket":"{}"}})", pid, digest, socket));
  }

  Command LaunchCommand() {
    Command cmd;
    cmd.Path = Path("rt/bin/runtime");
    cmd.Args = {cmd.Path};
    cmd.Env = sys::Environment({"A=1", "VELTRA_HOME=" + Path("home")});
    cmd.Dir = Path("work");
    return cmd;
  }

  EnvGuard env_;
};

TEST_F(StandbyTest, BaseIsAPrivateDirectoryOfTheRealUserOrNothing) {
  EXPECT_EQ(standbyBase(), Path("sb"));
  EXPECT_EQ(ModeOf(Path("sb")), 0700);
  env_.Set("VELTRA_STANDBY", "");  // only "0" turns standbys off
  EXPECT_EQ(standbyBase(), Path("sb"));
  env_.Set("VELTRA_STANDBY", "0");
  EXPECT_EQ(standbyBase(), "");
  env_.Unset("VELTRA_STANDBY");

  MakeDirs(Path("open"));
  ASSERT_EQ(::chmod(Path("open").c_str(), 0755), 0);
  MakeDirs(Path("private"));
  ASSERT_EQ(::chmod(Path("private").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(Path("private").c_str(), Path("link").c_str()), 0);
  for (const std::string& bad : {Path("open"), Path("link"), Path("link/"), Path("no/parent")}) {
    SCOPED_TRACE(bad);
    env_.Set("VELTRA_STANDBY_DIR", bad);
    EXPECT_EQ(standbyBase(), "");
  }
  EXPECT_FALSE(testsupport::Exists(Path("no")));

  // Without VELTRA_STANDBY_DIR: the user's runtime directory, else TMPDIR.
  env_.Set("VELTRA_STANDBY_DIR", "");
  MakeDirs(Path("run"));
  env_.Set("XDG_RUNTIME_DIR", Path("run"));
  EXPECT_EQ(standbyBase(), Path("run/veltra-standby"));
  env_.Set("XDG_RUNTIME_DIR", "");
  env_.Set("TMPDIR", dir_);
  EXPECT_EQ(standbyBase(), Path("veltra-standby-" + std::to_string(::getuid())));
}

TEST_F(StandbyTest, RuntimeDigestIsTheFirstValidFileBesideTheResolvedRuntime) {
  EXPECT_EQ(runtimeDigest("", "", false), kDigest);
  // Reached through a link, the runtime's own directory counts.
  ASSERT_EQ(::symlink(Path("rt/bin/runtime").c_str(), Path("via-link").c_str()), 0);
  env_.Set("VELTRA_DAEMON", Path("via-link"));
  EXPECT_EQ(runtimeDigest("", "", false), kDigest);

  // Candidates in order: ../lib/veltra/veltra, ./veltra, ../.. of bin.
  const std::string other(64, 'e');
  WriteFile(Path("rt/lib/veltra/veltra/.build-digest-v2"), std::string(64, 'E') + "\n");
  WriteFile(Path(".build-digest-v2"), other + "\n");
  EXPECT_EQ(runtimeDigest("", "", false), kDigest);
  WriteFile(Path("rt/bin/veltra/.build-digest-v2"), kDigest + "\r\n");
  EXPECT_EQ(runtimeDigest("", "", false), other);
  WriteFile(Path("rt/lib/veltra/veltra/.build-digest-v2"), kDigest + "\n");
  EXPECT_EQ(runtimeDigest("", "", false), kDigest);

  env_.Set("VELTRA_DAEMON", Path("missing"));
  EXPECT_EQ(runtimeDigest("", "", false), "");
}

TEST_F(StandbyTest, LiveStandbyNeedsTheWholeDigestAndALiveProcess) {
  const pid_t gone = testsupport::ForkChild([] { return 0; });
  testsupport::WaitChild(gone);
  struct Case {
    std::string name;
    std::string record;  // "" leaves no file
    bool live;
  };
  const std::string other = kDigest.substr(0, 16) + std::string(48, '0');
  auto rec = [](int64_t pid, const std::string& digest) {
    return fmt::format(R"({{"pid":{},"digest":"{}","socket":"/s"}})", pid, digest);
  };
  const std::vector<Case> cases = {
      {"this process", rec(::getpid(), kDigest), true},
      // Signal 0 to init is refused for lack of permission (or allowed for
      // root): either way it exists.
      {"another user's process", rec(1, kDigest), true},
      {"another build with the same prefix", rec(::getpid(), other), false},
      {"pid 0", rec(0, kDigest), false},
      {"a process that is gone", rec(gone, kDigest), false},
      {"not JSON", "pid", false},
      {"no record", "", false},
  };
  MakeDirs(Path("sb"));
  const std::string file = Path("sb/" + kDigest.substr(0, 16) + ".json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(file.c_str());
    if (!c.record.empty()) WriteFile(file, c.record);
    EXPECT_EQ(liveStandby(Path("sb"), kDigest).live, c.live);
  }
  // A FIFO in the record's place is not waited on.
  ::unlink(file.c_str());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(liveStandby(Path("sb"), kDigest).live);
}

TEST(StandbyEnvironmentTest, EntriesSplitAtTheFirstEqualsAndTheLastOneWins) {
  auto env = environment({"A=1", "B=x=y", "NOVALUE", "A=2", "C="});
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"A", "2"}, {"B", "x=y"}, {"C", ""}}));
}

TEST(StandbyExitReportTest, OnlyExitAndADecimalIntegerIsAStatus) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"exit 75", 75}, {" exit 0\n", 0}, {"exit 1\n", 1}, {"exit x", -1}, {"exit 7 8", -1},
      {"exit ", -1},   {"status 3", -1}, {"", -1},        {"EXIT 3", -1}, {"exit  3", -1},
  };
  for (const auto& [report, want] : cases) {
    SCOPED_TRACE(report);
    EXPECT_EQ(parseExitReport(report), want);
  }
  EXPECT_EQ(standbyExitError(75).Message(), "exit status 75");
  EXPECT_EQ(standbyExitError(-1).Message(), "daemon closed its handover connection");
  EXPECT_EQ(exitStatus(MakeError<standbyExitError>(75)), 75);
  EXPECT_EQ(exitStatus(New("other")), -1);
}

class OfferTest : public StandbyTest {
 protected:
  // Runs offer against a standby thread that answers with reply.
  bool Offer(const std::string& reply, received& got, const Command& cmd) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    sys::UniqueFd ours(sv[0]), theirs(sv[1]);
    auto log = sys::OpenNoBlock(Path("daemon.log"), O_WRONLY | O_CREAT | O_APPEND);
    EXPECT_TRUE(log.ok());
    std::thread standby([&] { got = serveOne(theirs.get(), reply); });
    bool ok = offer(ours.get(), cmd, kDigest, log->get());
    ours.reset();  // ends the standby's last read
    standby.join();
    return ok;
  }
};

TEST_F(OfferTest, AcceptedOfferCarriesTheLaunchAndTheLog) {
  received got;
  ASSERT_TRUE(Offer("ok\n", got, LaunchCommand()));
  EXPECT_TRUE(got.framed);
  EXPECT_EQ(got.request.digest, kDigest);
  EXPECT_EQ(got.request.cwd, Path("work"));
  struct rlimit lim {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  EXPECT_EQ(static_cast<rlim_t>(got.request.max_fds), lim.rlim_cur);
  EXPECT_EQ(got.request.env,
            (std::map<std::string, std::string>{{"A", "1"}, {"VELTRA_HOME", Path("home")}}));
  EXPECT_EQ(got.afterReply, "go\n");
  // The passed descriptor is the log itself.
  ASSERT_TRUE(got.log.valid());
  struct stat passed {
  }, log{};
  ASSERT_EQ(::fstat(got.log.get(), &passed), 0);
  ASSERT_EQ(::stat(Path("daemon.log").c_str(), &log), 0);
  EXPECT_EQ(passed.st_ino, log.st_ino);

  // Without a directory of its own the launch runs in ours.
  Command here = LaunchCommand();
  here.Dir.clear();
  ASSERT_TRUE(Offer("ok\n", got, here));
  EXPECT_EQ(got.request.cwd, *sys::CurrentDir());
}

TEST_F(OfferTest, AnythingButExactlyOkFailsTheOffer) {
  const std::vector<std::string> replies = {
      "ok\nmore",             // further bytes in the same read
      "no\n",                 //
      "ok",                   // then the standby closes
      "",                     // closes without a word
      std::string(5000, 'x')  // no line feed within 4095 bytes
  };
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply.substr(0, 20));
    received got;
    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(Offer(reply, got, LaunchCommand()));
    EXPECT_NE(got.afterReply, "go\n");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  }
}

TEST_F(OfferTest, ASilentStandbyIsGivenUpAfterTheExchangeDeadline) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  sys::UniqueFd ours(sv[0]), theirs(sv[1]);
  auto log = sys::OpenNoBlock(Path("daemon.log"), O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_TRUE(log.ok());
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(offer(ours.get(), LaunchCommand(), kDigest, log->get()));
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, 45ms);
  EXPECT_LT(took, 10s) << "a silent standby is not waited on for ever";
}

TEST_F(StandbyTest, HandOverReachesALiveStandbyAndReportsItsDaemonsExit) {
  auto log = sys::OpenNoBlock(Path("daemon.log"), O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_TRUE(log.ok());
  struct Case {
    std::string report;
    int status;
  };
  for (const Case& c : std::vector<Case>{{"exit 75", 75}, {"", -1}, {"exit seven", -1}}) {
    SCOPED_TRACE(c.report);
    const std::string socket = Path("sb/standby.sock");
    WriteRecord(::getpid(), kDigest, socket);
    ::unlink(socket.c_str());
    fakeStandby standby(socket, c.report);
    auto handover =
        handOver(Context::Background(), Path("home"), "", false, LaunchCommand(), log->get());
    ASSERT_NE(handover, nullptr);
    auto exit = handover->Exits()->WaitFor(Context::Background(), 2s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exitStatus(*exit), c.status);
    handover->Close();
    EXPECT_EQ(standby.got().request.env.at("VELTRA_HOME"), Path("home"));
  }
}

TEST_F(StandbyTest, HandOverGoesOnlyToASocketOfThisUserInsideTheStandbyDirectory) {
  auto log = sys::OpenNoBlock(Path("daemon.log"), O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_TRUE(log.ok());
  MakeDirs(Path("sb"));
  MakeDirs(Path("elsewhere"));
  // A listening socket outside the directory, and a link to it inside.
  const std::string outside = Path("elsewhere/standby.sock");
  fakeStandby standby(outside, "exit 0");
  ASSERT_EQ(::symlink(outside.c_str(), Path("sb/link.sock").c_str()), 0);
  WriteFile(Path("sb/file.sock"), "");
  for (const std::string& socket :
       {outside, Path("sb/link.sock"), Path("sb/../elsewhere/standby.sock"), Path("sb/file.sock"),
        Path("sb/"), std::string("standby.sock")}) {
    SCOPED_TRACE(socket);
    WriteRecord(::getpid(), kDigest, socket);
    EXPECT_EQ(handOver(Context::Background(), Path("home"), "", false, LaunchCommand(), log->get()),
              nullptr);
  }
  EXPECT_FALSE(standby.accepted());

  // Nor when standbys are off or the record is not live.
  const std::string inside = Path("sb/inside.sock");
  fakeStandby good(inside, "exit 0");
  WriteRecord(0, kDigest, inside);
  EXPECT_EQ(handOver(Context::Background(), Path("home"), "", false, LaunchCommand(), log->get()),
            nullptr);
  WriteRecord(::getpid(), kDigest, inside);
  env_.Set("VELTRA_STANDBY", "0");
  EXPECT_EQ(handOver(Context::Background(), Path("home"), "", false, LaunchCommand(), log->get()),
            nullptr);
  EXPECT_FALSE(good.accepted());
}

TEST_F(StandbyTest, HandOverSendsNothingToAPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  auto log = sys::OpenNoBlock(Path("daemon.log"), O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_TRUE(log.ok());
  // The socket file is ours, but the process listening on it is not: only
  // the peer's credentials tell them apart.
  const std::string socket = Path("sb/peer.sock");
  WriteRecord(::getpid(), kDigest, socket);
  auto ready = sys::MakePipe();
  ASSERT_TRUE(ready.ok());
  pid_t child = testsupport::ForkChild([&] {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket.data(), socket.size());
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 10;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 11;
    if (::listen(s, 1) != 0) return 12;
    (void)!::write(ready->write.get(), "r", 1);
    int c = ::accept(s, nullptr, nullptr);
    if (c < 0) return 13;
    char b;
    // The launcher hangs up without a byte.
    return ::recv(c, &b, 1, 0) == 0 ? 0 : 1;
  });
  char r;
  ASSERT_EQ(::read(ready->read.get(), &r, 1), 1);
  EXPECT_EQ(handOver(Context::Background(), Path("home"), "", false, LaunchCommand(), log->get()),
            nullptr);
  EXPECT_EQ(testsupport::WaitChild(child), 0);
}

TEST_F(StandbyTest, ClosingTheHandOverWakesItsBlockedReader) {
  auto log = sys::OpenNoBlock(Path("daemon.log"), O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_TRUE(log.ok());
  const std::string socket = Path("sb/standby.sock");
  WriteRecord(::getpid(), kDigest, socket);
  fakeStandby standby(socket, "", /*hold=*/true);
  auto handover =
      handOver(Context::Background(), Path("home"), "", false, LaunchCommand(), log->get());
  ASSERT_NE(handover, nullptr);
  // The reader is blocked: nothing has been reported yet.
  EXPECT_FALSE(handover->Exits()->WaitFor(Context::Background(), 20ms).has_value());
  auto begin = std::chrono::steady_clock::now();
  handover->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s) << "the reader stayed blocked";
  auto exit = handover->Exits()->WaitFor(Context::Background(), 0ms);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exitStatus(*exit), -1);
}

class StartStandbyTest : public StandbyTest {
 protected:
  void SetUp() override {
    StandbyTest::SetUp();
    // The runtime records what it was started with.
    WriteFile(Path("rt/bin/runtime"),
              "#!/bin/sh\n"
              "{ env; test -e /proc/self/fd/3 && echo FD3=yes;"
              " echo SID=$$:$(cut -d' ' -f6 /proc/$$/stat); } > " +
                  Path("started.tmp") + " && mv " + Path("started.tmp") + " " + Path("started") +
                  "\n",
              0755);
  }
  // The runtime's record of its start, or "" when it did not start within 2 s.
  std::string Started(std::chrono::milliseconds wait = 2000ms) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      auto text = sys::ReadFileLimited(Path("started"), 1 << 20);
      if (text.ok()) return *text;
      std::this_thread::sleep_for(5ms);
    }
    return "";
  }
};

TEST_F(StartStandbyTest, StandbyGetsTheBaseAndTheEnvironmentWithoutAHome) {
  env_.Set("VELTRA_HOME", "/caller/home");
  env_.Set("STANDBY_TEST_MARK", "kept");
  startStandby(Context::Background(), Path("home"), "", false);
  const std::string text = Started();
  ASSERT_FALSE(text.empty());
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    lines.push_back(text.substr(pos, end - pos));
    pos = end == std::string::npos ? text.size() : end + 1;
  }
  EXPECT_THAT(lines, Contains("VELTRA_STANDBY_SERVE=" + Path("sb")));
  EXPECT_THAT(lines, Contains("FD3=yes"));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("VELTRA_HOME="))));
  std::string envJson;
  std::string sid;
  for (const std::string& line : lines) {
    if (line.starts_with("VELTRA_STANDBY_ENV=")) envJson = line.substr(19);
    if (line.starts_with("SID=")) sid = line.substr(4);
  }
  auto env = json::Decode<std::map<std::string, std::string>>(envJson);
  ASSERT_TRUE(env.ok()) << envJson;
  EXPECT_EQ(env->count("VELTRA_HOME"), 0u);
  EXPECT_EQ(env->at("STANDBY_TEST_MARK"), "kept");
  // Its own session: the session id is its own pid.
  const size_t colon = sid.find(':');
  ASSERT_NE(colon, std::string::npos) << sid;
  EXPECT_EQ(sid.substr(0, colon), sid.substr(colon + 1));
}

TEST_F(StartStandbyTest, NoNewStandbyWhenOffLiveOrTheSocketPathWouldNotFit) {
  env_.Set("VELTRA_STANDBY", "0");
  startStandby(Context::Background(), Path("home"), "", false);
  env_.Unset("VELTRA_STANDBY");
  WriteRecord(::getpid(), kDigest, Path("sb/live.sock"));
  startStandby(Context::Background(), Path("home"), "", false);
  EXPECT_EQ(Started(300ms), "");

  // Room for a socket name of 30 bytes within 103: a 74-byte base is too long.
  ASSERT_LT(dir_.size() + 1, 73u);
  const std::string base74 = dir_ + "/" + std::string(74 - dir_.size() - 1, 'b');
  MakeDirs(base74);
  ASSERT_EQ(::chmod(base74.c_str(), 0700), 0);
  env_.Set("VELTRA_STANDBY_DIR", base74);
  startStandby(Context::Background(), Path("home"), "", false);
  EXPECT_EQ(Started(300ms), "");

  const std::string base73 = dir_ + "/" + std::string(73 - dir_.size() - 1, 'b');
  env_.Set("VELTRA_STANDBY_DIR", base73);
  startStandby(Context::Background(), Path("home"), "", false);
  EXPECT_NE(Started(), "");
}

}  // namespace
}  // namespace veltra::localdaemon
