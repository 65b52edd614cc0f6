// Active output staged from the test daemon's content pages into a private
// temporary file and replayed as events: chunking on character boundaries,
// the page checks, the file's mode and its removal on every path, and a
// 64 MiB replay whose memory stays flat.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/stream/detail/active_output_stage.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/events.hpp"

namespace veltra::daemon {
namespace {

using ::testing::ElementsAre;

// The URL written out in the removal test below contains this identifier too, so the two have to
// change together.
constexpr std::string_view kSession = "s-out";

// The resident set size in bytes, from /proc/self/statm.
int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  // The first two fields of statm are the total and the resident size, both counted in pages. The
  // total is read only to get past it; if the file can't be read the result is 0.
  int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

class ActiveOutputStageTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    // The stage creates its file under TMPDIR. Pointing that at the test's own directory lets
    // tempFiles() see exactly what the stage leaves behind, undisturbed by other programs' files.
    env.Set("TMPDIR", tmp.path());
  }

  testdaemon::SessionEvents& events() { return daemon().events(); }

  // A referenced output served by the daemon in pages of pageBytes.
  protocol::ActiveOutput referenced(std::string name, std::string kind, std::string text,
                                    size_t pageBytes = 256 << 10) {
    protocol::ActiveOutput o;
    o.MessageID = "m-" + name;
    o.RunID = "run-1";
    o.Kind = kind;
    // Taken before the text is moved into the daemon below; afterwards its size could no longer be
    // relied on.
    o.Bytes = static_cast<int64_t>(text.size());
    const std::string url =
        events().AddActiveOutput(std::string(kSession), name, kind, std::move(text), pageBytes);
    o.Reference = protocol::ContentReference{o.Bytes, kind, url};
    return o;
  }

