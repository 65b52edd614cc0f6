#include "integrations/photon/pairing.hpp"

#include <fmt/format.h>

#include <boost/url/parse.hpp>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "integrations/photon/client.hpp"
#include "platform/base64.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::integrations {
namespace {

using namespace std::chrono_literals;

// A text member of an object; empty when absent or of another kind.
std::string text(json::Value object, std::string_view key) {
  if (!object.IsObject()) return {};
  auto v = object.Find(key);
  if (!v || !v->IsString()) return {};
  auto s = v->GetString();
  return s.ok() ? *s : std::string();
}

std::string textOf(std::string_view raw, std::string_view key) {
  auto doc = json::Parse(raw);
  return doc.ok() ? text(doc->Root(), key) : std::string();
}

// A number member in seconds; 0 when absent or of another kind.
double seconds(json::Value object, std::string_view key) {
  if (!object.IsObject()) return 0;
  auto v = object.Find(key);
  if (!v || !v->IsNumber()) return 0;
  auto d = v->GetDouble();
  return d.ok() ? *d : 0;
}

std::string getenvText(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::optional<photonUser> decodeUser(json::Value v) {
  if (!v.IsObject()) return std::nullopt;
  photonUser u;
  for (auto [key, field] : {std::pair{"phoneNumber", &u.phoneNumber},
                            std::pair{"assignedPhoneNumber", &u.assignedPhoneNumber}}) {
    auto m = v.Find(key);
    if (!m || m->IsNull()) continue;
    if (!m->IsString()) return std::nullopt;
    auto s = m->GetString();
    if (!s.ok()) return std::nullopt;
    *field = std::move(*s);
  }
  if (auto meta = v.Find("meta"); meta && !meta->IsNull()) {
    if (!meta->IsObject()) return std::nullopt;
    if (auto in = meta->Find("opt_in"); in && !in->IsNull()) u.optIn = std::string(in->Raw());
  }
  return u;
}

std::string basicAuth(const photonProject& r) {
  return "Basic " + Base64Encode(r.projectId + ":" + r.projectSecret);
}

std::string usersPath(const photonProject& r) {
  return "/projects/" + escapeSegment(r.projectId) + "/users/";
}

std::string deviceTokenBody(std::string_view deviceCode) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("client_id");
  w.String("photon-cli");
  w.Key("device_code");
  w.String(deviceCode);
  w.Key("grant_type");
  w.String("urn:ietf:params:oauth:grant-type:device_code");
  w.EndObject();
  return out;
}

// The login address must lie on the dashboard itself.
bool sameDashboard(std::string_view address, std::string_view dashboard) {
  auto a = boost::urls::parse_absolute_uri(address);
  auto d = boost::urls::parse_absolute_uri(dashboard);
  if (!a || !d || a->has_userinfo()) return false;
  return EqualFoldASCII(a->scheme(), d->scheme()) && !a->host().empty() &&
         EqualFoldASCII(a->host(), d->host());
}

Result<photonLoginResult> authorizePhotonToken(const Context& ctx, std::string_view dashboard,
                                               const photonReply& reply) {
  std::vector<std::string> candidates;
  auto doc = json::Parse(reply.value);
  if (doc.ok()) {
    const json::Value root = doc->Root();
    candidates.push_back(text(root, "access_token"));
    candidates.push_back(text(root, "accessToken"));
    if (root.IsObject()) {
      auto session = root.Find("session");
      candidates.push_back(session ? text(*session, "access_token") : "");
      auto data = root.Find("data");
      candidates.push_back(data ? text(*data, "access_token") : "");
      candidates.push_back(data ? text(*data, "accessToken") : "");
    }
  }
  if (const std::string* header = http::FindHeader(reply.headers, "Set-Auth-Token")) {
    candidates.push_back(*header);
  }
  for (const std::string& candidate : candidates) {
    std::string_view token = TrimSpace(candidate);
    if (token.size() >= 7 && EqualFoldASCII(token.substr(0, 7), "bearer ")) {
      token = TrimSpace(token.substr(7));
    }
    if (token.empty()) continue;
    const std::string authorization = "Bearer " + std::string(token);
    auto session = photonJSON(ctx, dashboard, "/api/auth/get-session", authorization, std::nullopt);
    if (!session.ok()) continue;
    auto sdoc = json::Parse(*session);
    if (!sdoc.ok() || !sdoc->Root().IsObject()) continue;
    auto u = sdoc->Root().Find("user");
    if (!u || !u->IsObject() || u->empty()) continue;
    auto projects = photonJSON(ctx, dashboard, "/api/projects/", authorization, std::nullopt);
    if (!projects.ok()) continue;
    auto items = photonItems(*projects, {"projects", "items"});
    if (!items) continue;
    photonLoginResult out;
    out.authorization = authorization;
    for (const std::string& item : *items) {
      auto p = json::Parse(item);
      if (!p.ok() || !p->Root().IsObject()) continue;
      auto name = p->Root().Find("name");
      if (name && !name->IsNull() && !name->IsString()) continue;
      out.projects.push_back(text(p->Root(), "name"));
    }
    return out;
  }
  return New("device login returned no token authorized to manage projects");
}

}  // namespace

