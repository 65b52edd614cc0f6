/*
 * Starts real programs such as /bin/sh and /bin/sleep to test spawning, waiting, signals and
 * descriptor passing, and also covers environment copies, path lookup and the open-file limit.
 * Shell builds the options for a script; RunCapture spawns them with both output streams on one
 * pipe, drains it and then waits for the child. Write ends held by the test have to be closed
 * before a drain, or it never reaches end of file. Steps that would replace this process or change
 * its limits run in a forked child that answers through its exit status.
 */
#include "platform/sys/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/sys/fd.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"
#include "support/env_guard.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace veltra::sys {
namespace {

using testsupport::ForkChild;
using testsupport::WaitChild;

// Everything the read end gives until every writer has closed.
std::string Drain(UniqueFd& fd) {
  // A read error ends the loop just as end of file does. A write end still open in this process
  // counts as a writer too, so callers reset theirs first.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

SpawnOptions Shell(const std::string& script) {
  SpawnOptions o;
  o.path = "/bin/sh";
  o.argv = {"sh", "-c", script};
  return o;
}

// Runs a shell script and returns its standard output and error, merged.
std::string RunCapture(SpawnOptions o, int* exit_code = nullptr) {
  auto pipe = MakePipe();
  EXPECT_TRUE(pipe.ok());
  // One descriptor for both streams keeps their output in the order in which it was written. o is
  // a copy, so the caller's options stay as they were.
  o.out = Stdio::Fd(pipe->write.get());
  o.err = Stdio::Fd(pipe->write.get());
  auto proc = Spawn(o);
  EXPECT_TRUE(proc.ok()) << proc.error().Message();
  if (!proc.ok()) return {};
  // Spawn needs this descriptor open, and Drain needs it closed, so it goes exactly between the
  // two.
  pipe->write.reset();
  // Drain comes before Wait: a child with more output than the pipe holds would block in its write
  // and never exit.
  std::string out = Drain(pipe->read);
  auto status = proc->Wait();
  EXPECT_TRUE(status.ok());
  if (exit_code) *exit_code = status->ExitCode();
  return out;
}

// Field 6 of /proc/<pid>/stat: the session id.
pid_t SessionOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) may hold spaces; the fields after it do not.
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  // The text after the last ')' and a space starts at field 3. For "42 (a b) S 1 42 42 ..." the
  // reads give state S, parent 1, group 42 and session 42.
  std::string state;
  long ppid, pgrp, session;
  rest >> state >> ppid >> pgrp >> session;
  return static_cast<pid_t>(session);
}

TEST(ProcessTest, ExitCodeAndKilledBySignal) {
  auto three = Spawn(Shell("exit 3"));
  ASSERT_TRUE(three.ok()) << three.error().Message();
  auto st = three->Wait();
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->Exited());
  EXPECT_FALSE(st->Signaled());
  EXPECT_EQ(st->ExitCode(), 3);
  EXPECT_FALSE(three->Wait().ok()) << "already reaped";
  EXPECT_TRUE(three->Kill(SIGTERM)) << "must not signal a reaped (maybe reused) pid";

  SpawnOptions sleeper;
  sleeper.path = "/bin/sleep";
  sleeper.argv = {"sleep", "30"};
  auto proc = Spawn(sleeper);
  ASSERT_TRUE(proc.ok());
  // ok with an empty optional means the child is still running; an error would mean that the wait
  // itself failed.
  auto running = proc->TryWait();
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running->has_value());
  EXPECT_TRUE(ProcessAlive(proc->Pid()));
  ASSERT_FALSE(proc->Kill(SIGKILL));
  st = proc->Wait();
  ASSERT_TRUE(st.ok());
  EXPECT_FALSE(st->Exited());
  // A child ended by a signal has no exit code, so -1 stands in for it and Signal() holds the
  // cause.
  EXPECT_EQ(st->ExitCode(), -1);
  EXPECT_TRUE(st->Signaled());
  EXPECT_EQ(st->Signal(), SIGKILL);
  // Checked after Wait because a killed child keeps its pid until it is reaped.
  EXPECT_FALSE(ProcessAlive(proc->Pid()));
}

