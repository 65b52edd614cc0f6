// The webhook form: building, input, validation and its batch, rows and
// footer.
#include "tui/integrations/detail/webhook_form.hpp"
#include "tui/chrome/safe.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "cellvane/events.hpp"
#include "cellvane/styled_string.hpp"
#include "platform/strings.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::tuiintegrations {
namespace {

// The position in this list is the value of Focus: 0 session, 1 name, 2 secret, 3 header, 4
// prefix. newWebhookForm sets Focus to 1 and 2 as bare numbers, so a change of order here must be
// matched there.
const std::vector<std::string>& fields() {
  static const std::vector<std::string> order = {"session", "name", "secret", "header", "prefix"};
  return order;
}

constexpr int kWebhookFormLabelWidth = 11;
// The inputs are drawn this much narrower than the form.
constexpr int kInputMargin = 14;

// Folds ASCII letters only, which suits HTTP header names, whose case carries no meaning. The size
// test must come first, because std::equal reads as many characters from b as a has.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

}  // namespace

// Flattens the daemon's record into the page's own row type. A missing Deferred becomes an empty
// string, so from here on absent and empty can't be told apart.
webhookEntry webhookEntryOf(const daemon::WebhookEntry& entry) {
  const daemon::Webhook& h = entry.Hook;
  return webhookEntry{.ETag = h.ETag,
                      .ID = h.ID,
                      .Session = h.Session,
                      .Name = h.Name,
                      .Address = h.Address,
                      .URL = h.URL,
                      .Header = h.Header,
                      .Prefix = h.Prefix,
                      .Deferred = entry.Deferred.value_or(""),
                      .Queued = entry.Queued,
                      .Enabled = h.Enabled};
}

// Leaves the ETag empty on purpose of its callers: the page's begin() fills it in from the loaded
// hooks just before the batch is sent.
daemon::WebhookRequest webhookRequest(std::string action, std::string hookID) {
  daemon::WebhookRequest r;
  r.Action = std::move(action);
  r.HookID = std::move(hookID);
  return r;
}

webhookForm newWebhookForm(std::optional<webhookEntry> editing,
                           std::vector<daemon::Session> sessions, std::string current) {
  webhookForm f;
  // Assigns only the chrome::Form part of the object, which creates the inputs. It has to come
  // before the Inputs.at calls below, which look those inputs up by name.
  static_cast<chrome::Form&>(f) = chrome::newForm(fields(), {"secret"});
  f.Current = current;
  f.Chosen = current;
  f.Sessions = std::move(sessions);
  f.Inputs.at("session").Placeholder = "type to filter";
  f.Inputs.at("name").Placeholder = "github-deploys";
  f.Inputs.at("secret").Placeholder = "leave blank to generate one";
  // Header and prefix start with the default signature settings; for an existing hook both are
  // overwritten further down with its stored values.
  f.Inputs.at("header").SetValue(kWebhookHeader);
  f.Inputs.at("prefix").SetValue(kWebhookPrefix);
  if (!editing) {
    // A new webhook starts on the name, since the session is already preset to the current one.
    f.Focus = 1;
    (void)f.focus("name");
    f.follow("");
    return f;
  }
  f.Chosen = editing->Session;
  f.Inputs.at("name").SetValue(editing->Name);
  f.Inputs.at("header").SetValue(editing->Header);
  f.Inputs.at("prefix").SetValue(editing->Prefix);
  f.Inputs.at("secret").Placeholder = "stored · leave blank to keep it";
  // The move comes after the last read through the local editing, because its strings are no
  // longer usable afterwards. From here the form's Editing also serves as the flag that tells
  // editing from adding.
  f.Editing = std::move(editing);
  // Editing starts on the secret, because session and name are shown as fixed text for an existing
  // hook.
  f.Focus = 2;
  (void)f.focus("secret");
  return f;
}

