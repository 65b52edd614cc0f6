// The folder picker against the test daemon: the same-daemon move (a "~"
// place resolved by one listing first, an absolute one moved at once, no
// ETag refused before any request), browsing with a choice, the session
// mode's keys, warming a typed host once, and signing in to a host that
// needs a person through a fake ssh that logs its arguments.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "daemon/core/session.hpp"
#include "picker_pump.inc"
#include "support/env_guard.hpp"
#include "support/page_driver.hpp"
#include "support/temp_dir.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/workspaces.hpp"
#include "tui/folders/detail/messages.hpp"
#include "tui/folders/folders.hpp"

namespace veltra::folders {
namespace {

using testsupport::AttachedDaemonTest;
using testsupport::Commands;
using testsupport::PageDriver;

// The braces are doubled because fmt reads a single one as a placeholder. vcs goes in as raw JSON,
// so a string has to bring its own quotes ("\"git\"") while the default is a bare null. The
// location is under /home/u whatever page the item is put in, so the "sub" listed for /w still
// says /home/u/sub.
std::string item(std::string_view name, std::string_view vcs = "null") {
  return fmt::format(R"({{"hidden":false,"location":"/home/u/{0}","modified_at":null,)"
                     R"("name":"{0}","vcs":{1},"kind":"directory","size":1}})",
                     name, vcs);
}

// Joins ready-made JSON objects with commas; an empty vector gives "items":[]. "next" is null, so
// each page is the last one and a listing takes a single request. Nothing is escaped, so directory
// must be plain text that is valid inside a JSON string.
std::string page(std::string_view directory, std::vector<std::string> items) {
  std::string joined;
  for (const std::string& i : items) joined += (joined.empty() ? "" : ",") + i;
  return fmt::format(R"({{"directory":"{}","home":"/home/u","host":null,"items":[{}],)"
                     R"("next":null,"parent":"/"}})",
                     directory, joined);
}

// Runs each test against a daemon that offers folder browsing and host probes and holds one
// session, s1, in /w. The helpers ask that daemon anew on each call, so a test that counts
// requests clears the log after its own setup calls.
class PickerTest : public AttachedDaemonTest {
 protected:
  PickerTest()
      : AttachedDaemonTest(
            testsupport::WithCapabilities({{"workspace_browsing", 1}, {"host_probes", 1}})) {}
  // The base set-up comes first because seeding needs the running daemon. ASSERT_NO_FATAL_FAILURE
  // leaves this function if the base failed, so no session is seeded into a half-started fixture.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  }
  testdaemon::Workspaces& ws() { return daemon().workspaces(); }

  // Fetches s1 from the daemon on each call, so the ETag is the one in force at that moment, and
  // the fetch itself is a request. A gtest ASSERT cannot be used in a function that returns a
  // value, so a failure is recorded with EXPECT and an empty session is returned.
  daemon::Session session() {
    auto s = daemon::GetSession(Context::Background(), conn.get(), "s1");
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? *s : daemon::Session{};
  }
  // With a condition, the source can ask for the session's current ETag and family revision, which
  // costs a GET of s1 each time it is called. Without one, the condition stays default-constructed
  // and a move has no ETag to send. The lambda holds its own copy of conn, so it does not depend
  // on the fixture member.
  std::shared_ptr<const folderSource> source(bool withCondition = true) {
    daemonFolders::Condition condition;
    if (withCondition) {
      condition = [c = conn]() -> std::optional<daemon::SessionCondition> {
        auto s = daemon::GetSession(Context::Background(), c.get(), "s1");
        if (!s.ok()) return std::nullopt;
        return daemon::SessionCondition{s->ETag, s->FamilyRevision};
      };
    }
    return std::make_shared<daemonFolders>(conn, condition);
  }
  // Matches the start of the target, so "/workspaces" also counts targets with a query behind it.
  // Ending the prefix in "&" pins the value: "/workspaces?location=~&" counts the home folder but
  // not "~%2Fp".
  size_t count(std::string_view method, std::string_view prefix) {
    size_t n = 0;
    for (const auto& r : daemon().Requests()) {
      if (r.method == method && r.target.starts_with(prefix)) ++n;
    }
    return n;
  }
};

template <typename T>
const T* find(const std::vector<terminalui::Msg>& msgs) {
  for (const terminalui::Msg& m : msgs) {
    if (const T* t = m.As<T>()) return t;
  }
  return nullptr;
}

TEST_F(PickerTest, AMoveUnderHomeIsResolvedByOneListingThenSentWithIfMatch) {
  // The daemon answers "~/p" with the directory /home/u/p. That absolute path, not the typed one,
  // is what the move has to carry.
  ws().SetDirectory("~/p", {page("/home/u/p", {})});
  // Read before the move, so the If-Match below is compared with the state the move started from.
  const std::string etag = session().ETag;
  daemon().ClearRequests();
  // moveCmd only builds the command; the trailing () runs it here and hands back its message, so
  // no event loop is involved.
  terminalui::Msg got = moveCmd("/w", "~/p", source(), "s1", std::nullopt)();
  const auto* moved = got.As<FolderMovedMsg>();
  ASSERT_NE(moved, nullptr);
  ASSERT_FALSE(moved->Err) << moved->Err.Message();
  EXPECT_EQ(moved->Workspace, "/home/u/p");
  EXPECT_EQ(moved->SessionID, "s1");
  ASSERT_TRUE(moved->Session);
  // One element means exactly one listing was asked for. The slash is percent-encoded in the query
  // and the "~" is not.
  EXPECT_EQ(ws().DirectoryQueries(), (std::vector<std::string>{"location=~%2Fp&limit=200"}));
  const auto moves = ws().Moves();
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].workspace, "/home/u/p");
  EXPECT_EQ(moves[0].if_match, etag);
}

