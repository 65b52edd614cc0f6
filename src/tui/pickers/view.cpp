// Drawing the model picker: the title with the session's selection, the
// search line, the grouped list with a reasoning ladder and a tag on every
// row, the detail pane, the summary and the footer. Only reads the page,
// except that drawing the list records its rows in the page's click map.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "platform/strings.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/client/list_view.hpp"
#include "tui/pickers/pickers.hpp"
#include "tui/shared/effort.hpp"
#include "tui/shared/model_label.hpp"
#include "tui/shared/terminal_prefs.hpp"

namespace veltra::pickers {

namespace {

using chrome::FaintStyle;
using chrome::RuleStyle;
using chrome::TextStyle;

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

int width(std::string_view text) { return terminalui::Width(text); }

bool namesShown() { return tuishared::CurrentTerminalPrefs().Names != tuishared::NameStyle::IDs; }

// Adds a plain "s" for anything but one, zero included ("0 models"), so the noun must have a
// regular plural.
std::string counted(size_t n, std::string_view noun) {
  if (n == 1) return "1 " + std::string(noun);
  return fmt::format("{} {}s", n, noun);
}

}  // namespace

// Thousands are cut, not rounded: 1999 gives "1k" and 999999 "999k". Millions are rounded to two
// decimals, then lose trailing zeros and a bare point: 1048576 gives "1.05m" and 2000000 goes from
// "2.00" to "2m".
std::string compactTokens(int64_t count) {
  if (count < 1000) return std::to_string(count);
  if (count < 1000000) return std::to_string(count / 1000) + "k";
  std::string s = fmt::format("{:.2f}", static_cast<double>(count) / 1e6);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s + "m";
}

// Loses no digits, unlike compactTokens: 100000 gives "100k" but 1500 stays "1500". Zero, which
// stands for no value, gives an empty string.
std::string compactTokensOrEmpty(int64_t count) {
  if (count == 0) return {};
  if (count % 1000 == 0) return std::to_string(count / 1000) + "k";
  return std::to_string(count);
}

terminalui::TextInput newWindowField() {
  terminalui::TextInput input = chrome::NewField();
  input.Placeholder = "100k";
  input.Styles.Focused.Placeholder = FaintStyle();
  input.Styles.Blurred.Placeholder = FaintStyle();
  input.SetWidth(10);
  (void)input.Focus();
  return input;
}

// The result is not yet passed through chrome::Safe; callers do that before drawing, and row
// compares both forms. The suffix goes after the label, so match offsets into the label stay
// valid.
std::string displayName(const modelRow& r) {
  std::string name = tuishared::modelLabel(r.m());
  if (r.cyberAccess == "harbor_slate") name += " · Harbor Slate";
  return name;
}

// "current" is tested first and wins when a row is also the profile's default. The cyberAccess
// test keeps a model that is listed twice from being marked twice.
std::string ModelPickerModel::tag(const modelRow& r) const {
  if (r.typed) return {};
  if (r.profile == Profile && r.m().ID == Model && r.cyberAccess == CyberAccess) return "current";
  if (r.cyberAccess.empty() && r.m().ID == catalog(r.profile).settings.Model) return "default";
  return {};
}

// Measures all listed rows, not just those on screen, so the columns do not shift while scrolling.
// Typed rows are skipped because row draws them without columns.
columns ModelPickerModel::layout(int w) const {
  int n = 0, s = 0, b = 0, t = 0;
  for (const modelRow& r : rows) {
    if (r.typed) continue;
    n = std::max(n, width(chrome::Safe(displayName(r))));
    s = std::max(s, static_cast<int>(tuishared::effortSteps(r.m().Efforts).size()));
    for (const std::string& choice : effortLevelsFor(r)) {
      b = std::max(b, width(tuishared::effortChoiceLabel(choice)));
    }
    t = std::max(t, width(tag(r)));
  }
  // What is left for name, gap and ladder. Two columns go to the lead and one to the right edge; a
  // tag takes its width and a gap of two more, hence t + 5.
  const int avail = t > 0 ? w - t - 5 : w - 3;
  // Mirrors what ladder draws: two arrows and two spaces around the steps make steps + 4, and a
  // space before the label makes steps + labels + 5.
  auto ladderWidth = [](int steps, int labels) {
    if (steps == 0) return 0;
    return labels == 0 ? steps + 4 : steps + labels + 5;
  };
  int L = ladderWidth(s, b);
  int g = L > 0 ? 1 : 0;
  // Narrows the name to the room left, but not below 16 columns, or its full width if that is
  // shorter. With w = 60, n = 40, s = 5, b = 10 and t = 7, avail is 48 and the ladder 20, so the
  // name gets 48 - 2 - 20 = 26.
  auto shrink = [&] { return std::min(n, std::max(std::min(n, 16), avail - 2 * g - L)); };
  int c = n;
  if (c + 2 * g + L > avail) c = shrink();
  // The name at its minimum still does not fit, so the effort label goes and the name is measured
  // again. With the same numbers at w = 40, avail is 28 and the ladder shrinks to 9, which gives
  // the name 17.
  if (c + 2 * g + L > avail) {
    b = 0;
    L = ladderWidth(s, b);
    c = shrink();
  }
  // Last resort: zero steps makes row leave out the whole ladder.
  if (c + 2 * g + L > avail) s = 0;
  // In a very narrow pane avail can be zero or negative, so the name column is held to at least
  // one.
  return columns{std::max(1, std::min(c, avail)), s, b, t};
}

std::string ModelPickerModel::ladder(bool selected, const columns& cols, const modelRow& r) const {
  // Repeats ladderWidth from layout, and the two must change together. A model without efforts
  // returns a blank of this width, so its row keeps the same columns as its neighbours.
  const int L =
      cols.steps == 0 ? 0 : (cols.label == 0 ? cols.steps + 4 : cols.steps + cols.label + 5);
  const daemon::Model& m = r.m();
  if (m.Efforts.empty()) return std::string(static_cast<size_t>(L), ' ');
  const std::string choice = effort(r);
  const std::string level =
      tuishared::reasoningEffort(choice, m.DefaultEffort, rowProfileEffort(r));
  const std::vector<std::string> steps = tuishared::effortSteps(m.Efforts);
  // Stays -1 when the level is not one of the model's steps, which leaves the whole bar hollow.
  int at = -1;
  for (size_t k = 0; k < steps.size(); ++k) {
    if (steps[k] == level) at = static_cast<int>(k);
  }
  std::string bar;
  // Runs over the widest ladder in the list, so a model with fewer steps is padded. Five columns,
  // three steps and at = 1 give two filled, one hollow and two blank.
  for (int k = 0; k < cols.steps; ++k) {
    if (k >= static_cast<int>(steps.size())) {
      bar += " ";
    } else if (k <= at) {
      // The place on the colour gradient, from 0 at the first step to 1 at the last: step 2 of
      // five is 2 / 4 = 0.5. The max avoids a division by zero for a model with a single step.
      const double pos = static_cast<double>(k) / std::max(static_cast<int>(steps.size()) - 1, 1);
      bar += selected ? chrome::BrandInk(pos).Render("▰") : TextStyle().Render("▰");
    } else {
      bar += RuleStyle().Render("▱");
    }
  }
  // Arrows appear on the selected row alone; the spaces hold their place elsewhere. An arrow is
  // dimmed when the effective level is at that end of the choices, where an empty level counts as
  // "inherit".
  std::string left = " ", right = " ";
  if (selected) {
    const std::vector<std::string> choices = effortLevelsFor(r);
    const std::string effective = level.empty() ? "inherit" : level;
    const bool first = !choices.empty() && choices.front() == effective;
    const bool last = !choices.empty() && choices.back() == effective;
    left = (first ? RuleStyle() : TextStyle()).Render("‹");
    right = (last ? RuleStyle() : TextStyle()).Render("›");
  }
  std::string out = left + " " + bar + " " + right;
  if (cols.label >= 1) {
    // layout measured the labels of the choices, while this text describes the row's present
    // effort, so it has to be fitted to the column.
    const std::string label = chrome::Fit(effortDescription(r), cols.label);
    out += " " + (selected ? label : FaintStyle().Render(label));
  }
  return out;
}

std::string ModelPickerModel::row(bool selected, const columns& cols, const modelRow& r,
                                  int w) const {
  const terminalui::Style base = selected ? chrome::BoldStyle() : terminalui::Style();
  std::string line = selected ? chrome::SelectBar() + " " : "  ";
  // A typed row has no ladder or tag. Its ID is cut to half the width to leave room for the
  // profile.
  if (r.typed) {
    line += base.Render(terminalui::Truncate(chrome::Safe(r.m().ID), std::max(1, w / 2)));
    line += FaintStyle().Render("  on " + chrome::Safe(r.profile));
  } else {
    const std::string name = displayName(r);
    const std::string shown = chrome::Safe(name);
    // Offsets of matched characters hold only while the text is unchanged.
    const pickersearch::Positions none{};
    const pickersearch::Positions& hits = shown == name ? r.hits : none;
    line += chrome::markedCell(shown, std::span<const size_t>(hits.begin(), hits.size()), cols.name,
                               base);
    if (cols.steps >= 1) line += "  " + ladder(selected, cols, r);
    const std::string t = tag(r);
    if (!t.empty()) {
      // Pushes the tag to one column short of the right edge: w = 80, a line of 50 and a tag of 7
      // give 22 spaces, ending at 79. A line that is already long still gets a gap of two.
      line += std::string(static_cast<size_t>(std::max(2, w - width(line) - width(t) - 1)), ' ');
      line += (t == "current" ? chrome::SuccessStyle() : FaintStyle()).Render(t);
    }
  }
  return selected ? chrome::SelectedLine(line, w) : line;
}

// Lays out all lines first, because the window position depends on headings, blanks and notes as
// well as rows. Such lines keep row = -1. A model line stores just its index in rows and gets its
// text when the window asks for it.
std::vector<std::string> ModelPickerModel::list(int w, int h, chrome::RowPick* rowPick) const {
  const columns cols = layout(w);
  struct line {
    std::string text;
    int row = -1;
  };
  std::vector<line> lines;
  size_t i = 0;
  // Depends on the order refilter leaves: rows of one profile stand together and typed rows come
  // last. Any other order would repeat profile headings or put listed models under "as typed".
  while (i < rows.size() && !rows[i].typed) {
    size_t end = i;
    while (end < rows.size() && !rows[end].typed && rows[end].profile == rows[i].profile) ++end;
    // Blank lines between groups are spent only when the pane has at least ten lines.
    if (!lines.empty() && h >= 10) lines.push_back({});
    lines.push_back(
        {chrome::SectionRule(chrome::Safe(rows[i].profile), static_cast<int>(end - i), w)});
    for (size_t k = i; k < end; ++k) lines.push_back({{}, static_cast<int>(k)});
    const profileCatalog& c = catalog(rows[i].profile);
    if (c.loading) {
      lines.push_back({FaintStyle().Render("  listing models…")});
    } else if (c.failed) {
      lines.push_back(
          {FaintStyle().Render("  Could not list models. Type a model ID to continue.")});
    }
    i = end;
  }
  if (i < rows.size()) {
    if (!lines.empty() && h >= 10) lines.push_back({});
    lines.push_back({chrome::SectionRule("as typed", static_cast<int>(rows.size() - i), w)});
    for (; i < rows.size(); ++i) lines.push_back({{}, static_cast<int>(i)});
  }
  if (rows.empty()) lines.push_back({FaintStyle().Render("  no models match")});
  // The cursor counts rows but the window counts lines, so it is translated here. With no rows
  // nothing matches and it stays 0.
  int cursorLine = 0;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].row == cursor) cursorLine = static_cast<int>(k);
  }
  const int total = static_cast<int>(lines.size());
  int first = 0;
  if (total > h) first = std::clamp(cursorLine - h / 2, 0, total - h);
  return chrome::drawWindow(
      total,
      [&](int index) -> std::string {
        const line& l = lines[static_cast<size_t>(index)];
        if (l.row < 0) return l.text;
        // Recorded as a screen line, hence index - first. Headings, blanks and notes have returned
        // by now, so they get no entry in the click map.
        if (rowPick != nullptr) rowPick->Row(index - first, l.row, cursor);
        return row(l.row == cursor, cols, rows[static_cast<size_t>(l.row)], w);
      },
      cursorLine, w, h);
}

