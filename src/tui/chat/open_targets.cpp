// Opening a file named in the transcript: a ctrl- or super-click finds a path
// on the clicked row (or the file of the diff line under it) and opens it at
// its line and column, in the IDE whose terminal hosts the client, else in
// the user's editor, which takes the terminal or runs beside it.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include "daemon/sessions/session_config.hpp"
#include "loginservice/bounded_run.hpp"
#include "platform/sys/files.hpp"
#include "platform/utf8.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/editor.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/transcript/tools.hpp"

namespace veltra::chat {

namespace {

// A variable exported with an empty value counts as not set.
bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}
// An unset variable comes back as an empty string, because building a std::string from the null
// that getenv returns would be undefined.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// "/usr/bin/code" gives "code"; a path without a slash is returned whole.
std::string baseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The editors and IDE launchers that open a file beside the terminal.
bool runsBeside(std::string_view name) {
  for (std::string_view e : {"code", "cursor", "windsurf", "codium", "zed", "subl"}) {
    if (name == e) return true;
  }
  return false;
}

// ASCII digits only, whatever the locale, and it accepts a negative char, which std::isdigit does
// not.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// from_chars leaves n untouched when the value overflows, so that case is turned into INT_MAX
// here; empty digits give 0.
int number(std::string_view digits) {
  int n = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  (void)ptr;
  return ec == std::errc::result_out_of_range ? INT_MAX : n;
}

// Trailing decimal digits of s (possibly none).
std::string_view trailingDigits(std::string_view s) {
  size_t i = s.size();
  while (i > 0 && isDigit(s[i - 1])) --i;
  return s.substr(i);
}

// stat follows symbolic links, so a link to a file passes, while a directory or a missing path
// does not.
bool regularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whitespace, quotes and brackets end a token. Bytes above ASCII do not, so UTF-8 file names stay
// whole; commas and colons stay in too, and parseTarget trims them from the end.
bool tokenChar(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\v':
    case '\f':
    case '"':
    case '\'':
    case '`':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '<':
    case '>':
      return false;
    default:
      return true;
  }
}

// The byte length of the longest prefix of text that fits in columns.
size_t prefixFitting(std::string_view text, int columns) {
  size_t pos = 0;
  int used = 0;
  while (pos < text.size()) {
    const DecodedRune r = DecodeRune(text.substr(pos));
    // Stepping at least one byte keeps the loop moving when the decoder reports a length of zero.
    const size_t n = r.width == 0 ? 1 : r.width;
    const int w = terminalui::Width(text.substr(pos, n));
    // A wide character that would straddle the limit is left out, so a click on its second cell
    // still yields the offset where it starts.
    if (used + w > columns) break;
    used += w;
    pos += n;
  }
  return pos;
}

// The text after its first columns display columns.
std::string_view dropColumns(std::string_view text, int columns) {
  // Unlike prefixFitting, a wide character straddling the limit goes entirely: dropping two
  // columns from an "a", a two-cell character and a "b" leaves "b".
  size_t pos = 0;
  int used = 0;
  while (pos < text.size() && used < columns) {
    const DecodedRune r = DecodeRune(text.substr(pos));
    const size_t n = r.width == 0 ? 1 : r.width;
    used += terminalui::Width(text.substr(pos, n));
    pos += n;
  }
  return text.substr(pos);
}

// A diff line as the transcript draws it: a line number, a space, "+", "-"
// or a space, and a space; its line number, or -1.
int diffLine(std::string_view body) {
  size_t i = 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
  const size_t start = i;
  while (i < body.size() && isDigit(body[i])) ++i;
  // Three bytes must follow the number before body[i + 2] may be read. "  12 + x" gives 12; "12
  // files" gives -1.
  if (i == start || i + 3 > body.size()) return -1;
  if (body[i] != ' ' || (body[i + 1] != '+' && body[i + 1] != '-' && body[i + 1] != ' ') ||
      body[i + 2] != ' ') {
    return -1;
  }
  return number(body.substr(start, i - start));
}

}  // namespace