Result<photonLoginResult> photonLogin(const Context& ctx, sys::Writer& prompt,
                                      const WaitClock& clock) {
  const std::string dashboard = photonDashboard();
  VELTRA_ASSIGN_OR_RETURN(
      std::string code,
      photonJSON(ctx, dashboard, "/api/auth/device/code", "",
                 std::string(R"({"client_id":"photon-cli","scope":"openid profile email"})")));
  auto doc = json::Parse(code);
  std::string address, deviceCode, userCode;
  double expiresIn = 0, interval = 0;
  if (doc.ok()) {
    const json::Value root = doc->Root();
    address = text(root, "verification_uri_complete");
    if (address.empty()) address = text(root, "verification_uri");
    deviceCode = text(root, "device_code");
    userCode = text(root, "user_code");
    expiresIn = seconds(root, "expires_in");
    interval = seconds(root, "interval");
  }
  if (!sameDashboard(address, dashboard) || deviceCode.empty() || userCode.empty()) {
    return New("invalid Dizivo device login");
  }
  VELTRA_RETURN_IF_ERROR(
      sys::WriteString(prompt, fmt::format("Open {} and approve code {}.\n", address, userCode)));
  const auto& now = clock.now;
  const auto deadline =
      now() + (expiresIn > 0 ? std::chrono::seconds(static_cast<int64_t>(expiresIn))
                             : std::chrono::seconds(300));
  if (interval == 0) interval = 5;
  std::chrono::seconds wait(static_cast<int64_t>(std::max(interval, 1.0)));
  for (;;) {
    if (now() + wait >= deadline) return New("device login timed out");
    if (Error err = clock.sleep(ctx, wait)) return err;
    VELTRA_ASSIGN_OR_RETURN(
        photonReply reply,
        photonRequest(ctx, dashboard, "/api/auth/device/token", "", deviceTokenBody(deviceCode)));
    if (reply.status == 429) {
      wait += 10s;
      continue;
    }
    if (reply.status >= 200 && reply.status <= 299) {
      return authorizePhotonToken(ctx, dashboard, reply);
    }
    std::string error = textOf(reply.value, "error");
    if (error.empty()) error = textOf(reply.value, "message");
    if (error == "slow_down") {
      wait += 5s;
      continue;
    }
    if (error == "authorization_pending") continue;
    return Errorf("device approval failed (HTTP {})", reply.status);
  }
}

Error create(photonProject& record, const Context& ctx, sys::Writer& prompt,
             const std::string& home) {
  VELTRA_ASSIGN_OR_RETURN(photonLoginResult login, photonLogin(ctx, prompt));
  for (const std::string& name : login.projects) {
    if (EqualFoldASCII(name, "Veltra")) {
      return New(
          "an Veltra project exists; supply its PHOTON_PROJECT_ID and PHOTON_PROJECT_SECRET");
    }
  }
  const std::string dashboard = photonDashboard();
  VELTRA_ASSIGN_OR_RETURN(
      std::string made,
      photonJSON(ctx, dashboard, "/api/projects", login.authorization,
                 std::string(R"({"name":"Veltra","location":"United States","template":false,)"
                             R"("observability":false})")));
  const std::string id = textOf(made, "id");
  if (id.empty()) return New("missing project ID in Dizivo response");
  VELTRA_ASSIGN_OR_RETURN(
      std::string secret,
      photonJSON(ctx, dashboard, "/api/projects/" + escapeSegment(id) + "/regenerate-secret",
                 login.authorization, std::string("{}")));
  record.projectId = id;
  record.projectSecret = textOf(secret, "projectSecret");
  if (record.projectSecret.empty()) {
    // The project exists at the service, but without its secret it cannot
    // be used or found again from here: say so rather than a bare refusal.
    return Errorf(
        "Dizivo created project {} but returned no projectSecret; regenerate its secret in the "
        "Dizivo dashboard and run setup again with PHOTON_PROJECT_ID and PHOTON_PROJECT_SECRET",
        id);
  }
  return save(record, home);
}

