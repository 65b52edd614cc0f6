// The declared page viewer without a daemon: what it draws for a page
// document (entries, sections, the detail pane and its body, the empty and
// failed texts, the hints) and the keys that need no reply (the actions
// menu, choices, the filter, leaving while an action runs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cellvane/styled_string.hpp"
#include "support/page_driver.hpp"
#include "support/widget_script.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/settings/page_view.hpp"

namespace veltra::settings {
namespace {

using testsupport::Press;
using testsupport::Typed;

// Only id and text are required. A caller that wants a tone must still pass an empty detail before
// it, as row("a", "a", "A", "", "muted") does.
daemon::PageRow row(std::string id, std::string text, std::string badge = "",
                    std::string detail = "", std::string tone = "") {
  daemon::PageRow r;
  r.ID = std::move(id);
  r.Text = std::move(text);
  r.Badge = std::move(badge);
  r.Detail = std::move(detail);
  r.Tone = std::move(tone);
  return r;
}

// An empty key makes an action that only the menu can reach; rowScoped marks one that needs a
// selected row.
daemon::PageAction action(std::string id, std::string key, std::string label, bool rowScoped) {
  daemon::PageAction a;
  a.ID = std::move(id);
  a.Key = std::move(key);
  a.Label = std::move(label);
  a.Row = rowScoped;
  return a;
}

// A viewer without a connection that has loaded doc.
PageViewModel loaded(daemon::PageDocument doc) {
  // There is no connection to load from, so the reply is handed straight to Update. It must carry
  // the viewer's current Generation, as a reply of another generation is ignored and Doc would
  // stay empty.
  PageViewModel v = NewPageViewModel(nullptr, "s1", "/things");
  v.SetSize(100, 30);
  (void)v.Update(pageLoadedMsg{std::move(doc), {}, v.Generation});
  return v;
}

// Keeps the keys in drawn order, so a comparison checks which hints stand and where, but not their
// wording.
std::vector<std::string> hintKeys(const std::vector<chrome::Hint>& hints) {
  std::vector<std::string> keys;
  for (const chrome::Hint& h : hints) keys.push_back(h.Key);
  return keys;
}

TEST(PageDetailBody, BlankRunsFoldAndFencesHide) {
  // The expected text goes through the same style as the viewer's, so the cases hold whatever
  // escapes that style writes.
  const std::string faintX = chrome::FaintStyle().Render("x");
  struct Case {
    const char* name;
    std::string detail;
    int width;
    std::vector<std::string> want;
  };
  // A body with something to show opens with one empty row that sets it off from what stands
  // above; a body of only blanks and fences gives no rows at all. A tab becomes four spaces, and a
  // run of blank lines becomes one.
  const Case cases[] = {
      {"two blank lines between", "a\n\n\nb", 40, {"", "a", "", "b"}},
      {"a fenced line is faint", "```\nx\n```", 40, {"", faintX}},
      {"a blank inside a fence stays", "```sh\nx\n\nx\n```", 40, {"", faintX, "", faintX}},
      {"only blanks and fences", "  \n```go\n```\n\t", 40, {}},
      {"tabs and carriage returns", "a\tb\r\r\nc", 40, {"", "a    b", "c"}},
      {"two backticks are text", "``", 40, {"", "``"}},
      {"words wrap at the width", "aaa bbb", 4, {"", "aaa", "bbb"}},
      {"leading blanks are kept", "  indented", 40, {"", "  indented"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pageDetailBody(c.detail, c.width), c.want);
  }
}

TEST(PageEntries, TagsSectionsTonesAndOutsideText) {
  // Rows "1" and "2" share badge B with the A row between them, so grouping has to move "2" up
  // past "a".
  daemon::PageDocument doc;
  doc.Rows = {row("1", "first", "B", "", "active"), row("a", "a", "A", "", "muted"),
              row("2", "\x1b]0;owned\x07second\x1b[31m", "B", "", "warning")};
  PageViewModel v = loaded(doc);

  // Rows of one badge stand together in the order of each badge's first row.
  std::vector<std::string> order;
  // shown holds indexes into rows, not the rows themselves, so each key is looked up through s.row
  // to get the order on screen.
  for (const auto& s : v.listView.shown) {
    order.push_back(v.listView.rows[static_cast<size_t>(s.row)].key);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "a"}));