// Gives an empty name when Focus lies outside the list, so comparisons with a field name simply
// fail.
std::string webhookForm::focused() const {
  return Focus >= 0 && Focus < static_cast<int>(fields().size())
             ? fields()[static_cast<size_t>(Focus)]
             : std::string();
}

// A message is offered to three takers in turn: the session choice, the form's shared keys, and
// the focused text input. The first value returned tells the caller that the form was submitted;
// validation happens later, in steps().
std::pair<bool, terminalui::Cmd> webhookForm::update(const terminalui::Msg& msg) {
  const bool onSession = focused() == "session";
  if (const auto* k = msg.As<cellvane::KeyPressEvent>(); k && onSession) {
    // The session choice comes first so it can use keys such as up and down to step through
    // sessions before the form would take them to change fields.
    if (step(Inputs.at("session").Value(), k->Keystroke())) return {false, {}};
  }
  const int was = Focus;
  const auto [submit, handled] = key(msg, fields(), firstFocusable());
  terminalui::Cmd cmd;
  if (handled) {
    // The focus command is issued only if the key really moved the focus; other handled keys leave
    // the command empty.
    if (Focus != was) cmd = focus(focused());
  } else {
    cmd = Inputs.at(focused()).Update(msg);
    // Runs after the input has taken the message, so the choice follows the text as it now stands
    // and not the text before the key.
    if (onSession) follow(Inputs.at("session").Value());
  }
  return {submit, cmd};
}

// Checks the fields in display order and returns the first failure, then turns the form into
// requests without sending anything. An edit that changes nothing is valid and yields an empty
// batch, which the page reports as no changes.
Result<webhookSteps> webhookForm::steps() const {
  static const RE2 namePattern("^[A-Za-z0-9_-]{1,64}$");
  static const RE2 headerPattern("^[A-Za-z0-9-]{1,64}$");
  const std::string name = value("name");
  const std::string secret = value("secret");
  const std::string header = value("header");
  const std::string prefix = value("prefix");
  // Session and name are checked only when adding, since an edit sends neither.
  if (!Editing) {
    if (Chosen.empty()) return New("choose the session this webhook will wake");
    if (!RE2::FullMatch(name, namePattern)) return New("name: 1–64 letters, digits, _ or -");
  }
  // A blank secret skips the check, as it means keep or generate. Sizes are bytes, both ends
  // included: 15 is refused, 16 and 4096 pass.
  if (!secret.empty() && (secret.size() < 16 || secret.size() > 4096)) {
    return New(Editing ? "secret: 16–4096 bytes, or blank to keep it"
                       : "secret: 16–4096 bytes, or blank to generate");
  }
  if (!RE2::FullMatch(header, headerPattern)) return New("header: 1–64 letters, digits or -");
  if (prefix.size() > 32 || prefix.find_first_of("\r\n") != std::string::npos) {
    return New("prefix: at most 32 bytes, no newlines");
  }
  webhookSteps out;
  if (Editing) {
    // The header is compared without case and the prefix exactly. Retyping "X-Sig" as "x-sig"
    // therefore sends no request, while changing the prefix from "sha256=" to "SHA256=" does.
    if (!equalFold(header, Editing->Header) || prefix != Editing->Prefix) {
      daemon::WebhookRequest r = webhookRequest("signature", Editing->ID);
      r.Header = header;
      r.Prefix = prefix;
      out.Batch.push_back(std::move(r));
    }
    // Changing both signature and secret gives two requests for the same hook, signature first.
    // Both start with the same ETag, and runWebhookBatch replaces the second one with that
    // returned by the first.
    if (!secret.empty()) {
      daemon::WebhookRequest r = webhookRequest("rotate", Editing->ID);
      r.Secret = secret;
      out.Batch.push_back(std::move(r));
    }
    out.Summary = "saved " + Editing->Name;
    return out;
  }
  // A create request has no hook ID yet. A blank secret stays blank here and is left out of the
  // call by runStep.
  daemon::WebhookRequest r = webhookRequest("create");
  r.SessionID = Chosen;
  r.Name = name;
  r.Secret = secret;
  r.Header = header;
  r.Prefix = prefix;
  out.Batch.push_back(std::move(r));
  out.Summary = "added " + name + " · wakes " + sessions::sessionLabel(Sessions, Chosen, Current);
  return out;
}

