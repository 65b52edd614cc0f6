// The four settings an editor sees as a session's configuration options
// (model, reasoning effort, context window, compaction strategy): the
// options offered from a session's settings, the check of a chosen value,
// its write through the Backend, and the pieces of session/set_config_option
// that need no session state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acp/backend.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/json/reader.hpp"

namespace veltra::acp::detail {

// What the editor sends back (value) and shows (name).
struct choice {
  std::string value;
  std::string name;
  friend bool operator==(const choice&, const choice&) = default;
};

// One option as sent: "type" is always "select".
struct option {
  std::string id;
  std::string name;
  std::string category;
  std::string currentValue;
  std::vector<choice> options;
  friend bool operator==(const option&, const option&) = default;
};

// One of the four settings; the implementations hold no state.
class setting {
 public:
  virtual ~setting() = default;
  // A copy of settings with the chosen value put in place.
  virtual ACPSettings applied(const ACPSettings& settings, std::string_view value) const = 0;
  virtual std::string_view id() const = 0;
  // Whether a change makes the session's known context window stale.
  virtual bool invalidatesWindow() const = 0;
  // The option to show for settings, or none when it is not offered.
  virtual std::optional<option> offer(const ACPSettings& settings) const = 0;
  // Writes the chosen value to the daemon.
  virtual Error write(const Context& ctx, Backend& backend, std::string_view sessionID,
                      std::string_view value) const = 0;
};

// The offered options in their fixed order: model, effort, context window,
// compaction strategy.
std::vector<option> configOptions(const ACPSettings& settings);

// The setting with that id, or null.
const setting* settingFor(std::string_view configID);

// What a chosen value asks of a session (under its lock, after its own
// checks): nothing when the value is already current, else the change; the
// error -32602 "Choose an offered value" when the option is not offered or
// the value is not among its choices.
struct configChange {
  const setting* target = nullptr;
  bool unchanged = false;
};
Result<configChange> offeredChange(const setting& s, const ACPSettings& settings,
                                   std::string_view value);

// The parameters of session/set_config_option, or -32602 "A config id and a
// string value are required" (also, in version 2, when "type" is not "id").
struct configRequest {
  std::string sessionId;
  std::string configId;
  std::string value;
};
Result<configRequest> decodeConfigRequest(std::optional<json::Value> params, bool v2);

// The errors the session answers with, as the editor receives them.
Error errUnknownConfig();       // -32602 "Unknown config option"
Error errResumeBeforeConfig();  // -32603 "Resume the session before changing its configuration"
Error errConfigDisconnected();  // -32603 "The session disconnected again; retry ..."

// The settings a session keeps after a successful write: the fresh read, or
// when it failed the old settings with the value applied, and then the
// diagnostic line (without the adapter's prefix) to write.
struct finishedSettings {
  ACPSettings settings;
  std::string diagnostic;  // empty when the read succeeded
};
finishedSettings settingsAfterWrite(const setting& s, std::string_view sessionID,
                                    std::string_view value, const ACPSettings& current,
                                    const Result<ACPSettings>& fresh);

// The JSON texts sent: the options list, the "config_option_update" session
// update, {"configOptions": ...} answering set_config_option, and the
// answer to session/new (sessionId left out when empty).
std::string encodeOptions(const std::vector<option>& options);
std::string configOptionsUpdate(const std::vector<option>& options);
std::string configOptionsResult(const std::vector<option>& options);
std::string newSessionResult(const std::vector<option>& options, std::string_view sessionID);

}  // namespace veltra::acp::detail
