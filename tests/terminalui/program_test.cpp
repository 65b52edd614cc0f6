// The runtime's loop without a terminal: the input is a pipe the test holds,
// the output a buffer. What goes through the queue, in which order, when
// frames are drawn, and what is written on the way out.
#include "terminalui/program.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/fd.hpp"
#include "support/scripted_model.hpp"
#include "terminalui/command.hpp"
#include "terminalui/detail/terminal_modes.hpp"

namespace veltra::terminalui {
namespace {

using namespace std::chrono_literals;
using testsupport::RunningProgram;
using testsupport::ScriptedModel;

struct numMsg {
  int n = 0;
  friend bool operator==(const numMsg&, const numMsg&) = default;
};
struct wordMsg {
  std::string w;
  friend bool operator==(const wordMsg&, const wordMsg&) = default;
};
struct tickedMsg {
  Clock::time_point at;
};

Cmd yields(int n) {
  return [n]() -> Msg { return numMsg{n}; };
}

// The numbers Update saw, in order.
std::vector<int> numbers(const ScriptedModel& m) {
  std::vector<int> out;
  for (const auto& msg : m.Seen()) {
    if (const auto* n = msg.As<numMsg>()) out.push_back(n->n);
  }
  return out;
}

// A pipe as the input, held open until the test closes it, and a buffer as
// the output.
struct Streams {
  Streams() {
    auto p = sys::MakePipe();
    EXPECT_TRUE(p.ok());
    read = std::move(p->read);
    write = std::move(p->write);
    in = std::make_unique<sys::FdReader>(read.get(), "pipe");
  }
  ProgramOptions Options() {
    ProgramOptions o;
    o.Input = in.get();
    o.Output = &out;
    o.Env = {"TERM=xterm-256color"};
    o.Width = 40;
    o.Height = 10;
    return o;
  }
  sys::UniqueFd read, write;
  std::unique_ptr<sys::FdReader> in;
  sys::StringWriter out;
};

TEST(CommandTest, BatchAndSequenceDropAbsentCommandsAndPassOneThrough) {
  struct Case {
    const char* name;
    std::vector<Cmd> cmds;
    int expectNone;      // 1: no command
    int expectDirect;    // the message of a command passed through, or -1
    size_t expectGroup;  // commands in the group message, or 0
  };
  std::vector<Case> cases = {
      {"empty", {}, 1, -1, 0},
      {"only absent", {nullptr, nullptr}, 1, -1, 0},
      {"one", {yields(7)}, 0, 7, 0},
      {"one among absent", {nullptr, yields(8), nullptr}, 0, 8, 0},
      {"two", {yields(1), nullptr, yields(2)}, 0, -1, 2},
  };
  for (const auto& c : cases) {
    for (bool sequence : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (sequence ? " sequence" : " batch"));
      Cmd cmd = sequence ? Sequence(c.cmds) : Batch(c.cmds);
      EXPECT_EQ(!cmd, c.expectNone == 1);
      if (!cmd) continue;
      Msg m = cmd();
      if (c.expectDirect >= 0) {
        ASSERT_TRUE(m.Is<numMsg>()) << m.TypeName();
        EXPECT_EQ(m.As<numMsg>()->n, c.expectDirect);
      } else if (sequence) {
        ASSERT_TRUE(m.Is<SequenceMsg>());
        EXPECT_EQ(m.As<SequenceMsg>()->Cmds.size(), c.expectGroup);
      } else {
        ASSERT_TRUE(m.Is<BatchMsg>());
        EXPECT_EQ(m.As<BatchMsg>()->Cmds.size(), c.expectGroup);
      }
    }
  }
}

TEST(ProgramTest, FilterSeesEveryMessageBeforeUpdate) {
  Streams s;
  ScriptedModel model;
  ProgramOptions o = s.Options();
  std::vector<std::string> filtered;
  // Odd numbers are dropped, "stop" becomes the quit message: the filter
  // runs before the runtime reads a message as its own.
  o.Filter = [&](Model&, Msg m) -> Msg {
    filtered.push_back(std::string(m.TypeName()));
    if (const auto* n = m.As<numMsg>(); n && n->n % 2 == 1) return {};
    if (const auto* w = m.As<wordMsg>(); w && w->w == "stop") return QuitMsg{};
    if (const auto* w = m.As<wordMsg>(); w && w->w == "record") return RawMsg{"\x1b]7577;r\x07"};
    return m;
  };
  model.init = [] {
    return Sequence({yields(1), yields(2), [] { return Msg(wordMsg{"record"}); }, yields(3),
                     yields(4), [] { return Msg(wordMsg{"stop"}); }});
  };
  Program p(model, std::move(o));
  EXPECT_FALSE(p.Run());
  EXPECT_EQ(numbers(model), (std::vector<int>{2, 4}));
  EXPECT_FALSE(model.WaitFor<wordMsg>(0ms));
  // The window size went through it too, and nothing after the quit; the
  // raw output it made was written.
  EXPECT_EQ(filtered.front(), "WindowSizeEvent");
  EXPECT_EQ(filtered.size(), 7u);
  EXPECT_NE(s.out.str().find("\x1b]7577;r\x07"), std::string::npos);
}

TEST(ProgramTest, SequenceKeepsOrderAndBatchDeliversEveryMessage) {
  Streams s;
  ScriptedModel model;
  std::atomic<int> seen{0};
  model.init = [] {
    Cmd slow = [] {
      std::this_thread::sleep_for(20ms);
      return Msg(numMsg{2});
    };
    return Batch({Sequence({yields(1), slow, yields(3), Sequence({yields(4), yields(5)})}),
                  yields(10), yields(11), yields(12)});
  };
  model.update = [&](const Msg& m) -> Cmd {
    if (m.Is<numMsg>() && ++seen == 8) return Quit();
    return nullptr;
  };
  Program p(model, s.Options());
  EXPECT_FALSE(p.Run());
  std::vector<int> seq, batch;
  for (int n : numbers(model)) (n < 10 ? seq : batch).push_back(n);
  EXPECT_EQ(seq, (std::vector<int>{1, 2, 3, 4, 5}));
  std::sort(batch.begin(), batch.end());
  EXPECT_EQ(batch, (std::vector<int>{10, 11, 12}));
}

// A timer on its own and one inside a sequence, which holds back the
// sequence's next command until it fires.
TEST(ProgramTest, TicksFireOnTheProgramClockWithTheFiringTime) {
  Streams s;
  ScriptedModel model;
  const Clock::time_point start = Clock::time_point{} + 1h;
  ManualTime time(start);
  ProgramOptions o = s.Options();
  o.Time = &time;
  model.init = [] {
    return Batch(
        {Tick(100ms, [](Clock::time_point at) -> Msg { return tickedMsg{at}; }),
         Sequence({Tick(200ms, [](Clock::time_point) -> Msg { return numMsg{1}; }), yields(2)})});
  };
  model.update = [](const Msg& m) -> Cmd {
    const auto* n = m.As<numMsg>();
    return n && n->n == 2 ? Quit() : nullptr;
  };
  Program p(model, std::move(o));
  RunningProgram run(p);
  // The ticks take their deadlines from the clock when their commands run,
  // on threads of their own: the clock stands still until they have.
  EXPECT_FALSE(model.WaitFor<tickedMsg>(500ms));
  time.Advance(99ms);
  EXPECT_FALSE(model.WaitFor<tickedMsg>(30ms));
  time.Advance(1ms);
  auto fired = model.WaitFor<tickedMsg>();
  ASSERT_TRUE(fired);
  EXPECT_EQ(fired->at, start + 100ms);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(numbers(model), std::vector<int>{}) << "the sequence waits for its timer";
  time.Advance(100ms);
  EXPECT_FALSE(run.Join());
  EXPECT_EQ(numbers(model), (std::vector<int>{1, 2}));
}

// A command still running when the loop ends: WaitForCommands says so, and
// once the command has returned it says all have ended, with what the
// command captured already gone.
TEST(ProgramTest, WaitForCommandsEndsWhenNoCommandRunsAndItsCapturesAreGone) {
  Streams s;
  ScriptedModel model;
  ManualTime time;  // stands still: only the commands' end ends the wait
  ProgramOptions o = s.Options();
  o.Time = &time;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, released = false;
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  model.init = [&, held = std::move(held)]() mutable {
    Cmd blocked = [&, held = std::move(held)]() -> Msg {
      std::unique_lock lock(mu);
      started = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
      return numMsg{*held};
    };
    return Batch({std::move(blocked), Quit()});
  };
  Program p(model, std::move(o));
  EXPECT_FALSE(p.Run());
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return started; }));
  }
  EXPECT_FALSE(p.WaitForCommands(0ms));
  EXPECT_FALSE(watch.expired());
  std::thread release([&] {
    std::this_thread::sleep_for(20ms);
    std::scoped_lock lock(mu);
    released = true;
    cv.notify_all();
  });
  EXPECT_TRUE(p.WaitForCommands(1h));
  EXPECT_TRUE(watch.expired());
  release.join();
  EXPECT_EQ(numbers(model), std::vector<int>{});  // delivered after the end: dropped
}

