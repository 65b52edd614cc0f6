// veltra's command tree run in this process through the executor: the option
// rules of the prompt roads, the argument checks of send and stop, and the
// roads that hand over to the terminal client or a sibling (which, with no
// sibling beside the test program, end in the launch error instead of
// replacing the process). None of these may reach the daemon.
#include "cli/root.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/detail/commands.hpp"
#include "cli/output.hpp"
#include "component/launch.hpp"
#include "platform/json/codec.hpp"
#include "support/env_guard.hpp"

namespace veltra::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The application service of a test that must never get as far as the
// daemon: every connection attempt is counted and refused.
struct offlineApp {
  std::atomic<int> connects{0};
  app::Service service;
  offlineApp() {
    service.Connect = [this](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
      ++connects;
      return New("the test daemon was not to be contacted");
    };
    service.Existing = service.Connect;
  }
};

struct runResult {
  Error err;
  std::string out;
  std::string errOut;
};

runResult runVeltra(app::Service& application, std::vector<std::string> args) {
  testsupport::EnvGuard env;
  env.Unset("VELTRA_CLI_DISPLAY_NAME");
  Dependencies deps;
  deps.Application = &application;
  deps.Workspace = "/work/space";
  sys::StringReader in("");
  sys::StringWriter out, errOut;
  Error err = ExecuteComponent(Context::Background(), RootCommand(), std::move(args), deps,
                               {&in, &out, &errOut});
  return {err, out.str(), errOut.str()};
}

TEST(RootTest, OptionRulesFailBeforeAnyDaemonIsContacted) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      // Presence is tested before any value, in a fixed order.
      {{"--model", "m1"}, "--model requires --prompt"},
      {{"--timeout", "0"}, "--timeout requires --prompt"},
      {{"--session", ""}, "--session requires --prompt"},
      {{"-c", "100k"}, "--context-window requires --prompt"},
      {{"--cyber-access", "bogus"}, "--cyber-access requires --prompt"},
      {{"--cyber-access", "x", "--context-window", "x", "--timeout", "1s", "--persona", "p"},
       "--persona requires --prompt"},
      {{"--cyber-access", "x", "--timeout", "0", "--model", "m", "-s", "abc"},
       "--session requires --prompt"},
      // With a prompt: the access mode first, then the time limit, then the
      // window.
      {{"-p", "hi", "--cyber-access", "Standard", "--timeout", "0"},
       "--cyber-access must be harbor_slate or standard"},
      {{"-p", "hi", "--cyber-access", "HARBOR_SLATE"},
       "--cyber-access must be harbor_slate or standard"},
      {{"-p", "hi", "--timeout", "0"}, "--timeout must be positive, such as 90s or 10m"},
      {{"-p", "hi", "--timeout", "-90s"}, "--timeout must be positive, such as 90s or 10m"},
      {{"-p", "hi", "--timeout", "0", "--context-window", "0"},
       "--timeout must be positive, such as 90s or 10m"},
      {{"-p", "hi", "--context-window", "0"},
       "--context-window must be a positive token count, such as 100k or 150000"},
      {{"-p", "", "-c", "lots"},
       "--context-window must be a positive token count, such as 100k or 150000"},
      // Parser errors carry the usage hint.
      {{"--timeout", "soon"},
       "invalid argument \"soon\" for \"--timeout\" flag: time: invalid duration \"soon\"\n"
       "Run veltra --help for usage"},
      {{"extra"}, "unknown command \"extra\" for \"veltra\"\nRun veltra --help for usage"},
      // new
      {{"new", "-p", ""}, "--prompt must not be empty"},
      {{"new", "--persona", "reviewer"}, "--persona and --model require --prompt"},
      {{"new", "-m", "m1", "/tmp"}, "--persona and --model require --prompt"},
      {{"new", "-p", "hi", "--cyber-access", "open"},
       "--cyber-access must be harbor_slate or standard"},
      {{"new", "a", "b"}, "accepts at most 1 arg(s), received 2\nRun veltra new --help for usage"},
      // send and stop
      {{"send", "abc"},
       "veltra send needs a session ID or unique prefix and a prompt\n"
       "Run veltra send --help for usage"},
      {{"send"},
       "veltra send needs a session ID or unique prefix and a prompt\n"
       "Run veltra send --help for usage"},
      {{"send", "a", "b", "c"},
       "veltra send needs a session ID or unique prefix and a prompt\n"
       "Run veltra send --help for usage"},
      {{"stop"}, "accepts 1 arg(s), received 0\nRun veltra stop --help for usage"},
      {{"stop", "a", "b"}, "accepts 1 arg(s), received 2\nRun veltra stop --help for usage"},
      {{"models", "x"},
       "unknown command \"x\" for \"veltra models\"\nRun veltra models --help for usage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    offlineApp application;
    runResult r = runVeltra(application.service, c.args);
    EXPECT_EQ(r.err.Message(), c.message);
    EXPECT_EQ(application.connects.load(), 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.errOut, "");
  }
}

