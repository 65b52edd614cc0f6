// The external editor and open targets: ctrl+g round-trips the composer
// through a fake editor on PATH (its arguments, the private temporary file
// and its removal, the restore write, a failing editor), the editor and IDE
// choice, and the file targets found on transcript rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sys/fd.hpp"
#include "platform/sys/stream.hpp"
#include "support/env_guard.hpp"
#include "support/outside_env.hpp"
#include "support/temp_dir.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/editor.hpp"
#include "tui/chat/detail/probe.hpp"

namespace veltra::chat {
namespace {

using ::testing::ElementsAre;

// Builds a chat that no daemon backs: the client gets a null first argument, and the tests drive
// the record through Update and its own fields. The workspace is the root that relative file
// targets resolve against, so target tests pass their temporary directory.
chatRecord newChat(std::string workspace = "/w") {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = std::move(workspace);
  chatRecord c = probe::Record(
      NewChatModel(s, std::make_shared<daemon::ChatClient>(nullptr, "s1", "cli-test")));
  c.SetSize(100, 30);
  return c;
}

cellvane::KeyPressEvent ctrl(char c) {
  cellvane::KeyPressEvent k;
  k.Code = c;
  k.Mod = cellvane::ModCtrl;
  return k;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test its own directory for the fake editor, put first on PATH, and a second one as
// TMPDIR, so whatever the edit leaves behind can be listed on its own.
class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearOutsideEnv(env);
    env.Set("TMPDIR", tmp.path());
    // The fake editor records its arguments and the file's mode, appends
    // " edited" to the file (its last argument) and exits with $FAKE_EXIT.
    const std::string editor = bin / "fake-editor";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement.
    // That has to happen before it is run, because Linux refuses to execute a file still open for
    // writing. The empty loop over the arguments leaves the final one in $last.
    std::ofstream(editor) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << (bin / "argv")
                          << "\nfor last; do :; done\n"
                          << "stat -c %a \"$last\" > " << (bin / "mode") << "\n"
                          << "printf ' edited' >> \"$last\"\n"
                          << "exit ${FAKE_EXIT:-0}\n";
    ASSERT_EQ(::chmod(editor.c_str(), 0755), 0);
    // The fake directory goes in front, so its programs win, and the old PATH stays because the
    // script itself needs stat. The null check matters because a std::string cannot be built from
    // a null pointer.
    env.Set("PATH", bin.path() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
  }

  // Runs ctrl+g as the runtime does: the command, the program it hands the
  // terminal to (standard output a pipe, to see the restore write), then
  // its completion delivered to the chat. Returns what was written.
  std::string edit(chatRecord& chat) {
    terminalui::Cmd cmd = chat.Update(terminalui::Msg(ctrl('g')));
    EXPECT_TRUE(cmd);
    // The helper returns a value, so the ASSERT macros cannot be used in it. An EXPECT followed by
    // an early return keeps a missing command or message from being dereferenced.
    if (!cmd) return {};
    terminalui::Msg msg = cmd();
    const auto* ex = msg.As<terminalui::ExecMsg>();
    EXPECT_TRUE(ex);
    if (!ex) return {};
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    sys::UniqueFd r(fds[0]), w(fds[1]);
    sys::FdWriter out(w.get(), "pipe");
    // The script sends its own output to files, so the pipe receives just what the command itself
    // writes to the terminal. Those few bytes fit in the pipe's buffer, which lets Run finish
    // before anything is read.
    ex->Command->SetStdout(out);
    Error err = ex->Command->Run();
    // The write end must be closed before the read loop below: while it is open, read would block
    // instead of returning 0 at the end of the data.
    w.reset();
    (void)chat.Update(ex->Done(err));
    std::string written;
    char buf[256];
    for (ssize_t n; (n = ::read(r.get(), buf, sizeof buf)) > 0;) written.append(buf, n);
    return written;
  }
  // Reads back one argument per line as the script recorded them. If the editor was not run there
  // is no file and the result is empty.
  std::vector<std::string> argv() {
    std::ifstream in(bin / "argv");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::vector<std::string> tmpEntries() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
      out.push_back(e.path().filename());
    }
    return out;
  }

