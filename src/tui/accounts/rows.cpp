// The accounts view's rows, section headings, account states and panes, and
// the build of the page's list (the accounts view or the advanced list).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "platform/sys/unicode.hpp"
#include "terminalui/text.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/record.hpp"
#include "tui/accounts/detail/rows.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::accounts {

namespace {

using chrome::AccentStyle;
using chrome::FaintStyle;
using chrome::RuleStyle;
using chrome::TextStyle;
using terminalclient::ListEntry;

using TitleTable = std::map<std::string, std::function<std::string(int)>, std::less<>>;

std::chrono::system_clock::time_point now() { return std::chrono::system_clock::now(); }

// Appends in place and returns the same vector, so a pane can end with a single return of this
// call; that return copies the rows, because the result is a reference. The two arguments must be
// different vectors, since inserting a vector's own range into itself is undefined.
std::vector<std::string>& rowsAppend(std::vector<std::string>& to,
                                     const std::vector<std::string>& add) {
  to.insert(to.end(), add.begin(), add.end());
  return to;
}

// "+  text" rows of the add and more kinds.
std::string addLine(std::string_view text, std::span<const size_t> hits, int width) {
  // The plus sign and two spaces take three cells, so the text gets width - 3, and still one cell
  // when the width is smaller than that.
  return TextStyle().Render("+") + "  " +
         chrome::markedCell(text, hits, std::max(width - 3, 1), TextStyle());
}

// Draws a service name and, where there is space, its blurb. At width 80 the name column is 22,
// which leaves 80 - 22 - 4 = 54 cells; the 4 covers the plus sign, the two spaces and the space
// before the blurb. With three cells or fewer left the blurb is dropped.
std::string moreLine(std::string_view name, std::string_view blurb, std::span<const size_t> hits,
                     int width) {
  const int nameCol = detail::accountColumns(width).name;
  std::string line =
      TextStyle().Render("+") + "  " + chrome::markedCell(name, hits, nameCol, TextStyle());
  const int room = width - nameCol - 4;
  if (room > 3 && !blurb.empty()) line += " " + TextStyle().Render(chrome::Fit(blurb, room));
  return line;
}

}  // namespace

namespace detail {

// The columns of an account row. Glyph, gaps, plan and state take 30 cells and a rotation number
// such as "#12" three more, so the name gets width - 33, capped at 22 from width 55 on. Below
// width 41 the name stays at 8 and the row no longer fits the width.
columns accountColumns(int width) { return {width >= 55 ? 22 : std::max(width - 33, 8), 11, 15}; }

// A section heading drawn as a rule across the width. A negative count leaves the number out,
// while 0 is printed. The note arrives already styled, so it is stripped before it is measured.
std::string accountsRule(std::string_view title, int count, std::string_view note, int width) {
  std::string head = " " + std::string(title) + " ";
  std::string countText = count >= 0 ? fmt::format("{} ", count) : "";
  std::string noteText = note.empty() ? "" : std::string(note) + " ";
  const int used = static_cast<int>(sys::CodePointsWidth(head) + sys::CodePointsWidth(countText));
  // The 3 is the leading " ─" plus the space after the note; without a note that space is absent
  // and the rule gets the cell back. For "API keys" with count 2 at width 40: the head is 10
  // cells, the count 2, so fill is 40 - 12 - 3 + 1 = 26, and 2 + 10 + 2 + 26 makes 40.
  int fill = width - used - static_cast<int>(sys::CodePointsWidth(terminalui::Strip(note))) - 3;
  if (note.empty()) ++fill;
  // At least two rule cells are drawn, so a long title or note makes the heading wider than the
  // width instead of losing its rule.
  fill = std::max(fill, 2);
  std::string rule;
  for (int i = 0; i < fill; ++i) rule += "─";
  return RuleStyle().Render(" ─") + chrome::BoldStyle().Render(head) +
         (countText.empty() ? "" : RuleStyle().Render(countText)) + noteText +
         RuleStyle().Render(rule);
}

// Gives the glyph, the short state for the row and the long one for the pane. The order matters:
// an account that needs a new sign-in says so even while it is also limited. The clock is read on
// each call, so a limit that has passed disappears at the next draw, without a rebuild of the
// list.
accountStateInfo accountState(const daemon::Account& account) {
  if (account.NeedsSignIn) {
    return {chrome::FailureStyle().Render("✕"), chrome::FailureStyle().Render("sign in again"),
            chrome::FailureStyle().Render("needs sign-in")};
  }
  if (auto t = limitedUntil(account, now())) {
    return {chrome::WarningStyle().Render("◐"), chrome::WarningStyle().Render("back " + clock(*t)),
            chrome::WarningStyle().Render("limited until " + clock(*t))};
  }
  const std::string ready = chrome::SuccessStyle().Render("ready");
  // The row names the environment as the source, while the pane still gets "ready" as its status
  // and shows the source as a fact of its own.
  if (account.Source == "env") {
    return {chrome::SuccessStyle().Render("●"), FaintStyle().Render("environment"), ready};
  }
  return {chrome::SuccessStyle().Render("●"), TextStyle().Render("ready"), ready};
}

}  // namespace detail

