// Outside text on a real (pseudo-)terminal and into a pipe: sanitised where
// it could drive the terminal, byte for byte where a program reads it.
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "cli/output.hpp"
#include "platform/sys/fd.hpp"
#include "support/pseudo_terminal.hpp"

namespace veltra::cli {
namespace {

// A reply that would retitle the window, clear the screen, ring the bell and
// overwrite its own first line if printed raw.
const std::string kHostile =
    "\x1b]0;owned\x07\x1b[2J\x1b[31mred\x1b[0m\a done\rgone \xc2\x9b"
    "6n tab\there\nline two\n";
const std::string kSanitised = "red donegone  tab\there\nline two\n";

TEST(OutputPtyTest, TerminalOutputIsSanitised) {
  testsupport::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  // No output processing, so that what arrives is what was written.
  termios mode{};
  ASSERT_EQ(::tcgetattr(pty.Terminal(), &mode), 0);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ASSERT_EQ(::tcsetattr(pty.Terminal(), TCSANOW, &mode), 0);

  sys::FdWriter out(pty.Terminal(), "/dev/pts");
  terminal::Service term;
  term.Out = &out;
  ASSERT_TRUE(outputIsTerminal(&term));
  ASSERT_FALSE(writeOutsideText(out, kHostile, outputIsTerminal(&term)));
  ASSERT_FALSE(sys::WriteString(out, "<end>"));
  ASSERT_TRUE(pty.WaitForOutput("<end>"));
  EXPECT_EQ(pty.Output(), kSanitised + "<end>");
}

TEST(OutputPtyTest, PipedOutputIsByteExact) {
  auto pipe = sys::MakePipe();
  ASSERT_TRUE(pipe.ok());
  sys::FdWriter out(pipe->write.get(), "pipe");
  terminal::Service term;
  term.Out = &out;
  EXPECT_FALSE(outputIsTerminal(&term));
  ASSERT_FALSE(writeOutsideText(out, kHostile, outputIsTerminal(&term)));
  pipe->write.reset();
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(pipe->read.get(), buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  EXPECT_EQ(got, kHostile);
}

TEST(OutputPtyTest, OnlyAnOperatingSystemTerminalCounts) {
  EXPECT_FALSE(outputIsTerminal(nullptr));
  terminal::Service none;
  EXPECT_FALSE(outputIsTerminal(&none));
  sys::StringWriter buffer;
  terminal::Service inMemory;
  inMemory.Out = &buffer;
  EXPECT_FALSE(outputIsTerminal(&inMemory));
  // A terminal on standard input alone does not make the output one.
  testsupport::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  sys::FdReader in(pty.Terminal(), "/dev/pts");
  auto pipe = sys::MakePipe();
  ASSERT_TRUE(pipe.ok());
  sys::FdWriter out(pipe->write.get(), "pipe");
  terminal::Service split;
  split.In = &in;
  split.Out = &out;
  EXPECT_FALSE(outputIsTerminal(&split));
}

}  // namespace
}  // namespace veltra::cli
