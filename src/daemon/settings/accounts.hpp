// Provider sign-in and accounts: the sign-in methods the daemon offers and
// the accounts it holds, an interactive sign-in run as a daemon resource under
// a client-made identifier (start, read, answer, cancel), API-key accounts,
// renaming and removing accounts, and pinning one account to a provider
// profile. Every call but the pinning needs the daemon capability
// provider_auth; without it nothing is sent and the call fails with an
// UpgradeRequiredError. The calls keep no state: the caller holds the sign-in
// identifier and the latest ETag.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/provider.hpp"
#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/json/fields.hpp"
#include "protocol/records_account.hpp"

namespace veltra::daemon {

// One provider account. Texts are empty where the daemon sent null; Endpoint
// stays absent then.
struct Account {
  std::optional<std::string> Endpoint;
  std::string Provider;
  std::string ID;
  std::string Label;
  std::string Detail;
  std::string Kind;
  std::string Source;
  std::string LimitedUntil;
  std::string Email;
  std::string Plan;
  std::vector<std::string> RotatedByProfiles;   // profile names
  std::vector<std::string> SelectedByProfiles;  // profile names
  bool Selected = false;                        // some profile selects it
  bool NeedsSignIn = false;

  friend bool operator==(const Account&, const Account&) = default;
};

// A notice to show before a sign-in.
struct Terms {
  std::string ID;
  std::string About;
  std::string Headline;
  std::vector<std::string> Paragraphs;
};

// One sign-in method offered for a provider.
struct SignIn {
  std::string Provider;  // the provider's identifier
  std::string Label;
  std::string Detail;
  std::string Protocol;  // not filled by these calls
  std::string Kind;
  std::vector<std::string> Flows;
  std::vector<protocol::FormField> Fields;  // the inputs the method asks for
  std::optional<daemon::Terms> Terms;
};

// The daemon's sign-in methods and accounts, in its order.
struct SignIns {
  std::vector<SignIn> Logins;
  std::vector<Account> Accounts;
};

// A sign-in that the daemon has made.
struct StartedSignIn {
  std::string ID;
  std::string URL;  // to open in a browser; may be empty
  std::string ETag;
};

// The states of a sign-in: in progress while waiting or exchanging; finished
// otherwise, successfully only when complete.
inline constexpr std::string_view SignInWaiting = "waiting";
inline constexpr std::string_view SignInExchanging = "exchanging";
inline constexpr std::string_view SignInComplete = "complete";
inline constexpr std::string_view SignInFailed = "failed";
inline constexpr std::string_view SignInExpired = "expired";
inline constexpr std::string_view SignInCancelled = "cancelled";

// What a sign-in looks like now.
struct SignInStatus {
  std::string State;    // one of the six states above
  std::string Message;  // the failure's detail, else the progress text
  std::string ETag;     // send it with the next answer
  std::string Instructions;
  std::string URL;
  std::string Provider;
  std::vector<Account> Accounts;  // what a complete sign-in produced
};

// A form field's name to the JSON value the user gave.
using SignInValues = std::map<std::string, json::RawValue>;

// GET /auth ("list provider accounts").
Result<SignIns> SignInList(const Context& ctx, Connection* conn);

// Starts a sign-in under a new client-made identifier (StartSignInWithID).
Result<StartedSignIn> StartProviderLogin(const Context& ctx, Connection* conn,
                                         std::string_view provider, std::string_view flow,
                                         const SignInValues& values);

// PUT /auth/logins/{loginID} ("start provider login", 70 s): flow is sent only
// when not empty, values as an object (empty when none). The PUT is never
// re-sent by the pipeline; when its outcome is uncertain the sign-in is read
// back under the same identifier, and only when that read does not settle it
// is the same request sent once more.
Result<StartedSignIn> StartSignInWithID(const Context& ctx, Connection* conn,
                                        std::string_view loginID, std::string_view provider,
                                        std::string_view flow, const SignInValues& values);

// GET /auth/logins/{loginID} ("read provider login", 70 s). A 404 or 410 means
// the sign-in is gone.
Result<SignInStatus> PollSignIn(const Context& ctx, Connection* conn, std::string_view loginID);

// PATCH /auth/logins/{loginID} with the answer text under If-Match etag
// ("answer provider login", 70 s); refused before sending without an ETag.
// Read the sign-in again for its next state and ETag.
Error SignInInput(const Context& ctx, Connection* conn, std::string_view loginID,
                  std::string_view answer, std::string_view etag);

// DELETE /auth/logins/{loginID} ("cancel provider login", 70 s).
Error CancelSignIn(const Context& ctx, Connection* conn, std::string_view loginID);

// PUT /auth/keys/{new id} ("save API key"): every call makes a new account
// under a fresh client-made identifier, so calling it again makes a second
// one. The key travels only in the request body.
Result<Account> PutKeyAccount(const Context& ctx, Connection* conn, std::string_view provider,
                              std::string_view endpoint, std::string_view apiKey,
                              std::string_view label);
// The same under an identifier the caller holds: the account stored under
// it before is replaced, none is added.
Result<Account> PutKeyAccountWithID(const Context& ctx, Connection* conn,
                                    std::string_view accountID, std::string_view provider,
                                    std::string_view endpoint, std::string_view apiKey,
                                    std::string_view label);

// PATCH /auth/accounts/{accountID} ("rename provider account"): an
// unconditional change, without If-Match.
Result<Account> RenameAccount(const Context& ctx, Connection* conn, std::string_view accountID,
                              std::string_view label);

// DELETE /auth/accounts/{accountID} ("remove provider account").
Error RemoveAccount(const Context& ctx, Connection* conn, std::string_view accountID);

// Pins account to the provider profile profileName: the profile's account
// becomes the account's and its rotation order is cleared, written as one
// change of the providers settings group under profiles.ETag. Refused without
// a request ("select a profile for this account provider") when the profile
// is missing or belongs to another provider.
Error SelectProfileAccount(const Context& ctx, Connection* conn, std::string_view profileName,
                           const Account& account, const config::Profiles& profiles);

}  // namespace veltra::daemon