TEST(ProcessTest, NewSessionGivesChildItsOwnSession) {
  SpawnOptions o;
  o.path = "/bin/sleep";
  o.argv = {"sleep", "30"};
  // Started before new_session is set, so this child stays in the test's session and serves as the
  // comparison.
  auto same = Spawn(o);
  o.new_session = true;
  auto own = Spawn(o);
  ASSERT_TRUE(same.ok() && own.ok());
  EXPECT_EQ(SessionOf(same->Pid()), ::getsid(0));
  EXPECT_EQ(SessionOf(own->Pid()), own->Pid()) << "a session leader's sid is its pid";
  EXPECT_NE(SessionOf(own->Pid()), ::getsid(0));
  for (Process* p : {&*same, &*own}) {
    EXPECT_FALSE(p->Kill(SIGKILL));
    EXPECT_TRUE(p->Wait().ok());
  }
}

TEST(ProcessTest, RedirectsAndPassesDescriptors) {
  EXPECT_EQ(RunCapture(Shell("echo out; echo err >&2")), "out\nerr\n");

  // Standard input from a descriptor; a pipe as the child's fd 3.
  auto in = MakePipe();
  auto three = MakePipe();
  ASSERT_TRUE(in.ok() && three.ok());
  // Five bytes fit in the pipe's buffer, so the write returns although nothing reads yet.
  ASSERT_FALSE(WriteAll(in->write.get(), "hello", 5));
  // cat stops only at end of file, which needs this end closed; otherwise RunCapture would wait
  // forever.
  in->write.reset();
  SpawnOptions o = Shell("cat; echo side >&3");
  o.in = Stdio::Fd(in->read.get());
  // Each pair is the number in the child, then the descriptor in this process.
  o.extra_fds = {{3, three->write.get()}};
  EXPECT_EQ(RunCapture(o), "hello");
  three->write.reset();
  EXPECT_EQ(Drain(three->read), "side\n");

  // The default standard input is /dev/null: reading it ends at once.
  EXPECT_EQ(RunCapture(Shell("cat; echo done")), "done\n");
}

TEST(ProcessTest, DoesNotLeakOtherDescriptors) {
  // A descriptor without close-on-exec (as a careless library might leave).
  int leaked = ::open("/dev/null", O_RDONLY);
  // Numbers 0 to 2 are open in the child anyway, so only 3 or above can show a leak.
  ASSERT_GE(leaked, 3);
  std::string script =
      "if [ -e /proc/self/fd/" + std::to_string(leaked) + " ]; then echo leaked; fi";
  EXPECT_EQ(RunCapture(Shell(script)), "");
  ::close(leaked);
}

TEST(ProcessTest, EnvironmentAndWorkingDirectory) {
  testsupport::TempDir dir("veltra-spawn-");
  // The temporary path may itself contain a symbolic link, and pwd -P prints the resolved form, so
  // that is what the output is compared with.
  auto resolved = ResolvePath(dir.path());
  ASSERT_TRUE(resolved.ok());
  Environment env = Environment::Current();
  // The space and the '=' in the value show that it arrives whole, although '=' also separates
  // name from value.
  env.Set("VELTRA_TEST_VALUE", "a b=c");
  SpawnOptions o = Shell("printf '%s|' \"$VELTRA_TEST_VALUE\"; pwd -P");
  o.env = env;
  o.dir = dir.path();
  EXPECT_EQ(RunCapture(o), "a b=c|" + *resolved + "\n");
}