// The start's commands, Init's and those of the first window size, begin
// once the first frame is out: that frame never waits for their threads.
TEST(ProgramTest, TheStartsCommandsBeginAfterTheFirstFrame) {
  Streams s;
  ScriptedModel model;
  const Program* program = nullptr;
  std::mutex mu;
  std::vector<uint64_t> framesAtStart;
  // The later of the two ends the program.
  const Cmd noteFrames = [&]() -> Msg {
    std::scoped_lock lock(mu);
    framesAtStart.push_back(program->Frames());
    return framesAtStart.size() == 2 ? Quit()() : Msg{};
  };
  model.init = [&] { return noteFrames; };
  model.update = [&](const Msg& m) -> Cmd { return m.Is<WindowSizeMsg>() ? noteFrames : nullptr; };
  Program p(model, s.Options());
  program = &p;
  EXPECT_FALSE(p.Run());
  ASSERT_TRUE(p.WaitForCommands(30s));
  std::scoped_lock lock(mu);
  EXPECT_EQ(framesAtStart, (std::vector<uint64_t>{1, 1}));
}

TEST(ProgramTest, SendFromOutsideAndAfterTheEnd) {
  Streams s;
  ScriptedModel model;
  Program p(model, s.Options());
  RunningProgram run(p);
  ASSERT_TRUE(model.WaitFor<WindowSizeMsg>());
  std::thread outside([&] { p.Send(numMsg{5}); });
  outside.join();
  ASSERT_TRUE(model.WaitFor<numMsg>());
  p.Quit();
  EXPECT_FALSE(run.Join());
  // Far more than the queue holds: none of them may wait for a reader.
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 5000; ++i) p.Send(numMsg{i});
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(numbers(model), (std::vector<int>{5}));
  EXPECT_TRUE(p.Run());  // a program runs once
}

