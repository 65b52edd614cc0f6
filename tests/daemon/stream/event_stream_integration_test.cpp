// The session event stream of a ChatClient against the test daemon: a table
// of scripted connections (what the daemon sends, what reaches the handler,
// how the stream ends and what the next request asks for), reset snapshots
// with history, progress and active output, the live stream's batches,
// zstd-encoded streams, and the open and cancel paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/stream/detail/event_decode.hpp"
#include "daemon/stream/detail/event_stream.hpp"
#include "daemon/stream/event_stream.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/json/codec.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/events.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

using testdaemon::SessionEvents;
using testdaemon::StreamStep;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kSession = "s1";

std::string text(int64_t seq) {
  return SessionEvents::Envelope(
      "text", seq,
      fmt::format(R"({{"run_id":"r1","message_id":"m1","text":"t{}","elapsed_ms":null}})", seq));
}
std::string progress(int64_t seq, std::string_view call) {
  return SessionEvents::Envelope(
      "tool_progress", seq,
      fmt::format(R"({{"progress":{{"call_id":"{}","intent":"","name":"shell",)"
                  R"("phase":"running","tool_call_id":null}}}})",
                  call));
}
std::string toolDone(int64_t seq, std::string_view call) {
  return SessionEvents::Envelope(
      "tool", seq,
      fmt::format(R"({{"tool_call_id":"tc-{0}","progress_call_id":"{0}","name":"shell",)"
                  R"("arguments":{{}},"result":"done","trace":null,"content_complete":true,)"
                  R"("reference":null}})",
                  call));
}
std::string turnCompleted(int64_t seq) {
  return SessionEvents::Envelope(
      "turn_completed", seq,
      R"({"run_id":"r1","state":"completed","input_ids":[],"input_count":0,"truncated":false})");
}
std::string custom(int64_t seq) { return SessionEvents::Envelope("custom", seq, "{}"); }
std::string failure(std::string_view code) {
  return SessionEvents::Envelope("failure", std::nullopt,
                                 fmt::format(R"({{"code":"{}","detail":"said no"}})", code));
}
std::string resetEvent(std::string_view reason = "initial") {
  return SessionEvents::Envelope("reset", std::nullopt,
                                 fmt::format(R"({{"reason":"{}"}})", reason));
}

// What one stream call showed.
struct outcome {
  std::vector<std::string> events;  // "type" or "type@sequence"
  Error err;
  int batches = 0;  // progress calls
};

std::string label(const StreamEvent& e) {
  return e.Sequence > 0 ? fmt::format("{}@{}", e.Type, e.Sequence) : e.Type;
}

std::optional<StreamFailureKind> kindOf(const Error& err) {
  const auto* s = As<StreamError>(err);
  return s ? std::optional(s->Kind) : std::nullopt;
}

class EventStreamTest : public testsupport::AttachedDaemonTest {
 public:  // the case table's steps build frames through the fixture
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(
        daemon().sessions().Seed(std::string(kSession), R"({"kind":"new","workspace":"/w"})"));
    client = NewChatClient(conn, kSession);
    gen = events().Generation(std::string(kSession));
    // Each call here reads one connection to its end: the daemon lets go of
    // the session's streams, which then end at a frame boundary once they
    // have caught up. (A daemon keeps them open; see the tests of the live
    // stream that hold it.)
    events().SetHold(std::string(kSession), false);
  }

  SessionEvents& events() { return daemon().events(); }

  // The session's snapshot record with its cursor at sequence.
  std::string snapshot(int64_t sequence, std::string_view generation = {}) {
    std::string s = events().SnapshotJSON(std::string(kSession));
    const std::string from = fmt::format(R"("cursor":{{"generation":"{}","sequence":0}})", gen);
    const std::string to = fmt::format(R"("cursor":{{"generation":"{}","sequence":{}}})",
                                       generation.empty() ? gen : generation, sequence);
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  }
  // A reset batch whose own events follow the snapshot up to cursor.
  std::string resetFrame(int64_t cursor, std::vector<std::string> own = {}) {
    std::vector<std::string> evs{resetEvent()};
    const auto at = cursor - static_cast<int64_t>(own.size());
    for (auto& e : own) evs.push_back(std::move(e));
    return SessionEvents::BatchFrame(gen, cursor, evs, snapshot(at));
  }
  std::string frame(int64_t cursor, std::vector<std::string> evs) {
    return SessionEvents::BatchFrame(gen, cursor, evs);
  }

  void script(std::vector<StreamStep> steps) { events().Script(std::string(kSession), steps); }
  void script(std::vector<std::string> frames) {
    std::vector<StreamStep> steps;
    for (auto& f : frames) steps.push_back(StreamStep::Write(std::move(f)));
    script(std::move(steps));
  }

  outcome stream(int64_t tail = 20, int failOn = 0, const Context& ctx = Context::Background()) {
    outcome out;
    int seen = 0;
    out.err = StreamWithProgress(
        ctx, *client, tail,
        [&](StreamEvent& e) -> Error {
          if (++seen == failOn) return New("handler gave up");
          out.events.push_back(label(e));
          return {};
        },
        [&] { ++out.batches; });
    return out;
  }

  // The query of the last events request.
  std::map<std::string, std::string> lastQuery() {
    auto all = events().Queries(std::string(kSession));
    return all.empty() ? std::map<std::string, std::string>{} : all.back();
  }

  // Gives the client the cursor (gen, 4).
  void prime() {
    script({resetFrame(4)});
    outcome primed = stream();
    ASSERT_FALSE(primed.err) << primed.err.Message();
  }

  // Each envelope of the batches, encoded as decoding it alone gives it.
  static std::vector<std::string> decodedAlone(
      const std::vector<std::vector<std::string>>& batches) {
    std::vector<std::string> out;
    for (const std::vector<std::string>& evs : batches) {
      for (const std::string& raw : evs) {
        Result<std::optional<StreamEvent>> one = decodeChatEvent(raw);
        if (!one.ok() || !*one) {
          ADD_FAILURE() << "not decoded alone: " << raw;
          out.emplace_back();
          continue;
        }
        out.push_back(*json::Encode(**one));
      }
    }
    return out;
  }

  // Streams what is scripted. The handler records each event as it is
  // handed over, then does doing(i, event) to it, i its place in the
  // stream; the records must be expected.
  void expectDelivered(const std::vector<std::string>& expected,
                       const std::function<void(size_t, StreamEvent&)>& doing) {
    std::vector<std::string> got;
    Error err = Stream(Context::Background(), *client, 0, [&](StreamEvent& e) -> Error {
      got.push_back(*json::Encode(e));
      doing(got.size() - 1, e);
      return {};
    });
    ASSERT_FALSE(err) << err.Message();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "event " << i;
  }

  std::shared_ptr<ChatClient> client;
  std::string gen;
};

