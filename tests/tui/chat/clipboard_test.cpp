// The clipboards at model level: copying (OSC 52 never wrapped, even in
// tmux), the picture paste's probe and its three ways on (terminal read,
// remote read after a silent probe, system clipboard), and the terminal
// read's replies: acknowledgement order, ids, terminators, chunk and size
// limits, mixed types and the error statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/base64.hpp"
#include "support/env_guard.hpp"
#include "support/outside_env.hpp"
#include "support/temp_dir.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/clipboard.hpp"
#include "tui/chat/detail/clipboard.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/chat/pictures/detail/pictures.hpp"

namespace veltra::chat {
namespace {

using ::testing::HasSubstr;

// A missing file reads as an empty string, so a fake program that never ran shows up as a failed
// comparison with the expected text and not as a crash.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

chatRecord newChat() {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = "/w";
  // The client is built on a null connection, so a test has to stay with commands that need no
  // daemon. The terminal's side is played by messages the tests build by hand.
  chatRecord c = probe::Record(
      NewChatModel(s, std::make_shared<daemon::ChatClient>(nullptr, "s1", "cli-test")));
  // The chat gets a fixed size of 100 by 30, so whatever it lays out does not depend on the
  // terminal the tests run in.
  c.SetSize(100, 30);
  return c;
}

// Every message of cmd, batches opened; timers are kept as TickMsg.
void flatten(const terminalui::Cmd& cmd, std::vector<terminalui::Msg>& out) {
  // A null command stands for nothing to do and adds no message. This lets a test pass the result
  // of Update straight in.
  if (!cmd) return;
  terminalui::Msg m = cmd();
  // b points into m, so m has to live until the loop over the batch is done. Parts run one after
  // the other in batch order, which is what lets a test look at copy[0] as the first message.
  if (const auto* b = m.As<terminalui::BatchMsg>()) {
    for (const terminalui::Cmd& c : b->Cmds) flatten(c, out);
    return;
  }
  // Whatever is not a batch is kept, timers included, so a size check on the result also counts
  // timers still waiting.
  out.push_back(std::move(m));
}
std::vector<terminalui::Msg> run(const terminalui::Cmd& cmd) {
  std::vector<terminalui::Msg> out;
  flatten(cmd, out);
  return out;
}
std::vector<std::string> raws(const std::vector<terminalui::Msg>& msgs) {
  std::vector<std::string> out;
  for (const auto& m : msgs) {
    // Raw bytes are what goes to the terminal as it stands. Copies made through SetClipboardMsg
    // are a different message and do not show up here, which the tmux test relies on.
    if (const auto* r = m.As<terminalui::RawMsg>()) out.push_back(r->Bytes);
  }
  return out;
}
// The message the first timer among msgs delivers.
terminalui::Msg fire(const std::vector<terminalui::Msg>& msgs) {
  for (const auto& m : msgs) {
    // The timer's function is called at once with the present time, so a timeout is tested without
    // waiting for it.
    if (const auto* t = m.As<terminalui::TickMsg>()) return t->Fn(terminalui::Clock::now());
  }
  // ADD_FAILURE marks the test as failed but lets it run on, so an empty message is still returned
  // to the caller.
  ADD_FAILURE() << "no timer";
  return {};
}

// A real PNG of w x h pixels, as a terminal would hand it over.
std::string pngOf(uint32_t w, uint32_t h) {
  rgbaImage img;
  img.width = w;
  img.height = h;
  // Four bytes for each pixel, with the cast first so that the product is computed in size_t. For
  // 64 by 32 that is 8192 bytes, all of the same value.
  img.pix.assign(static_cast<size_t>(w) * h * 4, 0x80);
  return *encodePicture(img, "png", 0);
}
std::string jpegOf(uint16_t w, uint16_t h) {
  rgbaImage img;
  img.width = w;
  img.height = h;
  img.pix.assign(static_cast<size_t>(w) * h * 4, 0xFF);
  return *encodePicture(img, "jpeg", 90);
}

std::string reply(std::string_view meta, std::string_view payload = {},
                  std::string_view end = "\x1b\\") {
  // A reply is the OSC 5522 prefix, the metadata, a second semicolon only if there is a payload,
  // and the terminator. The default terminator is ESC backslash; tests pass BEL to cover the other
  // one.
  std::string r = "\x1b]5522;" + std::string(meta);
  if (!payload.empty()) r += ";" + std::string(payload);
  return r + std::string(end);
}
std::string data(std::string_view id, std::string_view mime, std::string_view bytes,
                 std::string_view end = "\x1b\\") {
  std::string meta = "type=read:status=DATA:mime=" + Base64Encode(mime);
  // "type=read" is 9 characters long, so substr(9) begins at ":status=DATA" and the id lands
  // between the two. With the id veltra-2 the result starts
  // "type=read:id=veltra-2:status=DATA:mime=".
  if (!id.empty()) meta = "type=read:id=" + std::string(id) + meta.substr(9);
  return reply(meta, Base64Encode(bytes), end);
}

// The fixture plays the terminal: startRead brings the chat to a read in flight, and feed then
// answers it. The chat is a member and so is built before SetUp clears the environment, while
// everything a test does to it comes after.
class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { clearOutsideEnv(env); }

