// The runtime on a pseudo-terminal: the line discipline it takes and gives
// back on every way out, the window size, programs run in the foreground and
// job-control stops.
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/stream.hpp"
#include "platform/sys/unicode.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/screen_oracle.hpp"
#include "support/scripted_model.hpp"
#include "support/temp_dir.hpp"
#include "terminalui/command.hpp"
#include "terminalui/program.hpp"

namespace veltra::terminalui {
namespace {

using namespace std::chrono_literals;
using testsupport::PseudoTerminal;
using testsupport::RunningProgram;
using testsupport::ScriptedModel;

struct numMsg {
  int n = 0;
};

termios modeOf(int fd) {
  termios t{};
  EXPECT_EQ(::tcgetattr(fd, &t), 0);
  return t;
}

bool sameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool isRaw(const termios& t) { return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0; }

void setSize(int fd, int cols, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ASSERT_EQ(::ioctl(fd, TIOCSWINSZ, &ws), 0);
}

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Waits up to 5 s for pid to stop or end; its status, or -1 when it did
// neither (it is killed then, with its group, so that no test hangs).
int waitStopOrExit(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG | WUNTRACED);
    if (got == pid) return status;
    std::this_thread::sleep_for(1ms);
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// Kills a forked child and its process group when the test leaves early,
// so that a child stuck after a failed assertion neither lingers nor keeps
// the test's output open.
struct childGuard {
  pid_t pid = -1;
  ~childGuard() {
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

// The program on the pty's terminal side, as a veltra-tui run would have it.
struct PtyProgram {
  explicit PtyProgram(PseudoTerminal& pty)
      : in(pty.Terminal(), "pty"), out(pty.Terminal(), "pty") {}
  ProgramOptions Options() {
    ProgramOptions o;
    o.Input = &in;
    o.Output = &out;
    o.Env = {"TERM=xterm-256color"};
    return o;
  }
  sys::FdReader in;
  sys::FdWriter out;
};

// The modes a page with focus reports leaves off, and those a plain page does.
const std::string kModesOff = "\x1b[?2004l\x1b[?1004l\x1b[<u\x1b[>4m";
const std::string kPlainOff = "\x1b[?2004l\x1b[<u\x1b[>4m\x1b[?25h";

// Waits until the terminal is out of raw mode (another program's turn).
bool waitCooked(int fd) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    if (!isRaw(modeOf(fd))) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// A note-taking page: typed text on the prompt line, enter files it above,
// backspace takes back one character. Drawn on the alternate screen with the
// terminal's cursor at the end of the prompt.
class notesPage {
 public:
  Cmd Update(const Msg& m) {
    const auto* k = m.As<cellvane::KeyPressEvent>();
    if (!k) return nullptr;
    ++keys_;
    const std::string name = k->Keystroke();
    if (name == "enter") {
      notes_.push_back(std::exchange(line_, {}));
    } else if (name == "backspace") {
      // One character back: continuation bytes go with their lead byte.
      while (!line_.empty() && (static_cast<unsigned char>(line_.back()) & 0xC0) == 0x80) {
        line_.pop_back();
      }
      if (!line_.empty()) line_.pop_back();
    } else {
      line_ += k->Text;
    }
    return nullptr;
  }
  View Draw() const {
    std::string content = "\x1b[1mNotes\x1b[m\n";
    for (const auto& n : notes_) content += "\x1b[38;5;2m- " + n + "\x1b[m\n";
    content += "> " + line_ + "\n" + std::to_string(keys_) + " keys";
    View v = NewView(std::move(content));
    v.AltScreen = true;
    v.Cursor = Cursor{
        {2 + static_cast<int>(sys::DisplayWidth(line_)), 1 + static_cast<int>(notes_.size())},
        CursorShape::Bar,
        true};
    return v;
  }

 private:
  std::vector<std::string> notes_;
  std::string line_;
  int keys_ = 0;
};

// Every key of the script gives the frame in its row, as a terminal
// emulator shows the bytes written so far.
TEST(ProgramPtyTest, ScriptedKeysProduceTheExpectedFrames) {
  constexpr int kWidth = 30, kHeight = 6;
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  setSize(pty.Terminal(), kWidth, kHeight);
  PtyProgram io(pty);
  ScriptedModel model;
  notesPage notes;
  model.update = [&](const Msg& m) { return notes.Update(m); };
  model.view = [&] { return notes.Draw(); };
  struct Step {
    const char* keys;  // bytes typed
    std::vector<std::string> rows;
    cellvane::Position cursor;
  };
  const std::vector<Step> script = {
      {"", {"Notes", ">", "0 keys"}, {2, 1}},
      {"h", {"Notes", "> h", "1 keys"}, {3, 1}},
      {"\xc3\xa9", {"Notes", "> h\xc3\xa9", "2 keys"}, {4, 1}},
      {"\xe7\x95\x8c", {"Notes", "> h\xc3\xa9\xe7\x95\x8c", "3 keys"}, {6, 1}},  // wide
      {"\x7f", {"Notes", "> h\xc3\xa9", "4 keys"}, {4, 1}},
      {"\r", {"Notes", "- h\xc3\xa9", ">", "5 keys"}, {2, 2}},
      {"ok\r", {"Notes", "- h\xc3\xa9", "- ok", ">", "8 keys"}, {2, 3}},
      {"\x1b[1;5A", {"Notes", "- h\xc3\xa9", "- ok", ">", "9 keys"}, {2, 3}},  // ctrl+up: no text
  };
  Program p(model, io.Options());
  RunningProgram run(p);
  testsupport::ScreenOracle screen(kWidth, kHeight);
  size_t fed = 0;
  for (const Step& step : script) {
    SCOPED_TRACE(testing::PrintToString(std::string(step.keys)));
    pty.Send(step.keys);
    std::string want;
    for (int y = 0; y < kHeight; ++y) {
      if (y) want += "\n";
      if (y < static_cast<int>(step.rows.size())) want += step.rows[y];
    }
    // The frame is there once the emulator shows it; until then feed what
    // has arrived.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
      const std::string out = pty.Output();
      screen.Feed(std::string_view(out).substr(fed));
      fed = out.size();
      if (screen.Text() == want && screen.Cursor() == step.cursor) break;
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(screen.Text(), want);
    EXPECT_EQ(screen.Cursor(), step.cursor);
  }
  EXPECT_EQ(screen.At(0, 0).style.Attrs & cellvane::AttrBold, cellvane::AttrBold);
  p.Quit();
  EXPECT_FALSE(run.Join());
  // Back on the main screen at the end, once the collector has read the
  // last bytes the program wrote.
  EXPECT_TRUE(pty.WaitForOutput("\x1b[?1049l", 2s, fed));
  screen.Feed(std::string_view(pty.Output()).substr(fed));
  EXPECT_EQ(screen.Row(0), "");
}

// The terminal's answer about grapheme-cluster mode decides how the frame
// measures text: with the mode on, a skin-toned emoji is one cluster of two
// columns, otherwise two code points of two columns each.
TEST(ProgramPtyTest, GraphemeModeReportSwitchesTheFramesWidthMethod) {
  constexpr int kWidth = 40;
  const std::string emoji = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd";  // thumbs up, medium skin tone
  const std::string digits = "0123456789012345678901234567890123456789";
  struct Case {
    const char* reply;
    bool graphemes;
  };
  for (const Case& c : {Case{"\x1b[?2027;2$y", true}, Case{"\x1b[?2027;1$y", true},
                        Case{"\x1b[?2027;4$y", false}, Case{"\x1b[?2027;0$y", false}}) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.reply)));
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    setSize(pty.Terminal(), kWidth, 5);
    PtyProgram io(pty);
    ScriptedModel model;
    std::atomic<bool> reported{false};
    model.update = [&](const Msg& m) -> Cmd {
      if (m.Is<cellvane::ModeReportEvent>()) reported = true;
      return nullptr;
    };
    model.view = [&] {
      View v = NewView(reported ? emoji + digits : "waiting");
      v.AltScreen = true;
      return v;
    };
    Program p(model, io.Options());
    RunningProgram run(p);
    // The program asks; the terminal answers.
    ASSERT_TRUE(pty.WaitForOutput("\x1b[?2027$p"));
    ASSERT_TRUE(pty.WaitForOutput("waiting"));
    const size_t asked = pty.Output().size();
    pty.Send(c.reply);
    ASSERT_TRUE(pty.WaitForOutput(emoji, 5s, asked));
    p.Quit();
    EXPECT_FALSE(run.Join());
    EXPECT_TRUE(pty.WaitForOutput("\x1b[?2004l", 2s, asked)) << "the program's last bytes";
    const std::string out = pty.Output();
    const size_t drawn = out.find(emoji, asked) + emoji.size();
    // The digits that fit after the emoji are written in one run.
    const size_t fit = c.graphemes ? kWidth - 2 : kWidth - 4;
    EXPECT_EQ(out.compare(drawn, fit, digits, 0, fit), 0)
        << testing::PrintToString(out.substr(drawn));
    EXPECT_NE(out[drawn + fit], digits[fit]);
  }
}