TEST_F(EventStreamTest, ScriptedStreams) {
  const std::string g21 = gen.substr(0, 21);
  const std::string dotted = gen.substr(0, 21) + ".";
  std::vector<std::string> many;
  for (int64_t i = 5; i < 5 + 257; ++i) many.push_back(custom(i));
  std::vector<std::string> tooManyCalls;
  for (int i = 0; i < 33; ++i) tooManyCalls.push_back(progress(5 + i, fmt::format("c{}", i)));
  std::string shells = "[";
  for (int i = 0; i < 33; ++i) {
    if (i > 0) shells += ',';
    shells += fmt::format(
        R"({{"command":"ls","delivery":"model","error":null,"exit_code":null,)"
        R"("history_seq":null,"id":"sh{}","model_text_bytes":0,"output":"","output_bytes":0,)"
        R"("status":"running","truncated":false}})",
        i);
  }
  shells += "]";
  const std::string call =
      R"({"call_id":"P","intent":"","name":"shell","phase":"running","tool_call_id":null})";
  const std::string waiting =
      R"({"call_id":"P","intent":"","name":"shell","phase":"waiting","tool_call_id":null})";

  struct Case {
    std::string name;
    bool primed;  // the client holds the cursor (gen, 4) first
    std::function<std::vector<StreamStep>(EventStreamTest&)> steps;
    std::vector<std::string> delivered;
    std::optional<StreamFailureKind> kind;    // none: the stream ends without error
    std::string message;                      // a part of the error's text
    std::optional<std::string> nextAfterSeq;  // none: no after_generation either
  };
  auto frames = [](std::vector<std::string> fs) {
    std::vector<StreamStep> steps;
    for (auto& f : fs) steps.push_back(StreamStep::Write(std::move(f)));
    return steps;
  };
  const std::vector<Case> cases = {
      {"a first batch without reset",
       false,
       [&](EventStreamTest& t) { return frames({t.frame(1, {text(1)})}); },
       {},
       StreamMalformed,
       "initial or changed generation requires a snapshot reset",
       std::nullopt},
      {"a reset, then a continuation",
       false,
       [&](EventStreamTest& t) {
         return frames({t.resetFrame(4), t.frame(6, {text(5), text(6)})});
       },
       {"reset", "usage", "text@5", "text@6"},
       std::nullopt,
       "",
       "6"},
      {"a reset carrying its own events",
       false,
       [&](EventStreamTest& t) { return frames({t.resetFrame(5, {text(5)})}); },
       {"reset", "usage", "text@5"},
       std::nullopt,
       "",
       "5"},
      {"a gap",
       true,
       [&](EventStreamTest& t) {
         return frames({t.frame(8, {text(5), text(6), text(8)})});
       },
       {},
       StreamMalformed,
       "stream events are not contiguous",
       "4"},
      {"no event follows the largest sequence",
       false,
       [&](EventStreamTest& t) {
         constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
         return frames({t.resetFrame(kLast, {text(kLast)}), t.frame(kLast, {text(1)})});
       },
       {"reset", "usage", "text@9223372036854775807"},
       StreamMalformed,
       "stream events are not contiguous",
       "9223372036854775807"},
      {"a cursor the events do not reach",
       true,
       [&](EventStreamTest& t) {
         return frames({t.frame(7, {text(5), text(6)})});
       },
       {},
       StreamMalformed,
       "batch cursor does not cover its events",
       "4"},
      {"an empty batch at the cursor",
       true,
       [&](EventStreamTest& t) { return frames({t.frame(4, {})}); },
       {},
       std::nullopt,
       "",
       "4"},
      {"an unknown event consumes its sequence",
       true,
       [&](EventStreamTest& t) {
         return frames({t.frame(7, {text(5), custom(6), text(7)})});
       },
       {"text@5", "text@7"},
       std::nullopt,
       "",
       "7"},
      {"another generation",
       true,
       [&](EventStreamTest&) {
         return frames({SessionEvents::BatchFrame(std::string(22, 'Z'), 5, {text(5)})});
       },
       {},
       StreamMalformed,
       "initial or changed generation requires a snapshot reset",
       "4"},
      {"a continuation carrying a null snapshot",
       true,
       [&](EventStreamTest& t) {
         return frames({SessionEvents::BatchFrame(t.gen, 5, {text(5)}, "null")});
       },
       {},
       StreamMalformed,
       "initial or changed generation requires a snapshot reset",
       "4"},
      {"failure: daemon stopping",
       true,
       [&](EventStreamTest& t) { return frames({t.frame(4, {failure("daemon_stopping")})}); },
       {},
       StreamTransient,
       "said no",
       "4"},
      {"failure: daemon unavailable",
       true,
       [&](EventStreamTest& t) { return frames({t.frame(4, {failure("daemon_unavailable")})}); },
       {},
       StreamTransient,
       "said no",
       "4"},
      {"failure: any other code",
       true,
       [&](EventStreamTest& t) { return frames({t.frame(4, {failure("forbidden")})}); },
       {},
       StreamRejected,
       "said no",
       "4"},
      {"failure without code",
       true,
       [&](EventStreamTest& t) { return frames({t.frame(4, {failure("")})}); },
       {},
       StreamMalformed,
       "failure reason",
       "4"},
      {"failure with a second event",
       true,
       [&](EventStreamTest& t) {
         return frames({t.frame(5, {failure("x"), text(5)})});
       },
       {},
       StreamMalformed,
       "failure batch",
       "4"},
      {"generation of 21 characters",
       true,
       [&](EventStreamTest&) { return frames({SessionEvents::BatchFrame(g21, 4, {})}); },
       {},
       StreamMalformed,
       "stream batch",
       "4"},
      {"generation with a dot",
       true,
       [&](EventStreamTest&) { return frames({SessionEvents::BatchFrame(dotted, 4, {})}); },
       {},
       StreamMalformed,
       "stream batch",
       "4"},
      {"a negative cursor",
       true,
       [&](EventStreamTest& t) { return frames({t.frame(-1, {})}); },
       {},
       StreamMalformed,
       "stream batch",
       "4"},
      {"257 events",
       true,
       [&](EventStreamTest& t) { return frames({t.frame(261, many)}); },
       {},
       StreamMalformed,
       "stream batch",
       "4"},
      {"events null",
       true,
       [&](EventStreamTest& t) {
         return frames({fmt::format(
             "data: {{\"generation\":\"{}\",\"cursor\":4,\"events\":null}}\n\n", t.gen)});
       },
       {},
       StreamMalformed,
       "stream batch",
       "4"},
      {"a snapshot of another session",
       false,
       [&](EventStreamTest& t) {
         std::string snap = t.snapshot(4);
         for (size_t at = snap.find(R"("id":"s1")"); at != std::string::npos;
              at = snap.find(R"("id":"s1")", at)) {
           snap.replace(at, 9, R"("id":"s2")");
         }
         return frames({SessionEvents::BatchFrame(t.gen, 4, {resetEvent()}, snap)});
       },
       {},
       StreamMalformed,
       "snapshot identity",
       std::nullopt},
      {"a snapshot of another generation",
       false,
       [&](EventStreamTest& t) {
         return frames({SessionEvents::BatchFrame(t.gen, 4, {resetEvent()},
                                                  t.snapshot(4, std::string(22, 'Y')))});
       },
       {},
       StreamMalformed,
       "snapshot identity",
       std::nullopt},
      {"33 shell commands in a snapshot",
       false,
       [&](EventStreamTest& t) {
         testdaemon::SnapshotParts parts;
         parts.shell_commands = shells;
         t.events().SetSnapshot(std::string(kSession), parts);
         std::string frame = t.resetFrame(4);
         t.events().SetSnapshot(std::string(kSession), {});
         return frames({frame});
       },
       {},
       StreamMalformed,
       "shell commands snapshot",
       std::nullopt},
      {"a snapshot naming one progress call twice",
       false,
       [&](EventStreamTest& t) {
         testdaemon::SnapshotParts parts;
         parts.current_progress = "[" + call + "," + call + "]";
         t.events().SetSnapshot(std::string(kSession), parts);
         std::string frame = t.resetFrame(4);
         t.events().SetSnapshot(std::string(kSession), {});
         return frames({frame});
       },
       {},
       StreamMalformed,
       "duplicate progress call",
       std::nullopt},
      {"a snapshot with a progress call in an unknown phase",
       false,
       [&](EventStreamTest& t) {
         testdaemon::SnapshotParts parts;
         parts.current_progress = "[" + waiting + "]";
         t.events().SetSnapshot(std::string(kSession), parts);
         std::string frame = t.resetFrame(4);
         t.events().SetSnapshot(std::string(kSession), {});
         return frames({frame});
       },
       {},
       StreamMalformed,
       "current progress",
       std::nullopt},
      {"a reset reason that is not one",
       false,
       [&](EventStreamTest& t) {
         return frames({SessionEvents::BatchFrame(t.gen, 4, {resetEvent("other")}, t.snapshot(4))});
       },
       {},
       StreamMalformed,
       "reset reason",
       std::nullopt},
      {"33 active progress calls",
       true,
       [&](EventStreamTest& t) { return frames({t.frame(37, tooManyCalls)}); },
       {},
       StreamMalformed,
       "too many active progress calls",
       "4"},
      {"a frame cut in the middle after a good batch",
       true,
       [&](EventStreamTest& t) {
         std::vector<StreamStep> steps = frames({t.frame(5, {text(5)})});
         std::string half = t.frame(6, {text(6)});
         half.resize(half.size() / 2);
         steps.push_back(StreamStep::Write(half));
         return steps;
       },
       {"text@5"},
       StreamTransient,
       "unexpected EOF",
       "5"},
      {"a connection cut at once",
       true,
       [&](EventStreamTest& t) {
         std::vector<StreamStep> steps = frames({t.frame(5, {text(5)})});
         steps.push_back(StreamStep::Cut());
         return steps;
       },
       {"text@5"},
       StreamTransient,
       "",
       "5"},
      {"a frame over the byte limit",
       true,
       [&](EventStreamTest&) {
         std::string big;
         for (int i = 0; i < 3; ++i) big += "data:" + std::string(400000, 'x') + "\n";
         return frames({big + "\n"});
       },
       {},
       StreamMalformed,
       "SSE frame exceeds the byte limit",
       "4"},
      {"data that is not UTF-8",
       true,
       [&](EventStreamTest&) { return frames({"data: \xff\n\n"}); },
       {},
       StreamMalformed,
       "SSE data is not UTF-8",
       "4"},
      // The same inside a batch that is otherwise sound, and after one.
      {"a batch string that is not UTF-8",
       true,
       [&](EventStreamTest& t) {
         std::string f = t.frame(5, {text(5)});
         f.insert(f.find("\"text\":\"") + 8, "\xc3\x28");
         return frames({f});
       },
       {},
       StreamMalformed,
       "SSE data is not UTF-8",
       "4"},
      {"bytes that are not UTF-8 after a batch",
       true,
       [&](EventStreamTest& t) {
         std::string f = t.frame(5, {text(5)});
         f.insert(f.rfind('}') + 1, "\xff");
         return frames({f});
       },
       {},
       StreamMalformed,
       "SSE data is not UTF-8",
       "4"},
      {"history publication failed",
       true,
       [&](EventStreamTest& t) {
         return frames({t.frame(
             6, {text(5),
                 SessionEvents::Envelope(
                     "error", 6,
                     R"({"run_id":null,"code":"history_publication_failed","message":"lost"})")})});
       },
       {},
       StreamTransient,
       "lost",
       std::nullopt},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetStream(*client);
    if (c.primed) prime();
    script(c.steps(*this));
    outcome got = stream();
    EXPECT_EQ(got.events, c.delivered);
    EXPECT_EQ(kindOf(got.err), c.kind) << got.err.Message();
    if (!c.message.empty()) {
      EXPECT_THAT(got.err.Message(), HasSubstr(c.message));
    }
    // The next request resumes where the last complete batch left off.
    script(std::vector<StreamStep>{});
    (void)stream();
    auto q = lastQuery();
    EXPECT_EQ(q["tail"], "20");
    if (c.nextAfterSeq) {
      EXPECT_EQ(q["after_generation"], gen);
      EXPECT_EQ(q["after_seq"], *c.nextAfterSeq);
    } else {
      EXPECT_EQ(q.count("after_generation"), 0u);
      EXPECT_EQ(q.count("after_seq"), 0u);
    }
  }
}

