// The output writer: queued streamed text of one message leaves as one
// line, the bound on unsent bytes stops the writer for good, and every line
// leaves whole and in order whatever the output accepts per write.
#include "acp/detail/writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/reader.hpp"

namespace veltra::acp::detail {
namespace {

using ::testing::ElementsAre;

// Text behind the last line feed is dropped without a report, so a test that cares about a partial
// line has to compare the raw output instead.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

// The texts of the text notifications among lines.
std::vector<std::string> texts(const std::vector<std::string>& ls) {
  std::vector<std::string> out;
  for (const std::string& l : ls) {
    auto doc = json::Parse(l);
    if (!doc.ok()) {
      // The marker keeps one entry per line, so a broken line shows up as a mismatch in its own
      // place instead of shortening the list.
      out.push_back("<invalid>");
      continue;
    }
    // Expects every valid line to be a session update with text content; other messages do not
    // have this path and must not be passed in.
    auto text = doc->Root().Find("params")->Find("update")->Find("content")->Find("text");
    out.push_back(*text->GetString());
  }
  return out;
}

// Runs the writer over out after everything was queued, until the queue
// drains.
void drain(writer& w, sys::Writer&) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The barrier is taken before the writer thread starts, so it stands behind everything queued so
  // far and nothing can be merged or written early. Passing it means that all of that has left.
  barrier b = w.flush();
  std::jthread task([&w, c = ctx] { w.run(c); });
  w.wait(b, Context::Background());
  // run ends through its context and not through the stop token of the jthread. Without this call
  // the join in the jthread's destructor would wait forever. That join also means the caller can
  // read the output without a lock.
  cancel();
}

// The defaults describe one and the same message, so each case names only the field that differs.
// Designated initializers must keep the order of these fields.
struct Update {
  std::string session = "s";
  std::string kind = "agent_message_chunk";
  std::string message = "m";
  std::string text;
};

TEST(WriterTest, QueuedTextMergesOnlyWithTheSameLastEntry) {
  struct Case {
    std::string name;
    std::vector<Update> updates;
    // Queues the first update with a barrier of its own, which closes that entry to later text.
    bool barrierAfterFirst = false;
    std::vector<std::string> want;
  };
  // Only the last queued entry is open for merging, and session, kind and message must all agree.
  // In "a thought between" the first and third update match, yet they stay apart, because joining
  // them would move b in front of t.
  const std::vector<Case> cases = {
      {"one message", {{.text = "a"}, {.text = "b"}}, false, {"ab"}},
      {"thought chunks merge too",
       {{.kind = "agent_thought_chunk", .text = "a"}, {.kind = "agent_thought_chunk", .text = "b"}},
       false,
       {"ab"}},
      {"a thought between",
       {{.text = "a"}, {.kind = "agent_thought_chunk", .text = "t"}, {.text = "b"}},
       false,
       {"a", "t", "b"}},
      {"another session", {{.text = "a"}, {.session = "s2", .text = "b"}}, false, {"a", "b"}},
      {"another message", {{.text = "a"}, {.message = "m2", .text = "b"}}, false, {"a", "b"}},
      {"user chunks never merge",
       {{.kind = "user_message_chunk", .text = "a"}, {.kind = "user_message_chunk", .text = "b"}},
       false,
       {"a", "b"}},
      {"a barrier entry", {{.text = "a"}, {.text = "b"}}, true, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys::StringWriter out;
    writer w(out);
    bool first = true;
    for (const Update& u : c.updates) {
      if (first && c.barrierAfterFirst) {
        // enqueueText cannot ask for a barrier, so the first update goes in as an encoded line
        // together with the chunk that describes it; the true asks for the barrier.
        textChunk chunk{u.session, u.kind, u.message, {u.text, "", ""}};
        ASSERT_TRUE(w.enqueueMessage(encodeTextUpdate(chunk).line, true, chunk).ok());
      } else {
        ASSERT_FALSE(w.enqueueText(u.session, u.kind, u.message, {u.text, "", ""}));
      }
      first = false;
    }
    drain(w, out);
    EXPECT_EQ(texts(lines(out.str())), c.want);
  }
}

TEST(WriterTest, AMergedLineStaysWithin32768Bytes) {
  sys::StringWriter out;
  writer w(out);
  // The JSON around the text takes 171 bytes here and the line feed one more. Two halves make
  // 32,172 bytes, which fits; the 700 bytes of the tail would make 32,872, so the tail has to
  // start a line of its own.
  const std::string half(16000, 'x');
  ASSERT_FALSE(w.enqueueText("s", "agent_message_chunk", "m", {half, "", ""}));
  ASSERT_FALSE(w.enqueueText("s", "agent_message_chunk", "m", {half, "", ""}));  // ~32,200 bytes
  // The two lines together would pass 32,768 bytes.
  const std::string tail(700, 'y');
  ASSERT_FALSE(w.enqueueText("s", "agent_message_chunk", "m", {tail, "", ""}));
  drain(w, out);
  auto ls = lines(out.str());
  ASSERT_EQ(ls.size(), 2u);
  // lines cuts off the line feed, but the limit includes it, hence the + 1.
  EXPECT_LE(ls[0].size() + 1, kMaxMergedLine);
  EXPECT_EQ(texts(ls), (std::vector<std::string>{half + half, tail}));
}

TEST(WriterTest, TheMergedLineKeepsTheFirstEntrysOtherMembers) {
  sys::StringWriter out;
  writer w(out);
  ASSERT_FALSE(
      w.enqueueText("s", "agent_message_chunk", "m", {"a", R"({"priority":1})", R"({"k":"v"})"}));
  ASSERT_FALSE(w.enqueueText("s", "agent_message_chunk", "m", {"b", "", ""}));
  drain(w, out);
  // Compares the complete line, because texts would show only the merged text and not whether the
  // annotations and _meta of the first entry survived.
  EXPECT_THAT(lines(out.str()),
              ElementsAre(R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s",)"
                          R"("update":{"sessionUpdate":"agent_message_chunk","messageId":"m",)"
                          R"("content":{"type":"text","text":"ab","annotations":{"priority":1},)"
                          R"("_meta":{"k":"v"}}}}})"));
}

TEST(WriterTest, PassingTheBoundFailsThisAndEveryLaterMessage) {
  sys::StringWriter out;
  writer w(out);
  // Each message counts 1,048,579 bytes: the text, two quotes and the line feed. Three stay below
  // 4 MiB, the fourth passes it by 12 bytes.
  const std::string big(1 << 20, 'x');
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(w.enqueueMessage("\"" + big + "\"", false).ok());
  }
  auto fourth = w.enqueueMessage("\"" + big + "\"", false);  // 4 MiB and 12 bytes
  ASSERT_FALSE(fourth.ok());
  EXPECT_EQ(fourth.error().Message(), "ACP stdout queue exceeds 4 MiB");
  // This tiny message would fit beside the three that were accepted. It fails because the first
  // overflow is final for the writer.
  auto later = w.enqueueMessage("1", false);
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().Message(), "ACP stdout queue exceeds 4 MiB");
  // The writer stops without writing what it holds.
  w.run(Context::Background());
  EXPECT_TRUE(w.done());
  EXPECT_EQ(out.str(), "");
}

