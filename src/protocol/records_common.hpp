// Records shared by every family of the daemon API (reasons, validators, cursors,
// previews, notifications, costs) and the daemon's own server record with its
// extension inventory and quota observations.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/codec.hpp"
#include "platform/json/fields.hpp"

namespace veltra::protocol {

// A reason that code and people can both read.
struct SafeReason {
  std::string Code{};
  std::string Detail{};
};
constexpr auto JsonFields(const SafeReason*) {
  using namespace json;
  return Fields("protocol.SafeReason", Field(&SafeReason::Code, "code", Required),
                Field(&SafeReason::Detail, "detail", Required));
}
VELTRA_JSON_DECLARE(SafeReason)

// Where a resource lives and which version was seen.
struct ResourceValidator {
  std::string ETag{};
  std::string URL{};
};
constexpr auto JsonFields(const ResourceValidator*) {
  using namespace json;
  return Fields("protocol.ResourceValidator", Field(&ResourceValidator::ETag, "etag", Required),
                Field(&ResourceValidator::URL, "url", Required));
}
VELTRA_JSON_DECLARE(ResourceValidator)

// A position in a session's event stream.
struct Cursor {
  std::string Generation{};
  int64_t Sequence{};
};
constexpr auto JsonFields(const Cursor*) {
  using namespace json;
  return Fields("protocol.Cursor", Field(&Cursor::Generation, "generation", Required),
                Field(&Cursor::Sequence, "sequence", Required));
}
VELTRA_JSON_DECLARE(Cursor)

// A short text preview (of a session, a checkpoint or a context section).
struct Preview {
  std::string Text{};
  int64_t TranscriptCount{};
  bool Truncated{};
};
constexpr auto JsonFields(const Preview*) {
  using namespace json;
  return Fields("protocol.Preview", Field(&Preview::Text, "text", Required),
                Field(&Preview::TranscriptCount, "transcript_count", Required),
                Field(&Preview::Truncated, "truncated", Required));
}
VELTRA_JSON_DECLARE(Preview)

// The preview of a running tool call.
struct ProgressPreview {
  int64_t OffsetScalars{};
  std::string Text{};
};
constexpr auto JsonFields(const ProgressPreview*) {
  using namespace json;
  return Fields("protocol.ProgressPreview",
                Field(&ProgressPreview::OffsetScalars, "offset_scalars", Required),
                Field(&ProgressPreview::Text, "text", Required));
}
VELTRA_JSON_DECLARE(ProgressPreview)

// The outcome of notifying sessions about an extension change.
struct Notification {
  std::optional<std::string> Code{};
  std::optional<std::string> Detail{};
  std::string State{};
};
constexpr auto JsonFields(const Notification*) {
  using namespace json;
  return Fields("protocol.Notification", Field(&Notification::Code, "code", MayBeNull),
                Field(&Notification::Detail, "detail", MayBeNull),
                Field(&Notification::State, "state", Required));
}
VELTRA_JSON_DECLARE(Notification)

// A Notification for one session (session_id).
struct TargetNotification {
  protocol::Notification Notification{};
  std::string SessionID{};
};
constexpr auto JsonFields(const TargetNotification*) {
  using namespace json;
  return Fields("protocol.TargetNotification",
                Field(&TargetNotification::Notification, "notification", Required),
                Field(&TargetNotification::SessionID, "session_id", Required));
}
VELTRA_JSON_DECLARE(TargetNotification)

// Money spent.
struct Cost {
  std::string Basis{};
  double Usd{};
};
constexpr auto JsonFields(const Cost*) {
  using namespace json;
  return Fields("protocol.Cost", Field(&Cost::Basis, "basis", Required),
                Field(&Cost::Usd, "usd", Required));
}
VELTRA_JSON_DECLARE(Cost)

struct ServerExtensionsItem {
  std::string Name{};
  int64_t Version{};
};
constexpr auto JsonFields(const ServerExtensionsItem*) {
  using namespace json;
  return Fields("protocol.ServerExtensionsItem",
                Field(&ServerExtensionsItem::Name, "name", Required),
                Field(&ServerExtensionsItem::Version, "version", Required));
}

struct ServerNoticesItem {
  std::string ID{};
  std::string Kind{};
  std::string Message{};
};
constexpr auto JsonFields(const ServerNoticesItem*) {
  using namespace json;
  return Fields("protocol.ServerNoticesItem", Field(&ServerNoticesItem::ID, "id", Required),
                Field(&ServerNoticesItem::Kind, "kind", Required),
                Field(&ServerNoticesItem::Message, "message", Required));
}

// One installed extension as the daemon's global inventory shows it.
struct GlobalExtension {
  std::string Description{};
  std::optional<std::string> Diagnostic{};
  bool Enabled{};
  std::string ID{};
  bool Quarantined{};
  std::vector<std::string> Requires{};
  std::optional<std::string> Title{};
};
constexpr auto JsonFields(const GlobalExtension*) {
  using namespace json;
  return Fields("protocol.GlobalExtension",
                Field(&GlobalExtension::Description, "description", Required),
                Field(&GlobalExtension::Diagnostic, "diagnostic", MayBeNull),
                Field(&GlobalExtension::Enabled, "enabled", Required),
                Field(&GlobalExtension::ID, "id", Required),
                Field(&GlobalExtension::Quarantined, "quarantined", Required),
                Field(&GlobalExtension::Requires, "requires", Required),
                Field(&GlobalExtension::Title, "title", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(GlobalExtension)

// One observed quota limit of a provider account.
struct QuotaObservation {
  std::string AccountID{};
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
  std::optional<double> UsedPercent{};
  std::optional<std::string> WindowLabel{};
  std::optional<int64_t> WindowSeconds{};
};
constexpr auto JsonFields(const QuotaObservation*) {
  using namespace json;
  return Fields("protocol.QuotaObservation",
                Field(&QuotaObservation::AccountID, "account_id", Required),
                Field(&QuotaObservation::Error, "error", MayBeNull),
                Field(&QuotaObservation::Label, "label", Required),
                Field(&QuotaObservation::LimitID, "limit_id", Required),
                Field(&QuotaObservation::ObservedAt, "observed_at", Required),
                Field(&QuotaObservation::Plan, "plan", MayBeNull),
                Field(&QuotaObservation::Provider, "provider", Required),
                Field(&QuotaObservation::ResetsAt, "resets_at", MayBeNull),
                Field(&QuotaObservation::Scope, "scope", MayBeNull),
                Field(&QuotaObservation::Sequence, "sequence", Required),
                Field(&QuotaObservation::Source, "source", Required),
                Field(&QuotaObservation::Status, "status", Required),
                Field(&QuotaObservation::UsedPercent, "used_percent", MayBeNull),
                Field(&QuotaObservation::WindowLabel, "window_label", MayBeNull),
                Field(&QuotaObservation::WindowSeconds, "window_seconds", MayBeNull));
}
VELTRA_JSON_DECLARE(QuotaObservation)

// A page of quota observations (items) with the cursor of the next page (next, null on the last
// page).
struct QuotaPage {
  std::vector<QuotaObservation> Items{};
  std::optional<std::string> Next{};
};
constexpr auto JsonFields(const QuotaPage*) {
  using namespace json;
  return Fields("protocol.QuotaPage", Field(&QuotaPage::Items, "items", Required),
                Field(&QuotaPage::Next, "next", MayBeNull));
}
VELTRA_JSON_DECLARE(QuotaPage)

// The reply of GET /server, the daemon's identity and state.
struct Server {
  std::optional<std::string> APIDigest{};
  std::optional<std::string> Build{};
  std::map<std::string, int64_t> Capabilities{};
  std::optional<std::string> Digest{};
  std::vector<GlobalExtension> ExtensionInventory{};
  std::vector<ServerExtensionsItem> Extensions{};
  std::string InstanceID{};
  std::vector<ServerNoticesItem> Notices{};
  std::optional<int64_t> Pid{};
  int64_t Protocol{};
  std::vector<QuotaObservation> Quota{};
  std::optional<QuotaPage> QuotaHistory{};
  std::string State{};
};
constexpr auto JsonFields(const Server*) {
  using namespace json;
  return Fields("protocol.Server", Field(&Server::APIDigest, "api_digest", MayBeAbsent | OmitEmpty),
                Field(&Server::Build, "build", MayBeNull),
                Field(&Server::Capabilities, "capabilities", Required),
                Field(&Server::Digest, "digest", MayBeNull),
                Field(&Server::ExtensionInventory, "extension_inventory", MayBeAbsent | OmitEmpty),
                Field(&Server::Extensions, "extensions", Required),
                Field(&Server::InstanceID, "instance_id", Required),
                Field(&Server::Notices, "notices", Required),
                Field(&Server::Pid, "pid", MayBeAbsent | OmitEmpty),
                Field(&Server::Protocol, "protocol", Required),
                Field(&Server::Quota, "quota", MayBeNull),
                Field(&Server::QuotaHistory, "quota_history", MayBeAbsent | OmitEmpty),
                Field(&Server::State, "state", Required));
}
VELTRA_JSON_DECLARE(Server)

// How a persona wants its sessions compacted.
struct PersonaCompactionPolicy {
  std::string Instructions{};
  std::string Mode{};
};
constexpr auto JsonFields(const PersonaCompactionPolicy*) {
  using namespace json;
  return Fields("protocol.PersonaCompactionPolicy",
                Field(&PersonaCompactionPolicy::Instructions, "instructions", Required),
                Field(&PersonaCompactionPolicy::Mode, "mode", Required));
}
VELTRA_JSON_DECLARE(PersonaCompactionPolicy)

}  // namespace veltra::protocol
