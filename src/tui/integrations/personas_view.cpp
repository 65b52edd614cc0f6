// The personas page's drawing: rows and detail pane, the guide before the
// first load, the preview of an unsaved draft, and the footer.
#include <algorithm>

#include <fmt/format.h>

#include "cellvane/styled_string.hpp"
#include "platform/utf8.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/guides.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/integrations/detail/personas.hpp"
#include "tui/sessions/viewer.hpp"

namespace veltra::tuiintegrations {
namespace {

using chrome::FaintStyle;

// Wraps each line of text at blanks to the width; styled after wrapping.
void wrapInto(std::vector<std::string>& out, std::string_view text, int width,
              const terminalui::Style* style = nullptr) {
  // The loop tests for the end only after handling a piece, so "a\nb" gives two passes, "a\n"
  // gives "a" and then an empty line, and an empty text still gives one pass.
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    for (std::string& part : chrome::svWrap(line, std::max(width, 1), 1 << 20)) {
      // Each wrapped part is rendered on its own, so style codes never count towards the wrap
      // width and no style runs across a row break. Without a style the part is moved straight out
      // of the temporary vector.
      out.push_back(style ? style->Render(part) : std::move(part));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

// Decodes the text rune by rune and encodes each one again, so a malformed sequence is replaced by
// whatever rune the decoder reports for it. The loop ends only because each decoded rune of a
// non-empty text takes at least one byte off the front.
std::string validText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    DecodedRune d = DecodeRune(text);
    AppendRune(out, d.rune);
    text.remove_prefix(d.width);
  }
  return out;
}

}  // namespace

// The label is never empty: "global" stands both for an empty workspace and for a path that has
// nothing left after sessionText. The section headings, the detail pane and the page's title line
// rely on the same wording.
std::string personaScopeLabel(std::string_view workspace) {
  if (workspace.empty()) return "global";
  std::string label = sessions::sessionText(chrome::HomePath(workspace));
  return label.empty() ? "global" : label;
}

// Runs each time the detail pane is drawn, since the rows depend on the width. A persona without a
// model or an effort gets no row for it, so the number of rows differs between personas.
std::vector<std::string> personaDetail(const protocol::PersonaMetadata& persona, int width) {
  std::vector<std::string> lines;
  wrapInto(lines, sessions::sessionText(persona.Name), width, &chrome::BoldStyle());
  lines.emplace_back();
  wrapInto(lines, "ID: " + sessions::sessionText(persona.ID), width);
  wrapInto(lines, "Scope: " + personaScopeLabel(persona.Workspace), width);
  wrapInto(lines, fmt::format("Revision: {}", persona.Revision), width);
  if (persona.Model) wrapInto(lines, "Model: " + sessions::sessionText(*persona.Model), width);
  if (persona.Effort)
    wrapInto(lines, "Reasoning: " + sessions::sessionText(*persona.Effort), width);
  lines.emplace_back();
  wrapInto(lines, chrome::Safe(persona.Description), width);
  lines.emplace_back();
  wrapInto(lines, "Enter or Ctrl+E opens Markdown in $EDITOR.", width);
  lines.emplace_back();
  wrapInto(lines, "Saves change the catalog only. Source files and pinned sessions stay unchanged.",
           width);
  return lines;
}

terminalclient::ListEntry personaEntry(const protocol::PersonaMetadata& persona) {
  terminalclient::ListEntry e;
  // The workspace is part of the key because an ID alone may occur in two scopes. ID "lint" gives
  // "\nlint" globally and "/src/app\nlint" in a workspace. Code that matches a row back to its
  // persona must build the key in the same way.
  e.key = persona.Workspace + "\n" + persona.ID;
  e.section = personaScopeLabel(persona.Workspace);
  e.name = sessions::sessionText(persona.Name);
  e.desc = sessions::sessionText(persona.Description);
  e.tag = FaintStyle().Render(fmt::format("r{}", persona.Revision));
  e.search = {persona.ID, persona.Workspace};
  // The closure holds its own copy of the persona, because the entry can outlive the reference
  // passed in and the item list it came from.
  e.detail = [persona](int width) { return personaDetail(persona, width); };
  return e;
}

// Returns display text only; the draft itself keeps its full, unaltered text. The steps must run
// in this order: cut to the limit, repair the encoding, then treat each line for display.
std::string personaPreview(const personaDraft& draft) {
  std::string text = draft.Text;
  if (text.size() > kPersonaPreviewLimit) {
    // The limit counts bytes, so the cut can fall inside a multi-byte character. That is why
    // validText runs after it and not before.
    text.resize(kPersonaPreviewLimit);
    text += "\n… Preview shortened; use the editor for the full document.";
  }
  text = validText(text);
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    // Lines go through sessionText one at a time and the newlines are added back here, so the
    // document's line structure does not depend on how sessionText treats a newline.
    out += sessions::sessionText(
        std::string_view(text).substr(start, nl == std::string::npos ? text.npos : nl - start));
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

// Picks one of three bodies: an open draft first, then the guide while nothing has loaded, else
// the list. The draft comes first so that unsaved text stays on screen whatever the state of the
// list.
chrome::Page PersonasPageModel::PageWithFooter(const chrome::FooterRenderer& footer) const {
  std::string path = "/personas";
  std::string meta = personaScopeLabel(scope());
  if (Draft) {
    path += " · " + sessions::sessionText(Draft->Definition.ID);
    // Names the scope the draft belongs to, taken from its own definition instead of from the
    // scope being listed.
    meta = personaScopeLabel(Draft->Definition.Workspace);
  }
  const std::string title =
      "✦ " + chrome::GradientText("veltra", true) + " " + chrome::TextStyle().Render(path);
  chrome::Page page = listView.frame(title, FaintStyle().Render(meta), Keys(Width, footer));
  if (Draft) {
    // The frame was built for the list, so its filter and detail pane are taken out before the
    // list body is replaced.
    page.Filter.clear();
    page.Detail = {};
    // The drawing closure captures a copy, so it stays valid if the page's draft is reset or
    // changed before the closure runs.
    const personaDraft draft = *Draft;
    page.List = [draft](int width, int height) {
      // Two columns are held back: one for the blank put before each line below, one left free at
      // the right edge. A width of 80 wraps at 78, and a width of 2 or less wraps at 1.
      const int inner = std::max(width - 2, 1);
      std::vector<std::string> lines;
      wrapInto(lines, "Unsaved catalog draft", inner, &chrome::BoldStyle());
      wrapInto(lines, "Source files and pinned sessions stay unchanged.", inner, &FaintStyle());
      lines.emplace_back();
      if (!draft.Path.empty()) {
        wrapInto(lines, "Recovery file: " + sessions::sessionText(draft.Path), inner,
                 &FaintStyle());
        lines.emplace_back();
      }
      wrapInto(lines, personaPreview(draft), inner);
      // Rows beyond the height are dropped, so a long draft shows its beginning only. The inner
      // max keeps a negative height from turning into a huge size_t: a height of -1 resizes to 0
      // rows.
      if (static_cast<int>(lines.size()) > height)
        lines.resize(static_cast<size_t>(std::max(height, 0)));
      for (std::string& line : lines) line = " " + line;
      return chrome::scrollWindow(lines, -1, width, height);
    };
    return page;
  }
  // Tests Loaded and not Loading, so a refresh that starts while Loaded is set leaves the rows
  // visible. Loading only chooses between the waiting text and the retry text.
  if (!Loaded) {
    page.Filter.clear();
    page.Detail = {};
    const std::string text =
        Loading ? "Loading personas…" : "Personas did not load. Ctrl+R retries.";
    page.List = [text](int width, int height) {
      std::vector<std::string> rows = chrome::guideText(width, text, FaintStyle());
      if (static_cast<int>(rows.size()) > height)
        rows.resize(static_cast<size_t>(std::max(height, 0)));
      return rows;
    };
  }
  return page;
}

chrome::Page PersonasPageModel::Page() const { return PageWithFooter(chrome::FooterLine); }

// An open confirmation takes the whole footer. Otherwise one status wins, in the order of the
// branches: work in progress hides an error, an error hides a notice, and a notice hides the
// loading text.
std::string PersonasPageModel::Keys(int width, const chrome::FooterRenderer& footer) const {
  width = std::max(width, 1);
  if (confirm.Asking()) return confirm.RenderFooter(footer, width, "");
  std::string status;
  if (Saving) {
    status = chrome::BusyStyle().Render("Saving revision…");
  } else if (Opening) {
    status = chrome::BusyStyle().Render("Opening editor…");
  } else if (!Error.empty()) {
    status = chrome::FailureStyle().Render(chrome::Safe(Error));
  } else if (!Notice.empty()) {
    status = chrome::SuccessStyle().Render(Notice);
  } else if (Loading) {
    status = FaintStyle().Render("Loading personas…");
  }
  std::vector<chrome::Hint> hints;
  // No key hints are offered while a save or the editor launch is under way; the status stands
  // alone then.
  if (!Saving && !Opening) {
    if (Draft) {
      // Saving is offered only if the last read of the editor file succeeded, because otherwise
      // Text need not match what the user wrote. Editing again and discarding stay on offer either
      // way.
      if (Draft->Readable) hints.push_back({.Key = "enter", .Does = "save revision"});
      hints.push_back({.Key = "ctrl+e", .Does = "edit again"});
      hints.push_back({.Key = "esc", .Does = "discard"});
    } else {
      if (selected() != nullptr && !Loading) {
        hints.push_back({.Key = "enter", .Does = "edit"});
        hints.push_back({.Key = "ctrl+e", .Does = "edit"});
      }
      // Without a workspace both settings of Global yield the same empty scope, so a toggle would
      // change nothing.
      if (!Workspace.empty()) hints.push_back({.Key = "ctrl+g", .Does = "global/workspace"});
      hints.push_back({.Key = "ctrl+r", .Does = "refresh"});
      hints.push_back({.Key = "esc", .Does = "back"});
    }
  }
  return footer(width, hints, status, !status.empty());
}

}  // namespace veltra::tuiintegrations
