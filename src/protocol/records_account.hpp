// Provider accounts and sign-ins, models, a session's capability catalog with its
// commands, and declared pages, glances, forms and their operations.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/records_common.hpp"

namespace veltra::protocol {

struct PageRowResource {
  std::string ETag{};
  std::string URL{};
  json::RawValue Value{};
};
constexpr auto JsonFields(const PageRowResource*) {
  using namespace json;
  return Fields("protocol.PageRowResource", Field(&PageRowResource::ETag, "etag", Required),
                Field(&PageRowResource::URL, "url", Required),
                Field(&PageRowResource::Value, "value", Required));
}

// One row of a declared page or glance.
struct PageRow {
  std::optional<std::string> Badge{};
  std::optional<std::string> Detail{};
  std::string ID{};
  std::optional<PageRowResource> Resource{};
  std::string Text{};
  std::string Tone{};
};
constexpr auto JsonFields(const PageRow*) {
  using namespace json;
  return Fields("protocol.PageRow", Field(&PageRow::Badge, "badge", MayBeNull),
                Field(&PageRow::Detail, "detail", MayBeNull), Field(&PageRow::ID, "id", Required),
                Field(&PageRow::Resource, "resource", MayBeNull),
                Field(&PageRow::Text, "text", Required), Field(&PageRow::Tone, "tone", Required));
}
VELTRA_JSON_DECLARE(PageRow)

// A small status panel that an extension declares for the session.
struct Glance {
  json::RawValue Data{};
  std::string Extension{};
  std::vector<PageRow> Rows{};
  std::string Title{};
  std::string URL{};
};
constexpr auto JsonFields(const Glance*) {
  using namespace json;
  return Fields("protocol.Glance", Field(&Glance::Data, "data", MayBeAbsent | OmitEmpty),
                Field(&Glance::Extension, "extension", Required),
                Field(&Glance::Rows, "rows", Required), Field(&Glance::Title, "title", Required),
                Field(&Glance::URL, "url", Required));
}
VELTRA_JSON_DECLARE(Glance)

// One provider account.
struct Account {
  std::string Detail{};
  std::optional<std::string> Email{};
  std::optional<std::string> Endpoint{};
  std::string ID{};
  std::string Kind{};
  std::string Label{};
  std::optional<std::string> LimitedUntil{};
  bool NeedsSignIn{};
  std::optional<std::string> Plan{};
  std::string Provider{};
  std::vector<std::string> RotatedByProfiles{};
  std::vector<std::string> SelectedByProfiles{};
  std::string Source{};
};
constexpr auto JsonFields(const Account*) {
  using namespace json;
  return Fields(
      "protocol.Account", Field(&Account::Detail, "detail", Required),
      Field(&Account::Email, "email", MayBeNull), Field(&Account::Endpoint, "endpoint", MayBeNull),
      Field(&Account::ID, "id", Required), Field(&Account::Kind, "kind", Required),
      Field(&Account::Label, "label", Required),
      Field(&Account::LimitedUntil, "limited_until", MayBeNull),
      Field(&Account::NeedsSignIn, "needs_sign_in", Required),
      Field(&Account::Plan, "plan", MayBeNull), Field(&Account::Provider, "provider", Required),
      Field(&Account::RotatedByProfiles, "rotated_by_profiles", Required),
      Field(&Account::SelectedByProfiles, "selected_by_profiles", Required),
      Field(&Account::Source, "source", Required));
}
VELTRA_JSON_DECLARE(Account)

struct FormFieldChoicesItem {
  std::string Label{};
  json::RawValue Value{};
};
constexpr auto JsonFields(const FormFieldChoicesItem*) {
  using namespace json;
  return Fields("protocol.FormFieldChoicesItem",
                Field(&FormFieldChoicesItem::Label, "label", Required),
                Field(&FormFieldChoicesItem::Value, "value", Required));
}

struct FormFieldDefaultBinding {
  std::string Pointer{};
  std::string Source{};
};
constexpr auto JsonFields(const FormFieldDefaultBinding*) {
  using namespace json;
  return Fields("protocol.FormFieldDefaultBinding",
                Field(&FormFieldDefaultBinding::Pointer, "pointer", Required),
                Field(&FormFieldDefaultBinding::Source, "source", Required));
}

// One field of a form (sign-in, declared page action or command argument).
struct FormField {
  std::vector<FormFieldChoicesItem> Choices{};
  json::RawValue Default{};
  std::optional<FormFieldDefaultBinding> DefaultBinding{};
  std::string Description{};
  std::string Label{};
  std::optional<double> Maximum{};
  std::optional<double> Minimum{};
  std::string Name{};
  bool Required{};
  std::string Type{};
};
constexpr auto JsonFields(const FormField*) {
  using namespace json;
  return Fields(
      "protocol.FormField", Field(&FormField::Choices, "choices", Required),
      Field(&FormField::Default, "default", Required),
      Field(&FormField::DefaultBinding, "default_binding", MayBeAbsent | OmitEmpty),
      Field(&FormField::Description, "description", Required),
      Field(&FormField::Label, "label", Required), Field(&FormField::Maximum, "maximum", MayBeNull),
      Field(&FormField::Minimum, "minimum", MayBeNull), Field(&FormField::Name, "name", Required),
      Field(&FormField::Required, "required", Required), Field(&FormField::Type, "type", Required));
}
VELTRA_JSON_DECLARE(FormField)

// Terms shown before a sign-in.
struct LoginTerms {
  std::string About{};
  std::string Headline{};
  std::string ID{};
  std::vector<std::string> Paragraphs{};
};
constexpr auto JsonFields(const LoginTerms*) {
  using namespace json;
  return Fields("protocol.LoginTerms", Field(&LoginTerms::About, "about", Required),
                Field(&LoginTerms::Headline, "headline", Required),
                Field(&LoginTerms::ID, "id", Required),
                Field(&LoginTerms::Paragraphs, "paragraphs", Required));
}
VELTRA_JSON_DECLARE(LoginTerms)

// A provider that can be signed in to.
struct LoginProvider {
  std::string Detail{};
  std::vector<FormField> Fields{};
  std::vector<std::string> Flows{};
  std::string ID{};
  std::string Kind{};
  std::string Label{};
  std::optional<LoginTerms> Terms{};
};
constexpr auto JsonFields(const LoginProvider*) {
  using namespace json;
  return Fields("protocol.LoginProvider", Field(&LoginProvider::Detail, "detail", Required),
                Field(&LoginProvider::Fields, "fields", Required),
                Field(&LoginProvider::Flows, "flows", Required),
                Field(&LoginProvider::ID, "id", Required),
                Field(&LoginProvider::Kind, "kind", Required),
                Field(&LoginProvider::Label, "label", Required),
                Field(&LoginProvider::Terms, "terms", MayBeNull));
}
VELTRA_JSON_DECLARE(LoginProvider)

// The reply of GET /auth.
struct Auth {
  std::vector<Account> Accounts{};
  std::vector<LoginProvider> Providers{};
};
constexpr auto JsonFields(const Auth*) {
  using namespace json;
  return Fields("protocol.Auth", Field(&Auth::Accounts, "accounts", Required),
                Field(&Auth::Providers, "providers", Required));
}
VELTRA_JSON_DECLARE(Auth)

// The body of PUT /auth/logins/{login_id}, which starts a sign-in under a client-made identifier.
struct LoginRequest {
  std::optional<std::string> Flow{};
  std::string Provider{};
  std::map<std::string, json::RawValue> Values{};
};
constexpr auto JsonFields(const LoginRequest*) {
  using namespace json;
  return Fields("protocol.LoginRequest",
                Field(&LoginRequest::Flow, "flow", MayBeAbsent | OmitEmpty),
                Field(&LoginRequest::Provider, "provider", Required),
                Field(&LoginRequest::Values, "values", Required));
}
VELTRA_JSON_DECLARE(LoginRequest)

// A sign-in in progress (the reply of PUT, GET and PATCH /auth/logins/{login_id}).
struct Login {
  std::vector<Account> Accounts{};
  std::string ExpiresAt{};
  std::optional<SafeReason> Failure{};
  std::string ID{};
  std::optional<std::string> Instructions{};
  std::string Progress{};
  std::string Provider{};
  std::string State{};
  std::optional<std::string> URL{};
};
constexpr auto JsonFields(const Login*) {
  using namespace json;
  return Fields("protocol.Login", Field(&Login::Accounts, "accounts", Required),
                Field(&Login::ExpiresAt, "expires_at", Required),
                Field(&Login::Failure, "failure", MayBeNull), Field(&Login::ID, "id", Required),
                Field(&Login::Instructions, "instructions", MayBeNull),
                Field(&Login::Progress, "progress", Required),
                Field(&Login::Provider, "provider", Required),
                Field(&Login::State, "state", Required), Field(&Login::URL, "url", MayBeNull));
}
VELTRA_JSON_DECLARE(Login)

// The body of PUT /auth/keys/{account_id}, which adds or replaces an account that uses an API key.
struct KeyAccountRequest {
  std::optional<std::string> APIKey{};
  std::string Endpoint{};
  std::optional<std::string> Label{};
  std::string Provider{};
};
constexpr auto JsonFields(const KeyAccountRequest*) {
  using namespace json;
  return Fields("protocol.KeyAccountRequest",
                Field(&KeyAccountRequest::APIKey, "api_key", MayBeAbsent | OmitEmpty),
                Field(&KeyAccountRequest::Endpoint, "endpoint", Required),
                Field(&KeyAccountRequest::Label, "label", MayBeAbsent | OmitEmpty),
                Field(&KeyAccountRequest::Provider, "provider", Required));
}
VELTRA_JSON_DECLARE(KeyAccountRequest)

struct ModelCachePolicy {
  std::optional<std::string> Source{};
  std::optional<int64_t> TTLSeconds{};
};
constexpr auto JsonFields(const ModelCachePolicy*) {
  using namespace json;
  return Fields("protocol.ModelCachePolicy", Field(&ModelCachePolicy::Source, "source", MayBeNull),
                Field(&ModelCachePolicy::TTLSeconds, "ttl_seconds", MayBeNull));
}

struct ModelCyberAccess {
  std::optional<std::string> Detail{};
  std::string Status{};
};
constexpr auto JsonFields(const ModelCyberAccess*) {
  using namespace json;
  return Fields("protocol.ModelCyberAccess",
                Field(&ModelCyberAccess::Detail, "detail", MayBeAbsent | OmitEmpty),
                Field(&ModelCyberAccess::Status, "status", Required));
}

struct ModelEffortsItem {
  std::string ID{};
  std::string Label{};
};
constexpr auto JsonFields(const ModelEffortsItem*) {
  using namespace json;
  return Fields("protocol.ModelEffortsItem", Field(&ModelEffortsItem::ID, "id", Required),
                Field(&ModelEffortsItem::Label, "label", Required));
}

// One model as a provider profile offers it.
struct Model {
  ModelCachePolicy CachePolicy{};
  std::string CapKey{};
  std::optional<int64_t> CompactAt{};
  std::optional<ModelCyberAccess> CyberAccess{};
  std::optional<int64_t> DefaultContextTokens{};
  std::optional<std::string> DefaultEffort{};
  std::optional<std::string> DefaultEffortSource{};
  std::optional<int64_t> EffectiveContextTokens{};
  std::vector<ModelEffortsItem> Efforts{};
  std::string ID{};
  std::optional<int64_t> ImageEdge{};
  std::vector<std::string> InputModalities{};
  std::string Label{};
  std::optional<int64_t> MaxContextTokens{};
  std::optional<int64_t> MaxOutputTokens{};
  std::optional<std::string> ObservedAt{};
  bool Raised{};
  std::string Source{};
};
constexpr auto JsonFields(const Model*) {
  using namespace json;
  return Fields(
      "protocol.Model", Field(&Model::CachePolicy, "cache_policy", Required),
      Field(&Model::CapKey, "cap_key", Required),
      Field(&Model::CompactAt, "compact_at", AbsentOrNull | OmitEmpty),
      Field(&Model::CyberAccess, "cyber_access", MayBeAbsent | OmitEmpty),
      Field(&Model::DefaultContextTokens, "default_context_tokens", MayBeNull),
      Field(&Model::DefaultEffort, "default_effort", AbsentOrNull | OmitEmpty),
      Field(&Model::DefaultEffortSource, "default_effort_source", MayBeAbsent | OmitEmpty),
      Field(&Model::EffectiveContextTokens, "effective_context_tokens", MayBeNull),
      Field(&Model::Efforts, "efforts", Required), Field(&Model::ID, "id", Required),
      Field(&Model::ImageEdge, "image_edge", MayBeNull),
      Field(&Model::InputModalities, "input_modalities", Required),
      Field(&Model::Label, "label", Required),
      Field(&Model::MaxContextTokens, "max_context_tokens", MayBeNull),
      Field(&Model::MaxOutputTokens, "max_output_tokens", MayBeNull),
      Field(&Model::ObservedAt, "observed_at", MayBeNull),
      Field(&Model::Raised, "raised", Required), Field(&Model::Source, "source", Required));
}
VELTRA_JSON_DECLARE(Model)

// A page of GET /models.
struct ModelPage {
  std::vector<Model> Items{};
  std::optional<std::string> Next{};
};
constexpr auto JsonFields(const ModelPage*) {
  using namespace json;
  return Fields("protocol.ModelPage", Field(&ModelPage::Items, "items", Required),
                Field(&ModelPage::Next, "next", MayBeNull));
}
VELTRA_JSON_DECLARE(ModelPage)

// What an extension brings.
struct ExtensionMetadata {
  bool Context{};
  std::vector<std::string> Plugins{};
  std::vector<std::string> PythonModules{};
  std::string Shelf{};
  std::optional<std::string> Summary{};
  std::vector<std::string> Tools{};
};
constexpr auto JsonFields(const ExtensionMetadata*) {
  using namespace json;
  return Fields("protocol.ExtensionMetadata",
                Field(&ExtensionMetadata::Context, "context", Required),
                Field(&ExtensionMetadata::Plugins, "plugins", Required),
                Field(&ExtensionMetadata::PythonModules, "python_modules", Required),
                Field(&ExtensionMetadata::Shelf, "shelf", Required),
                Field(&ExtensionMetadata::Summary, "summary", MayBeNull),
                Field(&ExtensionMetadata::Tools, "tools", Required));
}
VELTRA_JSON_DECLARE(ExtensionMetadata)

// One capability that the session could use.
struct CatalogCandidate {
  std::vector<std::string> Dependencies{};
  std::string Description{};
  std::optional<SafeReason> Diagnostic{};
  bool EffectiveEnabled{};
  bool Eligible{};
  std::optional<ExtensionMetadata> Extension{};
  std::optional<bool> GlobalPreference{};
  std::string ID{};
  std::string Kind{};
  std::optional<std::string> PreferenceKey{};
  bool Quarantined{};
  std::optional<std::string> ResolvedSource{};
  std::optional<bool> SessionOverride{};
  std::optional<std::string> ShadowedBy{};
  std::string Source{};
  std::string Title{};
  bool Valid{};
};
constexpr auto JsonFields(const CatalogCandidate*) {
  using namespace json;
  return Fields("protocol.CatalogCandidate",
                Field(&CatalogCandidate::Dependencies, "dependencies", Required),
                Field(&CatalogCandidate::Description, "description", Required),
                Field(&CatalogCandidate::Diagnostic, "diagnostic", MayBeNull),
                Field(&CatalogCandidate::EffectiveEnabled, "effective_enabled", Required),
                Field(&CatalogCandidate::Eligible, "eligible", Required),
                Field(&CatalogCandidate::Extension, "extension", MayBeNull),
                Field(&CatalogCandidate::GlobalPreference, "global_preference", MayBeNull),
                Field(&CatalogCandidate::ID, "id", Required),
                Field(&CatalogCandidate::Kind, "kind", Required),
                Field(&CatalogCandidate::PreferenceKey, "preference_key", MayBeNull),
                Field(&CatalogCandidate::Quarantined, "quarantined", Required),
                Field(&CatalogCandidate::ResolvedSource, "resolved_source", MayBeNull),
                Field(&CatalogCandidate::SessionOverride, "session_override", MayBeNull),
                Field(&CatalogCandidate::ShadowedBy, "shadowed_by", MayBeNull),
                Field(&CatalogCandidate::Source, "source", Required),
                Field(&CatalogCandidate::Title, "title", Required),
                Field(&CatalogCandidate::Valid, "valid", Required));
}
VELTRA_JSON_DECLARE(CatalogCandidate)

struct CatalogDiscovery {
  std::vector<CatalogCandidate> Candidates{};
  std::vector<SafeReason> Diagnostics{};
  std::optional<std::string> Next{};
  std::string Revision{};
  std::string Workspace{};
};
constexpr auto JsonFields(const CatalogDiscovery*) {
  using namespace json;
  return Fields("protocol.CatalogDiscovery",
                Field(&CatalogDiscovery::Candidates, "candidates", Required),
                Field(&CatalogDiscovery::Diagnostics, "diagnostics", Required),
                Field(&CatalogDiscovery::Next, "next", MayBeNull),
                Field(&CatalogDiscovery::Revision, "revision", Required),
                Field(&CatalogDiscovery::Workspace, "workspace", Required));
}

struct CatalogLoaded {
  std::vector<json::RawValue> Commands{};
  std::optional<std::string> Next{};
  std::optional<std::string> Revision{};
};
constexpr auto JsonFields(const CatalogLoaded*) {
  using namespace json;
  return Fields("protocol.CatalogLoaded", Field(&CatalogLoaded::Commands, "commands", Required),
                Field(&CatalogLoaded::Next, "next", MayBeNull),
                Field(&CatalogLoaded::Revision, "revision", MayBeNull));
}

// The HTTP operation behind a declared action or command.
struct ActionOperation {
  std::map<std::string, json::RawValue> Body{};
  std::map<std::string, json::RawValue> Headers{};
  std::string Method{};
  std::string OperationID{};
  std::map<std::string, json::RawValue> Path{};
  std::string PathTemplate{};
  std::map<std::string, json::RawValue> Query{};
  json::RawValue ResultSchema{};
  std::optional<int64_t> SuccessStatus{};
};
constexpr auto JsonFields(const ActionOperation*) {
  using namespace json;
  return Fields("protocol.ActionOperation", Field(&ActionOperation::Body, "body", Required),
                Field(&ActionOperation::Headers, "headers", Required),
                Field(&ActionOperation::Method, "method", Required),
                Field(&ActionOperation::OperationID, "operation_id", Required),
                Field(&ActionOperation::Path, "path", Required),
                Field(&ActionOperation::PathTemplate, "path_template", Required),
                Field(&ActionOperation::Query, "query", Required),
                Field(&ActionOperation::ResultSchema, "result_schema", Required),
                Field(&ActionOperation::SuccessStatus, "success_status", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(ActionOperation)

// One action of a declared page.
struct PageAction {
  std::optional<std::string> Confirmation{};
  std::vector<FormField> Fields{};
  std::string ID{};
  std::optional<std::string> KeyboardHint{};
  std::string Label{};
  ActionOperation Operation{};
};
constexpr auto JsonFields(const PageAction*) {
  using namespace json;
  return Fields("protocol.PageAction", Field(&PageAction::Confirmation, "confirmation", MayBeNull),
                Field(&PageAction::Fields, "fields", Required),
                Field(&PageAction::ID, "id", Required),
                Field(&PageAction::KeyboardHint, "keyboard_hint", MayBeNull),
                Field(&PageAction::Label, "label", Required),
                Field(&PageAction::Operation, "operation", Required));
}
VELTRA_JSON_DECLARE(PageAction)

// A page that an extension declares.
struct PageDescriptor {
  std::vector<PageAction> Actions{};
  std::string EmptyState{};
  std::optional<protocol::Glance> Glance{};
  std::vector<PageRow> Rows{};
  std::string Summary{};
  std::string Title{};
};
constexpr auto JsonFields(const PageDescriptor*) {
  using namespace json;
  return Fields("protocol.PageDescriptor", Field(&PageDescriptor::Actions, "actions", Required),
                Field(&PageDescriptor::EmptyState, "empty_state", Required),
                Field(&PageDescriptor::Glance, "glance", MayBeNull),
                Field(&PageDescriptor::Rows, "rows", Required),
                Field(&PageDescriptor::Summary, "summary", Required),
                Field(&PageDescriptor::Title, "title", Required));
}
VELTRA_JSON_DECLARE(PageDescriptor)

// The reply of GET /sessions/{session_id}/catalog (queries kind, limit, next).
struct Catalog {
  std::optional<CatalogDiscovery> Discovery{};
  std::optional<SafeReason> DiscoveryFailure{};
  CatalogLoaded Loaded{};
  std::vector<json::RawValue> NativeCommands{};
  std::vector<PageDescriptor> Pages{};
};
constexpr auto JsonFields(const Catalog*) {
  using namespace json;
  return Fields("protocol.Catalog", Field(&Catalog::Discovery, "discovery", MayBeNull),
                Field(&Catalog::DiscoveryFailure, "discovery_failure", MayBeNull),
                Field(&Catalog::Loaded, "loaded", Required),
                Field(&Catalog::NativeCommands, "native_commands", MayBeAbsent | OmitEmpty),
                Field(&Catalog::Pages, "pages", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(Catalog)

// A session command that runs an HTTP operation.
struct HTTPCommand {
  std::vector<FormField> Arguments{};
  std::vector<std::string> CallerPermissions{};
  std::string Delivery{};
  std::string Description{};
  std::string ID{};
  ActionOperation Operation{};
  std::string SlashName{};
};
constexpr auto JsonFields(const HTTPCommand*) {
  using namespace json;
  return Fields("protocol.HTTPCommand", Field(&HTTPCommand::Arguments, "arguments", Required),
                Field(&HTTPCommand::CallerPermissions, "caller_permissions", Required),
                Field(&HTTPCommand::Delivery, "delivery", Required),
                Field(&HTTPCommand::Description, "description", Required),
                Field(&HTTPCommand::ID, "id", Required),
                Field(&HTTPCommand::Operation, "operation", Required),
                Field(&HTTPCommand::SlashName, "slash_name", Required));
}
VELTRA_JSON_DECLARE(HTTPCommand)

// A session command that runs as an input.
struct InputCommand {
  std::vector<FormField> Arguments{};
  std::vector<std::string> CallerPermissions{};
  std::string CommandID{};
  std::string Delivery{};
  std::string Description{};
  std::string ID{};
  std::optional<std::string> SkillName{};
  std::string SlashName{};
};
constexpr auto JsonFields(const InputCommand*) {
  using namespace json;
  return Fields("protocol.InputCommand", Field(&InputCommand::Arguments, "arguments", Required),
                Field(&InputCommand::CallerPermissions, "caller_permissions", Required),
                Field(&InputCommand::CommandID, "command_id", Required),
                Field(&InputCommand::Delivery, "delivery", Required),
                Field(&InputCommand::Description, "description", Required),
                Field(&InputCommand::ID, "id", Required),
                Field(&InputCommand::SkillName, "skill_name", MayBeAbsent | OmitEmpty),
                Field(&InputCommand::SlashName, "slash_name", Required));
}
VELTRA_JSON_DECLARE(InputCommand)

}  // namespace veltra::protocol