std::vector<std::pair<std::string, std::string>> ModelPickerModel::facts(const modelRow& r) const {
  const daemon::Model& m = r.m();
  std::vector<std::pair<std::string, std::string>> out;
  const std::string label(TrimSpace(m.Label));
  // Gives whichever of name and ID the current name style does not show. Without a label, or with
  // one equal to the ID, there is nothing to add.
  if (!label.empty() && label != m.ID) {
    if (namesShown()) {
      out.emplace_back("model id", chrome::Safe(m.ID));
    } else {
      out.emplace_back("name", chrome::Safe(label));
    }
  }
  if (m.Context >= 1) out.emplace_back("context", compactTokens(window(m)) + " tokens");
  if (raisable(m)) {
    // Both texts name the limit that tab would switch to: Context, the unraised one, while raised,
    // and MaxContext otherwise.
    if (m.Raised) {
      out.emplace_back("cap", chrome::BrandInk(1).Bold(true).Render("raised") +
                                  RuleStyle().Render(" · ") + "tab restores " +
                                  compactTokens(m.Context));
    } else {
      out.emplace_back("cap",
                       FaintStyle().Render("default") + RuleStyle().Render(" · ") +
                           FaintStyle().Render("tab raises to " + compactTokens(m.MaxContext)));
    }
  }
  if (compactable(r)) out.emplace_back("compact", compactFact(r));
  if (m.Output > 0) out.emplace_back("output", compactTokens(m.Output) + " tokens");
  if (!m.Input.empty()) out.emplace_back("input", chrome::Safe(join(m.Input, ", ")));
  return out;
}