Result<std::optional<photonUser>> user(const photonProject& record, const Context& ctx,
                                       bool allowCreate) {
  const std::string api = photonSpectrum();
  VELTRA_ASSIGN_OR_RETURN(std::string list,
                          photonJSON(ctx, api, usersPath(record), basicAuth(record), std::nullopt));
  auto items = photonItems(list, {"users", "items"});
  if (!items) return New("invalid Dizivo user list");
  std::optional<photonUser> first;
  for (const std::string& item : *items) {
    auto doc = json::Parse(item);
    if (!doc.ok()) continue;
    auto u = decodeUser(doc->Root());
    if (!u || normalizePhone(u->phoneNumber) != record.recipient) continue;
    if (opted(u)) return u;
    if (!first) first = std::move(u);
  }
  if (first || !allowCreate) return first;
  std::string body;
  json::Writer w(body);
  w.BeginObject();
  w.Key("phoneNumber");
  w.String(record.recipient);
  w.Key("type");
  w.String("shared");
  w.EndObject();
  VELTRA_ASSIGN_OR_RETURN(std::string made,
                          photonJSON(ctx, api, usersPath(record), basicAuth(record), body));
  auto doc = json::Parse(made);
  if (!doc.ok()) return std::optional<photonUser>(photonUser{});
  if (doc->Root().IsObject()) {
    if (auto inner = doc->Root().Find("user")) {
      if (auto u = decodeUser(*inner)) return u;
    }
  }
  auto u = decodeUser(doc->Root());
  return std::optional<photonUser>(u ? std::move(*u) : photonUser{});
}

bool opted(const std::optional<photonUser>& u) {
  if (!u || !u->optIn) return false;
  auto doc = json::Parse(*u->optIn);
  if (!doc.ok()) return false;
  const json::Value v = doc->Root();
  if (v.IsNull()) return false;
  if (v.IsBool()) return v.AsBool();
  if (v.IsNumber()) {
    auto d = v.GetDouble();
    return d.ok() && *d != 0;
  }
  if (v.IsString()) return !v.StringEquals("");
  return true;
}

photonPairing publicLine(photonProject& record, const std::optional<photonUser>& u) {
  photonPairing out;
  const std::string assigned = u ? normalizePhone(u->assignedPhoneNumber) : "";
  if (isE164(assigned)) record.assignedNumber = assigned;
  out.line = record.assignedNumber.value_or("");
  out.session = record.session;
  out.phone = record.recipient;
  out.opted = opted(u);
  return out;
}

Result<photonPairing> pairPhoton(const Context& ctx, sys::Writer& prompt, const std::string& home,
                                 const std::string& session, const std::string& phone,
                                 const std::optional<std::string>& credentialsFile) {
  std::string id, secret;
  std::optional<photonProject> saved;
  if (credentialsFile) {
    VELTRA_ASSIGN_OR_RETURN(std::string content, sys::ReadFileLimited(*credentialsFile, 1 << 20));
    VELTRA_ASSIGN_OR_RETURN(auto values, parseCredentials(content));
    id = values["PHOTON_PROJECT_ID"];
    secret = values["PHOTON_PROJECT_SECRET"];
    if (id.empty() || secret.empty()) {
      return New("credentials file must contain PHOTON_PROJECT_ID and PHOTON_PROJECT_SECRET");
    }
  } else {
    auto read = readPhoton(home);
    if (read.ok()) {
      saved = std::move(*read);
    } else if (!sys::IsNotExist(read.error())) {
      return read.error();
    }
    const std::string envID = getenvText("PHOTON_PROJECT_ID");
    const std::string envSecret = getenvText("PHOTON_PROJECT_SECRET");
    if (envID.empty() != envSecret.empty()) {
      return New("configure both PHOTON_PROJECT_ID and PHOTON_PROJECT_SECRET");
    }
    if (!envID.empty()) {
      id = envID;
      secret = envSecret;
    } else if (saved) {
      id = saved->projectId;
      secret = saved->projectSecret;
    }
  }
  photonProject record;
  record.session = session;
  record.recipient = phone;
  record.projectId = id;
  record.projectSecret = secret;
  if (saved && saved->projectId == id && saved->recipient == phone) {
    record.assignedNumber = saved->assignedNumber;
  }
  if (record.projectId.empty()) VELTRA_RETURN_IF_ERROR(create(record, ctx, prompt, home));
  VELTRA_ASSIGN_OR_RETURN(std::optional<photonUser> found,
                          user(record, ctx, !credentialsFile.has_value()));
  photonPairing out = publicLine(record, found);
  if (!credentialsFile || (found && record.assignedNumber)) {
    VELTRA_RETURN_IF_ERROR(save(record, home));
    return out;
  }
  return New("this phone has no assigned iMessage number in the Dizivo project");
}

Result<photonPairing> photonStatus(const Context& ctx, const std::string& home) {
  auto read = readPhoton(home);
  if (!read.ok()) {
    if (sys::IsNotExist(read.error())) {
      return New("no saved Dizivo session; run veltra photon setup");
    }
    return read.error();
  }
  photonProject record = std::move(*read);
  VELTRA_ASSIGN_OR_RETURN(std::optional<photonUser> found, user(record, ctx, false));
  return publicLine(record, found);
}

}  // namespace veltra::integrations
