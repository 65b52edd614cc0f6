// The collections family shares GET /sessions with the sessions family's
// plain list: it keeps its own requests and hands the rest to that route.
#include "testdaemon/collections.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::testdaemon {
namespace {

using http::ServerRequest;
using http::ServerResponse;

// Splits the query at its first '=' only, so r.query gets one pair at most: "family_id=root"
// becomes {"family_id", "root"}, and "" adds none. A test that needs a second parameter appends it
// to r.query itself.
ServerRequest get(std::string query, std::string accept = "application/json") {
  ServerRequest r;
  r.method = "GET";
  r.path = "/sessions";
  r.raw_query = query;
  if (auto eq = query.find('='); eq != std::string::npos) {
    r.query.emplace_back(query.substr(0, eq), query.substr(eq + 1));
  }
  r.headers.push_back({"Accept", std::move(accept)});
  return r;
}

TEST(SessionCollectionsTest, PlainListRequestsGoToTheListRoute) {
  int listed = 0;
  std::vector<FamilyRoute> earlier = {
      {"GET", "/sessions/{session_id}",
       [](ServerRequest&, const FaultPlan&) { return ServerResponse::Text(200, "one"); }},
      {"GET", "/sessions",
       [&](ServerRequest&, const FaultPlan&) {
         ++listed;
         return ServerResponse::Text(200, "list");
       }},
  };
  SessionCollections collections;
  std::vector<FamilyRoute> routes = collections.Routes(earlier);
  // ASSERT stops the test here on a wrong count, since the lines below index up to routes[2].
  ASSERT_EQ(routes.size(), 3u);  // the list, the family control and mail
  EXPECT_EQ(routes[1].pattern, "/testdaemon/families/{root}");
  EXPECT_EQ(routes[2].pattern, "/testdaemon/mail");
  ASSERT_EQ(earlier.size(), 1u);  // the list route is served through the collections route
  EXPECT_EQ(earlier[0].pattern, "/sessions/{session_id}");

  const FaultPlan plan;
  ServerRequest plain = get("scope=roots");
  EXPECT_EQ(routes[0].handler(plain, plan).body, "list");
  EXPECT_EQ(listed, 1);

  // The family has a revision but no rows, so the page below has to carry the family object with
  // an empty items array, which is a 200 and not a 404.
  collections.SetFamily("root", "rev-1", {});
  ServerRequest family = get("family_id=root");
  // Only the parsed list gets this parameter; raw_query still reads "family_id=root".
  family.query.emplace_back("scope", "all");
  ServerResponse page = routes[0].handler(family, plan);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body,
            R"({"family":{"revision":"rev-1","root_id":"root"},"items":[],"next":null})");

  // The mixed case checks that the media type is matched without regard to case. The count stays
  // at 1 afterwards, so neither the family page nor this stream reached the list route.
  ServerRequest watch = get("", "Text/Event-Stream");
  EXPECT_TRUE(routes[0].handler(watch, plan).stream);
  EXPECT_EQ(listed, 1);
}

TEST(SessionCollectionsTest, WithoutAListRoutePlainRequestsAreNotFound) {
  // With no earlier routes there is no list handler to hand a plain request to, and the
  // collections route has to answer it alone.
  std::vector<FamilyRoute> earlier;
  SessionCollections collections;
  std::vector<FamilyRoute> routes = collections.Routes(earlier);
  ServerRequest plain = get("");
  EXPECT_EQ(routes[0].handler(plain, FaultPlan{}).status, 404);
}

TEST(SessionCollectionsTest, FamilySetOverHTTPIsServedInPages) {
  std::vector<FamilyRoute> earlier;
  SessionCollections collections;
  std::vector<FamilyRoute> routes = collections.Routes(earlier);
  ASSERT_EQ(routes.size(), 3u);
  auto put = [&](std::string body) {
    ServerRequest r;
    r.method = "PUT";
    r.path = "/testdaemon/families/root";
    // The handler is called directly, without a router to match the pattern, so the value of
    // {root} has to be filled in by hand.
    r.path_params.emplace_back("root", "root");
    r.body = std::move(body);
    return routes[1].handler(r, FaultPlan{});
  };
  EXPECT_EQ(put(R"({"rows":[{"id":"root"},{"id":"kid","parent_id":"root","closed":true}]})").status,
            200);
  ServerRequest family = get("family_id=root");
  family.query.emplace_back("scope", "all");
  ServerResponse page = routes[0].handler(family, FaultPlan{});
  EXPECT_EQ(page.status, 200);
  // The PUT body named no revision, so "rev-1" here is the one the family gets by itself.
  EXPECT_NE(page.body.find(R"("revision":"rev-1")"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find(R"("id":"kid")"), std::string::npos) << page.body;

  EXPECT_EQ(put(R"({"rows":[{"parent_id":"root"}]})").status, 400);  // a row needs its id
  // A member the rows do not know is refused, not ignored, so a misspelt row fails loudly.
  EXPECT_EQ(put(R"({"rows":[{"id":"x","colour":"red"}]})").status, 400);
  EXPECT_EQ(put("[]").status, 400);
}

}  // namespace
}  // namespace veltra::testdaemon
