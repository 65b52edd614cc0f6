// What the terminal client's input costs in memory, against the size of what
// came in. First, a window far beyond the drawn area's bound (65535 x 65535)
// against a window of the bound's own size (1000 x 1000): the program lays
// out and draws the same bounded area, so the peak of heap bytes should be
// the same (aim: 1.1x or less). Second, a 96 MiB bracketed paste in 4 KiB
// reads, kept by its consumer as the composer keeps one: the peak of heap
// bytes while it is collected and while it is delivered, against the
// paste's size (aim: 3x or less). Heap bytes are counted by this program's
// own operator new, so the figures are this process's allocations alone.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cellvane/detail/event_scanner.hpp"
#include "cellvane/detail/key_table.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/stream.hpp"
#include "terminalui/command.hpp"
#include "terminalui/program.hpp"

namespace {

std::atomic<size_t> gLive{0};
std::atomic<size_t> gPeak{0};

void* counted(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const size_t usable = malloc_usable_size(p);
  const size_t now = gLive.fetch_add(usable) + usable;
  size_t peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void uncounted(void* p) {
  if (p == nullptr) return;
  gLive.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

using namespace veltra;
using namespace std::chrono_literals;

double mib(size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// The heap's peak above its level at the start of a phase.
class phase {
 public:
  phase() : base_(gLive.load()) { gPeak.store(base_); }
  size_t peak() const { return gPeak.load() - base_; }
  size_t live() const { return gLive.load() - base_; }

 private:
  size_t base_;
};

// A page that fills the window it is told of, row by row.
class fillModel final : public terminalui::Model {
 public:
  terminalui::Cmd Init() override { return nullptr; }
  terminalui::Cmd Update(const terminalui::Msg& msg) override {
    if (const auto* size = msg.As<terminalui::WindowSizeMsg>()) {
      width_ = size->Width;
      height_ = size->Height;
      ++sizes_;
    }
    return nullptr;
  }
  terminalui::View View() const override {
    std::string content;
    const std::string row(static_cast<size_t>(width_), 'x');
    for (int y = 0; y < height_; ++y) {
      if (y > 0) content += '\n';
      content += row;
    }
    terminalui::View v = terminalui::NewView(std::move(content));
    v.AltScreen = true;
    return v;
  }
  std::atomic<int> sizes_{0};

 private:
  int width_ = 0, height_ = 0;
};

// Peak heap bytes of a program told of a window of width x height, from its
// start to its end.
size_t windowPeak(int width, int height) {
  auto pipe = sys::MakePipe();
  if (!pipe.ok()) return 0;
  sys::FdReader in(pipe->read.get(), "pipe");
  sys::StringWriter out;
  const phase p;
  {
    fillModel model;
    terminalui::ProgramOptions o;
    o.Input = &in;
    o.Output = &out;
    o.Env = {"TERM=xterm-256color"};
    o.Width = 80;
    o.Height = 24;
    terminalui::Program program(model, std::move(o));
    std::thread quit([&] {
      while (model.sizes_.load() == 0) std::this_thread::sleep_for(1ms);
      program.Send(terminalui::WindowSizeMsg{width, height});
      while (model.sizes_.load() < 2) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(50ms);  // a frame at the new size
      program.Quit();
    });
    const Error err = program.Run();
    quit.join();
    if (err) std::printf("window: the program failed: %s\n", err.Message().c_str());
  }
  return p.peak();
}

void windowSizes() {
  const size_t huge = windowPeak(65535, 65535);
  const size_t bound = windowPeak(1000, 1000);
  std::printf(
      "window 65535x65535: peak %.1f MiB; at the bound's own 1000x1000: %.1f MiB; "
      "ratio %.2fx (aim: 1.10x or less)\n",
      mib(huge), mib(bound), bound ? static_cast<double>(huge) / bound : 0.0);
}

void largePaste() {
  constexpr size_t kPaste = size_t{96} << 20;
  constexpr size_t kRead = 4096;
  std::string line(1023, 'a');
  line += '\n';
  cellvane::detail::eventScanner scanner(cellvane::EventDecoder{},
                                         cellvane::buildKeysTable({}, "", false), true, nullptr);
  const auto now = std::chrono::steady_clock::now();
  cellvane::detail::pendingInput pending(scanner, nullptr, 50ms, now);
  // What the consumer keeps: a copy of each paste, as the composer keeps a
  // long paste beside its text.
  std::vector<std::string> kept;
  size_t keptBytes = 0;
  auto consume = [&](std::vector<cellvane::Event> events) {
    for (cellvane::Event& ev : events) {
      if (const auto* paste = ev.As<cellvane::PasteEvent>()) {
        kept.emplace_back(paste->Content);
        keptBytes += paste->Content.size();
      }
    }
  };
  const phase collect;
  consume(pending.onChunk("\x1b[200~", now));
  std::string read;
  for (size_t sent = 0; sent < kPaste; sent += line.size()) {
    read += line;
    if (read.size() >= kRead) consume(pending.onChunk(std::exchange(read, {}), now));
  }
  if (!read.empty()) consume(pending.onChunk(read, now));
  const size_t collected = collect.peak();
  const phase deliver;
  consume(pending.onChunk("\x1b[201~", now));
  const size_t delivered = deliver.peak();
  std::printf(
      "paste of %.0f MiB in %zu pieces (%zu bytes kept): peak %.1f MiB while collected "
      "(%.2fx), %.1f MiB above that while delivered; overall peak %.2fx the paste "
      "(aim: 3x or less)\n",
      mib(kPaste), kept.size(), keptBytes, mib(collected), static_cast<double>(collected) / kPaste,
      mib(delivered), static_cast<double>(std::max(collected, collect.peak())) / kPaste);
}

}  // namespace

int main() {
  windowSizes();
  largePaste();
  return 0;
}