namespace {

// Collects the list rows and the picker's items side by side: entry i of one belongs to entry i of
// the other. Rows must go in through add() to keep the two in step.
struct rowBuild {
  std::vector<ListEntry> rows;
  std::vector<loginItem> items;
  void add(ListEntry e) {
    // The item copies its fields first, because the next statement moves the entry away.
    items.push_back({.ID = e.key, .Label = e.name, .Detail = e.desc});
    rows.push_back(std::move(e));
  }
};

}  // namespace

// The drawn form of an account row and its pane.
// The rows of a group share one copy of it, and a model account's sign-out
// consequence (which names every other account of its group) is made only
// when its pane is drawn: a build stays linear in the number of accounts.
static ListEntry accountRow(const detail::loginRecord& m, std::string section, int index,
                            const daemon::Account& account,
                            std::shared_ptr<const serviceGroup> group,
                            const std::string& readyBesides = "") {
  ListEntry e;
  e.key = "acct:" + account.ID;
  e.section = std::move(section);
  e.name = chrome::Safe(account.Label);
  e.desc = chrome::Safe(accountPlan(account));
  if (!account.Email.empty()) e.search = {chrome::Safe(account.Email)};
  const bool rotates = group != nullptr && group->rotates();
  // The closure holds copies of all it draws, since it runs long after the build's locals are
  // gone. The state is not among them: it is worked out from the account at each draw.
  e.draw = [account, rotates, index, name = e.name, plan = e.desc](int width,
                                                                   std::span<const size_t> hits) {
    const auto cols = detail::accountColumns(width);
    const auto state = detail::accountState(account);
    std::string line = state.glyph + "  " + chrome::markedCell(name, hits, cols.name, TextStyle()) +
                       " " + TextStyle().Render(chrome::Cell(plan, cols.plan - 1, false)) + " ";
    // The state text carries styling, so its width is taken from the stripped text and the column
    // is padded by hand, with at least one space before the rotation number.
    const int stateWidth = static_cast<int>(sys::CodePointsWidth(terminalui::Strip(state.state)));
    line +=
        state.state + std::string(static_cast<size_t>(std::max(cols.state - stateWidth, 1)), ' ');
    if (rotates) line += FaintStyle().Render(fmt::format("#{}", index + 1));
    return line;
  };
  if (group && modelAccount(account)) {
    e.detail = [account, group, readyBesides](int width) {
      return detail::accountPane(width, account, group.get(),
                                 detail::groupSignOutConsequence(account, *group), readyBesides);
    };
    return e;
  }
  // Here the consequence is made during the build, because it needs the login record, which the
  // pane's closure does not hold. Only the finished text is captured.
  std::string consequence = m.signOutConsequence(account, group.get());
  e.detail = [account, group, consequence](int width) {
    return detail::accountPane(width, account, group.get(), consequence);
  };
  return e;
}

