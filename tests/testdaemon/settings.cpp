/*
 * Keeps a fixed set of settings groups in memory as JSON text and serves them for reading and for
 * conditional merge patches. The constructor fills the groups from a table and nothing here adds
 * one later, so an unknown name is an error or a 404. A patch is checked against the group's ETag,
 * merged by the rule of its group, stored under a new version and answered with the new value and
 * tag. Tests change groups directly through the setters, which share one mutex with the routes.
 * The JSON helpers work on text alone and hold no state.
 */
#include "testdaemon/settings.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"
#include "testdaemon/extension_settings.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/test_daemon.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<SettingsGroups> kSettingsRegistered("settings");
}  // namespace

namespace {

// Each group's value before anything is written: the smallest object its
// wire record accepts, but for the providers group, which names one
// configured profile as a daemon that has been set up does.
constexpr std::pair<std::string_view, std::string_view> kInitialGroups[] = {
    {"capabilities", R"({"preferences":{}})"},
    {"extension_settings", R"({"sections":[]})"},
    {"extensions", R"({"defaults":{}})"},
    {"mcp", R"({"definitions":{}})"},
    {"models", R"({"cache_ttl_priors":[],"raised_caps":{}})"},
    // One configured stand-in provider, so that a client opens without
    // asking for a sign-in; a test of the first run removes it.
    {"providers",
     R"({"default_profile":"work","profiles":{"work":{"account_id":null,"account_ids":null,)"
     R"("effort":"high","endpoint":null,"extension":"openai","has_key":true,"image_edge":null,)"
     R"("location":null,"model":"m1","project":null,"protocol":"responses",)"
     R"("rotation":"none"}}})"},
    {"ui", R"({"dismissed_notices":[],"thinking":true,"tools":true})"},
};

// A profile's members before any patch: every member its wire record
// requires.
constexpr std::string_view kDefaultProfile =
    R"({"account_id":null,"account_ids":null,"effort":null,"endpoint":null,"extension":"openai",)"
    R"("has_key":false,"image_edge":null,"location":null,"model":"","project":null,)"
    R"("protocol":"responses","rotation":"none"})";

// The providers group after a merge, as the daemon keeps it: renames applied
// (the default follows its profile), every profile complete, and a key sent
// with a profile kept apart: the group shows only that the profile has one.
Result<std::string> normalizeProviders(std::string_view merged) {
  VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(merged));
  // Kept as raw JSON text, quotes included, so that it can hold null as well as a name and be put
  // into the result unchanged.
  std::string defaultProfile = "null";
  if (auto d = doc.Root().Find("default_profile")) defaultProfile = std::string(d->Raw());
  std::vector<std::pair<std::string, std::string>> profiles;
  if (auto p = doc.Root().Find("profiles"); p && p->IsObject()) {
    for (const json::Member m : p->Members()) {
      std::string name;
      m.key.AppendString(name);
      profiles.emplace_back(std::move(name), std::string(m.value.Raw()));
    }
  }
  // "renames" comes from the patch, which the merge has just copied into the group. The result is
  // built from the default and the profiles alone, so the renames are dropped there and do not run
  // again with the next patch.
  if (auto r = doc.Root().Find("renames"); r && r->IsObject()) {
    for (const json::Member m : r->Members()) {
      std::string from, to;
      m.key.AppendString(from);
      VELTRA_ASSIGN_OR_RETURN(to, m.value.GetString());
      // Renames apply in the order sent, each to the result of the one before: a to b and then b
      // to c leaves a profile a named c. The default is carried along in the same way.
      for (auto& [name, profile] : profiles) {
        if (name == from) name = to;
      }
      std::string quoted;
      json::AppendQuotedString(quoted, from);
      // Both sides are JSON text, so the old name is quoted before it is compared. A default of
      // null equals no quoted name and stays null.
      if (defaultProfile == quoted) {
        defaultProfile.clear();
        json::AppendQuotedString(defaultProfile, to);
      }
    }
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  for (const auto& [name, profile] : profiles) {
    // The members a merge removed (written as null) stand as null again.
    VELTRA_ASSIGN_OR_RETURN(std::string complete, FillMissing(profile, kDefaultProfile));
    VELTRA_ASSIGN_OR_RETURN(json::Document pd, json::Parse(complete));
    std::vector<std::pair<std::string, std::string>> members;
    // Collects whether the profile has a key, from either member and in either order. For
    // {"has_key":false,"api_key":"k"} the first leaves it "false" and the second makes it "true";
    // in the reverse order, has_key is no longer looked at once it is "true". The key's text is
    // not added to members, so it does not reach the stored group.
    std::string hasKey = "false";
    for (const json::Member m : pd.Root().Members()) {
      std::string key;
      m.key.AppendString(key);
      if (key == "api_key") {
        hasKey = m.value.IsString() ? "true" : "false";
        continue;
      }
      if (key == "has_key" && hasKey == "false") hasKey = std::string(m.value.Raw());
      members.emplace_back(std::move(key), std::string(m.value.Raw()));
    }
    // A second pass, because api_key may come after has_key has been copied. FillMissing has made
    // sure that there is a has_key to overwrite.
    for (auto& [key, raw] : members) {
      if (key == "has_key") raw = hasKey;
    }
    w.Key(name);
    w.BeginObject();
    for (const auto& [key, raw] : members) {
      w.Key(key);
      w.Raw(raw);
    }
    w.EndObject();
  }
  w.EndObject();
  // Errors of the writer are looked at once, after the last call, instead of after each one.
  if (!w.ok()) return w.error();
  return "{\"default_profile\":" + defaultProfile + ",\"profiles\":" + out + "}";
}

// A capabilities patch as the daemon applies it: its choices (made against
// a catalog revision of a session) become the global preferences, a null
// choice removing one.
Result<std::string> applyCapabilityChoices(std::string_view value, std::string_view patch) {
  VELTRA_ASSIGN_OR_RETURN(json::Document p, json::Parse(patch));
  // The catalog members only have to be present: their values are not compared with anything.
  for (const char* required : {"catalog_revision", "catalog_session_id", "choices"}) {
    if (!p.Root().Find(required)) return Errorf("a capability change needs {}", required);
  }
  const json::Value choices = *p.Root().Find("choices");
  // Null choices leave the group as it is. Passed on to the merge, they would read as
  // {"preferences":null} and remove all the preferences.
  if (choices.IsNull()) return std::string(value);
  // Wrapping the choices lets the ordinary merge do the work: preferences {"a":1} with choices
  // {"a":null,"b":2} become {"b":2}.
  return MergePatch(value, "{\"preferences\":" + std::string(choices.Raw()) + "}");
}

std::string_view mediaType(std::string_view contentType) {
  // Cuts off parameters, so "application/merge-patch+json; charset=utf-8" still matches. Without a
  // semicolon, find gives npos and substr keeps the whole text.
  return TrimSpace(contentType.substr(0, contentType.find(';')));
}

}  // namespace

