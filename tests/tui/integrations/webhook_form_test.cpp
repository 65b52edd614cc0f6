// The webhook form's rules: validation in its order, the batch an edit or an
// addition makes, and which fields the focus can reach.
#include "tui/integrations/detail/webhook_form.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/strings.hpp"
#include "support/widget_script.hpp"

namespace veltra::tuiintegrations {
namespace {

using testsupport::Press;

// The titles differ so that typing "mine" in the session field can match just one of the two.
std::vector<daemon::Session> sessionsOf() {
  daemon::Session own;
  own.ID = "own-session";
  own.Title = "mine";
  daemon::Session other;
  other.ID = "other-session";
  other.Title = "theirs";
  return {own, other};
}

// The starting point for the edit cases: a batch holds only the differences from this header and
// prefix, plus a rotation when a secret is typed. The ETag's quotes are part of its value.
webhookEntry hook() {
  return webhookEntry{.ETag = "\"e1\"",
                      .ID = "h1",
                      .Session = "own-session",
                      .Name = "deploys",
                      .Header = "X-Signature",
                      .Prefix = "sha256="};
}

// Writes the input directly, without key presses or focus, so a test can fill fields that the
// focus can't reach. A misspelt field name fails in at() instead of adding an input.
void set(webhookForm& f, const std::string& field, const std::string& value) {
  f.Inputs.at(field).SetValue(value);
}

TEST(WebhookForm, AddingValidation) {
  struct Case {
    std::string name, secret, header, prefix, err;
  };
  // Parentheses are needed here: braces would make a string of two characters. Sixteen bytes is
  // the shortest secret accepted.
  const std::string s16(16, 's');
  // The lengths sit on both sides of the limits: a name of 64 and 65, a secret of 15, 16 and 4096,
  // a prefix of 32 and 33. A secret of spaces counts as blank and is accepted, and "_" is allowed
  // in a name but not in a header.
  const std::vector<Case> cases = {
      {"deploys", "", "x-veltra-signature", "sha256=", ""},
      {"  deploys  ", s16, "x-hub-signature-256", "", ""},
      {std::string(64, 'a'), std::string(4096, 's'), "h", std::string(32, 'p'), ""},
      {std::string(65, 'a'), "", "h", "", "name: 1–64 letters, digits, _ or -"},
      {"dep.loys", "", "h", "", "name: 1–64 letters, digits, _ or -"},
      {"dep loys", "", "h", "", "name: 1–64 letters, digits, _ or -"},
      {"", "", "h", "", "name: 1–64 letters, digits, _ or -"},
      {"d", std::string(15, 's'), "h", "", "secret: 16–4096 bytes, or blank to generate"},
      {"d", "      ", "h", "", ""},
      {"d", "", "x_sig", "", "header: 1–64 letters, digits or -"},
      {"d", "", "", "", "header: 1–64 letters, digits or -"},
      {"d", "", "h", std::string(33, 'p'), "prefix: at most 32 bytes, no newlines"},
  };
  for (const Case& c : cases) {
    // No entry means the form adds a webhook. A fresh form for each case keeps values from
    // carrying over.
    webhookForm f = newWebhookForm(std::nullopt, sessionsOf(), "own-session");
    set(f, "name", c.name);
    set(f, "secret", c.secret);
    set(f, "header", c.header);
    set(f, "prefix", c.prefix);
    auto got = f.steps();
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Message(), c.err) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    ASSERT_EQ(got->Batch.size(), 1u);
    EXPECT_EQ(got->Batch[0].Action, "create");
    EXPECT_EQ(got->Batch[0].SessionID, "own-session");
    EXPECT_EQ(got->Batch[0].Prefix, c.prefix);
    // The name is trimmed, so "  deploys  " gives "added deploys · wakes this session". Searching
    // backwards from position 0 matches only at the start, which leaves steps() free to append
    // more text.
    const std::string summary = "added " + std::string(TrimSpace(c.name)) + " · wakes this session";
    EXPECT_EQ(got->Summary.rfind(summary, 0), 0u) << got->Summary;
  }
  webhookForm none = newWebhookForm(std::nullopt, {}, "own-session");
  set(none, "name", "deploys");
  // With no sessions to offer and the choice emptied, a valid name is not enough: steps() refuses
  // to build a creation that has no session to wake.
  none.follow("");
  EXPECT_EQ(none.steps().error().Message(), "choose the session this webhook will wake");
}

TEST(WebhookForm, EditingBatches) {
  struct Case {
    std::string header, prefix, secret;
    std::vector<std::string> actions;
  };
  // The signature step comes before the rotation when both are needed, and the page runs them in
  // that order. In the fourth row the header differs and a secret is given, so the batch is
  // signature, then rotate. In the first two rows nothing counts as changed and the batch is
  // empty.
  const std::vector<Case> cases = {
      {"X-Signature", "sha256=", "", {}},
      {"x-signature", "sha256=", "", {}},  // letter case only
      {"X-Signature", "", "", {"signature"}},
      {"X-Other", "sha256=", std::string(16, 'n'), {"signature", "rotate"}},
      {"X-Signature", "sha256=", std::string(16, 'n'), {"rotate"}},
  };
  for (const Case& c : cases) {
    webhookForm f = newWebhookForm(hook(), sessionsOf(), "own-session");
    set(f, "header", c.header);
    set(f, "prefix", c.prefix);
    set(f, "secret", c.secret);
    auto got = f.steps();
    ASSERT_TRUE(got.ok()) << got.error().Message();
    std::vector<std::string> actions;
    for (const auto& r : got->Batch) {
      actions.push_back(r.Action);
      EXPECT_EQ(r.HookID, "h1");
    }
    EXPECT_EQ(actions, c.actions) << c.header << " " << c.prefix;
    // The summary is the same for an empty batch, so a caller has to look at the batch itself to
    // tell that nothing changed.
    EXPECT_EQ(got->Summary, "saved deploys");
  }
  webhookForm f = newWebhookForm(hook(), sessionsOf(), "own-session");
  set(f, "secret", "short");
  // The same length rule as when adding, but the ending differs: a blank secret keeps the old one
  // here and generates a new one there.
  EXPECT_EQ(f.steps().error().Message(), "secret: 16–4096 bytes, or blank to keep it");
}

TEST(WebhookForm, FocusAndSubmission) {
  // Editing: the focus cycles over secret, header and prefix only.
  webhookForm edit = newWebhookForm(hook(), sessionsOf(), "own-session");
  EXPECT_EQ(edit.focused(), "secret");
  // Four presses go round three fields: secret, header, prefix, back to secret, then header again.
  for (const char* expected : {"header", "prefix", "secret", "header"}) {
    // The first part of update's result says whether the key asked to submit.
    EXPECT_FALSE(edit.update(Press("tab")).first);
    EXPECT_EQ(edit.focused(), expected);
  }
  EXPECT_FALSE(edit.update(Press("enter")).first);  // header: enter moves on
  EXPECT_EQ(edit.focused(), "prefix");
  EXPECT_TRUE(edit.update(Press("enter")).first);  // prefix: enter submits
  webhookForm add = newWebhookForm(std::nullopt, sessionsOf(), "own-session");
  EXPECT_EQ(add.focused(), "name");
  // ctrl+s asks to submit from the first field, with the name still blank. Validation belongs to
  // steps(), not to update().
  EXPECT_TRUE(add.update(Press("ctrl+s")).first);

  // On the session field up and down choose a session, not a field.
  add.update(Press("shift+tab"));
  ASSERT_EQ(add.focused(), "session");
  EXPECT_EQ(add.Chosen, "own-session");
  add.update(Press("down"));
  EXPECT_EQ(add.focused(), "session");
  EXPECT_EQ(add.Chosen, "other-session");
  // Typing on the session field filters the list, and the choice moves to what still matches.
  for (const auto& k : testsupport::Typed("mine")) add.update(k);
  EXPECT_EQ(add.Chosen, "own-session");  // the only match
  // These keys follow "mine", so nothing matches any more. The choice is emptied instead of
  // staying on a session that the filter hides.
  for (const auto& k : testsupport::Typed("zzz")) add.update(k);
  EXPECT_EQ(add.Chosen, "");
}

}  // namespace
}  // namespace veltra::tuiintegrations