namespace detail {

// Builds the pane of one account: title, facts, an empty line, then the note. The group may be
// null, as it is for API keys; the title then falls back to the provider, and the rotation row and
// the all-limited note are left out.
std::vector<std::string> accountPane(int width, const daemon::Account& account,
                                     const serviceGroup* group, std::string_view consequence,
                                     std::string_view readyBesides) {
  std::string title = group ? group->Label : account.Provider;
  std::string blurb = group ? group->Blurb : "";
  std::string heading = account.Kind == "key"       ? "API keys"
                        : account.Kind == "service" ? "tool sign-in"
                                                    : title;
  // A tool sign-in has no models, so its text stays empty and the row is skipped below.
  std::string models = account.Kind == "key"       ? "from " + keyName(account)
                       : account.Kind == "service" ? ""
                                                   : blurb;
  std::string plan = accountPlan(account);
  std::vector<std::string> lines = terminalclient::paneTitle(
      chrome::Safe(account.Label), chrome::Safe(plan.empty() ? heading : heading + " · " + plan),
      width);
  rowsAppend(lines, terminalclient::factRows("status", accountState(account).longState, width));
  if (!models.empty())
    rowsAppend(lines, terminalclient::factRows("models", chrome::Safe(models), width));
  if (group && group->rotates()) {
    // The position is looked up by ID in the group's own order, so the second of three accounts
    // reads "#2 of 3" and agrees with the number drawn on its row.
    for (size_t i = 0; i < group->Accounts.size(); ++i) {
      if (group->Accounts[i].ID != account.ID) continue;
      rowsAppend(lines, terminalclient::factRows(
                            "rotation",
                            fmt::format("#{} of {} · {}", i + 1, group->Accounts.size(),
                                        rotationMode(group->Mode).Label),
                            width));
    }
  }
  if (!account.Email.empty() && account.Email != account.Label) {
    rowsAppend(lines, terminalclient::factRows("email", chrome::Safe(account.Email), width));
  }
  if (account.Source == "env") {
    rowsAppend(lines, terminalclient::factRows("source", "the daemon's environment", width));
  }
  lines.emplace_back();
  // One case picks the note, in order: environment, ended sign-in, whole group limited, and
  // otherwise the sign-out hint. The consequence appears only in that last case. The switch hint
  // belongs to the limited case and is kept apart so that it becomes its own paragraph.
  std::string note;
  std::string switchNote;
  if (account.Source == "env") {
    note = "This account comes from the daemon's environment. Change or remove it there.";
  } else if (account.NeedsSignIn) {
    note = heading +
           " ended this sign-in. Press enter to sign in again and keep this account's place in the "
           "rotation. Rotation skips the account until then.";
  } else if (auto back = group ? group->allLimited(now()) : std::nullopt) {
    note = fmt::format("Every {} account is limited. Sessions on {} wait until {}.", heading,
                       heading, clock(*back));
    if (!readyBesides.empty()) {
      switchNote = "/model can switch them to " + std::string(readyBesides) + ".";
    }
  } else {
    note = "ctrl+d signs out this account. " + std::string(consequence);
  }
  rowsAppend(lines, terminalclient::paneNote(chrome::Safe(note), width));
  if (!switchNote.empty())
    rowsAppend(lines, terminalclient::paneNote(chrome::Safe(switchNote), width));
  return lines;
}

// Finds the first other service, in group order, with at least one account that is signed in and
// not limited at the given time. A group without accounts is passed over, and the result is empty
// when no service qualifies.
std::string readyServiceBesides(const std::vector<serviceGroup>& groups, std::string_view provider,
                                std::chrono::system_clock::time_point at) {
  for (const serviceGroup& g : groups) {
    if (g.Extension == provider) continue;
    for (const daemon::Account& a : g.Accounts) {
      if (!a.NeedsSignIn && !limitedUntil(a, at)) return g.Label;
    }
  }
  return "";
}

}  // namespace detail

