/*
 * Reads a session's catalog page by page and merges the pages into one CapabilityCatalog.
 * walkCatalog drives the loop: fetch, validatePage, then the merge steps, with further page tokens
 * queued from both the loaded commands and the discovery part. A catalogPageState lives for one
 * walk and holds the revisions, ids and tokens seen, which is how duplicates are dropped and a
 * catalog that changes midway is noticed. Validation has to come before merging, since the merges
 * trust the page's shape.
 */
#include "daemon/core/catalog.hpp"

#include <utility>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/catalog.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/page_values.hpp"
#include "daemon/core/rpc/settings.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"

namespace veltra::daemon {

namespace {

// Entries per page that a read asks for.
constexpr int64_t kCatalogPageLimit = 200;

std::string candidateKind(const std::string& kind) {
  // Three singular kinds become plural; any other kind passes through unchanged.
  if (kind == "skill") return "skills";
  if (kind == "extension") return "extensions";
  if (kind == "instruction") return "instructions";
  return kind;
}

CatalogCandidate candidateValue(const protocol::CatalogCandidate& c) {
  CatalogCandidate out;
  out.Description = c.Description;
  out.ResolvedSource = c.ResolvedSource;
  out.PreferenceKey = c.PreferenceKey;
  if (c.Diagnostic) out.Diagnostic = c.Diagnostic->Detail;
  out.ShadowedBy = c.ShadowedBy;
  out.GlobalPreference = c.GlobalPreference;
  out.SessionOverride = c.SessionOverride;
  out.ID = c.ID;
  out.Kind = candidateKind(c.Kind);
  out.Title = c.Title;
  out.Source = c.Source;
  out.Valid = c.Valid;
  out.EffectiveEnabled = c.EffectiveEnabled;
  out.Eligible = c.Eligible;
  out.Quarantined = c.Quarantined;
  out.Dependencies = c.Dependencies;
  out.Extension = c.Extension;
  return out;
}

}  // namespace

// Members are initialised in the order of their declaration, so wire_ has to stay declared after
// the four copied from wire; otherwise they would read a moved-from record.
CommandArgument::CommandArgument(protocol::FormField wire)
    : Name(wire.Name),
      Description(wire.Description),
      Type(wire.Type),
      Required(wire.Required),
      wire_(std::move(wire)) {
  // Read from wire_, because wire has been moved from by now.
  Choices.reserve(wire_.Choices.size());
  for (const auto& c : wire_.Choices) Choices.push_back(c.Label);
}

// ---- commands ---------------------------------------------------------------------------------

Result<SessionCommand> sessionCommandValue(std::string commandID,
                                           const protocol::HTTPCommand& command) {
  // The wire record cannot hold a missing argument list; a command without
  // one fails decoding before it gets here.
  if (command.ID.empty() || !command.SlashName.starts_with('/')) {
    return newResponseFieldError("command");
  }
  SessionCommand out;
  out.ID = command.ID;
  out.Name = command.SlashName;
  out.Description = command.Description;
  out.Delivery = command.Delivery;
  out.Operation = command.Operation;
  // An input command is submitted under its own command id with PUT and counts as a user turn. The
  // other two deliveries take their method from the operation and need no command id.
  if (command.Delivery == "input") {
    if (commandID.empty()) return newResponseFieldError("command ID");
    out.CommandID = std::move(commandID);
    out.Method = "PUT";
    out.UserTurn = true;
  } else if (command.Delivery == "read" || command.Delivery == "mutation") {
    out.Method = command.Operation.Method;
  } else {
    return newResponseFieldError("command delivery");
  }
  // The test looks at the wire arguments, before hidden ones are dropped below. "/ttl" read
  // without arguments is a page; with even one hidden argument it is not.
  out.Page = command.Delivery == "read" && command.Arguments.empty() &&
             (command.Operation.PathTemplate.starts_with("/extensions/") ||
              command.SlashName == "/ttl" || command.SlashName == "/requests");
  for (const auto& field : command.Arguments) {
    if (field.Type != "hidden") out.Arguments.emplace_back(field);
  }
  return out;
}

namespace {

// Only the member that decides the entry's shape.
struct commandDelivery {
  std::string Delivery;
};
constexpr auto JsonFields(const commandDelivery*) {
  using namespace json;
  return Fields("daemon.commandDelivery", Field(&commandDelivery::Delivery, "delivery", Required));
}

}  // namespace

Result<SessionCommand> decodeSessionCommand(std::string_view entry) {
  commandDelivery shape;
  // The entry is decoded twice: first for its delivery alone, then as the full record which that
  // delivery calls for.
  VELTRA_RETURN_IF_ERROR(decodeRequired(entry, shape, {"delivery"}));
  if (shape.Delivery == "input") {
    protocol::InputCommand input;
    VELTRA_RETURN_IF_ERROR(decodeRequired(entry, input));
    // An input entry is reshaped into an HTTPCommand so that both shapes go through the same
    // checks. Its Operation keeps its default value, as the input branch does not use its method.
    protocol::HTTPCommand command;
    command.Arguments = std::move(input.Arguments);
    command.CallerPermissions = std::move(input.CallerPermissions);
    command.Delivery = std::move(input.Delivery);
    command.Description = std::move(input.Description);
    command.ID = std::move(input.ID);
    command.SlashName = std::move(input.SlashName);
    VELTRA_ASSIGN_OR_RETURN(SessionCommand out,
                            sessionCommandValue(std::move(input.CommandID), command));
    out.SkillName = input.SkillName.value_or("");
    return out;
  }
  protocol::HTTPCommand command;
  VELTRA_RETURN_IF_ERROR(decodeRequired(entry, command));
  // Input entries have already returned above, so the empty command id is not looked at here.
  return sessionCommandValue({}, command);
}

// ---- pages ------------------------------------------------------------------------------------

Error validatePage(catalogPageState& state, const protocol::Catalog& page, CapabilityCatalog& out) {
  // A missing loaded.commands cannot be held by the record; strict decoding
  // refuses it.
  if (page.Discovery.has_value() == page.DiscoveryFailure.has_value()) {
    return newResponseFieldError("catalog");
  }
  if (const auto& failure = page.DiscoveryFailure) {
    if (failure->Code.empty() || failure->Detail.empty()) {
      return newResponseFieldError("catalog discovery failure");
    }
    // Without discovery, a page whose commands are loaded still serves.
    if (state.discovery || !page.Loaded.Revision) {
      return MakeError<CatalogDiscoveryError>(failure->Code, failure->Detail);
    }
  }
  if (state.discovery) {
    // Discovery is certainly set here: its absence means a failure, and with state.discovery on,
    // each failure has returned above.
    const protocol::CatalogDiscovery& d = *page.Discovery;
    if (d.Revision.empty()) return newResponseFieldError("catalog discovery");
    if (state.firstDiscovery) {
      state.firstDiscovery = false;
      out.Workspace = d.Workspace;
      out.Revision = d.Revision;
    } else if (d.Revision != out.Revision) {
      return MakeError<APIError>(409, CodeCatalogChanged, CatalogChangedMessage);
    }
  }
  // A separate flag is needed because the revision is itself optional: a first page without one
  // followed by a page with one is a change too.
  if (!state.loadedRecorded) {
    state.loadedRecorded = true;
    state.loadedRevision = page.Loaded.Revision;
  } else if (page.Loaded.Revision != state.loadedRevision) {
    return newResponseFieldError("loaded catalog revision");
  }
  return {};
}

void mergeDiscovery(catalogPageState& state, const protocol::Catalog& page,
                    CapabilityCatalog& out) {
  if (!page.Discovery) return;
  for (const auto& c : page.Discovery->Candidates) {
    // The first candidate with an id wins; later ones add neither a candidate nor an extension
    // entry.
    if (!state.candidates.insert(c.ID).second) continue;
    if (c.Kind == "extension") out.Extensions.emplace(c.ID, c.EffectiveEnabled);
    out.Candidates.push_back(candidateValue(c));
  }
  for (const auto& d : page.Discovery->Diagnostics) out.Diagnostics.push_back(d.Detail);
}

Error mergeCommandsAndPages(catalogPageState& state, const protocol::Catalog& page,
                            CapabilityCatalog& out) {
  auto merge = [&](const std::vector<json::RawValue>& entries) -> Error {
    for (const auto& entry : entries) {
      VELTRA_ASSIGN_OR_RETURN(SessionCommand command, decodeSessionCommand(entry.text));
      if (!state.commands.insert(command.ID).second) continue;
      out.Commands.push_back(std::move(command));
    }
    return {};
  };
  // Native commands count only while no loaded revision exists. They are merged first, so on an
  // equal id the native command is the one kept.
  if (!page.Loaded.Revision) VELTRA_RETURN_IF_ERROR(merge(page.NativeCommands));
  VELTRA_RETURN_IF_ERROR(merge(page.Loaded.Commands));
  for (const auto& descriptor : page.Pages) {
    VELTRA_ASSIGN_OR_RETURN(PageDocument doc, pageValue(descriptor));
    out.Pages.push_back(std::move(doc));
  }
  return {};
}

Result<CapabilityCatalog> walkCatalog(catalogFetch fetch, bool discovery) {
  catalogPageState state;
  state.discovery = discovery;
  CapabilityCatalog out;
  // Empty for the first fetch, which asks for the start of the catalog.
  std::optional<std::string> next;
  for (;;) {
    protocol::Catalog page;
    VELTRA_RETURN_IF_ERROR(fetch(next, page));
    VELTRA_RETURN_IF_ERROR(validatePage(state, page, out));
    if (discovery) mergeDiscovery(state, page, out);
    VELTRA_RETURN_IF_ERROR(mergeCommandsAndPages(state, page, out));

    auto enqueue = [&state](const std::optional<std::string>& token) {
      // A token handed out again would only fetch a page already merged.
      if (token && state.tokens.insert(*token).second) state.queue.push_back(*token);
    };
    // Tokens are served first in, first out. If page one hands out L for loaded commands and D for
    // discovery, L is fetched next, then D, then whatever L's page added.
    enqueue(page.Loaded.Next);
    if (discovery && page.Discovery) enqueue(page.Discovery->Next);
    // Tokens are queued at most once, so the walk ends when no page offers a new one.
    if (state.queue.empty()) return out;
    next = std::move(state.queue.front());
    state.queue.pop_front();
  }
}

Result<CapabilityCatalog> readCapabilityCatalog(const Context& ctx, Connection* conn,
                                                std::string_view sessionID, bool discovery) {
  const std::string session(sessionID);
  return walkCatalog(
      [&](const std::optional<std::string>& next, protocol::Catalog& page) -> Error {
        operation op =
            endpointOperation("read session catalog", retryIdempotent, protocol::kGetCatalog,
                              [&session, &next](std::string_view baseURL, std::string) {
                                protocol::GetCatalogParams params;
                                params.Limit = kCatalogPageLimit;
                                params.Next = next;
                                return protocol::NewGetCatalogRequest(baseURL, session, &params);
                              });
        op.Capability = "catalog";
        return executeRead(
            ctx, conn, [&page](std::string_view body) { return decodeRequired(body, page); }, op);
      },
      discovery);
}

Result<std::vector<SessionCommand>> ListSessionCommands(const Context& ctx, Connection* conn,
                                                        std::string_view sessionID) {
  // Without discovery no candidates are collected and no discovery tokens are followed, and a
  // discovery failure is tolerated as long as the page has a loaded revision.
  VELTRA_ASSIGN_OR_RETURN(CapabilityCatalog catalog,
                          readCapabilityCatalog(ctx, conn, sessionID, /*discovery=*/false));
  return std::move(catalog.Commands);
}

}  // namespace veltra::daemon
