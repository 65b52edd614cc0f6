/*
 * Checks how fault rules are matched and used up, how the control document is parsed or refused,
 * and the exact bodies that faults produce. The rule tests put requests to a set in memory, and
 * Take changes that set, so the order of the calls within a test is part of what it checks. The
 * parsing and body tests call free functions on literals and share no state. No daemon or
 * connection is started here.
 */
#include "testdaemon/faults.hpp"

#include <gtest/gtest.h>

#include "platform/json/reader.hpp"

namespace veltra::testdaemon {
namespace {

// Fields not passed in keep their FaultRule defaults, so a kProblem rule made here has status 503
// and the code "daemon_unavailable".
FaultRule Rule(FaultKind kind, std::string method, std::string path, int64_t count) {
  FaultRule r;
  r.kind = kind;
  r.method = std::move(method);
  r.path = std::move(path);
  r.count = count;
  return r;
}

TEST(FaultSetTest, CountsDownMatchingRulesAndKeepsUnlimitedOnes) {
  FaultSet set;
  set.Add(Rule(FaultKind::kDropBefore, "GET", "/server", 2));
  set.Add(Rule(FaultKind::kProblem, "", "/sessions/*", 0));
  // With no method or path, the delay matches the first request whatever it asks for, and its
  // count of 1 is spent there.
  FaultRule delay = Rule(FaultKind::kDelay, "", "", 1);
  delay.delay_ms = 30;
  set.Add(delay);

  // The delay applies alongside the first action rule, and is used up.
  FaultPlan p = set.Take("GET", "/server");
  EXPECT_EQ(p.delay_ms, 30);
  ASSERT_TRUE(p.action);
  EXPECT_EQ(p.action->kind, FaultKind::kDropBefore);
  // The delay is gone, the drop rule has one use left, and the problem rule was not touched
  // because its path does not match.
  EXPECT_EQ(set.size(), 2u);

  // A request that does not match must not use up a count: if it did, the next GET would find no
  // drop rule.
  EXPECT_FALSE(set.Take("POST", "/server").action);  // other method
  EXPECT_TRUE(set.Take("GET", "/server").action);    // second and last
  EXPECT_FALSE(set.Take("GET", "/server").action);
  EXPECT_EQ(set.size(), 1u);

  // A count of 0 means unlimited, so repeated matches must neither count it down nor remove it.
  for (int i = 0; i < 3; ++i) {
    auto q = set.Take("POST", "/sessions/s1/inputs");
    ASSERT_TRUE(q.action);
    EXPECT_EQ(q.action->kind, FaultKind::kProblem);
  }
  // The prefix before the "*" includes the slash, so a path that merely starts with "/sessions"
  // does not match.
  EXPECT_FALSE(set.Take("GET", "/sessionsx").action);
  EXPECT_EQ(set.size(), 1u);
}

TEST(FaultSetTest, AHoldCombinesWithTheActionRuleOfTheSameRequest) {
  FaultSet set;
  // One Take has to count down both rules: the hold does not take the place of the action, and the
  // set ends up empty.
  set.Add(Rule(FaultKind::kHoldInput, "PUT", "/sessions/s1/inputs/*", 1));
  set.Add(Rule(FaultKind::kDropAfter, "PUT", "/sessions/s1/inputs/*", 1));

  // An input whose reply is lost and that is left waiting.
  FaultPlan p = set.Take("PUT", "/sessions/s1/inputs/i1");
  EXPECT_TRUE(p.hold_input);
  ASSERT_TRUE(p.action);
  EXPECT_EQ(p.action->kind, FaultKind::kDropAfter);
  EXPECT_EQ(set.size(), 0u);

  // This path still fits the wildcard, so an empty plan shows that the rules were used up, not
  // that they failed to match.
  FaultPlan q = set.Take("PUT", "/sessions/s1/inputs/i2");
  EXPECT_FALSE(q.hold_input);
  EXPECT_FALSE(q.action);
}

TEST(FaultSetTest, RulesWithoutPathSpareTheControlEndpoints) {
  FaultRule all = Rule(FaultKind::kDropBefore, "", "", 0);
  EXPECT_TRUE(all.Matches("GET", "/server"));
  EXPECT_FALSE(all.Matches("POST", "/testdaemon/faults"));
  // Naming a control path outright lifts the exemption that an empty path gives it.
  FaultRule explicit_control = Rule(FaultKind::kDropBefore, "", "/testdaemon/faults", 0);
  EXPECT_TRUE(explicit_control.Matches("POST", "/testdaemon/faults"));
}

TEST(ParseControlTest, ReadsEveryMember) {
  // new_port is accepted only together with restart, so the document sets both.
  auto c = ParseControl(R"({"clear":true,"rules":[
      {"kind":"wrong_type","method":"GET","path":"/server","count":3,"member":"state"},
      {"kind":"problem","status":503,"code":"daemon_stopping","detail":"bye"},
      {"kind":"delay","delay_ms":250},{"kind":"cut_body","bytes":7}],
    "rotate_token":true,"restart":true,"new_port":true,"state":"draining","protocol":5,
    "capabilities":{"session_replay":1}})");
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_TRUE(c->clear && c->rotate_token && c->restart && c->new_port);
  ASSERT_EQ(c->rules.size(), 4u);
  EXPECT_EQ(c->rules[0].kind, FaultKind::kWrongType);
  EXPECT_EQ(c->rules[0].method, "GET");
  EXPECT_EQ(c->rules[0].count, 3);
  EXPECT_EQ(c->rules[0].member, "state");
  EXPECT_EQ(c->rules[1].code, "daemon_stopping");
  EXPECT_EQ(c->rules[2].delay_ms, 250);
  EXPECT_EQ(c->rules[3].bytes, 7);
  EXPECT_EQ(c->state, "draining");
  EXPECT_EQ(c->protocol, 5);
  ASSERT_TRUE(c->capabilities);
  EXPECT_EQ(c->capabilities->at("session_replay"), 1);
}