// During an edit the value is the live input field. It does not check which row r is, so it must
// be called for the highlighted row, as details does.
std::string ModelPickerModel::compactFact(const modelRow& r) const {
  if (editing) return edit.View();
  const daemon::Model& m = r.m();
  // Zero means that no compaction point is set. With a known context the model's window is named
  // instead; without one the fact reads "unset".
  if (m.CompactAt == 0) return m.Context == 0 ? "unset" : FaintStyle().Render("model window");
  return "at " + compactTokens(m.CompactAt) + RuleStyle().Render(" · ") +
         FaintStyle().Render("all sessions");
}

// Zero or empty values are left out along with their separators. CompactAt 100000 and Output 8000
// with nothing else known give "compacts at 100k · 8k output".
std::string ModelPickerModel::summary(const modelRow& r) const {
  if (editing) return "compact  " + edit.View();
  if (r.typed) return FaintStyle().Render("sent to " + chrome::Safe(r.profile) + " as typed");
  const daemon::Model& m = r.m();
  std::vector<std::string> parts;
  if (m.Context > 0) parts.push_back(compactTokens(window(m)) + " context");
  if (m.Raised && raisable(m)) parts.emplace_back("cap raised");
  if (m.CompactAt > 0) parts.push_back("compacts at " + compactTokens(m.CompactAt));
  if (m.Output > 0) parts.push_back(compactTokens(m.Output) + " output");
  if (!m.Input.empty()) parts.push_back(chrome::Safe(join(m.Input, ", ")));
  if (!effort(r).empty()) parts.push_back(effortDescription(r));
  return FaintStyle().Render(join(parts, " · "));
}

