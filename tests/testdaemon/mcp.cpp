/*
 * Applies patches to the mcp settings group and splits each in two: secret values go into a store
 * guarded by mu_, and the rest is merged into the group's JSON text. Apply works on copies of both
 * and returns the new text, and it replaces the store only once every step has succeeded. Each
 * definition it writes gets its "secret_presence" computed from the store, so the text names
 * secrets without their values. Find, Seed and LastValidateConnection reach the same state under
 * the same lock.
 */
#include "testdaemon/mcp.hpp"

#include <utility>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/settings.hpp"

namespace veltra::testdaemon {

namespace {

// What a new server is before its first patch: every member the definition
// record requires.
constexpr std::string_view kDefaultDefinition =
    R"({"arguments":[],"auth":{"account":null,"client":null,"expires_at":null,"reason":null,)"
    R"("scope":null,"state":"none","step_up":null},"bearer_token_env_var":null,)"
    R"("call_timeout_ms":0,"channel":false,"command":null,"cwd":null,"disabled_tools":[],)"
    R"("enabled":true,"enabled_tools":null,"environment":{},"headers":{},"oauth":false,)"
    R"("secret_presence":{"bearer_token":false,"environment":[],"headers":[]},"socket":null,)"
    R"("startup_timeout_ms":0,"transport":"stdio","url":null})";

// Replaces the whole "auth" member, so the account, scope and expiry of the earlier sign-in go
// with it.
constexpr std::string_view kSignedOutAuth =
    R"({"account":null,"client":null,"expires_at":null,"reason":null,"scope":null,)"
    R"("state":"signed_out","step_up":null})";

std::string keyOf(const json::Member& m) {
  std::string key;
  m.key.AppendString(key);
  return key;
}

// A name-to-text map of a secrets patch: a string sets, null removes.
Error applyValues(json::Value patch, std::map<std::string, std::string>& into) {
  // Entries are applied as they are met, so a value that is not a string fails after earlier ones
  // have already changed the map. The caller must therefore pass a map it can throw away.
  if (!patch.IsObject()) return New("secret values must be an object");
  for (const json::Member m : patch.Members()) {
    if (m.value.IsNull()) {
      into.erase(keyOf(m));
      continue;
    }
    VELTRA_ASSIGN_OR_RETURN(std::string v, m.value.GetString());
    into[keyOf(m)] = std::move(v);
  }
  return {};
}

// The store entry of a server that the group shows but no patch wrote: its
// secret names with unknown values.
MCPServers::Secrets fromPresence(json::Value definition) {
  MCPServers::Secrets s;
  auto presence = definition.Find("secret_presence");
  if (!presence || !presence->IsObject()) return s;
  // An engaged optional is what presenceOf tests, so the token still shows as present after a
  // patch that leaves it alone.
  if (auto b = presence->Find("bearer_token"); b && b->AsBool()) s.bearer_token = "";
  for (auto [name, into] : {std::pair{"headers", &s.headers}, {"environment", &s.environment}}) {
    if (auto list = presence->Find(name)) {
      for (const json::Value n : list->Elements()) {
        if (auto text = n.GetString(); text.ok()) (*into)[*text] = "";
      }
    }
  }
  return s;
}

// Writes names only, never values. Both lists come out sorted because the maps are ordered:
// headers stored as "X-B" then "X-A" are shown as ["X-A","X-B"].
std::string presenceOf(const MCPServers::Secrets& s) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("bearer_token");
  w.Bool(s.bearer_token.has_value());
  for (auto [name, values] : {std::pair{"environment", &s.environment}, {"headers", &s.headers}}) {
    w.Key(name);
    w.BeginArray();
    for (const auto& [k, v] : *values) w.String(k);
    w.EndArray();
  }
  w.EndObject();
  return out;
}

}  // namespace

