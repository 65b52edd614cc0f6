// The test daemon's own account of its build identity agrees with what the
// client's lifecycle works out for the same program, in every layout that
// leads from a launcher to a compiled application.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "localdaemon/detail/build_identity.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "testdaemon/build_identity.hpp"

namespace veltra::testdaemon {
namespace {

using testsupport::MakeDirs;
using testsupport::WriteFile;

// Exactly 64 lower-case hex digits: with the line feed added below it makes the 65 bytes that
// recordedDigest accepts.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class LaunchedIdentityTest : public testsupport::TempDirTest {};

// Each case lays out its own tree, then asks both implementations about the same program and
// compares their answers field by field.
TEST_F(LaunchedIdentityTest, AgreesWithTheLifecycle) {
  struct Case {
    const char* name;
    // Lays out the tree under root and returns the program to start.
    std::function<std::string(const std::string& root)> layout;
    std::optional<std::string> build_env;  // VELTRA_BUILD
    // Whether the digest must be non-empty, checked apart from the comparison of the two sides.
    bool has_digest;
  };
  const Case cases[] = {
      {"a plain program",
       [](const std::string& root) {
         WriteFile(root + "/bin/veltra-testdaemon", "", 0755);
         return root + "/bin/veltra-testdaemon";
       },
       std::nullopt, false},
      {"a link to the program: the build is its target",
       [](const std::string& root) {
         WriteFile(root + "/real/veltra-testdaemon", "", 0755);
         EXPECT_EQ(::symlink((root + "/real/veltra-testdaemon").c_str(), (root + "/link").c_str()),
                   0);
         return root + "/link";
       },
       std::nullopt, false},
      {"VELTRA_BUILD names the build",
       [](const std::string& root) {
         WriteFile(root + "/bin/veltra-testdaemon", "", 0755);
         return root + "/bin/veltra-testdaemon";
       },
       "release-7", false},
      {"an installed application with its recorded digest",
       [](const std::string& root) {
         WriteFile(root + "/bin/veltra-daemon", "", 0755);
         WriteFile(root + "/lib/veltra/veltra/.build-digest-v2", kDigest + "\n");
         // The directory's presence alone makes applicationOf take the installed layout. It can
         // stay empty because the recorded digest is returned before any file is hashed.
         MakeDirs(root + "/lib/veltra/veltra/ebin");
         return root + "/bin/veltra-daemon";
       },
       std::nullopt, true},
      {"a checkout's launcher: the digest of its compiled trees and their siblings'",
       [](const std::string& root) {
         // The launcher lies inside priv, so it is hashed too; being empty, it adds only its
         // relative path.
         WriteFile(root + "/apps/veltra/priv/bin/veltra-daemon", "", 0755);
         WriteFile(root + "/apps/veltra/ebin/veltra.beam", "BEAM-veltra");
         WriteFile(root + "/apps/veltra/priv/static/app.js", "js");
         // Relative to apps/ this lies under veltra/priv/python/.venv, which collectFiles skips.
         // If just one side counted it, the digests would differ.
         WriteFile(root + "/apps/veltra/priv/python/.venv/lib/site.py", "not built");
         WriteFile(root + "/apps/dep/ebin/dep.beam", "BEAM-dep");
         // Without an ebin directory notes is passed over as a sibling, so its priv files stay out
         // of the digest.
         WriteFile(root + "/apps/notes/priv/readme", "not an application");
         return root + "/apps/veltra/priv/bin/veltra-daemon";
       },
       std::nullopt, true},
      {"a checkout built under build/dev",
       [](const std::string& root) {
         WriteFile(root + "/co/priv/bin/veltra-daemon", "", 0755);
         WriteFile(root + "/co/build/dev/erlang/veltra/ebin/veltra.beam", "BEAM");
         // Six bytes instead of 65, so the record is rejected and the digest is computed from the
         // files.
         WriteFile(root + "/co/build/dev/erlang/veltra/.build-digest-v2", "short\n");
         return root + "/co/priv/bin/veltra-daemon";
       },
       std::nullopt, true},
      {"a launcher of another name has no application",
       [](const std::string& root) {
         WriteFile(root + "/apps/veltra/priv/bin/other", "", 0755);
         // With the compiled tree in place, the launcher's name is what rules the application out.
         MakeDirs(root + "/apps/veltra/ebin");
         return root + "/apps/veltra/priv/bin/other";
       },
       std::nullopt, false},
      {"a missing program", [](const std::string& root) { return root + "/missing"; }, std::nullopt,
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory per case ("0", "1", ...) keeps one layout's files from being found from another.
    const std::string root = Path(std::to_string(n++));
    const std::string program = c.layout(root);
    testsupport::EnvGuard env;
    if (c.build_env) {
      env.Set("VELTRA_BUILD", *c.build_env);
    } else {
      // A value inherited from the test run's environment would otherwise replace the resolved
      // path as the build.
      env.Unset("VELTRA_BUILD");
    }
    // For selectedBuild, which is not passed the program; LaunchedIdentity gets it as an argument.
    env.Set("VELTRA_DAEMON", program);
    const localdaemon::selectedBuildResult expected = localdaemon::selectedBuild("");
    const BuildIdentity got = LaunchedIdentity(program);
    EXPECT_EQ(got.build, expected.build);
    EXPECT_EQ(got.digest, expected.digest);
    // Two empty digests would count as equal above, so this also pins whether there is one.
    EXPECT_EQ(!got.digest.empty(), c.has_digest) << got.digest;
  }
}

}  // namespace
}  // namespace veltra::testdaemon