std::vector<std::string> ModelPickerModel::details(int w, int h) const {
  // Text is wrapped two columns narrower than the box, and at least one column wide in a tiny
  // pane.
  const int W = std::max(w - 2, 1);
  std::vector<std::string> lines;
  const modelRow* r = highlighted();
  if (r == nullptr) {
    lines = {"", TextStyle().Render("nothing matches"),
             FaintStyle().Render("Type a model ID to use it as entered")};
    return chrome::paneBox(lines, W, w, h);
  }
  auto add = [&](const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
  };
  // Wraps the plain text first and styles the finished lines, so that no style sequence is split
  // across two lines.
  auto hint = [&](std::string_view text, int max) {
    for (const std::string& l : chrome::svWrap(text, W, max))
      lines.push_back(FaintStyle().Render(l));
  };
  for (const std::string& l : chrome::svWrap(chrome::Safe(displayName(*r)), W, 2)) {
    lines.push_back(chrome::BoldStyle().Render(l));
  }
  const profileCatalog& c = catalog(r->profile);
  std::vector<std::string> about{TextStyle().Render(chrome::Safe(r->profile))};
  if (!c.settings.Protocol.empty())
    about.push_back(FaintStyle().Render(chrome::Safe(c.settings.Protocol)));
  if (const std::string t = tag(*r); !t.empty()) {
    about.push_back((t == "current" ? chrome::SuccessStyle() : FaintStyle()).Render(t));
  }
  lines.push_back(join(about, RuleStyle().Render(" · ")));
  std::string rule;
  // The rule character takes several bytes in UTF-8, so it is appended as a string; the repeat
  // constructor of std::string takes a single char.
  for (int k = 0; k < W; ++k) rule += "─";
  lines.push_back(RuleStyle().Render(rule));
  // The model behind a typed row holds nothing but its ID, so there are no levels or facts to
  // show.
  if (r->typed) {
    hint(chrome::Safe(r->profile) +
             " does not list this id; it is sent as typed, with your reasoning choice.",
         3);
  } else {
    const daemon::Model& m = r->m();
    if (m.CyberStatus == "unknown") {
      hint("Harbor Slate could not be verified. " + chrome::Safe(m.CyberDetail), 3);
    }
    const std::string choice = effort(*r);
    const std::string profile = rowProfileEffort(*r);
    add(terminalclient::factRows("reasoning", effortDescription(*r), W));
    add(terminalclient::factRows("source", effortSource(*r), W));
    // The levels, the effective one marked.
    const std::string level = tuishared::reasoningEffort(choice, m.DefaultEffort, profile);
    const std::string effective = level.empty() ? "inherit" : level;
    const std::string dflt = defaultLevel(*r);
    // True when the default level comes from veltra and neither a profile effort nor another
    // choice replaces it.
    const bool fallback = m.DefaultEffortSource == "veltra" &&
                          (choice == "default" || !tuishared::concreteEffort(profile));
    std::vector<std::string> levels;
    for (const std::string& l : effortLevelsFor(*r)) {
      std::string text;
      if (l == "inherit") {
        text = "Provider default";
      } else {
        text = tuishared::reasoningName(l);
        const bool missing = std::find(m.Efforts.begin(), m.Efforts.end(), l) == m.Efforts.end();
        // A level missing from Efforts is called unsupported, except a default in use as the
        // fallback. With efforts low and high and a default of medium, medium reads "(default)"
        // when fallback holds and "(unsupported)" when it does not.
        if (missing && !(l == dflt && fallback)) {
          text += " (unsupported)";
        } else if (l == dflt) {
          text += " (default)";
        }
      }
      levels.push_back(l == effective ? chrome::BrandInk(1).Bold(true).Render(chrome::Safe(text))
                                      : FaintStyle().Render(chrome::Safe(text)));
    }
    add(terminalclient::factRows("levels", join(levels, RuleStyle().Render(" · ")), W));
    // Names what ctrl+t would switch to, not what is in force. footer tests the same conditions
    // for its own ctrl+t hint, so the two should change together.
    if (tuishared::concreteEffort(profile)) {
      add(terminalclient::factRows(
          "defaults",
          choice == "default" ? "ctrl+t use profile (" + tuishared::reasoningName(profile) + ")"
                              : std::string("ctrl+t use model default"),
          W));
    }
    for (const auto& [label, value] : facts(*r)) add(terminalclient::factRows(label, value, W));
  }
  lines.emplace_back();
  hint("Enter changes only this session. Ctrl+S applies and saves defaults for this profile.", 3);
  return chrome::paneBox(lines, W, w, h);
}

