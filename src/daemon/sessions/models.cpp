/*
 * Turns model, effort and context-window requests into daemon reads and conditional patches, and
 * reduces the replies to plain structs. Catalog reads go through listModels, which walks the
 * pages, checks each body and converts its entries; its callers differ in the query and in picking
 * one entry from the list. Changes send a patch with an ETag read earlier and hand back the new
 * one for the next change. ChangeModel joins two writes, session first and profile default second,
 * so it can succeed in part. No state is kept between calls.
 */
#include "daemon/sessions/models.hpp"

#include <fmt/format.h>

#include <array>
#include <map>
#include <utility>

#include "daemon/core/chat.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/paged_read.hpp"
#include "daemon/core/rpc/pagination.hpp"
#include "daemon/core/rpc/settings.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/sessions/detail/models.hpp"
#include "daemon/sessions/session_config.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "protocol/builders.hpp"
#include "protocol/patches.hpp"
#include "protocol/records_account.hpp"
#include "protocol/records_input.hpp"
#include "protocol/records_settings.hpp"

namespace veltra::daemon {

namespace {

// Entries asked for per page, not a cap on the catalog: listModels follows the cursors to the end,
// so 450 entries at 200 a page take three requests.
constexpr int64_t kModelsPageLimit = 200;
constexpr std::string_view kListModels = "list models";
// In a merge patch a null member removes the setting and an absent member leaves it alone. The
// patches built below depend on that difference.
constexpr std::string_view kModelsMergePatch = "application/merge-patch+json";
constexpr int64_t kMaxTokenWindow = 100000000;

// Absent and empty text become the same empty string here, so code that must tell them apart has
// to look at the optional itself.
std::string modelsText(const std::optional<std::string>& v) { return v.value_or(std::string()); }

// The catalog's own checks, made on the page as it arrived so that they
// name the catalog's fields rather than the decoder's paths: the page's
// list, and each entry's identity, cap key and effort list.
Error checkModelPage(std::string_view body) {
  Result<json::Document> doc = json::Parse(body);
  if (!doc.ok()) return {};  // the strict decoding reports it
  json::Value root = doc->Root();
  // Find is reached only for an object root; any other root falls into the same "models" error as
  // a missing or non-array list.
  std::optional<json::Value> items = root.IsObject() ? root.Find("items") : std::nullopt;
  if (!items || !items->IsArray()) return newResponseFieldError("models");
  std::string scratch;
  for (json::Value entry : items->Elements()) {
    if (!entry.IsObject()) return newResponseFieldError("model");
    // Both keys must be non-empty strings: lookups compare the id with the wanted model, and
    // SetModelCaps refuses an empty cap key.
    for (std::string_view key : {"id", "cap_key"}) {
      std::optional<json::Value> v = entry.Find(key);
      scratch.clear();
      if (!v || !v->IsString() || v->StringView(scratch).empty()) {
        return newResponseFieldError("model");
      }
    }
    std::optional<json::Value> efforts = entry.Find("efforts");
    if (!efforts || !efforts->IsArray()) return newResponseFieldError("model");
  }
  return {};
}

// Takes the wire entry by value so that its strings and lists can be moved out. Absent token
// counts become 0 and absent texts become empty, so callers cannot tell a missing count from a
// reported 0. Of each effort only its identifier is kept.
Model modelValue(protocol::Model wire) {
  Model m;
  m.ID = std::move(wire.ID);
  m.Label = std::move(wire.Label);
  m.CapKey = std::move(wire.CapKey);
  if (wire.CyberAccess) {
    m.CyberStatus = std::move(wire.CyberAccess->Status);
    m.CyberDetail = modelsText(wire.CyberAccess->Detail);
  }
  m.DefaultEffort = modelsText(wire.DefaultEffort);
  m.DefaultEffortSource = modelsText(wire.DefaultEffortSource);
  m.Efforts.reserve(wire.Efforts.size());
  for (protocol::ModelEffortsItem& e : wire.Efforts) m.Efforts.push_back(std::move(e.ID));
  m.Input = std::move(wire.InputModalities);
  m.Context = wire.DefaultContextTokens.value_or(0);
  m.MaxContext = wire.MaxContextTokens.value_or(0);
  m.Output = wire.MaxOutputTokens.value_or(0);
  m.Raised = wire.Raised;
  m.CompactAt = wire.CompactAt.value_or(0);
  return m;
}

Error noMetadata(std::string_view model) {
  return Errorf("model {} has no metadata", Quote(model));
}

// Protocol and DefaultETag stay empty here; ChangeModel fills the latter once the profile default
// has been saved.
ModelSelection selectionValue(const SessionConfiguration& config) {
  ModelSelection s;
  s.Provider = modelsText(config.Value.ProviderProfile);
  s.Model = modelsText(config.Value.Model);
  s.Effort = modelsText(config.Value.Effort);
  s.CyberAccess = modelsText(config.Value.CyberAccess);
  s.ETag = config.ETag;
  return s;
}

// Writes the merge patch for one cap key, with a section only for each value that is given. CapKey
// "m" with CompactAt 0 and Raise true gives {"compact_at":{"m":null},"raised_caps":{"m":true}}.
// With neither value the body is an empty object, which changes nothing.
Result<std::string> encodeModelCaps(const ModelCapsRequest& request) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  if (request.CompactAt) {
    w.Key("compact_at");
    w.BeginObject();
    w.Key(request.CapKey);
    // Zero stands for removal, so it goes out as null; a literal 0 would be stored as a compaction
    // point.
    if (*request.CompactAt == 0) {
      w.Null();
    } else {
      w.Int(*request.CompactAt);
    }
    w.EndObject();
  }
  if (request.Raise) {
    w.Key("raised_caps");
    w.BeginObject();
    w.Key(request.CapKey);
    w.Bool(*request.Raise);
    w.EndObject();
  }
  w.EndObject();
  return out;
}

// Base-10 digits only, no sign.
bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// a*b+c within 0..kMaxTokenWindow, or absent; a, b and c are not negative.
std::optional<int64_t> exactCount(int64_t a, int64_t b, int64_t c) {
  // Dividing the limit first keeps a * b from overflowing, and b must not be zero (callers pass 1,
  // 1000 or 1000000). For "101m" the test is 101 > 100, so it is refused before the
  // multiplication.
  if (a > kMaxTokenWindow / b) return std::nullopt;
  const int64_t product = a * b;
  // The limit holds for the sum too: "100.5m" passes the first test with a product of 100000000,
  // leaving no room for the further 500000.
  if (c > kMaxTokenWindow - product) return std::nullopt;
  return product + c;
}

}  // namespace

