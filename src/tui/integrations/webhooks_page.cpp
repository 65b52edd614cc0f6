// The webhooks page's model: loading, the keys, and the batches of requests
// that change hooks and the agent permission.
#include <algorithm>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/sessions/session_list.hpp"
#include "daemon/settings/extensions.hpp"
#include "protocol/patches.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/integrations/detail/webhooks.hpp"

namespace veltra::tuiintegrations {
namespace {

// Wraps a finished message as a command, so a key handler can send it through the same path as the
// reply of a real command.
terminalui::Cmd webhooksPageYield(terminalui::Msg msg) {
  return [msg = std::move(msg)]() { return msg; };
}

// Turns a blank field into "not given", so that CreateWebhook can tell a value left out from one
// that was entered.
std::optional<std::string> optionalWebhookText(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The sessions with the page's own first, the others in the daemon's order.
std::vector<daemon::Session> ownFirst(std::vector<daemon::Session> sessions,
                                      const std::string& own) {
  // The partition must be the stable one to keep the order of the remaining sessions. If own is
  // not in the list, nothing moves.
  std::stable_partition(sessions.begin(), sessions.end(),
                        [&](const daemon::Session& s) { return s.ID == own; });
  return sessions;
}

// Maps the action name of one request onto one daemon call. The names are plain strings shared
// with webhookRequest's callers, so a new action needs a branch here or it ends in the error at
// the bottom.
Result<daemon::WebhookResult> runStep(const Context& ctx, daemon::Connection* conn,
                                      const daemon::WebhookRequest& r,
                                      const std::string& pageSession) {
  const std::string& a = r.Action;
  if (a == "create") {
    daemon::WebhookCreation c;
    c.Name = r.Name;
    c.Secret = optionalWebhookText(r.Secret);
    c.SessionID = r.SessionID;
    c.SignatureHeader = optionalWebhookText(r.Header);
    c.SignaturePrefix = r.Prefix;  // always sent: an empty prefix means none
    return daemon::CreateWebhook(ctx, conn, c);
  }
  if (a == "signature") {
    protocol::HookPatch patch;
    // Sends header and prefix together even if only one of them changed; the form fills both from
    // its inputs.
    patch.SignatureHeader = protocol::SetPatch(r.Header);
    patch.SignaturePrefix = protocol::SetPatch(r.Prefix);
    return daemon::EditWebhook(ctx, conn, r.HookID, r.ETag, patch);
  }
  if (a == "rotate") return daemon::RotateWebhookSecret(ctx, conn, r.HookID, r.ETag, r.Secret);
  if (a == "delete") return daemon::DeleteWebhook(ctx, conn, r.HookID, r.ETag);
  if (a == "enable" || a == "disable") {
    protocol::HookPatch patch;
    // Only the Enabled field is set in this patch, unlike the signature patch, which sets the
    // other two.
    patch.Enabled = protocol::SetPatch(a == "enable");
    return daemon::EditWebhook(ctx, conn, r.HookID, r.ETag, patch);
  }
  // The permission belongs to the page's session and not to a hook, so the hook ID is unused here
  // and the ETag is the permission's own, set in begin().
  if (a == "agent_enable" || a == "agent_disable") {
    return daemon::SetWebhookPermission(ctx, conn, pageSession, r.ETag, a == "agent_enable");
  }
  return New("unknown webhook form action");
}

}  // namespace

// Runs the requests one after another and stops at the first failure. Steps that already succeeded
// are not undone, so a failed reply may still follow a partial change and may still carry a secret
// to show.
webhooksSavedMsg runWebhookBatch(const Context& ctx, daemon::Connection* conn,
                                 std::vector<daemon::WebhookRequest> batch,
                                 const std::string& pageSession, std::string summary) {
  webhooksSavedMsg out;
  out.Notice = std::move(summary);
  std::optional<daemon::Webhook> last;
  for (daemon::WebhookRequest& r : batch) {
    if (last) {
      // A request without an ID applies to the hook the previous step returned, whose ID was not
      // known when the batch was built.
      if (r.HookID.empty()) r.HookID = last->ID;
      // A change gives the hook a new ETag. If "signature" was sent with "e1" and returned "e2",
      // the following "rotate" for that hook goes out with "e2"; with "e1" it would refer to the
      // earlier state.
      if (r.HookID == last->ID) r.ETag = last->ETag;
    }
    auto result = conn != nullptr
                      ? runStep(ctx, conn, r, pageSession)
                      : Result<daemon::WebhookResult>(New("daemon connection unavailable"));
    if (!result.ok()) {
      out.Err = result.error();
      // Only the notice is cleared. Reveal is kept, because a secret issued by an earlier step
      // must still reach the user.
      out.Notice.clear();
      return out;
    }
    // A message from the daemon replaces the summary prepared by the page, and the last one in the
    // batch wins.
    if (!result->Message.empty()) out.Notice = result->Message;
    if (result->Hook) last = result->Hook;
    if (!result->Secret.empty()) {
      // The returned hook is preferred for the name and session shown beside the secret; the
      // request's own fields fill in if no hook came back.
      const std::string name = result->Hook ? result->Hook->Name : r.Name;
      const std::string session = result->Hook ? result->Hook->Session : r.SessionID;
      out.Reveal = webhookSecret{.Hook = name, .Session = session, .Secret = result->Secret};
    }
  }
  return out;
}

WebhooksPageModel NewWebhooksPageModel(std::shared_ptr<daemon::Connection> conn,
                                       std::string sessionID) {
  WebhooksPageModel m;
  m.Conn = std::move(conn);
  m.SessionID = std::move(sessionID);
  m.Generation = chrome::nextPageGeneration();
  // Loading is set from the start, so until the first reply arrives the page takes no browse keys
  // and only lets the user leave.
  m.Loading = true;
  m.Mounted = true;
  m.listView.input = terminalclient::newFilter("find a webhook");
  return m;
}

void WebhooksPageModel::SetSize(int width, int height) {
  PageStatus::SetSize(width, height);
  listView.setSize(width, height);
}

std::string WebhooksPageModel::label(std::string_view session) const {
  return sessions::sessionLabel(Sessions, session, SessionID);
}

// Looks the highlighted row up by ID instead of position, since filtering makes the two differ.
// The result points into Hooks and is valid only until the next load replaces that vector; null
// means no row or no match.
const webhookEntry* WebhooksPageModel::current() const {
  const terminalclient::ListEntry* row = listView.highlighted();
  if (row == nullptr) return nullptr;
  for (const auto& hook : Hooks) {
    if (hook.ID == row->key) return &hook;
  }
  return nullptr;
}

// The command captures copies and a shared connection, so it never touches the page while it runs.
// The generation is taken at the time of this call, which lets onLoaded recognise replies that
// have been overtaken.
terminalui::Cmd WebhooksPageModel::loadCmd() const {
  return [conn = Conn, gen = Generation, own = SessionID]() -> terminalui::Msg {
    webhooksLoadedMsg reply{.Gen = gen};
    if (!conn) {
      reply.Err = New("daemon connection unavailable");
      return reply;
    }
    const Context ctx = Context::Background();
    // Builds a fresh message for a failure, so data gathered before the failing call is not passed
    // on as if it were a complete load.
    auto fail = [&](veltra::Error err) {
      webhooksLoadedMsg failed{.Gen = gen};
      failed.Err = std::move(err);
      return failed;
    };
    auto extensions = daemon::ListExtensions(ctx, conn.get(), own);
    if (!extensions.ok()) return fail(extensions.error());
    for (const auto& e : *extensions) {
      if (e.Name != "webhooks") continue;
      // Stops before the remaining calls if the extension is disabled for this session. If the
      // listing has no such entry, Mounted keeps its default and loading goes on.
      if (!e.Enabled)
        return fail(New("webhooks are off for this session; turn them on in /extensions"));
      reply.Mounted = e.GlobalEnabled;
    }
    auto sessions = daemon::ListAllSessions(ctx, conn.get());
    if (!sessions.ok()) return fail(sessions.error());
    reply.Sessions = ownFirst(std::move(*sessions), own);
    auto hooks = daemon::ListWebhooks(ctx, conn.get(), "");
    if (!hooks.ok()) return fail(hooks.error());
    auto permission = daemon::GetWebhookPermission(ctx, conn.get(), own);
    if (!permission.ok()) return fail(permission.error());
    reply.PermissionETag = permission->ETag;
    reply.Agent = permission->AgentManagement;
    for (const auto& h : *hooks) reply.Hooks.push_back(webhookEntryOf(h));
    // Gives a hook the position of its session in the list. With sessions [own, b], a hook of own
    // ranks 0, one of b ranks 1, and one whose session is not listed ranks 2 and so comes last.
    auto rank = [&](const webhookEntry& e) {
      for (size_t i = 0; i < reply.Sessions.size(); ++i) {
        if (reply.Sessions[i].ID == e.Session) return i;
      }
      return reply.Sessions.size();
    };
    // The stable sort keeps the daemon's order among hooks of the same session. It depends on
    // reply.Sessions being filled already, with the page's own session in front.
    std::stable_sort(
        reply.Hooks.begin(), reply.Hooks.end(),
        [&](const webhookEntry& a, const webhookEntry& b) { return rank(a) < rank(b); });
    return reply;
  };
}

terminalui::Cmd WebhooksPageModel::reload() {
  Loading = true;
  // The new generation must be set before loadCmd() captures it; otherwise the reply would carry
  // the old number and onLoaded would drop it.
  Generation = chrome::nextPageGeneration();
  return loadCmd();
}

// Common start of every change. It stamps the requests with the ETags of the last load, marks the
// page as saving and hands the batch to a command whose answer arrives in onSaved.
terminalui::Cmd WebhooksPageModel::begin(std::string summary,
                                         std::vector<daemon::WebhookRequest> batch) {
  for (auto& r : batch) {
    if (r.Action == "agent_enable" || r.Action == "agent_disable") {
      r.ETag = PermissionETag;
      continue;
    }
    // A create request has an empty ID that matches no loaded hook, so its ETag stays empty.
    for (const auto& hook : Hooks) {
      if (hook.ID == r.HookID) r.ETag = hook.ETag;
    }
  }
  Error.clear();
  Notice.clear();
  Saving = true;
  // Raising the generation makes any reply still on its way count as outdated, so an older listing
  // can't overwrite the page during the save.
  Generation = chrome::nextPageGeneration();
  return [conn = Conn, batch = std::move(batch), own = SessionID, gen = Generation,
          summary = std::move(summary)]() -> terminalui::Msg {
    webhooksSavedMsg reply =
        runWebhookBatch(Context::Background(), conn.get(), batch, own, summary);
    reply.Gen = gen;
    return reply;
  };
}

terminalui::Cmd WebhooksPageModel::Update(const terminalui::Msg& msg) {
  if (const auto* m = msg.As<webhooksLoadedMsg>()) return onLoaded(*m);
  if (const auto* m = msg.As<webhooksSavedMsg>()) return onSaved(*m);
  if (msg.Is<cellvane::PasteEvent>()) {
    // Pasted text can only go into an open form, and not while a save runs or a secret is on
    // display.
    if (!Form || Saving || Reveal) return {};
    // Only the command is used. The submit flag is dropped, so a paste can never send the form.
    return Form->update(msg).second;
  }
  if (const auto* k = msg.As<cellvane::KeyPressEvent>()) return handleKey(*k);
  return {};
}

terminalui::Cmd WebhooksPageModel::onLoaded(const webhooksLoadedMsg& msg) {
  // A reply from an earlier generation is ignored before anything changes, Loading included, since
  // that flag belongs to the newer request.
  if (msg.Gen != Generation) return {};
  Loading = false;
  // A failed load returns before the data is replaced, so after a failed refresh the earlier hooks
  // stay listed and usable beside the error.
  if (msg.Err) {
    Error = chrome::Safe(msg.Err.Message());
    return {};
  }
  Loaded = true;
  PermissionETag = msg.PermissionETag;
  Sessions = msg.Sessions;
  AgentManagement = msg.Agent;
  Mounted = msg.Mounted;
  Hooks = msg.Hooks;
  std::vector<terminalclient::ListEntry> rows;
  // Sessions has to be assigned by now, because label() looks the session names up in it.
  for (const auto& hook : Hooks) rows.push_back(webhookRow(hook, label(hook.Session)));
  listView.setRows(std::move(rows));
  return {};
}

terminalui::Cmd WebhooksPageModel::onSaved(const webhooksSavedMsg& msg) {
  if (msg.Gen != Generation) return {};
  Saving = false;
  // Set before the error is examined, since a batch can fail after an earlier step issued a
  // secret.
  Reveal = msg.Reveal;
  if (msg.Err) {
    Error = chrome::Safe(msg.Err.Message());
    // On failure the form stays open with its contents. A reload follows only if a secret came
    // back, which shows that some step took effect; an uncertain outcome never reloads here.
    if (As<daemon::UncertainOutcomeError>(msg.Err) != nullptr || !msg.Reveal) return {};
  } else {
    Form.reset();
    Notice = chrome::Safe(msg.Notice);
  }
  return reload();
}

// Keys go to the topmost layer: a revealed secret, then the form, then a confirmation, then the
// list. Each layer takes the key completely, so esc leaves the page only when none of them is
// open.
terminalui::Cmd WebhooksPageModel::handleKey(const cellvane::KeyPressEvent& k) {
  const std::string name = k.Keystroke();
  if (Reveal) {
    if (name == "enter" || name == "esc") {
      Reveal.reset();
    } else if (name == "ctrl+l") {
      Error.clear();
      Notice = "Secret copied.";
      // Copying leaves the secret on screen; only enter or esc puts it away.
      return terminalui::SetClipboard(Reveal->Secret);
    }
    return {};
  }
  if (Form) return formKey(k);
  if (confirm.Asking()) return confirmKey(k);
  if (name == "esc" || name == "ctrl+c") return webhooksPageYield(WebhooksPageDoneMsg{});
  // Comes after the leave keys, so the user can go back even while a load or save is running.
  if (Saving || Loading) return {};
  return browseKey(k);
}

terminalui::Cmd WebhooksPageModel::formKey(const cellvane::KeyPressEvent& k) {
  // Esc is handled before the Saving test, so it closes the form during a save too. That does not
  // cancel the batch: its reply still reaches onSaved.
  if (k.Keystroke() == "esc") {
    Form.reset();
    Error.clear();
    return {};
  }
  if (Saving) return {};
  auto [submit, cmd] = Form->update(k);
  if (!submit) return cmd;
  auto steps = Form->steps();
  if (!steps.ok()) {
    // A failed check leaves the form open with its input, and the message names the field to
    // correct.
    Error = steps.error().Message();
    return cmd;
  }
  // Happens for an edit that left the signature as it was and the secret blank; no request is sent
  // and no reload follows.
  if (steps->Batch.empty()) {
    Form.reset();
    Error.clear();
    Notice = "No changes made.";
    return cmd;
  }
  return terminalui::Batch({cmd, begin(std::move(steps->Summary), std::move(steps->Batch))});
}

terminalui::Cmd WebhooksPageModel::confirmKey(const cellvane::KeyPressEvent& k) {
  if (!confirm.Key(k)) return {};
  // The action and target are copied before Dismiss() is called, so the code below does not depend
  // on what the closed confirmation still holds.
  const std::string action = confirm.What;
  const std::string target = confirm.Target;
  confirm.Dismiss();
  const webhookEntry* hook = nullptr;
  for (const auto& h : Hooks) {
    if (h.ID == target) hook = &h;
  }
  // The target is looked up again by ID, and if the hook is no longer in the list the confirmed
  // action is dropped without a message.
  if (hook == nullptr) return {};
  const std::string summary = (action == "delete" ? "Deleted " : "New secret for ") + hook->Name;
  // The action stored by browseKey, "delete" or "rotate", is used unchanged as the request's
  // action. A rotation started here carries no secret, unlike one from the form.
  return begin(summary, {webhookRequest(action, hook->ID)});
}

terminalui::Cmd WebhooksPageModel::browseKey(const cellvane::KeyPressEvent& k) {
  const std::string name = k.Keystroke();
  // Handled before the Loaded test, because refresh is the way to retry after a first load that
  // failed.
  if (name == "ctrl+r") {
    Error.clear();
    Notice.clear();
    return reload();
  }
  if (!Loaded) return {};
  const webhookEntry* hook = current();
  // Concerns the session and not a hook, so it also works with an empty list. The direction comes
  // from the last loaded state, whose ETag is sent along.
  if (name == "ctrl+t") {
    return AgentManagement ? begin("This session's agent can no longer manage its webhooks.",
                                   {webhookRequest("agent_disable")})
                           : begin("This session's agent can now manage its own webhooks.",
                                   {webhookRequest("agent_enable")});
  }
  if (name == "ctrl+o") {
    Error.clear();
    Notice.clear();
    Form = newWebhookForm(std::nullopt, Sessions, SessionID);
    return {};
  }
  const bool hookKey = name == "enter" || name == "ctrl+e" || name == "ctrl+l" ||
                       name == "ctrl+d" || name == "ctrl+x" || name == "ctrl+g";
  // Every branch below for these keys dereferences hook, so a new key that needs a hook must be
  // added to hookKey as well.
  if (hookKey && hook == nullptr) return {};
  if (name == "enter") {
    if (hook->Enabled) {
      return begin(hook->Name + " disabled. New deliveries will receive a 404 response.",
                   {webhookRequest("disable", hook->ID)});
    }
    return begin(hook->Name + " enabled.", {webhookRequest("enable", hook->ID)});
  }
  if (name == "ctrl+e") {
    Error.clear();
    Notice.clear();
    Form = newWebhookForm(*hook, Sessions, SessionID);
    return {};
  }
  if (name == "ctrl+l") {
    // Address is preferred and URL is used only if it is empty; the error below appears when both
    // are.
    const std::string url = !hook->Address.empty() ? hook->Address : hook->URL;
    if (url.empty()) {
      Error = "No URL to copy: webhooks stopped listening.";
      Notice.clear();
      return {};
    }
    Error.clear();
    Notice = "URL copied.";
    return terminalui::SetClipboard(url);
  }
  if (name == "ctrl+d" || name == "ctrl+x") {
    Error.clear();
    // Nothing is sent yet. The first argument comes back as confirm.What in confirmKey, so it has
    // to be an action runStep knows.
    confirm.Ask("delete", hook->ID, "delete",
                "Its URL will stop working. Accepted deliveries stay in the inbox. Delete " +
                    chrome::Safe(hook->Name) + "?");
    return {};
  }
  if (name == "ctrl+g") {
    Error.clear();
    confirm.Ask("rotate", hook->ID, "new secret",
                "The sender must use the new secret. Replace the secret for " +
                    chrome::Safe(hook->Name) + "?");
    return {};
  }
  // Keys not used above, such as typed filter text, go to the list.
  return listView.update(k);
}

}  // namespace veltra::tuiintegrations
