// The picture paste over a real terminal line: the chat runs in the UI
// runtime on a pseudo-terminal, ctrl+v is typed on it, and the test answers
// on the other side as a terminal would (the mode report, then OK, one DATA
// chunk holding a 64×32 PNG, DONE), or stays silent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/base64.hpp"
#include "platform/sys/stream.hpp"
#include "support/env_guard.hpp"
#include "support/outside_env.hpp"
#include "support/pseudo_terminal.hpp"
#include "terminalui/program.hpp"
#include "terminalui/view.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/chat/pictures/detail/pictures.hpp"

namespace veltra::chat {
namespace {

using namespace std::chrono_literals;

// The chat as the program's model; its stream is not started.
class chatPage final : public terminalui::Model {
 public:
  explicit chatPage(chatRecord& chat) : chat_(chat) {}
  terminalui::Cmd Init() override { return nullptr; }
  terminalui::Cmd Update(const terminalui::Msg& msg) override { return chat_.Update(msg); }
  terminalui::View View() const override { return terminalui::NewView(chat_.View()); }

 private:
  chatRecord& chat_;
};

// A real PNG of w x h pixels, as a terminal would hand it over.
std::string pngOf(uint32_t w, uint32_t h) {
  rgbaImage img;
  img.width = w;
  img.height = h;
  img.pix.assign(static_cast<size_t>(w) * h * 4, 0x80);
  return *encodePicture(img, "png", 0);
}

class ClipboardPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearOutsideEnv(env);
    env.Set("PATH", "/nonexistent");  // no system clipboard program runs
    ASSERT_TRUE(pty.ok());
    daemon::Session s;
    s.ID = "s1";
    s.Workspace = "/w";
    chat = std::make_unique<chatRecord>(probe::Record(
        NewChatModel(s, std::make_shared<daemon::ChatClient>(nullptr, "s1", "cli-test"))));
    chat->Status.Idle = true;
    page = std::make_unique<chatPage>(*chat);
    terminalui::ProgramOptions o;
    o.Input = &in;
    o.Output = &out;
    o.Env = {"TERM=xterm-256color"};
    o.Width = 100;
    o.Height = 30;
    // Every paste result is seen here before the chat gets it.
    o.Filter = [this](terminalui::Model&, terminalui::Msg m) {
      if (const auto* p = m.As<ClipboardImagePastedMsg>()) {
        std::scoped_lock lock(mu);
        pasted = *p;
      }
      return m;
    };
    program = std::make_unique<terminalui::Program>(*page, std::move(o));
    runner = std::thread([this] { ran = program->Run(); });
  }
  void TearDown() override {
    if (program) program->Quit();
    if (runner.joinable()) runner.join();
    EXPECT_FALSE(ran) << ran.Message();
    if (chat) chat->Close();
  }
  // Types ctrl+v once the program has the terminal in raw mode (before,
  // the line discipline would take the byte as its own literal-next).
  void ctrlV() {
    const auto end = std::chrono::steady_clock::now() + 30s;
    termios t{};
    while (std::chrono::steady_clock::now() < end) {
      if (::tcgetattr(pty.Terminal(), &t) == 0 && !(t.c_lflag & ICANON)) break;
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_FALSE(t.c_lflag & ICANON) << "the program never took the terminal";
    pty.Send("\x16");
  }
  std::optional<ClipboardImagePastedMsg> waitPasted(std::chrono::seconds bound = 30s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::scoped_lock lock(mu);
        if (pasted) return pasted;
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  // The id of the read request the chat wrote, once it has.
  std::string readRequestID() {
    constexpr std::string_view kRead = "\x1b]5522;type=read:id=";
    if (!pty.WaitForOutput(kRead, 30s)) return {};
    const std::string all = pty.Output();
    const size_t at = all.find(kRead) + kRead.size();
    return all.substr(at, all.find(';', at) - at);
  }

  testsupport::EnvGuard env;
  testsupport::PseudoTerminal pty;
  sys::FdReader in{pty.Terminal(), "pty"};
  sys::FdWriter out{pty.Terminal(), "pty"};
  std::unique_ptr<chatRecord> chat;
  std::unique_ptr<chatPage> page;
  std::unique_ptr<terminalui::Program> program;
  std::thread runner;
  Error ran;
  std::mutex mu;
  std::optional<ClipboardImagePastedMsg> pasted;
};

TEST_F(ClipboardPtyTest, ATerminalThatAnswersHandsOverThePicture) {
  ASSERT_NO_FATAL_FAILURE(ctrlV());
  ASSERT_TRUE(pty.WaitForOutput("\x1b[?5522$p", 30s)) << "the mode request";
  pty.Send("\x1b[?5522;1$y");
  const std::string id = readRequestID();
  ASSERT_FALSE(id.empty()) << "the read request";
  const std::string png = pngOf(64, 32);
  pty.Send("\x1b]5522;type=read:id=" + id + ":status=OK\x1b\\");
  pty.Send("\x1b]5522;type=read:id=" + id + ":status=DATA:mime=" + Base64Encode("image/png") + ";" +
           Base64Encode(png) + "\x1b\\");
  pty.Send("\x1b]5522;type=read:id=" + id + ":status=DONE\x1b\\");
  auto result = waitPasted();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->Err) << result->Err.Message();
  ASSERT_TRUE(result->Image);
  EXPECT_EQ(result->Image->MimeType, "image/png");
  EXPECT_EQ(result->Image->Width, 64);
  EXPECT_EQ(result->Image->Height, 32);
  EXPECT_EQ(result->Image->Data, Base64Encode(png));
}

TEST_F(ClipboardPtyTest, ATerminalThatStaysSilentShowsNothing) {
  ASSERT_NO_FATAL_FAILURE(ctrlV());
  ASSERT_TRUE(pty.WaitForOutput("\x1b[?5522$p", 30s));
  const auto began = std::chrono::steady_clock::now();
  auto result = waitPasted();
  ASSERT_TRUE(result) << "the probe gives up after 500 ms and the system clipboard answers";
  EXPECT_GE(std::chrono::steady_clock::now() - began, 400ms);
  EXPECT_FALSE(result->Err);
  EXPECT_FALSE(result->Image);
  EXPECT_EQ(pty.Output().find("\x1b]5522;type=read"), std::string::npos) << "no terminal read";
}

}  // namespace
}  // namespace veltra::chat
