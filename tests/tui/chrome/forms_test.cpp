#include "tui/chrome/forms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/styled_cells.hpp"
#include "support/widget_script.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chrome {
namespace {

using terminalui::EchoMode;
using terminalui::Strip;
using terminalui::Width;
using terminalui::testing::Drawn;
using terminalui::testing::SamePen;
using testsupport::Press;

const std::vector<std::string> kOrder{"host", "user", "token"};

// The index of the one focused input in order, or -1 when none or several
// are focused.
int focusedField(const Form& f, const std::vector<std::string>& order) {
  int found = -1;
  for (size_t i = 0; i < order.size(); ++i) {
    if (!f.Inputs.at(order[i]).Focused()) continue;
    if (found >= 0) return -1;
    found = static_cast<int>(i);
  }
  return found;
}

TEST(Form, NewFormMakesOneBlurredFieldPerNameMaskingTheSecrets) {
  const Form f = newForm(kOrder, {"token", "absent"});
  ASSERT_EQ(f.Inputs.size(), 3u);
  EXPECT_EQ(f.Focus, 0);
  for (const std::string& name : kOrder) {
    const terminalui::TextInput& in = f.Inputs.at(name);
    EXPECT_EQ(in.CharLimit, 4096) << name;
    EXPECT_EQ(in.Prompt, "") << name;
    EXPECT_FALSE(in.Focused()) << name;
    EXPECT_EQ(in.Echo, name == "token" ? EchoMode::Password : EchoMode::Normal) << name;
  }
  // The limit holds: a pasted value longer than it is cut.
  Form g = newForm({"a"}, {});
  g.Inputs.at("a").SetValue(std::string(5000, 'x'));
  EXPECT_EQ(g.Inputs.at("a").Value().size(), 4096u);
}

TEST(Form, KeysMoveTheFocusAroundTheFieldsAndSubmit) {
  struct Case {
    int from;
    const char* key;
    int to;
    bool submit;
    bool handled;
  };
  for (const Case& c : std::vector<Case>{
           {0, "tab", 1, false, true},
           {0, "down", 1, false, true},
           {0, "enter", 1, false, true},
           {1, "enter", 2, false, true},
           {2, "enter", 2, true, true},  // enter on the last field submits
           {2, "tab", 0, false, true},   // moving on wraps to the first
           {2, "down", 0, false, true},
           {0, "up", 2, false, true},  // moving back from the first wraps to the last
           {0, "shift+tab", 2, false, true},
           {1, "up", 0, false, true},
           {0, "ctrl+s", 0, true, true},
           {1, "ctrl+s", 1, true, true},
           {2, "ctrl+s", 2, true, true},
           {1, "x", 1, false, false},  // for the focused input
           {1, "left", 1, false, false},
           {1, "esc", 1, false, false},
           {1, "ctrl+enter", 1, false, false},
       }) {
    Form f = newForm(kOrder, {});
    f.Focus = c.from;
    (void)f.focus(kOrder[static_cast<size_t>(c.from)]);
    const auto [submit, handled] = f.key(Press(c.key), kOrder, 0);
    EXPECT_EQ(submit, c.submit) << c.from << " " << c.key;
    EXPECT_EQ(handled, c.handled) << c.from << " " << c.key;
    EXPECT_EQ(f.Focus, c.to) << c.from << " " << c.key;
    // The focused input follows the index: exactly one, the right one.
    EXPECT_EQ(focusedField(f, kOrder), c.to) << c.from << " " << c.key;
  }
}

// A page's loop over a form, fed the bytes a terminal sends: the keys the
// decoder names are the ones the form moves on, and the rest reaches the
// focused field.
TEST(Form, FilledFromTerminalInput) {
  Form f = newForm(kOrder, {"token"});
  (void)f.focus(kOrder[0]);
  int submits = 0;
  const auto feed = [&](std::string_view bytes) {
    for (const cellvane::Event& ev : testsupport::Decoded(bytes)) {
      const auto [submit, handled] = f.key(ev, kOrder, 0);
      if (submit) ++submits;
      if (!handled) (void)f.Inputs.at(kOrder[static_cast<size_t>(f.Focus)]).Update(ev);
    }
  };
  feed("example.org\tada");          // tab: on to "user"
  feed("\x1b[Z:8080");               // shift+tab: back to "host"
  feed("\x1b[B\x1b[B\x1b[B\x1b[B");  // down four times around three fields
  EXPECT_EQ(f.Focus, 1);
  feed(
      "\x7f\x7f"
      "da lovelace\r");  // backspaces edit; enter moves on
  EXPECT_EQ(submits, 0);
  feed("s3cret\r");  // enter on the last field submits
  EXPECT_EQ(submits, 1);
  feed("\x1b[A\x13");  // up, then ctrl+s from the middle
  EXPECT_EQ(submits, 2);
  EXPECT_EQ(f.Focus, 1);
  EXPECT_EQ(f.value("host"), "example.org:8080");
  EXPECT_EQ(f.value("user"), "ada lovelace");
  EXPECT_EQ(f.value("token"), "s3cret");
  EXPECT_EQ(Strip(f.Inputs.at("token").View()).substr(0, 6), "******");
}

TEST(Form, OtherMessagesAreNotHandled) {
  Form f = newForm(kOrder, {});
  for (const terminalui::Msg& msg :
       {terminalui::Msg(cellvane::PasteEvent{"tab"}), terminalui::Msg(cellvane::KeyReleaseEvent{}),
        terminalui::Msg()}) {
    EXPECT_EQ(f.key(msg, kOrder, 0), std::make_pair(false, false)) << msg.TypeName();
    EXPECT_EQ(f.Focus, 0);
  }
}

// Moving stays within order[first..]; with no such field there is nothing
// to move to, and the moving keys do nothing (no modulo by zero).
TEST(Form, FocusWrapsWithinTheFieldsFromFirst) {
  struct Case {
    std::vector<std::string> order;
    int first;
    int from;
    const char* key;
    int to;
    bool submit;
  };
  const std::vector<std::string> none;
  for (const Case& c : std::vector<Case>{
           {kOrder, 1, 2, "tab", 1, false},
           {kOrder, 1, 1, "up", 2, false},
           {kOrder, 1, 0, "tab", 1, false},  // a focus before first joins the cycle
           {kOrder, 1, 0, "up", 1, false},
           {kOrder, 2, 2, "tab", 2, false},  // one field: moving stays on it
           {kOrder, 3, 1, "tab", 1, false},  // no field from first on
           {kOrder, 7, 1, "up", 1, false},
           {kOrder, -1, 1, "tab", 1, false},  // a first before the order
           {none, 0, 0, "tab", 0, false},
           {none, 0, 0, "shift+tab", 0, false},
           {none, 0, 0, "enter", 0, false},  // no last field to submit from
           {none, 0, 0, "ctrl+s", 0, true},
       }) {
    Form f = newForm(kOrder, {});
    f.Focus = c.from;
    const auto [submit, handled] = f.key(Press(c.key), c.order, c.first);
    EXPECT_EQ(submit, c.submit) << c.first << " " << c.from << " " << c.key;
    EXPECT_TRUE(handled) << c.first << " " << c.from << " " << c.key;
    EXPECT_EQ(f.Focus, c.to) << c.first << " " << c.from << " " << c.key;
  }
}

TEST(Form, FocusBlursEveryOtherField) {
  Form f = newForm(kOrder, {});
  (void)f.focus("user");
  EXPECT_EQ(focusedField(f, kOrder), 1);
  (void)f.focus("token");
  EXPECT_EQ(focusedField(f, kOrder), 2);
  (void)f.focus("nothing");  // an unknown name leaves nothing focused
  for (const std::string& name : kOrder) EXPECT_FALSE(f.Inputs.at(name).Focused()) << name;
}

TEST(Form, FitSetsEveryWidthAndRefitsTheFocusedCursor) {
  Form f = newForm(kOrder, {});
  (void)f.focus("user");
  f.Inputs.at("user").SetValue("a-rather-long-user-name");
  f.Inputs.at("user").SetCursor(0);
  f.Inputs.at("host").SetValue("example.org");
  f.Inputs.at("host").SetCursor(2);
  for (const auto& [width, want] :
       std::vector<std::pair<int, int>>{{0, 1}, {-5, 1}, {1, 1}, {8, 8}}) {
    f.fit(width);
    for (const std::string& name : kOrder) {
      EXPECT_EQ(f.Inputs.at(name).Width(), want) << name << " at " << width;
    }
    // The focused value is set again, which puts the cursor after it; the
    // others keep their cursor.
    EXPECT_EQ(f.Inputs.at("user").Position(), 23) << width;
    EXPECT_EQ(f.Inputs.at("host").Position(), 2) << width;
    // Whatever the width, the focused input shows its cursor's end of the
    // value within the width.
    EXPECT_LE(Width(Strip(f.Inputs.at("user").View())), want + 1) << width;
  }
}

TEST(Form, ValueIsTrimmed) {
  Form f = newForm(kOrder, {"token"});
  f.Inputs.at("host").SetValue("  example.org \t");
  f.Inputs.at("token").SetValue(" s3cret ");
  EXPECT_EQ(f.value("host"), "example.org");
  EXPECT_EQ(f.value("token"), "s3cret");  // the value, not its mask
  EXPECT_EQ(f.value("user"), "");
  EXPECT_EQ(f.value("missing"), "");
}

TEST(Form, AskOpensAOneFieldPrompt) {
  terminalui::TextInput in = NewField();
  in.SetValue("old value");
  in.Echo = EchoMode::Password;
  (void)ask(in, "new", EchoMode::Normal);
  EXPECT_EQ(in.Value(), "new");
  EXPECT_EQ(in.Position(), 3);
  EXPECT_TRUE(in.Focused());
  EXPECT_EQ(in.Echo, EchoMode::Normal);
  EXPECT_EQ(Strip(in.View()).substr(0, 3), "new");

  (void)ask(in, "", EchoMode::Password);
  EXPECT_EQ(in.Value(), "");
  EXPECT_EQ(in.Position(), 0);
  EXPECT_EQ(in.Echo, EchoMode::Password);
  in.SetValue("pw");
  EXPECT_EQ(Strip(in.View()).substr(0, 2), "**");
}

TEST(FormRow, LeadLabelColumnAndValueCutToTheWidth) {
  struct Case {
    bool focused;
    const char* label;
    int labelWidth;
    const char* value;
    int width;
    const char* want;
  };
  const std::string longValue =
      "a value long enough to run past eighty columns of a terminal, and then on for a "
      "while longer";
  for (const Case& c : std::vector<Case>{
           {true, "Name", 8, "Ada", 80, "› Name    Ada"},
           {false, "Name", 8, "Ada", 80, "  Name    Ada"},
           {false, "Name", 4, "Ada", 80, "  Name Ada"},  // as wide: one space
           {false, "Hostname", 4, "x", 80, "  Hostname x"},
           {false, "Name", 0, "Ada", 80, "  Name Ada"},
           {false, "Name", -3, "Ada", 80, "  Name Ada"},
           {true, "Name", 8, "Ada Lovelace the first", 20, "› Name    Ada Lovel…"},
           {true, "Name", 8, "日本語の名前です", 20, "› Name    日本語の…"},  // no half character
           {true, "Name", 8, "日本語の名前です", 21, "› Name    日本語の名…"},
           {false, "Name", 8, longValue.c_str(), 80,
            "  Name    a value long enough to run past eighty columns of a terminal, and the…"},
           {false, "Name", 8, longValue.c_str(), 200,
            "  Name    a value long enough to run past eighty columns of a terminal, and then "
            "on for a while longer"},
           {true, "Name", 8, "Ada", 0, ""},
       }) {
    const std::string row = formRow(c.focused, c.label, c.labelWidth, c.value, c.width);
    EXPECT_EQ(Strip(row), c.want) << c.label << " " << c.width;
    EXPECT_LE(Width(row), std::max(c.width, 0)) << c.label << " " << c.width;
  }
  // The lead is the prompt lead in the accent colour; the label and value
  // stay as given.
  const auto drawn = Drawn(formRow(true, "Name", 6, "\x1b[1mAda\x1b[0m", 40));
  EXPECT_TRUE(SamePen(drawn.pen(0, 0), Drawn(AccentStyle().Render("›")).pen(0, 0)));
  EXPECT_TRUE(SamePen(drawn.pen(2, 0), cellvane::Style{}));
  EXPECT_TRUE(drawn.pen(8, 0).Attrs & cellvane::AttrBold);
}

TEST(FormFooter, AddsTheFormHintsAndTheFaintStatus) {
  struct Seen {
    int width = 0;
    std::vector<Hint> hints;
    std::string status;
    bool stacked = false;
  } seen;
  const FooterRenderer capture = [&](int width, const std::vector<Hint>& hints,
                                     std::string_view status, bool stacked) {
    seen = Seen{width, hints, std::string(status), stacked};
    return std::string("footer");
  };
  const std::vector<Hint> extra{{.Key = "ctrl+g", .Does = "generate"}};
  EXPECT_EQ(formFooter(capture, "Checking…", 64, extra), "footer");
  EXPECT_EQ(seen.width, 64);
  EXPECT_EQ(seen.hints, (std::vector<Hint>{{.Key = "ctrl+g", .Does = "generate"},
                                           {.Key = "tab up down", .Does = "move"},
                                           {.Key = "ctrl+s", .Does = "save"},
                                           {.Key = "enter", .Does = "next"},
                                           {.Key = "esc", .Does = "cancel"}}));
  EXPECT_EQ(Strip(seen.status), "Checking…");
  EXPECT_TRUE(SamePen(Drawn(seen.status).pen(0, 0), Drawn(FaintStyle().Render("C")).pen(0, 0)));
  EXPECT_TRUE(seen.stacked);

  EXPECT_EQ(formFooter(capture, "", 30, {}), "footer");
  EXPECT_EQ(seen.hints.size(), 4u);
  EXPECT_EQ(seen.status, "");
  EXPECT_FALSE(seen.stacked);
}

// The standard renderer, and a missing one, at three widths: the form's
// hints in display order, a status beside them when it fits.
TEST(FormFooter, DrawnWithTheFooterLine) {
  const std::string all = " ctrl+s save · enter next · tab/↑↓ move · F1 help · esc cancel";
  struct Case {
    int width;
    const char* status;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {200, "", all},
           {80, "", all},
           {80, "Saved.", all + "           Saved."},
           {20, "", " ctrl+s save"},
       }) {
    const std::string line = formFooter(FooterLine, c.status, c.width, {});
    EXPECT_EQ(Strip(line), c.want) << c.width;
    EXPECT_LE(Width(line), c.width);
    EXPECT_EQ(formFooter(nullptr, c.status, c.width, {}), line) << c.width;
  }
}

}  // namespace
}  // namespace veltra::chrome
