// Ordered requests of one session run one after another in arrival order,
// while those of another session, and unordered work, run beside them; a
// failing connector fails only the request that needed it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acp/detail/adapter.hpp"
#include "acp/detail/rpc.hpp"
#include "daemon/core/errors.hpp"
#include "support/gate.hpp"

namespace veltra::acp::detail {
namespace {

using ::testing::ElementsAre;

// Parsed requests go to an adapter with a small route table of its own. Its handlers log events
// under a mutex, and one of them blocks at a gate, so the log shows which requests ran beside each
// other. Answers pass through a writer on a separate thread, which is joined before the final
// check of the output. The two error tests need no adapter: they turn daemon problems and wrapped
// errors straight into JSON-RPC error objects and compare code, message and data.
request call(std::string id, std::string method, std::string session) {
  // The id is spliced in without quotes, so it is a JSON number and req.ID compares equal to the
  // plain text "1". Method and session go in unescaped and must not hold quotes or backslashes.
  parsed p = parse(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method +
                   R"(","params":{"sessionId":")" + session + R"("}})");
  EXPECT_FALSE(p.err);
  return p.req;
}

request initialize() {
  return parse(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1}})")
      .req;
}

// The handlers capture this and run on the adapter's workers, so the adapter must be gone before
// the fixture is; the test keeps it in an inner block for that.
class OrderTest : public ::testing::Test {
 protected:
  // session/close waits at the gate of its request id when there is one.
  methodTable table() {
    requestRoute close;
    close.worker = close.ordered = true;
    close.run = [this](adapter& a, const request& req) {
      record("start " + req.ID);
      // Only request 1 is held back. The wait is bounded, so a test that never opens the gate
      // still comes to an end.
      if (req.ID == "1") first.WaitOpen(std::chrono::seconds(30));
      record("end " + req.ID);
      a.respond(req.ID, "null", {});
    };
    // Worker without ordered: these requests may run beside each other. Whatever error
    // connectBackend returns becomes this request's own answer.
    requestRoute connects;
    connects.worker = true;
    connects.run = [](adapter& a, const request& req) {
      a.respond(req.ID, "null", a.connectBackend());
    };
    return {{"session/close", close}, {"session/list", connects}};
  }
  void record(std::string event) {
    std::scoped_lock lock(mu);
    events.push_back(std::move(event));
  }
  // Returns a copy, so the caller can search it without the lock while workers still append.
  std::vector<std::string> snapshot() {
    std::scoped_lock lock(mu);
    return events;
  }
  // Waits (far above any expected time) until events holds n entries.
  void waitFor(size_t n) {
    // 3000 polls of 10 ms make about 30 seconds. Running out of time is not reported here; the
    // caller's expectations then show which events are missing.
    for (int i = 0; i < 3000 && snapshot().size() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::mutex mu;
  std::vector<std::string> events;
  testsupport::Gate first;
};

TEST_F(OrderTest, OneSessionInArrivalOrderOthersBeside) {
  sys::StringWriter out;
  writer w(out);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread task([&w, c = ctx] { w.run(c); });
  int connects = 0;
  {
    adapter a(
        ctx, cancel, w,
        [&connects](const Context&, std::string_view) -> Result<std::unique_ptr<Backend>> {
          ++connects;
          return New("daemon unreachable");
        },
        "token", nullptr, table());
    a.handle(initialize(), "dev");
    a.handle(call("1", "session/close", "A"), "dev");
    a.handle(call("2", "session/close", "A"), "dev");
    a.handle(call("3", "session/close", "B"), "dev");
    waitFor(3);  // 1 started and waits; 3 ran through; 2 waits for 1
    // Sessions A and B may interleave in any way, hence unordered. What matters is that "start 2"
    // is absent while request 1 still waits.
    EXPECT_THAT(snapshot(), ::testing::UnorderedElementsAre("start 1", "start 3", "end 3"));
    first.Open();
    waitFor(6);
    const auto got = snapshot();
    // An absent event gets the index got.size(). A missing "end 1" therefore fails the comparison
    // below, but a missing "start 2" would pass it; the check for 6 events covers that case.
    auto at = [&](const std::string& e) {
      return std::find(got.begin(), got.end(), e) - got.begin();
    };
    EXPECT_LT(at("end 1"), at("start 2"));
    EXPECT_EQ(got.size(), 6u);

    // The connector fails the request that needed it, and is asked again
    // by the next one.
    a.handle(call("4", "session/list", ""), "dev");
    a.handle(call("5", "session/list", ""), "dev");
    // Only the answer to 5 is awaited. The two requests are unordered, so the answer to 4 may come
    // later and is looked for after the writer has stopped.
    for (int i = 0; i < 3000 && out.str().find(R"("id":5)") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // cancel was handed to the adapter alone, so the writer's context ends through the adapter.
    // The join below would wait forever if that did not happen.
    a.release();
  }
  // The two session/list requests account for both calls; a connect made for initialize or
  // session/close would push the count past 2.
  EXPECT_EQ(connects, 2);
  task.join();  // the context ended: the writer drains its queue and stops
  EXPECT_THAT(
      out.str(),
      ::testing::HasSubstr(
          R"({"jsonrpc":"2.0","id":4,"error":{"code":-32603,"message":"daemon unreachable","data":{"reason":"internal_error"}}})"));
}

TEST(RPCErrorTest, DaemonProblemsMapByCodeAndStatus) {
  struct Case {
    std::string code;
    int status;
    int64_t want;
    std::string message;
    std::string data;
  };
  // Both 404 rows end in the reason session_not_found, whichever of the two codes came in. The
  // provider row replaces the daemon's "gone" with a text of its own and adds an instruction; the
  // other rows keep both text and code.
  const std::vector<Case> cases = {
      {"session_not_found", 404, -32002, "gone", R"({"reason":"session_not_found"})"},
      {"not_found", 404, -32002, "gone", R"({"reason":"session_not_found"})"},
      {"provider_unconfigured", 400, -32000, "No model provider is configured.",
       R"({"instruction":"Run `veltra login` in a terminal, then try again.","reason":"provider_missing"})"},
      {"daemon_incompatible", 0, -32603, "gone", R"({"reason":"daemon_incompatible"})"},
      {"image_invalid", 422, -32602, "gone", R"({"reason":"image_invalid"})"},
      {"overloaded", 503, -32603, "gone", R"({"reason":"overloaded"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    rpcError e = daemonProblem(c.code, "gone", c.status);
    EXPECT_EQ(e.Code, c.want);
    EXPECT_EQ(e.Text, c.message);
    std::string data;
    // Only the key is quoted here, so the values in Data must already be JSON text. The expected
    // strings also fix the iteration order, instruction before reason.
    for (const auto& [k, v] : e.Data) data += (data.empty() ? "" : ",") + ("\"" + k + "\":" + v);
    EXPECT_EQ("{" + data + "}", c.data);
  }
}

TEST(RPCErrorTest, AnswersMapFailuresByTheirTypeInsideWrappedErrors) {
  const std::string digestA(64, 'a');
  // Starts with distinct digits to make the shortening visible: the message shows 0123456789ab,
  // the first 12 of the 64 characters.
  const std::string digestB = "0123456789abcdef" + std::string(48, 'b');
  Error incompatible = MakeError<daemon::CompatibilityError>(2, std::vector<std::string>{});
  struct Case {
    std::string name;
    Error err;
    std::string want;
  };
  // The wrapping words "load", "attach ACP" and "connect" appear in no expected message: the typed
  // error is found inside the wrapper and its own text is used.
  const std::vector<Case> cases = {
      {"an rpcError unchanged",
       Wrap(newRPCError(-32002, "Session not found", "session_not_found"), "load"),
       R"({"code":-32002,"message":"Session not found","data":{"reason":"session_not_found"}})"},
      {"anything else", New("disk full"),
       R"({"code":-32603,"message":"disk full","data":{"reason":"internal_error"}})"},
      {"a wrapped daemon problem",
       Wrap(MakeError<daemon::APIError>(503, "overloaded", "try later"), "attach ACP"),
       R"({"code":-32603,"message":"try later","data":{"reason":"overloaded"}})"},
      {"an incompatible daemon", Wrap(incompatible, "connect"),
       R"({"code":-32603,"message":")" + incompatible.Message() +
           R"( Use matching Veltra builds for the daemon and editor, then relaunch the ACP adapter.","data":{"reason":"daemon_incompatible"}})"},
      {"another API build", MakeError<daemon::APIMismatchError>(digestA, digestB),
       R"({"code":-32603,"message":"Daemon API aaaaaaaaaaaa differs from editor adapter API 0123456789ab. Use matching Veltra builds, then relaunch the ACP adapter.","data":{"reason":"daemon_incompatible"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(response("7", {}, c.err), R"({"jsonrpc":"2.0","id":7,"error":)" + c.want + "}");
  }
}

}  // namespace
}  // namespace veltra::acp::detail
