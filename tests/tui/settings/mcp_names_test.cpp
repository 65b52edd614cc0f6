/*
 * Pins the text rules behind the MCP form: how a command line is split into words and joined
 * again, and how a server name is derived from a URL, a command or a socket path. Joining must
 * quote so that splitting gives back the same words.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/settings/mcp.hpp"

namespace veltra::settings {
namespace {

using Words = std::vector<std::string>;

TEST(SplitCommand, QuotesAndEscapes) {
  struct Case {
    std::string text;
    Words words;
  };
  // Spaces and tabs separate words, but a newline does not. A backslash is literal inside single
  // quotes and an escape elsewhere. Empty quotes still make a word, and touching pieces join, so
  // a'b'"c" is abc.
  const std::vector<Case> cases{
      {"a  b\tc", {"a", "b", "c"}},
      {"a\\ b c", {"a b", "c"}},
      {"'x \\ y' z", {"x \\ y", "z"}},
      {"\"x \\\" y\" z", {"x \" y", "z"}},
      {"'' b", {"", "b"}},
      {"\"\"", {""}},
      {"a'b'\"c\"", {"abc"}},
      {"line\nbreak", {"line\nbreak"}},
      {"   ", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto got = splitCommand(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(*got, c.words) << c.text;
  }
  // A dangling backslash gives the same error as an open quote.
  for (std::string_view bad : {"'open", "\"open", "trailing\\", "\"esc\\"}) {
    auto got = splitCommand(bad);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error().Message(), "unterminated quote");
  }
}

TEST(JoinCommand, QuotesWhatNeedsItAndSplitsBack) {
  const Words args{"it's", "", "plain"};
  const std::string joined = joinCommand("/opt/my tool", args);
  EXPECT_EQ(joined, "'/opt/my tool' 'it'\\''s' '' plain");
  auto back = splitCommand(joined);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, (Words{"/opt/my tool", "it's", "", "plain"}));
  // Without a command the arguments are dropped too.
  EXPECT_EQ(joinCommand("", args), "");
  EXPECT_EQ(quoteArg("back\\slash"), "'back\\slash'");
}

TEST(NameSuggestion, FromURLs) {
  EXPECT_EQ(nameFromURL("https://mcp.api.github.com/x"), "github");
  EXPECT_EQ(nameFromURL(" http://localhost:8080 "), "localhost");
  // An IP address keeps all its parts, with dashes for dots and "mcp-" in front.
  EXPECT_EQ(nameFromURL("http://10.0.0.7:9000/mcp"), "mcp-10-0-0-7");
  EXPECT_EQ(nameFromURL("https://mcp.example"), "example");
  EXPECT_EQ(nameFromURL("https://mcp"), "mcp");
  EXPECT_EQ(nameFromURL("not a url"), "");
  EXPECT_EQ(nameFromURL("mailto:x"), "");
}

TEST(NameSuggestion, FromCommandsAndSockets) {
  struct Case {
    Words words;
    std::string name;
  };
  // Runners, their flags and subcommands are skipped, then scope, version and the words "mcp" and
  // "server" are cut from the package. A lone runner such as node names itself.
  const std::vector<Case> cases{
      {{"npx", "-y", "@acme/server-files"}, "files"},
      {{"uvx", "mcp-server-git"}, "git"},
      {{"docker", "run", "-i", "--rm", "acme/github-mcp-server"}, "github"},
      {{"npx", "thing@1.2.3"}, "thing"},
      {{"node"}, "node"},
      {{"/opt/bin/files-mcp"}, "files"},
      {{"uv", "tool", "run", "--from", "x"}, "x"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameFromCommand(c.words), c.name) << (c.words.empty() ? "" : c.words.back());
  }
  EXPECT_EQ(nameFromSocket("/run/acme/tools.sock"), "tools-sock");
  EXPECT_EQ(nameFromSocket("/run/acme/"), "acme");
  EXPECT_EQ(nameFromSocket("///"), "");
}

TEST(NameSuggestion, CleanName) {
  EXPECT_EQ(cleanName("  My Server!! "), "my-server");
  EXPECT_EQ(cleanName("__a__"), "a");
  // Cuts at 64 characters, the longest name the form accepts.
  EXPECT_EQ(cleanName(std::string(70, 'x')), std::string(64, 'x'));
  EXPECT_EQ(cleanName("é"), "");
}

}  // namespace
}  // namespace veltra::settings
