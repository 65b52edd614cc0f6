// The Discord page's bot and person forms.
#include "tui/integrations/detail/discord_forms.hpp"
#include "tui/chrome/safe.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "cellvane/events.hpp"
#include "cellvane/styled_string.hpp"
#include "platform/sys/unicode.hpp"
#include "platform/utf8.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::tuiintegrations {
namespace {

// Builds, checks and draws two forms, one that adds or edits a Discord bot and one that lets a
// person DM it. The field lists set the order, and Focus is an index into them, so key handling,
// drawing and the lookups in Inputs depend on the same order. The caller feeds messages to update
// and, once that reports a submission, asks create, patch or person for a checked result; the
// daemon is not called here. While a bot is edited, Editing is the base that edited, patch,
// collisions and move compare the typed values with.
constexpr int kLabelWidth = 14;
constexpr int kIndent = 16;
constexpr std::string_view kExampleUserID = "80351110224678912";
constexpr std::string_view kPortal = "https://discord.com/developers/applications";

// Compiled on first use and shared afterwards. It wants three non-empty parts: "ab.c-d.e_f"
// matches, while "ab.cd", "ab..cd" and text holding a space or line break do not.
const RE2& tokenPattern() {
  static const RE2 re("^[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+$");
  return re;
}
const RE2& userIDPattern() {
  static const RE2 re("^[0-9]{17,20}$");
  return re;
}

// Counts code points, not bytes, so a two-byte "é" uses one of the 64 places a name has. Advancing
// by at least 1 keeps the loop moving even if the decoder reports a width of 0.
size_t characters(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(std::max<size_t>(DecodeRune(s).width, 1));
    ++n;
  }
  return n;
}

// Anything but "name" yields the owner ID, so callers must pass "name" or "owner". The token has
// no counterpart here and is handled separately in patch and collisions.
std::string botField(const daemon::DiscordBot& bot, std::string_view field) {
  return field == "name" ? bot.Name : bot.OwnerID;
}

std::string helpText(const discordForm& f, std::string_view field) {
  if (field == "name")
    return "what you call this bot here; Discord shows the name set in the developer portal";
  if (field == "session") {
    return "This session reads channels and DMs and replies through the bot. Each session can have "
           "one bot.";
  }
  if (field == "token") {
    return f.Editing ? "blank keeps the stored token; a new one restarts the bot"
                     : std::string(kPortal) +
                           " → your app → Bot → Reset Token; turn on Message Content Intent on the "
                           "same page";
  }
  if (field == "owner") {
    return "you can always DM the bot. Discord → Settings → Advanced → Developer Mode, then "
           "right-click yourself → "
           "Copy User ID";
  }
  return {};
}

}  // namespace

// The names double as keys of Inputs, and the position is the focus index: session is 1 and token
// is 2. A reordering changes the focus path and the drawn rows together.
const std::vector<std::string>& discordFormFields() {
  static const std::vector<std::string> f = {"name", "session", "token", "owner"};
  return f;
}
const std::vector<std::string>& discordPersonFields() {
  static const std::vector<std::string> f = {"user", "nick"};
  return f;
}
std::string discordFieldLabel(std::string_view key) {
  if (key == "token") return "bot token";
  if (key == "owner") return "your user ID";
  if (key == "user") return "user ID";
  if (key == "nick") return "name";
  return std::string(key);
}

discordForm newDiscordForm(std::optional<daemon::DiscordBot> editing, std::string pageSession,
                           std::string chosen, std::vector<daemon::Session> sessions) {
  discordForm f;
  // Assigns just the chrome::Form part of f; the session choice and the editing state are filled
  // in below.
  static_cast<chrome::Form&>(f) = chrome::newForm(discordFormFields(), {"token"});
  f.Current = std::move(pageSession);
  f.Chosen = std::move(chosen);
  f.Sessions = std::move(sessions);
  f.Inputs.at("name").Placeholder = "veltra";
  f.Inputs.at("session").Placeholder = "type to filter";
  f.Inputs.at("token").Placeholder = "paste the bot token";
  f.Inputs.at("owner").Placeholder = "e.g. " + std::string(kExampleUserID);
  if (editing) {
    // An edited bot's own session wins over the chosen argument. This has to be read before
    // editing is moved into the form a few lines down.
    f.Chosen = editing->SessionID;
    f.Inputs.at("name").SetValue(editing->Name);
    f.Inputs.at("owner").SetValue(editing->OwnerID);
    f.Inputs.at("token").Placeholder = "stored · paste a new one to replace it";
    f.Editing = std::move(editing);
  }
  f.Focus = 0;
  (void)f.focus("name");
  return f;
}

std::string discordForm::focused() const {
  const auto& order = discordFormFields();
  // A Focus outside the list gives an empty name instead of reading past its end.
  return Focus >= 0 && Focus < static_cast<int>(order.size()) ? order[static_cast<size_t>(Focus)]
                                                              : "";
}