TEST_F(EventStreamTest, HandlerFailureLeavesTheCursorBeforeTheBatch) {
  prime();
  script({frame(7, {text(5), text(6), text(7)})});
  outcome failed = stream(20, /*failOn=*/3);
  EXPECT_EQ(kindOf(failed.err), StreamRejected);
  EXPECT_THAT(failed.err.Message(), HasSubstr("handler gave up"));
  EXPECT_EQ(failed.events, (std::vector<std::string>{"text@5", "text@6"}));
  EXPECT_EQ(failed.batches, 0);
  // The same batch again: its first two events reach the handler again.
  script({frame(7, {text(5), text(6), text(7)})});
  outcome again = stream();
  EXPECT_FALSE(again.err) << again.err.Message();
  EXPECT_EQ(again.events, (std::vector<std::string>{"text@5", "text@6", "text@7"}));
  EXPECT_EQ(lastQuery()["after_seq"], "4");
}

// Every event reaches the handler as the table decoder makes it from its
// envelope alone, whatever the handler did with the events before it, in its
// batch or in the one before: moved one out whole, moved its text, set
// members its type never sets, or left it as it was. The second batch puts
// other kinds where the first had a progress, a tool and a status, so that
// each slot holds in turn the members of another decoder.
TEST_F(EventStreamTest, EachEventArrivesAsItsOwnDecodingWhateverHandlersDidBefore) {
  prime();
  auto live = [](std::string_view type, int64_t seq, std::string_view body) {
    return SessionEvents::Envelope(std::string(type), seq, std::string(body));
  };
  auto status = [&](int64_t seq, std::string_view phase) {
    return live("status", seq,
                fmt::format(R"({{"blocking_reason":null,"interrupt_requested":false,)"
                            R"("phase":"{}","run_id":"r1"}})",
                            phase));
  };
  // Eleven events from sequence first on; the three of other kinds than
  // live texts in the order given.
  auto batch = [&](int64_t first, bool swapped) {
    std::vector<std::string> kinds = {progress(first + 2, "A"), toolDone(first + 7, "A"),
                                      status(first + 9, "generating")};
    if (swapped) {
      kinds = {status(first + 2, "idle"), progress(first + 7, "B"), toolDone(first + 9, "B")};
    }
    return std::vector<std::string>{
        live("text", first,
             R"({"run_id":"r1","message_id":"m1","text":"plain","elapsed_ms":null})"),
        live("thinking", first + 1,
             R"({"elapsed_ms":12,"text":"with \"escapes\"\n","message_id":"t1","run_id":"r1"})"),
        kinds[0],
        live("text", first + 3, R"({"run_id":"r2","message_id":"m2","text":"after progress"})"),
        live("text", first + 4,
             R"({"run_id":"r1","message_id":"m1","text":")" + std::string(5000, 'x') +
                 R"(","elapsed_ms":3})"),
        live("text", first + 5, R"({"run_id":"r1","message_id":"m1","text":"","extra":1})"),
        live("thinking", first + 6, R"({"run_id":"r1","message_id":"m1","text":"short"})"),
        kinds[1],
        live("text", first + 8, R"({"run_id":"r1","message_id":"m1","text":"last"})"),
        kinds[2],
        live("text", first + 10, R"({"run_id":"r1","message_id":"m1","text":"after"})"),
    };
  };
  const std::vector<std::string> first = batch(5, false), second = batch(16, true);
  const std::vector<std::string> expected = decodedAlone({first, second});
  // What the handler does to the event it was handed, by its position in
  // its batch. The events of the other kinds (at 2, 7 and 9) are left as
  // they were, changed in members their own decoder writes, or changed in
  // members only another decoder writes; the status opening the second
  // batch is moved out whole.
  auto moveOut = [](StreamEvent& e) { StreamEvent mine = std::move(e); };
  const std::vector<std::function<void(StreamEvent&)>> doings = {
      moveOut,
      [](StreamEvent& e) { std::string mine = std::move(e.Text); },
      [](StreamEvent&) {},
      [](StreamEvent& e) { e.Origin = "set by the handler"; },
      [](StreamEvent& e) { e.ReplacesLiveIDs.push_back("m0"); },
      [](StreamEvent& e) { e.Text += " and more"; },
      [](StreamEvent& e) { e.Progress.emplace(); },
      [](StreamEvent& e) { e.ToolResult.assign(5000, 'y'); },
      [](StreamEvent& e) { e.TurnID = std::string(100, 'r'); },
      [](StreamEvent& e) { e.Status.emplace(); },
      [](StreamEvent& e) { e.ToolArgs.emplace()["k"] = DynamicValue(); },
  };
  script({frame(15, first), frame(26, second)});
  expectDelivered(expected, [&](size_t i, StreamEvent& e) {
    if (i == first.size() + 2) {
      moveOut(e);
    } else {
      doings[i % first.size()](e);
    }
  });
}

