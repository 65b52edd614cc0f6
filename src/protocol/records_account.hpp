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

// Each field table is a template over its own record (R) so that its rows are
// only instantiated in the files that encode, decode or check that record.

struct PageRowResource {
  // ETag, URL and Value are all Required in the table below, so a row carries either a complete
  // resource or none at all. PageRow::Resource expresses "none" as an unset optional.
  std::string ETag{};
  std::string URL{};
  // Kept as raw JSON because this record does not fix the shape of the resource; a caller has to
  // decode it before reading anything inside.
  json::RawValue Value{};
};
// The table is found by overload: a caller passes a const PageRowResource*, which has no name here
// and so is never read. R does not appear in the parameter list, so a call cannot deduce it and it
// takes its default. That default and the parameter type must name the same record, or the table
// would describe the wrong struct. The deduced auto return type is why the body sits in the
// header, ahead of its users.
template <typename R = PageRowResource>
constexpr auto JsonFields(const PageRowResource*) {
  using namespace json;
  // Because &R::ETag depends on R, a renamed or misspelled member is reported only where the table
  // is instantiated, not wherever the header is included. After changing a member, build a file
  // that encodes or decodes the record. The rows follow the order of the struct, alphabetical by
  // JSON name: etag, url, value.
  return Fields("protocol.PageRowResource", Field(&R::ETag, "etag", Required),
                Field(&R::URL, "url", Required), Field(&R::Value, "value", Required));
}

// One row of a declared page or glance.
struct PageRow {
  std::optional<std::string> Badge{};
  std::optional<std::string> Detail{};
  std::string ID{};
  // std::optional stores its value in place, so PageRowResource must be a complete type at this
  // point; that is why it is defined before PageRow.
  std::optional<PageRowResource> Resource{};
  std::string Text{};
  std::string Tone{};
};
template <typename R = PageRow>
constexpr auto JsonFields(const PageRow*) {
  using namespace json;
  // MayBeNull keeps the key and writes null when the optional is unset. A row with only ID "r1"
  // and Text "Build" set becomes
  // {"badge":null,"detail":null,"id":"r1","resource":null,"text":"Build","tone":""}: Tone is
  // Required, so its empty default goes out as an empty string instead of disappearing.
  return Fields("protocol.PageRow", Field(&R::Badge, "badge", MayBeNull),
                Field(&R::Detail, "detail", MayBeNull), Field(&R::ID, "id", Required),
                Field(&R::Resource, "resource", MayBeNull), Field(&R::Text, "text", Required),
                Field(&R::Tone, "tone", Required));
}
// Needs one matching VELTRA_JSON_DEFINE in a source file, or code that uses the functions will not
// link. PageRowResource has no such line because it is reached through the resource row of this
// record's table.
VELTRA_JSON_DECLARE(PageRow)

// A small status panel that an extension declares for the session.
struct Glance {
  // Empty when the member is absent, "null" when it is null.
  json::RawValue Data{};
  std::string Extension{};
  std::vector<PageRow> Rows{};
  std::string Title{};
  std::string URL{};
};
template <typename R = Glance>
constexpr auto JsonFields(const Glance*) {
  using namespace json;
  // OmitEmpty keeps the two cases of Data apart on output: an empty RawValue drops the data key,
  // while the text null is not empty and is written as "data":null. Setting Data to null in order
  // to clear it therefore changes the message.
  return Fields("protocol.Glance", Field(&R::Data, "data", MayBeAbsent | OmitEmpty),
                Field(&R::Extension, "extension", Required), Field(&R::Rows, "rows", Required),
                Field(&R::Title, "title", Required), Field(&R::URL, "url", Required));
}
VELTRA_JSON_DECLARE(Glance)

