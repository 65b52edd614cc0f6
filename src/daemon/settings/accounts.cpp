/*
 * Carries provider sign-ins and accounts over HTTP: a call builds an operation through
 * authOperation, gives it to executeRead or executeMutation, and has a callback check the reply
 * and convert it to the public value. Replies about a sign-in pass decodeLogin for their shape and
 * then loginValue for their meaning, while the ETag arrives beside the body through op.Validator.
 * Starting a sign-in falls back on PollSignIn when a PUT's outcome is uncertain, which works
 * because both use the same identifier. Pinning takes another path: it edits a copy of a profile
 * and saves it through saveProvider.
 */
#include "daemon/settings/accounts.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/settings.hpp"
#include "daemon/core/rpc/submissions.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/detail/accounts.hpp"
#include "daemon/settings/detail/settings_groups.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "platform/strings.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"
#include "protocol/patches.hpp"

namespace veltra::daemon {

namespace {

constexpr std::string_view kProviderAuth = "provider_auth";
constexpr std::string_view kJSON = "application/json";
constexpr std::string_view kMergePatch = "application/merge-patch+json";
// A sign-in may wait on a provider's own servers.
constexpr std::chrono::milliseconds kSignInTimeout{70000};

// loginValue refuses a state that is not in this list, so a state added to the header must be
// added here too.
constexpr std::string_view kSignInStates[] = {SignInWaiting, SignInExchanging, SignInComplete,
                                              SignInFailed,  SignInExpired,    SignInCancelled};

// An absolute http or https URL with a host.
bool isBrowserURL(std::string_view url) {
  for (char c : url) {
    // Without the cast a byte of 0x80 or above would be negative where char is signed, and the <=
    // 0x20 test would catch it. With it such bytes pass, while spaces, control characters and DEL
    // are refused.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, colon);
  if (!EqualFoldASCII(scheme, "http") && !EqualFoldASCII(scheme, "https")) return false;
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // A bracketed host has colons of its own, so it ends at "]" and not at the first ":":
    // "[::1]:80" gives "::1".
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(1, close - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return !host.empty();
}

// Puts the capability on the operation in one place, so a call built through here cannot leave it
// out. Timeout, Body and Validator are the caller's to set before the operation is executed.
operation authOperation(std::string name, retryPolicy policy, const protocol::Endpoint& endpoint,
                        requestBuilder build) {
  operation op = endpointOperation(std::move(name), policy, endpoint, std::move(build));
  op.Capability = std::string(kProviderAuth);
  return op;
}

// Reply handling shared by the API-key and rename calls. out is assigned only after the decode
// succeeds, so a bad reply leaves it as it was.
Error accountReply(std::string_view body, Account& out) {
  protocol::Account wire;
  VELTRA_RETURN_IF_ERROR(decodeRequired(body, wire));
  out = accountValue(wire);
  return {};
}

// A cancellation or removal answers 204; whatever body came with it is not
// read.
Error ignoreReply(std::string_view, int) { return {}; }

}  // namespace

// ---- conversions -------------------------------------------------------------------------------

Account accountValue(const protocol::Account& wire) {
  Account a;
  a.Endpoint = wire.Endpoint;
  a.Provider = wire.Provider;
  a.ID = wire.ID;
  a.Label = wire.Label;
  a.Detail = wire.Detail;
  a.Kind = wire.Kind;
  a.Source = wire.Source;
  a.LimitedUntil = wire.LimitedUntil.value_or("");
  a.Email = wire.Email.value_or("");
  a.Plan = wire.Plan.value_or("");
  a.RotatedByProfiles = wire.RotatedByProfiles;
  a.SelectedByProfiles = wire.SelectedByProfiles;
  // Derived from the list: {"work"} gives true, an empty list false. RotatedByProfiles plays no
  // part, so an account that profiles only rotate through is not Selected.
  a.Selected = !wire.SelectedByProfiles.empty();
  a.NeedsSignIn = wire.NeedsSignIn;
  return a;
}

SignIn signInValue(const protocol::LoginProvider& wire) {
  SignIn s;
  s.Provider = wire.ID;
  s.Label = wire.Label;
  s.Detail = wire.Detail;
  s.Kind = wire.Kind;
  s.Flows = wire.Flows;
  s.Fields = wire.Fields;
  // Terms stay absent when the wire has none, so a caller can tell no notice from a notice with
  // empty texts.
  if (wire.Terms) {
    s.Terms =
        Terms{wire.Terms->ID, wire.Terms->About, wire.Terms->Headline, wire.Terms->Paragraphs};
  }
  return s;
}

// Checks the shape before decoding: a reply whose accounts member is missing, null or not an array
// is an error instead of passing for a sign-in with no accounts. Whether the decoded values make
// sense is left to loginValue, which callers run next.
Error decodeLogin(std::string_view body, protocol::Login& login) {
  VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(body));
  const json::Value root = doc.Root();
  if (!root.IsObject()) return newResponseFieldError("login");
  auto accounts = root.Find("accounts");
  if (!accounts || !accounts->IsArray()) return newResponseFieldError("login");
  return json::DecodeValue(root, login, {json::DecodeMode::Plain});
}

// The common gate for sign-in replies when starting, reading and answering. The ETag is required
// because SignInInput cannot send an answer without one, so a status lacking it would leave the
// caller stuck.
Result<SignInStatus> loginValue(const protocol::Login& login, std::string_view etag) {
  if (etag.empty() || login.ID.empty()) return newResponseFieldError("login");
  bool known = false;
  // The comparison is exact, so "Complete" or an empty state counts as unknown.
  for (std::string_view s : kSignInStates) known = known || s == login.State;
  if (!known) return newResponseFieldError("login state");
  // A null or empty URL is accepted, since a sign-in may have no page to open. Other text must
  // pass isBrowserURL, because the caller is going to hand it to a browser.
  if (login.URL && !login.URL->empty() && !isBrowserURL(*login.URL)) {
    return newResponseFieldError("login URL");
  }
  SignInStatus st;
  st.State = login.State;
  // A failure's detail takes precedence over the progress text, even if the reply carries both.
  st.Message = login.Failure ? login.Failure->Detail : login.Progress;
  st.ETag = std::string(etag);
  st.Instructions = login.Instructions.value_or("");
  st.URL = login.URL.value_or("");
  st.Provider = login.Provider;
  st.Accounts.reserve(login.Accounts.size());
  for (const protocol::Account& a : login.Accounts) st.Accounts.push_back(accountValue(a));
  return st;
}

// ---- the list ----------------------------------------------------------------------------------

Result<SignIns> SignInList(const Context& ctx, Connection* conn) {
  operation op = authOperation(
      "list provider accounts", retryIdempotent, protocol::kGetAuth,
      [](std::string_view baseURL, std::string) { return protocol::NewGetAuthRequest(baseURL); });
  // Lives outside the callback, which fills it; the conversion below runs only once executeRead
  // has succeeded.
  protocol::Auth wire;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn,
      [&wire](std::string_view body) -> Error {
        VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(body));
        const json::Value root = doc.Root();
        if (!root.IsObject()) return newResponseFieldError("auth");
        // Both lists must be present as arrays, though either may be empty. A reply without one
        // fails here and does not show up as "no accounts" or "no sign-in methods".
        for (std::string_view key : {"providers", "accounts"}) {
          auto v = root.Find(key);
          if (!v || !v->IsArray()) return newResponseFieldError("auth");
        }
        return json::DecodeValue(root, wire, {json::DecodeMode::Plain});
      },
      op));
  SignIns out;
  out.Logins.reserve(wire.Providers.size());
  for (const protocol::LoginProvider& p : wire.Providers) out.Logins.push_back(signInValue(p));
  out.Accounts.reserve(wire.Accounts.size());
  for (const protocol::Account& a : wire.Accounts) out.Accounts.push_back(accountValue(a));
  return out;
}

