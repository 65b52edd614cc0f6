// What a version 2 editor gets differently: prompts answered at acceptance
// with the input's id, idempotency keys that make a resent prompt start no
// second turn, prompts held first in, first out while the session is busy,
// and the turn's progress told by state updates.
#include <algorithm>

#include "acp/detail/session.hpp"
#include "daemon/stream/acp.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/sys/crypto.hpp"
#include "platform/sys/files.hpp"
#include "platform/utf8.hpp"

namespace veltra::acp::detail {

namespace {

// Equals the 20 hex digits and two dashes that keySuffix writes, so a key's hash can be compared
// directly with the last 22 characters of an input id.
constexpr size_t kKeySuffixLength = 22;
constexpr size_t kInputIDLength = 36;
constexpr size_t kMaxKeyCharacters = 255;

// Answers a prompt whose cancel arrived while restoreInputKeys was still reading earlier input
// ids.
Error cancelledBeforeInsertion() {
  return newRPCError(-32800, "Prompt cancelled before insertion", "cancelled");
}

std::string messageIDResult(std::string_view id) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.SafeKey("messageId");
  w.String(id);
  w.EndObject();
  return out;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives characters rather
// than bytes: the two bytes C3 A9 of one accented letter count as 1.
size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

// Hashes the session id and the editor's key into the last 22 characters of a UUID. The same pair
// gives the same suffix each time, so a resent key can be recognised from the input id alone, with
// no stored copy of the key.
std::string keySuffix(std::string_view sessionID, std::string_view key) {
  std::string input(sessionID);
  // The zero byte separates the two parts; without it session "ab" with key "c" would hash like
  // session "a" with key "bc".
  input.push_back('\0');
  input.append(key);
  sys::Sha256Digest d = sys::Sha256(input);
  // These bytes land at offsets 14 and 19 of the full id, where a UUID holds its version and
  // variant. The masks force version 7 and the variant bits 10 and keep the remaining hash bits:
  // AB becomes 7B, and FF becomes BF.
  d[0] = static_cast<uint8_t>(0x70 | (d[0] & 0x0F));
  d[2] = static_cast<uint8_t>(0x80 | (d[2] & 0x3F));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Dashes before bytes 2 and 4 give groups of 4, 4 and 12 digits, the tail of the 8-4-4-4-12
  // layout.
  for (size_t i = 0; i < 10; ++i) {
    if (i == 2 || i == 4) out.push_back('-');
    out.push_back(kHex[d[i] >> 4]);
    out.push_back(kHex[d[i] & 0xF]);
  }
  return out;
}

// Checks the version 2 members of a setup request. True means the editor wants the history
// replayed from the start, false that replayFrom is absent or null. The directories are validated
// here but not handed back.
Result<bool> v2Setup(std::string_view params) {
  auto invalid = [](std::string message) {
    return newRPCError(-32602, std::move(message), "invalid_params");
  };
  auto doc = decodeParams(params);
  if (!doc.ok()) return invalid(doc.error().Message());
  json::Value root = doc->Root();
  auto replay = lenientMember(root, "replayFrom");
  auto dirs = lenientMember(root, "additionalDirectories");
  // The later dereference of "type" relies on this check having refused a replayFrom without a
  // string type.
  if (replay && !replay->IsNull() &&
      (!replay->IsObject() || !lenientMember(*replay, "type") ||
       !lenientMember(*replay, "type")->IsString())) {
    return invalid("json: replayFrom must be an object with a string type");
  }
  if (dirs && !dirs->IsNull()) {
    if (!dirs->IsArray()) return invalid("json: additionalDirectories must be a list of strings");
    // Kinds are checked over the whole list before paths, so ["rel", 5] is reported as a list that
    // is not all strings, not as a relative directory.
    for (json::Value d : dirs->Elements()) {
      if (!d.IsString()) return invalid("json: additionalDirectories must be a list of strings");
    }
    for (json::Value d : dirs->Elements()) {
      const std::string dir = d.GetString().value_or("");
      if (dir.empty() || dir[0] != '/') return invalid("Additional directories must be absolute");
    }
  }
  // Even an empty string is refused here; just an absent or null systemPrompt passes.
  if (auto system = lenientMember(root, "systemPrompt"); system && !system->IsNull()) {
    return invalid("System prompt overrides are unavailable");
  }
  // Comes after the other checks so that a request without a replay still has its directories and
  // system prompt validated.
  if (!replay || replay->IsNull()) return false;
  if (!lenientMember(*replay, "type")->StringEquals("start")) {
    return invalid("Unsupported replay cursor");
  }
  return true;
}

// Builds the update as JSON text. An empty stopReason leaves that member out, and failed adds a
// fixed error object whatever the actual cause was.
std::string stateUpdate(std::string_view stateName, std::string_view stopReason, bool failed) {
  std::string value;
  json::Writer w(value);
  w.BeginObject();
  w.SafeKey("sessionUpdate");
  w.String("state_update");
  w.SafeKey("state");
  w.String(stateName);
  if (!stopReason.empty()) {
    w.SafeKey("stopReason");
    w.String(stopReason);
  }
  if (failed) {
    // The error's own text stays with the daemon.
    w.SafeKey("error");
    w.BeginObject();
    w.SafeKey("code");
    w.Int(-32603);
    w.SafeKey("message");
    w.String("The turn failed");
    w.EndObject();
  }
  w.EndObject();
  return value;
}

void session::v2State(std::string_view stateName, std::string_view stopReason) {
  sendUpdate(stateUpdate(stateName, stopReason, false));
}

// Sorts a prompt into one of four outcomes: refused at once, answered from acceptedKeys, attached
// as a retry to an equal prompt still waiting, or turned into a new activity that starts or is
// held. A new activity gets no reply here; that comes from v2Accepted, finishPending or
// rejectHeld.
void session::v2Prompt(std::vector<std::string> blocks, const request& req) {
  if (state.obs == observation::configuring || state.obs == observation::buffering) {
    adapter_.respond(req.ID, {}, newRPCError(-32602, "Session setup is in progress", "busy"));
    return;
  }
  if (state.obs == observation::detached || state.obs == observation::uncertain) {
    adapter_.respond(req.ID, {},
                     newRPCError(-32603, "Resume the session before sending another prompt",
                                 "observation_uncertain"));
    return;
  }
  auto params = decodeParams(req.Params);
  if (!params.ok()) {
    adapter_.respond(req.ID, {}, newRPCError(-32602, params.error().Message(), "invalid_params"));
    return;
  }
  std::string key;
  if (auto k = lenientMember(params->Root(), "idempotencyKey"); k && !k->IsNull()) {
    // Stays unset when the key is not a string, so a wrong kind and a wrong length share one error
    // below.
    std::optional<std::string> text;
    if (auto t = k->IsString() ? k->GetString() : Result<std::string>(New("not a string"));
        t.ok()) {
      text = std::move(*t);
    }
    // The limit counts characters, not bytes, so 255 four-byte characters, 1020 bytes in all, are
    // still accepted.
    const size_t n = text ? codePoints(*text) : 0;
    if (!text || n < 1 || n > kMaxKeyCharacters) {
      adapter_.respond(
          req.ID, {},
          newRPCError(-32602, "idempotencyKey must contain 1 to 255 characters", "invalid_params"));
      return;
    }
    // From here on the key is its hash suffix, the same form in which rememberInputLocked files
    // ids, so keys from before and after a restore match alike.
    key = keySuffix(id_, *text);
  }
  if (!key.empty()) {
    // Already accepted: the resent prompt gets the first one's message id and starts nothing. The
    // match is on the key alone; the blocks are not compared.
    if (auto it = acceptedKeys.find(key); it != acceptedKeys.end()) {
      adapter_.respond(req.ID, messageIDResult(it->second), {});
      return;
    }
    auto same = [&](const activityRef& a) { return a && a->key == key; };
    // The first prompt with this key has no id to report yet, so the new request id waits with it
    // and later receives the same result or error.
    if (same(state.active)) {
      state.active->retries.push_back(req.ID);
      return;
    }
    // A held prompt collects retries the same way, so a resend does not take a second place in the
    // queue.
    if (auto h = std::find_if(held.begin(), held.end(), same); h != held.end()) {
      (*h)->retries.push_back(req.ID);
      return;
    }
  }
  auto act = std::make_shared<activity>();
  act->req = req;
  act->blocks = std::move(blocks);
  act->key = key;
  // The blocks are kept as the raw JSON the editor sent, because v2Accepted echoes them back
  // unchanged.
  if (auto prompt = lenientMember(params->Root(), "prompt"); prompt && prompt->IsArray()) {
    for (json::Value b : prompt->Elements()) act->original.emplace_back(b.Raw());
  }
  // The session is busy while it has an active prompt, a running turn or an inherited one.
  // nextHeld tests the same three conditions, so the two must be changed together.
  if (state.active || !state.turn.empty() || !state.inherited.empty()) {
    held.push_back(std::move(act));
    return;
  }
  // Set before admit, since the task in restoreInputKeys gives up when state.active is not its own
  // activity.
  state.active = act;
  admit(act);
}

// Files an input id under its last 22 characters, from offset 36 - 22 = 14. Ids of another length
// cannot carry a key suffix and are skipped. The caller holds mu, as restoreInputKeys does.
void session::rememberInputLocked(const std::string& inputID) {
  if (inputID.size() == kInputIDLength) {
    acceptedKeys[inputID.substr(kInputIDLength - kKeySuffixLength)] = inputID;
  }
}

// Reports that the daemon took the prompt: first the echo, then the reply to the request and its
// retries, then the running state. The acknowledged flag makes a second call do nothing, so no
// request is answered twice.
void session::v2Accepted(const activityRef& act) {
  if (act->acknowledged) return;
  act->acknowledged = true;
  const std::string input = act->inputID();
  // Filed so that a later resend is answered straight from acceptedKeys, even after this activity
  // is gone.
  if (!act->key.empty() && input.size() == kInputIDLength) acceptedKeys[act->key] = input;
  std::string echo;
  json::Writer w(echo);
  w.BeginObject();
  w.SafeKey("sessionUpdate");
  w.String("user_message");
  w.SafeKey("messageId");
  w.String(input);
  w.SafeKey("content");
  w.BeginArray();
  for (const std::string& b : act->original) w.Raw(b);
  w.EndArray();
  w.EndObject();
  // The echo of a prompt as large as the editor sent it is taken whatever
  // its size: the prompt itself was already accepted.
  if (adapter_.out().enqueueUncounted(updateLine(echo))) adapter_.cancel();
  const std::string result = messageIDResult(input);
  adapter_.respond(act->req.ID, result, {});
  for (const std::string& retry : act->retries) adapter_.respond(retry, result, {});
  // Emptied so that finishPending, when it runs later for the same activity, does not answer these
  // requests again.
  act->retries.clear();
  v2State("running", {});
}

// Ends an activity with one outcome for everyone waiting on it: retries get the same result or
// error as the original request, whose own response goes out through writeFinal.
void session::finishPending(const activityRef& act, const std::string& result, const Error& err) {
  act->phase = activityPhase::finishing;
  for (const std::string& retry : act->retries) adapter_.respond(retry, result, err);
  act->retries.clear();
  writeFinal(act, response(act->req.ID, result, err));
}

// Refuses each held prompt together with its retries. The queue is emptied before the first reply,
// and the active prompt is left alone.
void session::rejectHeld(const Error& err) {
  std::vector<activityRef> waiting = std::move(held);
  held.clear();
  for (const activityRef& act : waiting) {
    adapter_.respond(act->req.ID, {}, err);
    for (const std::string& retry : act->retries) adapter_.respond(retry, {}, err);
  }
}

// Starts the oldest held prompt, at most one per call, and does nothing while the session is busy
// or not observing. The rest wait for further calls.
void session::nextHeld() {
  if (held.empty() || state.active || !state.turn.empty() || !state.inherited.empty() ||
      state.obs != observation::observing) {
    return;
  }
  activityRef act = held.front();
  held.erase(held.begin());
  state.active = act;
  admit(act);
}

// Reloads the ids of earlier inputs so that keys used before this process knew the session are
// recognised, then goes on with the prompt. The daemon is asked before mu is taken, and the
// captured pointer keeps the activity alive meanwhile.
void session::restoreInputKeys(const activityRef& act) {
  const int64_t cutoff = keyHistoryCutoff;
  task([act, cutoff](session& s) {
    auto ids = daemon::ACPInputIDs(s.ctx_, *s.client_, cutoff);
    std::scoped_lock lock(s.mu);
    // The state may have moved on during the read. If the prompt is no longer the active, pending
    // one, or the session is done, the result is dropped.
    if (s.state.active != act || act->phase != activityPhase::pending || s.ctx_.Done()) return;
    if (!ids.ok()) {
      // The cutoff stays, so the next keyed prompt reads them again.
      s.finishPending(act, {}, ids.error());
      return;
    }
    // The ids are filed and the cutoff cleared before the cancel is looked at: the history is good
    // for later prompts even when this one ends.
    for (const std::string& id : *ids) s.rememberInputLocked(id);
    s.keyHistoryCutoff = 0;
    if (act->cancelRequested) {
      s.finishPending(act, {}, cancelledBeforeInsertion());
      return;
    }
    s.prepareInput(act);
  });
}

// Completes a load by telling the editor, in this order, that the replay is over, the title if
// there is one to publish, and whether a turn is running. A buffer failure or an uncertain session
// is returned ahead of an error from reading the record.
Error session::finishV2Load(const Context& ctx) {
  // The daemon is read before the lock is taken, so that one slow answer
  // does not hold up every cancel and prompt of this session meanwhile.
  auto record = client_->GetSession(ctx);
  std::scoped_lock lock(mu);
  if (bufferFailure) return bufferFailure;
  if (uncertain()) return state.failure;
  if (!record.ok()) return record.error();
  if (replayV2) sendUpdate(R"({"sessionUpdate":"replay_complete"})");
  if (auto title = publishTitle(resources, record->Title)) sendUpdate(std::move(*title));
  v2State(!state.turn.empty() || !state.inherited.empty() ? "running" : "idle", {});
  return {};
}

namespace {

// An absolute path is returned as it is; a relative or empty one is joined to cwd.
std::string absolutePath(std::string_view cwd, std::string_view path) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  return sys::JoinPath({cwd, path});
}

// A tool call's locations with relative paths made absolute.
void writeLocations(json::Writer& w, json::Value list, std::string_view cwd) {
  w.BeginArray();
  for (json::Value loc : list.Elements()) {
    if (!loc.IsObject()) {
      w.Raw(loc.Raw());
      continue;
    }
    w.BeginObject();
    for (const json::Member m : loc.Members()) {
      const std::string key = m.key.GetString().value_or("");
      w.Key(key);
      // Just a string "path" is rewritten; other members of a location keep their raw JSON.
      if (key == "path" && m.value.IsString()) {
        w.String(absolutePath(cwd, m.value.GetString().value_or("")));
      } else {
        w.Raw(m.value.Raw());
      }
    }
    w.EndObject();
  }
  w.EndArray();
}

// Content items with each diff told as a change of its file, without the
// texts.
void writeContent(json::Writer& w, json::Value list, std::string_view cwd) {
  w.BeginArray();
  for (json::Value item : list.Elements()) {
    auto type = item.Find("type");
    if (!type || !type->StringEquals("diff")) {
      w.Raw(item.Raw());
      continue;
    }
    auto path = item.Find("path");
    auto old = item.Find("oldText");
    w.BeginObject();
    w.SafeKey("type");
    w.String("diff");
    w.SafeKey("changes");
    w.BeginArray();
    w.BeginObject();
    w.SafeKey("fileType");
    w.String("text");
    w.SafeKey("operation");
    // A missing or null oldText means the file is new. An empty string is still an old text, so it
    // gives "modify".
    w.String(old && !old->IsNull() ? "modify" : "add");
    w.SafeKey("path");
    w.String(absolutePath(cwd, path ? path->GetString().value_or("") : std::string()));
    w.EndObject();
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

// Renames each option's "id" to "configId" and copies just the members in the table, in table
// order: {"id":"m","x":1} becomes {"configId":"m"}. Members beside configOptions pass through raw,
// which lets v2Update hand over a whole update.
std::string v2ConfigOptions(std::string_view value) {
  auto doc = json::Parse(value);
  if (!doc.ok() || !doc->Root().IsObject()) return std::string(value);
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"id", "configId"},       {"name", "name"},
      {"type", "type"},         {"currentValue", "currentValue"},
      {"category", "category"}, {"options", "options"}};
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  for (const json::Member m : doc->Root().Members()) {
    const std::string key = m.key.GetString().value_or("");
    w.Key(key);
    if (key != "configOptions" || !m.value.IsArray()) {
      w.Raw(m.value.Raw());
      continue;
    }
    w.BeginArray();
    for (json::Value o : m.value.Elements()) {
      w.BeginObject();
      for (const auto& [v1, v2] : kKeys) {
        if (auto v = o.Find(v1)) {
          w.SafeKey(v2);
          w.Raw(v->Raw());
        }
      }
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  // If writing failed, the input is returned unchanged rather than a partial object.
  return w.ok() ? out : std::string(value);
}

// Translates one update for a version 2 editor. Tool calls, command lists and config options are
// rewritten; other kinds, and text that is not a JSON object, come back unchanged.
std::string v2Update(std::string_view value, std::string_view cwd) {
  auto doc = json::Parse(value);
  if (!doc.ok() || !doc->Root().IsObject()) return std::string(value);
  json::Value root = doc->Root();
  auto kind = root.Find("sessionUpdate");
  if (!kind) return std::string(value);
  if (kind->StringEquals("config_option_update")) return v2ConfigOptions(value);
  const bool tool = kind->StringEquals("tool_call") || kind->StringEquals("tool_call_update");
  const bool commands = kind->StringEquals("available_commands_update");
  if (!tool && !commands) return std::string(value);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  for (const json::Member m : root.Members()) {
    const std::string key = m.key.GetString().value_or("");
    // The first report of a call and its later changes both go out as tool_call_update.
    if (tool && key == "sessionUpdate") {
      w.SafeKey("sessionUpdate");
      w.String("tool_call_update");
    } else if (tool && key == "locations" && m.value.IsArray()) {
      w.SafeKey("locations");
      writeLocations(w, m.value, cwd);
    } else if (tool && key == "content" && m.value.IsArray()) {
      w.SafeKey("content");
      writeContent(w, m.value, cwd);
    } else if (commands && key == "availableCommands" && m.value.IsArray()) {
      // Commands by name and description; "compact" is no command here.
      w.SafeKey("availableCommands");
      w.BeginArray();
      for (json::Value c : m.value.Elements()) {
        auto name = c.Find("name");
        if (!name || name->StringEquals("compact")) continue;
        auto description = c.Find("description");
        w.BeginObject();
        w.SafeKey("type");
        w.String("command");
        w.SafeKey("name");
        w.Raw(name->Raw());
        w.SafeKey("description");
        // The description is written even when the source has none, as an empty string.
        if (description) {
          w.Raw(description->Raw());
        } else {
          w.String("");
        }
        w.EndObject();
      }
      w.EndArray();
    } else if (commands && key != "sessionUpdate") {
      continue;  // nothing but the command list goes to a version 2 editor
    } else {
      w.Key(key);
      w.Raw(m.value.Raw());
    }
  }
  w.EndObject();
  return w.ok() ? out : std::string(value);
}

}  // namespace veltra::acp::detail
