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

// One file of an artifact version.
struct ArtifactFile {
  std::string Path{};
  int64_t Size{};
};
constexpr auto JsonFields(const ArtifactFile*) {
  using namespace json;
  return Fields("protocol.ArtifactFile", Field(&ArtifactFile::Path, "path", Required),
                Field(&ArtifactFile::Size, "size", Required));
}
VELTRA_JSON_DECLARE(ArtifactFile)

// One version of an artifact.
struct ArtifactVersion {
  int64_t Bytes{};
  std::optional<std::string> CellID{};
  int64_t CreatedAt{};
  std::string Entry{};
  std::vector<ArtifactFile> Files{};
  int64_t Version{};
};
constexpr auto JsonFields(const ArtifactVersion*) {
  using namespace json;
  return Fields("protocol.ArtifactVersion", Field(&ArtifactVersion::Bytes, "bytes", Required),
                Field(&ArtifactVersion::CellID, "cell_id", MayBeNull),
                Field(&ArtifactVersion::CreatedAt, "created_at", Required),
                Field(&ArtifactVersion::Entry, "entry", Required),
                Field(&ArtifactVersion::Files, "files", Required),
                Field(&ArtifactVersion::Version, "version", Required));
}
VELTRA_JSON_DECLARE(ArtifactVersion)

