// Resource families register themselves: a family that only this file
// defines is made by every test daemon, reached by type, served on its route
// and heard in the server record, with no edit anywhere else. Routes that the
// server could not tell apart are refused by name.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/json/reader.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/test_daemon.hpp"

namespace veltra::testdaemon {
namespace {

// A family of this test alone: a greeting a test sets, served on its own
// route, and a member of the server record.
class Greetings {
 public:
  explicit Greetings(Sessions& sessions) : sessions_(sessions) {}
  std::vector<FamilyRoute> Routes() {
    return {{"GET", "/greetings/{name}",
             [this](http::ServerRequest& r, const FaultPlan&) {
               return http::ServerResponse::Json(
                   200, "{\"text\":\"" + text_ + ", " + std::string(r.Param("name")) + "\"}");
             },
             0}};
  }
  void Set(std::string text) { text_ = std::move(text); }
  Sessions& sessions() { return sessions_; }

 private:
  Sessions& sessions_;
  std::string text_ = "hello";
};

const RegisterFamily<Greetings> kGreetings("greetings", [](Families& f) {
  f.AddServerRecordPart(
      [](const http::ServerRequest&, const ServerIncludes&,
         std::map<std::string, std::string>& members) -> std::optional<http::ServerResponse> {
        members["greeting"] = "\"hello\"";
        return std::nullopt;
      });
  return std::make_unique<Greetings>(f.Get<Sessions>());
});

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options options;
    options.home = root_ / "home";
    auto started = TestDaemon::Start(options);
    ASSERT_TRUE(started.ok()) << started.error().Message();
    daemon_ = std::move(started).value();
  }

  testsupport::RawClient::Reply get(const std::string& target) {
    testsupport::RawClient conn(daemon_->Port());
    EXPECT_TRUE(conn.Send("GET " + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                          daemon_->Token() + "\r\n\r\n"));
    auto reply = conn.ReadReply();
    EXPECT_TRUE(reply && reply->complete);
    return reply.value_or(testsupport::RawClient::Reply{});
  }

  testsupport::TempDir root_{"testdaemon-registry-"};
  std::unique_ptr<TestDaemon> daemon_;
};

TEST_F(RegistryTest, AFamilyOfItsOwnFileIsMadeReachedAndServed) {
  Greetings& greetings = daemon_->Family<Greetings>();
  // It was handed the daemon's own sessions family.
  EXPECT_EQ(&greetings.sessions(), &daemon_->sessions());
  greetings.Set("good day");

  auto reply = get("/greetings/ada");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"text":"good day, ada"})");
  // Served like the daemon's own routes: logged, and subject to faults.
  EXPECT_EQ(daemon_->RequestCount("GET", "/greetings/ada"), 1u);
  FaultRule rule;
  rule.kind = FaultKind::kStatus;
  rule.path = "/greetings/ada";
  rule.status = 503;
  daemon_->AddFault(rule);
  EXPECT_EQ(get("/greetings/ada").status, 503);
}

TEST_F(RegistryTest, AFamilysServerRecordMemberStandsInKeyOrder) {
  auto reply = get("/server");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto doc = json::Parse(reply.body);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  std::vector<std::string> keys;
  for (const auto& m : doc->Root().Members()) keys.push_back(m.key.GetString().value_or(""));
  EXPECT_EQ(keys, (std::vector<std::string>{"build", "capabilities", "digest", "extensions",
                                            "greeting", "instance_id", "notices", "pid", "protocol",
                                            "quota", "state"}));
}

TEST(RoutesDistinctTest, RoutesTheServerCannotTellApartAreNamed) {
  struct Case {
    const char* name;
    NamedRoute a, b;
    bool clash;
  };
  const Case cases[] = {
      {"the same route", {"one", "GET", "/a/{id}"}, {"two", "GET", "/a/{id}"}, true},
      {"parameters named apart", {"one", "GET", "/a/{id}/x"}, {"two", "GET", "/a/{key}/x"}, true},
      {"as many literals, crossed", {"one", "GET", "/a/{id}/x"}, {"two", "GET", "/a/b/{y}"}, true},
      {"another method", {"one", "GET", "/a/{id}"}, {"two", "PUT", "/a/{id}"}, false},
      {"more literals win", {"one", "GET", "/a/{id}"}, {"two", "GET", "/a/b"}, false},
      {"other literals", {"one", "GET", "/a/b"}, {"two", "GET", "/a/c"}, false},
      {"other lengths", {"one", "GET", "/a/{id}"}, {"two", "GET", "/a/{id}/x"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = CheckRoutesDistinct({c.a, c.b});
    EXPECT_EQ(static_cast<bool>(err), c.clash);
    if (err) {
      EXPECT_EQ(err.Message(), fmt::format("GET {} of the family one and GET {} of the family two "
                                           "match the same requests",
                                           c.a.pattern, c.b.pattern));
    }
  }
}

}  // namespace
}  // namespace veltra::testdaemon