std::pair<bool, terminalui::Cmd> discordForm::update(const terminalui::Msg& msg) {
  const auto* k = msg.As<cellvane::KeyPressEvent>();
  if (k && focused() == "session") {
    // The session chooser sees the key first, so a key that moves the choice neither moves the
    // focus nor reaches the filter text.
    if (step(Inputs.at("session").Value(), k->Keystroke())) return {false, {}};
  }
  const int was = Focus;
  auto [submit, handled] = key(msg, discordFormFields(), 0);
  if (handled) {
    // The session of a bot being edited is fixed: the focus skips it.
    if (Editing && focused() == "session") {
      // Replaying the same key moves one field further in the same direction. With a bot being
      // edited, going forward from name (0) lands on session (1) and then on token (2); going back
      // from token passes session and ends on name.
      auto again = key(msg, discordFormFields(), 0);
      submit = submit || again.first;
    }
    if (Focus != was) (void)focus(focused());
    return {submit, {}};
  }
  const bool onSession = focused() == "session";
  terminalui::Cmd cmd = Inputs.at(focused()).Update(msg);
  // Runs after the input has taken the message, so the choice follows the new filter text and not
  // the one before it.
  if (onSession) follow(Inputs.at("session").Value());
  return {false, cmd};
}

// Compares with the base in Editing, not with the newest bot the page knows. For a new bot every
// field counts as edited.
bool discordForm::edited(std::string_view field) const {
  if (!Editing) return true;
  return value(field) != botField(*Editing, field);
}

// Checks stop at the first failure, in the order the fields are shown, so one message is reported
// at a time. The session comes from Chosen and not from the filter text in its input.
Result<discordCreation> discordForm::create() const {
  const std::string name = value("name");
  const size_t n = characters(name);
  if (n < 1 || n > 64) return New("name: 1–64 characters");
  if (Chosen.empty()) return New("choose the session this bot speaks for");
  const std::string token = value("token");
  if (!RE2::FullMatch(token, tokenPattern())) {
    return New("token: paste the bot token from the developer portal (three parts joined by dots)");
  }
  const std::string owner = value("owner");
  if (!RE2::FullMatch(owner, userIDPattern())) return New("your Discord user ID: 17–20 digits");
  return discordCreation{name, owner, Chosen, token};
}

// The bool tells whether anything would be sent; the page closes the form without a request when
// it is false. Just the changed fields are set in the patch: with a new name and an untouched
// owner, OwnerID stays unset. A blank token means that the stored one is kept, so it counts as no
// change.
Result<std::pair<bool, protocol::DiscordBotPatch>> discordForm::patch() const {
  const std::string name = value("name");
  const size_t n = characters(name);
  if (n < 1 || n > 64) return New("name: 1–64 characters");
  const std::string token = value("token");
  if (!token.empty() && !RE2::FullMatch(token, tokenPattern())) {
    return New("token: three parts joined by dots, or blank to keep the stored one");
  }
  const std::string owner = value("owner");
  if (!RE2::FullMatch(owner, userIDPattern())) return New("your Discord user ID: 17–20 digits");
  protocol::DiscordBotPatch p;
  bool changed = false;
  if (edited("name")) {
    p.Name = protocol::SetPatch(name);
    changed = true;
  }
  if (!token.empty()) {
    p.Token = protocol::SetPatch(token);
    changed = true;
  }
  if (edited("owner")) {
    p.OwnerID = protocol::SetPatch(owner);
    changed = true;
  }
  return std::pair{changed, p};
}

// A field collides when it was typed over, changed elsewhere, and the two results differ. With
// base "a" and typed "b", a newest value of "c" collides, while "a" (unchanged) and "b" (same
// result) do not.
std::vector<std::string> discordForm::collisions(const daemon::DiscordBot& newest) const {
  std::vector<std::string> out;
  if (!Editing) return out;
  for (const char* field : {"name", "owner"}) {
    const std::string theirs = botField(newest, field);
    if (edited(field) && theirs != botField(*Editing, field) && theirs != value(field))
      out.push_back(field);
  }
  // The token cannot be compared by value here, so with one typed, any newer ETag counts as a
  // collision.
  if (newest.ETag != Editing->ETag && !value("token").empty()) out.push_back("token");
  return out;
}

// Puts the form on a newer base while keeping what was typed. Editing must be replaced last,
// because collisions and edited both still compare with the old base. Typed values that differ
// from the new base remain edited, so the next patch sends them.
void discordForm::move(const daemon::DiscordBot& newest) {
  Conflicts = collisions(newest);
  for (const char* field : {"name", "owner"}) {
    if (!edited(field)) Inputs.at(field).SetValue(botField(newest, field));
  }
  Editing = newest;
}

