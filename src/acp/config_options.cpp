/*
 * Turns a session's settings into the selectors an editor shows, and an editor's pick back into a
 * backend write. Four stateless objects derived from setting each pair a selector (offer) with its
 * write and with a local prediction of the result (applied). A change is decoded by
 * decodeConfigRequest, matched to its object by settingFor and checked against the current offer
 * by offeredChange. After the object's write, settingsAfterWrite picks the settings to show next.
 * The encoders at the end produce the JSON for session results and updates from one shared array
 * layout.
 */
#include "acp/detail/config_options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "acp/detail/rpc.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"

namespace veltra::acp::detail {

namespace {

bool hasValue(const std::vector<choice>& choices, std::string_view value) {
  return std::any_of(choices.begin(), choices.end(),
                     [&](const choice& c) { return c.value == value; });
}

// Duplicates are judged by value alone and the first entry wins. The offer methods rely on this:
// they add the current value last without checking whether the list already holds it.
void addChoice(std::vector<choice>& choices, std::string value, std::string name) {
  if (!hasValue(choices, value)) choices.push_back({std::move(value), std::move(name)});
}

// A window size's label: 950000 to 1000000 all read as "1M".
std::string windowLabel(int64_t tokens) {
  if (tokens >= 950000 && tokens <= 1000000) return "1M";
  // Whole millions are tested before whole thousands, since every multiple of a million is also
  // one of a thousand. So 2000000 gives "2M", 250000 gives "250k", and 262144, which divides
  // evenly by neither, is printed in full.
  if (tokens % 1000000 == 0) return fmt::format("{}M", tokens / 1000000);
  if (tokens % 1000 == 0) return fmt::format("{}k", tokens / 1000);
  return std::to_string(tokens);
}

// The value is the plain decimal count, which windowOption parses back with ParseInt; the label is
// for display only.
void addWindowChoice(std::vector<choice>& choices, int64_t tokens) {
  addChoice(choices, std::to_string(tokens), windowLabel(tokens));
}

class modelOption final : public setting {
 public:
  ACPSettings applied(const ACPSettings& settings, std::string_view value) const override {
    ACPSettings out = settings;
    out.Model = std::string(value);
    return out;
  }
  std::string_view id() const override { return "model"; }
  bool invalidatesWindow() const override { return true; }
  std::optional<option> offer(const ACPSettings& settings) const override {
    // With no known models there is nothing to pick from, so the selector is left out even if a
    // current model is set.
    if (settings.Models.empty()) return std::nullopt;
    option o{"model", "Model", "model", settings.Model, {}};
    for (const std::string& key : settings.Models) addChoice(o.options, key, key);
    // Keeps the current model selectable when Models lacks it; otherwise currentValue would name
    // no entry in the list.
    if (!settings.Model.empty()) addChoice(o.options, settings.Model, settings.Model);
    return o;
  }
  Error write(const Context& ctx, Backend& backend, std::string_view sessionID,
              std::string_view value) const override {
    return backend.SetModel(ctx, sessionID, value);
  }
};

class effortOption final : public setting {
 public:
  ACPSettings applied(const ACPSettings& settings, std::string_view value) const override {
    ACPSettings out = settings;
    out.Effort = std::string(value);
    return out;
  }
  std::string_view id() const override { return "effort"; }
  bool invalidatesWindow() const override { return false; }
  std::optional<option> offer(const ACPSettings& settings) const override {
    // An empty effort and "inherit" both show as "default". A stored "default", which applied
    // leaves behind after that pick, shows the same way because addChoice drops the repeat.
    const bool inherited = settings.Effort.empty() || settings.Effort == "inherit";
    option o{"effort",
             "Reasoning effort",
             "thought_level",
             inherited ? std::string("default") : settings.Effort,
             {{"default", "Default"}}};
    for (const std::string& level : settings.EffortLevels()) {
      if (!level.empty()) addChoice(o.options, level, level);
    }
    addChoice(o.options, o.currentValue, o.currentValue);
    return o;
  }
  // "default" goes to the daemon as it is.
  Error write(const Context& ctx, Backend& backend, std::string_view sessionID,
              std::string_view value) const override {
    return backend.SetEffort(ctx, sessionID, value);
  }
};

class windowOption final : public setting {
 public:
  ACPSettings applied(const ACPSettings& settings, std::string_view value) const override {
    ACPSettings out = settings;
    // "0" is the value of the Automatic choice and maps to an unset window. Text that is not a
    // positive number leaves the window as it was, because this method has no way to report an
    // error.
    if (value == "0") {
      out.Window.reset();
    } else if (auto n = ParseInt(value); n && *n > 0) {
      out.Window = *n;
    }
    return out;
  }
  std::string_view id() const override { return "contextWindow"; }
  bool invalidatesWindow() const override { return true; }
  std::optional<option> offer(const ACPSettings& settings) const override {
    const std::vector<int64_t> sizes = settings.WindowLevels();
    // An unset window becomes 0, so its text matches the "0" entry and Automatic shows as
    // selected.
    const int64_t window = settings.Window.value_or(0);
    // A window set explicitly keeps the selector visible even without a ladder, so that the user
    // can still return to Automatic.
    if (sizes.empty() && window == 0) return std::nullopt;
    option o{"contextWindow",
             "Context window",
             "model_config",
             std::to_string(window),
             {{"0", "Automatic"}}};
    for (int64_t size : sizes) {
      if (size > 0) addWindowChoice(o.options, size);
    }
    // A window off the ladder is appended after the ladder sizes, not sorted in. With sizes 50000
    // and 100000 and a window of 300000, the values are "0", "50000", "100000", "300000", the last
    // labelled "300k".
    if (window > 0) addWindowChoice(o.options, window);
    return o;
  }
  Error write(const Context& ctx, Backend& backend, std::string_view sessionID,
              std::string_view value) const override {
    // Handled before parsing, because the positive check below would reject 0. Automatic reaches
    // the backend as nullopt.
    if (value == "0") return backend.SetContextWindow(ctx, sessionID, std::nullopt);
    auto n = ParseInt(value);
    if (!n || *n <= 0) return veltra::New("a context window must be a positive number of tokens");
    return backend.SetContextWindow(ctx, sessionID, *n);
  }
};

class strategyOption final : public setting {
 public:
  ACPSettings applied(const ACPSettings& settings, std::string_view value) const override {
    ACPSettings out = settings;
    // "auto" exists only on the editor's side: it is stored as an empty strategy, offer turns
    // empty back into "auto", and write sends nullopt for it.
    out.Strategy = value == "auto" ? std::string() : std::string(value);
    return out;
  }
  std::string_view id() const override { return "compactionStrategy"; }
  bool invalidatesWindow() const override { return false; }
  std::optional<option> offer(const ACPSettings& settings) const override {
    option o{"compactionStrategy",
             "Compaction strategy",
             "model_config",
             settings.Strategy.empty() ? std::string("auto") : settings.Strategy,
             {{"auto", "Automatic"}}};
    for (const std::string& name : settings.Strategies) {
      if (!name.empty()) addChoice(o.options, name, name);
    }
    addChoice(o.options, o.currentValue, o.currentValue);
    return o;
  }
  Error write(const Context& ctx, Backend& backend, std::string_view sessionID,
              std::string_view value) const override {
    if (value == "auto") return backend.SetCompactionStrategy(ctx, sessionID, std::nullopt);
    return backend.SetCompactionStrategy(ctx, sessionID, std::string(value));
  }
};

// The array order is the order in which configOptions lists the selectors. The objects are
// function-local statics, so the pointers that settingFor and offeredChange hand out stay valid
// after those calls return.
const std::array<const setting*, 4>& settings() {
  static const modelOption model;
  static const effortOption effort;
  static const windowOption window;
  static const strategyOption strategy;
  static const std::array<const setting*, 4> all{&model, &effort, &window, &strategy};
  return all;
}

Error errConfigParams() {
  return newRPCError(-32602, "A config id and a string value are required", "invalid_params");
}

// A member that must be a string when present; absent reads as empty.
bool stringMember(json::Value params, std::string_view name, std::string& out) {
  auto v = lenientMember(params, name);
  // An absent member leaves out untouched, so the caller must pass a string that is already empty.
  if (!v) return true;
  if (!v->IsString()) return false;
  out = *v->GetString();
  return true;
}

void writeOptions(json::Writer& w, const std::vector<option>& options) {
  w.BeginArray();
  for (const option& o : options) {
    w.BeginObject();
    w.SafeKey("id");
    w.String(o.id);
    w.SafeKey("name");
    w.String(o.name);
    w.SafeKey("category");
    w.String(o.category);
    w.SafeKey("type");
    w.String("select");
    w.SafeKey("currentValue");
    w.String(o.currentValue);
    w.SafeKey("options");
    w.BeginArray();
    for (const choice& c : o.options) {
      w.BeginObject();
      w.SafeKey("value");
      w.String(c.value);
      w.SafeKey("name");
      w.String(c.name);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

std::vector<option> configOptions(const ACPSettings& s) {
  std::vector<option> out;
  for (const setting* each : settings()) {
    // A setting that returns nullopt is skipped, so the list can be shorter than the table.
    if (auto o = each->offer(s)) out.push_back(std::move(*o));
  }
  return out;
}

const setting* settingFor(std::string_view configID) {
  for (const setting* each : settings()) {
    if (each->id() == configID) return each;
  }
  return nullptr;
}

// The offer is rebuilt from the current settings, so a well-formed value is still refused if it is
// not listed: a window of "300000" fails when only the ladder sizes are offered. The flag in the
// result tells the caller that the value is already the selected one.
Result<configChange> offeredChange(const setting& s, const ACPSettings& current,
                                   std::string_view value) {
  auto o = s.offer(current);
  if (!o || !hasValue(o->options, value)) {
    return newRPCError(-32602, "Choose an offered value", "invalid_params");
  }
  return configChange{&s, o->currentValue == value};
}

Result<configRequest> decodeConfigRequest(std::optional<json::Value> params, bool v2) {
  if (!params || !params->IsObject()) return errConfigParams();
  configRequest out;
  // A missing id passes here as an empty string; only a member of another type is refused. An
  // empty configId then finds nothing in settingFor, as no setting has an empty id.
  if (!stringMember(*params, "sessionId", out.sessionId) ||
      !stringMember(*params, "configId", out.configId)) {
    return errConfigParams();
  }
  if (v2) {
    auto type = lenientMember(*params, "type");
    if (!type || !type->StringEquals("id")) return errConfigParams();
  }
  auto value = lenientMember(*params, "value");
  if (!value || !value->IsString()) return errConfigParams();
  out.value = *value->GetString();
  // Unlike the ids, the value must be present and not empty.
  if (out.value.empty()) return errConfigParams();
  return out;
}

Error errUnknownConfig() { return newRPCError(-32602, "Unknown config option", "invalid_params"); }

Error errResumeBeforeConfig() {
  return newRPCError(-32603, "Resume the session before changing its configuration",
                     "observation_uncertain");
}

Error errConfigDisconnected() {
  return newRPCError(-32603, "The session disconnected again; retry this configuration change",
                     "observation_uncertain");
}

// The write has already happened, so a failed re-read must not undo it on screen. In that case the
// old settings with just this value replaced are returned, along with a text explaining why; the
// text is empty when the re-read succeeded.
finishedSettings settingsAfterWrite(const setting& s, std::string_view sessionID,
                                    std::string_view value, const ACPSettings& current,
                                    const Result<ACPSettings>& fresh) {
  if (fresh.ok()) return {*fresh, ""};
  return {s.applied(current, value),
          fmt::format("session {}: kept the previous selectors after {}: {}", sessionID, s.id(),
                      fresh.error().Message())};
}

std::string encodeOptions(const std::vector<option>& options) {
  std::string out;
  json::Writer w(out);
  writeOptions(w, options);
  return out;
}

std::string configOptionsUpdate(const std::vector<option>& options) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.SafeKey("sessionUpdate");
  w.String("config_option_update");
  w.SafeKey("configOptions");
  writeOptions(w, options);
  w.EndObject();
  return out;
}

std::string configOptionsResult(const std::vector<option>& options) {
  // The empty session id makes newSessionResult omit the sessionId member, leaving only
  // configOptions.
  return newSessionResult(options, "");
}

std::string newSessionResult(const std::vector<option>& options, std::string_view sessionID) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.SafeKey("configOptions");
  writeOptions(w, options);
  if (!sessionID.empty()) {
    w.SafeKey("sessionId");
    w.String(sessionID);
  }
  w.EndObject();
  return out;
}

}  // namespace veltra::acp::detail
