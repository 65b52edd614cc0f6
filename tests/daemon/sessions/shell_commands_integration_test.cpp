// Shell commands against the test daemon: starting, reading and stopping one
// under a client-made identifier, reading its output page by page, and the
// checks that refuse a reply about another command or a malformed record.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/sessions/shell_commands.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/shell.hpp"

namespace veltra::daemon {
namespace {

// Seeds session s1 and offers two ways to get replies: the test daemon's own handler, or a body
// put in its place through replyWith. Malformed or foreign records need the second way, since the
// handler answers for the command it was asked about.
class ShellCommandTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
    // Requests made while attaching are dropped, so that the counts in the tests start from zero.
    daemon().ClearRequests();
  }

  // The next request for method and path is answered with body (status 200)
  // instead of reaching the daemon's handler.
  void replyWith(std::string method, std::string path, std::string body) {
    testdaemon::FaultRule rule;
    rule.kind = testdaemon::FaultKind::kBody;
    rule.method = std::move(method);
    rule.path = std::move(path);
    rule.status = 200;
    rule.body = std::move(body);
    // The rule is used up by one matching request, and later ones reach the handler again. If no
    // request matches, the rule stays in place until ClearFaults.
    rule.count = 1;
    daemon().AddFault(std::move(rule));
  }

  // Builds a record whose output "ab" agrees with its output_bytes of 2, so a case fails for the
  // member it changes and not for its size. The extra text is pasted right after
  // "truncated":false, so it must start with a comma; it carries exit_code and history_seq.
  // Nothing is escaped, so id and command must not hold quotes or backslashes.
  static std::string record(std::string_view status, std::string_view extra,
                            std::string_view id = "c1", std::string_view command = "ls") {
    return fmt::format(R"({{"shell_command":{{"command":"{}","delivery":"context","error":null,)"
                       R"("id":"{}","model_text_bytes":0,"output":"ab","output_bytes":2,)"
                       R"("status":"{}","truncated":false{}}}}})",
                       command, id, status, extra);
  }
};

// Two error types can name the offending field: ProtocolError for a refused reply and
// responseFieldError for a failed check outside one. An error of neither type gives "", which
// matches none of the names the tests expect.
std::string fieldOf(const Error& err) {
  if (const auto* p = As<ProtocolError>(err)) return p->Field;
  if (const auto* f = As<responseFieldError>(err)) return f->field;
  return "";
}

TEST_F(ShellCommandTest, ACommandRunsStopsAndIsReadBackUnderItsIdentifier) {
  auto chat = NewChatClient(conn, "s1");
  auto started = PutShellCommand(Context::Background(), *chat, "c1", "echo hi");
  ASSERT_TRUE(started.ok()) << started.error().Message();
  EXPECT_EQ(started->ID, "c1");
  EXPECT_EQ(started->Command, "echo hi");
  EXPECT_EQ(started->Status, "completed");
  EXPECT_EQ(started->ExitCode, 0);

  // The same start again finds the same command; the daemon holds one.
  auto again = PutShellCommand(Context::Background(), *chat, "c1", "echo hi");
  ASSERT_TRUE(again.ok()) << again.error().Message();
  // One stored command after two starts shows that the identifier makes the start repeatable; a
  // second entry would mean that the command was run twice.
  EXPECT_EQ(daemon().shellCommands().Count(), 1u);

  auto read = GetShellCommand(Context::Background(), *chat, "c1");
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(read->Output, "echo hi\n");

  // c1 completed within its start request. With this switch c2 stays in "running", which gives the
  // stop something to cancel.
  daemon().shellCommands().SetKeepRunning(true);
  auto running = PutShellCommand(Context::Background(), *chat, "c2", "sleep 9");
  ASSERT_TRUE(running.ok()) << running.error().Message();
  EXPECT_EQ(running->Status, "running");
  // A running command has no place in the history yet, so its null history_seq must come out as an
  // empty value.
  EXPECT_FALSE(running->HistorySeq);
  auto stopped = StopShellCommand(Context::Background(), *chat, "c2");
  ASSERT_TRUE(stopped.ok()) << stopped.error().Message();
  EXPECT_EQ(stopped->Status, "cancelled");
  EXPECT_EQ(daemon().RequestCount("POST", "/sessions/s1/shell-commands/c2/stop"), 1u);

  // c3 was never started, so the daemon itself answers 404, and the error is an APIError that
  // carries the status.
  auto missing = GetShellCommand(Context::Background(), *chat, "c3");
  ASSERT_FALSE(missing.ok());
  const auto* api = As<APIError>(missing.error());
  ASSERT_TRUE(api) << missing.error().Message();
  EXPECT_EQ(api->StatusCode, 404);
}

