/*
 * Drives a renderer through its setters and reads its state back through a probe, without drawing
 * a frame. Setting checks take the capability and flag masks before and after a call, so a change
 * in a neighbouring bit fails too. Output checks look at the renderer's buffer, where bytes
 * collect until a flush. Further tests compare escape sequences byte for byte with their expected
 * texts and with the computed lengths. The descriptor writer and the terminal opener run against
 * real pipes, a pseudo-terminal and forked children.
 */
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "cellvane/detail/sequences.hpp"
#include "cellvane/renderer.hpp"
#include "platform/sys/sys_error.hpp"
#include "support/renderer_probe.hpp"

namespace veltra::cellvane {
namespace {

TEST(RendererStateTest, CapabilitiesOfTerminalNames) {
  struct capCase {
    const char* term;
    uint64_t want;
  };
  // The expected values are whole masks, so adding or renumbering a capability bit changes them.
  // The name is matched by its pieces between dashes: 1015 and 981 differ by 34, the bits 2 and 32
  // that a known second piece adds to plain "xterm".
  const capCase cases[] = {
      {"xterm-256color", 981},
      {"xterm", 981},
      {"xterm-kitty", 1015},
      {"xterm-ghostty", 1015},
      {"xterm-rio", 1015},
      {"xterm-kitty-direct", 1015},  // only the second piece counts
      {"xterm-direct-kitty", 981},
      {"screen.xterm-256color", 0},  // no "-" before "xterm": the first piece is unknown
      {"screen", 983},
      {"screen-256color", 983},
      {"linux", 199},
      {"linux-16color", 199},
      {"alacritty", 1015},
      {"st-256color", 1015},
      {"rio", 1015},
      {"foot-extra", 1015},
      {"tmux-256color", 1015},
      {"kitty", 1015},
      {"contour", 1015},
      {"ghostty", 1015},
      {"wezterm", 1015},
      {"vt100", 0},
      {"Xterm", 0},
      {"", 0},
      {"-xterm", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xtermCaps(c.term).bits, c.want) << c.term;
    // A terminal's name never grants these two in the table; they are switched on by SetTabStops
    // and SetBackspace.
    EXPECT_FALSE(xtermCaps(c.term).Contains(CapHardTabs | CapBackspace)) << c.term;
  }
}

TEST(RendererStateTest, ConstructionReadsTheEnvironment) {
  RecordingWriter w;
  // TERM appears twice, and the later entry has to win: the mask is 1015 for xterm-kitty.
  const Environ env{"TERM=dumb", "HOME=/x", "TERM=xterm-kitty"};
  TerminalRenderer r(w, env);
  rendererProbe p(r);
  EXPECT_EQ(p.Term(), "xterm-kitty");
  EXPECT_EQ(r.Capabilities().bits, 1015u);
  EXPECT_EQ(r.Profile(), DetectColorProfile(-1, env));
  // (-1, -1) lies outside the grid and so cannot be confused with a cell the cursor really
  // occupies.
  EXPECT_EQ(r.Position(), (Position{-1, -1}));
  EXPECT_EQ(p.SavedPos(), (Position{-1, -1}));
  EXPECT_TRUE(CellEqual(p.Pen(), &BlankCell()));
  EXPECT_TRUE(CellEqual(p.SavedPen(), &BlankCell()));
  EXPECT_TRUE(r.Flags().Empty());
  EXPECT_EQ(p.Method(), WcWidth);
  EXPECT_FALSE(p.Tabs().has_value());
  EXPECT_FALSE(p.Curbuf().has_value());
  EXPECT_FALSE(p.Clear());
  EXPECT_EQ(r.Buffered(), 0u);

  // No TERM at all: no capabilities.
  TerminalRenderer bare(w, Environ{"TERMINAL=xterm"});
  EXPECT_EQ(rendererProbe(bare).Term(), "");
  EXPECT_TRUE(bare.Capabilities().Empty());
}

TEST(RendererStateTest, SettingsChangeOnlyTheirOwnBit) {
  RecordingWriter w;
  TerminalRenderer r(w, Environ{"TERM=xterm-256color"});
  struct settingCase {
    const char* name;
    // A pointer to the setter lets one loop body run the same on, off, on sequence for flags and
    // capabilities.
    void (TerminalRenderer::*set)(bool);
    uint64_t bit;
    bool isCap;
  };
  const settingCase cases[] = {
      {"scroll", &TerminalRenderer::SetScrollOptim, ModeScrollOptim, false},
      {"newline", &TerminalRenderer::SetMapNewline, ModeMapNewline, false},
      {"fullscreen", &TerminalRenderer::SetFullscreen, ModeFullscreen, false},
      {"relative", &TerminalRenderer::SetRelativeCursor, ModeRelativeCursor, false},
      {"grapheme", &TerminalRenderer::SetGraphemeWidth, ModeGraphemeWidth, false},
      {"backspace", &TerminalRenderer::SetBackspace, CapBackspace, true},
  };
  for (const auto& c : cases) {
    const uint64_t flags = r.Flags().bits, caps = r.Capabilities().bits;
    (r.*c.set)(true);
    // XOR keeps just the bits that differ: going from 0b001 to 0b101 leaves 0b100. Equality with
    // the case's bit therefore proves that it changed and that nothing else in the mask did.
    const uint64_t changedFlags = r.Flags().bits ^ flags,
                   changedCaps = r.Capabilities().bits ^ caps;
    EXPECT_EQ(c.isCap ? changedCaps : changedFlags, c.bit) << c.name;
    // The mask the setting does not belong to must stay as it was, so its difference is zero.
    EXPECT_EQ(c.isCap ? changedFlags : changedCaps, 0u) << c.name;
    (r.*c.set)(false);
    EXPECT_EQ(r.Flags().bits, flags) << c.name;
    EXPECT_EQ(r.Capabilities().bits, caps) << c.name;
    (r.*c.set)(true);  // the next case starts with every earlier bit set
  }
  // Holds because the loop leaves each setting switched on after its last call.
  EXPECT_TRUE(r.Fullscreen());
  EXPECT_EQ(r.Buffered(), 0u);

  // Grapheme width also selects the width method.
  rendererProbe p(r);
  EXPECT_EQ(p.Method(), GraphemeWidth);
  r.SetGraphemeWidth(false);
  EXPECT_EQ(p.Method(), WcWidth);
  // SetGraphemeWidth writes both the flag and the method, while SetWidthMethod writes the method
  // alone, so the two can disagree afterwards.
  r.SetWidthMethod(GraphemeWidth);
  EXPECT_EQ(p.Method(), GraphemeWidth);
  EXPECT_FALSE(r.Flags().Contains(ModeGraphemeWidth));
  r.SetColorProfile(ColorProfile::ANSI256);
  EXPECT_EQ(r.Profile(), ColorProfile::ANSI256);
}

TEST(RendererStateTest, HardTabsOnlyWithAWidthAndNotOnTheLinuxConsole) {
  RecordingWriter w;
  TerminalRenderer r(w, Environ{"TERM=xterm-256color"});
  rendererProbe p(r);
  r.SetTabStops(80);
  EXPECT_TRUE(r.Capabilities().Contains(CapHardTabs));
  ASSERT_TRUE(p.Tabs().has_value());
  EXPECT_EQ(p.Tabs()->Width(), 80);
  // Default stops lie eight columns apart, so the first one after column 0 is column 8.
  EXPECT_EQ(p.Tabs()->Next(0), 8);
  // Altering the stop at column 8 by hand shows that the next SetTabStops builds a new set instead
  // of widening this one.
  p.Tabs()->Reset(8);
  r.SetTabStops(100);  // a fresh default set
  EXPECT_EQ(p.Tabs()->Width(), 100);
  EXPECT_TRUE(p.Tabs()->IsStop(8));

  r.SetTabStops(-1);  // off; the stops stay as they were
  EXPECT_FALSE(r.Capabilities().Contains(CapHardTabs));
  ASSERT_TRUE(p.Tabs().has_value());
  EXPECT_EQ(p.Tabs()->Width(), 100);
  // Zero still counts as a width: the capability comes back and the set gets width 0. Switching
  // tabs off takes a negative value.
  r.SetTabStops(0);
  EXPECT_TRUE(r.Capabilities().Contains(CapHardTabs));
  EXPECT_EQ(p.Tabs()->Width(), 0);

  for (const char* term : {"TERM=linux", "TERM=linux-16color"}) {
    TerminalRenderer console(w, Environ{term});
    rendererProbe cp(console);
    // Even a valid width is ignored here: neither the capability nor a set of stops appears.
    console.SetTabStops(80);
    EXPECT_FALSE(console.Capabilities().Contains(CapHardTabs)) << term;
    EXPECT_FALSE(cp.Tabs().has_value()) << term;
  }
}

TEST(RendererStateTest, AlternateScreenSavesAndRestoresCursorAndPen) {
  RecordingWriter w;
  TerminalRenderer r(w, Environ{"TERM=xterm-256color"});
  rendererProbe p(r);
  // Relative movement is on beforehand so that entering has something to turn off and leaving
  // something to bring back.
  r.SetRelativeCursor(true);
  r.SetPosition(3, 7);
  Style red;
  red.Fg = ColorValue::Basic(1);
  p.Pen().Style = StyleRef(red);

  r.EnterAltScreen();
  EXPECT_EQ(p.Take(), "\x1b[?1049h");
  EXPECT_TRUE(r.Fullscreen());
  EXPECT_FALSE(r.Flags().Contains(ModeRelativeCursor));
  EXPECT_TRUE(p.Clear());
  EXPECT_EQ(p.SavedPos(), (Position{3, 7}));

  // Lowered by hand, since entering raised it; otherwise the check after leaving would pass
  // without ExitAltScreen doing anything.
  p.Clear() = false;
  // Position and pen are both changed on the alternate screen, so finding (3, 7) and red again can
  // only come from the saved copies.
  r.SetPosition(40, 20);
  p.Pen().Style.reset();
  r.ExitAltScreen();
  EXPECT_EQ(p.Take(), "\x1b[?1049l");
  EXPECT_FALSE(r.Fullscreen());
  EXPECT_TRUE(r.Flags().Contains(ModeRelativeCursor));
  EXPECT_TRUE(p.Clear());
  EXPECT_EQ(r.Position(), (Position{3, 7}));
  ASSERT_TRUE(p.Pen().Style);
  EXPECT_TRUE(StyleEqual(p.Pen().Style.get(), &red));

  // SaveCursor and RestoreCursor write nothing.
  r.SaveCursor();
  r.SetPosition(1, 1);
  r.RestoreCursor();
  EXPECT_EQ(r.Position(), (Position{3, 7}));
  EXPECT_EQ(r.Buffered(), 0u);
  r.Erase();
  EXPECT_TRUE(p.Clear());
  EXPECT_EQ(r.Buffered(), 0u);
}

TEST(RendererStateTest, RawOutputIsBufferedUntilFlush) {
  RecordingWriter w;
  TerminalRenderer r(w, Environ{});
  // The count is in bytes, control characters included: ESC, "]0;", "title" and BEL make 1 + 3 + 5
  // + 1 = 10.
  EXPECT_EQ(r.Write("\x1b]0;title\x07"), 10u);
  EXPECT_EQ(r.WriteString("ab"), 2u);
  EXPECT_EQ(r.Write(""), 0u);
  EXPECT_EQ(r.Buffered(), 12u);
  EXPECT_EQ(w.calls, 0);
  // The expected text is split in two because a hex escape takes as many hex digits as follow, and
  // "a" and "b" are hex digits.
  EXPECT_EQ(rendererProbe(r).Output(),
            "\x1b]0;title\x07"
            "ab");
}

TEST(RendererStateTest, LookupEnvTakesTheLastEntryOfExactlyThatName) {
  const Environ env{"TERM=vt100", "TERMINAL=kitty", "COLORTERM=", "PATH", "TERM=xterm-256color"};
  struct lookupCase {
    const char* name;
    const char* value;
    bool found;
  };
  const lookupCase cases[] = {
      {"TERM", "xterm-256color", true},
      {"TERMINAL", "kitty", true},
      {"COLORTERM", "", true},
      {"PATH", "", false},  // no "=": not an entry of that name
      {"TER", "", false},
      {"HOME", "", false},
  };
  for (const auto& c : cases) {
    const EnvValue v = LookupEnv(env, c.name);
    EXPECT_EQ(v.Value, c.value) << c.name;
    // Found is what separates a variable set to nothing from one that is not there: COLORTERM and
    // PATH both give an empty value, but only COLORTERM is found.
    EXPECT_EQ(v.Found, c.found) << c.name;
  }
  EXPECT_FALSE(LookupEnv(Environ{"TERMINAL=xterm"}, "TERM").Found);
}

TEST(RendererStateTest, SequencesLeaveOutDefaultParameters) {
  struct seqCase {
    void (*fn)(std::string&, int);
    int n;
    const char* want;
  };
  // Most of these drop a count of 1, and CUU drops 0 as well. CHA and VPA write a 1 out, and CHA
  // leaves out only 0.
  const seqCase cases[] = {
      {seq::CUU, 1, "\x1b[A"},    {seq::CUU, 0, "\x1b[A"},    {seq::CUU, 12, "\x1b[12A"},
      {seq::CUD, 3, "\x1b[3B"},   {seq::CUF, 1, "\x1b[C"},    {seq::CUB, 4, "\x1b[4D"},
      {seq::CHA, 1, "\x1b[1G"},   {seq::CHA, 0, "\x1b[G"},    {seq::HPA, 7, "\x1b[7`"},
      {seq::VPA, 15, "\x1b[15d"}, {seq::VPA, 1, "\x1b[1d"},   {seq::CBT, 1, "\x1b[Z"},
      {seq::CBT, 2, "\x1b[2Z"},   {seq::ECH, 20, "\x1b[20X"}, {seq::ECH, 1, "\x1b[X"},
      {seq::ICH, 2, "\x1b[2@"},   {seq::DCH, 3, "\x1b[3P"},   {seq::IL, 1, "\x1b[L"},
      {seq::IL, 3, "\x1b[3L"},    {seq::DL, 5, "\x1b[5M"},    {seq::SU, 5, "\x1b[5S"},
      {seq::SU, 1, "\x1b[S"},     {seq::SD, 2, "\x1b[2T"},    {seq::REP, 29, "\x1b[29b"},
  };
  for (const auto& c : cases) {
    // Starting from a non-empty string proves that the functions append and keep what a caller has
    // already collected.
    std::string out = "<";
    c.fn(out, c.n);
    // Skipping the first byte keeps a raw ESC out of the failure message, which then reads "[12A".
    EXPECT_EQ(out, std::string("<") + c.want) << c.want + 1;
  }
  struct pairCase {
    void (*fn)(std::string&, int, int);
    int a, b;
    const char* want;
  };
  // CUP shrinks to a bare "H" when both values are 1 or both are 0. Otherwise a 1 is written and a
  // 0 becomes an empty field, as in "[;25H". DECSTBM keeps its semicolon even for two zeros.
  const pairCase pairs[] = {
      {seq::CUP, 1, 1, "\x1b[H"},        {seq::CUP, 0, 0, "\x1b[H"},
      {seq::CUP, 1, 5, "\x1b[1;5H"},     {seq::CUP, 5, 1, "\x1b[5;1H"},
      {seq::CUP, 21, 41, "\x1b[21;41H"}, {seq::CUP, 0, 25, "\x1b[;25H"},
      {seq::CUP, 3, 0, "\x1b[3;H"},      {seq::DECSTBM, 1, 24, "\x1b[1;24r"},
      {seq::DECSTBM, 0, 0, "\x1b[;r"},   {seq::DECSTBM, 3, 0, "\x1b[3;r"},
  };
  for (const auto& c : pairs) {
    std::string out;
    c.fn(out, c.a, c.b);
    EXPECT_EQ(out, c.want) << c.want + 1;
  }
  // The lengths agree with the texts.
  for (int a = -2; a < 1200; a += 7) {
    // The ranges run from negative values to four digits. For 12 and 24 the text is ESC,
    // "[12;24H", which is 8 bytes.
    for (int b = -2; b < 1200; b += 13) {
      std::string cup;
      seq::CUP(cup, a, b);
      EXPECT_EQ(seq::CUPLen(a, b), static_cast<int>(cup.size())) << a << "," << b;
    }
    std::string cuf;
    seq::CUF(cuf, a);
    // countLen covers the whole sequence, not just the digits: 12 gives ESC, "[12C", 5 bytes.
    EXPECT_EQ(seq::countLen(a), static_cast<int>(cuf.size())) << a;
  }
}

// A pipe in non-blocking mode takes a large frame only in pieces; the writer
// must deliver all of it, in order.
TEST(RendererStateTest, FdWriterDeliversEveryByteThroughPartialWrites) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Only the write end is non-blocking; the reader may wait in read().
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string frame;
  // The frame is far larger than the 64 KiB a Linux pipe holds by default, and the running
  // alphabet exposes most lost or swapped pieces.
  for (int i = 0; i < 300000; ++i) frame += static_cast<char>('a' + i % 26);
  std::string got;
  std::thread reader([&] {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<size_t>(n));
      // A short pause around each 64 KiB received lets the pipe fill up, so the writer meets a
      // full pipe. With full chunks it sleeps at 65536 bytes but not at 69632.
      if (got.size() % 65536 < 4096) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto w = NewFdWriter(fds[1]);
  // Until the join, checks must not return early: destroying a thread that is still joinable ends
  // the process through std::terminate.
  EXPECT_EQ(w->Fd(), fds[1]);
  const Error err = w->Write(frame);
  ::close(fds[1]);
  // The write end has to be closed before this, because the reader's loop ends only when read()
  // reports end of file.
  reader.join();
  ::close(fds[0]);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(got.size(), frame.size());
  // Compared as a bool so that a mismatch does not print two strings of 300000 characters.
  EXPECT_TRUE(got == frame);
}

TEST(RendererStateTest, FdWriterReportsRealErrors) {
  auto bad = NewFdWriter(-1);
  const Error err = bad->Write("x");
  ASSERT_TRUE(err);
  EXPECT_EQ(sys::ErrnoOf(err), EBADF);
  EXPECT_FALSE(bad->Write(""));  // nothing to write, nothing to fail

  // A reader that went away: EPIPE (with SIGPIPE ignored), not a hang.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  struct sigaction ignore {
  }, old{};
  // By default SIGPIPE would kill the whole test process before write() could return EPIPE. The
  // old action is put back before the result is checked.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  const Error gone = NewFdWriter(fds[1])->Write("frame");
  ::sigaction(SIGPIPE, &old, nullptr);
  ::close(fds[1]);
  EXPECT_EQ(sys::ErrnoOf(gone), EPIPE);
}

// OpenTTY opens the controlling terminal; a process without one gets the
// open error. Each case runs in a child that starts a session of its own.
TEST(RendererStateTest, OpenTTYOpensTheControllingTerminalOrReportsWhyNot) {
  int master = -1, term = -1;
  ASSERT_EQ(::openpty(&master, &term, nullptr, nullptr, nullptr), 0);
  const std::string termPath = ::ttyname(term);
  for (const bool withTerminal : {true, false}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves only through _exit, so it never runs the parent's exit handlers or
    // continues with the remaining tests. Each failing step has its own code, 10 to 14, which the
    // parent's check prints.
    if (pid == 0) {
      ::setsid();
      if (withTerminal) {
        // Opening a terminal without O_NOCTTY after setsid makes it the
        // controlling terminal.
        const int fd = ::open(termPath.c_str(), O_RDWR);
        if (fd < 0) ::_exit(10);
      }
      // After setsid the child has no controlling terminal, so success depends on the open just
      // above.
      const Result<int> tty = OpenTTY();
      if (withTerminal) {
        if (!tty.ok()) ::_exit(11);
        if (::write(tty.value(), "ok", 2) != 2) ::_exit(12);
        ::_exit(0);
      }
      if (tty.ok()) ::_exit(13);
      const std::string msg = tty.error().Message();
      ::_exit(msg.find("/dev/tty") != std::string::npos && sys::ErrnoOf(tty.error()) != 0 ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WEXITSTATUS means something only for a normal exit, not for a child ended by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << (withTerminal ? "with" : "without") << " a terminal";
  }
  char got[8] = {};
  // Only the child with a terminal wrote, and "ok" has no newline that output processing could
  // expand, so exactly two bytes arrive. They also prove that OpenTTY reached this very terminal.
  EXPECT_EQ(::read(master, got, sizeof got), 2);
  EXPECT_EQ(std::string(got, 2), "ok");
  ::close(master);
  ::close(term);
}

}  // namespace
}  // namespace veltra::cellvane
