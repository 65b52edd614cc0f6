/*
 * Keeps accounts, sign-ins and providers in memory and answers the daemon's /auth routes from
 * them. A sign-in starts in putLogin as waiting; answerLogin moves it to exchanging or failed,
 * getLogin turns exchanging into complete, and Complete finishes it from outside. Accounts come
 * from completed sign-ins, from putKey or from AddAccount. One mutex, mu_, guards the maps, the
 * account order and the id counter; the methods ending in Locked expect the caller to hold it.
 * Each state change raises the sign-in's version, and with it the ETag that the next answer must
 * quote.
 */
#include "testdaemon/accounts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/family_json.hpp"
#include "testdaemon/registry.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<Accounts> kAccountsRegistered("accounts");
}  // namespace

namespace {

// Clients get this text as it stands, through Raw in getAuth, while AddProvider reads only id and
// flows from it. putLogin accepts just the flows named here, so flow "device" for openai gets 422.
constexpr std::string_view kOpenAI = R"({"detail":"Sign in with your account","fields":[],)"
                                     R"("flows":["browser","code"],"id":"openai","kind":"oauth",)"
                                     R"("label":"OpenAI","terms":null})";

// An absent value still writes its key, with null, so a reply has the same members whether or not
// the value is set.
void writeOptional(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.Key(key);
  if (v) {
    w.String(*v);
  } else {
    w.Null();
  }
}

// Used by GET /auth, the account replies and the sign-in replies, so an account looks the same in
// each. a.key is not written, which keeps the stored key out of them; a field added to account
// reaches clients only once it is written here.
void writeAccount(json::Writer& w, const Accounts::account& a) {
  w.BeginObject();
  w.Key("detail");
  w.String(a.kind == "api_key" ? "API key" : "Signed in");
  w.Key("email");
  w.Null();
  writeOptional(w, "endpoint", a.endpoint);
  w.Key("id");
  w.String(a.id);
  w.Key("kind");
  w.String(a.kind);
  w.Key("label");
  w.String(a.label);
  w.Key("limited_until");
  w.Null();
  w.Key("needs_sign_in");
  w.Bool(false);
  w.Key("plan");
  w.Null();
  w.Key("provider");
  w.String(a.provider);
  w.Key("rotated_by_profiles");
  w.BeginArray();
  w.EndArray();
  w.Key("selected_by_profiles");
  w.BeginArray();
  w.EndArray();
  w.Key("source");
  w.String(a.source);
  w.EndObject();
}

ServerResponse accountReply(int status, const Accounts::account& a) {
  std::string out;
  json::Writer w(out);
  writeAccount(w, a);
  return ServerResponse::Json(status, std::move(out));
}

ServerResponse noLogin() {
  return ServerResponse::Problem(404, "login_not_found", "no sign-in with this id");
}

ServerResponse loginGone() {
  return ServerResponse::Problem(410, "login_expired", "the sign-in has expired");
}

// Complete, failed and cancelled count as finished, and so would any new state not named here. An
// exchanging sign-in is unfinished, so it can still be answered again or cancelled.
bool finished(std::string_view state) { return state != "waiting" && state != "exchanging"; }

}  // namespace

// The quotes are part of the value, as HTTP entity tags require: id a at version 2 gives
// "login-a-2". A change that leaves version alone lets an If-Match sent with the old tag still
// pass.
std::string Accounts::login::etag() const { return fmt::format("\"login-{}-{}\"", id, version); }

// The result can be dropped because the constant is an object with an id, the one thing
// AddProvider insists on.
Accounts::Accounts() { (void)AddProvider(kOpenAI); }

Error Accounts::AddProvider(std::string_view json) {
  VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(json));
  const json::Value root = doc.Root();
  auto id = StringMember(root, "id");
  if (!root.IsObject() || !id) return New("a sign-in method is an object with an id");
  provider p{*id, std::string(json), {}};
  // A provider without a flows array is still offered, but with an empty list, so putLogin refuses
  // a sign-in to it with 422.
  if (auto flows = root.Find("flows"); flows && flows->IsArray()) {
    for (const json::Value f : flows->Elements()) {
      std::string name;
      f.AppendString(name);
      p.flows.push_back(std::move(name));
    }
  }
  // Parsing touches no shared state, so the lock covers only the append. A second provider with
  // the same id is listed too, but putLogin uses the first.
  std::scoped_lock lock(mu_);
  providers_.push_back(std::move(p));
  return {};
}

void Accounts::AddAccount(const std::string& id, const std::string& provider,
                          const std::string& label) {
  std::scoped_lock lock(mu_);
  // emplace leaves an existing account untouched and reports false, so a repeated id neither
  // changes the account nor enters account_order_ twice.
  if (accounts_.emplace(id, account{id, provider, label, "oauth", "sign_in", {}, {}}).second) {
    account_order_.push_back(id);
  }
}