TEST_F(PickerTest, AnAbsoluteMoveSendsOnlyTheMove) {
  daemon().ClearRequests();
  terminalui::Msg got = moveCmd("/w", "/srv/data/", source(), "s1", std::nullopt)();
  const auto* moved = got.As<FolderMovedMsg>();
  ASSERT_NE(moved, nullptr);
  ASSERT_FALSE(moved->Err) << moved->Err.Message();
  // Both checks look at folder listings alone: reading the session for its ETag is a request too,
  // so the whole request log need not be empty here.
  EXPECT_TRUE(ws().DirectoryQueries().empty());
  EXPECT_EQ(count("GET", "/workspaces"), 0u);
  ASSERT_EQ(ws().Moves().size(), 1u);
  // The typed "/srv/data/" is sent without its trailing slash.
  EXPECT_EQ(ws().Moves()[0].workspace, "/srv/data");
}

TEST_F(PickerTest, AMoveWithoutAnETagIsRefusedBeforeAnyRequest) {
  daemon().ClearRequests();
  WorkspaceRetry retry;
  retry.Prompt = "again";
  // source(false) has no condition, so there is no ETag to be had. The failure arrives inside a
  // FolderMovedMsg like a success does, which lets one handler see the place and the retry along
  // with the error.
  terminalui::Msg got = moveCmd("/w", "/x", source(false), "s1", retry)();
  const auto* moved = got.As<FolderMovedMsg>();
  ASSERT_NE(moved, nullptr);
  ASSERT_TRUE(moved->Err);
  EXPECT_EQ(moved->Err.Message(),
            "this change requires the resource's observed ETag; refresh it first");
  // The chosen place is still reported, and the retry goes back unchanged.
  EXPECT_EQ(moved->Workspace, "/x");
  ASSERT_TRUE(moved->Retry);
  EXPECT_EQ(moved->Retry->Prompt, "again");
  EXPECT_TRUE(daemon().Requests().empty());
}

TEST_F(PickerTest, BrowsingListsAFolderAndEnterStartsANewSessionThere) {
  ws().SetDirectory("~", {page("/home/u", {item("code", R"("git")"), item("notes")})});
  // The browser is given a start folder and no session. Enter therefore ends in a
  // FolderNewSessionMsg with the chosen folder, where the session picker would send a move.
  FolderPicker p = NewFolderBrowser(source(false), "/w", "~");
  pump loop{p};
  loop.run(p.Init());
  ASSERT_EQ(p.rows.size(), 2u) << p.section;
  EXPECT_EQ(p.section, "in ~");
  EXPECT_EQ(p.rows[0].path, "/home/u/code");
  EXPECT_EQ(count("GET", "/workspaces?location=~&"), 1u);
  // Navigation asks for nothing that was read already.
  loop.key("down");
  // Down and then up brings the cursor back to the first row, so the enter below picks "code".
  loop.key("up");
  EXPECT_EQ(count("GET", "/workspaces?location=~&"), 1u);
  loop.key("enter");
  ASSERT_EQ(loop.out.size(), 1u);
  const auto* chosen = loop.out[0].As<FolderNewSessionMsg>();
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->Workspace, "/home/u/code");
}

