// The editor connection as the editor sees it: lines in, lines out. Each
// malformed line gets its exact answer (or none for a notification), the
// handshake answers for versions 1 and 2, and the run ends with the right
// outcome.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acp/adapter.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::acp {
namespace {

// A connector that the tests here never reach: no handler they drive may
// touch the daemon.
Connector unreachable(int* calls) {
  // The returned lambda keeps the pointer, so the counter must outlive every call of the
  // connector. serve points it at a field of its own Outcome, which lives until Run has returned.
  return [calls](const Context&, std::string_view) -> Result<std::unique_ptr<Backend>> {
    ++*calls;
    // Returning an error rather than an empty Backend means that a handler which does connect gets
    // an ordinary failure, and the raised count then fails the test that expects 0.
    return New("the daemon must not be reached");
  };
}

struct Outcome {
  std::vector<std::string> lines;
  Error err;
  int connects = 0;
};

// Runs one whole connection over input held in memory. Run returns once the input is used up or a
// failure ends it, so everything it wrote can be split afterwards without any waiting.
Outcome serve(const std::string& input) {
  sys::StringReader in(input);
  sys::StringWriter out;
  sys::StringWriter diag;
  Outcome o;
  o.err = Run(Context::Background(), in, out, &diag, unreachable(&o.connects), "dev");
  std::string text = out.str();
  size_t start = 0;
  // start always stands just behind the last line feed found. Text behind the last line feed is
  // not pushed as a line; the check after the loop reports it.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    o.lines.push_back(text.substr(start, nl - start));
  }
  // Holds for empty output as well, with 0 on both sides. For "a\nb" the loop collects "a" and
  // leaves start at 2 while the size is 3, so the cut-off "b" is noticed.
  EXPECT_EQ(start, text.size()) << "output ends without a line feed";
  return o;
}

// JSON text re-written compactly with sorted keys nowhere changed: equal
// documents compare equal whatever their spacing.
std::string canonical(std::string_view text) {
  std::string out;
  json::Writer w(out);
  w.Raw(text);
  // An EXPECT and not an ASSERT, because ASSERT returns without a value and so works only in void
  // functions. After bad JSON the helper still returns whatever was written, and the comparison
  // that follows runs too.
  EXPECT_TRUE(w.ok()) << text;
  return out;
}

// Has no line feed, so that callers choose the line ending or pad the line with spaces up to the
// size limit. Version 1 is what the wire cases below run under.
constexpr std::string_view kInit1 =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1}})";

struct WireCase {
  std::string name;
  std::string line;    // sent after a version-1 initialize unless raw
  std::string answer;  // empty: no answer
  // When true the line is the first one of the connection, with no initialize before it.
  bool beforeInit = false;
};

