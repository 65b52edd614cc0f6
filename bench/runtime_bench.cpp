// One update-view-render cycle of a 200x60 page through the terminal UI
// runtime's Program (a message sent in, the frame written out), against the
// same update, view, draw, render and flush called directly on one thread.
// The difference is the runtime's own cost: the queue, the hand-over between
// threads, the view comparison and the mode bookkeeping.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/core.h>

#include <atomic>
#include <string>
#include <thread>

#include "cellvane/buffer.hpp"
#include "cellvane/renderer.hpp"
#include "cellvane/styled_string.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/stream.hpp"
#include "ratio_reporter.hpp"
#include "terminalui/program.hpp"

namespace {

using namespace veltra;
using namespace veltra::terminalui;

constexpr int kWidth = 200;
constexpr int kHeight = 60;

struct stepMsg {};

// A page of 60 styled rows; every update moves the highlighted row and
// changes the counter in the title, so each frame repaints a few rows.
class page final : public Model {
 public:
  Cmd Init() override { return nullptr; }
  Cmd Update(const Msg& msg) override {
    if (msg.Is<stepMsg>()) ++step_;
    return nullptr;
  }
  terminalui::View View() const override {
    std::string out;
    out.reserve(kHeight * (kWidth + 32));
    for (int y = 0; y < kHeight; ++y) {
      const bool selected = y == 1 + step_ % (kHeight - 1);
      std::string text = y == 0 ? fmt::format(" Sessions ─ step {} ", step_)
                                : fmt::format(" row {:02} · a session title that runs on", y);
      text.resize(kWidth, ' ');
      out += selected ? "\x1b[7m" : fmt::format("\x1b[38;5;{}m", 16 + y % 200);
      out += text;
      out += "\x1b[m";
      if (y + 1 < kHeight) out += '\n';
    }
    terminalui::View v;
    v.Content = std::move(out);
    v.AltScreen = true;
    return v;
  }

 private:
  int step_ = 0;
};

const cellvane::Environ kEnv = {"TERM=xterm-256color"};

sys::UniqueFd devNull() { return sys::UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)); }

void BM_Direct(benchmark::State& state) {
  page model;
  sys::UniqueFd out = devNull();
  auto writer = cellvane::NewFdWriter(out.get());
  cellvane::TerminalRenderer r(*writer, kEnv);
  // The settings the Program applies for an input that is not a terminal.
  r.SetColorProfile(cellvane::ColorProfile::ANSI256);
  r.SetRelativeCursor(true);
  r.SetScrollOptim(true);
  r.SetMapNewline(true);
  r.SetTabStops(-1);
  r.Resize(kWidth, kHeight);
  r.EnterAltScreen();
  cellvane::ScreenBuffer screen = cellvane::NewScreenBuffer(kWidth, kHeight);
  for (auto _ : state) {
    (void)model.Update(stepMsg{});
    terminalui::View v = model.View();
    cellvane::StyledString(std::move(v.Content)).Draw(screen, screen.Bounds());
    r.Render(screen.RenderBuffer);
    if (r.Flush()) {
      state.SkipWithError("flush failed");
      break;
    }
  }
}

void BM_Program(benchmark::State& state) {
  page model;
  sys::UniqueFd out = devNull();
  auto in = sys::MakePipe();  // never written: the reader waits
  if (!in.ok()) {
    state.SkipWithError("pipe");
    return;
  }
  sys::FdReader input(in->read.get(), "pipe");
  sys::FdWriter output(out.get(), "/dev/null");
  ProgramOptions o;
  o.Input = &input;
  o.Output = &output;
  o.Env = kEnv;
  o.Profile = cellvane::ColorProfile::ANSI256;
  o.Width = kWidth;
  o.Height = kHeight;
  o.FrameInterval = {};
  Program p(model, std::move(o));
  Error err;
  std::thread run([&] { err = p.Run(); });
  while (p.Frames() == 0) std::this_thread::yield();
  for (auto _ : state) {
    const uint64_t before = p.Frames();
    p.Send(stepMsg{});
    while (p.Frames() == before) std::this_thread::yield();
  }
  p.Quit();
  run.join();
  if (err) state.SkipWithError(err.Message().c_str());
}

BENCHMARK(BM_Direct)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_Program)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  veltra::bench::RatioReporter reporter;
  if (!veltra::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double direct = reporter.time("BM_Direct");
  const double program = reporter.time("BM_Program");
  if (direct > 0 && program > 0) {
    fmt::print(
        "one 200x60 cycle through the Program / the renderer called directly = {:.2f}x "
        "(aim: 1.20x or less)\n",
        program / direct);
  }
  return 0;
}
