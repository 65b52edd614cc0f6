// The personas page as drawn: rows and their detail pane, the guide before
// the first load, the draft preview and the footer's hints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/page_driver.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/guides.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/integrations/detail/personas.hpp"

namespace veltra::tuiintegrations {
namespace {

// Ending each row with a newline keeps a search phrase from matching text that runs from one row
// into the next.
std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& r : rows) out += r + "\n";
  return out;
}

// Model and Effort stay unset on purpose: RowsAndDetail first checks that their lines are absent,
// then sets both on a second copy.
protocol::PersonaMetadata reviewer() {
  return protocol::PersonaMetadata{.Description = "reviews code",
                                   .ID = "reviewer",
                                   .Name = "Reviewer",
                                   .Revision = 3,
                                   .Workspace = "/work/project"};
}

// Puts the page in the state that follows a successful load without a daemon: the connection is
// null, and the two flags are set by hand. The flags matter because a page fresh from
// NewPersonasPageModel still draws its loading text, as GuideBeforeTheFirstLoad shows.
PersonasPageModel loaded(std::string workspace, std::vector<protocol::PersonaMetadata> items) {
  PersonasPageModel page = NewPersonasPageModel(nullptr, std::move(workspace));
  page.Loading = false;
  page.Loaded = true;
  page.setItems(std::move(items));
  return page;
}

TEST(PersonasView, RowsAndDetail) {
  PersonasPageModel page = loaded("/work/project", {reviewer()});
  auto d = testsupport::PageDriver::Of(page, 110, 24);
  const std::string screen = joined(d.Rows());
  EXPECT_NE(screen.find("/personas"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Reviewer"), std::string::npos) << screen;
  EXPECT_NE(screen.find("r3"), std::string::npos) << screen;
  EXPECT_NE(screen.find("ID: reviewer"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Revision: 3"), std::string::npos) << screen;
  // An unset model or effort drops its whole line instead of leaving a label with nothing after
  // it.
  EXPECT_EQ(screen.find("Model: "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Reasoning: "), std::string::npos) << screen;
  EXPECT_NE(screen.find("ctrl+g"), std::string::npos) << screen;

  auto withModel = reviewer();
  withModel.Model = "openai/gpt-5";
  withModel.Effort = "high";
  // Styles are stripped before the search, so a label and its value match as one string even when
  // an escape sequence stands between them.
  const std::string detail = terminalui::Strip(joined(personaDetail(withModel, 60)));
  EXPECT_NE(detail.find("Model: openai/gpt-5"), std::string::npos) << detail;
  EXPECT_NE(detail.find("Reasoning: high"), std::string::npos) << detail;
}

TEST(PersonasView, ScopeLabels) {
  EXPECT_EQ(personaScopeLabel(""), "global");
  // The whole sequence goes, not just its escape byte: "/srv/a", ESC, "[31m" and "b" come out as
  // "/srv/ab".
  EXPECT_EQ(personaScopeLabel("/srv/a\x1b[31mb"), "/srv/ab");
  // The "~" form depends on the environment, so it is checked only where HOME is an absolute path.
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') {
    EXPECT_EQ(personaScopeLabel(std::string(h) + "/code"), "~/code");
  }
  PersonasPageModel global = loaded("", {});
  const std::string keys = terminalui::Strip(global.Keys(100, chrome::FooterLine));
  // The global page offers no ctrl+g hint, while the workspace page in RowsAndDetail does.
  EXPECT_EQ(keys.find("ctrl+g"), std::string::npos) << keys;
  auto d = testsupport::PageDriver::Of(global, 100, 20, chrome::pageTheme());
  const std::string screen = joined(d.Rows());
  EXPECT_NE(screen.find("global"), std::string::npos) << screen;
  EXPECT_NE(screen.find("No personas in this scope."), std::string::npos) << screen;
}

TEST(PersonasView, GuideBeforeTheFirstLoad) {
  PersonasPageModel page = NewPersonasPageModel(nullptr, "/w");
  auto d = testsupport::PageDriver::Of(page, 100, 20);
  EXPECT_NE(joined(d.Rows()).find("Loading personas…"), std::string::npos);
  // The driver was built before these changes, yet its next Rows() shows them: it draws the live
  // page, not a copy.
  page.Loading = false;
  page.Error = "daemon connection unavailable";
  const std::string screen = joined(d.Rows());
  EXPECT_NE(screen.find("Personas did not load. Ctrl+R retries."), std::string::npos) << screen;
  EXPECT_NE(screen.find("daemon connection unavailable"), std::string::npos) << screen;
}

TEST(PersonasView, DraftPreview) {
  PersonasPageModel page = loaded("/w", {reviewer()});
  personaDraft draft;
  draft.Definition.ID = "reviewer";
  draft.Definition.Workspace = "/w";
  draft.Path = "/tmp/veltra-persona-abc/persona.md";
  draft.Text = "---\nname: x\n---\nred \x1b[31mtext\x1b[0m bad \xff byte\n";
  // Text and Original are equal, so the "Unsaved catalog draft" line below does not depend on an
  // edit having been made.
  draft.Original = draft.Text;
  page.Draft = draft;

  const std::string preview = personaPreview(*page.Draft);
  EXPECT_EQ(preview.find('\x1b'), std::string::npos);
  // Both color sequences vanish, and the byte 0xFF, which can't occur in UTF-8, becomes U+FFFD.
  EXPECT_NE(preview.find("red text bad \uFFFD byte"), std::string::npos) << preview;
  EXPECT_EQ(page.Draft->Text, draft.Text);  // only the preview is cleaned

  auto d = testsupport::PageDriver::Of(page, 100, 24);
  const std::string screen = joined(d.Rows());
  EXPECT_NE(screen.find("/personas · reviewer"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Unsaved catalog draft"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Recovery file: /tmp/veltra-persona-abc/persona.md"), std::string::npos);
  EXPECT_EQ(screen.find("save revision"), std::string::npos) << screen;  // not Readable
  page.Draft->Readable = true;
  EXPECT_NE(joined(d.Rows()).find("save revision"), std::string::npos);

  // A hundred characters over the limit: the preview keeps exactly the first kPersonaPreviewLimit
  // of them, and the notice is added on top of the limit, on its own line.
  page.Draft->Text = std::string(kPersonaPreviewLimit + 100, 'a');
  const std::string cut = personaPreview(*page.Draft);
  EXPECT_EQ(cut, std::string(kPersonaPreviewLimit, 'a') +
                     "\n… Preview shortened; use the editor for the full document.");
}

}  // namespace
}  // namespace veltra::tuiintegrations