TEST(ProcessTest, ChildStartsWithSignalsUnblocked) {
  // Programs block SIGTERM in every thread for their signal-waiting thread;
  // a child must not inherit that mask.
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  SpawnOptions o;
  o.path = "/bin/sleep";
  o.argv = {"sleep", "5"};
  auto proc = Spawn(o);
  // The old mask is restored before the first ASSERT that could leave the test, so later tests
  // never run with SIGTERM blocked.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(proc.ok());
  // With an inherited mask the signal would stay pending, sleep would end normally after 5 seconds
  // and Signal() would not be SIGTERM.
  ASSERT_FALSE(proc->Kill(SIGTERM));
  auto st = proc->Wait();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Signal(), SIGTERM);
}

TEST(ProcessTest, SpawnFailures) {
  SpawnOptions o;
  o.path = "/nonexistent/veltra-tui";
  auto missing = Spawn(o);
  // The failed exec is reported by Spawn itself, so there is no child to wait for and no exit
  // status to interpret.
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_EQ(missing.error().Message(),
            "fork/exec /nonexistent/veltra-tui: no such file or directory");

  o = Shell("true");
  o.dir = "/nonexistent";
  EXPECT_FALSE(Spawn(o).ok());

  o = Shell("true");
  // Asks for child descriptor 1, which is already set through the out option.
  o.extra_fds = {{1, 0}};
  EXPECT_FALSE(Spawn(o).ok()) << "extra descriptors start at 3";
}

TEST(ProcessTest, ExecInPlace) {
  // Success replaces the (forked) process: its exit status is the new image's.
  pid_t pid = ForkChild([] {
    Environment env;
    env.Set("CODE", "7");
    Error err = ExecInPlace("/bin/sh", {"sh", "-c", "exit $CODE"}, env);
    return 100 + ErrnoOf(err) % 100;
  });
  EXPECT_EQ(WaitChild(pid), 7);

  // Only calls that must fail run directly in the test, because a success would replace the test
  // program. The message has no path in front, unlike the one from Spawn.
  Error err = ExecInPlace("/nonexistent/veltra-web", {"veltra"}, Environment());
  EXPECT_TRUE(IsNotExist(err));
  EXPECT_EQ(err.Message(), "no such file or directory");

  testsupport::TempDir dir("veltra-exec-");
  std::string script = dir / "not-executable";
  // WritePrivateFile creates the file with mode 0600; without any execute bit, exec gives EACCES
  // even to root.
  ASSERT_FALSE(WritePrivateFile(script, "#!/bin/sh\nexit 0\n"));
  err = ExecInPlace(script, {"x"}, Environment());
  EXPECT_EQ(ErrnoOf(err), EACCES);
  EXPECT_EQ(err.Message(), "permission denied");

  // A failed exec leaves the signal mask as it was.
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // SIGTERM is blocked first so that a mask reset by the failed exec would show up as a
  // difference.
  pthread_sigmask(SIG_BLOCK, &term, &old);
  (void)ExecInPlace("/nonexistent", {}, Environment());
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_TRUE(sigismember(&mask, SIGTERM));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST(ProcessTest, ProcessAlive) {
  EXPECT_TRUE(ProcessAlive(::getpid()));
  EXPECT_TRUE(ProcessAlive(1)) << "another user's process counts (EPERM)";
  EXPECT_FALSE(ProcessAlive(0));
  // To kill(), 0 and -1 mean groups of processes and not one process, so they must not count as
  // alive.
  EXPECT_FALSE(ProcessAlive(-1));
  pid_t gone = ForkChild([] { return 0; });
  WaitChild(gone);
  EXPECT_FALSE(ProcessAlive(gone));
}

TEST(EnvironmentTest, Editing) {
  Environment env({"A=1", "VELTRA_CLI_DISPLAY_NAME=old", "B=2", "NOEQUALS",
                   "VELTRA_CLI_DISPLAY_NAME=older", "A=shadowed", "EMPTY="});
  EXPECT_EQ(env.Get("A"), "1") << "the first entry wins, as with getenv";
  EXPECT_EQ(env.Get("EMPTY"), "");
  EXPECT_FALSE(env.Get("NOEQUALS").has_value());
  EXPECT_FALSE(env.Get("MISSING").has_value());
  EXPECT_FALSE(env.Get("").has_value());
  EXPECT_FALSE(env.Get("VELTRA").has_value()) << "a prefix of a name is not the name";

  // Both older entries for the name go and a single one is appended. An empty value still leaves
  // an entry, unlike Unset.
  env.Set("VELTRA_CLI_DISPLAY_NAME", "");
  EXPECT_EQ(env.Entries(), (std::vector<std::string>{"A=1", "B=2", "NOEQUALS", "A=shadowed",
                                                     "EMPTY=", "VELTRA_CLI_DISPLAY_NAME="}))
      << "one entry, at the end; nothing else moves";
  // Removes "A=1" and "A=shadowed" together; removing only the first would bring the shadowed
  // value to light.
  env.Unset("A");
  EXPECT_EQ(env.Entries(),
            (std::vector<std::string>{"B=2", "NOEQUALS", "EMPTY=", "VELTRA_CLI_DISPLAY_NAME="}));

  Environment dup({"X=1", "Y=a=b", "X=2", "bare"});
  // X becomes 2 here, whereas Get would return the first entry, 1. "bare" has no '=' and is left
  // out.
  auto map = dup.ToMap();
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"X", "2"}, {"Y", "a=b"}}))
      << "split at the first '='; later entries replace earlier ones";

  auto envp = dup.ToEnvp();
  // Four entries plus the closing null pointer that exec expects make five; duplicates and "bare"
  // are kept.
  ASSERT_EQ(envp.size(), 5u);
  EXPECT_STREQ(envp[1], "Y=a=b");
  EXPECT_EQ(envp[4], nullptr);
}