  testsupport::EnvGuard env;
  testsupport::TempDir bin{"veltra-editor-"};
  testsupport::TempDir tmp{"veltra-tmp-"};
};

TEST_F(EditorTest, CtrlGEditsTheDraftInAPrivateFileThatIsRemovedAfterwards) {
  env.Set("VISUAL", "fake-editor -u NONE");
  chatRecord chat = newChat();
  // This flag is what adds the escape sequence to the restore write checked below. The failing
  // editor test leaves it alone and sees a bare carriage return.
  chat.graphemes = true;
  chat.TextArea.SetValue("fix the bug\n");
  const std::string restored = edit(chat);
  // The script appends to the file as it found it, so the draft's trailing newline must reach the
  // file and come back unchanged, with the added text after it.
  EXPECT_EQ(chat.TextArea.Value(), "fix the bug\n edited");
  const auto args = argv();
  // VISUAL is split into words: the first is the program, the other two come before the file,
  // which makes three arguments.
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "-u");
  EXPECT_EQ(args[1], "NONE");
  EXPECT_THAT(args[2], ::testing::MatchesRegex(".*/veltra-prompt-.*\\.md"));
  // The mode is taken by the editor while it runs, so this checks the file during the edit: read
  // and write for its owner, nothing for others.
  EXPECT_EQ(slurp(bin / "mode"), "600\n");
  // The streamed message is evaluated just when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(tmpEntries().empty()) << tmpEntries().front();
  EXPECT_EQ(restored, "\r\x1b[?2027h") << "grapheme mode is turned on again";
  EXPECT_TRUE(chat.Notices.Items.empty());
}

TEST_F(EditorTest, AFailingEditorKeepsTheDraftAndSaysWhy) {
  env.Set("EDITOR", "fake-editor");
  // The script appends its text before it exits with 1, so the unchanged draft below proves that
  // the file's content is dropped when the editor fails.
  env.Set("FAKE_EXIT", "1");
  chatRecord chat = newChat();
  chat.TextArea.SetValue("keep me");
  EXPECT_EQ(edit(chat), "\r") << "the output is restored after a failure too";
  EXPECT_EQ(chat.TextArea.Value(), "keep me");
  ASSERT_EQ(chat.Notices.Items.size(), 1u);
  EXPECT_EQ(chat.Notices.Items[0].Message, "Could not finish editing the prompt: exit status 1");
  EXPECT_TRUE(tmpEntries().empty());
}

TEST_F(EditorTest, AMissingEditorIsReportedAndTheDraftKept) {
  env.Set("EDITOR", "no-such-editor-here");
  chatRecord chat = newChat();
  chat.TextArea.SetValue("draft");
  (void)edit(chat);
  EXPECT_EQ(chat.TextArea.Value(), "draft");
  ASSERT_EQ(chat.Notices.Items.size(), 1u);
  // The rest of the message depends on how the start fails, so the test pins the prefix alone.
  EXPECT_THAT(chat.Notices.Items[0].Message,
              ::testing::StartsWith("Could not finish editing the prompt: "));
  EXPECT_TRUE(tmpEntries().empty());
}

// EDITOR is taken when it is not empty, then VISUAL, then nano. Blanks count as a value: they win
// over VISUAL, split into no words, and so end at nano.
TEST_F(EditorTest, EditorWordsFallBackToNano) {
  struct Case {
    const char* editor;
    const char* visual;
    std::vector<std::string> words;
  };
  for (const Case& c : std::vector<Case>{
           {nullptr, nullptr, {"nano"}},
           {"   ", nullptr, {"nano"}},
           {"", "vim -u NONE", {"vim", "-u", "NONE"}},
           {"emacs -nw", "vim", {"emacs", "-nw"}},
           {" \t", "vi", {"nano"}},  // EDITOR is set, not empty: it wins and has no words
       }) {
    // Variables persist from one case to the next, so each case sets or unsets both. A null
    // pointer means unset, which is distinct from an empty value.
    if (c.editor)
      env.Set("EDITOR", c.editor);
    else
      env.Unset("EDITOR");
    if (c.visual)
      env.Set("VISUAL", c.visual);
    else
      env.Unset("VISUAL");
    EXPECT_EQ(editorWords(), c.words)
        << (c.editor ? c.editor : "unset") << " / " << (c.visual ? c.visual : "unset");
  }
}