// The caller must hold mu_ already; std::mutex is not recursive, so locking here would break
// Complete and getLogin. Ids run acct-1, acct-2 and so on, and the counter never goes back, so
// deleting an account does not free its number.
std::string Accounts::newAccountLocked(const std::string& provider, std::string label) {
  const std::string id = fmt::format("acct-{}", next_account_++);
  accounts_.emplace(id, account{id, provider, std::move(label), "oauth", "sign_in", {}, {}});
  account_order_.push_back(id);
  return id;
}

// Account, state and version change under one lock, so a reader sees the sign-in either before
// completion or complete with its account, not in between. The only error is an unknown id, which
// the route reports as 404.
Error Accounts::Complete(const std::string& loginID) {
  std::scoped_lock lock(mu_);
  auto it = logins_.find(loginID);
  if (it == logins_.end()) return Errorf("no sign-in {}", loginID);
  login& l = it->second;
  l.accounts.push_back(newAccountLocked(l.provider, l.provider + " account"));
  l.state = "complete";
  l.progress = "Signed in.";
  ++l.version;
  return {};
}

// Only the flag changes: the record, its state and its version stay, so LoginState still answers
// and the identifier remains taken. An unknown id is ignored.
void Accounts::Expire(const std::string& loginID) {
  std::scoped_lock lock(mu_);
  if (auto it = logins_.find(loginID); it != logins_.end()) it->second.gone = true;
}

size_t Accounts::AccountCount() const {
  std::scoped_lock lock(mu_);
  return accounts_.size();
}

std::optional<std::string> Accounts::AccountLabel(const std::string& id) const {
  std::scoped_lock lock(mu_);
  auto it = accounts_.find(id);
  if (it == accounts_.end()) return std::nullopt;
  return it->second.label;
}

// An empty result means either no such account or an account without a key; AccountLabel tells the
// two apart.
std::optional<std::string> Accounts::AccountKey(const std::string& id) const {
  std::scoped_lock lock(mu_);
  auto it = accounts_.find(id);
  if (it == accounts_.end()) return std::nullopt;
  return it->second.key;
}

std::optional<std::string> Accounts::LoginRequest(const std::string& loginID) const {
  std::scoped_lock lock(mu_);
  auto it = logins_.find(loginID);
  if (it == logins_.end()) return std::nullopt;
  return it->second.request;
}

std::optional<std::string> Accounts::LoginState(const std::string& loginID) const {
  std::scoped_lock lock(mu_);
  auto it = logins_.find(loginID);
  if (it == logins_.end()) return std::nullopt;
  return it->second.state;
}

// Counts cancelled, failed and expired sign-ins too, since nothing erases from logins_.
size_t Accounts::LoginCount() const {
  std::scoped_lock lock(mu_);
  return logins_.size();
}

// ---- replies -----------------------------------------------------------------------------------

