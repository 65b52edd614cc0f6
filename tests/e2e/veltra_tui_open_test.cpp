// veltra-tui without a terminal, as scripts use it: the usage errors that
// end it before any daemon work, and the one JSON line that describes the
// session an open chose, created or found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/tui_daemon.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace veltra {
namespace {

using ::testing::HasSubstr;
using testsupport::RunResult;

constexpr const char* kVeltraTUI = VELTRA_TUI_PATH;

// The identifiers of the "sessions" list, in order.
std::vector<std::string> listedIDs(const std::string& line) {
  std::vector<std::string> ids;
  static const std::regex re(R"re(\{"id":"([^"]+)")re");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), re); it != std::sregex_iterator();
       ++it) {
    ids.push_back((*it)[1]);
  }
  return ids;
}

class VeltraTUIOpenTest : public ::testing::Test {
 protected:
  RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), "veltra-tui");
    return testsupport::RunProgram(kVeltraTUI, std::move(args), daemon_.Env(), daemon_.Work());
  }

  // One session-creating PUT: /sessions/{id} and nothing below it.
  int creations() const { return daemon_.Count("PUT", "/sessions/[^/\"]+"); }

  testsupport::TempDir dir_;
  testsupport::TUIDaemon daemon_{dir_};
};

TEST_F(VeltraTUIOpenTest, UsageErrorsEndBeforeAnyDaemonWork) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole message, or its first line for usage errors
  };
  const std::vector<Case> cases = {
      {{"x"}, "unknown command \"x\" for \"veltra-tui\"\n"},
      {{"--bogus"}, "unknown flag: --bogus\n"},
      {{"resume"}, ""},
      {{"resume", "a", "b"}, ""},
      {{"new", "a", "b"}, ""},
      {{"login", "a", "b"}, ""},
      {{"new", "--cyber-access", "Standard"}, "--cyber-access must be harbor_slate or standard\n"},
      {{"login"},
       "run veltra login in a terminal so you can enter your API key without displaying it\n"},
      {{"login", "work"},
       "run veltra login in a terminal so you can enter your API key without displaying it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    if (c.err.empty() || c.err.find("for \"veltra-tui\"") != std::string::npos ||
        c.err.find("unknown flag") != std::string::npos) {
      // The executor's usage errors name the command's help.
      EXPECT_THAT(r.err, HasSubstr("--help for usage")) << r.err;
    }
    if (!c.err.empty()) {
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    }
  }
  // Nothing was asked of a daemon: none was even started.
  EXPECT_FALSE(daemon_.Started());
}

TEST_F(VeltraTUIOpenTest, NonInteractiveOpensPrintOneJSONLine) {
  // An unknown prefix, with the application service's wording; this run
  // starts the daemon.
  RunResult unknown = run({"resume", "zzz"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err,
            "no session matches \"zzz\"; run veltra sessions to see the available sessions\n");
  ASSERT_TRUE(daemon_.Started());

  // Without a model provider a script gets an error, not the login page.
  daemon_.RemoveProvider();
  RunResult unconfigured = run({});
  EXPECT_EQ(unconfigured.code, 1);
  EXPECT_EQ(unconfigured.err,
            "no model provider is configured; run veltra login in a terminal to set one up\n");
  EXPECT_EQ(creations(), 0);
  daemon_.ConfigureProvider();

  // No root session yet: one is made for the working directory, and the
  // line names it and lists it alone.
  RunResult first = run({});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out.find('\n'), first.out.size() - 1) << first.out;
  const std::vector<std::string> one = listedIDs(first.out);
  ASSERT_EQ(one.size(), 1u) << first.out;
  EXPECT_EQ(first.out.rfind("{\"session\":\"" + one[0] + "\",\"sessions\":[{", 0), 0u) << first.out;
  EXPECT_THAT(first.out, HasSubstr("\"workspace\":\"" + daemon_.Work() + "\""));
  EXPECT_EQ(creations(), 1);

  // With a root session present nothing is selected or made.
  RunResult again = run({});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out.rfind("{\"sessions\":[{\"id\":\"" + one[0] + "\"", 0), 0u) << again.out;
  EXPECT_EQ(again.out.find("\"session\":"), std::string::npos) << again.out;
  EXPECT_EQ(creations(), 1);

  // A prefix resolves to the full identifier.
  RunResult resumed = run({"resume", one[0].substr(0, 12)});
  ASSERT_EQ(resumed.code, 0) << resumed.err;
  EXPECT_EQ(resumed.out.rfind("{\"session\":\"" + one[0] + "\",", 0), 0u) << resumed.out;
  EXPECT_EQ(creations(), 1);

  // new with a folder makes a session there, selected and listed first.
  const std::string folder = dir_.path() + "/elsewhere";
  testsupport::MakeDirs(folder);
  RunResult made = run({"new", folder, "--cyber-access", "standard"});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::vector<std::string> two = listedIDs(made.out);
  ASSERT_EQ(two.size(), 2u) << made.out;
  EXPECT_NE(two[0], one[0]);
  EXPECT_EQ(
      made.out.rfind("{\"session\":\"" + two[0] + "\",\"sessions\":[{\"id\":\"" + two[0] +
                         "\",\"name\":\"\",\"activity_at\":null,\"workspace\":\"" + folder + "\"",
                     0),
      0u)
      << made.out;
  EXPECT_EQ(creations(), 2);
}

}  // namespace
}  // namespace veltra