// ---- sign-ins ----------------------------------------------------------------------------------

Result<SignInStatus> PollSignIn(const Context& ctx, Connection* conn, std::string_view loginID) {
  // The builder keeps its own copy of the identifier, so it does not depend on the text behind the
  // caller's view.
  operation op = authOperation("read provider login", retryIdempotent, protocol::kGetLogin,
                               [id = std::string(loginID)](std::string_view baseURL, std::string) {
                                 return protocol::NewGetLoginRequest(baseURL, id);
                               });
  op.Timeout = kSignInTimeout;
  std::string etag;
  // The callback below reads etag by reference, so the pipeline has to store the header before it
  // hands over the body, and etag must outlive executeRead. If it stays empty, loginValue rejects
  // the reply.
  op.Validator = &etag;
  SignInStatus status;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        protocol::Login login;
        VELTRA_RETURN_IF_ERROR(decodeLogin(body, login));
        // A well-formed reply about a different sign-in is refused, so its URL or state cannot be
        // shown for this one.
        if (login.ID != loginID) return newResponseFieldError("login identity");
        VELTRA_ASSIGN_OR_RETURN(status, loginValue(login, etag));
        return {};
      },
      op));
  return status;
}

Result<StartedSignIn> StartProviderLogin(const Context& ctx, Connection* conn,
                                         std::string_view provider, std::string_view flow,
                                         const SignInValues& values) {
  VELTRA_ASSIGN_OR_RETURN(std::string id, operationID());
  // The identifier comes before provider and flow. All three convert to string_view, so the
  // compiler would not notice them swapped.
  return StartSignInWithID(ctx, conn, id, provider, flow, values);
}

