// The theme every screen draws with: thirteen named styles, the brand
// gradient, rules, chips, popovers, selected rows, escape sequences for
// decorations and diff backgrounds, and a few text and path helpers.
//
// The styles start as the terminal's own palette colours (ANSI n), so the
// client looks right on any terminal without knowing its colours. When a
// trusted ink is found, UseInk (ink.hpp) rebuilds the colour styles from it,
// once, before the event loop starts; afterwards they are only read. Every
// function here returns rendered text or a style; nothing draws directly.
//
//   std::string title = chrome::Brand("Sessions");
//   std::string row = chrome::SelectedLine(chrome::Fit(name, 30), 30);
//   std::string hint = chrome::AccentStyle().Render("enter") + " " +
//                      chrome::FaintStyle().Render("open");
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "terminalui/style.hpp"
#include "terminalui/text_input.hpp"

namespace veltra::chrome {

// The theme styles. Each returns the style in force: the ANSI default until
// UseInk replaces it (see theme.cpp for the mapping from ink fields).
const terminalui::Style& TextStyle();      // ANSI 7: ordinary text, host names
const terminalui::Style& FaintStyle();     // ANSI 8: descriptions, key-hint verbs
const terminalui::Style& RuleStyle();      // ANSI 8: rules, separators, borders
const terminalui::Style& BoldStyle();      // bold: headings, titles, typed text
const terminalui::Style& CyanStyle();      // ANSI 6: the user's nameplate, workspaces
const terminalui::Style& BrandStyle();     // ANSI 5: brand text, the selection bar
const terminalui::Style& BusyStyle();      // ANSI 5 faint: activity, pending states
const terminalui::Style& FailureStyle();   // ANSI 1: errors
const terminalui::Style& WarningStyle();   // ANSI 3: warnings, confirmation prompts
const terminalui::Style& SuccessStyle();   // ANSI 2: success marks
const terminalui::Style& AccentStyle();    // ANSI 6: key labels, prompt lead, chips
const terminalui::Style& SelectedStyle();  // reverse video: selected rows
const terminalui::Style& InverseStyle();   // reverse video: selections in a field

// Brand text: each character in the gradient colour at its position from
// BrandFrom to BrandTo, or the whole text in BrandStyle without a gradient.
std::string GradientText(std::string_view text, bool bold);
// "✦ " and the text as bold gradient text.
std::string Brand(std::string_view text);
// The foreground of the gradient at position 0..1 (clamped), or BrandStyle
// without a gradient.
terminalui::Style BrandInk(double position);

// title, a space, a rule fading from the brand into the decoration colour up
// to the width, and " suffix" (nothing for an empty suffix). The title alone
// when the width leaves no cell for the rule.
std::string TitleRule(int width, std::string_view title, std::string_view suffix);

// "✦ name" as bold gradient text, then " on host" when the host is not empty.
std::string Located(std::string_view name, std::string_view host);
// " ─ name count ───…": exactly width cells when the label fits.
std::string SectionRule(std::string_view name, int count, int width);
// " name" in BoldStyle, truncated to the width with "…".
std::string GroupHeading(std::string_view name, int width);

// " label " on the code-block background (the raised surface, in the accent
// colour and bold, when highlighted), or "[label]" without an ink.
std::string Chip(std::string_view label, bool highlighted);
// A rounded border in the rule colour.
terminalui::Style PopoverStyle();
// "› " in AccentStyle.
std::string PromptLead();
// "▌" in BrandStyle.
std::string SelectBar();

// The row padded to the width and painted in SelectedStyle throughout: the
// row's own full resets reopen the selection instead of ending it.
std::string SelectedLine(std::string_view row, int width);

// The language's colour from the table, else the fallback "#rrggbb" (may be
// empty), made legible on the terminal background; TextStyle when neither
// gives a colour.
terminalui::Style LanguageStyle(std::string_view language, std::string_view fallback);
// One of the six graph hues picked by the host name's hash: a host always
// gets the same colour.
terminalui::Style HostStyle(std::string_view host);

// One SGR sequence setting the colour "#rrggbb" as a 24-bit foreground
// (background when the flag is set), or the fallback unchanged when the colour
// does not parse. Public despite its lower-case name: the diff, markdown and
// graph renderers build their sequences with it.
std::string sgrLayer(std::string_view colour, std::string_view fallback, bool background);
// The decoration foreground and the three diff backgrounds of the active
// ink, each with a fixed fallback: the quote bars and the chat's selection
// lead draw in the first, the diff rows and the cards on the other three.
std::string DecorInk();
std::string DiffPanel();
std::string DiffAdded();
std::string DiffRemoved();
// The text with every full reset ("\x1b[0m", "\x1b[m") turned into a reset of
// foreground, intensity and italics only, so a background set around the text
// survives.
std::string KeepBackground(std::string_view text);
// The horizontal padding of popups: 1 below 64 columns, else 2.
int MenuSpacing(int width);

// The text cut to the width (ending in "…" when cut) and padded with spaces
// to exactly the width, on the left when right-aligned. Empty for width <= 0.
std::string Cell(std::string_view text, int width, bool right);
// Cell aligned left.
std::string Fit(std::string_view text, int width);
// The first line that is not blank, trimmed; empty for an all-blank text.
std::string FirstLine(std::string_view text);

// The path with the user's home directory shortened to "~" (unchanged when
// the home is unknown or the path is not under it).
std::string HomePath(std::string_view path);
// The same with the home given: "~" + the rest when the path is home itself
// or below it.
std::string UnderHome(std::string_view path, std::string_view home);
// "host:path", a leading "~/" removed from the path.
std::string ScpRelative(std::string_view host, std::string_view path);
// The path, then ever shorter forms keeping its first part, "…" and the last
// m parts: a/b/c/d gives a/b/c/d, a/…/c/d, a/…/d.
std::vector<std::string> PathFolds(std::string_view path);

// A text input with plain styles (no colour), the same focused and blurred,
// and a plain cursor that does not blink.
terminalui::TextInput NewTextInput();
// NewTextInput with no prompt.
terminalui::TextInput NewField();

}  // namespace veltra::chrome
