// veltra as a user runs it: the built program in a temporary home, with the
// test daemon as VELTRA_DAEMON, so that the launcher starts the daemon the
// first time it is needed and later runs attach. The daemon's scripted
// assistant (testdaemon/assistant.hpp) decides how each turn goes; a script
// is handed to it through the environment of the run that starts it, or
// posted to the running daemon.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/raw_http.hpp"
#include "support/stand_in_runtime.hpp"
#include "support/temp_dir.hpp"

namespace veltra {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using testsupport::Eventually;
using testsupport::Exists;
using testsupport::ProcessGone;
using testsupport::ReadFile;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::WriteScript;

constexpr const char* kVeltra = VELTRA_PATH;
constexpr const char* kServer = VELTRA_SERVER_PATH;
constexpr const char* kTestDaemon = VELTRA_TESTDAEMON_PATH;

// The first match of a pattern's group in text; empty when none.
std::string capture(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return "";
  return m[1];
}

// The full session ids that `sessions --json` lists, in its order.
std::vector<std::string> listedIDs(const std::string& json) {
  std::vector<std::string> ids;
  static const std::regex re("\n    \"id\": \"([^\"]+)\"");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), re); it != std::sregex_iterator();
       ++it) {
    ids.push_back((*it)[1]);
  }
  return ids;
}

