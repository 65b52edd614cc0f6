// The Dizivo pairing record on disk (what is refused, what is written), the
// phone form, the credentials file, and the reply envelope.
#include "integrations/photon/record.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "integrations/photon/client.hpp"
#include "support/files.hpp"
#include "support/stand_in_runtime.hpp"
#include "support/temp_dir.hpp"

namespace veltra::integrations {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Checks the pairing record from both sides, readPhoton and save, then the parsers that feed it:
// phone numbers, credential files and service replies. The record tests share this one text: it is
// the accepted baseline, the base of the oversized file and, with a newline added, the exact
// output expected of save. Reader and writer are thereby held to the same form. Each refusal test
// changes one thing from a state known to be accepted.
constexpr const char* kValid =
    R"({"assignedNumber":null,"projectId":"p1","projectSecret":"s1","session":"sess",)"
    R"("recipient":"+15551234567"})";

class PhotonRecordTest : public testsupport::TempDirTest {
 protected:
  std::string home() const { return dir_; }
  std::string file() const { return Path("photon.json"); }
  // An empty string means the record was accepted.
  std::string readError() {
    auto r = readPhoton(home());
    return r.ok() ? "" : r.error().Message();
  }
};

TEST_F(PhotonRecordTest, FilesThatAreNotTheOwnersAloneAreRefused) {
  WriteFile(file(), kValid, 0600);
  // Establishes that the content and mode 0600 are accepted, so the refusals that follow can only
  // come from the changed mode.
  ASSERT_TRUE(readPhoton(home()).ok());

  ::chmod(file().c_str(), 0640);
  EXPECT_EQ(readError(), "invalid Dizivo pairing file");
  ::chmod(file().c_str(), 0604);
  EXPECT_EQ(readError(), "invalid Dizivo pairing file");

  // A link to a private, valid record is refused all the same.
  ::unlink(file().c_str());
  // The target has mode 0600 and valid content, so only the link itself can be the reason for the
  // refusal.
  WriteFile(Path("elsewhere.json"), kValid, 0600);
  ASSERT_EQ(::symlink(Path("elsewhere.json").c_str(), file().c_str()), 0);
  EXPECT_EQ(readError(), "invalid Dizivo pairing file");
  ::unlink(file().c_str());

  // A plain blocking open of a FIFO for reading waits for a writer, and there is none here. A
  // regression would show as a hanging test.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(readError(), "invalid Dizivo pairing file") << "a FIFO neither hangs nor passes";
  ::unlink(file().c_str());

  std::string big = kValid;
  // The padding goes in before the closing brace. Its fixed part, the comma, name and quotes,
  // takes 9 characters, so the total is exactly 65537 bytes, one more than 64 KiB. The text stays
  // valid JSON and unknown members are allowed, so only the size can cause the refusal.
  big.insert(big.size() - 1, ",\"pad\":\"" + std::string(65537 - big.size() - 9, 'x') + "\"");
  ASSERT_EQ(big.size(), 65537u);
  WriteFile(file(), big, 0600);
  EXPECT_EQ(readError(), "invalid Dizivo pairing file");

  ::unlink(file().c_str());
  auto missing = readPhoton(home());
  ASSERT_FALSE(missing.ok());
  // A missing file keeps its own error, so a caller can tell "not paired yet" from a damaged
  // record.
  EXPECT_NE(missing.error().Message().find("no such file"), std::string::npos)
      << missing.error().Message();
}

TEST_F(PhotonRecordTest, ContentRules) {
  // The assigned number may be null but not absent, and if given it must be in E.164 form. Unknown
  // members are ignored, while an empty secret, a numeric id or a value that is not an object is
  // refused.
  const struct {
    std::string content;
    bool ok;
  } cases[] = {
      {kValid, true},
      {R"({"projectId":"p1","projectSecret":"s1","session":"sess","recipient":"+15551234567"})",
       false},  // assignedNumber must be present
      {R"({"assignedNumber":"+15550001111","projectId":"p1","projectSecret":"s1","session":"s",)"
       R"("recipient":"+15551234567","extra":1})",
       true},
      {R"({"assignedNumber":"555","projectId":"p1","projectSecret":"s1","session":"s",)"
       R"("recipient":"+15551234567"})",
       false},
      {R"({"assignedNumber":null,"projectId":"p1","projectSecret":"","session":"s",)"
       R"("recipient":"+15551234567"})",
       false},
      {R"({"assignedNumber":null,"projectId":1,"projectSecret":"s1","session":"s",)"
       R"("recipient":"+15551234567"})",
       false},
      {"[]", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    WriteFile(file(), c.content, 0600);
    if (c.ok) {
      EXPECT_EQ(readError(), "");
    } else {
      // Content errors lack the word "file" that the permission, type and size errors carry.
      EXPECT_EQ(readError(), "invalid Dizivo pairing");
    }
  }
}

TEST(PhotonPhoneTest, E164) {
  // The bounds are a plus sign and 8 to 15 digits, the first not 0: 7 and 16 digits fail, 8 and 15
  // pass. Spaces fail here, so user input has to go through normalizePhone first.
  const struct {
    const char* phone;
    bool ok;
  } cases[] = {
      {"+1234567", false},          {"+12345678", true},     {"+123456789012345", true},
      {"+1234567890123456", false}, {"+02345678", false},    {"15551234567", false},
      {"+1 555 123 4567", false},   {"+1555123456a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isE164(c.phone), c.ok) << c.phone;
  EXPECT_EQ(normalizePhone("+1 (555) 000-1111"), "+15550001111");
}

TEST_F(PhotonRecordTest, SaveWritesTheFixedOrderAndOneNewline) {
  photonProject r;
  r.projectId = "p1";
  r.projectSecret = "s1";
  r.session = "sess";
  r.recipient = "+15551234567";
  // The returned Error is false on success. Neither directory of the path exists yet, so save has
  // to create both.
  ASSERT_FALSE(save(r, Path("new/home")));
  EXPECT_EQ(ReadFile(Path("new/home/photon.json")), std::string(kValid) + "\n");
  EXPECT_EQ(testsupport::ModeOf(Path("new/home/photon.json")) & 0777, 0600u);
  EXPECT_EQ(testsupport::ModeOf(Path("new/home")) & 0777, 0700u);

  // "+1" is too short, and save must find that out before it touches the existing file, whose old
  // content is checked next.
  r.recipient = "+1";
  Error err = save(r, Path("new/home"));
  EXPECT_EQ(err.Message(), "invalid Dizivo pairing");
  EXPECT_EQ(ReadFile(Path("new/home/photon.json")), std::string(kValid) + "\n");
  EXPECT_EQ(testsupport::Entries(Path("new/home")).size(), 1u) << "no temporary file remains";
}

TEST(PhotonCredentialsTest, EnvironmentFileLines) {
  // An unquoted value ends at the # and is trimmed, while quotes keep a # or a line break and drop
  // what follows the closing quote. A line without an equals sign is skipped, and the later of two
  // settings wins.
  auto values = parseCredentials(
      "# a comment\n"
      "  export PHOTON_PROJECT_ID = proj-1 # the project\n"
      "PHOTON_PROJECT_SECRET=\"line one\n"
      "line two\" ignored\n"
      "NO_EQUALS\n"
      "SINGLE='a # b'\n"
      "TWICE=1\nTWICE=2\n");
  ASSERT_TRUE(values.ok()) << values.error().Message();
  EXPECT_EQ((*values)["PHOTON_PROJECT_ID"], "proj-1");
  EXPECT_EQ((*values)["PHOTON_PROJECT_SECRET"], "line one\nline two");
  EXPECT_EQ((*values)["SINGLE"], "a # b");
  EXPECT_EQ((*values)["TWICE"], "2");
  // Checked with count, since indexing the map would insert the missing name.
  EXPECT_EQ(values->count("NO_EQUALS"), 0u);

  // A backquote opens a quoted value too, and one never closed is an error instead of swallowing
  // the rest of the file.
  auto open = parseCredentials("PHOTON_PROJECT_SECRET=`never closed\nmore\n");
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().Message(), "invalid quoted Dizivo credential");
}

TEST(PhotonEnvelopeTest, Payload) {
  // An object's data member is unwrapped unless it is null, in which case the whole reply is the
  // payload. A succeed of false or an error object refuses the reply even with status 200, but the
  // text "yes" is not a false flag and the text "bad" does not refuse it. An empty body is refused
  // although 204 is a success status.
  const struct {
    int status;
    std::string value;
    std::string payload;  // empty: refused
  } cases[] = {
      {200, R"({"succeed":true,"error":"","data":{"id":"x"}})", R"({"id":"x"})"},
      {200, R"({"succeed":false,"data":{"id":"x"}})", ""},
      {200, R"({"error":{"code":1},"data":{"id":"x"}})", ""},
      {200, R"({"error":null,"data":null,"id":"y"})", R"({"error":null,"data":null,"id":"y"})"},
      {200, R"([1,2])", "[1,2]"},
      {200, R"({"succeed":"yes","error":"bad"})", R"({"succeed":"yes","error":"bad"})"},
      {204, "", ""},
      {500, R"({"data":{}})", ""},
      {302, R"({"data":{}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    photonReply reply;
    reply.status = c.status;
    reply.value = c.value;
    auto p = payload(reply);
    if (c.payload.empty()) {
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.error().Message(),
                "request to Dizivo failed (HTTP " + std::to_string(c.status) + ")");
    } else {
      ASSERT_TRUE(p.ok()) << p.error().Message();
      EXPECT_EQ(*p, c.payload);
    }
  }
  // The null under "users" is passed over for the next name, "items", and each element comes back
  // as its own JSON text.
  EXPECT_EQ(photonItems(R"({"users":null,"items":[{"a":1},2]})", {"users", "items"}),
            (std::vector<std::string>{R"({"a":1})", "2"}));
  EXPECT_EQ(photonItems("[]", {"users"}), std::vector<std::string>{});
  // An object where a list belongs gives no value, which differs from the empty list returned for
  // "[]".
  EXPECT_FALSE(photonItems(R"({"users":{}})", {"users"}));
}

}  // namespace
}  // namespace veltra::integrations
