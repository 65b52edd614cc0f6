// The proxy's handler between a raw client and a stand-in daemon endpoint,
// both over loopback: the logged body's limit and model, the request log
// (the status and time of forwarded replies) and its truncation, the daemon's 401 and its one
// re-find, and the key file's rules.
#include "integrations/proxy/server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integrations/proxy/key.hpp"
#include "platform/http/client.hpp"
#include "platform/sys/stream.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/raw_http.hpp"
#include "support/slow_uploads.hpp"
#include "support/stand_in_runtime.hpp"
#include "support/temp_dir.hpp"

namespace veltra::integrations {
namespace {

using http::ServerRequest;
using http::ServerResponse;
using testsupport::RawClient;

// The daemon endpoint as the proxy sees it: a port and a token, and a
// re-find that moves to another port.
class standIn : public background::Upstream {
 public:
  Error Follow(const Context&) override {
    follows.fetch_add(1);
    if (holdFollows) release.WaitOpen(std::chrono::seconds(30));
    std::scoped_lock l(mu);
    snapshot.Port = followPort;
    return {};
  }
  daemon::ConnectionSnapshot Snapshot() const override {
    std::scoped_lock l(mu);
    return snapshot;
  }
  mutable std::mutex mu;
  daemon::ConnectionSnapshot snapshot;
  int64_t followPort = 0;
  std::atomic<int> follows{0};
  // A re-find waits for release: it holds its handler thread meanwhile.
  std::atomic<bool> holdFollows{false};
  testsupport::Gate release;
};

class ProxyServerTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    env_.Set("VELTRA_HOME", dir_);
    http::RouteOptions big;
    big.max_body_bytes = 64 << 20;
    daemon_.Fallback(
        [this](ServerRequest& r) {
          std::scoped_lock l(mu_);
          target_ = r.target;
          auth_ = std::string(r.Header("Authorization"));
          size_ = r.body.size();
          if (r.target.ends_with("/v1/models/denied")) return ServerResponse::Text(401, "no\n");
          if (r.target.ends_with("/v1/models/missing")) return ServerResponse::Text(404, "no\n");
          if (r.target.ends_with("/v1/models/slow")) {
            ++slowAsked_;
            return ServerResponse::Stream([this](http::ResponseStream& s) {
              if (s.Write("first\n")) return;
              slow_.WaitOpen(std::chrono::seconds(30));
              static_cast<void>(s.Write("second\n"));
            });
          }
          auto out = ServerResponse::Json(200, R"({"ok":true})");
          out.SetHeader("Set-Cookie", "d=1");
          return out;
        },
        big);
    ASSERT_FALSE(daemon_.Start());
    upstream_ = std::make_shared<standIn>();
    upstream_->snapshot.Port = daemon_.Port();
    upstream_->snapshot.Token = "daemon-token";
    upstream_->followPort = daemon_.Port();
    key_ = LoadKey(false).value();
  }
  void TearDown() override {
    upstream_->release.Open();
    if (front_) front_->Shutdown();
    daemon_.Shutdown();
  }

  void serve(sys::Writer* log, http::ServerOptions options = {}) {
    server_ = std::make_unique<Server>(upstream_, log);
    front_ = std::make_unique<http::Server>(options);
    // As veltra proxy serves: what blocks nothing on the connection's I/O
    // thread, and a logged body read there before the handler runs.
    front_->Fallback([this](ServerRequest& r) { return server_->ServeHTTP(r); }, server_->Route());
    ASSERT_FALSE(front_->Start());
  }

  // Through the platform client, which waits as long as the exchange takes:
  // a 32 MB body crosses the proxy twice, slowly on a loaded machine.
  Result<http::Response> post(const std::string& body) {
    http::Request request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(front_->Port()) + "/v1/chat/completions";
    request.body = body;
    request.SetHeader("Authorization", "Bearer " + key_);
    return http::Client().Do(Context::Background(), request);
  }
  std::optional<RawClient::Reply> get(const std::string& path) {
    RawClient conn(front_->Port());
    if (!conn.Send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + key_ +
                   "\r\n\r\n")) {
      return std::nullopt;
    }
    return conn.ReadReply();
  }

  testsupport::EnvGuard env_;
  http::Server daemon_;
  std::shared_ptr<standIn> upstream_;
  // Outlives the handler, which writes its last lines as it goes.
  std::unique_ptr<RequestLog> logFile_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<http::Server> front_;
  std::string key_;
  std::mutex mu_;
  std::string target_, auth_;
  size_t size_ = 0;
  int slowAsked_ = 0;  // mu_
  testsupport::Gate slow_;
};