TEST(WireTest, EachLineGetsItsExactAnswer) {
  // The id in an answer shows how far a line got. A broken envelope is answered with id null even
  // when an id could be read, as for the wrong version with id 4; a sound request with bad params
  // or an unknown method gets its own id back. Lines without an id get no answer even when their
  // params are wrong. The empty line is not skipped but counts as malformed JSON, and
  // session/cancel is known only as a notification, so with an id it is an unknown method.
  const std::vector<WireCase> cases = {
      {"empty line", "",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Malformed JSON","data":{"reason":"parse_error"}}})"},
      {"not JSON", "{\"jsonrpc\":",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Malformed JSON","data":{"reason":"parse_error"}}})"},
      {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\"}",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Malformed JSON","data":{"reason":"parse_error"}}})"},
      {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"initialize"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid JSON-RPC request","data":{"reason":"invalid_request"}}})"},
      {"wrong version", R"({"jsonrpc":"1.0","id":4,"method":"session/list"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid JSON-RPC request","data":{"reason":"invalid_request"}}})"},
      {"method not a string", R"({"jsonrpc":"2.0","id":4,"method":5})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid JSON-RPC request","data":{"reason":"invalid_request"}}})"},
      {"null id", R"({"jsonrpc":"2.0","id":null,"method":"session/list"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request id","data":{"reason":"invalid_request"}}})"},
      {"boolean id", R"({"jsonrpc":"2.0","id":true,"method":"session/list"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request id","data":{"reason":"invalid_request"}}})"},
      {"params array", R"({"jsonrpc":"2.0","id":3,"method":"session/new","params":[]})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Parameters must be an object","data":{"reason":"invalid_params"}}})"},
      {"params array in a notification", R"({"jsonrpc":"2.0","method":"session/new","params":[]})",
       ""},
      {"neither answer nor request", R"({"jsonrpc":"2.0","id":7})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid JSON-RPC response","data":{"reason":"invalid_request"}}})"},
      {"both result and error", R"({"jsonrpc":"2.0","id":7,"result":1,"error":{}})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid JSON-RPC response","data":{"reason":"invalid_request"}}})"},
      {"an editor answer is ignored", R"({"jsonrpc":"2.0","id":7,"result":null})", ""},
      {"an editor answer before initialize", R"({"jsonrpc":"2.0","id":7,"error":{"code":1}})", "",
       true},
      {"request before initialize", R"({"jsonrpc":"2.0","id":"a","method":"session/new"})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32600,"message":"Initialize the connection first","data":{"reason":"not_initialized"}}})",
       true},
      {"cancel before initialize", R"({"jsonrpc":"2.0","method":"session/cancel"})", "", true},
      {"unknown method", R"({"jsonrpc":"2.0","id":9,"method":"session/fly"})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Unknown method","data":{"reason":"method_not_found"}}})"},
      {"cancel with an id", R"({"jsonrpc":"2.0","id":9,"method":"session/cancel"})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Unknown method","data":{"reason":"method_not_found"}}})"},
      {"an unknown notification", R"({"jsonrpc":"2.0","method":"session/fly"})", ""},
      {"authenticate on version 1",
       R"({"jsonrpc":"2.0","id":2,"method":"authenticate","params":{}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"No authentication methods are available","data":{"reason":"invalid_params"}}})"},
      {"the id as written", R"({"jsonrpc":"2.0","id":1.0,"method":"session/fly"})",
       R"({"jsonrpc":"2.0","id":1.0,"error":{"code":-32601,"message":"Unknown method","data":{"reason":"method_not_found"}}})"},
      {"member names without regard to case", R"({"JSONRPC":"2.0","Id":5,"METHOD":"session/fly"})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"Unknown method","data":{"reason":"method_not_found"}}})"},
      // Of repeated names the last one wins, whatever its spelling.
      {"the last repeated name wins",
       R"({"jsonrpc":"2.0","id":5,"id":6,"method":"x","Method":"session/fly","extra":[1]})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"Unknown method","data":{"reason":"method_not_found"}}})"},
  };
  for (const WireCase& c : cases) {
    // Names the case in each failure message below, since all cases share the same check lines.
    SCOPED_TRACE(c.name);
    std::string input = c.beforeInit ? c.line + "\n" : std::string(kInit1) + "\n" + c.line + "\n";
    Outcome o = serve(input);
    // A malformed line is answered or dropped but never ends the connection: the run must still
    // end without an error.
    EXPECT_FALSE(o.err) << o.err.Message();
    std::vector<std::string> answers = o.lines;
    if (!c.beforeInit) {
      // Erasing begin() of an empty vector is undefined, so a missing initialize answer has to
      // stop the test here.
      ASSERT_FALSE(answers.empty());
      answers.erase(answers.begin());  // the initialize answer
    }
    if (c.answer.empty()) {
      EXPECT_THAT(answers, ::testing::IsEmpty());
    } else {
      // Compared as raw text without canonical, so spacing, member order and the spelling of the
      // id all count: an id sent as 1.0 must not come back as 1. ElementsAre also demands that
      // this is the only further line.
      EXPECT_THAT(answers, ::testing::ElementsAre(c.answer));
    }
    EXPECT_EQ(o.connects, 0);
  }
}