TEST_F(ShellCommandTest, AStartWhoseReplyWasLostIsFoundByReadingItBack) {
  // With drop_after the daemon carries out the PUT and then loses the reply, so the command exists
  // although the caller sees an error.
  Control(R"({"rules":[{"kind":"drop_after","method":"PUT",)"
          R"("path":"/sessions/s1/shell-commands/c1"}]})");
  auto started = PutShellCommand(Context::Background(), conn.get(), "s1", "c1", "make test");
  ASSERT_FALSE(started.ok());
  ASSERT_TRUE(As<UncertainOutcomeError>(started.error())) << started.error().Message();
  // The rule names PUT, so this GET under the same path is answered normally. The identifier was
  // chosen by the client, which is why it can look for the command without having seen a reply.
  auto read = GetShellCommand(Context::Background(), conn.get(), "s1", "c1");
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(read->Command, "make test");
  // The start was recovered by reading; the PUT itself went out once.
  EXPECT_EQ(daemon().RequestCount("PUT", "/sessions/s1/shell-commands/c1"), 1u);
}

TEST_F(ShellCommandTest, IdentifiersAreSentAsOneEscapedSegment) {
  // The rule's path is in escaped form, with the space as %20 and the question mark as %3F; a bare
  // question mark would begin the query and cut the identifier short. The record holds the plain
  // "a b?c", because the reply's identifier is compared with the one the caller passed.
  replyWith("PUT", "/sessions/s1/shell-commands/a%20b%3Fc",
            record("completed", R"(,"exit_code":0,"history_seq":3)", "a b?c"));
  auto started = PutShellCommand(Context::Background(), conn.get(), "s1", "a b?c", "ls");
  ASSERT_TRUE(started.ok()) << started.error().Message();
  EXPECT_EQ(daemon().RequestCount("PUT", "/sessions/s1/shell-commands/a%20b%3Fc"), 1u);

  // A "/" stays inside its segment: the daemon's router sees one segment
  // whose value holds it, and refuses that.
  auto slash = PutShellCommand(Context::Background(), conn.get(), "s1", "a/b", "ls");
  ASSERT_FALSE(slash.ok());
  const auto* api = As<APIError>(slash.error());
  ASSERT_TRUE(api) << slash.error().Message();
  EXPECT_EQ(api->StatusCode, 400);
  // Neither start created a command: the first was answered by the fault rule without reaching the
  // handler, and the second was refused with 400.
  EXPECT_EQ(daemon().shellCommands().Count(), 0u);
}

TEST_F(ShellCommandTest, OutputIsReadPageByPageUntilItsEnd) {
  auto chat = NewChatClient(conn, "s1");
  // Twenty bytes read with a limit of 8 give pages starting at 0, 8 and 16. The last holds 4 bytes
  // and has no next offset, which ends the loop after 3 pages.
  daemon().shellCommands().SetOutput("s1", "c1", "0123456789abcdefghij");
  ASSERT_TRUE(PutShellCommand(Context::Background(), *chat, "c1", "seq").ok());
  std::string all;
  std::optional<int64_t> offset = 0;
  int pages = 0;
  while (offset) {
    auto page = GetShellCommandOutput(Context::Background(), *chat, "c1", *offset, 8);
    ASSERT_TRUE(page.ok()) << page.error().Message();
    all += page->Text;
    offset = page->NextOffset;
    // Bounds the loop, so that a next offset that never becomes empty fails the test instead of
    // hanging it.
    ASSERT_LT(++pages, 10);
  }
  EXPECT_EQ(all, "0123456789abcdefghij");
  EXPECT_EQ(pages, 3);
}

