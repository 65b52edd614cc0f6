// Fitting a pasted 20,000 x 10,000 PNG under the prompt's limits (decode,
// resample to 8944 x 4472, encode) against decoding the same PNG alone. Each
// run is a child process of its own, so that its peak resident size is its
// own; the rounds alternate the two sides in a shuffled order and the median
// time ratio is printed beside both peaks and the bound they must stay under:
// 4 bytes per source pixel, 4 per fitted pixel and 64 MiB.
#include <fmt/format.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tui/chat/pictures/detail/pictures.hpp"

namespace {

constexpr int64_t kWidth = 20000, kHeight = 10000;

void appendPNG(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
void flushPNG(png_structp) {}

// The source picture, written row by row so that the parent never holds its
// pixels: gradients with a checker pattern, which compresses far below the
// 20 MiB a paste may hold.
std::string sourcePNG() {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, appendPNG, flushPNG);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(kWidth * 3);
  for (int64_t y = 0; y < kHeight; ++y) {
    for (int64_t x = 0; x < kWidth; ++x) {
      row[x * 3] = static_cast<png_byte>(x * 255 / kWidth);
      row[x * 3 + 1] = static_cast<png_byte>(y * 255 / kHeight);
      row[x * 3 + 2] = static_cast<png_byte>(((x >> 5) ^ (y >> 5)) & 1 ? 200 : 40);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct sample {
  double seconds = 0;
  int64_t peakBytes = 0;
  bool ok = false;
};

// Runs one side in a child; its time and peak resident size come back
// through a pipe.
template <typename F>
sample inChild(F work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = work();
    sample s;
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    s.peakBytes = static_cast<int64_t>(u.ru_maxrss) * 1024;
    s.ok = ok;
    if (write(fds[1], &s, sizeof s) != sizeof s) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  sample s;
  if (read(fds[0], &s, sizeof s) != sizeof s) s.ok = false;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltra::chat;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string png = sourcePNG();
  fmt::print("source: {}x{} PNG of {:.1f} MiB\n", kWidth, kHeight, png.size() / 1048576.0);
  const auto [fw, fh] = fittedSize(kWidth, kHeight);

  const auto decode = [&png] { return decodePicture(png).ok(); };
  const auto fit = [&png, fw = fw, fh = fh] {
    auto a = attachPicture(png);
    return a.ok() && a->Width == fw && a->Height == fh;
  };
  std::vector<double> ratios;
  int64_t decodePeak = 0, fitPeak = 0;
  double decodeBest = 1e9, fitBest = 1e9;
  std::mt19937 rng(1);
  for (int r = 0; r < rounds; ++r) {
    const bool fitFirst = rng() % 2 == 1;
    sample d, f;
    if (fitFirst) f = inChild(fit);
    d = inChild(decode);
    if (!fitFirst) f = inChild(fit);
    if (!d.ok || !f.ok) {
      fmt::print(stderr, "a run failed (decode ok: {}, fit ok: {})\n", d.ok, f.ok);
      return 1;
    }
    ratios.push_back(f.seconds / d.seconds);
    decodePeak = std::max(decodePeak, d.peakBytes);
    fitPeak = std::max(fitPeak, f.peakBytes);
    decodeBest = std::min(decodeBest, d.seconds);
    fitBest = std::min(fitBest, f.seconds);
  }
  const int64_t bound = 4 * kWidth * kHeight + 4 * fw * fh + (int64_t{64} << 20);
  fmt::print("decoding alone: best {:.2f} s, peak RSS {:.0f} MiB\n", decodeBest,
             decodePeak / 1048576.0);
  fmt::print("fitting to {}x{}: best {:.2f} s, peak RSS {:.0f} MiB\n", fw, fh, fitBest,
             fitPeak / 1048576.0);
  fmt::print("fitting / decoding: {:.2f}x median over {} rounds (aim: 2x or less)\n",
             median(ratios), rounds);
  fmt::print("peak RSS of fitting: {:.0f} MiB of the {:.0f} MiB bound{}\n", fitPeak / 1048576.0,
             bound / 1048576.0, fitPeak <= bound ? "" : " (over)");
  return 0;
}