ServerResponse Accounts::getAuth() {
  std::string out;
  json::Writer w(out);
  std::scoped_lock lock(mu_);
  w.BeginObject();
  w.Key("accounts");
  w.BeginArray();
  // The map sorts by id, which would put acct-10 before acct-2; account_order_ gives the order of
  // creation instead.
  for (const std::string& id : account_order_) {
    if (auto it = accounts_.find(id); it != accounts_.end()) writeAccount(w, it->second);
  }
  w.EndArray();
  w.Key("providers");
  w.BeginArray();
  for (const provider& p : providers_) w.Raw(p.json);
  w.EndArray();
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

// The caller holds mu_, as both l and accounts_ are read here. The ETag comes from l as it is now,
// so change the state and raise version before calling.
ServerResponse Accounts::loginReplyLocked(int status, const login& l) const {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("accounts");
  w.BeginArray();
  // An account made by the sign-in may have been deleted since; its id stays in l.accounts and is
  // skipped here.
  for (const std::string& id : l.accounts) {
    if (auto it = accounts_.find(id); it != accounts_.end()) writeAccount(w, it->second);
  }
  w.EndArray();
  w.Key("expires_at");
  // A fixed time that Expire does not alter; expiry shows only as the 410 replies.
  w.String("2030-01-01T00:00:00Z");
  w.Key("failure");
  if (l.failure) {
    w.BeginObject();
    w.Key("code");
    w.String(l.failure->first);
    w.Key("detail");
    w.String(l.failure->second);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("id");
  w.String(l.id);
  writeOptional(w, "instructions", l.instructions);
  w.Key("progress");
  w.String(l.progress);
  w.Key("provider");
  w.String(l.provider);
  w.Key("state");
  w.String(l.state);
  writeOptional(w, "url", l.url);
  w.EndObject();
  auto reply = ServerResponse::Json(status, std::move(out));
  reply.SetHeader("ETag", l.etag());
  return reply;
}

ServerResponse Accounts::putLogin(const ServerRequest& request) {
  const std::string id(request.Param("login_id"));
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "a sign-in request is an object");
  }
  // root is a view obtained from doc, so doc is kept in scope while members are read from it.
  const json::Value root = doc->Root();
  auto providerID = StringMember(root, "provider");
  auto values = root.Find("values");
  if (!providerID || !values || !values->IsObject()) {
    return ServerResponse::Problem(422, "invalid_request", "a sign-in needs provider and values");
  }
  const std::string flow = StringMember(root, "flow").value_or("code");

  std::scoped_lock lock(mu_);
  // The lookup comes before the provider checks, so a repeat is answered from the stored sign-in
  // alone. Bodies are compared as text: the same JSON with different spacing is another request
  // and gets 409, even when the sign-in has expired.
  if (auto it = logins_.find(id); it != logins_.end()) {
    // The same request again finds the sign-in it made.
    if (it->second.request != request.body) {
      return ServerResponse::Problem(409, "creation_conflict",
                                     "the sign-in ID belongs to another request");
    }
    if (it->second.gone) return loginGone();
    return loginReplyLocked(200, it->second);
  }
  auto p = std::find_if(providers_.begin(), providers_.end(),
                        [&](const provider& x) { return x.id == *providerID; });
  if (p == providers_.end()) {
    return ServerResponse::Problem(404, "provider_not_found", "no such sign-in method");
  }
  if (std::find(p->flows.begin(), p->flows.end(), flow) == p->flows.end()) {
    return ServerResponse::Problem(422, "invalid_flow", "the provider does not offer this flow");
  }
  // State and version keep their defaults, waiting and 1, so the first ETag for id a is
  // "login-a-1".
  login l;
  l.id = id;
  l.provider = *providerID;
  l.flow = flow;
  l.request = request.body;
  if (flow == "browser") {
    l.url = fmt::format("https://signin.example/{}", id);
    l.progress = "Waiting for the browser.";
  } else {
    l.instructions = "Enter the code from the provider's page.";
    l.progress = "Waiting for the code.";
  }
  auto [it, created] = logins_.emplace(id, std::move(l));
  (void)created;  // the identifier was free
  // l has been moved from, so the reply must read the stored copy.
  return loginReplyLocked(201, it->second);
}

ServerResponse Accounts::getLogin(const ServerRequest& request) {
  std::scoped_lock lock(mu_);
  auto it = logins_.find(request.Param("login_id"));
  if (it == logins_.end()) return noLogin();
  login& l = it->second;
  if (l.gone) return loginGone();
  // This read changes state. Answering version 1 gives version 2, exchanging; the first GET after
  // that creates the account and returns version 3, complete. Later reads find complete and add no
  // further account.
  if (l.state == "exchanging") {
    // The exchange with the provider is done by the time it is read again.
    l.accounts.push_back(newAccountLocked(l.provider, l.provider + " account"));
    l.state = "complete";
    l.progress = "Signed in.";
    l.instructions.reset();
    ++l.version;
  }
  return loginReplyLocked(200, l);
}

ServerResponse Accounts::answerLogin(const ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "an answer is an object");
  }
  auto response = StringMember(doc->Root(), "response");
  if (!response) return ServerResponse::Problem(422, "invalid_request", "an answer needs response");
  std::scoped_lock lock(mu_);
  auto it = logins_.find(request.Param("login_id"));
  if (it == logins_.end()) return noLogin();
  login& l = it->second;
  if (l.gone) return loginGone();
  // The tag is checked before the state, so a client with an old tag hears about that first; 409
  // goes to one whose tag is current but whose sign-in has finished.
  if (auto refused = CheckIfMatch(request, l.etag())) return *refused;
  if (finished(l.state)) {
    return ServerResponse::Problem(409, "login_finished", "the sign-in has finished");
  }
  if (*response == "fail") {
    l.state = "failed";
    l.failure =
        std::pair<std::string, std::string>("code_rejected", "the provider refused the code");
    l.progress = "Checking the code.";
  } else {
    l.state = "exchanging";
    l.progress = "Checking the code.";
  }
  ++l.version;
  return loginReplyLocked(200, l);
}

ServerResponse Accounts::cancelLogin(const ServerRequest& request) {
  std::scoped_lock lock(mu_);
  auto it = logins_.find(request.Param("login_id"));
  if (it == logins_.end()) return noLogin();
  login& l = it->second;
  // Cancelling a finished sign-in changes nothing and still answers 204, so DELETE can be repeated
  // and a completed sign-in keeps its account. No If-Match is asked for.
  if (!finished(l.state)) {
    l.state = "cancelled";
    l.progress = "Cancelled.";
    ++l.version;
  }
  return NoContent();
}

