// The Dizivo pairing record "photon.json" in the home directory (the project
// credentials, the session, the person's phone and the assigned line), the
// phone-number form, and the credentials file format.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::integrations {

struct photonProject {
  std::optional<std::string> assignedNumber;  // null while none is known
  std::string projectId;
  std::string projectSecret;  // a credential: never printed
  std::string session;
  std::string recipient;

  bool valid() const;
};

// "+", a first digit 1-9, then 7 to 14 digits.
bool isE164(std::string_view phone);
// Every character but "+" and the digits removed.
std::string normalizePhone(std::string_view phone);

// The record, refused unless photon.json is a regular file of the owner's
// alone (no group or other bit), at most 65,536 bytes, and the file opened is
// the one looked at. A missing file gives the lstat error (ENOENT).
Result<photonProject> readPhoton(const std::string& home);
// Replaces the record in one step (temporary file, rename), mode 0600.
Error save(const photonProject& record, const std::string& home);
// The compact JSON of the record, keys in their fixed order.
std::string encodePhoton(const photonProject& record);

// KEY=value lines as environment loaders read them; a key given twice keeps
// its last value.
Result<std::map<std::string, std::string>> parseCredentials(std::string_view content);

}  // namespace veltra::integrations