// The version "dev" in both results is the last argument that serve gives to Run; the two have to
// change together.
constexpr std::string_view kResultV1 =
    R"({"protocolVersion":1,"agentCapabilities":{"loadSession":true,)"
    R"("promptCapabilities":{"image":true,"embeddedContext":true},"mcpCapabilities":{"http":true},)"
    R"("sessionCapabilities":{"resume":{},"list":{},"close":{},"delete":{}}},"authMethods":[],)"
    R"("agentInfo":{"name":"veltra","title":"veltra","version":"dev"}})";
// Unlike version 1 it announces neither loadSession nor authMethods, which agrees with the case
// below where session/load and authenticate are unknown methods under version 2.
constexpr std::string_view kResultV2 =
    R"({"protocolVersion":2,"info":{"name":"veltra","title":"veltra","version":"dev"},)"
    R"("capabilities":{"session":{"prompt":{"image":{},"embeddedContext":{}},)"
    R"("mcp":{"stdio":{},"http":{}},"delete":{}}}})";

// id and result are pasted in as JSON text, so a string id would have to bring its own quotes. The
// text goes through canonical because the received lines do too.
std::string answer(std::string_view id, std::string_view result) {
  return canonical(std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) + R"(,"result":)" +
                   std::string(result) + "}");
}

std::string failure(std::string_view id, std::string_view error) {
  return canonical(std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) + R"(,"error":)" +
                   std::string(error) + "}");
}

// version is pasted in as JSON text, which lets the cases send -1, 1.5 or the quoted "1". The line
// feed is included, so calls can simply be joined with +.
std::string init(int id, std::string_view version) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"initialize","params":{"protocolVersion":)" + std::string(version) + "}}\n";
}

// Covers a wrong type, a fraction, a value out of range and missing params alike. Version 0 lies
// within the range and therefore gets a different error, the one that lists the supported
// versions.
constexpr std::string_view kBadVersion =
    R"({"code":-32602,"message":"protocolVersion must be an integer between 0 and 65535","data":{"reason":"invalid_params"}})";
constexpr std::string_view kInUse =
    R"({"code":-32600,"message":"Connection already in use","data":{"reason":"already_initialized"}})";
constexpr std::string_view kUnknown =
    R"({"code":-32601,"message":"Unknown method","data":{"reason":"method_not_found"}})";

