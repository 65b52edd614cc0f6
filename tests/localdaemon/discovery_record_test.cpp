// Reading daemon.json from hand-written files: the size limit, the value
// requirements, and files that are not readable records.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "localdaemon/detail/discovery.hpp"
#include "localdaemon/records.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

using testsupport::WriteFile;

// The whole cause text is compared, so every broken requirement has to give this same sentence.
// The test for undecodable records relies on the reverse: their cause must differ from it.
const std::string kRequirementText =
    "daemon.json requires a positive PID, valid port, token and protocol version";

// Builds a valid record. The members text is inserted right after the version value, so a
// non-empty argument has to begin with a comma; the doubled braces are how fmt writes literal
// ones.
std::string Record(std::string_view members) {
  return fmt::format(R"({{"token":"t","port":4000,"pid":12,"version":4{}}})", members);
}

class DiscoveryRecordTest : public testsupport::TempDirTest {
 protected:
  // There are three outcomes to tell apart: an error, success without a value when no record
  // exists, and success with a snapshot.
  Result<std::optional<daemon::ConnectionSnapshot>> Read() { return readDiscoverySnapshot(dir_); }
  void Write(std::string_view bytes) { WriteFile(Path("daemon.json"), bytes, 0600); }
  // The kind and cause text of a failed read.
  std::pair<std::string, std::string> Failure() {
    auto read = Read();
    if (read.ok()) return {"ok", ""};
    const auto* local = As<LocalError>(read.error());
    if (!local) return {"not a LocalError", read.error().Message()};
    EXPECT_EQ(local->HomeDir, dir_);
    return {local->Kind, local->Cause.Message()};
  }
};

TEST_F(DiscoveryRecordTest, MissingRecordIsNotFoundWithoutError) {
  auto read = Read();
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_FALSE(read->has_value());
}

// Upper, mixed and lower case keys all reach their fields, and the unknown member "extra" does not
// make the record fail.
TEST_F(DiscoveryRecordTest, ReadsFieldsWithoutRegardToKeyCase) {
  Write(R"({"TOKEN":"secret","Port":4100,"PID":7,"version":4,"instance_id":"i","Build":"b",)"
        R"("digest":"d","extra":[1,2]})");
  auto read = Read();
  ASSERT_TRUE(read.ok()) << read.error().Message();
  ASSERT_TRUE(read->has_value());
  const daemon::ConnectionSnapshot& s = **read;
  EXPECT_EQ(s.Token, "secret");
  EXPECT_EQ(s.Port, 4100);
  EXPECT_EQ(s.Pid, 7);
  EXPECT_EQ(s.Version, 4);
  EXPECT_EQ(s.InstanceID, "i");
  EXPECT_EQ(s.Build, "b");
  EXPECT_EQ(s.Digest, "d");
}

TEST_F(DiscoveryRecordTest, SizeLimitIsExactly64KiB) {
  std::string record = Record("");
  // JSON allows spaces after the value, so the padding changes the size and nothing else: 65536
  // bytes is exactly 64 * 1024.
  std::string padded = record + std::string(65536 - record.size(), ' ');
  ASSERT_EQ(padded.size(), 65536u);
  Write(padded);
  auto read = Read();
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_TRUE(read->has_value());

  // One more space makes 65537 bytes, the smallest size that is refused, although the JSON itself
  // is still valid.
  Write(padded + " ");
  EXPECT_EQ(Failure(), std::make_pair(std::string(KindInvalidDiscovery),
                                      std::string("daemon.json exceeds 64 KiB")));
}

