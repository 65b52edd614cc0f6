// Session lists against the test daemon: every page followed in order, a
// cursor given twice, rows that break the record, the next page read while
// the current one is decoded, the listed Sessions and their wire records
// against their rows, and the listing under a filter that brings back the
// pinned roots it hid.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/session.hpp"
#include "daemon/sessions/detail/session_list.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/sessions/session_list.hpp"
#include "platform/json/writer.hpp"
#include "protocol/patches.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

class SessionListTest : public testsupport::AttachedDaemonTest {
 protected:
  // n root sessions seeded as another client would have made them, in the
  // daemon's order.
  std::vector<std::string> seed(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
      ids.push_back(fmt::format("s{:05}", i));
      EXPECT_FALSE(daemon().sessions().Seed(ids.back(), R"({"kind":"new","workspace":"/w"})"));
    }
    return ids;
  }
  static std::vector<std::string> ids(const std::vector<Session>& sessions) {
    std::vector<std::string> out;
    for (const Session& s : sessions) out.push_back(s.ID);
    return out;
  }
  // Every list request is answered with body, unacted.
  void answer(std::string_view body) {
    std::string escaped;
    json::Writer(escaped).String(body);
    Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"body","method":"GET",)"
                        R"("path":"/sessions","status":200,"body":{}}}]}})",
                        escaped));
  }
  size_t pages() { return daemon().RequestCount("GET", "/sessions"); }
  // The next list requests answered with bodies, one each, in order; the
  // ones after them by the daemon itself.
  void answerNext(const std::vector<std::string>& bodies) {
    std::string rules;
    for (const std::string& body : bodies) {
      std::string escaped;
      json::Writer(escaped).String(body);
      if (!rules.empty()) rules += ",";
      rules += fmt::format(R"({{"kind":"body","method":"GET","path":"/sessions","status":200,)"
                           R"("count":1,"body":{}}})",
                           escaped);
    }
    Control(fmt::format(R"({{"clear":true,"rules":[{}]}})", rules));
  }

  // A row with every member it can carry set to something of i's own.
  static std::string row(int i) {
    return fmt::format(
        R"({{"activity":{{"latest_answer":null,"latest_input":null,"lines":[],)"
        R"("observed_at":"2026-01-01T00:00:0{0}Z","output_scalars":{0},"output_utf8_bytes":0}},)"
        R"("activity_at":"2026-01-02T03:04:0{0}.5Z","address":"10.0.0.{0}:4000",)"
        R"("automatic_name":"automatic name number {0}","closed":false,)"
        R"("configuration_etag":"\"cfg-{0}-with-a-long-validator\"",)"
        R"("created_at":"2026-01-01T00:00:0{0}Z","current_progress":[],)"
        R"("cursor":{{"generation":"abcdefghijklmnopqrstu{0}","sequence":{0}}},"depth":0,)"
        R"("effort":"high","fast":true,"id":"session-{0}-with-a-long-id",)"
        R"("location":{{"host":"host-{0}","label":null,"path":"/srv/located/path/{0}",)"
        R"("user":"user-{0}"}},"model":"m-large-{0}","name":"the session named {0}",)"
        R"("parent_id":null,"preferences":{{"archived":false,"opens":{0},"pin_order":null,)"
        R"("pinned":true}},"preview":{{"text":"a preview {0}","transcript_count":{0},)"
        R"("truncated":false}},"provider_profile":"profile-{0}","role":"root",)"
        R"("root_id":"session-{0}-with-a-long-id","started_by":null,"status":{{)"
        R"("blocking_reason":null,"interrupt_requested":false,"phase":"running",)"
        R"("run_id":"run-{0}"}},"workspace":"/srv/some/long/workspace/{0}"}})",
        i);
  }
  // row(i) with the members a row may leave out set as well.
  static std::string richRow(int i) {
    std::string r = row(i);
    r.pop_back();
    return r + fmt::format(
                   R"(,"assistant_name":"helper {0}","cyber_access":"granted-{0}",)"
                   R"("moved":{{"at":"2026-01-03T00:00:0{0}Z","host":"moved-host-{0}",)"
                   R"("transfer_id":"transfer-{0}-with-a-long-id","workspace":"/moved/{0}"}},)"
                   R"("move_pending":{{"host":"pending-host-{0}","transfer_id":"pending-{0}"}}}})",
                   i);
  }
  // A row that leaves out every member it may and is null wherever it may be.
  static std::string sparseRow(int i) {
    return fmt::format(
        R"({{"activity":{{"latest_answer":null,"latest_input":null,"lines":[],)"
        R"("observed_at":"2026-01-01T00:00:00Z","output_scalars":0,"output_utf8_bytes":0}},)"
        R"("activity_at":null,"address":null,"automatic_name":"","closed":true,)"
        R"("created_at":null,"current_progress":[],"cursor":null,"depth":1,"effort":null,)"
        R"("fast":false,"id":"sparse-{0}","location":{{"host":null,"label":null,"path":"/p",)"
        R"("user":null}},"model":null,"name":"","parent_id":"parent-{0}","preferences":{{)"
        R"("archived":true,"opens":0,"pin_order":null,"pinned":false}},"preview":{{"text":"",)"
        R"("transcript_count":0,"truncated":true}},"provider_profile":null,"role":"child",)"
        R"("root_id":"root-{0}","started_by":null,"status":{{"blocking_reason":null,)"
        R"("interrupt_requested":false,"phase":"idle","run_id":null}},"workspace":"/w"}})",
        i);
  }
  // A page of rows (their bodies) with next as its cursor (a JSON value).
  static std::string pageOf(const std::vector<std::string>& rows, std::string_view next) {
    std::string items;
    for (const std::string& r : rows) items += (items.empty() ? "" : ",") + r;
    return fmt::format(R"({{"items":[{}],"next":{}}})", items, next);
  }
  // A page of row(i) for each i.
  static std::string page(const std::vector<int>& rows, std::string_view next) {
    std::vector<std::string> bodies;
    for (int i : rows) bodies.push_back(row(i));
    return pageOf(bodies, next);
  }

  // A root session with the given properties, made through the client.
  std::string make(std::string name, bool pinned, bool worktree, bool empty) {
    CreateSessionRequest r;
    r.Workspace = "/w";
    r.Name = name;
    auto s = CreateSession(Context::Background(), conn.get(), r);
    EXPECT_TRUE(s.ok()) << s.error().Message();
    if (!s.ok()) return "";
    if (pinned) {
      protocol::SessionPatch patch;
      protocol::PreferencePatch prefs;
      prefs.Pinned = json::SetPatch(true);
      patch.Preferences = json::SetPatch(prefs);
      auto changed = patchSession(Context::Background(), conn.get(), s->ID, s->ETag, patch);
      EXPECT_TRUE(changed.ok()) << changed.error().Message();
    }
    if (worktree) daemon().sessions().SetWorktree(s->ID, true);
    if (!empty) {
      auto sent = NewChatClient(conn, s->ID)->Send(Context::Background(), "hi", {});
      EXPECT_TRUE(sent.ok()) << sent.error().Message();
    }
    return s->ID;
  }
};