// The cases fix an order: zed beats the VS Code family, and within it cursor beats windsurf, which
// beats plain code. The cursor and windsurf variables refine a VS Code match and do not count by
// themselves, as the case with an empty VSCODE_PID shows.
TEST_F(EditorTest, TheIDEOfTheHostTerminal) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> set;
    const char* ide;
  };
  for (const Case& c : std::vector<Case>{
           {{}, ""},
           {{{"TERM_PROGRAM", "zed"}}, "zed"},
           {{{"ZED_TERM", "1"}, {"VSCODE_PID", "9"}}, "zed"},
           {{{"TERM_PROGRAM", "vscode"}}, "code"},
           {{{"VSCODE_PID", "9"}, {"CURSOR_TRACE_ID", "x"}}, "cursor"},
           {{{"TERM_PROGRAM", "vscode"}, {"CURSOR_VERSION", "1"}, {"WINDSURF_VERSION", "1"}},
            "cursor"},
           {{{"TERM_PROGRAM", "vscode"}, {"WINDSURF_VERSION", "1"}}, "windsurf"},
           {{{"TERM_PROGRAM", "vscode"}, {"VSCODE_PID", ""}}, "code"},
           {{{"VSCODE_PID", ""}, {"CURSOR_TRACE_ID", "x"}}, ""},  // empty is not set
           {{{"TERM_PROGRAM", "iTerm.app"}}, ""},
       }) {
    // Without this, markers set by an earlier case would still be there and could decide the later
    // ones.
    clearOutsideEnv(env);
    for (auto [name, value] : c.set) env.Set(name, value);
    EXPECT_EQ(terminalIDE(), c.ide) << ::testing::PrintToString(c.set);
  }
}

// A line or column of 0 means none. The VS Code family takes -g and a path with a position suffix,
// zed and hx take the suffix alone, and vi takes +line before the path. A column without a line is
// ignored.
TEST(EditorArgs, ByEditorAndPosition) {
  using V = std::vector<std::string>;
  EXPECT_EQ(editorArgs("code", "/a.c", 0, 0), V{"/a.c"});
  // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
  // two macro arguments.
  EXPECT_EQ(editorArgs("cursor", "/a.c", 12, 0), (V{"-g", "/a.c:12"}));
  EXPECT_EQ(editorArgs("codium", "/a.c", 12, 5), (V{"-g", "/a.c:12:5"}));
  EXPECT_EQ(editorArgs("zed", "/a.c", 12, 5), V{"/a.c:12:5"});
  EXPECT_EQ(editorArgs("hx", "/a.c", 3, 0), V{"/a.c:3"});
  EXPECT_EQ(editorArgs("vi", "/a.c", 12, 5), (V{"+12", "/a.c"})) << "the column is dropped";
  EXPECT_EQ(editorArgs("nano", "/a.c", 0, 7), V{"/a.c"});
}

TEST_F(EditorTest, DetectEditorPrefersTheHostIDEOnThePath) {
  const std::string cursor = bin / "cursor";
  std::ofstream(cursor) << "#!/bin/sh\nexit 0\n";
  ASSERT_EQ(::chmod(cursor.c_str(), 0755), 0);
  // EDITOR is set as well, so the result shows that an IDE found on PATH comes before it. The
  // program is then the full path that was found, not the bare name.
  env.Set("EDITOR", "vim");
  env.Set("TERM_PROGRAM", "vscode");
  env.Set("CURSOR_TRACE_ID", "t");
  editorChoice c = detectEditor("/src/x.go", 4, 2);
  EXPECT_EQ(c.program, cursor);
  EXPECT_EQ(c.args, (std::vector<std::string>{"-g", "/src/x.go:4:2"}));
  EXPECT_FALSE(c.takesTerminal);

  // CURSOR_TRACE_ID is still set and cursor is still on PATH, so this also shows that a missing
  // host IDE leads to EDITOR, not to another IDE.
  env.Set("TERM_PROGRAM", "zed");  // zed is not on the path: the editor is used
  c = detectEditor("/src/x.go", 4, 2);
  EXPECT_EQ(c.program, "vim");
  EXPECT_EQ(c.args, (std::vector<std::string>{"+4", "/src/x.go"}));
  EXPECT_TRUE(c.takesTerminal);

  clearOutsideEnv(env);
  env.Set("EDITOR", "   ");
  c = detectEditor("/src/x.go", 0, 0);
  EXPECT_EQ(c.program, "nano");
  EXPECT_TRUE(c.takesTerminal);

  // The editor is recognised by the last part of its path, so it gets the path:line form. Its own
  // -w stays in front of the file.
  env.Set("EDITOR", "/opt/bin/subl -w");
  c = detectEditor("/src/x.go", 9, 0);
  EXPECT_EQ(c.program, "/opt/bin/subl");
  EXPECT_EQ(c.args, (std::vector<std::string>{"-w", "/src/x.go:9"}));
  EXPECT_FALSE(c.takesTerminal) << "subl runs beside the terminal";
}

class TargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearOutsideEnv(env);
    for (const char* f : {"src/main.c", "src/x.go", "etc/app.toml", "README.md"}) {
      const std::string path = ws / f;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      std::ofstream(path) << "x\n";
    }
    // A directory that exists, so the "dir" token below is refused for not being a file and not
    // for being absent.
    std::filesystem::create_directories(ws / "dir");
  }
  // The column is a zero-based display column within the row, not a byte offset.
  fileTarget at(std::string_view text, int column) { return fileTargetAt(text, column, ws.path()); }

  testsupport::EnvGuard env;
  testsupport::TempDir ws{"veltra-ws-"};
};

TEST_F(TargetTest, TokensBecomeTargetsWithTheirPositions) {
  struct Case {
    std::string token;
    std::string path;  // relative to the workspace; empty: no target
    int line = 0, column = 0;
  };
  for (const Case& c : std::vector<Case>{
           {"src/main.c:12:5", "src/main.c", 12, 5},
           {"src/main.c:12", "src/main.c", 12, 0},
           {"src/main.c:12:5:", "src/main.c", 12, 5},
           {"src/main.c.", "src/main.c", 0, 0},
           {"src/main.c#L40", "src/main.c", 40, 0},
           {"--config=etc/app.toml", "etc/app.toml", 0, 0},
           {"a/src/x.go", "src/x.go", 0, 0},
           {"b/src/x.go:3", "src/x.go", 3, 0},
           {"https://example.com/src/main.c", ""},
           {"dir", ""},
           {"missing.c:1", ""},
           {":12", ""},
           {"", ""},
       }) {
    // Trailing punctuation, an option name before "=", and the a/ and b/ prefixes of diff headers
    // are dropped to reach a file that exists. For "src/main.c:12:5:" the last colon goes and 12
    // and 5 become line and column.
    fileTarget t = parseTarget(c.token, ws.path());
    if (c.path.empty()) {
      EXPECT_FALSE(t.found) << c.token << " gave " << t.path;
      continue;
    }
    ASSERT_TRUE(t.found) << c.token;
    EXPECT_EQ(t.path, ws / c.path) << c.token;
    EXPECT_EQ(t.line, c.line) << c.token;
    EXPECT_EQ(t.column, c.column) << c.token;
  }
  fileTarget f = parseTarget("file://" + (ws / "README.md") + ":2", "");
  ASSERT_TRUE(f.found) << "the file scheme names an absolute path";
  EXPECT_EQ(f.path, ws / "README.md");
  EXPECT_EQ(f.line, 2);
}

TEST_F(TargetTest, RemoteWorkspacesResolveAgainstTheirPathPart) {
  // The part before the colon names a host and is dropped; the rest is used as a local directory,
  // where the file is found.
  fileTarget t = parseTarget("src/main.c", "box:" + ws.path());
  ASSERT_TRUE(t.found);
  EXPECT_EQ(t.path, ws / "src/main.c");
}

TEST_F(TargetTest, TheClickPicksOneOfTwoTargetsAndBetweenThemNothing) {
  // The first target covers columns 4 to 15 and the second 22 to 29 inside its parentheses. Column
  // 6 is in the first, 24 in the second, and 18 falls on "and".
  const std::string row = "see src/main.c:3 and (src/x.go) here";
  EXPECT_EQ(at(row, 6).path, ws / "src/main.c");
  EXPECT_EQ(at(row, 6).line, 3);
  EXPECT_EQ(at(row, 24).path, ws / "src/x.go");
  EXPECT_FALSE(at(row, 18).found) << "between two targets nothing opens";
  EXPECT_FALSE(at(row, 0).found);
  // A row with one target opens it wherever the click was.
  EXPECT_EQ(at("edited 'src/x.go' just now", 30).path, ws / "src/x.go");
  // Wide characters count two columns: the click lands on the path.
  EXPECT_EQ(at("日本 src/main.c", 6).path, ws / "src/main.c");
}

