// The settings that the daemon's extensions declare for themselves, served as
// the "extension_settings" settings group: typed descriptors grouped in
// sections, for a configuration form, and the write of one value. A
// descriptor whose category, kind, default or value does not fit fails the
// whole read: a form is shown complete or not at all.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// The kinds of declared settings: "boolean", "integer", "limit", "text",
// "info", "map", "choices".
using SettingKind = std::string;
// The categories of sections: "tools", "agents", "context", "web_search",
// "models_and_caching".
using SettingCategory = std::string;

// One typed value, or none: at most one member is set.
struct SettingValue {
  std::optional<bool> Boolean;
  std::optional<int64_t> Number;
  std::optional<std::string> Text;
  std::optional<std::map<std::string, std::string>> Map;

  bool Set() const { return Boolean || Number || Text || Map; }
  // The value as display text: "true"/"false", the number, the text, a map
  // as "key=value" entries in key order joined by ", "; empty when unset.
  std::string String() const;

  friend bool operator==(const SettingValue&, const SettingValue&) = default;
};

// One row of a map setting, passed on as the daemon sends it.
struct SettingRow {
  std::string Name;
  std::string Unset;

  friend bool operator==(const SettingRow&, const SettingRow&) = default;
};

// One declared setting.
struct ExtensionSetting {
  std::string Key;
  std::string Label;
  std::string Description;
  std::optional<int64_t> Minimum;
  std::optional<int64_t> Maximum;
  SettingKind Kind;
  SettingValue Default;
  SettingValue Saved;  // the value saved so far; unset when none
  std::vector<SettingRow> Rows;
  std::vector<std::string> Options;
  std::string OptionsFrom;
  // Never set for settings the daemon declares; forms built on the client
  // set it for their own fields.
  bool AllowEmpty = false;
};

struct ExtensionSettingsSection {
  std::string Name;
  std::string Label;
  std::string Description;
  std::string Problem;  // empty when none
  SettingCategory Category;
  std::vector<ExtensionSetting> Fields;  // in the daemon's order
};

// The group as read or written: its sections and its ETag.
struct ExtensionSettings {
  std::vector<ExtensionSettingsSection> Sections;
  std::string ETag;
};

// The declared settings ("read extension settings"). A reply without ETag,
// or with a descriptor that does not fit, is an invalid response.
Result<ExtensionSettings> GetExtensionSettings(const Context& ctx, Connection* conn);

// Saves one value (raw JSON written as it stands; null removes the saved
// value) of section's setting key, changed against etag. Returns the sections
// after the change with the group's new ETag. When the daemon applied the
// change but its sections do not convert, the error is an
// ExtensionSettingSavedError carrying the new ETag.
Result<ExtensionSettings> SaveExtensionSetting(const Context& ctx, Connection* conn,
                                               std::string_view etag, std::string_view section,
                                               std::string_view key, std::string_view value);

// The value was saved (the daemon's reply confirmed it), but the sections it
// sent back could not be read. ETag is the group's new ETag, good for the next
// change; the form should be read again.
class ExtensionSettingSavedError : public ErrorNode {
 public:
  ExtensionSettingSavedError(Error cause, std::string etag)
      : Cause(std::move(cause)), ETag(std::move(etag)) {}

  // "the setting was saved, but the settings the daemon sent back are
  // invalid: <cause>"
  std::string Message() const override;
  Error Unwrap() const override { return Cause; }

  Error Cause;
  std::string ETag;
};

}  // namespace veltra::daemon
