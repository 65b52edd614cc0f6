// The programs the chat hands work to: the user's editor for the prompt
// (run in the foreground on the terminal, then the terminal's output
// restored), and the editor or IDE that opens a file named in the
// transcript. Every program runs from an argument vector, never a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/sys/process.hpp"
#include "terminalui/command.hpp"

namespace veltra::chat {

// A program run in the foreground; after it ends the terminal's output is
// restored: "\r", and ESC "[?2027h" again when grapheme mode was on.
class editorProcess : public terminalui::ExecCommand {
 public:
  editorProcess(sys::SpawnOptions cmd, bool graphemes)
      : Cmd(std::move(cmd)), graphemes(graphemes) {}

  void SetStdin(sys::Reader& in) override;
  void SetStdout(sys::Writer& out) override;
  void SetStderr(sys::Writer& err) override;
  // runAndRestore, its two errors joined.
  Error Run() override;
  // The program's error (it did not start, or exited non-zero) and the
  // restore write's error.
  std::pair<Error, Error> runAndRestore();

  sys::SpawnOptions Cmd;
  bool graphemes = false;

 private:
  sys::Writer* out_ = nullptr;
};

// The prompt in a private temporary Markdown file, edited, and read back.
class promptEditorProcess final : public editorProcess {
 public:
  promptEditorProcess(sys::SpawnOptions cmd, bool graphemes, std::string prompt)
      : editorProcess(std::move(cmd), graphemes), prompt(std::move(prompt)) {}
  Error Run() override;

  std::string prompt;
  std::string text;
  bool edited = false;
};

// The editor's words: the first non-empty of EDITOR, VISUAL and "nano",
// split at white space; "nano" when the value has no words.
std::vector<std::string> editorWords();

// The IDE whose integrated terminal hosts the client ("zed", "cursor",
// "windsurf", "code"), or empty.
std::string terminalIDE();

// The arguments that open path at line (and column when positive) in the
// editor or IDE of that base name.
std::vector<std::string> editorArgs(std::string_view editor, std::string_view path, int line,
                                    int column);

// How a file opens: the program (a path or a name looked up on PATH), its
// arguments after argument zero, and whether it takes the terminal.
struct editorChoice {
  std::string program;
  std::vector<std::string> args;
  bool takesTerminal = true;
};
editorChoice detectEditor(std::string_view path, int line, int column);

// A file named on a transcript row: an absolute path of a regular file,
// with its line and column (0 when not given).
struct fileTarget {
  std::string path;
  int line = 0, column = 0;
  bool found = false;
};
// The token's target, tried as written and (for a diff's "a/" or "b/")
// without its prefix; relative paths are taken from the workspace's folder.
fileTarget parseTarget(std::string_view token, std::string_view workspace);
// The target under a click at a display column of plain row text: the
// token under the click, else the row's only target.
fileTarget fileTargetAt(std::string_view text, int column, std::string_view workspace);

}  // namespace veltra::chat