TEST(ProgramPtyTest, EveryWayOutGivesTheLineDisciplineBack) {
  struct Case {
    const char* name;
    std::function<Cmd(const Msg&)> update;
    bool wantErr;
  };
  const std::vector<Case> cases = {
      {"quit", [](const Msg& m) -> Cmd { return m.Is<numMsg>() ? Quit() : nullptr; }, false},
      {"model failure",
       [](const Msg& m) -> Cmd { return m.Is<numMsg>() ? Fail(New("broke")) : nullptr; }, true},
      {"command throws",
       [](const Msg& m) -> Cmd {
         if (!m.Is<numMsg>()) return nullptr;
         return []() -> Msg { throw std::runtime_error("boom"); };
       },
       true},
      {"view throws", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    const termios before = modeOf(pty.Terminal());
    ASSERT_FALSE(isRaw(before));
    PtyProgram io(pty);
    ScriptedModel model;
    std::atomic<bool> raw{false};
    std::atomic<bool> throwInView{false};
    model.update = [&](const Msg& m) -> Cmd {
      raw = isRaw(modeOf(pty.Terminal()));
      if (!c.update && m.Is<numMsg>()) throwInView = true;
      return c.update ? c.update(m) : nullptr;
    };
    model.view = [&] {
      if (throwInView) throw std::runtime_error("view broke");
      View v = NewView("page");
      v.ReportFocus = true;
      return v;
    };
    Program p(model, io.Options());
    RunningProgram run(p);
    ASSERT_TRUE(model.WaitFor<WindowSizeMsg>());
    p.Send(numMsg{1});
    Error err = run.Join();
    EXPECT_EQ(static_cast<bool>(err), c.wantErr) << (err ? err.Message() : "");
    EXPECT_TRUE(raw) << "the model runs with the terminal raw";
    EXPECT_TRUE(sameMode(modeOf(pty.Terminal()), before));
    EXPECT_TRUE(pty.WaitForOutput(kModesOff));
  }
}

TEST(ProgramPtyTest, WindowSizeAtStartAndOnEveryChange) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  setSize(pty.Terminal(), 100, 30);
  PtyProgram io(pty);
  ScriptedModel model;
  Program p(model, io.Options());
  RunningProgram run(p);
  auto first = model.WaitFor<WindowSizeMsg>();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (WindowSizeMsg{100, 30}));
  // Interrupt and terminate stay the caller's: no handler of the runtime.
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << sig;
  }
  setSize(pty.Terminal(), 120, 40);
  ::kill(::getpid(), SIGWINCH);  // the pty is not our controlling terminal
  EXPECT_TRUE(model.WaitFor<WindowSizeMsg>(
      5s, [](const WindowSizeMsg& s) { return s.Width == 120 && s.Height == 40; }));
  p.Quit();
  EXPECT_FALSE(run.Join());
}