TEST_F(SessionListTest, EveryPageIsFollowedInTheDaemonsOrder) {
  const std::vector<std::string> seeded = seed(450);
  daemon().ClearRequests();
  auto listed = ListSessions(Context::Background(), conn.get());
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  EXPECT_EQ(ids(*listed), seeded);
  EXPECT_EQ(pages(), 3u);
  const auto queries = daemon().sessions().ListQueries();
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_EQ(queries[0], "scope=roots&limit=200");
  EXPECT_EQ(queries[1], "scope=roots&limit=200&next=after-s00199");
  EXPECT_EQ(queries[2], "scope=roots&limit=200&next=after-s00399");
  // A row keeps its configuration validator as the session's ETag.
  EXPECT_EQ((*listed)[0].ETag, "\"cfg-1\"");
}

// The listing's room doubles as pages come in, and the Sessions already
// built move to the new room a share at a time while later pages are
// decoded: enough pages for several moves of more than one share each must
// still give every session once, in the daemon's order, with its own row.
TEST_F(SessionListTest, AListingThatOutgrowsItsRoomKeepsItsOrder) {
  const std::vector<std::string> seeded = seed(1650);
  auto listed = ListSessions(Context::Background(), conn.get());
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  EXPECT_EQ(ids(*listed), seeded);
  for (const size_t i : {size_t{0}, size_t{799}, size_t{800}, size_t{1649}}) {
    EXPECT_EQ((*listed)[i].Wire().ID, seeded[i]);
  }
}

