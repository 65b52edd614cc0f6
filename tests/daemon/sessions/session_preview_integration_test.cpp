// Session previews against the test daemon: the tail of a session's history
// read with the session and turned into one line per event (tools as their
// name and result), the tail asked for clamped, and the failures of the read
// and of the history behind it.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/sessions/detail/session_list.hpp"
#include "daemon/sessions/session_list.hpp"
#include "platform/json/codec.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/history.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string fieldOf(const Error& err) {
  if (!err) return "(no error)";
  const auto* f = As<responseFieldError>(err);
  return f ? f->field : "(not a field error: " + err.Message() + ")";
}

// A wire history entry; members holds further members, with a leading comma
// (an entry without a tool of its own there has a null one).
std::string entryJSON(std::string_view id, int64_t position, std::string_view kind,
                      std::string_view content, std::string_view members = "") {
  const bool hasTool = members.find(R"("tool":)") != std::string_view::npos;
  return fmt::format(R"({{"checkpoint_id":null,"content":{},"content_complete":true,)"
                     R"("created_at":"2024-05-01T12:00:00Z","id":"{}","input_id":null,"kind":"{}",)"
                     R"("phase":null,"position":{},{}"turn_id":"run-1"{}}})",
                     content, id, kind, position, hasTool ? "" : R"("tool":null,)", members);
}

std::string textParts(std::string_view text) {
  return fmt::format(R"([{{"kind":"text","text":"{}"}}])", text);
}

std::string toolMember(std::string_view name, std::string_view callID) {
  return fmt::format(
      R"(,"tool":{{"name":"{}","status":"ok","tool_call_id":"{}","progress_call_id":null}})", name,
      callID);
}

class SessionPreviewTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  }

  void setEntries(std::vector<std::string> entries, const std::string& session = "s1") {
    Error err = daemon().Histories().SetEntries(session, std::move(entries));
    ASSERT_FALSE(err) << err.Message();
  }

  Result<SessionPreview> preview(int entries, std::string_view session = "s1") {
    return GetSessionPreview(Context::Background(), conn.get(), session, entries);
  }

  void reply(std::string_view path, std::string_view body) { AnswerGet(path, body); }

  std::string wire(std::string_view target) { return RawGet(conn.get(), target); }

  static std::vector<std::pair<std::string, std::string>> lines(const SessionPreview& p) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const PreviewItem& item : p.Items) out.emplace_back(item.Type, item.Preview);
    return out;
  }
};

using Line = std::pair<std::string, std::string>;

TEST_F(SessionPreviewTest, EveryEventOfTheTailBecomesOneLine) {
  const std::string answer = "an answer fetched – not sent inline";
  setEntries({
      entryJSON("e1", 1, "user", textParts("hello")),
      entryJSON("e2", 2, "assistant",
                fmt::format(R"([{{"kind":"reference","reference":{{"bytes":{},"field":"text",)"
                            R"("url":"/sessions/s1/history/e2"}}}}])",
                            answer.size())),
      entryJSON("e3", 3, "thinking", textParts("pondering")),
      // The call's text is not the tool's result: the result part is.
      entryJSON("e4", 4, "tool_call",
                R"([{"kind":"json","field":"arguments","value":{"path":"a.md"}},)"
                R"({"kind":"text","text":"reading "}])",
                toolMember("read", "c1")),
      entryJSON("e5", 5, "tool_result", R"([{"kind":"json","field":"result","value":"done"}])",
                toolMember("read", "c1")),
      // Without a result part the tool's text is its result.
      entryJSON("e6", 6, "tool_result", textParts("3 matches"), toolMember("grep", "c2")),
      entryJSON("", 7, "continuation", "[]"),
      entryJSON("e8", 8, "note", textParts("saved")),
      entryJSON("e9", 9, "compaction", textParts("the story so far")),
  });
  daemon().Histories().SetContent("s1", "e2", "text", answer);

  Result<SessionPreview> got = preview(20);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_THAT(lines(*got), ElementsAre(Line{"user", "hello"}, Line{"message", answer},
                                       Line{"thinking", "pondering"}, Line{"tool", "read: done"},
                                       Line{"tool", "grep: 3 matches"}, Line{"note", "saved"},
                                       Line{"compacted", "the story so far"}));
  EXPECT_EQ(got->Session.ID, "s1");
  EXPECT_EQ(got->Session.Wire().History.Items.size(), 9u);  // the wire record keeps them
  EXPECT_THAT(daemon().Histories().ContentRequests(), ElementsAre("e2"));

  // A tail that starts at a tool's result converts the result alone.
  got = preview(5);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_THAT(lines(*got),
              ElementsAre(Line{"tool", "read: done"}, Line{"tool", "grep: 3 matches"},
                          Line{"note", "saved"}, Line{"compacted", "the story so far"}));
  EXPECT_THAT(daemon().sessions().ReadQueries(), ElementsAre("tail=20", "tail=5"));
}

