/*
 * Answers the pairing routes from a few fields and a list of browsers, all guarded by mu_. An
 * invitation switches pairing on and may add a browser, which the other routes then list, rename
 * or revoke by its id. The address change is the one conditional write: it checks If-Match against
 * a validator built from revision_ and then raises that number. Bodies are parsed before the lock
 * is taken, so a malformed one changes nothing.
 */
#include "testdaemon/pairing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/family_json.hpp"
#include "testdaemon/registry.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

namespace {
const RegisterFamily<Pairing> kPairingRegistered("pairing");

constexpr std::string_view kDefaultWeb = "https://app.veltra.test/";
constexpr std::string_view kPublicRelay = "https://relay.public.test";
// The computer's ID and a 32-byte code of zeros and ones, in base64url.
constexpr std::string_view kEndpoint =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr std::string_view kCode = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE";

int64_t pairingNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ServerResponse pairingNoContent() { return ServerResponse::Text(204, ""); }

ServerResponse noPairing() {
  return ServerResponse::Problem(404, "pairing_not_found", "no pairing with this id");
}

// A JSON object body, or nothing.
std::optional<json::Document> objectBody(const ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) return std::nullopt;
  return std::move(*doc);
}

}  // namespace

Pairing::Pairing() {
  // getenv gives null for an unset variable, so that is tested before the comparison. Only the
  // exact text "1" counts; "true" leaves the ETag on. The variable is read once, so it must be set
  // before this object is built.
  const char* v = std::getenv("VELTRA_TESTDAEMON_PAIRING_NO_ETAG");
  etagless_ = v != nullptr && std::string_view(v) == "1";
}

void Pairing::writeAddresses(json::Writer& w) const {
  w.Key("relay");
  w.String(relay_);
  w.Key("relay_source");
  w.String(relaySource_);
  w.Key("web_url");
  // An empty webURL_ means that no address is saved, and the default is reported in its place.
  w.String(webURL_.empty() ? std::string(kDefaultWeb) : webURL_);
}

// The first validator is "iroh-1", quotes included. Only configure raises revision_, so renaming
// or revoking a browser leaves a client's validator current.
std::string Pairing::etag() const { return fmt::format("\"iroh-{}\"", revision_); }

