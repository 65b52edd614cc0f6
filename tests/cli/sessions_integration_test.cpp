// The sessions group against the in-process test daemon: the table and the
// JSON forms as a user or a script sees them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>

#include "app/service.hpp"
#include "cli/executor.hpp"
#include "cli/sessions.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/settings_groups.hpp"
#include "platform/sys/stream.hpp"
#include "protocol/patches.hpp"
#include "support/env_guard.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/history.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::cli {
namespace {

// A wire history entry of kind with one text part (text already escaped for
// JSON); members holds further members with a leading comma.
std::string entry(std::string_view id, int64_t position, std::string_view kind,
                  std::string_view text, std::string_view members = R"(,"tool":null)") {
  // Doubled braces come out as single ones, and the arguments fill the gaps in the order text, id,
  // kind, position, members. Nothing is escaped on the way: text lands between JSON quotes as it
  // is, and members goes straight in before the last closing brace, which is why it has to bring
  // its own comma.
  return fmt::format(R"({{"checkpoint_id":null,"content":[{{"kind":"text","text":"{}"}}],)"
                     R"("content_complete":true,"created_at":"2024-05-01T12:00:00Z","id":"{}",)"
                     R"("input_id":null,"kind":"{}","phase":null,"position":{},)"
                     R"("turn_id":"run-1"{}}})",
                     text, id, kind, position, members);
}

// Each run builds a new command tree over the one service, whose connection is the conn of the
// base fixture. What seed stores in the daemon is therefore what the next run reads, and several
// runs in one test see the same sessions.
class SessionsCommandIntegrationTest : public testsupport::AttachedDaemonTest {
 protected:
  // A fatal failure in the base SetUp leaves only that function. The wrapper turns it into a
  // return from here as well, so nothing below runs on a half-built fixture.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    env_.Unset("VELTRA_CLI_DISPLAY_NAME");
    service_.Connect = [this](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
      return conn;
    };
    // With the same function in both members, a command reaches the test daemon whichever of the
    // two it calls.
    service_.Existing = service_.Connect;
  }

  // The name is pasted into the JSON unescaped, so it must hold no quote, backslash or control
  // character; "first <&>" is fine. A failed assertion in here ends seed alone, and the calling
  // test goes on.
  void seed(const std::string& id, std::string_view name, bool archived = false) {
    ASSERT_FALSE(daemon().sessions().Seed(
        id, std::string(R"({"kind":"new","workspace":"/w","name":")") + std::string(name) + "\"}"));
    // Archiving is a patch on a session that is already there, so it has to follow the seeding.
    if (archived) {
      auto done = daemon::PatchSessionUI(Context::Background(), conn.get(), id,
                                         protocol::UIPreferencesPatch{.Archived = true});
      ASSERT_TRUE(done.ok()) << done.error().Message();
    }
  }

  // Runs veltra with args; the error's text, empty on success.
  std::string run(std::vector<std::string> args, terminal::Service* term = nullptr,
                  sys::Writer* out = nullptr) {
    Dependencies deps;
    deps.Application = &service_;
    deps.Terminal = term;
    // The dependencies arrive as separate arguments and are put back together by position, so
    // their order in the braces must match the member order of Dependencies.
    RootConstructor ctor = [](localdaemon::DaemonLifecycle* l, app::Service* a,
                              storage::Service* st, terminal::Service* t, std::string ws,
                              std::string root) {
      auto veltra = std::make_unique<cmdline::Command>();
      veltra->Use = "veltra";
      veltra->Args = cmdline::NoArgs;
      veltra->AddCommand(newSessions(Dependencies{l, a, st, t, std::move(ws), std::move(root)}));
      return veltra;
    };
    // A fresh writer for each run keeps the output of earlier runs out of the comparison. When the
    // caller passes its own writer, this one stays empty.
    out_ = std::make_unique<sys::StringWriter>();
    return ExecuteComponent(Context::Background(), ctor, std::move(args), deps,
                            {&in_, out != nullptr ? out : out_.get(), &err_})
        .Message();
  }

  testsupport::EnvGuard env_;
  app::Service service_;
  sys::StringReader in_{""};
  std::unique_ptr<sys::StringWriter> out_;
  sys::StringWriter err_;
  // Call this after run only: out_ is null until the first run has created the writer.
  std::string out() const { return out_->str(); }
};

