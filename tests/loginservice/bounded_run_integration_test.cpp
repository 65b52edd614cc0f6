/*
 * Runs real programs, mostly /bin/sh scripts, through BoundedRun and checks what comes back: two
 * output strings and an Err that is empty on success or tells of an exit status, a deadline, a
 * cancellation or too much output. Most tests go through runShell, which fills in the options; the
 * last builds them itself to exercise program lookup. The timing checks use bounds shorter than
 * the scripts' sleeps, so a run that waits for the sleep to finish fails its test.
 */
#include "loginservice/bounded_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::loginservice {
namespace {

using namespace std::chrono_literals;

// The script travels as a single argument after -c, so redirections, $$ and & are handled by sh.
// Tests that expect the limit to fire pass one shorter than the 10s default.
BoundedRunResult runShell(const std::string& script, std::chrono::milliseconds limit = 10s,
                          bool combined = false, const Context& ctx = Context::Background()) {
  BoundedRunOptions options;
  options.Program = "/bin/sh";
  options.Args = {"-c", script};
  options.Limit = limit;
  options.Combined = combined;
  return BoundedRun(ctx, options);
}

TEST(BoundedRunTest, KeepsStreamsApartOrTogether) {
  auto apart = runShell("printf out1; printf err1 >&2; printf out2");
  ASSERT_FALSE(apart.Err) << apart.Err.Message();
  EXPECT_EQ(apart.Stdout, "out1out2");
  EXPECT_EQ(apart.Stderr, "err1");

  // The byte sent to stderr must land between the two stdout bytes, so a combined run keeps the
  // order of writes and leaves Stderr empty.
  auto together = runShell("printf a; printf b >&2; printf c", 10s, true);
  ASSERT_FALSE(together.Err) << together.Err.Message();
  EXPECT_EQ(together.Stdout, "abc");
  EXPECT_EQ(together.Stderr, "");
}

TEST(BoundedRunTest, ReportsTheExitStatusWithTheOutput) {
  auto failed = runShell("echo nope; exit 3");
  ASSERT_TRUE(failed.Err);
  const auto* exit = As<ProgramExitError>(failed.Err);
  ASSERT_NE(exit, nullptr) << failed.Err.Message();
  EXPECT_EQ(exit->Status.ExitCode(), 3);
  EXPECT_EQ(failed.Err.Message(), "exit status 3");
  EXPECT_EQ(failed.Stdout, "nope\n");

  // $$ is the shell's own pid, so the started program dies by a signal and has no exit status to
  // report.
  auto signaled = runShell("kill -TERM $$");
  EXPECT_EQ(signaled.Err.Message(), "signal: terminated");
}

TEST(BoundedRunTest, TheLimitKillsTheProgramAndDropsItsOutput) {
  const auto start = std::chrono::steady_clock::now();
  // exec turns the shell itself into sleep, so the process being killed is the one that sleeps and
  // no child is left behind.
  auto slow = runShell("echo partial; exec sleep 30", 200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(Is(slow.Err, DeadlineExceeded())) << slow.Err.Message();
  EXPECT_EQ(slow.Stdout, "");
}

TEST(BoundedRunTest, TheCallersCancellationEndsTheRun) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto run = runShell("exec sleep 30", 10s, false, ctx);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(Is(run.Err, ContextCanceled())) << run.Err.Message();

  // An ended context starts nothing.
  testsupport::TempDir dir;
  // ctx was already cancelled during the first run. If the shell had started, touch would have
  // left a file behind.
  auto none = runShell("touch " + dir / "ran", 10s, false, ctx);
  EXPECT_TRUE(Is(none.Err, ContextCanceled()));
  EXPECT_FALSE(testsupport::Exists(dir / "ran"));
}

TEST(BoundedRunTest, OutputPastOneMiBIsRefused) {
  // Exactly the cap is fine, on either stream.
  auto atCap = runShell("head -c 1048576 /dev/zero >&2");
  ASSERT_FALSE(atCap.Err) << atCap.Err.Message();
  EXPECT_EQ(atCap.Stderr.size(), kMaxManagerOutput);

  // The cap is 1024 * 1024 = 1048576 bytes, so this is one byte over. The output is dropped
  // entirely, not cut to the cap.
  auto over = runShell("head -c 1048577 /dev/zero");
  EXPECT_EQ(over.Err.Message(), "manager output exceeds 1 MiB");
  EXPECT_EQ(over.Stdout, "");
  // A program that never stops writing is still bounded by its limit.
  auto flood = runShell("exec yes", 300ms);
  // Either the size cap or the 300ms limit may be hit first, so the test asks for an error without
  // naming which.
  EXPECT_TRUE(flood.Err);
  EXPECT_EQ(flood.Stdout, "");
}

TEST(BoundedRunTest, ADescendantHoldingTheOutputOpenIsNotWaitedFor) {
  // A manager stand-in that starts a daemon and returns at once.
  const auto start = std::chrono::steady_clock::now();
  // The background sleep inherits the shell's stdout and holds it open for 5s after sh exits.
  // Waiting for end of file would break the 3s bound.
  auto run = runShell("sleep 5 & echo started");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_FALSE(run.Err) << run.Err.Message();
  EXPECT_EQ(run.Stdout, "started\n");
}

TEST(BoundedRunTest, FindsProgramsLikeExecLookPath) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "tool", "#!/bin/sh\necho from tool \"$@\"\n", 0755);
  testsupport::WriteFile(dir / "plain", "not runnable", 0644);

  BoundedRunOptions options;
  options.Program = dir / "tool";
  options.Args = {"a b"};
  auto ran = BoundedRun(Context::Background(), options);
  ASSERT_FALSE(ran.Err) << ran.Err.Message();
  EXPECT_EQ(ran.Stdout, "from tool a b\n");

  options.Program = "veltra-no-such-program";
  EXPECT_EQ(BoundedRun(Context::Background(), options).Err.Message(),
            "exec: \"veltra-no-such-program\": executable file not found in $PATH");
  // The file exists but mode 0644 has no execute bit, so the error speaks of permission, not of a
  // missing file.
  auto plain = LookPath(dir / "plain");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().Message(), "exec: \"" + dir / "plain" + "\": permission denied");
  EXPECT_EQ(LookPath("sh").value().substr(0, 1), "/");
}

}  // namespace
}  // namespace veltra::loginservice
