#include "daemon/core/shutdown.hpp"

#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <functional>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/sys_error.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"
#include "protocol/records_actions.hpp"

namespace veltra::daemon {

namespace {

constexpr std::chrono::seconds kExitWait{35};
constexpr std::chrono::milliseconds kExitPoll{10};
constexpr int64_t kStopKernelsTimeoutMs = 30000;

}  // namespace

Error StopDaemon(const Context& ctx, Connection* conn, bool stopKernels) {
  if (!conn) return ErrNotConnected();
  protocol::ShutdownRequest request;
  request.InstanceID = conn->Snapshot().InstanceID;
  if (request.InstanceID.empty()) {
    VELTRA_ASSIGN_OR_RETURN(ServerInfo server, ProbeServer(ctx, conn));
    request.InstanceID = std::move(server.InstanceID);
  }
  if (stopKernels) {
    request.StopKernels = true;
    request.TimeoutMs = kStopKernelsTimeoutMs;
  }
  const std::string instance = request.InstanceID;

  operation op = endpointOperation("stop daemon", retryNone, protocol::kShutdownServer,
                                   [](std::string_view baseURL, std::string body) {
                                     return protocol::NewShutdownServerRequestWithBody(
                                         baseURL, "application/json", std::move(body));
                                   });
  op.Body = operationBody::JSON(std::move(request));
  static constexpr std::array<int, 1> kAccepted = {202};
  return executeMutation(
      ctx, conn, kAccepted,
      [&instance](std::string_view body, int) -> Error {
        protocol::Shutdown reply;
        VELTRA_RETURN_IF_ERROR(json::Decode(body, reply, {json::DecodeMode::Plain}));
        // Only a draining daemon of the instance asked has accepted.
        if (reply.InstanceID != instance || reply.State != "draining") {
          return newResponseFieldError("shutdown");
        }
        return {};
      },
      op);
}

namespace {

// A process to test for existence: through a pidfd where the system has
// them, so that a pid reused after the daemon exited is never mistaken for
// the daemon, else by its pid.
class processProbe {
 public:
  explicit processProbe(pid_t pid) : pid_(pid) {}

  // Takes the handle; false when the process is already gone.
  Result<bool> Open() {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid_, 0);
    if (fd >= 0) {
      fd_ = sys::UniqueFd(static_cast<int>(fd));
      return true;
    }
    const int err = errno;
    if (err == ESRCH) return false;
    // Without pidfds (an old kernel, a sandbox) the pid itself is the handle.
    if (err != ENOSYS && err != EPERM && err != EINVAL) {
      return sys::ErrnoError(err, "pidfd_open");
    }
#endif
    return true;
  }

  // 0 when the process exists, else the errno of the null signal.
  int Signal() const {
#ifdef SYS_pidfd_send_signal
    if (fd_.valid()) {
      return ::syscall(SYS_pidfd_send_signal, fd_.get(), 0, nullptr, 0) == 0 ? 0 : errno;
    }
#endif
    return ::kill(pid_, 0) == 0 ? 0 : errno;
  }

 private:
  pid_t pid_;
  sys::UniqueFd fd_;
};

}  // namespace

Error WaitForExit(const Context& ctx, int64_t pid) {
  if (pid <= 0) return ErrNoDaemonProcessID();
  if (pid > INT_MAX) return CheckingDaemonError(pid, sys::ErrnoError(ESRCH, "find process"));
  auto [waitCtx, cancel] = WithTimeout(ctx, kExitWait);
  struct release {
    std::function<void()> cancel;
    ~release() { cancel(); }
  } released{std::move(cancel)};

  processProbe process(static_cast<pid_t>(pid));
  auto open = process.Open();
  if (!open.ok()) return CheckingDaemonError(pid, open.error());
  if (!*open) return {};
  for (;;) {
    switch (const int err = process.Signal()) {
      case 0:
      case EPERM:  // it exists but belongs to another user
        break;
      case ESRCH:
        return {};
      default:
        return CheckingDaemonError(pid, sys::ErrnoError(err, "signal"));
    }
    if (Error err = waitCtx.SleepFor(kExitPoll)) return DaemonDidNotExitError(pid, err);
  }
}

}  // namespace veltra::daemon