// Without a sibling beside the running program the hand-over fails with the
// launch error, which shows which program each road would have started.
TEST(RootTest, HandOversNameTheSiblingTheyStart) {
  struct Case {
    std::vector<std::string> args;
    std::string program;
  } cases[] = {
      {{}, "veltra-tui"},
      {{"new"}, "veltra-tui"},
      // The access mode is the terminal client's to check.
      {{"new", "/tmp", "--cyber-access", "anything"}, "veltra-tui"},
      {{"resume", "--help"}, "veltra-tui"},
      {{"login"}, "veltra-tui"},
      {{"tui", "--bogus"}, "veltra-tui"},
      // Option parsing is off: --help goes to the adapter, not our help.
      {{"acp", "--help"}, "veltra-acp"},
      {{"web", "-p", "x"}, "veltra-web"},
      {{"help", "acp"}, "veltra-acp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    offlineApp application;
    runResult r = runVeltra(application.service, c.args);
    const auto* launch = As<component::LaunchError>(r.err);
    ASSERT_NE(launch, nullptr) << r.err.Message();
    EXPECT_EQ(launch->code, 127);
    EXPECT_THAT(r.err.Message(), HasSubstr("missing " + c.program + "."));
    EXPECT_EQ(application.connects.load(), 0);
    EXPECT_EQ(r.out, "");
  }
}

TEST(RootTest, TreeHoldsItsCommandsInOrderWithTheirTexts) {
  offlineApp application;
  Dependencies deps;
  deps.Application = &application.service;
  auto root = NewRoot(deps);
  std::vector<std::string> names;
  for (const auto& child : root->Commands()) names.push_back(child->Name());
  const std::vector<std::string> firstNames(names.begin(), names.begin() + 5);
  EXPECT_EQ(firstNames, (std::vector<std::string>{"acp", "web", "tui", "new", "resume"}));
  // The integration commands are added after the tree's own, which ends
  // with "login".
  ASSERT_EQ(names.size(), 16u);
  const std::vector<std::string> middle(names.begin() + 5, names.end() - 4);
  EXPECT_EQ(middle, (std::vector<std::string>{"sessions", "models", "send", "stop", "daemon",
                                              "storage", "login"}));
  EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
            (std::vector<std::string>{"personas", "pair", "proxy", "photon"}));

  auto found = root->Find({"send"});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->cmd->Use, "send <session> <prompt>");
  EXPECT_THAT(found->cmd->Long,
              StartsWith("Send <prompt> to a session and return at once; it does not wait for "
                         "the reply.\n<session> is a full ID or a unique prefix."));
  EXPECT_EQ(found->cmd->Example,
            "  veltra send fdf9c339 \"run the tests\"\n"
            "  veltra sessions send fdf9c339 \"run the tests\"");
  for (const char* word : {"acp", "web", "tui", "resume", "login"}) {
    auto sibling = root->Find({word});
    ASSERT_TRUE(sibling.ok()) << word;
    EXPECT_TRUE(sibling->cmd->DisableFlagParsing) << word;
  }
}

// The same send under another parent names that parent in its message.
TEST(RootTest, SendCopyNamesItsOwnPath) {
  Dependencies deps;
  auto root = std::make_unique<cmdline::Command>();
  root->Use = "veltra";
  auto sessions = std::make_unique<cmdline::Command>();
  sessions->Use = "sessions";
  sessions->AddCommand(detail::newSendCommand(deps));
  root->AddCommand(std::move(sessions));
  root->SilenceErrors = true;
  root->SilenceUsage = true;
  sys::StringWriter out;
  root->SetOut(&out);
  root->SetErr(&out);
  EXPECT_EQ(root->Execute(Context::Background(), {"sessions", "send", "abc"}).Message(),
            "veltra sessions send needs a session ID or unique prefix and a prompt");
}

