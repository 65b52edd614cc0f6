// QR codes: the drawing's shape and border, and the drawing read back by a
// real decoder (zbarimg) from an image of its half blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "background/qr.hpp"
#include "platform/sys/stream.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace veltra::background {
namespace {

constexpr std::string_view kFull = "\u2588", kUpper = "\u2580", kLower = "\u2584";

// The drawing's lines without their colour sequences, as module pairs:
// each character is {top, bottom}.
std::vector<std::vector<std::pair<bool, bool>>> cells(const std::string& drawing) {
  std::vector<std::vector<std::pair<bool, bool>>> out;
  size_t pos = 0;
  while (pos < drawing.size()) {
    size_t end = drawing.find('\n', pos);
    std::string line = drawing.substr(pos, end - pos);
    pos = end + 1;
    EXPECT_EQ(line.rfind("\x1b[30;47m", 0), 0u) << line;
    EXPECT_TRUE(line.size() >= 4 && line.compare(line.size() - 4, 4, "\x1b[0m") == 0) << line;
    std::string_view body(line);
    body.remove_prefix(8);
    body.remove_suffix(4);
    std::vector<std::pair<bool, bool>> row;
    while (!body.empty()) {
      if (body.front() == ' ') {
        row.push_back({false, false});
        body.remove_prefix(1);
      } else if (body.substr(0, 3) == kFull) {
        row.push_back({true, true});
        body.remove_prefix(3);
      } else if (body.substr(0, 3) == kUpper) {
        row.push_back({true, false});
        body.remove_prefix(3);
      } else if (body.substr(0, 3) == kLower) {
        row.push_back({false, true});
        body.remove_prefix(3);
      } else {
        ADD_FAILURE() << "unexpected byte in " << line;
        break;
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

TEST(QRTest, VersionOneDrawsThirteenLinesWithALightBorder) {
  auto code = Encode("hi");
  ASSERT_TRUE(code.ok()) << code.error().Message();
  ASSERT_EQ(code->Rows.size(), 21u);  // level L, smallest version
  auto lines = cells(code->Render());
  ASSERT_EQ(lines.size(), 13u);
  for (const auto& row : lines) ASSERT_EQ(row.size(), 25u);
  for (const auto& c : lines.front()) EXPECT_EQ(c, std::make_pair(false, false));
  // Left and right borders of two modules; the bottom three rows are light.
  for (const auto& row : lines) {
    for (int j : {0, 1, 23, 24}) EXPECT_EQ(row[j], std::make_pair(false, false));
  }
  for (const auto& c : lines.back()) EXPECT_EQ(c, std::make_pair(false, false));
  // Every module of the matrix is where the drawing puts it.
  for (int i = 0; i < 21; ++i) {
    for (int j = 0; j < 21; ++j) {
      const auto& c = lines[(i + 2) / 2][j + 2];
      EXPECT_EQ((i % 2 == 0) ? c.first : c.second, code->Rows[i][j]) << i << "," << j;
    }
  }
}

TEST(QRTest, TooLongTextIsRefusedAndDrawsNothing) {
  const std::string text(521, 'a');
  auto code = Encode(text);
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.error().Message(), "qr: text is too long");
  EXPECT_TRUE(Encode(std::string(520, 'a')).ok());
  auto saved = isTerminalOutput;
  isTerminalOutput = [](const sys::Writer&) { return true; };
  sys::StringWriter out;
  EXPECT_EQ(terminalQR(out, text), "");
  EXPECT_NE(terminalQR(out, "http://100.64.0.1:4317/?key=abc"), "");
  isTerminalOutput = saved;
  // A buffer (like a pipe or a file) is no terminal.
  EXPECT_EQ(terminalQR(out, "http://100.64.0.1:4317/"), "");
}

// Writes the drawing as a black-on-white PBM, each module a square of
// pixels, and decodes it with zbarimg.
std::string decode(const std::string& drawing, const std::string& dir) {
  auto lines = cells(drawing);
  constexpr int kScale = 6;
  const int width = static_cast<int>(lines.front().size()) * kScale;
  const int height = static_cast<int>(lines.size()) * 2 * kScale;
  std::string pbm = "P1\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  for (const auto& row : lines) {
    for (int half = 0; half < 2; ++half) {
      std::string pixels;
      for (const auto& c : row) {
        const bool dark = half == 0 ? c.first : c.second;
        for (int k = 0; k < kScale; ++k) pixels += dark ? "1 " : "0 ";
      }
      for (int k = 0; k < kScale; ++k) pbm += pixels + "\n";
    }
  }
  const std::string path = dir + "/code.pbm";
  testsupport::WriteFile(path, pbm);
  auto run = testsupport::RunProgram("/usr/bin/zbarimg", {"zbarimg", "--quiet", "--raw", path},
                                     {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(run.code, 0) << run.err;
  std::string text = run.out;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(QRTest, ZbarReadsTheDrawingBack) {
  testsupport::TempDir dir;
  for (const std::string& text : std::vector<std::string>{
           "http://127.0.0.1:4317/",
           "http://my-laptop.tail1234.ts.net:4317/?key=" + std::string(48, 'f'),
           std::string(300, 'x')}) {
    auto code = Encode(text);
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(decode(code->Render(), dir.path()), text);
  }
}

}  // namespace
}  // namespace veltra::background