  const terminalclient::ListEntry same = pageEntry(doc.Rows[1]);
  EXPECT_EQ(same.tag, "") << "a row named by its identifier has no tag";
  EXPECT_TRUE(same.faint);
  EXPECT_EQ(pageEntry(doc.Rows[0]).tag, chrome::FaintStyle().Render("#1"));
  EXPECT_EQ(pageEntry(doc.Rows[0]).lead, chrome::SuccessStyle().Render("●"));
  EXPECT_EQ(pageEntry(doc.Rows[2]).lead, chrome::WarningStyle().Render("●"));
  EXPECT_EQ(pageEntry(doc.Rows[1]).lead, chrome::FaintStyle().Render("·"));
  // The title sequence goes with its payload "owned", and the colour sequence goes too, which
  // leaves only the word itself.
  EXPECT_EQ(pageEntry(doc.Rows[2]).name, "second");

  testsupport::PageDriver d = testsupport::PageDriver::Of(v, 100, 30);
  // Without this flag the loop would also pass on a screen that drew no rows.
  bool shown = false;
  for (const std::string& r : d.Rows()) {
    EXPECT_EQ(r.find("owned"), std::string::npos);
    shown = shown || r.find("second") != std::string::npos;
  }
  EXPECT_TRUE(shown);
}

TEST(PageEntries, ADetailPaneOnlyWhenSomeRowHasADetail) {
  daemon::PageDocument doc;
  doc.Rows = {row("1", "one"), row("2", "two")};
  // A new viewer is loaded for each check, so the pane follows from the rows of that document
  // alone.
  EXPECT_FALSE(loaded(doc).Page().Detail);
  doc.Rows.push_back(row("3", "three", "", "more"));
  EXPECT_TRUE(loaded(doc).Page().Detail);

  // The subtitle joins the badge and the "#" identifier, leaving out what
  // is empty.
  const std::vector<std::string> a = pageDetail(40, row("7", "seven", "open", "body"));
  const std::vector<std::string> b = pageDetail(40, row("same", "same", "", "body"));
  // Escapes are stripped first, since a style change inside the subtitle would otherwise split the
  // text being looked for.
  auto holds = [](const std::vector<std::string>& lines, std::string_view text) {
    for (const std::string& l : lines) {
      if (cellvane::StripEscapes(l).find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(holds(a, "open · #7"));
  EXPECT_FALSE(holds(b, "#"));
}

TEST(PageHints, FollowTheRowsAndTheKeyedActions) {
  daemon::PageDocument doc;
  doc.Rows = {row("1", "one")};
  EXPECT_EQ(hintKeys(loaded(doc).hints()), (std::vector<std::string>{"ctrl+r", "esc"}))
      << "one row and no actions: neither up down nor ctrl+a";

  doc.Rows.push_back(row("2", "two"));
  // The four cover the kinds of action: two plain ones with a key, one that wants a row, and one
  // without a key, which gets no hint of its own.
  doc.Actions = {action("x", "x", "first", false), action("y", "y", "second", true),
                 action("m", "", "menu only", false), action("z", "z", "third", false)};
  PageViewModel v = loaded(doc);
  // In this list and in the shorter one below, ctrl+a comes after the second action key and before
  // ctrl+r.
  EXPECT_EQ(hintKeys(v.hints()),
            (std::vector<std::string>{"up down", "x", "y", "ctrl+a", "z", "ctrl+r", "esc"}));

  // With no row selected a row-scoped action offers nothing, and its key
  // goes to the filter.
  for (const auto& k : Typed("qq")) (void)v.Update(k);
  // Neither "one" nor "two" matches "qq", so the filter leaves no row to select.
  ASSERT_EQ(v.currentRow(), nullptr);
  EXPECT_EQ(hintKeys(v.hints()), (std::vector<std::string>{"x", "z", "ctrl+a", "ctrl+r", "esc"}));
  (void)v.Update(Typed("y")[0]);
  // The "y" joins the filter text and the mode stays browsing, so the key did not start its
  // action.
  EXPECT_EQ(v.listView.input.Value(), "qqy");
  EXPECT_EQ(v.Mode, pageModeKind::browsing);
}

TEST(PageLoad, AFailureBeforeAnyPageOffersARetry) {
  PageViewModel v = NewPageViewModel(nullptr, "s1", "/web-search");
  v.SetSize(80, 24);
  // The name in these texts is the page's path without its leading slash.
  EXPECT_EQ(v.emptyText(), "loading web-search…");
  EXPECT_EQ(v.listView.input.Placeholder, "find web-search");
  // Init only returns the command. Calling it by hand gives the reply at once, with the missing
  // connection reported as an error in the message.
  terminalui::Cmd load = v.Init();
  ASSERT_TRUE(load);
  terminalui::Msg reply = load();
  const auto* m = reply.As<pageLoadedMsg>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Err.Message(), "daemon connection unavailable");
  EXPECT_FALSE(v.Update(reply)) << "no refresh without a page";
  EXPECT_EQ(v.emptyText(), "web-search did not load");
  EXPECT_EQ(hintKeys(v.hints()), (std::vector<std::string>{"ctrl+r", "esc"}));
  EXPECT_EQ(v.status(), chrome::FailureStyle().Render("daemon connection unavailable"));

  // A reply of an older generation changes nothing.
  daemon::PageDocument doc;
  (void)v.Update(pageLoadedMsg{doc, {}, v.Generation - 1});
  // The stale reply carries no error, so a viewer that took it would now hold a document.
  EXPECT_FALSE(v.Doc);
}

TEST(PageKeys, TheActionsMenuStopsAtItsEndsAndWantsARow) {
  daemon::PageDocument doc;
  doc.Actions = {action("a", "", "plain", false), action("r", "", "on a row", true)};
  PageViewModel v = loaded(doc);  // no rows: nothing is selected
  (void)v.Update(Press("ctrl+a"));
  ASSERT_EQ(v.Mode, pageModeKind::actionsMenu);
  // Brackets mark the action at ActionIndex, here 0. The row-scoped action is listed even though
  // no row is selected.
  EXPECT_EQ(v.prompt(), " Actions: [plain] · on a row");
  (void)v.Update(Press("down"));
  (void)v.Update(Press("down"));
  // Two presses move the index 0, 1, 1: unlike the choices, the menu does not wrap.
  EXPECT_EQ(v.ActionIndex, 1);
  (void)v.Update(Press("enter"));
  // The refusal leaves the menu open, so the user can still pick another action.
  EXPECT_EQ(v.Error, "Select a row for this action.");
  EXPECT_EQ(v.Mode, pageModeKind::actionsMenu);
  (void)v.Update(Press("up"));
  (void)v.Update(Press("up"));
  EXPECT_EQ(v.ActionIndex, 0);
  (void)v.Update(Press("esc"));
  EXPECT_EQ(v.Mode, pageModeKind::browsing);
}

TEST(PageKeys, ChoicesWrapAndEscWhileRunningLeaves) {
  daemon::PageDocument doc;
  doc.Rows = {row("1", "one")};
  daemon::PageAction pick = action("p", "p", "pick", false);
  protocol::FormField field;
  field.Name = "size";
  field.Label = "Size";
  field.Type = "choice";
  for (const char* label : {"s", "m", "l"}) {
    protocol::FormFieldChoicesItem c;
    c.Label = label;
    // The value is raw JSON text, so the quotes belong to it: the choice s is stored as "s" with
    // its quotes.
    c.Value.text = std::string("\"") + label + "\"";
    field.Choices.push_back(c);
  }
  pick.Fields = {field};
  doc.Actions = {pick};
  PageViewModel v = loaded(doc);
  (void)v.Update(Press("p"));
  // An action with a choice field asks for the value first; its key alone does not run it.
  ASSERT_EQ(v.Mode, pageModeKind::choice);
  (void)v.Update(Press("left"));
  EXPECT_EQ(v.ChoiceIndex, 2) << "left from the first goes round to the last";
  (void)v.Update(Press("down"));
  EXPECT_EQ(v.ChoiceIndex, 0) << "down from the last goes round to the first";
  EXPECT_EQ(hintKeys(v.hints()), (std::vector<std::string>{"left right", "enter", "esc"}));

  // The chosen value runs the action; esc while it runs leaves the viewer
  // and its reply is dropped.
  terminalui::Cmd run = v.Update(Press("enter"));
  // The command is kept uncalled until after esc. That holds the viewer in its busy state and lets
  // the reply arrive late.
  ASSERT_TRUE(run);
  EXPECT_TRUE(v.Busy);
  EXPECT_EQ(hintKeys(v.hints()), (std::vector<std::string>{"esc"}));
  EXPECT_EQ(v.Update(Press("p")), nullptr) << "keys wait while busy";
  terminalui::Cmd leave = v.Update(Press("esc"));
  ASSERT_TRUE(leave);
  EXPECT_TRUE(leave().Is<PageCancelMsg>());
  (void)v.Update(run());
  EXPECT_EQ(v.Error, "");
}

}  // namespace
}  // namespace veltra::settings
