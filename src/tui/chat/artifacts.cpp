// Artifacts open in the browser through the web gateway. An opening reads
// the artifact, finds the gateway that web.json records or starts
// veltra-web beside this program (detached, in a session of its own, its
// output appended to web.log), and opens or copies the artifact's address;
// all of it within 8 s.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "component/launch.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/sessions/artifacts.hpp"
#include "platform/exit_status.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"
#include "platform/sys/sys_error.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/artifacts.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chrome/safe.hpp"
#include "webui/manifest.hpp"

namespace veltra::chat {

namespace {

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Outside text placed in a path segment: anything but the unreserved
// characters is percent-encoded, so an identifier or key cannot add a
// segment, a query or a fragment to the address.
std::string segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (unreserved(c)) {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// The outcome of a started gateway process, handed over by the task that
// waits for it; room for one, so the task never blocks.
struct exitSlot {
  std::mutex mu;
  std::optional<Error> outcome;
};

std::string liveURL(const Context& ctx, const std::string& manifestPath) {
  auto manifest = webui::ReadManifest(manifestPath);
  if (manifest.ok() && webui::ManifestAliveContext(ctx, *manifest)) return manifest->URL;
  return {};
}

}  // namespace

std::string artifactAddress(std::string_view base, std::string_view id, std::string_view key,
                            int64_t version) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/frame/" + segment(id) + "." + segment(key) + "/" +
         (version <= 1 ? std::string("latest") : std::to_string(version)) + "/";
}

Error webFailure(const std::string& logPath, int64_t offset, const Error& exitErr) {
  // Only what this launch wrote: an older run's last line says nothing
  // about why this one failed.
  std::string text;
  sys::UniqueFd fd(::open(logPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd) {
    if (::lseek(fd.get(), offset, SEEK_SET) == offset) {
      char chunk[8192];
      for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
        // The last line is all that is shown; keep a bounded tail.
        if (text.size() > (size_t{1} << 20)) text.erase(0, text.size() - (size_t{64} << 10));
      }
    }
  }
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  std::string_view t = text;
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  std::string message = t.empty() ? exitErr.Message() : std::string(t);
  if (const size_t nl = message.rfind('\n'); nl != std::string::npos) message.erase(0, nl + 1);
  return New(message);
}

Result<std::string> launchWeb(const Context& ctx, const std::string& program,
                              const std::string& manifestPath,
                              const std::vector<std::string>& extra) {
  const std::string logPath = sys::JoinPath({sys::DirName(manifestPath), "web.log"});
  sys::UniqueFd log(::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!log) return Wrap(sys::ErrnoError(errno, "open", logPath), "cannot start veltra web");
  struct stat st {};
  const int64_t offset = ::fstat(log.get(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;

  sys::SpawnOptions options;
  options.path = program;
  options.argv = {program, "--no-open"};
  options.argv.insert(options.argv.end(), extra.begin(), extra.end());
  options.new_session = true;
  options.in = sys::Stdio::DevNull();
  options.out = sys::Stdio::Fd(log.get());
  options.err = sys::Stdio::Fd(log.get());
  auto started = sys::Spawn(options);
  log.reset();
  if (!started.ok()) return Wrap(started.error(), "cannot start veltra web");

  auto slot = std::make_shared<exitSlot>();
  std::thread([slot, process = std::make_shared<sys::Process>(std::move(*started))] {
    auto status = process->Wait();
    Error outcome;
    if (!status.ok()) {
      outcome = status.error();
    } else if (!status->Exited() || status->ExitCode() != 0) {
      outcome = New(ExitStatusText(status->raw));
    }
    std::lock_guard lock(slot->mu);
    slot->outcome = std::move(outcome);
  }).detach();

  bool watching = true;
  for (;;) {
    if (std::string url = liveURL(ctx, manifestPath); !url.empty()) return url;
    if (watching) {
      std::optional<Error> outcome;
      {
        std::lock_guard lock(slot->mu);
        outcome = slot->outcome;
      }
      if (outcome) {
        if (*outcome) return webFailure(logPath, offset, *outcome);
        watching = false;  // a clean exit may still leave a gateway that records itself
      }
    }
    if (ctx.SleepFor(kWebCheckEvery)) return New("veltra web did not start within 8 seconds");
  }
}

Result<std::string> startWeb(const Context& ctx, const std::string& program,
                             const std::string& manifestPath) {
  auto url = launchWeb(ctx, program, manifestPath, {});
  if (url.ok() || ctx.Err()) return url;
  return launchWeb(ctx, program, manifestPath, {"--port", "0"});
}

Result<std::string> findOrStartWeb(const Context& ctx) {
  const std::string manifestPath = webui::ManifestPath();
  if (std::string url = liveURL(ctx, manifestPath); !url.empty()) return url;
  auto program = component::Path("web");
  if (!program.ok()) return Wrap(program.error(), "cannot find veltra web");
  return startWeb(ctx, *program, manifestPath);
}

terminalui::Cmd chatRecord::openArtifactAction(std::string_view argument, bool copy) const {
  const size_t dot = argument.find('.');
  const std::string id(argument.substr(0, dot));
  int64_t version = 0;
  bool parsed = false;
  if (dot != std::string_view::npos) {
    const std::string_view rest = argument.substr(dot + 1);
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), version);
    parsed = ec == std::errc() && ptr == rest.data() + rest.size() && !rest.empty();
  }
  if (dot == std::string_view::npos || id.empty() || !parsed || version <= 0 || !artifactConn) {
    return [] {
      artifactOpenResult result;
      result.Err = New("artifact details are unavailable");
      return terminalui::Msg(result);
    };
  }
  return [conn = artifactConn, id, version, copy, open = openBrowser]() -> terminalui::Msg {
    auto [ctx, cancel] = WithTimeout(Context::Background(), kArtifactOpenLimit);
    artifactOpenResult result;
    auto artifact = daemon::GetArtifact(ctx, conn.get(), id);
    if (!artifact.ok()) {
      const auto* api = As<daemon::APIError>(artifact.error());
      result.Err = api && api->StatusCode == 404
                       ? New("this artifact was deleted")
                       : Wrap(artifact.error(), "could not read artifact");
    } else if (artifact->Key.empty()) {
      result.Err = New("this artifact can't be opened in the browser");
    } else if (auto base = findOrStartWeb(ctx); !base.ok()) {
      result.Err = base.error();
    } else {
      const std::string address = artifactAddress(*base, id, artifact->Key, version);
      if (copy) {
        result.Copied = address;
      } else {
        if (open) open(address);
        result.Notice = "opened " + chrome::Safe(artifact->Title) + " in your browser";
      }
    }
    cancel();
    return result;
  };
}

}  // namespace veltra::chat