size_t sharedPrefix(const std::string& a, const std::string& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

class VeltraTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    home_ = Path("home");
    work_ = Path("work");
    testsupport::MakeDirs(work_);
    testsupport::MakeDirs(Path("user"));
  }

  // The daemon outlives every veltra run: stop it, by force if need be.
  void TearDown() override {
    const pid_t pid = daemonPid();
    if (pid <= 0) return;
    (void)run({"daemon", "--stop"});
    if (!Eventually([&] { return ProcessGone(pid); }, std::chrono::seconds(5))) {
      ::kill(pid, SIGKILL);
    }
  }

  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> e = {
        "PATH=/usr/bin:/bin",   "HOME=" + Path("user"),
        "VELTRA_HOME=" + home_, "VELTRA_DAEMON=" + std::string(kTestDaemon),
        "VELTRA_STANDBY=0",     "VELTRA_NO_BROWSER=1"};
    if (!script_.empty()) e.push_back("VELTRA_TESTDAEMON_ASSISTANT=" + script_);
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }

  RunResult run(std::vector<std::string> args, const std::vector<std::string>& extra = {},
                const std::string& program = kVeltra) const {
    args.insert(args.begin(), "veltra");
    return RunProgram(program, std::move(args), env(extra), work_);
  }

  // Starts veltra without waiting: standard input /dev/null, its output and
  // errors into the descriptors given.
  pid_t spawn(std::vector<std::string> args, int out, int err) const {
    args.insert(args.begin(), "veltra");
    std::vector<std::string> environment = env();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
          ::chdir(work_.c_str()) != 0) {
        ::_exit(126);
      }
      std::vector<char*> argv, envp;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (std::string& e : environment) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(kVeltra, argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }

  // The assistant's script for the daemon that the next run starts: every
  // run carries it, and the daemon reads it when it starts.
  void scriptDaemon(const std::string& script) { script_ = script; }

  std::string discovery() const { return ReadFile(home_ + "/daemon.json"); }
  pid_t daemonPid() const {
    const std::string pid = capture(discovery(), R"("pid"\s*:\s*(\d+))");
    return pid.empty() ? 0 : static_cast<pid_t>(std::stol(pid));
  }
  int daemonPort() const {
    const std::string port = capture(discovery(), R"("port"\s*:\s*(\d+))");
    return port.empty() ? 0 : std::stoi(port);
  }

  // A request to the running daemon's test endpoints, as its token allows.
  std::string daemonRequest(const std::string& method, const std::string& path,
                            const std::string& body = "") const {
    testsupport::RawClient conn(static_cast<uint16_t>(daemonPort()));
    EXPECT_TRUE(conn.connected());
    const std::string token = capture(discovery(), R"("token"\s*:\s*"([^"]+)\")");
    EXPECT_TRUE(conn.Send(
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body));
    auto reply = conn.ReadReply();
    EXPECT_TRUE(reply.has_value());
    if (!reply) return "";
    EXPECT_EQ(reply->status, 200) << reply->body;
    return reply->body;
  }
  // -1 until the daemon has written its discovery record.
  int runningTurns() const {
    if (daemonPort() == 0) return -1;
    const std::string n =
        capture(daemonRequest("GET", "/testdaemon/assistant"), R"("running":(\d+))");
    return n.empty() ? -1 : std::stoi(n);
  }

  std::vector<std::string> sessionIDs() const {
    RunResult r = run({"sessions", "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    return listedIDs(r.out);
  }

  std::string home_;
  std::string work_;
  std::string script_;
};

TEST_F(VeltraTest, PromptIsAnsweredByTheDaemonTheLauncherStarts) {
  ASSERT_FALSE(Exists(home_ + "/daemon.json"));
  RunResult r = run({"-p", "hello"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "You said: hello\n");
  EXPECT_EQ(r.err, "");
  const pid_t pid = daemonPid();
  ASSERT_GT(pid, 0);

  // A second prompt attaches to the same daemon and gets a session of its
  // own in the same folder.
  r = run({"--prompt", "again"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "You said: again\n");
  EXPECT_EQ(daemonPid(), pid);
  EXPECT_EQ(sessionIDs().size(), 2u);
}

TEST_F(VeltraTest, FailedTurnsExitOneWithTheComposedText) {
  scriptDaemon(
      R"({"turns":[{"outcome":"failed","message":false,"error":"the model is unavailable"},)"
      R"({"outcome":"failed","message":false},{"message":false},)"
      R"({"outcome":"interrupted","message":false}]})");
  const std::vector<std::string> want = {
      "the model is unavailable; submission is no longer pending\n",
      "the turn failed; submission is no longer pending\n",
      "the turn ended without an assistant reply; submission is no longer pending\n",
      "the turn was interrupted; submission is no longer pending\n",
  };
  for (const std::string& err : want) {
    SCOPED_TRACE(err);
    RunResult r = run({"-p", "try"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
}

TEST_F(VeltraTest, InterruptDuringATurnNamesTheSession) {
  scriptDaemon(R"({"turns":[{"hold":true}]})");
  const std::string outPath = Path("out"), errPath = Path("err");
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  ASSERT_GE(err, 0);
  const pid_t pid = spawn({"-p", "wait for me"}, out, err);
  ::close(out);
  ::close(err);
  ASSERT_GT(pid, 0);
  const bool running = Eventually([&] { return runningTurns() == 1; }, std::chrono::seconds(10));
  ::kill(pid, running ? SIGINT : SIGKILL);
  const int code = testsupport::WaitChild(pid);
  ASSERT_TRUE(running) << ReadFile(errPath);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(ReadFile(outPath), "");
  // The daemon counts the turn as running before its answer to the
  // submission has reached veltra, so the interrupt may find veltra still
  // waiting for that answer or already following the turn. Either way the
  // submission is uncertain, the turn is interrupted and the session named.
  const std::string text = ReadFile(errPath);
  EXPECT_THAT(text, MatchesRegex("interrupted; (await turn admission is uncertain; operation "
                                 "[0-9a-f-]+ can be queried; context canceled|admit input "
                                 "admission is uncertain; operation [0-9a-f-]+ can be queried); "
                                 "interruption requested for the turn; the session is "
                                 "[0-9a-f-]+\n"));
  const std::vector<std::string> ids = sessionIDs();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(capture(text, "the session is ([0-9a-f-]+)"), ids[0]);
  // The cancellation ended the turn: the session holds the prompt alone.
  EXPECT_TRUE(Eventually([&] { return runningTurns() == 0; }, std::chrono::seconds(5)));
  RunResult read = run({"sessions", "read", ids[0]});
  EXPECT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(read.out, "[user] wait for me\n");
}

TEST_F(VeltraTest, TimeLimitEndsATurnThatKeepsRunning) {
  scriptDaemon(R"({"turns":[{"hold":true}]})");
  RunResult r = run({"-p", "take your time", "--timeout", "1.5s"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // On a loaded machine the limit may end the run while the submission's
  // answer is still on its way, as with an interrupt.
  EXPECT_THAT(r.err, MatchesRegex("timed out after 1.5s; (await turn admission is uncertain; "
                                  "operation [0-9a-f-]+ can be queried; context deadline "
                                  "exceeded|admit input admission is uncertain; operation "
                                  "[0-9a-f-]+ can be queried); interruption requested for the "
                                  "turn; the session is [0-9a-f-]+\n"));
  const std::vector<std::string> ids = sessionIDs();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(capture(r.err, "the session is ([0-9a-f-]+)"), ids[0]);
  EXPECT_TRUE(Eventually([&] { return runningTurns() == 0; }, std::chrono::seconds(5)));
}

TEST_F(VeltraTest, UsageErrorsStartNoDaemon) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--timeout", "0"}, "--timeout requires --prompt\n"},
      {{"--model", "m", "--timeout", "0"}, "--model requires --prompt\n"},
      {{"-p", "hi", "--timeout", "0"}, "--timeout must be positive, such as 90s or 10m\n"},
      {{"-p", "hi", "--cyber-access", "Standard", "--timeout", "0"},
       "--cyber-access must be harbor_slate or standard\n"},
      {{"-p", "hi", "--context-window", "0"},
       "--context-window must be a positive token count, such as 100k or 150000\n"},
      {{"-p", "hi", "-s", "abc", "--persona", "p"},
       "--persona applies only when creating a new session\n"},
      {{"send", "abc"},
       "veltra send needs a session ID or unique prefix and a prompt\n"
       "Run veltra send --help for usage\n"},
      {{"sessions", "send", "abc"},
       "veltra sessions send needs a session ID or unique prefix and a prompt\n"
       "Run veltra sessions send --help for usage\n"},
      {{"sessions", "read", "abc", "0"}, "turns must be a positive number, got \"0\"\n"},
      {{"sessions", "read", "abc", "--", "-2"}, "turns must be a positive number, got \"-2\"\n"},
      {{"sessions", "read", "abc", "x"}, "turns must be a positive number, got \"x\"\n"},
      {{"new", "-p", ""}, "--prompt must not be empty\n"},
      {{"new", "--persona", "p"}, "--persona and --model require --prompt\n"},
      {{"daemon", "--kernels"}, "--kernels goes with --stop\n"},
      {{"daemon", "--serve", "--stop"},
       "--serve requires the daemon service entry point without stop flags\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(Exists(home_ + "/daemon.json"));
  EXPECT_FALSE(Exists(home_ + "/daemon.log"));
}

TEST_F(VeltraTest, SiblingProgramsReplaceTheProcess) {
  // veltra and veltra-server copied beside stand-ins that record how they
  // were started and exit 7, which veltra's exit status then shows.
  const std::string bin = Path("bin");
  testsupport::CopyExecutable(kVeltra, bin + "/veltra");
  testsupport::CopyExecutable(kServer, bin + "/veltra-server");
  const std::string record = Path("ran");
  for (const char* component : {"tui", "acp"}) {
    WriteScript(bin + "/veltra-" + component,
                std::string("{ echo component=") + component +
                    "; echo \"display=$VELTRA_CLI_DISPLAY_NAME\"; for a in \"$@\"; do echo "
                    "\"arg=$a\"; done; } > " +
                    record + "\nexit 7\n");
  }
  struct Case {
    std::vector<std::string> args;
    std::string record;
  };
  const std::vector<Case> cases = {
      {{}, "component=tui\ndisplay=veltra\n"},
      {{"acp", "--help"}, "component=acp\ndisplay=veltra acp\narg=--help\n"},
      {{"tui", "-x", "--", "y"}, "component=tui\ndisplay=veltra tui\narg=-x\narg=--\narg=y\n"},
      {{"new"}, "component=tui\ndisplay=veltra\narg=new\n"},
      {{"new", "/some/dir", "--cyber-access", "Odd"},
       "component=tui\ndisplay=veltra\narg=new\narg=/some/dir\narg=--cyber-access\narg=Odd\n"},
      {{"resume", "--last"}, "component=tui\ndisplay=veltra\narg=resume\narg=--last\n"},
      {{"login"}, "component=tui\ndisplay=veltra\narg=login\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ::unlink(record.c_str());
    RunResult r = run(c.args, {}, bin + "/veltra");
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_EQ(ReadFile(record), c.record);
  }

  // veltra-web is missing; a veltra-web that cannot be run is refused.
  RunResult missing = run({"web"}, {}, bin + "/veltra");
  EXPECT_EQ(missing.code, 127);
  EXPECT_THAT(missing.err, HasSubstr("veltra-web"));
  testsupport::WriteFile(bin + "/veltra-web", "not a program\n", 0644);
  RunResult refused = run({"web"}, {}, bin + "/veltra");
  EXPECT_EQ(refused.code, 126);
  EXPECT_THAT(refused.err, HasSubstr("veltra-web"));
  EXPECT_FALSE(Exists(home_ + "/daemon.json"));
}

TEST_F(VeltraTest, SessionsAreListedAndFoundByPrefix) {
  RunResult none = run({"sessions"});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "no sessions\n");
  EXPECT_EQ(run({"sessions", "--json"}).out, "[]\n");

  ASSERT_EQ(run({"-p", "one"}).code, 0);
  ASSERT_EQ(run({"-p", "two"}).code, 0);
  const std::vector<std::string> ids = sessionIDs();
  ASSERT_EQ(ids.size(), 2u);
  const size_t shared = sharedPrefix(ids[0], ids[1]);
  const size_t cell = std::max<size_t>(8, shared + 1);

  // The table, in the daemon's order (the order of the JSON form): each
  // identifier shortened to the prefix no other shares, the daemon's empty
  // titles replaced, the columns two spaces apart.
  RunResult table = run({"sessions"});
  ASSERT_EQ(table.code, 0) << table.err;
  auto pad = [](const std::string& text, size_t width) {
    return text + std::string(width - text.size(), ' ');
  };
  const std::string untitled = "session name unavailable";
  const size_t place = std::max<size_t>(work_.size(), 9) + 2;
  std::string want = pad("ID", cell + 2) + pad("TITLE", untitled.size() + 2) +
                     pad("WORKSPACE", place) + "LAST ASSISTANT\n";
  for (const std::string& id : ids) {
    want += pad(id.substr(0, cell), cell + 2) + pad(untitled, untitled.size() + 2) +
            pad(work_, place) + "just now\n";
  }
  EXPECT_EQ(table.out, want);

  // Every shown prefix finds its session.
  for (const std::string& id : ids) {
    RunResult read = run({"sessions", "read", id.substr(0, cell)});
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_THAT(read.out, MatchesRegex("\\[user\\] (one|two)\n\\[assistant\\] You said: "
                                       "(one|two)\n"));
  }
  RunResult more = run({"-p", "three", "-s", ids[1].substr(0, cell)});
  EXPECT_EQ(more.code, 0) << more.err;
  EXPECT_EQ(more.out, "You said: three\n");
  RunResult both = run({"sessions", "read", ids[1].substr(0, cell), "2"});
  EXPECT_EQ(both.code, 0) << both.err;
  EXPECT_THAT(both.out, MatchesRegex("\\[user\\] (one|two)\n\\[assistant\\] You said: (one|two)\n"
                                     "\\[user\\] three\n\\[assistant\\] You said: three\n"));

  // A prefix both share, and one that none has.
  const std::string common = ids[0].substr(0, shared);
  RunResult ambiguous = run({"sessions", "read", common});
  EXPECT_EQ(ambiguous.code, 1);
  EXPECT_EQ(ambiguous.err, "more than one session ID starts with \"" + common +
                               "\"; use a longer ID or run veltra sessions to find it\n");
  RunResult unknown = run({"send", "zzz", "hi"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.err,
            "no session matches \"zzz\"; run veltra sessions to see the available sessions\n");
  EXPECT_EQ(sessionIDs().size(), 2u);  // -s made no new session
}

TEST_F(VeltraTest, JsonForms) {
  ASSERT_EQ(run({"-p", "first"}).code, 0);
  const std::vector<std::string> ids = sessionIDs();
  ASSERT_EQ(ids.size(), 1u);
  const std::string id = ids[0];

  RunResult list = run({"sessions", "--json"});
  EXPECT_THAT(list.out, StartsWith("[\n  {\n    \"id\": \"" + id + "\",\n    \"name\": "));
  EXPECT_THAT(list.out, HasSubstr("\n    \"workspace\": \"" + work_ + "\",\n"));
  EXPECT_THAT(list.out, ::testing::EndsWith("\n  }\n]\n"));

  RunResult read = run({"sessions", "read", id, "--json"});
  EXPECT_EQ(read.code, 0) << read.err;
  EXPECT_THAT(read.out, StartsWith("{\n  \"session\": \"" + id + "\",\n  \"events\": [\n"));
  EXPECT_THAT(read.out, HasSubstr("\"Text\": \"You said: first\""));
  EXPECT_THAT(read.out, ::testing::EndsWith("\n  ],\n  \"running\": false\n}\n"));

  // A message to a session whose turn keeps running, then its interruption.
  daemonRequest("POST", "/testdaemon/assistant", R"({"turns":[{"hold":true}]})");
  RunResult sent = run({"send", id.substr(0, 12), "later"});
  EXPECT_EQ(sent.code, 0) << sent.err;
  EXPECT_THAT(sent.out, MatchesRegex("\\{\"operationId\":\"[0-9a-f-]+\",\"ok\":true,"
                                     "\"queued\":false,\"AcceptanceOrder\":2\\}\n"));
  RunResult running = run({"sessions", "read", id});
  EXPECT_EQ(running.out,
            "[user] later\n[running] this session is still working; read again for more\n");
  RunResult stopped = run({"stop", id});
  EXPECT_EQ(stopped.code, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "{\"interrupted\":true}\n");
  EXPECT_TRUE(Eventually([&] { return runningTurns() == 0; }, std::chrono::seconds(5)));
  RunResult idle = run({"stop", id});
  EXPECT_EQ(idle.code, 0) << idle.err;
  EXPECT_EQ(idle.out, "{\"interrupted\":false}\n");

  RunResult status = run({"daemon", "status", "--json"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_THAT(status.out, MatchesRegex("\\{\"unit\":\"[^\"]*\",\"class\":\"[^\"]*\",\"state\":"
                                       "\"[^\"]*\",(\"[a-z]+\":\"[^\"]+\",)*\"pid\":" +
                                       std::to_string(daemonPid()) + ",\"main_pid\":[0-9]+\\}\n"));
}

TEST_F(VeltraTest, DaemonStartsReportsAndStops) {
  RunResult before = run({"daemon", "status"});
  EXPECT_EQ(before.code, 0) << before.err;
  EXPECT_THAT(before.out, StartsWith("daemon: not running\nservice: "));
  EXPECT_EQ(run({"daemon", "--stop"}).code, 0);  // nothing to stop

  RunResult started = run({"daemon"});
  EXPECT_EQ(started.code, 0) << started.err;
  const pid_t pid = daemonPid();
  ASSERT_GT(pid, 0);
  const std::string address = "Daemon running at 127.0.0.1:" + std::to_string(daemonPort()) +
                              ". To stop it, run veltra daemon --stop.\n";
  EXPECT_EQ(started.out, address);
  RunResult again = run({"daemon"});
  EXPECT_EQ(again.out, address);
  EXPECT_EQ(daemonPid(), pid);

  RunResult status = run({"daemon", "status"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_THAT(status.out,
              StartsWith("daemon: running, pid " + std::to_string(pid) + "\nservice: "));

  RunResult stop = run({"daemon", "--stop"});
  EXPECT_EQ(stop.code, 0) << stop.err;
  EXPECT_EQ(stop.out, "");
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_FALSE(Exists(home_ + "/daemon.json"));
  EXPECT_THAT(run({"daemon", "status"}).out, StartsWith("daemon: not running\n"));
}

// A daemon that is draining is on its way out: the stop waits for it to
// finish and succeeds, as for a daemon it asked to stop.
TEST_F(VeltraTest, StopOfADrainingDaemonWaitsForItToGo) {
  ASSERT_EQ(run({"daemon"}).code, 0);
  const pid_t pid = daemonPid();
  ASSERT_GT(pid, 0);
  daemonRequest("POST", "/testdaemon/faults", R"({"state":"draining"})");
  EXPECT_THAT(daemonRequest("GET", "/server"), HasSubstr(R"("state":"draining")"));

  RunResult stop = run({"daemon", "--stop"});
  EXPECT_EQ(stop.code, 0) << stop.err;
  EXPECT_EQ(stop.err, "");
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_FALSE(Exists(home_ + "/daemon.json"));
  EXPECT_THAT(run({"daemon", "status"}).out, StartsWith("daemon: not running\n"));
}

TEST_F(VeltraTest, ReplyIsSanitisedOnATerminalAndExactThroughAPipe) {
  // Colours, a bell, a carriage return and a title change around plain text.
  scriptDaemon(
      R"({"default":{"reply":"\u001b[31mred\u001b[0m\u0007\tdone\r\u001b]0;title\u0007!\u009b2J"}})");
  RunResult piped = run({"-p", "x"});
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(piped.out,
            "\x1b[31mred\x1b[0m\x07\tdone\r\x1b]0;title\x07!\xc2\x9b"
            "2J\n");

  testsupport::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const std::string errPath = Path("err");
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(err, 0);
  const pid_t pid = spawn({"-p", "x"}, pty.Terminal(), err);
  ::close(err);
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << ReadFile(errPath);
  // The terminal turns the line feed into a carriage return and line feed.
  EXPECT_TRUE(pty.WaitForOutput("\n"));
  EXPECT_EQ(pty.Output(), "red\tdone!\r\n");
}

TEST_F(VeltraTest, BidiControlsOfAReplyAreBlankedOnATerminalAndKeptThroughAPipe) {
  // A right-to-left override would show "report\u202efdp.exe" as "reportexe.pdf".
  scriptDaemon(R"({"default":{"reply":"report\u202efdp.exe \u2066x\u2069"}})");
  RunResult piped = run({"-p", "x"});
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(piped.out, "report\u202efdp.exe \u2066x\u2069\n");

  testsupport::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const std::string errPath = Path("err");
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(err, 0);
  const pid_t pid = spawn({"-p", "x"}, pty.Terminal(), err);
  ::close(err);
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << ReadFile(errPath);
  EXPECT_TRUE(pty.WaitForOutput("\n"));
  EXPECT_EQ(pty.Output(), "report fdp.exe  x \r\n");
}

}  // namespace
}  // namespace veltra
