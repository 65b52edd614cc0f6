// A page holding a text input, run by the Program: keys decoded from the
// bytes of a pipe reach the input, its blink ticks wait on the program's
// clock, and the frames show the cursor going and coming back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/fd.hpp"
#include "support/scripted_model.hpp"
#include "support/widget_script.hpp"
#include "terminalui/program.hpp"
#include "terminalui/text_input.hpp"

namespace veltra::terminalui {
namespace {

using namespace std::chrono_literals;
namespace ts = testsupport;

class fieldPage : public Model {
 public:
  TextInput field;

  Cmd Init() override {
    field.Prompt = "name: ";
    field.SetWidth(10);
    return field.Focus();
  }
  Cmd Update(const Msg& msg) override {
    if (const auto* k = msg.As<cellvane::KeyPressEvent>(); k && k->Keystroke() == "enter") {
      return Quit();
    }
    return field.Update(msg);
  }
  terminalui::View View() const override {
    std::string v = field.View();
    std::scoped_lock lock(mu_);
    views_.push_back(v);
    return NewView(std::move(v));
  }

  std::string LastView() const {
    std::scoped_lock lock(mu_);
    return views_.empty() ? "" : views_.back();
  }

  // Waits until a view drawn from now on satisfies ok. Frames are paced on
  // the program's clock, so the clock moves on by one frame interval now
  // and then while waiting (far less than a blink interval in all). The wait
  // itself is bounded in seconds, as a loaded machine (a sanitizer build
  // beside other work) may take more than one to draw a frame.
  bool WaitForView(ManualTime& time, const std::function<bool(const std::string&)>& ok) const {
    size_t from;
    {
      std::scoped_lock lock(mu_);
      from = views_.empty() ? 0 : views_.size() - 1;
    }
    for (int i = 0; i < 2000; ++i) {
      {
        std::scoped_lock lock(mu_);
        for (size_t k = from; k < views_.size(); ++k) {
          if (ok(views_[k])) return true;
        }
      }
      std::this_thread::sleep_for(5ms);
      if (i % 10 == 9 && i < 100) time.Advance(17ms);
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> views_;
};

bool cursorShown(const std::string& view) {
  return !ts::ColumnsWith(ts::Drawn(view, 40), 0, cellvane::AttrReverse).empty();
}

TEST(TextInputProgramTest, TypingAndBlinkingThroughTheLoop) {
  auto pipe = sys::MakePipe();
  ASSERT_TRUE(pipe.ok());
  sys::FdReader in(pipe->read.get(), "pipe");
  sys::StringWriter out;
  ManualTime time(Clock::time_point{} + 1h);
  ProgramOptions o;
  o.Input = &in;
  o.Output = &out;
  o.Env = {"TERM=xterm-256color"};
  o.Time = &time;

  fieldPage page;
  Program program(page, std::move(o));
  ts::RunningProgram run(program);
  // A failed assertion returns early: the loop must still end.
  struct quitOnExit {
    Program& p;
    ~quitOnExit() { p.Quit(); }
  } quitter{program};
  const auto send = [&](std::string_view bytes) {
    ASSERT_EQ(::write(pipe->write.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  };

  // Typed, corrected and scrolled: "abcdefghijk" is wider than the input.
  send("abcdefghijkl\x7f\x1b[D");
  ASSERT_TRUE(page.WaitForView(time, [](const std::string& v) {
    return ts::Row(ts::Drawn(v, 40), 0) == "name: bcdefghijk" && cursorShown(v);
  })) << page.LastView();

  // The blink waits for the program's clock: hidden after one interval,
  // shown after the next.
  time.Advance(530ms);
  ASSERT_TRUE(page.WaitForView(time, [](const std::string& v) { return !cursorShown(v); }));
  time.Advance(530ms);
  ASSERT_TRUE(page.WaitForView(time, cursorShown));

  send("\r");
  EXPECT_FALSE(run.Join());
  EXPECT_EQ(page.field.Value(), "abcdefghijk");
  EXPECT_EQ(page.field.Position(), 10);
}

}  // namespace
}  // namespace veltra::terminalui
