// The extension picker without a daemon: which shelf an extension lands on
// and how its row and a folded heading read, the columns at their widths,
// the questions a change asks, the keys that act while loading, and the
// footer of an empty list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/page_driver.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/pickers/extension.hpp"

namespace veltra::pickers {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Exercises the picker page with hand-built replies in place of a daemon. This helper makes one
// summary, on both globally and in the session unless told otherwise, and loaded feeds a list of
// them to a page that has no connection. The tests then place the highlight with refilter, press
// keys or call askToggle, and read the result from the drawn rows, the open question, the status
// or the footer. Most of what they check lives in the model itself, so each test builds its own.
daemon::ExtensionSummary ext(std::string name, std::string shelf, bool global = true,
                             bool session = true) {
  daemon::ExtensionSummary e;
  e.Name = name;
  e.Title = name;
  e.Shelf = std::move(shelf);
  e.GlobalEnabled = global;
  e.Enabled = session;
  e.Summary = "does " + name;
  return e;
}

// Stands in for the daemon's answer to a list read. The message carries the page's current
// generation, so that it counts as the reply to the page's latest request and not as one left over
// from an earlier request.
ExtensionPickerModel loaded(std::vector<daemon::ExtensionSummary> list) {
  ExtensionPickerModel m = NewExtensionPickerModel(nullptr, "s1");
  m.SetSize(100, 30);
  extensionsLoadedMsg msg;
  msg.Extensions = std::move(list);
  msg.Gen = m.status.Generation;
  (void)m.Update(msg);
  return m;
}

// Each shown entry holds an index into rows, so this gives the keys in display order and leaves
// out rows hidden by a closed shelf.
std::vector<std::string> shownKeys(const ExtensionPickerModel& m) {
  std::vector<std::string> out;
  for (const auto& s : m.listView.shown) out.push_back(m.listView.rows[s.row].key);
  return out;
}

// Looks through all rows and not just the shown ones, so a row inside a closed shelf is found too.
// The reference points into the model's list: fetch it again after an update that may rebuild the
// rows.
const terminalclient::ListEntry& row(const ExtensionPickerModel& m, std::string_view key) {
  for (const auto& r : m.listView.rows) {
    if (r.key == key) return r;
  }
  ADD_FAILURE() << "no row " << key;
  // Static because the function returns a reference, which must outlive the call even when the key
  // is missing. The failure is recorded but the test carries on.
  static terminalclient::ListEntry none;
  return none;
}

std::string drawn(const terminalclient::ListEntry& r, int width) {
  return terminalui::Strip(r.draw(width, {}));
}

cellvane::KeyPressEvent key(std::string_view name) {
  cellvane::KeyPressEvent k;
  if (name == "enter") k.Code = cellvane::KeyEnter;
  if (name == "esc") k.Code = cellvane::KeyEscape;
  if (name == "down") k.Code = cellvane::KeyDown;
  // The key code is the last character of the name, so "ctrl+x" gives x with the control modifier;
  // only single-character keys work in this form.
  if (name.starts_with("ctrl+")) {
    k.Mod = cellvane::ModCtrl;
    k.Code = static_cast<int32_t>(name.back());
  }
  if (name == "shift+enter") {
    k.Code = cellvane::KeyEnter;
    k.Mod = cellvane::ModShift;
  }
  return k;
}

TEST(ShelvesTest, MembershipOrderAndFolding) {
  ExtensionPickerModel m = loaded({
      ext("notes", "memory"),
      ext("lcm", "memory", false, false),
      ext("web", ""),
      ext("b1", "builtins"),
      ext("b2", "builtins"),
      ext("b3", "builtins"),
      ext("odd", "nowhere"),
  });
  // No shelf is "reach"; "notes" comes last on memory; an unknown shelf is
  // shown nowhere; a closed shelf shows its heading alone; channels and
  // providers have nothing and no heading.
  EXPECT_THAT(shownKeys(m), ElementsAre("lcm", "notes", "web", "shelf:builtins"));
  // Three open rows (lcm, notes, web), the builtins heading and its three members make seven;
  // "odd" gets no row at all.
  EXPECT_EQ(m.listView.rows.size(), 7u) << "the closed shelf's rows are there, hidden";

  const std::string heading = drawn(row(m, "shelf:builtins"), 60);
  EXPECT_THAT(heading, HasSubstr("▸ builtins 3"));
  EXPECT_THAT(heading, HasSubstr("all on"));
  EXPECT_THAT(heading, HasSubstr("·"));
  EXPECT_EQ(terminalui::Width(heading), 60);

  // Markers: dots for a memory strategy, on/off for notes (shown "+ notes").
  EXPECT_THAT(drawn(row(m, "lcm"), 60), HasSubstr("○"));
  EXPECT_THAT(drawn(row(m, "notes"), 60), HasSubstr("+ notes"));
  EXPECT_THAT(drawn(row(m, "notes"), 60), testing::Not(HasSubstr("●")));
  // The builtins heading is a list row of its own, which enter can act on, so that shelf has no
  // group title as memory does.
  EXPECT_EQ(shelfGroupTitle("builtins", 60), "");
  EXPECT_THAT(terminalui::Strip(shelfGroupTitle("memory", 60)), HasSubstr("one at a time"));

  // Enter on the heading opens the shelf.
  m.listView.refilter("shelf:builtins");
  (void)m.Update(key("enter"));
  EXPECT_TRUE(m.builtinsOpen);
  EXPECT_THAT(shownKeys(m), ElementsAre("lcm", "notes", "web", "shelf:builtins", "b1", "b2", "b3"));
  EXPECT_THAT(drawn(row(m, "shelf:builtins"), 60), HasSubstr("this session"));
}

TEST(ShelvesTest, TypingSwitchesAClosedHeadingToColumnHeaders) {
  ExtensionPickerModel m = loaded({ext("b1", "builtins"), ext("b2", "builtins", false)});
  // Both extensions are on in this session, but b2 is off globally; the count of 1 shows that the
  // session state alone does not decide it.
  EXPECT_THAT(drawn(row(m, "shelf:builtins"), 60), HasSubstr("1 on"));
  auto d = testsupport::PageDriver::Of(m, 100, 30);
  d.Type("b2");
  EXPECT_THAT(drawn(row(m, "shelf:builtins"), 60), HasSubstr("global"));
  EXPECT_THAT(shownKeys(m), testing::Contains("b2")) << "search reaches into a folded shelf";
}

TEST(ShelvesTest, TheNameColumnLeavesTheSummaryOutBelow52) {
  const daemon::ExtensionSummary e = ext("web", "reach");
  ExtensionPickerModel m = loaded({e});
  // 51 and 52 sit on either side of the limit, and the line must fill its width exactly in both
  // layouts.
  for (int width : {40, 51, 52, 80}) {
    SCOPED_TRACE(width);
    const std::string line = drawn(row(m, "web"), width);
    EXPECT_EQ(terminalui::Width(line), width);
    EXPECT_EQ(line.find("does web") != std::string::npos, width >= 52);
  }
}

TEST(AskToggleTest, Questions) {
  daemon::ExtensionSummary lcm = ext("coding-lcm", "memory");
  daemon::ExtensionSummary snap = ext("snap", "memory", false, false);
  // Differs from the name in its capital letter, so the prompts show that the title is used.
  snap.Title = "Snap";
  // Web is off globally but on here through the session's own choice, so one row yields three
  // different questions: enable for global, disable for session, and follow global for inherit.
  daemon::ExtensionSummary web = ext("web", "reach", false, true);
  web.Overridden = true;
  daemon::ExtensionSummary broken = ext("broken", "reach");
  broken.Quarantined = "bad manifest";
  ExtensionPickerModel m = loaded({lcm, snap, web, broken});

  struct Case {
    std::string highlight, scope, prompt, verb;
  };
  const Case cases[] = {
      {"snap", "global",
       "Switch memory to Snap globally? coding-lcm's summaries stay readable through the lcm "
       "tools.",
       "switch"},
      {"snap", "session",
       "Switch memory to Snap for this session? coding-lcm's summaries stay readable through the "
       "lcm tools. This will reload this session.",
       "switch"},
      {"web", "global",
       "Sessions following global defaults will use this change. Enable web globally?", "enable"},
      {"web", "session", "This will reload this session. Disable web for this session only?",
       "disable"},
      {"web", "inherit",
       "This session will follow the global default for web. Remove its own choice?",
       "follow global"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.highlight + " " + c.scope);
    // Closes the question left by the previous case, so that each prompt comes from its own
    // askToggle call.
    m.confirm.Dismiss();
    m.listView.refilter(c.highlight);
    m.askToggle(c.scope);
    EXPECT_EQ(m.confirm.Prompt, c.prompt);
    EXPECT_EQ(m.confirm.verb, c.verb);
    EXPECT_EQ(m.confirm.What, c.scope);
  }
  // A memory strategy that is on is never turned off.
  m.confirm.Dismiss();
  m.listView.refilter("coding-lcm");
  m.askToggle("global");
  EXPECT_FALSE(m.Confirming());
  // Quarantined: its text, no question.
  m.listView.refilter("broken");
  m.askToggle("global");
  EXPECT_FALSE(m.Confirming());
  EXPECT_EQ(m.status.Error, "bad manifest");
}

TEST(KeysTest, CtrlXOnlyWithASessionChoiceAndOnlyExitKeysWhileBusy) {
  daemon::ExtensionSummary own = ext("own", "reach");
  own.Overridden = true;
  ExtensionPickerModel m = loaded({ext("plain", "reach"), own});
  // The hints as handed to the renderer, key and verb.
  auto render = [](int, const std::vector<chrome::Hint>& h, std::string_view, bool) {
    std::string out;
    for (const chrome::Hint& hint : h) out += hint.Key + " " + hint.Does + ";";
    return out;
  };
  m.listView.refilter("plain");
  (void)m.Update(key("ctrl+x"));
  EXPECT_FALSE(m.Confirming());
  EXPECT_THAT(m.Keys(200, render), testing::Not(HasSubstr("ctrl+x")));
  m.listView.refilter("own");
  EXPECT_THAT(m.Keys(200, render), HasSubstr("ctrl+x follow global;"));
  (void)m.Update(key("ctrl+x"));
  EXPECT_EQ(m.confirm.What, "inherit");
  (void)m.Update(key("esc"));
  EXPECT_FALSE(m.Confirming());

  m.status.Loading = true;
  // The highlight is still on "own", where ctrl+x opened a question a moment ago, so only the
  // loading state can be holding it back.
  for (std::string_view k : {"enter", "ctrl+x", "ctrl+r"}) {
    EXPECT_FALSE(m.Update(key(k))) << k;
    EXPECT_FALSE(m.Confirming()) << k;
  }
  // With no question open, esc leaves the page; earlier in this test it only closed the question.
  for (std::string_view k : {"esc", "ctrl+c", "ctrl+d"}) {
    terminalui::Cmd leave = m.Update(key(k));
    ASSERT_TRUE(leave) << k;
    EXPECT_TRUE(leave().Is<ExtensionPickerDoneMsg>()) << k;
  }
}

TEST(KeysTest, CtrlWOpensAChatPageOnlyForAnExtensionOnInThisSession) {
  struct Ping {};
  // The extension is on globally in both rounds and only the session state changes, so that state
  // alone decides whether ctrl+w returns a command.
  for (bool on : {true, false}) {
    ExtensionPickerModel m = loaded({ext("discord", "channels", true, on)});
    m.chatPages = {{"discord", terminalui::Msg(Ping{})}};
    m.listView.refilter("discord");
    terminalui::Cmd open = m.Update(key("ctrl+w"));
    EXPECT_EQ(static_cast<bool>(open), on);
    if (open) {
      EXPECT_TRUE(open().Is<Ping>());
    }
  }
}

TEST(FooterTest, EmptyListsAndMissingConnections) {
  auto render = [](int width, const std::vector<chrome::Hint>& h, std::string_view status,
                   bool stacked) { return chrome::FooterLine(width, h, status, stacked); };
  ExtensionPickerModel m = loaded({});
  EXPECT_EQ(m.listView.Empty, "no extensions for this session");
  EXPECT_THAT(terminalui::Strip(m.Keys(200, render)),
              HasSubstr("0 extensions · 0 enabled in this session"));

  ExtensionPickerModel none = NewExtensionPickerModel(nullptr, "s1");
  EXPECT_EQ(none.listView.Empty, "loading extensions…");
  // The first call returns the command and the second runs it. With a null connection the command
  // still yields a reply, which carries the error, so the page moves from loading to failed
  // instead of waiting.
  terminalui::Msg reply = none.Init()();
  (void)none.Update(reply);
  EXPECT_EQ(none.status.Error, "daemon connection unavailable");
  EXPECT_EQ(none.listView.Empty, "could not load extensions");
  const std::string keys = terminalui::Strip(none.Keys(200, render));
  EXPECT_THAT(keys, HasSubstr("ctrl+r retry"));
  EXPECT_THAT(keys, HasSubstr("daemon connection unavailable"));
}

}  // namespace
}  // namespace veltra::pickers