ServerResponse Pairing::invite(const ServerRequest& request) {
  auto doc = objectBody(request);
  if (!doc) return ServerResponse::Problem(400, "invalid_request", "an invitation is an object");
  const auto name = StringMember(doc->Root(), "name");
  const auto web = StringMember(doc->Root(), "web_url");
  std::scoped_lock lock(mu_);
  enabled_ = true;
  // Runs on the first invitation and again after configure has cleared the relay. Later
  // invitations keep the relay, because the flag is now false.
  if (measuresRelay_) {
    relay_ = std::string(kPublicRelay);
    relaySource_ = "automatic";
    measuresRelay_ = false;
  }
  // Counts unnamed invitations too and never goes back, so an id is not reused after a revocation.
  // If the first invitation has no name and the second has one, the browser's id is 63 zeros and a
  // 2.
  ++invitations_;
  if (name) {
    browsers_.push_back({fmt::format("{:064x}", invitations_), *name, pairingNow()});
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("code");
  w.String(kCode);
  w.Key("endpoint_id");
  w.String(kEndpoint);
  w.Key("expires_at");
  w.Int(pairingNow() + 300);
  if (name) {
    w.Key("name");
    w.String(*name);
  }
  w.Key("relay");
  w.String(relay_);
  w.Key("web_url");
  // The request's own web_url wins, then the saved one, then the default. The request's address
  // serves this reply only and is not saved.
  w.String(web ? *web : (webURL_.empty() ? std::string(kDefaultWeb) : webURL_));
  w.EndObject();
  return ServerResponse::Json(201, std::move(out));
}

ServerResponse Pairing::list(const ServerRequest&) const {
  std::scoped_lock lock(mu_);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("browsers");
  w.BeginArray();
  for (const browser& b : browsers_) {
    w.BeginObject();
    w.Key("id");
    w.String(b.id);
    w.Key("last_connected_at");
    // No connection is tracked, so the time of pairing stands in for the last one.
    w.Int(b.pairedAt);
    w.Key("name");
    w.String(b.name);
    w.Key("paired_at");
    w.Int(b.pairedAt);
    w.EndObject();
  }
  w.EndArray();
  w.Key("enabled");
  w.Bool(enabled_);
  w.Key("measures_relay");
  w.Bool(measuresRelay_);
  writeAddresses(w);
  w.EndObject();
  auto reply = ServerResponse::Json(200, std::move(out));
  if (!etagless_) reply.SetHeader("ETag", etag());
  return reply;
}

ServerResponse Pairing::rename(const ServerRequest& request) {
  auto doc = objectBody(request);
  // A body that is no object and an object without a name both end as nullopt, so one check
  // refuses both.
  const auto name = doc ? StringMember(doc->Root(), "name") : std::nullopt;
  if (!name) return ServerResponse::Problem(400, "invalid_request", "a rename needs a name");
  std::scoped_lock lock(mu_);
  for (browser& b : browsers_) {
    if (b.id == request.Param("signer_id")) {
      b.name = *name;
      return pairingNoContent();
    }
  }
  return noPairing();
}

ServerResponse Pairing::revoke(const ServerRequest& request) {
  std::scoped_lock lock(mu_);
  const auto gone = std::remove_if(browsers_.begin(), browsers_.end(), [&](const browser& b) {
    return b.id == request.Param("signer_id");
  });
  // remove_if only moves the kept browsers forward; if it returns end(), no id matched. This must
  // be asked before the erase, since afterwards 404 and 204 could not be told apart.
  if (gone == browsers_.end()) return noPairing();
  browsers_.erase(gone, browsers_.end());
  return pairingNoContent();
}

ServerResponse Pairing::disable(const ServerRequest&) {
  std::scoped_lock lock(mu_);
  // The paired browsers stay on the list; the next valid invitation sets the flag again.
  enabled_ = false;
  return pairingNoContent();
}

ServerResponse Pairing::configure(const ServerRequest& request) {
  auto doc = objectBody(request);
  if (!doc) return ServerResponse::Problem(400, "invalid_request", "a change is an object");
  std::scoped_lock lock(mu_);
  // Comes before any change, so a refused request leaves everything as it was. The lock is held
  // from here until revision_ rises, so of two changes sent with the same validator only the first
  // can match.
  if (auto refused = CheckIfMatch(request, etag())) return *refused;
  // Three cases: an absent member keeps the relay, null clears it and asks for a new measurement,
  // and a value is saved and ends any pending measurement.
  if (auto relay = doc->Root().Find("relay")) {
    if (relay->IsNull()) {
      relay_.clear();
      relaySource_ = "unchosen";
      measuresRelay_ = true;
    } else {
      relay_ = StringMember(doc->Root(), "relay").value_or("");
      relaySource_ = "saved";
      measuresRelay_ = false;
    }
  }
  if (auto web = doc->Root().Find("web_url")) {
    webURL_ = web->IsNull() ? std::string() : StringMember(doc->Root(), "web_url").value_or("");
  }
  // Rises even when the body is {}, so "iroh-1" becomes "iroh-2". The reply carries no ETag; a
  // client gets the new one from the list.
  ++revision_;
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  writeAddresses(w);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

std::vector<FamilyRoute> Pairing::Routes() {
  // Binds a non-const member function to this object. list is const, so its pointer does not fit
  // the parameter type and its route has a lambda of its own.
  auto route = [this](ServerResponse (Pairing::*fn)(const ServerRequest&)) {
    return [this, fn](ServerRequest& r, const FaultPlan&) { return (this->*fn)(r); };
  };
  return {
      {"POST", "/server/iroh/invitations", route(&Pairing::invite), 1 << 16},
      {"GET", "/server/iroh/browsers",
       [this](ServerRequest& r, const FaultPlan&) { return list(r); }, 0},
      {"PATCH", "/server/iroh/browsers/{signer_id}", route(&Pairing::rename), 1 << 16},
      {"DELETE", "/server/iroh/browsers/{signer_id}", route(&Pairing::revoke), 0},
      {"DELETE", "/server/iroh", route(&Pairing::disable), 0},
      {"PATCH", "/server/iroh", route(&Pairing::configure), 1 << 16},
  };
}

}  // namespace veltra::testdaemon