  // ctrl+v and a terminal that knows mode 5522: the read is in flight.
  std::string startRead() {
    cellvane::KeyPressEvent k;
    k.Code = 'v';
    k.Mod = cellvane::ModCtrl;
    auto probe = run(chat.Update(terminalui::Msg(k)));
    EXPECT_THAT(raws(probe), ::testing::ElementsAre("\x1b[?5522$p"));
    // The id is copied now because the mode report below replaces it with the id of the read.
    const std::string probeID = chat.terminalClipboard.id;
    EXPECT_TRUE(chat.terminalClipboard.probing);
    auto read = run(chat.Update(terminalui::Msg(
        cellvane::ModeReportEvent{cellvane::DECMode(5522), cellvane::ModeSetting::Set})));
    const std::string id = chat.terminalClipboard.id;
    // "veltra-" takes 7 characters, so substr(7) leaves the number: a probe with veltra-4 must be
    // followed by a read with veltra-5. The number is derived from the probe, as a test cannot
    // count on where the counter stands.
    EXPECT_EQ(id, "veltra-" + std::to_string(std::stoll(probeID.substr(7)) + 1))
        << "the read takes the next id";
    // The request names the accepted types as its payload, in base64 and separated by a space.
    // raws leaves out the other messages, so a timer started with the read does not disturb the
    // comparison.
    EXPECT_THAT(raws(read),
                ::testing::ElementsAre("\x1b]5522;type=read:id=" + id + ";" +
                                       Base64Encode("image/png image/jpeg") + "\x1b\\"));
    return id;
  }
  // Hands the replies to the chat; the paste's result once the read ends.
  std::optional<ClipboardImagePastedMsg> feed(const std::vector<std::string>& replies) {
    for (const std::string& r : replies) {
      auto [cmd, handled] =
          chat.handleTerminalClipboard(terminalui::Msg(cellvane::UnknownOscEvent{r}));
      EXPECT_TRUE(handled);
      // No command means that the reply was taken and the read goes on. The first reply that
      // yields one ends the read, and replies after it in the list are not handed over.
      if (!cmd) continue;
      EXPECT_TRUE(chat.terminalClipboard.empty()) << "the state is reset as the read ends";
      // The result exists only once this command has run; the state checked above was already
      // reset before that.
      terminalui::Msg m = cmd();
      const auto* pasted = m.As<ClipboardImagePastedMsg>();
      EXPECT_TRUE(pasted);
      if (pasted) return *pasted;
      return std::nullopt;
    }
    // Getting here means none of the replies ended the read, which is a valid outcome that the
    // test on ignored replies expects.
    return std::nullopt;
  }

