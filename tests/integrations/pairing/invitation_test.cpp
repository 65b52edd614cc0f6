// The invitation payload is the contract with the app that opens the link:
// its bytes are checked field by field, and each field's limit at and just
// past its edge.
#include "integrations/pairing/invitation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/base64.hpp"

namespace veltra::integrations {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// These 64 hex digits stand for 32 bytes that start 00 11 22 33 and end in ef, which the layout
// test looks for at both ends of the ID.
const std::string kID = "00112233445566778899aabbccddeeff0123456789abcdef0123456789abcdef";

// Without padding, 32 bytes become 43 characters.
std::string codeOf(const std::string& bytes) { return Base64Encode(bytes, kRawURLEncoding); }

// A valid invitation with no name set. Tests change one field of it at a time, so a refusal can be
// traced to that field.
protocol::IrohInvitation invitation() {
  protocol::IrohInvitation inv;
  inv.Code = codeOf(std::string(32, '\x07'));
  inv.EndpointID = kID;
  // Four different bytes make the byte order visible in the payload.
  inv.ExpiresAt = 0x01020304;
  inv.Relay = "https://r.example";
  inv.WebURL = "https://app.example/client?x=1";
  return inv;
}

// Encodes and then decodes again, so tests can check raw bytes by offset. A failure in either step
// is recorded and gives an empty string.
std::string payloadOf(const protocol::IrohInvitation& inv) {
  auto text = encodeInvitation(inv);
  EXPECT_TRUE(text.ok()) << text.error().Message();
  if (!text.ok()) return "";
  auto bytes = Base64Decode(*text, kRawURLEncoding);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : "";
}

// The field an invitation is refused for, or "" when it is accepted.
std::string refusedField(const protocol::IrohInvitation& inv) {
  auto text = encodeInvitation(inv);
  if (text.ok()) return "";
  const auto* field = As<invitationFieldError>(text.error());
  // An error of another type comes back with a prefix, so it cannot pass for a field name and its
  // text shows up in the failed comparison.
  return field ? field->Field : "not a field error: " + text.error().Message();
}

TEST(InvitationTest, PayloadLayoutFieldByField) {
  protocol::IrohInvitation inv = invitation();
  inv.Name = "laptop";
  const std::string p = payloadOf(inv);
  const size_t r = inv.Relay.size();
  // The fixed part is 1 leading byte, 32 of ID, 32 of code, 4 of expiry, 2 of relay length and 1
  // of name length, 72 in all. With the 17-byte relay and a 6-byte name the payload is 95 bytes.
  ASSERT_EQ(p.size(), 72 + r + 6);
  EXPECT_EQ(p[0], '\x02');
  // The explicit length is needed because the literal starts with a zero byte; without it the
  // string would be empty.
  EXPECT_EQ(p.substr(1, 4), std::string("\x00\x11\x22\x33", 4));
  EXPECT_EQ(static_cast<unsigned char>(p[32]), 0xefu);
  EXPECT_EQ(p.substr(33, 32), std::string(32, '\x07'));
  EXPECT_EQ(p.substr(65, 4), std::string("\x01\x02\x03\x04", 4));
  // The relay length is 17, written as two bytes with the high one first.
  EXPECT_EQ(p.substr(69, 2), std::string("\x00\x11", 2));
  EXPECT_EQ(p.substr(71, r), inv.Relay);
  EXPECT_EQ(p[71 + r], '\x06');
  EXPECT_EQ(p.substr(72 + r), "laptop");

  // No name: the name length is the last byte, 0.
  inv.Name.reset();
  const std::string bare = payloadOf(inv);
  ASSERT_EQ(bare.size(), 72 + r);
  EXPECT_EQ(bare.back(), '\0');
}

TEST(InvitationTest, FieldLimits) {
  const std::string kOtherCode = codeOf(std::string(32, '\x07'));
  std::string strayBits = kOtherCode;
  // The 43 characters carry 258 bits for 256 bits of data, so the last one has two spare low bits.
  // Byte 0x07 ends in 'c' (011100), and 'd' (011101) differs in a spare bit alone. Refusing it
  // leaves one spelling per code.
  strayBits.back() = 'd';  // decodes to the same 32 bytes with stray low bits
  const struct {
    const char* what;
    // The lambdas in the table capture nothing, which is what lets them convert to this plain
    // function pointer.
    void (*change)(protocol::IrohInvitation&);
    std::string field;
  } cases[] = {
      {"upper-case ID", [](auto& i) { i.EndpointID[0] = 'A'; }, "endpoint_id"},
      {"short ID", [](auto& i) { i.EndpointID.pop_back(); }, "endpoint_id"},
      {"31-byte code", [](auto& i) { i.Code = codeOf(std::string(31, 'x')); }, "code"},
      {"padded code", [](auto& i) { i.Code += "="; }, "code"},
      {"relay of 3000 bytes fills 4096 characters",
       [](auto& i) { i.Relay = std::string(3000, 'r'); }, ""},
      {"relay of 3001 bytes", [](auto& i) { i.Relay = std::string(3001, 'r'); }, "relay"},
      {"relay of 65536 bytes", [](auto& i) { i.Relay = std::string(65536, 'r'); }, "relay"},
      {"name of 32 bytes",
       [](auto& i) {
         i.Relay = "r";
         i.Name = std::string(32, 'n');
       },
       ""},
      {"name of 33 bytes", [](auto& i) { i.Name = std::string(33, 'n'); }, "name"},
      {"largest expiry", [](auto& i) { i.ExpiresAt = 4294967295LL; }, ""},
      {"expiry past 32 bits", [](auto& i) { i.ExpiresAt = 4294967296LL; }, "expires_at"},
      {"negative expiry", [](auto& i) { i.ExpiresAt = -1; }, "expires_at"},
  };
  for (const auto& c : cases) {
    // A fresh invitation per row keeps one row's change from reaching the next.
    protocol::IrohInvitation inv = invitation();
    c.change(inv);
    EXPECT_EQ(refusedField(inv), c.field) << c.what;
  }

  protocol::IrohInvitation inv = invitation();
  inv.Code = strayBits;
  EXPECT_EQ(refusedField(inv), "code");

  inv = invitation();
  inv.Relay = std::string(3000, 'r');
  // 72 + 3000 bytes are 1024 groups of three, hence 4096 characters. One more relay byte would
  // need 4098.
  EXPECT_EQ(encodeInvitation(inv)->size(), 4096u);
  // The largest value that fits four bytes, 2^32 - 1, must come out as four 0xff bytes and not be
  // cut or sign-changed.
  inv.ExpiresAt = 4294967295LL;
  EXPECT_EQ(payloadOf(inv).substr(65, 4), std::string("\xff\xff\xff\xff", 4));

  inv = invitation();
  inv.Relay = std::string(3001, 'r');
  EXPECT_EQ(encodeInvitation(inv).error().Message(),
            "the relay address is too long for an invitation");
  inv = invitation();
  inv.EndpointID[0] = 'A';
  EXPECT_EQ(encodeInvitation(inv).error().Message(),
            "the daemon returned a computer ID that is not 64 lower-case hex digits");
}

TEST(InvitationTest, WebAddressRules) {
  const std::string full =
      "the Veltra web address must be a full URL without a user name, password, or #fragment";
  // Both http and https pass, and so does an IP address with a port. A bad port gets its own
  // message quoting the number, while a user name, a fragment, a missing scheme and an empty
  // address share one message.
  const struct {
    std::string url;
    std::string error;  // "" when accepted
  } cases[] = {
      {"https://app.example/", ""},
      {"http://127.0.0.1:8080/client", ""},
      {"https://app.example:0/", "the Veltra web address has port 0; use a port from 1 to 65535"},
      {"https://app.example:99999/",
       "the Veltra web address has port 99999; use a port from 1 to 65535"},
      {"https://me@app.example/", full},
      {"https://me:pw@app.example/", full},
      {"https://app.example/#top", full},
      {"app.example", full},
      {"", full},
  };
  for (const auto& c : cases) {
    auto page = invitationPage(c.url);
    EXPECT_EQ(page.ok() ? "" : page.error().Message(), c.error) << c.url;
  }
}

TEST(InvitationTest, LinkEndsInThePayloadFragment) {
  const protocol::IrohInvitation inv = invitation();
  auto link = PairingLink(inv);
  ASSERT_TRUE(link.ok()) << link.error().Message();
  // The page's own query stays in front of the fragment. The payload takes the fragment's place,
  // which is why a web address that already has one is refused.
  EXPECT_THAT(*link, StartsWith("https://app.example/client?x=1#pair="));
  // Encoding the same invitation twice must give the same text for this to hold.
  EXPECT_THAT(*link, EndsWith("#pair=" + *encodeInvitation(inv)));
}

TEST(InvitationTest, PairingIDs) {
  EXPECT_FALSE(checkPairingID(kID));
  // One digit short, 63 instead of 64. The refused input is quoted back in the message.
  EXPECT_EQ(
      checkPairingID(kID.substr(1)).Message(),
      "\"" + kID.substr(1) + "\" is not a pairing id; copy the full id from veltra pair list");
  // The control byte is printed as the four characters \x1b, so it does not reach the terminal
  // raw.
  EXPECT_EQ(checkPairingID("a\x1b").Message(),
            "\"a\\x1b\" is not a pairing id; copy the full id from veltra pair list");
}

}  // namespace
}  // namespace veltra::integrations