// ---- the catalog ------------------------------------------------------------------------------

Result<std::vector<Model>> listModels(const Context& ctx, Connection* conn,
                                      const protocol::ListModelsParams& query) {
  std::vector<Model> out;
  // Each page is fetched by the first callback and handed to the second, which appends its entries
  // to out. When a later page fails, the entries gathered so far are dropped and only the error is
  // returned.
  Error err = walkPages<protocol::ModelPage>(
      [&](const pageCursor& cursor) -> Result<fetchedPage<protocol::ModelPage>> {
        // The query is copied for each page because only the limit and cursor change; the filters
        // have to stay the same throughout the walk.
        protocol::ListModelsParams params = query;
        params.Limit = kModelsPageLimit;
        params.Next = cursor;
        operation op =
            endpointOperation(std::string(kListModels), retryIdempotent, protocol::kListModels,
                              [params = std::move(params)](std::string_view base, std::string) {
                                return protocol::NewListModelsRequest(base, &params);
                              });
        fetchedPage<protocol::ModelPage> page;
        VELTRA_RETURN_IF_ERROR(executeRead(
            ctx, conn,
            [&](std::string_view body) -> Error {
              // The catalog check must run before the decoding, or a bad entry would be reported
              // by the decoder in its own terms.
              VELTRA_RETURN_IF_ERROR(checkModelPage(body));
              return decodeRequired(body, page.page);
            },
            op));
        // Copied rather than moved, so the page passed to the second callback is still whole.
        page.next = page.page.Next;
        return page;
      },
      [&](protocol::ModelPage& page) -> Error {
        for (protocol::Model& m : page.Items) out.push_back(modelValue(std::move(m)));
        return {};
      },
      "model page cursor");
  if (err) return pagedReadFailure(std::string(kListModels), std::move(err));
  return out;
}

