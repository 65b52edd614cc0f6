// A chat of session s1 of the test daemon, for tests that hand the chat its
// replies themselves: no stream task runs, and commands are run on the
// test's thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "daemon/core/chat.hpp"
#include "support/testdaemon_fixture.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"

namespace veltra::chat {

class ChatDaemonTest : public testsupport::AttachedDaemonTest {
 protected:
  ChatDaemonTest() = default;
  explicit ChatDaemonTest(testdaemon::Options options) : AttachedDaemonTest(std::move(options)) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
    client = daemon::NewChatClient(conn, "s1");
    auto s = client->GetSession(Context::Background());
    ASSERT_TRUE(s.ok()) << s.error().Message();
    session = *s;
  }

  // A chat that is not connecting, with no stream task: stream events are
  // handed in by the test, and waiting for the next one yields nothing.
  chatRecord newChat() {
    chatRecord c = probe::Record(NewChatModel(session, client));
    c.SetSize(100, 30);
    c.Status.Idle = true;
    c.eventChan.reset();
    return c;
  }

  std::shared_ptr<daemon::ChatClient> client;
  daemon::Session session;
};

}  // namespace veltra::chat
