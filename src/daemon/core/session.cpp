#include "daemon/core/session.hpp"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "daemon/core/detail/active_output.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/page_values.hpp"
#include "daemon/core/rpc/run_status.hpp"
#include "daemon/core/rpc/session.hpp"
#include "protocol/builders.hpp"

namespace veltra::daemon {

// A listing's room is moved when it grows, and only a Session that moves
// without throwing is moved rather than copied.
static_assert(std::is_nothrow_move_constructible_v<Session>);

const protocol::Session& Session::Wire() const {
  static const protocol::Session kNone;
  if (wire) return *wire;
  return page ? page->Wire(rowIndex) : kNone;
}

Error validateSession(const protocol::Session& s) {
  // The history's items and the active output must be lists; strict
  // decoding has already refused a reply where either is missing or null.
  if (s.ID.empty() || s.RootID.empty() || !s.Cursor || !validGeneration(s.Cursor->Generation) ||
      s.Cursor->Sequence < 0 || s.ConfigurationResource.ETag.empty()) {
    return newResponseFieldError("session");
  }
  VELTRA_RETURN_IF_ERROR(validateActiveOutput(s.ID, s.ActiveOutput));
  if (s.SideQuestion) VELTRA_RETURN_IF_ERROR(validSideQuestion(*s.SideQuestion));
  if (!KnownWirePhase(s.Status.Phase)) return newResponseFieldError("status.phase");
  return {};
}

namespace {

int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A member of r as sessionFrom takes it: copied from a record
// that stays (R a reference), moved from one that goes.
template <typename R, typename M>
constexpr auto&& from(M& member) {
  if constexpr (std::is_lvalue_reference_v<R>) {
    return static_cast<const M&>(member);
  } else {
    return static_cast<M&&>(member);
  }
}

// An optional text's value, or empty text, taken as from<R> takes members;
// unlike value_or(""), an absent one makes no text from a literal.
template <typename R, typename M>
std::string textOr(M& member) {
  if (!member) return std::string();
  return std::string(from<R>(*member));
}

// The members a full session record and a list row give apart (a row
// lacks them and takes the values its built wire record would give). The
// status is given by what it is made of, so that it is made in the
// Session's own place rather than here and then moved.
struct ownMembers {
  bool Fast = false;
  std::optional<int64_t> ContextWindow;
  std::string ETag;
  std::string FamilyRevision;
  const protocol::SessionStatus& status;
  const protocol::Kernel* kernel;  // none for a list row, which has no kernel
  int64_t inputOrder = 0;
  std::vector<PageGlance> Glances;
  HeapOptional<protocol::SideQuestion> SideQuestion;
  std::shared_ptr<const protocol::Session> wire;
  std::shared_ptr<const listedPage> page;
  uint32_t rowIndex = 0;
};

// The status of a Session, with its input order.
AgentStatus statusOf(const ownMembers& own) {
  AgentStatus status = own.kernel ? statusValue(own.status, *own.kernel) : statusValue(own.status);
  status.InputOrder = own.inputOrder;
  return status;
}

// One Session from the members a full session record and a list row share,
// by the same names, and own's, made where it is returned: a listing makes
// thousands, and a Session built first and then assigned member by member
// writes its 1.2 KB twice. r's texts are copied, or moved when r is an
// rvalue.
template <typename R>
Session sessionFrom(R&& r, ownMembers&& own) {
  // Parsed once: the whole seconds at or before the instant are the
  // milliseconds' floor, the fraction being under a second.
  const std::optional<int64_t> activityAt =
      r.ActivityAt ? timestampMilliseconds(*r.ActivityAt) : std::nullopt;
  std::optional<SessionMovePending> movePending;
  if (r.MovePending) {
    movePending =
        SessionMovePending{from<R>(r.MovePending->TransferID), from<R>(r.MovePending->Host)};
  }
  return Session{
      .ahead = {},
      .ID = from<R>(r.ID),
      .Title = from<R>(r.Name),
      .AutomaticTitle = from<R>(r.AutomaticName),
      .LastAssistantAt =
          activityAt ? std::optional<int64_t>(floorDiv(*activityAt, 1000)) : std::nullopt,
      .CreatedAt = r.CreatedAt ? timestampMilliseconds(*r.CreatedAt) : std::nullopt,
      .ActivityAt = activityAt,
      .TranscriptCount = r.Preview.TranscriptCount,
      .Workspace = from<R>(r.Workspace),
      .Location = daemon::Location{from<R>(r.Location.Host), from<R>(r.Location.User),
                                   from<R>(r.Location.Path), from<R>(r.Location.Label)},
      .Cursor = from<R>(r.Cursor),
      .Model = textOr<R>(r.Model),
      .AssistantName = textOr<R>(r.AssistantName),
      .Prompts = from<R>(r.Prompts),
      .CyberAccess = textOr<R>(r.CyberAccess),
      .Effort = textOr<R>(r.Effort),
      .ContextWindow = own.ContextWindow,
      .Protocol = {},
      .Provider = textOr<R>(r.ProviderProfile),
      .ETag = std::move(own.ETag),
      .FamilyRevision = std::move(own.FamilyRevision),
      .ParentID = from<R>(r.ParentID),
      .RootID = from<R>(r.RootID),
      .Depth = r.Depth,
      .Opens = r.Preferences.Opens,
      .Fast = own.Fast,
      .Closed = r.Closed,
      .Pinned = r.Preferences.Pinned,
      .Archived = r.Preferences.Archived,
      .rowIndex = own.rowIndex,
      .Status = statusOf(own),
      .Glances = std::move(own.Glances),
      .Moved = movedValue(r.Moved),
      .MovePending = std::move(movePending),
      .SideQuestion = std::move(own.SideQuestion),
      .wire = std::move(own.wire),
      .page = std::move(own.page),
  };
}

// The Session of a wire record already shared as the Session's own.
Session sessionOf(std::shared_ptr<const protocol::Session> wire) {
  const protocol::Session& s = *wire;
  return sessionFrom(s, ownMembers{
                            .Fast = s.Fast,
                            .ContextWindow = s.ConfigurationResource.Value.ContextWindow,
                            .ETag = s.ConfigurationResource.ETag,
                            .FamilyRevision = s.FamilyRevision,
                            .status = s.Status,
                            .kernel = &s.Kernel,
                            .inputOrder = s.InputOrder,
                            .Glances = glancesValue(s.Glances),
                            .SideQuestion = s.SideQuestion,
                            .wire = std::move(wire),
                            .page = nullptr,
                        });
}

}  // namespace

Session sessionValue(protocol::Session s) {
  return sessionOf(std::make_shared<const protocol::Session>(std::move(s)));
}

namespace {

// The wire record a list row stands for: the row's members copied to their places,
// everything the row does not carry at its default (so fast is false and the
// configuration validator empty).
void rowWireInto(protocol::Session& s, const protocol::SessionSummary& row) {
  s.ID = row.ID;
  s.Name = row.Name;
  s.AutomaticName = row.AutomaticName;
  s.Workspace = row.Workspace;
  s.Location = row.Location;
  s.ParentID = row.ParentID;
  s.RootID = row.RootID;
  s.Address = row.Address;
  s.Depth = row.Depth;
  s.Closed = row.Closed;
  s.CreatedAt = row.CreatedAt;
  s.ActivityAt = row.ActivityAt;
  s.ProviderProfile = row.ProviderProfile;
  s.Model = row.Model;
  s.CyberAccess = row.CyberAccess;
  s.Effort = row.Effort;
  s.Status = row.Status;
  s.Preview = row.Preview;
  s.Preferences = row.Preferences;
  s.CurrentProgress = row.CurrentProgress;
  s.Activity = row.Activity;
  s.Cursor = row.Cursor;
  s.Moved = row.Moved;
  s.MovePending = row.MovePending;
  s.Prompts = row.Prompts;
  s.AssistantName = row.AssistantName;
}

}  // namespace

listedPage::listedPage(std::string body, size_t rows) : body_(std::move(body)), rows_(rows) {}

listedPage::listedPage(protocol::SessionSummary&& row) : rows_(1), decoded_(true) {
  summaries_.push_back(std::move(row));
}

void listedPage::decodeLocked() const {
  if (decoded_) return;
  decoded_ = true;
  // The bytes decoded into these rows before the page was made, so they
  // do again, into the same rows.
  protocol::SessionPage page;
  if (!decodeRequired(body_, page)) summaries_ = std::move(page.Items);
  std::string().swap(body_);
}

const protocol::SessionSummary& listedPage::Summary(size_t i) const {
  std::scoped_lock lock(mu_);
  decodeLocked();
  static const protocol::SessionSummary kNone;
  return i < summaries_.size() ? summaries_[i] : kNone;
}

const protocol::Session& listedPage::Wire(size_t i) const {
  std::scoped_lock lock(mu_);
  decodeLocked();
  if (wires_.empty()) wires_.resize(rows_);
  static const protocol::Session kNone;
  if (i >= wires_.size()) return kNone;
  if (!wires_[i]) {
    static const protocol::SessionSummary kNoRow;
    auto wire = std::make_unique<protocol::Session>();
    rowWireInto(*wire, i < summaries_.size() ? summaries_[i] : kNoRow);
    wires_[i] = std::move(wire);
  }
  return *wires_[i];
}

namespace {

// What sessionOf makes of the row's wire record, read from the row itself
// so that the record need not be built.
template <typename R>
Session rowSession(R&& r, std::shared_ptr<const listedPage> kept, size_t index) {
  return sessionFrom(std::forward<R>(r), ownMembers{
                                             .Fast = false,
                                             .ContextWindow = std::nullopt,
                                             .ETag = textOr<R>(r.ConfigurationEtag),
                                             .FamilyRevision = {},
                                             .status = r.Status,
                                             .kernel = nullptr,
                                             .inputOrder = 0,
                                             .Glances = {},
                                             .SideQuestion = std::nullopt,
                                             .wire = nullptr,
                                             .page = std::move(kept),
                                             .rowIndex = static_cast<uint32_t>(index),
                                         });
}

}  // namespace

Session summaryValue(protocol::SessionSummary&& row) {
  auto kept = std::make_shared<const listedPage>(std::move(row));
  const protocol::SessionSummary& own = kept->Summary(0);
  return rowSession(own, std::move(kept), 0);
}

Session summaryValue(protocol::SessionSummary&& row, std::shared_ptr<const listedPage> kept,
                     size_t index) {
  return rowSession(std::move(row), std::move(kept), index);
}

Session summaryValue(const protocol::SessionSummary& row) {
  return summaryValue(protocol::SessionSummary(row));
}

Result<Session> decodeSession(std::string_view body) {
  protocol::Session wire;
  VELTRA_RETURN_IF_ERROR(decodeRequired(body, wire));
  VELTRA_RETURN_IF_ERROR(validateSession(wire));
  return sessionValue(std::move(wire));
}

Result<Session> GetSession(const Context& ctx, Connection* conn, std::string_view sessionID) {
  operation op =
      endpointOperation("read session", retryIdempotent, protocol::kGetSession,
                        [id = std::string(sessionID)](std::string_view base, std::string) {
                          return protocol::NewGetSessionRequest(base, id, nullptr);
                        });
  std::optional<Session> session;
  Error err = executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        VELTRA_ASSIGN_OR_RETURN(session, decodeSession(body));
        if (session->ID != sessionID) return newResponseFieldError("session ID");
        return {};
      },
      op);
  if (err) return err;
  return std::move(*session);
}

}  // namespace veltra::daemon