// One echo at a time may wait outside the count. Here 5 MiB wait and unsent stays 0, so three
// messages of 1 MiB still fit. The second echo finds the place taken, is counted like a normal
// message and passes the bound by 12 bytes.
TEST(WriterTest, OneUncountedEchoIsTakenWhateverItsSizeAndLeavesTheBoundToOthers) {
  sys::StringWriter out;
  writer w(out);
  const std::string echo = "\"" + std::string(5 << 20, 'e') + "\"";
  ASSERT_FALSE(w.enqueueUncounted(echo)) << "larger than the bound alone";
  EXPECT_EQ(w.unsent(), 0u);
  const std::string big(1 << 20, 'x');
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(w.enqueueMessage("\"" + big + "\"", false).ok());
  }
  // While the first waits, a second echo counts and passes the bound.
  Error second = w.enqueueUncounted("\"" + big + "\"");
  ASSERT_TRUE(second);
  EXPECT_EQ(second.Message(), "ACP stdout queue exceeds 4 MiB");
}

TEST(WriterTest, AnUncountedEchoIsWrittenInOrderAndFreesItsPlace) {
  sys::StringWriter out;
  writer w(out);
  ASSERT_TRUE(w.enqueueMessage("1", false).ok());
  ASSERT_FALSE(w.enqueueUncounted("2"));
  ASSERT_TRUE(w.enqueueMessage("3", false).ok());
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread task([&, c = ctx] { w.run(c); });
  // Waiting for the barrier makes it valid to read the output while the writer thread still runs:
  // all three lines have left and nothing else is queued.
  ASSERT_EQ(w.wait(w.flush(), ctx), writer::waitResult::passed);
  EXPECT_EQ(out.str(), "1\n2\n3\n");
  EXPECT_EQ(w.unsent(), 0u);
  // Written, it no longer holds the one uncounted place.
  ASSERT_FALSE(w.enqueueUncounted("\"" + std::string(5 << 20, 'e') + "\""));
  cancel();
}

// Accepts one byte per write.
class TrickleWriter final : public sys::Writer {
 public:
  Result<size_t> Write(std::string_view data) override {
    // data[0] on an empty view is undefined, so an empty write is answered with 0 first.
    if (data.empty()) return size_t{0};
    text.push_back(data[0]);
    return size_t{1};
  }
  std::string text;
};

