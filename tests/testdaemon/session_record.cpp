// The JSON that the sessions family answers with: records, summaries,
// configurations, receipts and statuses.
#include "testdaemon/detail/session_records.hpp"

#include <fmt/format.h>

#include <chrono>
#include <span>

#include "platform/base64.hpp"
#include "platform/http/status.hpp"
#include "platform/rfc3339.hpp"
#include "platform/sys/crypto.hpp"

namespace veltra::testdaemon {
namespace detail {

using http::ServerResponse;

std::string now() { return FormatRFC3339Nano(std::chrono::system_clock::now()); }

// A stream generation: 22 characters of the URL-safe alphabet.
std::string newGeneration(std::string_view id) {
  // The time is hashed along with the id, so a new generation for the same session differs from
  // its earlier ones. Sixteen bytes are 128 bits, which at 6 bits a character need 22 characters
  // without padding.
  const auto digest = sys::Sha256(fmt::format("{}:{}", id, now()));
  return Base64RawURLEncode(sys::AsBytes(digest).substr(0, 16));
}

ServerResponse invalid(std::string_view detail) {
  return ServerResponse::Problem(422, "invalid_request", detail);
}

ServerResponse noSession() {
  return ServerResponse::Problem(404, "session_not_found", "no session with this id");
}

// A missing member, a null and a value of another type all give nullopt, so callers cannot tell
// them apart. An empty string is a value and comes back as one.
std::optional<std::string> member(json::Value object, std::string_view key) {
  auto v = object.Find(key);
  if (!v || !v->IsString()) return std::nullopt;
  std::string out;
  v->AppendString(out);
  return out;
}

// The creation request as the daemon records it: the members sent, and null
// for each member of the request's kind that a client leaves out when empty.
std::string recordedCreation(json::Value request, std::string_view kind) {
  static constexpr std::string_view kNew[] = {"name", "provider_profile", "model", "effort",
                                              "cyber_access"};
  static constexpr std::string_view kChild[] = {"model", "effort"};
  static constexpr std::string_view kName[] = {"name"};
  // The span stays empty for a kind not named below, and the request's members are then recorded
  // with nothing added.
  std::span<const std::string_view> optional;
  if (kind == "new") optional = kNew;
  if (kind == "child") optional = kChild;
  if (kind == "fork" || kind == "side_question") optional = kName;
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  std::string name;
  for (const json::Member& m : request.Members()) {
    // AppendString adds to the buffer, so without this clear each key would carry the ones before
    // it.
    name.clear();
    m.key.AppendString(name);
    w.Key(name);
    // The value's source text is copied as it stands, which keeps nested objects and the spelling
    // of numbers as the client sent them.
    w.Raw(m.value.Raw());
  }
  for (std::string_view key : optional) {
    // A member that was sent is already written, even if it was null, and a second one would
    // duplicate the key. A child request of {"model":"m"} is recorded as
    // {"model":"m","effort":null}.
    if (request.Find(key)) continue;
    w.Key(key);
    w.Null();
  }
  w.EndObject();
  return out;
}

// What a creation's prompt set says about the session's prompts.
std::string promptMetadata(json::Value prompts) {
  // A prompt sent as an explicit null counts as absent, so has_system and has_compaction are true
  // only for a real value. An empty string still counts as present.
  auto present = [&](std::string_view key) {
    auto v = prompts.Find(key);
    return v && !v->IsNull();
  };
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("has_compaction");
  w.Bool(present("compaction"));
  w.Key("has_system");
  w.Bool(present("system"));
  w.Key("sources");
  if (auto sources = prompts.Find("sources"); sources && sources->IsArray()) {
    w.Raw(sources->Raw());
  } else {
    w.BeginArray();
    w.EndArray();
  }
  w.EndObject();
  return out;
}

// The key is written in either case, with null for an absent value. Where a member should be left
// out instead, as with assistant_name, the caller tests the value before calling.
void optionalString(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.Key(key);
  if (v) {
    w.String(*v);
  } else {
    w.Null();
  }
}

void optionalInt(json::Writer& w, std::string_view key, std::optional<int64_t> v) {
  w.Key(key);
  if (v) {
    w.Int(*v);
  } else {
    w.Null();
  }
}

void emptyArray(json::Writer& w, std::string_view key) {
  w.Key(key);
  w.BeginArray();
  w.EndArray();
}

// The turn a committed input ran in.
std::string turnID(const Sessions::Input& in) {
  // An acceptance order of 3 gives "turn-3". startTurnLocked uses the same string as the session's
  // run id, so it is what an interrupt or EndTurn must name. Held runs are called "run-N" and so
  // cannot be mistaken for a turn.
  return fmt::format("turn-{}", in.acceptance_order);
}

// The receipt of an input, as GET /sessions/{s}/inputs/{i} reads it.
void writeInput(json::Writer& w, const std::string& session, const Sessions::Input& in) {
  w.BeginObject();
  if (in.accepted) {
    optionalInt(w, "acceptance_order", in.acceptance_order);
    optionalString(w, "accepted_at", in.accepted_at);
    w.Key("admission");
    w.String("accepted");
  } else {
    // A refused input never got an order or an acceptance time, so nulls are written whatever the
    // fields hold.
    optionalInt(w, "acceptance_order", std::nullopt);
    optionalString(w, "accepted_at", std::nullopt);
    w.Key("admission");
    w.String("rejected");
  }
  w.Key("blocking_reason");
  // This is the same test by which nextTurnLocked picks an input, so the reason is shown exactly
  // while the input can still be started.
  if (in.accepted && in.delivery == "pending") {
    w.BeginObject();
    w.Key("code");
    w.String("queued");
    w.Key("detail");
    w.String("waiting for the current turn");
    w.EndObject();
  } else {
    w.Null();
  }
  optionalString(w, "client_id", in.client_id);
  // Delivery has a meaning only after acceptance, so a refused input reads null here whatever its
  // field holds.
  optionalString(w, "delivery",
                 in.accepted ? std::optional<std::string>(in.delivery) : std::nullopt);
  w.Key("http_status");
  w.Int(in.http_status);
  w.Key("id");
  w.String(in.id);
  w.Key("kind");
  w.String(in.kind);
  w.Key("problem");
  if (in.accepted) {
    w.Null();
  } else {
    // The stored code, detail and status are repeated as a problem object, so a client reading the
    // receipt later learns the same refusal that the first reply gave.
    w.BeginObject();
    w.Key("code");
    w.String(in.problem_code);
    w.Key("detail");
    w.String(in.problem_detail);
    w.Key("status");
    w.Int(in.http_status);
    w.Key("title");
    w.String(http::StatusText(static_cast<int>(in.http_status)));
    w.Key("type");
    w.String("about:blank");
    w.EndObject();
  }
  w.Key("session_id");
  w.String(session);
  optionalInt(w, "transcript_position", in.transcript_position);
  w.Key("turn");
  // A committed input's turn reads as completed from the moment it starts, with both times equal
  // and no outcome. Whether the run is still going is told by the session's phase and run_id, not
  // by this object.
  if (in.accepted && in.delivery == "committed") {
    w.BeginObject();
    w.Key("ended_at");
    w.String(in.turn_started_at);
    w.Key("id");
    w.String(turnID(in));
    w.Key("outcome");
    w.Null();
    w.Key("started_at");
    w.String(in.turn_started_at);
    w.Key("state");
    w.String("completed");
    w.EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
}

// The caller holds the family's lock while this reads the input. The result is an independent
// string, which is why putInput can publish it after the lock is released.
std::string receiptJSON(const std::string& session, const Sessions::Input& in) {
  std::string out;
  json::Writer w(out);
  writeInput(w, session, in);
  return out;
}

// Only the phase and the run id vary. An idle session normally has a null run_id, because
// nextTurnLocked clears it together with the phase.
void writeStatus(json::Writer& w, std::string_view phase, const std::optional<std::string>& run) {
  w.BeginObject();
  w.Key("blocking_reason");
  w.Null();
  w.Key("interrupt_requested");
  w.Bool(false);
  w.Key("phase");
  w.String(phase);
  optionalString(w, "run_id", run);
  w.EndObject();
}

// The kernel is a constant: it is ready and never stale, and the members describing a build or
// jobs are null, so clients see the full shape without one running.
void writeKernel(json::Writer& w) {
  w.BeginObject();
  for (std::string_view k : {"build", "instance_id", "live_job_count", "running_jobs", "stage"}) {
    w.Key(k);
    w.Null();
  }
  w.Key("stale");
  w.Bool(false);
  emptyArray(w, "staleness_reasons");
  w.Key("state");
  w.String("ready");
  w.EndObject();
}

// Every figure is written as null rather than 0, so usage reads as unknown and not as measured to
// be nothing.
void writeUsage(json::Writer& w) {
  w.BeginObject();
  emptyArray(w, "cache_fade");
  for (std::string_view k : {"cache_ttl_seconds", "cache_write_tokens", "cached_prompt_tokens",
                             "completion_tokens", "context_window_tokens", "elapsed_ms", "model",
                             "observed_at", "prompt_tokens", "tokens_per_second", "total_tokens"}) {
    w.Key(k);
    w.Null();
  }
  w.EndObject();
}

void writeCursor(json::Writer& w, std::string_view generation, int64_t sequence) {
  w.BeginObject();
  w.Key("generation");
  w.String(generation);
  w.Key("sequence");
  w.Int(sequence);
  w.EndObject();
}

namespace {

// Writes one object whose members are the given keys, each holding an empty object.
void emptyMaps(json::Writer& w, std::initializer_list<std::string_view> keys) {
  w.BeginObject();
  for (std::string_view k : keys) {
    w.Key(k);
    w.BeginObject();
    w.EndObject();
  }
  w.EndObject();
}

// A waiting input's preview is short, so that a record of many (or of
// long prompts) stays within a frame: the text's first bytes, cut at a
// character's start.
size_t previewCut(std::string_view text) {
  constexpr size_t kPreviewBytes = 512;
  // A text of exactly 512 bytes is returned whole, and the loop below may read text[512] only
  // because the text is longer than that here.
  if (text.size() <= kPreviewBytes) return text.size();
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back until it stands
  // on a first byte. If a three-byte character fills bytes 511 to 513, text[512] is a continuation
  // and the cut becomes 511, dropping that character whole.
  size_t cut = kPreviewBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

// The quotes are part of the value, as an HTTP entity tag needs them: config_revision 3 gives
// "cfg-3" with its quotes. The revision below comes from the same counter without quotes, so the
// two change together.
std::string configurationETag(const Sessions::Session& s) {
  return fmt::format("\"cfg-{}\"", s.config_revision);
}

std::string configurationRevision(const Sessions::Session& s) {
  return fmt::format("cfg-rev-{}", s.config_revision);
}

void writeConfiguration(json::Writer& w, const Sessions::Session& s) {
  w.BeginObject();
  // These three members are left out when unset, while effort, model, pin_order and
  // provider_profile are always written and read null.
  if (s.assistant_name) optionalString(w, "assistant_name", s.assistant_name);
  if (s.context_window) optionalInt(w, "context_window", s.context_window);
  if (s.cyber_access) optionalString(w, "cyber_access", s.cyber_access);
  optionalString(w, "effort", s.effort);
  w.Key("fast");
  w.Bool(s.fast);
  w.Key("id");
  w.String(s.id);
  optionalString(w, "model", s.model);
  w.Key("name");
  w.String(s.name);
  w.Key("preferences");
  w.BeginObject();
  w.Key("archived");
  w.Bool(s.archived);
  optionalInt(w, "pin_order", s.pin_order);
  w.Key("pinned");
  w.Bool(s.pinned);
  w.EndObject();
  if (s.prompts) {
    w.Key("prompts");
    // The prompts are stored as JSON text and inserted unquoted. Writing them as a string would
    // give clients an escaped string in place of an object.
    w.Raw(*s.prompts);
  }
  optionalString(w, "provider_profile", s.provider);
  w.Key("revision");
  w.String(configurationRevision(s));
  w.Key("selection");
  w.BeginObject();
  // All four kinds are written even when the session has chosen nothing for them, so each is at
  // least an empty object. A kind in the map outside these four would not appear.
  for (std::string_view kind : {"extensions", "instructions", "mcp", "skills"}) {
    w.Key(kind);
    w.BeginObject();
    if (auto it = s.selection.find(std::string(kind)); it != s.selection.end()) {
      for (const auto& [name, choice] : it->second) {
        w.Key(name);
        // A choice has three states: true, false, and null for a name that is listed without a
        // value.
        if (choice) {
          w.Bool(*choice);
        } else {
          w.Null();
        }
      }
    }
    w.EndObject();
  }
  w.EndObject();
  w.Key("workspace");
  w.String(s.workspace);
  w.EndObject();
}

void writeConfigurationResource(json::Writer& w, const Sessions::Session& s) {
  w.BeginObject();
  w.Key("etag");
  w.String(configurationETag(s));
  w.Key("url");
  w.String(fmt::format("/sessions/{}/configuration", s.id));
  w.Key("value");
  // The etag above and the value here are read from the same session, so they agree as long as the
  // caller keeps it from changing during the call.
  writeConfiguration(w, s);
  w.EndObject();
}

std::string familyRevision(const Sessions::Session& s) {
  return fmt::format("family-{}", s.family);
}

void writeActivity(json::Writer& w, const Sessions::Session& s) {
  w.BeginObject();
  w.Key("latest_answer");
  w.Null();
  w.Key("latest_input");
  w.Null();
  emptyArray(w, "lines");
  w.Key("observed_at");
  // Until something sets activity_at, as startTurnLocked does, the creation time stands in for it
  // here. The separate activity_at member of the records stays null in that case.
  w.String(s.activity_at.value_or(s.created_at));
  w.Key("output_scalars");
  w.Int(0);
  w.Key("output_utf8_bytes");
  w.Int(0);
  w.EndObject();
}

void writeLocation(json::Writer& w, const Sessions::Session& s) {
  w.BeginObject();
  w.Key("host");
  w.Null();
  w.Key("label");
  w.Null();
  w.Key("path");
  w.String(s.workspace);
  w.Key("user");
  w.Null();
  w.EndObject();
}

void writeSessionPreferences(json::Writer& w, const Sessions::Session& s) {
  w.BeginObject();
  w.Key("archived");
  w.Bool(s.archived);
  w.Key("opens");
  w.Int(0);
  optionalInt(w, "pin_order", s.pin_order);
  w.Key("pinned");
  w.Bool(s.pinned);
  w.EndObject();
}

void writePreview(json::Writer& w, const Sessions::Session& s) {
  w.BeginObject();
  w.Key("text");
  w.String("");
  w.Key("transcript_count");
  // The text is left empty, but the count is real: it includes the entry reserved for a reply as
  // soon as a message's turn starts.
  w.Int(s.transcript);
  w.Key("truncated");
  w.Bool(false);
  w.EndObject();
}

// One row of a session list: the summary members of the full record.
void writeSummary(json::Writer& w, const Sessions::Session& s, const Sessions::Cursor& cursor) {
  // The members repeat those of sessionJSON through the same helpers. A change to a member written
  // directly in both functions has to be made twice, or lists and full records will disagree.
  w.BeginObject();
  w.Key("activity");
  writeActivity(w, s);
  optionalString(w, "activity_at", s.activity_at);
  optionalString(w, "address", s.address);
  if (s.assistant_name) optionalString(w, "assistant_name", s.assistant_name);
  w.Key("automatic_name");
  w.String("");
  w.Key("closed");
  w.Bool(false);
  w.Key("configuration_etag");
  w.String(configurationETag(s));
  optionalString(w, "created_at", s.created_at);
  emptyArray(w, "current_progress");
  w.Key("cursor");
  writeCursor(w, cursor.generation, cursor.sequence);
  if (s.cyber_access) optionalString(w, "cyber_access", s.cyber_access);
  w.Key("depth");
  w.Int(s.depth);
  optionalString(w, "effort", s.effort);
  w.Key("fast");
  w.Bool(s.fast);
  w.Key("id");
  w.String(s.id);
  w.Key("location");
  writeLocation(w, s);
  optionalString(w, "model", s.model);
  w.Key("name");
  w.String(s.name);
  optionalString(w, "parent_id", s.parent_id);
  w.Key("preferences");
  writeSessionPreferences(w, s);
  w.Key("preview");
  writePreview(w, s);
  if (s.prompts) {
    w.Key("prompts");
    w.Raw(*s.prompts);
  }
  optionalString(w, "provider_profile", s.provider);
  w.Key("role");
  // The role follows from parent_id alone: a session with a parent is a child at whatever depth,
  // and one without is a root.
  w.String(s.parent_id ? "child" : "root");
  w.Key("root_id");
  w.String(s.root_id);
  w.Key("started_by");
  w.Null();
  w.Key("status");
  writeStatus(w, s.phase, s.run_id);
  w.Key("workspace");
  w.String(s.workspace);
  w.EndObject();
}

// The caller may pass a ready history page and may ask where the history lies in the result. The
// span holds byte offsets, not pointers, so it stays valid as the string is moved: the value is
// substr(first, second - first).
std::string sessionJSON(const Sessions::Session& s, const Sessions::Cursor& cursor,
                        std::optional<std::string_view> history,
                        std::pair<size_t, size_t>* historySpan) {
  // This one string serves as the desired, the loaded and the record's own revision, which is why
  // needs_reload can be constantly false. It follows s.revision, not the configuration's counter.
  const std::string revision = fmt::format("rev-{}", s.revision);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  emptyArray(w, "active_output");
  w.Key("activity");
  writeActivity(w, s);
  optionalString(w, "activity_at", s.activity_at);
  optionalString(w, "address", s.address);
  if (s.assistant_name) optionalString(w, "assistant_name", s.assistant_name);
  if (s.cyber_access) optionalString(w, "cyber_access", s.cyber_access);
  w.Key("automatic_name");
  w.String("");
  w.Key("closed");
  w.Bool(false);
  w.Key("composition");
  w.BeginObject();
  w.Key("availability");
  w.BeginObject();
  w.EndObject();
  w.Key("dependencies");
  w.BeginObject();
  w.EndObject();
  w.Key("desired_revision");
  w.String(revision);
  w.Key("loaded_revision");
  w.String(revision);
  w.Key("needs_reload");
  w.Bool(false);
  emptyArray(w, "quarantine");
  w.EndObject();
  w.Key("configuration_etag");
  w.String(configurationETag(s));
  w.Key("configuration_resource");
  writeConfigurationResource(w, s);
  optionalString(w, "created_at", s.created_at);
  w.Key("creation");
  w.BeginObject();
  w.Key("resolved");
  w.BeginObject();
  // The resolved values are read from the session's current fields, whereas submitted below is the
  // stored text of the creation request.
  optionalString(w, "effort", s.effort);
  optionalString(w, "model", s.model);
  optionalString(w, "provider_profile", s.provider);
  w.Key("workspace");
  w.String(s.workspace);
  w.EndObject();
  w.Key("submitted");
  w.Raw(s.submitted);
  w.EndObject();
  emptyArray(w, "current_progress");
  w.Key("cursor");
  writeCursor(w, cursor.generation, cursor.sequence);
  w.Key("depth");
  w.Int(s.depth);
  optionalString(w, "effort", s.effort);
  w.Key("family_revision");
  w.String(familyRevision(s));
  w.Key("fast");
  w.Bool(s.fast);
  emptyArray(w, "glances");
  w.Key("history");
  // The offsets come from the output's size just before and just after the value. That works
  // because the writer puts its text straight into out.
  if (historySpan) historySpan->first = out.size();
  // A given page is inserted as raw JSON and must be valid. Without one, an empty page is written
  // whose high_water still reports the transcript's length.
  if (history) {
    w.Raw(*history);
  } else {
    w.BeginObject();
    w.Key("high_water");
    w.Int(s.transcript);
    emptyArray(w, "items");
    w.Key("newer");
    w.Null();
    w.Key("older");
    w.Null();
    w.EndObject();
  }
  if (historySpan) historySpan->second = out.size();
  w.Key("id");
  w.String(s.id);
  w.Key("input_order");
  w.Int(s.input_order);
  w.Key("kernel");
  writeKernel(w);
  w.Key("location");
  writeLocation(w, s);
  optionalString(w, "model", s.model);
  w.Key("name");
  w.String(s.name);
  optionalString(w, "parent_id", s.parent_id);
  w.Key("pending_inputs");
  w.BeginArray();
  for (const std::string& id : s.arrival) {
    const Sessions::Input& in = s.inputs.at(id);
    // What remains is the queue in the order nextTurnLocked would run it. Refused, cancelled and
    // committed inputs stay in arrival, so without this test they would be listed as waiting.
    if (!in.accepted || in.delivery != "pending") continue;
    w.BeginObject();
    w.Key("acceptance_order");
    w.Int(in.acceptance_order);
    w.Key("accepted_at");
    w.String(in.accepted_at);
    w.Key("blocking_reason");
    // The reason is null in this list, while the receipt of the same waiting input gives the code
    // "queued".
    w.Null();
    w.Key("delivery");
    w.String(in.delivery);
    w.Key("id");
    w.String(in.id);
    w.Key("kind");
    w.String(in.kind);
    w.Key("preview");
    w.BeginObject();
    // Only messages and ACP prompts have a text. Other kinds give a cut of 0 and an empty preview
    // that is not marked as truncated.
    const size_t cut = previewCut(in.text);
    w.Key("text");
    w.String(std::string_view(in.text).substr(0, cut));
    w.Key("transcript_count");
    w.Int(0);
    w.Key("truncated");
    w.Bool(cut < in.text.size());
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
  w.Key("preferences");
  writeSessionPreferences(w, s);
  if (s.prompts) {
    w.Key("prompts");
    w.Raw(*s.prompts);
  }
  w.Key("preview");
  writePreview(w, s);
  optionalString(w, "provider_profile", s.provider);
  w.Key("revision");
  w.String(revision);
  w.Key("role");
  w.String(s.parent_id ? "child" : "root");
  w.Key("root_id");
  w.String(s.root_id);
  w.Key("selection");
  w.BeginObject();
  w.Key("effective");
  // Both maps are empty here whatever the session has chosen. Its choices appear in the selection
  // inside configuration_resource.
  emptyMaps(w, {"extensions", "instructions", "mcp", "skills"});
  w.Key("overrides");
  emptyMaps(w, {"extensions", "instructions", "mcp", "skills"});
  w.EndObject();
  emptyArray(w, "shell_commands");
  w.Key("started_by");
  w.Null();
  w.Key("status");
  writeStatus(w, s.phase, s.run_id);
  w.Key("usage");
  writeUsage(w);
  w.Key("workspace");
  w.String(s.workspace);
  w.Key("workspace_change");
  w.Null();
  w.EndObject();
  return out;
}

}  // namespace detail
}  // namespace veltra::testdaemon