// Makes at most two PUTs under one identifier, with a read after each uncertain one. Repeating is
// tolerable only because the identifier and the encoded body stay the same: a second PUT names the
// same sign-in and does not start another.
Result<StartedSignIn> StartSignInWithID(const Context& ctx, Connection* conn,
                                        std::string_view loginID, std::string_view provider,
                                        std::string_view flow, const SignInValues& values) {
  protocol::LoginRequest request;
  request.Provider = std::string(provider);
  if (!flow.empty()) request.Flow = std::string(flow);
  request.Values = values;
  // The same bytes go out on every attempt.
  VELTRA_ASSIGN_OR_RETURN(std::string body, json::Encode(request));

  const std::string id(loginID);
  // retryNone keeps the pipeline from repeating the PUT by itself; the loop below must read the
  // sign-in back before a second attempt.
  operation op = authOperation("start provider login", retryNone, protocol::kCreateLogin,
                               [id](std::string_view baseURL, std::string payload) {
                                 return protocol::NewCreateLoginRequestWithBody(baseURL, id, kJSON,
                                                                                std::move(payload));
                               });
  op.Timeout = kSignInTimeout;
  // The body is already encoded, so it goes in as Raw; JSON would encode a value again.
  op.Body = operationBody::Raw(std::move(body));
  std::string etag;
  op.Validator = &etag;
  static constexpr std::array<int, 2> kAccepted = {201, 200};

  Error first;
  // For example, attempt 0 times out with an uncertain outcome, the read answers 404, and attempt
  // 1 sends the PUT again. If that one is uncertain too and its read settles nothing, the loop
  // ends and the uncertain error is returned, not the read's error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    StartedSignIn started;
    Error err = executeMutation(
        ctx, conn, kAccepted,
        [&](std::string_view reply, int) -> Error {
          protocol::Login login;
          VELTRA_RETURN_IF_ERROR(decodeLogin(reply, login));
          // The reply must match both the identifier and the provider asked for, or the caller
          // would follow someone else's sign-in.
          if (login.ID != id || login.Provider != provider) {
            return newResponseFieldError("login identity");
          }
          VELTRA_ASSIGN_OR_RETURN(SignInStatus st, loginValue(login, etag));
          started = StartedSignIn{id, st.URL, etag};
          return {};
        },
        op);
    if (!err) return started;
    // A definite failure is returned at once, since repeating it would gain nothing. An ended
    // context also stops here, because the read back would run under the same context.
    if (!As<UncertainOutcomeError>(err) || ctx.Done()) return err;

    // The daemon may have made the sign-in: its own record says so.
    Result<SignInStatus> back = PollSignIn(ctx, conn, id);
    if (back.ok()) {
      // The identifier already belongs to a sign-in for another provider, so sending the PUT again
      // is no answer and the call fails.
      if (back->Provider != provider) return newResponseFieldError("login provider");
      return StartedSignIn{id, back->URL, back->ETag};
    }
    // A 410 settles the matter: the sign-in existed and is gone, so it is not made anew. Other
    // read errors, a 404 among them, go on to the next attempt.
    if (const auto* api = As<APIError>(back.error()); api && api->StatusCode == 410) {
      return back.error();
    }
    // An ended context cut the read short: the PUT's outcome stays unknown.
    if (ctx.Done()) return err;
    first = std::move(err);
  }
  return first;
}

Error SignInInput(const Context& ctx, Connection* conn, std::string_view loginID,
                  std::string_view answer, std::string_view etag) {
  // Checked before anything is built, so an answer cannot go out unconditionally and land on a
  // step the user has not seen.
  if (etag.empty()) return ErrObservedETagRequired();
  protocol::LoginPatch patch;
  patch.Response = json::SetPatch(std::string(answer));
  operation op = authOperation("answer provider login", retryNone, protocol::kAnswerLogin,
                               [id = std::string(loginID), tag = std::string(etag)](
                                   std::string_view baseURL, std::string payload) {
                                 protocol::AnswerLoginParams params;
                                 params.IfMatch = tag;
                                 return protocol::NewAnswerLoginRequestWithBody(
                                     baseURL, id, &params, kMergePatch, std::move(payload));
                               });
  op.Timeout = kSignInTimeout;
  op.Body = operationBody::JSON(std::move(patch));
  std::string replyETag;
  op.Validator = &replyETag;
  static constexpr std::array<int, 1> kAccepted = {200};
  return executeMutation(
      ctx, conn, kAccepted,
      [&replyETag](std::string_view body, int) -> Error {
        protocol::Login login;
        VELTRA_RETURN_IF_ERROR(decodeLogin(body, login));
        // The status is built only to validate the reply and is then dropped, its new ETag
        // included. That is why the caller has to read the sign-in again before a further answer.
        return loginValue(login, replyETag).error();
      },
      op);
}