// Every way out of the loop gives back the same terminal: the alternate
// screen left and every mode the view turned on turned off again.
TEST(ProgramTest, EveryWayOutWritesTheModesOff) {
  struct Case {
    const char* name;
    std::function<Cmd(const Msg&)> update;
    bool closeInput;
    std::string err;  // part of Run's error; empty: none
  };
  const std::vector<Case> cases = {
      {"quit", [](const Msg& m) -> Cmd { return m.Is<numMsg>() ? Quit() : nullptr; }, false, ""},
      {"model failure",
       [](const Msg& m) -> Cmd { return m.Is<numMsg>() ? Fail(New("page broke")) : nullptr; },
       false, "page broke"},
      {"command throws",
       [](const Msg& m) -> Cmd {
         if (!m.Is<numMsg>()) return nullptr;
         return []() -> Msg { throw std::runtime_error("command blew up"); };
       },
       false, "command blew up"},
      {"update throws",
       [](const Msg& m) -> Cmd {
         if (m.Is<numMsg>()) throw std::runtime_error("update blew up");
         return nullptr;
       },
       false, "update blew up"},
      {"end of input", nullptr, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Streams s;
    ScriptedModel model;
    model.view = [] {
      View v = NewView("hello");
      v.AltScreen = true;
      v.ReportFocus = true;
      v.Mouse = MouseMode::CellMotion;
      v.Cursor = Cursor{{1, 0}, CursorShape::Bar, false};
      return v;
    };
    model.update = c.update;
    Program p(model, s.Options());
    RunningProgram run(p);
    ASSERT_TRUE(model.WaitFor<WindowSizeMsg>());
    if (c.closeInput) {
      s.write.reset();
    } else {
      p.Send(numMsg{1});
    }
    Error err = run.Join();
    if (c.err.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Message().find(c.err), std::string::npos) << err.Message();
    }
    const std::string out = s.out.str();
    const std::string on = "\x1b[?2004h\x1b[?1004h\x1b[?1002h\x1b[?1006h\x1b[>1u\x1b[>4;1m\x1b[6 q";
    const std::string off = "\x1b[?2004l\x1b[?1004l\x1b[?1002l\x1b[?1006l\x1b[<u\x1b[>4m\x1b[0 q";
    const size_t onAt = out.find(on);
    const size_t altOff = out.rfind("\x1b[?1049l");
    const size_t offAt = out.rfind(off);
    EXPECT_NE(onAt, std::string::npos);
    ASSERT_NE(offAt, std::string::npos);
    EXPECT_GT(offAt, onAt);
    EXPECT_NE(altOff, std::string::npos);
    EXPECT_LT(altOff, offAt);
    EXPECT_EQ(out.find("hello", offAt), std::string::npos) << "nothing is drawn after the modes go";
  }
}