// The milliseconds of a logged time ("0s", "15ms", "1.5s"; under a minute).
int64_t loggedMillis(std::string_view text) {
  if (text.ends_with("ms")) return std::stoll(std::string(text.substr(0, text.size() - 2)));
  if (text.ends_with("s") && text.find('m') == std::string_view::npos) {
    return static_cast<int64_t>(std::stod(std::string(text.substr(0, text.size() - 1))) * 1000);
  }
  return -1;
}

TEST_F(ProxyServerTest, LoggedBodiesAreBoundedAndTheirModelIsLogged) {
  sys::StringWriter log;
  ASSERT_NO_FATAL_FAILURE(serve(&log));

  const std::string limit(32'000'000, ' ');
  auto atLimit = post(R"({"model":"m"})" + limit.substr(13));
  ASSERT_TRUE(atLimit.ok()) << atLimit.error().Message();
  EXPECT_EQ(atLimit->status, 200);
  {
    std::scoped_lock l(mu_);
    EXPECT_EQ(size_, 32'000'000u) << "the daemon gets the same body";
    EXPECT_EQ(target_, "/extensions/proxy/v1/chat/completions");
    EXPECT_EQ(auth_, "Bearer daemon-token");
  }
  auto over = post(limit + " ");
  ASSERT_TRUE(over.ok()) << over.error().Message();
  EXPECT_EQ(over->status, 413);
  EXPECT_EQ(over->body, "could not read request body\n");

  for (const std::string& body :
       {std::string("not json"), std::string("{}"), R"({"model":")" + std::string(300, 'x') + "\"}",
        std::string(R"({"model":"a\"b"})")}) {
    auto r = post(body);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->status, 200);
  }
  // A forwarded request's line is written once its reply has been sent,
  // which may be just after the client has it.
  auto logged = [&](const std::string& line) {
    return testsupport::Eventually([&] { return log.str().find(line) != std::string::npos; },
                                   std::chrono::seconds(30));
  };
  EXPECT_TRUE(logged("\"m\" 200 ")) << log.str();
  EXPECT_TRUE(logged("\"-\" 413 "));
  EXPECT_TRUE(logged("\n\"-\" 200 ")) << "not JSON";
  EXPECT_TRUE(logged("\n\"\" 200 ")) << "no model";
  EXPECT_TRUE(logged("\n\"" + std::string(256, 'x') + "\" 200 "));
  EXPECT_TRUE(logged("\n\"a\\\"b\" 200 ")) << "quoted as %q";
}

// Bodies in a row on one I/O thread: each line's model comes from its own
// body alone, whatever the body before it held, small or large.
TEST_F(ProxyServerTest, EachLoggedModelIsItsOwnBodys) {
  sys::StringWriter log;
  ASSERT_NO_FATAL_FAILURE(serve(&log));
  const std::string padding(8 << 10, ' ');
  const struct {
    std::string body;
    std::string model;  // as the line quotes it
  } cases[] = {
      {R"({"model":"first","messages":[{"role":"user","content":"hi"}]})", R"("first")"},
      {R"(["model","first"])", R"("-")"},
      {R"({"model":null})", R"("")"},
      {R"({"model":5})", R"("-")"},
      {R"({"stream":true})", R"("")"},
      {R"({"model":"a","model":"b"})", R"("b")"},
      {R"({"model":"cut)", R"("-")"},
      {R"({"model":"large")" + padding + "}", R"("large")"},
      {R"({"model":"next"})", R"("next")"},
      {"[" + padding + "]", R"("-")"},
      {R"({"model":"été"})", R"("été")"},
  };
  std::string expected;
  for (const auto& c : cases) {
    auto r = post(c.body);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->status, 200) << c.body.substr(0, 40);
    expected += c.model + " 200 ";
  }
  std::string models;
  ASSERT_TRUE(testsupport::Eventually(
      [&] {
        models.clear();
        size_t lines = 0;
        const std::string text = log.str();
        for (size_t at = 0; at < text.size(); ++lines) {
          const size_t end = text.find('\n', at);
          if (end == std::string::npos) break;
          const std::string_view line(text.data() + at, end - at);
          // The model and the status, without the time.
          models.append(line.substr(0, line.rfind(' ') + 1));
          at = end + 1;
        }
        return lines >= std::size(cases);
      },
      std::chrono::seconds(30)))
      << log.str();
  EXPECT_EQ(models, expected);
}

