// Folders and hosts against the test daemon: a directory read whole over
// its pages, pages that name another directory or repeat a cursor, the
// preview's repository facts, the capability gates, hosts listed over pages,
// a host the daemon does not list, and warming a host until it settles.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/sessions/folders.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/workspaces.hpp"

namespace veltra::daemon {
namespace {

using namespace std::chrono_literals;
using testsupport::AttachedDaemonTest;

// Builds one directory entry as JSON text. The modified and vcs arguments are pasted in as raw
// JSON, so a string must bring its own quotes and the default is the literal null. item("a",
// "null", R"("git")") gives "vcs":"git"; a bare git would break the document.
std::string item(std::string_view name, std::string_view modified = "null",
                 std::string_view vcs = "null") {
  // Doubled braces are how fmt writes a literal brace. {0} is used twice, so the location and the
  // name stay in step: b becomes /p/b.
  return fmt::format(R"({{"hidden":false,"location":"/p/{0}","modified_at":{1},"name":"{0}",)"
                     R"("vcs":{2},"kind":"directory","size":12}})",
                     name, modified, vcs);
}

// Wraps ready-made items into one page reply. Like the fields of item, next is raw JSON: R"("c1")"
// names a cursor, while null ends the walk. Text in extra lands after the parent member, so it
// must be empty or begin with a comma.
std::string page(std::string_view directory, std::vector<std::string> items, std::string_view next,
                 std::string_view extra = "") {
  std::string joined;
  // The comma goes in front of an item once something has been joined, so two items give "x,y" and
  // an empty list gives an empty array.
  for (const std::string& i : items) joined += (joined.empty() ? "" : ",") + i;
  return fmt::format(R"({{"directory":"{}","home":"/home/u","host":null,"items":[{}],)"
                     R"("next":{},"parent":"/"{}}})",
                     directory, joined, next, extra);
}

// Yields the preview member for the extra argument of page, which is why it starts with a comma.
// The repository is raw JSON, an object or null, while the languages and tree stay fixed, so a
// test varies the repository alone.
std::string previewWith(std::string_view repository) {
  return fmt::format(
      R"(,"preview":{{"languages":[{{"bytes":10,"color":"#f00","name":"C++","share":0.75}},)"
      R"({{"bytes":3,"color":null,"name":"CMake","share":0.25}}],"more":2,)"
      R"("repository":{},"repository_diagnostic":null,"tree":[)"
      R"({{"changed":1,"children":[{{"changed":0,"kind":"file","language":"C++",)"
      R"("location":"/p/src/a.cpp","name":"a.cpp"}}],"kind":"directory","language":null,)"
      R"("location":"/p/src","more":3,"name":"src"}},)"
      R"({{"changed":0,"children":[],"kind":"file","language":null,"location":"/p/README",)"
      R"("more":0,"name":"README"}}]}})",
      repository);
}

// Attaches with both capabilities that these calls are gated on. Tests script the daemon's answers
// through ws(), call the client functions over conn, then check the result and what the daemon
// recorded. The last test drops the capabilities and attaches again to see the refusals.
class FoldersTest : public AttachedDaemonTest {
 protected:
  FoldersTest()
      : AttachedDaemonTest(
            testsupport::WithCapabilities({{"workspace_browsing", 1}, {"host_probes", 1}})) {}
  testdaemon::Workspaces& ws() { return daemon().workspaces(); }
};

TEST_F(FoldersTest, ADirectoryOfThreePagesIsOneListInPageOrder) {
  // The cursors chain the pages: no cursor gets the first, c1 the second, c2 the third, whose null
  // next ends the walk. The entries are split 1, 2 and 1, so a lost or reordered page would show
  // in the names below.
  ws().SetDirectory("/p",
                    {page("/p", {item("a", R"("2024-05-01T10:00:00.5Z")", R"("git")")}, R"("c1")"),
                     page("/p", {item("b", R"("not a time")"), item("c")}, R"("c2")"),
                     page("/p", {item("d")}, "null")});
  auto list = ListFolders(Context::Background(), conn.get(), "/p");
  ASSERT_TRUE(list.ok()) << list.error().Message();
  EXPECT_EQ(list->Path, "/p");
  EXPECT_EQ(list->Home, "/home/u");
  EXPECT_FALSE(list->Truncated);
  std::vector<std::string> names;
  for (const FolderEntry& e : list->Entries) names.push_back(e.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(list->Entries[0].VCS, "git");
  // 2024-05-01T10:00:00Z in Unix seconds; the half second in the reply is dropped, not rounded up.
  EXPECT_EQ(list->Entries[0].Modified, 1714557600);
  EXPECT_EQ(list->Entries[1].Modified, 0);  // not a time
  EXPECT_EQ(list->Entries[2].Modified, 0);  // null
  // Compares the whole query log, so an extra request would fail too. The first query carries no
  // next, and the following ones repeat the location and limit along with the cursor.
  EXPECT_EQ(ws().DirectoryQueries(),
            (std::vector<std::string>{"location=%2Fp&limit=200", "location=%2Fp&limit=200&next=c1",
                                      "location=%2Fp&limit=200&next=c2"}));
}

TEST_F(FoldersTest, BrokenWalksFailNamingTheWalk) {
  struct Case {
    std::string_view name;
    std::vector<std::string> pages;
    std::string_view field;
  };
  // The second page answers for /q, which would mix two directories in one list; or it hands out
  // c1 again, which would keep the walk going forever; or the reply has no items member, which is
  // refused although an empty array is a valid page.
  const Case cases[] = {
      {"another directory",
       {page("/p", {item("a")}, R"("c1")"), page("/q", {item("b")}, "null")},
       "workspace page"},
      {"repeated cursor",
       {page("/p", {item("a")}, R"("c1")"), page("/p", {item("b")}, R"("c1")")},
       "workspace page cursor"},
      {"page without items",
       {R"({"directory":"/p","home":null,"host":null,"next":null,"parent":null})"},
       "items"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ws().SetDirectory("/p", c.pages);
    auto list = ListFolders(Context::Background(), conn.get(), "/p");
    ASSERT_FALSE(list.ok());
    // The failure must be a ProtocolError, since the daemon answered but with a reply that breaks
    // the contract. ASSERT_NE stops the test here, as the checks below read through the pointer.
    const auto* p = As<ProtocolError>(list.error());
    ASSERT_NE(p, nullptr) << list.error().Message();
    EXPECT_EQ(p->Operation, "browse workspace");
    EXPECT_EQ(p->Field, c.field);
    EXPECT_EQ(p->Code, "invalid_response");
  }
}

// Follows one preview reply into the result. change_id arrives as Change, revision as Commit, and
// touched_at as Unix seconds in Touched.
TEST_F(FoldersTest, APreviewCarriesRepositoryLanguagesAndTree) {
  ws().SetDirectory(
      "/p", {page("/p", {item("src")}, "null",
                  previewWith(R"({"kind":"jj","root":"/p","change_id":"kxyz","revision":"abc",)"
                              R"("changed":4,"conflicts":false,"dirty":true,"description":"wip",)"
                              R"("touched_at":"2024-05-01T10:00:00Z",)"
                              R"("bookmark":{"name":"main","ahead":2}})"))});
  auto p = PreviewFolder(Context::Background(), conn.get(), "/p");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(p->Path, "/p");
  ASSERT_TRUE(p->Repo);
  EXPECT_EQ(p->Repo->Kind, "jj");
  EXPECT_EQ(p->Repo->Change, "kxyz");
  EXPECT_EQ(p->Repo->Commit, "abc");
  EXPECT_EQ(p->Repo->Changed, 4);
  EXPECT_EQ(p->Repo->Touched, 1714557600);
  ASSERT_TRUE(p->Repo->Bookmark);
  EXPECT_EQ(p->Repo->Bookmark->Ahead, 2);
  ASSERT_EQ(p->Languages.size(), 2u);
  EXPECT_EQ(p->Languages[0].Color, "#f00");
  // CMake's color is null in the reply and stays unset, distinct from a language that has one.
  EXPECT_FALSE(p->Languages[1].Color);
  ASSERT_EQ(p->Tree.size(), 2u);
  EXPECT_TRUE(p->Tree[0].Dir);
  EXPECT_EQ(p->Tree[0].More, 3);
  ASSERT_EQ(p->Tree[0].Children.size(), 1u);
  EXPECT_EQ(p->Tree[0].Children[0].Language, "C++");
  EXPECT_FALSE(p->Tree[1].Dir);
  // The reply holds "more" at two levels: 3 belongs to the src folder in the tree, 2 to the
  // preview as a whole.
  EXPECT_EQ(p->More, 2);
  // A preview uses the same directory endpoint as a listing, with include=preview added between
  // the location and the limit.
  EXPECT_EQ(ws().DirectoryQueries().back(), "location=%2Fp&include=preview&limit=200");
}

TEST_F(FoldersTest, ThePreviewsRepositoryIsReadByItsKind) {
  struct Case {
    std::string_view name;
    std::string extra;       // appended to the first page
    // Doubles as the switch between the two outcomes: repo is checked just when this is empty,
    // otherwise the error message must contain this text.
    std::string_view field;  // empty: accepted
    bool repo = false;
  };
  // A null repository is a valid answer and leaves Repo unset, whereas an unknown kind, a git
  // repository without its root, or a reply with no preview member at all is an error.
  const Case cases[] = {
      {"git",
       previewWith(R"({"kind":"git","root":"/p","branch":"main","revision":"abc",)"
                   R"("changed":null,"added":null,"removed":null,"modified":null,)"
                   R"("dirty":null,"touched_at":null})"),
       "", true},
      {"no repository", previewWith("null"), "", false},
      {"another kind", previewWith(R"({"kind":"svn","root":"/p"})"), "repository kind"},
      {"git without root",
       previewWith(
           R"({"kind":"git","branch":"main","revision":null,"changed":null,)"
           R"("added":null,"removed":null,"modified":null,"dirty":null,"touched_at":null})"),
       "root"},
      {"no preview", "", "workspace preview"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The page lists no items, which shows that an empty directory can still have a preview.
    ws().SetDirectory("/p", {page("/p", {}, "null", c.extra)});
    auto p = PreviewFolder(Context::Background(), conn.get(), "/p");
    if (c.field.empty()) {
      ASSERT_TRUE(p.ok()) << p.error().Message();
      EXPECT_EQ(p->Repo.has_value(), c.repo);
      if (c.repo) {
        // The git case sends "changed":null, so the count must come back unset; a 0 would claim
        // that nothing was changed.
        EXPECT_FALSE(p->Repo->Changed);
      }
      continue;
    }
    ASSERT_FALSE(p.ok());
    const auto* err = As<ProtocolError>(p.error());
    ASSERT_NE(err, nullptr) << p.error().Message();
    EXPECT_EQ(err->Operation, "browse workspace");
    // Searches the message for the phrase instead of comparing Field exactly, so the surrounding
    // wording is free to change.
    EXPECT_NE(p.error().Message().find(std::string(c.field)), std::string::npos)
        << p.error().Message();
  }
}

TEST_F(FoldersTest, HostsAreListedOverPagesAndAnUnlistedHostIsUnknown) {
  // Five hosts at two per page make pages of 2, 2 and 1, hence the three GET requests counted
  // below.
  ws().SetHostPageSize(2);
  for (std::string_view h : {"a", "b", "c", "d", "e"}) ws().AddHost(std::string(h), "ready");
  auto all = ListHosts(Context::Background(), conn.get());
  ASSERT_TRUE(all.ok()) << all.error().Message();
  ASSERT_EQ(all->size(), 5u);
  EXPECT_EQ((*all)[4].Host, "e");
  // AddHost was given just a name and a state; the label then equals the name and the source is
  // empty.
  EXPECT_EQ((*all)[4].Label, "e");
  EXPECT_EQ((*all)[4].Source, "");
  // Counted before the GetHost calls below, so that their traffic can't add to the total.
  EXPECT_EQ(daemon().RequestCount("GET", "/hosts"), 3u);

  auto c = GetHost(Context::Background(), conn.get(), "c");
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(c->State, "ready");
  EXPECT_EQ(c->Arch, "x86_64");
  EXPECT_EQ(c->OS, "linux");
  EXPECT_EQ(c->ControlPath, "/tmp/ssh-c");

  // A host missing from the listing is not an error: the call succeeds, echoes the name asked for
  // and reports the state as unknown, with the other facts left empty. Callers must look at State,
  // not just at ok().
  auto none = GetHost(Context::Background(), conn.get(), "zz");
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_EQ(none->Host, "zz");
  EXPECT_EQ(none->State, "unknown");
  EXPECT_EQ(none->OS, "");

  // A chat client asks through its own connection.
  auto client = NewChatClient(conn, "s1");
  EXPECT_TRUE(LocalDaemon(*client));
  auto viaClient = Host(Context::Background(), *client, "c");
  ASSERT_TRUE(viaClient.ok()) << viaClient.error().Message();
  EXPECT_EQ(viaClient->State, "ready");
}

TEST_F(FoldersTest, WarmingAHostPollsUntilItSettles) {
  // With this set to 2 the probe settles on the third listing, which matches the three GET
  // requests expected below.
  ws().SetProbeListings(2);
  const auto start = std::chrono::steady_clock::now();
  auto s = WarmHost(Context::Background(), conn.get(), "box");
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->State, "ready");
  EXPECT_EQ(s->Host, "box");
  // Three waits of 200 ms add up to 600 ms, so the bound holds only if a pause also comes before
  // the first read. There is no upper bound, so a slow machine can't fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);  // three reads, 200 ms apart
  // One POST starts the probe and the polling then uses the listing alone; a POST per poll would
  // restart the probe. Both counts are read before the second WarmHost call, which would raise
  // them.
  EXPECT_EQ(daemon().RequestCount("POST", "/hosts/box/probe"), 1u);
  EXPECT_EQ(daemon().RequestCount("GET", "/hosts"), 3u);

  // The probe's reply now names another host than the one asked for. WarmHost compares the two and
  // fails, so a caller can't take one host's state for another's.
  ws().SetProbeAnswerTarget("other");
  s = WarmHost(Context::Background(), conn.get(), "box");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "host probe returned another host");
}

TEST_F(FoldersTest, AProbeMustBeAcceptedWith202AndAValidHost) {
  // The rule turns the probe's answer into a 200. Though that is a success status, WarmHost
  // insists on 202 and reports the status field.
  Control(
      R"({"rules":[{"kind":"status","method":"POST","path":"/hosts/box/probe","status":200}]})");
  auto s = WarmHost(Context::Background(), conn.get(), "box");
  ASSERT_FALSE(s.ok());
  // The same error answers to both types. It is uncertain because the POST had already reached the
  // daemon, so the probe may be running; the ProtocolError inside says what was wrong with the
  // reply.
  EXPECT_NE(As<UncertainOutcomeError>(s.error()), nullptr) << s.error().Message();
  const auto* p = As<ProtocolError>(s.error());
  ASSERT_NE(p, nullptr) << s.error().Message();
  EXPECT_EQ(p->Field, "status");
  EXPECT_EQ(p->Operation, "probe host");

  // The clear flag drops the status rule first; otherwise the 200 would still be refused before
  // the wrongly typed state was looked at.
  Control(
      R"({"clear":true,"rules":[{"kind":"wrong_type","method":"POST","path":"/hosts/box/probe",)"
      R"("member":"state"}]})");
  s = WarmHost(Context::Background(), conn.get(), "box");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(As<UncertainOutcomeError>(s.error()), nullptr) << s.error().Message();
  // Looked up again because s now holds a different error from the one p was taken from.
  p = As<ProtocolError>(s.error());
  ASSERT_NE(p, nullptr) << s.error().Message();
  EXPECT_EQ(p->Code, "invalid_response");
  EXPECT_EQ(p->Operation, "probe host");
}

TEST_F(FoldersTest, WithoutTheCapabilitiesNothingIsSent) {
  daemon().SetCapabilities(testdaemon::DefaultCapabilities());
  // Attaches after the capabilities changed, since conn was attached with the fixture's own set.
  auto plain = AttachOrDie();
  // The order matters: attaching may talk to the daemon, so the log is emptied after it and before
  // the three gated calls. Requests seen at the end could then come from those calls alone.
  daemon().ClearRequests();
  auto list = ListFolders(Context::Background(), plain.get(), "/p");
  ASSERT_FALSE(list.ok());
  EXPECT_NE(As<UpgradeRequiredError>(list.error()), nullptr) << list.error().Message();
  auto hostsRead = ListHosts(Context::Background(), plain.get());
  ASSERT_FALSE(hostsRead.ok());
  EXPECT_NE(As<UpgradeRequiredError>(hostsRead.error()), nullptr);
  auto warm = WarmHost(Context::Background(), plain.get(), "box");
  ASSERT_FALSE(warm.ok());
  EXPECT_NE(As<UpgradeRequiredError>(warm.error()), nullptr);
  EXPECT_TRUE(daemon().Requests().empty());
}

}  // namespace
}  // namespace veltra::daemon
