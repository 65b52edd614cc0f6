#include "terminal/service.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <span>

#include "platform/strings.hpp"
#include "terminal/detail/escapes.hpp"
#include "terminal/detail/program.hpp"
#include "terminal/detail/restart_confirmation.hpp"

namespace veltra::terminal {
namespace {

// The cleanup's answer is read through a buffer of this size.
constexpr size_t kLineBuffer = 4096;

// One line from r, up to and including its line feed. At the end of the
// input the text read so far is the line. Bytes read past the line feed
// stay in this call's buffer, as with any buffered reader made for one read.
Result<std::string> readLine(sys::Reader& r) {
  std::string line;
  std::array<char, kLineBuffer> buf;
  for (;;) {
    auto n = r.Read(std::span<char>(buf));
    if (!n.ok()) return n.error();
    if (*n == 0) return line;
    const std::string_view got(buf.data(), *n);
    const size_t lf = got.find('\n');
    if (lf != std::string_view::npos) {
      line.append(got.substr(0, lf + 1));
      return line;
    }
    line.append(got);
  }
}

}  // namespace

bool IsTTY(const sys::Reader* in, const sys::Writer* out) {
  if (!in || !out) return false;
  const int in_fd = in->Fd();
  const int out_fd = out->Fd();
  return in_fd >= 0 && out_fd >= 0 && ::isatty(in_fd) == 1 && ::isatty(out_fd) == 1;
}

bool Confirmed(std::string_view text) {
  const std::string stripped = detail::stripEscapes(text);
  const std::string_view trimmed = TrimSpace(stripped);
  return EqualFoldASCII(trimmed, "y") || EqualFoldASCII(trimmed, "yes");
}

bool DifferentBuild(std::string_view running_build, std::string_view running_digest,
                    std::string_view expected_build, std::string_view expected_digest) {
  if (!running_digest.empty() && !expected_digest.empty()) {
    return running_digest != expected_digest;
  }
  const bool same =
      !running_build.empty() && !expected_build.empty() && running_build == expected_build;
  return !same;
}

Result<bool> Service::ConfirmCleanup(bool permanent) const {
  if (!Capable || !In || !Out) {
    return New(
        "no files have been removed; run cleanup in a terminal to confirm, or add --yes to "
        "approve the changes shown above");
  }
  const std::string_view prompt = permanent ? "Permanently delete the sessions listed above? [y/N] "
                                            : "Apply the cleanup shown above? [y/N] ";
  VELTRA_RETURN_IF_ERROR(sys::WriteString(*Out, prompt));
  VELTRA_ASSIGN_OR_RETURN(const std::string line, readLine(*In));
  return Confirmed(line);
}

Result<bool> Service::ConfirmRestart(const Context& ctx, std::string_view expected_build,
                                     std::string_view expected_digest,
                                     const RunningDaemon& running) const {
  if (ctx.Done()) return ctx.Err();
  if (!Capable || !In || !Out) return false;
  VELTRA_RETURN_IF_ERROR(
      sys::WriteString(*Out, fmt::format("Veltra is already running (PID {}).\n", running.Pid)));
  if (DifferentBuild(running.Build, running.Digest, expected_build, expected_digest)) {
    VELTRA_RETURN_IF_ERROR(
        sys::WriteString(*Out, "The running daemon comes from a different build.\n"));
  }
  VELTRA_RETURN_IF_ERROR(sys::WriteString(
      *Out,
      "Restarting interrupts active work in all sessions. Keep it running unless you want to "
      "restart.\n"));

  detail::restartConfirmation model;
  detail::programOptions options;
  if (const char* term = std::getenv("TERM")) options.term = term;
  const detail::programResult run = detail::runProgram(ctx, model, *In, *Out, options);
  if (ctx.Done()) return ctx.Err();
  if (run.err) return run.err;
  if (model.err) return model.err;
  // An input that ends before Enter gives no answer, and no answer is no.
  if (run.input_ended) return false;
  return Confirmed(model.input);
}

}  // namespace veltra::terminal