// The reply of GET /extensions/artifacts/items/{artifact_id}.
struct ArtifactDetail {
  int64_t Bytes{};
  int64_t CreatedAt{};
  std::string Entry{};
  std::vector<ArtifactVersion> History{};
  std::string ID{};
  std::string Key{};
  bool SessionDeleted{};
  std::string SessionID{};
  std::optional<std::string> SessionName{};
  std::string Title{};
  int64_t UpdatedAt{};
  int64_t Version{};
  int64_t Versions{};
  std::string Workspace{};
};
constexpr auto JsonFields(const ArtifactDetail*) {
  using namespace json;
  return Fields("protocol.ArtifactDetail", Field(&ArtifactDetail::Bytes, "bytes", Required),
                Field(&ArtifactDetail::CreatedAt, "created_at", Required),
                Field(&ArtifactDetail::Entry, "entry", Required),
                Field(&ArtifactDetail::History, "history", Required),
                Field(&ArtifactDetail::ID, "id", Required),
                Field(&ArtifactDetail::Key, "key", Required),
                Field(&ArtifactDetail::SessionDeleted, "session_deleted", Required),
                Field(&ArtifactDetail::SessionID, "session_id", Required),
                Field(&ArtifactDetail::SessionName, "session_name", MayBeNull),
                Field(&ArtifactDetail::Title, "title", Required),
                Field(&ArtifactDetail::UpdatedAt, "updated_at", Required),
                Field(&ArtifactDetail::Version, "version", Required),
                Field(&ArtifactDetail::Versions, "versions", Required),
                Field(&ArtifactDetail::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(ArtifactDetail)

// The Discord user of a bot.
struct DiscordBotUser {
  std::string ID{};
  std::string Username{};
};
constexpr auto JsonFields(const DiscordBotUser*) {
  using namespace json;
  return Fields("protocol.DiscordBotUser", Field(&DiscordBotUser::ID, "id", Required),
                Field(&DiscordBotUser::Username, "username", Required));
}
VELTRA_JSON_DECLARE(DiscordBotUser)

// One Discord bot.
struct DiscordBot {
  int64_t Allowed{};
  std::optional<std::string> ApplicationID{};
  int64_t Channels{};
  std::optional<std::string> Detail{};
  bool Enabled{};
  std::string ETag{};
  std::string ID{};
  std::optional<std::string> InviteURL{};
  std::string Name{};
  std::string OwnerID{};
  int64_t Requests{};
  std::string SessionID{};
  std::string State{};
  std::optional<DiscordBotUser> User{};
};
constexpr auto JsonFields(const DiscordBot*) {
  using namespace json;
  return Fields(
      "protocol.DiscordBot", Field(&DiscordBot::Allowed, "allowed", Required),
      Field(&DiscordBot::ApplicationID, "application_id", MayBeNull),
      Field(&DiscordBot::Channels, "channels", Required),
      Field(&DiscordBot::Detail, "detail", MayBeNull),
      Field(&DiscordBot::Enabled, "enabled", Required), Field(&DiscordBot::ETag, "etag", Required),
      Field(&DiscordBot::ID, "id", Required),
      Field(&DiscordBot::InviteURL, "invite_url", MayBeNull),
      Field(&DiscordBot::Name, "name", Required), Field(&DiscordBot::OwnerID, "owner_id", Required),
      Field(&DiscordBot::Requests, "requests", Required),
      Field(&DiscordBot::SessionID, "session_id", Required),
      Field(&DiscordBot::State, "state", Required), Field(&DiscordBot::User, "user", MayBeNull));
}
VELTRA_JSON_DECLARE(DiscordBot)

// The reply of GET /extensions/discord/bots.
struct DiscordBotPage {
  std::vector<DiscordBot> Items{};
};
constexpr auto JsonFields(const DiscordBotPage*) {
  using namespace json;
  return Fields("protocol.DiscordBotPage", Field(&DiscordBotPage::Items, "items", Required));
}
VELTRA_JSON_DECLARE(DiscordBotPage)

// The body of POST /extensions/discord/bots.
struct DiscordBotCreate {
  std::string Name{};
  std::string OwnerID{};
  std::string SessionID{};
  std::string Token{};
};
constexpr auto JsonFields(const DiscordBotCreate*) {
  using namespace json;
  return Fields("protocol.DiscordBotCreate", Field(&DiscordBotCreate::Name, "name", Required),
                Field(&DiscordBotCreate::OwnerID, "owner_id", Required),
                Field(&DiscordBotCreate::SessionID, "session_id", Required),
                Field(&DiscordBotCreate::Token, "token", Required));
}
VELTRA_JSON_DECLARE(DiscordBotCreate)

// One channel of a guild.
struct DiscordChannel {
  std::string Delivery{};
  std::string ID{};
  bool MentionsOnly{};
  std::string Name{};
  std::optional<std::string> ParentID{};
  int64_t Position{};
  int64_t Type{};
};
constexpr auto JsonFields(const DiscordChannel*) {
  using namespace json;
  return Fields("protocol.DiscordChannel", Field(&DiscordChannel::Delivery, "delivery", Required),
                Field(&DiscordChannel::ID, "id", Required),
                Field(&DiscordChannel::MentionsOnly, "mentions_only", Required),
                Field(&DiscordChannel::Name, "name", Required),
                Field(&DiscordChannel::ParentID, "parent_id", MayBeNull),
                Field(&DiscordChannel::Position, "position", Required),
                Field(&DiscordChannel::Type, "type", Required));
}
VELTRA_JSON_DECLARE(DiscordChannel)

// One guild.
struct DiscordGuild {
  std::vector<DiscordChannel> Channels{};
  std::string ID{};
  std::string Name{};
};
constexpr auto JsonFields(const DiscordGuild*) {
  using namespace json;
  return Fields("protocol.DiscordGuild", Field(&DiscordGuild::Channels, "channels", Required),
                Field(&DiscordGuild::ID, "id", Required),
                Field(&DiscordGuild::Name, "name", Required));
}
VELTRA_JSON_DECLARE(DiscordGuild)

// The reply of GET /extensions/discord/bots/{bot_id}/guilds.
struct DiscordGuildList {
  std::vector<DiscordGuild> Guilds{};
};
constexpr auto JsonFields(const DiscordGuildList*) {
  using namespace json;
  return Fields("protocol.DiscordGuildList", Field(&DiscordGuildList::Guilds, "guilds", Required));
}
VELTRA_JSON_DECLARE(DiscordGuildList)

// The body of PUT /extensions/discord/bots/{bot_id}/channels/{channel_id}.
struct DiscordChannelSetting {
  std::optional<std::string> ChannelName{};
  std::string Delivery{};
  std::optional<std::string> GuildID{};
  std::optional<std::string> GuildName{};
  bool MentionsOnly{};
};
constexpr auto JsonFields(const DiscordChannelSetting*) {
  using namespace json;
  return Fields("protocol.DiscordChannelSetting",
                Field(&DiscordChannelSetting::ChannelName, "channel_name", MayBeAbsent | OmitEmpty),
                Field(&DiscordChannelSetting::Delivery, "delivery", Required),
                Field(&DiscordChannelSetting::GuildID, "guild_id", MayBeAbsent | OmitEmpty),
                Field(&DiscordChannelSetting::GuildName, "guild_name", MayBeAbsent | OmitEmpty),
                Field(&DiscordChannelSetting::MentionsOnly, "mentions_only", Required));
}
VELTRA_JSON_DECLARE(DiscordChannelSetting)

// The reply to a channel setting.
struct DiscordChannelState {
  std::string ChannelID{};
  std::string Delivery{};
  bool MentionsOnly{};
};
constexpr auto JsonFields(const DiscordChannelState*) {
  using namespace json;
  return Fields("protocol.DiscordChannelState",
                Field(&DiscordChannelState::ChannelID, "channel_id", Required),
                Field(&DiscordChannelState::Delivery, "delivery", Required),
                Field(&DiscordChannelState::MentionsOnly, "mentions_only", Required));
}
VELTRA_JSON_DECLARE(DiscordChannelState)

// A user allowed to write to the bot directly.
struct DiscordAllowed {
  int64_t AddedAt{};
  std::optional<std::string> Name{};
  std::string UserID{};
};
constexpr auto JsonFields(const DiscordAllowed*) {
  using namespace json;
  return Fields("protocol.DiscordAllowed", Field(&DiscordAllowed::AddedAt, "added_at", Required),
                Field(&DiscordAllowed::Name, "name", MayBeNull),
                Field(&DiscordAllowed::UserID, "user_id", Required));
}
VELTRA_JSON_DECLARE(DiscordAllowed)

// The owner of a bot.
struct DiscordOwner {
  std::optional<std::string> Name{};
  std::string UserID{};
};
constexpr auto JsonFields(const DiscordOwner*) {
  using namespace json;
  return Fields("protocol.DiscordOwner", Field(&DiscordOwner::Name, "name", MayBeNull),
                Field(&DiscordOwner::UserID, "user_id", Required));
}
VELTRA_JSON_DECLARE(DiscordOwner)

// A direct-message request of a user who is not allowed yet.
struct DiscordRequest {
  int64_t Count{};
  int64_t LastAt{};
  std::string Preview{};
  std::string UserID{};
  std::string Username{};
};
constexpr auto JsonFields(const DiscordRequest*) {
  using namespace json;
  return Fields("protocol.DiscordRequest", Field(&DiscordRequest::Count, "count", Required),
                Field(&DiscordRequest::LastAt, "last_at", Required),
                Field(&DiscordRequest::Preview, "preview", Required),
                Field(&DiscordRequest::UserID, "user_id", Required),
                Field(&DiscordRequest::Username, "username", Required));
}
VELTRA_JSON_DECLARE(DiscordRequest)

// The reply of GET /extensions/discord/bots/{bot_id}/dms.
struct DiscordDMs {
  std::vector<DiscordAllowed> Allowed{};
  DiscordOwner Owner{};
  std::vector<DiscordRequest> Requests{};
};
constexpr auto JsonFields(const DiscordDMs*) {
  using namespace json;
  return Fields("protocol.DiscordDMs", Field(&DiscordDMs::Allowed, "allowed", Required),
                Field(&DiscordDMs::Owner, "owner", Required),
                Field(&DiscordDMs::Requests, "requests", Required));
}
VELTRA_JSON_DECLARE(DiscordDMs)

// The body of PUT /extensions/discord/bots/{bot_id}/dms/{user_id}.
struct DiscordAllow {
  std::optional<std::string> Name{};
};
constexpr auto JsonFields(const DiscordAllow*) {
  using namespace json;
  return Fields("protocol.DiscordAllow", Field(&DiscordAllow::Name, "name", MayBeNull));
}
VELTRA_JSON_DECLARE(DiscordAllow)

// The reply to removing an allowed user or a request.
struct DiscordUserDeletion {
  std::string Deleted{};
};
constexpr auto JsonFields(const DiscordUserDeletion*) {
  using namespace json;
  return Fields("protocol.DiscordUserDeletion",
                Field(&DiscordUserDeletion::Deleted, "deleted", Required));
}
VELTRA_JSON_DECLARE(DiscordUserDeletion)

// The configuration of a webhook.
struct HookConfiguration {
  bool Enabled{};
  std::string ID{};
  std::string Name{};
  std::string Revision{};
  std::string SessionID{};
  std::string SignatureHeader{};
  std::string SignaturePrefix{};
};
constexpr auto JsonFields(const HookConfiguration*) {
  using namespace json;
  return Fields("protocol.HookConfiguration",
                Field(&HookConfiguration::Enabled, "enabled", Required),
                Field(&HookConfiguration::ID, "id", Required),
                Field(&HookConfiguration::Name, "name", Required),
                Field(&HookConfiguration::Revision, "revision", Required),
                Field(&HookConfiguration::SessionID, "session_id", Required),
                Field(&HookConfiguration::SignatureHeader, "signature_header", Required),
                Field(&HookConfiguration::SignaturePrefix, "signature_prefix", Required));
}
VELTRA_JSON_DECLARE(HookConfiguration)

// A webhook configuration as a resource.
struct HookConfigurationResource {
  std::string ETag{};
  std::string URL{};
  HookConfiguration Value{};
};
constexpr auto JsonFields(const HookConfigurationResource*) {
  using namespace json;
  return Fields("protocol.HookConfigurationResource",
                Field(&HookConfigurationResource::ETag, "etag", Required),
                Field(&HookConfigurationResource::URL, "url", Required),
                Field(&HookConfigurationResource::Value, "value", Required));
}
VELTRA_JSON_DECLARE(HookConfigurationResource)

// One webhook.
struct Hook {
  HookConfigurationResource ConfigurationResource{};
  std::optional<SafeReason> DeferralReason{};
  std::optional<std::string> DeliveryURL{};
  int64_t PendingCount{};
};
constexpr auto JsonFields(const Hook*) {
  using namespace json;
  return Fields("protocol.Hook",
                Field(&Hook::ConfigurationResource, "configuration_resource", Required),
                Field(&Hook::DeferralReason, "deferral_reason", MayBeNull),
                Field(&Hook::DeliveryURL, "delivery_url", MayBeNull),
                Field(&Hook::PendingCount, "pending_count", Required));
}
VELTRA_JSON_DECLARE(Hook)

// The reply of GET /extensions/webhooks/hooks (queries session_id, limit, next).
struct HookPage {
  std::vector<Hook> Items{};
  std::optional<std::string> Next{};
};
constexpr auto JsonFields(const HookPage*) {
  using namespace json;
  return Fields("protocol.HookPage", Field(&HookPage::Items, "items", Required),
                Field(&HookPage::Next, "next", MayBeNull));
}
VELTRA_JSON_DECLARE(HookPage)

// The body of POST /extensions/webhooks/hooks.
struct HookCreate {
  std::optional<bool> Enabled{};
  std::string Name{};
  std::optional<std::string> Secret{};
  std::string SessionID{};
  std::optional<std::string> SignatureHeader{};
  std::optional<std::string> SignaturePrefix{};
};
constexpr auto JsonFields(const HookCreate*) {
  using namespace json;
  return Fields("protocol.HookCreate",
                Field(&HookCreate::Enabled, "enabled", MayBeAbsent | OmitEmpty),
                Field(&HookCreate::Name, "name", Required),
                Field(&HookCreate::Secret, "secret", MayBeAbsent | OmitEmpty),
                Field(&HookCreate::SessionID, "session_id", Required),
                Field(&HookCreate::SignatureHeader, "signature_header", MayBeAbsent | OmitEmpty),
                Field(&HookCreate::SignaturePrefix, "signature_prefix", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(HookCreate)

// The reply to creating or changing a webhook or rotating its secret.
struct HookChange {
  protocol::Notification Notification{};
  HookConfigurationResource Resource{};
  std::optional<std::string> Secret{};
};
constexpr auto JsonFields(const HookChange*) {
  using namespace json;
  return Fields("protocol.HookChange", Field(&HookChange::Notification, "notification", Required),
                Field(&HookChange::Resource, "resource", Required),
                Field(&HookChange::Secret, "secret", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(HookChange)

// The body of POST /extensions/webhooks/hooks/{hook_id}/secret (sent with If-Match).
struct HookSecretRequest {
  std::optional<std::string> Secret{};
};
constexpr auto JsonFields(const HookSecretRequest*) {
  using namespace json;
  return Fields("protocol.HookSecretRequest",
                Field(&HookSecretRequest::Secret, "secret", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(HookSecretRequest)

// Whether the agents of a session may manage webhooks (agent_manage), with the session and the
// revision (the reply of GET /extensions/webhooks/permissions/{session_id}).
struct HookPermission {
  bool AgentManage{};
  std::string Revision{};
  std::string SessionID{};
};
constexpr auto JsonFields(const HookPermission*) {
  using namespace json;
  return Fields("protocol.HookPermission",
                Field(&HookPermission::AgentManage, "agent_manage", Required),
                Field(&HookPermission::Revision, "revision", Required),
                Field(&HookPermission::SessionID, "session_id", Required));
}
VELTRA_JSON_DECLARE(HookPermission)

// The permission as a resource.
struct HookPermissionResource {
  std::string ETag{};
  std::string URL{};
  HookPermission Value{};
};
constexpr auto JsonFields(const HookPermissionResource*) {
  using namespace json;
  return Fields("protocol.HookPermissionResource",
                Field(&HookPermissionResource::ETag, "etag", Required),
                Field(&HookPermissionResource::URL, "url", Required),
                Field(&HookPermissionResource::Value, "value", Required));
}
VELTRA_JSON_DECLARE(HookPermissionResource)

// The reply to changing the permission with a HookPermissionPatch (Part 1.105).
struct HookPermissionChange {
  protocol::Notification Notification{};
  HookPermissionResource Resource{};
};
constexpr auto JsonFields(const HookPermissionChange*) {
  using namespace json;
  return Fields("protocol.HookPermissionChange",
                Field(&HookPermissionChange::Notification, "notification", Required),
                Field(&HookPermissionChange::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(HookPermissionChange)

// The reply to deleting an extension resource (a webhook, a work item, a schedule, a paperclip, a
// link).
struct ExtensionDeletion {
  std::string ID{};
  protocol::Notification Notification{};
};
constexpr auto JsonFields(const ExtensionDeletion*) {
  using namespace json;
  return Fields("protocol.ExtensionDeletion", Field(&ExtensionDeletion::ID, "id", Required),
                Field(&ExtensionDeletion::Notification, "notification", Required));
}
VELTRA_JSON_DECLARE(ExtensionDeletion)

// The linked group of a workspace (GET /extensions/links/groups, queries workspace, view, limit,
// next).
struct LinkConfiguration {
  std::string GroupID{};
  std::vector<std::string> Members{};
  std::optional<std::string> Next{};
  std::string Revision{};
  std::string Workspace{};
};
constexpr auto JsonFields(const LinkConfiguration*) {
  using namespace json;
  return Fields("protocol.LinkConfiguration",
                Field(&LinkConfiguration::GroupID, "group_id", Required),
                Field(&LinkConfiguration::Members, "members", Required),
                Field(&LinkConfiguration::Next, "next", MayBeNull),
                Field(&LinkConfiguration::Revision, "revision", Required),
                Field(&LinkConfiguration::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(LinkConfiguration)

// A linked group as a resource.
struct LinkConfigurationResource {
  std::string ETag{};
  std::string URL{};
  LinkConfiguration Value{};
};
constexpr auto JsonFields(const LinkConfigurationResource*) {
  using namespace json;
  return Fields("protocol.LinkConfigurationResource",
                Field(&LinkConfigurationResource::ETag, "etag", Required),
                Field(&LinkConfigurationResource::URL, "url", Required),
                Field(&LinkConfigurationResource::Value, "value", Required));
}
VELTRA_JSON_DECLARE(LinkConfigurationResource)

// The reply to merging linked groups (POST /extensions/links/groups with If-Match).
struct LinkChange {
  int64_t NotificationCount{};
  std::vector<TargetNotification> Notifications{};
  LinkConfigurationResource Resource{};
  bool Truncated{};
};
constexpr auto JsonFields(const LinkChange*) {
  using namespace json;
  return Fields("protocol.LinkChange",
                Field(&LinkChange::NotificationCount, "notification_count", Required),
                Field(&LinkChange::Notifications, "notifications", Required),
                Field(&LinkChange::Resource, "resource", Required),
                Field(&LinkChange::Truncated, "truncated", Required));
}
VELTRA_JSON_DECLARE(LinkChange)

// One paperclip item.
struct Paperclip {
  std::string CreatedAt{};
  std::string ID{};
  std::string Message{};
  std::string Reply{};
  std::string Resolution{};
  std::optional<std::string> ResolvingSessionID{};
  std::string Revision{};
  std::optional<std::string> SessionID{};
  std::string Status{};
  std::string Suggestion{};
  std::string Title{};
  std::string Topic{};
  std::string UpdatedAt{};
  std::optional<std::string> Workspace{};
};
constexpr auto JsonFields(const Paperclip*) {
  using namespace json;
  return Fields(
      "protocol.Paperclip", Field(&Paperclip::CreatedAt, "created_at", Required),
      Field(&Paperclip::ID, "id", Required), Field(&Paperclip::Message, "message", Required),
      Field(&Paperclip::Reply, "reply", Required),
      Field(&Paperclip::Resolution, "resolution", Required),
      Field(&Paperclip::ResolvingSessionID, "resolving_session_id", MayBeNull),
      Field(&Paperclip::Revision, "revision", Required),
      Field(&Paperclip::SessionID, "session_id", MayBeNull),
      Field(&Paperclip::Status, "status", Required),
      Field(&Paperclip::Suggestion, "suggestion", Required),
      Field(&Paperclip::Title, "title", Required), Field(&Paperclip::Topic, "topic", Required),
      Field(&Paperclip::UpdatedAt, "updated_at", Required),
      Field(&Paperclip::Workspace, "workspace", MayBeNull));
}
VELTRA_JSON_DECLARE(Paperclip)

// A paperclip as a resource (the reply of GET /extensions/paperclips/items/{item_id}).
struct PaperclipResource {
  std::string ETag{};
  std::string URL{};
  Paperclip Value{};
};
constexpr auto JsonFields(const PaperclipResource*) {
  using namespace json;
  return Fields("protocol.PaperclipResource", Field(&PaperclipResource::ETag, "etag", Required),
                Field(&PaperclipResource::URL, "url", Required),
                Field(&PaperclipResource::Value, "value", Required));
}
VELTRA_JSON_DECLARE(PaperclipResource)

// The reply to writing a paperclip.
struct PaperclipChange {
  protocol::Notification Notification{};
  PaperclipResource Resource{};
};
constexpr auto JsonFields(const PaperclipChange*) {
  using namespace json;
  return Fields("protocol.PaperclipChange",
                Field(&PaperclipChange::Notification, "notification", Required),
                Field(&PaperclipChange::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(PaperclipChange)

// One scheduled job.
struct ScheduleJob {
  std::optional<std::string> CreatedAt{};
  std::optional<int64_t> EverySeconds{};
  std::string ID{};
  std::string Kind{};
  std::string NextAt{};
  std::string Prompt{};
  std::string Revision{};
  std::string SessionID{};
  std::optional<std::string> UpdatedAt{};
};
constexpr auto JsonFields(const ScheduleJob*) {
  using namespace json;
  return Fields("protocol.ScheduleJob", Field(&ScheduleJob::CreatedAt, "created_at", MayBeNull),
                Field(&ScheduleJob::EverySeconds, "every_seconds", MayBeNull),
                Field(&ScheduleJob::ID, "id", Required),
                Field(&ScheduleJob::Kind, "kind", Required),
                Field(&ScheduleJob::NextAt, "next_at", Required),
                Field(&ScheduleJob::Prompt, "prompt", Required),
                Field(&ScheduleJob::Revision, "revision", Required),
                Field(&ScheduleJob::SessionID, "session_id", Required),
                Field(&ScheduleJob::UpdatedAt, "updated_at", MayBeNull));
}
VELTRA_JSON_DECLARE(ScheduleJob)

// A schedule as a resource.
struct ScheduleResource {
  std::string ETag{};
  std::string URL{};
  ScheduleJob Value{};
};
constexpr auto JsonFields(const ScheduleResource*) {
  using namespace json;
  return Fields("protocol.ScheduleResource", Field(&ScheduleResource::ETag, "etag", Required),
                Field(&ScheduleResource::URL, "url", Required),
                Field(&ScheduleResource::Value, "value", Required));
}
VELTRA_JSON_DECLARE(ScheduleResource)

// The reply to writing a schedule.
struct ScheduleChange {
  protocol::Notification Notification{};
  ScheduleResource Resource{};
};
constexpr auto JsonFields(const ScheduleChange*) {
  using namespace json;
  return Fields("protocol.ScheduleChange",
                Field(&ScheduleChange::Notification, "notification", Required),
                Field(&ScheduleChange::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(ScheduleChange)

// One work item.
struct WorkItem {
  std::string CreatedAt{};
  std::string ID{};
  std::string Notes{};
  std::optional<std::string> ParentID{};
  std::string Revision{};
  std::optional<std::string> RunID{};
  std::optional<std::string> SessionID{};
  std::string Status{};
  std::string Title{};
  std::string UpdatedAt{};
  std::string Workspace{};
};
constexpr auto JsonFields(const WorkItem*) {
  using namespace json;
  return Fields("protocol.WorkItem", Field(&WorkItem::CreatedAt, "created_at", Required),
                Field(&WorkItem::ID, "id", Required), Field(&WorkItem::Notes, "notes", Required),
                Field(&WorkItem::ParentID, "parent_id", MayBeNull),
                Field(&WorkItem::Revision, "revision", Required),
                Field(&WorkItem::RunID, "run_id", MayBeNull),
                Field(&WorkItem::SessionID, "session_id", MayBeNull),
                Field(&WorkItem::Status, "status", Required),
                Field(&WorkItem::Title, "title", Required),
                Field(&WorkItem::UpdatedAt, "updated_at", Required),
                Field(&WorkItem::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(WorkItem)

// A work item as a resource (the reply of GET /extensions/work/items/{item_id} with the query
// workspace).
struct WorkResource {
  std::string ETag{};
  std::string URL{};
  WorkItem Value{};
};
constexpr auto JsonFields(const WorkResource*) {
  using namespace json;
  return Fields("protocol.WorkResource", Field(&WorkResource::ETag, "etag", Required),
                Field(&WorkResource::URL, "url", Required),
                Field(&WorkResource::Value, "value", Required));
}
VELTRA_JSON_DECLARE(WorkResource)

// The reply to writing a work item.
struct WorkChange {
  protocol::Notification Notification{};
  WorkResource Resource{};
};
constexpr auto JsonFields(const WorkChange*) {
  using namespace json;
  return Fields("protocol.WorkChange", Field(&WorkChange::Notification, "notification", Required),
                Field(&WorkChange::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(WorkChange)

// The answer to one question.
struct QuestionAnswerEntry {
  std::string Custom{};
  std::vector<int64_t> Indices{};
  std::vector<std::string> Selected{};
  bool Skipped{};
  json::RawValue Value{};
};
constexpr auto JsonFields(const QuestionAnswerEntry*) {
  using namespace json;
  return Fields("protocol.QuestionAnswerEntry",
                Field(&QuestionAnswerEntry::Custom, "custom", Required),
                Field(&QuestionAnswerEntry::Indices, "indices", Required),
                Field(&QuestionAnswerEntry::Selected, "selected", Required),
                Field(&QuestionAnswerEntry::Skipped, "skipped", Required),
                Field(&QuestionAnswerEntry::Value, "value", Required));
}
VELTRA_JSON_DECLARE(QuestionAnswerEntry)

// One option of a question.
struct QuestionOption {
  std::string Description{};
  std::string Label{};
};
constexpr auto JsonFields(const QuestionOption*) {
  using namespace json;
  return Fields("protocol.QuestionOption",
                Field(&QuestionOption::Description, "description", Required),
                Field(&QuestionOption::Label, "label", Required));
}
VELTRA_JSON_DECLARE(QuestionOption)

// One question.
struct QuestionItem {
  std::string ID{};
  std::string Label{};
  bool Multi{};
  std::vector<QuestionOption> Options{};
  std::string Placeholder{};
  std::string Question{};
  std::vector<int64_t> Recommended{};
};
constexpr auto JsonFields(const QuestionItem*) {
  using namespace json;
  return Fields("protocol.QuestionItem", Field(&QuestionItem::ID, "id", Required),
                Field(&QuestionItem::Label, "label", Required),
                Field(&QuestionItem::Multi, "multi", Required),
                Field(&QuestionItem::Options, "options", Required),
                Field(&QuestionItem::Placeholder, "placeholder", Required),
                Field(&QuestionItem::Question, "question", Required),
                Field(&QuestionItem::Recommended, "recommended", Required));
}
VELTRA_JSON_DECLARE(QuestionItem)

// A set of questions that an agent asks the user.
struct QuestionSet {
  std::optional<std::map<std::string, QuestionAnswerEntry>> Answers{};
  std::string AskerName{};
  bool Blocking{};
  int64_t CreatedAt{};
  std::string ID{};
  std::vector<QuestionItem> Questions{};
  std::string Reason{};
  std::optional<std::map<std::string, json::RawValue>> Resolved{};
  int64_t Revision{};
  std::string SessionID{};
  std::optional<int64_t> SettledAt{};
  std::string SettledVia{};
  std::string Status{};
  std::string TargetName{};
  std::optional<std::string> TargetSessionID{};
  std::string Title{};
  int64_t UpdatedAt{};
};
constexpr auto JsonFields(const QuestionSet*) {
  using namespace json;
  return Fields("protocol.QuestionSet", Field(&QuestionSet::Answers, "answers", MayBeNull),
                Field(&QuestionSet::AskerName, "asker_name", Required),
                Field(&QuestionSet::Blocking, "blocking", Required),
                Field(&QuestionSet::CreatedAt, "created_at", Required),
                Field(&QuestionSet::ID, "id", Required),
                Field(&QuestionSet::Questions, "questions", Required),
                Field(&QuestionSet::Reason, "reason", Required),
                Field(&QuestionSet::Resolved, "resolved", MayBeNull),
                Field(&QuestionSet::Revision, "revision", Required),
                Field(&QuestionSet::SessionID, "session_id", Required),
                Field(&QuestionSet::SettledAt, "settled_at", MayBeNull),
                Field(&QuestionSet::SettledVia, "settled_via", Required),
                Field(&QuestionSet::Status, "status", Required),
                Field(&QuestionSet::TargetName, "target_name", Required),
                Field(&QuestionSet::TargetSessionID, "target_session_id", MayBeNull),
                Field(&QuestionSet::Title, "title", Required),
                Field(&QuestionSet::UpdatedAt, "updated_at", Required));
}
VELTRA_JSON_DECLARE(QuestionSet)

// The reply of GET /extensions/questions/sessions/{session_id}.
struct QuestionSetList {
  std::vector<QuestionSet> Sets{};
};
constexpr auto JsonFields(const QuestionSetList*) {
  using namespace json;
  return Fields("protocol.QuestionSetList", Field(&QuestionSetList::Sets, "sets", Required));
}
VELTRA_JSON_DECLARE(QuestionSetList)

// The body of POST /extensions/questions/sets/{set_id}/answer.
struct QuestionAnswerRequest {
  std::map<std::string, json::RawValue> Answers{};
  std::optional<int64_t> Revision{};
  std::optional<std::string> Via{};
};
constexpr auto JsonFields(const QuestionAnswerRequest*) {
  using namespace json;
  return Fields("protocol.QuestionAnswerRequest",
                Field(&QuestionAnswerRequest::Answers, "answers", Required),
                Field(&QuestionAnswerRequest::Revision, "revision", MayBeAbsent | OmitEmpty),
                Field(&QuestionAnswerRequest::Via, "via", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(QuestionAnswerRequest)

// The body of POST /extensions/questions/sets/{set_id}/dismiss.
struct QuestionDismissRequest {
  std::optional<std::string> Reason{};
  std::optional<int64_t> Revision{};
  std::optional<std::string> Via{};
};
constexpr auto JsonFields(const QuestionDismissRequest*) {
  using namespace json;
  return Fields("protocol.QuestionDismissRequest",
                Field(&QuestionDismissRequest::Reason, "reason", MayBeAbsent | OmitEmpty),
                Field(&QuestionDismissRequest::Revision, "revision", MayBeAbsent | OmitEmpty),
                Field(&QuestionDismissRequest::Via, "via", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(QuestionDismissRequest)

// One persona in a list.
struct PersonaMetadata {
  std::string Description{};
  std::optional<std::string> Effort{};
  std::string ID{};
  std::optional<std::string> Model{};
  std::string Name{};
  int64_t Revision{};
  std::string Source{};
  std::string Workspace{};
};
constexpr auto JsonFields(const PersonaMetadata*) {
  using namespace json;
  return Fields("protocol.PersonaMetadata",
                Field(&PersonaMetadata::Description, "description", Required),
                Field(&PersonaMetadata::Effort, "effort", MayBeNull),
                Field(&PersonaMetadata::ID, "id", Required),
                Field(&PersonaMetadata::Model, "model", MayBeNull),
                Field(&PersonaMetadata::Name, "name", Required),
                Field(&PersonaMetadata::Revision, "revision", Required),
                Field(&PersonaMetadata::Source, "source", Required),
                Field(&PersonaMetadata::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(PersonaMetadata)

// The personas of a workspace (GET /extensions/personas/items with the query workspace).
struct PersonaPage {
  std::vector<PersonaMetadata> Items{};
};
constexpr auto JsonFields(const PersonaPage*) {
  using namespace json;
  return Fields("protocol.PersonaPage", Field(&PersonaPage::Items, "items", Required));
}
VELTRA_JSON_DECLARE(PersonaPage)

// One persona in full (the reply of reading and writing it, and of the command line's import).
struct PersonaDefinition {
  bool Archived{};
  std::optional<std::string> Body{};
  std::optional<PersonaCompactionPolicy> Compaction{};
  std::string Description{};
  std::optional<std::string> Effort{};
  std::string ID{};
  std::vector<std::string> Includes{};
  std::string Instructions{};
  std::optional<std::string> Model{};
  std::string Name{};
  int64_t Revision{};
  std::string Source{};
  std::string Workspace{};
};
constexpr auto JsonFields(const PersonaDefinition*) {
  using namespace json;
  return Fields("protocol.PersonaDefinition",
                Field(&PersonaDefinition::Archived, "archived", Required),
                Field(&PersonaDefinition::Body, "body", MayBeAbsent | OmitEmpty),
                Field(&PersonaDefinition::Compaction, "compaction", AbsentOrNull | OmitEmpty),
                Field(&PersonaDefinition::Description, "description", Required),
                Field(&PersonaDefinition::Effort, "effort", MayBeNull),
                Field(&PersonaDefinition::ID, "id", Required),
                Field(&PersonaDefinition::Includes, "includes", Required),
                Field(&PersonaDefinition::Instructions, "instructions", Required),
                Field(&PersonaDefinition::Model, "model", MayBeNull),
                Field(&PersonaDefinition::Name, "name", Required),
                Field(&PersonaDefinition::Revision, "revision", Required),
                Field(&PersonaDefinition::Source, "source", Required),
                Field(&PersonaDefinition::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(PersonaDefinition)

// The body of writing a persona.
struct PersonaWrite {
  std::string Body{};
  std::optional<PersonaCompactionPolicy> Compaction{};
  std::string Description{};
  std::optional<std::string> Effort{};
  std::vector<std::string> Includes{};
  std::optional<std::string> Model{};
  std::string Name{};
  std::string Workspace{};
};
constexpr auto JsonFields(const PersonaWrite*) {
  using namespace json;
  return Fields("protocol.PersonaWrite", Field(&PersonaWrite::Body, "body", Required),
                Field(&PersonaWrite::Compaction, "compaction", AbsentOrNull | OmitEmpty),
                Field(&PersonaWrite::Description, "description", Required),
                Field(&PersonaWrite::Effort, "effort", MayBeNull),
                Field(&PersonaWrite::Includes, "includes", Required),
                Field(&PersonaWrite::Model, "model", MayBeNull),
                Field(&PersonaWrite::Name, "name", Required),
                Field(&PersonaWrite::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(PersonaWrite)

// The body with which the command line imports a persona file.
struct PersonaImport {
  std::string Path{};
  std::string Workspace{};
};
constexpr auto JsonFields(const PersonaImport*) {
  using namespace json;
  return Fields("protocol.PersonaImport", Field(&PersonaImport::Path, "path", Required),
                Field(&PersonaImport::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(PersonaImport)

// What the command line receives when it exports a persona.
struct PersonaExport {
  std::string Content{};
  std::string Filename{};
};
constexpr auto JsonFields(const PersonaExport*) {
  using namespace json;
  return Fields("protocol.PersonaExport", Field(&PersonaExport::Content, "content", Required),
                Field(&PersonaExport::Filename, "filename", Required));
}
VELTRA_JSON_DECLARE(PersonaExport)

// The pairing addresses of the daemon (the reply of changing them with an IrohAddressPatch, Part
// 1.105).
struct IrohAddresses {
  std::string Relay{};
  std::string RelaySource{};
  std::string WebURL{};
};
constexpr auto JsonFields(const IrohAddresses*) {
  using namespace json;
  return Fields("protocol.IrohAddresses", Field(&IrohAddresses::Relay, "relay", Required),
                Field(&IrohAddresses::RelaySource, "relay_source", Required),
                Field(&IrohAddresses::WebURL, "web_url", Required));
}
VELTRA_JSON_DECLARE(IrohAddresses)

// One paired browser or app.
struct IrohBrowser {
  std::string ID{};
  int64_t LastConnectedAt{};
  std::string Name{};
  int64_t PairedAt{};
};
constexpr auto JsonFields(const IrohBrowser*) {
  using namespace json;
  return Fields("protocol.IrohBrowser", Field(&IrohBrowser::ID, "id", Required),
                Field(&IrohBrowser::LastConnectedAt, "last_connected_at", Required),
                Field(&IrohBrowser::Name, "name", Required),
                Field(&IrohBrowser::PairedAt, "paired_at", Required));
}
VELTRA_JSON_DECLARE(IrohBrowser)

// The reply of GET /server/iroh/browsers.
struct IrohBrowsers {
  std::vector<IrohBrowser> Browsers{};
  std::optional<std::string> DefaultRelay{};
  bool Enabled{};
  bool MeasuresRelay{};
  std::string Relay{};
  std::string RelaySource{};
  std::string WebURL{};
};
constexpr auto JsonFields(const IrohBrowsers*) {
  using namespace json;
  return Fields("protocol.IrohBrowsers", Field(&IrohBrowsers::Browsers, "browsers", Required),
                Field(&IrohBrowsers::DefaultRelay, "default_relay", MayBeAbsent | OmitEmpty),
                Field(&IrohBrowsers::Enabled, "enabled", Required),
                Field(&IrohBrowsers::MeasuresRelay, "measures_relay", Required),
                Field(&IrohBrowsers::Relay, "relay", Required),
                Field(&IrohBrowsers::RelaySource, "relay_source", Required),
                Field(&IrohBrowsers::WebURL, "web_url", Required));
}
VELTRA_JSON_DECLARE(IrohBrowsers)

// The body of POST /server/iroh/invitations.
struct IrohInviteRequest {
  std::optional<std::string> Name{};
  std::optional<std::string> WebURL{};
};
constexpr auto JsonFields(const IrohInviteRequest*) {
  using namespace json;
  return Fields("protocol.IrohInviteRequest",
                Field(&IrohInviteRequest::Name, "name", MayBeAbsent | OmitEmpty),
                Field(&IrohInviteRequest::WebURL, "web_url", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(IrohInviteRequest)

// A pairing invitation.
struct IrohInvitation {
  std::string Code{};
  std::string EndpointID{};
  int64_t ExpiresAt{};
  std::optional<std::string> Name{};
  std::string Relay{};
  std::string WebURL{};
};
constexpr auto JsonFields(const IrohInvitation*) {
  using namespace json;
  return Fields("protocol.IrohInvitation", Field(&IrohInvitation::Code, "code", Required),
                Field(&IrohInvitation::EndpointID, "endpoint_id", Required),
                Field(&IrohInvitation::ExpiresAt, "expires_at", Required),
                Field(&IrohInvitation::Name, "name", MayBeAbsent | OmitEmpty),
                Field(&IrohInvitation::Relay, "relay", Required),
                Field(&IrohInvitation::WebURL, "web_url", Required));
}
VELTRA_JSON_DECLARE(IrohInvitation)

// The body of PATCH /server/iroh/browsers/{signer_id}.
struct IrohRenameRequest {
  std::string Name{};
};
constexpr auto JsonFields(const IrohRenameRequest*) {
  using namespace json;
  return Fields("protocol.IrohRenameRequest", Field(&IrohRenameRequest::Name, "name", Required));
}
VELTRA_JSON_DECLARE(IrohRenameRequest)

// The reply of GET /extensions/photon/status.
struct PhotonStatus {
  std::optional<std::string> Session{};
  bool Ready{};
};
constexpr auto JsonFields(const PhotonStatus*) {
  using namespace json;
  return Fields("protocol.PhotonStatus", Field(&PhotonStatus::Session, "session", MayBeNull),
                Field(&PhotonStatus::Ready, "ready", Required));
}
VELTRA_JSON_DECLARE(PhotonStatus)

// The body with which the command line asks the daemon to reload the persona files of a workspace.
struct PersonaReloadRequest {
  std::string Workspace{};
};
constexpr auto JsonFields(const PersonaReloadRequest*) {
  using namespace json;
  return Fields("protocol.PersonaReloadRequest",
                Field(&PersonaReloadRequest::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(PersonaReloadRequest)

// A persona file whose import was refused because another persona holds its identifier.
struct PersonaReloadConflict {
  std::string ID{};
  std::string Message{};
  std::string Workspace{};
};
constexpr auto JsonFields(const PersonaReloadConflict*) {
  using namespace json;
  return Fields("protocol.PersonaReloadConflict", Field(&PersonaReloadConflict::ID, "id", Required),
                Field(&PersonaReloadConflict::Message, "message", Required),
                Field(&PersonaReloadConflict::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(PersonaReloadConflict)

// A persona file whose reading failed, with its path and the message.
struct PersonaReloadError {
  std::string Message{};
  std::string Path{};
};
constexpr auto JsonFields(const PersonaReloadError*) {
  using namespace json;
  return Fields("protocol.PersonaReloadError",
                Field(&PersonaReloadError::Message, "message", Required),
                Field(&PersonaReloadError::Path, "path", Required));
}
VELTRA_JSON_DECLARE(PersonaReloadError)

// The reply to a persona reload.
struct PersonaReloadResult {
  std::vector<PersonaReloadConflict> Conflicts{};
  std::vector<PersonaReloadError> Errors{};
  std::vector<PersonaMetadata> Imported{};
  std::vector<std::string> Unchanged{};
};
constexpr auto JsonFields(const PersonaReloadResult*) {
  using namespace json;
  return Fields("protocol.PersonaReloadResult",
                Field(&PersonaReloadResult::Conflicts, "conflicts", Required),
                Field(&PersonaReloadResult::Errors, "errors", Required),
                Field(&PersonaReloadResult::Imported, "imported", Required),
                Field(&PersonaReloadResult::Unchanged, "unchanged", Required));
}
VELTRA_JSON_DECLARE(PersonaReloadResult)

}  // namespace veltra::protocol