// A recorded body is read as the stream reads what the daemon sends: the
// same events, whatever the sizes of its frames (a large one before small
// ones, the last at the body's end).
TEST_F(EventStreamTest, ARecordedBodyDeliversWhatTheStreamDoes) {
  const std::string big =
      SessionEvents::Envelope("text", 5,
                              R"({"run_id":"r1","message_id":"m1","text":")" +
                                  std::string(20000, 'x') + R"(\n\"quoted\"","elapsed_ms":3})");
  const std::vector<std::string> frames = {resetFrame(4), frame(5, {big}),
                                           frame(8, {text(6), progress(7, "A"), text(8)}),
                                           frame(9, {toolDone(9, "A")}), frame(10, {text(10)})};
  auto collect = [](std::vector<std::string>& into) {
    return [&into](StreamEvent& e) -> Error {
      into.push_back(*json::Encode(e));
      return {};
    };
  };
  std::vector<std::string> streamed;
  script(frames);
  Error err = Stream(Context::Background(), *client, 0, collect(streamed));
  ASSERT_FALSE(err) << err.Message();
  ASSERT_GE(streamed.size(), 6u);

  std::string body;
  for (const std::string& f : frames) body += f;
  std::vector<std::string> recorded;
  auto fresh = NewChatClient(conn, kSession);
  err = streamRecordedBody(*fresh, Context::Background(), body, collect(recorded));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(recorded, streamed);
}