TEST_F(ShellCommandTest, OutputPageBoundsAreCheckedBeforeSending) {
  struct Case {
    int64_t offset, limit;
    bool allowed;
  };
  // The values sit on both sides of the bounds. Limits of 4 and 65536 pass while 3 and 65537 do
  // not, and offsets of 0 and 16777216 (16 MiB) pass while -1 and 16777217 do not.
  const Case cases[] = {
      {0, 3, false}, {0, 65537, false}, {16777217, 4, false}, {-1, 4, false},
      {0, 4, true},  {0, 65536, true},  {16777216, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("offset {} limit {}", c.offset, c.limit));
    daemon().ClearRequests();
    const std::string path = "/sessions/s1/shell-commands/c1/output";
    // An empty text with a null next offset is a valid last page at any of the allowed offsets, so
    // the accepted cases need no stored output.
    replyWith("GET", path, R"({"next_offset":null,"text":""})");
    auto page =
        GetShellCommandOutput(Context::Background(), conn.get(), "s1", "c1", c.offset, c.limit);
    EXPECT_EQ(daemon().RequestCount("GET", path), c.allowed ? 1u : 0u);
    if (c.allowed) {
      EXPECT_TRUE(page.ok()) << page.error().Message();
      continue;
    }
    ASSERT_FALSE(page.ok());
    // The arguments are refused before a request exists, so the error must not look like a bad
    // reply. The field name then comes from the second branch of fieldOf.
    EXPECT_FALSE(As<ProtocolError>(page.error()));
    EXPECT_EQ(fieldOf(page.error()), "shell output page");
    // A refused case sent nothing and left its one-use rule waiting. Without this the rules would
    // pile up from one case to the next. An accepted case has used its rule up.
    daemon().ClearFaults();
  }
}

TEST_F(ShellCommandTest, OutputPagesMustFollowTheirOffset) {
  struct Case {
    std::string name;
    std::string body;
    int64_t limit;
    bool ok;
  };
  // Each read starts at offset 100 and the text has 10 bytes, so 110 is the one next offset that
  // leaves neither gap nor overlap; 111 would skip a byte. With a limit of 8 the same text is 2
  // bytes too long. A null next offset is a valid end, but a missing member is not read as null.
  const Case cases[] = {
      {"ten bytes from 100 with the next offset at 110",
       R"({"next_offset":110,"text":"0123456789"})", 16, true},
      {"a next offset one byte on", R"({"next_offset":111,"text":"0123456789"})", 16, false},
      {"a null next offset ends the output", R"({"next_offset":null,"text":"0123456789"})", 16,
       true},
      {"a text longer than the limit", R"({"next_offset":null,"text":"0123456789"})", 8, false},
      {"no next offset at all", R"({"text":"0123456789"})", 16, false},
  };
  const std::string path = "/sessions/s1/shell-commands/c1/output";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replyWith("GET", path, c.body);
    auto page = GetShellCommandOutput(Context::Background(), conn.get(), "s1", "c1", 100, c.limit);
    if (c.ok) {
      ASSERT_TRUE(page.ok()) << page.error().Message();
      EXPECT_EQ(page->Text, "0123456789");
      continue;
    }
    ASSERT_FALSE(page.ok());
    const auto* p = As<ProtocolError>(page.error());
    ASSERT_TRUE(p) << page.error().Message();
    EXPECT_EQ(p->Operation, "read shell output");
    EXPECT_EQ(p->Code, CodeInvalidResponse);
    // For the missing member the test pins the operation and the code, and leaves the field name
    // open.
    if (c.name != "no next offset at all") {
      EXPECT_EQ(p->Field, "shell output page");
    }
  }
}