TEST_F(PickerTest, SessionModeChoices) {
  ws().SetDirectory("/w", {page("/w", {item("sub")})});
  struct Case {
    std::string typed;
    bool withRetry;
    std::string want;  // the message type sent
  };
  // The first two cases type the same folder and differ only in the retry, which turns "nothing to
  // do" into a real move. The third shows that a place on another host is not moved to directly
  // but handed on as a question.
  const std::vector<Case> cases = {
      {"/w/", false, "cancel"},     // the session's own folder: nothing to move
      {"/w/", true, "moved"},       // a retry moves there again
      {"lab:/srv/", false, "ask"},  // another host goes to the /cd question
  };
  for (const Case& c : cases) {
    std::optional<WorkspaceRetry> retry;
    if (c.withRetry) retry = WorkspaceRetry{"/gone", "hello", {}, {}, false};
    FolderPicker p = NewFolderPicker(source(), retry, session());
    pump loop{p};
    loop.run(p.Init());
    loop.type(c.typed);
    // With no row under the cursor, enter acts on the listed folder itself.
    p.cursor = -1;
    if (c.typed.starts_with("lab:")) {
      // The test daemon was told of no host "lab", so its listing and its ready state are put into
      // the picker by hand. The listing's key has no trailing slash, although the typed text has
      // one.
      p.listings["lab:/srv"] =
          folderListing{{}, "lab:/srv", daemon::FolderList{"lab:/srv", "", {}}};
      p.probes["lab"] = daemon::HostStatus{"lab", "ready", "", "", "", "", "", ""};
      // The maps were changed behind the picker's back, so the rows must be worked out again.
      // rebuild may also choose a row, which is why the cursor is cleared a second time.
      p.rebuild();
      p.cursor = -1;
    }
    loop.key("enter");
    // Stays empty when none of the three messages came, so the comparison then fails and prints
    // the typed text.
    std::string sent;
    for (const auto& m : loop.out) {
      if (m.Is<FolderPickerCancelMsg>()) sent = "cancel";
      if (m.Is<cdAskMsg>()) sent = "ask";
      if (m.Is<FolderMovedMsg>()) sent = "moved";
    }
    EXPECT_EQ(sent, c.want) << c.typed;
    if (sent == "ask") {
      EXPECT_EQ(loop.out[0].As<cdAskMsg>()->Target, "lab:/srv");
    }
  }
}

TEST_F(PickerTest, ATypedHostIsProbedOnceAndSettles) {
  ws().AddHost("srv", "ready");
  ws().SetProbeListings(1);
  FolderPicker p = NewFolderPicker(source(), std::nullopt, session());
  pump loop{p};
  loop.run(p.Init());
  // Cleared after Init, so the counts below cover only what typing causes.
  daemon().ClearRequests();
  loop.type("srv:");
  EXPECT_EQ(count("POST", "/hosts/srv/probe"), 1u);
  EXPECT_EQ(p.probe("srv").State, "ready");
  // The home is stored under the host's name as a bare path, without the "srv:" in front.
  EXPECT_EQ(p.homes["srv"], "/home/u");
  // Typing on within the host warms nothing again.
  loop.type("x");
  EXPECT_EQ(count("POST", "/hosts/srv/probe"), 1u);
}

TEST_F(PickerTest, SigningInRunsSshWithTheDaemonsControlPath) {
  testsupport::TempDir bin;
  const std::string log = bin.path() + "/argv.log";
  {
    // The inner block closes the file before ssh is run: the text is flushed by then, and a script
    // still open for writing could be refused by the system as busy.
    std::ofstream script(bin.path() + "/ssh");
    // Writes each argument on a line of its own, so the test can tell where one argument ends and
    // the next begins.
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log << "'; done\n";
  }
  // A file made by ofstream has no execute bit, and without it the PATH search would pass over
  // this ssh.
  ASSERT_EQ(::chmod((bin.path() + "/ssh").c_str(), 0755), 0);
  testsupport::EnvGuard env;
  // The temporary folder stands first, so the fake is found before a real ssh.
  env.Set("PATH", bin.path() + ":/usr/bin:/bin");

  ws().AddHost("srv", "needs_auth");
  // A probe also ends in needs_auth, so warming the host does not make it ready and ctrl+l still
  // has something to do.
  ws().SetProbeSettles("needs_auth");
  FolderPicker p = NewFolderPicker(source(), std::nullopt, session());
  pump loop{p};
  loop.run(p.Init());
  // Without a colon "srv" is a name to filter by, not a place on the host, so the list shows a row
  // for the host.
  loop.type("srv");
  // The host row is highlighted once the hosts are known; warming it
  // learns its control path.
  for (size_t i = 0; i < p.rows.size(); ++i) {
    if (p.rows[i].hostRow) p.cursor = static_cast<int>(i);
  }
  loop.key("down");
  ASSERT_EQ(p.probe("srv").State, "needs_auth");
  loop.key("ctrl+l");
  // The key does not run ssh itself. It hands the loop a command and a Done callback, since ssh
  // may need the terminal; the test plays both parts by hand.
  ASSERT_EQ(loop.execs.size(), 1u) << p.notice;
  Error err = loop.execs[0].Command->Run();
  ASSERT_FALSE(err) << err.Message();
  std::ifstream in(log);
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) args.push_back(line);
  // "--" ends the options, so what follows is read as a host name even if it starts with a dash.
  EXPECT_EQ(args, (std::vector<std::string>{"-M", "-fN", "-o", "ControlPath=/tmp/ssh-srv", "-o",
                                            "ControlPersist=600", "--", "srv"}));
  // Success warms the host again, although it was warmed before.
  daemon().ClearRequests();
  // An empty Error is how Done is told of success. Its message goes back through the loop, and
  // because the log was just cleared, the one probe counted is a new one.
  loop.run([done = loop.execs[0].Done] { return done(Error()); });
  EXPECT_EQ(count("POST", "/hosts/srv/probe"), 1u);
}

}  // namespace
}  // namespace veltra::folders
