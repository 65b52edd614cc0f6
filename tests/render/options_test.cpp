/*
 * Checks the way from an argument list to a mode in three steps: parsing into options, validating
 * them and choosing what to draw. Parsing failures are compared by their full message, which fixes
 * wording, quoting and ranges. Validation looks at the file system, so its tests use a real file
 * and directory made anew for each test, whereas the mode is chosen from parsed options that were
 * not validated.
 */
#include "render/options.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace veltra::render {
namespace {

using Args = std::vector<std::string>;

// Success gives an empty string, so a case that parses by mistake fails its comparison with the
// expected message.
std::string parseError(const Args& args) {
  Result<Options> r = ParseArguments(args);
  return r.ok() ? "" : r.error().Message();
}

TEST(ParseArgumentsTest, FailuresNameTheOptionAndTheValueAsTyped) {
  struct Case {
    Args args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--columns", "19"}, R"(--columns must be an integer from 20 to 400, not "19")"},
      {{"--columns", "-5"}, R"(--columns must be an integer from 20 to 400, not "-5")"},
      {{"--columns", "8x"}, R"(--columns must be an integer from 20 to 400, not "8x")"},
      {{"--columns", ""}, R"(--columns must be an integer from 20 to 400, not "")"},
      {{"--columns", "+"}, R"(--columns must be an integer from 20 to 400, not "+")"},
      {{"--columns", "++80"}, R"(--columns must be an integer from 20 to 400, not "++80")"},
      {{"--start", "0"}, R"(--start must be an integer from 1 to 18446744073709551615, not "0")"},
      {{"--start", "18446744073709551616"},
       R"(--start must be an integer from 1 to 18446744073709551615, not "18446744073709551616")"},
      {{"--fit", "16385"}, R"(--fit must be an integer from 1 to 16384, not "16385")"},
      {{"--tab-width", "a\"b\\c\n\x01"},
       R"(--tab-width must be an integer from 1 to 16, not "a\"b\\c\n\u{1}")"},
      {{"--out"}, "--out needs a value"},
      {{"a.txt", "--language"}, "--language needs a value"},
      {{"--start=5"}, "unknown option --start=5"},
      {{"--"}, "unknown option --"},
      {{"--Out", "x"}, "unknown option --Out"},
      {{"a.txt", "b.txt"}, R"(unexpected argument "b.txt")"},
      {{"--out", "caf\xe9"}, "argument \"caf\xef\xbf\xbd\" is not valid UTF-8"},
      {{"caf\xe9"}, "argument \"caf\xef\xbf\xbd\" is not valid UTF-8"},
      // The first failure ends parsing.
      {{"--bogus", "--columns", "1"}, "unknown option --bogus"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseError(c.args), c.message) << ::testing::PrintToString(c.args);
  }
}

TEST(ParseArgumentsTest, ValuesAreTheNextArgumentAndLaterOccurrencesReplace) {
  Result<Options> r =
      ParseArguments({"-x", "--out", "--webp", "--columns", "+80", "--columns", "100", "--start",
                      "18446744073709551615", "--no-line-numbers", "--fit", "16384"});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->input, "-x");  // a single dash is a path
  // --out takes whatever follows it, even an option name, so --webp is used up as a path and the
  // flag stays off.
  EXPECT_EQ(r->out, "--webp");
  EXPECT_FALSE(r->webp);
  EXPECT_EQ(r->columns, 100u);
  EXPECT_EQ(r->start, UINT64_MAX);
  EXPECT_FALSE(r->lineNumbers);
  EXPECT_EQ(r->fit, 16384u);
  // Defaults.
  EXPECT_EQ(r->startRow, 1u);
  EXPECT_EQ(r->tabWidth, 4u);
  EXPECT_EQ(r->maxRows, 80u);
  EXPECT_EQ(r->maxImages, 4u);
  EXPECT_EQ(r->advance, 11u);
  EXPECT_EQ(r->pitch, 16u);
  EXPECT_EQ(r->width, 1568u);

  // This flag takes no value, and it turns on compact mode as well.
  Result<Options> dir = ParseArguments({"--snapcompact-dir", "d"});
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(dir->compact);
  EXPECT_TRUE(dir->compactDir);
}

class ValidateOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(file_) << "x"; }
  std::string validate(const Args& args) {
    Result<Options> r = ParseArguments(args);
    // The prefix keeps a parsing failure from passing as a validation message.
    if (!r.ok()) return "parse: " + r.error().Message();
    Error e = ValidateOptions(*r);
    return e ? e.Message() : "";
  }
  // Has to stay above the two paths, which are built from it as members are initialised in
  // declaration order.
  testsupport::TempDir temp_{"veltra-render-options-"};
  const std::string file_ = temp_ / "a.txt";
  const std::string dir_ = temp_.path();
};

TEST_F(ValidateOptionsTest, ChecksRunInOrder) {
  const std::string missing = temp_ / "missing.png";
  struct Case {
    Args args;
    std::string message;
  };
  // Some rows break more than one rule, and the message shows which check comes first: --webp
  // alone also lacks --fit, but the missing input is reported. A range of one line, 3 to 3, is
  // valid.
  const std::vector<Case> cases = {
      {{}, "a file to render is required"},
      {{"--webp"}, "a file to render is required"},
      {{file_}, "--out DIR is required"},
      {{file_, "--out", dir_, "--webp"}, "--webp requires --fit"},
      {{file_, "--out", dir_}, "--start and --end are required"},
      {{file_, "--out", dir_, "--start", "1"}, "--start and --end are required"},
      {{file_, "--out", dir_, "--start", "9", "--end", "5"}, "--end 5 is before --start 9"},
      {{file_, "--out", dir_, "--start", "3", "--end", "3"}, ""},
      {{missing, "--out", dir_, "--fit", "10"}, missing + ": not a file"},
      {{dir_, "--out", dir_, "--snapcompact"}, dir_ + ": not a file"},
      // Chunk-directory mode skips the regular-file check, also with --fit.
      {{dir_, "--out", dir_, "--fit", "10", "--snapcompact-dir"}, ""},
      {{file_, "--out", dir_, "--fit", "10", "--webp"}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(validate(c.args), c.message) << ::testing::PrintToString(c.args);
}

TEST(ChooseModeTest, FitThenChunkDirectoryThenCompactThenPages) {
  // The arguments have to parse, since the result is dereferenced directly; an input file is not
  // needed.
  auto mode = [](const Args& args) { return ChooseMode(*ParseArguments(args)); };
  EXPECT_EQ(mode({"--fit", "1", "--snapcompact"}), Mode::Fit);
  EXPECT_EQ(mode({"--snapcompact-dir", "--fit", "1"}), Mode::Fit);
  EXPECT_EQ(mode({"--snapcompact-dir", "--snapcompact"}), Mode::ChunkDirectory);
  EXPECT_EQ(mode({"--snapcompact"}), Mode::Compact);
  EXPECT_EQ(mode({"--webp"}), Mode::TextPage);
}

}  // namespace
}  // namespace veltra::render
