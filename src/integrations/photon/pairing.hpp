// Pairing a phone with a Dizivo project: the credentials (environment, a
// credentials file or the saved record), the device login that authorises
// project management, the project's creation, the user lookup, and the
// status of a saved pairing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "integrations/common/wait_clock.hpp"
#include "integrations/photon/record.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::integrations {

struct photonUser {
  std::string phoneNumber;
  std::string assignedPhoneNumber;
  std::optional<std::string> optIn;  // the raw JSON of meta.opt_in, absent or null: none
};

struct photonPairing {
  std::string session;
  std::string phone;
  std::string line;  // empty while Dizivo has assigned none
  bool opted = false;
};

struct photonLoginResult {
  std::string authorization;  // "Bearer " + token
  std::vector<std::string> projects;
};

// The device login; its prompt goes to prompt, its polls wait on clock.
Result<photonLoginResult> photonLogin(const Context& ctx, sys::Writer& prompt,
                                      const WaitClock& clock = WaitClock::Steady());
// The project "Veltra" made through a device login; the record keeps its ID
// and secret and is saved at once.
Error create(photonProject& record, const Context& ctx, sys::Writer& prompt,
             const std::string& home);
// The user of the record's phone (the first opted-in match, else the first
// match), created when allowed and none matches.
Result<std::optional<photonUser>> user(const photonProject& record, const Context& ctx,
                                       bool allowCreate);
bool opted(const std::optional<photonUser>& u);
// The line of the user, kept in the record when it is in E.164 form.
photonPairing publicLine(photonProject& record, const std::optional<photonUser>& u);

Result<photonPairing> pairPhoton(const Context& ctx, sys::Writer& prompt, const std::string& home,
                                 const std::string& session, const std::string& phone,
                                 const std::optional<std::string>& credentialsFile);
Result<photonPairing> photonStatus(const Context& ctx, const std::string& home);

}  // namespace veltra::integrations
