// Asking the terminal for its colours, reading the answer, and the detection
// that turns it into the active ink.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cellvane/decoder.hpp"
#include "platform/error.hpp"
#include "platform/quote.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/terminal_mode.hpp"
#include "tui/chrome/detail/ink.hpp"
#include "tui/chrome/ink.hpp"

namespace veltra::chrome {
namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 256;

// The device-attributes answer (ESC [ ? ... c) ends the terminal's replies.
bool answered(std::string_view reply) {
  const size_t start = reply.find("\x1b[?");
  return start != std::string_view::npos && reply.find('c', start) != std::string_view::npos;
}

// Collects what the terminal sends until it has answered or the time is up;
// once it is up, what the terminal has sent already is still taken (an
// answer that came while the caller's work ran must be neither lost nor
// left to be read as keys).
std::string collect(int fd, Clock::time_point deadline) {
  std::string reply;
  char buf[kReadChunk];
  for (;;) {
    const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    // The remaining time rounded up to whole microseconds.
    const auto us = std::chrono::ceil<std::chrono::microseconds>(left).count();
    const timespec wait{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    pollfd p{fd, POLLIN, 0};
    const int ready = ::ppoll(&p, 1, &wait, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
    if (answered(reply)) break;
  }
  return reply;
}

bool inkQueryHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One "rgb:" component of one to four hexadecimal digits at the front of s,
// scaled to 0..1; advances s past it.
std::optional<double> component(std::string_view& s) {
  size_t n = 0;
  unsigned value = 0;
  while (n < 4 && n < s.size() && inkQueryHexDigit(s[n])) {
    const char c = s[n];
    value = value * 16 + static_cast<unsigned>(c <= '9'   ? c - '0'
                                               : c >= 'a' ? c - 'a' + 10
                                                          : c - 'A' + 10);
    ++n;
  }
  if (n == 0) return std::nullopt;
  s.remove_prefix(n);
  return value / static_cast<double>((1u << (4 * n)) - 1);
}

// An answer "10;", "11;" or "4;<n>;" followed by "rgb:r/g/b" at the front of
// an OSC sequence's data; what follows the third component is not looked at.
void readAnswer(std::string_view s, colorReply& out) {
  int item = 0;  // 10, 11, or 4 with the palette number in index
  long long index = 0;
  if (s.starts_with("10;")) {
    item = 10;
    s.remove_prefix(3);
  } else if (s.starts_with("11;")) {
    item = 11;
    s.remove_prefix(3);
  } else if (s.starts_with("4;")) {
    s.remove_prefix(2);
    size_t n = 0;
    bool fits = true;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
      if (fits) index = index * 10 + (s[n] - '0');
      if (index > INT32_MAX) fits = false;
      ++n;
    }
    if (n == 0 || n >= s.size() || s[n] != ';') return;
    if (!fits) return;  // a number past any palette: nothing to keep it under
    item = 4;
    s.remove_prefix(n + 1);
  } else {
    return;
  }
  if (!s.starts_with("rgb:")) return;
  s.remove_prefix(4);
  double ch[3];
  for (int i = 0; i < 3; ++i) {
    const auto v = component(s);
    if (!v) return;
    ch[i] = *v;
    if (i < 2) {
      if (!s.starts_with('/')) return;
      s.remove_prefix(1);
    }
  }
  const RGB c{ch[0], ch[1], ch[2]};
  if (item == 10) {
    out.fg = c;
  } else if (item == 11) {
    out.bg = c;
  } else {
    out.palette[static_cast<int>(index)] = c;
  }
}

}  // namespace

std::string colorQuery() {
  std::string q = "\x1b]10;?\x1b\\\x1b]11;?\x1b\\";
  for (int n = 1; n <= 6; ++n) q += "\x1b]4;" + std::to_string(n) + ";?\x1b\\";
  q += "\x1b[c";
  return q;
}

Result<std::string> queryColorsAt(const std::string& path, const std::function<void()>& meanwhile) {
  const auto work = [&meanwhile] {
    if (meanwhile) meanwhile();
  };
  const int raw = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (raw < 0) {
    work();
    return std::string();
  }
  const sys::UniqueFd fd(raw);
  sys::TerminalMode mode;  // destroyed before fd is closed
  // While the caller's work runs (daemon reads that may be slow), an
  // interrupt typed at the terminal still raises its signal and ends the
  // start, as it would in the terminal's own mode.
  if (mode.MakeRaw(fd.get(), path, /*keepSignals=*/static_cast<bool>(meanwhile))) {
    work();
    return std::string();
  }

  const std::string query = colorQuery();
  std::string reply;
  if (sys::WriteAll(fd.get(), query.data(), query.size()).ok()) {
    // The answer's time runs from the query: work done while the terminal
    // answers adds no wait of its own, and a terminal that never answers
    // holds the start no longer than before.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kQueryTimeoutMs);
    work();
    reply = collect(fd.get(), deadline);
  } else {
    work();
  }
  if (Error err = mode.Restore()) {
    return Wrap(err, "could not restore terminal settings after color detection");
  }
  return reply;
}

colorReply parseColors(std::string_view reply) {
  colorReply out;
  // The input decoder finds where each of the terminal's sequences begins
  // and ends; the colour answers among them are read here, with the full
  // precision of their components.
  cellvane::EventDecoder decoder;
  for (size_t at = 0; at < reply.size();) {
    const cellvane::DecodeResult r = decoder.Decode(reply.substr(at));
    const std::string_view item = reply.substr(at, std::max<size_t>(r.used, 1));
    if (item.starts_with("\x1b]")) readAnswer(item.substr(2), out);
    at += item.size();
  }
  return out;
}

std::string inkDump(std::string_view reply, bool trusted, const Ink& ink) {
  std::string out =
      "reply " + Quote(reply) + "\ntrusted " + (trusted ? "true" : "false") + "\nink {agents:";
  out += ink.agents ? fmt::format("{}", fmt::ptr(ink.agents.get())) : "<nil>";
  const std::pair<const char*, const std::string*> fields[] = {
      {"Code", &ink.Code},           {"Secondary", &ink.Secondary}, {"hint", &ink.hint},
      {"Decor", &ink.Decor},         {"busy", &ink.busy},           {"codeBg", &ink.codeBg},
      {"surface", &ink.surface},     {"added", &ink.added},         {"removed", &ink.removed},
      {"success", &ink.success},     {"warning", &ink.warning},     {"failure", &ink.failure},
      {"BrandFrom", &ink.BrandFrom}, {"BrandTo", &ink.BrandTo},     {"bg", &ink.bg},
      {"Heading", &ink.Heading},     {"Strong", &ink.Strong},       {"InlineCode", &ink.InlineCode},
      {"Link", &ink.Link},           {"Math", &ink.Math},
  };
  for (const auto& [name, value] : fields) {
    out += ' ';
    out += name;
    out += ':';
    out += *value;
  }
  out += "}\n";
  return out;
}

Error detectInkAt(const std::string& path, const std::function<void()>& meanwhile) {
  Result<std::string> reply = queryColorsAt(path, meanwhile);
  if (!reply.ok()) return reply.error();
  const colorReply colors = parseColors(*reply);
  const auto [ink, trusted] = MixInk(colors.fg, colors.bg, colors.palette);
  const char* debug = std::getenv("VELTRA_INK_DEBUG");
  if (debug != nullptr && *debug != '\0') {
    // A new private file renamed into place: an old file's mode or a planted
    // link at the name is replaced, never written through. The dump is a
    // debugging aid, so a failed write changes nothing.
    IgnoreError(sys::WritePrivateFile(debug, inkDump(*reply, trusted, ink)));
  }
  if (trusted) UseInk(ink);
  return {};
}

}  // namespace detail

Error DetectInk(const std::function<void()>& meanwhile) {
  return detail::detectInkAt("/dev/tty", meanwhile);
}

}  // namespace veltra::chrome