TEST(ProgramPtyTest, ExecHandsTheTerminalToAChildAndTakesItBack) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const termios before = modeOf(pty.Terminal());
  testsupport::TempDir dir;
  const std::string modeFile = dir / "mode";
  const std::string lineFile = dir / "line";
  PtyProgram io(pty);
  ScriptedModel model;
  struct doneMsg {
    Error err;
    bool raw = false;
  };
  model.init = [&] {
    sys::SpawnOptions o;
    o.path = "/bin/sh";
    o.argv = {"sh", "-c", "stty -a > " + modeFile + "; read line; echo \"$line\" > " + lineFile};
    return Exec(ExecProcess(o), [&](Error err) -> Msg {
      return doneMsg{std::move(err), isRaw(modeOf(pty.Terminal()))};
    });
  };
  model.update = [](const Msg& m) -> Cmd { return m.Is<numMsg>() ? Quit() : nullptr; };
  model.view = [] { return NewView("page"); };
  Program p(model, io.Options());
  RunningProgram run(p);
  // The terminal is given back before the child reads from it; what is typed
  // now is the child's, not the model's.
  ASSERT_TRUE(pty.WaitForOutput(kPlainOff));
  const size_t handedOver = pty.Output().rfind(kPlainOff);
  ASSERT_TRUE(waitCooked(pty.Terminal()));
  pty.Send("typed\r");
  auto done = model.WaitFor<doneMsg>();
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->err) << done->err.Message();
  EXPECT_TRUE(done->raw) << "raw mode is back when the completion arrives";
  const std::string mode = readFile(modeFile);
  EXPECT_NE(mode.find(" icanon"), std::string::npos) << mode;
  EXPECT_NE(mode.find(" echo"), std::string::npos) << mode;
  EXPECT_EQ(readFile(lineFile), "typed\n");
  for (const auto& m : model.Seen()) {
    EXPECT_FALSE(m.Is<cellvane::KeyPressEvent>()) << m.Describe();
  }
  // Taken back: modes on again and the page drawn anew.
  EXPECT_TRUE(pty.WaitForOutput("\x1b[?2004h", 2s, handedOver));
  EXPECT_TRUE(pty.WaitForOutput("page", 2s, handedOver));
  pty.Send("x");
  EXPECT_TRUE(model.WaitFor<cellvane::KeyPressEvent>());
  p.Send(numMsg{1});
  EXPECT_FALSE(run.Join());
  EXPECT_TRUE(sameMode(modeOf(pty.Terminal()), before));
}