// One provider account.
struct Account {
  std::string Detail{};
  // The optionals of this record are all MayBeNull, so an account without an email still carries
  // "email":null. Test has_value() and not for an empty string, which is a value of its own.
  std::optional<std::string> Email{};
  std::optional<std::string> Endpoint{};
  std::string ID{};
  std::string Kind{};
  std::string Label{};
  // Held as the text that was received. Nothing here parses it or compares it with the clock, so a
  // set value does not by itself show that a limit still applies.
  std::optional<std::string> LimitedUntil{};
  bool NeedsSignIn{};
  std::optional<std::string> Plan{};
  std::string Provider{};
  // Kept apart from SelectedByProfiles, and nothing here checks one list against the other. Both
  // are Required, so an account that no profile uses is sent with [] and not without the keys.
  std::vector<std::string> RotatedByProfiles{};
  std::vector<std::string> SelectedByProfiles{};
  std::string Source{};
};
template <typename R = Account>
constexpr auto JsonFields(const Account*) {
  using namespace json;
  return Fields("protocol.Account", Field(&R::Detail, "detail", Required),
                Field(&R::Email, "email", MayBeNull), Field(&R::Endpoint, "endpoint", MayBeNull),
                Field(&R::ID, "id", Required), Field(&R::Kind, "kind", Required),
                Field(&R::Label, "label", Required),
                Field(&R::LimitedUntil, "limited_until", MayBeNull),
                Field(&R::NeedsSignIn, "needs_sign_in", Required),
                Field(&R::Plan, "plan", MayBeNull), Field(&R::Provider, "provider", Required),
                Field(&R::RotatedByProfiles, "rotated_by_profiles", Required),
                Field(&R::SelectedByProfiles, "selected_by_profiles", Required),
                Field(&R::Source, "source", Required));
}
VELTRA_JSON_DECLARE(Account)

struct FormFieldChoicesItem {
  std::string Label{};
  // Raw so that a choice can stand for a number, boolean or object as well as a string. Compare it
  // as JSON: the string "1" and the number 1 are different values.
  json::RawValue Value{};
};
template <typename R = FormFieldChoicesItem>
constexpr auto JsonFields(const FormFieldChoicesItem*) {
  using namespace json;
  return Fields("protocol.FormFieldChoicesItem", Field(&R::Label, "label", Required),
                Field(&R::Value, "value", Required));
}

// Both members are Required, so a binding needs the two together. A field without a binding leaves
// FormField::DefaultBinding unset, and default_binding is then left out of the JSON.
struct FormFieldDefaultBinding {
  std::string Pointer{};
  std::string Source{};
};
template <typename R = FormFieldDefaultBinding>
constexpr auto JsonFields(const FormFieldDefaultBinding*) {
  using namespace json;
  return Fields("protocol.FormFieldDefaultBinding", Field(&R::Pointer, "pointer", Required),
                Field(&R::Source, "source", Required));
}

// One field of a form.
struct FormField {
  std::vector<FormFieldChoicesItem> Choices{};
  // Required, unlike DefaultBinding, so the key is expected on each field even when there is
  // little to say. A default-constructed RawValue is empty, and empty text is not a JSON value, so
  // fill this in before encoding the field.
  json::RawValue Default{};
  std::optional<FormFieldDefaultBinding> DefaultBinding{};
  std::string Description{};
  std::string Label{};
  // A double holds every integer exactly only up to 9007199254740992 (2 to the power 53);
  // 9007199254740993 would be stored as 9007199254740992. An unset bound is null in JSON and
  // differs from 0, so test has_value() before comparing. Nothing here checks that Minimum is at
  // most Maximum.
  std::optional<double> Maximum{};
  std::optional<double> Minimum{};
  std::string Name{};
  // Shares its name with the json::Required flag. JsonFields is a free function, so plain Required
  // there means the flag, and this member is reached as &R::Required. Moving the table into the
  // struct would make the plain name resolve to this member.
  bool Required{};
  std::string Type{};
};
template <typename R = FormField>
constexpr auto JsonFields(const FormField*) {
  using namespace json;
  return Fields("protocol.FormField", Field(&R::Choices, "choices", Required),
                Field(&R::Default, "default", Required),
                Field(&R::DefaultBinding, "default_binding", MayBeAbsent | OmitEmpty),
                Field(&R::Description, "description", Required),
                Field(&R::Label, "label", Required), Field(&R::Maximum, "maximum", MayBeNull),
                Field(&R::Minimum, "minimum", MayBeNull), Field(&R::Name, "name", Required),
                Field(&R::Required, "required", Required), Field(&R::Type, "type", Required));
}
VELTRA_JSON_DECLARE(FormField)

