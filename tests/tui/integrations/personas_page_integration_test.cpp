// The personas page against the test daemon: the editor flow end to end
// with small shell editors (unchanged, edited, failing, unsplittable), the
// saved revision as the daemon stores it, and a save refused with 412 that
// keeps the draft and its recovery file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "daemon/settings/personas.hpp"
#include "platform/context.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/testdaemon_fixture.hpp"
#include "support/widget_script.hpp"
#include "tui/integrations/detail/personas.hpp"
#include "tui/integrations/personas_page.hpp"

namespace veltra::tuiintegrations {
namespace {

using testsupport::Press;
namespace fs = std::filesystem;

// The scope of the seeded persona. The page is opened on it, and the direct reads and writes in
// the conflict test use it too.
constexpr std::string_view kWorkspace = "/work/project";
// The persona as JSON, in the daemon's form. It is stored as revision 1, so the first save in a
// test makes revision 2.
constexpr std::string_view kSeed =
    R"({"body":"Review carefully.\n","description":"reviews code","name":"Reviewer",)"
    R"("workspace":"/work/project","model":"openai/gpt-5","effort":null,"includes":[]})";

// Starts each test with the page loaded and one persona in its list, so that enter opens the
// editor on it at once.
class PersonasPageTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    // Recovery directories are made under TMPDIR: here, inside the test's own.
    env.Set("TMPDIR", tmp.path());
    // The page can fall back to VISUAL, so a value from the machine running the tests must not
    // leak in.
    env.Unset("VISUAL");
    ASSERT_FALSE(daemon().personas().Seed(std::string(kWorkspace), "reviewer", kSeed));
    page = NewPersonasPageModel(conn, std::string(kWorkspace));
    page.SetSize(100, 30);
    settle(page.Init());
    ASSERT_TRUE(page.Loaded);
    ASSERT_EQ(page.Items.size(), 1u);
  }

  // Runs cmd, hands the editor run the terminal's part (none here), and feeds
  // every answer back until the page asks nothing more.
  void settle(terminalui::Cmd cmd) {
    while (cmd) {
      terminalui::Msg msg = cmd();
      if (const auto* ex = msg.As<terminalui::ExecMsg>()) {
        // Runs the editor in place and waits for it. Done turns the result of the run into the
        // message the page expects.
        msg = ex->Done(ex->Command->Run());
      }
      // The page drops its draft, and the path with it, after a save or an unchanged edit. The
      // path is kept here so that tests can check that the directory is gone.
      if (const auto* done = msg.As<personaEditorFinishedMsg>()) lastPath = done->Path;
      if (msg.Empty()) return;
      cmd = page.Update(msg);
    }
  }
  void key(std::string_view name) { settle(page.Update(Press(name))); }

  // An editor: a shell script run with the file's path as its argument.
  std::string editor(std::string_view name, std::string_view script) {
    const std::string path = tmp / name;
    // The temporary stream is closed at the end of this statement. That matters because a file
    // still open for writing can't be executed on Linux.
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
  }
  // Looks for recovery directories by the start of their name. They lie directly in tmp beside the
  // editor scripts, whose names don't start that way.
  bool recoveryLeft() const {
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
      if (entry.path().filename().string().rfind("veltra-persona-", 0) == 0) return true;
    }
    return false;
  }

  testsupport::TempDir tmp{"veltra-personas-"};
  testsupport::EnvGuard env;
  PersonasPageModel page;
  std::string lastPath;
};

TEST_F(PersonasPageTest, UnchangedEditorMakesNoRevision) {
  // The command true exits with success and leaves the file alone, so the text read back equals
  // the original.
  env.Set("EDITOR", "true");
  key("enter");
  EXPECT_FALSE(page.Draft.has_value());
  EXPECT_EQ(page.Notice, "No changes made.");
  EXPECT_EQ(page.Error, "");
  ASSERT_FALSE(lastPath.empty());
  EXPECT_EQ(fs::path(lastPath).filename(), "persona.md");
  // The file has a directory of its own, and that has to go too, not just the file.
  EXPECT_FALSE(fs::exists(fs::path(lastPath).parent_path()));
  EXPECT_FALSE(daemon().personas().LastWriteBody().has_value());
}

