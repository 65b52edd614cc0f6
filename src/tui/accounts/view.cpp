// The page's drawing: title and meta, the frame of each step, the running
// sign-in's body with the provider's page as terminal hyperlinks, questions,
// hints and footer, and the terms box over the page.
#include <algorithm>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "config/paths.hpp"
#include "platform/sys/unicode.hpp"
#include "platform/utf8.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/record.hpp"
#include "tui/chrome/forms.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::accounts {

using chrome::FaintStyle;
using chrome::TextStyle;
using terminalui::Cmd;

namespace {

// Copies the rows and leaves the source intact, so it accepts both temporaries and lists still in
// use.
void viewAppend(std::vector<std::string>& to, const std::vector<std::string>& add) {
  to.insert(to.end(), add.begin(), add.end());
}

// Cuts text into rows of at most width display columns, spaces kept.
std::vector<std::string> hardWrap(std::string_view text, int width) {
  // A width of zero or less is raised to one. "abcdef" at width 4 gives "abcd" and "ef".
  width = std::max(width, 1);
  std::vector<std::string> rows;
  std::string row;
  int used = 0;
  while (!text.empty()) {
    DecodedRune d = DecodeRune(text);
    // Takes at least one byte per turn, so the loop ends even if decoding reports a width of zero.
    std::string_view chunk = text.substr(0, std::max<size_t>(d.width, 1));
    const int w = static_cast<int>(sys::CodePointsWidth(chunk));
    // The test for used > 0 lets a character wider than the whole row stand alone; without it an
    // empty row would be pushed first. Such a row is wider than the limit, for example a
    // two-column character at width 1.
    if (used > 0 && used + w > width) {
      rows.push_back(std::move(row));
      // A moved-from string has an unspecified value, so it is cleared before it collects the next
      // row.
      row.clear();
      used = 0;
    }
    row += chunk;
    used += w;
    text.remove_prefix(chunk.size());
  }
  // Empty text still gives one empty row, so callers get at least one.
  if (!row.empty() || rows.empty()) rows.push_back(std::move(row));
  return rows;
}

}  // namespace

std::vector<std::string> linkRows(std::string_view url, int width) {
  std::vector<std::string> rows;
  // The URL is written unchanged into an escape sequence below, so it must pass linkableURL first.
  // Any other text goes through chrome::Safe and is drawn without a link.
  if (!linkableURL(url)) {
    for (std::string& chunk : hardWrap(chrome::Safe(url), width)) {
      rows.push_back(FaintStyle().Render(chunk));
    }
    return rows;
  }
  // OSC 8 opens a terminal hyperlink, and the shared id lets a terminal treat the wrapped pieces
  // as one link. Every row opens and closes its own, so the link does not run into whatever is
  // drawn beside it.
  const std::string open = "\x1b]8;id=veltra-link;" + std::string(url) + "\x07";
  const std::string close = "\x1b]8;;\x07";
  // Wrapping happens before the sequences are added; their bytes take no columns and would upset
  // the width count.
  for (std::string& chunk : hardWrap(url, width)) {
    rows.push_back(open + FaintStyle().Render(chunk) + close);
  }
  return rows;
}

Cmd detail::loginRecord::openBrowserCmd(std::string url) const {
  // Without an opener, or with a URL that linkableURL refuses, the command is empty and nothing is
  // launched.
  if (!openBrowser || !linkableURL(url)) return {};
  // The closure owns copies of the opener and the URL, so it does not depend on the record when it
  // runs. Its empty message reports nothing back.
  return [open = openBrowser, url = std::move(url)]() -> terminalui::Msg {
    open(url);
    return {};
  };
}

// Stores the cleaned text for the footer and returns an empty command, so a handler can end with
// this call.
Cmd detail::loginRecord::fail(const veltra::Error& err) {
  Error = chrome::Safe(err.Message());
  return {};
}

bool detail::loginRecord::acceptsSignInInput() const {
  const daemon::SignIn* in = signInFor(Provider);
  // With no offer known for the provider, input is allowed. A known offer must list the "manual"
  // flow; otherwise the page shows instructions and no input line.
  if (in == nullptr) return true;
  return std::find(in->Flows.begin(), in->Flows.end(), "manual") != in->Flows.end();
}

bool detail::loginRecord::signInOver() const {
  // All three conditions count: an empty LoginID without an error can also mean that the sign-in
  // is still starting, which body() draws as such.
  return Step == LoginStep::SignInRunning && LoginID.empty() && !Error.empty();
}

