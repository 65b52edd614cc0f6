// Reading a yes, telling a terminal from anything else, the build rule, and
// the confirmations when there is no terminal or the input is scripted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sys/fd.hpp"
#include "support/pseudo_terminal.hpp"
#include "terminal/detail/escapes.hpp"
#include "terminal/service.hpp"

namespace veltra::terminal {
namespace {

TEST(ConfirmedTest, OnlyYAndYesAfterEscapesWhiteSpaceAndCase) {
  struct Case {
    std::string text;
    bool yes;
  };
  const std::vector<Case> cases = {
      {"Y", true},
      {" yes ", true},
      {"YES\n", true},
      {"y\r\n", true},
      {"\x1b[31my\x1b[0m", true},         // colour around the answer
      {"\x1b]0;title\x07yes", true},      // a window title (OSC, BEL)
      {"\x1b]8;;http://x\x1b\\y", true},  // OSC ended by ESC backslash
      {"\x1b(By", true},                  // a character-set switch
      {"\xc2\x9b"
       "1my",
       true},                             // CSI in its C1 form
      {"\xc2\xa0yes\xe3\x80\x80", true},  // Unicode spaces are trimmed
      {"ye", false},
      {"n", false},
      {"yes please", false},
      {"y y", false},
      {"", false},
      {"\n", false},
      {"\x1b[31m", false},    // nothing but an escape sequence
      {"\x1b]0;yes", false},  // an unfinished OSC swallows the rest
      {"y\x01", false},       // other control characters stay
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Confirmed(c.text), c.yes) << testing::PrintToString(c.text);
  }
}

TEST(StripEscapesTest, KeepsTextAroundSequences) {
  EXPECT_EQ(detail::stripEscapes("a\x1b[1;31mb\x1b[0mc"), "abc");
  EXPECT_EQ(detail::stripEscapes("a\x1bPq#0\x1b\\b"), "ab");  // DCS
  EXPECT_EQ(detail::stripEscapes("a\x1b"
                                 "7b\x1b"
                                 "8c"),
            "abc");                                 // save and restore cursor
  EXPECT_EQ(detail::stripEscapes("grün"), "grün");  // UTF-8 text is not a C1 control
  EXPECT_EQ(detail::stripEscapes("ab\x1b"), "ab");  // an escape at the very end
}

TEST(DifferentBuildTest, DigestsDecideWhenBothAreKnownElseBuildNames) {
  struct Case {
    std::string build, digest, expected_build, expected_digest;
    bool differ;
  };
  const std::vector<Case> cases = {
      {"1.0", "aa", "1.0", "aa", false},
      {"1.0", "aa", "1.0", "bb", true},   // same name, other digest
      {"1.0", "aa", "2.0", "aa", false},  // the digest wins over the name
      {"1.0", "", "1.0", "bb", false},    // one digest missing: names decide
      {"1.0", "aa", "2.0", "", true},
      {"", "", "", "", true},  // nothing known about either counts as different
      {"1.0", "", "", "", true},
      {"", "", "1.0", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DifferentBuild(c.build, c.digest, c.expected_build, c.expected_digest), c.differ)
        << c.build << "/" << c.digest << " vs " << c.expected_build << "/" << c.expected_digest;
  }
}

TEST(IsTTYTest, BothMustBeTerminals) {
  testsupport::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  auto pipe = sys::MakePipe();
  ASSERT_TRUE(pipe.ok());
  sys::FdReader term_in(pty.Terminal(), "pty");
  sys::FdWriter term_out(pty.Terminal(), "pty");
  sys::FdReader pipe_in(pipe->read.get(), "pipe");
  sys::FdWriter pipe_out(pipe->write.get(), "pipe");
  sys::StringReader buf_in("");
  sys::StringWriter buf_out;

  EXPECT_TRUE(IsTTY(&term_in, &term_out));
  EXPECT_FALSE(IsTTY(&term_in, &pipe_out));  // output redirected
  EXPECT_FALSE(IsTTY(&pipe_in, &term_out));
  EXPECT_FALSE(IsTTY(&buf_in, &term_out));  // a buffer has no descriptor
  EXPECT_FALSE(IsTTY(&term_in, &buf_out));
  EXPECT_FALSE(IsTTY(nullptr, &term_out));
  sys::FdReader closed(-1, "closed");
  EXPECT_FALSE(IsTTY(&closed, &term_out));
}

// A service over in-memory streams; Capable as the test says.
struct ScriptedService {
  explicit ScriptedService(std::string input, bool capable) : in(std::move(input)) {
    service.In = &in;
    service.Out = &out;
    service.Err = &err;
    service.Capable = capable;
  }
  sys::StringReader in;
  sys::StringWriter out;
  sys::StringWriter err;
  Service service;
};

TEST(ConfirmCleanupTest, WithoutTerminalWritesNothingAndNamesTheFlag) {
  ScriptedService s("yes\n", false);
  for (bool permanent : {true, false}) {
    auto r = s.service.ConfirmCleanup(permanent);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(),
              "no files have been removed; run cleanup in a terminal to confirm, or add --yes to "
              "approve the changes shown above");
  }
  EXPECT_EQ(s.out.str(), "");
  EXPECT_EQ(s.err.str(), "");
}

