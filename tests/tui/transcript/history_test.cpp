/*
 * Exercises a store of transcript entries that drops its oldest ones once a limit on count or
 * bytes is passed. Entries are settled or live, a live one being marked by its MessageID, and the
 * store keeps running totals and lookups beside the entries themselves. Several tests therefore
 * recompute an answer by a plain scan of Entries() and compare it with what the store reports. The
 * table-driven ones apply their steps to a single store, so each step starts from the state the
 * previous one left, and moving or removing one changes the meaning of those after it.
 */
#include "tui/transcript/history.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace veltra::transcript {
namespace {

// Builds a settled entry, with no MessageID. The default Seq of 0 means that no sequence number
// has been given yet, which is what Stamp looks for.
HistoryEntry entry(std::string id, int64_t seq = 0, std::string text = "x") {
  HistoryEntry e;
  e.Kind = std::string(KindAssistant);
  e.ID = std::move(id);
  e.Seq = seq;
  e.Text = std::move(text);
  return e;
}

// Builds a live entry: it has a MessageID but neither ID nor Seq, so Find cannot reach it and only
// retireLive can name it.
HistoryEntry live(std::string messageID) {
  HistoryEntry e;
  e.Kind = std::string(KindAssistant);
  e.MessageID = std::move(messageID);
  return e;
}

// Adds up the sizes recorded in the entries, as the reference for TotalBytes(), which has to stay
// equal to it through every change.
int64_t sumSizes(const BoundedHistory& h) {
  int64_t n = 0;
  for (const auto& e : h.Entries()) n += e.SizeBytes;
  return n;
}

// Sizes are the text lengths plus fixed amounts for each argument, skill, activity and change. The
// first entry comes to 201 bytes. Its term of 64 is not a base for every entry, since the shell
// entry's sum has none.
TEST(ComputeSize, CountsTextsArgumentsShellSkillAndTrace) {
  HistoryEntry e;
  e.Text = "hello";  // 5
  // A JSON string argument counts at its decoded length, so the escaped newline is one byte and
  // the quotes are none. Other values, such as the array, count as written.
  e.ToolArgs.emplace();
  (*e.ToolArgs)["path"] = {"\"a\\nb\""};  // 4 + 16 + 3 (decoded "a\nb")
  (*e.ToolArgs)["n"] = {"[1,2]"};         // 1 + 16 + 5
  e.Skill = std::make_shared<daemon::SkillLoad>(daemon::SkillLoad{"nm", "sc", "src"});  // 7+16
  auto trace = std::make_shared<daemon::ToolTrace>();
  daemon::ToolActivity read;
  read.Kind = "read";
  read.Target = "f.go";
  read.Detail = "d";
  trace->Activities.push_back(read);  // 9 + 16
  daemon::FileChange change;
  change.Path = "p";
  change.Kind = "diff";
  change.Diff = "xy";
  trace->Changes.push_back(change);  // 7 + 32
  e.ToolTrace = trace;
  EXPECT_EQ(e.ComputeSize(), 5 + 64 + 23 + 22 + 23 + 25 + 39);
  // ComputeSize also stores its result in SizeBytes, which is the field sumSizes reads.
  EXPECT_EQ(e.SizeBytes, e.ComputeSize());

  auto shell = std::make_shared<protocol::ShellCommand>();
  shell->ID = "id";
  shell->Command = "ls";
  shell->Output = "out";
  shell->Error = "e";
  HistoryEntry s;
  s.ShellCommand = shell;
  // The four texts give 8 bytes and the command itself 128, so 136 in all.
  EXPECT_EQ(s.ComputeSize(), 2 + 2 + 3 + 1 + 128);
}

TEST(BoundedHistory, EvictsOldestAndCountsTheNotice) {
  BoundedHistory h;
  // The default limit is 500 entries, so the last append pushes out e0 alone.
  for (int i = 0; i < 501; ++i) h.Append(entry("e" + std::to_string(i)));
  EXPECT_EQ(h.Len(), 500);
  EXPECT_EQ(h.EvictedCount(), 1);
  EXPECT_EQ(h.Entries().front().ID, "e1");
  EXPECT_EQ(h.TruncationNotice(), "[1 older messages hidden; the full history is saved]");
  EXPECT_EQ(h.TotalBytes(), sumSizes(h));
}

TEST(BoundedHistory, ReadingHoldsEightTimesAndLeavingItCutsBackInOneCall) {
  BoundedHistory h;
  h.SetReading(true);
  // Reading raises the limit to 8 * 500 = 4000, so this fills the store exactly and nothing is
  // evicted yet.
  for (int i = 0; i < 4000; ++i) h.Append(entry("e" + std::to_string(i)));
  EXPECT_EQ(h.Len(), 4000);
  EXPECT_EQ(h.EvictedCount(), 0);
  // Leaving reading applies the normal limit at once, without waiting for an append: 4000 - 500 =
  // 3500 entries go, and e3500 becomes the first.
  h.SetReading(false);
  EXPECT_FALSE(h.Reading());
  EXPECT_EQ(h.Len(), 500);
  EXPECT_EQ(h.Entries().front().ID, "e3500");
  EXPECT_EQ(h.TotalBytes(), sumSizes(h));
}

TEST(BoundedHistory, EntriesOfOneSeqLeaveTogether) {
  BoundedHistory h(3, 1 << 20);
  h.Append(entry("a", 7));
  h.Append(entry("b", 7));
  h.Append(entry("c", 7));
  h.Append(entry("d", 8));  // over by one: a goes, and b and c with it
  ASSERT_EQ(h.Len(), 1);
  EXPECT_EQ(h.Entries().front().ID, "d");
  // Because a sequence number leaves as a whole, this one number tells how far the history is
  // gone; no entry of Seq 7 is left behind.
  EXPECT_EQ(h.EvictedThrough(), 7);
  EXPECT_EQ(h.EvictedCount(), 3);

  // With room for one entry, a leaves when b arrives and b when c arrives. Neither has a sequence
  // number, so EvictedThrough does not move.
  BoundedHistory z(1, 1 << 20);
  z.Append(entry("a", 0));
  z.Append(entry("b", 0));
  z.Append(entry("c", 0));
  EXPECT_EQ(z.Len(), 1);  // a Seq of 0 takes nothing with it
  EXPECT_EQ(z.EvictedThrough(), 0);
}

// Eviction works from the front until the total fits. Dropping a still leaves 200 bytes against a
// limit of 100, so the new entry goes as well, and the total must return to zero.
TEST(BoundedHistory, AnEntryOverTheByteLimitEmptiesTheStore) {
  BoundedHistory h(500, 100);
  h.Append(entry("a"));
  h.Append(entry("big", 0, std::string(200, 'x')));
  EXPECT_EQ(h.Len(), 0);
  EXPECT_EQ(h.TotalBytes(), 0);
}

TEST(BoundedHistory, ReplaceFindAndInsert) {
  BoundedHistory h;
  h.Append(entry("a"));
  h.Append(entry("b"));
  const int64_t before = h.TotalBytes();
  // An empty ID matches nothing, and neither does an unknown one. Both calls report false and
  // leave the byte total alone, so a caller can tell that nothing was stored.
  EXPECT_FALSE(h.Replace(entry("")));
  EXPECT_FALSE(h.Replace(entry("zz")));
  EXPECT_EQ(h.TotalBytes(), before);
  EXPECT_TRUE(h.Replace(entry("a", 0, "much longer text")));
  EXPECT_EQ(h.Find("a"), 0);
  EXPECT_EQ(h.Entries().front().Text, "much longer text");
  // The longer text changes the size of a stored entry, so Replace must take off the old size and
  // add the new one.
  EXPECT_EQ(h.TotalBytes(), sumSizes(h));
  EXPECT_EQ(h.Find(""), -1);
  h.insert(1, entry("mid"));
  EXPECT_EQ(h.Find("mid"), 1);
  // An index past the end is cut to the end: with a, mid and b stored, 99 becomes 3.
  h.insert(99, entry("end"));
  EXPECT_EQ(h.Find("end"), 3);
  EXPECT_EQ(h.TotalBytes(), sumSizes(h));
}

TEST(BoundedHistory, PrependSkipsStoredAndRepeatedIDs) {
  BoundedHistory h(2, 1 << 20);
  h.Append(entry("a", 1));
  h.Append(entry("b", 2));
  h.Append(entry("c", 3));
  ASSERT_EQ(h.EvictedThrough(), 1);
  h.Prepend({});
  EXPECT_EQ(h.EvictedThrough(), 1);  // an empty page changes nothing
  EXPECT_FALSE(h.Reading());

  // Both entries are already stored, so the length stays at 2. The page still counts as loaded:
  // the eviction mark is cleared and reading begins, which an empty page does not cause.
  h.Prepend({entry("b"), entry("c")});
  EXPECT_EQ(h.Len(), 2);
  EXPECT_EQ(h.EvictedThrough(), 0);
  EXPECT_TRUE(h.Reading());

  // Of the five, the stored b and the second x are skipped. Entries without an ID cannot be
  // repeats of each other, so both stay, giving x, two without an ID, b and c. Reading is on, so
  // the limit of 2 does not cut them.
  h.Prepend({entry("x"), entry("b"), entry("x"), entry(""), entry("")});
  ASSERT_EQ(h.Len(), 5);
  EXPECT_EQ(h.Entries()[0].ID, "x");
  EXPECT_EQ(h.Entries()[1].ID, "");
  EXPECT_EQ(h.Entries()[3].ID, "b");
  EXPECT_EQ(h.TotalBytes(), sumSizes(h));
}

TEST(BoundedHistory, StampPassesOverLiveEntriesAndStopsAtASequencedOne) {
  BoundedHistory h;
  h.Append(entry("old", 40));
  h.Append(entry("n1"));
  h.Append(live("m1"));
  h.Append(entry("n2"));
  // Stamp walks back from the end and gives 42 to entries that have no number. It steps over the
  // live m1, goes on to n1, and stops at old, whose 40 must not be overwritten.
  h.Stamp(42);
  const auto& e = h.Entries();
  EXPECT_EQ(e[0].Seq, 40);
  EXPECT_EQ(e[1].Seq, 42);
  EXPECT_EQ(e[2].Seq, 0);
  EXPECT_EQ(e[3].Seq, 42);
}

TEST(BoundedHistory, RetireLive) {
  BoundedHistory h;
  h.Append(live("m1"));
  h.Append(entry("c1"));
  h.Append(live("m2"));
  // No ids and no request for all of them: nothing is removed, and the result says so.
  EXPECT_FALSE(h.retireLive({}, false));
  EXPECT_EQ(h.Len(), 3);
  const std::vector<std::string> ids = {"m2"};
  EXPECT_TRUE(h.retireLive(ids, false));
  EXPECT_EQ(h.Len(), 2);
  // The flag retires whatever live entries are left without naming them. The settled c1 stays,
  // since it has no MessageID.
  EXPECT_TRUE(h.retireLive({}, true));
  ASSERT_EQ(h.Len(), 1);
  EXPECT_EQ(h.Entries().front().ID, "c1");
  EXPECT_EQ(h.TotalBytes(), sumSizes(h));
  // Retired entries are not evictions, so they must not show up in the truncation notice.
  EXPECT_EQ(h.EvictedCount(), 0);
}

TEST(BoundedHistory, ClearKeepsLimits) {
  BoundedHistory h(2, 1000);
  for (int i = 0; i < 5; ++i) h.Append(entry(std::to_string(i), i + 1));
  // By now three entries have been evicted, through Seq 3, and reading is on. Clear has real state
  // to reset on each count checked below.
  h.SetReading(true);
  h.Clear();
  EXPECT_EQ(h.Len(), 0);
  EXPECT_EQ(h.EvictedCount(), 0);
  EXPECT_EQ(h.EvictedThrough(), 0);
  EXPECT_FALSE(h.Reading());
  EXPECT_EQ(h.TruncationNotice(), "");
  EXPECT_EQ(h.MaxEntries, 2);
}

// An out-of-line text copies deeply, reads as the text it was given, and an
// empty one holds nothing: entries compare and size as with a string.
// The count of shell commands stays the number stored through every change
// that adds, replaces, evicts, retires or clears entries.
TEST(BoundedHistory, CountsItsShellCommandsThroughEveryChange) {
  // Gives a shell entry, live when a messageID is passed, so that both evicting and retiring can
  // take one away.
  auto shell = [](std::string id, std::string messageID = "") {
    HistoryEntry e = entry(std::move(id));
    e.Kind = std::string(KindShellCommand);
    e.MessageID = std::move(messageID);
    return e;
  };
  // The limit of 4 matters: the live shell fills the store, and the append of a2 then evicts s0,
  // taking the count from 4 to 3.
  BoundedHistory h(4, 1 << 20);
  const struct {
    const char* step;
    std::function<void()> change;
    // The number of shell commands expected once the step is done.
    int64_t shells;
  } steps[] = {
      {"append", [&] { h.Append(shell("s1")); }, 1},
      {"append another kind", [&] { h.Append(entry("a1")); }, 1},
      {"insert", [&] { h.insert(0, shell("s0")); }, 2},
      {"replace a shell by an answer", [&] { h.Replace(entry("s0")); }, 1},
      {"replace an answer by a shell", [&] { h.Replace(shell("a1")); }, 2},
      {"replace at an index", [&] { h.replaceAt(0, shell("s0")); }, 3},
      {"replace out of range", [&] { h.replaceAt(9, entry("x")); }, 3},
      {"a live shell", [&] { h.Append(shell("", "m1")); }, 4},
      {"evict the oldest", [&] { h.Append(entry("a2")); }, 3},
      {"retire the live one", [&] { h.retireLive({}, true); }, 2},
      {"prepend with a repeat",
       [&] {
         // Only the first p1 is added. s1 is stored and the second p1 repeats within the page, so
         // the count rises by one and not by three.
         h.Prepend({shell("p1"), shell("s1"), shell("p1")});
       },
       3},
      {"clear", [&] { h.Clear(); }, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.change();
    // The scan is checked against the table first and the store's own counter second, so a failure
    // shows whether the entries or the counter went wrong.
    int64_t stored = 0;
    for (const auto& e : h.Entries()) stored += e.Kind == KindShellCommand ? 1 : 0;
    EXPECT_EQ(stored, s.shells);
    EXPECT_EQ(h.ShellCommands(), stored);
  }
}

// Find answers from its index what a search from the front would, and the
// live count stays the number stored, through every change that moves
// entries: repeats of an id, inserts on either side of the middle,
// replacements that change an id, evictions, prepends, retired live entries
// and clearing.
TEST(BoundedHistory, FindsWhatASearchFindsThroughEveryChange) {
  // Unlike live(), this gives the entry an ID too, so retiring it must also take that ID out of
  // the index.
  auto liveWithID = [](std::string id, std::string messageID) {
    HistoryEntry e = entry(std::move(id));
    e.MessageID = std::move(messageID);
    return e;
  };
  BoundedHistory h(6, 1 << 20);
  // There is no expected value per step; the loop below works out the answers by scanning the
  // store.
  const struct {
    const char* step;
    std::function<void()> change;
  } steps[] = {
      {"append", [&] { h.Append(entry("a")); }},
      {"append a repeat", [&] { h.Append(entry("a")); }},
      {"append more",
       [&] {
         h.Append(entry("b"));
         h.Append(entry("c"));
       }},
      {"insert in the front half", [&] { h.insert(1, entry("d")); }},
      {"insert in the back half", [&] { h.insert(4, entry("a")); }},
      {"insert at the front", [&] { h.insert(0, entry("c")); }},
      {"insert at the end", [&] { h.insert(99, entry("e")); }},
      {"replace a repeated id", [&] { h.Replace(entry("a", 0, "y")); }},
      {"replace at an index with a new id", [&] { h.replaceAt(1, entry("f")); }},
      {"replace at an index with no id", [&] { h.replaceAt(0, entry("")); }},
      {"evict by appending",
       [&] {
         h.Append(entry("g"));
         h.Append(entry("a"));
       }},
      {"prepend with repeats",
       [&] {
         h.Prepend({entry("p"), entry("g"), entry("p"), entry("q")});
       }},
      {"live entries",
       [&] {
         h.Append(liveWithID("l", "m1"));
         h.Append(live("m2"));
         h.Append(entry("r"));
       }},
      {"retire one live entry",
       [&] {
         // m1 is the entry with ID l. After this Find("l") must give -1, while m2 stays live for
         // the next step.
         const std::string ids[] = {"m1"};
         h.retireLive(ids, false);
       }},
      {"retire the rest", [&] { h.retireLive({}, true); }},
      {"replace at an index with a live entry", [&] { h.replaceAt(0, live("m3")); }},
      {"settle it in place", [&] { h.replaceAt(0, entry("s")); }},
      {"prepend a live entry",
       [&] {
         h.Prepend({live("m4"), entry("t")});
       }},
      {"leave reading", [&] { h.SetReading(false); }},
      {"insert after evictions",
       [&] {
         h.insert(2, entry("p"));
         h.insert(0, entry("h"));
       }},
      {"clear", [&] { h.Clear(); }},
      {"append after clearing",
       [&] {
         h.Append(entry("b"));
         h.insert(0, entry("a"));
       }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.change();
    int64_t live = 0;
    for (const auto& e : h.Entries()) live += e.MessageID.empty() ? 0 : 1;
    EXPECT_EQ(h.LiveEntries(), live);
    // Covers the IDs the steps use, plus z, which is not stored at any step, and the empty ID.
    for (const char* id :
         {"a", "b", "c", "d", "e", "f", "g", "h", "l", "p", "q", "r", "s", "t", "", "z"}) {
      int64_t want = -1;
      // The test on *id keeps want at -1 for the empty ID, even while entries without an ID are
      // stored, because Find treats it as no ID at all.
      for (size_t i = 0; i < h.Entries().size() && *id != 0; ++i) {
        if (h.Entries()[i].ID == id) {
          want = static_cast<int64_t>(i);
          break;
        }
      }
      // For a repeated ID the lowest index is wanted, so the index must notice when an insert in
      // front or an eviction makes another copy the first.
      EXPECT_EQ(h.Find(id), want) << "id " << id;
    }
  }
}

// The last speaking, timed and non-aside entry before every end is what a
// walk back finds, through every change: appends, inserts on either side of
// the middle, replacements that change an entry's kind or time, evictions,
// prepends, retired live entries and clearing.
TEST(BoundedHistory, FindsTheLastOfEachKindAsAWalkBackDoesThroughEveryChange) {
  // Sets the fields that decide which of the three lookups an entry counts for: kind, timestamp
  // and note origin.
  auto of = [](std::string_view kind, std::string id, int64_t at = 0, std::string origin = "",
               std::string messageID = "") {
    HistoryEntry e = entry(std::move(id));
    e.Kind = std::string(kind);
    e.Timestamp = at;
    e.NoteOrigin = std::move(origin);
    e.MessageID = std::move(messageID);
    return e;
  };
  // An aside is a note with this origin. A note from elsewhere, like n3 below, is not one.
  auto aside = [&](std::string id) { return of(KindNote, std::move(id), 0, "honcho"); };
  BoundedHistory h(8, 1 << 20);
  const struct {
    const char* step;
    std::function<void()> change;
  } steps[] = {
      {"nothing yet", [] {}},
      {"asides and tools only",
       [&] {
         // With n1, t1 and n2 stored, nothing is speaking or timed, so those lookups give -1. The
         // last non-aside before end 3 is t1 at index 1, and before end 1 there is none.
         h.Append(aside("n1"));
         h.Append(of(KindTool, "t1"));
         h.Append(aside("n2"));
       }},
      {"a timed sign-off, a plain note",
       [&] {
         // e1 lands at index 3 and n3 at 4. Before end 5 there is still no speaking entry, the
         // last timed one is 3 and the last non-aside is 4, so all three answers differ.
         h.Append(of(KindTurnEnd, "e1", 5));
         h.Append(of(KindNote, "n3", 0, "user"));
       }},
      {"an untimed prompt, a timed reply",
       [&] {
         // u1 speaks but has no time. Before end 6 the last speaking entry is u1 at 5, while the
         // last timed one is still e1 at 3; before end 7 all three give a1 at 6.
         h.Append(of(KindUser, "u1"));
         h.Append(of(KindAssistant, "a1", 7));
       }},
      {"insert in the front half", [&] { h.insert(2, of(KindUser, "u0", 3)); }},
      {"insert in the back half", [&] { h.insert(6, aside("n4")); }},
      {"replace a reply by an aside", [&] { h.Replace(aside("a1")); }},
      {"replace an aside by a timed reply", [&] { h.Replace(of(KindAssistant, "n2", 9)); }},
      {"replace at an index, time lost", [&] { h.replaceAt(0, of(KindUser, "n1")); }},
      {"evict from the front",
       [&] {
         h.Append(of(KindShellCommand, "s1"));
         h.Append(aside("n5"));
         h.Append(of(KindThinking, "k1"));
       }},
      {"prepend with a repeat",
       [&] {
         // s1 is stored as a shell command, so the aside with the same ID is skipped. The other
         // three move every stored index up by three.
         h.Prepend({of(KindAssistant, "p1", 2), aside("p2"), aside("s1"), of(KindTurnEnd, "p3")});
       }},
      {"live entries",
       [&] {
         h.Append(of(KindAssistant, "", 11, "", "m1"));
         h.Append(aside("n6"));
         h.Append(of(KindUser, "", 0, "", "m2"));
       }},
      {"retire one",
       [&] {
         // Takes out the latest timed entry from between others, so the timed lookup must fall
         // back to an older one and the indexes behind the gap must close up.
         const std::string ids[] = {"m1"};
         h.retireLive(ids, false);
       }},
      {"leave reading", [&] { h.SetReading(false); }},
      {"insert at both ends",
       [&] {
         h.insert(0, of(KindTurnEnd, "e2", 1));
         h.insert(99, aside("n7"));
       }},
      {"clear", [&] { h.Clear(); }},
      {"append after clearing", [&] { h.Append(of(KindUser, "u9", 4)); }},
  };
  const auto speaking = [](const HistoryEntry& e) {
    return e.Kind == KindUser || e.Kind == KindAssistant;
  };
  // These stand in the same order as the values in got, since k indexes both. Timed means speaking
  // or a turn end, with a timestamp other than 0.
  const std::function<bool(const HistoryEntry&)> kinds[] = {
      speaking,
      [&](const HistoryEntry& e) {
        return (speaking(e) || e.Kind == KindTurnEnd) && e.Timestamp != 0;
      },
      [](const HistoryEntry& e) { return !(e.Kind == KindNote && e.NoteOrigin == "honcho"); },
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.change();
    const auto& all = h.Entries();
    // Runs one past each side of the valid ends, so that a negative end must give -1 and one
    // beyond the length must act like the length.
    for (int64_t end = -1; end <= h.Len() + 1; ++end) {
      const int64_t got[] = {h.LastSpeaking(end), h.LastTimed(end), h.LastNonAside(end)};
      for (size_t k = 0; k < std::size(kinds); ++k) {
        int64_t want = -1;
        // The end itself is excluded: end 3 looks at 2, 1 and 0. An end of 0 or -1 fails the first
        // test and leaves want at -1.
        for (int64_t i = std::min(end, h.Len()); i-- > 0;) {
          if (kinds[k](all[static_cast<size_t>(i)])) {
            want = i;
            break;
          }
        }
        EXPECT_EQ(got[k], want) << "kind " << k << " before " << end;
      }
    }
  }
}

TEST(SparseText, CopiesDeeplyAndReadsAsItsText) {
  HistoryEntry a;
  EXPECT_TRUE(a.ToolStatus.empty());
  EXPECT_EQ(a.ToolStatus.str(), "");
  a.ToolStatus = "running";
  a.Source = std::string("mail");
  // The copy must own its text, or the append to b would change a as well.
  HistoryEntry b = a;
  b.ToolStatus += " still";
  EXPECT_EQ(a.ToolStatus, "running");
  EXPECT_EQ(b.ToolStatus, "running still");
  EXPECT_FALSE(a == b);
  // Setting the same text again makes the entries equal, so comparison goes by content and not by
  // where the text is held.
  b.ToolStatus = std::string_view("running");
  EXPECT_TRUE(a == b);
  // The view does not own its text, so it is read before a.Source is changed.
  const std::string_view view = a.Source;
  EXPECT_EQ(view, "mail");
  a.Source = "";
  EXPECT_TRUE(a.Source.empty());
  // Assigning an empty text has to give up the storage, not merely set the length to zero.
  EXPECT_EQ(a.Source.capacity(), 0u);  // nothing held
  // The moved entry still has its source while a has lost its own. Their statuses match, so the
  // sizes differ by the four bytes of "mail".
  HistoryEntry moved = std::move(b);
  EXPECT_EQ(moved.ToolStatus, "running");
  EXPECT_EQ(moved.ComputeSize(), a.ComputeSize() + 4);  // "mail" counted as before
}

// Thousands are rounded to a whole k, halves up, so 1499 gives 1k and 1500 gives 2k. From 999500
// that would read 1000k, so the millions form with one decimal takes over there and not at
// 1000000.
TEST(FormatCount, Table) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"},     {999, "999"},     {1000, "1k"},     {1499, "1k"},
      {1500, "2k"}, {999499, "999k"}, {999500, "1.0m"}, {2500000, "2.5m"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(formatCount(n), want) << n;
}

}  // namespace
}  // namespace veltra::transcript