// A listing makes its room for as many rows as the last long listing had;
// one that turns out far shorter does not keep the room it did not use.
TEST_F(SessionListTest, AShortListingAfterALongOneHoldsLittleMoreRoomThanItsRows) {
  const std::vector<std::string> seeded = seed(1650);
  auto longer = ListSessions(Context::Background(), conn.get());
  ASSERT_TRUE(longer.ok()) << longer.error().Message();
  ASSERT_EQ(ids(*longer), seeded);
  answerNext({page({1, 2}, R"("p2")"), page({3}, "null")});
  auto listed = ListSessions(Context::Background(), conn.get());
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  EXPECT_EQ(ids(*listed),
            (std::vector<std::string>{"session-1-with-a-long-id", "session-2-with-a-long-id",
                                      "session-3-with-a-long-id"}));
  EXPECT_LE(listed->capacity(), 2 * listed->size() + 256);
  Control(R"({"clear":true})");
}

TEST_F(SessionListTest, AnEmptyCollectionIsOnePage) {
  auto listed = ListAllSessions(Context::Background(), conn.get());
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  EXPECT_TRUE(listed->empty());
  EXPECT_EQ(daemon().sessions().ListQueries(), std::vector<std::string>{"scope=all&limit=200"});
}

TEST_F(SessionListTest, ACursorGivenTwiceEndsTheWalk) {
  seed(1);
  answer(R"({"items":[],"next":"again"})");
  daemon().ClearRequests();
  auto listed = ListSessions(Context::Background(), conn.get());
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().Message(),
            "repeated session page: required field is missing or invalid");
  EXPECT_EQ(As<ProtocolError>(listed.error()), nullptr);
  EXPECT_EQ(pages(), 2u);  // the first page, then the one that repeated its cursor
}

TEST_F(SessionListTest, RowsThatBreakTheRecordFailTheWholeListing) {
  const std::string generation = "abcdefghijklmnopqrstuv";  // 22
  auto page = [](std::string_view id, std::string_view root, std::string_view cursor) {
    return fmt::format(
        R"({{"items":[{{"activity":{{"latest_answer":null,"latest_input":null,"lines":[],)"
        R"("observed_at":"2026-01-01T00:00:00Z","output_scalars":0,"output_utf8_bytes":0}},)"
        R"("activity_at":null,"address":null,"automatic_name":"","closed":false,)"
        R"("created_at":null,"current_progress":[],"cursor":{},"depth":0,"effort":null,)"
        R"("fast":false,"id":"{}","location":{{"host":null,"label":null,"path":"/w",)"
        R"("user":null}},"model":null,"name":"","parent_id":null,"preferences":{{)"
        R"("archived":false,"opens":0,"pin_order":null,"pinned":false}},"preview":{{"text":"",)"
        R"("transcript_count":0,"truncated":false}},"provider_profile":null,"role":"root",)"
        R"("root_id":"{}","started_by":null,"status":{{"blocking_reason":null,)"
        R"("interrupt_requested":false,"phase":"idle","run_id":null}},"workspace":"/w"}}],)"
        R"("next":null}})",
        cursor, id, root);
  };
  auto cursor = [](std::string_view g, int64_t seq) {
    return fmt::format(R"({{"generation":"{}","sequence":{}}})", g, seq);
  };
  struct Case {
    std::string name;
    std::string body;
    std::string field;  // empty: accepted
  };
  const Case cases[] = {
      {"a good row", page("a", "a", cursor(generation, 0)), ""},
      {"a row without a cursor", page("a", "a", "null"), ""},
      {"a generation of 21 characters", page("a", "a", cursor(generation.substr(1), 0)),
       "session ID"},
      {"a generation of 23 characters", page("a", "a", cursor(generation + "w", 0)), "session ID"},
      {"a generation with \"+\"", page("a", "a", cursor("abcdefghijklmnopqrstu+", 0)),
       "session ID"},
      {"a generation with \"/\"", page("a", "a", cursor("abcdefghijklmnopqrstu/", 0)),
       "session ID"},
      {"a negative sequence", page("a", "a", cursor(generation, -1)), "session ID"},
      {"an empty id", page("", "a", "null"), "session ID"},
      {"an empty root id", page("a", "", "null"), "session ID"},
      {"no items", R"({"next":null})", "items"},
      {"null items", R"({"items":null,"next":null})", "items"},
  };
  for (const Case& c : cases) {
    answer(c.body);
    auto listed = ListSessions(Context::Background(), conn.get());
    if (c.field.empty()) {
      ASSERT_TRUE(listed.ok()) << c.name << ": " << listed.error().Message();
      EXPECT_EQ(listed->size(), 1u) << c.name;
      continue;
    }
    ASSERT_FALSE(listed.ok()) << c.name;
    const auto* p = As<ProtocolError>(listed.error());
    ASSERT_NE(p, nullptr) << c.name << ": " << listed.error().Message();
    EXPECT_EQ(p->Operation, "list sessions") << c.name;
    EXPECT_EQ(p->Field, c.field) << c.name;
  }
}