TEST_F(SessionsCommandIntegrationTest, WithoutSessionsTheTableAndTheListSayNone) {
  EXPECT_EQ(run({"sessions"}), "");
  EXPECT_EQ(out(), "no sessions\n");
  EXPECT_EQ(run({"sessions", "--json"}), "");
  EXPECT_EQ(out(), "[]\n");

  // From here on the daemon does hold a session, but an archived one, and both forms must still
  // answer as they did for no session at all.
  seed("0190a1b2c3d4", "gone", true);
  EXPECT_EQ(run({"sessions"}), "");
  EXPECT_EQ(out(), "no sessions\n");
  EXPECT_EQ(run({"sessions", "--json"}), "");
  EXPECT_EQ(out(), "[]\n");
}

TEST_F(SessionsCommandIntegrationTest, TheTableListsRootSessionsWithPrefixesArchivedOnesCount) {
  seed("0190a1b2c3d4", "first");
  seed("0190a1b2c3ff", "hidden", true);
  EXPECT_EQ(run({"sessions"}), "");
  // The two identifiers share the ten characters 0190a1b2c3, so the visible one needs eleven to be
  // unique, even though the session it is told apart from has no row.
  EXPECT_EQ(out(),
            "ID           TITLE  WORKSPACE  LAST ASSISTANT\n"
            "0190a1b2c3d  first  /w         time unknown\n");
}

TEST_F(SessionsCommandIntegrationTest, JsonLeavesOutArchivedSessionsAndKeepsTheKeyOrder) {
  seed("0190a1b2c3d4", "first <&>");
  seed("0190a1b2c3ff", "hidden", true);
  EXPECT_EQ(run({"sessions", "--json"}), "");
  const std::string text = out();
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"0190a1b2c3d4\",\n")) << text;
  EXPECT_TRUE(text.ends_with("\n  }\n]\n")) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("\"name\": \"first \\u003c\\u0026\\u003e\""), std::string::npos);
  // Empty optional members are left out, absent times are null.
  EXPECT_EQ(text.find("assistant_name"), std::string::npos);
  EXPECT_EQ(text.find("cyber_access"), std::string::npos);
  EXPECT_NE(text.find("\"activity_at\": null"), std::string::npos);
  EXPECT_NE(text.find("\"parent_id\": null"), std::string::npos);
  // Each search starts where the previous key was found, so a key that stands only further up
  // counts as missing. After a miss the position stays put and the remaining keys are still
  // checked.
  size_t at = 0;
  for (std::string_view key :
       {"\"id\"", "\"name\"", "\"activity_at\"", "\"workspace\"", "\"model\"", "\"effort\"",
        "\"fast\"", "\"provider_profile\"", "\"family_revision\"", "\"parent_id\"", "\"root_id\"",
        "\"depth\"", "\"closed\"", "\"Pinned\"", "\"Archived\"", "\"Opens\"", "\"Status\""}) {
    size_t next = text.find(key, at);
    EXPECT_NE(next, std::string::npos) << key << " missing or out of order";
    if (next != std::string::npos) at = next;
  }
}

TEST_F(SessionsCommandIntegrationTest, ReadResolvesAPrefixAndFailsOnAmbiguousOrUnknownOnes) {
  // These identifiers part after six characters: 0190a1b2 fits the first alone, while 0190a1 fits
  // both.
  seed("0190a1b2c3d4", "first");
  seed("0190a1c3ffff", "second");
  EXPECT_EQ(run({"sessions", "read", "0190a1b2"}), "");
  // A session without history prints nothing in the text form, not even a line feed; the JSON form
  // shows the same state as an empty events list.
  EXPECT_EQ(out(), "");
  EXPECT_EQ(run({"sessions", "read", "0190a1b2", "--json"}), "");
  EXPECT_EQ(out(),
            "{\n  \"session\": \"0190a1b2c3d4\",\n  \"events\": [],\n  \"running\": false\n}\n");
  EXPECT_EQ(run({"sessions", "read", "0190a1"}),
            "more than one session ID starts with \"0190a1\"; use a longer ID or run veltra "
            "sessions to find it");
  // The turn count 2 is valid, so the failure comes from looking up zzz.
  EXPECT_EQ(run({"sessions", "read", "zzz", "2"}),
            "no session matches \"zzz\"; run veltra sessions to see the available sessions");
  EXPECT_EQ(out(), "");
}