std::string ModelPickerModel::selection() const {
  // A width of zero counts as 80 columns, as in PageWithFooter.
  const int P = Width == 0 ? 80 : Width;
  // Starts as the bare ID and keeps it when the catalog does not list the model, for example while
  // the list is still loading.
  std::string name = Model;
  const profileCatalog& c = catalog(Profile);
  for (const daemon::Model& m : *c.models) {
    if (m.ID == Model) {
      name = tuishared::modelLabel(m);
      break;
    }
  }
  name = chrome::Safe(name);
  if (CyberAccess == "harbor_slate") name += " · Harbor Slate (current)";
  std::string part = TextStyle().Render(name);
  // An unstyled copy built in step with part, because the short form below is cut first and styled
  // afterwards.
  std::string plain = name;
  if (!Effort.empty()) {
    const std::string sep(tuishared::levelJoin());
    // The model's own default effort is looked up on the spot, and is empty when the catalog does
    // not list the model.
    const std::string value = tuishared::reasoningValue(
        Effort,
        [&] {
          for (const daemon::Model& m : *c.models) {
            if (m.ID == Model) return m.DefaultEffort;
          }
          return std::string();
        }(),
        profileEffort(c.settings));
    part += FaintStyle().Render(sep + chrome::Safe(value));
    plain += sep + chrome::Safe(value);
  }
  const std::string line =
      FaintStyle().Render(chrome::Safe(Profile)) + RuleStyle().Render(" · ") + part;
  // The room beside the title, whose text must match the one PageWithFooter sets. With ✦ one
  // column wide the title takes 15, so 80 columns leave 61. A line that is too long loses the
  // profile before its text is cut.
  const int avail = std::max(0, P - width("✦ veltra /model") - 4);
  if (width(line) <= avail) return line;
  return TextStyle().Render(terminalui::Truncate(plain, avail));
}