Result<std::vector<Model>> ListModels(const Context& ctx, Connection* conn,
                                      std::string_view provider, std::string_view endpoint) {
  protocol::ListModelsParams query;
  // The provider is set even when empty, while an empty endpoint is left out of the query.
  query.Provider = std::string(provider);
  if (!endpoint.empty()) query.Endpoint = std::string(endpoint);
  return listModels(ctx, conn, query);
}

Result<std::vector<Model>> ListProfileModels(const Context& ctx, Connection* conn,
                                             const config::Settings& profile) {
  // A profile without a name cannot be looked up by the daemon, so its extension and base URL
  // describe it instead.
  if (profile.ProfileName.empty()) {
    return ListModels(ctx, conn, profile.Extension, profile.BaseURL);
  }
  protocol::ListModelsParams query;
  query.ProviderProfile = profile.ProfileName;
  return listModels(ctx, conn, query);
}

Result<std::vector<Model>> ListSessionProfileModels(const Context& ctx, Connection* conn,
                                                    std::string_view sessionID,
                                                    std::string_view profile) {
  if (sessionID.empty() || profile.empty()) {
    return newResponseFieldError("session model catalog scope");
  }
  protocol::ListModelsParams query;
  query.ProviderProfile = std::string(profile);
  query.Session = std::string(sessionID);
  return listModels(ctx, conn, query);
}

// Puts the model in the query as well as the session and profile, then still compares identifiers,
// so an entry with another ID is never returned in its place. The first match wins, and an empty
// session or profile fails before anything is sent.
Result<Model> SessionProfileModel(const Context& ctx, Connection* conn, std::string_view sessionID,
                                  std::string_view profile, std::string_view model) {
  if (sessionID.empty() || profile.empty()) {
    return newResponseFieldError("session model catalog scope");
  }
  protocol::ListModelsParams query;
  query.Model = std::string(model);
  query.ProviderProfile = std::string(profile);
  query.Session = std::string(sessionID);
  VELTRA_ASSIGN_OR_RETURN(std::vector<Model> all, listModels(ctx, conn, query));
  for (Model& m : all) {
    if (m.ID == model) return std::move(m);
  }
  return noMetadata(model);
}

// Makes two reads in turn: the catalog entry, then the settings. If the model has no entry the
// settings are not read at all. A profile missing from the settings is no error; it gives the same
// empty ProfileEffort as a profile without a saved effort.
Result<SessionModelMetadata> sessionModelMetadata(const Context& ctx, Connection* conn,
                                                  std::string_view sessionID,
                                                  std::string_view profile,
                                                  std::string_view model) {
  SessionModelMetadata out;
  VELTRA_ASSIGN_OR_RETURN(out.Model, SessionProfileModel(ctx, conn, sessionID, profile, model));
  VELTRA_ASSIGN_OR_RETURN(Settings settings, GetSettings(ctx, conn));
  auto it = settings.Profiles.Providers.find(std::string(profile));
  if (it != settings.Profiles.Providers.end()) out.ProfileEffort = it->second.Effort.value_or("");
  return out;
}

Result<SessionModelMetadata> ModelMetadata(const Context& ctx, const ChatClient& chat,
                                           std::string_view profile, std::string_view model) {
  return sessionModelMetadata(ctx, chat.Conn(), chat.SessionID(), profile, model);
}