// Terms shown before a sign-in.
struct LoginTerms {
  std::string About{};
  std::string Headline{};
  std::string ID{};
  std::vector<std::string> Paragraphs{};
};
template <typename R = LoginTerms>
constexpr auto JsonFields(const LoginTerms*) {
  using namespace json;
  return Fields("protocol.LoginTerms", Field(&R::About, "about", Required),
                Field(&R::Headline, "headline", Required), Field(&R::ID, "id", Required),
                Field(&R::Paragraphs, "paragraphs", Required));
}
VELTRA_JSON_DECLARE(LoginTerms)

// A provider that can be signed in to.
struct LoginProvider {
  std::string Detail{};
  // Has the same name as the function that builds the table, which works for the reason given at
  // FormField::Required: the table names the member only as &R::Fields.
  std::vector<FormField> Fields{};
  std::vector<std::string> Flows{};
  std::string ID{};
  std::string Kind{};
  std::string Label{};
  // Null when the provider brings no terms, so code that shows a sign-in must test this before it
  // reads Headline or Paragraphs.
  std::optional<LoginTerms> Terms{};
};
template <typename R = LoginProvider>
constexpr auto JsonFields(const LoginProvider*) {
  using namespace json;
  return Fields("protocol.LoginProvider", Field(&R::Detail, "detail", Required),
                Field(&R::Fields, "fields", Required), Field(&R::Flows, "flows", Required),
                Field(&R::ID, "id", Required), Field(&R::Kind, "kind", Required),
                Field(&R::Label, "label", Required), Field(&R::Terms, "terms", MayBeNull));
}
VELTRA_JSON_DECLARE(LoginProvider)

// The reply of GET /auth.
struct Auth {
  std::vector<Account> Accounts{};
  std::vector<LoginProvider> Providers{};
};
template <typename R = Auth>
constexpr auto JsonFields(const Auth*) {
  using namespace json;
  return Fields("protocol.Auth", Field(&R::Accounts, "accounts", Required),
                Field(&R::Providers, "providers", Required));
}
VELTRA_JSON_DECLARE(Auth)

// The body of PUT /auth/logins/{login_id}, which starts a sign-in under a client-made identifier.
struct LoginRequest {
  // Left out of the body when unset. Its flags allow absence but not null, so a body with
  // "flow":null does not fit the table.
  std::optional<std::string> Flow{};
  std::string Provider{};
  // std::map keeps one value per name and walks the names in sorted order, so values read as
  // {"b":1,"a":2} are visited as a, then b. The values are raw JSON, so a string needs its quotes:
  // "abc" and not abc.
  std::map<std::string, json::RawValue> Values{};
};
template <typename R = LoginRequest>
constexpr auto JsonFields(const LoginRequest*) {
  using namespace json;
  return Fields("protocol.LoginRequest", Field(&R::Flow, "flow", MayBeAbsent | OmitEmpty),
                Field(&R::Provider, "provider", Required), Field(&R::Values, "values", Required));
}
VELTRA_JSON_DECLARE(LoginRequest)

// A sign-in in progress.
struct Login {
  std::vector<Account> Accounts{};
  std::string ExpiresAt{};
  // Failure, Instructions and URL can each be null whatever State says, as no row of the table
  // ties them to it. Check each one before use instead of inferring it from the state text.
  std::optional<SafeReason> Failure{};
  std::string ID{};
  std::optional<std::string> Instructions{};
  std::string Progress{};
  std::string Provider{};
  std::string State{};
  std::optional<std::string> URL{};
};
template <typename R = Login>
constexpr auto JsonFields(const Login*) {
  using namespace json;
  return Fields(
      "protocol.Login", Field(&R::Accounts, "accounts", Required),
      Field(&R::ExpiresAt, "expires_at", Required), Field(&R::Failure, "failure", MayBeNull),
      Field(&R::ID, "id", Required), Field(&R::Instructions, "instructions", MayBeNull),
      Field(&R::Progress, "progress", Required), Field(&R::Provider, "provider", Required),
      Field(&R::State, "state", Required), Field(&R::URL, "url", MayBeNull));
}
VELTRA_JSON_DECLARE(Login)