// A forwarded reply is relayed after the handler has returned: its line
// must still carry the status the client got and the time until the relay
// ended, not the handler's.
TEST_F(ProxyServerTest, ForwardedRepliesAreLoggedWithTheStatusSentAndTheRelaysTime) {
  sys::StringWriter log;
  ASSERT_NO_FATAL_FAILURE(serve(&log));
  constexpr auto kHeld = std::chrono::milliseconds(300);
  struct Case {
    const char* name;
    std::string path;
    bool daemon_gone;
    int status;
  };
  const std::vector<Case> cases = {
      {"listing", "/v1/models", false, 200},
      {"upstream 404", "/v1/models/missing", false, 404},
      {"daemon gone", "/v1/models", true, 503},
      {"streamed", "/v1/models/slow", false, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::scoped_lock l(upstream_->mu);
      upstream_->snapshot.Port = c.daemon_gone ? 1 : daemon_.Port();
      upstream_->followPort = upstream_->snapshot.Port;
    }
    const size_t before = log.str().size();
    RawClient conn(front_->Port());
    ASSERT_TRUE(conn.Send("GET " + c.path +
                          " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + key_ +
                          "\r\n\r\n"));
    std::optional<RawClient::Reply> reply;
    if (c.path.ends_with("/slow")) {
      reply = conn.ReadHead();
      ASSERT_TRUE(reply);
      EXPECT_EQ(conn.ReadChunk(), "first\n");
      std::this_thread::sleep_for(kHeld);
      slow_.Open();
      EXPECT_EQ(conn.ReadChunk(), "second\n");
      EXPECT_EQ(conn.ReadChunk(), "");
    } else {
      reply = conn.ReadReply();
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);

    std::string line;
    ASSERT_TRUE(testsupport::Eventually(
        [&] {
          line = log.str().substr(before);
          return line.ends_with("\n");
        },
        std::chrono::seconds(30)));
    line.pop_back();
    ASSERT_EQ(line.find('\n'), std::string::npos) << "one line per request: " << line;
    const std::string prefix = "\"-\" " + std::to_string(c.status) + " ";
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    const int64_t took = loggedMillis(std::string_view(line).substr(prefix.size()));
    ASSERT_GE(took, 0) << line;
    if (c.path.ends_with("/slow")) {
      EXPECT_GE(took, kHeld.count()) << "the time covers the stream: " << line;
    }
  }
}