std::string terminalIDE() {
  const std::string program = env("TERM_PROGRAM");
  if (program == "zed" || set("ZED_TERM")) return "zed";
  if (program == "vscode" || set("VSCODE_PID")) {
    // These two are told apart inside the vscode branch, and "code" is the answer only when
    // neither has left its variables.
    if (set("CURSOR_TRACE_ID") || set("CURSOR_VERSION")) return "cursor";
    if (set("WINDSURF_VERSION")) return "windsurf";
    return "code";
  }
  return "";
}

std::vector<std::string> editorArgs(std::string_view editor, std::string_view path, int line,
                                    int column) {
  if (line <= 0) return {std::string(path)};
  std::string position = std::string(path) + ":" + std::to_string(line);
  if (column > 0) position += ":" + std::to_string(column);
  if (editor == "code" || editor == "cursor" || editor == "windsurf" || editor == "codium") {
    return {"-g", position};
  }
  if (editor == "zed" || editor == "subl" || editor == "hx") return {position};
  return {"+" + std::to_string(line), std::string(path)};
}

editorChoice detectEditor(std::string_view path, int line, int column) {
  if (const std::string ide = terminalIDE(); !ide.empty()) {
    // The hosting IDE is used only if its launcher can be found; otherwise the choice falls
    // through to the user's editor.
    if (auto found = loginservice::LookPath(ide); found.ok()) {
      return {*found, editorArgs(ide, path, line, column), false};
    }
  }
  auto words = editorWords();
  const std::string name = baseName(words.front());
  // The user's own editor arguments come first and the file position is appended after them. The
  // words must hold at least the program.
  editorChoice choice{words.front(), {words.begin() + 1, words.end()}, !runsBeside(name)};
  auto extra = editorArgs(name, path, line, column);
  choice.args.insert(choice.args.end(), extra.begin(), extra.end());
  return choice;
}

fileTarget parseTarget(std::string_view token, std::string_view workspace) {
  while (!token.empty() && (token.back() == '.' || token.back() == ',' || token.back() == ';' ||
                            token.back() == ':')) {
    token.remove_suffix(1);
  }
  if (token.find("://") != std::string_view::npos) {
    if (!token.starts_with("file://")) return {};
    token.remove_prefix(7);
  }
  // Takes the value of an argument such as --config=src/a.cpp.
  if (const size_t eq = token.find('='); eq != std::string_view::npos) {
    token = token.substr(eq + 1);
  }
  int line = 0, column = 0;
  // Digits count as a position only after "#L" or a colon, so a name like "notes2" keeps its
  // ending.
  if (std::string_view d = trailingDigits(token); !d.empty()) {
    std::string_view before = token.substr(0, token.size() - d.size());
    if (before.ends_with("#L")) {
      line = number(d);
      token = before.substr(0, before.size() - 2);
    } else if (before.ends_with(":")) {
      std::string_view head = before.substr(0, before.size() - 1);
      std::string_view d1 = trailingDigits(head);
      if (!d1.empty() && head.substr(0, head.size() - d1.size()).ends_with(":")) {
        line = number(d1);
        column = number(d);
        token = head.substr(0, head.size() - d1.size() - 1);
      } else {
        line = number(d);
        token = head;
      }
    }
  }
  if (token.empty()) return {};
  std::vector<std::string_view> candidates{token};
  // Diffs prefix paths with a/ or b/. The token as written is tried first, so a real folder named
  // "a" wins.
  if (token.starts_with("a/") || token.starts_with("b/")) candidates.push_back(token.substr(2));
  std::string folder = daemon::SplitLocation(workspace).Path;
  if (folder.empty()) folder = ".";
  const std::string home = env("HOME");
  for (std::string_view candidate : candidates) {
    std::string path = transcript::expandHome(candidate, home);
    if (!path.starts_with("/")) path = sys::CleanPath(sys::JoinPath({folder, path}));
    // Being an existing regular file is what makes a token a target, which is how ordinary words
    // drop out.
    if (!regularFile(path)) continue;
    // Reached with a relative path only when the folder is relative. stat resolved it against the
    // current directory, so joining that directory names the same file.
    if (!path.starts_with("/")) {
      auto cwd = sys::CurrentDir();
      if (cwd.ok()) path = sys::CleanPath(sys::JoinPath({*cwd, path}));
    }
    return {path, line, column, true};
  }
  return {};
}