// The next page is asked for as soon as a page's cursor can be read, before
// the page is decoded; the listing must still be the one a page-by-page walk
// gives: the first page's failure wins over the next one's, a cursor that
// only decoding finds is followed as decoded, and no page is asked for past
// the one that failed.
TEST_F(SessionListTest, TheNextPageAskedForEarlyChangesNothingOfTheListing) {
  const std::vector<std::string> seeded = seed(450);
  struct Case {
    std::string name;
    std::vector<std::string> bodies;  // the first pages' replies
    std::string field;                // empty: the listing succeeds
    std::vector<std::string> want;    // the sessions listed
  };
  const Case cases[] = {
      {"a page that fails while the next one is read",
       {R"({"items":null,"next":"after-s00199"})", R"({"items":[{}],"next":null})"},
       "items",
       {}},
      {"a cursor that decoding reads from a member the early read does not see",
       // Decoding falls back to matching names regardless of case, where
       // the last spelling wins; the page does not end with "next".
       {R"({"items":[],"next":"after-s00199","NEXT":"after-s00399"})"},
       "",
       std::vector<std::string>(seeded.begin() + 400, seeded.end())},
      {"a cursor read early that is the decoded one",
       {R"({"items":[],"next":"after-s00199"})"},
       "",
       std::vector<std::string>(seeded.begin() + 200, seeded.end())},
  };
  for (const Case& c : cases) {
    answerNext(c.bodies);
    daemon().ClearRequests();
    auto listed = ListSessions(Context::Background(), conn.get());
    if (c.field.empty()) {
      ASSERT_TRUE(listed.ok()) << c.name << ": " << listed.error().Message();
      EXPECT_EQ(ids(*listed), c.want) << c.name;
      continue;
    }
    ASSERT_FALSE(listed.ok()) << c.name;
    const auto* p = As<ProtocolError>(listed.error());
    ASSERT_NE(p, nullptr) << c.name << ": " << listed.error().Message();
    EXPECT_EQ(p->Field, c.field) << c.name;
    // The page after the failed one may have been asked for; none after it.
    EXPECT_LE(pages(), 2u) << c.name;
  }
}

// A walk ends with the first failure in page order, however far the read
// ahead got: a page that fails to decode wins over the failed read of the
// page after it (which was in flight, and is dropped unvisited), a failed
// read ends the listing with its own error, and nothing is asked for past
// the page in flight.
TEST_F(SessionListTest, TheFirstFailureInPageOrderEndsTheListing) {
  seed(450);
  const std::string good = R"({"kind":"body","method":"GET","path":"/sessions","status":200,)"
                           R"("count":1,"body":"{\"items\":[],\"next\":\"after-s00199\"}"})";
  const std::string broken = R"({"kind":"body","method":"GET","path":"/sessions","status":200,)"
                             R"("count":1,"body":"{\"items\":null,\"next\":\"after-s00199\"}"})";
  const std::string gone = R"({"kind":"problem","method":"GET","path":"/sessions","status":410,)"
                           R"("code":"gone","detail":"no such page","count":1})";
  struct Case {
    std::string name;
    std::vector<std::string> rules;  // the first requests' answers, in order
    int status;                      // of the APIError; 0: the ProtocolError of field
    std::string field;
    size_t requests;  // pages asked for, at most
  };
  const Case cases[] = {
      {"the read after a good page fails", {good, gone}, 410, "", 2},
      {"a page fails while the read after it fails too", {broken, gone}, 0, "items", 2},
      {"a page fails while the page after it is good", {broken}, 0, "items", 2},
      {"the second page fails while the third is read", {good, broken}, 0, "items", 3},
      {"the first read fails", {gone}, 410, "", 1},
  };
  for (const Case& c : cases) {
    std::string rules;
    for (const std::string& r : c.rules) rules += (rules.empty() ? "" : ",") + r;
    Control(fmt::format(R"({{"clear":true,"rules":[{}]}})", rules));
    daemon().ClearRequests();
    auto listed = ListSessions(Context::Background(), conn.get());
    ASSERT_FALSE(listed.ok()) << c.name;
    if (c.status != 0) {
      const auto* api = As<APIError>(listed.error());
      ASSERT_NE(api, nullptr) << c.name << ": " << listed.error().Message();
      EXPECT_EQ(api->StatusCode, c.status) << c.name;
    } else {
      const auto* p = As<ProtocolError>(listed.error());
      ASSERT_NE(p, nullptr) << c.name << ": " << listed.error().Message();
      EXPECT_EQ(p->Field, c.field) << c.name;
    }
    EXPECT_LE(pages(), c.requests) << c.name;
  }
  Control(R"({"clear":true})");
}

