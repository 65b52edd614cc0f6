// veltra personas as a user runs it, against the test daemon's personas
// extension: the catalog in the working directory's scope or the global one,
// imports by absolute path, exports byte for byte, archives guarded by the
// ETag just read, reloads that report conflicts, and the selection rules
// that are checked before the daemon is reached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/veltra_run.hpp"

namespace veltra {
namespace {

using integrationtest::capture;
using ::testing::HasSubstr;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WriteFile;

class VeltraPersonasTest : public integrationtest::VeltraRunTest {};

TEST_F(VeltraPersonasTest, CatalogRoundTrip) {
  RunResult r = run({"personas", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "No personas found.\n");

  WriteFile(work_ + "/coder.md", "You write code.");
  const std::string longID = "a-persona-of-25-character";  // 25 characters
  WriteFile(work_ + "/" + longID + ".md", "Long.");
  r = run({"personas", "import", "./coder.md"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Imported coder (revision 1).\n");
  r = run({"personas", "import", longID + ".md"});
  ASSERT_EQ(r.code, 0) << r.err;

  r = run({"personas", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, longID + " " + longID + "  [workspace]\n" +
                       "coder                coder  [workspace]\n");
  // The global catalog is another scope.
  r = run({"personas", "list", "--global"});
  EXPECT_EQ(r.out, "No personas found.\n");

  // A plain import never overwrites; --replace names the persona by the
  // file's base name and replaces the version it read.
  WriteFile(work_ + "/coder.md", "You write careful code.");
  r = run({"personas", "import", "coder.md"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  r = run({"personas", "import", "--replace", "./coder.md"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Imported coder (revision 2).\n");
  // --replace of a persona that does not exist fails in the read.
  WriteFile(work_ + "/notes", "Notes.");
  r = run({"personas", "import", "--replace", "notes"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("no persona with this id"));

  // Export prints the document exactly, with no newline of its own.
  r = run({"personas", "export", "coder"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "You write careful code.");
  // To a file: created 0600, silently; an existing file is never touched.
  r = run({"personas", "export", "coder", "out.md"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(work_ + "/out.md"), "You write careful code.");
  struct stat st {};
  ASSERT_EQ(::stat((work_ + "/out.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  WriteFile(work_ + "/kept.md", "mine");
  r = run({"personas", "export", "coder", "kept.md"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("kept.md"));
  EXPECT_EQ(ReadFile(work_ + "/kept.md"), "mine");

  r = run({"personas", "delete", "coder"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Archived coder.\n");
  r = run({"personas", "export", "coder"});
  EXPECT_EQ(r.code, 1);
}

TEST_F(VeltraPersonasTest, ImportFromTheHomeDirectory) {
  testsupport::MakeDirs(user_ + "/p");
  WriteFile(user_ + "/p/a.md", "From home.");
  // Were "~/p/a.md" taken under the working directory, the daemon could not
  // read it.
  RunResult r = run({"personas", "import", "--global", "~/p/a.md"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Imported a (revision 1).\n");
  r = run({"personas", "list", "--global"});
  EXPECT_EQ(r.out, "a                    a  [global]\n");
  r = run({"personas", "export", "--global", "a"});
  EXPECT_EQ(r.out, "From home.");
}

TEST_F(VeltraPersonasTest, ReloadReportsConflictsAndFails) {
  testsupport::MakeDirs(work_ + "/.veltra/personas");
  WriteFile(work_ + "/.veltra/personas/helper.md", "Help.");
  RunResult r = run({"personas", "reload"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Personas: 1 imported, 0 unchanged, 0 conflicts, 0 errors.\n");
  r = run({"personas", "reload"});
  EXPECT_EQ(r.out, "Personas: 0 imported, 1 unchanged, 0 conflicts, 0 errors.\n");

  WriteFile(work_ + "/.veltra/personas/helper.md", "Help more.");
  r = run({"personas", "reload"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Personas: 0 imported, 0 unchanged, 1 conflicts, 0 errors.\n" + work_ +
                       "/helper: the catalog copy was edited\n");
  EXPECT_THAT(r.err, HasSubstr("some persona files were not imported; inspect the reported "
                               "conflicts or errors"));
}

TEST_F(VeltraPersonasTest, SelectArgumentRulesComeBeforeTheDaemon) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"S1"}, "provide a persona ID or --clear"},
      {{"S1", "coder", "--clear"}, "do not combine a persona ID with --clear"},
      {{"S1", "--clear", "--apply-defaults"}, "--apply-defaults requires a selected persona"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"personas", "select"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args);
    EXPECT_EQ(r.code, 1) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
  }
  // None of them started a daemon.
  EXPECT_FALSE(Exists(home_ + "/daemon.json"));
}

TEST_F(VeltraPersonasTest, SelectAndClearOnASession) {
  WriteFile(work_ + "/coder.md", "You write code.");
  ASSERT_EQ(run({"personas", "import", "coder.md"}).code, 0);
  RunResult r = run({"-p", "hello"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = run({"sessions", "--json"});
  const std::string id = capture(r.out, R"("id": "([^"]+)\")");
  ASSERT_FALSE(id.empty()) << r.out;

  r = run({"personas", "select", id, "coder"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "coder selected for " + id + ".\n");
  r = run({"personas", "select", id, "--clear"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "No persona selected for " + id + ".\n");
}

}  // namespace
}  // namespace veltra
