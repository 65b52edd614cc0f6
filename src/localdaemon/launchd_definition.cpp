// Bounded launchctl runs: the job's target and the three registration
// changes, through the installed runner or the launchctl program.
#include "localdaemon/launchd_definition.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "localdaemon/command.hpp"
#include "localdaemon/detail/launchd_definition.hpp"
#include "platform/strings.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/process.hpp"

namespace veltra::localdaemon {

namespace {

constexpr std::string_view kOutputTooLarge = "manager output exceeds 1 MiB";

std::string launchctlProgram() {
  const char* named = std::getenv("VELTRA_LAUNCHCTL");
  if (named != nullptr && *named != '\0') return named;
  return "/bin/launchctl";
}

}  // namespace

size_t cappedOutput::Write(std::string_view data) {
  const size_t room = kLimit - bytes_.size();
  if (data.size() > room) {
    bytes_.append(data.substr(0, room));
    overflowed_ = true;
  } else {
    bytes_.append(data);
  }
  return data.size();
}

std::chrono::milliseconds& launchctlLimit() {
  static std::chrono::milliseconds limit{15000};
  return limit;
}

LaunchdOutput boundedCommand(const Context& ctx, const std::string& program,
                             const std::vector<std::string>& args) {
  LaunchdOutput out;
  auto [limited, cancel] = WithTimeout(ctx, launchctlLimit());
  struct cancelOnExit {
    std::function<void()>& fn;
    ~cancelOnExit() { fn(); }
  } cancelLater{cancel};

  auto outPipe = sys::MakePipe();
  auto errPipe = sys::MakePipe();
  auto wakePipe = sys::MakePipe();
  for (auto* p : {&outPipe, &errPipe, &wakePipe}) {
    if (!p->ok()) {
      out.Err = p->error();
      return out;
    }
  }
  Command cmd;
  cmd.Path = program;
  cmd.Args.push_back(program);
  cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
  cmd.Env = sys::Environment::Current();
  cmd.Ctx = limited;
  cmd.Stdout = sys::Stdio::Fd(outPipe->write.get());
  cmd.Stderr = sys::Stdio::Fd(errPipe->write.get());
  auto started = Start(cmd);
  outPipe->write.reset();
  errPipe->write.reset();
  if (!started.ok()) {
    out.Err = started.error();
    return out;
  }
  // The end of the limited context kills the process (Start arranged that)
  // and wakes the reader, which does not wait for descendants that may hold
  // the pipes open.
  const int wakeFd = wakePipe->write.get();
  DoneRegistration wake = limited.OnDone([wakeFd] {
    const char b = 0;
    (void)!::write(wakeFd, &b, 1);  // a full pipe is already awake
  });

  cappedOutput stdoutBuf;
  cappedOutput stderrBuf;
  std::array<pollfd, 3> fds{};
  fds[0] = {outPipe->read.get(), POLLIN, 0};
  fds[1] = {errPipe->read.get(), POLLIN, 0};
  fds[2] = {wakePipe->read.get(), POLLIN, 0};
  std::array<cappedOutput*, 2> buffers = {&stdoutBuf, &stderrBuf};
  int open = 2;
  std::array<char, 65536> chunk{};
  while (open > 0) {
    const int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) break;
    for (size_t i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, chunk.data(), chunk.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open;
        continue;
      }
      buffers[i]->Write(std::string_view(chunk.data(), static_cast<size_t>(got)));
    }
  }
  Error runErr = (*started)->Wait();
  wake.Release();
  if (stdoutBuf.Overflowed() || stderrBuf.Overflowed()) {
    out.Err = New(std::string(kOutputTooLarge));
    return out;
  }
  if (limited.Done()) {
    out.Err = limited.Err();
    return out;
  }
  out.Stdout = stdoutBuf.Take();
  out.Stderr = stderrBuf.Take();
  out.Err = std::move(runErr);
  return out;
}

LaunchdOutput launchdCommand(const Context& ctx, const std::vector<std::string>& args) {
  const std::shared_ptr<const launchdRunner> runner = loginservice::InstalledLaunchdRunner();
  if (!runner) return boundedCommand(ctx, launchctlProgram(), args);
  auto [limited, cancel] = WithTimeout(ctx, launchctlLimit());
  LaunchdOutput out = (*runner)(limited, args);
  if (limited.Done()) out = LaunchdOutput{{}, {}, limited.Err()};  // too late to trust
  cancel();
  return out;
}

Error launchdMutation(const Context& ctx, const std::vector<std::string>& args) {
  VELTRA_RETURN_IF_ERROR(ctx.Err());
  LaunchdOutput out = launchdCommand(ctx, args);
  if (!out.Err) return {};
  const std::string_view diagnostic = TrimSpace(out.Stderr);
  if (diagnostic.empty()) return out.Err;
  return WrapMessage(out.Err, fmt::format("{}: {}", out.Err.Message(), diagnostic));
}

std::string LaunchdDomain() { return fmt::format("gui/{}", ::getuid()); }

std::string Target(const DaemonUnit& unit) { return LaunchdDomain() + "/" + unit.Label; }

Error Bootstrap(const DaemonUnit& unit, const Context& ctx) {
  return launchdMutation(ctx, {"bootstrap", LaunchdDomain(), unit.Path});
}

Error Kickstart(const DaemonUnit& unit, const Context& ctx) {
  return launchdMutation(ctx, {"kickstart", Target(unit)});
}

Error Bootout(const DaemonUnit& unit, const Context& ctx) {
  return launchdMutation(ctx, {"bootout", Target(unit)});
}

}  // namespace veltra::localdaemon