// A batch written as the daemon writes it is read from its bytes, its live
// texts without a parse; the same batch with a space after it is read by
// the parse of the whole frame. Both must deliver the same events and end
// alike, for batches written so and for the ways a frame can be almost so.
TEST_F(EventStreamTest, ABatchAsWrittenReadsAsTheParseReadsIt) {
  const auto textWith = [](int64_t seq, std::string_view data) {
    return fmt::format(R"({{"type":"text","sequence":{},"data":{{{}}}}})", seq, data);
  };
  const auto plain = [&](int64_t seq, std::string_view text) {
    return textWith(seq, fmt::format(R"("run_id":"r1","message_id":"m1","text":"{}")", text));
  };
  const auto elapsed = [&](int64_t seq, std::string_view ms) {
    return textWith(seq, fmt::format(R"("run_id":"r1","message_id":"m1","text":"t",)"
                                     R"("elapsed_ms":{})",
                                     ms));
  };
  // The data of a frame, as it follows "data: ".
  const auto batch = [&](int64_t cursor, const std::vector<std::string>& evs) {
    std::string out = fmt::format(R"({{"generation":"{}","cursor":{},"events":[)", gen, cursor);
    for (size_t i = 0; i < evs.size(); ++i) out += (i ? "," : "") + evs[i];
    return out + "]}";
  };
  const std::string head = fmt::format(R"({{"generation":"{}","cursor":)", gen);
  // A tool whose arguments hold arrays depth deep: its envelope, data and
  // arguments, in the batch and its events, are five levels more.
  const auto nested = [](int64_t seq, size_t depth) {
    return SessionEvents::Envelope(
        "tool", seq,
        R"({"tool_call_id":"tc","progress_call_id":"pc","name":"shell","arguments":{"a":)" +
            std::string(depth, '[') + std::string(depth, ']') +
            R"(},"result":"done","trace":null,"content_complete":true,"reference":null})");
  };
  std::vector<std::string> many;
  for (int64_t seq = 5; seq < 5 + 256; ++seq) many.push_back(plain(seq, "m"));
  std::vector<std::string> tooMany = many;
  tooMany.push_back(plain(5 + 256, "m"));
  const struct {
    std::string name;
    std::vector<std::string> frames;  // each frame's data, after a reset at 4
  } kCases[] = {
      {"live texts among other kinds, then more",
       {batch(9, {plain(5, "a"),
                  SessionEvents::Envelope(
                      "thinking", 6,
                      R"({"run_id":"r1","message_id":"m1",)"
                      R"("text":"why \"not\"\n\u00e9\ud83d\ude00 \u00e9","elapsed_ms":12})"),
                  progress(7, "A"), toolDone(8, "A"), plain(9, "b")}),
        batch(11, {plain(10, "c"), plain(11, "d")})}},
      {"elapsed times",
       {batch(10, {elapsed(5, "-3"), elapsed(6, "-0"), elapsed(7, "0"),
                   elapsed(8, "999999999999999999"), elapsed(9, "1234567890123456789"),
                   elapsed(10, "null")})}},
      {"an elapsed time with a fraction", {batch(5, {elapsed(5, "1.5")})}},
      {"an elapsed time with an exponent", {batch(5, {elapsed(5, "1e2")})}},
      {"an elapsed time with a leading zero", {batch(5, {elapsed(5, "01")})}},
      {"a sign alone", {batch(5, {elapsed(5, "-")})}},
      {"escaped identities",
       {batch(5, {textWith(5, R"("run_id":"r\u0031","message_id":"m\"1","text":"t")")})}},
      {"an empty identity",
       {batch(5, {textWith(5, R"("run_id":"","message_id":"m","text":"t")")})}},
      {"members in another order",
       {batch(5, {textWith(5, R"("message_id":"m1","run_id":"r1","text":"t")")})}},
      {"a space inside an envelope",
       {batch(
           5,
           {R"({"type":"text", "sequence":5,"data":{"run_id":"r","message_id":"m","text":"t"}})"})}},
      {"a raw tab in a text", {batch(6, {plain(5, R"(a\tb)"), plain(6, "a\tb")})}},
      {"an unknown escape", {batch(5, {plain(5, R"(a\xb)")})}},
      {"a short unicode escape", {batch(5, {plain(5, R"(a\u12G4)")})}},
      {"a byte that is not UTF-8", {batch(5, {plain(5, "a\xff")})}},
      {"an overlong sequence", {batch(5, {plain(5, "a\xc0\xaf")})}},
      {"a text cut short",
       {head +
        R"(5,"events":[{"type":"text","sequence":5,"data":{"run_id":"r","message_id":"m","text":"t)"}},
      {"a gap in the sequences", {batch(7, {plain(5, "a"), plain(7, "b")})}},
      {"a sequence written with a leading zero",
       {batch(
           5,
           {R"({"type":"text","sequence":05,"data":{"run_id":"r","message_id":"m","text":"t"}})"})}},
      {"a sequence already delivered", {batch(4, {plain(4, "a")})}},
      {"a cursor past the events", {batch(6, {plain(5, "a")})}},
      {"a negative cursor", {head + R"(-1,"events":[]})"}},
      {"a cursor with a fraction", {head + R"(5.0,"events":[]})"}},
      {"no events", {batch(4, {})}},
      {"null events", {head + R"(4,"events":null})"}},
      {"a snapshot without a reset",
       {head + R"(5,"events":[)" + plain(5, "a") + R"(],"snapshot":null})"}},
      {"events twice", {head + R"(5,"events":[],"events":[)" + plain(5, "a") + "]}"}},
      {"bytes after the batch", {batch(5, {plain(5, "a")}) + "x"}},
      {"an envelope that is not an object", {batch(5, {"5"})}},
      {"an envelope as deep as a frame may hold", {batch(5, {nested(5, 507)})}},
      {"an envelope deeper than a frame may hold", {batch(5, {nested(5, 508)})}},
      {"another generation",
       {R"({"generation":"ZZZZZZZZZZZZZZZZZZZZZZ","cursor":5,"events":[)" + plain(5, "a") + "]}"}},
      {"a generation that is not one",
       {R"({"generation":"short","cursor":5,"events":[)" + plain(5, "a") + "]}"}},
      {"a failure", {batch(4, {failure("session_gone")})}},
      {"as many events as a batch holds", {batch(4 + 256, many)}},
      {"more events than a batch holds", {batch(5 + 256, tooMany)}},
  };
  const auto run = [&](const std::vector<std::string>& frames, bool spaced) {
    std::string body = resetFrame(4);
    for (const std::string& data : frames) body += "data: " + data + (spaced ? " " : "") + "\n\n";
    std::vector<std::string> delivered;
    auto fresh = NewChatClient(conn, kSession);
    Error err =
        streamRecordedBody(*fresh, Context::Background(), body, [&](StreamEvent& e) -> Error {
          delivered.push_back(*json::Encode(e));
          return {};
        });
    delivered.push_back(err ? "error: " + err.Message() : "ended");
    return delivered;
  };
  for (const auto& c : kCases) {
    const std::vector<std::string> asWritten = run(c.frames, false);
    EXPECT_EQ(asWritten, run(c.frames, true)) << c.name;
    EXPECT_GT(asWritten.size(), 1u) << c.name;  // the reset's events at least
  }
}

// Statuses the daemon writes as it writes them share one event, which keeps
// its status's room: each must still arrive as its own envelope's decoding
// whatever the handler left in the one before, in its status or elsewhere,
// among statuses read in place and one (escaped) that is decoded by the
// table into a slot of its own.
TEST_F(EventStreamTest, EachStatusArrivesAsItsOwnDecodingWhateverHandlersDidBefore) {
  prime();
  auto status = [](int64_t seq, std::string_view phase, std::string_view run) {
    return SessionEvents::Envelope(
        "status", seq,
        fmt::format(R"({{"blocking_reason":null,"interrupt_requested":false,)"
                    R"("phase":"{}","run_id":{}}})",
                    phase, run));
  };
  const std::vector<std::string> first = {
      status(5, "generating", R"("r1")"),   status(6, "idle", "null"),
      status(7, "running", R"("r\u0032")"), status(8, "gener\u0061ting", R"("r3")"),
      status(9, "preparing", R"("r4")"),
  };
  const std::vector<std::string> second = {
      status(10, "compacting", R"("r5")"),
      status(11, "idle", "null"),
  };
  const std::vector<std::string> expected = decodedAlone({first, second});
  const std::vector<std::function<void(StreamEvent&)>> doings = {
      [](StreamEvent& e) {
        e.Status->SetKernel().Jobs = 4;
        e.Status->SetKernel().RunningJobs.emplace_back();
        e.Status->RunID.reset();
      },
      [](StreamEvent& e) { StreamEvent mine = std::move(e); },
      [](StreamEvent& e) { e.Type = std::string(5000, 't'); },
      [](StreamEvent& e) { e.Status->Phase.reset(); },
      [](StreamEvent& e) { e.Origin = "set by the handler"; },
      [](StreamEvent& e) { e.Status.reset(); },
      [](StreamEvent&) {},
  };
  script({frame(9, first), frame(11, second)});
  ASSERT_NO_FATAL_FAILURE(
      expectDelivered(expected, [&](size_t i, StreamEvent& e) { doings[i % doings.size()](e); }));
}

// Tool progress and tools the daemon writes as it writes them share one
// event of each kind, which keeps its progress's and its arguments' room:
// each must still arrive as its own envelope's decoding whatever the handler
// left in the one before, in the members its kind writes or elsewhere,
// among ones that (escaped, or with content to fetch) are decoded by the
// table into slots of their own.
TEST_F(EventStreamTest, EachProgressAndToolArrivesAsItsOwnDecodingWhateverHandlersDidBefore) {
  prime();
  auto progressOf = [](int64_t seq, std::string_view call, std::string_view title) {
    return SessionEvents::Envelope(
        "tool_progress", seq,
        fmt::format(R"({{"progress":{{"call_id":"{}","intent":"","name":"shell",)"
                    R"("phase":"running","title":"{}","tool_call_id":"tc-{}"}}}})",
                    call, title, call));
  };
  auto toolOf = [](int64_t seq, std::string_view call, std::string_view arguments,
                   std::string_view extra) {
    return SessionEvents::Envelope(
        "tool", seq,
        fmt::format(R"({{"tool_call_id":"tc-{0}","progress_call_id":"{0}","name":"shell",)"
                    R"("arguments":{1},"result":"done {0}","trace":null,"content_complete":true,)"
                    R"("reference":null{2}}})",
                    call, arguments, extra));
  };
  const std::vector<std::string> first = {
      progressOf(5, "A", "one"),
      toolOf(6, "A", R"({"cmd":"ls"})", R"(,"status":"done","title":"T")"),
      progressOf(7, "B", "tw\\u006f"),  // escaped: by the table
      progressOf(8, "C", ""),
      toolOf(9, "B", R"({"cmd":"make"})", ""),
      toolOf(10, "C", R"({"cmd":"x","n":[1,{"k":null}]})", R"(,"status":null)"),
      progressOf(11, "D", "four"),
  };
  const std::vector<std::string> second = {
      toolOf(12, "D", "null", R"(,"title":"after")"),
      progressOf(13, "E", "five"),
      toolOf(14, "\\u0045", R"({"cmd":"ls"})", ""),
      toolOf(15, "F", "{}", R"(,"zz_unknown":1)"),  // by the table
      progressOf(16, "G", "six"),
  };
  const std::vector<std::string> expected = decodedAlone({first, second});
  const std::vector<std::function<void(StreamEvent&)>> doings = {
      [](StreamEvent& e) {
        if (!e.Progress) e.Progress.emplace();
        e.Progress->Code = ToolCodePreview{"left", 2};
        e.Progress->Title = std::string(5000, 't');
      },
      [](StreamEvent& e) {
        if (e.ToolArgs && !e.ToolArgs->empty()) e.ToolArgs->begin()->second = DynamicValue();
        e.ToolTrace.emplace();
        e.ToolStatus = "left";
      },
      [](StreamEvent& e) { StreamEvent mine = std::move(e); },
      [](StreamEvent& e) { e.Progress.reset(); },
      [](StreamEvent& e) { e.ToolArgs.emplace()["zz"] = DynamicValue(); },
      [](StreamEvent& e) { e.Origin = "set by the handler"; },
      [](StreamEvent& e) { e.Type = std::string(5000, 't'); },
      [](StreamEvent& e) { e.ToolArgs.reset(); },
      [](StreamEvent&) {},
  };
  script({frame(11, first), frame(16, second)});
  ASSERT_NO_FATAL_FAILURE(
      expectDelivered(expected, [&](size_t i, StreamEvent& e) { doings[i % doings.size()](e); }));
  // Of the calls begun, only G is still active (E ended by its escaped
  // name): 31 more fit, one more is too many.
  std::vector<std::string> more;
  for (int i = 0; i < 31; ++i) more.push_back(progress(17 + i, fmt::format("c{}", i)));
  script({frame(47, more)});
  outcome fits = stream();
  EXPECT_FALSE(fits.err) << fits.err.Message();
  script({frame(48, {progress(48, "extra")})});
  outcome over = stream();
  EXPECT_EQ(kindOf(over.err), StreamMalformed);
  EXPECT_THAT(over.err.Message(), HasSubstr("too many active progress calls"));
}

TEST_F(EventStreamTest, ProgressCallsFollowToolsAndTurns) {
  prime();
  // A and B run, A ends, the turn ends: nothing is active, so 32 new calls
  // fit; without the turn's end B would make them 33.
  std::vector<std::string> evs{progress(5, "A"), progress(6, "B"), toolDone(7, "A"),
                               turnCompleted(8)};
  for (int i = 0; i < 32; ++i) evs.push_back(progress(9 + i, fmt::format("c{}", i)));
  script({frame(40, evs)});
  outcome ok = stream();
  EXPECT_FALSE(ok.err) << ok.err.Message();
  // The 32 calls are remembered across batches: one more is too many.
  script({frame(41, {progress(41, "extra")})});
  outcome over = stream();
  EXPECT_EQ(kindOf(over.err), StreamMalformed);
  EXPECT_THAT(over.err.Message(), HasSubstr("too many active progress calls"));
  // Without the turn's end B stays active and the 32nd new call is one too many.
  ResetStream(*client);
  prime();
  evs = {progress(5, "A"), progress(6, "B"), toolDone(7, "A")};
  for (int i = 0; i < 32; ++i) evs.push_back(progress(8 + i, fmt::format("c{}", i)));
  script({frame(39, evs)});
  EXPECT_THAT(stream().err.Message(), HasSubstr("too many active progress calls"));
}

TEST_F(EventStreamTest, TailIsClampedAndCursorAbsentUntilABatchWasDelivered) {
  for (auto [tail, sent] : std::vector<std::pair<int64_t, std::string>>{
           {500, "200"}, {-3, "0"}, {0, "0"}, {200, "200"}, {17, "17"}}) {
    script(std::vector<StreamStep>{});
    EXPECT_FALSE(stream(tail).err);
    auto q = lastQuery();
    EXPECT_EQ(q["tail"], sent) << tail;
    EXPECT_EQ(q.count("after_generation"), 0u);
  }
}

TEST_F(EventStreamTest, ALiveResetCarriesTheSessionsOwnFolder) {
  // Clients take the snapshot as the session's record: a folder of its own
  // would send every later read of the session's folder elsewhere.
  ASSERT_FALSE(
      daemon().sessions().Seed("s2", R"({"kind":"new","workspace":"/elsewhere/project"})"));
  auto other = NewChatClient(conn, "s2");
  std::optional<std::string> workspace, path;
  Error err = Stream(Context::Background(), *other, 20, [&](StreamEvent& e) -> Error {
    if (e.Snapshot) {
      workspace = e.Snapshot->Workspace;
      path = e.Snapshot->Location.Path;
    }
    return New("seen the first event");
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(workspace, "/elsewhere/project");
  EXPECT_EQ(path, "/elsewhere/project");
}

TEST_F(EventStreamTest, ResetSnapshotDeliversInOrder) {
  testdaemon::SnapshotParts parts;
  parts.phase = "running";
  parts.run_id = R"("r1")";
  parts.current_progress =
      R"([{"call_id":"P","intent":"","name":"shell","phase":"running","tool_call_id":null}])";
  const std::string url =
      events().AddActiveOutput(std::string(kSession), "out1", "text", std::string(70000, 'o'));
  parts.active_output = fmt::format(
      R"([{{"bytes":70000,"elapsed_ms":12,"kind":"text","message_id":"live","reference":)"
      R"({{"bytes":70000,"field":"text","url":"{}"}},"run_id":"r1","text":null}}])",
      url);
  events().SetSnapshot(std::string(kSession), parts);
  script({resetFrame(5, {text(5)})});
  std::vector<StreamEvent> got;
  Error err = Stream(Context::Background(), *client, 20, [&](StreamEvent& e) -> Error {
    got.push_back(std::move(e));
    return {};
  });
  ASSERT_FALSE(err) << err.Message();
  std::vector<std::string> labels;
  for (const auto& e : got) labels.push_back(label(e));
  EXPECT_THAT(labels, ElementsAre("reset", "usage", "tool_progress", "text", "text", "text@5"));
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].Reset, "initial");
  ASSERT_TRUE(got[0].Snapshot);
  EXPECT_EQ(got[0].Snapshot->ID, kSession);
  EXPECT_TRUE(got[1].Replayed);
  EXPECT_FALSE(got[1].EndsIdleHistory);
  ASSERT_TRUE(got[2].Progress);
  EXPECT_EQ(got[2].Progress->CallID, "P");
  EXPECT_EQ(got[3].Text.size(), 65536u);
  EXPECT_EQ(got[4].Text.size(), 70000u - 65536u);
  EXPECT_TRUE(got[4].ElapsedObserved);
  EXPECT_EQ(got[4].MessageID, "live");
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(got[i].SnapshotOrigin) << i;
  EXPECT_FALSE(got[5].SnapshotOrigin);
  EXPECT_EQ(lastQuery().count("after_generation"), 0u);
}

// A transcript entry as the history records it.
std::string entryJSON(std::string_view id, int64_t position, std::string_view kind,
                      std::string_view content) {
  return fmt::format(
      R"({{"checkpoint_id":null,"content":{},"content_complete":true,)"
      R"("created_at":"2024-05-01T12:00:0{}Z","id":"{}","input_id":"in-{}","kind":"{}",)"
      R"("phase":null,"position":{},"tool":null,"turn_id":"run-1"}})",
      content, position, id, id, kind, position);
}

TEST_F(EventStreamTest, SnapshotHistoryIsHydratedAndReplayed) {
  testdaemon::SnapshotParts parts;
  const std::string reference =
      R"([{"kind":"reference","reference":{"bytes":11,"field":"text","url":"/sessions/s1/history/a2"}}])";
  parts.history_items =
      fmt::format("[{},{}]", entryJSON("u1", 1, "user", R"([{"kind":"text","text":"hi"}])"),
                  entryJSON("a2", 2, "assistant", reference));
  parts.history_older = R"("before:1")";
  events().SetSnapshot(std::string(kSession), parts);
  daemon().Histories().SetContent(std::string(kSession), "a2", "text", "hello world");
  script({resetFrame(4)});
  std::vector<StreamEvent> got;
  Error err = Stream(Context::Background(), *client, 20, [&](StreamEvent& e) -> Error {
    got.push_back(std::move(e));
    return {};
  });
  ASSERT_FALSE(err) << err.Message();
  std::vector<std::string> labels;
  for (const auto& e : got) labels.push_back(label(e));
  EXPECT_THAT(labels, ElementsAre("reset", "user", "message", "usage"));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].Before, 1);
  EXPECT_TRUE(got[0].More);
  EXPECT_EQ(got[1].Text, "hi");
  EXPECT_EQ(got[2].Text, "hello world");
  EXPECT_TRUE(got[3].EndsIdleHistory);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_TRUE(got[i].Replayed) << i;
  for (const auto& e : got) EXPECT_TRUE(e.SnapshotOrigin);

  // Content that cannot be had ends the stream as worth reconnecting for,
  // and the cursor stays where it was.
  ResetStream(*client);
  daemon().Histories().SetContent(std::string(kSession), "a2", "text", "");
  script({resetFrame(4)});
  outcome failed = stream();
  EXPECT_EQ(kindOf(failed.err), StreamTransient) << failed.err.Message();
  EXPECT_TRUE(failed.events.empty());
  script(std::vector<StreamStep>{});
  (void)stream();
  EXPECT_EQ(lastQuery().count("after_generation"), 0u);
}

TEST_F(EventStreamTest, ActiveOutputGoneForcesANewSnapshot) {
  prime();
  testdaemon::SnapshotParts parts;
  parts.phase = "running";
  parts.run_id = R"("r1")";
  parts.active_output = fmt::format(
      R"([{{"bytes":3,"elapsed_ms":null,"kind":"text","message_id":"live","reference":)"
      R"({{"bytes":3,"field":"text","url":"/sessions/{}/active-output/gone?snapshot=x"}},)"
      R"("run_id":"r1","text":null}}])",
      kSession);
  events().SetSnapshot(std::string(kSession), parts);
  script({resetFrame(6)});
  outcome got = stream();
  EXPECT_EQ(kindOf(got.err), StreamTransient) << got.err.Message();
  const auto* api = As<APIError>(got.err);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->StatusCode, 404);
  EXPECT_TRUE(got.events.empty());
  script(std::vector<StreamStep>{});
  (void)stream();
  EXPECT_EQ(lastQuery().count("after_generation"), 0u);
}

TEST_F(EventStreamTest, LiveStreamBatchesResumesAndDecodesZstd) {
  events().SetCompressStreams(true);
  for (int i = 0; i < 300; ++i) {
    events().Publish(std::string(kSession), "custom", "{}");
  }
  // No cursor: a reset at the current sequence, then the stream ends.
  outcome first = stream();
  ASSERT_FALSE(first.err) << first.err.Message();
  EXPECT_EQ(first.events, (std::vector<std::string>{"reset", "usage"}));
  EXPECT_EQ(first.batches, 1);
  // Published later: the next call gets them in batches of at most 256.
  for (int i = 0; i < 300; ++i) {
    events().Publish(std::string(kSession), "text",
                     R"({"run_id":"r1","message_id":"m1","text":"x","elapsed_ms":5})");
  }
  outcome second = stream();
  ASSERT_FALSE(second.err) << second.err.Message();
  EXPECT_EQ(second.events.size(), 300u);
  EXPECT_EQ(second.events.front(), "text@301");
  EXPECT_EQ(second.events.back(), "text@600");
  EXPECT_EQ(second.batches, 2);
  EXPECT_EQ(lastQuery()["after_seq"], "300");
  EXPECT_GE(events().CompressedStreams(), 2);
  // A new generation: the cursor gets a reset "generation_changed".
  events().NewGeneration(std::string(kSession));
  std::vector<StreamEvent> got;
  ASSERT_FALSE(Stream(Context::Background(), *client, 0, [&](StreamEvent& e) -> Error {
    got.push_back(std::move(e));
    return {};
  }));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].Reset, "generation_changed");
}

