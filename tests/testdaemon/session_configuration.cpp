// One session's configuration: read with its validator, and changed by a
// merge-patch under If-Match.
#include "testdaemon/detail/session_records.hpp"

#include <string>

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;
using namespace detail;

// The body and the ETag are made under one lock, so the tag belongs to exactly the state that was
// sent. patchConfiguration compares If-Match with the same tag.
ServerResponse Sessions::getConfiguration(ServerRequest& request) {
  std::scoped_lock lock(mu_);
  const Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  std::string out;
  json::Writer w(out);
  writeConfiguration(w, *s);
  ServerResponse reply = ServerResponse::Json(200, std::move(out));
  reply.SetHeader("ETag", configurationETag(*s));
  return reply;
}

namespace {

// A nullable text member of a patch: the text, or none for null.
Result<std::optional<std::string>> nullableText(json::Value v, std::string_view key) {
  if (v.IsNull()) return std::optional<std::string>();
  if (!v.IsString()) return Errorf("{} must be a text or null", key);
  return std::optional<std::string>(*v.GetString());
}

// Applies one member of a configuration merge-patch to s.
Error applyConfigurationMember(Sessions::Session& s, std::string_view key, json::Value v) {
  if (key == "name") {
    VELTRA_ASSIGN_OR_RETURN(auto name, nullableText(v, key));
    // The name is a plain string, so null clears it to the empty text.
    s.name = name.value_or("");
  } else if (key == "model" || key == "provider_profile" || key == "catalog_revision") {
    // Null is refused here, unlike for name or effort.
    if (!v.IsString()) return Errorf("{} must be a text", key);
    if (key == "model") s.model = *v.GetString();
    if (key == "provider_profile") s.provider = *v.GetString();
  } else if (key == "effort") {
    // Null leaves the field without a value; a value of another kind returns the error before the
    // field is assigned.
    VELTRA_ASSIGN_OR_RETURN(s.effort, nullableText(v, key));
  } else if (key == "assistant_name") {
    VELTRA_ASSIGN_OR_RETURN(s.assistant_name, nullableText(v, key));
  } else if (key == "cyber_access") {
    VELTRA_ASSIGN_OR_RETURN(s.cyber_access, nullableText(v, key));
  } else if (key == "context_window") {
    if (v.IsNull()) {
      // Zero, negative numbers and values that are not integers fall through to the error.
      s.context_window.reset();
    } else if (auto n = v.GetInt64(); n.ok() && *n > 0) {
      s.context_window = *n;
    } else {
      return New("context_window must be a positive integer or null");
    }
  } else if (key == "fast") {
    if (!v.IsBool()) return New("fast must be a boolean");
    s.fast = v.AsBool();
  } else if (key == "prompts") {
    if (v.IsNull()) {
      s.prompts.reset();
    } else if (v.IsObject()) {
      s.prompts = promptMetadata(v);
    } else {
      return New("prompts must be an object or null");
    }
  } else if (key == "preferences") {
    if (!v.IsObject()) return New("preferences must be an object");
    // Preferences that the patch does not name keep their values. An archived or pinned that is
    // not a boolean fails this test and is refused below.
    for (const json::Member& m : v.Members()) {
      std::string name = *m.key.GetString();
      if ((name == "archived" || name == "pinned") && m.value.IsBool()) {
        (name == "archived" ? s.archived : s.pinned) = m.value.AsBool();
        // The order follows the flag: pinning sets it to 0 and unpinning removes it, while
        // archived leaves it alone.
        if (name == "pinned") s.pin_order = s.pinned ? std::optional<int64_t>(0) : std::nullopt;
      } else if (name != "pin_before") {
        return Errorf("unknown or invalid preference {}", name);
      }
    }
  } else if (key == "selection") {
    if (!v.IsObject()) return New("selection must be an object");
    for (const json::Member& m : v.Members()) {
      std::string kind = *m.key.GetString();
      if (kind != "extensions" && kind != "instructions" && kind != "mcp" && kind != "skills") {
        return Errorf("unknown selection kind {}", kind);
      }
      // The entry for a kind is created empty when the session has none yet.
      auto& choices = s.selection[kind];
      // Null for a whole kind drops its choices; an object changes only the choices it names.
      if (m.value.IsNull()) {
        choices.clear();
        continue;
      }
      if (!m.value.IsObject()) return Errorf("selection {} must be an object or null", kind);
      for (const json::Member& c : m.value.Members()) {
        if (c.value.IsNull()) {
          // A null choice stays in the map as an entry without a value; it is not erased.
          choices[*c.key.GetString()] = std::nullopt;
        } else if (c.value.IsBool()) {
          choices[*c.key.GetString()] = c.value.AsBool();
        } else {
          return Errorf("selection {} choices are booleans or null", kind);
        }
      }
    }
  } else {
    return Errorf("unknown configuration member {}", key);
  }
  return {};
}

}  // namespace

ServerResponse Sessions::patchConfiguration(ServerRequest& request) {
  const std::string id(request.Param("session_id"));
  std::scoped_lock lock(mu_);
  // Runs before the first check, so requests that are refused below reach it too.
  logPreconditionLocked(request);
  Session* s = findLocked(id);
  if (!s) return noSession();
  const std::string* match = http::FindHeader(request.headers, "If-Match");
  if (!match) {
    return ServerResponse::Problem(428, "precondition_required",
                                   "a configuration change must carry If-Match");
  }
  // The tag is compared under the lock that also covers the change, so no other change made under
  // mu_ can come between the two. Of two patches sent with the same tag, the second is refused
  // once the first has changed the tag.
  if (*match != configurationETag(*s)) {
    return ServerResponse::Problem(412, "configuration_changed",
                                   "the configuration changed since it was read");
  }
  if (request.Header("Content-Type") != "application/merge-patch+json") {
    return ServerResponse::Problem(415, "unsupported_media_type",
                                   "a configuration change is a merge-patch");
  }
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) return invalid("the body must be a JSON object");
  // The patch is applied to a copy, because a member may fail after others were applied. With
  // {"fast": true, "other": 1} the copy gets fast, then the unknown member is refused and the
  // session stays as it was.
  Session changed = *s;
  for (const json::Member& m : doc->Root().Members()) {
    if (Error err = applyConfigurationMember(changed, *m.key.GetString(), m.value)) {
      return invalid(err.Message());
    }
  }
  // Both counters rise once for each accepted patch, however many members it has, and even for an
  // empty object.
  ++changed.config_revision;
  ++changed.revision;
  // Must be worked out before the move below replaces the old name.
  const bool renamed = changed.name != s->name;
  *s = std::move(changed);
  // Called after the change is stored and with mu_ still held, and only when the name differs;
  // other changes are not announced here.
  if (renamed && on_change_) on_change_({id}, false);

  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("application");
  w.BeginObject();
  w.Key("desired_revision");
  // Desired and loaded revisions are the same value and needs_reload is false: a change counts as
  // in effect at once.
  w.String(configurationRevision(*s));
  w.Key("loaded_revision");
  w.String(configurationRevision(*s));
  w.Key("needs_reload");
  w.Bool(false);
  w.EndObject();
  w.Key("resource");
  writeConfigurationResource(w, *s);
  w.EndObject();
  ServerResponse reply = ServerResponse::Json(200, std::move(out));
  // This is the tag of the changed configuration, so the client can send its next patch without
  // reading again.
  reply.SetHeader("ETag", configurationETag(*s));
  return reply;
}

}  // namespace veltra::testdaemon
