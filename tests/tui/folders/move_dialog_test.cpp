// The /cd dialog and its checklist: the default choice against a late
// preflight, cycling through alternative profiles and picking one, enter
// while checking, the texts of an unavailable move, sizes, the compaction
// levels on a short screen, and the checklist's order, marks, addresses
// and fitting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cellvane/styled_string.hpp"
#include "terminalui/text.hpp"
#include "tui/folders/move_dialog.hpp"

namespace veltra::folders {
namespace {

// Drives the move dialog as a plain state object: checked() hands it the preflight answer, key()
// changes the selection and returns the action the caller should take, and view() draws it within
// a width and height. No transfer runs here; the tests read the returned action, the fields and
// the drawn text. The moving and checklist phases are reached by setting phase, move and listed
// directly, so those tests start in the middle of a move.
cellvane::Key named(std::string_view name) {
  cellvane::Key k;
  if (name == "enter") k.Code = cellvane::KeyEnter;
  if (name == "esc") k.Code = cellvane::KeyEscape;
  if (name == "down") k.Code = cellvane::KeyDown;
  if (name == "up") k.Code = cellvane::KeyUp;
  if (name == "tab") k.Code = cellvane::KeyTab;
  return k;
}

// Ends each row with a newline, the last one too, which the exact comparison of the address rows
// counts on.
std::string plain(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += cellvane::StripEscapes(l) + "\n";
  return out;
}

// Two sessions can't run as they are and one can. Their alternatives are numbered through across
// sessions: p1 and p2 of s1 are options 1 and 2, p3 of s2 is option 3, and s3 adds none.
daemon::TransferPreflight available() {
  daemon::TransferPreflight p;
  p.Available = true;
  p.Host = "lab";
  p.Sessions = {"s1", "s2"};
  p.Bytes = 1536;
  daemon::RunsThere a{"s1", "main", "work", "gpt", "no key there", {"p1", "p2"}, false};
  daemon::RunsThere b{"s2", "helper", "work", "gpt", "no key there", {"p3"}, false};
  daemon::RunsThere ok{"s3", "fine", "", "", "", {}, true};
  p.RunsThere = {a, b, ok};
  return p;
}

// The host is part of the target, so the dialog can name "lab" before any preflight has arrived.
cdQuestion asked() {
  cdQuestion q;
  q.sessionID = "s1";
  q.target = "lab:/srv/app";
  return q;
}

TEST(MoveDialog, ALatePreflightDoesNotOverrideTheUsersChoice) {
  cdQuestion first = asked();
  first.checked({}, available());
  EXPECT_TRUE(first.yes);
  // Each session that needs another profile starts with its first alternative, so yes can be
  // confirmed without picking.
  EXPECT_EQ(first.profiles.at("s1"), "p1");
  EXPECT_EQ(first.profiles.at("s2"), "p3");

  cdQuestion late = asked();
  EXPECT_EQ(late.key(named("down")), cdNone);  // touched before the answer
  late.checked({}, available());
  // The answer would have set yes, as it did above; a key pressed before it keeps the user's
  // selection in place.
  EXPECT_FALSE(late.yes);
}

TEST(MoveDialog, TheSelectionCyclesAndEnterPicksAnAlternative) {
  cdQuestion q = asked();
  q.checked({}, available());
  std::vector<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    (void)q.key(named("down"));
    // yes is tested first and option next, so "no" stands for neither being selected.
    seen.push_back(q.yes ? "yes" : q.option > 0 ? std::to_string(q.option) : "no");
  }
  // Five steps make a full circle from yes through the three alternatives and no, back to yes.
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "no", "yes"}));
  (void)q.key(named("down"));
  (void)q.key(named("down"));
  ASSERT_EQ(q.option, 2);
  // Enter on an alternative records it and stays there; the move starts only from yes.
  EXPECT_EQ(q.key(named("enter")), cdNone);
  EXPECT_EQ(q.profiles.at("s1"), "p2");
  EXPECT_EQ(q.option, 2);
  const std::string drawn = plain(q.view(80, 60));
  // The arrow marks the cursor and the dot the picked profile; here both are on p2.
  EXPECT_NE(drawn.find("› ● p2"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("enter pick"), std::string::npos) << drawn;
  (void)q.key(named("up"));
  (void)q.key(named("up"));
  EXPECT_TRUE(q.yes);
  EXPECT_NE(plain(q.view(80, 60)).find("enter move"), std::string::npos);
  EXPECT_EQ(q.key(named("enter")), cdStart);
}