std::vector<std::string> detail::loginRecord::deviceInstructions(int width) const {
  std::vector<std::string> rows;
  if (!LoginInstructions.empty())
    viewAppend(rows, terminalclient::paneNote(chrome::Safe(LoginInstructions), width));
  // The link is left out when the instructions already contain the same URL, so it does not appear
  // twice.
  if (!SignInURL.empty() && LoginInstructions.find(SignInURL) == std::string::npos) {
    viewAppend(rows, linkRows(SignInURL, width));
  }
  // Until the provider has sent instructions or a URL, the status line, or a waiting text, keeps
  // the pane from being blank.
  if (LoginInstructions.empty() && SignInURL.empty()) {
    viewAppend(rows,
               terminalclient::paneNote(
                   chrome::Safe(Status.empty() ? "waiting for the sign-in page…" : Status), width));
  }
  return rows;
}

std::string detail::loginRecord::fieldLabel() const {
  // A running sign-in has no entry in question(), so its label is given here. inputWidth also
  // measures this label.
  if (Step == LoginStep::SignInRunning) return "code or callback URL";
  auto q = question();
  return q.empty() ? "" : q.front();
}

// The label first, then the explanation lines.
std::vector<std::string> detail::loginRecord::question() const {
  switch (Step) {
    case LoginStep::APIKey:
      return {Draft.Extension == "anthropic-api" ? "bearer token" : "API key"};
    case LoginStep::Project:
      return {"Google Cloud project ID"};
    case LoginStep::Location:
      return {"Vertex location"};
    case LoginStep::ManualModel:
      return {"model ID"};
    case LoginStep::SignInField:
      // The provider's own form supplies the label and description, so both are cleaned. With no
      // current field the label is empty.
      if (const protocol::FormField* f = currentField()) {
        std::vector<std::string> q{chrome::Safe(f->Label)};
        if (!f->Description.empty()) q.push_back(chrome::Safe(f->Description));
        return q;
      }
      return {""};
    case LoginStep::ProviderName: {
      std::vector<std::string> q{"provider name", "a name for this provider profile"};
      std::vector<std::string> names;
      for (const daemon::SignIn& s : SignIns) names.push_back(chrome::Safe(s.Provider));
      if (!names.empty()) {
        std::string list = names.back();
        // Joins all but the last name with commas and the last with "or": three names read "a, b
        // or c". A single name keeps the value set above.
        if (names.size() > 1) {
          list.clear();
          for (size_t i = 0; i + 1 < names.size(); ++i) list += (i ? ", " : "") + names[i];
          list += " or " + names.back();
        }
        q.push_back("or name " + list + " to sign in instead of using an api key");
      }
      return q;
    }
    case LoginStep::BaseURL:
      return {"API base URL"};
    case LoginStep::ProfileName: {
      // The placeholder is what a blank answer stands for, so whoever opens this step has to set
      // it before the page is drawn.
      std::vector<std::string> q{"profile name", "a name for this " + chrome::Safe(Provider) +
                                                     " profile; blank takes " +
                                                     chrome::Safe(TextInput.Placeholder)};
      if (SelectedAccount) q.push_back("it signs in as " + chrome::Safe(SelectedAccount->Label));
      q.push_back("naming a " + chrome::Safe(Provider) + " profile you have updates it");
      return q;
    }
    default:
      return {""};
  }
}

int detail::loginRecord::inputWidth() const {
  // Ten columns are kept free besides the label. At Width 80 "API key" takes 7 and leaves 63; a
  // narrow or unset Width still gives 8.
  return std::max(Width - static_cast<int>(sys::CodePointsWidth(fieldLabel())) - 10, 8);
}

Cmd detail::loginRecord::promptInput(std::string_view value, bool masked) {
  // The width depends on the label of the current step, so Step must be set before this call, or
  // the input is sized for the previous question.
  TextInput.SetWidth(inputWidth());
  return chrome::ask(TextInput, value,
                     masked ? terminalui::EchoMode::Password : terminalui::EchoMode::Normal);
}

