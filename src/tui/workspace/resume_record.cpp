/*
 * Keeps a record in the terminal, as an escape sequence, of how to resume the session now shown,
 * or that there is none. resumeModel wraps the root model: after each update it compares the
 * session with the last one published and, on a difference, queues a wake-up. The filter turns
 * that wake-up into the raw record, so messages must pass through it; it also clears the pending
 * mark, without which Update queues nothing more. watchContinue feeds the same wake-up in when the
 * process is continued after a stop.
 */
#include "tui/workspace/resume_record.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/base64.hpp"
#include "platform/sys/crypto.hpp"
#include "platform/sys/files.hpp"
#include "tui/workspace/screens.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {
namespace {

bool lowerHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// xxxxxxxx-xxxx-7xxx-[89ab]xxx-xxxxxxxxxxxx in lower-case hexadecimal.
bool lowerV7UUID(std::string_view id) {
  // The length is tested first, which keeps the fixed indexes below within the text.
  if (id.size() != 36 || id[8] != '-' || id[13] != '-' || id[18] != '-' || id[23] != '-') {
    return false;
  }
  if (id[14] != '7') return false;
  const char variant = id[19];
  if (variant != '8' && variant != '9' && variant != 'a' && variant != 'b') return false;
  return lowerHex(id.substr(0, 8)) && lowerHex(id.substr(9, 4)) && lowerHex(id.substr(14, 4)) &&
         lowerHex(id.substr(19, 4)) && lowerHex(id.substr(24, 12));
}

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The digest covers the text, a colon and the token, while the token itself is not written out.
// For pid 42, time 100 and an empty ID the text is "pid=42:time=100:clear=1". Base64 output has no
// colon, comma or semicolon, so the arguments cannot break the separators.
std::string resumeRecord(std::string_view token, std::string_view sessionID, int64_t pid,
                         int64_t unixSeconds) {
  std::string text = "pid=" + std::to_string(pid) + ":time=" + std::to_string(unixSeconds) + ":";
  if (lowerV7UUID(sessionID)) {
    text += "argv=" + Base64Encode("veltra") + "," + Base64Encode("resume") + "," +
            Base64Encode(sessionID);
  } else {
    text += "clear=1";
  }
  std::string signedBytes = text;
  signedBytes += ':';
  signedBytes.append(token);
  return "\x1b]7577;" + text + ":mac=" + sys::Sha256Hex(signedBytes) + "\x1b\\";
}

terminalui::Cmd wakeResume() {
  return [] { return terminalui::Msg(resumeWakeup{}); };
}

resumeModel::resumeModel(terminalui::Model& model, const Workspace& workspace, std::string token,
                         UnixClock now, pid_t pid)
    : Model(model),
      workspace(workspace),
      token(std::move(token)),
      now(now ? std::move(now) : UnixClock(unixNow)),
      pid(pid > 0 ? pid : ::getpid()) {}

std::string resumeModel::published() const { return workspace.LocalSessionID(); }

terminalui::Cmd resumeModel::Init() {
  pending = true;
  return terminalui::Batch({Model.Init(), wakeResume()});
}

terminalui::Cmd resumeModel::Update(const terminalui::Msg& msg) {
  terminalui::Cmd cmd = Model.Update(msg);
  // The terminal may have lost the record while the editor or the shell
  // held it.
  const bool refresh = msg.Is<ChatEditorFinishedMsg>() || msg.Is<terminalui::ResumeMsg>();
  // While a wake-up is pending no second one is needed: the filter reads the session when it
  // handles the message, so it publishes the newest one.
  if ((refresh || published() != last) && !pending) {
    pending = true;
    return terminalui::Batch({std::move(cmd), wakeResume()});
  }
  return cmd;
}

terminalui::Msg resumeModel::filter(terminalui::Msg msg) {
  if (!msg.Is<resumeWakeup>()) return msg;
  pending = false;
  last = published();
  return terminalui::Msg(terminalui::RawMsg{resumeRecord(token, last, pid, now())});
}

std::string resumeModel::clearRecord() const { return resumeRecord(token, "", pid, now()); }

std::unique_ptr<resumeModel> newResumeModel(terminalui::Model& wrapped, const Workspace& workspace,
                                            const terminal::Service& term, std::string_view token,
                                            std::string_view userHome) {
  if (token.empty() || !term.Capable || userHome.empty()) return nullptr;
  // The service must use the default home: for a user home of /home/u, only /home/u/.veltra gets a
  // record.
  if (term.Home != sys::JoinPath({std::string(userHome), ".veltra"})) return nullptr;
  return std::make_unique<resumeModel>(wrapped, workspace, std::string(token));
}

namespace {

// The continue handler writes a byte into a pipe that the watcher reads;
// only one watcher runs at a time (one program per process).
std::atomic<int> gContinuePipe{-1};

// Runs as a signal handler, so it keeps to an atomic load and write, and restores errno for the
// code it interrupted.
void onContinue(int) {
  const int saved = errno;
  const int fd = gContinuePipe.load();
  if (fd >= 0) {
    const char c = 'c';
    (void)!::write(fd, &c, 1);  // a full pipe already holds a wake-up
  }
  errno = saved;
}

}  // namespace

std::function<void()> watchContinue(terminalui::Program& program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return [] {};
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  // Stored before the handler is installed, so the first SIGCONT already finds the pipe.
  gContinuePipe.store(fds[1]);
  struct sigaction sa {};
  struct sigaction old {};
  sa.sa_handler = onContinue;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGCONT, &sa, &old);
  // The thread holds program by reference, so the returned function must be called before the
  // program is destroyed.
  auto task = std::make_shared<std::thread>([readFd = fds[0], &program] {
    char buf[16];
    for (;;) {
      const ssize_t n = ::read(readFd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bool stop = false;
      bool continued = false;
      // One read may return several bytes: "ccc" sends a single wake-up, and a 'q' among them ends
      // the thread without sending.
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == 'q') stop = true;
        if (buf[i] == 'c') continued = true;
      }
      if (stop) return;
      // Send drops the message once the program has ended.
      if (continued) program.Send(terminalui::Msg(resumeWakeup{}));
    }
  });
  // Shared, because copies of the returned std::function must agree that the teardown has run.
  auto once = std::make_shared<std::once_flag>();
  return [task, once, fds0 = fds[0], fds1 = fds[1], old]() mutable {
    std::call_once(*once, [&] {
      ::sigaction(SIGCONT, &old, nullptr);
      int expected = fds1;
      gContinuePipe.compare_exchange_strong(expected, -1);
      const char q = 'q';
      // The write end does not block, so a full pipe is retried until the watcher has drained it.
      // The descriptors are closed only after the join, when the thread no longer reads them.
      while (::write(fds1, &q, 1) != 1) {
        if (errno != EAGAIN && errno != EINTR) break;
        ::usleep(1000);
      }
      if (task->joinable()) task->join();
      ::close(fds0);
      ::close(fds1);
    });
  };
}

}  // namespace veltra::workspace