TEST(MoveDialog, EnterWhileCheckingMovesOnlyTheFolder) {
  cdQuestion q = asked();
  EXPECT_NE(plain(q.view(80, 40)).find("checking lab"), std::string::npos);
  // Without an answer there is nothing to confirm about the session, so enter gets its own action,
  // distinct from cdStart.
  EXPECT_EQ(q.key(named("enter")), cdFolder);
  EXPECT_EQ(q.key(named("esc")), cdClose);
}

TEST(MoveDialog, UnavailableTexts) {
  cdQuestion silent = asked();
  daemon::TransferPreflight none;
  none.Host = "lab";
  // Neither an error nor a code: just the host name and no availability, which reads as a host
  // where no daemon replied.
  silent.checked({}, none);
  EXPECT_EQ(silent.unavailable().first, "no veltra daemon answered on lab");

  cdQuestion older = asked();
  daemon::TransferPreflight p;
  p.Host = "lab";
  p.Code = "transfer_target_older";
  p.Reason = "protocol 3 < 4";
  older.checked({}, p);
  // A known code becomes a full sentence, and the raw reason moves to the second value as detail.
  const auto [text, detail] = older.unavailable();
  EXPECT_EQ(text,
            "The target daemon is older than this one and can't accept this session. Update "
            "veltra on lab.");
  EXPECT_EQ(detail, "protocol 3 < 4");

  cdQuestion failed = asked();
  failed.checked(New("could not check lab: refused"), {});
  // An error of the check itself is shown as it came, ahead of any text derived from the empty
  // preflight.
  EXPECT_EQ(failed.unavailable().first, "could not check lab: refused");
  EXPECT_FALSE(failed.yes);
}

TEST(MoveDialog, SizeText) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048576, "1.0 MiB"},
      {int64_t{2048} * 1024 * 1024 * 1024 * 1024, "2048.0 TiB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(sizeText(n), want) << n;
}

TEST(MoveDialog, AShortScreenDropsTheExplanationFirstThenFits) {
  cdQuestion q = asked();
  q.checked({}, available());
  const std::string tall = plain(q.view(80, 60));
  EXPECT_NE(tall.find("No runs only the model's python kernel"), std::string::npos);
  // Level 0 is the full layout. One row less than its height is the smallest shortage that forces
  // the next level, whatever the texts' length.
  const int level0 = static_cast<int>(q.draw(80, 60, 0).size());
  const std::string shorter = plain(q.view(80, level0 - 1));
  EXPECT_EQ(shorter.find("No runs only"), std::string::npos);
  const std::vector<std::string> tiny = q.view(80, 12);
  // At 12 rows leaving out the explanation isn't enough, so the body has to be cut to fit as well.
  EXPECT_LE(tiny.size(), 12u);
  // The hints stay on the last body line.
  EXPECT_NE(plain(tiny).find("enter move"), std::string::npos) << plain(tiny);
}

TEST(MoveDialog, ProgressAndStatus) {
  cdQuestion q = asked();
  q.phase = cdMoving;
  q.move.State = "copying";
  q.move.BytesDone = 1536 * 1024;
  q.move.BytesTotal = 3 * 1024 * 1024;
  EXPECT_EQ(q.statusText(), "moving to lab · copying 1.5 MiB of 3.0 MiB");
  // Once the move runs, esc only hides the dialog; in the question it closes it.
  EXPECT_EQ(q.key(named("esc")), cdHide);
  q.move = {};
  // A move with no state yet reads as "checking" instead of leaving the progress blank.
  EXPECT_EQ(q.progress(), "checking");
}

// An empty status is a binding not dealt with yet, drawn with "·"; "disarmed" gets ✓ and "failed"
// gets ✗.
daemon::MoveBinding binding(std::string kind, std::string label, std::string status) {
  daemon::MoveBinding b;
  b.Kind = std::move(kind);
  b.Label = std::move(label);
  b.Status = std::move(status);
  return b;
}