TEST_F(TargetTest, ADiffLineOpensTheFileNamedAboveItAtItsLine) {
  chatRecord chat = newChat(ws.path());
  chat.Renderer.BodyWidth = 80;  // a rail of 3 columns
  chat.frameLines = {
      "   \x1b[1mEdited src/x.go\x1b[0m",
      "   @@ -40,3 +40,4 @@",
      "   40   unchanged",
      "   41 - old",
      "   42 + new",
      "   plain text",
  };
  // Row 4 gives the line, 42, from its own number, and the path comes from searching upwards to
  // row 0, past the hunk header and through the bold styling.
  fileTarget t = chat.diffTargetAt(4);
  ASSERT_TRUE(t.found);
  EXPECT_EQ(t.path, ws / "src/x.go");
  EXPECT_EQ(t.line, 42);
  EXPECT_FALSE(chat.diffTargetAt(5).found) << "not a diff line";
  EXPECT_FALSE(chat.diffTargetAt(9).found) << "outside the rows";
  // Row 0 held the one path above the diff, so the same diff line now has no file to open.
  chat.frameLines.replace(0, "   no file here");
  EXPECT_FALSE(chat.diffTargetAt(4).found);
}

TEST_F(TargetTest, ACtrlClickOpensTheFileInAnEditorBesideTheTerminal) {
  testsupport::TempDir bin{"veltra-code-"};
  const std::string code = bin / "code";
  std::ofstream(code) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                      << (bin / "argv") << "\n";
  ASSERT_EQ(::chmod(code.c_str(), 0755), 0);
  env.Set("PATH", bin.path() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
  env.Set("TERM_PROGRAM", "vscode");
  chatRecord chat = newChat(ws.path());
  chat.frameLines = {"   wrote src/main.c:12:5"};
  // The path starts at column 9 of the row, after the rail and the word before it, so column 12
  // lies inside it.
  terminalui::Cmd cmd = chat.openFileAt(0, 12);
  ASSERT_TRUE(cmd);
  terminalui::Msg msg = cmd();
  ASSERT_FALSE(msg.Is<terminalui::ExecMsg>()) << "the chat keeps the terminal";
  const auto* result = msg.As<FileOpenResultMsg>();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->Err) << result->Err.Message();
  EXPECT_EQ(result->Target.Path, ws / "src/main.c");
  // The command can return before the script has run, so this polls for up to five seconds. The
  // shell creates the file before printing into it, hence the further short wait before it is
  // read.
  for (int i = 0; i < 500 && !std::filesystem::exists(bin / "argv"); ++i) ::usleep(10000);
  ::usleep(50000);
  std::ifstream in(bin / "argv");
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) args.push_back(line);
  EXPECT_THAT(args, ElementsAre("-g", ws / "src/main.c:12:5"));
  EXPECT_FALSE(chat.openFileAt(3, 0)) << "a row outside the frame opens nothing";
}

TEST_F(TargetTest, AnEditorThatCannotStartIsNoticed) {
  env.Set("EDITOR", "no-such-editor-here");
  chatRecord chat = newChat(ws.path());
  chat.frameLines = {"   src/main.c"};
  terminalui::Cmd cmd = chat.openFileAt(0, 4);
  // Getting a command here says nothing about the editor: the missing program comes to light when
  // the message's command is run, and Done turns that error into the notice, which names the file
  // without its directory.
  ASSERT_TRUE(cmd);
  terminalui::Msg msg = cmd();
  const auto* ex = msg.As<terminalui::ExecMsg>();
  ASSERT_TRUE(ex) << "a terminal editor takes the terminal";
  (void)chat.Update(ex->Done(ex->Command->Run()));
  ASSERT_EQ(chat.Notices.Items.size(), 1u);
  EXPECT_THAT(chat.Notices.Items[0].Message, ::testing::StartsWith("could not open main.c: "));
}

}  // namespace
}  // namespace veltra::chat