TEST(EnvironmentTest, CurrentCopiesProcessEnvironment) {
  testsupport::EnvGuard guard;
  guard.Set("VELTRA_SYS_TEST", "here");
  Environment env = Environment::Current();
  EXPECT_EQ(env.Get("VELTRA_SYS_TEST"), "here");
  env.Unset("VELTRA_SYS_TEST");
  EXPECT_STREQ(::getenv("VELTRA_SYS_TEST"), "here") << "edits stay in the copy";
}

TEST(PathsTest, ExecutableAndResolve) {
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(exe->front(), '/');
  auto resolved = ResolvePath("/proc/self/exe");
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(*exe, *resolved);

  testsupport::TempDir dir("veltra-path-");
  auto real = ResolvePath(dir.path());
  ASSERT_TRUE(real.ok());
  std::string link = dir / "link";
  ASSERT_EQ(::symlink(real->c_str(), link.c_str()), 0);
  // The final "/." makes the lookup pass through the link, so the result must be the real
  // directory with neither "link" nor "." left in it.
  auto through = ResolvePath(link + "/.");
  ASSERT_TRUE(through.ok());
  EXPECT_EQ(*through, *real);
  EXPECT_TRUE(IsNotExist(ResolvePath(dir / "missing").error()));

  auto cwd = CurrentDir();
  ASSERT_TRUE(cwd.ok());
  EXPECT_EQ(cwd->front(), '/');
}

TEST(FileLimitTest, RaiseSetsSoftToHard) {
  // Limits belong to the process, so they are lowered and raised in a child.
  pid_t pid = ForkChild([] {
    struct rlimit lim;
    ::getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_max > 64) {
      // Lowering the soft limit gives RaiseFileLimit something to do; with a hard limit of 64 or
      // less this step is skipped.
      lim.rlim_cur = 64;
      ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    RaiseFileLimit();
    PassFileLimit();
    struct rlimit after;
    ::getrlimit(RLIMIT_NOFILE, &after);
    // lim.rlim_max still holds the hard limit read at the start. The soft limit has to equal it
    // after both calls, so PassFileLimit must not lower it in this process.
    return after.rlim_cur == lim.rlim_max ? 0 : 1;
  });
  EXPECT_EQ(WaitChild(pid), 0);
}

}  // namespace
}  // namespace veltra::sys
