// veltra-render's peak memory in each mode against the input's size: every
// run is the program itself, started as the daemon runtime starts it, and
// its peak resident size (from wait4) is printed beside the bound that
// src/render/README.md states for the mode and as a ratio of it. The
// reference measured in the same run is the program's own floor: its peak
// when it only checks its arguments.
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sys/files.hpp"

namespace {

constexpr const char* kRender = VELTRA_RENDER_PATH;
constexpr double kMiB = 1048576.0;
// What src/render/README.md states a pixel of a picture with translucent
// pixels may take while it is encoded as WebP (its alpha plane coded
// losslessly by libwebp), in place of the 14 of an opaque one.
constexpr int64_t kAlphaFitBytesPerPixel = 48;

struct Run {
  int status = -1;
  int64_t peak = 0;  // bytes
};

Run run(std::vector<std::string> argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  argv.insert(argv.begin(), kRender);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  char* envp[] = {nullptr};
  pid_t pid = 0;
  Run r;
  const int rc = posix_spawn(&pid, kRender, &actions, nullptr, args.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return r;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return r;
  r.status = WEXITSTATUS(status);
  r.peak = static_cast<int64_t>(usage.ru_maxrss) * 1024;
  return r;
}

int64_t fileSize(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return static_cast<int64_t>(f.tellg());
}

void appendPNG(png_structp png, png_bytep data, png_size_t n) {
  std::fwrite(data, 1, n, static_cast<FILE*>(png_get_io_ptr(png)));
}
void flushPNG(png_structp) {}

// The pictures fit mode is measured on, written row by row.
enum class Kind {
  RGB,           // gradients, a checker and some noise (WebP has detail to code)
  RGBAGradient,  // the same with alpha falling from opaque to clear across it
  RGBNoise,      // every byte random: WebP codes it large, so fitting shrinks it
  RGBANoise,     // the same with random alpha, coded losslessly
};

void writePNG(const std::string& path, uint32_t width, uint32_t height, Kind kind) {
  const bool alpha = kind == Kind::RGBAGradient || kind == Kind::RGBANoise;
  const int channels = alpha ? 4 : 3;
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, f, appendPNG, flushPNG);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(size_t{width} * channels);
  uint32_t seed = 1;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<png_byte>(seed >> 16);
  };
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      png_byte* px = &row[size_t{x} * channels];
      if (kind == Kind::RGBNoise || kind == Kind::RGBANoise) {
        for (int c = 0; c < channels; ++c) px[c] = next();
        continue;
      }
      px[0] = static_cast<png_byte>(uint64_t{x} * 255 / width);
      px[1] = static_cast<png_byte>(uint64_t{y} * 255 / height);
      px[2] = static_cast<png_byte>((((x >> 5) ^ (y >> 5)) & 1 ? 200 : 40) + (next() & 15));
      if (alpha) px[3] = static_cast<png_byte>(255 - uint64_t{x} * 255 / width);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void writeText(const std::string& path, std::string_view unit, int64_t size) {
  std::ofstream f(path, std::ios::binary);
  int64_t n = 0;
  while (n + static_cast<int64_t>(unit.size()) <= size) {
    f << unit;
    n += static_cast<int64_t>(unit.size());
  }
}

int64_t lines(std::string_view unit, int64_t size) {
  int64_t per = 0;
  for (char c : unit) per += c == '\n';
  return size / static_cast<int64_t>(unit.size()) * per;
}

bool report(const std::string& what, const Run& r, int expectStatus, int64_t bound) {
  const bool ok = r.status == expectStatus;
  fmt::print("{:<58} peak {:7.1f} MiB, bound {:7.1f} MiB: {:.2f} of it{}\n", what, r.peak / kMiB,
             bound / kMiB, static_cast<double>(r.peak) / static_cast<double>(bound),
             !ok              ? " (the run did not end as expected)"
             : r.peak > bound ? " (over)"
                              : "");
  return ok && r.peak <= bound;
}

constexpr std::string_view kSnippet =
    "static int count_words(const char *text, size_t len) {\n"
    "  int words = 0; /* words seen so far */\n"
    "  for (size_t i = 0; i < len; ++i) {\n"
    "    if (text[i] == ' ' && i > 0 && text[i - 1] != ' ') words += 1;\n"
    "  }\n"
    "  return words + (len > 0 ? 1 : 0);  // the last word\n"
    "}\n\n";

}  // namespace

