// The invitation link of veltra pair: the contract between this command and
// the app that opens the link. The daemon's invitation is packed into a
// versioned byte payload, encoded as unpadded base64url and put in the web
// client's address as the fragment "pair=<payload>".
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "protocol/records_extension.hpp"

namespace veltra::integrations {

// An invitation that cannot be encoded. Field is the wire name of the
// offending member ("endpoint_id", "code", "relay", "name", "expires_at");
// the text is fixed per field.
class invitationFieldError : public ErrorNode {
 public:
  explicit invitationFieldError(std::string field) : Field(std::move(field)) {}
  std::string Message() const override;
  std::string Field;
};

// The payload text (version 2) of an invitation, checked in the order
// endpoint_id, code, relay length, name, expiry, encoded length.
Result<std::string> encodeInvitation(const protocol::IrohInvitation& invitation);

// The web address an invitation opens: a full URL with a host name, no user
// information and no fragment, and a port from 1 to 65535 when it has one.
Result<std::string> invitationPage(std::string_view webURL);

// The link: the invitation's web address with its fragment set to the
// payload.
Result<std::string> PairingLink(const protocol::IrohInvitation& invitation);

// Whether text is exactly 64 lower-case hexadecimal digits.
bool isLowerHex64(std::string_view text);

// A pairing id as veltra pair list shows it, else the error that says so.
Error checkPairingID(std::string_view text);

}  // namespace veltra::integrations