TEST_F(EventStreamTest, HeldStreamSubscribedThenCancelledForgetsTheCursor) {
  prime();
  events().SetHold(std::string(kSession), true);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> subscribed{false};
  std::atomic<bool> reset_seen{false};
  std::vector<std::string> seen;
  std::thread publisher([&] {
    while (!subscribed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The reply's head arrives before the daemon has taken its snapshot: an
    // event published in between would land in the reset's snapshot and
    // never arrive as itself, leaving the held stream waiting. Publish once
    // the reset has been delivered (a stream that continues its cursor has
    // none, and there is no such window).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!reset_seen.load() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    events().Publish(std::string(kSession), "text",
                     R"({"run_id":"r1","message_id":"m1","text":"x","elapsed_ms":null})");
  });
  Error err = StreamSubscribed(
      ctx, *client,
      [&](StreamEvent& e) -> Error {
        seen.push_back(label(e));
        if (!e.Reset.empty()) reset_seen.store(true);
        if (e.Type == "text") cancel();
        return {};
      },
      [&] { subscribed.store(true); });
  publisher.join();
  EXPECT_EQ(kindOf(err), StreamTransient) << err.Message();
  EXPECT_TRUE(Is(err, ContextCanceled())) << err.Message();
  EXPECT_THAT(seen, ::testing::Contains("text@1"));
  events().SetHold(std::string(kSession), false);
  script(std::vector<StreamStep>{});
  (void)stream();
  EXPECT_EQ(lastQuery().count("after_generation"), 0u);
}

