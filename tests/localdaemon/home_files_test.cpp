// What the lifecycle trusts in the home before it reads or writes there: a
// home that other users may write to (or own) is refused by discovery, the
// launcher lock and the daemon log alike; a discovery record written by
// another user is refused; and no file that the launcher creates or appends
// to is reached through a symbolic link planted in its place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "localdaemon/detail/daemon_log.hpp"
#include "localdaemon/detail/discovery.hpp"
#include "localdaemon/detail/locks.hpp"
#include "localdaemon/records.hpp"
#include "platform/sys/sys_error.hpp"
#include "support/files.hpp"
#include "support/stand_in_runtime.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

using ::testing::HasSubstr;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;

// A user that owns nothing here (nobody).
constexpr uid_t kOtherUser = 65534;

const std::string kRecord = R"({"token":"t","port":4000,"pid":12,"version":4})";

// The three ways into the home: each reads or writes there only once the
// home has passed.
struct Entry {
  const char* name;
  std::function<Error(const std::string& home)> run;
};
const std::vector<Entry>& entries() {
  static const std::vector<Entry> all = {
      {"discovery", [](const std::string& home) { return readDiscoverySnapshot(home).error(); }},
      {"launcher lock",
       [](const std::string& home) {
         return acquireLauncher(Context::Background(), home).error();
       }},
      {"daemon log", [](const std::string& home) { return openDaemonLog(home).error(); }},
  };
  return all;
}