// A line such as "12" with its line feed takes three writes here. The writer must go on with the
// rest of the same line before it starts the next, and must bring its count of unsent bytes back
// to 0.
TEST(WriterTest, AnOutputOfOneByteAWriteGetsEveryLineWholeAndInOrder) {
  TrickleWriter out;
  writer w(out);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(w.enqueueMessage(std::to_string(i), false).ok());
  drain(w, out);
  std::string want;
  for (int i = 0; i < 50; ++i) want += std::to_string(i) + "\n";
  EXPECT_EQ(out.text, want);
  EXPECT_EQ(w.unsent(), 0u);
}

class FailingWriter final : public sys::Writer {
 public:
  Result<size_t> Write(std::string_view) override { return New("write /dev/stdout: EPIPE"); }
};

TEST(WriterTest, AfterAWriteFailureBarriersAreNeverGivenButDoneIs) {
  FailingWriter out;
  writer w(out);
  ASSERT_TRUE(w.enqueueMessage("1", false).ok());
  // Runs on the test's own thread under a context that never ends, so only the write failure can
  // make it return.
  w.run(Context::Background());
  barrier b = w.flush();
  // A barrier asked for after the failure can never be passed; the wait must report stopped at
  // once instead of blocking.
  EXPECT_EQ(w.wait(b, Context::Background()), writer::waitResult::stopped);
  EXPECT_EQ(w.failure().Message(), "write /dev/stdout: EPIPE");
  // Later messages are refused with the original write error, so a caller learns the cause
  // whenever it comes.
  EXPECT_EQ(w.enqueueMessage("2", false).error().Message(), "write /dev/stdout: EPIPE");
}

class ShortWriter final : public sys::Writer {
 public:
  // Reports neither progress nor an error. A writer that simply tried again would loop forever, so
  // a count of 0 has to be taken as a failure.
  Result<size_t> Write(std::string_view) override { return size_t{0}; }
};

TEST(WriterTest, AWriteOfNothingIsAShortWrite) {
  ShortWriter out;
  writer w(out);
  ASSERT_TRUE(w.enqueueMessage("1", false).ok());
  w.run(Context::Background());
  EXPECT_TRUE(w.failure());
}

TEST(WriterTest, LinesQueuedBeforeTheContextEndedAreStillWritten) {
  sys::StringWriter out;
  writer w(out);
  ASSERT_TRUE(w.enqueueMessage("1", false).ok());
  ASSERT_TRUE(w.enqueueMessage("2", false).ok());
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The context ends before run even starts, so both lines can only come from run emptying the
  // queue before it returns.
  cancel();
  w.run(ctx);
  EXPECT_EQ(out.str(), "1\n2\n");
  EXPECT_TRUE(w.done());
}

TEST(WriterTest, JSONOutputReplacesInvalidUTF8AlsoInMergedText) {
  sys::StringWriter out;
  writer w(out);
  ASSERT_FALSE(w.enqueueText("s", "agent_message_chunk", "", {"a\xff", "", ""}));
  ASSERT_FALSE(w.enqueueText("s", "agent_message_chunk", "", {"<b>", "", ""}));
  drain(w, out);
  EXPECT_THAT(texts(lines(out.str())), ElementsAre("a\xEF\xBF\xBD<b>"));
  EXPECT_THAT(out.str(), ::testing::HasSubstr(R"(\u003cb\u003e)"));
}

// The counterpart to the barrier case above: a barrier on the entry already queued prevents a
// merge, while one asked for by the newcomer does not. It then belongs to the merged line and is
// passed once that line has left.
TEST(WriterTest, AMergeThatAsksForABarrierGetsOneGivenWithTheMergedLine) {
  sys::StringWriter out;
  writer w(out);
  ASSERT_FALSE(w.enqueueText("s", "agent_message_chunk", "m", {"a", "", ""}));
  textChunk second{"s", "agent_message_chunk", "m", {"b", "", ""}};
  auto b = w.enqueueMessage(encodeTextUpdate(second).line, true, second);
  ASSERT_TRUE(b.ok());
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread task([&w, c = ctx] { w.run(c); });
  EXPECT_EQ(w.wait(*b, Context::Background()), writer::waitResult::passed);
  cancel();
  task.join();
  EXPECT_EQ(texts(lines(out.str())), (std::vector<std::string>{"ab"}));
}

}  // namespace
}  // namespace veltra::acp::detail