// A listed session keeps no row of its own: its texts are moved into it and
// its wire record is built, when asked for, from the bytes of the page it
// came in, which its Sessions share. The record and the Session must be what
// the row alone gives, on the page decoded here (a single page) and on pages
// decoded while the next is read, also after the listing is gone and when
// the rows of one page ask from several threads at once. A page is decoded
// into the rows the page before left, so rows that leave out what the rows
// before them had are among them.
TEST_F(SessionListTest, AListedSessionIsWhatItsRowAloneGives) {
  struct Case {
    std::string name;
    std::vector<std::string> bodies;
    std::vector<std::string> rows;  // each listed session's row, in order
  };
  auto rows = [](std::initializer_list<int> is) {
    std::vector<std::string> out;
    for (int i : is) out.push_back(row(i));
    return out;
  };
  const Case cases[] = {
      {"one page", {page({1, 2, 3}, "null")}, rows({1, 2, 3})},
      {"pages decoded while the next is read",
       {page({1, 2}, R"("p2")"), page({3, 4}, R"("p3")"), page({5}, "null")},
       rows({1, 2, 3, 4, 5})},
      {"rows after rows that had more",
       {pageOf({richRow(1), richRow(2), richRow(3)}, R"("p2")"),
        pageOf({sparseRow(4), row(5)}, R"("p3")"), pageOf({richRow(6), sparseRow(7)}, "null")},
       {richRow(1), richRow(2), richRow(3), sparseRow(4), row(5), richRow(6), sparseRow(7)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerNext(c.bodies);
    std::vector<Session> kept;
    {
      auto listed = ListSessions(Context::Background(), conn.get());
      ASSERT_TRUE(listed.ok()) << listed.error().Message();
      kept = *listed;  // copies share their rows' pages; the listing then goes
    }
    ASSERT_EQ(kept.size(), c.rows.size());
    std::vector<const protocol::Session*> wires(kept.size(), nullptr);
    {
      std::vector<std::jthread> threads;
      for (size_t i = 0; i < kept.size(); ++i) {
        threads.emplace_back([&, i] { wires[i] = &kept[i].Wire(); });
      }
    }
    for (size_t i = 0; i < kept.size(); ++i) {
      SCOPED_TRACE(kept[i].ID);
      protocol::SessionSummary decoded;
      ASSERT_FALSE(decodeRequired(c.rows[i], decoded));
      const Session alone = summaryValue(std::move(decoded));
      EXPECT_EQ(*json::Encode(kept[i]), *json::Encode(alone));
      EXPECT_EQ(*json::Encode(*wires[i]), *json::Encode(alone.Wire()));
      EXPECT_EQ(&kept[i].Wire(), wires[i]);  // built once
      // Members the printed form leaves out.
      EXPECT_EQ(kept[i].AutomaticTitle, alone.AutomaticTitle);
      EXPECT_EQ(kept[i].ETag, alone.ETag);
      EXPECT_EQ(kept[i].CreatedAt, alone.CreatedAt);
      EXPECT_EQ(kept[i].ActivityAt, alone.ActivityAt);
      EXPECT_EQ(kept[i].TranscriptCount, alone.TranscriptCount);
      EXPECT_EQ(kept[i].Location.Host, alone.Location.Host);
      EXPECT_EQ(kept[i].Location.User, alone.Location.User);
      EXPECT_EQ(kept[i].Location.Path, alone.Location.Path);
      ASSERT_EQ(kept[i].Cursor.has_value(), alone.Cursor.has_value());
      if (alone.Cursor) {
        EXPECT_EQ(kept[i].Cursor->Generation, alone.Cursor->Generation);
        EXPECT_EQ(kept[i].Cursor->Sequence, alone.Cursor->Sequence);
      }
      EXPECT_EQ(kept[i].ParentID, alone.ParentID);
      ASSERT_EQ(kept[i].Moved.has_value(), alone.Moved.has_value());
      if (alone.Moved) {
        EXPECT_EQ(kept[i].Moved->Host, alone.Moved->Host);
        EXPECT_EQ(kept[i].Moved->TransferID, alone.Moved->TransferID);
        EXPECT_EQ(kept[i].Moved->Workspace, alone.Moved->Workspace);
      }
      ASSERT_EQ(kept[i].MovePending.has_value(), alone.MovePending.has_value());
      if (alone.MovePending) {
        EXPECT_EQ(kept[i].MovePending->Host, alone.MovePending->Host);
        EXPECT_EQ(kept[i].MovePending->TransferID, alone.MovePending->TransferID);
      }
      EXPECT_EQ(kept[i].Status.RunID, alone.Status.RunID);
      EXPECT_EQ(kept[i].Status.Idle, alone.Status.Idle);
    }
  }
  Control(R"({"clear":true})");
}

TEST_F(SessionListTest, StoppingWhileTheNextPageIsReadEndsTheListing) {
  seed(450);
  // Every page takes its time, so the second one is still under way when
  // the caller stops.
  Control(R"({"clear":true,"rules":[{"kind":"delay","method":"GET","path":"/sessions",)"
          R"("delay_ms":1000}]})");
  daemon().ClearRequests();
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread stopper([&, cancel = cancel] {
    while (pages() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancel();
  });
  auto listed = ListSessions(ctx, conn.get());
  stopper.join();
  ASSERT_FALSE(listed.ok());
  EXPECT_TRUE(Is(listed.error(), ContextCanceled())) << listed.error().Message();
  // The read under way was waited for; nothing was asked for after it.
  EXPECT_EQ(pages(), 2u);
  Control(R"({"clear":true})");
}

TEST_F(SessionListTest, AFilterThatOnlyHidesBringsBackThePinnedRoots) {
  const std::string plain = make("plain", false, false, false);
  const std::string pinnedPlain = make("pinned plain", true, false, false);
  const std::string pinnedWorktree = make("pinned worktree", true, true, false);
  const std::string worktree = make("worktree", false, true, false);
  const std::string pinnedEmpty = make("pinned empty", true, false, true);
  const std::string empty = make("empty", false, false, true);
  CreateSessionRequest r;
  r.Kind = "child";
  r.ParentID = plain;
  r.Address = r.Name = r.Task = "helper";
  auto child = CreateSession(Context::Background(), conn.get(), r);
  ASSERT_TRUE(child.ok()) << child.error().Message();
  const SessionFilter defaults = ParseSessionQuery("-is:worktree -is:empty").Filter;

  struct Case {
    std::string name;
    SessionFilter filter;
    bool keepPinned;
    std::vector<std::string> want;
    std::vector<std::string> queries;
  };
  const Case cases[] = {
      {"the default filter keeping pins",
       defaults,
       true,
       {plain, pinnedPlain, pinnedWorktree, pinnedEmpty},
       {"scope=roots&worktree=false&empty=false&limit=200", "scope=roots&pinned=true&limit=200"}},
      {"the default filter without pins",
       defaults,
       false,
       {plain, pinnedPlain},
       {"scope=roots&worktree=false&empty=false&limit=200"}},
      {"a condition on pinned sessions",
       ParseSessionQuery("-is:worktree -is:pinned").Filter,
       true,
       {plain, empty},
       {"scope=roots&worktree=false&pinned=false&limit=200"}},
      {"archived conditions go to both listings",
       ParseSessionQuery("-is:empty -is:archived").Filter,
       true,
       {plain, pinnedPlain, pinnedWorktree, worktree, pinnedEmpty},
       {"scope=roots&archived=false&empty=false&limit=200",
        "scope=roots&archived=false&pinned=true&limit=200"}},
      {"child sessions list every scope",
       ParseSessionQuery("is:children").Filter,
       true,
       {child->ID},
       {"scope=all&children=true&limit=200"}},
  };
  for (const Case& c : cases) {
    // The log only grows: compare its tail.
    const size_t before = daemon().sessions().ListQueries().size();
    auto listed = ListSessionsUnder(Context::Background(), conn.get(), c.filter, c.keepPinned);
    ASSERT_TRUE(listed.ok()) << c.name << ": " << listed.error().Message();
    EXPECT_EQ(ids(*listed), c.want) << c.name;
    auto queries = daemon().sessions().ListQueries();
    EXPECT_EQ(
        std::vector<std::string>(queries.begin() + static_cast<ptrdiff_t>(before), queries.end()),
        c.queries)
        << c.name;
  }
}

}  // namespace
}  // namespace veltra::daemon