TEST_F(SessionPreviewTest, TheTailAskedForIsClampedToZeroTo200) {
  std::vector<std::string> entries;
  for (int64_t p = 1; p <= 250; ++p) {
    entries.push_back(entryJSON(fmt::format("e{}", p), p, "user", textParts(fmt::format("{}", p))));
  }
  setEntries(std::move(entries));
  struct Case {
    int asked;
    std::string query;
    size_t items;
  };
  const Case cases[] = {
      {-5, "tail=0", 0},      {0, "tail=0", 0},       {3, "tail=3", 3},
      {200, "tail=200", 200}, {500, "tail=200", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    Result<SessionPreview> got = preview(c.asked);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(daemon().sessions().ReadQueries().back(), c.query);
    ASSERT_EQ(got->Items.size(), c.items);
    if (c.items > 0) {
      EXPECT_EQ(got->Items.back().Preview, "250");
    }
  }
}

TEST_F(SessionPreviewTest, FailuresOfTheReadAndOfItsHistory) {
  // An unknown session is the daemon's refusal.
  Result<SessionPreview> unknown = preview(10, "nobody");
  ASSERT_FALSE(unknown.ok());
  const auto* api = As<APIError>(unknown.error());
  ASSERT_NE(api, nullptr) << unknown.error().Message();
  EXPECT_EQ(api->StatusCode, 404);

  // A reply that is not a sound session record.
  const std::string s1 = wire("/sessions/s1?tail=0");
  struct Case {
    std::string name;
    std::string body;
    std::string field;
  };
  std::string badPhase = s1;
  badPhase.replace(badPhase.find(R"("phase":"idle")"), 14, R"("phase":"waiting")");
  const Case cases[] = {
      {"no record", R"({"id":"s1"})", ""},
      {"a record in an unknown phase", badPhase, "status.phase"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reply("/sessions/s1", c.body);
    Result<SessionPreview> got = preview(10);
    ASSERT_FALSE(got.ok());
    const auto* pe = As<ProtocolError>(got.error());
    ASSERT_NE(pe, nullptr) << got.error().Message();
    EXPECT_EQ(pe->Code, CodeInvalidResponse);
    EXPECT_EQ(pe->Operation, "read session preview");
    if (!c.field.empty()) {
      EXPECT_EQ(pe->Field, c.field);
    }
  }
  Control(R"({"clear":true})");

  // A history that cannot be had or converted fails the preview with its
  // own error, and no session comes back.
  const std::string reference =
      R"([{"kind":"reference","reference":{"bytes":5,"field":"text","url":"/sessions/s1/history/e1"}}])";
  setEntries({entryJSON("e1", 1, "assistant", reference)});
  Result<SessionPreview> missing = preview(10);
  EXPECT_EQ(fieldOf(missing.ok() ? Error() : missing.error()), "referenced content size");
  EXPECT_FALSE(As<ProtocolError>(missing.error()));

  Control(R"({"rules":[{"kind":"problem","method":"GET","path":"/sessions/s1/history/content",)"
          R"("status":404,"code":"entry_not_found","detail":"no such entry"}]})");
  Result<SessionPreview> refused = preview(10);
  ASSERT_FALSE(refused.ok());
  const auto* contentAPI = As<APIError>(refused.error());
  ASSERT_NE(contentAPI, nullptr) << refused.error().Message();
  EXPECT_EQ(contentAPI->StatusCode, 404);
  Control(R"({"clear":true})");

  setEntries({entryJSON("e1", 1, "mystery", textParts("?"))});
  Result<SessionPreview> unknownKind = preview(10);
  EXPECT_EQ(fieldOf(unknownKind.ok() ? Error() : unknownKind.error()), "history entry kind");
}

TEST_F(SessionPreviewTest, TheReplyIsNotComparedWithTheSessionAskedFor) {
  ASSERT_FALSE(daemon().sessions().Seed("s2", R"({"kind":"new","workspace":"/w"})"));
  setEntries({entryJSON("e1", 1, "note", textParts("of s2"))}, "s2");
  reply("/sessions/s1", wire("/sessions/s2?tail=10"));
  Result<SessionPreview> got = preview(10);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Session.ID, "s2");
  EXPECT_THAT(lines(*got), ElementsAre(Line{"note", "of s2"}));
  EXPECT_THAT(daemon().Histories().ContentRequests(), IsEmpty());
}

}  // namespace
}  // namespace veltra::daemon
