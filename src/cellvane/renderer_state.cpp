// The renderer's record and its simple operations: construction from the
// environment, the settings, the alternate screen and raw output; the
// capabilities of a terminal name; the terminal device and the writer that
// Flush hands its bytes to.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "cellvane/detail/sequences.hpp"
#include "cellvane/renderer.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::cellvane {
namespace {

constexpr uint64_t kAllCaps =
    CapVPA | CapHPA | CapCHA | CapCBT | CapREP | CapECH | CapICH | CapSD | CapSU;

class fdWriter final : public OutputWriter {
 public:
  explicit fdWriter(int fd) : fd_(fd) {}

  // A terminal in non-blocking mode or a slow pseudo-terminal may take the
  // frame in pieces; a frame must arrive whole or be reported as failed, or
  // the screen would no longer match what the renderer believes it shows.
  Error Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      const int err = n < 0 ? errno : EIO;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        pollfd p{fd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, -1);
        if (ready < 0) {
          const int perr = errno;
          if (perr == EINTR) continue;
          return sys::ErrnoError(perr, "poll terminal output");
        }
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLOUT) == 0) {
          return sys::ErrnoError(EIO, "write terminal output");
        }
        continue;
      }
      return sys::ErrnoError(err, "write terminal output");
    }
    return {};
  }

  int Fd() const override { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<OutputWriter> NewFdWriter(int fd) { return std::make_unique<fdWriter>(fd); }

Result<int> OpenTTY() {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    return sys::ErrnoError(err, "open", "/dev/tty");
  }
  return fd;
}

CapabilitySet xtermCaps(std::string_view term) {
  const size_t dash = term.find('-');
  const std::string_view first = term.substr(0, dash);
  CapabilitySet caps;
  if (first == "linux") {
    caps.Set(CapVPA | CapHPA | CapCHA | CapECH | CapICH);
  } else if (first == "xterm") {
    std::string_view second;
    if (dash != std::string_view::npos) {
      second = term.substr(dash + 1);
      second = second.substr(0, second.find('-'));
    }
    if (second == "ghostty" || second == "kitty" || second == "rio") {
      caps.Set(kAllCaps);
    } else {
      caps.Set(CapVPA | CapCHA | CapCBT | CapECH | CapICH | CapSD | CapSU);
    }
  } else if (first == "screen") {
    caps.Set(CapVPA | CapHPA | CapCHA | CapCBT | CapECH | CapICH | CapSD | CapSU);
  } else if (first == "alacritty" || first == "st" || first == "rio" || first == "foot" ||
             first == "tmux" || first == "kitty" || first == "contour" || first == "ghostty" ||
             first == "wezterm") {
    caps.Set(kAllCaps);
  }
  return caps;
}

TerminalRenderer::TerminalRenderer(OutputWriter& w, const Environ& env)
    : w_(&w),
      term_(LookupEnv(env, "TERM").Value),
      caps_(xtermCaps(term_)),
      profile_(DetectColorProfile(w.Fd(), env)) {}

void TerminalRenderer::SetScrollOptim(bool on) {
  on ? flags_.Set(ModeScrollOptim) : flags_.Reset(ModeScrollOptim);
}

void TerminalRenderer::SetMapNewline(bool on) {
  on ? flags_.Set(ModeMapNewline) : flags_.Reset(ModeMapNewline);
}

void TerminalRenderer::SetFullscreen(bool on) {
  on ? flags_.Set(ModeFullscreen) : flags_.Reset(ModeFullscreen);
}

void TerminalRenderer::SetRelativeCursor(bool on) {
  on ? flags_.Set(ModeRelativeCursor) : flags_.Reset(ModeRelativeCursor);
}

void TerminalRenderer::SetGraphemeWidth(bool on) {
  if (on) {
    flags_.Set(ModeGraphemeWidth);
    method_ = GraphemeWidth;
  } else {
    flags_.Reset(ModeGraphemeWidth);
    method_ = WcWidth;
  }
}

void TerminalRenderer::SetBackspace(bool on) {
  on ? caps_.Set(CapBackspace) : caps_.Reset(CapBackspace);
}

// The Linux console's tab stops cannot be relied on, so hard tabs stay off
// there whatever the caller asks.
void TerminalRenderer::SetTabStops(int width) {
  if (width >= 0 && !term_.starts_with("linux")) {
    caps_.Set(CapHardTabs);
    tabs_.emplace(width, 8);
  } else {
    caps_.Reset(CapHardTabs);
  }
}

void TerminalRenderer::EnterAltScreen() {
  saved_ = cur_;
  buf_ += seq::AltScreenOn;
  flags_.Reset(ModeRelativeCursor);
  flags_.Set(ModeFullscreen);
  clear_ = true;
}

void TerminalRenderer::ExitAltScreen() {
  clear_ = true;
  flags_.Set(ModeRelativeCursor);
  flags_.Reset(ModeFullscreen);
  buf_ += seq::AltScreenOff;
  cur_ = saved_;
}

size_t TerminalRenderer::Write(std::string_view bytes) {
  buf_.append(bytes);
  return bytes.size();
}

}  // namespace veltra::cellvane
