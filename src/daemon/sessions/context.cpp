/*
 * Reads a session's prepared context and checks each reply before converting it to the client's
 * types. A caller first takes the snapshot and section identifiers from GetContextSnapshot, then
 * passes them to GetContextPage for the text, one page at a time. Both are idempotent reads that
 * name the same capability and do their checks inside the decode callback, so a refused reply
 * yields an error and no partial value. ContextWindow is a full snapshot read of which one number
 * is kept.
 */
#include "daemon/sessions/context.hpp"

#include <utility>

#include "daemon/core/chat.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/page_values.hpp"
#include "protocol/builders.hpp"
#include "protocol/records_input.hpp"

namespace veltra::daemon {

namespace {

constexpr std::string_view kContextCapability = "context";

// The set is closed: a status outside it fails the whole snapshot, so a new one must be added here
// before it can be shown.
bool knownCompactionStatus(std::string_view s) {
  return s == "unknown" || s == "compacted" || s == "not_needed" || s == "not_configured";
}

// Takes the wire record by value so that its strings can be moved out. State, identifier and
// status are checked before anything is built.
Result<ContextSnapshot> snapshotValue(protocol::ContextSummary wire) {
  if (wire.State != "ready" && wire.State != "pending") {
    return newResponseFieldError("context state");
  }
  // A pending snapshot may lack an identifier and ends up with an empty one. A ready one may not,
  // because GetContextPage cannot ask for pages without it.
  if (wire.State == "ready" && (!wire.SnapshotID || wire.SnapshotID->empty())) {
    return newResponseFieldError("context snapshot ID");
  }
  protocol::ContextCompaction& c = wire.Compaction;
  if (!knownCompactionStatus(c.Status)) return newResponseFieldError("compaction status");

  ContextSnapshot out;
  out.SnapshotID = wire.SnapshotID.value_or("");
  CompactionState& state = out.Compaction;
  state.TriggerTokens = c.TriggerTokens;
  state.InputLimitTokens = c.InputLimitTokens;
  state.ProviderInputTokens = c.ProviderInputTokens;
  state.ProviderCachedInputTokens = c.ProviderCachedInputTokens;
  state.BeforeItems = c.BeforeItems;
  state.AfterItems = c.AfterItems;
  state.Strategy = c.Strategy.value_or("");
  state.Source = c.Source.value_or("");
  state.Status = std::move(c.Status);
  // An absent size stays unset, but one that sizeOf rejects fails the whole snapshot.
  if (c.Size) {
    VELTRA_ASSIGN_OR_RETURN(Size size, sizeOf(*c.Size));
    state.Size = std::move(size);
  }
  if (wire.CapturedAt) out.CapturedAt = timestampMilliseconds(*wire.CapturedAt);
  out.ContextWindowTokens = wire.ContextWindowTokens;
  out.State = std::move(wire.State);
  if (wire.Reason) out.Reason = std::move(wire.Reason->Detail);
  out.Provider = wire.Provider.value_or("");
  out.Model = wire.Model.value_or("");
  out.Protocol = wire.Protocol.value_or("");
  out.Sections.reserve(wire.Sections.size());
  // The reference is not const because the loop moves the strings out of each wire section.
  for (protocol::ContextSection& s : wire.Sections) {
    ContextSection section;
    section.ID = std::move(s.ID);
    section.Label = std::move(s.Label);
    section.Kind = std::move(s.Kind);
    section.Source = s.Source.value_or("");
    section.Preview = std::move(s.Preview.Text);
    section.ItemCount = s.ItemCount;
    section.ByteCount = s.UTF8Bytes;
    section.Pages = s.PageCount;
    out.Sections.push_back(std::move(section));
  }
  return out;
}

}  // namespace

Result<ContextSnapshot> GetContextSnapshot(const Context& ctx, Connection* conn,
                                           std::string_view sessionID) {
  operation op =
      endpointOperation("read prepared context", retryIdempotent, protocol::kGetContext,
                        [session = std::string(sessionID)](std::string_view base, std::string) {
                          return protocol::NewGetContextRequest(base, session);
                        });
  op.Capability = std::string(kContextCapability);
  ContextSnapshot out;
  Error err = executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        protocol::ContextSummary wire;
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, wire));
        // The conversion runs inside the callback, so a failed check comes back as the callback's
        // error, just as a decoding failure does.
        VELTRA_ASSIGN_OR_RETURN(out, snapshotValue(std::move(wire)));
        return {};
      },
      op);
  if (err) return err;
  return out;
}

Result<ContextPage> GetContextPage(const Context& ctx, Connection* conn, std::string_view sessionID,
                                   std::string_view snapshotID, std::string_view sectionID,
                                   int64_t page) {
  // This catches the identifier of a snapshot that was still pending when it was read.
  if (snapshotID.empty()) return newResponseFieldError("context snapshot ID");
  operation op = endpointOperation(
      "read prepared context section", retryIdempotent, protocol::kGetContextSection,
      [session = std::string(sessionID), snapshot = std::string(snapshotID),
       section = std::string(sectionID), page](std::string_view base, std::string) {
        protocol::GetContextSectionParams params;
        params.Page = page;
        return protocol::NewGetContextSectionRequest(base, session, snapshot, section, &params);
      });
  op.Capability = std::string(kContextCapability);
  ContextPage out;
  Error err = executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        protocol::ContextSectionPage wire;
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, wire));
        // The reply must echo the snapshot, section and page asked for, so text from elsewhere is
        // not shown under this request. Pages count from 0: with a PageCount of 3, page 2 passes
        // and page 3 fails. A PageCount of 0 is refused, so even a section without text needs one
        // page. Text of exactly 32768 bytes still passes.
        if (wire.SnapshotID != snapshotID || wire.SectionID != sectionID || wire.Page != page ||
            wire.Text.size() > kMaxContextPageBytes || wire.PageCount <= 0 ||
            wire.Page >= wire.PageCount) {
          return newResponseFieldError("context section");
        }
        out.SnapshotID = std::move(wire.SnapshotID);
        out.Section = std::move(wire.SectionID);
        out.Content = std::move(wire.Text);
        out.Omitted = wire.Omitted.value_or("");
        out.Page = wire.Page;
        out.Pages = wire.PageCount;
        return {};
      },
      op);
  if (err) return err;
  return out;
}

// Any check that fails the snapshot fails this too, even if the reply held a window. A pending
// snapshot is accepted, and its window is returned when present.
Result<std::optional<int64_t>> ContextWindow(const Context& ctx, const ChatClient& chat) {
  VELTRA_ASSIGN_OR_RETURN(ContextSnapshot snapshot,
                          GetContextSnapshot(ctx, chat.Conn(), chat.SessionID()));
  return snapshot.ContextWindowTokens;
}

}  // namespace veltra::daemon
