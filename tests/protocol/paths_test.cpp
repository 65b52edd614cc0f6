/*
 * Checks the path functions that take identifiers and return a result or a plain string.
 * Identifiers are percent-encoded into one segment each, numbers and the workspace go into the
 * query, and a segment of one or two dots is an error.
 */
#include "protocol/paths.hpp"

#include <gtest/gtest.h>

namespace veltra::protocol {
namespace {

TEST(BuilderlessPaths, EscapeIdentifiersAsOneSegment) {
  auto shell = ShellCommandPath("s 1/x", "c?1");
  ASSERT_TRUE(shell.ok());
  EXPECT_EQ(*shell, "/sessions/s%201%2Fx/shell-commands/c%3F1");

  auto stop = StopShellCommandPath("s", "c");
  ASSERT_TRUE(stop.ok());
  EXPECT_EQ(*stop, "/sessions/s/shell-commands/c/stop");

  // A negative limit is passed on as written.
  auto output = ShellCommandOutputPath("s", "c", 4096, -1);
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(*output, "/sessions/s/shell-commands/c/output?offset=4096&limit=-1");

  // '@' and ':' stay unescaped in a segment, unlike '/', '?' and the space above.
  auto persona = PersonaPath("ops@team:1");
  ASSERT_TRUE(persona.ok());
  EXPECT_EQ(*persona, "/extensions/personas/items/ops@team:1");
}

TEST(BuilderlessPaths, WorkspaceQueryWritesSpaceAsPlus) {
  // The plus sign itself must stay distinguishable from a space.
  EXPECT_EQ(PersonasPath("/home/a b+c"), "/extensions/personas/items?workspace=%2Fhome%2Fa+b%2Bc");
  // An empty workspace keeps its key.
  EXPECT_EQ(PersonasPath(""), "/extensions/personas/items?workspace=");
}

TEST(BuilderlessPaths, DotSegmentsAreRefused) {
  for (std::string_view bad : {".", ".."}) {
    auto shell = ShellCommandPath(bad, "c");
    ASSERT_FALSE(shell.ok());
    EXPECT_EQ(shell.error().Message(),
              "path parameter session_id cannot be \"" + std::string(bad) + "\"");
    // The second identifier is checked as well.
    EXPECT_FALSE(ShellCommandOutputPath("s", bad, 0, 1).ok());
    EXPECT_FALSE(PersonaPath(bad).ok());
  }
  // Dots inside an identifier are ordinary characters.
  EXPECT_TRUE(PersonaPath("...").ok());
}

}  // namespace
}  // namespace veltra::protocol