int main() {
  auto dir = veltra::sys::MakeTempDir("veltra-raster-memory-bench-");
  if (!dir.ok()) return 1;
  const std::string d = *dir, out = d + "/out";
  ::mkdir(out.c_str(), 0700);
  bool ok = true;

  const Run floor = run({});
  fmt::print("the program's floor (arguments checked, nothing read): {:.1f} MiB\n",
             floor.peak / kMiB);
  const int64_t slack = int64_t{64} << 20;

  // Fit mode: the file, twice the decoded picture and 14 bytes a pixel of
  // the picture encoded as WebP; a picture with alpha takes the bytes its
  // alpha plane's lossless coding holds in place of the 14 where that is more.
  struct FitCase {
    Kind kind;
    uint32_t width, height;
    bool webp;  // --webp; else the 5 MiB shrink loop
    std::string what;
  };
  const std::vector<FitCase> fits = {
      {Kind::RGB, 1500, 1500, true, "RGB"},
      {Kind::RGB, 3000, 3000, true, "RGB"},
      {Kind::RGB, 6000, 6000, true, "RGB"},
      // Over 5 MiB as PNG: re-encoded as WebP at the same size.
      {Kind::RGB, 3000, 3000, false, "RGB"},
      {Kind::RGBAGradient, 3000, 3000, true, "RGBA gradient"},
      {Kind::RGBAGradient, 6000, 3000, true, "RGBA gradient"},
      // Noise takes the loop several steps down before it fits.
      {Kind::RGBNoise, 4000, 4000, false, "RGB noise"},
      {Kind::RGBANoise, 2000, 2000, true, "RGBA noise"},
      {Kind::RGBANoise, 3000, 3000, false, "RGBA noise"},
  };
  for (const FitCase& c : fits) {
    const std::string png = d + "/fit.png";
    writePNG(png, c.width, c.height, c.kind);
    const bool alpha = c.kind == Kind::RGBAGradient || c.kind == Kind::RGBANoise;
    const int64_t file = fileSize(png), pixels = int64_t{c.width} * c.height;
    const int64_t decoded = (alpha ? 4 : 3) * pixels;
    const int64_t perPixel = alpha ? kAlphaFitBytesPerPixel : 14;
    const int64_t bound = file + 2 * decoded + perPixel * pixels + slack;
    std::vector<std::string> args = {"--fit", "16384", "--out", out, png};
    if (c.webp) args.insert(args.begin() + 2, "--webp");
    ok &= report(fmt::format("fit{}, {}x{} {} PNG of {:.0f} MiB", c.webp ? " --webp" : "", c.width,
                             c.height, c.what, file / kMiB),
                 run(args), 0, bound);
    std::remove(png.c_str());
  }

  // Compact mode: the file and the packed grid twice (the rows and the PNG);
  // a text too tall is refused after counting its rows, holding the file.
  {
    const std::string text = d + "/fits.txt";
    writeText(text, "the quick brown fox jumps over the lazy dog\n", 20000);
    const int64_t grid = (1568 + 7) / 8 * 8000;
    ok &= report("compact, 20 KB that fit in the grid", run({"--snapcompact", "--out", out, text}),
                 0, fileSize(text) + 2 * grid + slack);
    for (const int64_t mib : {1, 10, 50}) {
      const std::string big = d + fmt::format("/c{}.txt", mib);
      writeText(big, "the quick brown fox jumps over the lazy dog\n", mib << 20);
      ok &= report(fmt::format("compact, {} MiB refused as too tall", mib),
                   run({"--snapcompact", "--out", out, big}), 1, fileSize(big) + slack);
      std::remove(big.c_str());
    }
  }

  // Text pages: the text twice (the bytes and their decoding), 4 bytes a
  // line of the range and the page drawn (3 bytes a pixel and its PNG);
  // highlighting adds what tree-sitter holds for the whole text.
  for (const int64_t mib : {1, 4, 8}) {
    const int64_t size = mib == 8 ? 8388608 : mib << 20;
    const std::string feeds = d + fmt::format("/f{}.txt", mib);
    writeText(feeds, "\n", size);
    const int64_t page = int64_t{904} * 1864 * 3;
    ok &= report(fmt::format("text pages, {} MiB of line feeds", mib),
                 run({"--out", out, "--start", "1", "--end", "99999999", feeds}), 0,
                 2 * size + 4 * lines("\n", size) + 2 * page + slack);
    ok &= report(fmt::format("text pages, {} MiB of line feeds, one row a page", mib),
                 run({"--out", out, "--start", "1", "--end", "99999999", "--max-rows", "1",
                      "--max-images", "64", feeds}),
                 0, 2 * size + 4 * lines("\n", size) + 2 * page + slack);
    std::remove(feeds.c_str());
    const std::string c = d + fmt::format("/c{}.c", mib);
    writeText(c, kSnippet, size);
    const int64_t cLines = lines(kSnippet, size);
    const Run plain = run({"--out", out, "--start", "1", "--end", "99999999", "--language", "none",
                           "--max-rows", "1000", "--columns", "400", "--max-images", "2", c});
    // 400 columns and 1000 rows: a page of 4104 x 22955 pixels.
    const int64_t bigPage = int64_t{4104} * 22955 * 3;
    ok &= report(fmt::format("text pages, {} MiB of C unhighlighted, 1000-row pages", mib), plain,
                 0, 2 * size + 4 * cLines + 2 * bigPage + slack);
    const Run lit = run({"--out", out, "--start", "1", "--end", "99999999", c});
    fmt::print(
        "{:<58} peak {:7.1f} MiB: the highlighter's tree and spans about {:.0f} bytes a "
        "byte of text\n",
        fmt::format("text pages, {} MiB of C highlighted", mib), lit.peak / kMiB,
        static_cast<double>(lit.peak - floor.peak) / static_cast<double>(size));
    ok &= lit.status == 0;
    std::remove(c.c_str());
  }
  std::string rm = "rm -rf '" + d + "'";
  if (std::system(rm.c_str()) != 0) return 1;
  std::fputs(ok ? "every run stayed within its bound\n" : "a run went over its bound\n", stdout);
  return ok ? 0 : 1;
}