// Checks both the version choice and when it becomes fixed. Until another request arrives,
// initialize may be repeated with a different version. After that, a version 1 connection accepts
// only version 1 again, and a version 2 connection refuses every further initialize.
TEST(WireTest, InitializeAnswersVersionOneAndTwo) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> answers;
  };
  // Even a request that fails as unknown counts as use of the connection, so this line is enough
  // to fix the version without touching the daemon.
  const std::string fly = R"({"jsonrpc":"2.0","id":8,"method":"session/fly"})"
                          "\n";
  const std::vector<Case> cases = {
      {"version 1", init(1, "1"), {answer("1", kResultV1)}},
      {"version 2", init(1, "2"), {answer("1", kResultV2)}},
      {"a version above 2 gets 2", init(1, "7"), {answer("1", kResultV2)}},
      {"version 0",
       init(1, "0"),
       {failure("1",
                R"({"code":-32022,"message":"Unsupported protocol version",)"
                R"("data":{"reason":"unsupported_version","requested":0,"supported":[1,2]}})")}},
      {"negative", init(1, "-1"), {failure("1", kBadVersion)}},
      {"too large", init(1, "65536"), {failure("1", kBadVersion)}},
      {"not an integer", init(1, "1.5"), {failure("1", kBadVersion)}},
      {"a text", init(1, "\"1\""), {failure("1", kBadVersion)}},
      {"no params",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
       "\n",
       {failure("1", kBadVersion)}},
      {"switching before use",
       init(1, "2") + init(2, "1"),
       {answer("1", kResultV2), answer("2", kResultV1)}},
      {"version 1 again after use",
       init(1, "1") + fly + init(2, "1"),
       {answer("1", kResultV1), failure("8", kUnknown), answer("2", kResultV1)}},
      {"version 2 after use of version 1",
       init(1, "1") + fly + init(2, "2"),
       {answer("1", kResultV1), failure("8", kUnknown), failure("2", kInUse)}},
      {"any initialize after use of version 2",
       init(1, "2") + fly + init(2, "2") + init(3, "1"),
       {answer("1", kResultV2), failure("8", kUnknown), failure("2", kInUse),
        failure("3", kInUse)}},
      {"version 2 has no load or authenticate",
       init(1, "2") +
           R"({"jsonrpc":"2.0","id":2,"method":"session/load","params":{}})"
           "\n" +
           R"({"jsonrpc":"2.0","id":3,"method":"authenticate"})"
           "\n",
       {answer("1", kResultV2), failure("2", kUnknown), failure("3", kUnknown)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = serve(c.input);
    EXPECT_FALSE(o.err) << o.err.Message();
    std::vector<std::string> got;
    for (const std::string& line : o.lines) got.push_back(canonical(line));
    // Comparing whole vectors checks number and order as well: the answers must leave in the order
    // of the requests.
    EXPECT_EQ(got, c.answers);
    EXPECT_EQ(o.connects, 0) << "initialize never reaches the daemon";
  }
}

// The first line ends in a carriage return and line feed, the second simply stops at the end of
// the input. Both must be read as full lines and answered.
TEST(WireTest, LinesEndWithOrWithoutLineFeedAndCarriageReturn) {
  Outcome o =
      serve(std::string(kInit1) + "\r\n" + R"({"jsonrpc":"2.0","id":2,"method":"session/fly"})");
  EXPECT_FALSE(o.err);
  ASSERT_EQ(o.lines.size(), 2u);
  EXPECT_EQ(canonical(o.lines[1]), failure("2", kUnknown));
}

TEST(WireTest, ALineOverTheLimitEndsTheRunWithAFailure) {
  std::string input(std::string(kInit1) + "\n");
  // Spaces behind a line are valid JSON white space, so only the length can make this line fail.
  // With its line feed it has 104,857,601 bytes, one more than the limit.
  input.append(100u << 20, ' ');  // 100 MiB of white space, then the line feed
  input.push_back('\n');
  Outcome o = serve(input);
  EXPECT_TRUE(o.err);
  // The only line is the answer to initialize; the overlong line itself gets none.
  ASSERT_EQ(o.lines.size(), 1u) << "what came before the long line is still answered";
}

TEST(WireTest, ALineJustWithinTheLimitIsRead) {
  std::string line(kInit1);
  // The line feed counts towards the limit: the text is padded to 104,857,599 bytes and the line
  // feed makes it 104,857,600, which is still accepted.
  line.append((100u << 20) - 1 - line.size(), ' ');  // with its line feed exactly 100 MiB
  Outcome o = serve(line + "\n");
  EXPECT_FALSE(o.err) << o.err.Message();
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(canonical(o.lines[0]), answer("0", kResultV1));
}

// An output that refuses every write: the run ends with its failure.
class BrokenWriter final : public sys::Writer {
 public:
  Result<size_t> Write(std::string_view) override { return New("write /dev/stdout: broken pipe"); }
};

TEST(WireTest, AFailedOutputEndsTheRunWithItsFailure) {
  sys::StringReader in(std::string(kInit1) + "\n");
  BrokenWriter out;
  int connects = 0;
  // Calls Run directly, because serve always supplies an output that works. The diagnostics writer
  // is null here, which Run has to accept.
  Error err = acp::Run(Context::Background(), in, out, nullptr, unreachable(&connects), "dev");
  ASSERT_TRUE(err);
  // The writer's error must come out of Run word for word, with nothing put in front of it.
  EXPECT_EQ(err.Message(), "write /dev/stdout: broken pipe");
}

}  // namespace
}  // namespace veltra::acp