TEST(ProgramTest, DrawnAreaIsBounded) {
  struct areaCase {
    int w, h;
    int wantW, wantH;
  };
  const areaCase cases[] = {
      {80, 24, 80, 24},         {1000, 1000, 1000, 1000},   {10000, 100, 10000, 100},
      {10001, 50, 10000, 50},   {10000, 150, 6666, 150},   // the longer side gives way first
      {150, 10000, 150, 6666},  {3000, 3000, 1000, 1000},  // then both alike
      {2000, 1000, 1000, 1000}, {65535, 65535, 1000, 1000}, {0, 24, 0, 24},
  };
  for (const auto& c : cases) {
    const auto [w, h] = DrawnArea(c.w, c.h);
    EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h;
    EXPECT_LE(static_cast<int64_t>(w) * h, MaxDrawnCells);
  }
}

// A window far beyond the bound: the model hears of the bounded size and the
// frame is drawn within it, each row ending at the bound without counting
// on a wrap or the corner of a terminal whose edge lies further out.
TEST(ProgramTest, AHugeWindowIsDrawnWithinTheBound) {
  Streams s;
  ScriptedModel model;
  std::atomic<int> width{0};
  model.update = [&](const Msg& m) -> Cmd {
    if (const auto* size = m.As<WindowSizeMsg>()) width = size->Width;
    return nullptr;
  };
  model.view = [&] {
    View v = NewView(std::string(12000, 'x') + "\n" + std::string(12000, 'y') + "\n" +
                     std::to_string(width.load()));
    v.AltScreen = true;
    return v;
  };
  Program p(model, s.Options());
  RunningProgram run(p);
  ASSERT_TRUE(model.WaitFor<WindowSizeMsg>());
  p.Send(WindowSizeMsg{65535, 65535});
  const auto seen = model.WaitFor<WindowSizeMsg>(
      std::chrono::seconds(5), [](const WindowSizeMsg& m) { return m.Width != 40; });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Width, 1000);
  EXPECT_EQ(seen->Height, 1000);
  p.Quit();
  EXPECT_FALSE(run.Join());
  const std::string out = s.out.str();
  const size_t y = out.rfind(std::string(1000, 'y'));
  ASSERT_NE(y, std::string::npos);
  EXPECT_EQ(out.find("yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy", y + 1000),
            std::string::npos)
      << "a row is cut at the bound";
  // The first row's last cell ends inside the terminal: the second row is
  // reached by a move, not by a pending wrap.
  const size_t x = out.rfind(std::string(1000, 'x'), y);
  ASSERT_NE(x, std::string::npos);
  EXPECT_NE(out.substr(x + 1000, y - x - 1000), "");
  EXPECT_EQ(out.find("\x1b[?7l"), std::string::npos) << "no corner of its own";
}

