#include "background/detached.hpp"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/strings.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::background {

namespace {

constexpr size_t kMaxLog = 1 << 20;

// The child's exit as its waiting task reports it: a channel of capacity one.
struct exitChannel {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> exit;  // set once: empty for status 0, else why

  void put(Error err) {
    {
      std::scoped_lock lock(mu);
      exit = std::move(err);
    }
    cv.notify_all();
  }
  // Waits up to d; the exit when it arrived.
  std::optional<Error> wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, d, [this] { return exit.has_value(); });
    return exit;
  }
};

Error describeExit(const Result<sys::ExitStatus>& status) {
  if (!status.ok()) return status.error();
  const sys::ExitStatus& s = status.value();
  if (s.Exited()) {
    if (s.ExitCode() == 0) return {};
    return Errorf("exit status {}", s.ExitCode());
  }
  if (s.Signaled()) return Errorf("signal: {}", ::strsignal(s.Signal()));
  return New("exited");
}

// SIGTERM, up to Term for the exit, then SIGKILL and a wait without limit.
void stopChild(pid_t pid, exitChannel& exited, std::chrono::milliseconds term) {
  if (::kill(pid, SIGTERM) == 0 && exited.wait(term)) return;
  ::kill(pid, SIGKILL);
  while (!exited.wait(std::chrono::milliseconds(1000))) {
  }
}

std::string readLog(const std::string& path) {
  auto text = sys::ReadFileLimited(path, kMaxLog);
  return text.ok() ? std::string(TrimSpace(text.value())) : std::string();
}

}  // namespace

Error startExecutable(const Context& ctx, const std::string& path,
                      const std::vector<std::string>& args, const std::string& logPath,
                      const std::vector<std::string>& extraEnv,
                      const std::function<bool(pid_t)>& ready, StartTimes times) {
  auto log = sys::OpenNoBlock(logPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!log.ok()) return log.error();

  sys::SpawnOptions options;
  options.path = path;
  options.argv.push_back(path);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  if (!extraEnv.empty()) {
    sys::Environment env = sys::Environment::Current();
    for (const std::string& entry : extraEnv) {
      auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      env.Set(std::string_view(entry).substr(0, eq), std::string_view(entry).substr(eq + 1));
    }
    options.env = std::move(env);
  }
  options.new_session = true;
  options.out = sys::Stdio::Fd(log.value().get());
  options.err = sys::Stdio::Fd(log.value().get());
  auto child = sys::Spawn(options);
  log.value().reset();
  if (!child.ok()) return child.error();
  const pid_t pid = child.value().Pid();

  // The waiting task reaps the child whenever it ends, also after this call
  // returned with the child running: it is detached on purpose and holds
  // what it needs.
  auto exited = std::make_shared<exitChannel>();
  std::thread([process = std::move(child).value(), exited]() mutable {
    exited->put(describeExit(process.Wait()));
  }).detach();

  auto [waitCtx, cancel] = WithTimeout(ctx, times.Ready);
  Error result;
  for (;;) {
    if (ready(pid)) break;
    if (auto exit = exited->wait(times.Tick)) {
      std::string text = readLog(logPath);
      Error cause = *exit ? *exit : New("exit status 0");
      result =
          WrapMessage(cause, fmt::format("server did not start: {} ({})", text, cause.Message()));
      break;
    }
    if (waitCtx.Done()) {
      stopChild(pid, *exited, times.Term);
      Error cause = waitCtx.Err();
      result = WrapMessage(cause,
                           fmt::format("server startup: {} (check {})", cause.Message(), logPath));
      break;
    }
  }
  cancel();
  return result;
}

}  // namespace veltra::background
