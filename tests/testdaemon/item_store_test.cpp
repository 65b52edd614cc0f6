// The ETag-checked item store that extension families keep their items in:
// a change goes through only under the item's current validator and as a
// merge-patch, moves the validator on, and every write is recorded with the
// status it was answered with.
#include "testdaemon/item_store.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veltra::testdaemon {
namespace {

// The store fills in id and version itself, so the zeros here are placeholders until Add runs.
struct Note {
  int64_t id = 0;
  int64_t version = 0;
  std::string text;
};

// The defaults describe a well-formed merge-patch, so a case spells out only what it changes. An
// empty if_match leaves the header out altogether, which is what separates the 428 case from the
// 412 one.
http::ServerRequest request(std::string method, std::string item, std::string if_match = "",
                            std::string content_type = "application/merge-patch+json",
                            std::string body = R"({"text":"new"})") {
  http::ServerRequest r;
  r.method = std::move(method);
  r.target = "/notes/" + item;
  r.path = r.target;
  // No router runs here, so the path parameter that the store looks items up by is set by hand.
  // The move comes last because target is built from item above.
  r.path_params = {{"item_id", std::move(item)}};
  if (!if_match.empty()) r.headers.push_back({"If-Match", std::move(if_match)});
  r.headers.push_back({"Content-Type", std::move(content_type)});
  r.body = std::move(body);
  return r;
}

class ItemStoreTest : public ::testing::Test {
 protected:
  ItemStore<Note> store{"note", http::ServerResponse::Problem(404, "note_not_found", "no note")};
  std::string value(const Note& n) const { return "{\"text\":\"" + n.text + "\"}"; }
  // Goes through Patch with a callback that sets text to "" when the patch has no such member.
  http::ServerResponse patch(const http::ServerRequest& r) {
    return store.Patch(
        r, [](Note& n, const json::Value& p) { n.text = StringMember(p, "text").value_or(""); },
        [this](const Note& n) { return value(n); });
  }
  http::ServerResponse remove(const http::ServerRequest& r) {
    return store.Remove(r, [](int64_t id) { return "{\"id\":\"" + std::to_string(id) + "\"}"; });
  }
};

TEST_F(ItemStoreTest, ChangesGoThroughOnlyUnderTheCurrentValidator) {
  // Add overwrites both zeros: the first note becomes id 1, version 1.
  const int64_t id = store.Add(Note{0, 0, "old"}).id;
  EXPECT_EQ(id, 1);
  EXPECT_EQ(store.Add(Note{}).id, 2);
  const std::string first = store.ETag(id);
  EXPECT_EQ(first, "\"note-1-1\"");
  // Moves version 1 to 2, so first ("note-1-1") is now stale and current is "note-1-2".
  store.Touch(id);  // someone else's change
  const std::string current = store.ETag(id);
  EXPECT_NE(current, first);

  struct Case {
    const char* name;
    http::ServerRequest request;
    int status;
  };
  // Each request has one fault and is otherwise acceptable, so its status can be traced to a
  // single check. The last two carry a validator of item 1, yet get 404 because the item is looked
  // up before If-Match is compared.
  const Case cases[] = {
      {"without If-Match", request("PATCH", "1"), 428},
      {"under a stale validator", request("PATCH", "1", first), 412},
      {"not a merge-patch", request("PATCH", "1", current, "application/json"), 415},
      {"a body that is no object",
       request("PATCH", "1", current, "application/merge-patch+json", "[1]"), 400},
      {"an unknown item", request("PATCH", "9", current), 404},
      {"no item number", request("PATCH", "x", current), 404},
  };
  size_t writes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(patch(c.request).status, c.status);
    // Refused writes are recorded too, one per request. A mismatch ends the test here, since
    // back() below would then belong to another request.
    ASSERT_EQ(store.Writes().size(), ++writes);
    EXPECT_EQ(store.Writes().back().status, c.status);
    EXPECT_EQ(store.Find(id)->text, "old");
    // A refusal must leave the version alone as well as the text; otherwise the next case would
    // fail for a stale validator.
    EXPECT_EQ(store.ETag(id), current);
  }

  http::ServerResponse done = patch(request("PATCH", "1", current));
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.body, R"({"text":"new"})");
  EXPECT_EQ(store.Find(id)->text, "new");
  EXPECT_NE(store.ETag(id), current);
  EXPECT_EQ(store.Writes().back().if_match, current);

  // A read shows the new validator; a deletion needs it too.
  http::ServerResponse read =
      store.Get(request("GET", "1"), [this](const Note& n) { return value(n); });
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(*FindHeader(read.headers, "ETag"), store.ETag(id));
  // The patch moved the version from 2 to 3, so the validator that it was accepted under no longer
  // fits.
  EXPECT_EQ(remove(request("DELETE", "1", current)).status, 412);
  http::ServerResponse gone = remove(request("DELETE", "1", store.ETag(id)));
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.body, R"({"id":"1"})");
  EXPECT_EQ(store.Find(id), nullptr);
  EXPECT_EQ(store.ETag(id), "");
  EXPECT_EQ(store.Get(request("GET", "1"), [](const Note&) { return "{}"; }).status, 404);
  // Numbers are not handed out again.
  EXPECT_EQ(store.Add(Note{}).id, 3);
}

}  // namespace
}  // namespace veltra::testdaemon