// The history of one finished turn with a reply that tries to drive the
// terminal.
class SessionReadIntegrationTest : public SessionsCommandIntegrationTest {
 protected:
  void SetUp() override {
    SessionsCommandIntegrationTest::SetUp();
    seed(kSession, "chat");
    Error err = daemon().Histories().SetEntries(
        kSession, {entry("e1", 1, "user", "hello"), entry("e2", 2, "thinking", "pondering"),
                   entry("e3", 3, "tool_call", "reading",
                         R"(,"tool":{"name":"read","status":"ok",)"
                         R"("tool_call_id":"c1","progress_call_id":null})"),
                   entry("e4", 4, "tool_result", "done",
                         R"(,"tool":{"name":"read","status":"ok",)"
                         R"("tool_call_id":"c1","progress_call_id":null})"),
                   entry("e5", 5, "assistant", R"(hi \u001b]0;pwned\u0007there\u001b[31m!\nbye)"),
                   entry("e6", 6, "note", "saved")});
    ASSERT_FALSE(err) << err.Message();
  }
  static constexpr const char* kSession = "0190a1b2c3d4";
};

TEST_F(SessionReadIntegrationTest, PipedTranscriptsAreByteExact) {
  EXPECT_EQ(run({"sessions", "read", "0190a1b2"}), "");
  // The tool call and its result give one line, and the thinking entry gives none. A \x escape in
  // C++ takes in every hex digit after it; here ], t and [ end it in time, which matters when this
  // text is edited.
  EXPECT_EQ(out(),
            "[user] hello\n"
            "[tool] read\n"
            "[assistant] hi \x1b]0;pwned\x07there\x1b[31m!\nbye\n"
            "[note] saved\n");
  // A terminal service whose output is no terminal changes nothing.
  sys::StringWriter termOut;
  terminal::Service term;
  term.Out = &termOut;
  // The command still prints to out_, as no writer is passed here; termOut is known to the
  // terminal service only.
  EXPECT_EQ(run({"sessions", "read", "0190a1b2"}, &term), "");
  EXPECT_EQ(out(),
            "[user] hello\n"
            "[tool] read\n"
            "[assistant] hi \x1b]0;pwned\x07there\x1b[31m!\nbye\n"
            "[note] saved\n");

  EXPECT_EQ(run({"sessions", "read", "0190a1b2", "--json"}), "");
  const std::string text = out();
  EXPECT_TRUE(text.starts_with("{\n  \"session\": \"0190a1b2c3d4\",\n  \"events\": [\n    {"))
      << text;
  // In JSON the control characters survive as escapes, so the raw string looks for a literal
  // backslash.
  EXPECT_NE(text.find(R"(\u001b]0;pwned\u0007there)"), std::string::npos);
  EXPECT_NE(text.find(R"("Type": "thinking")"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n    }\n  ],\n  \"running\": false\n}\n")) << text;
}

TEST_F(SessionReadIntegrationTest, ATerminalGetsTheTranscriptWithoutControls) {
  testsupport::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  sys::FdWriter ptyOut(pty.Terminal(), "/dev/pts");
  terminal::Service term;
  term.Out = &ptyOut;
  // The pseudo terminal is both the terminal service's output and the writer the command prints
  // to.
  EXPECT_EQ(run({"sessions", "read", "0190a1b2"}, &term, &ptyOut), "");
  // The terminal turns each line feed into a carriage return and a line
  // feed.
  const std::string want =
      "[user] hello\r\n"
      "[tool] read\r\n"
      "[assistant] hi there!\r\nbye\r\n"
      "[note] saved\r\n";
  // The bytes pass through the pseudo terminal before they can be read back, so the test waits for
  // the last line; comparing at once could see only part of the transcript.
  EXPECT_TRUE(pty.WaitForOutput("[note] saved\r\n"));
  // The title sequence is gone together with its text "pwned", and so is the colour code, while
  // the line feed inside the reply stays.
  EXPECT_EQ(pty.Output(), want);
}

}  // namespace
}  // namespace veltra::cli