// A stop, by the model's command or by SIGTSTP from outside, gives the
// terminal back while stopped and takes it again after SIGCONT, with the
// resume message. The program runs in a child process of its own group,
// since the stop stops the whole process.
TEST(ProgramPtyTest, SuspendGivesTheTerminalBackUntilContinued) {
  for (bool fromOutside : {false, true}) {
    SCOPED_TRACE(fromOutside ? "SIGTSTP" : "Suspend command");
    PseudoTerminal pty(false);
    ASSERT_TRUE(pty.ok());
    const termios before = modeOf(pty.Terminal());
    const int term = pty.Terminal();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setpgid(0, 0);
      sys::FdReader in(term, "pty");
      sys::FdWriter out(term, "pty");
      ScriptedModel model;
      model.init = [&]() -> Cmd { return fromOutside ? nullptr : Suspend(); };
      model.update = [](const Msg& m) -> Cmd { return m.Is<ResumeMsg>() ? Quit() : nullptr; };
      ProgramOptions o;
      o.Input = &in;
      o.Output = &out;
      o.Env = {"TERM=xterm-256color"};
      Program p(model, std::move(o));
      Error err = p.Run();
      termios after{};
      ::tcgetattr(term, &after);
      const bool resumed = model.WaitFor<ResumeMsg>(0ms).has_value();
      ::_exit(!err && resumed && sameMode(after, before) ? 0 : 1);
    }
    childGuard guard{pid};
    pty.StartCollecting();
    ASSERT_TRUE(pty.WaitForOutput("\x1b[?2004h"));
    if (fromOutside) ::kill(pid, SIGTSTP);
    int status = waitStopOrExit(pid);
    ASSERT_NE(status, -1) << "neither stopped nor ended";
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_TRUE(sameMode(modeOf(term), before)) << "stopped with the terminal as it was";
    EXPECT_TRUE(pty.WaitForOutput(kPlainOff));
    const size_t stoppedAt = pty.Output().size();
    ::kill(pid, SIGCONT);
    status = waitStopOrExit(pid);
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(pty.WaitForOutput("\x1b[?2004h", 2s, stoppedAt)) << "modes on again";
  }
}

// A hang-up fails the input: the loop ends with the read's error instead
// of waiting for keys that cannot come. (A hung-up terminal has no line
// discipline left to restore.)
TEST(ProgramPtyTest, AHangUpEndsTheLoopWithTheReadError) {
  int master = -1, term = -1;
  ASSERT_EQ(::openpty(&master, &term, nullptr, nullptr, nullptr), 0);
  sys::UniqueFd masterFd(master), termFd(term);
  sys::FdReader in(term, "pty");
  sys::FdWriter out(term, "pty");
  ScriptedModel model;
  ProgramOptions o;
  o.Input = &in;
  o.Output = &out;
  o.Env = {"TERM=xterm-256color"};
  Program p(model, std::move(o));
  RunningProgram run(p);
  ASSERT_TRUE(model.WaitFor<WindowSizeMsg>());
  masterFd.reset();
  Error err = run.Join();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("input/output error"), std::string::npos) << err.Message();
}

