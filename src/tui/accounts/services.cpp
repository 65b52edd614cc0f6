// The service, provider and rotation tables, the grouping of accounts per
// service in rotation order, names, limits and sign-out consequences.
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "daemon/settings/rotation.hpp"
#include "platform/rfc3339.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/record.hpp"
#include "tui/accounts/detail/rows.hpp"
#include "tui/accounts/detail/setups.hpp"

namespace veltra::accounts {

namespace {

// The tables are built at their first use, not before main: most starts never
// reach the accounts pages.
const std::vector<accountService>& modelServiceTable() {
  static const std::vector<accountService> table = {
      {"claude", "Claude", "Opus, Sonnet, Haiku", "Pro or Max"},
      {"codex", "ChatGPT", "Astra, Sol, Terra, Luna", "Plus or Pro"},
      {"antigravity", "Gemini", "Gemini 4 Carbon, Argon, Hydrogen", "Google account"},
  };
  return table;
}

// ID, Label, Detail, Extension, DefaultName, DefaultURL, FixedProtocol,
// FixedAPI, DefaultProtocol, FixedEndpoint, Scoped, Optional.
const std::vector<customProvider>& customProviderTable() {
  static const std::vector<customProvider> table = {
      {"add-anthropic-api", "Anthropic-compatible", "your own base URL and bearer token",
       "anthropic-api", "anthropic-api", "https://api.anthropic.com/v1", "chat_completions", "", "",
       false, false, false},
      {"add-alibaba", "Alibaba", "Qwen, DeepSeek, GLM", "openai", "alibaba",
       "https://dashscope-intl.aliyuncs.com/compatible-mode/v1", "", "", "chat_completions", false,
       false, false},
      {"add-opencode-go", "OpenCode Go", "Qwen, GLM, Kimi, DeepSeek, MiMo", "opencode-go",
       "opencode-go", "https://opencode.ai/inference/go/v1", "chat_completions", "", "", false,
       false, false},
      {"add-opencode-zen", "OpenCode Zen", "free models need no key", "opencode-zen",
       "opencode-zen", "https://opencode.ai/zen/v1", "chat_completions", "", "", false, false,
       true},
      {"add-perplexity", "Perplexity", "agent API and web search", "perplexity", "perplexity",
       "https://api.perplexity.ai/v1", "responses", "", "", false, false, false},
      {"add-mistral", "Mistral", "Mistral, Devstral, Magistral", "mistral", "mistral",
       "https://api.mistral.ai/v1", "chat_completions", "", "", false, false, false},
      {"add-github-copilot", "GitHub Copilot", "gpt, claude, gemini, grok", "github-copilot",
       "github-copilot", "https://api.githubcopilot.com", "chat_completions", "", "", false, false,
       true},
      {"add-anthropic", "Anthropic API", "API key · Claude models", "claude", "anthropic", "",
       "chat_completions", "", "", true, false, false},
      {"add-bedrock", "Amazon Bedrock", "AWS credentials · Claude models", "bedrock", "bedrock", "",
       "chat_completions", "", "", false, false, true},
      {"add-bedrock-converse", "Amazon Bedrock Converse", "AWS credentials · Converse API",
       "bedrock", "bedrock-converse", "", "chat_completions", "converse", "", false, false, true},
      {"add-google-ai-studio", "Google AI Studio", "API key · Gemini models", "google-ai-studio",
       "google-ai-studio", "https://generativelanguage.googleapis.com/v1beta", "chat_completions",
       "", "", false, false, true},
      {"add-vertex", "Google Vertex AI", "application default credentials", "vertex", "vertex", "",
       "chat_completions", "", "", false, true, false},
      {"add-ollama", "Ollama Cloud", "ollama.com cloud models", "openai", "ollama-cloud",
       "https://ollama.com/v1", "", "", "chat_completions", false, false, false},
      {"add-openrouter", "OpenRouter", "models from many providers", "openai", "openrouter",
       "https://openrouter.ai/api/v1", "", "", "chat_completions", false, false, false},
      {"add-openai", "OpenAI-compatible", "your own base URL and api key", "openai", "",
       "https://api.openai.com/v1", "", "", "", false, false, false},
  };
  return table;
}

const std::vector<rotationModeInfo>& rotationModeTable() {
  static const std::vector<rotationModeInfo> table = {
      {"failover", "one at a time", "Use #1; move down the list when it's limited."},
      {"spread", "spread evenly",
       "Each new session or agent starts on the next account and stays there."},
      {"first", "only #1", "Never switch; wait when it's limited."},
  };
  return table;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string servicesJoined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

}  // namespace

const customProvider* detail::customFor(std::string_view extension) {
  for (const customProvider& c : customProviderTable()) {
    if (c.Extension == extension) return &c;
  }
  return nullptr;
}

std::span<const customProvider> customProviders() { return customProviderTable(); }
std::span<const rotationModeInfo> rotationModes() { return rotationModeTable(); }

const rotationModeInfo& rotationMode(std::string_view id) {
  for (const rotationModeInfo& m : rotationModeTable()) {
    if (m.ID == id) return m;
  }
  return rotationModeTable().front();
}

std::string providerName(std::string_view provider, std::string_view label) {
  for (const accountService& s : modelServiceTable()) {
    if (s.Extension == provider) return s.Label;
  }
  for (const customProvider& c : customProviderTable()) {
    if (c.Extension == provider && c.ID == fmt::format("add-{}", provider)) return c.Label;
  }
  if (provider == "colab") return "Google Colab";
  if (provider == "honcho") return "Honcho";
  if (!label.empty()) return std::string(label);
  return std::string(provider);
}

bool modelAccount(const daemon::Account& account) {
  return account.Kind != "key" && account.Kind != "service";
}

std::optional<std::chrono::system_clock::time_point> limitedUntil(
    const daemon::Account& account, std::chrono::system_clock::time_point now) {
  if (account.LimitedUntil.empty()) return std::nullopt;
  auto t = ParseRFC3339Time(account.LimitedUntil);
  if (!t.ok() || *t <= now) return std::nullopt;
  return *t;
}

std::string clock(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&tt, &local);
  return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

std::optional<std::chrono::system_clock::time_point> serviceGroup::allLimited(
    std::chrono::system_clock::time_point now) const {
  if (Accounts.empty()) return std::nullopt;
  std::optional<std::chrono::system_clock::time_point> earliest;
  for (const daemon::Account& a : Accounts) {
    if (a.NeedsSignIn) return std::nullopt;
    auto t = limitedUntil(a, now);
    if (!t) return std::nullopt;
    if (!earliest || *t < *earliest) earliest = t;
  }
  return earliest;
}

std::string keyName(const daemon::Account& account) {
  if (account.Endpoint) {
    for (const customProvider& c : customProviderTable()) {
      if (!c.DefaultURL.empty() && c.DefaultURL == *account.Endpoint) return c.Label;
    }
  }
  if (const customProvider* c = detail::customFor(account.Provider);
      c && c->Extension != "openai") {
    return c->Label;
  }
  if (!account.Detail.empty()) return account.Detail;
  return account.Provider;
}

std::string accountPlan(const daemon::Account& account) {
  return account.Kind == "key" ? keyName(account) : account.Plan;
}

std::pair<std::string, std::string> detail::loginRecord::serviceName(
    std::string_view provider) const {
  for (const accountService& s : modelServiceTable()) {
    if (s.Extension == provider) return {s.Label, s.Blurb};
  }
  const daemon::SignIn* in = signInFor(provider);
  return {providerName(provider, in ? in->Label : ""), in ? in->Detail : ""};
}

std::vector<accountService> detail::loginRecord::offeredModelServices() const {
  auto offered = [](const daemon::SignIn& s) { return s.Kind != "service" && !s.Flows.empty(); };
  std::vector<accountService> out;
  for (const accountService& s : modelServiceTable()) {
    if (const daemon::SignIn* in = signInFor(s.Extension); in && offered(*in)) out.push_back(s);
  }
  std::vector<accountService> others;
  for (const daemon::SignIn& in : SignIns) {
    if (!offered(in)) continue;
    auto listed = [&](const accountService& s) { return s.Extension == in.Provider; };
    if (std::any_of(out.begin(), out.end(), listed) ||
        std::any_of(others.begin(), others.end(), listed)) {
      continue;
    }
    others.push_back({in.Provider, providerName(in.Provider, in.Label), in.Detail, ""});
  }
  std::stable_sort(others.begin(), others.end(),
                   [](const auto& a, const auto& b) { return lower(a.Label) < lower(b.Label); });
  out.insert(out.end(), others.begin(), others.end());
  return out;
}

// Computed afresh on every call: a change of SignIns, Accounts or Profiles
// shows at the next build.
std::vector<serviceGroup> detail::loginRecord::serviceGroups() const {
  std::vector<std::string> names;
  for (const accountService& s : offeredModelServices()) names.push_back(s.Extension);
  const size_t offered = names.size();
  for (const daemon::Account& a : Accounts) {
    if (!modelAccount(a)) continue;
    if (std::find(names.begin(), names.end(), a.Provider) == names.end()) {
      names.push_back(a.Provider);
    }
  }
  std::vector<serviceGroup> groups;
  for (size_t i = 0; i < names.size(); ++i) {
    std::vector<std::string> ids;
    std::map<std::string, const daemon::Account*> byID;
    for (const daemon::Account& a : Accounts) {
      if (!modelAccount(a) || a.Provider != names[i]) continue;
      if (!byID.contains(a.ID)) ids.push_back(a.ID);
      byID[a.ID] = &a;  // the last record of an id counts
    }
    daemon::ServiceRotationOrder order = daemon::ServiceRotation(names[i], Profiles, ids);
    serviceGroup g;
    g.Extension = names[i];
    std::tie(g.Label, g.Blurb) = serviceName(names[i]);
    g.Mode = order.Mode;
    g.HasLogin = i < offered;
    for (const std::string& id : order.Order) {
      if (auto it = byID.find(id); it != byID.end()) g.Accounts.push_back(*it->second);
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

std::optional<serviceGroup> detail::loginRecord::groupOf(const daemon::Account& account) const {
  if (!modelAccount(account)) return std::nullopt;
  for (serviceGroup& g : serviceGroups()) {
    if (g.Extension == account.Provider) return std::move(g);
  }
  return std::nullopt;
}

bool detail::loginRecord::accountsEmpty() const {
  if (destination == "tool sign-ins" || !loaded || !Profiles.Providers.empty()) return false;
  if (inline_ && Step == LoginStep::SignInRunning) return false;
  return std::all_of(Accounts.begin(), Accounts.end(),
                     [](const daemon::Account& a) { return a.Kind == "service"; });
}

std::string detail::loginRecord::signOutConsequence(const daemon::Account& account) const {
  if (!modelAccount(account)) return signOutConsequence(account, nullptr);
  std::optional<serviceGroup> g = groupOf(account);
  return signOutConsequence(account, g ? &*g : nullptr);
}

std::string detail::loginRecord::signOutConsequence(const daemon::Account& account,
                                                    const serviceGroup* group) const {
  if (account.Kind == "key") {
    const std::string name = keyName(account);
    std::vector<std::string> others;
    for (const daemon::Account& a : Accounts) {
      if (a.Kind == "key" && a.ID != account.ID && a.Provider == account.Provider &&
          a.Endpoint.value_or("") == account.Endpoint.value_or("")) {
        others.push_back(a.Label);
      }
    }
    if (!others.empty())
      return fmt::format("{} keeps running on {}.", name, servicesJoined(others));
    return fmt::format("Models from {} stop until you add another {} key.", name, name);
  }
  if (account.Kind == "service") return "Tools that use it stop until you sign in again.";
  if (group) return detail::groupSignOutConsequence(account, *group);
  return serviceName(account.Provider).first +
         " models stop working and its setup is removed. Sessions keep their history.";
}

std::string detail::groupSignOutConsequence(const daemon::Account& account,
                                            const serviceGroup& group) {
  std::vector<std::string> others;
  for (const daemon::Account& a : group.Accounts) {
    if (a.ID != account.ID) others.push_back(a.Label);
  }
  if (!others.empty())
    return fmt::format("{} keeps running on {}.", group.Label, servicesJoined(others));
  return group.Label +
         " models stop working and its setup is removed. Sessions keep their history.";
}

bool detail::loginRecord::lastOfService(const daemon::Account& account) const {
  return signOutConsequence(account).find("keeps running") == std::string::npos;
}

}  // namespace veltra::accounts
