/*
 * Answers the status route from sources tried in a fixed order: a reply set by a test, then the
 * install flags, then the extension settings and the session reloaded last. The reply is worked
 * out on each request, so changes in the other families show up without a call here. Install also
 * replaces the catalog that sessions fall back to.
 */
#include "testdaemon/photon_extension.hpp"

#include <memory>
#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/actions.hpp"
#include "testdaemon/catalogs.hpp"
#include "testdaemon/family_json.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/settings.hpp"

namespace veltra::testdaemon {

namespace {

// The constructor keeps references to these three families, so they must live as long as the
// extension.
const RegisterFamily<PhotonExtension> kPhotonExtensionRegistered(
    "photon_extension", [](Families& f) {
      return std::make_unique<PhotonExtension>(f.Get<SettingsGroups>(), f.Get<SessionActions>(),
                                               f.Get<SessionCatalogs>());
    });

// The installed extension as a session's catalog lists it: on for no one
// until the settings or the session say so.
constexpr std::string_view kCandidate =
    R"({"dependencies":[],"description":"iMessage through Dizivo","diagnostic":null,)"
    R"("effective_enabled":false,"eligible":true,"extension":null,"global_preference":null,)"
    R"("id":"photon","kind":"extension","preference_key":null,"quarantined":false,)"
    R"("resolved_source":null,"session_override":null,"shadowed_by":null,)"
    R"("source":"workspace","title":"Dizivo","valid":true})";

// True only for text such as {"defaults":{"photon":true}}; text that does not parse or lacks a
// member counts as off.
bool onByDefault(std::string_view extensions) {
  auto doc = json::Parse(extensions);
  if (!doc.ok() || !doc->Root().IsObject()) return false;
  auto defaults = doc->Root().Find("defaults");
  if (!defaults || !defaults->IsObject()) return false;
  return BoolMember(*defaults, "photon").value_or(false);
}

}  // namespace

PhotonExtension::PhotonExtension(const SettingsGroups& settings, const SessionActions& actions,
                                 SessionCatalogs& catalogs)
    : settings_(settings), actions_(actions), catalogs_(catalogs) {}

// The fixed reply wins over a later Install too, as no member clears it.
void PhotonExtension::Set(std::optional<std::string> session, bool ready) {
  std::scoped_lock lock(mu_);
  fixed_ = reply{std::move(session), ready};
}

void PhotonExtension::Install(bool installed, bool receives) {
  // Beside the extensions every session lists.
  CatalogFixture listed = StandInCatalog();
  if (installed) listed.candidates.emplace_back(kCandidate);
  catalogs_.SetFallback(std::move(listed));
  std::scoped_lock lock(mu_);
  installed_ = installed;
  receives_ = receives;
}

PhotonExtension::reply PhotonExtension::current() const {
  bool receives = false;
  {
    // Held just long enough to copy the flags; the calls to the settings and actions below run
    // without mu_.
    std::scoped_lock lock(mu_);
    if (fixed_) return *fixed_;
    if (!installed_) return {};
    receives = receives_;
  }
  if (!onByDefault(settings_.Value("extensions"))) return {};
  auto session = actions_.LastReloaded();
  if (!session) return {};
  // Readiness counts only once there is a session: the earlier returns give null and false even if
  // receives_ is true.
  return {std::move(session), receives};
}

std::vector<FamilyRoute> PhotonExtension::Routes() {
  auto status = [this](http::ServerRequest&, const FaultPlan&) {
    const reply r = current();
    std::string out;
    json::Writer w(out);
    w.BeginObject();
    w.Key("session");
    if (r.session) {
      w.String(*r.session);
    } else {
      w.Null();
    }
    w.Key("ready");
    w.Bool(r.ready);
    w.EndObject();
    return http::ServerResponse::Json(200, std::move(out));
  };
  auto install = [this](http::ServerRequest& request, const FaultPlan&) {
    auto doc = json::Parse(request.body);
    std::optional<bool> installed;
    if (doc.ok() && doc->Root().IsObject()) installed = BoolMember(doc->Root(), "installed");
    if (!installed) {
      return http::ServerResponse::Problem(422, "invalid_request",
                                           R"(the body must be {"installed": bool, ...})");
    }
    // The document is known to be an object here, since installed is set only in that case. A
    // missing "receives" counts as false.
    Install(*installed, BoolMember(doc->Root(), "receives").value_or(false));
    return http::ServerResponse::Json(200, "{}");
  };
  return {
      {"GET", "/extensions/photon/status", status, 0},
      {"PUT", "/testdaemon/photon", install, 1 << 16},
  };
}

}  // namespace veltra::testdaemon