Result<std::string> MCPServers::Apply(std::string_view value, std::string_view patch) {
  VELTRA_ASSIGN_OR_RETURN(json::Document p, json::Parse(patch));
  VELTRA_ASSIGN_OR_RETURN(json::Document current, json::Parse(value));
  if (!p.Root().IsObject() || !current.Root().IsObject()) return New("expected an object");
  std::optional<json::Value> defs = p.Root().Find("definitions");
  // Checked before anything is merged: one unknown member refuses the whole patch.
  for (const json::Member m : p.Root().Members()) {
    const std::string key = keyOf(m);
    if (key != "definitions" && key != "validate_connection") {
      return New("the mcp group has only definitions");
    }
  }
  const std::optional<json::Value> existing = current.Root().Find("definitions");

  // The group's definitions in order, then the new ones; removed ones dropped.
  std::vector<std::pair<std::string, std::string>> out;
  if (existing && existing->IsObject()) {
    for (const json::Member m : existing->Members()) {
      // Kept as raw text, so a definition the patch does not name passes through without being
      // rebuilt.
      out.emplace_back(keyOf(m), std::string(m.value.Raw()));
    }
  }
  std::optional<bool> validate;
  if (auto v = p.Root().Find("validate_connection")) {
    VELTRA_ASSIGN_OR_RETURN(validate, v->GetBool());
  }
  // Changed on a copy: a patch that fails changes nothing.
  std::scoped_lock lock(mu_);
  // The lock is held from this copy to the assignment at the end, so two patches running at once
  // cannot lose each other's secrets.
  std::map<std::string, Secrets, std::less<>> secrets = secrets_;
  if (defs && defs->IsObject()) {
    for (const json::Member m : defs->Members()) {
      const std::string name = keyOf(m);
      // A linear search keeps the group's order. The iterator stays valid to the end of this
      // round, since out is not changed before the definition is written back.
      auto it = out.begin();
      while (it != out.end() && it->first != name) ++it;
      if (m.value.IsNull()) {
        // Removing a name that is not there is no error; the secrets go too, so a server added
        // later under this name starts without them.
        if (it != out.end()) out.erase(it);
        secrets.erase(name);
        continue;
      }
      if (!m.value.IsObject()) return New("a definition must be an object or null");
      const std::string before = it == out.end() ? std::string(kDefaultDefinition) : it->second;
      VELTRA_ASSIGN_OR_RETURN(json::Document old, json::Parse(before));

      auto stored = secrets.find(name);
      // Only for a name the store lacks. Without this, patching one header of a server known only
      // from the group would drop its other names from "secret_presence".
      if (stored == secrets.end()) {
        stored = secrets.emplace(name, fromPresence(old.Root())).first;
      }
      Secrets& s = stored->second;
      bool signedOut = false;
      std::vector<std::pair<std::string, std::string>> rest;
      for (const json::Member d : m.value.Members()) {
        const std::string k = keyOf(d);
        if (k != "secrets") {
          // "secrets" never enters rest, which is what keeps the values out of the merged text.
          // Nulls are carried over raw because the merge reads them as removals.
          rest.emplace_back(k, std::string(d.value.Raw()));
          continue;
        }
        if (!d.value.IsObject()) return New("secrets must be an object");
        for (const json::Member sm : d.value.Members()) {
          const std::string sk = keyOf(sm);
          if (sk == "bearer_token") {
            if (sm.value.IsNull()) {
              s.bearer_token.reset();
            } else {
              VELTRA_ASSIGN_OR_RETURN(s.bearer_token, sm.value.GetString());
            }
          } else if (sk == "headers") {
            VELTRA_RETURN_IF_ERROR(applyValues(sm.value, s.headers));
          } else if (sk == "environment") {
            VELTRA_RETURN_IF_ERROR(applyValues(sm.value, s.environment));
          } else if (sk == "oauth") {
            // Any value but null counts as signed in; its content is not looked at. Null also
            // makes the definition show the signed-out "auth" below.
            s.oauth = !sm.value.IsNull();
            signedOut = sm.value.IsNull();
          }
        }
      }
      // The definition without its secrets, merged; a member the merge
      // removed (set to null) stands as null again.
      std::string restText;
      {
        json::Writer w(restText);
        w.BeginObject();
        for (const auto& [k, raw] : rest) {
          w.Key(k);
          w.Raw(raw);
        }
        w.EndObject();
        if (!w.ok()) return w.error();
      }
      VELTRA_ASSIGN_OR_RETURN(std::string merged, MergePatch(before, restText));
      VELTRA_ASSIGN_OR_RETURN(std::string complete, FillMissing(merged, kDefaultDefinition));
      // Set after the merge, so a "secret_presence" sent in the patch is overridden. The same
      // holds for "auth": the earlier one is put back unless this patch signed the server out.
      std::vector<std::pair<std::string, std::string>> shown = {{"secret_presence", presenceOf(s)}};
      if (signedOut) {
        shown.emplace_back("auth", std::string(kSignedOutAuth));
      } else if (auto auth = old.Root().Find("auth")) {
        shown.emplace_back("auth", std::string(auth->Raw()));
      }
      VELTRA_ASSIGN_OR_RETURN(std::string definition, SetMembers(complete, shown));
      if (it == out.end()) {
        // A new server goes to the end. If the patch names it again, the search above finds this
        // entry and merges into it.
        out.emplace_back(name, std::move(definition));
      } else {
        it->second = std::move(definition);
      }
    }
  }

  std::string definitions;
  json::Writer w(definitions);
  w.BeginObject();
  for (const auto& [name, raw] : out) {
    w.Key(name);
    w.Raw(raw);
  }
  w.EndObject();
  if (!w.ok()) return w.error();
  VELTRA_ASSIGN_OR_RETURN(std::string result, SetMembers(value, {{"definitions", definitions}}));
  // Reached only when nothing can fail any more, so the store and the returned text change
  // together. A patch without "validate_connection" clears the value left by the one before.
  secrets_ = std::move(secrets);
  validate_connection_ = validate;
  return result;
}

std::optional<MCPServers::Secrets> MCPServers::Find(std::string_view name) const {
  std::scoped_lock lock(mu_);
  auto it = secrets_.find(name);
  if (it == secrets_.end()) return std::nullopt;
  // Returns a copy, so the caller can read it after the lock is released and later patches do not
  // show in it.
  return it->second;
}

std::optional<bool> MCPServers::LastValidateConnection() const {
  std::scoped_lock lock(mu_);
  return validate_connection_;
}

void MCPServers::Seed(std::string name, Secrets secrets) {
  std::scoped_lock lock(mu_);
  // Replaces the server's whole entry and leaves the group's text alone; the names appear there
  // once a patch next writes that definition.
  secrets_.insert_or_assign(std::move(name), std::move(secrets));
}

}  // namespace veltra::testdaemon