Error CancelSignIn(const Context& ctx, Connection* conn, std::string_view loginID) {
  operation op = authOperation("cancel provider login", retryNone, protocol::kCancelLogin,
                               [id = std::string(loginID)](std::string_view baseURL, std::string) {
                                 return protocol::NewCancelLoginRequest(baseURL, id);
                               });
  op.Timeout = kSignInTimeout;
  // Only 204 counts as done; another status is left to executeMutation to report as an error.
  static constexpr std::array<int, 1> kAccepted = {204};
  return executeMutation(ctx, conn, kAccepted, ignoreReply, op);
}

// ---- accounts ----------------------------------------------------------------------------------

Result<Account> PutKeyAccount(const Context& ctx, Connection* conn, std::string_view provider,
                              std::string_view endpoint, std::string_view apiKey,
                              std::string_view label) {
  // A fresh identifier on every call: the caller's repeat is a second account.
  VELTRA_ASSIGN_OR_RETURN(std::string id, operationID());
  return PutKeyAccountWithID(ctx, conn, id, provider, endpoint, apiKey, label);
}

// Repeating this call with the same accountID addresses the same account, which makes it the one
// to use when a caller wants to try again after an uncertain outcome.
Result<Account> PutKeyAccountWithID(const Context& ctx, Connection* conn,
                                    std::string_view accountID, std::string_view provider,
                                    std::string_view endpoint, std::string_view apiKey,
                                    std::string_view label) {
  std::string id(accountID);
  protocol::KeyAccountRequest request;
  request.Provider = std::string(provider);
  request.Endpoint = std::string(endpoint);
  // An empty key or label is left out of the request altogether, whereas Endpoint is set even when
  // empty.
  if (!apiKey.empty()) request.APIKey = std::string(apiKey);
  if (!label.empty()) request.Label = std::string(label);
  operation op = authOperation("save API key", retryNone, protocol::kPutKeyAccount,
                               [id](std::string_view baseURL, std::string payload) {
                                 return protocol::NewPutKeyAccountRequestWithBody(
                                     baseURL, id, kJSON, std::move(payload));
                               });
  op.Body = operationBody::JSON(std::move(request));
  static constexpr std::array<int, 2> kAccepted = {200, 201};
  Account out;
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, kAccepted, [&out](std::string_view body, int) { return accountReply(body, out); },
      op));
  return out;
}

Result<Account> RenameAccount(const Context& ctx, Connection* conn, std::string_view accountID,
                              std::string_view label) {
  protocol::AccountPatch patch;
  // Set without a check for empty, so an empty label is sent as such and does not mean "leave
  // unchanged".
  patch.Label = std::string(label);
  operation op = authOperation(
      "rename provider account", retryNone, protocol::kPatchAccount,
      [id = std::string(accountID)](std::string_view baseURL, std::string payload) {
        return protocol::NewPatchAccountRequestWithBody(baseURL, id, kJSON, std::move(payload));
      });
  op.Body = operationBody::JSON(std::move(patch));
  static constexpr std::array<int, 1> kAccepted = {200};
  Account out;
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, kAccepted, [&out](std::string_view body, int) { return accountReply(body, out); },
      op));
  return out;
}

// Not retried by the pipeline: after an uncertain outcome the caller can look at SignInList to
// learn whether the account is still there.
Error RemoveAccount(const Context& ctx, Connection* conn, std::string_view accountID) {
  operation op =
      authOperation("remove provider account", retryNone, protocol::kDeleteAccount,
                    [id = std::string(accountID)](std::string_view baseURL, std::string) {
                      return protocol::NewDeleteAccountRequest(baseURL, id);
                    });
  static constexpr std::array<int, 1> kAccepted = {204};
  return executeMutation(ctx, conn, kAccepted, ignoreReply, op);
}

// ---- pinning -----------------------------------------------------------------------------------

Error SelectProfileAccount(const Context& ctx, Connection* conn, std::string_view profileName,
                           const Account& account, const config::Profiles& profiles) {
  auto it = profiles.Providers.find(std::string(profileName));
  // The end test must come first, as it->second may not be read for a missing profile. The
  // provider test keeps an account from being pinned to a profile whose Extension names another
  // provider.
  if (it == profiles.Providers.end() || it->second.Extension != account.Provider) {
    return New("select a profile for this account provider");
  }
  // A copy: the caller's profiles stay unchanged even if the save fails, and the profile's other
  // settings are carried along into the write.
  config::Settings profile = it->second;
  profile.AccountID = account.ID;
  // A rotation list left in place would contradict the single account just pinned.
  profile.AccountIDs.clear();

  // Passing the ETag the profiles were read with ties the write to that reading, so settings
  // changed since then are not silently overwritten.
  return saveProvider(ctx, conn, profileName, profiles.ETag, /*makeDefault=*/false, profile);
}

}  // namespace veltra::daemon