// Serves both the "add" row of a service in use and the row of one without accounts. A new account
// goes to the end of the rotation: with two accounts present the text says "#3".
static std::vector<std::string> servicePane(int width, const serviceGroup& g) {
  std::vector<std::string> lines =
      terminalclient::paneTitle(chrome::Safe(g.Label), chrome::Safe(g.Blurb), width);
  std::string note =
      g.Accounts.empty()
          ? "enter opens " + g.Label + "'s sign-in page in your browser. Nothing else to answer."
          : fmt::format(
                "enter opens {}'s sign-in page in your browser. The new account joins the rotation "
                "as #{}.",
                g.Label, g.Accounts.size() + 1);
  return rowsAppend(lines, terminalclient::paneNote(chrome::Safe(note), width));
}

static std::vector<std::string> keysPane(int width) {
  std::vector<std::string> lines =
      terminalclient::paneTitle("API key or endpoint", "OpenRouter, Mistral, Bedrock…", width);
  return rowsAppend(lines,
                    terminalclient::paneNote(
                        "enter lists the key providers: OpenRouter, Mistral, Bedrock, Vertex, any "
                        "OpenAI- or Anthropic-compatible endpoint.",
                        width));
}

static std::vector<std::string> advancedPane(int width) {
  std::vector<std::string> lines = terminalclient::paneTitle("Setups", "advanced", width);
  return rowsAppend(lines, terminalclient::paneNote(
                               "Press enter to view your named setups. View starting models, "
                               "endpoints, protocols, keys, and accounts pinned to a setup.",
                               width));
}

static std::optional<serviceGroup> providerGroup(const detail::loginRecord& m,
                                                 std::string_view provider) {
  // The match is moved out of the list, so serviceGroups() has to hand over a fresh list and not
  // one that others still read.
  for (serviceGroup& g : m.serviceGroups()) {
    if (g.Extension == provider) return std::move(g);
  }
  return std::nullopt;
}

// The running inline sign-in: what the person does next.
static std::vector<std::string> pendingPane(const detail::loginRecord& m, int width) {
  std::vector<std::string> lines = terminalclient::paneTitle(
      "signing in to " + chrome::Safe(m.serviceName(m.Provider).first), "", width);
  // A sign-in that takes no typed input shows the device instructions and ends here; the text
  // about pasting a code is for the other kind.
  if (!m.acceptsSignInInput()) return rowsAppend(lines, m.deviceInstructions(width));
  if (!m.SignInURL.empty()) {
    rowsAppend(lines, terminalclient::paneNote(
                          m.openBrowser ? "Your browser opened the sign-in page. If it didn't, or "
                                          "you're on another machine:"
                                        : "Open this page to sign in, or on another machine:",
                          width));
    lines.emplace_back();
    rowsAppend(lines, linkRows(m.SignInURL, width));
  } else {
    lines.push_back(
        TextStyle().Render(chrome::Safe(m.Status.empty() ? "starting sign-in…" : m.Status)));
  }
  if (!m.LoginInstructions.empty()) {
    lines.emplace_back();
    rowsAppend(lines, terminalclient::paneNote(chrome::Safe(m.LoginInstructions), width));
  }
  lines.emplace_back();
  std::string note = "then paste the code above.";
  // A renewed sign-in keeps its number and a new one is told its next number. The first account of
  // a service gets neither sentence, as there is no rotation to join yet.
  if (!m.reSignIn.empty()) {
    note += " It keeps its place in the rotation.";
  } else if (auto g = providerGroup(m, m.Provider); g && !g->Accounts.empty()) {
    note += fmt::format(" It joins the rotation as #{}.", g->Accounts.size() + 1);
  }
  return rowsAppend(lines, terminalclient::paneNote(note, width));
}

void detail::loginRecord::buildChoosePicker() {
  if (advanced) {
    buildAdvancedPicker();
  } else {
    buildAccountsPicker();
  }
}