  // The names in the temporary directory.
  std::vector<std::string> tempFiles() {
    // Directory order is unspecified, so callers should compare this with an empty list or a
    // single name, or sort it first.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  // Stages and delivers, keeping the events.
  Error replay(const std::vector<protocol::ActiveOutput>& outputs, std::vector<StreamEvent>& got,
               const Context& ctx = Context::Background()) {
    // The stage lives only as long as this call, so when replay returns its file must be gone, and
    // callers can check tempFiles() right away. If staging fails, the macro returns before deliver
    // runs and got stays empty.
    activeOutputStage stage;
    VELTRA_RETURN_IF_ERROR(stageActiveOutput(ctx, conn.get(), outputs, stage));
    return stage.deliver(ctx, [&](StreamEvent& e) -> Error {
      got.push_back(std::move(e));
      return {};
    });
  }

  // Members are destroyed in reverse order, so env goes first and the directory that TMPDIR names
  // is still there at that moment. Keep tmp declared before env.
  testsupport::TempDir tmp{"veltra-stage-"};
  testsupport::EnvGuard env;
};

// An error of another type gives its whole message, so a failed comparison shows what came instead
// of the expected field.
std::string fieldOf(const Error& err) {
  const auto* f = As<responseFieldError>(err);
  return f ? f->field : err.Message();
}

TEST_F(ActiveOutputStageTest, ChunksOnCharacterBoundariesAndCarriesElapsedLast) {
  // 100,000 single-byte characters: 65,536 then 34,464.
  protocol::ActiveOutput plain = referenced("plain", "text", std::string(100000, 'a'), 30000);
  // The daemon serves this text in four pages (three of 30,000 bytes and one of 10,000), yet two
  // events come out: chunk sizes do not depend on page sizes.
  plain.ElapsedMs = 1500;
  // A three-byte character straddling the 64 KiB line goes whole into the
  // second event.
  std::string wide(65535, 'b');
  // The character takes bytes 65,535 to 65,537, so a cut at 65,536 would split it. The first event
  // therefore stops one byte short, at 65,535 bytes, and the second holds 3 + 2 = 5 bytes.
  wide += "\xE2\x82\xAC";  // U+20AC
  wide += "cc";
  protocol::ActiveOutput multi = referenced("multi", "thinking", wide, 4099);
  // An output without text still yields one event, with an empty Text, so the consumer learns that
  // the message exists.
  protocol::ActiveOutput empty = referenced("empty", "text", "");
  protocol::ActiveOutput inlined;
  inlined.MessageID = "m-inline";
  inlined.RunID = "run-1";
  inlined.Kind = "text";
  inlined.Text = "héllo";
  // Bytes counts UTF-8 bytes, not characters: five letters, of which é takes two bytes. With no
  // Reference set, the text comes from the output itself.
  inlined.Bytes = 6;

  std::vector<StreamEvent> got;
  Error err = replay({plain, multi, empty, inlined}, got);
  ASSERT_FALSE(err) << err.Message();
  // Two events each for plain and multi, one each for empty and inlined, in the order of the list.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].Text.size(), 65536u);
  EXPECT_EQ(got[1].Text.size(), 34464u);
  EXPECT_FALSE(got[0].ElapsedObserved);
  EXPECT_TRUE(got[1].ElapsedObserved);
  EXPECT_EQ(got[1].ElapsedMs, 1500);
  EXPECT_EQ(got[2].Text, std::string(65535, 'b'));
  EXPECT_EQ(got[3].Text,
            "\xE2\x82\xAC"
            "cc");
  EXPECT_EQ(got[3].Type, "thinking");
  EXPECT_EQ(got[4].Text, "");
  EXPECT_EQ(got[4].MessageID, "m-empty");
  EXPECT_EQ(got[5].Text, "héllo");
  for (const StreamEvent& e : got) {
    EXPECT_TRUE(e.SnapshotOrigin);
    EXPECT_EQ(e.TurnID, "run-1");
  }
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(ActiveOutputStageTest, SecondOutputIsReadFromItsOffset) {
  std::vector<StreamEvent> got;
  // One stage holds both texts, b's seven bytes after a's five. Read from the start of the file
  // again, the second event would say "hellogo".
  Error err = replay({referenced("a", "text", "hello"), referenced("b", "text", "goodbye")}, got);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Text, "hello");
  EXPECT_EQ(got[1].Text, "goodbye");
}

TEST_F(ActiveOutputStageTest, PageChecks) {
  auto page = [](std::string_view entry, std::string_view next, std::string_view parts) {
    // next is inserted as raw JSON, so callers pass either null or a token with its own quotes.
    return fmt::format(R"({{"entry_id":"{}","next":{},"parts":[{}]}})", entry, next, parts);
  };
  auto part = [](int64_t offset, std::string_view text, bool complete,
                 std::string_view field = "text") {
    // The text goes in unescaped, so it must not hold quotes or backslashes.
    return fmt::format(
        R"({{"complete":{},"encoding":"utf8","field":"{}","offset_bytes":{},"text":"{}"}})",
        complete ? "true" : "false", field, offset, text);
  };
  struct Case {
    std::string name;
    std::vector<std::string> pages;
    std::string field;
  };
  // Each case is checked against an output of five bytes. In the gap case the first part covers
  // bytes 0 and 1, so the next offset must be 2 and 3 is refused. In the case of the repeated
  // cursor the offsets 0 and 1 are right, which leaves the second "p1" as the only thing to
  // refuse; without that check a reader could loop forever.
  const std::vector<Case> cases = {
      {"an empty part that does not complete",
       {page("o", R"("p1")", part(0, "", false)), page("o", "null", part(0, "abcde", true))},
       "active output content offset"},
      {"a last page one byte short",
       {page("o", "null", part(0, "abcd", true))},
       "active output content completeness"},
      {"a page with next that completes",
       {page("o", R"("p1")", part(0, "abcde", true)), page("o", "null", part(5, "", true))},
       "active output content completeness"},
      {"another entry",
       {page("x", "null", part(0, "abcde", true))},
       "active output content identity"},
      {"no parts", {page("o", "null", "")}, "active output content identity"},
      {"a gap in the offsets",
       {page("o", R"("p1")", part(0, "ab", false)), page("o", "null", part(3, "cde", true))},
       "active output content offset"},
      {"another field",
       {page("o", "null", part(0, "abcde", true, "thinking"))},
       "active output content offset"},
      {"more than the output's bytes",
       {page("o", "null", part(0, "abcdef", true))},
       "active output content cutoff"},
      {"a cursor handed out twice",
       {page("o", R"("p1")", part(0, "a", false)), page("o", R"("p1")", part(1, "b", false))},
       "repeated active output page"},
  };
  for (const Case& c : cases) {
    protocol::ActiveOutput o = referenced("o", "text", "abcde");
    // The output is registered first to get a working URL and its count of five bytes; from here
    // on the daemon answers that URL with the scripted pages.
    events().SetActiveOutputPages(std::string(kSession), "o", c.pages);
    std::vector<StreamEvent> got;
    Error err = replay({o}, got);
    EXPECT_EQ(fieldOf(err), c.field) << c.name;
    // Some cases open with a good page, such as "ab" at offset 0, and still no event may appear:
    // everything is staged and checked before the first delivery.
    EXPECT_TRUE(got.empty()) << c.name;
    EXPECT_TRUE(tempFiles().empty()) << c.name;
  }
}

TEST_F(ActiveOutputStageTest, FileIsPrivateAndRemovedOnEveryPath) {
  const protocol::ActiveOutput o = referenced("o", "text", std::string(200000, 'z'), 50000);
  {
    // The block ends the stage's life, and it is this destruction that the check after the block
    // relies on to find the directory empty.
    activeOutputStage stage;
    ASSERT_FALSE(stageActiveOutput(Context::Background(), conn.get(), {o}, stage));
    ASSERT_THAT(tempFiles(), ElementsAre(::testing::StartsWith("veltra-active-output-")));
    struct stat st {};
    ASSERT_EQ(::stat(stage.path().c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode. What remains must be read and write for the
    // owner and nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A consumer that fails, then one that cancels: the stage stays until
    // it goes away.
    const Error refused = New("refused");
    // The consumer's own error comes back, and the same stage is then delivered again, so a failed
    // delivery does not use it up.
    EXPECT_TRUE(
        Is(stage.deliver(Context::Background(), [&](StreamEvent&) { return refused; }), refused));
    auto [ctx, cancel] = WithCancel(Context::Background());
    int seen = 0;
    Error err = stage.deliver(ctx, [&](StreamEvent&) -> Error {
      ++seen;
      cancel();
      return {};
    });
    EXPECT_TRUE(Is(err, ContextCanceled())) << err.Message();
    // The 200,000 bytes make four events (three of 65,536 and one of 3,392), so a count of one
    // shows that cancelling stops the delivery between events.
    EXPECT_EQ(seen, 1);
  }
  EXPECT_TRUE(tempFiles().empty());

  // The output is gone by the time it is read: the daemon's 404 comes back
  // and no file is left.
  protocol::ActiveOutput gone = o;
  gone.Reference->URL = "/sessions/s-out/active-output/missing?snapshot=snap-1";
  activeOutputStage stage;
  Error err = stageActiveOutput(Context::Background(), conn.get(), {gone}, stage);
  const auto* api = As<APIError>(err);
  ASSERT_NE(api, nullptr) << err.Message();
  EXPECT_EQ(api->StatusCode, 404);
  // A failed staging leaves the caller's stage without outputs as well, not half filled.
  EXPECT_TRUE(stage.outputs().empty());
  EXPECT_TRUE(tempFiles().empty());

  // A list without referenced output makes no file.
  protocol::ActiveOutput inlined = o;
  inlined.Reference.reset();
  inlined.Text = "x";
  inlined.Bytes = 1;
  activeOutputStage small;
  ASSERT_FALSE(stageActiveOutput(Context::Background(), conn.get(), {inlined}, small));
  EXPECT_TRUE(small.path().empty());
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(ActiveOutputStageTest, SixtyFourMebibytesReplayWithFlatMemory) {
  constexpr size_t kBytes = size_t{64} << 20;
  protocol::ActiveOutput big;
  {
    std::string text(kBytes, 'q');
    // All letters take one byte, so no chunk is shortened to keep a character whole and each one
    // is exactly full.
    for (size_t i = 0; i < text.size(); i += 997) text[i] = static_cast<char>('a' + i % 26);
    big = referenced("big", "text", std::move(text), 512 << 10);
  }
  // Sampled after the text has been built and handed to the daemon, so its 64 MiB belong to the
  // starting level and only what the replay adds counts as growth.
  const int64_t start = residentBytes();
  // The sampler is the only writer while it runs, so a separate load and store lose no update; the
  // main thread reads the final value after the join.
  std::atomic<int64_t> peak{start};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done.load()) {
      const int64_t now = residentBytes();
      if (now > peak.load()) peak.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  size_t bytes = 0;
  size_t count = 0;
  size_t largest = 0;
  Error err;
  {
    activeOutputStage stage;
    // The error is kept and asserted only after the join. An ASSERT in this block would return
    // while the sampler is still joinable, and destroying a joinable std::thread terminates the
    // process.
    err = stageActiveOutput(Context::Background(), conn.get(), {big}, stage);
    if (!err) {
      err = stage.deliver(Context::Background(), [&](StreamEvent& e) -> Error {
        bytes += e.Text.size();
        largest = std::max(largest, e.Text.size());
        ++count;
        return {};
      });
    }
  }
  done.store(true);
  sampler.join();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(bytes, kBytes);
  // 64 MiB in chunks of 64 KiB: 1,024 events.
  EXPECT_EQ(count, kBytes / kActiveOutputChunkBytes);
  EXPECT_EQ(largest, kActiveOutputChunkBytes);
#ifndef __SANITIZE_ADDRESS__
  // (AddressSanitizer keeps freed memory in quarantine, so resident memory
  // says nothing about what the replay holds there.)
  EXPECT_LT(peak.load() - start, int64_t{8} << 20) << "peak growth in bytes";
#endif
  // Placed after the limit check, which does not stop the test, so the measured growth is recorded
  // whether or not it was within bounds.
  RecordProperty("peak_growth_bytes", std::to_string(peak.load() - start));
  EXPECT_TRUE(tempFiles().empty());
}

}  // namespace
}  // namespace veltra::daemon
