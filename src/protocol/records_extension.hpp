// Extension resources (artifacts, Discord bots, webhooks, linked groups, mail,
// paperclips, schedules, work items, questions, personas) and the daemon's
// browser pairing records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/records_common.hpp"

namespace veltra::protocol {

// Each field table is a template over its own record (R) so that its rows are
// only instantiated in the files that encode, decode or check that record.

// One file of an artifact version.
struct ArtifactFile {
  std::string Path{};
  // Size and the Bytes of a version are both int64_t, so sizes can be added without a conversion.
  int64_t Size{};
};
template <typename R = ArtifactFile>
constexpr auto JsonFields(const ArtifactFile*) {
  using namespace json;
  return Fields("protocol.ArtifactFile", Field(&R::Path, "path", Required),
                Field(&R::Size, "size", Required));
}
VELTRA_JSON_DECLARE(ArtifactFile)

// One version of an artifact.
struct ArtifactVersion {
  // Sent as a value of its own; nothing in the record adds up the sizes in Files. The producer has
  // to keep the two in agreement.
  int64_t Bytes{};
  // Null for a version that has no cell, so test it before use.
  std::optional<std::string> CellID{};
  // Artifact times are integers, while Paperclip and WorkItem carry theirs as text. Code that
  // sorts across these records has to convert first.
  int64_t CreatedAt{};
  std::string Entry{};
  std::vector<ArtifactFile> Files{};
  int64_t Version{};
};
template <typename R = ArtifactVersion>
constexpr auto JsonFields(const ArtifactVersion*) {
  using namespace json;
  return Fields("protocol.ArtifactVersion", Field(&R::Bytes, "bytes", Required),
                Field(&R::CellID, "cell_id", MayBeNull),
                Field(&R::CreatedAt, "created_at", Required), Field(&R::Entry, "entry", Required),
                Field(&R::Files, "files", Required), Field(&R::Version, "version", Required));
}
VELTRA_JSON_DECLARE(ArtifactVersion)

// The reply of GET /extensions/artifacts/items/{artifact_id}.
struct ArtifactDetail {
  int64_t Bytes{};
  int64_t CreatedAt{};
  std::string Entry{};
  // Each element is a full ArtifactVersion with its own file list, so the reply grows with both:
  // 10 versions of 20 files hold 200 ArtifactFile records.
  std::vector<ArtifactVersion> History{};
  std::string ID{};
  std::string Key{};
  // SessionID stays Required even when this is true, so the identifier can outlive its session.
  // Check the flag before using the identifier in a request.
  bool SessionDeleted{};
  std::string SessionID{};
  std::optional<std::string> SessionName{};
  std::string Title{};
  int64_t UpdatedAt{};
  // Version and Versions differ by one letter and have the same type, so a mix-up compiles. Check
  // the key, "version" or "versions", when touching either.
  int64_t Version{};
  int64_t Versions{};
  std::string Workspace{};
};
template <typename R = ArtifactDetail>
constexpr auto JsonFields(const ArtifactDetail*) {
  using namespace json;
  // Only session_name may be null; the other thirteen rows are Required. A client therefore needs
  // a fallback text for the session name and for nothing else here.
  return Fields(
      "protocol.ArtifactDetail", Field(&R::Bytes, "bytes", Required),
      Field(&R::CreatedAt, "created_at", Required), Field(&R::Entry, "entry", Required),
      Field(&R::History, "history", Required), Field(&R::ID, "id", Required),
      Field(&R::Key, "key", Required), Field(&R::SessionDeleted, "session_deleted", Required),
      Field(&R::SessionID, "session_id", Required),
      Field(&R::SessionName, "session_name", MayBeNull), Field(&R::Title, "title", Required),
      Field(&R::UpdatedAt, "updated_at", Required), Field(&R::Version, "version", Required),
      Field(&R::Versions, "versions", Required), Field(&R::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(ArtifactDetail)

// The Discord user of a bot.
struct DiscordBotUser {
  std::string ID{};
  std::string Username{};
};
template <typename R = DiscordBotUser>
constexpr auto JsonFields(const DiscordBotUser*) {
  using namespace json;
  return Fields("protocol.DiscordBotUser", Field(&R::ID, "id", Required),
                Field(&R::Username, "username", Required));
}
VELTRA_JSON_DECLARE(DiscordBotUser)

// One Discord bot.
struct DiscordBot {
  // Allowed and Requests are numbers here, but DiscordDMs uses the same two keys for lists. Code
  // that reads both replies must not share a parser for them.
  int64_t Allowed{};
  std::optional<std::string> ApplicationID{};
  int64_t Channels{};
  std::optional<std::string> Detail{};
  bool Enabled{};
  // The tag sits in the bot itself, whereas webhooks, schedules and work items are wrapped in a
  // resource record with the tag, the URL and the value.
  std::string ETag{};
  std::string ID{};
  // Nullable like ApplicationID and User, so a bot can be listed before these are known. State is
  // Required and is there in any case.
  std::optional<std::string> InviteURL{};
  std::string Name{};
  std::string OwnerID{};
  int64_t Requests{};
  std::string SessionID{};
  std::string State{};
  // The whole user is null or present; once present, its name is Required. Test the optional once
  // and then read the members freely.
  std::optional<DiscordBotUser> User{};
};
template <typename R = DiscordBot>
constexpr auto JsonFields(const DiscordBot*) {
  using namespace json;
  // The token of DiscordBotCreate has no row here, so reading a bot does not return it. Adding one
  // would put a credential into each reply that lists bots.
  return Fields("protocol.DiscordBot", Field(&R::Allowed, "allowed", Required),
                Field(&R::ApplicationID, "application_id", MayBeNull),
                Field(&R::Channels, "channels", Required), Field(&R::Detail, "detail", MayBeNull),
                Field(&R::Enabled, "enabled", Required), Field(&R::ETag, "etag", Required),
                Field(&R::ID, "id", Required), Field(&R::InviteURL, "invite_url", MayBeNull),
                Field(&R::Name, "name", Required), Field(&R::OwnerID, "owner_id", Required),
                Field(&R::Requests, "requests", Required),
                Field(&R::SessionID, "session_id", Required), Field(&R::State, "state", Required),
                Field(&R::User, "user", MayBeNull));
}
VELTRA_JSON_DECLARE(DiscordBot)

// The reply of GET /extensions/discord/bots.
struct DiscordBotPage {
  // There is no cursor beside the list, unlike in HookPage, so a client has no way to ask for more
  // and takes Items as the full answer.
  std::vector<DiscordBot> Items{};
};
template <typename R = DiscordBotPage>
constexpr auto JsonFields(const DiscordBotPage*) {
  using namespace json;
  return Fields("protocol.DiscordBotPage", Field(&R::Items, "items", Required));
}
VELTRA_JSON_DECLARE(DiscordBotPage)

// The body of POST /extensions/discord/bots.
struct DiscordBotCreate {
  std::string Name{};
  std::string OwnerID{};
  std::string SessionID{};
  // A credential in plain text, so keep the encoded body out of logs and error messages.
  std::string Token{};
};
template <typename R = DiscordBotCreate>
constexpr auto JsonFields(const DiscordBotCreate*) {
  using namespace json;
  return Fields("protocol.DiscordBotCreate", Field(&R::Name, "name", Required),
                Field(&R::OwnerID, "owner_id", Required),
                Field(&R::SessionID, "session_id", Required), Field(&R::Token, "token", Required));
}
VELTRA_JSON_DECLARE(DiscordBotCreate)

// One channel of a guild.
struct DiscordChannel {
  std::string Delivery{};
  std::string ID{};
  bool MentionsOnly{};
  std::string Name{};
  // Null for a channel without a parent. The list is flat, so a client that shows nesting has to
  // group channels by this member itself.
  std::optional<std::string> ParentID{};
  // The order of the vector is not tied to this number, so code that needs the channels in order
  // sorts by it.
  int64_t Position{};
  // Kept as an integer and not as an enum, so a kind of channel that this code does not know still
  // passes through.
  int64_t Type{};
};
template <typename R = DiscordChannel>
constexpr auto JsonFields(const DiscordChannel*) {
  using namespace json;
  return Fields("protocol.DiscordChannel", Field(&R::Delivery, "delivery", Required),
                Field(&R::ID, "id", Required), Field(&R::MentionsOnly, "mentions_only", Required),
                Field(&R::Name, "name", Required), Field(&R::ParentID, "parent_id", MayBeNull),
                Field(&R::Position, "position", Required), Field(&R::Type, "type", Required));
}
VELTRA_JSON_DECLARE(DiscordChannel)

// One guild.
struct DiscordGuild {
  std::vector<DiscordChannel> Channels{};
  std::string ID{};
  std::string Name{};
};
template <typename R = DiscordGuild>
constexpr auto JsonFields(const DiscordGuild*) {
  using namespace json;
  return Fields("protocol.DiscordGuild", Field(&R::Channels, "channels", Required),
                Field(&R::ID, "id", Required), Field(&R::Name, "name", Required));
}
VELTRA_JSON_DECLARE(DiscordGuild)

// The reply of GET /extensions/discord/bots/{bot_id}/guilds.
struct DiscordGuildList {
  std::vector<DiscordGuild> Guilds{};
};
template <typename R = DiscordGuildList>
constexpr auto JsonFields(const DiscordGuildList*) {
  using namespace json;
  return Fields("protocol.DiscordGuildList", Field(&R::Guilds, "guilds", Required));
}
VELTRA_JSON_DECLARE(DiscordGuildList)

// The body of PUT /extensions/discord/bots/{bot_id}/channels/{channel_id}.
struct DiscordChannelSetting {
  // ChannelName, GuildID and GuildName may be left out, while Delivery and MentionsOnly are
  // Required. Changing just one of the two settings still means sending both.
  std::optional<std::string> ChannelName{};
  std::string Delivery{};
  std::optional<std::string> GuildID{};
  std::optional<std::string> GuildName{};
  // A plain bool that starts false. Code that forgets to set it sends false instead of leaving the
  // setting alone.
  bool MentionsOnly{};
};
template <typename R = DiscordChannelSetting>
constexpr auto JsonFields(const DiscordChannelSetting*) {
  using namespace json;
  return Fields("protocol.DiscordChannelSetting",
                Field(&R::ChannelName, "channel_name", MayBeAbsent | OmitEmpty),
                Field(&R::Delivery, "delivery", Required),
                Field(&R::GuildID, "guild_id", MayBeAbsent | OmitEmpty),
                Field(&R::GuildName, "guild_name", MayBeAbsent | OmitEmpty),
                Field(&R::MentionsOnly, "mentions_only", Required));
}
VELTRA_JSON_DECLARE(DiscordChannelSetting)

// The reply to a channel setting.
struct DiscordChannelState {
  // The reply repeats the two settings and the channel but none of the names that the request may
  // have carried.
  std::string ChannelID{};
  std::string Delivery{};
  bool MentionsOnly{};
};
template <typename R = DiscordChannelState>
constexpr auto JsonFields(const DiscordChannelState*) {
  using namespace json;
  return Fields("protocol.DiscordChannelState", Field(&R::ChannelID, "channel_id", Required),
                Field(&R::Delivery, "delivery", Required),
                Field(&R::MentionsOnly, "mentions_only", Required));
}
VELTRA_JSON_DECLARE(DiscordChannelState)

// A user allowed to write to the bot directly.
struct DiscordAllowed {
  int64_t AddedAt{};
  // May be null, so identify a user by UserID and treat the name as text for display.
  std::optional<std::string> Name{};
  // Text and not a number, as Discord writes its identifiers. They can exceed 2^53 =
  // 9007199254740992, and a client that reads JSON numbers as doubles would turn 9007199254740993
  // into its even neighbour.
  std::string UserID{};
};
template <typename R = DiscordAllowed>
constexpr auto JsonFields(const DiscordAllowed*) {
  using namespace json;
  return Fields("protocol.DiscordAllowed", Field(&R::AddedAt, "added_at", Required),
                Field(&R::Name, "name", MayBeNull), Field(&R::UserID, "user_id", Required));
}
VELTRA_JSON_DECLARE(DiscordAllowed)

// The owner of a bot.
struct DiscordOwner {
  std::optional<std::string> Name{};
  std::string UserID{};
};
template <typename R = DiscordOwner>
constexpr auto JsonFields(const DiscordOwner*) {
  using namespace json;
  return Fields("protocol.DiscordOwner", Field(&R::Name, "name", MayBeNull),
                Field(&R::UserID, "user_id", Required));
}
VELTRA_JSON_DECLARE(DiscordOwner)

// A direct-message request of a user who is not allowed yet.
struct DiscordRequest {
  int64_t Count{};
  int64_t LastAt{};
  // A plain string, not the protocol::Preview record that Checkpoint uses, so there is no flag to
  // tell whether the text was cut.
  std::string Preview{};
  std::string UserID{};
  std::string Username{};
};
template <typename R = DiscordRequest>
constexpr auto JsonFields(const DiscordRequest*) {
  using namespace json;
  return Fields("protocol.DiscordRequest", Field(&R::Count, "count", Required),
                Field(&R::LastAt, "last_at", Required), Field(&R::Preview, "preview", Required),
                Field(&R::UserID, "user_id", Required), Field(&R::Username, "username", Required));
}
VELTRA_JSON_DECLARE(DiscordRequest)

// The reply of GET /extensions/discord/bots/{bot_id}/dms.
struct DiscordDMs {
  // The owner is a member of its own, so code that walks Allowed does not meet the owner unless
  // the producer lists the same user there too.
  std::vector<DiscordAllowed> Allowed{};
  DiscordOwner Owner{};
  std::vector<DiscordRequest> Requests{};
};
template <typename R = DiscordDMs>
constexpr auto JsonFields(const DiscordDMs*) {
  using namespace json;
  return Fields("protocol.DiscordDMs", Field(&R::Allowed, "allowed", Required),
                Field(&R::Owner, "owner", Required), Field(&R::Requests, "requests", Required));
}
VELTRA_JSON_DECLARE(DiscordDMs)

// The body of PUT /extensions/discord/bots/{bot_id}/dms/{user_id}.
struct DiscordAllow {
  // Marked MayBeNull and not MayBeAbsent, so a body without a name is {"name": null} and not {}.
  // The user to allow is given by the request path.
  std::optional<std::string> Name{};
};
template <typename R = DiscordAllow>
constexpr auto JsonFields(const DiscordAllow*) {
  using namespace json;
  return Fields("protocol.DiscordAllow", Field(&R::Name, "name", MayBeNull));
}
VELTRA_JSON_DECLARE(DiscordAllow)

// The reply to removing an allowed user or a request.
struct DiscordUserDeletion {
  std::string Deleted{};
};
template <typename R = DiscordUserDeletion>
constexpr auto JsonFields(const DiscordUserDeletion*) {
  using namespace json;
  // One reply serves both removals, that of an allowed user and that of a request, and it does not
  // say which of the two took place.
  return Fields("protocol.DiscordUserDeletion", Field(&R::Deleted, "deleted", Required));
}
VELTRA_JSON_DECLARE(DiscordUserDeletion)

// The configuration of a webhook.
struct HookConfiguration {
  bool Enabled{};
  std::string ID{};
  std::string Name{};
  std::string Revision{};
  std::string SessionID{};
  // Header and prefix are Required here although HookCreate may leave both out. A webhook that has
  // been stored therefore shows concrete values for them.
  std::string SignatureHeader{};
  std::string SignaturePrefix{};
};
template <typename R = HookConfiguration>
constexpr auto JsonFields(const HookConfiguration*) {
  using namespace json;
  // The table has no row for the secret. Among the webhook replies it is HookChange that can carry
  // one, so a client cannot read a secret back from the configuration.
  return Fields("protocol.HookConfiguration", Field(&R::Enabled, "enabled", Required),
                Field(&R::ID, "id", Required), Field(&R::Name, "name", Required),
                Field(&R::Revision, "revision", Required),
                Field(&R::SessionID, "session_id", Required),
                Field(&R::SignatureHeader, "signature_header", Required),
                Field(&R::SignaturePrefix, "signature_prefix", Required));
}
VELTRA_JSON_DECLARE(HookConfiguration)

// A webhook configuration as a resource.
struct HookConfigurationResource {
  // In HTTP an entity tag is opaque: compare it and send it back exactly as received. The same
  // envelope of tag, URL and value is written out again for permissions, linked groups,
  // paperclips, schedules and work items, so a change to its form has to be made in each of them.
  std::string ETag{};
  std::string URL{};
  HookConfiguration Value{};
};
template <typename R = HookConfigurationResource>
constexpr auto JsonFields(const HookConfigurationResource*) {
  using namespace json;
  return Fields("protocol.HookConfigurationResource", Field(&R::ETag, "etag", Required),
                Field(&R::URL, "url", Required), Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(HookConfigurationResource)

// One webhook.
struct Hook {
  HookConfigurationResource ConfigurationResource{};
  // Null when nothing holds deliveries back. PendingCount is separate, so a webhook may report
  // waiting deliveries without giving a reason.
  std::optional<SafeReason> DeferralReason{};
  // May be null, so a client cannot count on having an address to show for each webhook.
  std::optional<std::string> DeliveryURL{};
  int64_t PendingCount{};
};
template <typename R = Hook>
constexpr auto JsonFields(const Hook*) {
  using namespace json;
  return Fields("protocol.Hook",
                Field(&R::ConfigurationResource, "configuration_resource", Required),
                Field(&R::DeferralReason, "deferral_reason", MayBeNull),
                Field(&R::DeliveryURL, "delivery_url", MayBeNull),
                Field(&R::PendingCount, "pending_count", Required));
}
VELTRA_JSON_DECLARE(Hook)

// The reply of GET /extensions/webhooks/hooks.
struct HookPage {
  std::vector<Hook> Items{};
  // Ask for further pages until this is null. An empty Items is no sign of the end, because the
  // record lets both vary independently.
  std::optional<std::string> Next{};
};
template <typename R = HookPage>
constexpr auto JsonFields(const HookPage*) {
  using namespace json;
  return Fields("protocol.HookPage", Field(&R::Items, "items", Required),
                Field(&R::Next, "next", MayBeNull));
}
VELTRA_JSON_DECLARE(HookPage)

// The body of POST /extensions/webhooks/hooks.
struct HookCreate {
  // An optional bool has three states. The test if (Enabled) asks for presence and is true for an
  // engaged false, so use has_value() and then *Enabled, or value_or() with the default that is
  // wanted.
  std::optional<bool> Enabled{};
  std::string Name{};
  // May be left out, so the code that creates the webhook has to handle a request without a
  // secret. The body can hold a credential and should not be logged whole.
  std::optional<std::string> Secret{};
  std::string SessionID{};
  std::optional<std::string> SignatureHeader{};
  std::optional<std::string> SignaturePrefix{};
};
template <typename R = HookCreate>
constexpr auto JsonFields(const HookCreate*) {
  using namespace json;
  return Fields("protocol.HookCreate", Field(&R::Enabled, "enabled", MayBeAbsent | OmitEmpty),
                Field(&R::Name, "name", Required),
                Field(&R::Secret, "secret", MayBeAbsent | OmitEmpty),
                Field(&R::SessionID, "session_id", Required),
                Field(&R::SignatureHeader, "signature_header", MayBeAbsent | OmitEmpty),
                Field(&R::SignaturePrefix, "signature_prefix", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(HookCreate)

// The reply to creating or changing a webhook or rotating its secret.
struct HookChange {
  // Both this and the resource are Required, so a reply whose notification carries an error code
  // still holds the changed resource. Do not take a failed notification for a failed change.
  protocol::Notification Notification{};
  HookConfigurationResource Resource{};
  // Left out when there is none to report. HookConfiguration has no secret member, so a client
  // that needs the value has to keep it from this reply.
  std::optional<std::string> Secret{};
};
template <typename R = HookChange>
constexpr auto JsonFields(const HookChange*) {
  using namespace json;
  return Fields("protocol.HookChange", Field(&R::Notification, "notification", Required),
                Field(&R::Resource, "resource", Required),
                Field(&R::Secret, "secret", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(HookChange)

// The body of POST /extensions/webhooks/hooks/{hook_id}/secret.
struct HookSecretRequest {
  // The one key may be absent, so {} satisfies the table. A caller that sends a secret of its own
  // and one that leaves it out use the same record.
  std::optional<std::string> Secret{};
};
template <typename R = HookSecretRequest>
constexpr auto JsonFields(const HookSecretRequest*) {
  using namespace json;
  return Fields("protocol.HookSecretRequest", Field(&R::Secret, "secret", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(HookSecretRequest)

// Whether the agents of a session may manage webhooks, with the session and the revision.
struct HookPermission {
  // The permission is tied to a session and not to a single webhook, so it has an own revision
  // beside the one in HookConfiguration.
  bool AgentManage{};
  std::string Revision{};
  std::string SessionID{};
};
template <typename R = HookPermission>
constexpr auto JsonFields(const HookPermission*) {
  using namespace json;
  return Fields("protocol.HookPermission", Field(&R::AgentManage, "agent_manage", Required),
                Field(&R::Revision, "revision", Required),
                Field(&R::SessionID, "session_id", Required));
}
VELTRA_JSON_DECLARE(HookPermission)

// The permission as a resource.
struct HookPermissionResource {
  std::string ETag{};
  std::string URL{};
  HookPermission Value{};
};
template <typename R = HookPermissionResource>
constexpr auto JsonFields(const HookPermissionResource*) {
  using namespace json;
  return Fields("protocol.HookPermissionResource", Field(&R::ETag, "etag", Required),
                Field(&R::URL, "url", Required), Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(HookPermissionResource)

// The reply to changing the permission with a HookPermissionPatch.
struct HookPermissionChange {
  // Qualified for the same reason as in HookChange: the member has the name of its type. The two
  // replies differ in that this one has no secret.
  protocol::Notification Notification{};
  HookPermissionResource Resource{};
};
template <typename R = HookPermissionChange>
constexpr auto JsonFields(const HookPermissionChange*) {
  using namespace json;
  return Fields("protocol.HookPermissionChange", Field(&R::Notification, "notification", Required),
                Field(&R::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(HookPermissionChange)

// The reply to deleting an extension resource.
struct ExtensionDeletion {
  std::string ID{};
  // With the resource gone there is no value or tag to return, so the notification is all that the
  // reply adds to the identifier.
  protocol::Notification Notification{};
};
template <typename R = ExtensionDeletion>
constexpr auto JsonFields(const ExtensionDeletion*) {
  using namespace json;
  return Fields("protocol.ExtensionDeletion", Field(&R::ID, "id", Required),
                Field(&R::Notification, "notification", Required));
}
VELTRA_JSON_DECLARE(ExtensionDeletion)

// The linked group of a workspace.
struct LinkConfiguration {
  std::string GroupID{};
  std::vector<std::string> Members{};
  // The cursor is part of the linked group itself, so Members may be just one page of it. Follow
  // Next until it is null before treating the membership as complete.
  std::optional<std::string> Next{};
  std::string Revision{};
  std::string Workspace{};
};
template <typename R = LinkConfiguration>
constexpr auto JsonFields(const LinkConfiguration*) {
  using namespace json;
  return Fields("protocol.LinkConfiguration", Field(&R::GroupID, "group_id", Required),
                Field(&R::Members, "members", Required), Field(&R::Next, "next", MayBeNull),
                Field(&R::Revision, "revision", Required),
                Field(&R::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(LinkConfiguration)

// A linked group as a resource.
struct LinkConfigurationResource {
  std::string ETag{};
  std::string URL{};
  LinkConfiguration Value{};
};
template <typename R = LinkConfigurationResource>
constexpr auto JsonFields(const LinkConfigurationResource*) {
  using namespace json;
  return Fields("protocol.LinkConfigurationResource", Field(&R::ETag, "etag", Required),
                Field(&R::URL, "url", Required), Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(LinkConfigurationResource)

// The reply to merging linked groups.
struct LinkChange {
  // Kept apart from the list because Truncated allows for a shortened one. If 50 of 80
  // notifications are listed, Notifications.size() gives 50 and this member 80.
  int64_t NotificationCount{};
  // A merge can concern several sessions, so each entry names its session, whereas the other
  // change replies hold a single Notification.
  std::vector<TargetNotification> Notifications{};
  LinkConfigurationResource Resource{};
  bool Truncated{};
};
template <typename R = LinkChange>
constexpr auto JsonFields(const LinkChange*) {
  using namespace json;
  return Fields("protocol.LinkChange", Field(&R::NotificationCount, "notification_count", Required),
                Field(&R::Notifications, "notifications", Required),
                Field(&R::Resource, "resource", Required),
                Field(&R::Truncated, "truncated", Required));
}
VELTRA_JSON_DECLARE(LinkChange)

// One paperclip item.
struct Paperclip {
  std::string CreatedAt{};
  std::string ID{};
  std::string Message{};
  // Reply and Resolution are plain and Required, so a paperclip that nobody has answered has no
  // null to show for them. Take the progress from Status.
  std::string Reply{};
  std::string Resolution{};
  // The session that resolves and the session in SessionID are separate members, each nullable. Do
  // not use one as a substitute for the other.
  std::optional<std::string> ResolvingSessionID{};
  std::string Revision{};
  std::optional<std::string> SessionID{};
  std::string Status{};
  std::string Suggestion{};
  std::string Title{};
  std::string Topic{};
  std::string UpdatedAt{};
  // Nullable here, while a WorkItem has to name its workspace. Code that filters by workspace has
  // to decide what to do with a paperclip that has none.
  std::optional<std::string> Workspace{};
};
template <typename R = Paperclip>
constexpr auto JsonFields(const Paperclip*) {
  using namespace json;
  return Fields(
      "protocol.Paperclip", Field(&R::CreatedAt, "created_at", Required),
      Field(&R::ID, "id", Required), Field(&R::Message, "message", Required),
      Field(&R::Reply, "reply", Required), Field(&R::Resolution, "resolution", Required),
      Field(&R::ResolvingSessionID, "resolving_session_id", MayBeNull),
      Field(&R::Revision, "revision", Required), Field(&R::SessionID, "session_id", MayBeNull),
      Field(&R::Status, "status", Required), Field(&R::Suggestion, "suggestion", Required),
      Field(&R::Title, "title", Required), Field(&R::Topic, "topic", Required),
      Field(&R::UpdatedAt, "updated_at", Required), Field(&R::Workspace, "workspace", MayBeNull));
}
VELTRA_JSON_DECLARE(Paperclip)

// A paperclip as a resource.
struct PaperclipResource {
  std::string ETag{};
  std::string URL{};
  Paperclip Value{};
};
template <typename R = PaperclipResource>
constexpr auto JsonFields(const PaperclipResource*) {
  using namespace json;
  return Fields("protocol.PaperclipResource", Field(&R::ETag, "etag", Required),
                Field(&R::URL, "url", Required), Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(PaperclipResource)

// The reply to writing a paperclip.
struct PaperclipChange {
  // The same pair of notification and resource is used for schedules and work items, so a client
  // can treat these replies alike apart from the type of Value.
  protocol::Notification Notification{};
  PaperclipResource Resource{};
};
template <typename R = PaperclipChange>
constexpr auto JsonFields(const PaperclipChange*) {
  using namespace json;
  return Fields("protocol.PaperclipChange", Field(&R::Notification, "notification", Required),
                Field(&R::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(PaperclipChange)

// One scheduled job.
struct ScheduleJob {
  // CreatedAt and UpdatedAt may be null for a job, although paperclips and work items require
  // both. Sorting jobs by them needs a rule for null.
  std::optional<std::string> CreatedAt{};
  // Null for a job without an interval. The unit is seconds by the key, so every 90 minutes is 90
  // * 60 = 5400.
  std::optional<int64_t> EverySeconds{};
  std::string ID{};
  std::string Kind{};
  // Required even when EverySeconds is null, so a job without an interval still names the time of
  // its run.
  std::string NextAt{};
  std::string Prompt{};
  std::string Revision{};
  std::string SessionID{};
  std::optional<std::string> UpdatedAt{};
};
template <typename R = ScheduleJob>
constexpr auto JsonFields(const ScheduleJob*) {
  using namespace json;
  return Fields("protocol.ScheduleJob", Field(&R::CreatedAt, "created_at", MayBeNull),
                Field(&R::EverySeconds, "every_seconds", MayBeNull), Field(&R::ID, "id", Required),
                Field(&R::Kind, "kind", Required), Field(&R::NextAt, "next_at", Required),
                Field(&R::Prompt, "prompt", Required), Field(&R::Revision, "revision", Required),
                Field(&R::SessionID, "session_id", Required),
                Field(&R::UpdatedAt, "updated_at", MayBeNull));
}
VELTRA_JSON_DECLARE(ScheduleJob)

// A schedule as a resource.
struct ScheduleResource {
  std::string ETag{};
  std::string URL{};
  ScheduleJob Value{};
};
template <typename R = ScheduleResource>
constexpr auto JsonFields(const ScheduleResource*) {
  using namespace json;
  return Fields("protocol.ScheduleResource", Field(&R::ETag, "etag", Required),
                Field(&R::URL, "url", Required), Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(ScheduleResource)

// The reply to writing a schedule.
struct ScheduleChange {
  protocol::Notification Notification{};
  ScheduleResource Resource{};
};
template <typename R = ScheduleChange>
constexpr auto JsonFields(const ScheduleChange*) {
  using namespace json;
  return Fields("protocol.ScheduleChange", Field(&R::Notification, "notification", Required),
                Field(&R::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(ScheduleChange)

// One work item.
struct WorkItem {
  std::string CreatedAt{};
  std::string ID{};
  std::string Notes{};
  // Links point upward only. To find the children of an item, search the list for those whose
  // ParentID names it; null marks an item without a parent.
  std::optional<std::string> ParentID{};
  std::string Revision{};
  // RunID and SessionID are nullable separately, so the presence of one does not imply the other.
  std::optional<std::string> RunID{};
  std::optional<std::string> SessionID{};
  std::string Status{};
  std::string Title{};
  std::string UpdatedAt{};
  std::string Workspace{};
};
template <typename R = WorkItem>
constexpr auto JsonFields(const WorkItem*) {
  using namespace json;
  return Fields(
      "protocol.WorkItem", Field(&R::CreatedAt, "created_at", Required),
      Field(&R::ID, "id", Required), Field(&R::Notes, "notes", Required),
      Field(&R::ParentID, "parent_id", MayBeNull), Field(&R::Revision, "revision", Required),
      Field(&R::RunID, "run_id", MayBeNull), Field(&R::SessionID, "session_id", MayBeNull),
      Field(&R::Status, "status", Required), Field(&R::Title, "title", Required),
      Field(&R::UpdatedAt, "updated_at", Required), Field(&R::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(WorkItem)

// A work item as a resource.
struct WorkResource {
  std::string ETag{};
  std::string URL{};
  WorkItem Value{};
};
template <typename R = WorkResource>
constexpr auto JsonFields(const WorkResource*) {
  using namespace json;
  return Fields("protocol.WorkResource", Field(&R::ETag, "etag", Required),
                Field(&R::URL, "url", Required), Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(WorkResource)

// The reply to writing a work item.
struct WorkChange {
  protocol::Notification Notification{};
  WorkResource Resource{};
};
template <typename R = WorkChange>
constexpr auto JsonFields(const WorkChange*) {
  using namespace json;
  return Fields("protocol.WorkChange", Field(&R::Notification, "notification", Required),
                Field(&R::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(WorkChange)

// The answer to one question.
struct QuestionAnswerEntry {
  std::string Custom{};
  // Indices and Selected are two separate lists, and the record does not tie their lengths or
  // contents together. The producer has to fill both from the same choice.
  std::vector<int64_t> Indices{};
  std::vector<std::string> Selected{};
  // The other rows are Required even for a skipped question, so look at this flag before reading
  // the lists or the custom text as an answer.
  bool Skipped{};
  // Held as json::RawValue because the table fixes no type for it. Code that uses the value has to
  // find out first whether it is text, a list or something else.
  json::RawValue Value{};
};
template <typename R = QuestionAnswerEntry>
constexpr auto JsonFields(const QuestionAnswerEntry*) {
  using namespace json;
  return Fields("protocol.QuestionAnswerEntry", Field(&R::Custom, "custom", Required),
                Field(&R::Indices, "indices", Required), Field(&R::Selected, "selected", Required),
                Field(&R::Skipped, "skipped", Required), Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(QuestionAnswerEntry)

// One option of a question.
struct QuestionOption {
  std::string Description{};
  std::string Label{};
};
template <typename R = QuestionOption>
constexpr auto JsonFields(const QuestionOption*) {
  using namespace json;
  return Fields("protocol.QuestionOption", Field(&R::Description, "description", Required),
                Field(&R::Label, "label", Required));
}
VELTRA_JSON_DECLARE(QuestionOption)

// One question.
struct QuestionItem {
  std::string ID{};
  std::string Label{};
  // The flag only travels with the question; nothing here stops an answer with several choices
  // when it is false. That check belongs to the code that accepts answers.
  bool Multi{};
  std::vector<QuestionOption> Options{};
  std::string Placeholder{};
  std::string Question{};
  // Numbers and not labels. Code that uses one as a subscript of Options has to check it first:
  // with three options the valid subscripts are 0 to 2.
  std::vector<int64_t> Recommended{};
};
template <typename R = QuestionItem>
constexpr auto JsonFields(const QuestionItem*) {
  using namespace json;
  return Fields(
      "protocol.QuestionItem", Field(&R::ID, "id", Required), Field(&R::Label, "label", Required),
      Field(&R::Multi, "multi", Required), Field(&R::Options, "options", Required),
      Field(&R::Placeholder, "placeholder", Required), Field(&R::Question, "question", Required),
      Field(&R::Recommended, "recommended", Required));
}
VELTRA_JSON_DECLARE(QuestionItem)

// A set of questions that an agent asks the user.
struct QuestionSet {
  // An optional map, so no answers yet (nullopt) and a map without entries are different states.
  // Test the optional before a lookup, and use find() there, because operator[] would insert a
  // blank entry for an unknown key.
  std::optional<std::map<std::string, QuestionAnswerEntry>> Answers{};
  std::string AskerName{};
  bool Blocking{};
  int64_t CreatedAt{};
  std::string ID{};
  std::vector<QuestionItem> Questions{};
  std::string Reason{};
  // Values here are raw JSON, while Answers holds full entries, so the two maps cannot be
  // exchanged even where their keys agree.
  std::optional<std::map<std::string, json::RawValue>> Resolved{};
  // An integer, unlike the textual revisions of webhooks, paperclips and work items. The answer
  // and dismiss bodies use the same type, so the numbers compare directly.
  int64_t Revision{};
  std::string SessionID{};
  // Null while there is no settling time. SettledVia is a plain string without a null state, so
  // this member is the clearer test for a settled set.
  std::optional<int64_t> SettledAt{};
  std::string SettledVia{};
  std::string Status{};
  std::string TargetName{};
  std::optional<std::string> TargetSessionID{};
  std::string Title{};
  int64_t UpdatedAt{};
};
template <typename R = QuestionSet>
constexpr auto JsonFields(const QuestionSet*) {
  using namespace json;
  return Fields(
      "protocol.QuestionSet", Field(&R::Answers, "answers", MayBeNull),
      Field(&R::AskerName, "asker_name", Required), Field(&R::Blocking, "blocking", Required),
      Field(&R::CreatedAt, "created_at", Required), Field(&R::ID, "id", Required),
      Field(&R::Questions, "questions", Required), Field(&R::Reason, "reason", Required),
      Field(&R::Resolved, "resolved", MayBeNull), Field(&R::Revision, "revision", Required),
      Field(&R::SessionID, "session_id", Required), Field(&R::SettledAt, "settled_at", MayBeNull),
      Field(&R::SettledVia, "settled_via", Required), Field(&R::Status, "status", Required),
      Field(&R::TargetName, "target_name", Required),
      Field(&R::TargetSessionID, "target_session_id", MayBeNull),
      Field(&R::Title, "title", Required), Field(&R::UpdatedAt, "updated_at", Required));
}
VELTRA_JSON_DECLARE(QuestionSet)

// The reply of GET /extensions/questions/sessions/{session_id}.
struct QuestionSetList {
  std::vector<QuestionSet> Sets{};
};
template <typename R = QuestionSetList>
constexpr auto JsonFields(const QuestionSetList*) {
  using namespace json;
  return Fields("protocol.QuestionSetList", Field(&R::Sets, "sets", Required));
}
VELTRA_JSON_DECLARE(QuestionSetList)

// The body of POST /extensions/questions/sets/{set_id}/answer.
struct QuestionAnswerRequest {
  // The client sends one raw value for each key, not the QuestionAnswerEntry that QuestionSet
  // returns. The keys are unique, since a std::map holds one value for each.
  std::map<std::string, json::RawValue> Answers{};
  // Comparing an optional with a number is well defined: nullopt == 0 is false and an engaged 0 ==
  // 0 is true. A request without a revision therefore never equals a stored one, so handle that
  // case before comparing.
  std::optional<int64_t> Revision{};
  std::optional<std::string> Via{};
};
template <typename R = QuestionAnswerRequest>
constexpr auto JsonFields(const QuestionAnswerRequest*) {
  using namespace json;
  return Fields("protocol.QuestionAnswerRequest", Field(&R::Answers, "answers", Required),
                Field(&R::Revision, "revision", MayBeAbsent | OmitEmpty),
                Field(&R::Via, "via", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(QuestionAnswerRequest)

// The body of POST /extensions/questions/sets/{set_id}/dismiss.
struct QuestionDismissRequest {
  // No row is Required, so {} is enough to dismiss a set. The set itself is named by the request
  // path.
  std::optional<std::string> Reason{};
  std::optional<int64_t> Revision{};
  std::optional<std::string> Via{};
};
template <typename R = QuestionDismissRequest>
constexpr auto JsonFields(const QuestionDismissRequest*) {
  using namespace json;
  return Fields("protocol.QuestionDismissRequest",
                Field(&R::Reason, "reason", MayBeAbsent | OmitEmpty),
                Field(&R::Revision, "revision", MayBeAbsent | OmitEmpty),
                Field(&R::Via, "via", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(QuestionDismissRequest)

// One persona in a list.
struct PersonaMetadata {
  // The list entry has no body, instructions, includes, compaction or archived flag. Code that
  // needs them has to work with a PersonaDefinition.
  std::string Description{};
  std::optional<std::string> Effort{};
  std::string ID{};
  std::optional<std::string> Model{};
  std::string Name{};
  // An integer, as in PersonaDefinition, so an entry of the list can be compared with a full
  // persona to see whether the two show the same revision.
  int64_t Revision{};
  std::string Source{};
  std::string Workspace{};
};
template <typename R = PersonaMetadata>
constexpr auto JsonFields(const PersonaMetadata*) {
  using namespace json;
  return Fields("protocol.PersonaMetadata", Field(&R::Description, "description", Required),
                Field(&R::Effort, "effort", MayBeNull), Field(&R::ID, "id", Required),
                Field(&R::Model, "model", MayBeNull), Field(&R::Name, "name", Required),
                Field(&R::Revision, "revision", Required), Field(&R::Source, "source", Required),
                Field(&R::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(PersonaMetadata)

// The personas of a workspace.
struct PersonaPage {
  std::vector<PersonaMetadata> Items{};
};
template <typename R = PersonaPage>
constexpr auto JsonFields(const PersonaPage*) {
  using namespace json;
  return Fields("protocol.PersonaPage", Field(&R::Items, "items", Required));
}
VELTRA_JSON_DECLARE(PersonaPage)

// One persona in full.
struct PersonaDefinition {
  bool Archived{};
  // May be left out here, while PersonaWrite requires a body. Code that turns a definition into a
  // write has to handle the missing case.
  std::optional<std::string> Body{};
  // An unset policy is left out, whereas an unset Effort or Model is written as null. A client has
  // to expect both ways of saying that nothing is set.
  std::optional<PersonaCompactionPolicy> Compaction{};
  std::string Description{};
  std::optional<std::string> Effort{};
  std::string ID{};
  // Holds strings and not nested definitions, so a reader that wants the content of an included
  // persona has to look it up separately.
  std::vector<std::string> Includes{};
  std::string Instructions{};
  std::optional<std::string> Model{};
  std::string Name{};
  int64_t Revision{};
  std::string Source{};
  std::string Workspace{};
};
template <typename R = PersonaDefinition>
constexpr auto JsonFields(const PersonaDefinition*) {
  using namespace json;
  return Fields(
      "protocol.PersonaDefinition", Field(&R::Archived, "archived", Required),
      Field(&R::Body, "body", MayBeAbsent | OmitEmpty),
      Field(&R::Compaction, "compaction", AbsentOrNull | OmitEmpty),
      Field(&R::Description, "description", Required), Field(&R::Effort, "effort", MayBeNull),
      Field(&R::ID, "id", Required), Field(&R::Includes, "includes", Required),
      Field(&R::Instructions, "instructions", Required), Field(&R::Model, "model", MayBeNull),
      Field(&R::Name, "name", Required), Field(&R::Revision, "revision", Required),
      Field(&R::Source, "source", Required), Field(&R::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(PersonaDefinition)

// The body of writing a persona.
struct PersonaWrite {
  // Together with the other members this is what a writer may decide. Revision, source and the
  // archived flag have no row, so they cannot be set through this body.
  std::string Body{};
  std::optional<PersonaCompactionPolicy> Compaction{};
  std::string Description{};
  std::optional<std::string> Effort{};
  std::vector<std::string> Includes{};
  std::optional<std::string> Model{};
  std::string Name{};
  std::string Workspace{};
};
template <typename R = PersonaWrite>
constexpr auto JsonFields(const PersonaWrite*) {
  using namespace json;
  // Effort and Model are MayBeNull, not AbsentOrNull as in the session requests, so a writer
  // without a model sends "model": null. Compaction may simply be missing.
  return Fields("protocol.PersonaWrite", Field(&R::Body, "body", Required),
                Field(&R::Compaction, "compaction", AbsentOrNull | OmitEmpty),
                Field(&R::Description, "description", Required),
                Field(&R::Effort, "effort", MayBeNull), Field(&R::Includes, "includes", Required),
                Field(&R::Model, "model", MayBeNull), Field(&R::Name, "name", Required),
                Field(&R::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(PersonaWrite)

// The body with which the command line imports a persona file.
struct PersonaImport {
  // The body names a file and does not carry its content, so the receiver has to be able to open
  // the path. A relative path would be resolved against the directory of the process that opens
  // it, not of the sender.
  std::string Path{};
  std::string Workspace{};
};
template <typename R = PersonaImport>
constexpr auto JsonFields(const PersonaImport*) {
  using namespace json;
  return Fields("protocol.PersonaImport", Field(&R::Path, "path", Required),
                Field(&R::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(PersonaImport)

// What the command line receives when it exports a persona.
struct PersonaExport {
  // Holds the text itself, the reverse of PersonaImport, which sends only a path. The receiver is
  // the one that writes it to a file.
  std::string Content{};
  std::string Filename{};
};
template <typename R = PersonaExport>
constexpr auto JsonFields(const PersonaExport*) {
  using namespace json;
  return Fields("protocol.PersonaExport", Field(&R::Content, "content", Required),
                Field(&R::Filename, "filename", Required));
}
VELTRA_JSON_DECLARE(PersonaExport)

// The pairing addresses of the daemon.
struct IrohAddresses {
  std::string Relay{};
  // Tells where the value in Relay comes from. IrohBrowsers repeats these three members with the
  // same keys, so change both records together.
  std::string RelaySource{};
  std::string WebURL{};
};
template <typename R = IrohAddresses>
constexpr auto JsonFields(const IrohAddresses*) {
  using namespace json;
  return Fields("protocol.IrohAddresses", Field(&R::Relay, "relay", Required),
                Field(&R::RelaySource, "relay_source", Required),
                Field(&R::WebURL, "web_url", Required));
}
VELTRA_JSON_DECLARE(IrohAddresses)

// One paired browser or app.
struct IrohBrowser {
  std::string ID{};
  // Not optional, so there is no null for a browser that has not connected yet. A fresh record
  // starts at 0, and code that shows the time has to allow for that.
  int64_t LastConnectedAt{};
  std::string Name{};
  int64_t PairedAt{};
};
template <typename R = IrohBrowser>
constexpr auto JsonFields(const IrohBrowser*) {
  using namespace json;
  return Fields("protocol.IrohBrowser", Field(&R::ID, "id", Required),
                Field(&R::LastConnectedAt, "last_connected_at", Required),
                Field(&R::Name, "name", Required), Field(&R::PairedAt, "paired_at", Required));
}
VELTRA_JSON_DECLARE(IrohBrowser)

// The reply of GET /server/iroh/browsers.
struct IrohBrowsers {
  std::vector<IrohBrowser> Browsers{};
  // Left out when unset, while Relay is Required. A client can offer a return to the default only
  // when this member is present.
  std::optional<std::string> DefaultRelay{};
  bool Enabled{};
  bool MeasuresRelay{};
  std::string Relay{};
  std::string RelaySource{};
  std::string WebURL{};
};
template <typename R = IrohBrowsers>
constexpr auto JsonFields(const IrohBrowsers*) {
  using namespace json;
  return Fields(
      "protocol.IrohBrowsers", Field(&R::Browsers, "browsers", Required),
      Field(&R::DefaultRelay, "default_relay", MayBeAbsent | OmitEmpty),
      Field(&R::Enabled, "enabled", Required), Field(&R::MeasuresRelay, "measures_relay", Required),
      Field(&R::Relay, "relay", Required), Field(&R::RelaySource, "relay_source", Required),
      Field(&R::WebURL, "web_url", Required));
}
VELTRA_JSON_DECLARE(IrohBrowsers)

// The body of POST /server/iroh/invitations.
struct IrohInviteRequest {
  // Name and WebURL may both be missing, so {} asks for an invitation without any choice by the
  // caller.
  std::optional<std::string> Name{};
  std::optional<std::string> WebURL{};
};
template <typename R = IrohInviteRequest>
constexpr auto JsonFields(const IrohInviteRequest*) {
  using namespace json;
  return Fields("protocol.IrohInviteRequest", Field(&R::Name, "name", MayBeAbsent | OmitEmpty),
                Field(&R::WebURL, "web_url", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(IrohInviteRequest)

// A pairing invitation.
struct IrohInvitation {
  std::string Code{};
  std::string EndpointID{};
  int64_t ExpiresAt{};
  // Optional as in the request, so an invitation made without a name has no name key. WebURL, in
  // contrast, is Required here although the request may omit it, so the daemon has to supply one.
  std::optional<std::string> Name{};
  std::string Relay{};
  std::string WebURL{};
};
template <typename R = IrohInvitation>
constexpr auto JsonFields(const IrohInvitation*) {
  using namespace json;
  return Fields("protocol.IrohInvitation", Field(&R::Code, "code", Required),
                Field(&R::EndpointID, "endpoint_id", Required),
                Field(&R::ExpiresAt, "expires_at", Required),
                Field(&R::Name, "name", MayBeAbsent | OmitEmpty),
                Field(&R::Relay, "relay", Required), Field(&R::WebURL, "web_url", Required));
}
VELTRA_JSON_DECLARE(IrohInvitation)

// The body of PATCH /server/iroh/browsers/{signer_id}.
struct IrohRenameRequest {
  // The browser is named by the request path, so the body holds just the new name, and the key
  // cannot be left out to mean no change.
  std::string Name{};
};
template <typename R = IrohRenameRequest>
constexpr auto JsonFields(const IrohRenameRequest*) {
  using namespace json;
  return Fields("protocol.IrohRenameRequest", Field(&R::Name, "name", Required));
}
VELTRA_JSON_DECLARE(IrohRenameRequest)

// The reply of GET /extensions/photon/status.
struct PhotonStatus {
  // Null when there is no session. Ready is separate and Required, so test each for itself and do
  // not infer one from the other.
  std::optional<std::string> Session{};
  bool Ready{};
};
template <typename R = PhotonStatus>
constexpr auto JsonFields(const PhotonStatus*) {
  using namespace json;
  return Fields("protocol.PhotonStatus", Field(&R::Session, "session", MayBeNull),
                Field(&R::Ready, "ready", Required));
}
VELTRA_JSON_DECLARE(PhotonStatus)

// The body with which the command line asks the daemon to reload the persona files of a workspace.
struct PersonaReloadRequest {
  // Limits the reload to one workspace. Reloading several means sending one request for each.
  std::string Workspace{};
};
template <typename R = PersonaReloadRequest>
constexpr auto JsonFields(const PersonaReloadRequest*) {
  using namespace json;
  return Fields("protocol.PersonaReloadRequest", Field(&R::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(PersonaReloadRequest)

// A persona file whose import was refused because another persona holds its identifier.
struct PersonaReloadConflict {
  std::string ID{};
  // Text for people. A program should recognise a conflict by finding the entry in Conflicts and
  // not by parsing this message.
  std::string Message{};
  std::string Workspace{};
};
template <typename R = PersonaReloadConflict>
constexpr auto JsonFields(const PersonaReloadConflict*) {
  using namespace json;
  return Fields("protocol.PersonaReloadConflict", Field(&R::ID, "id", Required),
                Field(&R::Message, "message", Required),
                Field(&R::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(PersonaReloadConflict)

// A persona file whose reading failed, with its path and the message.
struct PersonaReloadError {
  std::string Message{};
  // A file that could not be read yields no persona to name, so an error is identified by its
  // path, whereas a conflict names a workspace.
  std::string Path{};
};
template <typename R = PersonaReloadError>
constexpr auto JsonFields(const PersonaReloadError*) {
  using namespace json;
  return Fields("protocol.PersonaReloadError", Field(&R::Message, "message", Required),
                Field(&R::Path, "path", Required));
}
VELTRA_JSON_DECLARE(PersonaReloadError)

// The reply to a persona reload.
struct PersonaReloadResult {
  // A reload can succeed in part. Of five files, two may be in Imported, one in Unchanged, one in
  // Conflicts and one in Errors, so check the last two even when Imported has entries.
  std::vector<PersonaReloadConflict> Conflicts{};
  std::vector<PersonaReloadError> Errors{};
  // Imported personas come with their metadata, so a client can update its list from the reply.
  // Unchanged holds only strings, which suits personas that the client has already seen.
  std::vector<PersonaMetadata> Imported{};
  std::vector<std::string> Unchanged{};
};
template <typename R = PersonaReloadResult>
constexpr auto JsonFields(const PersonaReloadResult*) {
  using namespace json;
  // The four lists are Required, so a reload that found nothing to do still sends each key with an
  // empty array.
  return Fields("protocol.PersonaReloadResult", Field(&R::Conflicts, "conflicts", Required),
                Field(&R::Errors, "errors", Required), Field(&R::Imported, "imported", Required),
                Field(&R::Unchanged, "unchanged", Required));
}
VELTRA_JSON_DECLARE(PersonaReloadResult)

}  // namespace veltra::protocol