TEST(ParseControlTest, ReadsTheReplyShapingRules) {
  // 1048577 is 1 MiB plus one byte, the smallest size over a 1 MiB reply limit.
  auto c = ParseControl(R"({"compress_replies":true,"rules":[
      {"kind":"oversized","bytes":1048577},{"kind":"status","status":201},
      {"kind":"body","status":302,"body":"","content_type":"text/plain",
       "headers":{"Location":"http://127.0.0.1:1/x"}},
      {"kind":"content_encoding","encoding":"ZSTD"},
      {"kind":"problem","status":409,"code":"creation_conflict","title":"Taken",
       "decision":{"outcome":"rejected"}}]})");
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(c->compress_replies, true);
  ASSERT_EQ(c->rules.size(), 5u);
  EXPECT_EQ(c->rules[0].kind, FaultKind::kOversized);
  EXPECT_EQ(c->rules[0].bytes, 1048577);
  EXPECT_EQ(c->rules[1].status, 201);
  EXPECT_EQ(c->rules[2].content_type, "text/plain");
  ASSERT_EQ(c->rules[2].headers.size(), 1u);
  EXPECT_EQ(c->rules[2].headers[0].first, "Location");
  // The label keeps its letter case, so a test can send an unusual spelling to the client.
  EXPECT_EQ(c->rules[3].encoding, "ZSTD");
  EXPECT_EQ(c->rules[4].title, "Taken");
  // The decision is held as JSON text, not as a decoded value, which lets ProblemBody insert it
  // without quoting.
  EXPECT_EQ(c->rules[4].decision, R"({"outcome":"rejected"})");
  EXPECT_EQ(ProblemBody("creation_conflict", "d", "Taken", c->rules[4].decision),
            R"({"code":"creation_conflict","detail":"d","title":"Taken",)"
            R"("decision":{"outcome":"rejected"}})");
}

TEST(PaddedObjectTest, HasExactlyTheAskedSize) {
  // The smallest object, {"pad":""}, takes 10 bytes, so 9 and 10 lie on either side of that
  // boundary, as the last two sizes do for 1 MiB.
  for (size_t n :
       {size_t{0}, size_t{9}, size_t{10}, size_t{11}, size_t{1048576}, size_t{1048577}}) {
    const std::string body = PaddedObject(n);
    EXPECT_EQ(body.size(), n);
    if (n >= 10) {
      auto doc = json::Parse(body);
      ASSERT_TRUE(doc.ok()) << n;
      EXPECT_TRUE(doc->Root().IsObject());
    }
  }
}

TEST(ParseControlTest, RefusesWhatItCannotApply) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Each message is a fragment to be found in the error, not the whole text. The "{\"state\":"
  // case is cut-off JSON, while the others are well formed and fail on their content.
  const Case cases[] = {
      {"[]", "expected a JSON object"},
      {"{\"rotate\":true}", "unknown member \"rotate\""},
      {"{\"rules\":[{\"kind\":\"explode\"}]}", "rules[0]: kind: unknown fault \"explode\""},
      {"{\"rules\":[{\"path\":\"/server\"}]}", "rules[0]: kind: required"},
      {"{\"rules\":[{\"kind\":\"delay\",\"delay_ms\":\"5\"}]}", "delay_ms: expected an integer"},
      {"{\"rules\":[{\"kind\":\"problem\",\"status\":99}]}", "status from 200 to 599"},
      {"{\"rules\":[{\"kind\":\"delay\",\"count\":-1}]}", "count of 0 or more"},
      {"{\"new_port\":true}", "new_port needs restart"},
      {"{\"capabilities\":{\"tool_progress\":1.5}}", "capabilities.tool_progress"},
      {"{\"state\":", "fault control"},
      {"{\"rules\":[{\"kind\":\"content_encoding\"}]}", "encoding: required"},
      {"{\"rules\":[{\"kind\":\"oversized\",\"bytes\":-1}]}", "count of 0 or more"},
      {"{\"rules\":[{\"kind\":\"body\",\"headers\":[]}]}", "headers: expected an object"},
  };
  for (const auto& c : cases) {
    auto r = ParseControl(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_NE(r.error().Message().find(c.message), std::string::npos)
        << c.json << " -> " << r.error().Message();
  }
}

TEST(DamageMemberTest, ChangesTheTypeOfOneMember) {
  const std::string body = R"({"build":"b","protocol":4,"state":"ready"})";
  EXPECT_EQ(DamageMember(body, "state"), R"({"build":"b","protocol":4,"state":12345})");
  EXPECT_EQ(DamageMember(body, "protocol"),
            R"({"build":"b","protocol":"wrong type","state":"ready"})");
  // An empty name picks the first member, here "build", whose string becomes a number.
  EXPECT_EQ(DamageMember(body, ""), R"({"build":12345,"protocol":4,"state":"ready"})");
  EXPECT_EQ(DamageMember(body, "missing"), "[]");
  EXPECT_EQ(DamageMember("not json", "state"), "[]");
}

}  // namespace
}  // namespace veltra::testdaemon