// Draws the rows and, if pick is given, records which row belongs to which field. The index of a
// row depends on what is drawn above it, so both are done in the same pass.
std::vector<std::string> webhookForm::view(int width, chrome::RowPick* pick) const {
  // The inputs are fitted to the width on a copy, which lets this method stay const and leaves the
  // real form's inputs untouched.
  chrome::Form fitted = *this;
  fitted.fit(std::max(width - kInputMargin, 1));
  std::vector<std::string> rows;
  rows.push_back(chrome::BoldStyle().Render(Editing ? "edit " + chrome::Safe(Editing->Name)
                                                    : std::string("add webhook")));
  const auto& order = fields();
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string& field = order[i];
    const bool isFocused = static_cast<int>(i) == Focus;
    std::string text;
    // An existing hook's session and name are shown as plain text instead of inputs, in line with
    // steps(), which ignores them when editing.
    if (field == "session" && Editing) {
      text =
          chrome::FaintStyle().Render(sessions::sessionLabel(Sessions, Editing->Session, Current));
    } else if (field == "session" && !isFocused) {
      text = Chosen.empty() ? std::string("no session selected")
                            : sessions::sessionLabel(Sessions, Chosen, Current);
    } else if (field == "name" && Editing) {
      text = chrome::FaintStyle().Render(chrome::Safe(Editing->Name));
    } else {
      text = fitted.Inputs.at(field).View();
    }
    rows.push_back(chrome::formRow(isFocused, field, kWebhookFormLabelWidth, text, width));
    // Only fields that can take the focus are recorded. The row index is that of the row just
    // added: when adding, the heading is row 0, the session row 1 and, if the session is not
    // focused, the name row 2.
    if (pick && static_cast<int>(i) >= firstFocusable()) {
      pick->Row(static_cast<int>(rows.size()) - 1, static_cast<int>(i), Focus);
    }
    // The matching sessions are listed under the field only while it has the focus, which pushes
    // the later fields down. They are added after the pick call, so they are not recorded as
    // fields.
    if (field == "session" && isFocused) {
      for (std::string& line :
           sessionChoice::rows(Inputs.at("session").Value(), std::string(13, ' '), width)) {
        rows.push_back(std::move(line));
      }
    }
  }
  return rows;
}

std::string webhookForm::footer(const chrome::FooterRenderer& render, int width) const {
  const std::string field = focused();
  std::vector<chrome::Hint> hints;
  if (field == "session") hints.push_back({.Key = "up down", .Does = "choose"});
  hints.push_back({.Key = "esc", .Does = "cancel"});
  hints.push_back({.Key = "ctrl+s", .Does = "save"});
  hints.push_back({.Key = "enter", .Does = "next"});
  // On the session field up and down choose a session, so only tab and shift+tab are shown for
  // moving.
  hints.push_back({.Key = field == "session" ? "tab shift+tab" : "tab up down", .Does = "move"});
  std::string help;
  if (field == "session") {
    help = "which session deliveries wake";
  } else if (field == "name") {
    help = "letters, digits, _ or -";
  } else if (field == "secret") {
    help = Editing ? "enter a new secret to replace the stored one"
                   : "16+ bytes from the sender, or blank to generate one";
  } else if (field == "header") {
    help = "the header the sender signs with · GitHub uses x-hub-signature-256";
  } else if (field == "prefix") {
    help = "text before the hex digest · blank for none";
  }
  return render(std::max(width, 1), hints, chrome::FaintStyle().Render(help), false);
}

}  // namespace veltra::tuiintegrations