// A JSON merge patch on text, applied recursively. Target {"a":1,"b":{"c":2}} with patch
// {"a":null,"b":{"d":3}} gives {"b":{"c":2,"d":3}}. A patch that is not an object, such as an
// array or a number, replaces the target whole, which also ends the recursion.
Result<std::string> MergePatch(std::string_view target, std::string_view patch) {
  VELTRA_ASSIGN_OR_RETURN(json::Document p, json::Parse(patch));
  if (!p.Root().IsObject()) return std::string(p.Root().Raw());

  // The target's members in order, then the ones the patch adds; removed ones
  // are dropped.
  std::vector<std::pair<std::string, std::string>> members;
  // A target that does not parse or is not an object counts as an empty object and is no error.
  // The recursion below relies on this when it passes an empty target for a new member.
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
    // Null removes the member; for one that is not there, it does nothing.
    if (m.value.IsNull()) {
      if (it != members.end()) members.erase(it);
      continue;
    }
    // New members go through the merge as well instead of being copied, so that nulls inside them
    // are dropped: adding {"x":{"y":null}} stores "x" as {}.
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

// Adds the top-level members of defaults that the object lacks, after its own. It does not look
// inside nested objects, and a member present as null counts as present and stays null.
Result<std::string> FillMissing(std::string_view object, std::string_view defaults) {
  VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(object));
  VELTRA_ASSIGN_OR_RETURN(json::Document d, json::Parse(defaults));
  if (!doc.Root().IsObject() || !d.Root().IsObject()) return New("expected an object");
  std::vector<std::pair<std::string, std::string>> missing;
  for (const json::Member m : d.Root().Members()) {
    std::string key;
    m.key.AppendString(key);
    if (!doc.Root().Find(key)) missing.emplace_back(std::move(key), std::string(m.value.Raw()));
  }
  return SetMembers(object, missing);
}