// The target under the click wins. Otherwise the row's target is used if there is exactly one, so
// a click beside it still works; with two or more the click is ambiguous and nothing is returned,
// even if both name the same file.
fileTarget fileTargetAt(std::string_view text, int column, std::string_view workspace) {
  const size_t click = prefixFitting(text, column);
  fileTarget only;
  int targets = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !tokenChar(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && tokenChar(text[i])) ++i;
    if (i == start) break;
    fileTarget t = parseTarget(text.substr(start, i - start), workspace);
    if (!t.found) continue;
    if (start <= click && click < i) return t;
    ++targets;
    only = std::move(t);
  }
  return targets == 1 ? only : fileTarget{};
}

std::string chatRecord::rowBody(std::string_view row) const {
  // Stripping comes first so that the columns are counted on the visible text alone.
  const std::string plain = terminalui::Strip(row);
  return std::string(dropColumns(plain, Renderer.BodyWidth >= 48 ? 3 : 2));
}

// Takes the line number from the clicked row, then climbs past other diff lines and "@@" rows. The
// first row of another kind must name the file, or the search ends with nothing.
fileTarget chatRecord::diffTargetAt(int row) const {
  if (row < 0 || row >= static_cast<int>(frameLines.size())) return {};
  const int line = diffLine(rowBody(frameLines[static_cast<size_t>(row)]));
  if (line < 0) return {};
  for (int above = row - 1; above >= 0; --above) {
    const std::string body = rowBody(frameLines[static_cast<size_t>(above)]);
    if (diffLine(body) >= 0 || body.find("@@") != std::string::npos) continue;
    fileTarget t = fileTargetAt(body, 0, Workspace);
    if (!t.found) return {};
    // The clicked line's number replaces any position the heading row carried.
    t.line = line;
    t.column = 0;
    return t;
  }
  return {};
}

terminalui::Cmd chatRecord::openFileAt(int row, int column) const {
  if (row < 0 || row >= static_cast<int>(frameLines.size())) return {};
  fileTarget t =
      fileTargetAt(terminalui::Strip(frameLines[static_cast<size_t>(row)]), column, Workspace);
  // A path on the row itself takes precedence over the diff reading.
  if (!t.found) t = diffTargetAt(row);
  if (!t.found) return {};
  return openFileCmd(t.path, t.line, t.column);
}

terminalui::Cmd chatRecord::openFileCmd(std::string path, int line, int column) const {
  const FileOpenTarget target{path, line, column};
  editorChoice choice = detectEditor(path, line, column);
  sys::SpawnOptions options;
  options.path = choice.program;
  options.argv.push_back(choice.program);
  options.argv.insert(options.argv.end(), choice.args.begin(), choice.args.end());
  if (choice.takesTerminal) {
    auto process = std::make_shared<editorProcess>(std::move(options), graphemes);
    // The session and target are captured by value, since the callback runs after this method has
    // returned.
    return terminalui::Exec(process, [sessionID = SessionID, target](Error err) -> terminalui::Msg {
      return FileOpenResultMsg{std::move(err), sessionID, target};
    });
  }
  return [options = std::move(options), sessionID = SessionID, target]() -> terminalui::Msg {
    // The captured options are const inside the lambda, so the path is resolved in a copy.
    sys::SpawnOptions start = options;
    // A program given with a slash is used as it is; only a bare name is looked up, and argv keeps
    // the original name.
    if (start.path.find('/') == std::string::npos) {
      auto found = loginservice::LookPath(start.path);
      if (!found.ok()) return FileOpenResultMsg{found.error(), sessionID, target};
      start.path = *found;
    }
    // No standard streams: they stay at the null device.
    auto child = sys::Spawn(start);
    if (!child.ok()) return FileOpenResultMsg{child.error(), sessionID, target};
    // The launcher is reaped when it exits, so it does not linger.
    std::thread([process = std::make_shared<sys::Process>(std::move(*child))] {
      auto status = process->Wait();  // its status concerns nobody
      (void)status;
    }).detach();
    // Success here means the program started; how it exits later is not reported.
    return FileOpenResultMsg{{}, sessionID, target};
  };
}

}  // namespace veltra::chat
