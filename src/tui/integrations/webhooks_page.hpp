// The webhooks page ("/webhooks"): every signed webhook of every session,
// added, edited, switched on and off, deleted and given a new secret, with a
// new secret shown exactly once, a hook's URL copied, and the switch that
// lets this session's agent manage its own hooks. Changes run as batches of
// requests, each under the ETag it was read with.
//
//   tuiintegrations::WebhooksPageModel page = tuiintegrations::NewWebhooksPageModel(conn,
//   sessionID); terminalui::Cmd load = page.Init();
//
// The page leaves through WebhooksPageDoneMsg.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cellvane/events.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/session.hpp"
#include "daemon/settings/webhooks.hpp"
#include "terminalui/command.hpp"
#include "tui/chrome/confirm.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/client/list_view.hpp"
#include "tui/integrations/detail/webhook_form.hpp"

namespace veltra::tuiintegrations {

// The user left the webhooks page.
struct WebhooksPageDoneMsg {};

// A secret to show once.
struct webhookSecret {
  std::string Hook{};
  std::string Session{};
  std::string Secret{};
};

struct webhooksLoadedMsg;
struct webhooksSavedMsg;

struct WebhooksPageModel : chrome::PageStatus {
  terminalclient::ListView listView;
  std::shared_ptr<daemon::Connection> Conn;
  std::optional<webhookForm> Form;
  std::optional<webhookSecret> Reveal;
  std::string SessionID;
  std::string PermissionETag;
  chrome::Confirm confirm;
  std::vector<daemon::Session> Sessions;
  std::vector<webhookEntry> Hooks;
  bool AgentManagement = false;
  bool Mounted = true;
  bool Loaded = false;

  void SetSize(int width, int height);
  bool Confirming() const { return confirm.Asking(); }
  terminalui::Cmd Init() const { return loadCmd(); }
  terminalui::Cmd Update(const terminalui::Msg& msg);
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer) const;
  chrome::Page Page() const;
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;

  terminalui::Cmd loadCmd() const;
  // Stamps the batch's ETags, marks the page saving and returns the save.
  terminalui::Cmd begin(std::string summary, std::vector<daemon::WebhookRequest> batch);
  const webhookEntry* current() const;
  std::string label(std::string_view session) const;

 private:
  terminalui::Cmd handleKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd formKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd confirmKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd browseKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd reload();
  terminalui::Cmd onLoaded(const webhooksLoadedMsg& msg);
  terminalui::Cmd onSaved(const webhooksSavedMsg& msg);
  std::string status(bool* isStatus) const;
  std::string footer(const chrome::FooterRenderer& render, int width) const;
};

WebhooksPageModel NewWebhooksPageModel(std::shared_ptr<daemon::Connection> conn,
                                       std::string sessionID);

}  // namespace veltra::tuiintegrations
