/*
 * Reads the settings that extensions declare, converts their raw JSON values to typed ones, and
 * writes single values back. Reading and saving both pass the daemon's sections through
 * declaredSettings, which calls declaredValue for each default and saved value and stops at the
 * first misfit. The group's ETag accompanies the sections, and a save needs it. A save whose reply
 * does not convert ends in an error of its own, since the value is stored by then.
 */
#include "daemon/settings/extension_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/settings.hpp"
#include "daemon/settings/detail/extension_settings.hpp"
#include "platform/json/codec.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"
#include "protocol/patches.hpp"

namespace veltra::daemon {

namespace {

// Kept in step with declaredValue: a kind added here without a branch there would be decoded as an
// integer.
constexpr std::array<std::string_view, 7> kSettingKinds = {"boolean", "integer", "limit",  "text",
                                                           "info",    "map",     "choices"};
constexpr std::array<std::string_view, 5> kSettingCategories = {"tools", "agents", "context",
                                                                "web_search", "models_and_caching"};

template <size_t N>
bool oneOf(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// "<subject>: <what>: required field is missing or invalid".
Error invalidMember(std::string_view subject, std::string_view what) {
  return Errorf("{}: {}: {}", subject, what, ErrRequiredField().Message());
}

}  // namespace

// At most one member is set, so the order of the tests does not matter. A map with b=2 and a=1
// gives "a=1, b=2".
std::string SettingValue::String() const {
  if (Boolean) return *Boolean ? "true" : "false";
  if (Number) return fmt::format("{}", *Number);
  if (Text) return *Text;
  if (Map) {
    // std::map keeps its keys in ascending byte order.
    std::string out;
    for (const auto& [k, v] : *Map) {
      // An empty out reliably means the first entry, because each entry adds at least the equals
      // sign, even with an empty key and value.
      if (!out.empty()) out += ", ";
      out += k;
      out += '=';
      out += v;
    }
    return out;
  }
  return {};
}

std::string ExtensionSettingSavedError::Message() const {
  return fmt::format("the setting was saved, but the settings the daemon sent back are invalid: {}",
                     Cause.Message());
}

// Expects a kind that declaredSettings has already checked, as it does not refuse unknown ones
// itself.
Result<SettingValue> declaredValue(std::string_view kind, std::string_view raw) {
  SettingValue out;
  // No value is a valid result and differs from false, 0 or an empty text, which all count as set.
  if (raw.empty() || raw == "null") return out;
  if (kind == "boolean") {
    VELTRA_ASSIGN_OR_RETURN(out.Boolean, json::Decode<bool>(raw));
  } else if (kind == "map" || kind == "choices") {
    // The inner parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    VELTRA_ASSIGN_OR_RETURN(out.Map, (json::Decode<std::map<std::string, std::string>>(raw)));
  } else if (kind == "text" || kind == "info") {
    VELTRA_ASSIGN_OR_RETURN(out.Text, json::Decode<std::string>(raw));
  } else {
    // Reached by "integer" and "limit", the two listed kinds without a branch above.
    VELTRA_ASSIGN_OR_RETURN(out.Number, json::Decode<int64_t>(raw));
  }
  return out;
}

// All or nothing: a single bad descriptor discards the sections already converted.
Result<std::vector<ExtensionSettingsSection>> declaredSettings(
    const std::vector<protocol::DeclaredSettingsSection>& wire) {
  std::vector<ExtensionSettingsSection> out;
  out.reserve(wire.size());
  for (const auto& ws : wire) {
    if (!oneOf(kSettingCategories, ws.Category)) return invalidMember(ws.Name, "category");
    ExtensionSettingsSection section;
    section.Name = ws.Name;
    section.Label = ws.Label;
    section.Description = ws.Description;
    section.Problem = ws.Problem.value_or("");
    section.Category = ws.Category;
    section.Fields.reserve(ws.Fields.size());
    for (const auto& wf : ws.Fields) {
      if (!oneOf(kSettingKinds, wf.Kind)) return invalidMember(wf.Key, "kind");
      ExtensionSetting field;
      // Default and saved value are decoded under the same kind, and either may be unset. The
      // error text says which one failed, as in "depth default: ..." for a key named depth.
      auto def = declaredValue(wf.Kind, wf.Default.text);
      if (!def.ok()) return Errorf("{} default: {}", wf.Key, def.error().Message());
      auto saved = declaredValue(wf.Kind, wf.Value.text);
      if (!saved.ok()) return Errorf("{} value: {}", wf.Key, saved.error().Message());
      field.Key = wf.Key;
      field.Label = wf.Label;
      field.Description = wf.Description;
      field.Minimum = wf.Minimum;
      field.Maximum = wf.Maximum;
      field.Kind = wf.Kind;
      field.Default = std::move(def).value();
      field.Saved = std::move(saved).value();
      field.Rows.reserve(wf.Rows.size());
      for (const auto& r : wf.Rows) field.Rows.push_back(SettingRow{r.Name, r.Unset});
      field.Options = wf.Options;
      field.OptionsFrom = wf.OptionsFrom.value_or("");
      section.Fields.push_back(std::move(field));
    }
    out.push_back(std::move(section));
  }
  return out;
}

Result<ExtensionSettings> GetExtensionSettings(const Context& ctx, Connection* conn) {
  operation op =
      endpointOperation("read extension settings", retryIdempotent, protocol::kGetDeclaredSettings,
                        [](std::string_view baseURL, std::string) {
                          return protocol::NewGetDeclaredSettingsRequest(baseURL);
                        });
  ExtensionSettings out;
  // The operation keeps a pointer into out, so out has to stay in place until the read is over.
  op.Validator = &out.ETag;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn,
      [&out](std::string_view body) -> Error {
        protocol::DeclaredSettings wire;
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, wire));
        // Relies on the validator being stored before this callback runs. Without an ETag the
        // caller could read the settings but not save any.
        if (out.ETag.empty()) return newResponseFieldError("settings group validator");
        VELTRA_ASSIGN_OR_RETURN(out.Sections, declaredSettings(wire.Sections));
        return {};
      },
      op));
  return out;
}

Result<ExtensionSettings> SaveExtensionSetting(const Context& ctx, Connection* conn,
                                               std::string_view etag, std::string_view section,
                                               std::string_view key, std::string_view value) {
  protocol::DeclaredSettingsPatch patch;
  // The patch names one section and one key only. The value is raw JSON, so a text must arrive
  // with its quotes.
  patch.Values[std::string(section)][std::string(key)] = json::RawValue{std::string(value)};
  protocol::DeclaredSettingsChange change;
  // A failure here is returned as it is and is not an ExtensionSettingSavedError, which is how
  // callers tell the two cases apart.
  VELTRA_RETURN_IF_ERROR(
      patchSettingsGroup(ctx, conn, SettingsGroupExtensionSettings, etag, patch, change));
  // The daemon has applied the change and said so: a failure from here on
  // must not read as if nothing was saved, and the new ETag must reach the
  // caller, or its next save would meet a 412.
  ExtensionSettings out;
  out.ETag = std::move(change.Resource.ETag);
  auto sections = declaredSettings(change.Resource.Value.Sections);
  if (!sections.ok()) {
    return MakeError<ExtensionSettingSavedError>(sections.error(), std::move(out.ETag));
  }
  out.Sections = std::move(sections).value();
  return out;
}

}  // namespace veltra::daemon
