// First form: the interface builds; the loop arrives next.
#include "terminalui/program.hpp"

namespace veltra::terminalui {

namespace detail {
class programState {};
}  // namespace detail

namespace {

class steadyTime final : public TimeSource {
 public:
  Clock::time_point Now() const override { return Clock::now(); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 Clock::time_point deadline) const override {
    cv.wait_until(lock, deadline);
  }
};

}  // namespace

const TimeSource& SteadyTime() {
  static const steadyTime t;
  return t;
}

Clock::time_point ManualTime::Now() const {
  std::scoped_lock lock(mu_);
  return now_;
}

void ManualTime::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           Clock::time_point deadline) const {
  if (Now() >= deadline) return;
  cv.wait_for(lock, std::chrono::milliseconds(1));
}

void ManualTime::Advance(Clock::duration d) {
  std::scoped_lock lock(mu_);
  now_ += d;
}

Program::Program(Model&, ProgramOptions) : s_(std::make_shared<detail::programState>()) {}
Program::~Program() = default;
Error Program::Run() { return New("terminalui: the loop is not built yet"); }
void Program::Send(Msg) {}
void Program::Quit() { Send(QuitMsg{}); }
uint64_t Program::Frames() const { return 0; }

}  // namespace veltra::terminalui
