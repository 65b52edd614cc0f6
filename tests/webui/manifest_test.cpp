/*
 * Checks how a manifest is turned into JSON, stored on disk and read back, and what is derived
 * from it. FullManifest supplies a densely filled record: ExactBytes compares its encoding with
 * literal text, and the file tests write the same record and compare what they read with it. The
 * file tests each work in their own temporary directory, so they need no particular order. The
 * remaining tests cover the file's location, the build comparison, the loopback decision and the
 * digest that identifies a build.
 */
#include "webui/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::webui {
namespace {

using testsupport::Entries;
using testsupport::ModeOf;
using testsupport::TempDir;
using testsupport::WriteFile;

Manifest FullManifest() {
  Manifest m;
  m.NoAuthOverride = true;
  m.BindURL = "http://0.0.0.0:8421";
  m.Public = "https://veltra.example";
  m.Allow = {"10.0.0.0/8", "fd00::/8"};
  m.Port = 8421;
  m.Local = true;
  m.TailnetHTTPS = true;
  m.Names = {"box.tail.ts.net"};
  m.Addresses = {"10.1.2.3"};
  m.URL = "http://127.0.0.1:8421";
  m.PID = 4242;
  m.NoAuth = true;
  // 64 characters is the length of a SHA-256 digest in hex, the form that CurrentBuild returns.
  m.Build = std::string(64, 'a');
  m.Listen = "0.0.0.0";
  m.Secret = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  m.Mode = "detached";
  m.WebDist = "/opt/veltra/web <dist> & more";
  m.Restore = true;
  // The embedded newline has to come out as the two characters \n, so the JSON stays on one line.
  m.FailedUpgrade = std::string(64, 'b') + "\n/opt/web";
  return m;
}

TEST(ManifestEncodingTest, ExactBytes) {
  // The comparison is byte for byte, so it also fixes the key order and the absence of whitespace
  // and of a final newline. A failed encoding becomes an empty string and shows up as a mismatch.
  EXPECT_EQ(
      EncodeManifest(FullManifest()).value_or(""),
      R"({"no_auth_override":true,"bind_url":"http://0.0.0.0:8421",)"
      R"("public":"https://veltra.example","allow":["10.0.0.0/8","fd00::/8"],)"
      R"("port":8421,"local":true,"tailnet_https":true,"names":["box.tail.ts.net"],)"
      R"("addresses":["10.1.2.3"],"url":"http://127.0.0.1:8421","pid":4242,)"
      R"("no_auth":true,"build":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
      R"("listen":"0.0.0.0","secret":"ABCDEFGHIJKLMNOPQRSTUVWXYZ","mode":"detached",)"
      R"("web_dist":"/opt/veltra/web \u003cdist\u003e \u0026 more","restore":true,)"
      R"("failed_upgrade":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n/opt/web"})");

  // Port is written even when it is 0, whereas empty strings, empty lists, false flags and an
  // unset override are left out.
  Manifest minimal;
  minimal.URL = "http://127.0.0.1:8421";
  minimal.PID = 7;
  EXPECT_EQ(EncodeManifest(minimal).value_or(""),
            R"({"port":0,"url":"http://127.0.0.1:8421","pid":7})");

  // An explicit "sign-in on" is recorded; no choice is not.
  Manifest choice = minimal;
  // The override has three states: unset drops the key, while false and true are both written. A
  // plain bool would lose the difference between false and unset.
  choice.NoAuthOverride = false;
  choice.Allow = {"192.168.1.0/24"};
  EXPECT_EQ(EncodeManifest(choice).value_or(""),
            R"({"no_auth_override":false,"allow":["192.168.1.0/24"],"port":0,)"
            R"("url":"http://127.0.0.1:8421","pid":7})");
}

TEST(ManifestFileTest, WritesPrivatelyAndReadsBack) {
  TempDir dir;
  // Neither directory level has been created here, so WriteManifest has to make both.
  const std::string home = dir / "home/.veltra";
  const std::string path = home + "/web.json";
  ASSERT_FALSE(WriteManifest(path, FullManifest())) << "write";
  EXPECT_EQ(ModeOf(home), 0700u);
  EXPECT_EQ(ModeOf(path), 0600u);
  // A temporary file left behind by the write would appear here as a second entry.
  EXPECT_EQ(Entries(home), std::vector<std::string>{"web.json"});
  // The two fallbacks differ on purpose: if reading and encoding both failed, equal fallbacks
  // would let the comparison pass.
  EXPECT_EQ(sys::ReadFileLimited(path, 1 << 16).value_or(""),
            EncodeManifest(FullManifest()).value_or("?"));

  auto back = ReadManifest(path);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, FullManifest());

  // The second write goes over a longer record. Any bytes or fields surviving from the first would
  // break the comparison with the minimal one.
  Manifest minimal;
  minimal.URL = "http://[::1]:9000";
  minimal.PID = 1;
  ASSERT_FALSE(WriteManifest(path, minimal));
  back = ReadManifest(path);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, minimal);
  EXPECT_FALSE(back->NoAuthOverride.has_value());
  EXPECT_EQ(Entries(home), std::vector<std::string>{"web.json"});
}