// The body of PUT /auth/keys/{account_id}, which adds or replaces an account that uses an API key.
struct KeyAccountRequest {
  // Encoding a set key writes it out in full as api_key, so the encoded body is as secret as the
  // key itself and should be kept out of logs. When unset, the member is left out and not sent as
  // null.
  std::optional<std::string> APIKey{};
  std::string Endpoint{};
  std::optional<std::string> Label{};
  std::string Provider{};
};
template <typename R = KeyAccountRequest>
constexpr auto JsonFields(const KeyAccountRequest*) {
  using namespace json;
  return Fields("protocol.KeyAccountRequest", Field(&R::APIKey, "api_key", MayBeAbsent | OmitEmpty),
                Field(&R::Endpoint, "endpoint", Required),
                Field(&R::Label, "label", MayBeAbsent | OmitEmpty),
                Field(&R::Provider, "provider", Required));
}
VELTRA_JSON_DECLARE(KeyAccountRequest)

struct ModelCachePolicy {
  std::optional<std::string> Source{};
  // Unset and 0 are different answers: the first is sent as null, the second as the number 0. Keep
  // them apart when copying this into a plain integer.
  std::optional<int64_t> TTLSeconds{};
};
template <typename R = ModelCachePolicy>
constexpr auto JsonFields(const ModelCachePolicy*) {
  using namespace json;
  return Fields("protocol.ModelCachePolicy", Field(&R::Source, "source", MayBeNull),
                Field(&R::TTLSeconds, "ttl_seconds", MayBeNull));
}

// Status is Required while Detail may be missing, so Model::CyberAccess has two levels of absence:
// no object at all, or an object with a status and no detail.
struct ModelCyberAccess {
  std::optional<std::string> Detail{};
  std::string Status{};
};
template <typename R = ModelCyberAccess>
constexpr auto JsonFields(const ModelCyberAccess*) {
  using namespace json;
  return Fields("protocol.ModelCyberAccess", Field(&R::Detail, "detail", MayBeAbsent | OmitEmpty),
                Field(&R::Status, "status", Required));
}

// Nothing here rejects two items with the same ID or checks Model::DefaultEffort against the list,
// so a lookup by ID has to cope with no match.
struct ModelEffortsItem {
  std::string ID{};
  std::string Label{};
};
template <typename R = ModelEffortsItem>
constexpr auto JsonFields(const ModelEffortsItem*) {
  using namespace json;
  return Fields("protocol.ModelEffortsItem", Field(&R::ID, "id", Required),
                Field(&R::Label, "label", Required));
}