TEST_F(ShellCommandTest, RepliesAboutAnotherCommandOrBreakingTheRulesAreRefused) {
  struct Case {
    std::string name;
    std::string body;
    std::string field;  // empty: accepted
  };
  // The request stays at c1 and "ls" throughout, so the replies alone decide the result. History
  // position 0 is refused while null is accepted for a completed command: a position counts from
  // 1, and null means there is none. The last two bodies are written out because record fixes the
  // output and its byte count: "abc" is 3 bytes against a stated 2, and 16777217 is one byte above
  // 16 MiB.
  const Case cases[] = {
      {"a running command with an exit code",
       record("running", R"(,"exit_code":0,"history_seq":null)"), "shell command status"},
      {"a completed command at history position 0",
       record("completed", R"(,"exit_code":0,"history_seq":0)"), "shell command history sequence"},
      {"a completed command without a history position",
       record("completed", R"(,"exit_code":0,"history_seq":null)"), ""},
      {"an unknown status", record("paused", R"(,"exit_code":null,"history_seq":null)"),
       "shell command status"},
      {"a start answered for another command line",
       record("completed", R"(,"exit_code":0,"history_seq":3)", "c1", "pwd"),
       "shell command identity"},
      {"a start answered for another identifier",
       record("completed", R"(,"exit_code":0,"history_seq":3)", "c9"), "shell command identity"},
      {"more output than its byte count",
       R"({"shell_command":{"command":"ls","delivery":"context","error":null,"exit_code":0,)"
       R"("history_seq":3,"id":"c1","model_text_bytes":0,"output":"abc","output_bytes":2,)"
       R"("status":"completed","truncated":false}})",
       "shell command"},
      {"a byte count above 16 MiB",
       R"({"shell_command":{"command":"ls","delivery":"context","error":null,"exit_code":0,)"
       R"("history_seq":3,"id":"c1","model_text_bytes":0,"output":"ab","output_bytes":16777217,)"
       R"("status":"completed","truncated":false}})",
       "shell command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replyWith("PUT", "/sessions/s1/shell-commands/c1", c.body);
    auto started = PutShellCommand(Context::Background(), conn.get(), "s1", "c1", "ls");
    if (c.field.empty()) {
      EXPECT_TRUE(started.ok()) << started.error().Message();
      continue;
    }
    ASSERT_FALSE(started.ok());
    // A write whose reply cannot be trusted may have happened.
    const auto* uncertain = As<UncertainOutcomeError>(started.error());
    ASSERT_TRUE(uncertain) << started.error().Message();
    EXPECT_EQ(uncertain->Operation, "run shell command");
    // Both lookups succeed on the same error: the uncertain outcome tells the caller that the
    // command may have run, and the protocol error within reach of it tells which check failed.
    const auto* p = As<ProtocolError>(started.error());
    ASSERT_TRUE(p) << started.error().Message();
    EXPECT_EQ(p->Code, CodeInvalidResponse);
    EXPECT_EQ(p->Field, c.field);
  }
  // A read of another command is refused too, and is no uncertain outcome.
  replyWith("GET", "/sessions/s1/shell-commands/c1",
            record("completed", R"(,"exit_code":0,"history_seq":3)", "c2"));
  // GetShellCommand is given no command line, so the identity check rests on the identifier, here
  // c2 against c1. A read changes nothing, so there is no outcome to be unsure of and the plain
  // error is enough.
  auto read = GetShellCommand(Context::Background(), conn.get(), "s1", "c1");
  ASSERT_FALSE(read.ok());
  EXPECT_FALSE(As<UncertainOutcomeError>(read.error()));
  EXPECT_EQ(fieldOf(read.error()), "shell command identity");
}

}  // namespace
}  // namespace veltra::daemon