TEST_F(PersonasPageTest, EditedDraftSavesANewRevision) {
  // The editor sees a private file, and the document as written.
  env.Set("EDITOR",
          editor("append", "stat -c %a \"$1\" > \"$1.mode\"; printf 'More.\\n' >> \"$1\""));
  // The changed text becomes a draft and nothing is sent yet; saving takes a second enter.
  key("enter");
  ASSERT_TRUE(page.Draft.has_value()) << page.Error;
  EXPECT_TRUE(page.Draft->Readable);
  EXPECT_EQ(page.Draft->Path, lastPath);
  // The script noted the file's mode while the editor ran, which shows what the editor itself was
  // given.
  std::ifstream mode(lastPath + ".mode");
  std::string bits;
  mode >> bits;
  EXPECT_EQ(bits, "600");
  EXPECT_EQ(fs::status(fs::path(lastPath).parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_NE(page.Keys(100, chrome::FooterLine).find("save revision"), std::string::npos);

  key("enter");
  EXPECT_FALSE(page.Draft.has_value());
  EXPECT_EQ(page.Error, "");
  EXPECT_EQ(page.Notice,
            "Saved Reviewer · revision 2. Existing sessions keep their pinned version.");
  EXPECT_FALSE(fs::exists(fs::path(lastPath).parent_path()));
  const auto body = daemon().personas().LastWriteBody();
  ASSERT_TRUE(body.has_value());
  // In a raw string \n is a backslash and an n, which is how the newline is escaped in the JSON
  // that was sent.
  EXPECT_NE(body->find(R"("body":"Review carefully.\nMore.\n")"), std::string::npos) << *body;
  EXPECT_NE(body->find(R"("includes":[])"), std::string::npos) << *body;
  EXPECT_NE(body->find(R"("model":"openai/gpt-5")"), std::string::npos) << *body;
  // The save is conditional on the ETag of the revision that was opened, so it can't replace a
  // newer one.
  EXPECT_EQ(daemon().personas().LastWriteConditions().first, "\"persona-reviewer-1\"");
  EXPECT_FALSE(page.Loading);
  EXPECT_EQ(page.Items.at(0).Revision, 2);
}

TEST_F(PersonasPageTest, ConflictKeepsTheRecoveryFile) {
  // The draft made here is based on revision 1, whose ETag it will send when saving.
  env.Set("EDITOR", editor("append", "printf 'Mine.\\n' >> \"$1\""));
  key("enter");
  ASSERT_TRUE(page.Draft.has_value());
  // Someone else saves a revision while the draft is open.
  auto read = daemon::GetPersona(Context::Background(), conn.get(), kWorkspace, "reviewer");
  ASSERT_TRUE(read.ok());
  protocol::PersonaWrite theirs{
      .Body = "Theirs.\n", .Name = "Reviewer", .Workspace = std::string(kWorkspace)};
  // This save uses the ETag just read and succeeds, which moves the daemon to revision 2 and makes
  // the draft's ETag outdated.
  ASSERT_TRUE(daemon::SavePersona(Context::Background(), conn.get(), kWorkspace, "reviewer",
                                  read->ETag, theirs)
                  .ok());

  key("enter");
  EXPECT_EQ(page.Error, "Persona changed. Copy recovery file, then discard and reopen latest.");
  ASSERT_TRUE(page.Draft.has_value());
  ASSERT_TRUE(fs::exists(lastPath));
  EXPECT_FALSE(page.Loading);  // the list reloaded beside the draft
  // This is the other writer's revision. Had the draft been saved as well, there would be a third.
  EXPECT_EQ(page.Items.at(0).Revision, 2);

  // Discarding asks first, then removes the directory.
  key("esc");
  ASSERT_TRUE(page.confirm.Asking());
  EXPECT_TRUE(fs::exists(lastPath));
  key("enter");
  EXPECT_FALSE(page.Draft.has_value());
  EXPECT_FALSE(recoveryLeft());
}

TEST_F(PersonasPageTest, RefusedDocumentKeepsDraftAndFile) {
  // An unquoted 123 is a number in YAML, so the parser refuses the name and no request reaches the
  // daemon.
  env.Set("EDITOR", editor("rewrite", "printf -- '---\\nname: 123\\n---\\nbody\\n' > \"$1\""));
  key("enter");
  ASSERT_TRUE(page.Draft.has_value());
  key("enter");
  EXPECT_EQ(page.Error, "persona name must be a string");
  ASSERT_TRUE(page.Draft.has_value());
  EXPECT_TRUE(fs::exists(lastPath));
  EXPECT_FALSE(daemon().personas().LastWriteBody().has_value());

  // ctrl+e reopens the same file, unrewritten: the editor's change survives.
  env.Set("EDITOR", editor("fix", "sed -i 's/name: 123/name: fixed/' \"$1\""));
  key("ctrl+e");
  ASSERT_TRUE(page.Draft.has_value());
  // The sed script can match only if it was given the refused text, so this result shows that the
  // file was not written anew from the stored persona.
  EXPECT_EQ(page.Draft->Text, "---\nname: fixed\n---\nbody\n");
  key("enter");
  EXPECT_FALSE(page.Draft.has_value()) << page.Error;
  EXPECT_FALSE(recoveryLeft());
}

TEST_F(PersonasPageTest, FailingEditorStillReadsTheFileBack) {
  // The command false exits with failure and changes nothing. Unlike the unchanged run with true,
  // the draft and its file are kept, since a failed editor doesn't tell whether the user was done.
  env.Set("EDITOR", "false");
  key("enter");
  ASSERT_TRUE(page.Draft.has_value());
  EXPECT_NE(page.Error, "");
  EXPECT_TRUE(page.Draft->Readable);
  EXPECT_EQ(page.Draft->Text, page.Draft->Original);
  EXPECT_TRUE(fs::exists(lastPath));
}

TEST_F(PersonasPageTest, EditorThatNamesNoProgram) {
  struct Case {
    const char* editor;
    const char* visual;
  };
  // A non-empty EDITOR wins over VISUAL even when it is only blanks.
  for (const Case& c : {Case{"  ", "true"}, Case{"'open", "true"}, Case{"'' arg", "true"}}) {
    env.Set("EDITOR", c.editor);
    env.Set("VISUAL", c.visual);
    // A failed start leaves a draft behind, and with one open enter would try to save instead of
    // opening the editor for the next case.
    page.Draft.reset();
    page.Error.clear();
    key("enter");
    ASSERT_TRUE(page.Draft.has_value()) << c.editor;
    EXPECT_EQ(page.Error, "EDITOR must name an executable, with optional arguments") << c.editor;
    EXPECT_FALSE(page.Draft->Readable);
    EXPECT_EQ(page.Keys(100, chrome::FooterLine).find("save revision"), std::string::npos);
    // The draft was not read back from a file, so the save is refused and the draft stays.
    key("enter");
    EXPECT_EQ(page.Error, std::string(kPersonaUnreadable));
    EXPECT_TRUE(page.Draft.has_value());
  }
  EXPECT_FALSE(recoveryLeft());
}

TEST_F(PersonasPageTest, BusyPagesIgnoreKeys) {
  // The flags are set by hand because settle() runs commands to their end and would leave no
  // moment in which the page is still busy.
  page.Opening = true;
  key("esc");
  EXPECT_FALSE(page.confirm.Asking());
  page.Opening = false;
  page.Saving = true;
  EXPECT_FALSE(page.Update(Press("esc")));
}

TEST_F(PersonasPageTest, ScopeChangeOpensNoEditor) {
  page.Opening = true;
  // The message fits the page in workspace and generation, so it is not dropped as an old answer.
  // Just the definition inside names another workspace.
  personaEditLoadedMsg msg{
      .ID = "reviewer", .Workspace = std::string(kWorkspace), .Gen = page.Generation};
  msg.Definition.ID = "reviewer";
  msg.Definition.Workspace = "/elsewhere";
  EXPECT_FALSE(page.Update(msg));
  // The flag has to be cleared on this path too, or the page would go on ignoring keys.
  EXPECT_FALSE(page.Opening);
  EXPECT_FALSE(page.Draft.has_value());
  EXPECT_EQ(page.Error, std::string(kPersonaScopeChanged));
}

TEST_F(PersonasPageTest, ScopeSwitchAndLeaving) {
  key("ctrl+g");
  EXPECT_TRUE(page.Global);
  EXPECT_TRUE(page.Loaded);
  EXPECT_TRUE(page.Items.empty());  // the seed lives in the workspace scope
  key("enter");                     // nothing selected: nothing happens
  EXPECT_FALSE(page.Opening);

  // Sent without key(), because settle() would feed the closing message back into the page.
  // Running the command by hand lets the test look at it.
  terminalui::Cmd leave = page.Update(Press("esc"));
  ASSERT_TRUE(leave);
  const terminalui::Msg left = leave();
  const auto* done = left.As<PersonasPageDoneMsg>();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->Gen, page.Generation);

  // A page without a workspace has no second scope, so ctrl+g yields no command and leaves Global
  // as it was.
  PersonasPageModel global = NewPersonasPageModel(conn, "");
  EXPECT_FALSE(global.Update(Press("ctrl+g")));
  EXPECT_FALSE(global.Global);
}

}  // namespace
}  // namespace veltra::tuiintegrations