// A frame drawn inline stays on the screen at the end and the cursor goes
// to the line below it, where the shell's prompt will come.
TEST(ProgramPtyTest, AnInlineFrameStaysWithTheCursorBelowIt) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  setSize(pty.Terminal(), 20, 6);
  PtyProgram io(pty);
  ScriptedModel model;
  model.init = [] { return Quit(); };
  model.view = [] { return NewView("first\nsecond"); };
  Program p(model, io.Options());
  EXPECT_FALSE(p.Run());
  // The modes go off after the cursor has gone below the frame.
  EXPECT_TRUE(pty.WaitForOutput("\x1b[?2004l"));
  testsupport::ScreenOracle screen(20, 6);
  screen.Feed(pty.Output());
  EXPECT_EQ(screen.Row(0), "first");
  EXPECT_EQ(screen.Row(1), "second");
  EXPECT_EQ(screen.Cursor(), (cellvane::Position{0, 2}));
}

// With standard input and output not a terminal, the program draws on the
// controlling terminal. Run in a child that makes the pty its controlling
// terminal, with a pipe for both standard streams.
TEST(ProgramPtyTest, WithoutATerminalOnTheStandardStreamsItOpensTheControllingOne) {
  PseudoTerminal pty(false);
  ASSERT_TRUE(pty.ok());
  auto pipe = sys::MakePipe();
  ASSERT_TRUE(pipe.ok());
  const int term = pty.Terminal();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    if (::ioctl(term, TIOCSCTTY, 0) != 0) ::_exit(2);
    ::dup2(pipe->read.get(), 0);
    ::dup2(pipe->write.get(), 1);
    ScriptedModel model;
    model.init = [] { return Quit(); };
    model.view = [] { return NewView("on the terminal"); };
    Program p(model, {});
    ::_exit(p.Run() ? 1 : 0);
  }
  childGuard guard{pid};
  pty.StartCollecting();
  pipe->write.reset();
  const int status = waitStopOrExit(pid);
  ASSERT_TRUE(status != -1 && WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(pty.WaitForOutput("on the terminal"));
  char c;
  EXPECT_EQ(::read(pipe->read.get(), &c, 1), 0) << "nothing went to standard output";
}

// A stop of the whole job while another program has the terminal (ctrl+z in
// the editor) stops the runtime too, so the shell sees one stopped job, and
// both go on after SIGCONT.
TEST(ProgramPtyTest, AJobStopDuringExecStopsTheRuntimeToo) {
  PseudoTerminal pty(false);
  ASSERT_TRUE(pty.ok());
  const int term = pty.Terminal();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setpgid(0, 0);
    sys::FdReader in(term, "pty");
    sys::FdWriter out(term, "pty");
    ScriptedModel model;
    struct doneMsg {
      Error err;
    };
    model.init = [] {
      sys::SpawnOptions o;
      o.path = "/bin/sh";
      o.argv = {"sh", "-c", "printf 'child running'; sleep 0.5"};
      return Exec(ExecProcess(o), [](Error err) -> Msg { return doneMsg{std::move(err)}; });
    };
    model.update = [](const Msg& m) -> Cmd { return m.Is<doneMsg>() ? Quit() : nullptr; };
    ProgramOptions o;
    o.Input = &in;
    o.Output = &out;
    o.Env = {"TERM=xterm-256color"};
    Program p(model, std::move(o));
    Error err = p.Run();
    auto done = model.WaitFor<doneMsg>(0ms);
    ::_exit(!err && done && !done->err ? 0 : 1);
  }
  childGuard guard{pid};
  pty.StartCollecting();
  ASSERT_TRUE(pty.WaitForOutput("child running"));
  ::kill(-pid, SIGTSTP);
  int status = waitStopOrExit(pid);
  ASSERT_NE(status, -1) << "the runtime went on waiting for its stopped child";
  EXPECT_TRUE(WIFSTOPPED(status)) << status;
  ::kill(-pid, SIGCONT);
  if (WIFSTOPPED(status)) status = waitStopOrExit(pid);
  ASSERT_TRUE(status != -1 && WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace veltra::terminalui
