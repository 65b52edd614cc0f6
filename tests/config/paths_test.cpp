#include "config/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/detail/paths.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace veltra::config {
namespace {

using detail::cleanPath;
using detail::isVeltraRoot;
using testsupport::EnvGuard;
using testsupport::MakeDirs;
using testsupport::TempDir;
using testsupport::WriteFile;

void MakeCheckout(const std::string& root) {
  WriteFile(root + "/apps/veltra/gleam.toml", "name = \"veltra\"\n");
  WriteFile(root + "/apps/veltra/src/veltra.gleam", "pub fn main() {}\n");
}

TEST(CleanPathTest, ReducesLikeTheUsualLexicalRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"a/./b/.", "a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"../../a", "../../a"},
      {"a/../..", ".."},
      {"a/..", "."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

TEST(HomeDirTest, FollowsVeltraHomeThenTheUsersHome) {
  TempDir dir;
  EnvGuard env;
  ASSERT_TRUE(env.Chdir(dir.path()));
  env.Set("HOME", "/home/someone/");

  env.Unset("VELTRA_HOME");
  EXPECT_EQ(HomeDir(), "/home/someone/.veltra");
  // An empty value counts as unset.
  env.Set("VELTRA_HOME", "");
  EXPECT_EQ(HomeDir(), "/home/someone/.veltra");
  // A relative value is made absolute against the working directory.
  env.Set("VELTRA_HOME", "state/./veltra/");
  EXPECT_EQ(HomeDir(), dir / "state/veltra");
  env.Set("VELTRA_HOME", "/srv//veltra/../home");
  EXPECT_EQ(HomeDir(), "/srv/home");

  env.Unset("VELTRA_HOME");
  env.Unset("HOME");
  EXPECT_EQ(HomeDir(), ".veltra");
}

TEST(ProjectRootTest, RecognisesOnlyDirectoriesWithBothMarkers) {
  TempDir dir;
  MakeCheckout(dir / "full");
  WriteFile(dir / "half/apps/veltra/gleam.toml", "");
  // Any kind of entry counts as a marker.
  MakeDirs(dir / "dirs/apps/veltra/gleam.toml");
  MakeDirs(dir / "dirs/apps/veltra/src/veltra.gleam");

  EXPECT_TRUE(isVeltraRoot(dir / "full"));
  EXPECT_TRUE(isVeltraRoot(dir / "dirs"));
  EXPECT_FALSE(isVeltraRoot(dir / "half"));
  EXPECT_FALSE(isVeltraRoot(dir / "missing"));
  EXPECT_FALSE(isVeltraRoot(""));
}

TEST(ProjectRootTest, TriesEachPlaceInOrder) {
  TempDir dir;
  MakeCheckout(dir / "env");
  MakeCheckout(dir / "fallback");
  MakeCheckout(dir / "cwd");
  MakeDirs(dir / "cwd/a/b");
  WriteFile(dir / "half/apps/veltra/gleam.toml", "");
  MakeDirs(dir / "nowhere");
  EnvGuard env;
  ASSERT_TRUE(env.Chdir(dir.path()));

  // VELTRA_ROOT is returned as given, not made absolute.
  env.Set("VELTRA_ROOT", "env/");
  EXPECT_EQ(ProjectRoot(dir / "fallback"), "env/");
  // A VELTRA_ROOT that is not a checkout is ignored.
  env.Set("VELTRA_ROOT", dir / "half");
  EXPECT_EQ(ProjectRoot(dir / "fallback"), dir / "fallback");
  env.Set("VELTRA_ROOT", "");
  EXPECT_EQ(ProjectRoot(dir / "fallback"), dir / "fallback");

  // The working directory or one of its parents, when the fallback is none.
  ASSERT_TRUE(env.Chdir(dir / "cwd/a/b"));
  EXPECT_EQ(ProjectRoot(dir / "half"), dir / "cwd");
  EXPECT_EQ(ProjectRoot(""), dir / "cwd");

  // No checkout anywhere: the fallback as given, else the working directory.
  ASSERT_TRUE(env.Chdir(dir / "nowhere"));
  EXPECT_EQ(ProjectRoot(dir / "half"), dir / "half");
  EXPECT_EQ(ProjectRoot(""), dir / "nowhere");
}

TEST(ProjectRootTest, InstalledExecutableFindsItsCheckout) {
  TempDir dir;
  const std::string checkout = dir / "checkout";
  MakeCheckout(checkout);
  MakeDirs(dir / "elsewhere");
  MakeCheckout(dir / "fallback");
  struct Case {
    std::string installed;  // where the program is copied
    std::string run;        // how it is started (a link, or the copy itself)
  };
  ASSERT_EQ(::symlink("../checkout/bin/veltra-tui", (dir / "elsewhere/veltra-tui").c_str()), 0);
  const std::vector<Case> cases = {
      {checkout + "/bin/veltra-tui", checkout + "/bin/veltra-tui"},
      {checkout + "/cli/bin/veltra", checkout + "/cli/bin/veltra"},
      {checkout + "/bin/veltra-tui", dir / "elsewhere/veltra-tui"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    testsupport::CopyExecutable(PROBE_PATH, c.installed);
    // The executable's checkout comes before the fallback and the working
    // directory.
    auto run = testsupport::RunProgram(c.run, {"veltra", dir / "fallback"}, {"PATH=/usr/bin:/bin"},
                                       dir / "elsewhere");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, checkout);
  }
}

}  // namespace
}  // namespace veltra::config