TEST(ProgramTest, ABurstOfMessagesDrawsBoundedFrames) {
  Streams s;
  ScriptedModel model;
  ManualTime time;
  ProgramOptions o = s.Options();
  o.Time = &time;
  std::atomic<int> count{0};
  model.update = [&](const Msg& m) -> Cmd {
    if (m.Is<numMsg>()) ++count;
    return nullptr;
  };
  model.view = [&] { return NewView("count " + std::to_string(count.load())); };
  Program p(model, std::move(o));
  RunningProgram run(p);
  ASSERT_TRUE(model.WaitFor<WindowSizeMsg>());
  for (int i = 0; i < 1000; ++i) p.Send(numMsg{i});
  p.Send(wordMsg{"last"});
  ASSERT_TRUE(model.WaitFor<wordMsg>());
  // The clock has not moved: only the first frame.
  EXPECT_EQ(p.Frames(), 1u);
  time.Advance(17ms);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (p.Frames() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(p.Frames(), 2u);
  EXPECT_NE(s.out.str().find("1000"), std::string::npos);
  p.Quit();
  EXPECT_FALSE(run.Join());
}

TEST(ProgramTest, ABurstOnTheSteadyClockStaysNearSixtyFramesASecond) {
  Streams s;
  ScriptedModel model;
  int count = 0;
  model.update = [&](const Msg& m) -> Cmd {
    if (m.Is<numMsg>()) ++count;
    return m.Is<wordMsg>() ? Quit() : nullptr;
  };
  model.view = [&] { return NewView("count " + std::to_string(count)); };
  Program p(model, s.Options());
  RunningProgram run(p);
  ASSERT_TRUE(model.WaitFor<WindowSizeMsg>());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) p.Send(numMsg{i});
  p.Send(wordMsg{"last"});
  EXPECT_FALSE(run.Join());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  // The first frame, one per 16.7 ms of the burst, and the last state.
  EXPECT_LE(p.Frames(), static_cast<uint64_t>(3 + ms / 16));
}

TEST(ProgramTest, AViewThatDidNotChangeIsNotDrawnAgain) {
  Streams s;
  ScriptedModel model;
  ProgramOptions o = s.Options();
  o.FrameInterval = 0ms;
  std::string text = "same";
  model.update = [&](const Msg& m) -> Cmd {
    if (const auto* w = m.As<wordMsg>()) text = w->w;
    return nullptr;
  };
  model.view = [&] { return NewView(text); };
  Program p(model, std::move(o));
  RunningProgram run(p);
  ASSERT_TRUE(model.WaitFor<WindowSizeMsg>());
  for (int i = 0; i < 10; ++i) p.Send(numMsg{i});
  p.Send(wordMsg{"other"});
  ASSERT_TRUE(model.WaitFor<wordMsg>());
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(p.Frames(), 2u);
  p.Quit();
  EXPECT_FALSE(run.Join());
}

TEST(ProgramTest, RawOutputAndTheClipboardAreWrittenUnchanged) {
  Streams s;
  ScriptedModel model;
  model.init = [] { return Sequence({Raw("\x1b[?2026$p"), SetClipboard("h\xc3\xa9llo"), Quit()}); };
  Program p(model, s.Options());
  EXPECT_FALSE(p.Run());
  const std::string out = s.out.str();
  EXPECT_NE(out.find("\x1b[?2026$p"), std::string::npos);
  EXPECT_NE(out.find("\x1b]52;c;aMOpbGxv\x07"), std::string::npos);
}