std::vector<std::string> detail::loginRecord::body(int width) const {
  std::vector<std::string> rows;
  switch (Step) {
    case LoginStep::Model:
    case LoginStep::SignedInModel:
      // Once the catalog is there these steps add no rows here, because the picker draws the list.
      if (!Catalog) rows.push_back(FaintStyle().Render("loading models…"));
      return rows;
    case LoginStep::SignInRunning:
      // A finished attempt is tested first, so stale instructions and links are not shown under
      // it. The reason itself is in the footer.
      if (signInOver()) {
        rows.push_back(TextStyle().Render("The sign-in did not finish."));
        return rows;
      }
      // A flow without typed input shows just its instructions; the paste note further down would
      // ask for something the page does not take.
      if (!acceptsSignInInput()) return deviceInstructions(width);
      rows.push_back(
          TextStyle().Render(chrome::Safe(Status.empty() ? "starting sign-in…" : Status)));
      if (!LoginInstructions.empty())
        viewAppend(rows, terminalclient::paneNote(chrome::Safe(LoginInstructions), width));
      if (!SignInURL.empty()) {
        rows.emplace_back();
        viewAppend(rows, linkRows(SignInURL, width));
      }
      rows.emplace_back();
      viewAppend(rows,
                 terminalclient::paneNote(
                     LoginFlow == "manual"
                         ? "paste the callback URL or code from the provider's page"
                         : "browser sign-in finishes on its own; paste the callback URL or code "
                           "if it stalls",
                     width));
      return rows;
    case LoginStep::Busy:
      // A removal is tested before the two kinds of saving, so leftover contents in Removing would
      // give the wrong text here.
      if (!Removing.Kind.empty()) {
        rows.push_back(FaintStyle().Render("removing " + Removing.Kind + "…"));
      } else if (Editing) {
        rows.push_back(FaintStyle().Render("saving " + chrome::Safe(Name) + "…"));
      } else {
        rows.push_back(FaintStyle().Render("saving provider…"));
      }
      return rows;
    default: {
      auto q = question();
      // Starts at 1 because the label already stands in front of the input.
      for (size_t i = 1; i < q.size(); ++i) viewAppend(rows, terminalclient::paneNote(q[i], width));
      return rows;
    }
  }
}

std::vector<chrome::Hint> detail::loginRecord::hints() const {
  // While the models load there is nothing to select, so leaving is the one key offered. This must
  // come before the list branch, which would offer selection.
  if ((Step == LoginStep::Model || Step == LoginStep::SignedInModel) && !Catalog) {
    return {{"esc", "back"}};
  }
  if (Step == LoginStep::Busy) return {};
  if (listing() || Step == LoginStep::ConfirmRemoval || Step == LoginStep::RotationQuestion) {
    std::vector<chrome::Hint> h{{"up down", "select"}};
    std::string verb = "choose";
    if (Step == LoginStep::SignInFlow) verb = "sign in";
    if (Step == LoginStep::Choose) {
      // The picker may have no highlighted row; the empty key then falls through to "sign in" and
      // is cleared below, which drops the enter hint.
      const loginItem* item = ChoosePicker.Highlighted();
      std::string key = item ? item->ID : "";
      verb = key == "keys"              ? "choose"
             : key == "advanced"        ? "open"
             : key.starts_with("acct:") ? ""
                                        : "sign in";
      if (key.empty()) verb.clear();
    }
    if (!verb.empty()) h.push_back({"enter", verb});
    h.push_back({"esc", "back"});
    return h;
  }
  if (Step == LoginStep::SignInRunning) {
    if (signInOver()) return {{"enter", "try again"}, {"esc", "cancel"}};
    if (acceptsSignInInput()) return {{"enter", "submit code"}, {"esc", "cancel"}};
    return {{"esc", "cancel"}};
  }
  // An empty answer keeps the key already in the draft, and the hint says so.
  if (Step == LoginStep::APIKey && !Draft.APIKey.empty()) {
    return {{"enter", "keep key"}, {"esc", "cancel"}};
  }
  if (Step == LoginStep::Rename) return {{"enter", "rename"}, {"esc", "back"}};
  if (Step == LoginStep::ProfileName) return {{"enter", "continue"}, {"esc", "back"}};
  return {{"enter", "continue"}, {"esc", "cancel"}};
}