TEST(MoveChecklist, NothingToDisarm) {
  cdQuestion q = asked();
  // Listed with no bindings: the list is known and empty, so the dialog can offer to finish at
  // once.
  q.listed = true;
  q.phase = cdChecklist;
  const std::string drawn = plain(q.view(100, 40));
  EXPECT_NE(drawn.find("fires on its own."), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("› finish the move"), std::string::npos) << drawn;
  EXPECT_EQ(q.key(named("enter")), cdFinish);
  EXPECT_EQ(q.key(named("down")), cdNone);
  // One step down reaches the other choice, which puts the rest off just as esc does.
  EXPECT_EQ(q.key(named("enter")), cdLater);
  EXPECT_EQ(q.key(named("esc")), cdLater);
}

TEST(MoveChecklist, ASettledChecklistListsFailuresFirstAndOffersARetry) {
  cdQuestion q = asked();
  q.listed = true;
  q.phase = cdChecklist;
  q.move.Bindings = {binding("cron", "nightly", ""), binding("webhook", "deploy", "")};
  std::string drawn = plain(q.view(100, 40));
  EXPECT_NE(drawn.find("· cron      nightly"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("disarm all and finish the move"), std::string::npos);

  // The failed binding comes second in the data, so finding it first on screen proves the sorting.
  q.move.Bindings = {binding("cron", "nightly", "disarmed"),
                     binding("webhook", "deploy", "failed")};
  q.move.Bindings[1].Error = "still in use";
  drawn = plain(q.view(100, 40));
  const size_t failed = drawn.find("✗ webhook");
  const size_t done = drawn.find("✓ cron");
  // Both must be found before the positions are compared, as npos is a huge number and would
  // distort the result.
  ASSERT_NE(failed, std::string::npos) << drawn;
  ASSERT_NE(done, std::string::npos) << drawn;
  EXPECT_LT(failed, done);
  EXPECT_NE(drawn.find("still in use"), std::string::npos);
  EXPECT_NE(drawn.find("retry: disarm the rest and finish"), std::string::npos);
}

TEST(MoveChecklist, AddressesLineUpAndAnEqualDetailIsNotRepeated) {
  cdQuestion q = asked();
  daemon::MoveBinding b = binding("webhook", "deploy", "");
  // The same text as the label, so it must not appear as a row of its own.
  b.Detail = "deploy";
  b.OldURL = "http://here/hook";
  b.NewURL = "http://there/hook";
  const std::string rows = plain(q.bindingRows(70, false, b));
  // The mark and the padded kind take 12 columns, and the further rows are indented as far. "to"
  // is padded to the width of "from", so the two addresses start in the same column.
  EXPECT_EQ(rows,
            "· webhook   deploy\n"
            "            re-point its sender\n"
            "            from http://here/hook\n"
            "            to   http://there/hook\n");
}

TEST(MoveChecklist, FitBindingsKeepsRoomForTheEllipsis) {
  const std::vector<std::vector<std::string>> blocks = {{"a"}, {"b"}, {"c"}};
  EXPECT_EQ(fitBindings(blocks, 3).size(), 3u);  // all fit exactly
  // The ellipsis needs a row of its own: with room for two, only "a" is shown and the other two
  // are counted.
  const std::vector<std::string> two = fitBindings(blocks, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(cellvane::StripEscapes(two[1]), "  … and 2 more");
  // Even with no room one line comes back, so the hidden bindings are still counted.
  const std::vector<std::string> none = fitBindings(blocks, 0);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(cellvane::StripEscapes(none[0]), "  … and 3 more");
}

TEST(MoveChecklist, AShortScreenSwitchesToOneLineRows) {
  cdQuestion q = asked();
  q.listed = true;
  q.phase = cdChecklist;
  for (int i = 0; i < 6; ++i) {
    daemon::MoveBinding b = binding("cron", "job " + std::to_string(i), "");
    // Each job gets an address, which gives the full layout extra rows to drop on a shorter
    // screen.
    b.OldURL = "http://here/" + std::to_string(i);
    q.move.Bindings.push_back(b);
  }
  EXPECT_NE(plain(q.view(100, 60)).find("senders post to"), std::string::npos);
  // At 22 rows the address lines go but the jobs stay; at 16 even one row per job is too much, and
  // the ellipsis counts the rest.
  const std::string compact = plain(q.view(100, 22));
  EXPECT_EQ(compact.find("senders post to"), std::string::npos) << compact;
  const std::vector<std::string> tiny = q.view(100, 16);
  EXPECT_LE(tiny.size(), 16u);
  EXPECT_NE(plain(tiny).find("more"), std::string::npos) << plain(tiny);
}

}  // namespace
}  // namespace veltra::folders