namespace veltra::acp::detail {
namespace {

TEST(WriterTest, AnEditorThatStopsReadingDoesNotHoldTheWriterAfterTheEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  sys::FdWriter out(fds[1], "/dev/stdout");
  writer w(out);
  const std::string line(1000, 'x');
  // Each line has 1,003 bytes with quotes and line feed, about 1.5 MB in all, which stays below
  // the writer's bound of 4 MiB.
  for (int i = 0; i < 1500; ++i) {  // 1.5 MB: more than a pipe holds, even one the writer widened
    ASSERT_TRUE(w.enqueueMessage("\"" + line + "\"", false).ok());
  }
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::promise<void> stopped;
  std::jthread task([&w, &stopped, c = ctx] {
    w.run(c);
    stopped.set_value();
  });
  // The writer fills the pipe and waits; the end of the context lets it go.
  cancel();
  // The promise gives the wait a time limit, which a join does not have. Lines queued before the
  // end are normally still written, but with nobody reading, the writer must give up on a full
  // pipe.
  EXPECT_EQ(stopped.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  task.join();
  EXPECT_TRUE(w.done());
  // Giving up after the end of the context counts as a normal stop, not as a write failure.
  EXPECT_FALSE(w.failure());
  // What left is whole lines' prefix: readable, and never more than was queued.
  std::string got(1 << 20, '\0');
  ::close(fds[1]);
  // The write end is closed by now, so an empty pipe would make this read return 0 instead of
  // blocking.
  ssize_t n = ::read(fds[0], got.data(), got.size());
  EXPECT_GT(n, 0);
  ::close(fds[0]);
}

// A pipe takes as much as it has room for at each write; lines larger than
// the pipe holds, and small ones between them, reach the reader whole and
// in order.
TEST(WriterTest, LinesThroughAPipeArriveWholeAndInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string got;
  // The reader has to run beside the writer, since a single large line exceeds what the pipe
  // holds. Its loop ends only when read returns 0, which needs the write end closed; so the close
  // must come before reader.join().
  std::thread reader([&] {
    char buf[8192];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<size_t>(n));
  });
  {
    sys::FdWriter out(fds[1], "/dev/stdout");
    writer w(out);
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::jthread task([&w, c = ctx] { w.run(c); });
    std::string want;
    for (int i = 0; i < 20; ++i) {
      // Even numbers give about 300,000 letters, odd ones 10, each line with a letter of its own
      // so that mixed-up lines would show. All twenty make 3,000,250 bytes, below the 4 MiB bound
      // even if nothing has left yet.
      const std::string line =
          "\"" + std::string(i % 2 ? 10 : 300000 + i, static_cast<char>('a' + i)) + "\"";
      ASSERT_TRUE(w.enqueueMessage(line, false).ok());
      want += line + "\n";
    }
    EXPECT_EQ(w.wait(w.flush(), Context::Background()), writer::waitResult::passed);
    EXPECT_FALSE(w.failure());
    cancel();
    // The writer thread must be finished before the descriptor it writes to is closed.
    task.join();
    ::close(fds[1]);
    reader.join();
    EXPECT_EQ(got.size(), want.size());
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two strings of 3 MB.
    EXPECT_TRUE(got == want);
  }
  ::close(fds[0]);
}

// The writer gives a narrow pipe to the editor room for at least a whole
// replayed piece, so that the editor keeps reading while the next piece is
// queued, and never narrows a pipe that the editor made wider.
TEST(WriterTest, APipeToTheEditorIsWidenedButNeverNarrowed) {
  // Ranges are used because the system may round a pipe's size up. The 1 MiB case has equal
  // bounds: that pipe must keep exactly its size.
  struct {
    int before;
    int least, most;  // the room after, within [least, most]
  } const cases[] = {
      {64 << 10, 256 << 10, 1 << 20}, {256 << 10, 256 << 10, 1 << 20}, {1 << 20, 1 << 20, 1 << 20}};
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    if (::fcntl(fds[1], F_SETPIPE_SZ, c.before) < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      // A system may refuse the larger sizes. The skip leaves the whole test, so the pipe has to
      // be closed by hand first.
      GTEST_SKIP() << "this system does not let a pipe have " << c.before << " bytes";
    }
    {
      sys::FdWriter out(fds[1], "/dev/stdout");
      writer w(out);
      auto [ctx, cancel] = WithCancel(Context::Background());
      std::jthread task([&w, c = ctx] { w.run(c); });
      ASSERT_TRUE(w.enqueueMessage("{}", false).ok());
      EXPECT_EQ(w.wait(w.flush(), Context::Background()), writer::waitResult::passed);
      // The size is read only after the first line has passed its barrier, when the writer has
      // certainly used the pipe.
      const int room = ::fcntl(fds[1], F_GETPIPE_SZ);
      EXPECT_GE(room, c.least) << "a pipe of " << c.before << " bytes";
      EXPECT_LE(room, c.most) << "a pipe of " << c.before << " bytes";
      cancel();
    }
    char buf[8];
    // The three bytes are "{}" and its line feed.
    EXPECT_EQ(::read(fds[0], buf, sizeof buf), 3);
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace veltra::acp::detail