std::vector<std::string> discordForm::view(int width, chrome::RowPick* pick) const {
  // A copy, so that the inputs can be fitted to the width while this const method leaves the real
  // form alone.
  chrome::Form fitted = *this;
  fitted.fit(std::max(width - 17, 1));
  std::vector<std::string> rows;
  rows.push_back(chrome::BoldStyle().Render(Editing ? "edit " + chrome::Safe(Editing->Name)
                                                    : std::string("add a discord bot")));
  const auto& order = discordFormFields();
  const std::string indent(kIndent, ' ');
  // Numbers the rows without the fixed session when a bot is edited: name 0, token 1, owner 2.
  // Focus itself still counts the session, so with the token focused it is 2 while focusCounted
  // becomes 1.
  int counted = 0;  // the focusable fields before this one
  int focusCounted = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (static_cast<int>(i) == Focus) focusCounted = counted;
    if (!(Editing && order[i] == "session")) ++counted;
  }
  counted = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string& field = order[i];
    const bool isFocused = static_cast<int>(i) == Focus;
    std::string text;
    // The filter input shows just while a new bot's session field has the focus; otherwise the row
    // names the session that is chosen.
    if (field == "session" && (Editing || !isFocused)) {
      std::string label = Chosen.empty() ? std::string("no session selected")
                                         : sessions::sessionLabel(Sessions, Chosen, Current);
      text = Editing ? chrome::FaintStyle().Render(label) : label;
    } else {
      text = fitted.Inputs.at(field).View();
    }
    rows.push_back(chrome::formRow(isFocused, discordFieldLabel(field), kLabelWidth, text, width));
    const bool fixed = Editing && field == "session";
    if (pick && !fixed) {
      pick->Row(static_cast<int>(rows.size()) - 1, Editing ? counted : static_cast<int>(i),
                Editing ? focusCounted : Focus);
    }
    if (!fixed) ++counted;
    if (!isFocused) continue;
    if (field == "session" && !Editing) {
      // The qualified name is needed, as the local vector rows hides the inherited method.
      for (auto& line : sessionChoice::rows(Inputs.at("session").Value(), indent, width)) {
        rows.push_back(std::move(line));
      }
    }
    for (const auto& line :
         chrome::svWrap(helpText(*this, field), std::max(width - kIndent, 1), 3)) {
      rows.push_back(indent + chrome::FaintStyle().Render(line));
    }
  }
  return rows;
}

std::string discordForm::footer(int width, const chrome::FooterRenderer& render) const {
  std::vector<chrome::Hint> hints;
  // Up and down belong to the chooser in this state, so the hint for moving between fields names
  // just the tab keys.
  const bool choosing = !Editing && focused() == "session";
  if (choosing) hints.push_back({.Key = "up down", .Does = "choose"});
  hints.push_back({.Key = "ctrl+s", .Does = "save"});
  hints.push_back({.Key = "enter", .Does = "next"});
  hints.push_back({.Key = choosing ? "tab shift+tab" : "tab up down", .Does = "move"});
  hints.push_back({.Key = "esc", .Does = "cancel"});
  return render(std::max(width, 1), hints, "", false);
}

discordPersonForm newDiscordPersonForm() {
  discordPersonForm f;
  static_cast<chrome::Form&>(f) = chrome::newForm(discordPersonFields(), {});
  f.Inputs.at("user").Placeholder = "e.g. " + std::string(kExampleUserID);
  f.Inputs.at("nick").Placeholder = "optional · looked up on Discord when blank";
  (void)f.focus("user");
  return f;
}

// Same flow as the bot form without a field to skip: a handled key may move the focus or submit,
// and other messages go to the focused input.
std::pair<bool, terminalui::Cmd> discordPersonForm::update(const terminalui::Msg& msg) {
  const int was = Focus;
  auto [submit, handled] = key(msg, discordPersonFields(), 0);
  if (handled) {
    if (Focus != was) (void)focus(discordPersonFields()[static_cast<size_t>(Focus)]);
    return {submit, {}};
  }
  return {false, Inputs.at(discordPersonFields()[static_cast<size_t>(Focus)]).Update(msg)};
}

// The name may be blank and is then passed on empty; 64 characters pass and 65 do not.
Result<discordPerson> discordPersonForm::person() const {
  const std::string user = value("user");
  if (!RE2::FullMatch(user, userIDPattern())) {
    return New("user ID: 17–20 digits (Developer Mode → right-click them → Copy User ID)");
  }
  const std::string nick = value("nick");
  if (characters(nick) > 64) return New("name: at most 64 characters");
  return discordPerson{user, nick};
}

std::vector<std::string> discordPersonForm::view(int width, chrome::RowPick* pick) const {
  // Fitted on a copy for the same reason as in the bot form.
  chrome::Form fitted = *this;
  fitted.fit(std::max(width - 17, 1));
  std::vector<std::string> rows;
  rows.push_back(chrome::BoldStyle().Render("let someone DM this bot"));
  const auto& order = discordPersonFields();
  for (size_t i = 0; i < order.size(); ++i) {
    rows.push_back(chrome::formRow(static_cast<int>(i) == Focus, discordFieldLabel(order[i]),
                                   kLabelWidth, fitted.Inputs.at(order[i]).View(), width));
    if (pick) pick->Row(static_cast<int>(rows.size()) - 1, static_cast<int>(i), Focus);
  }
  rows.emplace_back();
  for (const auto& line : chrome::svWrap("Turn on Developer Mode in Discord (Settings → Advanced), "
                                         "right-click them → Copy User ID.",
                                         std::max(width - 2, 1), 3)) {
    rows.push_back("  " + chrome::FaintStyle().Render(line));
  }
  return rows;
}

}  // namespace veltra::tuiintegrations