ServerResponse Accounts::putKey(const ServerRequest& request) {
  const std::string id(request.Param("account_id"));
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "an API key account is an object");
  }
  const json::Value root = doc->Root();
  auto providerID = StringMember(root, "provider");
  auto endpoint = StringMember(root, "endpoint");
  if (!providerID || !endpoint) {
    return ServerResponse::Problem(422, "invalid_request",
                                   "an API key needs provider and endpoint");
  }
  // The account is built whole from the request, so a replacement keeps nothing of the old one: a
  // PUT without label resets it to, say, "openai key", and one without api_key drops the stored
  // key. An empty endpoint is stored as absent and shown as null.
  account a{id,
            *providerID,
            StringMember(root, "label").value_or(*providerID + " key"),
            "api_key",
            "key",
            endpoint->empty() ? std::nullopt : std::optional<std::string>(*endpoint),
            StringMember(root, "api_key")};
  std::scoped_lock lock(mu_);
  auto it = accounts_.find(id);
  const bool created = it == accounts_.end();
  if (created) {
    account_order_.push_back(id);
    it = accounts_.emplace(id, std::move(a)).first;
  } else {
    // Replacing leaves account_order_ alone, so the account keeps its place in the list.
    it->second = std::move(a);
  }
  return accountReply(created ? 201 : 200, it->second);
}

ServerResponse Accounts::patchAccount(const ServerRequest& request) {
  auto doc = json::Parse(request.body);
  // A body that does not parse, is no object or lacks a label leaves this empty, so all three get
  // the same 422.
  std::optional<std::string> label;
  if (doc.ok() && doc->Root().IsObject()) label = StringMember(doc->Root(), "label");
  if (!label) return ServerResponse::Problem(422, "invalid_request", "a rename needs a label");
  std::scoped_lock lock(mu_);
  auto it = accounts_.find(request.Param("account_id"));
  if (it == accounts_.end()) {
    return ServerResponse::Problem(404, "account_not_found", "no account with this id");
  }
  it->second.label = *label;
  return accountReply(200, it->second);
}

ServerResponse Accounts::deleteAccount(const ServerRequest& request) {
  std::scoped_lock lock(mu_);
  auto it = accounts_.find(request.Param("account_id"));
  if (it == accounts_.end()) {
    return ServerResponse::Problem(404, "account_not_found", "no account with this id");
  }
  // This must come before the map erase, because it->first belongs to the entry that erase
  // destroys.
  std::erase(account_order_, it->first);
  accounts_.erase(it);
  return NoContent();
}

// --- the daemon's routes ---

std::vector<FamilyRoute> Accounts::Routes() {
  // 64 << 10 is 65,536. The routes whose handlers parse a body carry it; the others carry 0. The
  // handlers capture this, so the object must outlive the returned routes.
  constexpr uint64_t kBody = 64 << 10;
  return {
      {"GET", "/auth", [this](ServerRequest&, const FaultPlan&) { return getAuth(); }, 0},
      {"PUT", "/auth/logins/{login_id}",
       [this](ServerRequest& r, const FaultPlan&) { return putLogin(r); }, kBody},
      {"GET", "/auth/logins/{login_id}",
       [this](ServerRequest& r, const FaultPlan&) { return getLogin(r); }, 0},
      {"PATCH", "/auth/logins/{login_id}",
       [this](ServerRequest& r, const FaultPlan&) { return answerLogin(r); }, kBody},
      {"DELETE", "/auth/logins/{login_id}",
       [this](ServerRequest& r, const FaultPlan&) { return cancelLogin(r); }, 0},
      {"PUT", "/auth/keys/{account_id}",
       [this](ServerRequest& r, const FaultPlan&) { return putKey(r); }, kBody},
      {"PATCH", "/auth/accounts/{account_id}",
       [this](ServerRequest& r, const FaultPlan&) { return patchAccount(r); }, kBody},
      {"DELETE", "/auth/accounts/{account_id}",
       [this](ServerRequest& r, const FaultPlan&) { return deleteAccount(r); }, 0},
      // The browser half of a sign-in, for tests that drive a client from
      // outside: the user finished on the provider's page.
      {"POST", "/testdaemon/logins/{login_id}/complete",
       [this](ServerRequest& r, const FaultPlan&) {
         if (Error err = Complete(std::string(r.Param("login_id")))) return noLogin();
         return NoContent();
       },
       0},
  };
}

}  // namespace veltra::testdaemon
