/*
 * Turns requests to the loop into commands that do no work themselves: each one, when called,
 * yields a record describing what is wanted. Batch and Sequence first filter their lists through
 * present, so the records they build hold no empty command.
 */
#include "terminalui/command.hpp"

#include <utility>

namespace veltra::terminalui {
namespace {

std::vector<Cmd> present(std::vector<Cmd> cmds) {
  std::vector<Cmd> out;
  out.reserve(cmds.size());
  for (auto& c : cmds) {
    // Calling an empty std::function throws, so empty ones are left out here; the order of the
    // rest is kept, which Sequence relies on.
    if (c) out.push_back(std::move(c));
  }
  return out;
}

// A command that yields a fixed message.
template <typename M>
Cmd yielding(M msg) {
  // Returns a copy of the captured message, so the command can be called again.
  return [msg = std::move(msg)]() -> Msg { return msg; };
}

}  // namespace

Cmd Batch(std::vector<Cmd> cmds) {
  auto valid = present(std::move(cmds));
  if (valid.empty()) return nullptr;
  if (valid.size() == 1) return std::move(valid.front());
  return yielding(BatchMsg{std::move(valid)});
}

Cmd Sequence(std::vector<Cmd> cmds) {
  auto valid = present(std::move(cmds));
  if (valid.empty()) return nullptr;
  if (valid.size() == 1) return std::move(valid.front());
  return yielding(SequenceMsg{std::move(valid)});
}

Cmd Tick(Clock::duration d, std::function<Msg(Clock::time_point)> fn) {
  return yielding(TickMsg{d, std::move(fn)});
}

Cmd Quit() { return yielding(QuitMsg{}); }

Cmd Fail(Error err) { return yielding(FailMsg{std::move(err)}); }

Cmd Raw(std::string bytes) { return yielding(RawMsg{std::move(bytes)}); }

Cmd SetClipboard(std::string text) { return yielding(SetClipboardMsg{std::move(text)}); }

Cmd Exec(std::shared_ptr<ExecCommand> c, std::function<Msg(Error)> done) {
  return yielding(ExecMsg{std::move(c), std::move(done)});
}

Cmd Suspend() { return yielding(SuspendMsg{}); }

}  // namespace veltra::terminalui