// The branches run from most to least specific, and the first match wins. Questions come before an
// error, an error before the catalog note, and the note before the status, since the line has room
// for one text.
std::string detail::loginRecord::footer(const chrome::FooterRenderer& render, int width) const {
  const bool accountRemoval = Step == LoginStep::ConfirmRemoval && Removing.Kind == "account";
  // These states all keep the accounts list on screen, so they share its footer. The advanced page
  // does not show that list and falls through.
  if (!advanced && (Step == LoginStep::Choose || signingInline() ||
                    (Step == LoginStep::Busy && !listBusy.empty()) || accountRemoval)) {
    return accountsFooter(render, width);
  }
  // Reached in the advanced page alone, as the branch above has already taken the other account
  // removals.
  if (accountRemoval) return signOutFooter(render, width);
  if (Step == LoginStep::RotationQuestion) {
    return render(width, {{"up down", "choose"}, {"enter", "continue"}, {"esc", "no"}},
                  chrome::WarningStyle().Render(confirm.Prompt), true);
  }
  if (Step == LoginStep::ConfirmRemoval && confirm.Asking()) {
    return confirm.RenderFooter(render, width, Error);
  }
  if (!Error.empty()) return render(width, hints(), chrome::FailureStyle().Render(Error), true);
  if ((Step == LoginStep::Model || Step == LoginStep::SignedInModel) && !CatalogNote.empty()) {
    return render(width, hints(), FaintStyle().Render(chrome::Safe(CatalogNote)), false);
  }
  if (!Status.empty() && (Step == LoginStep::Choose || Step == LoginStep::Advanced ||
                          (Step == LoginStep::SignInRunning && inline_))) {
    return render(width, hints(), FaintStyle().Render(chrome::Safe(Status)), true);
  }
  return render(width, hints(), "", false);
}

std::string detail::loginRecord::Keys(int width, const chrome::FooterRenderer& render) const {
  // An open question takes the keys first, then the terms box, then the step itself.
  if (confirm.Asking()) {
    return render(width, {{"enter", confirm.Failed ? "retry" : confirm.verb}, {"esc", "cancel"}},
                  "", false);
  }
  if (terms) return render(width, {{"enter", terms->proceed}, {"esc", terms->back}}, "", false);
  return footer(render, width);
}

std::string detail::loginRecord::pagePath() const {
  // The sources are tested in order: the first-run tool list, the tool that opened the page, a
  // named destination, and then the plain path.
  if (firstRunTools) return "/accounts › tool sign-ins";
  if (!toolOwner.empty())
    return "/settings › " + chrome::Safe(serviceName(toolOwner).first) + " › account";
  if (!destination.empty()) return "/settings › " + destination;
  return "/accounts";
}

chrome::Page detail::loginRecord::Page() const {
  return PageWithFooter([](int width, const std::vector<chrome::Hint>& h, std::string_view status,
                           bool stacked) { return chrome::FooterLine(width, h, status, stacked); });
}