// One model as a provider profile offers it.
struct Model {
  // Held by value and Required, so the object is present even when nothing is known about the
  // policy: it is then sent as "cache_policy":{"source":null,"ttl_seconds":null}. Test its
  // members, not the object.
  ModelCachePolicy CachePolicy{};
  std::string CapKey{};
  // Read as unset whether the key is missing or null, and left out when written again. A model
  // received with "compact_at":null is therefore re-encoded without the key, so do not compare the
  // two texts to detect a change.
  std::optional<int64_t> CompactAt{};
  std::optional<ModelCyberAccess> CyberAccess{};
  std::optional<int64_t> DefaultContextTokens{};
  std::optional<std::string> DefaultEffort{};
  // May be absent but not null, while DefaultEffort may be either. A sender that has no source
  // must drop this key and not write null.
  std::optional<std::string> DefaultEffortSource{};
  std::optional<int64_t> EffectiveContextTokens{};
  std::vector<ModelEffortsItem> Efforts{};
  std::string ID{};
  std::optional<int64_t> ImageEdge{};
  std::vector<std::string> InputModalities{};
  std::string Label{};
  // Null says that no number was given. Replacing it with value_or(0) would read as a model that
  // accepts no tokens, so handle the unset case separately. The same holds for the other optional
  // token counts.
  std::optional<int64_t> MaxContextTokens{};
  std::optional<int64_t> MaxOutputTokens{};
  std::optional<std::string> ObservedAt{};
  bool Raised{};
  std::string Source{};
};
template <typename R = Model>
constexpr auto JsonFields(const Model*) {
  using namespace json;
  return Fields("protocol.Model", Field(&R::CachePolicy, "cache_policy", Required),
                Field(&R::CapKey, "cap_key", Required),
                Field(&R::CompactAt, "compact_at", AbsentOrNull | OmitEmpty),
                Field(&R::CyberAccess, "cyber_access", MayBeAbsent | OmitEmpty),
                Field(&R::DefaultContextTokens, "default_context_tokens", MayBeNull),
                Field(&R::DefaultEffort, "default_effort", AbsentOrNull | OmitEmpty),
                Field(&R::DefaultEffortSource, "default_effort_source", MayBeAbsent | OmitEmpty),
                Field(&R::EffectiveContextTokens, "effective_context_tokens", MayBeNull),
                Field(&R::Efforts, "efforts", Required), Field(&R::ID, "id", Required),
                Field(&R::ImageEdge, "image_edge", MayBeNull),
                Field(&R::InputModalities, "input_modalities", Required),
                Field(&R::Label, "label", Required),
                Field(&R::MaxContextTokens, "max_context_tokens", MayBeNull),
                Field(&R::MaxOutputTokens, "max_output_tokens", MayBeNull),
                Field(&R::ObservedAt, "observed_at", MayBeNull),
                Field(&R::Raised, "raised", Required), Field(&R::Source, "source", Required));
}
VELTRA_JSON_DECLARE(Model)

