// The chat client without a daemon: its identity, and the turns and commands
// it prepares (nothing is sent until they are submitted).
#include "daemon/core/chat.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/submissions.hpp"
#include "platform/json/codec.hpp"

namespace veltra::daemon {
namespace {

using ::testing::MatchesRegex;

// The tests only create clients and prepare operations, so nothing is ever sent to this port or
// with this token.
std::shared_ptr<Connection> offline() {
  ConnectionSnapshot snapshot;
  snapshot.Port = 9;
  snapshot.Token = "t";
  return NewConnection(Rediscovery(), snapshot);
}

// Copies the request body out. The operation must hold raw bytes, because the result is
// dereferenced unchecked.
std::string body(const OperationHandle& h) { return *h.op->Body.RawBytes(); }

// Both names trim to "s1" and share a connection, yet the identifiers must differ, so they cannot
// be derived from the session.
TEST(ChatClient, EachClientHasItsOwnIdentifierForItsTrimmedSession) {
  auto conn = offline();
  auto a = NewChatClient(conn, "  s1\n");
  auto b = NewChatClient(conn, "s1");
  EXPECT_EQ(a->SessionID(), "s1");
  EXPECT_THAT(a->ClientID(), MatchesRegex("cli-[0-9a-f]{32}"));
  EXPECT_THAT(b->ClientID(), MatchesRegex("cli-[0-9a-f]{32}"));
  EXPECT_NE(a->ClientID(), b->ClientID());
  EXPECT_EQ(a->Conn(), conn.get());
}

// A null connection ends the process with this message rather than returning an error the caller
// could overlook.
TEST(ChatClientDeathTest, NeedsAConnection) {
  EXPECT_DEATH(NewChatClient(nullptr, "s1"), "daemon.NewChatClient: nil connection");
}

TEST(ChatClient, PreparedTurnsCarryTheClientsIdentifier) {
  auto chat = NewChatClient(offline(), "s1");
  const std::string client = chat->ClientID();
  ImageAttachment image;
  image.MimeType = "image/png";
  image.Data = "AAAA";

  // Resuming discards the text, the image and the paste: the body holds only the client and the
  // kind.
  auto resume = chat->PrepareTurn("ignored", {image}, {"paste"}, true);
  ASSERT_TRUE(resume.ok());
  EXPECT_EQ((*resume)->kind, "continue");
  EXPECT_EQ(body(**resume), R"({"client_id":")" + client + R"(","kind":"continue"})");
  EXPECT_TRUE((*resume)->uploads.empty());

  // An empty message is still a message, and its "text" member is sent empty rather than left out.
  auto empty = chat->PrepareTurn("", {}, {}, false);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ((*empty)->kind, "message");
  EXPECT_EQ(body(**empty), R"({"client_id":")" + client + R"(","kind":"message","text":""})");
  EXPECT_EQ((*empty)->sessionID, "s1");

  // The arguments are given as b, then a, and come out sorted by name with the space in [1, 2]
  // removed.
  auto command = chat->PrepareCommand(
      "compact", {{"b", json::RawValue{"[1, 2]"}}, {"a", json::RawValue{R"("x")"}}});
  ASSERT_TRUE(command.ok()) << command.error().Message();
  EXPECT_EQ((*command)->kind, "command");
  EXPECT_EQ(body(**command), R"({"arguments":{"a":"x","b":[1,2]},"client_id":")" + client +
                                 R"(","command_id":"compact","kind":"command"})");

  // A lone brace is not complete JSON, so the error appears while preparing, before anything could
  // be submitted.
  auto bad = chat->PrepareCommand("compact", {{"a", json::RawValue{"{"}}});
  EXPECT_FALSE(bad.ok());
}

// Compares the exact text, so renaming or reordering a member shows up here. The capitals of
// AcceptanceOrder belong to the wire name.
TEST(SendResult, PrintsUnderItsWireNames) {
  SendResult r{"i1", true, true, 7};
  EXPECT_EQ(*json::Encode(r),
            R"({"operationId":"i1","ok":true,"queued":true,"AcceptanceOrder":7})");
}

}  // namespace
}  // namespace veltra::daemon