  testsupport::EnvGuard env;
  chatRecord chat = newChat();
};

TEST_F(ClipboardTest, ATerminalReadEndsInOnePicture) {
  const std::string id = startRead();
  const std::string png = pngOf(64, 32);
  // The last reply ends with BEL while the first two end with ESC backslash, so one read has to
  // accept both terminators.
  auto pasted = feed({reply("type=read:id=" + id + ":status=OK"), data(id, "image/png", png),
                      reply("type=read:id=" + id + ":status=DONE", {}, "\x07")});
  ASSERT_TRUE(pasted);
  EXPECT_FALSE(pasted->Err) << pasted->Err.Message();
  ASSERT_TRUE(pasted->Image);
  EXPECT_EQ(pasted->Image->MimeType, "image/png");
  EXPECT_EQ(pasted->Image->Width, 64);
  EXPECT_EQ(pasted->Image->Height, 32);
  EXPECT_EQ(pasted->Image->Data, Base64Encode(png));
  // The result carries the session and generation it was started for, and Update compares them
  // before it takes the picture, as the stale result at the end shows.
  EXPECT_EQ(pasted->SessionID, chat.SessionID);
  EXPECT_EQ(pasted->Generation, chat.Generation);

  // The chat takes the picture: its marker at the cursor and its chip.
  (void)chat.Update(*pasted);
  EXPECT_EQ(chat.TextArea.Value(), "[Image #1]");
  ASSERT_EQ(chat.chips().size(), 1u);
  EXPECT_EQ(chat.chips()[0].caption, "64×32");

  // Ten pictures in the prompt are the most it takes.
  for (int i = 2; i <= 10; ++i) (void)chat.Update(*pasted);
  // One paste above and nine in the loop make ten. The count comes from the markers still in the
  // text, so it is the pictures the prompt refers to.
  EXPECT_EQ(chat.Images.referenced(chat.TextArea.Value()).size(), 10u);
  (void)chat.Update(*pasted);
  // The eleventh paste leaves the ten markers alone and shows up as a notice.
  EXPECT_EQ(chat.Images.referenced(chat.TextArea.Value()).size(), 10u);
  ASSERT_FALSE(chat.Notices.Items.empty());
  EXPECT_EQ(chat.Notices.Items.back().Message, "A prompt can attach at most 10 images and clips.");

  // A result for another generation changes nothing.
  ClipboardImagePastedMsg stale = *pasted;
  stale.Generation = chat.Generation + 1;
  const std::string before = chat.TextArea.Value();
  (void)chat.Update(stale);
  EXPECT_EQ(chat.TextArea.Value(), before);
}

TEST_F(ClipboardTest, RepliesAndTheirOutcomes) {
  const std::string png = pngOf(8, 8);
  const std::string ok = "type=read:status=OK";
  const std::string done = "type=read:status=DONE";
  struct Case {
    std::string name;
    std::vector<std::string> replies;
    std::string err;  // empty: a picture
  };
  // 16384 bytes encode to 21848 base64 characters, so 21849 is one character past the longest
  // chunk that is accepted.
  const std::string longChunk =
      reply("type=read:status=DATA:mime=" + Base64Encode("image/png"), std::string(21849, 'A'));
  // The line feed sits between base64 characters that would be valid without it. The decoder has
  // to refuse it and not skip it, as some decoders do.
  const std::string lineFeed =
      reply("type=read:status=DATA:mime=" + Base64Encode("image/png"), "iVBO\nRw0K");
  // Each row is a complete exchange whose last reply must end the read. The "reply too big" row
  // uses the status OK with a payload, so it is the size of the whole reply, nearly 23000 bytes,
  // and not a DATA chunk that is refused.
  for (const Case& c : std::vector<Case>{
           {"data first",
            {data("", "image/png", png)},
            "clipboard data arrived before its acknowledgement"},
           {"done first", {reply(done)}, "clipboard response ended before its acknowledgement"},
           {"nothing sent",
            {reply(ok), reply(done)},
            "the local clipboard has no PNG or JPEG image"},
           {"bel terminated",
            {reply(ok, {}, "\x07"), data("", "image/png", png, "\x07"), reply(done, {}, "\x07")},
            ""},
           {"no id counts", {reply(ok), data("", "image/png", png), reply(done)}, ""},
           {"busy", {reply("type=read:status=EBUSY")}, "the terminal clipboard is busy; try again"},
           {"denied",
            {reply("type=read:status=EPERM")},
            "clipboard access denied; allow the clipboard read in your terminal and try again"},
           {"unsupported",
            {reply("type=read:status=ENOSYS")},
            "the terminal does not support image clipboard reads"},
           {"unknown status",
            {reply("type=read:status=MAYBE")},
            "invalid terminal clipboard response"},
           {"no status", {reply("type=read")}, "invalid terminal clipboard response"},
           {"chunk too long", {reply(ok), longChunk}, "invalid or oversized clipboard chunk"},
           {"chunk with a line feed",
            {reply(ok), lineFeed},
            "invalid or oversized clipboard chunk"},
           {"text type",
            {reply(ok), data("", "text/plain", "hi")},
            "unexpected clipboard image type"},
           {"reply too big",
            {reply(ok), reply(ok + ":x=" + std::string(900, 'x'), std::string(22000, 'A'))},
            "oversized terminal clipboard response"},
           {"not a picture",
            {reply(ok), data("", "image/png", "not a png"), reply(done)},
            "clipboard image is invalid or incomplete: image: unknown format"},
       }) {
    SCOPED_TRACE(c.name);
    chat = newChat();
    // The id is dropped on purpose: the rows carry none, and a reply without an id is counted
    // towards the read in flight.
    startRead();
    auto pasted = feed(c.replies);
    ASSERT_TRUE(pasted);
    if (c.err.empty()) {
      EXPECT_FALSE(pasted->Err) << pasted->Err.Message();
      EXPECT_TRUE(pasted->Image);
    } else {
      ASSERT_TRUE(pasted->Err);
      EXPECT_EQ(pasted->Err.Message(), c.err);
      EXPECT_FALSE(pasted->Image);
    }
  }
}

TEST_F(ClipboardTest, RepliesForAnotherReadAreIgnoredAndTheReadGoesOn) {
  const std::string id = startRead();
  // Three replies that must be passed over come first: a foreign id, a type other than read, and
  // metadata of more than 1100 characters. Each carries EBUSY, which would end the read if it were
  // taken as an answer to it.
  auto pasted =
      feed({reply("type=read:id=veltra-999999:status=EBUSY"), reply("type=write:status=EBUSY"),
            reply("type=read:status=EBUSY:" + std::string(1100, 'm')),
            reply("type=read:id=" + id + ":status=OK")});
  EXPECT_FALSE(pasted) << "none of these ends the read";
  // The id is still the same and the final OK has marked the read as started, so the ignored
  // replies left the state usable. feed also checked that each of them was reported as handled.
  EXPECT_EQ(chat.terminalClipboard.id, id);
  EXPECT_TRUE(chat.terminalClipboard.started);
  // Replies that do not belong to the clipboard protocol are not taken.
  EXPECT_FALSE(chat.handleTerminalClipboard(
                       terminalui::Msg(cellvane::UnknownOscEvent{"\x1b]11;rgb:0/0/0\x07"}))
                   .second);
}

TEST_F(ClipboardTest, AJpegFirstKeepsOnlyJpegChunks) {
  const std::string id = startRead();
  const std::string jpeg = jpegOf(40, 30);
  // The first DATA chunk fixes the type. The PNG chunk after it is skipped without an error, and
  // the data comparison below would fail if its bytes had been appended.
  auto pasted = feed({reply("type=read:status=OK"), data(id, "image/jpeg", jpeg),
                      data(id, "image/png", pngOf(9, 9)), reply("type=read:status=DONE")});
  ASSERT_TRUE(pasted);
  ASSERT_TRUE(pasted->Image) << pasted->Err.Message();
  EXPECT_EQ(pasted->Image->MimeType, "image/jpeg");
  EXPECT_EQ(pasted->Image->Data, Base64Encode(jpeg));
  EXPECT_EQ(pasted->Image->Width, 40);
  EXPECT_EQ(pasted->Image->Height, 30);
}

TEST(TerminalClipboardRead, TwentyMebibytesFitAndOneByteMoreDoesNot) {
  terminalClipboardRead read;
  read.id = "veltra-1";
  // Data before the acknowledgement is an error, so the read is put in the started state by hand.
  read.started = true;
  const std::map<std::string, std::string> meta{{"status", "DATA"},
                                                {"mime", Base64Encode("image/png")}};
  const std::string chunk = Base64Encode(std::string(16384, 'p'));
  // 1280 chunks of 16384 bytes are 20971520 bytes, exactly 20 MiB. Reaching the limit must not end
  // the read; the single byte that follows must.
  for (int i = 0; i < 1280; ++i) {
    auto [done, err] = read.accept(meta, chunk);
    ASSERT_FALSE(done) << i << ": " << err.Message();
  }
  EXPECT_EQ(read.received, 20971520);
  EXPECT_EQ(read.data.size(), 20971520u);
  auto [done, err] = read.accept(meta, Base64Encode("p"));
  EXPECT_TRUE(done);
  EXPECT_EQ(err.Message(), "clipboard image exceeds the 20 MiB a paste may hold");
}

TEST(DecodeClipboardChunk, LengthAndAlphabet) {
  const std::string full = Base64Encode(std::string(16384, 'x'));
  // 16384 is 5461 groups of three and one byte over, so 5462 groups of four characters are needed,
  // which makes 21848 including the fill.
  ASSERT_EQ(full.size(), 21848u);
  EXPECT_EQ(*decodeClipboardChunk(full, 16384), std::string(16384, 'x'));
  EXPECT_FALSE(decodeClipboardChunk(full + "A", 16384).ok());
  // Without fill, 21848 characters decode to 16386 bytes, two too many. The length of the text
  // alone cannot catch this, so the decoded size has to be checked too.
  EXPECT_FALSE(decodeClipboardChunk(std::string(21848, 'A'), 16384).ok())
      << "short enough, but it decodes to more than the limit";
  EXPECT_FALSE(decodeClipboardChunk("aGk", 64).ok()) << "fill is required";
  EXPECT_FALSE(decodeClipboardChunk("aG\rk=", 64).ok());
  EXPECT_EQ(*decodeClipboardChunk(Base64Encode(std::string(64, 'x')), 64), std::string(64, 'x'));
  // 64 and 65 bytes both encode to 88 characters, so here again it is the decoded size that tells
  // them apart.
  EXPECT_FALSE(decodeClipboardChunk(Base64Encode(std::string(65, 'x')), 64).ok());
}

TEST_F(ClipboardTest, ASilentTerminalFallsBackToTheSystemClipboardHere) {
  auto probe = run(chat.pasteImage());
  EXPECT_FALSE(chat.pasteImage()) << "a second ctrl+v while one is in flight does nothing";
  // Firing the timer by hand stands for the terminal's silence. Without an SSH connection in the
  // environment the chat then asks the system clipboard; the SSH test below takes the other way
  // from the same timer.
  auto after = run(chat.Update(fire(probe)));
  EXPECT_TRUE(chat.terminalClipboard.empty());
  EXPECT_TRUE(raws(after).empty()) << "no terminal read";
  ASSERT_EQ(after.size(), 1u);
  const auto* pasted = after[0].As<ClipboardImagePastedMsg>();
  ASSERT_TRUE(pasted) << "this system's clipboard has no pictures: an empty result";
  EXPECT_FALSE(pasted->Err);
  EXPECT_FALSE(pasted->Image);
  (void)chat.Update(after[0]);
  EXPECT_TRUE(chat.Notices.Items.empty()) << "nothing is shown";
}

TEST_F(ClipboardTest, ATerminalThatDoesNotKnowTheModeGoesToTheSystemClipboard) {
  for (auto value :
       {cellvane::ModeSetting::NotRecognized, cellvane::ModeSetting::PermanentlyReset}) {
    // A new chat for each value, so the second probe starts without anything left from the first.
    chat = newChat();
    (void)run(chat.pasteImage());
    auto after = run(
        chat.Update(terminalui::Msg(cellvane::ModeReportEvent{cellvane::DECMode(5522), value})));
    EXPECT_TRUE(raws(after).empty());
    EXPECT_TRUE(chat.terminalClipboard.empty());
  }
}

TEST_F(ClipboardTest, OverSshASilentProbeStillReadsFromTheTerminalAndTheReadTimesOut) {
  // The variable is set after the chat was built, so it has to be looked up when a paste is
  // handled and not once at construction.
  env.Set("SSH_CONNECTION", "10.0.0.1 5000 10.0.0.2 22");
  auto probe = run(chat.pasteImage());
  const std::string probeID = chat.terminalClipboard.id;
  // A stale probe timer changes nothing.
  (void)chat.Update(terminalClipboardProbeTimeoutMsg{chat.SessionID, "veltra-0", chat.Generation});
  // The timeout above named an id that is not the probe's, so the probe must still be waiting for
  // its own timer.
  EXPECT_TRUE(chat.terminalClipboard.probing);
  auto read = run(chat.Update(fire(probe)));
  ASSERT_EQ(raws(read).size(), 1u);
  EXPECT_THAT(raws(read)[0],
              HasSubstr("\x1b]5522;type=read:id=" + chat.terminalClipboard.id + ";"));
  EXPECT_NE(chat.terminalClipboard.id, probeID);
  // The read has a timer of its own, separate from the probe's, and firing it gives the timeout
  // result that Update turns into the notice.
  auto timedOut = run(chat.Update(fire(read)));
  ASSERT_EQ(timedOut.size(), 1u);
  (void)chat.Update(timedOut[0]);
  ASSERT_EQ(chat.Notices.Items.size(), 1u);
  EXPECT_EQ(chat.Notices.Items[0].Message,
            "Could not paste: image paste timed out; use a terminal with OSC 5522 support (such "
            "as kitty) and allow clipboard reads; in tmux, set -g allow-passthrough on");
  EXPECT_TRUE(chat.terminalClipboard.empty()) << "the next ctrl+v starts afresh";
  EXPECT_EQ(ReadClipboardImage().error().Message(), "remote clipboard image unsupported");
}

TEST_F(ClipboardTest, InsideTmuxRequestsArePassedThroughButCopyingIsNot) {
  env.Set("TMUX", "/tmp/tmux-1/default,1,0");
  auto probe = run(chat.pasteImage());
  // tmux hands a sequence through when it is wrapped in ESC P "tmux;" and ESC backslash with each
  // ESC inside doubled. ESC [?5522$p therefore appears with two ESC characters in front of the
  // bracket.
  EXPECT_THAT(raws(probe), ::testing::ElementsAre("\x1bPtmux;\x1b\x1b[?5522$p\x1b\\"));
  auto read = run(chat.Update(terminalui::Msg(
      cellvane::ModeReportEvent{cellvane::DECMode(5522), cellvane::ModeSetting::PermanentlySet})));
  ASSERT_EQ(raws(read).size(), 1u);
  EXPECT_THAT(raws(read)[0], ::testing::StartsWith("\x1bPtmux;\x1b\x1b]5522;type=read:id="));
  // The read request ends in ESC backslash itself, so its doubled form comes first and the
  // terminator of the wrapper after it.
  EXPECT_THAT(raws(read)[0], ::testing::EndsWith("\x1b\x1b\\\x1b\\"));

  env.Set("PATH", "/nonexistent");  // no system clipboard writer runs
  auto copy = run(CopyText("hello"));
  ASSERT_FALSE(copy.empty());
  const auto* set = copy[0].As<terminalui::SetClipboardMsg>();
  ASSERT_TRUE(set) << "OSC 52 goes out through the runtime, unwrapped";
  EXPECT_EQ(set->Text, "hello");
  EXPECT_TRUE(raws(copy).empty());
}

TEST_F(ClipboardTest, CopyingAlsoFeedsTheSystemClipboardProgram) {
  testsupport::TempDir bin{"veltra-clip-"};
  // Each fake keeps its arguments and what arrived on standard input.
  for (const char* name : {"wl-copy", "xclip"}) {
    const std::string path = bin / name;
    // The stream is a temporary that is closed at the end of this statement, so the script is
    // completely written before it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\necho \"$*\" > " << (bin / name) << ".args\ncat > "
                        << (bin / name) << ".in\n";
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  // The directory of the fakes comes first so that they are found before installed programs, and
  // the system directories stay because the scripts call cat.
  env.Set("PATH", bin.path() + ":/usr/bin:/bin");
  (void)run(CopyText("first"));
  // With both fakes present wl-copy gets the text. Removing it makes the next copy fall to xclip,
  // and removing that as well leaves the terminal's clipboard.
  EXPECT_EQ(slurp(bin / "wl-copy.in"), "first");
  ASSERT_EQ(::unlink((bin / "wl-copy").c_str()), 0);
  (void)run(CopyText("second"));
  EXPECT_EQ(slurp(bin / "xclip.in"), "second");
  // xclip has to be told which selection to fill; the line feed comes from the echo in the script.
  EXPECT_EQ(slurp(bin / "xclip.args"), "-selection clipboard\n");
  ASSERT_EQ(::unlink((bin / "xclip").c_str()), 0);
  auto none = run(CopyText("third"));
  EXPECT_TRUE(none.size() >= 1 && none[0].Is<terminalui::SetClipboardMsg>())
      << "without a program only the terminal's clipboard";
}

}  // namespace
}  // namespace veltra::chat
