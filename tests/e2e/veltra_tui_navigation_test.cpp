// Moving between veltra-tui's screens on a pseudo-terminal against the test
// daemon: back from the chat the session list and the settings are read
// again, the sessions screen's new-session row lists the personas of the
// folder the program runs in, esc going back, a prompt typed into the chat
// is answered, "/extensions" turns an extension on, "/quota" and "/usage"
// draw their pages, the webhooks and Discord pages draw what the daemon
// holds, "/settings" routes to each destination and back, "/mcp" lists the
// daemon's MCP servers, "/context" opens the context inspector, and the
// model picker's compaction threshold is checked against the model's window
// before it is saved.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tui_daemon.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/screen_oracle.hpp"
#include "support/temp_dir.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;

constexpr const char* kVeltraTUI = VELTRA_TUI_PATH;

class VeltraTUINavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    ASSERT_EQ(::ioctl(pty_.Terminal(), TIOCSWINSZ, &size), 0);
    // The first run starts the daemon; one session so that the program
    // opens on the sessions screen.
    (void)run({"resume", "zzz"});
    ASSERT_TRUE(daemon_.Started());
    daemon_.ConfigureProvider();
    ASSERT_EQ(run({"new"}).code, 0);
    // The session has no transcript yet, which the default saved filter
    // hides; the screens here want it listed.
    testsupport::WriteFile(daemon_.Home() + "/tui.json", R"({"sessionFilter":""})");
  }

  testsupport::RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), "veltra-tui");
    return testsupport::RunProgram(kVeltraTUI, std::move(args), daemon_.Env(), daemon_.Work());
  }

  // veltra-tui with the pty as its controlling terminal; standard error to
  // a file.
  pid_t start() {
    errPath_ = home_.path() + "/err";
    const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(err, 0);
    const pid_t pid = testsupport::StartOnTerminal(kVeltraTUI, {"veltra-tui"}, daemon_.Env(),
                                                   pty_.Terminal(), err, daemon_.Work());
    ::close(err);
    return pid;
  }

  // The screen once it shows needle (or, with absent, once it no longer
  // does); the last screen after a bound far above what drawing takes.
  [[nodiscard]] std::string screenWith(const std::string& needle, bool absent = false) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (true) {
      const std::string all = pty_.Output();
      oracle_.Feed(std::string_view(all).substr(fed_));
      fed_ = all.size();
      const std::string text = oracle_.Text();
      const bool found = text.find(needle) != std::string::npos;
      if (found != absent || std::chrono::steady_clock::now() > end) return text;
      std::this_thread::sleep_for(2ms);
    }
  }

  // screenWith, recording a failure when the screen never came (or, with
  // absent, the needle never went).
  std::string waitFor(const std::string& needle, bool absent = false) {
    std::string text = screenWith(needle, absent);
    EXPECT_EQ(text.find(needle) == std::string::npos, absent)
        << (absent ? "still shown: " : "never shown: ") << needle << "\n"
        << text;
    return text;
  }

  std::string errors() const { return testsupport::ReadFile(errPath_); }

  // How often needle occurs in text.
  static size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
      ++n;
    }
    return n;
  }

  // The first match of pattern's group in text; empty for none.
  static std::string first(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return "";
    return m[1];
  }

  // The daemon's default capabilities and the given one.
  void addCapability(const std::string& name) {
    const auto r = daemon_.Request(
        "POST", "/testdaemon/faults",
        R"({"capabilities":{"catalog":1,"collection_invalidation":1,"durable_inputs":1,)"
        R"("provider_auth":1,"session_replay":2,"tool_progress":1,"zstd_requests":1,")" +
            name + R"(":1}})",
        "Content-Type: application/json\r\n");
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // An empty capability catalog for the one session, in place of the
  // daemon's stand-in one.
  void emptyCatalog() {
    const std::string session =
        first(daemon_.Request("GET", "/sessions").body, R"re("id":"([0-9a-f-]{36})")re");
    ASSERT_FALSE(session.empty());
    ASSERT_EQ(daemon_
                  .Request("PUT", "/testdaemon/catalogs/" + session, R"({"candidates":[]})",
                           "Content-Type: application/json\r\n")
                  .status,
              200);
  }

  // Opens the session on the first row and runs the slash command in its
  // chat; enter only when the composer's command menu has not opened the
  // page on the typed name already.
  void slashCommand(const std::string& command) {
    waitFor("1 session");
    pty_.Send("\r");
    waitFor("What would you like to work on?");
    pty_.Send(command);
    waitFor(command);
    std::this_thread::sleep_for(300ms);
    if (screenWith("").find("veltra " + command) == std::string::npos) {  // the screen now
      pty_.Send("\r");
    }
  }

  testsupport::TempDir home_;
  testsupport::TUIDaemon daemon_{home_};
  testsupport::PseudoTerminal pty_;
  testsupport::ScreenOracle oracle_{80, 24};
  std::string errPath_;
  size_t fed_ = 0;
};

