// What the declared page viewer draws: one entry per page row with its tone
// glyph, the selected row's detail, the empty text, the title and summary,
// the prompt line of an action, the status and the key hints. Every text of
// the page comes from the daemon or an extension and passes SafeText first.
#include <utility>

#include "cellvane/styled_string.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/settings/page_view.hpp"

namespace veltra::settings {

namespace {

// Returns at least one element: an empty text gives one empty line, and "a\n" gives "a" and "".
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    lines.emplace_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) return lines;
    start = nl + 1;
  }
}

// The result is a view into s, so the caller must keep the underlying string alive while using it.
std::string_view trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

// A tab becomes four spaces wherever it stands in the line; it isn't aligned to tab stops.
std::string withTabsExpanded(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line) {
    if (c == '\t') {
      out += "    ";
    } else {
      out += c;
    }
  }
  return out;
}

// The separator goes in only between parts that have text, so a missing badge or identifier leaves
// no stray " · " in the pane title.
std::string joinNonEmpty(std::initializer_list<std::string_view> parts, std::string_view sep) {
  std::string out;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

bool hasDetail(const daemon::PageDocument& doc) {
  for (const daemon::PageRow& row : doc.Rows) {
    if (!row.Detail.empty()) return true;
  }
  return false;
}

}  // namespace

std::string rowID(const daemon::PageRow& row) {
  // The raw values are compared, before Safe changes either of them.
  if (row.ID == row.Text) return {};
  return "#" + chrome::Safe(row.ID);
}

std::string toneGlyph(std::string_view tone) {
  if (tone == "active") return chrome::SuccessStyle().Render("●");
  if (tone == "warning") return chrome::WarningStyle().Render("●");
  return chrome::FaintStyle().Render("·");
}

terminalclient::ListEntry pageEntry(const daemon::PageRow& row) {
  terminalclient::ListEntry e;
  // The key stays the raw ID because it identifies the row across reloads; only the texts to be
  // drawn or searched go through Safe.
  e.key = row.ID;
  e.section = chrome::Safe(row.Badge);
  e.lead = toneGlyph(row.Tone);
  e.name = chrome::Safe(row.Text);
  const std::string id = rowID(row);
  if (!id.empty()) e.tag = chrome::FaintStyle().Render(id);
  // The row is captured by value: setDoc replaces Doc on a reload, and a reference into the old
  // document would dangle. The width is known only when the pane is drawn.
  e.detail = [row](int width) { return pageDetail(width, row); };
  e.search = {chrome::Safe(row.ID), chrome::Safe(row.Badge)};
  e.faint = row.Tone == "muted";
  return e;
}

std::vector<std::string> pageDetail(int width, const daemon::PageRow& row) {
  const std::string badge = chrome::Safe(row.Badge);
  const std::string id = rowID(row);
  std::vector<std::string> lines =
      terminalclient::paneTitle(chrome::Safe(row.Text), joinNonEmpty({badge, id}, " · "), width);
  for (std::string& line : pageDetailBody(chrome::Safe(row.Detail), width)) {
    lines.push_back(std::move(line));
  }
  return lines;
}

// Lays out the detail under the pane title. Blank lines are held back until text follows:
// "a\n\n\nb" gives "", "a", "", "b", so runs collapse to one, trailing blanks vanish and the body
// opens with one blank row. An empty detail gives no rows at all.
std::vector<std::string> pageDetailBody(std::string_view detail, int width) {
  std::vector<std::string> out;
  bool inCode = false;
  bool pendingBlank = false;
  const int w = std::max(width, 1);
  for (const std::string& raw : splitLines(detail)) {
    std::string_view cut = raw;
    while (cut.ends_with('\r')) cut.remove_suffix(1);
    const std::string line = withTabsExpanded(cut);
    const std::string_view trim = trimmed(line);
    // A fence line, with or without a language name after it, toggles code mode and is never drawn
    // itself. A fence left open makes the rest of the detail code.
    if (trim.size() > 2 && trim.starts_with("```")) {
      inCode = !inCode;
      // Asks for a blank row between the code and the text around it, but not before the first
      // output, which gets its own leading blank below.
      pendingBlank = !out.empty();
      continue;
    }
    if (!inCode && trim.empty()) {
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank || out.empty()) {
      out.emplace_back();
      pendingBlank = false;
    }
    // Inside code blank lines are content, so each one is kept instead of being merged.
    if (inCode && trim.empty()) {
      out.emplace_back();
      continue;
    }
    // The untrimmed line is wrapped, so its indentation reaches WordWrap. The result is split
    // again because each returned element must be one row, and code is styled piece by piece after
    // wrapping.
    for (std::string& piece : splitLines(terminalui::WordWrap(line, w, ""))) {
      out.push_back(inCode ? chrome::FaintStyle().Render(piece) : std::move(piece));
    }
  }
  return out;
}

