#include "support/testdaemon_fixture.hpp"

#include <fmt/format.h>

#include "daemon/detail/operation.hpp"
#include "platform/json/codec.hpp"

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