// Combines the effort held in the passed session with the defaults and choices from the catalog.
// The session's ID is not part of the query, so the catalog is not narrowed to the session as in
// SessionProfileModel. Message and ETag stay empty.
Result<EffortResult> ReadEffort(const Context& ctx, Connection* conn, const Session& session) {
  protocol::ListModelsParams query;
  query.Model = session.Model;
  if (!session.Provider.empty()) query.ProviderProfile = session.Provider;
  VELTRA_ASSIGN_OR_RETURN(std::vector<Model> all, listModels(ctx, conn, query));
  for (Model& m : all) {
    if (m.ID != session.Model) continue;
    EffortResult out;
    out.Effort = session.Effort;
    out.DefaultEffort = std::move(m.DefaultEffort);
    out.DefaultEffortSource = std::move(m.DefaultEffortSource);
    out.Available = std::move(m.Efforts);
    return out;
  }
  return noMetadata(session.Model);
}

// ---- session changes ----------------------------------------------------------------------------

Result<ModelSelection> SelectModel(const Context& ctx, Connection* conn, std::string_view sessionID,
                                   const std::optional<std::string>& cyberAccess,
                                   std::string_view model, std::string_view profile,
                                   std::string_view effort, std::string_view etag,
                                   std::string_view token) {
  // Empty model, profile and effort arguments stay out of the patch and so keep their current
  // values. An effort can therefore not be cleared here; SelectEffort does that by sending null.
  protocol::SessionPatch patch;
  if (!model.empty()) patch.Model = json::SetPatch(std::string(model));
  // Three cases: no value leaves the mode as it is, an empty string sends null, and other text is
  // sent as the new mode.
  if (cyberAccess) {
    patch.CyberAccess = json::SetNullablePatch<std::string>(
        cyberAccess->empty() ? std::nullopt : std::optional<std::string>(*cyberAccess));
  }
  if (!profile.empty()) patch.ProviderProfile = json::SetPatch(std::string(profile));
  if (!effort.empty()) patch.Effort = json::SetNullablePatch<std::string>(std::string(effort));
  // Without a validator the change could overwrite one made since the session was read, so nothing
  // is sent.
  if (etag.empty()) return ErrObservedETagRequired();
  http::Headers headers = {{"If-Match", std::string(etag)},
                           {"Content-Type", std::string(kModelsMergePatch)}};
  if (!token.empty()) headers.push_back({"Veltra-Attachment-Token", std::string(token)});
  VELTRA_ASSIGN_OR_RETURN(SessionConfiguration config,
                          patchSessionWithHeaders(ctx, conn, sessionID, headers, patch));
  return selectionValue(config);
}

ModelChange ChangeModel(const Context& ctx, Connection* conn, std::string_view sessionID,
                        const std::optional<std::string>& cyberAccess, std::string_view model,
                        std::string_view profile, std::string_view effort, std::string_view etag,
                        std::string_view providersETag, bool saveDefault) {
  ModelChange out;
  // Checked before the session is touched; otherwise the session would be switched and only then
  // the default found impossible to save.
  if (saveDefault && providersETag.empty()) {
    out.Err = newResponseFieldError("provider settings validator");
    return out;
  }
  Result<ModelSelection> selected =
      SelectModel(ctx, conn, sessionID, cyberAccess, model, profile, effort, etag, "");
  if (!selected.ok()) {
    out.Err = selected.error();
    return out;
  }
  // Stored before the default is saved, so a caller that gets an error from the second write still
  // learns the session's new state and ETag.
  out.Selection = std::move(selected).value();
  if (!saveDefault) return out;

  protocol::ProviderProfilePatch entry;
  // Uses the selection the daemon returned, not the arguments: an empty argument means
  // "unchanged", and the returned value is what the session really has now.
  entry.Model = json::SetPatch(out.Selection.Model);
  // An empty effort clears the profile's saved one with null. "inherit" matches neither branch, so
  // the field is left out and the profile keeps the effort it had.
  if (out.Selection.Effort.empty()) {
    entry.Effort = json::SetNullablePatch<std::string>(std::nullopt);
  } else if (out.Selection.Effort != "inherit") {
    entry.Effort = json::SetNullablePatch<std::string>(out.Selection.Effort);
  }
  protocol::ProviderSettingsPatch patch;
  // The map holds just the selected profile, so under merge-patch rules the other profiles are not
  // affected.
  patch.Profiles =
      json::SetPatch(std::map<std::string, std::optional<protocol::ProviderProfilePatch>>{
          {out.Selection.Provider, std::move(entry)}});
  protocol::ProviderSettingsChange change;
  if (Error err = patchSettingsGroup(ctx, conn, "providers", providersETag, patch, change)) {
    out.Err = Wrap(std::move(err), "switched session; saving the default model");
    return out;
  }
  out.Selection.DefaultETag = std::move(change.Resource.ETag);
  return out;
}

