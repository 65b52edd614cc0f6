// The composer's completion menu: which entries it offers for a text and a
// cursor, how keys move through it, complete from it or run from it, and
// its rows. Names are compared case-sensitively, as the daemon does.
#include "tui/chat/command_menu.hpp"

#include <algorithm>
#include <set>

#include "cellvane/styled_string.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chat {

namespace {

// Offered before the catalog's commands, in this order.
const std::vector<ChatCommand>& builtIns() {
  // Built on the first call and kept. A catalog command with the same name replaces an entry here,
  // because commandNames keeps the last of equal names.
  static const std::vector<ChatCommand> list = {
      {"/link", "review linked workspace groups and confirm merges"},
      {"/ttl", "show provider cache policy"},
      {"/quota", "show recorded provider quota"},
      {"/usage", "show provider usage today and by day"},
      {"/requests", "show diagnostics for provider requests"},
      {"/raise-cap", "raise or restore the model context cap"},
      {"/effort", "choose reasoning effort"},
      {"/reload", "apply selected configuration and refresh models"},
      {"/compact-at", "show or set this session's compaction window"},
      {"/compact", "compact saved conversation context"},
      {"/kernel", "upgrade or restart the session kernel"},
      {"/model", "choose a model"},
      {"/context", "show prepared context"},
      {"/accounts", "sign in or add an API key"},
      {"/login", "same as /accounts"},
      {"/new", "start a new coding session"},
      {"/persona", "change this session\u2019s persona"},
      {"/personas", "browse personas and edit in $EDITOR"},
      {"/sessions", "switch to another session"},
      {"/agents", "watch and message this session's agents (ctrl+o)"},
      {"/extensions", "turn extensions on or off for all sessions or this session"},
      {"/skills", "view loaded skills and change their defaults"},
      {"/instructions", "view AGENTS.md and other instruction files"},
      {"/mcp", "configure MCP servers and sign in"},
      {"/webhooks", "configure signed webhooks and agent access"},
      {"/discord", "give sessions Discord bots: channels, DMs and invites"},
      {"/settings", "browse connections, agent settings and preferences"},
      {"/config", "edit all declared settings"},
      {"/tree", "rewind this session to before a user message"},
      {"/fork", "branch this session from a history checkpoint"},
      {"/btw", "ask a side question without interrupting this session"},
      {"/cd", "move this session to another folder or ssh host"},
  };
  return list;
}

// Offered after the catalog's commands, in this order.
const std::vector<ChatCommand>& shortCommands() {
  static const std::vector<ChatCommand> list = {
      {"/a", "browse sessions"},
      {"/t", "show or hide thinking"},
      {"/v", "show tool calls as cards with their code and output"},
      {"/status", "show state, workspace and usage"},
      {"/q", "quit"},
  };
  return list;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Entries equal to the whole text first, the others after, each group in
// the order found.
std::vector<ChatCommand> exactFirst(std::vector<ChatCommand> found, std::string_view text) {
  // For "/compact" the prefix search finds "/compact-at" before "/compact"; moving the exact name
  // to the front makes enter run what was typed. The partition has to be stable to keep the menu's
  // order within both groups.
  std::stable_partition(found.begin(), found.end(),
                        [&](const ChatCommand& c) { return c.Name == text; });
  return found;
}

// Offers the choices of the argument being typed, each as a whole command line. The text must
// contain a space: without one, sp + 1 would wrap to 0 and rest would be the command itself.
// Matches tests for the space before calling.
std::vector<ChatCommand> argumentChoices(const std::vector<daemon::SessionCommand>& catalog,
                                         std::string_view text) {
  const size_t sp = text.find(' ');
  const std::string_view word = text.substr(0, sp);
  const std::string_view rest = text.substr(sp + 1);
  // Only commands of this name offer anything, and only as many fields as
  // the most arguments one of them declares matter: a long line of
  // arguments costs no more than a short one.
  size_t most = 0;
  bool named = false;
  for (const daemon::SessionCommand& c : catalog) {
    if (c.Name != word) continue;
    named = true;
    most = std::max(most, c.Arguments.size());
  }
  if (!named) return {};
  // The partial word: the last field, when rest does not end in white space.
  std::string_view partial;
  if (!rest.empty() && !space(rest.back())) {
    size_t start = rest.size();
    while (start > 0 && !space(rest[start - 1])) --start;
    // For "/x a b" rest is "a b" and partial is "b"; one field is complete, so the choices come
    // from Arguments[1] and base is "/x a ". With a trailing space partial stays empty and every
    // choice of the next argument fits.
    partial = rest.substr(start);
  }
  // The complete fields before it, counted up to one past the most.
  const std::string_view before = rest.substr(0, rest.size() - partial.size());
  size_t complete = 0;
  // Stopping at most + 1 is enough: by then no command of this name has an argument left, and the
  // size test below skips them all.
  for (size_t i = 0; i < before.size() && complete <= most;) {
    while (i < before.size() && space(before[i])) ++i;
    if (i == before.size()) break;
    ++complete;
    while (i < before.size() && !space(before[i])) ++i;
  }
  const std::string base(text.substr(0, text.size() - partial.size()));
  std::vector<ChatCommand> found;
  std::set<std::string> offered;
  for (const daemon::SessionCommand& c : catalog) {
    if (c.Name != word || c.Arguments.size() <= complete) continue;
    const daemon::CommandArgument& arg = c.Arguments[complete];
    const std::string& label = arg.Description.empty() ? arg.Name : arg.Description;
    for (const std::string& choice : arg.Choices) {
      // Several catalog entries may share the name. A choice they have in common is listed once,
      // with the label of the first entry that offers it.
      if (!startsWith(choice, partial) || !offered.insert(choice).second) continue;
      found.push_back({base + choice, label});
    }
  }
  return exactFirst(std::move(found), text);
}

// Joins the built-in, catalog and short commands, removes repeated names and then filters by
// prefix. Walking backwards keeps the last of equal names, so a short command overrides a catalog
// one and that overrides a built-in; the reversal afterwards restores the menu's order.
std::vector<ChatCommand> commandNames(const std::vector<daemon::SessionCommand>& catalog,
                                      std::string_view text) {
  std::vector<ChatCommand> all = builtIns();
  for (const daemon::SessionCommand& c : catalog) all.push_back({c.Name, c.Description});
  all.insert(all.end(), shortCommands().begin(), shortCommands().end());
  // Only the last occurrence of a name counts, at its own position.
  std::vector<ChatCommand> unique;
  std::set<std::string> seen;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (seen.insert(it->Name).second) unique.push_back(*it);
  }
  std::reverse(unique.begin(), unique.end());
  std::vector<ChatCommand> found;
  for (const ChatCommand& c : unique) {
    if (startsWith(c.Name, text)) found.push_back(c);
  }
  return exactFirst(std::move(found), text);
}

// The empty case is separate because std::clamp is undefined when its upper bound, here -1, lies
// below the lower one.
int clampSelected(int selected, int n) { return n == 0 ? 0 : std::clamp(selected, 0, n - 1); }

// The rune offset of a byte offset into text.
int runeOffset(std::string_view text, size_t bytes) {
  int n = 0;
  for (size_t i = 0; i < bytes && i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts runes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The byte offset of rune offset runes into text.
size_t byteOffset(std::string_view text, int runes) {
  size_t i = 0;
  for (int n = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (n == runes) return i;
      ++n;
    }
  }
  return text.size();
}

}  // namespace

menuDismissal CommandMenuModel::dismissalAt(std::string_view text, int cursor) {
  return {std::string(text), startsWith(text, "/") ? -1 : cursor};
}

std::vector<ChatCommand> CommandMenuModel::Matches(std::string_view text, int cursor) const {
  return Matches(text, cursor, byteOffset(text, std::max(cursor, 0)));
}

bool CommandMenuModel::prose(std::string_view before) const {
  // The answer is reused only for exactly the same text. The cache is mutable because the const
  // Matches fills it.
  if (!prose_.known || prose_.text != before) {
    prose_.text = std::string(before);
    prose_.prose = skillMentionProse(before);
    prose_.known = true;
  }
  return prose_.prose;
}

std::vector<ChatCommand> CommandMenuModel::Matches(std::string_view text, int cursor,
                                                   size_t cursorByte) const {
  if (cursor < 0) return {};
  // A dismissal holds only while this state is unchanged: another typed character makes the
  // comparison fail and the menu opens again. Outside a slash command, moving the cursor does so
  // too.
  if (Dismissed && Dismissed->input == text &&
      Dismissed->cursor == (startsWith(text, "/") ? -1 : cursor)) {
    return {};
  }
  if (!startsWith(text, "/")) {
    const skillMention m =
        skillMentionAt(text, cursor, cursorByte, [this](std::string_view t) { return prose(t); });
    if (!m.ok) return {};
    std::vector<ChatCommand> found;
    for (const daemon::SessionCommand& c : Catalog) {
      if (!c.SkillName.empty() && startsWith(c.SkillName, m.name)) {
        found.push_back({"$" + c.SkillName, c.Description});
      }
    }
    return found;
  }
  if (text.find('\n') != std::string_view::npos) return {};
  if (text.find(' ') != std::string_view::npos) return argumentChoices(Catalog, text);
  return commandNames(Catalog, text);
}

std::pair<int, int> CommandMenuModel::window(int n) const {
  const int sel = clampSelected(Selected, n);
  // The selection is the last visible row once it passes the fourth: with 10 entries, selection 5
  // shows [2, 6), while selections 0 to 3 show [0, 4). Without entries the range is [0, 0).
  return {std::max(sel - 3, 0), std::min(std::max(sel + 1, 4), n)};
}

bool CommandMenuModel::OnKey(const cellvane::KeyPressEvent& key, std::string_view text, int cursor,
                             const std::function<void(std::string_view, int)>& replace,
                             const std::function<void(std::string_view)>& run) {
  return OnKey(key, text, cursor, byteOffset(text, std::max(cursor, 0)), replace, run);
}

bool CommandMenuModel::OnKey(const cellvane::KeyPressEvent& key, std::string_view text, int cursor,
                             size_t cursorByte,
                             const std::function<void(std::string_view, int)>& replace,
                             const std::function<void(std::string_view)>& run) {
  // The entries are worked out anew for each key, so they match the text as it is now. With none
  // the menu counts as closed and the key goes on to the caller's next stage.
  const std::vector<ChatCommand> entries = Matches(text, cursor, cursorByte);
  if (entries.empty()) return false;
  const int n = static_cast<int>(entries.size());
  const int sel = clampSelected(Selected, n);
  const std::string name = key.String();
  const bool slash = startsWith(text, "/");
  if (!slash && (name == "tab" || name == "enter")) {
    const skillMention m = skillMentionAt(text, cursor);
    const size_t start = byteOffset(text, m.start), end = byteOffset(text, m.end);
    const std::string& chosen = entries[static_cast<size_t>(sel)].Name;
    // Once the mention is spelled out in full, enter has nothing to complete and is passed on. Tab
    // is still taken and puts the cursor behind the mention.
    if (name == "enter" && text.substr(start, end - start) == chosen) return false;
    std::string inserted = chosen;
    // The space is added only at the end of the text, where typing goes on; in the middle the text
    // that follows is left as it is.
    if (end == text.size()) inserted += " ";
    const std::string next =
        std::string(text.substr(0, start)) + inserted + std::string(text.substr(end));
    // The callback wants a rune offset into the new text, so the byte position just behind the
    // insertion is converted.
    replace(next, runeOffset(next, start + inserted.size()));
    return true;
  }
  if (name == "up") {
    // Moving starts from the clamped value, so a Selected left over from a longer list cannot
    // leave the highlight stuck. At either end the key is still consumed, which keeps it from
    // moving the composer's cursor.
    if (sel > 0) Selected = sel - 1;
    return true;
  }
  if (name == "down") {
    if (sel < n - 1) Selected = sel + 1;
    return true;
  }
  if (name == "esc") {
    Dismissed = dismissalAt(text, cursor);
    return true;
  }
  if (name == "tab") {
    const std::string& chosen = entries[static_cast<size_t>(sel)].Name;
    replace(chosen, runeOffset(chosen, chosen.size()));
    return true;
  }
  if (name == "enter") {
    // Runs the highlighted entry, not the typed text: "/mod" with "/model" highlighted runs
    // "/model". Tab above only puts the name into the composer.
    run(entries[static_cast<size_t>(sel)].Name);
    return true;
  }
  // Any other key is likely to change the entries, so the highlight returns to the first one;
  // false lets the key reach the composer.
  Selected = 0;
  return false;
}

std::string CommandMenuModel::View(std::string_view text, int cursor, int width) const {
  const std::vector<ChatCommand> entries = Matches(text, cursor);
  if (entries.empty()) return {};
  const int n = static_cast<int>(entries.size());
  const int sel = clampSelected(Selected, n);
  // Only the rows of the window are drawn. Mouse handling asks the same function which entry a row
  // shows, so both have to keep using it.
  const auto [first, end] = window(n);
  std::string out;
  for (int i = first; i < end; ++i) {
    const ChatCommand& c = entries[static_cast<size_t>(i)];
    // Catalog names and descriptions come from the daemon.
    const std::string row = terminalui::Truncate(
        chrome::Safe(c.Name) + "  " + chrome::FaintStyle().Render(chrome::Safe(c.Description)),
        std::max(width - 2, 0));
    if (i == sel) {
      out += chrome::SelectBar() + " " + chrome::SelectedStyle().Render(row);
    } else {
      // The indent fills the two columns that were taken off the width before truncating.
      out += "  " + row;
    }
    out += "\n";
  }
  return out;
}

}  // namespace veltra::chat