TEST_F(DiscoveryRecordTest, ValueRequirements) {
  const std::string valid = R"("token":"t","port":4000,"pid":12,"version":4)";
  struct Case {
    const char* name;
    std::string record;
  } cases[] = {
      {"port 0", R"({"token":"t","port":0,"pid":12,"version":4})"},
      {"port 65536", R"({"token":"t","port":65536,"pid":12,"version":4})"},
      {"negative port", R"({"token":"t","port":-1,"pid":12,"version":4})"},
      {"version 0", R"({"token":"t","port":4000,"pid":12,"version":0})"},
      {"pid 0", R"({"token":"t","port":4000,"pid":0,"version":4})"},
      {"empty token", R"({"token":"","port":4000,"pid":12,"version":4})"},
      {"no token", R"({"port":4000,"pid":12,"version":4})"},
      {"null token", R"({"token":null,"port":4000,"pid":12,"version":4})"},
      {"no port", R"({"token":"t","pid":12,"version":4})"},
      {"no pid", R"({"token":"t","port":4000,"version":4})"},
      {"no version", R"({"token":"t","port":4000,"pid":12})"},
      {"only a token", R"({"token":"t"})"},
      {"an empty object", "{}"},
  };
  // A missing or null member must fail just like an out-of-range one: "no port" and "port 0"
  // expect the same kind and the same text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.record);
    EXPECT_EQ(Failure(), std::make_pair(std::string(KindInvalidDiscovery), kRequirementText));
  }
  // The bounds themselves are accepted.
  Write(R"({"token":"t","port":65535,"pid":1,"version":1})");
  // Ports 65535 and 1 are the outermost accepted values, next to the refused 65536 and 0; a pid
  // and a version of 1 are likewise the smallest accepted.
  EXPECT_EQ(Failure().first, "ok");
  Write(R"({"token":"t","port":1,"pid":1,"version":1})");
  EXPECT_EQ(Failure().first, "ok");
}

// These bytes fail at decoding, by syntax, by shape or by member type. An empty file belongs here
// and is not treated like a missing one, and the string "4000" is not converted to a port.
TEST_F(DiscoveryRecordTest, UndecodableRecordsAreInvalid) {
  for (std::string_view bytes :
       {"", "not json", "[]", R"({"token":5,"port":4000,"pid":1,"version":4})",
        R"({"token":"t","port":"4000","pid":1,"version":4})"}) {
    SCOPED_TRACE(bytes);
    Write(bytes);
    auto [kind, cause] = Failure();
    EXPECT_EQ(kind, KindInvalidDiscovery);
    // A different cause shows that the failure came from decoding and not from the check of the
    // values.
    EXPECT_NE(cause, kRequirementText);
  }
}

TEST_F(DiscoveryRecordTest, IrregularOrUnreadableFileIsUnavailable) {
  // A FIFO must not hang the reader (nobody ever writes to it here).
  ASSERT_EQ(::mkfifo(Path("daemon.json").c_str(), 0600), 0);
  EXPECT_EQ(Failure().first, KindDiscoveryUnavailable);
  // Each kind of file takes the same name in turn, so the earlier one has to go before mkdir can
  // succeed.
  ASSERT_EQ(::unlink(Path("daemon.json").c_str()), 0);

  ASSERT_EQ(::mkdir(Path("daemon.json").c_str(), 0700), 0);
  EXPECT_EQ(Failure().first, KindDiscoveryUnavailable);
  ASSERT_EQ(::rmdir(Path("daemon.json").c_str()), 0);

  // Root can read a file whatever its mode bits say, so this case means something only for other
  // users.
  if (::geteuid() != 0) {
    Write(Record(""));
    ASSERT_EQ(::chmod(Path("daemon.json").c_str(), 0), 0);
    EXPECT_EQ(Failure().first, KindDiscoveryUnavailable);
  }
}

TEST(DiscoveryRecordBytesTest, FailureCarriesNoSnapshotAndNamesHome) {
  auto decoded = decodeDiscoveryRecord(Record(""), "/h");
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->Pid, 12);
  // Spaces alone are not JSON either, yet the message must name the size: the limit is reported
  // ahead of any decoding error.
  auto failed = decodeDiscoveryRecord(std::string(65537, ' '), "/home/user/.veltra");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(),
            "Veltra invalid discovery in /home/user/.veltra: daemon.json exceeds 64 KiB");
}

}  // namespace
}  // namespace veltra::localdaemon
