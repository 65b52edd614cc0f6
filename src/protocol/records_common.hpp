// Records shared by every family of the daemon API (reasons, validators, cursors,
// previews, notifications, costs) and the daemon's own server record with its
// extension inventory and quota observations.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/declare.hpp"
#include "platform/json/fields.hpp"

namespace veltra::protocol {

// Each field table is a template over its own record (R) so that its rows are
// only instantiated in the files that encode, decode or check that record.

// A reason that code and people can both read.
struct SafeReason {
  // Code is the text a program can branch on and Detail the text to show. Both are plain strings
  // marked Required, so a reason that has nothing to explain still carries the detail key.
  std::string Code{};
  std::string Detail{};
};
// R does not occur in the parameter type, so it cannot be deduced and the default argument
// supplies the record. The unnamed pointer only selects the overload and is never read, so a null
// pointer is enough to ask for the table.
template <typename R = SafeReason>
constexpr auto JsonFields(const SafeReason*) {
  using namespace json;
  // Each row ties a member to its JSON key and its flags. A member added to the struct stays out
  // of the JSON until it has a row here, and a changed key string changes the wire format without
  // a compile error.
  return Fields("protocol.SafeReason", Field(&R::Code, "code", Required),
                Field(&R::Detail, "detail", Required));
}
// Pairs with VELTRA_JSON_DEFINE(SafeReason) in records_common.cpp, so a rename has to touch both
// lines.
VELTRA_JSON_DECLARE(SafeReason)

// Where a resource lives and which version was seen.
struct ResourceValidator {
  std::string ETag{};
  std::string URL{};
};
template <typename R = ResourceValidator>
constexpr auto JsonFields(const ResourceValidator*) {
  using namespace json;
  return Fields("protocol.ResourceValidator", Field(&R::ETag, "etag", Required),
                Field(&R::URL, "url", Required));
}
VELTRA_JSON_DECLARE(ResourceValidator)

// A position in a session's event stream.
struct Cursor {
  std::string Generation{};
  // A position is the pair: sequence 7 of one generation and sequence 7 of another are different
  // cursors, although the numbers agree.
  int64_t Sequence{};
};
template <typename R = Cursor>
constexpr auto JsonFields(const Cursor*) {
  using namespace json;
  return Fields("protocol.Cursor", Field(&R::Generation, "generation", Required),
                Field(&R::Sequence, "sequence", Required));
}
VELTRA_JSON_DECLARE(Cursor)

// A short text preview.
struct Preview {
  std::string Text{};
  int64_t TranscriptCount{};
  // A flag of its own, because Text cannot show whether it was cut: five characters may be the
  // whole text or the start of a longer one.
  bool Truncated{};
};
template <typename R = Preview>
constexpr auto JsonFields(const Preview*) {
  using namespace json;
  return Fields("protocol.Preview", Field(&R::Text, "text", Required),
                Field(&R::TranscriptCount, "transcript_count", Required),
                Field(&R::Truncated, "truncated", Required));
}
VELTRA_JSON_DECLARE(Preview)

// The preview of a running tool call.
struct ProgressPreview {
  // Counted in Unicode scalars, not bytes. After one ASCII letter and one four-byte character the
  // offset is 2, while the index into the UTF-8 string is 5.
  int64_t OffsetScalars{};
  std::string Text{};
};
template <typename R = ProgressPreview>
constexpr auto JsonFields(const ProgressPreview*) {
  using namespace json;
  return Fields("protocol.ProgressPreview", Field(&R::OffsetScalars, "offset_scalars", Required),
                Field(&R::Text, "text", Required));
}
VELTRA_JSON_DECLARE(ProgressPreview)

// The outcome of notifying sessions about an extension change.
struct Notification {
  // Code and Detail are nullable here, unlike in SafeReason, so a notification with nothing to
  // explain needs only State.
  std::optional<std::string> Code{};
  std::optional<std::string> Detail{};
  std::string State{};
};
template <typename R = Notification>
constexpr auto JsonFields(const Notification*) {
  using namespace json;
  return Fields("protocol.Notification", Field(&R::Code, "code", MayBeNull),
                Field(&R::Detail, "detail", MayBeNull), Field(&R::State, "state", Required));
}
VELTRA_JSON_DECLARE(Notification)

// A Notification for one session.
struct TargetNotification {
  // The type is qualified because the member has the same name. An unqualified Notification would
  // change its meaning inside the struct once the member is declared, which C++ forbids.
  protocol::Notification Notification{};
  std::string SessionID{};
};
template <typename R = TargetNotification>
constexpr auto JsonFields(const TargetNotification*) {
  using namespace json;
  return Fields("protocol.TargetNotification", Field(&R::Notification, "notification", Required),
                Field(&R::SessionID, "session_id", Required));
}
VELTRA_JSON_DECLARE(TargetNotification)

// Money spent.
struct Cost {
  std::string Basis{};
  // A binary double, so sums round: 0.1 plus 0.2 gives 0.30000000000000004. Compare totals with a
  // tolerance, not with ==.
  double Usd{};
};
template <typename R = Cost>
constexpr auto JsonFields(const Cost*) {
  using namespace json;
  return Fields("protocol.Cost", Field(&R::Basis, "basis", Required),
                Field(&R::Usd, "usd", Required));
}
VELTRA_JSON_DECLARE(Cost)

struct ServerExtensionsItem {
  std::string Name{};
  int64_t Version{};
};
template <typename R = ServerExtensionsItem>
constexpr auto JsonFields(const ServerExtensionsItem*) {
  using namespace json;
  return Fields("protocol.ServerExtensionsItem", Field(&R::Name, "name", Required),
                Field(&R::Version, "version", Required));
}

// An element type of Server with a table but no VELTRA_JSON_DECLARE line, like
// ServerExtensionsItem. It has to stay above Server, which names it as a vector element.
struct ServerNoticesItem {
  std::string ID{};
  std::string Kind{};
  std::string Message{};
};
template <typename R = ServerNoticesItem>
constexpr auto JsonFields(const ServerNoticesItem*) {
  using namespace json;
  return Fields("protocol.ServerNoticesItem", Field(&R::ID, "id", Required),
                Field(&R::Kind, "kind", Required), Field(&R::Message, "message", Required));
}

// One installed extension as the daemon's global inventory shows it.
struct GlobalExtension {
  std::string Description{};
  // Unset is null in the JSON, whereas an unset Title is left out, so a client has to handle both
  // forms.
  std::optional<std::string> Diagnostic{};
  bool Enabled{};
  std::string ID{};
  bool Quarantined{};
  std::vector<std::string> Requires{};
  std::optional<std::string> Title{};
};
template <typename R = GlobalExtension>
constexpr auto JsonFields(const GlobalExtension*) {
  using namespace json;
  return Fields("protocol.GlobalExtension", Field(&R::Description, "description", Required),
                Field(&R::Diagnostic, "diagnostic", MayBeNull),
                Field(&R::Enabled, "enabled", Required), Field(&R::ID, "id", Required),
                Field(&R::Quarantined, "quarantined", Required),
                Field(&R::Requires, "requires", Required),
                Field(&R::Title, "title", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(GlobalExtension)

// One observed quota limit of a provider account.
struct QuotaObservation {
  std::string AccountID{};
  // An observation with an error still fills its Required rows, such as the label and the status.
  std::optional<SafeReason> Error{};
  std::string Label{};
  std::string LimitID{};
  std::string ObservedAt{};
  std::optional<std::string> Plan{};
  std::string Provider{};
  std::optional<std::string> ResetsAt{};
  std::optional<std::string> Scope{};
  int64_t Sequence{};
  std::string Source{};
  std::string Status{};
  // Null and 0 differ: nullopt holds no percentage, 0.0 is a measured value. A test like if
  // (UsedPercent) asks for presence, so it is true for 0.0.
  std::optional<double> UsedPercent{};
  std::optional<std::string> WindowLabel{};
  // Seconds by its key, so a five-hour window is 5 * 3600 = 18000.
  std::optional<int64_t> WindowSeconds{};
};
template <typename R = QuotaObservation>
constexpr auto JsonFields(const QuotaObservation*) {
  using namespace json;
  // The rows marked MayBeNull are exactly the std::optional members. Making a member optional, or
  // plain again, means changing its flag too.
  return Fields(
      "protocol.QuotaObservation", Field(&R::AccountID, "account_id", Required),
      Field(&R::Error, "error", MayBeNull), Field(&R::Label, "label", Required),
      Field(&R::LimitID, "limit_id", Required), Field(&R::ObservedAt, "observed_at", Required),
      Field(&R::Plan, "plan", MayBeNull), Field(&R::Provider, "provider", Required),
      Field(&R::ResetsAt, "resets_at", MayBeNull), Field(&R::Scope, "scope", MayBeNull),
      Field(&R::Sequence, "sequence", Required), Field(&R::Source, "source", Required),
      Field(&R::Status, "status", Required), Field(&R::UsedPercent, "used_percent", MayBeNull),
      Field(&R::WindowLabel, "window_label", MayBeNull),
      Field(&R::WindowSeconds, "window_seconds", MayBeNull));
}
VELTRA_JSON_DECLARE(QuotaObservation)

// A page of quota observations with the cursor of the next page.
struct QuotaPage {
  std::vector<QuotaObservation> Items{};
  std::optional<std::string> Next{};
};
template <typename R = QuotaPage>
constexpr auto JsonFields(const QuotaPage*) {
  using namespace json;
  return Fields("protocol.QuotaPage", Field(&R::Items, "items", Required),
                Field(&R::Next, "next", MayBeNull));
}
VELTRA_JSON_DECLARE(QuotaPage)

// The reply of GET /server, the daemon's identity and state.
struct Server {
  std::optional<std::string> APIDigest{};
  std::optional<std::string> Build{};
  // A std::map keeps one value for each name and iterates in key order, not in the order of
  // insertion.
  std::map<std::string, int64_t> Capabilities{};
  std::optional<std::string> Digest{};
  std::vector<GlobalExtension> ExtensionInventory{};
  std::vector<ServerExtensionsItem> Extensions{};
  std::string InstanceID{};
  std::vector<ServerNoticesItem> Notices{};
  std::optional<int64_t> Pid{};
  int64_t Protocol{};
  // Marked MayBeNull although it is a plain vector. A vector has no null state, so null and an
  // empty list cannot be told apart in the struct.
  std::vector<QuotaObservation> Quota{};
  std::optional<QuotaPage> QuotaHistory{};
  std::string State{};
};
template <typename R = Server>
constexpr auto JsonFields(const Server*) {
  using namespace json;
  return Fields(
      "protocol.Server", Field(&R::APIDigest, "api_digest", MayBeAbsent | OmitEmpty),
      Field(&R::Build, "build", MayBeNull), Field(&R::Capabilities, "capabilities", Required),
      Field(&R::Digest, "digest", MayBeNull),
      Field(&R::ExtensionInventory, "extension_inventory", MayBeAbsent | OmitEmpty),
      Field(&R::Extensions, "extensions", Required), Field(&R::InstanceID, "instance_id", Required),
      Field(&R::Notices, "notices", Required), Field(&R::Pid, "pid", MayBeAbsent | OmitEmpty),
      Field(&R::Protocol, "protocol", Required), Field(&R::Quota, "quota", MayBeNull),
      Field(&R::QuotaHistory, "quota_history", MayBeAbsent | OmitEmpty),
      Field(&R::State, "state", Required));
}
VELTRA_JSON_DECLARE(Server)

// How a persona wants its sessions compacted.
struct PersonaCompactionPolicy {
  // PromptSet and the persona records hold this policy as an optional. Once it is present, both
  // strings are Required.
  std::string Instructions{};
  std::string Mode{};
};
template <typename R = PersonaCompactionPolicy>
constexpr auto JsonFields(const PersonaCompactionPolicy*) {
  using namespace json;
  return Fields("protocol.PersonaCompactionPolicy",
                Field(&R::Instructions, "instructions", Required),
                Field(&R::Mode, "mode", Required));
}
VELTRA_JSON_DECLARE(PersonaCompactionPolicy)

}  // namespace veltra::protocol
