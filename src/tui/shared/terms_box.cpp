/*
 * Lays out a provider's terms as a framed box and sorts the keys pressed over it. view settles the
 * box width and has draw build the inner lines, a second time without spacing if the first result
 * is too tall. draw passes the terms' texts through addWrapped, which cleans, wraps and styles
 * them. The box does not record whether it is open or was answered: key only reports a pair, and
 * the owner acts on it.
 */
#include "tui/shared/terms_box.hpp"
#include "tui/chrome/safe.hpp"

#include <algorithm>
#include <string_view>

#include "cellvane/styled_string.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::tuishared {
namespace {

// The text wrapped at spaces (a longer word broken), each line styled on
// its own so a frame can cut any of them. The terms are the daemon's text.
void addWrapped(std::vector<std::string>& out, std::string_view text, int width,
                const terminalui::Style* style) {
  // Safe runs before the wrap, so the lines are measured on the text that is shown.
  const std::string wrapped = terminalui::WordWrap(chrome::Safe(text), width, "");
  for (std::string_view line : terminalui::SplitLines(wrapped)) {
    out.push_back(style != nullptr ? style->Render(line) : std::string(line));
  }
}

}  // namespace

std::pair<bool, bool> termsBox::key(const cellvane::KeyPressEvent& k) const {
  const std::string name = k.String();
  if (name == "enter") return {true, true};
  if (name == "esc" || name == "ctrl+c") return {false, true};
  return {false, false};
}

std::vector<std::string> termsBox::draw(int width, bool compact) const {
  std::vector<std::string> out;
  if (!compact) out.emplace_back();
  addWrapped(out, terms.About, width, nullptr);
  const terminalui::Style headline = chrome::WarningStyle().Bold(true);
  addWrapped(out, terms.Headline, width, &headline);
  for (const std::string& paragraph : terms.Paragraphs) {
    if (!compact) out.emplace_back();
    addWrapped(out, paragraph, width, &chrome::TextStyle());
  }
  if (once) {
    if (!compact) out.emplace_back();
    addWrapped(out, "veltra shows this once per provider.", width, &chrome::FaintStyle());
  }
  if (!compact) out.emplace_back();
  const std::string hints = chrome::KeyHints({{"enter", proceed}, {"esc", back}});
  // Aligns the hints to the right: at width 54, hints 20 columns wide get 34 blanks. Wider hints
  // make pad negative, which has to become 0 before the cast to size_t would turn it into a huge
  // count.
  const int pad = width - static_cast<int>(terminalui::Width(hints));
  out.push_back(std::string(pad > 0 ? static_cast<size_t>(pad) : 0, ' ') + hints);
  if (!compact) out.emplace_back();
  return out;
}

std::vector<std::string> termsBox::view(int width, int height) const {
  // The lower bound of 20 keeps the inner width below at 14 or more, so wrapping never gets a zero
  // or negative width.
  const int box = width >= 64 ? 60 : std::max(width - 2, 20);
  std::vector<std::string> lines = draw(box - 6, false);
  // Two rows are counted on top of the lines: 10 lines need a height of 12, and at 11 the box is
  // drawn again in compact form.
  if (height < static_cast<int>(lines.size()) + 2) lines = draw(box - 6, true);
  return chrome::cdFrame(title, lines, box);
}

termsBox chatTermsBox(daemon::Terms terms) {
  // The strings fill title, back and proceed by position; swapping the last two would still
  // compile but put the wrong word beside each key.
  return termsBox{"first message", "edit", "send", std::move(terms), true};
}

termsBox accountsTermsBox(daemon::Terms terms) {
  return termsBox{"/accounts", "back", "sign in anyway", std::move(terms), false};
}

}  // namespace veltra::tuishared
