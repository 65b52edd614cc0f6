/*
 * Runs an external program as an ExecCommand: the setters overwrite the streams in the stored
 * spawn options, so they must be called before Run, which spawns the child and blocks its thread
 * until the child ends.
 */
#include <memory>
#include <utility>

#include "platform/exit_status.hpp"
#include "terminalui/command.hpp"

namespace veltra::terminalui {
namespace {

class processExec final : public ExecCommand {
 public:
  explicit processExec(sys::SpawnOptions options) : options_(std::move(options)) {}

  void SetStdin(sys::Reader& in) override { options_.in = stdio(in.Fd()); }
  void SetStdout(sys::Writer& out) override { options_.out = stdio(out.Fd()); }
  void SetStderr(sys::Writer& err) override { options_.err = stdio(err.Fd()); }

  Error Run() override {
    auto child = sys::Spawn(options_);
    if (!child.ok()) return child.error();
    auto status = child->Wait();
    if (!status.ok()) return status.error();
    // The exit code means something only after a normal exit, so Exited() is tested first. Exit
    // code 3 or death by a signal both become an error worded from the raw status.
    if (status->Exited() && status->ExitCode() == 0) return {};
    return New(ExitStatusText(status->raw));
  }

 private:
  // A stream without a descriptor (a buffer) cannot be handed over.
  static sys::Stdio stdio(int fd) { return fd >= 0 ? sys::Stdio::Fd(fd) : sys::Stdio::DevNull(); }

  sys::SpawnOptions options_;
};

}  // namespace

std::shared_ptr<ExecCommand> ExecProcess(sys::SpawnOptions options) {
  return std::make_shared<processExec>(std::move(options));
}

}  // namespace veltra::terminalui