// A page of GET /models.
struct ModelPage {
  std::vector<Model> Items{};
  // The key may be null but not missing, so a reply without next does not fit the table.
  std::optional<std::string> Next{};
};
template <typename R = ModelPage>
constexpr auto JsonFields(const ModelPage*) {
  using namespace json;
  return Fields("protocol.ModelPage", Field(&R::Items, "items", Required),
                Field(&R::Next, "next", MayBeNull));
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
template <typename R = ExtensionMetadata>
constexpr auto JsonFields(const ExtensionMetadata*) {
  using namespace json;
  return Fields("protocol.ExtensionMetadata", Field(&R::Context, "context", Required),
                Field(&R::Plugins, "plugins", Required),
                Field(&R::PythonModules, "python_modules", Required),
                Field(&R::Shelf, "shelf", Required), Field(&R::Summary, "summary", MayBeNull),
                Field(&R::Tools, "tools", Required));
}
VELTRA_JSON_DECLARE(ExtensionMetadata)

// One capability that the session could use.
struct CatalogCandidate {
  std::vector<std::string> Dependencies{};
  std::string Description{};
  std::optional<SafeReason> Diagnostic{};
  // Received as its own answer and not computed here from GlobalPreference and SessionOverride.
  // Changing one of those in memory leaves this flag as it was.
  bool EffectiveEnabled{};
  bool Eligible{};
  std::optional<ExtensionMetadata> Extension{};
  // Has three states: unset, true and false. An if on the optional asks only whether a value is
  // set, so a stored false passes the test; read *GlobalPreference for the value itself.
  // SessionOverride behaves in the same way.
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
template <typename R = CatalogCandidate>
constexpr auto JsonFields(const CatalogCandidate*) {
  using namespace json;
  return Fields(
      "protocol.CatalogCandidate", Field(&R::Dependencies, "dependencies", Required),
      Field(&R::Description, "description", Required),
      Field(&R::Diagnostic, "diagnostic", MayBeNull),
      Field(&R::EffectiveEnabled, "effective_enabled", Required),
      Field(&R::Eligible, "eligible", Required), Field(&R::Extension, "extension", MayBeNull),
      Field(&R::GlobalPreference, "global_preference", MayBeNull), Field(&R::ID, "id", Required),
      Field(&R::Kind, "kind", Required), Field(&R::PreferenceKey, "preference_key", MayBeNull),
      Field(&R::Quarantined, "quarantined", Required),
      Field(&R::ResolvedSource, "resolved_source", MayBeNull),
      Field(&R::SessionOverride, "session_override", MayBeNull),
      Field(&R::ShadowedBy, "shadowed_by", MayBeNull), Field(&R::Source, "source", Required),
      Field(&R::Title, "title", Required), Field(&R::Valid, "valid", Required));
}
VELTRA_JSON_DECLARE(CatalogCandidate)

struct CatalogDiscovery {
  std::vector<CatalogCandidate> Candidates{};
  std::vector<SafeReason> Diagnostics{};
  // Discovery and CatalogLoaded each have a Next of their own, so a caller that reads on must keep
  // two positions and not use one for the other list.
  std::optional<std::string> Next{};
  std::string Revision{};
  std::string Workspace{};
};
template <typename R = CatalogDiscovery>
constexpr auto JsonFields(const CatalogDiscovery*) {
  using namespace json;
  return Fields("protocol.CatalogDiscovery", Field(&R::Candidates, "candidates", Required),
                Field(&R::Diagnostics, "diagnostics", Required), Field(&R::Next, "next", MayBeNull),
                Field(&R::Revision, "revision", Required),
                Field(&R::Workspace, "workspace", Required));
}

struct CatalogLoaded {
  // Left undecoded because commands do not share one shape: HTTPCommand requires operation, while
  // InputCommand requires command_id. Decoding an entry as the wrong one would miss a required
  // member, so a caller has to tell the shapes apart first.
  std::vector<json::RawValue> Commands{};
  std::optional<std::string> Next{};
  // Nullable here but Required in CatalogDiscovery. Comparing the two with == gives false while
  // this one is unset, which looks the same as a real difference; test has_value() first if that
  // matters.
  std::optional<std::string> Revision{};
};
template <typename R = CatalogLoaded>
constexpr auto JsonFields(const CatalogLoaded*) {
  using namespace json;
  return Fields("protocol.CatalogLoaded", Field(&R::Commands, "commands", Required),
                Field(&R::Next, "next", MayBeNull), Field(&R::Revision, "revision", MayBeNull));
}

// The HTTP operation behind a declared action or command.
struct ActionOperation {
  // Body, Headers, Path and Query are all Required, so an operation without a query still sends
  // "query":{}. Their values stay JSON, header and path values included: a string among them keeps
  // its quotes and must be decoded before it goes into a request.
  std::map<std::string, json::RawValue> Body{};
  std::map<std::string, json::RawValue> Headers{};
  std::string Method{};
  std::string OperationID{};
  std::map<std::string, json::RawValue> Path{};
  // Stored apart from the Path map. Nothing here combines the two or checks that they agree, so
  // that work belongs to the code that builds the request.
  std::string PathTemplate{};
  std::map<std::string, json::RawValue> Query{};
  json::RawValue ResultSchema{};
  // When unset, the key is left out and not sent as null. Code that checks a reply must decide for
  // itself what to accept in that case.
  std::optional<int64_t> SuccessStatus{};
};
template <typename R = ActionOperation>
constexpr auto JsonFields(const ActionOperation*) {
  using namespace json;
  return Fields("protocol.ActionOperation", Field(&R::Body, "body", Required),
                Field(&R::Headers, "headers", Required), Field(&R::Method, "method", Required),
                Field(&R::OperationID, "operation_id", Required), Field(&R::Path, "path", Required),
                Field(&R::PathTemplate, "path_template", Required),
                Field(&R::Query, "query", Required),
                Field(&R::ResultSchema, "result_schema", Required),
                Field(&R::SuccessStatus, "success_status", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(ActionOperation)

// One action of a declared page.
struct PageAction {
  std::optional<std::string> Confirmation{};
  std::vector<FormField> Fields{};
  std::string ID{};
  std::optional<std::string> KeyboardHint{};
  std::string Label{};
  // Held by value, so copying an action copies the maps of its operation too, and a change to the
  // copy does not reach the page it came from.
  ActionOperation Operation{};
};
template <typename R = PageAction>
constexpr auto JsonFields(const PageAction*) {
  using namespace json;
  return Fields("protocol.PageAction", Field(&R::Confirmation, "confirmation", MayBeNull),
                Field(&R::Fields, "fields", Required), Field(&R::ID, "id", Required),
                Field(&R::KeyboardHint, "keyboard_hint", MayBeNull),
                Field(&R::Label, "label", Required), Field(&R::Operation, "operation", Required));
}
VELTRA_JSON_DECLARE(PageAction)

// A page that an extension declares.
struct PageDescriptor {
  std::vector<PageAction> Actions{};
  std::string EmptyState{};
  // The type is written protocol::Glance because the member has the same name. With plain Glance,
  // the name would change its meaning inside the struct, which C++ does not allow.
  std::optional<protocol::Glance> Glance{};
  std::vector<PageRow> Rows{};
  std::string Summary{};
  std::string Title{};
};
template <typename R = PageDescriptor>
constexpr auto JsonFields(const PageDescriptor*) {
  using namespace json;
  return Fields("protocol.PageDescriptor", Field(&R::Actions, "actions", Required),
                Field(&R::EmptyState, "empty_state", Required),
                Field(&R::Glance, "glance", MayBeNull), Field(&R::Rows, "rows", Required),
                Field(&R::Summary, "summary", Required), Field(&R::Title, "title", Required));
}
VELTRA_JSON_DECLARE(PageDescriptor)

// The reply of GET /sessions/{session_id}/catalog.
struct Catalog {
  // Discovery and DiscoveryFailure are separate nullable members, and the table does not demand
  // that exactly one is set. Test each before use; Loaded is Required and can be read without a
  // test.
  std::optional<CatalogDiscovery> Discovery{};
  std::optional<SafeReason> DiscoveryFailure{};
  CatalogLoaded Loaded{};
  // A plain list marked MayBeAbsent and OmitEmpty, as Pages is: a missing key and [] both give an
  // empty vector, and an empty vector is written without the key. A reader of this record cannot
  // tell which of the two was sent.
  std::vector<json::RawValue> NativeCommands{};
  std::vector<PageDescriptor> Pages{};
};
template <typename R = Catalog>
constexpr auto JsonFields(const Catalog*) {
  using namespace json;
  return Fields("protocol.Catalog", Field(&R::Discovery, "discovery", MayBeNull),
                Field(&R::DiscoveryFailure, "discovery_failure", MayBeNull),
                Field(&R::Loaded, "loaded", Required),
                Field(&R::NativeCommands, "native_commands", MayBeAbsent | OmitEmpty),
                Field(&R::Pages, "pages", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(Catalog)

// A session command that runs an HTTP operation.
struct HTTPCommand {
  std::vector<FormField> Arguments{};
  std::vector<std::string> CallerPermissions{};
  std::string Delivery{};
  std::string Description{};
  std::string ID{};
  // Required and held by value, so the command carries all that describes its request. This is the
  // member that sets it apart from InputCommand, which has a CommandID in its place.
  ActionOperation Operation{};
  std::string SlashName{};
};
template <typename R = HTTPCommand>
constexpr auto JsonFields(const HTTPCommand*) {
  using namespace json;
  return Fields("protocol.HTTPCommand", Field(&R::Arguments, "arguments", Required),
                Field(&R::CallerPermissions, "caller_permissions", Required),
                Field(&R::Delivery, "delivery", Required),
                Field(&R::Description, "description", Required), Field(&R::ID, "id", Required),
                Field(&R::Operation, "operation", Required),
                Field(&R::SlashName, "slash_name", Required));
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
  // The only optional of this record: a command without a skill omits skill_name, while the other
  // members are written even when empty.
  std::optional<std::string> SkillName{};
  std::string SlashName{};
};
template <typename R = InputCommand>
constexpr auto JsonFields(const InputCommand*) {
  using namespace json;
  return Fields("protocol.InputCommand", Field(&R::Arguments, "arguments", Required),
                Field(&R::CallerPermissions, "caller_permissions", Required),
                Field(&R::CommandID, "command_id", Required),
                Field(&R::Delivery, "delivery", Required),
                Field(&R::Description, "description", Required), Field(&R::ID, "id", Required),
                Field(&R::SkillName, "skill_name", MayBeAbsent | OmitEmpty),
                Field(&R::SlashName, "slash_name", Required));
}
VELTRA_JSON_DECLARE(InputCommand)

}  // namespace veltra::protocol