TEST_F(VeltraTUINavigationTest, NewSessionRowListsTheFoldersPersonasAndEscReturns) {
  const std::string write =
      R"({"body":"Review carefully.","description":"Careful reviews","includes":[],)"
      R"("model":"work/m1","name":"Reviewer","workspace":")" +
      daemon_.Work() + R"("})";
  ASSERT_EQ(daemon_
                .Request("PUT", "/extensions/personas/items/reviewer", write,
                         "If-None-Match: *\r\nContent-Type: application/json\r\n")
                .status,
            200);

  const pid_t pid = start();
  waitFor("new session");
  pty_.Send("\t");  // tab: from the session to the action rows, on the new-session row
  pty_.Send("\r");
  std::string screen = waitFor("Choose a persona for the new session");
  EXPECT_NE(screen.find("No persona  Use the standard instructions"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Reviewer  Careful reviews · work/m1"), std::string::npos) << screen;
  EXPECT_EQ(daemon_.Count("GET", "/extensions/personas/items"), 1);

  pty_.Send("\x1b");  // a lone escape: the picker is cancelled
  screen = waitFor("Choose a persona", true);
  EXPECT_NE(screen.find(" veltra on "), std::string::npos) << screen;
  std::this_thread::sleep_for(200ms);
  pty_.Send("\x1b");  // and the program ends from the sessions screen
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
  EXPECT_EQ(errors(), "");
}

TEST_F(VeltraTUINavigationTest, IntegrationPagesDrawWhatTheDaemonHolds) {
  const std::string session =
      first(daemon_.Request("GET", "/sessions").body, R"re("id":"([0-9a-f-]{36})")re");
  ASSERT_FALSE(session.empty());
  ASSERT_EQ(
      daemon_
          .Request("POST", "/extensions/webhooks/hooks", R"({"name":"deploys","session_id":"s1"})",
                   "Content-Type: application/json\r\n")
          .status,
      201);
  // The daemon's catalog lists the discord extension: its page shows the
  // bot the daemon holds.
  ASSERT_EQ(daemon_
                .Request("POST", "/extensions/discord/bots",
                         R"({"name":"helper-bot","owner_id":"80351110224678912","session_id":")" +
                             session + R"(","token":"abc_1.def-2.ghi3"})",
                         "Content-Type: application/json\r\n")
                .status,
            201);
  const pid_t pid = start();
  waitFor("1 session");
  pty_.Send("\r");        // opens the session on the first row
  waitFor("← sessions");  // the chat's footer
  // A page opened by its slash command (enter waits while the chat still
  // connects, so it is pressed until the page shows), drawn once it shows
  // needle, and left with esc back to the chat.
  auto visit = [&](const std::string& command, const std::string& needle) {
    pty_.Send(command);
    waitFor("enter run");
    std::string screen;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (screen.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pty_.Send("\r");
      screen = screenWith(needle);
    }
    EXPECT_NE(screen.find(needle), std::string::npos) << screen << errors();
    EXPECT_EQ(screen.find("did not load"), std::string::npos) << screen;
    pty_.Send("\x1b");
    waitFor("← sessions");
    std::this_thread::sleep_for(200ms);
    return screen;
  };
  std::string screen = visit("/webhooks", "deploys");
  EXPECT_NE(screen.find("agent access off"), std::string::npos) << screen;
  screen = visit("/discord", "helper-bot");
  EXPECT_NE(screen.find("/discord"), std::string::npos) << screen;
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
}

