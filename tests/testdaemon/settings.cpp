#include "testdaemon/settings.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"
#include "testdaemon/provider_profiles.hpp"
#include "testdaemon/test_daemon.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

namespace {

// Each group's value before anything is written: the smallest object its
// wire record accepts.
constexpr std::pair<std::string_view, std::string_view> kInitialGroups[] = {
    {"capabilities", R"({"preferences":{}})"},
    {"extension_settings", R"({"sections":[]})"},
    {"extensions", R"({"defaults":{}})"},
    {"mcp", R"({"definitions":{}})"},
    {"models", R"({"cache_ttl_priors":[],"raised_caps":{}})"},
    {"providers", R"({"default_profile":null,"profiles":{}})"},
    {"ui", R"({"dismissed_notices":[],"thinking":true,"tools":true})"},
};

std::string_view mediaType(std::string_view contentType) {
  return TrimSpace(contentType.substr(0, contentType.find(';')));
}

}  // namespace

Result<std::string> MergePatch(std::string_view target, std::string_view patch) {
  VELTRA_ASSIGN_OR_RETURN(json::Document p, json::Parse(patch));
  if (!p.Root().IsObject()) return std::string(p.Root().Raw());

  // The target's members in order, then the ones the patch adds; removed ones
  // are dropped.
  std::vector<std::pair<std::string, std::string>> members;
  if (auto t = json::Parse(target); t.ok() && t->Root().IsObject()) {
    for (const json::Member m : t->Root().Members()) {
      std::string key;
      m.key.AppendString(key);
      members.emplace_back(std::move(key), std::string(m.value.Raw()));
    }
  }
  for (const json::Member m : p.Root().Members()) {
    std::string key;
    m.key.AppendString(key);
    auto it = members.begin();
    while (it != members.end() && it->first != key) ++it;
    if (m.value.IsNull()) {
      if (it != members.end()) members.erase(it);
      continue;
    }
    std::string_view current = it == members.end() ? std::string_view() : it->second;
    VELTRA_ASSIGN_OR_RETURN(std::string merged, MergePatch(current, m.value.Raw()));
    if (it == members.end()) {
      members.emplace_back(std::move(key), std::move(merged));
    } else {
      it->second = std::move(merged);
    }
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  for (const auto& [key, value] : members) {
    w.Key(key);
    w.Raw(value);
  }
  w.EndObject();
  if (!w.ok()) return w.error();
  return out;
}

SettingsGroups::SettingsGroups() {
  for (const auto& [key, value] : kInitialGroups) {
    group& g = groups_[std::string(key)];
    g.value = std::string(value);
    g.etag = etagFor(key, g.version);
  }
}

std::string SettingsGroups::etagFor(std::string_view key, int64_t version) {
  return fmt::format("\"{}-{}\"", key, version);
}

SettingsGroups::group* SettingsGroups::findLocked(std::string_view key) {
  auto it = groups_.find(key);
  return it == groups_.end() ? nullptr : &it->second;
}

const SettingsGroups::group* SettingsGroups::findLocked(std::string_view key) const {
  auto it = groups_.find(key);
  return it == groups_.end() ? nullptr : &it->second;
}

Error SettingsGroups::Set(std::string_view key, std::string_view value) {
  auto doc = json::Parse(value);
  if (!doc.ok()) return doc.error();
  if (!doc->Root().IsObject()) return Errorf("settings group {}: the value must be an object", key);
  std::scoped_lock lock(mu_);
  group* g = findLocked(key);
  if (!g) return Errorf("no settings group {}", key);
  g->value = std::string(value);
  g->etag = etagFor(key, ++g->version);
  return {};
}

Error SettingsGroups::SetETag(std::string_view key, std::string etag) {
  std::scoped_lock lock(mu_);
  group* g = findLocked(key);
  if (!g) return Errorf("no settings group {}", key);
  g->etag = std::move(etag);
  return {};
}

std::string SettingsGroups::Value(std::string_view key) const {
  std::scoped_lock lock(mu_);
  const group* g = findLocked(key);
  return g ? g->value : std::string();
}

std::string SettingsGroups::ETag(std::string_view key) const {
  std::scoped_lock lock(mu_);
  const group* g = findLocked(key);
  return g ? g->etag : std::string();
}

int64_t SettingsGroups::Writes(std::string_view key) const {
  std::scoped_lock lock(mu_);
  const group* g = findLocked(key);
  return g ? g->writes : 0;
}

ServerResponse SettingsGroups::Read() const {
  std::string out;
  json::Writer w(out);
  std::scoped_lock lock(mu_);
  w.BeginObject();
  for (const auto& [key, g] : groups_) {
    w.Key(key);
    w.Raw(g.value);
  }
  w.Key("group_resources");
  w.BeginObject();
  for (const auto& [key, g] : groups_) {
    w.Key(key);
    w.BeginObject();
    w.Key("etag");
    w.String(g.etag);
    w.Key("url");
    w.String("/settings/" + key);
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse SettingsGroups::Patch(const ServerRequest& request) {
  const std::string key(request.Param("group"));
  if (!EqualFoldASCII(mediaType(request.Header("Content-Type")), "application/merge-patch+json")) {
    return ServerResponse::Problem(415, "unsupported_media_type",
                                   "a settings change is an application/merge-patch+json body");
  }
  auto patch = json::Parse(request.body);
  if (!patch.ok() || !patch->Root().IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "the merge patch must be an object");
  }
  const std::string_view ifMatch = request.Header("If-Match");
  std::scoped_lock lock(mu_);
  group* g = findLocked(key);
  if (!g) return ServerResponse::Problem(404, "not_found", "no such settings group");
  if (ifMatch.empty()) {
    return ServerResponse::Problem(428, "precondition_required",
                                   "a settings change needs the group's ETag in If-Match");
  }
  if (ifMatch != g->etag) {
    return ServerResponse::Problem(412, "precondition_failed",
                                   "the settings group changed since it was read");
  }
  auto merged = MergePatch(g->value, request.body);
  if (!merged.ok())
    return ServerResponse::Problem(400, "invalid_request", merged.error().Message());
  if (key == "providers") merged = KeepNullableProviderMembers(*merged);  // provider_profiles.hpp
  g->value = std::move(merged).value();
  g->etag = etagFor(key, ++g->version);
  ++g->writes;

  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("application");
  w.BeginObject();
  w.Key("active_service_revision");
  w.Null();
  w.Key("composition_changed");
  w.Bool(false);
  w.Key("desired_revision");
  w.String(fmt::format("{}-{}", key, g->version));
  w.Key("validation");
  w.String("valid");
  w.Key("warnings");
  w.BeginArray();
  w.EndArray();
  w.EndObject();
  w.Key("group");
  w.String(key);
  w.Key("resource");
  w.BeginObject();
  w.Key("etag");
  w.String(g->etag);
  w.Key("url");
  w.String("/settings/" + key);
  w.Key("value");
  w.Raw(g->value);
  w.EndObject();
  w.EndObject();
  auto reply = ServerResponse::Json(200, std::move(out));
  reply.SetHeader("ETag", g->etag);
  return reply;
}

// --- the daemon's routes ---

std::vector<FamilyRoute> SettingsGroups::Routes() {
  return {
      {"GET", "/settings", [this](ServerRequest&, const FaultPlan&) { return Read(); }, 0},
      {"PATCH", "/settings/{group}",
       [this](ServerRequest& r, const FaultPlan&) { return Patch(r); }, 1 << 20},
  };
}

}  // namespace veltra::testdaemon