class HomeFilesTest : public testsupport::TempDirTest {
 protected:
  // A home holding a record, with the given mode and owner.
  std::string Home(const std::string& name, mode_t mode, uid_t owner) {
    const std::string home = Path(name);
    EXPECT_EQ(::mkdir(home.c_str(), 0700), 0);
    WriteFile(home + "/daemon.json", kRecord, 0600);
    EXPECT_EQ(::chown(home.c_str(), owner, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(::chmod(home.c_str(), mode), 0);
    return home;
  }
};

TEST_F(HomeFilesTest, HomeWritableOrOwnedByOthersIsRefusedEverywhere) {
  ASSERT_EQ(::geteuid(), 0u) << "making another user's home needs root";
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    std::string refusal;  // empty: the home is used
  };
  const std::vector<Case> cases = {
      {"open to all", 0777, ::getuid(), "mode 0777 lets other users write to it"},
      {"sticky and open to all", 01777, ::getuid(), "mode 1777 lets other users write to it"},
      {"group-writable", 0770, ::getuid(), "mode 0770 lets other users write to it"},
      {"writable by others only", 0703, ::getuid(), "mode 0703 lets other users write to it"},
      {"another owner", 0700, kOtherUser,
       fmt::format("owned by uid {}, not by uid {}", kOtherUser, ::getuid())},
      {"private", 0700, ::getuid(), ""},
      {"readable by the group", 0750, ::getuid(), ""},
      {"readable by all", 0755, ::getuid(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = Home(c.name, c.mode, c.owner);
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(entry.name);
      Error err = entry.run(home);
      if (c.refusal.empty()) {
        EXPECT_FALSE(err) << err.Message();
        continue;
      }
      ASSERT_TRUE(err);
      EXPECT_THAT(err.Message(),
                  HasSubstr("refusing the home directory: " + home + ": " + c.refusal));
      if (std::string(entry.name) == "discovery") {
        EXPECT_TRUE(IsLocalKind(err, KindDiscoveryUnavailable)) << err.Message();
      }
    }
    if (!c.refusal.empty()) {
      EXPECT_EQ(testsupport::Entries(home), std::vector<std::string>{"daemon.json"})
          << "nothing is created in a refused home";
    }
  }
}

TEST_F(HomeFilesTest, HomeBehindALinkIsJudgedByTheDirectoryItNames) {
  const std::string good = Home("good", 0700, ::getuid());
  const std::string open = Home("open", 0777, ::getuid());
  ASSERT_EQ(::symlink(good.c_str(), Path("to-good").c_str()), 0);
  ASSERT_EQ(::symlink(open.c_str(), Path("to-open").c_str()), 0);
  auto read = readDiscoverySnapshot(Path("to-good"));
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_TRUE(read->has_value());
  read = readDiscoverySnapshot(Path("to-open"));
  ASSERT_FALSE(read.ok());
  EXPECT_THAT(read.error().Message(), HasSubstr("mode 0777 lets other users write to it"));
}

TEST_F(HomeFilesTest, MissingHomeIsMadePrivate) {
  const std::string home = Path("new/home");
  auto none = readDiscoverySnapshot(home);
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_FALSE(none->has_value());
  auto lock = acquireLauncher(Context::Background(), home);
  ASSERT_TRUE(lock.ok()) << lock.error().Message();
  EXPECT_EQ(testsupport::ModeOf(home), 0700u);
}

TEST_F(HomeFilesTest, RecordWrittenByAnotherUserIsRefused) {
  ASSERT_EQ(::geteuid(), 0u) << "giving a file to another user needs root";
  const std::string home = Home("home", 0700, ::getuid());
  ASSERT_EQ(::chown((home + "/daemon.json").c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
  auto read = readDiscoverySnapshot(home);
  ASSERT_FALSE(read.ok());
  const auto* local = As<LocalError>(read.error());
  ASSERT_NE(local, nullptr) << read.error().Message();
  EXPECT_EQ(local->Kind, KindInvalidDiscovery);
  EXPECT_EQ(local->Cause.Message(), fmt::format("{}/daemon.json: owned by uid {}, not by uid {}",
                                                home, kOtherUser, ::getuid()));
}

// Each file the launcher creates or appends to, with a symbolic link planted
// in its place: the open is refused by name and the file outside is left as
// it was (or not made at all, for a dangling link).
TEST_F(HomeFilesTest, PlantedLinksAreRefusedAndTheirTargetsUntouched) {
  struct Case {
    const char* file;
    std::function<Error(const std::string& home)> open;
  };
  const std::vector<Case> cases = {
      {"launcher.lock",
       [](const std::string& home) {
         return acquireLauncher(Context::Background(), home).error();
       }},
      {"daemon-log.lock", [](const std::string& home) { return lockDaemonLog(home).error(); }},
      {"daemon.log", [](const std::string& home) { return openDaemonLog(home).error(); }},
  };
  for (const Case& c : cases) {
    for (bool dangling : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (dangling ? " (dangling link)" : " (link to a file)"));
      testsupport::TempDir home, outside;
      const std::string target = outside / "target";
      if (!dangling) WriteFile(target, "keep me\n", 0644);
      const std::string planted = home / c.file;
      ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);

      Error err = c.open(home.path());
      ASSERT_TRUE(err) << "the link was followed";
      EXPECT_THAT(err.Message(),
                  HasSubstr("open " + planted + ": is a symbolic link, which is not followed"));
      EXPECT_EQ(sys::ErrnoOf(err), ELOOP) << err.Message();
      if (dangling) {
        EXPECT_FALSE(Exists(target)) << "created through the link";
      } else {
        EXPECT_EQ(ReadFile(target), "keep me\n");
        EXPECT_EQ(testsupport::ModeOf(target), 0644u);
      }
    }
  }
}

// The rotation replaces daemon.log.1 by renaming over it: a link there is
// replaced itself, and what it named stays as it was.
TEST_F(HomeFilesTest, RotationReplacesALinkedTailWithoutWritingThroughIt) {
  testsupport::TempDir outside;
  const std::string target = outside / "target";
  WriteFile(target, "keep me\n", 0644);
  const std::string tail = Path("daemon.log.1");
  ASSERT_EQ(::symlink(target.c_str(), tail.c_str()), 0);
  std::string big(kLogRotateThreshold + 1, 'l');
  big.front() = '\n';
  WriteFile(Path("daemon.log"), big, 0600);

  auto log = openDaemonLog(dir_);
  ASSERT_TRUE(log.ok()) << log.error().Message();
  EXPECT_EQ(ReadFile(target), "keep me\n");
  struct stat st {};
  ASSERT_EQ(::lstat(tail.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was not replaced";
}

}  // namespace
}  // namespace veltra::localdaemon
