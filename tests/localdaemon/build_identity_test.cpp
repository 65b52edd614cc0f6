// The build identity of the runtime a launch would start: the recorded
// digest file, the digest computed over the compiled trees, the layouts that
// lead from a launcher to its application, and the build name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "localdaemon/detail/build_identity.hpp"
#include "platform/sys/crypto.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

using testsupport::EnvGuard;
using testsupport::MakeDirs;
using testsupport::TempDirTest;
using testsupport::WriteFile;

const std::string kDigest(64, 'a');
const std::string kOtherDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class BuildIdentityTest : public TempDirTest {
 protected:
  // A compiled tree: the application veltra and a dependency, each with
  // ebin and priv, a directory without ebin, and the Python environment.
  std::string MakeTree() {
    const std::string parent = Path("erlang");
    WriteFile(parent + "/veltra/ebin/veltra.beam", "BEAM-veltra");
    WriteFile(parent + "/veltra/priv/static/app.js", "js");
    WriteFile(parent + "/veltra/priv/python/.venv/lib/site.py", "venv");
    WriteFile(parent + "/dep/ebin/dep.beam", "BEAM-dep");
    WriteFile(parent + "/notes/priv/readme", "not an application");
    WriteFile(parent + "/loose-file", "ignored");
    return parent + "/veltra";
  }

  // SHA-256 over path + content pairs, in the order given.
  static std::string Expected(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string all;
    for (const auto& [path, content] : files) all += path + content;
    return sys::Sha256Hex(all);
  }
};