// doc is moved from first, so everything after that must read the member Doc.
void PageViewModel::setDoc(std::optional<daemon::PageDocument> doc) {
  Doc = std::move(doc);
  std::vector<terminalclient::ListEntry> entries;
  if (Doc) {
    entries.reserve(Doc->Rows.size());
    for (const daemon::PageRow& row : Doc->Rows) entries.push_back(pageEntry(row));
  }
  listView.setRows(std::move(entries));
}

// A loaded page supplies its own text for an empty list. Before that, "/web-search" gives
// "web-search did not load" if an error is set, otherwise "loading web-search…".
std::string PageViewModel::emptyText() const {
  if (Doc) return chrome::Safe(Doc->Empty);
  std::string_view bare = Command;
  if (bare.starts_with('/')) bare.remove_prefix(1);
  if (!Error.empty()) return std::string(bare) + " did not load";
  return "loading " + std::string(bare) + "…";
}

// Only one text fits: an error hides the busy mark, and the busy mark hides a notice.
std::string PageViewModel::status() const {
  if (!Error.empty()) return chrome::FailureStyle().Render(Error);
  if (Busy) return chrome::BusyStyle().Render("working…");
  if (!Notice.empty()) return chrome::SuccessStyle().Render(Notice);
  return {};
}

std::vector<chrome::Hint> PageViewModel::browseHints() const {
  std::vector<chrome::Hint> hs;
  if (listView.shown.size() > 1) hs.push_back({"up down", "select"});
  std::vector<chrome::Hint> keyed;
  if (Doc) {
    for (const daemon::PageAction& action : Doc->Actions) {
      if (keyedNow(action)) keyed.push_back({action.Key, chrome::Safe(action.Label)});
    }
  }
  // Up to two keyed actions go before "ctrl+a" and the rest after it: with keys x, y and z the
  // order is x, y, ctrl+a, z. The minimum keeps both iterator ranges valid when fewer exist.
  const size_t first = std::min<size_t>(keyed.size(), 2);
  hs.insert(hs.end(), keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(first));
  if (Doc && !Doc->Actions.empty()) hs.push_back({"ctrl+a", "actions"});
  hs.insert(hs.end(), keyed.begin() + static_cast<std::ptrdiff_t>(first), keyed.end());
  hs.push_back({"ctrl+r", "refresh"});
  hs.push_back({"esc", "back"});
  return hs;
}

std::vector<chrome::Hint> PageViewModel::hints() const {
  // Busy is tested first, so while an action runs no prompt or menu keys are offered, whatever the
  // mode.
  if (Busy) return {{"esc", "back"}};
  if (!Doc) return {{"ctrl+r", "retry"}, {"esc", "back"}};
  switch (Mode) {
    case pageModeKind::textEntry:
      return {{"enter", "save"}, {"esc", "cancel"}};
    case pageModeKind::choice:
      return {{"left right", "choose"}, {"enter", "apply"}, {"esc", "cancel"}};
    case pageModeKind::actionsMenu:
      return {{"up down", "action"}, {"enter", "choose"}, {"esc", "cancel"}};
    default:
      return browseHints();
  }
}