// A daemon keeps the stream open: one connection carries the reset and then
// each turn, in continuation batches, until the client lets go; an idle
// stream carries comments, which change nothing.
TEST_F(EventStreamTest, AHeldStreamCarriesEachTurnUntilTheClientLetsGo) {
  events().SetHold(std::string(kSession), true);
  events().SetIdleComment(std::chrono::milliseconds(1));
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::mutex mu;
  std::vector<std::string> seen;
  int batches = 0;
  std::atomic<bool> ready{false};
  Error err;
  std::thread follower([&] {
    err = StreamWithProgress(
        ctx, *client, 20,
        [&](StreamEvent& e) -> Error {
          std::scoped_lock lock(mu);
          seen.push_back(e.Type);
          if (e.Type == "turn_completed" && e.Outcome != "completed") seen.back() += "!";
          return {};
        },
        [&] {
          std::scoped_lock lock(mu);
          ++batches;
          ready.store(true);
        });
  });
  auto waitFor = [&](size_t turns) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      {
        std::scoped_lock lock(mu);
        if (std::count(seen.begin(), seen.end(), "status") >= static_cast<long>(2 * turns)) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready.load() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(ready.load());
  const std::vector<std::string> turn = {"turn_membership", "user",      "status", "text",
                                         "message",         "committed", "usage",  "turn_completed",
                                         "status"};
  auto first = client->Send(Context::Background(), "one", {});
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_TRUE(waitFor(1));
  // Quiet for a while (comments only), then the next turn on the same
  // connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto second = client->Send(Context::Background(), "two", {});
  ASSERT_TRUE(second.ok()) << second.error().Message();
  ASSERT_TRUE(waitFor(2));
  cancel();
  follower.join();
  EXPECT_TRUE(Is(err, ContextCanceled())) << err.Message();
  std::vector<std::string> expected = {"reset", "usage"};
  for (int i = 0; i < 2; ++i) expected.insert(expected.end(), turn.begin(), turn.end());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(events().Queries(std::string(kSession)).size(), 1u);
  // The reset, then each turn in one or two batches (its opening and its
  // end, as they were published).
  EXPECT_GE(batches, 3);
  EXPECT_LE(batches, 5);
}

TEST_F(EventStreamTest, ReadyRunsOnceAfterTheFirstCompleteBatch) {
  script({resetFrame(4), frame(5, {text(5)}), frame(6, {text(6)})});
  std::vector<std::string> order;
  Error err = StreamReady(
      Context::Background(), *client,
      [&](StreamEvent& e) -> Error {
        order.push_back(label(e));
        return {};
      },
      [&] { order.push_back("ready"); });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_THAT(order, ElementsAre("reset", "usage", "ready", "text@5", "text@6"));
  EXPECT_EQ(lastQuery()["tail"], "0");
}

TEST_F(EventStreamTest, StalledStreamEndsWithTheDeadline) {
  prime();
  script({StreamStep::Write(frame(5, {text(5)})), StreamStep::Stall()});
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(300));
  outcome got = stream(20, 0, ctx);
  cancel();
  EXPECT_EQ(got.events, (std::vector<std::string>{"text@5"}));
  EXPECT_EQ(kindOf(got.err), StreamTransient) << got.err.Message();
  EXPECT_TRUE(Is(got.err, DeadlineExceeded())) << got.err.Message();
}

