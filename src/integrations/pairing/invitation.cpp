/*
 * Turns a daemon invitation into a link that carries it in the fragment. PairingLink checks the
 * web address first, then has encodeInvitation validate and pack the fields, and joins the two.
 * Nothing is packed until the single fields have passed their checks, since the packing relies on
 * their sizes and digits.
 */
#include "integrations/pairing/invitation.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "platform/base64.hpp"
#include "platform/quote.hpp"

namespace veltra::integrations {
namespace {

constexpr size_t kMaxEncoded = 4096;
constexpr size_t kMaxName = 32;
// The largest length that the payload's two-byte relay length can hold.
constexpr size_t kMaxRelay = 65535;
constexpr int64_t kMaxExpiry = 4294967295LL;

Error fieldError(std::string field) { return MakeError<invitationFieldError>(std::move(field)); }

// Upper-case digits give -1 too, which is how isLowerHex64 refuses them.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Writes the highest byte first: 258 in two bytes becomes 01 02.
void appendBigEndian(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

std::string invitationFieldError::Message() const {
  if (Field == "endpoint_id") {
    return "the daemon returned a computer ID that is not 64 lower-case hex digits";
  }
  if (Field == "code")
    return "the daemon returned an invitation code that is not 32 bytes in base64url";
  if (Field == "relay") return "the relay address is too long for an invitation";
  if (Field == "name") return "the computer name is longer than 32 bytes";
  // Any other Field ends up here, so a new field needs its own branch above.
  return "the invitation expiry does not fit 32 bits";
}

bool isLowerHex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (hexValue(c) < 0) return false;
  }
  return true;
}

Error checkPairingID(std::string_view text) {
  if (isLowerHex64(text)) return Error();
  return Errorf("{} is not a pairing id; copy the full id from veltra pair list", Quote(text));
}

Result<std::string> encodeInvitation(const protocol::IrohInvitation& inv) {
  if (!isLowerHex64(inv.EndpointID)) return fieldError("endpoint_id");
  auto code = Base64Decode(inv.Code, kRawURLEncoding);
  // Re-encoding refuses stray low bits in the last character.
  if (!code.ok() || code->size() != 32 || Base64Encode(*code, kRawURLEncoding) != inv.Code) {
    return fieldError("code");
  }
  if (inv.Relay.size() > kMaxRelay) return fieldError("relay");
  const std::string name = inv.Name.value_or("");
  if (name.size() > kMaxName) return fieldError("name");
  if (inv.ExpiresAt < 0 || inv.ExpiresAt > kMaxExpiry) return fieldError("expires_at");

  std::string payload;
  // 72 is the fixed part: version 1, computer ID 32, code 32, expiry 4, relay length 2, name
  // length 1.
  payload.reserve(72 + inv.Relay.size() + name.size());
  payload.push_back('\x02');
  // Two digits make one byte: "af" is 10 * 16 + 15 = 175. The earlier check rules out a -1 here.
  for (size_t i = 0; i < 64; i += 2) {
    payload.push_back(
        static_cast<char>(hexValue(inv.EndpointID[i]) * 16 + hexValue(inv.EndpointID[i + 1])));
  }
  payload += *code;
  appendBigEndian(payload, static_cast<uint64_t>(inv.ExpiresAt), 4);
  appendBigEndian(payload, inv.Relay.size(), 2);
  payload += inv.Relay;
  payload.push_back(static_cast<char>(name.size()));
  payload += name;
  // 4096 characters hold 3072 bytes, which leaves 3000 for relay and name. The name has at most
  // 32, so only the relay can be at fault.
  if (Base64EncodedLen(payload.size(), kRawURLEncoding) > kMaxEncoded) return fieldError("relay");
  return Base64Encode(payload, kRawURLEncoding);
}

Result<std::string> invitationPage(std::string_view webURL) {
  auto parsed = boost::urls::parse_uri_reference(webURL);
  // The parser also accepts relative references such as /pair; the empty host is what rejects
  // them.
  if (!parsed || parsed->encoded_host().empty() || parsed->has_userinfo() ||
      parsed->has_fragment()) {
    return New(
        "the Veltra web address must be a full URL without a user name, password, or "
        "#fragment");
  }
  if (parsed->has_port()) {
    const std::string_view port = parsed->port();
    // Five digits at most keep the sum below from overflowing. A colon with no port after it is
    // refused.
    bool ok = !port.empty() && port.size() <= 5;
    long value = 0;
    for (size_t i = 0; ok && i < port.size(); ++i) {
      if (port[i] < '0' || port[i] > '9') ok = false;
      value = value * 10 + (port[i] - '0');
    }
    if (!ok || value < 1 || value > 65535) {
      return Errorf("the Veltra web address has port {}; use a port from 1 to 65535", port);
    }
  }
  return std::string(parsed->buffer());
}

Result<std::string> PairingLink(const protocol::IrohInvitation& invitation) {
  VELTRA_ASSIGN_OR_RETURN(std::string page, invitationPage(invitation.WebURL));
  VELTRA_ASSIGN_OR_RETURN(std::string payload, encodeInvitation(invitation));
  // The parse cannot fail here, as invitationPage has already parsed this text.
  boost::urls::url link(*boost::urls::parse_uri_reference(page));
  // Base64url characters need no escaping in a fragment.
  link.set_encoded_fragment("pair=" + payload);
  return std::string(link.buffer());
}

}  // namespace veltra::integrations