TEST_F(VeltraTUINavigationTest, SettingsRoutesToEachDestinationAndEscComesBack) {
  ASSERT_NO_FATAL_FAILURE(emptyCatalog());
  const pid_t pid = start();
  slashCommand("/settings");
  std::string screen = screenWith("subscriptions, API keys");
  ASSERT_NE(screen.find("chat display"), std::string::npos) << screen;
  // Each destination found by its name in the index's filter, drawn once it
  // shows what it loaded, and left with esc back to the index.
  struct Case {
    std::string destination;
    std::string needle;  // on the destination's screen only
  };
  const std::vector<Case> cases = {
      {"terminal display", "/settings › terminal display"},
      {"chat display", "assistant name"},
      {"all settings", "/settings › all settings"},
      {"manage extensions", "/extensions"},
      // The daemon offers provider sign-in: its accounts page.
      {"providers", "find an account"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    pty_.Send(c.destination);
    waitFor("› " + c.destination);
    pty_.Send("\r");
    screen = screenWith(c.needle);
    EXPECT_NE(screen.find(c.needle), std::string::npos) << screen;
    std::this_thread::sleep_for(200ms);
    pty_.Send("\x1b");
    screen = waitFor(c.needle, true);
    // The index's own title, not a destination's ("/settings › …").
    EXPECT_NE(screen.find("veltra /settings"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("/settings ›"), std::string::npos) << screen;
    // The filter keeps what was typed: clear it for the next name.
    pty_.Send(std::string(c.destination.size(), '\x7f'));
    waitFor("find a setting");
  }
  pty_.Send("\x1b");  // the index itself goes back to the chat
  screen = waitFor("veltra /settings", true);
  EXPECT_NE(screen.find("What would you like to work on?"), std::string::npos) << screen;
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
}

TEST_F(VeltraTUINavigationTest, MCPPageListsTheDaemonsServersAndEscReturns) {
  const auto added = daemon_.Request(
      "PATCH", "/settings/mcp",
      R"({"definitions":{"docs":{"transport":"http","url":"https://docs.example/mcp","oauth":true}}})",
      "If-Match: \"mcp-1\"\r\nContent-Type: application/merge-patch+json\r\n");
  ASSERT_EQ(added.status, 200) << added.body;
  ASSERT_NO_FATAL_FAILURE(emptyCatalog());

  const pid_t pid = start();
  slashCommand("/mcp");
  std::string screen = screenWith("docs.example");
  EXPECT_NE(screen.find("http · https://docs.example/mcp"), std::string::npos) << screen;
  EXPECT_NE(screen.find("timeouts     startup default · call default"), std::string::npos)
      << screen;
  std::this_thread::sleep_for(200ms);
  pty_.Send("\x1b");  // back to the chat
  screen = screenWith("veltra /mcp", true);
  EXPECT_EQ(screen.find("veltra /mcp"), std::string::npos) << screen;
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
}

TEST_F(VeltraTUINavigationTest, BackFromTheChatTheSessionListAndSettingsAreReadAgain) {
  const pid_t pid = start();
  waitFor("1 session");
  const int read = daemon_.Count("GET", "/settings");
  pty_.Send("\r");  // opens the session on the first row
  waitFor("What would you like to work on?");
  // The chat's first reset reads the settings again: the counts below start
  // once its stream is open and that read is behind it.
  ASSERT_TRUE(testsupport::Eventually(
      [&] {
        return daemon_.Count("GET", "/sessions/[^/\"]+/events") >= 1 &&
               daemon_.Count("GET", "/settings") >= read + 1;
      },
      std::chrono::seconds(20)))
      << daemon_.Request("GET", "/testdaemon/requests").body;
  const int lists = daemon_.Count("GET", "/sessions");
  const int settings = daemon_.Count("GET", "/settings");
  pty_.Send("\x1b[D");  // left on the chat's empty composer: back to the sessions screen
  std::string screen = screenWith("1 session");
  EXPECT_NE(screen.find(" veltra on "), std::string::npos) << screen;
  // Going back reads both again; how many reads that takes is the
  // client's own affair, so only that each happened is asserted.
  int listsNow = lists;
  int settingsNow = settings;
  const bool readAgain = testsupport::Eventually(
      [&] {
        listsNow = daemon_.Count("GET", "/sessions");
        settingsNow = daemon_.Count("GET", "/settings");
        return listsNow > lists && settingsNow > settings;
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(readAgain) << "session list reads " << lists << " then " << listsNow
                         << "; settings reads " << settings << " then " << settingsNow << "\n"
                         << daemon_.Request("GET", "/testdaemon/requests").body;
  // Esc goes back to the open session, and ctrl+c quits from there.
  std::this_thread::sleep_for(200ms);
  pty_.Send("\x1b");
  waitFor("What would you like to work on?");
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
}

TEST_F(VeltraTUINavigationTest, APromptTypedIntoTheChatIsAnsweredOnce) {
  const pid_t pid = start();
  waitFor("1 session");
  pty_.Send("\r");        // opens the session on the first row
  waitFor("← sessions");  // the chat's footer
  pty_.Send("hello from the terminal");
  // Enter waits while the chat still connects and keeps the text; once the
  // prompt went, a further Enter on the empty composer sends nothing.
  const std::string answer = "You said: hello from the terminal";
  std::string screen;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (screen.find(answer) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pty_.Send("\r");
    screen = screenWith(answer);
  }
  ASSERT_NE(screen.find(answer), std::string::npos) << screen << errors();
  // Once the turn has ended the chat is at rest: no thinking, no stop key.
  screen = waitFor("esc stop", true);
  EXPECT_EQ(screen.find("thinking"), std::string::npos) << screen;
  // What the user sees: the prompt's row and the answer's, once each.
  const std::string prompt = "hello from the terminal";
  EXPECT_EQ(count(screen, answer), 1u) << screen;
  EXPECT_EQ(count(screen, prompt), 2u) << screen;  // the prompt row, and inside the answer
  EXPECT_LT(screen.find(prompt), screen.find(answer)) << screen;
  EXPECT_EQ(daemon_.Count("PUT", "/sessions/[^/\"]+/inputs/[^\"]+"), 1)
      << daemon_.Request("GET", "/testdaemon/requests").body;
  pty_.Send("\x03");  // ctrl+c on the empty composer quits
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
}

TEST_F(VeltraTUINavigationTest, QuotaAndUsagePagesOpenFromTheChat) {
  const std::string day =
      R"({"cache_creation_tokens":0,"cached_input_tokens":0,"calls":4,"errors":0,)"
      R"("input_tokens":2500,"output_tokens":300,"reasoning_tokens":0,"start":"2026-01-07T00:00:00Z"})";
  ASSERT_EQ(daemon_
                .Request("POST", "/testdaemon/usage",
                         R"({"generated_at":"2026-01-07T10:00:00Z","days":[)" + day + "]}")
                .status,
            200);
  // The usage read needs its capability; the rest of the daemon's set
  // stays as it was.
  ASSERT_NO_FATAL_FAILURE(addCapability("usage_summary"));
  const pid_t pid = start();
  waitFor("1 session");
  pty_.Send("\r");
  waitFor("← sessions");
  // A command typed while the chat still connects stays in the composer:
  // Enter again until the page shows.
  auto open = [&](const std::string& command, const std::string& shown) {
    pty_.Send(command);
    std::string screen;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (screen.find(shown) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pty_.Send("\r");
      screen = screenWith(shown);
    }
    EXPECT_NE(screen.find(shown), std::string::npos) << command << " never showed " << shown << "\n"
                                                     << screen << errors();
    return screen;
  };
  std::string screen = open("/quota", "provider limits");
  screen = screenWith("No quota readings yet");  // once the readings are read
  // The brand mark before the name may be mid-twinkle.
  EXPECT_NE(screen.find(" veltra /quota"), std::string::npos) << screen << errors();
  EXPECT_NE(screen.find("No quota readings yet. Check back in a few minutes."), std::string::npos)
      << screen;
  pty_.Send("\x1b");
  waitFor("provider limits", true);
  screen = open("/usage", "/usage");
  screen = screenWith("3k in");
  EXPECT_NE(screen.find("by day"), std::string::npos) << screen << errors();
  EXPECT_NE(screen.find("3k in"), std::string::npos) << screen;
  EXPECT_NE(screen.find("300 out"), std::string::npos) << screen;
  pty_.Send("\x1b");
  waitFor("by day", true);
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
}

TEST_F(VeltraTUINavigationTest, ExtensionsTurnsAnExtensionOnGloballyAfterAsking) {
  const std::string session =
      first(daemon_.Request("GET", "/sessions").body, R"re("id":"([0-9a-f-]{36})")re");
  ASSERT_FALSE(session.empty());
  const std::string web =
      R"({"dependencies":[],"description":"searches the web","diagnostic":null,)"
      R"("effective_enabled":false,"eligible":true,"extension":{"context":false,"plugins":[],)"
      R"("python_modules":[],"shelf":"reach","summary":"web search","tools":["search"]},)"
      R"("global_preference":false,"id":"web","kind":"extension","preference_key":null,)"
      R"("quarantined":false,"resolved_source":null,"session_override":null,)"
      R"("shadowed_by":null,"source":"workspace","title":"Web search","valid":true})";
  ASSERT_EQ(daemon_
                .Request("PUT", "/testdaemon/catalogs/" + session,
                         R"({"candidates":[)" + web + "]}", "Content-Type: application/json\r\n")
                .status,
            200);

  const pid_t pid = start();
  slashCommand("/extensions");
  std::string screen = screenWith("Web search");
  EXPECT_NE(screen.find("off    ·"), std::string::npos) << screen;
  pty_.Send("\r");  // asks first
  screen = screenWith("globally?");
  EXPECT_NE(screen.find("globally?"), std::string::npos) << screen;
  EXPECT_EQ(daemon_.Count("PATCH", "/settings/extensions"), 0);
  pty_.Send("\r");  // and saves on the answer
  screen = screenWith("Saved the global default");
  EXPECT_NE(screen.find("Saved the global default"), std::string::npos) << screen;
  EXPECT_EQ(daemon_.Count("PATCH", "/settings/extensions"), 1);
  EXPECT_EQ(daemon_.Count("POST", "/sessions/[^/\"]+/reload"), 0);
  std::this_thread::sleep_for(200ms);
  pty_.Send("\x1b");  // back to the chat
  waitFor("veltra /extensions", true);
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
}

TEST_F(VeltraTUINavigationTest, ContextShowsAPendingSnapshotAndEscReturnsToTheChat) {
  // A daemon that offers the context reads and has prepared no request for
  // a new session: its snapshot is pending.
  const std::string server = daemon_.Request("GET", "/server").body;
  std::smatch caps;
  ASSERT_TRUE(std::regex_search(server, caps, std::regex(R"re("capabilities":\{([^}]*)\})re")))
      << server;
  const auto offered = daemon_.Request("POST", "/testdaemon/faults",
                                       R"({"capabilities":{)" + caps[1].str() + R"(,"context":1}})",
                                       "Content-Type: application/json\r\n");
  ASSERT_EQ(offered.status / 100, 2) << offered.body;
  const pid_t pid = start();
  waitFor("1 session");
  pty_.Send("\r");        // opens the session on the first row
  waitFor("← sessions");  // the chat's footer
  pty_.Send("/context");
  std::string screen;
  const std::string pending = "not prepared for this running session yet";
  // Enter is held while the chat still connects: send it again until the
  // page shows.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (screen.find(pending) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pty_.Send("\r");
    screen = screenWith(pending);
  }
  ASSERT_NE(screen.find(pending), std::string::npos) << screen << errors();
  EXPECT_NE(screen.find("/context"), std::string::npos) << screen;
  EXPECT_NE(screen.find("sections appear once a request is prepared"), std::string::npos) << screen;
  std::this_thread::sleep_for(200ms);
  pty_.Send("\x1b");  // a lone escape leaves the page
  screen = screenWith("What would you like to work on?");
  EXPECT_EQ(screen.find(pending), std::string::npos) << screen;
  pty_.Send("\x03");  // ctrl+c on the empty composer quits
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
}

TEST_F(VeltraTUINavigationTest, AThresholdPastTheModelsWindowIsRefusedAndOneWithinItSaved) {
  // The session's model, m1, with a window of 400,000 tokens that cannot be
  // raised.
  const std::string entry =
      R"({"cache_policy":{"source":null,"ttl_seconds":null},"cap_key":"cap/m1",)"
      R"("default_context_tokens":400000,"effective_context_tokens":400000,)"
      R"("efforts":[{"id":"low","label":"low"},{"id":"high","label":"high"}],"id":"m1",)"
      R"("image_edge":null,"input_modalities":["text"],"label":"m1",)"
      R"("max_context_tokens":400000,"max_output_tokens":null,"observed_at":null,)"
      R"("raised":false,"source":"catalog"})";
  ASSERT_EQ(daemon_.Request("PUT", "/testdaemon/models", entry + "\n").status, 200);

  const pid_t pid = start();
  waitFor("1 session");
  pty_.Send("\r");  // opens the session on the first row
  waitFor("← sessions");
  pty_.Send("/model");
  waitFor("› /model");
  // Enter runs the command once the chat is connected; the picker shows the
  // highlighted model's window in its details.
  std::string screen;
  for (int tries = 0; tries < 3 && screen.find("find a model") == std::string::npos; ++tries) {
    pty_.Send("\r");
    screen = screenWith("find a model");
  }
  ASSERT_NE(screen.find("find a model"), std::string::npos) << screen << errors();
  screen = screenWith("400k tokens");
  ASSERT_NE(screen.find("400k tokens"), std::string::npos) << screen << errors();
  ASSERT_NE(screen.find("model window"), std::string::npos) << screen;

  pty_.Send("\x05");  // ctrl+e opens the threshold field on the row
  screen = screenWith("model window", true);
  ASSERT_EQ(screen.find("model window"), std::string::npos) << screen;
  pty_.Send("1m\r");
  screen = screenWith("past the model's 400k window");
  ASSERT_NE(screen.find("past the model's 400k window"), std::string::npos) << screen;
  EXPECT_EQ(daemon_.Count("PATCH", "/settings/models"), 0);

  // The field stays open with "1m" in it; the window itself is accepted.
  pty_.Send(
      "\x7f\x7f"
      "400k\r");
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return daemon_.Count("PATCH", "/settings/models") == 1; }, std::chrono::seconds(10)))
      << oracle_.Text() << daemon_.Request("GET", "/testdaemon/requests").body;
  // One patch, made under the group's ETag (the daemon refuses any other),
  // with the threshold under the model's cap key.
  const testsupport::TUIDaemon::Reply settings = daemon_.Request("GET", "/settings");
  EXPECT_NE(settings.body.find(R"("compact_at":{"cap/m1":400000})"), std::string::npos)
      << settings.body;
  // The saved threshold is the model's now, and the refusal is gone.
  screen = screenWith("at 400k");
  EXPECT_NE(screen.find("at 400k"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("past the model's"), std::string::npos) << screen;

  pty_.Send("\x1b");  // the picker closes, back to the chat
  waitFor("← sessions");
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
  EXPECT_EQ(daemon_.Count("PATCH", "/settings/models"), 1);
}

}  // namespace
}  // namespace veltra