TEST_F(BuildIdentityTest, RecordedDigestNeedsExactlySixtyFourLowerCaseDigitsAndALineFeed) {
  struct Case {
    std::string content;
    std::string want;
  };
  const std::string upper = "ABCDEF" + std::string(58, '0');
  const std::vector<Case> cases = {
      {kDigest + "\n", kDigest},
      {upper + "\n", ""},
      {kDigest, ""},
      {kDigest + "\r\n", ""},
      {kDigest + "\n\n", ""},
      {kDigest.substr(1) + "g\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    WriteFile(Path("app/.build-digest-v2"), c.content);
    EXPECT_EQ(readBuildDigest(Path("app")), c.want);
  }
  // A FIFO in its place is not waited on.
  ASSERT_EQ(::unlink(Path("app/.build-digest-v2").c_str()), 0);
  ASSERT_EQ(::mkfifo(Path("app/.build-digest-v2").c_str(), 0600), 0);
  EXPECT_EQ(readBuildDigest(Path("app")), "");
}

TEST_F(BuildIdentityTest, ComputedDigestCoversEbinAndPrivOfEveryApplication) {
  const std::string app = MakeTree();
  // Byte order of the relative paths, each followed by its content.
  const std::string want = Expected({{"dep/ebin/dep.beam", "BEAM-dep"},
                                     {"veltra/ebin/veltra.beam", "BEAM-veltra"},
                                     {"veltra/priv/static/app.js", "js"}});
  EXPECT_EQ(digestTree(app), want);

  // The Python environment is not part of the build ...
  WriteFile(Path("erlang/veltra/priv/python/.venv/lib/site.py"), "changed");
  WriteFile(Path("erlang/veltra/priv/python/.venv/new"), "new");
  EXPECT_EQ(digestTree(app), want);
  // ... every other file under ebin or priv is.
  WriteFile(Path("erlang/dep/ebin/dep.beam"), "BEAM-dep2");
  EXPECT_NE(digestTree(app), want);

  // A valid recorded digest wins; an invalid one is ignored.
  WriteFile(app + "/.build-digest-v2", kOtherDigest + "\n");
  EXPECT_EQ(digestTree(app), kOtherDigest);
  WriteFile(app + "/.build-digest-v2", kOtherDigest + "\r\n");
  EXPECT_NE(digestTree(app), kOtherDigest);
  EXPECT_FALSE(digestTree(app).empty());
}

TEST_F(BuildIdentityTest, SymbolicLinkIsHashedUnderItsOwnNameWithItsTargetsContent) {
  const std::string app = Path("erlang/veltra");
  WriteFile(Path("outside/target.beam"), "TARGET");
  MakeDirs(app + "/ebin");
  ASSERT_EQ(::symlink(Path("outside/target.beam").c_str(), (app + "/ebin/link.beam").c_str()), 0);
  // A pipe is left out rather than read.
  ASSERT_EQ(::mkfifo((app + "/ebin/pipe").c_str(), 0600), 0);
  EXPECT_EQ(digestTree(app), Expected({{"veltra/ebin/link.beam", "TARGET"}}));
}

TEST_F(BuildIdentityTest, TreesDeeperThan256LevelsGiveNoDigest) {
  auto nest = [&](const std::string& root, int levels) {
    std::string dir = root;
    for (int i = 0; i < levels; ++i) dir += "/d";
    WriteFile(dir + "/f", "x");
  };
  // ebin itself is level 0: 256 levels below it still count.
  nest(Path("ok/veltra/ebin"), 256);
  EXPECT_FALSE(digestTree(Path("ok/veltra")).empty());
  nest(Path("deep/veltra/ebin"), 257);
  EXPECT_EQ(digestTree(Path("deep/veltra")), "");

  std::vector<std::string> paths;
  Error err = appendTreePaths(paths, Path("deep/veltra/ebin"), "veltra/ebin", 0);
  EXPECT_EQ(err.Message(), "build tree exceeds 256 directory levels");
}

TEST_F(BuildIdentityTest, NoApplicationNoDigest) {
  WriteFile(Path("erlang/veltra/priv/x"), "x");  // no ebin
  EXPECT_EQ(digestTree(Path("erlang/veltra")), "");
  EXPECT_FALSE(hasEbin(Path("erlang/veltra")));
  WriteFile(Path("erlang/veltra/ebin"), "a file, not a directory");
  EXPECT_FALSE(hasEbin(Path("erlang/veltra")));
}

TEST_F(BuildIdentityTest, ApplicationDirectoryOfEachLayout) {
  // Installed: bin/<launcher> with lib/veltra/veltra beside bin.
  WriteFile(Path("inst/bin/veltra-daemon"), "", 0755);
  MakeDirs(Path("inst/lib/veltra/veltra/ebin"));
  EXPECT_EQ(appDir(Path("inst/bin/veltra-daemon")), Path("inst/bin/../lib/veltra/veltra"));

  // Checkout, compiled in place or under build/dev/erlang.
  WriteFile(Path("co/apps/veltra/priv/bin/veltra-daemon"), "", 0755);
  EXPECT_EQ(appDir(Path("co/apps/veltra/priv/bin/veltra-daemon")), "");
  MakeDirs(Path("co/apps/veltra/build/dev/erlang/veltra/ebin"));
  EXPECT_EQ(appDir(Path("co/apps/veltra/priv/bin/veltra-daemon")),
            Path("co/apps/veltra/build/dev/erlang/veltra"));
  MakeDirs(Path("co/apps/veltra/ebin"));
  EXPECT_EQ(appDir(Path("co/apps/veltra/priv/bin/veltra-daemon")), Path("co/apps/veltra"));

  // The checkout layout needs the launcher's own name and priv/bin.
  WriteFile(Path("co/apps/veltra/priv/bin/other"), "", 0755);
  EXPECT_EQ(appDir(Path("co/apps/veltra/priv/bin/other")), "");
}

TEST_F(BuildIdentityTest, SelectedBuildNamesTheResolvedRuntimeAndItsDigest) {
  WriteFile(Path("inst/bin/veltra-daemon"), "", 0755);
  WriteFile(Path("inst/lib/veltra/veltra/.build-digest-v2"), kDigest + "\n");
  MakeDirs(Path("inst/lib/veltra/veltra/ebin"));
  ASSERT_EQ(::symlink(Path("inst/bin/veltra-daemon").c_str(), Path("link").c_str()), 0);

  EnvGuard env;
  env.Unset("VELTRA_BUILD");
  env.Set("VELTRA_DAEMON", Path("link"));
  selectedBuildResult got = selectedBuild("");
  EXPECT_EQ(got.build, Path("inst/bin/veltra-daemon"));
  EXPECT_EQ(got.digest, kDigest);

  env.Set("VELTRA_BUILD", "release-7");
  EXPECT_EQ(selectedBuild("").build, "release-7");

  // Without VELTRA_DAEMON: the checkout's launcher under the project root.
  env.Unset("VELTRA_DAEMON");
  env.Unset("VELTRA_BUILD");
  WriteFile(Path("co/apps/veltra/priv/bin/veltra-daemon"), "", 0755);
  WriteFile(Path("co/apps/veltra/.build-digest-v2"), kOtherDigest + "\n");
  MakeDirs(Path("co/apps/veltra/ebin"));
  got = selectedBuild(Path("co"));
  EXPECT_EQ(got.build, "");
  EXPECT_EQ(got.digest, kOtherDigest);

  // Nothing to go by: both empty.
  got = selectedBuild("");
  EXPECT_EQ(got.build, "");
  EXPECT_EQ(got.digest, "");
  env.Set("VELTRA_DAEMON", Path("missing"));
  got = selectedBuild("");
  EXPECT_EQ(got.build, "");
  EXPECT_EQ(got.digest, "");
}

}  // namespace
}  // namespace veltra::localdaemon