TEST(ManifestFileTest, AnExistingHomeKeepsItsMode) {
  TempDir dir;
  const std::string home = dir / "home";
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  // Private mode is applied to a directory only when the write creates it; the file itself gets
  // 0600 in either case.
  ASSERT_FALSE(WriteManifest(home + "/web.json", FullManifest()));
  EXPECT_EQ(ModeOf(home), 0755u);
  EXPECT_EQ(ModeOf(home + "/web.json"), 0600u);
}

TEST(ManifestFileTest, UnreadableRecordsAreErrors) {
  TempDir dir;
  auto missing = ReadManifest(dir / "web.json");
  ASSERT_FALSE(missing.ok());
  // A missing file stays recognisable as such, so a caller can tell "no record" from a damaged
  // one.
  EXPECT_TRUE(sys::IsNotExist(missing.error()));

  // In order: no text, a cut-off object, an array at the top level, a string where a number
  // belongs and a number where a string belongs.
  for (const std::string bad : {"", "{", "[1]", R"({"pid":"12"})", R"({"url":1})"}) {
    WriteFile(dir / "web.json", bad, 0600);
    EXPECT_FALSE(ReadManifest(dir / "web.json").ok()) << bad;
  }
  // Unknown keys are ignored; missing ones stay empty.
  WriteFile(dir / "web.json", R"({"pid":12,"future":{"x":[1,2]},"url":"http://127.0.0.1:1"})",
            0600);
  auto m = ReadManifest(dir / "web.json");
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(m->PID, 12);
  EXPECT_EQ(m->URL, "http://127.0.0.1:1");
  EXPECT_TRUE(m->Secret.empty());
}

TEST(ManifestFileTest, FailedWriteLeavesNoTemporaryFile) {
  TempDir dir;
  // The target is a directory, so the final rename fails.
  testsupport::MakeDirs(dir / "web.json/sub");
  EXPECT_TRUE(WriteManifest(dir / "web.json", FullManifest()));
  // The one remaining entry is the directory made above, so the failed write has cleaned up after
  // itself.
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"web.json"});
}

TEST(ManifestPathTest, LivesInTheHomeDirectory) {
  testsupport::EnvGuard env;
  // The trailing slash must not turn into a double slash in the result.
  env.Set("VELTRA_HOME", "/srv/veltra-home/");
  EXPECT_EQ(ManifestPath(), "/srv/veltra-home/web.json");
}

// An empty argument gives false whatever the manifest holds, but a manifest without a build
// differs from any named one: "" against "abc" is true.
TEST(ManifestTest, RunsOtherBuild) {
  Manifest m;
  EXPECT_FALSE(m.RunsOtherBuild(""));
  EXPECT_TRUE(m.RunsOtherBuild("abc"));
  m.Build = "abc";
  EXPECT_FALSE(m.RunsOtherBuild(""));
  EXPECT_FALSE(m.RunsOtherBuild("abc"));
  EXPECT_TRUE(m.RunsOtherBuild("abd"));
}

TEST(ManifestTest, ServedBeyondLoopback) {
  struct Case {
    std::string listen;
    // Lambdas without captures convert to this plain function pointer, so the rows can hold them
    // directly.
    void (*edit)(Manifest&);
    bool want;
  };
  auto none = [](Manifest&) {};
  const std::vector<Case> cases = {
      {"", none, false},
      {"", [](Manifest& m) { m.Public = "https://x.example"; }, false},
      {"127.0.0.1", none, false},
      {"127.8.9.10", none, false},
      {"::1", none, false},
      {"::ffff:127.0.0.1", none, false},
      {"0.0.0.0", none, true},
      {"::", none, true},
      {"10.0.0.5", none, true},
      {"localhost", none, true},
      {"[::1]", none, true},
      {"127.0.0.1", [](Manifest& m) { m.Addresses = {"10.0.0.5"}; }, true},
      {"127.0.0.1", [](Manifest& m) { m.Public = "https://x.example"; }, true},
      {"127.0.0.1", [](Manifest& m) { m.TailnetHTTPS = true; }, true},
      {"127.0.0.1", [](Manifest& m) { m.Names = {"box"}; }, false},
  };
  for (const Case& c : cases) {
    Manifest m;
    m.Listen = c.listen;
    c.edit(m);
    EXPECT_EQ(m.ServedBeyondLoopback(), c.want) << c.listen;
  }
}

TEST(BuildIdentityTest, DigestOfTheFileContent) {
  TempDir dir;
  WriteFile(dir / "prog", "abc", 0755);
  // This is the SHA-256 digest of the three bytes "abc"; the file's name and mode play no part in
  // it.
  EXPECT_EQ(ExecutableBuild(dir / "prog"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A file that cannot be read gives an empty identity, which RunsOtherBuild answers with false.
  EXPECT_EQ(ExecutableBuild(dir / "missing"), "");
  EXPECT_EQ(ExecutableBuild(dir.path()), "");

  const std::string& current = CurrentBuild();
  EXPECT_EQ(current.size(), 64u);
  EXPECT_EQ(current, ExecutableBuild("/proc/self/exe"));
  // Comparing addresses shows that repeated calls return the same string object, not merely equal
  // text.
  EXPECT_EQ(&current, &CurrentBuild());
}

}  // namespace
}  // namespace veltra::webui