chrome::Page detail::loginRecord::PageWithFooter(const chrome::FooterRenderer& render) const {
  // Before the first size message Width is zero, and 80 columns are assumed.
  const int width = Width > 0 ? Width : 80;
  std::string title = chrome::Brand("veltra") + " " + TextStyle().Render(pagePath());
  if (advanced) title += FaintStyle().Render(" › ") + TextStyle().Render("advanced");
  std::string meta;
  switch (Step) {
    case LoginStep::Choose:
    case LoginStep::ConfirmRemoval:
    case LoginStep::RotationQuestion:
    case LoginStep::Advanced:
    case LoginStep::KeyProviders:
      meta = chrome::HomePath(config::HomeDir());
      break;
    default:
      // Steps drawn over the accounts list keep its home path as meta; the others show the name of
      // the provider being set up.
      meta = (Step == LoginStep::SignInRunning && inline_) ||
                     (Step == LoginStep::Busy && !listBusy.empty())
                 ? chrome::HomePath(config::HomeDir())
                 : chrome::Safe(Name);
  }
  if (Step == LoginStep::Choose && accountsEmpty()) meta = "no accounts yet";
  if (!meta.empty()) meta = FaintStyle().Render(meta);
  // An open question shows itself in the page's footer; the key line alone
  // is what Keys gives.
  const std::string foot = confirm.Asking() ? footer(render, width) : Keys(width, render);

  // With no accounts there is no picker to frame, so this page is built by hand and returned
  // early.
  if (Step == LoginStep::Choose && accountsEmpty()) {
    chrome::Page page;
    page.Title = title;
    page.Meta = meta;
    page.Footer = foot;
    // The page, the list closure and the record share this one RowPick, so rows noted while
    // drawing can be looked up afterwards. A fresh one replaces it each time the page is built.
    firstPick = std::make_shared<chrome::RowPick>();
    page.Pick = firstPick;
    // The closure holds a plain pointer to the record, so the page must be drawn while the record
    // exists at the same address. The list closures further down do the same.
    page.List = [self = this, pick = firstPick](int w, int h) {
      return self->firstRunList(w, h, *pick);
    };
    return page;
  }

  const bool listStep =
      listing() || Step == LoginStep::ConfirmRemoval || Step == LoginStep::RotationQuestion;
  // An inline sign-in, a busy list and a removal keep the accounts list in view, with the step
  // drawn around it. Other list steps use their own picker below.
  if ((inline_ && Step == LoginStep::SignInRunning) ||
      (Step == LoginStep::Busy && !listBusy.empty()) ||
      (listStep && !advanced && (Step == LoginStep::Choose || Step == LoginStep::ConfirmRemoval))) {
    chrome::Page page = ChoosePicker.view.frame(title, meta, foot);
    // The detail pane takes 38 percent of the width, held between 36 and 48 columns: 100 gives 38,
    // 80 gives 30 raised to 36, and 140 gives 53 cut to 48.
    page.DetailWidth = [](int w) { return std::clamp(w * 38 / 100, 36, 48); };
    if (inline_ && Step == LoginStep::SignInRunning) {
      if (signInOver()) {
        page.Filter = chrome::PromptLead() + FaintStyle().Render("the sign-in did not finish");
      } else if (!acceptsSignInInput()) {
        page.Filter.clear();
        // A Height of zero means the size is not known yet, so it does not count as small.
        if (Height > 0 && Height < 16) {
          // No room for the list and the pane: the instructions alone.
          page.Detail = nullptr;
          page.List = [self = this](int w, int h) {
            std::vector<std::string> out;
            // One column is reserved for the leading space, so a row with its margin still fits w.
            // Rows beyond h are dropped.
            for (std::string& row : self->deviceInstructions(std::max(w - 1, 1))) {
              if (static_cast<int>(out.size()) >= h) break;
              out.push_back(" " + row);
            }
            return out;
          };
        }
      } else {
        page.Filter =
            chrome::PromptLead() + TextStyle().Render(fieldLabel() + "  ") + TextInput.View();
      }
    }
    return page;
  }
  if (listStep) return pickerFor().view.frame(title, meta, foot);

  chrome::Page page;
  page.Title = title;
  page.Meta = meta;
  page.Footer = foot;
  // No input line is drawn while saving, after a sign-in has ended, or in a flow without typed
  // input.
  const bool noPrompt = Step == LoginStep::Busy || (Step == LoginStep::SignInRunning &&
                                                    (signInOver() || !acceptsSignInInput()));
  if (!noPrompt) {
    page.Filter = chrome::PromptLead() + TextStyle().Render(fieldLabel() + "  ") + TextInput.View();
  }
  const detail::loginRecord* self = this;
  page.List = [self](int w, int h) {
    std::vector<std::string> out;
    for (std::string& row : self->body(std::max(w - 1, 1))) {
      if (static_cast<int>(out.size()) >= h) break;
      out.push_back(" " + row);
    }
    return out;
  };
  return page;
}

void detail::loginRecord::SetSize(int width, int height) {
  // The new size is stored first because inputWidth reads Width.
  Width = width;
  Height = height;
  // The text typed so far is read before the width changes and put back after, so a resize does
  // not lose it.
  const std::string value = TextInput.Value();
  TextInput.SetWidth(inputWidth());
  TextInput.SetValue(value);
  // All three pickers are resized, hidden ones too, so that a later step opens at the right size.
  for (loginPick* p : {&ChoosePicker, &ProtocolPicker, &ModelPicker})
    p->view.setSize(width, height);
}

std::string detail::loginRecord::overlay(std::string_view drawn) const {
  // Without a terms box the drawn page goes back unchanged.
  if (!terms) return std::string(drawn);
  const int width = Width > 0 ? Width : 80;
  const int height = Height > 0 ? Height : 24;
  return chrome::Dialog(drawn, terms->view(width, height), width, height, chrome::RuleStyle());
}

std::string keyName(const cellvane::KeyPressEvent& key) {
  // Typed characters are named by their text, which keeps upper and lower case apart. A space is
  // left to Keystroke so that handlers get a key name and not a blank.
  if (!key.Text.empty() && key.Text != " ") return key.Text;
  return key.Keystroke();
}

}  // namespace veltra::accounts