// Writes the object again with the given members, whose values must be JSON text already.
// {"a":1,"b":2} with b as 5 and c as 6 gives {"a":1,"b":5,"c":6}: existing members keep their
// place and new ones follow at the end.
Result<std::string> SetMembers(std::string_view object,
                               const std::vector<std::pair<std::string, std::string>>& members) {
  VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(object));
  if (!doc.Root().IsObject()) return New("expected an object");
  // Marks the members that replaced an existing one, so that the last loop does not write them a
  // second time.
  std::vector<bool> written(members.size(), false);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  for (const json::Member m : doc.Root().Members()) {
    std::string key;
    m.key.AppendString(key);
    w.Key(key);
    size_t i = 0;
    while (i < members.size() && members[i].first != key) ++i;
    if (i < members.size()) {
      written[i] = true;
      w.Raw(members[i].second);
    } else {
      w.Raw(m.value.Raw());
    }
  }
  for (size_t i = 0; i < members.size(); ++i) {
    if (written[i]) continue;
    w.Key(members[i].first);
    w.Raw(members[i].second);
  }
  w.EndObject();
  if (!w.ok()) return w.error();
  return out;
}

SettingsGroups::SettingsGroups() {
  for (const auto& [key, value] : kInitialGroups) {
    // The subscript creates the group. The other methods look groups up with findLocked, which
    // does not add any.
    group& g = groups_[std::string(key)];
    g.value = std::string(value);
    g.etag = etagFor(key, g.version);
  }
}

// The quotes are part of the tag, as HTTP requires: group ui at version 3 gives "ui-3" with its
// quotes, and If-Match must carry them too.
std::string SettingsGroups::etagFor(std::string_view key, int64_t version) {
  return fmt::format("\"{}-{}\"", key, version);
}

// The caller holds mu_ for as long as it uses the pointer.
SettingsGroups::group* SettingsGroups::findLocked(std::string_view key) {
  auto it = groups_.find(key);
  return it == groups_.end() ? nullptr : &it->second;
}

const SettingsGroups::group* SettingsGroups::findLocked(std::string_view key) const {
  auto it = groups_.find(key);
  return it == groups_.end() ? nullptr : &it->second;
}

// Replaces the whole value, with no merge and none of the rules for single groups. The version
// rises, so a client that still holds the previous tag gets a 412 on its next patch. Writes does
// not count it.
Error SettingsGroups::Set(std::string_view key, std::string_view value) {
  auto doc = json::Parse(value);
  if (!doc.ok()) return doc.error();
  if (!doc->Root().IsObject()) return Errorf("settings group {}: the value must be an object", key);
  std::scoped_lock lock(mu_);
  group* g = findLocked(key);
  if (!g) return Errorf("no settings group {}", key);
  g->value = std::string(value);
  // The version is raised before the tag is made from it, so the two agree.
  g->etag = etagFor(key, ++g->version);
  return {};
}

Error SettingsGroups::SetETag(std::string_view key, std::string etag) {
  std::scoped_lock lock(mu_);
  group* g = findLocked(key);
  if (!g) return Errorf("no settings group {}", key);
  // Only the tag changes, not the value or the version. It lasts until the next Set or successful
  // patch makes a new one from the version.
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
  // Counts successful patches only; refused ones and Set leave it alone.
  return g ? g->writes : 0;
}

Error SettingsGroups::SetApplication(std::string_view key, bool composition_changed,
                                     std::vector<std::string> warnings) {
  std::scoped_lock lock(mu_);
  group* g = findLocked(key);
  if (!g) return Errorf("no settings group {}", key);
  // Kept with the group and reported in the reply to each later patch, until it is set again.
  g->composition_changed = composition_changed;
  g->warnings = std::move(warnings);
  return {};
}