TEST(OutputTest, CompanionDisplayName) {
  struct Case {
    const char* word;
    const char* component;
    const char* want;
  } cases[] = {
      {"acp", "acp", "veltra acp"}, {"web", "web", "veltra web"}, {"tui", "tui", "veltra tui"},
      {"new", "tui", "veltra"},     {"resume", "tui", "veltra"},  {"login", "tui", "veltra"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(companionDisplayName(c.word, c.component), c.want) << c.word;
  }
}

TEST(OutputTest, ParseCyberAccessKeepsThreeStates) {
  struct Case {
    std::optional<std::string> given;  // none: the option is not on the command line
    app::CyberAccess want;
    std::string failure;
  } cases[] = {
      {std::nullopt, std::nullopt, ""},
      {"standard", std::string(""), ""},
      {"harbor_slate", std::string("harbor_slate"), ""},
      {"", std::nullopt, "--cyber-access must be harbor_slate or standard"},
      {"Standard", std::nullopt, "--cyber-access must be harbor_slate or standard"},
      {"harbor_slate ", std::nullopt, "--cyber-access must be harbor_slate or standard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.value_or("(absent)"));
    cmdline::Command cmd;
    cmd.Use = "x";
    std::string value = "harbor_slate";  // ignored while the option is absent
    cmd.Flags().StringVar(&value, "cyber-access", "", "", "");
    if (c.given) {
      ASSERT_FALSE(cmd.Flags().Set("cyber-access", *c.given));
    }
    auto got = parseCyberAccess(cmd, c.given ? *c.given : value);
    if (!c.failure.empty()) {
      EXPECT_EQ(got.error().Message(), c.failure);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

// A record of the test's own, to pin the encoder's choices.
struct sample {
  std::string Text;
  std::optional<std::vector<std::string>> List;  // none: absent
  std::optional<std::map<std::string, int64_t>> Map;
  double Ratio = 0;
};
template <typename R = sample>
constexpr auto JsonFields(const sample*) {
  using namespace json;
  return Fields("cli.sample", Field(&R::Text, "text", Required), Field(&R::List, "list", Required),
                Field(&R::Map, "map", Required), Field(&R::Ratio, "ratio", Required));
}

// Fails every write with the same error, counting the attempts.
class brokenWriter final : public sys::Writer {
 public:
  Result<size_t> Write(std::string_view) override {
    ++calls;
    return failure;
  }
  Error failure = New("write /dev/stdout: broken pipe");
  int calls = 0;
};

TEST(OutputTest, WriteJSONBytes) {
  sample s;
  s.Text = "<a href=\"x\">&</a>";
  {
    sys::StringWriter out;
    ASSERT_FALSE(writeJSON(out, s, false));
    EXPECT_EQ(out.str(),
              "{\"text\":\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\","
              "\"list\":null,\"map\":null,\"ratio\":0}\n");
  }
  s.List = std::vector<std::string>{"x"};
  s.Map = std::map<std::string, int64_t>{{"k", 1}};
  s.Text = "t";
  {
    sys::StringWriter out;
    ASSERT_FALSE(writeJSON(out, s, true));
    EXPECT_EQ(out.str(),
              "{\n  \"text\": \"t\",\n  \"list\": [\n    \"x\"\n  ],\n  \"map\": {\n    \"k\": 1\n"
              "  },\n  \"ratio\": 0\n}\n");
  }
  {
    // Empty, not absent, containers stay containers.
    sample empty;
    empty.List = std::vector<std::string>{};
    empty.Map = std::map<std::string, int64_t>{};
    sys::StringWriter out;
    ASSERT_FALSE(writeJSON(out, empty, false));
    EXPECT_EQ(out.str(), "{\"text\":\"\",\"list\":[],\"map\":{},\"ratio\":0}\n");
    sys::StringWriter stop;
    ASSERT_FALSE(writeJSON(stop, app::InterruptionResult{false}, false));
    EXPECT_EQ(stop.str(), "{\"interrupted\":false}\n");
  }
  {
    // A value that cannot be encoded writes nothing at all.
    sample bad;
    bad.Ratio = std::numeric_limits<double>::quiet_NaN();
    brokenWriter out;
    EXPECT_TRUE(writeJSON(out, bad, false));
    EXPECT_EQ(out.calls, 0);
  }
  {
    // A failed write comes back unchanged.
    brokenWriter out;
    Error err = writeJSON(out, s, false);
    EXPECT_TRUE(Is(err, out.failure));
    EXPECT_EQ(err.Message(), "write /dev/stdout: broken pipe");
  }
}

}  // namespace
}  // namespace veltra::cli
