// The folder query as tables: the typed text taken apart, the place a typed
// folder names, frecency and the order of recent folders, host rows, and
// the picker's host bookkeeping (aliases, homes, one folder up).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picker_pump.inc"
#include "tui/folders/detail/query.hpp"
#include "tui/folders/folders.hpp"

namespace veltra::folders {
namespace {

// A query splits into a folder part, the name being typed after it, and a kind: 2 when there is a
// folder part, 1 when the text has an "@" but no folder, 0 for a plain name. The split falls after
// the last slash, so "src/ap" gives "src/" and "ap".
TEST(FolderQuery, ParseQuery) {
  struct Case {
    std::string input;
    parsedQuery want;
  };
  // A colon names a host only before the first slash: "a:b/c" is on host a, while in "dir/a:b" it
  // belongs to the name. Brackets keep the colons of an IPv6 address together. A host with no
  // slash after it means its home, so "srv:pro" looks for "pro" in "srv:~".
  const std::vector<Case> cases = {
      {"src/ap", {"src/", "ap", 2}},
      {"~", {"~", "", 2}},
      {"~/", {"~/", "", 2}},
      {"srv:", {"srv:~", "", 2}},
      {"srv:~", {"srv:~", "", 2}},
      {"srv:pro", {"srv:~", "pro", 2}},
      {"srv:/etc/ho", {"srv:/etc/", "ho", 2}},
      {"[fe80::1]:/tmp/", {"[fe80::1]:/tmp/", "", 2}},
      {"a:b/c", {"a:b/", "c", 2}},
      {"dir/a:b", {"dir/", "a:b", 2}},
      {"notes", {"", "notes", 0}},
      {"ann@lab", {"", "ann@lab", 1}},
      {"", {"", "", 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseQuery(c.input), c.want) << c.input;
}

// Turns the folder part of a query into the path to ask for. A relative part is joined to the
// current folder and stays on its host, so "srv:/w" with "x/" gives "srv:/w/x".
TEST(FolderQuery, FolderRequest) {
  struct Case {
    std::string current, typed, want;
  };
  // The trailing slash is dropped except at a root, where it is the whole path. After a host, a
  // relative part counts from that host's home and not from the current folder: "srv:proj/" is
  // "srv:~/proj".
  const std::vector<Case> cases = {
      {"/w", "src/", "/w/src"},
      {"/w", "", "/w"},
      {"/w", "../", "/"},
      {"/w", "~/", "~"},
      {"/w", "/", "/"},
      {"/w", "srv:", "srv:~"},
      {"/w", "srv:proj/", "srv:~/proj"},
      {"/w", "srv:/", "srv:/"},
      {"srv:/w", "x/", "srv:/w/x"},
      {"/w", "~/code", "~/code"},
      {"/w", "/abs/", "/abs"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folderRequest(c.current, c.typed), c.want) << c.current << " + " << c.typed;
  }
}

// A folder's weight falls with the age of its last use: 4 within the hour, 2 within the day, then
// 1, 0.5 and 0.25. An age of exactly 3600 seconds already scores 2, and exactly 24 hours scores 1.
TEST(FolderQuery, FrecencyBoundsAreStrict) {
  const int64_t now = 10'000'000;
  struct Case {
    int64_t age;
    double want;
  };
  // The age of -60 is a time in the future, as clocks that disagree can give; it counts as fresh.
  const std::vector<Case> cases = {
      {-60, 4},       {59 * 60, 4},   {3600, 2},         {23 * 3600, 2},
      {24 * 3600, 1}, {6 * 86400, 1}, {29 * 86400, 0.5}, {31 * 86400, 0.25},
  };
  for (const Case& c : cases) EXPECT_EQ(frecency(now - c.age, now), c.want) << c.age;
  // A session with no time at all gets the lowest weight, not zero.
  EXPECT_EQ(frecency(std::nullopt, now), 0.25);
}

daemon::Session inFolder(std::string id, std::string workspace, std::optional<int64_t> last) {
  daemon::Session s;
  s.ID = std::move(id);
  s.Workspace = std::move(workspace);
  s.LastAssistantAt = last;
  return s;
}

TEST(FolderQuery, RecentFoldersPutTheCurrentFolderFirstThenScore) {
  const int64_t now = 10'000'000;
  // /a is used twice, two hours ago (2) and three days ago (1), so it scores 3. /b was used a
  // minute ago and scores 4, which puts it ahead. The session without a workspace adds no folder.
  const std::vector<daemon::Session> sessions = {
      inFolder("1", "/a", now - 2 * 3600),
      inFolder("2", "/b", now - 60),
      inFolder("3", "/a", now - 3 * 86400),
      inFolder("4", "", now),
  };
  const std::vector<recentFolder> got = recentFolders(sessions, "/c", now);
  ASSERT_EQ(got.size(), 3u);
  // The current folder leads although no session is in it, which is also why it has no last time.
  EXPECT_EQ(got[0].path, "/c");
  EXPECT_EQ(got[1].path, "/b");
  EXPECT_EQ(got[2].path, "/a");
  EXPECT_EQ(got[2].score, 3);
  // The folder keeps the newest time among its sessions, not the time of the last one read.
  EXPECT_EQ(got[2].last, now - 2 * 3600);
  EXPECT_FALSE(got[0].last);
}

// Three shapes of host: a bare name, one with a user in front, and one whose label differs from
// its name.
std::vector<daemon::KnownHost> someHosts() {
  return {{"lab", "", "ssh", "ready"},
          {"ann@storage", "", "", "ready"},
          {"prod", "Production", "", ""}};
}

// A row's path is the label if the host has one and otherwise its name, followed by a colon. For
// kind 1 the text after the "@" is matched against the host without its user, and a typed user
// replaces the known one: "bob@s" finds ann@storage and offers "bob@storage:".
TEST(FolderQuery, HostRows) {
  struct Case {
    int kind;
    std::string name;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {0, "pro", {"Production:"}},  // by label, any case
      {0, "LA", {"lab:"}},          // by bare name, any case
      {0, "", {"lab:", "ann@storage:", "Production:"}},
      {1, "@", {"lab:", "ann@storage:", "Production:"}},
      {1, "bob@s", {"bob@storage:"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (const folderRow& r : hostRows(c.kind, c.name, someHosts())) {
      EXPECT_TRUE(r.hostRow);
      paths.push_back(r.path);
    }
    EXPECT_EQ(paths, c.paths) << c.kind << " " << c.name;
  }
}

TEST(FolderQuery, HostRowMatchesShiftByTheUserPrefixInBytes) {
  const std::vector<folderRow> rows = hostRows(1, "bjørn@st", someHosts());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "bjørn@storage");
  // The key carries the typed user too, so the row stands for bjørn's login and not for the known
  // ann@storage.
  EXPECT_EQ(rows[0].hostKey, "bjørn@storage");
  // "bjørn@" is 7 bytes: the matched "s" and "t" of "storage" follow it.
  EXPECT_EQ(rows[0].matched, (std::vector<size_t>{7, 8}));
}

TEST(FolderQuery, FuzzyNamesGiveByteOffsets) {
  const std::vector<nameMatch> got = fuzzyNames("rk", {"café", "überkeit"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].str, "überkeit");
  // "ü" takes two bytes, so "r" sits at byte 4 and "k" at byte 5.
  EXPECT_EQ(got[0].matched, (std::vector<size_t>{4, 5}));
  // An empty pattern filters nothing out.
  EXPECT_EQ(fuzzyNames("", {"b", "a"}).size(), 2u);
}

// A picker on a fake source, so no daemon is needed. The clock is fixed because scores depend on
// the age of each session.
FolderPicker picker(std::string workspace) {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = std::move(workspace);
  FolderPicker p = NewFolderPicker(std::make_shared<fakeSource>(), std::nullopt, s);
  p.now = [] { return int64_t{10'000'000}; };
  return p;
}

TEST(FolderQuery, AListingUnderAnotherHostNameTeachesAliasLabelAndHome) {
  FolderPicker p = picker("/w");
  daemon::HostStatus warming;
  warming.Host = "alias";
  warming.State = "warming";
  p.probes["alias"] = warming;
  // The listing was asked for as "alias:~" and came back from "realhost", so the two names are one
  // host. From then on its state is kept under the real name while the typed name remains as the
  // label.
  p.learnHome("alias:~", "realhost:/home/u", "realhost:/home/u");
  EXPECT_EQ(p.aliases["alias"], "realhost");
  EXPECT_EQ(p.labels["realhost"], "alias");
  EXPECT_EQ(p.homes["realhost"], "/home/u");
  // The home is cut off and the label put in front, so the user sees the host name they typed.
  EXPECT_EQ(p.homed("realhost:/home/u/p"), "alias:p");
  // Indexing adds an empty entry when there is none, so "warming" can only come from the state
  // held under the alias.
  EXPECT_EQ(p.probes["realhost"].State, "warming");
  EXPECT_TRUE(p.warmed.contains("realhost"));
  // A label the host already had stays.
  p.labels["other"] = "Other";
  p.learnHome("nick:~", "other:/root", "");
  EXPECT_EQ(p.labels["other"], "Other");
}

TEST(FolderQuery, ParentQuery) {
  FolderPicker p = picker("/w/src");
  folderListing listing;
  listing.Path = "/w/src";
  listing.List.Path = "/w/src";
  // Stored under the path the query below asks for, so setQuery finds the folder already read.
  p.listings["/w/src"] = listing;
  p.setQuery("/w/src/");
  EXPECT_EQ(p.parentQuery(), "/w/");

  struct Case {
    std::string listedPath, want;
  };
  // One level up inside a remote home is written relative to it, as "srv:a/". When nothing is left
  // after the step the "~" is needed, since the result is the home itself.
  const std::vector<Case> remote = {{"srv:~/a/b", "srv:a/"}, {"srv:~/a", "srv:~/"}};
  for (const Case& c : remote) {
    FolderPicker r = picker(c.listedPath);
    EXPECT_EQ(r.parentQuery(), c.want) << c.listedPath;
  }
}

TEST(FolderQuery, RebuildPicksTheBestOtherFolderUnlessBrowsing) {
  FolderPicker p = picker("/c");
  // /a was used 1,000 seconds ago and /b about eleven and a half days ago, so the rows run /c, /a,
  // /b.
  p.sessions = {inFolder("1", "/a", 9'999'000), inFolder("2", "/b", 9'000'000)};
  p.cursor = -1;
  p.rebuild();
  ASSERT_GE(p.rows.size(), 3u);
  EXPECT_EQ(p.rows[0].path, "/c");
  // Moving a session to where it already is makes no sense, so the cursor skips the current folder
  // and lands on /a. When browsing, the current folder is a fair place for a new session, and the
  // cursor stays on row 0.
  EXPECT_EQ(p.cursor, 1);
  p.browse = true;
  p.cursor = -1;
  p.rebuild();
  EXPECT_EQ(p.cursor, 0);
}

TEST(FolderQuery, HiddenEntriesShowOnlyAfterADot) {
  FolderPicker p = picker("/w");
  folderListing listing;
  listing.Path = "/w";
  listing.List.Path = "/w";
  // The last value marks an entry as hidden.
  listing.List.Entries = {{"src", "", 0, false}, {".git", "", 0, true}};
  p.listings["/w"] = listing;
  p.setQuery("/w/");
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0].path, "/w/src");
  EXPECT_EQ(p.section.substr(0, 3), "in ");
  // The dot has to start the name being typed. ".g" lets hidden entries in and, as a filter, also
  // drops "src".
  p.setQuery("/w/.g");
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0].path, "/w/.git");
}

TEST(FolderQuery, HostsThatCannotBeUsedSortLast) {
  FolderPicker p = picker("/w");
  // The host that needs a sign-in is given first, so the expected order can only come from
  // sorting.
  p.hosts = {{"bad", "", "", "needs_auth"}, {"good", "", "config", "ready"}};
  const std::vector<daemon::KnownHost> got = p.known();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Host, "good");
  EXPECT_EQ(got[1].Host, "bad");
}

}  // namespace
}  // namespace veltra::folders