TEST_F(EventStreamTest, OpeningFailures) {
  struct Case {
    std::string name;
    std::string rule;  // a fault rule for the events path; empty: an unknown session
    StreamFailureKind kind;
  };
  const std::vector<Case> cases = {
      {"503", R"({"kind":"problem","status":503,"code":"busy","detail":"later"})", StreamTransient},
      {"404 of an unknown session", "", StreamRejected},
      {"429", R"({"kind":"problem","status":429,"code":"slow","detail":"later"})", StreamTransient},
      {"403", R"({"kind":"problem","status":403,"code":"no","detail":"no"})", StreamRejected},
      {"not an event stream",
       R"({"kind":"body","status":200,"content_type":"application/json","body":"{}"})",
       StreamMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<ChatClient> target = client;
    if (c.rule.empty()) {
      target = NewChatClient(conn, "nobody");
    } else {
      std::string rule = c.rule;
      rule.insert(rule.size() - 1, R"(,"path":"/sessions/s1/events","count":2)");
      Control(fmt::format(R"({{"clear":true,"rules":[{}]}})", rule));
    }
    Error err = Stream(Context::Background(), *target, 0, [](StreamEvent&) { return Error(); });
    EXPECT_EQ(kindOf(err), c.kind) << err.Message();
    Control(R"({"clear":true})");
  }
}

}  // namespace
}  // namespace veltra::daemon