// With the listener's stream budget held by streamed completions, one more
// request, a logged POST or a GET, is refused at once with 503 and never
// reaches the daemon; its line is logged with the status sent.
TEST_F(ProxyServerTest, ARequestPastTheStreamBudgetIsRefusedAtOnceAndNeverForwarded) {
  constexpr int kBudget = 2;
  sys::StringWriter log;
  http::ServerOptions options;
  options.max_streams = kBudget;
  ASSERT_NO_FATAL_FAILURE(serve(&log, options));
  const std::string head = "HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + key_ + "\r\n";
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < kBudget; ++i) {
    held.push_back(std::make_unique<RawClient>(front_->Port()));
    ASSERT_TRUE(held.back()->Send("GET /v1/models/slow " + head + "\r\n"));
    auto reply = held.back()->ReadHead();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    ASSERT_EQ(held.back()->ReadChunk(), "first\n");
  }
  const std::string body = R"({"model":"m"})";
  const struct {
    const char* name;
    std::string request;
    std::string line;
  } past[] = {
      {"logged POST",
       "POST /v1/chat/completions " + head + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body,
       "\"m\" 503 "},
      {"GET", "GET /v1/models/slow " + head + "\r\n", "\"-\" 503 "},
  };
  for (const auto& c : past) {
    SCOPED_TRACE(c.name);
    const size_t before = log.str().size();
    RawClient conn(front_->Port());
    ASSERT_TRUE(conn.Send(c.request));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply && reply->complete);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->Header("Retry-After"), "1");
    EXPECT_NE(reply->body.find("server_busy"), std::string::npos) << reply->body;
    std::string line;
    ASSERT_TRUE(testsupport::Eventually(
        [&] {
          line = log.str().substr(before);
          return line.ends_with("\n");
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(line.starts_with(c.line)) << line;
  }
  {
    std::scoped_lock l(mu_);
    EXPECT_EQ(slowAsked_, kBudget);
    EXPECT_EQ(target_, "/extensions/proxy/v1/models/slow") << "the refused POST reached the daemon";
  }
  // The held streams' lines are written before the log goes.
  slow_.Open();
  held.clear();
  front_->Shutdown();
  front_.reset();
  server_.reset();
}

// A logged completion whose body came whole is read, logged and relayed
// without a handler thread: with every one of them held by the re-find of
// a daemon that went away, a completion is still answered at once, and so is
// one whose body follows its head, while one too large to decode there waits
// for a thread.
TEST_F(ProxyServerTest, ALoggedCompletionNeedsNoHandlerThreadUnlessItsBodyIsLarge) {
  constexpr int kThreads = 2;
  sys::StringWriter log;
  http::ServerOptions options;
  options.max_handler_threads = kThreads;
  ASSERT_NO_FATAL_FAILURE(serve(&log, options));
  upstream_->holdFollows = true;
  {
    std::scoped_lock l(upstream_->mu);
    upstream_->snapshot.Port = 1;
  }
  const std::string head = "HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + key_ + "\r\n";
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < kThreads; ++i) {
    held.push_back(std::make_unique<RawClient>(front_->Port()));
    ASSERT_TRUE(held.back()->Send("GET /v1/models " + head + "\r\n"));
  }
  ASSERT_TRUE(testsupport::Eventually([&] { return upstream_->follows.load() == kThreads; },
                                      std::chrono::seconds(30)));
  {
    std::scoped_lock l(upstream_->mu);
    upstream_->snapshot.Port = daemon_.Port();
  }
  auto completion = [&](const std::string& model, size_t padding) {
    const std::string body = R"({"model":")" + model + R"("})" + std::string(padding, ' ');
    return "POST /v1/chat/completions " + head +
           fmt::format("Content-Length: {}\r\n\r\n", body.size()) + body;
  };
  {
    SCOPED_TRACE("body with the head");
    RawClient conn(front_->Port());
    ASSERT_TRUE(conn.Send(completion("whole", 0)));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply) << "no answer while every handler thread is held";
    EXPECT_EQ(reply->status, 200);
  }
  {
    SCOPED_TRACE("body after the head");
    const std::string request = completion("later", 0);
    const size_t split = request.find("\r\n\r\n") + 4;
    RawClient conn(front_->Port());
    ASSERT_TRUE(conn.Send(request.substr(0, split)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(conn.Send(request.substr(split)));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply) << "no answer while every handler thread is held";
    EXPECT_EQ(reply->status, 200);
  }
  // Past what is decoded on the I/O thread: answered once a thread is free.
  RawClient large(front_->Port());
  ASSERT_TRUE(large.Send(completion("large", 256 << 10)));
  EXPECT_FALSE(large.Fill(std::chrono::seconds(1))) << "decoded on the I/O thread";
  upstream_->release.Open();
  auto reply = large.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  for (auto& conn : held) {
    auto gone = conn->ReadReply();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 503);
  }
  EXPECT_TRUE(testsupport::Eventually(
      [&] {
        const std::string text = log.str();
        return text.find("\"whole\" 200 ") != std::string::npos &&
               text.find("\"later\" 200 ") != std::string::npos &&
               text.find("\"large\" 200 ") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << log.str();
}

// Logged POSTs that carry the key and then trickle their bodies in, more of
// them than the listener has handler threads or connections: a good
// client's listing and completion are still answered, and every upload is
// closed by the body's time limit however steadily it trickles.
TEST_F(ProxyServerTest, TricklingLoggedBodiesHoldNoThreadAndEndAtTheirTimeLimit) {
  sys::StringWriter log;
  http::ServerOptions options;
  options.read_timeout = std::chrono::seconds(2);
  ASSERT_NO_FATAL_FAILURE(serve(&log, options));
  const std::string head = "HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + key_ + "\r\n";
  {
    testsupport::SlowUploads uploads(
        front_->Port(), "POST /v1/chat/completions " + head + "Content-Length: 60000\r\n\r\n",
        2000);
    ASSERT_GT(uploads.Count(), options.max_handler_threads) << "too few descriptors for the test";
    const std::string body = R"({"model":"good"})";
    const struct {
      const char* name;
      std::string request;
    } good[] = {
        {"listing", "GET /v1/models " + head + "\r\n"},
        {"completion", "POST /v1/chat/completions " + head +
                           fmt::format("Content-Length: {}\r\n\r\n", body.size()) + body},
    };
    for (const auto& c : good) {
      SCOPED_TRACE(c.name);
      RawClient conn(front_->Port());
      ASSERT_TRUE(conn.Send(c.request));
      auto reply = conn.ReadReply();
      ASSERT_TRUE(reply) << "no answer while the uploads trickle";
      EXPECT_EQ(reply->status, 200);
    }
    EXPECT_TRUE(uploads.ClosedWhileTrickling(std::chrono::seconds(20)));
  }
  front_->Shutdown();
  front_.reset();
  server_.reset();
  EXPECT_NE(log.str().find("\"good\" 200 "), std::string::npos);
}

// A chunked body that breaks its framing is the client's fault: it is told
// so in plain text and the connection ends, whether the body is read whole
// for the log or relayed as it arrives, and whether the fault comes with the
// request's head or after it.
TEST_F(ProxyServerTest, AMalformedChunkedBodyGets400AndTheConnectionCloses) {
  struct Case {
    const char* name;
    std::string first;   // sent with the head
    std::string second;  // sent on its own afterwards ("" for none)
  };
  const std::vector<Case> cases = {
      {"bad chunk size with the head", "zz\r\nabc\r\n0\r\n\r\n", ""},
      {"data overrunning its chunk", "5\r\nhello!!\r\n0\r\n\r\n", ""},
      {"bad chunk size after a good chunk", "5\r\nhello\r\n", "x;\r\n\r\n"},
  };
  for (const bool logged : {true, false}) {
    SCOPED_TRACE(logged ? "logged" : "quiet");
    sys::StringWriter log;
    ASSERT_NO_FATAL_FAILURE(serve(logged ? &log : nullptr));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      RawClient conn(front_->Port());
      ASSERT_TRUE(
          conn.Send("POST /v1/chat/completions HTTP/1.1\r\nHost: localhost\r\n"
                    "Authorization: Bearer " +
                    key_ + "\r\nTransfer-Encoding: chunked\r\n\r\n" + c.first));
      if (!c.second.empty()) static_cast<void>(conn.Send(c.second));
      auto reply = conn.ReadReply();
      ASSERT_TRUE(reply) << "an answer, not a closed connection";
      EXPECT_EQ(reply->status, 400);
      EXPECT_EQ(reply->body, "could not read request body\n");
      EXPECT_EQ(reply->Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply->Header("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(reply->Header("Connection"), "close");
      EXPECT_TRUE(conn.ClosedByPeer(std::chrono::seconds(30)));
    }
    if (logged) {
      EXPECT_TRUE(testsupport::Eventually(
          [&] {
            const std::string text = log.str();
            size_t lines = 0;
            for (size_t at = 0; (at = text.find("\"-\" 400 ", at)) != std::string::npos; ++at) {
              ++lines;
            }
            return lines == cases.size();
          },
          std::chrono::seconds(30)))
          << log.str();
    }
    front_->Shutdown();
    front_.reset();
  }
}

TEST_F(ProxyServerTest, ADaemon401IsAnsweredAs503AfterOneRefind) {
  ASSERT_NO_FATAL_FAILURE(serve(nullptr));
  auto denied = get("/v1/models/denied");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 503);
  EXPECT_EQ(denied->Header("Content-Type"), "application/json");
  EXPECT_EQ(upstream_->follows.load(), 1);

  // A daemon that moved is reached again once the re-find found it.
  upstream_->snapshot.Port = 1;
  auto gone = get("/v1/models");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 503);
  EXPECT_EQ(upstream_->follows.load(), 2);
  auto back = get("/v1/models");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 200);
  EXPECT_EQ(back->Header("Set-Cookie"), "");
}

