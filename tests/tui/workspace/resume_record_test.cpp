// The resume record a hosting terminal keeps for a pane: its bytes, when the
// wrapper writes one, and when it writes none at all.
#include "tui/workspace/resume_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base64.hpp"
#include "platform/sys/crypto.hpp"
#include "support/wrapped_model.hpp"
#include "terminalui/command.hpp"

namespace veltra::workspace {
namespace {

// Checks resumeRecord as a plain string first, then uses it as the expected value for what
// resumeModel emits. The model is driven in two steps that mirror the event loop: Init or Update
// may return a command holding a resumeWakeup, and passing that wakeup through filter yields the
// bytes. Scheduling and writing are therefore asserted separately, by wakeups and written. The
// long model test is one sequence, where each step relies on the session and the record left by
// the one before.
constexpr std::string_view kToken = "tok_en-0123456789abcdefXYZ";
constexpr std::string_view kV7 = "01890a5d-ac96-774b-bcce-b302099a8057";

using testing::innerModel;
using testing::workspaceWith;

// The messages a command answers, batches opened.
std::vector<terminalui::Msg> run(const terminalui::Cmd& cmd) {
  std::vector<terminalui::Msg> out;
  if (!cmd) return out;
  terminalui::Msg m = cmd();
  // b points into m, so m has to outlive the loop; the recursion also opens batches inside batches
  // and keeps their order.
  if (const auto* b = m.As<terminalui::BatchMsg>()) {
    for (const terminalui::Cmd& c : b->Cmds) {
      for (terminalui::Msg& inner : run(c)) out.push_back(std::move(inner));
    }
    return out;
  }
  out.push_back(std::move(m));
  return out;
}

int wakeups(const terminalui::Cmd& cmd) {
  int n = 0;
  for (const terminalui::Msg& m : run(cmd)) n += m.Is<resumeWakeup>() ? 1 : 0;
  return n;
}

// Plays the loop delivering a wakeup. The placeholder equals no record, so a filter that answers
// anything but raw bytes fails the comparison.
std::string written(resumeModel& model) {
  const terminalui::Msg out = model.filter(terminalui::Msg(resumeWakeup{}));
  const auto* raw = out.As<terminalui::RawMsg>();
  return raw != nullptr ? raw->Bytes : std::string("<not raw>");
}

TEST(ResumeRecord, BytesOfBothPayloads) {
  const std::string text = "pid=42:time=1700000000:argv=" + Base64Encode("veltra") + "," +
                           Base64Encode("resume") + "," + Base64Encode(kV7);
  // The digest covers the payload from pid= on, then a colon and the token; the escape introducer
  // and terminator are outside it.
  EXPECT_EQ(
      resumeRecord(kToken, kV7, 42, 1700000000),
      "\x1b]7577;" + text + ":mac=" + sys::Sha256Hex(text + ":" + std::string(kToken)) + "\x1b\\");
  // A literal, because the expected text above is built with Base64Encode itself and would not
  // show a wrong alphabet.
  EXPECT_EQ(Base64Encode("veltra"), "dmVsdHJh");

  const std::string clear = "pid=7:time=5:clear=1";
  EXPECT_EQ(resumeRecord(kToken, "", 7, 5),
            "\x1b]7577;" + clear + ":mac=" + sys::Sha256Hex(clear + ":" + std::string(kToken)) +
                "\x1b\\");
}

TEST(ResumeRecord, OnlyALowerCaseVersion7UUIDIsResumed) {
  struct Case {
    std::string id;
    bool resumed;
  };
  // Apart from the last two, each refused entry differs from kV7 in one respect. The "no dash" one
  // puts a 0 in the dash's place and stays 36 characters long, so a length check alone would let
  // it through.
  const std::vector<Case> cases = {
      {std::string(kV7), true},
      {"01890A5D-AC96-774B-BCCE-B302099A8057", false},  // upper case
      {"01890a5d-ac96-474b-bcce-b302099a8057", false},  // version 4
      {"01890a5d-ac96-774b-ccce-b302099a8057", false},  // variant c
      {"01890a5d-ac96-774b-bcce-b302099a805", false},   // short
      {"01890a5d0ac96-774b-bcce-b302099a8057", false},  // no dash
      {"01890a5d-ac96-774b-bcce-b302099a805g", false},
      {"s1", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string record = resumeRecord(kToken, c.id, 1, 2);
    EXPECT_EQ(record.find(":argv=") != std::string::npos, c.resumed);
    // The closing colon matches because :mac= follows the payload. With the check above, a record
    // must take exactly one of the two forms.
    EXPECT_EQ(record.find(":clear=1:") != std::string::npos, !c.resumed);
  }
}

TEST(ResumeRecord, TheTokenIsNeverWrittenButSignsTheRecord) {
  const std::string record = resumeRecord(kToken, kV7, 1, 2);
  EXPECT_EQ(record.find(kToken), std::string::npos);
  std::string other(kToken);
  // The token ends in Z, so one changed character must alter the digest while everything before
  // :mac= stays the same.
  other.back() = 'W';
  const std::string changed = resumeRecord(other, kV7, 1, 2);
  EXPECT_NE(record.substr(record.find(":mac=")), changed.substr(changed.find(":mac=")));
  EXPECT_EQ(record.substr(0, record.find(":mac=")), changed.substr(0, changed.find(":mac=")));
}

TEST(ResumeModel, WritesAtStartOnEachChangeAndAfterAnEditorOrASuspend) {
  innerModel inner;
  auto w = workspaceWith(std::string(kV7));
  // A fixed clock (9) and pid (3) let whole records be compared byte for byte.
  resumeModel model(
      inner, *w, std::string(kToken), [] { return int64_t{9}; }, 3);

  // One record at start, whatever Update sees before it is written.
  EXPECT_EQ(wakeups(model.Init()), 1);
  EXPECT_EQ(inner.inits, 1);
  // The wakeup from Init is still outstanding, so this Update must not add a second.
  EXPECT_EQ(wakeups(model.Update(terminalui::Msg(terminalui::QuitMsg{}))), 0);
  EXPECT_EQ(written(model), resumeRecord(kToken, kV7, 3, 9));
  EXPECT_EQ(model.Last(), kV7);

  // Messages that change nothing write nothing.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(wakeups(model.Update(terminalui::Msg(terminalui::QuitMsg{}))), 0);
  }

  // Another session: one record, for it, as published when filtered.
  const std::string b = "01890a5d-ac96-774b-8cce-b302099a8058";
  w->ActiveSession->ID = b;
  EXPECT_EQ(wakeups(model.Update(terminalui::Msg(terminalui::QuitMsg{}))), 1);
  // The new session is not written yet, but its wakeup is already on the way.
  EXPECT_EQ(wakeups(model.Update(terminalui::Msg(terminalui::QuitMsg{}))), 0);
  EXPECT_EQ(written(model), resumeRecord(kToken, b, 3, 9));

  // Attached to a remote workspace: a clear record; detached: the session.
  auto remote = workspaceWith(std::nullopt);
  w->attachedTo = remote.get();
  EXPECT_EQ(wakeups(model.Update(terminalui::Msg(terminalui::QuitMsg{}))), 1);
  EXPECT_EQ(written(model), resumeRecord(kToken, "", 3, 9));
  EXPECT_EQ(model.Last(), "");
  w->attachedTo = nullptr;
  EXPECT_EQ(wakeups(model.Update(terminalui::Msg(terminalui::QuitMsg{}))), 1);
  EXPECT_EQ(written(model), resumeRecord(kToken, b, 3, 9));

  // The terminal may have lost the record meanwhile.
  EXPECT_EQ(wakeups(model.Update(terminalui::Msg(ChatEditorFinishedMsg{}))), 1);
  (void)written(model);
  // The session is still b, as last written, so the message type alone causes this record.
  EXPECT_EQ(wakeups(model.Update(terminalui::Msg(terminalui::ResumeMsg{}))), 1);
  (void)written(model);
  // One for each Update above: 1 before the first write, 3 in the loop, 2 for b, 2 around the
  // attachment and 2 here. Calls to filter do not reach the inner model.
  EXPECT_EQ(inner.updates, 10);

  // Other messages pass the filter unchanged.
  EXPECT_TRUE(model.filter(terminalui::Msg(terminalui::QuitMsg{})).Is<terminalui::QuitMsg>());
  // Gives the clear form even though session b is active and nothing is attached.
  EXPECT_EQ(model.clearRecord(), resumeRecord(kToken, "", 3, 9));
}

TEST(ResumeModel, NoWrapperWithoutTokenTerminalOrTheDefaultHome) {
  innerModel inner;
  auto w = workspaceWith(std::nullopt);
  terminal::Service term;
  term.Capable = true;
  term.Home = "/home/u/.veltra";
  // The accepted baseline, even with no session: each refusal below changes one input from it.
  // Home has to be the user's home plus /.veltra.
  EXPECT_NE(newResumeModel(inner, *w, term, kToken, "/home/u"), nullptr);
  EXPECT_EQ(newResumeModel(inner, *w, term, "", "/home/u"), nullptr);
  EXPECT_EQ(newResumeModel(inner, *w, term, kToken, ""), nullptr);
  EXPECT_EQ(newResumeModel(inner, *w, term, kToken, "/home/other"), nullptr);
  term.Home = "/tmp/elsewhere";
  EXPECT_EQ(newResumeModel(inner, *w, term, kToken, "/home/u"), nullptr);
  // Put back so that only Capable can explain the last refusal.
  term.Home = "/home/u/.veltra";
  term.Capable = false;
  EXPECT_EQ(newResumeModel(inner, *w, term, kToken, "/home/u"), nullptr);
}

}  // namespace
}  // namespace veltra::workspace
