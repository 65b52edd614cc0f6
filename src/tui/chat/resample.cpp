// Our own resampler: every destination pixel is the area average of the
// exact fraction of each source pixel it covers, in premultiplied colour so
// that transparent pixels do not darken their neighbours.
#include <algorithm>

#include "tui/chat/detail/pictures.hpp"

namespace veltra::chat {

std::vector<std::vector<span>> spans(int64_t n, int64_t m) {
  std::vector<std::vector<span>> out(static_cast<size_t>(m));
  for (int64_t i = 0; i < m; ++i) {
    const double a = static_cast<double>(i) * static_cast<double>(n) / static_cast<double>(m);
    const double b = static_cast<double>(i + 1) * static_cast<double>(n) / static_cast<double>(m);
    for (auto j = static_cast<int64_t>(a); j < n && b > static_cast<double>(j); ++j) {
      const double weight =
          std::min(b, static_cast<double>(j + 1)) - std::max(a, static_cast<double>(j));
      if (weight > 0) out[static_cast<size_t>(i)].push_back({j, weight});
    }
  }
  return out;
}

namespace {

// The spans of one axis laid out flat: destination i's spans are
// at[first[i] .. first[i + 1]).
struct flatSpans {
  std::vector<size_t> first;
  std::vector<int64_t> at;
  std::vector<double> weight;
};
flatSpans flatten(const std::vector<std::vector<span>>& s) {
  flatSpans f;
  f.first.reserve(s.size() + 1);
  for (const auto& list : s) {
    f.first.push_back(f.at.size());
    for (const span& sp : list) {
      f.at.push_back(sp.at);
      f.weight.push_back(sp.weight);
    }
  }
  f.first.push_back(f.at.size());
  return f;
}

// Four float lanes, one per channel, so that a pixel is one vector operation.
using lanes = float __attribute__((vector_size(16)));

// One source row as 16-bit premultiplied red, green, blue and alpha, derived
// per pixel from the straight 8-bit samples the decoder keeps (as the colour
// models of 8-bit straight RGBA define it: c·0x101·a / 0xFF).
void premultipliedRow(const rgbaImage& img, int64_t y, std::vector<lanes>& out) {
  const uint8_t* p = img.pix.data() + static_cast<size_t>(y * img.width) * 4;
  for (int64_t x = 0; x < img.width; ++x, p += 4) {
    const uint32_t a = p[3];
    if (a == 0xFF) {
      out[x] = lanes{static_cast<float>(p[0] * 0x101u), static_cast<float>(p[1] * 0x101u),
                     static_cast<float>(p[2] * 0x101u), 65535.0f};
    } else {
      out[x] = lanes{static_cast<float>(p[0] * 0x101u * a / 0xFF),
                     static_cast<float>(p[1] * 0x101u * a / 0xFF),
                     static_cast<float>(p[2] * 0x101u * a / 0xFF), static_cast<float>(a * 0x101u)};
    }
  }
}

uint8_t toByte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

}  // namespace

rgbaImage resample(const rgbaImage& image, int64_t width, int64_t height) {
  rgbaImage out;
  out.width = width;
  out.height = height;
  out.pix.assign(static_cast<size_t>(width * height) * 4, 0);
  if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0) return out;
  const flatSpans cols = flatten(spans(image.width, width));
  const flatSpans rows = flatten(spans(image.height, height));
  std::vector<float> colWeight(cols.weight.begin(), cols.weight.end());
  const double area = static_cast<double>(image.width) * static_cast<double>(image.height) /
                      (static_cast<double>(width) * static_cast<double>(height));
  const double perArea = 1 / area;
  // The accumulator row: four floats per destination column.
  std::vector<lanes> acc(static_cast<size_t>(width));
  std::vector<lanes> src(static_cast<size_t>(image.width));
  // The column sums of one source row: a source row at the edge between two
  // destination rows is summed once for both.
  std::vector<lanes> across(static_cast<size_t>(width));
  int64_t summed = -1;  // the source row whose sums are in across
  for (int64_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), lanes{0, 0, 0, 0});
    for (size_t r = rows.first[y]; r < rows.first[y + 1]; ++r) {
      const int64_t sy = rows.at[r];
      if (sy != summed) {
        premultipliedRow(image, sy, src);
        for (int64_t x = 0; x < width; ++x) {
          lanes sum{0, 0, 0, 0};
          for (size_t c = cols.first[x]; c < cols.first[x + 1]; ++c) {
            sum += src[cols.at[c]] * colWeight[c];
          }
          across[x] = sum;
        }
        summed = sy;
      }
      const auto wy = static_cast<float>(rows.weight[r]);
      for (int64_t x = 0; x < width; ++x) acc[x] += across[x] * wy;
    }
    uint8_t* o = out.pix.data() + static_cast<size_t>(y * width) * 4;
    for (int64_t x = 0; x < width; ++x, o += 4) {
      const lanes& a = acc[x];
      const double alpha = a[3] * perArea;
      if (alpha <= 0) continue;  // stays fully transparent
      // colour / area × 65535 / alpha / 256, with one division per pixel
      const double scale = perArea * (65535.0 / 256.0) / alpha;
      for (int k = 0; k < 3; ++k) o[k] = toByte(a[k] * scale);
      o[3] = toByte(alpha / 256);
    }
  }
  return out;
}

}  // namespace veltra::chat