// Rebuilds the whole picker from the record: it remembers the highlighted key, gathers rows and
// heading drawers, settles the highlight, and replaces ChoosePicker at the very end. The old
// picker has to stay intact until its highlighted key has been copied.
void detail::loginRecord::buildAccountsPicker() {
  // A requested focus counts for one build only, as it is cleared while being read. Without one,
  // the row highlighted now is kept.
  std::string keep = std::exchange(focus, {});
  if (keep.empty()) {
    if (const auto* row = ChoosePicker.view.highlighted()) keep = row->key;
  }
  const bool signingInline = inline_ && Step == LoginStep::SignInRunning;
  auto pendingIn = [&](std::string_view provider) { return signingInline && Provider == provider; };
  auto pendingRow = [this](std::string section) {
    ListEntry e;
    e.key = "pending";
    e.section = std::move(section);
    e.name = "signing in…";
    e.draw = [](int, std::span<const size_t>) {
      return AccentStyle().Render("◌  signing in… finish in your browser");
    };
    // The pane shows the sign-in as it stood at this build; every change of
    // an inline sign-in rebuilds the list.
    auto snapshot = std::make_shared<detail::loginRecord>();
    // These are the fields the pending pane works from, copied so that the closure does not point
    // back at this record. When that pane starts to use another field it must be copied here too,
    // or the pane sees its default value.
    snapshot->SignIns = SignIns;
    snapshot->Accounts = Accounts;
    snapshot->Profiles = Profiles;
    snapshot->Provider = Provider;
    snapshot->LoginFlow = LoginFlow;
    snapshot->LoginInstructions = LoginInstructions;
    snapshot->SignInURL = SignInURL;
    snapshot->Status = Status;
    snapshot->reSignIn = reSignIn;
    snapshot->openBrowser = openBrowser;
    e.detail = [snapshot](int width) { return pendingPane(*snapshot, width); };
    return e;
  };

  // Heading drawers, found by section name when the list is drawn. A key here must equal the
  // section text of its rows, or the heading falls back to the plain rule.
  TitleTable titles;
  rowBuild b;
  int toolCount = 0;
  // Adds tool sign-ins in two passes: accounts first, then the sign-ins whose provider has no
  // account row yet. A set toolOwner narrows both passes to that provider.
  auto toolRows = [&](std::string section) {
    const size_t before = b.rows.size();
    std::vector<std::string> listed;
    for (const daemon::Account& a : Accounts) {
      if (a.Kind != "service" || (!toolOwner.empty() && a.Provider != toolOwner)) continue;
      auto [title, blurb] = serviceName(a.Provider);
      ListEntry e;
      e.key = "acct:" + a.ID;
      e.section = section;
      e.name = chrome::Safe(title);
      e.desc = chrome::Safe(a.Label);
      std::string word = a.NeedsSignIn ? "needs sign-in" : "connected";
      e.tag = TextStyle().Render(word);
      e.search = {a.Provider, chrome::Safe(a.Email), chrome::Safe(blurb)};
      e.detail = [title, blurb, label = a.Label, word](int width) {
        std::vector<std::string> lines =
            terminalclient::paneTitle(chrome::Safe(title), chrome::Safe(blurb), width);
        rowsAppend(lines, terminalclient::factRows("account", chrome::Safe(label), width));
        return rowsAppend(lines, terminalclient::factRows("status", word, width));
      };
      listed.push_back(a.Provider);
      b.add(std::move(e));
    }
    for (const daemon::SignIn& s : SignIns) {
      if (s.Kind != "service" || (!toolOwner.empty() && s.Provider != toolOwner)) continue;
      // This check comes before the one for listed providers, so a tool being signed in to again
      // shows its pending row beside its account row.
      if (pendingIn(s.Provider)) {
        b.add(pendingRow(section));
        continue;
      }
      if (std::find(listed.begin(), listed.end(), s.Provider) != listed.end()) continue;
      ListEntry e;
      e.key = "tool:" + s.Provider;
      e.section = section;
      e.name = chrome::Safe(providerName(s.Provider, s.Label));
      e.tag = TextStyle().Render("signed out");
      e.search = {s.Provider, chrome::Safe(s.Detail)};
      e.detail = [name = e.name, detail = chrome::Safe(s.Detail)](int width) {
        return terminalclient::paneTitle(name, detail, width);
      };
      b.add(std::move(e));
    }
    // The difference counts just the rows added by this call, as model and key rows may already be
    // in the list.
    toolCount = static_cast<int>(b.rows.size() - before);
  };

  if (destination == "tool sign-ins") {
    toolRows("");
  } else {
    std::vector<ListEntry> heldBack;
    // Groups are derived once per build and never kept past it.
    const std::vector<serviceGroup> groups = serviceGroups();
    for (const serviceGroup& g : groups) {
      const bool pending = pendingIn(g.Extension);
      // A service with accounts or a running sign-in gets its own section. One with neither is
      // held back for the shared section further down if it offers a login, and is left out if it
      // does not.
      if (!g.Accounts.empty() || pending) {
        std::string note;
        // A fully limited group reports when it comes back instead of its rotation mode.
        if (auto back = g.allLimited(now())) {
          note = FaintStyle().Render("· ") +
                 chrome::WarningStyle().Render("all limited · back " + clock(*back));
        } else if (g.rotates()) {
          note = FaintStyle().Render("· " + rotationMode(g.Mode).Label);
        }
        titles[g.Label] = [label = g.Label, n = static_cast<int>(g.Accounts.size()), note](int w) {
          return detail::accountsRule(label, n, note, w);
        };
        auto shared = std::make_shared<const serviceGroup>(g);
        // Only a group whose every account is limited names another service.
        const std::string besides =
            g.allLimited(now()) ? detail::readyServiceBesides(groups, g.Extension, now()) : "";
        for (size_t j = 0; j < g.Accounts.size(); ++j) {
          // The pending row stands in for the account being renewed and the others keep their
          // numbers: with the second of three under way, the rows read #1, signing in, #3.
          if (pending && g.Accounts[j].ID == reSignIn) {
            b.add(pendingRow(g.Label));
          } else {
            b.add(accountRow(*this, g.Label, static_cast<int>(j), g.Accounts[j], shared, besides));
          }
        }
        // A new sign-in takes the place of the "add" row. During a renewal the "add" row stays,
        // since the pending row already replaced an account.
        if (pending && reSignIn.empty()) {
          b.add(pendingRow(g.Label));
        } else if (g.HasLogin) {
          ListEntry e;
          e.key = "add:" + g.Extension;
          e.section = g.Label;
          e.name = "add a " + g.Label + " account";
          e.draw = [name = e.name](int w, std::span<const size_t> hits) {
            return addLine(name, hits, w);
          };
          e.detail = [g](int w) { return servicePane(w, g); };
          b.add(std::move(e));
        }
      } else if (g.HasLogin) {
        ListEntry e;
        e.key = "more:" + g.Extension;
        e.section = "sign in to more";
        e.name = chrome::Safe(g.Label);
        e.desc = chrome::Safe(g.Blurb);
        e.draw = [name = e.name, blurb = e.desc](int w, std::span<const size_t> hits) {
          return moreLine(name, blurb, hits, w);
        };
        e.detail = [g](int w) { return servicePane(w, g); };
        heldBack.push_back(std::move(e));
      }
    }
    // These pointers refer to the record's own account list and are used only within this build;
    // the row closures copy the account.
    std::vector<const daemon::Account*> keys;
    for (const daemon::Account& a : Accounts) {
      if (a.Kind == "key") keys.push_back(&a);
    }
    if (!keys.empty()) {
      titles["API keys"] = [n = static_cast<int>(keys.size())](int w) {
        return detail::accountsRule("API keys", n, "", w);
      };
      // Keys pass no group, so they get no rotation number and the index 0 is never drawn.
      for (const daemon::Account* a : keys) b.add(accountRow(*this, "API keys", 0, *a, nullptr));
      ListEntry e;
      e.key = "keys";
      e.section = "API keys";
      e.name = "add a key";
      e.draw = [](int w, std::span<const size_t> hits) { return addLine("add a key", hits, w); };
      e.detail = keysPane;
      b.add(std::move(e));
    } else {
      ListEntry e;
      // The same key as the "add a key" row above, so the highlight stays on this entry when the
      // first key is added or the last one removed.
      e.key = "keys";
      e.section = "sign in to more";
      e.name = "API key or endpoint";
      e.desc = "OpenRouter, Mistral, Bedrock…";
      e.draw = [name = e.name, blurb = e.desc](int w, std::span<const size_t> hits) {
        return moreLine(name, blurb, hits, w);
      };
      e.detail = keysPane;
      heldBack.push_back(std::move(e));
    }
    if (destination.empty()) {
      // This call must come before the heading below is made, because it sets the count that the
      // heading captures by value.
      toolRows("tool sign-ins");
      // The heading counts its rows, as the list's own section rule does.
      titles["tool sign-ins"] = [toolCount](int w) {
        return chrome::SectionRule("tool sign-ins", toolCount, w);
      };
    }
    if (!heldBack.empty()) {
      titles["sign in to more"] = [](int w) {
        return detail::accountsRule("sign in to more", -1, "", w);
      };
      for (ListEntry& e : heldBack) b.add(std::move(e));
    }
    ListEntry adv;
    adv.key = "advanced";
    adv.section = "advanced";
    adv.name = "setups";
    adv.desc = "models, endpoints, protocols, pins";
    adv.search = {"profiles", "advanced"};
    adv.draw = [](int w, std::span<const size_t> hits) {
      const int nameCol = detail::accountColumns(w).name;
      return TextStyle().Render("⋯") + "  " +
             chrome::markedCell("setups", hits, nameCol, TextStyle()) + " " +
             FaintStyle().Render(
                 chrome::Fit("models, endpoints, protocols, pins", std::max(w - nameCol - 4, 1)));
    };
    adv.detail = advancedPane;
    titles["advanced"] = [](int w) { return detail::accountsRule("advanced", -1, "", w); };
    b.add(std::move(adv));
  }

  auto has = [&](std::string_view key) {
    return std::any_of(b.rows.begin(), b.rows.end(),
                       [&](const ListEntry& e) { return e.key == key; });
  };
  // When the remembered row is gone, for example after its account was signed out, the first
  // account row is chosen instead; without account rows the key stays empty.
  if (!has(keep)) {
    keep.clear();
    for (const ListEntry& e : b.rows) {
      if (e.key.starts_with("acct:")) {
        keep = e.key;
        break;
      }
    }
  }
  // A running inline sign-in takes the highlight over both the requested focus and the remembered
  // row.
  if (signingInline) keep = "pending";
  // The accounts view has its key and setups rows even without data, so they are dropped until
  // loading is done and the list is empty. Both vectors are cleared to keep them in step.
  if (!loaded) {
    b.rows.clear();
    b.items.clear();
  }

  loginPick p;
  p.view.input = terminalclient::newFilter("find an account");
  // Later lines override earlier ones: the loading text stands until the load has finished or an
  // error has arrived.
  p.view.Empty = "loading accounts…";
  if (loaded && destination == "tool sign-ins") p.view.Empty = "no tool sign-ins available";
  if (!loaded && !Error.empty()) p.view.Empty = "could not load accounts";
  p.view.input.SetWidth(std::max(Width - 6, 1));
  p.view.height = Height;
  p.view.sectionTitle = [titles = std::move(titles)](std::string_view section, int width) {
    if (auto it = titles.find(section); it != titles.end()) return it->second(width);
    return chrome::SectionRule(section, 0, width);
  };
  p.view.setRows(std::move(b.rows));
  // The rows must be set first, since the kept key refers to one of them.
  p.view.refilter(keep);
  p.items = std::move(b.items);
  ChoosePicker = std::move(p);
}

}  // namespace veltra::accounts