Result<EffortResult> SelectEffort(const Context& ctx, Connection* conn, std::string_view effort,
                                  const Session& session) {
  // Only the effort is in the patch, so model and profile stay as they are. The result carries the
  // daemon's effort and the new ETag; the default and available efforts are left unset.
  protocol::SessionPatch patch;
  patch.Effort = json::SetNullablePatch<std::string>(
      effort.empty() ? std::nullopt : std::optional<std::string>(std::string(effort)));
  VELTRA_ASSIGN_OR_RETURN(SessionConfiguration config,
                          patchSession(ctx, conn, session.ID, session.ETag, patch));
  EffortResult out;
  out.Effort = modelsText(config.Value.Effort);
  out.Message = "Effort saved.";
  out.ETag = std::move(config.ETag);
  return out;
}

Result<CompactAtResult> SelectCompactAt(const Context& ctx, Connection* conn,
                                        std::string_view typed, const Session& session) {
  std::string word(TrimSpace(typed));
  // Lower-cases ASCII letters only, so "OFF" and "Default" are recognised.
  for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::optional<int64_t> count;
  if (word != "default" && word != "reset" && word != "off") {
    // Gets the text as typed, so that a parse error quotes the user's own spelling. For the three
    // reset words count stays absent, which is how SetContextWindow is asked to restore the
    // default.
    VELTRA_ASSIGN_OR_RETURN(count, ParseTokenWindow(typed));
  }
  VELTRA_ASSIGN_OR_RETURN(SessionConfiguration config,
                          SetContextWindow(ctx, conn, session.ID, session.ETag, count));
  CompactAtResult out;
  if (count) {
    out.Message = fmt::format("Context window for this session set to {} tokens.", *count);
    // The window comes from the daemon's reply, while the message names the requested count. After
    // a reset this field stays absent.
    out.ContextWindow = config.Value.ContextWindow;
  } else {
    out.Message = "Restored the model's default context window for this session.";
  }
  out.ETag = std::move(config.ETag);
  return out;
}

Result<CompactAtResult> ReadCompactAt(const Context& ctx, Connection* conn,
                                      const Session& session) {
  // The session ID is copied into the request builder, so the builder does not depend on the
  // session object. The result has no ETag; SelectCompactAt takes its validator from the session.
  operation op =
      endpointOperation("read context window", retryIdempotent, protocol::kGetContextWindow,
                        [id = session.ID](std::string_view base, std::string) {
                          return protocol::NewGetContextWindowRequest(base, id);
                        });
  op.Capability = "context";
  protocol::ContextWindow window;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn, [&](std::string_view body) { return decodeRequired(body, window); }, op));
  CompactAtResult out;
  out.ContextWindow = window.ContextWindow;
  out.Message = std::move(window.Message);
  return out;
}

Result<std::string> SetModelCaps(const Context& ctx, Connection* conn,
                                 const ModelCapsRequest& request) {
  if (request.CapKey.empty()) return newResponseFieldError("model cap key");
  VELTRA_ASSIGN_OR_RETURN(std::string body, encodeModelCaps(request));
  protocol::ModelSettingsChange change;
  // The body is sent raw because it is already encoded with the cap key as a member name. The
  // reply must both decode and pass checkSettingsChange for the "models" group before its new
  // validator is returned.
  VELTRA_RETURN_IF_ERROR(patchSettingsGroupBody(
      ctx, conn, "models", request.ETag, operationBody::Raw(std::move(body)),
      [&](std::string_view reply, int) -> Error {
        VELTRA_RETURN_IF_ERROR(decodeRequired(reply, change));
        return checkSettingsChange("models", change.Group, change.Resource.ETag,
                                   change.Resource.URL);
      }));
  return std::move(change.Resource.ETag);
}

