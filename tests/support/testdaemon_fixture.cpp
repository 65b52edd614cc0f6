#include "support/testdaemon_fixture.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "daemon/core/rpc/operation.hpp"
#include "daemon/stream/acp.hpp"
#include "daemon/stream/event_stream.hpp"
#include "platform/json/codec.hpp"
#include "testdaemon/events.hpp"

#include "platform/sys/files.hpp"

namespace veltra::testsupport {

void DaemonTest::StartDaemon(testdaemon::Options options) {
  options.home = root_ / "home";
  auto started = testdaemon::TestDaemon::Start(std::move(options));
  ASSERT_TRUE(started.ok()) << started.error().Message();
  daemon_ = std::move(started).value();
}

void DaemonTest::TearDown() {
  if (daemon_) daemon_->Stop();
  daemon_.reset();
}

daemon::ConnectionSnapshot DaemonTest::Discovered() {
  auto bytes = sys::ReadFileLimited(daemon_->DiscoveryPath(), 65536);
  EXPECT_TRUE(bytes.ok());
  daemon::ConnectionSnapshot snapshot;
  if (bytes.ok()) {
    auto decoded = daemon::DecodeConnectionSnapshot(*bytes);
    EXPECT_TRUE(decoded.ok()) << decoded.error().Message();
    if (decoded.ok()) snapshot = *decoded;
  }
  return snapshot;
}

daemon::Rediscovery DaemonTest::Rediscover() {
  return [this](const Context&) -> Result<daemon::ConnectionSnapshot> {
    ++rediscoveries_;
    return Discovered();
  };
}

std::shared_ptr<daemon::Connection> DaemonTest::AttachOrDie(bool withRediscovery) {
  auto conn = daemon::Attach(Context::Background(),
                             withRediscovery ? Rediscover() : daemon::Rediscovery(), Discovered());
  EXPECT_TRUE(conn.ok()) << conn.error().Message();
  return conn.ok() ? *conn : nullptr;
}

void AttachedDaemonTest::SetUp() {
  ASSERT_NO_FATAL_FAILURE(StartDaemon(options_));
  conn = AttachOrDie();
  ASSERT_NE(conn, nullptr);
}

testdaemon::Options WithCapabilities(const std::map<std::string, int64_t>& capabilities) {
  testdaemon::Options options;
  for (const auto& [name, level] : capabilities) options.capabilities[name] = level;
  return options;
}

Error FollowUntilCaughtUp(daemon::ChatClient& client, testdaemon::TestDaemon& daemon,
                          std::string_view session, int64_t tail, int64_t& cursor,
                          const std::function<Error(daemon::StreamEvent&)>& handler) {
  const int64_t last = daemon.events().Sequence(std::string(session));
  if (cursor == last) return {};
  auto [ctx, cancel] = WithCancel(Context::Background());
  int64_t reached = -1;
  bool letGo = false;
  Error err = daemon::StreamWithProgress(
      ctx, client, tail,
      [&](daemon::StreamEvent& e) -> Error {
        if (e.Snapshot && e.Snapshot->Cursor) {
          reached = std::max(reached, e.Snapshot->Cursor->Sequence);
        }
        reached = std::max(reached, e.Sequence);
        return handler(e);
      },
      [&] {
        if (reached >= last) {
          letGo = true;
          cancel();
        }
      });
  if (letGo && Is(err, ContextCanceled())) {
    // Letting go forgets the cursor; a stream the daemon had ended would
    // have kept it, and the next follow resumes after it.
    daemon::SeedCursor(client, daemon.events().Generation(std::string(session)), reached);
    cursor = reached;
    return {};
  }
  return err;
}

testdaemon::Options WithoutCapabilities(const std::vector<std::string>& names) {
  testdaemon::Options options;
  for (const std::string& name : names) options.capabilities.erase(name);
  return options;
}

void DaemonTest::Control(std::string_view document) {
  auto control = testdaemon::ParseControl(document);
  ASSERT_TRUE(control.ok()) << control.error().Message();
  Error err = daemon_->ApplyControl(*control);
  ASSERT_FALSE(err) << err.Message();
}

void DaemonTest::AnswerGet(std::string_view path, std::string_view body) {
  Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"body","method":"GET","path":"{}",)"
                      R"("status":200,"body":{}}}]}})",
                      path, *json::Encode(std::string(body))));
}

std::string DaemonTest::RawGet(daemon::Connection* conn, std::string_view target) {
  Control(R"({"clear":true})");
  std::string body;
  daemon::operation op;
  op.Name = "raw";
  op.Method = "GET";
  op.Path = std::string(target);
  op.Policy = daemon::retryIdempotent;
  Error err = daemon::executeRead(
      Context::Background(), conn,
      [&](std::string_view b) {
        body.assign(b);
        return Error();
      },
      op);
  EXPECT_FALSE(err) << err.Message();
  return body;
}

}  // namespace veltra::testsupport
