// The picker's keys and mouse on a state the test sets: nothing while a
// move runs, ctrl+r only after a failed read, "right" into a folder's
// sessions only at the end of the query, esc out of the sessions first,
// enter on a host row, the preview read only where the cursor rests, the
// replies of a closed picker dropped, and warming one host once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picker_pump.inc"
#include "tui/folders/detail/messages.hpp"
#include "tui/folders/folders.hpp"

namespace veltra::folders {
namespace {

// A source that counts warm calls and answers each with a settled host.
class countingSource final : public folderSource {
 public:
  mutable int warms = 0;
  Result<daemon::HostStatus> Host(const Context&, std::string_view h) const override {
    return daemon::HostStatus{std::string(h), "ready", "", "", "", "", "", ""};
  }
  Result<std::vector<daemon::KnownHost>> Hosts(const Context&) const override {
    return std::vector<daemon::KnownHost>{};
  }
  Result<daemon::FolderList> List(const Context&, std::string_view) const override {
    return daemon::FolderList{};
  }
  bool Local() const override { return false; }
  Result<daemon::Session> Move(const Context&, std::string_view, std::string_view) const override {
    return daemon::Session{};
  }
  Result<daemon::FolderPreview> Preview(const Context&, std::string_view) const override {
    return daemon::FolderPreview{};
  }
  Result<std::optional<daemon::Repo>> Repo(const Context&, std::string_view) const override {
    return std::optional<daemon::Repo>{};
  }
  Result<std::vector<daemon::Session>> Sessions(const Context&) const override {
    return std::vector<daemon::Session>{};
  }
  Result<daemon::HostStatus> Warm(const Context&, std::string_view h) const override {
    ++warms;
    return daemon::HostStatus{std::string(h), "needs_auth", "", "", "", "", "", "/tmp/cp"};
  }
};

daemon::Session in(std::string id, std::string workspace) {
  daemon::Session s;
  s.ID = std::move(id);
  s.Workspace = std::move(workspace);
  s.LastAssistantAt = 9'999'000;
  return s;
}

FolderPicker withRows(std::shared_ptr<const folderSource> src = std::make_shared<fakeSource>()) {
  FolderPicker p = NewFolderPicker(std::move(src), std::nullopt, in("me", "/c"));
  p.now = [] { return int64_t{10'000'000}; };
  p.sessions = {in("a1", "/a"), in("a2", "/a"), in("b1", "/b")};
  p.cursor = -1;
  p.rebuild();
  return p;
}

TEST(FolderKeys, NothingHappensWhileMoving) {
  FolderPicker p = withRows();
  p.moving = true;
  pump loop(p);
  const int before = p.cursor;
  loop.key("down");
  loop.key("esc");
  loop.run([] {
    cellvane::MouseWheelEvent wheel;
    wheel.Button = cellvane::MouseWheelDown;
    return terminalui::Msg(wheel);
  });
  EXPECT_EQ(p.cursor, before);
  EXPECT_TRUE(loop.out.empty());
}

TEST(FolderKeys, CtrlRRetriesOnlyAfterAFailedRead) {
  FolderPicker p = withRows();
  pump loop(p);
  loop.key("ctrl+r");
  EXPECT_FALSE(p.sessionsLoading);
  p.sessionsError = "gone";
  loop.run([&p] {
    cellvane::KeyPressEvent k;
    k.Code = 'r';
    k.Mod = cellvane::ModCtrl;
    return terminalui::Msg(k);
  });
  // The retry's reply cleared the error again.
  EXPECT_TRUE(p.sessionsError.empty());
  EXPECT_FALSE(p.sessionsLoading);
}

TEST(FolderKeys, RightEntersTheSessionsOnlyAtTheEndOfTheQuery) {
  FolderPicker p = withRows();
  pump loop(p);
  ASSERT_EQ(p.rows[static_cast<size_t>(p.cursor)].path, "/a");
  loop.type("a");
  p.input.SetCursor(0);
  loop.key("right");
  EXPECT_FALSE(p.inSessions);
  EXPECT_EQ(p.input.Position(), 1);
  loop.key("right");
  ASSERT_TRUE(p.inSessions);
  EXPECT_EQ(p.sessionCursor, 0);
  loop.key("down");
  EXPECT_EQ(p.sessionCursor, 1);
  loop.key("esc");  // back to the folders, the picker stays
  EXPECT_FALSE(p.inSessions);
  EXPECT_TRUE(loop.out.empty());
  loop.key("esc");
  ASSERT_EQ(loop.out.size(), 1u);
  EXPECT_TRUE(loop.out[0].Is<FolderPickerCancelMsg>());
}

TEST(FolderKeys, EnterOnASessionOpensIt) {
  FolderPicker p = withRows();
  pump loop(p);
  loop.key("right");
  loop.key("down");
  loop.key("enter");
  ASSERT_EQ(loop.out.size(), 1u);
  const auto* open = loop.out[0].As<FolderOpenSessionMsg>();
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->Session.ID, "a2");
}

TEST(FolderKeys, EnterOnAHostRowTypesItsName) {
  FolderPicker p = withRows();
  p.hosts = {{"lab", "", "", "ready"}};
  p.setQuery("@");
  pump loop(p);
  loop.key("enter");
  EXPECT_EQ(p.query(), "lab:");
  EXPECT_TRUE(loop.out.empty());
  // With no rows and no listed folder enter does nothing.
  FolderPicker empty = withRows();
  empty.setQuery("zzz");
  pump none(empty);
  none.key("enter");
  EXPECT_TRUE(none.out.empty());
}

TEST(FolderKeys, APreviewIsReadOnlyWhereTheCursorRests) {
  FolderPicker p = withRows();
  pump loop(p);
  loop.key("down");
  loop.key("down");
  // Each step scheduled a pause; only the last one's row is still under
  // the cursor when the pauses end.
  const std::string resting = p.rows[static_cast<size_t>(p.cursor)].path;
  for (const std::string& path : {std::string("/a"), std::string("/b"), resting}) {
    loop.run([path, gen = p.sessionsGeneration] {
      return terminalui::Msg(folderPreviewTickMsg{path, gen});
    });
  }
  EXPECT_EQ(p.previews.size(), 1u);
  EXPECT_TRUE(p.previews.contains(resting));
}

TEST(FolderKeys, RepliesOfAClosedPickerAreDropped) {
  FolderPicker p = withRows();
  const int64_t old = p.sessionsGeneration;
  p.Close();
  pump loop(p);
  loop.run([old] { return terminalui::Msg(folderSessionsMsg{{}, {in("x", "/x")}, old}); });
  EXPECT_EQ(p.sessions.size(), 3u);
}

TEST(FolderKeys, AHostIsWarmedOnceAndAWarmReplyIsAppliedAfterItSettled) {
  auto src = std::make_shared<countingSource>();
  FolderPicker p = withRows(src);
  p.sessions.push_back(in("r1", "lab:/srv"));
  p.cursor = -1;
  p.rebuild();
  pump loop(p);
  // Put the cursor on the remote folder twice.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < p.rows.size(); ++i) {
      if (p.rows[i].hostKey == "lab") p.cursor = static_cast<int>(i);
    }
    loop.key("up");
    loop.key("down");
  }
  EXPECT_EQ(src->warms, 1);
  EXPECT_EQ(p.probe("lab").State, "needs_auth");
  // A late poll after the state settled changes nothing.
  loop.run([gen = p.sessionsGeneration] {
    return terminalui::Msg(
        hostStatusMsg{{}, {"lab", "ready", "", "", "", "", "", ""}, "lab", gen, false});
  });
  EXPECT_EQ(p.probe("lab").State, "needs_auth");
  // Signing in from a daemon elsewhere only says how.
  for (size_t i = 0; i < p.rows.size(); ++i) {
    if (p.rows[i].hostKey == "lab") p.cursor = static_cast<int>(i);
  }
  loop.key("ctrl+l");
  EXPECT_TRUE(loop.execs.empty());
  EXPECT_EQ(p.notice, "Run `ssh lab` on the machine veltra runs on, then try again");
}

}  // namespace
}  // namespace veltra::folders