TEST_F(ProxyServerTest, RequestLogTruncatesBeforeALineThatWouldPass8MiB) {
  const std::string path = dir_ + "/proxy.log";
  testsupport::WriteFile(path, std::string(8'388'600, 'x'), 0600);
  auto log = OpenLog();
  ASSERT_TRUE(log.ok()) << log.error().Message();
  ASSERT_TRUE((*log)->Write("12345678").ok());
  EXPECT_EQ(testsupport::ReadFile(path).size(), 8'388'608u) << "exactly at the limit it stays";
  ASSERT_TRUE((*log)->Write("9").ok());
  EXPECT_EQ(testsupport::ReadFile(path), "9");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A batch of lines leaves the log exactly as writing them one by one does,
// wherever the cap falls among them.
TEST_F(ProxyServerTest, ABatchOfLinesLeavesTheLogAsLineByLineWritesDo) {
  constexpr size_t kCap = 8 << 20;
  const std::vector<std::string> lines = {"\"a\" 200 1ms\n", "\"bb\" 404 12ms\n",
                                          "\"ccc\" 200 1.5s\n", "\"-\" 401 0s\n"};
  std::string batch;
  for (const auto& line : lines) batch += line;
  struct Case {
    const char* name;
    size_t before;
  };
  const std::vector<Case> cases = {
      {"empty", 0},
      {"the whole batch fits exactly", kCap - batch.size()},
      {"full before the first line", kCap - 5},
      {"full before the third line", kCap - lines[0].size() - lines[1].size() - 3},
      {"full before the last line", kCap - batch.size() + 1},
      {"already past the cap", kCap + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected;
    for (const char* way : {"one", "batch"}) {
      const std::string path = dir_ + "/proxy.log";
      testsupport::WriteFile(path, std::string(c.before, 'x'), 0600);
      auto log = OpenLog();
      ASSERT_TRUE(log.ok()) << log.error().Message();
      if (way == std::string("one")) {
        for (const auto& line : lines) ASSERT_TRUE((*log)->Write(line).ok());
        expected = testsupport::ReadFile(path);
      } else {
        (*log)->WriteLines(batch);
        const std::string got = testsupport::ReadFile(path);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << got.substr(got.size() > 200 ? got.size() - 200 : 0);
      }
    }
  }
}

// The lines are written off the requests' path, yet a stop leaves every
// finished request's line in the log, in the order the requests ended, and
// the log is still checked against its cap line by line: a truncation drops
// whole lines written before it, never part of one, and never the log's
// later lines.
TEST_F(ProxyServerTest, AStopLeavesEveryLineInOrderWithinTheLogsCap) {
  constexpr int kRequests = 200;
  constexpr size_t kCap = 8 << 20;
  const std::string path = dir_ + "/proxy.log";
  struct Case {
    const char* name;
    size_t before;   // bytes in the log when serving starts
    bool truncated;  // the log is truncated after some of the lines
  };
  const std::vector<Case> cases = {
      {"empty log", 0, false},
      {"too full for the first line", kCap - 8, false},
      {"full after some lines", kCap - 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(path, std::string(c.before, 'x'), 0600);
    auto file = OpenLog();
    ASSERT_TRUE(file.ok()) << file.error().Message();
    logFile_ = std::move(*file);
    ASSERT_NO_FATAL_FAILURE(serve(logFile_.get()));
    for (int i = 0; i < kRequests; ++i) {
      auto reply = post(R"({"model":"m)" + std::to_string(i) + R"("})");
      ASSERT_TRUE(reply.ok()) << reply.error().Message();
      ASSERT_EQ(reply->status, 200);
    }
    // The stop, as veltra proxy stops: the listener, then the handler.
    front_->Shutdown();
    front_.reset();
    server_.reset();

    const std::string text = testsupport::ReadFile(path);
    EXPECT_LE(text.size(), kCap);
    ASSERT_TRUE(text.ends_with("\n")) << text;
    EXPECT_EQ(text.find('x'), std::string::npos) << "the old content went with the truncation";
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    const int first = kRequests - static_cast<int>(lines.size());
    if (c.truncated) {
      EXPECT_GT(first, 0) << "the lines before the truncation went with it";
    } else {
      EXPECT_EQ(first, 0) << text;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string prefix = "\"m" + std::to_string(first + static_cast<int>(i)) + "\" 200 ";
      ASSERT_TRUE(lines[i].starts_with(prefix)) << "line " << i << ": " << lines[i];
      EXPECT_GE(loggedMillis(std::string_view(lines[i]).substr(prefix.size())), 0) << lines[i];
    }
  }
}

TEST_F(ProxyServerTest, KeyFileRules) {
  const std::string path = KeyPath();
  EXPECT_EQ(testsupport::ReadFile(path), key_);
  EXPECT_EQ(key_.size(), 48u);
  EXPECT_EQ(LoadKey(false).value(), key_) << "an existing key is kept";

  ::chmod(path.c_str(), 0644);
  EXPECT_EQ(LoadKey(false).value(), key_);
  EXPECT_EQ(testsupport::ModeOf(path) & 0777, 0600u) << "its mode is made private again";

  const std::string renewed = LoadKey(true).value();
  EXPECT_NE(renewed, key_);
  EXPECT_EQ(testsupport::ReadFile(path), renewed);
  EXPECT_EQ(testsupport::Entries(dir_).size(), 1u) << "no temporary file remains";

  for (const std::string& bad : {renewed + "\n", std::string(48, 'g'), std::string(47, 'a')}) {
    testsupport::WriteFile(path, bad, 0600);
    auto r = LoadKey(false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "invalid proxy key in " + path + "; use veltra proxy --new-key");
  }
  testsupport::WriteFile(path, std::string(48, 'A'), 0600);
  EXPECT_EQ(readKey().value(), std::string(48, 'A'));
}

// The server no longer reads the key file for every request, yet every
// change to it must count at the next request: a key written over in place
// (same size, same file, within one step of the file times' clock), one
// moved into its place, a file gone or spoiled, and back again.
TEST_F(ProxyServerTest, EveryChangeOfTheKeyFileCountsAtTheNextRequest) {
  ASSERT_NO_FATAL_FAILURE(serve(nullptr));
  const std::string path = KeyPath();
  const std::string first = key_;
  auto status = [&](const std::string& key) {
    key_ = key;
    auto r = get("/v1/models");
    return r ? r->status : -1;
  };
  ASSERT_EQ(status(first), 200);
  ASSERT_EQ(status(first), 200) << "asked again, the same file";

  const std::string inPlace(48, 'b');
  testsupport::WriteFile(path, inPlace, 0600);
  EXPECT_EQ(status(first), 401) << "written over in place";
  EXPECT_EQ(status(inPlace), 200);

  const std::string renewed = LoadKey(true).value();
  EXPECT_EQ(status(inPlace), 401) << "another file moved into its place";
  EXPECT_EQ(status(renewed), 200);

  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(status(renewed), 401) << "no key file";
  testsupport::WriteFile(path, renewed + "\n", 0600);
  EXPECT_EQ(status(renewed), 401) << "a spoiled key file";
  testsupport::WriteFile(path, renewed, 0600);
  EXPECT_EQ(status(renewed), 200) << "the file back as it was";

  KeyReader reader;
  for (const std::string& key : {std::string(48, 'c'), std::string(48, 'd')}) {
    testsupport::WriteFile(path, key, 0600);
    ASSERT_EQ(reader.Read().value(), key) << "read on its own";
    EXPECT_EQ(reader.Read().value(), key) << "asked again";
  }
}

// A request's Authorization value against the key file, as the server
// checks it without a copy of the key: only "Bearer " and the exact key
// pass, and nothing passes without a valid key file.
TEST_F(ProxyServerTest, OnlyTheExactBearerValuePasses) {
  KeyReader reader;
  std::string upper = key_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, key_) << "a key of digits alone tells nothing of case";
  const struct {
    std::string value;
    bool passes;
  } cases[] = {
      {"Bearer " + key_, true},
      {"bearer " + key_, false},
      {"Bearer " + key_ + "\n", false},
      {"Bearer  " + key_, false},
      {"Bearer " + upper, false},
      {"Bearer " + key_.substr(1), false},
      {key_, false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reader.Accepts(c.value), c.passes) << c.value;
    EXPECT_EQ(reader.Accepts(c.value), c.passes) << c.value << ", asked again";
  }
  ASSERT_EQ(::unlink(KeyPath().c_str()), 0);
  EXPECT_FALSE(reader.Accepts("Bearer " + key_)) << "no key file";
  EXPECT_FALSE(reader.Accepts("Bearer ")) << "no key file, no key sent";
}

// The key is looked for where the home directory is at the time: a home
// named anew, a relative one after the working directory changed, or the
// user's home when no home is named, is where the next check reads the key.
TEST_F(ProxyServerTest, TheKeyIsReadFromTheHomeOfTheMoment) {
  KeyReader reader;
  const std::string other = dir_ + "/other";
  testsupport::MakeDirs(other + "/home");
  testsupport::WriteFile(other + "/proxy-key", std::string(48, 'b'), 0600);
  testsupport::WriteFile(other + "/home/proxy-key", std::string(48, 'c'), 0600);
  ASSERT_TRUE(reader.Accepts("Bearer " + key_));

  env_.Set("VELTRA_HOME", other);
  EXPECT_FALSE(reader.Accepts("Bearer " + key_)) << "the old home's key";
  EXPECT_TRUE(reader.Accepts("Bearer " + std::string(48, 'b')));
  EXPECT_EQ(reader.Read().value(), std::string(48, 'b'));

  char* saved = ::getcwd(nullptr, 0);
  ASSERT_NE(saved, nullptr);
  env_.Set("VELTRA_HOME", "home");
  ASSERT_EQ(::chdir(other.c_str()), 0);
  const bool inOther = reader.Accepts("Bearer " + std::string(48, 'c'));
  testsupport::MakeDirs(dir_ + "/home");
  testsupport::WriteFile(dir_ + "/home/proxy-key", std::string(48, 'd'), 0600);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  const bool inDir = reader.Accepts("Bearer " + std::string(48, 'd'));
  const bool oldGone = !reader.Accepts("Bearer " + std::string(48, 'c'));
  ASSERT_EQ(::chdir(saved), 0);
  std::free(saved);
  EXPECT_TRUE(inOther) << "a relative home under the working directory";
  EXPECT_TRUE(inDir) << "the same relative home after a change of directory";
  EXPECT_TRUE(oldGone) << "the first directory's key no longer counts";

  // Without VELTRA_HOME, the user's home says where.
  env_.Unset("VELTRA_HOME");
  for (const char* user : {"u1", "u2"}) {
    const std::string key(48, user[1] == '1' ? 'e' : 'f');
    testsupport::MakeDirs(dir_ + "/" + user + "/.veltra");
    testsupport::WriteFile(dir_ + "/" + user + "/.veltra/proxy-key", key, 0600);
    env_.Set("HOME", dir_ + "/" + user);
    EXPECT_TRUE(reader.Accepts("Bearer " + key)) << user;
  }
  EXPECT_FALSE(reader.Accepts("Bearer " + std::string(48, 'e'))) << "the first user's key";
}

}  // namespace
}  // namespace veltra::integrations