std::string ModelPickerModel::footer(const chrome::FooterRenderer& render, int w) const {
  if (confirm.Asking()) return confirm.RenderFooter(render, w, Error);
  std::vector<chrome::Hint> hints;
  if (editing) {
    hints = {{"enter", "save"}, {"esc", "cancel"}};
  } else {
    const modelRow* r = highlighted();
    hints.push_back({"up down", "select"});
    // Enter is not offered while a switch is already running.
    if (!Saving) hints.push_back({"enter", "use model"});
    hints.push_back({"left right", "reasoning"});
    hints.push_back({"ctrl+s", "save default"});
    if (r != nullptr && effort(*r) != "inherit") hints.push_back({"ctrl+x", "inherit"});
    if (r != nullptr && tuishared::concreteEffort(rowProfileEffort(*r))) {
      hints.push_back({"ctrl+t", effort(*r) == "default" ? "profile default" : "model default"});
    }
    if (r != nullptr && raisable(r->m())) {
      hints.push_back({"tab", r->m().Raised ? "lower limit" : "raise limit"});
    }
    if (r != nullptr && compactable(*r)) hints.push_back({"ctrl+e", "edit"});
    hints.push_back({"esc", "back"});
  }
  std::string status;
  bool keep = true;
  // Saving is the switch of model and saving the write of defaults. Work in progress hides an
  // older error, and an error hides the counts. keep goes to the renderer as true for these and
  // false for the counts.
  if (Saving) {
    status = chrome::BusyStyle().Render("switching…");
  } else if (saving) {
    status = chrome::BusyStyle().Render("saving…");
  } else if (!Error.empty()) {
    status = chrome::FailureStyle().Render(chrome::Safe(Error));
  } else {
    keep = false;
    size_t models = 0, loading = 0;
    for (const profileCatalog& c : catalogs) {
      models += c.models->size();
      if (c.loading) ++loading;
    }
    // Totals wait until no catalog is loading. With one of three still loading the status reads "2
    // of 3 profiles listed…".
    if (loading == 0) {
      status = FaintStyle().Render(counted(models, "model")) + RuleStyle().Render(" · ") +
               FaintStyle().Render(counted(catalogs.size(), "profile"));
    } else {
      status = FaintStyle().Render(
          fmt::format("{} of {} profiles listed…", catalogs.size() - loading, catalogs.size()));
    }
  }
  return render(w, hints, status, keep);
}

std::string ModelPickerModel::Keys(int w, const chrome::FooterRenderer& render) const {
  // Outside a confirmation this is the normal footer. During one the hints are built here, with
  // enter named "retry" after a failed attempt.
  if (!confirm.Asking()) return footer(render, w);
  return render(w, {{"enter", confirm.Failed ? "retry" : confirm.verb}, {"esc", "cancel"}}, "",
                false);
}

chrome::Page ModelPickerModel::PageWithFooter(const chrome::FooterRenderer& render) const {
  const int P = Width == 0 ? 80 : Width;
  chrome::Page page;
  // A new click map for this page, shared by the page and its list callback. A page built earlier
  // keeps its own map, so drawing this one does not alter it.
  pick = std::make_shared<chrome::RowPick>();
  page.Pick = pick;
  page.Title = "✦ " + chrome::GradientText("veltra", true) + " " + TextStyle().Render("/model");
  page.Meta = selection();
  page.Filter = chrome::PromptLead() + search.View();
  std::shared_ptr<chrome::RowPick> rowPick = pick;
  // This callback and the one for the detail pane hold this and read the model when they are
  // drawn, so the page must not outlive the model. Title, selection, footer and summary are fixed
  // now and need a new page to change.
  page.List = [this, rowPick](int w, int h) { return list(w, h, rowPick.get()); };
  page.Detail = [this](int w, int h) { return details(w, h); };
  page.Footer = footer(render, P);
  if (const modelRow* r = highlighted()) page.Summary = summary(*r);
  return page;
}

chrome::Page ModelPickerModel::Page() const {
  return PageWithFooter(chrome::FooterRenderer(chrome::FooterLine));
}

}  // namespace veltra::pickers