TEST(ProgramTest, GraphemeModeIsTurnedOnOnlyWhenTheTerminalCanAndIsOff) {
  struct Case {
    cellvane::ModeSetting value;
    bool turnedOn;
  };
  for (const Case& c :
       {Case{cellvane::ModeSetting::Reset, true}, Case{cellvane::ModeSetting::Set, false},
        Case{cellvane::ModeSetting::PermanentlySet, false},
        Case{cellvane::ModeSetting::PermanentlyReset, false},
        Case{cellvane::ModeSetting::NotRecognized, false}}) {
    SCOPED_TRACE(static_cast<int>(c.value));
    Streams s;
    ScriptedModel model;
    Program p(model, s.Options());
    RunningProgram run(p);
    ASSERT_TRUE(model.WaitFor<WindowSizeMsg>());
    const cellvane::ModeReportEvent report{cellvane::DECMode(2027), c.value};
    p.Send(report);
    // The report reaches the model too.
    ASSERT_TRUE(model.WaitFor<cellvane::ModeReportEvent>());
    p.Quit();
    EXPECT_FALSE(run.Join());
    const std::string out = s.out.str();
    const size_t on = out.find("\x1b[?2027h");
    const size_t off = out.find("\x1b[?2027l");
    EXPECT_EQ(on != std::string::npos, c.turnedOn);
    EXPECT_EQ(off != std::string::npos, c.turnedOn);
    if (c.turnedOn) {
      EXPECT_LT(on, off);
    }
  }
}

TEST(ProgramTest, ExecReportsTheProgramsError) {
  struct Case {
    const char* script;
    std::string err;
  };
  for (const Case& c : {Case{"exit 0", ""}, Case{"exit 3", "exit status 3"},
                        Case{"kill -9 $$", "signal: killed"}}) {
    SCOPED_TRACE(c.script);
    Streams s;
    ScriptedModel model;
    struct doneMsg {
      Error err;
    };
    model.init = [&] {
      sys::SpawnOptions o;
      o.path = "/bin/sh";
      o.argv = {"sh", "-c", c.script};
      return Exec(ExecProcess(o), [](Error err) -> Msg { return doneMsg{std::move(err)}; });
    };
    model.update = [](const Msg& m) -> Cmd { return m.Is<doneMsg>() ? Quit() : nullptr; };
    Program p(model, s.Options());
    EXPECT_FALSE(p.Run());
    auto done = model.WaitFor<doneMsg>(0ms);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->err ? done->err.Message() : "", c.err);
  }
}

// The mode sequences from one view to another, in their fixed order.
TEST(TerminalModesTest, ChangesBetweenViews) {
  auto modes = [](auto edit) {
    View v;
    edit(v);
    return detail::modesOf(v);
  };
  const detail::terminalModes plain = modes([](View&) {});
  struct Case {
    const char* name;
    detail::terminalModes from, to;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"start", detail::releasedModes(), plain, "\x1b[?2004h\x1b[>1u\x1b[>4;1m\x1b[?25l"},
      {"same", plain, plain, ""},
      {"all motion after cell motion", modes([](View& v) { v.Mouse = MouseMode::CellMotion; }),
       modes([](View& v) { v.Mouse = MouseMode::AllMotion; }),
       "\x1b[?1002l\x1b[?1006l\x1b[?1003h\x1b[?1006h"},
      {"kitty flags changed", plain, modes([](View& v) { v.Keyboard.KittyFlags = 3; }),
       "\x1b[=3;1u"},
      {"keyboard off", plain, modes([](View& v) {
         v.Keyboard = {0, 0};
       }),
       "\x1b[<u\x1b[>4m"},
      {"cursor shown as a steady underline", plain, modes([](View& v) {
         v.Cursor = Cursor{{0, 0}, CursorShape::Underline, false};
       }),
       "\x1b[4 q\x1b[?25h"},
      {"title", plain, modes([](View& v) {
         v.WindowTitle =
             "a\x1b]0;evil\x07"
             "b\nc";
       }),
       "\x1b]2;ab c\x07"},
      {"title cleared leaves the last one", modes([](View& v) { v.WindowTitle = "t"; }), plain, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::modeChanges(c.from, c.to), c.want);
  }
}

}  // namespace
}  // namespace veltra::terminalui
