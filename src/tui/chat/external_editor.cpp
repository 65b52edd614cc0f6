// ctrl+g: the composer's text goes into a private temporary Markdown file,
// the terminal goes to the user's editor, and what the file holds when the
// editor exits comes back into the composer. The file is removed however the
// run ends. After every editor run the terminal's output is restored, since
// an editor may leave the cursor mid-line or grapheme mode off.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "loginservice/bounded_run.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/editor.hpp"
#include "tui/chat/detail/record.hpp"

namespace veltra::chat {

namespace {

std::string tempDir() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::vector<std::string> wordsOf(std::string_view value) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) ++i;
    size_t start = i;
    while (i < value.size() && !std::isspace(static_cast<unsigned char>(value[i]))) ++i;
    if (i > start) words.emplace_back(value.substr(start, i - start));
  }
  return words;
}

// Removes the file when the run returns, whichever way.
struct removeOnReturn {
  std::string path;
  ~removeOnReturn() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

std::vector<std::string> editorWords() {
  std::string value = "nano";
  for (const char* name : {"EDITOR", "VISUAL"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      value = v;
      break;
    }
  }
  auto words = wordsOf(value);
  if (words.empty()) words = {"nano"};
  return words;
}

void editorProcess::SetStdin(sys::Reader& in) {
  Cmd.in = in.Fd() >= 0 ? sys::Stdio::Fd(in.Fd()) : sys::Stdio::DevNull();
}
void editorProcess::SetStdout(sys::Writer& out) {
  out_ = &out;
  Cmd.out = out.Fd() >= 0 ? sys::Stdio::Fd(out.Fd()) : sys::Stdio::DevNull();
}
void editorProcess::SetStderr(sys::Writer& err) {
  Cmd.err = err.Fd() >= 0 ? sys::Stdio::Fd(err.Fd()) : sys::Stdio::DevNull();
}

std::pair<Error, Error> editorProcess::runAndRestore() {
  Error runErr = [&]() -> Error {
    sys::SpawnOptions options = Cmd;
    if (options.path.find('/') == std::string::npos) {
      auto found = loginservice::LookPath(options.path);
      if (!found.ok()) return found.error();
      options.path = *found;
    }
    auto started = terminalui::ExecProcess(std::move(options));
    // ExecProcess keeps the streams set here; they were copied into options.
    return started->Run();
  }();
  Error restoreErr;
  if (out_) {
    const std::string restore = graphemes ? "\r\x1b[?2027h" : "\r";
    auto wrote = out_->Write(restore);
    if (!wrote.ok()) {
      restoreErr = Wrap(wrote.error(), "could not restore terminal output after the editor");
    } else if (*wrote != restore.size()) {
      restoreErr = Wrap(New("short write"), "could not restore terminal output after the editor");
    }
  }
  return {std::move(runErr), std::move(restoreErr)};
}

Error editorProcess::Run() {
  auto [runErr, restoreErr] = runAndRestore();
  return Join({std::move(runErr), std::move(restoreErr)});
}

Error promptEditorProcess::Run() {
  std::string path = tempDir() + "/veltra-prompt-XXXXXX.md";
  const int fd = ::mkstemps(path.data(), 3);  // mode 0600
  if (fd < 0) {
    return Wrap(sys::ErrnoError(errno, "mkstemps", path), "could not create temporary file");
  }
  removeOnReturn cleanup{path};
  for (std::string_view rest = prompt; !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error err = sys::ErrnoError(n < 0 ? errno : EIO, "write", path);
      ::close(fd);
      return Wrap(std::move(err), "could not write to temporary file");
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) {
    return Wrap(sys::ErrnoError(errno, "close", path), "could not close temporary file");
  }
  Cmd.argv.push_back(path);
  auto [runErr, restoreErr] = runAndRestore();
  if (runErr) return Join({std::move(runErr), std::move(restoreErr)});
  // A prompt the composer can hold; an editor that fills the file beyond
  // that is refused rather than read into memory without a bound.
  auto content = sys::ReadFileLimited(path, size_t{64} << 20);
  if (!content.ok()) {
    return Join({Wrap(content.error(), "could not read the edited prompt"), std::move(restoreErr)});
  }
  text = std::move(*content);
  edited = true;
  return restoreErr;
}

terminalui::Cmd chatRecord::openEditorCmd() const {
  auto words = editorWords();
  sys::SpawnOptions options;
  options.path = words.front();
  options.argv = words;
  auto process =
      std::make_shared<promptEditorProcess>(std::move(options), graphemes, TextArea.Value());
  return terminalui::Exec(
      process,
      [process, sessionID = SessionID, generation = Generation](Error err) -> terminalui::Msg {
        ChatEditorFinishedMsg msg;
        msg.SessionID = sessionID;
        msg.Generation = generation;
        msg.Text = process->text;
        msg.Edited = process->edited;
        msg.Err = std::move(err);
        return msg;
      });
}

}  // namespace veltra::chat