TEST(ConfirmCleanupTest, PromptsAndReadsOneLine) {
  struct Case {
    bool permanent;
    std::string input;
    bool yes;
  };
  const std::vector<Case> cases = {
      {true, "y\n", true},
      {false, "YES\n", true},
      {false, "yes", true},         // the end of the input ends the line
      {false, "", false},           // nothing at all
      {false, "no\nyes\n", false},  // only the first line counts
      {true, "yes please\n", false},
      {false, std::string(5000, ' ') + "y\n", true},  // a line longer than the buffer
  };
  for (const auto& c : cases) {
    ScriptedService s(c.input, true);
    auto r = s.service.ConfirmCleanup(c.permanent);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(*r, c.yes) << testing::PrintToString(c.input);
    EXPECT_EQ(s.out.str(), c.permanent ? "Permanently delete the sessions listed above? [y/N] "
                                       : "Apply the cleanup shown above? [y/N] ");
  }
}

class FailingReader final : public sys::Reader {
 public:
  Result<size_t> Read(std::span<char>) override { return New("read /dev/stdin: i/o error"); }
};

class FailingWriter final : public sys::Writer {
 public:
  Result<size_t> Write(std::string_view) override {
    ++writes;
    return New("write /dev/stdout: broken pipe");
  }
  int writes = 0;
};

TEST(ConfirmCleanupTest, ReadAndWriteErrorsAreReturned) {
  FailingReader bad_in;
  sys::StringReader good_in("y\n");
  sys::StringWriter good_out;
  FailingWriter bad_out;

  Service reading{&bad_in, &good_out, &good_out, {}, "", true};
  auto r = reading.ConfirmCleanup(false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "read /dev/stdin: i/o error");

  Service writing{&good_in, &bad_out, &good_out, {}, "", true};
  r = writing.ConfirmCleanup(true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "write /dev/stdout: broken pipe");
}

RunningDaemon runningDaemon(std::string build, std::string digest) {
  RunningDaemon s;
  s.Pid = 4242;
  s.Build = std::move(build);
  s.Digest = std::move(digest);
  return s;
}

TEST(ConfirmRestartTest, WithoutTerminalNoRestartAndNothingWritten) {
  ScriptedService s("y\r", false);
  auto r = s.service.ConfirmRestart(Context::Background(), "2.0", "bb", runningDaemon("1.0", "aa"));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_FALSE(*r);
  EXPECT_EQ(s.out.str(), "");
  EXPECT_EQ(s.err.str(), "");
}

TEST(ConfirmRestartTest, EndedContextComesFirst) {
  for (bool capable : {true, false}) {
    ScriptedService s("y\r", capable);
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();
    auto r = s.service.ConfirmRestart(ctx, "", "", runningDaemon("", ""));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), ContextCanceled()));
    EXPECT_EQ(s.out.str(), "");
  }
}

// Scripted input bytes stand in for the keys at a terminal; this is how a
// caller's tests drive the prompt without a pseudo-terminal.
TEST(ConfirmRestartTest, ScriptedKeys) {
  struct Case {
    std::string keys;
    bool restart;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"y\r", true, ""},
      {"Yes\r", true, ""},
      {"y\x7fn\r", false, ""},                    // y, backspace, n, Enter
      {"\x1b[200~yes\r\n\x1b[201~\r", true, ""},  // a pasted line, then Enter
      {"\r", false, ""},
      {"y", false, ""},                      // the input ends before Enter: no answer is no
      {"y\x03", false, "context canceled"},  // Ctrl+C
      {"y\x04", false, "context canceled"},  // Ctrl+D
  };
  for (const auto& c : cases) {
    ScriptedService s(c.keys, true);
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto r = s.service.ConfirmRestart(ctx, "2.0", "bb", runningDaemon("1.0", "aa"));
    // The prompt's watch on the context is gone once it has ended.
    EXPECT_EQ(veltra::detail::PendingCallbackCount(ctx), 0u) << testing::PrintToString(c.keys);
    cancel();
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << testing::PrintToString(c.keys) << ": " << r.error().Message();
      EXPECT_EQ(*r, c.restart) << testing::PrintToString(c.keys);
    } else {
      ASSERT_FALSE(r.ok()) << testing::PrintToString(c.keys);
      EXPECT_EQ(r.error().Message(), c.error);
      EXPECT_TRUE(Is(r.error(), ContextCanceled()));
    }
    const std::string out = s.out.str();
    EXPECT_EQ(out.rfind("Veltra is already running (PID 4242).\n"
                        "The running daemon comes from a different build.\n"
                        "Restarting interrupts active work in all sessions. Keep it running "
                        "unless you want to restart.\n",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("\r\x1b[2KRestart Veltra? [y/N] "), std::string::npos) << out;
    // In-memory output is no terminal: no bracketed-paste switch is sent.
    EXPECT_EQ(out.find("\x1b[?2004"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
  }
}

TEST(ConfirmRestartTest, AFailingInputIsThePromptsError) {
  FailingReader in;
  sys::StringWriter out;
  Service s{&in, &out, &out, {}, "", true};
  auto r = s.ConfirmRestart(Context::Background(), "", "", runningDaemon("", ""));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "read /dev/stdin: i/o error");
}

TEST(ConfirmRestartTest, WriteErrorsEndThePromptBeforeItRuns) {
  sys::StringReader in("y\r");
  FailingWriter out;
  Service s{&in, &out, &out, {}, "", true};
  auto r = s.ConfirmRestart(Context::Background(), "", "", runningDaemon("", ""));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "write /dev/stdout: broken pipe");
  EXPECT_EQ(out.writes, 1);
}

}  // namespace
}  // namespace veltra::terminal