ServerResponse SettingsGroups::ReadGroup(std::string_view key) const {
  std::scoped_lock lock(mu_);
  const group* g = findLocked(key);
  if (!g) return ServerResponse::Problem(404, "not_found", "no such settings group");
  auto reply = ServerResponse::Json(200, g->value);
  // A group whose tag was set to an empty string is served without the header.
  if (!g->etag.empty()) reply.SetHeader("ETag", g->etag);
  return reply;
}

ServerResponse SettingsGroups::Read() const {
  std::string out;
  json::Writer w(out);
  // Held over both loops, so each value and the tag listed for it belong to the same version.
  std::scoped_lock lock(mu_);
  w.BeginObject();
  for (const auto& [key, g] : groups_) {
    w.Key(key);
    w.Raw(g.value);
  }
  // The tags stand beside the values, not in them: "ui" holds the group itself, and
  // "group_resources" has under "ui" its tag and the path "/settings/ui".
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

// The checks run from the request to the state: media type 415, body 400, group 404, missing
// If-Match 428, stale If-Match 412. Only then is the patch merged, and a merge that fails is a 400
// again.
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
  // An empty If-Match counts as a missing one.
  if (ifMatch.empty()) {
    return ServerResponse::Problem(428, "precondition_required",
                                   "a settings change needs the group's ETag in If-Match");
  }
  // Compared as a whole string, under the same lock as the change. Of two patches sent with the
  // same tag, the first stores a new tag and the second gets the 412.
  if (ifMatch != g->etag) {
    return ServerResponse::Problem(412, "precondition_failed",
                                   "the settings group changed since it was read");
  }
  // Three groups have a rule of their own for what a patch means; the others take it as a plain
  // merge patch. The rules get the body as text and parse it again themselves.
  Result<std::string> merged =
      key == "mcp"                  ? mcp_.Apply(g->value, request.body)
      : key == "extension_settings" ? ApplyDeclaredValues(g->value, request.body)
      : key == "capabilities"       ? applyCapabilityChoices(g->value, request.body)
                                    : MergePatch(g->value, request.body);
  // Runs after the merge, which needs the profiles under their old names and may have removed
  // members that each profile must have.
  if (merged.ok() && key == "providers") merged = normalizeProviders(*merged);
  if (!merged.ok())
    return ServerResponse::Problem(400, "invalid_request", merged.error().Message());
  // Nothing is stored before this point, so a refused patch leaves the value, the tag and the
  // count as they were.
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
  w.Bool(g->composition_changed);
  w.Key("desired_revision");
  // The same text as the tag without its quotes, such as ui-3.
  w.String(fmt::format("{}-{}", key, g->version));
  w.Key("validation");
  w.String("valid");
  w.Key("warnings");
  w.BeginArray();
  for (size_t i = 0; i < g->warnings.size(); ++i) {
    w.BeginObject();
    w.Key("code");
    // Codes count from 1, in the order the warnings were given to SetApplication.
    w.String(fmt::format("warning_{}", i + 1));
    w.Key("detail");
    w.String(g->warnings[i]);
    w.EndObject();
  }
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
  // The value as stored, which can differ from a plain merge: a providers patch that sent a key
  // shows has_key true here and not the key.
  w.Raw(g->value);
  w.EndObject();
  w.EndObject();
  auto reply = ServerResponse::Json(200, std::move(out));
  // With the new tag, a client can send its next patch without reading the group again.
  reply.SetHeader("ETag", g->etag);
  return reply;
}

// --- the daemon's routes ---

std::vector<FamilyRoute> SettingsGroups::Routes() {
  // Only two groups have a GET route of their own, while PATCH takes any name and leaves it to
  // Patch to answer 404 for an unknown one. The handlers capture this, so the object must outlive
  // them.
  return {
      {"GET", "/settings", [this](ServerRequest&, const FaultPlan&) { return Read(); }, 0},
      {"GET", "/settings/ui", [this](ServerRequest&, const FaultPlan&) { return ReadGroup("ui"); },
       0},
      {"GET", "/settings/extension_settings",
       [this](ServerRequest&, const FaultPlan&) { return ReadGroup("extension_settings"); }, 0},
      {"PATCH", "/settings/{group}",
       [this](ServerRequest& r, const FaultPlan&) { return Patch(r); }, 1 << 20},
  };
}

}  // namespace veltra::testdaemon