std::string PageViewModel::actionTitle() const {
  if (!CurrentAction) return {};
  std::string title = chrome::Safe(CurrentAction->Label);
  // A row-scoped action names its target: label "Remove" on a row with ID "ws1" and text "Web"
  // gives "Remove #ws1". If ID and text are equal, the label stands alone.
  if (CurrentAction->Row) {
    if (const daemon::PageRow* row = currentRow()) {
      const std::string id = rowID(*row);
      if (!id.empty()) title += " " + id;
    }
  }
  return title;
}

std::string PageViewModel::textLead() const {
  if (!CurrentAction) return {};
  const protocol::FormField* field = currentField();
  std::string label = field ? chrome::Safe(field->Label) : std::string();
  // A field without a label, or no current field, falls back to the action's label.
  if (label.empty()) label = chrome::Safe(CurrentAction->Label);
  return " " + chrome::AccentStyle().Render(actionTitle() + " · " + label) + " " +
         chrome::PromptLead();
}

std::string PageViewModel::prompt() const {
  // The menu comes before the CurrentAction test because it can be open with no action chosen yet.
  if (Mode == pageModeKind::actionsMenu && Doc) {
    std::string line = " Actions: ";
    for (size_t i = 0; i < Doc->Actions.size(); ++i) {
      if (i > 0) line += " · ";
      const std::string label = chrome::Safe(Doc->Actions[i].Label);
      line += static_cast<int>(i) == ActionIndex ? "[" + label + "]" : label;
    }
    return line;
  }
  if (!CurrentAction) return {};
  if (Mode == pageModeKind::textEntry) return textLead() + TextInput.View();
  if (Mode == pageModeKind::choice) {
    std::string line =
        " " + chrome::AccentStyle().Render(actionTitle()) + " " + chrome::PromptLead();
    const std::vector<std::string> choices = fieldChoices();
    for (size_t i = 0; i < choices.size(); ++i) {
      const std::string cell = " " + chrome::Safe(choices[i]) + " ";
      line += static_cast<int>(i) == ChoiceIndex
                  ? chrome::SelectedLine(cell, terminalui::Width(cell))
                  : cell;
    }
    return line;
  }
  return {};
}

std::string PageViewModel::footer(const chrome::FooterRenderer& render, int width) const {
  const int w = std::max(width, 1);
  // A confirmation draws its own footer, so hints() and prompt() never have to handle that mode
  // here.
  if (Mode == pageModeKind::confirmation) return confirm.RenderFooter(render, w, Error);
  const std::string rendered = render(w, hints(), status(), !Error.empty());
  const std::string line = prompt();
  if (line.empty()) return rendered;
  return line + "\n" + rendered;
}

chrome::Page PageViewModel::PageWithFooter(const chrome::FooterRenderer& render) const {
  const int w = Width > 0 ? Width : 80;
  const std::string title = "✦ " + chrome::GradientText("veltra", true) + " " +
                            chrome::TextStyle().Render(chrome::Safe(Command));
  const std::string meta =
      Doc ? chrome::FaintStyle().Render(chrome::Safe(Doc->Summary)) : std::string();
  chrome::Page page = listView.frameWith(emptyText(), title, meta, footer(render, w));
  if (Mode != pageModeKind::browsing) {
    // While a prompt, confirmation or menu is open the filter is drawn
    // without focus or cursor.
    terminalui::TextInput filter = listView.input;
    // Blur acts on a copy, so the list's own input keeps its focus state for the return to
    // browsing.
    filter.Blur();
    page.Filter = chrome::PromptLead() + filter.View();
  }
  // The detail pane is dropped only if no row has a detail; a single one keeps it for every row,
  // so it doesn't come and go as the cursor moves.
  if (Doc && !Doc->Rows.empty() && !hasDetail(*Doc)) page.Detail = {};
  return page;
}

chrome::Page PageViewModel::Page() const { return PageWithFooter(chrome::FooterLine); }

std::string PageViewModel::Keys(int width, const chrome::FooterRenderer& render) const {
  // While confirming, only the confirmation's hints are drawn, with an empty status.
  if (Confirming()) return render(std::max(width, 1), confirm.Hints(Error), "", false);
  return footer(render, width);
}

}  // namespace veltra::settings