Result<std::string> SetModelContextCap(const Context& ctx, Connection* conn,
                                       const ModelContextCapRequest& request) {
  // Raise is set for false as well as true, so turning the cap off is sent explicitly. CompactAt
  // stays absent, which keeps the model's compaction point unchanged.
  ModelCapsRequest caps;
  caps.CapKey = request.CapKey;
  caps.ETag = request.ETag;
  caps.Raise = request.Enabled;
  return SetModelCaps(ctx, conn, caps);
}

// ---- pure helpers -------------------------------------------------------------------------------

Result<int64_t> ParseTokenWindow(std::string_view typed) {
  auto fail = [&]() -> Error {
    return Errorf("expected a positive token count such as 100k, 250000, or 1m, not {}", typed);
  };
  std::string s;
  for (char c : TrimSpace(typed)) {
    // Separators are dropped wherever they stand, so "250,000" and "250_000" both read as 250000.
    if (c == '_' || c == ',') continue;
    s.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  int64_t multiplier = 1;
  size_t zeros = 0;
  if (!s.empty() && s.back() == 'k') {
    multiplier = 1000;
    zeros = 3;
  } else if (!s.empty() && s.back() == 'm') {
    multiplier = 1000000;
    zeros = 6;
  }
  if (multiplier > 1) s.pop_back();

  std::optional<int64_t> count;
  const size_t dot = s.find('.');
  if (dot == std::string::npos) {
    std::optional<int64_t> n = ParseInt(s);
    if (n && *n > 0) count = exactCount(*n, multiplier, 0);
  } else {
    const std::string_view whole = std::string_view(s).substr(0, dot);
    const std::string_view fraction = std::string_view(s).substr(dot + 1);
    // A fraction needs a suffix and no more digits than the suffix has zeros, so the result is a
    // whole number: "1.5" and "1.2345k" are refused. The digit tests also refuse signs and a
    // second dot.
    if (multiplier > 1 && digits(whole) && digits(fraction) && fraction.size() <= zeros) {
      std::optional<int64_t> w = ParseInt(whole);
      std::optional<int64_t> f = ParseInt(fraction);
      int64_t scale = multiplier;
      for (size_t i = 0; i < fraction.size(); ++i) scale /= 10;
      if (w && f) count = exactCount(*w, multiplier, *f * scale);
    }
  }
  // Catches text that was not a number, counts over the limit, and zero results such as "0.0k".
  if (!count || *count <= 0) return fail();
  return *count;
}

Result<ResolvedModel> ResolveSessionModel(const config::Profiles& profiles,
                                          std::string_view typed) {
  const std::string_view text = TrimSpace(typed);
  if (text.empty()) return New("enter a model ID");
  for (const auto& [name, profile] : profiles.Providers) {
    (void)profile;
    // The length test comes first so that reading the character after the name stays in bounds.
    // That character must be the slash: with a profile "work", "work/x" matches but "workshop/x"
    // does not.
    if (text.size() <= name.size() || text.substr(0, name.size()) != name ||
        text[name.size()] != '/') {
      continue;
    }
    // Only the slash after the profile name is removed, so "work/org/m" gives profile "work" and
    // model "org/m".
    const std::string_view rest = text.substr(name.size() + 1);
    if (rest.empty()) return Errorf("enter a model ID after {}/", name);
    return ResolvedModel{name, std::string(rest)};
  }
  // Text whose prefix is no configured profile counts as a model ID, slashes included. The active
  // profile must itself be configured, or there is nothing to pair the model with.
  if (profiles.Providers.count(profiles.Active) != 0) {
    return ResolvedModel{profiles.Active, std::string(typed)};
  }
  return New("the session's provider is not configured; run /accounts");
}

}  // namespace veltra::daemon
