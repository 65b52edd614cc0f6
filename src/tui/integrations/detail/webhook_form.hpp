// The add and edit form of the webhooks page: five fields (the session to
// wake, name, secret, signature header and prefix), their validation, and
// the batch of requests a submission makes. It calls nothing itself.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/core/session.hpp"
#include "daemon/settings/webhooks.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "tui/chrome/forms.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/sessions/chooser.hpp"

namespace veltra::tuiintegrations {

inline constexpr std::string_view kWebhookHeader = "x-veltra-signature";
inline constexpr std::string_view kWebhookPrefix = "sha256=";

// One hook as the page keeps it.
struct webhookEntry {
  std::string ETag{};
  std::string ID{};
  std::string Session{};
  std::string Name{};
  std::string Address{};
  std::string URL{};
  std::string Header{};
  std::string Prefix{};
  std::string Deferred{};
  int64_t Queued = 0;
  bool Enabled = false;
};
webhookEntry webhookEntryOf(const daemon::WebhookEntry& entry);
// One request of a batch with its action and hook.
daemon::WebhookRequest webhookRequest(std::string action, std::string hookID = {});

// A submission's requests and the one-line summary the page starts with.
struct webhookSteps {
  std::vector<daemon::WebhookRequest> Batch;
  std::string Summary;
};

struct webhookForm : chrome::Form, sessions::sessionChoice {
  std::optional<webhookEntry> Editing;

  // (submitted, the focused input's command).
  std::pair<bool, terminalui::Cmd> update(const terminalui::Msg& msg);
  Result<webhookSteps> steps() const;
  std::vector<std::string> view(int width, chrome::RowPick* pick) const;
  std::string footer(const chrome::FooterRenderer& render, int width) const;
  // The name of the focused field.
  std::string focused() const;
  // The first field the focus may reach: "secret" while editing.
  int firstFocusable() const { return Editing ? 2 : 0; }
};

webhookForm newWebhookForm(std::optional<webhookEntry> editing,
                           std::vector<daemon::Session> sessions, std::string current);

}  // namespace veltra::tuiintegrations
