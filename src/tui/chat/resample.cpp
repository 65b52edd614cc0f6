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

// One source row as 16-bit premultiplied red, green, blue and alpha, derived
// per pixel from the straight 8-bit samples the decoder keeps.
void premultipliedRow(const rgbaImage& img, int64_t y, std::vector<float>& out) {
  const uint8_t* p = img.pix.data() + static_cast<size_t>(y * img.width) * 4;
  for (int64_t x = 0; x < img.width; ++x, p += 4) {
    const uint32_t a = p[3];
    float* o = out.data() + x * 4;
    o[0] = static_cast<float>((p[0] * 0x101u) * a / 0xFF);
    o[1] = static_cast<float>((p[1] * 0x101u) * a / 0xFF);
    o[2] = static_cast<float>((p[2] * 0x101u) * a / 0xFF);
    o[3] = static_cast<float>(a * 0x101u);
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
  const double area = static_cast<double>(image.width) * static_cast<double>(image.height) /
                      (static_cast<double>(width) * static_cast<double>(height));
  std::vector<double> acc(static_cast<size_t>(width) * 4);
  std::vector<float> src(static_cast<size_t>(image.width) * 4);
  int64_t loaded = -1;  // the source row held in src
  for (int64_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (size_t r = rows.first[y]; r < rows.first[y + 1]; ++r) {
      const int64_t sy = rows.at[r];
      const double wy = rows.weight[r];
      if (sy != loaded) {
        premultipliedRow(image, sy, src);
        loaded = sy;
      }
      for (int64_t x = 0; x < width; ++x) {
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (size_t c = cols.first[x]; c < cols.first[x + 1]; ++c) {
          const float* p = src.data() + cols.at[c] * 4;
          const double wx = cols.weight[c];
          s0 += p[0] * wx;
          s1 += p[1] * wx;
          s2 += p[2] * wx;
          s3 += p[3] * wx;
        }
        double* a = acc.data() + x * 4;
        a[0] += s0 * wy;
        a[1] += s1 * wy;
        a[2] += s2 * wy;
        a[3] += s3 * wy;
      }
    }
    uint8_t* o = out.pix.data() + static_cast<size_t>(y * width) * 4;
    for (int64_t x = 0; x < width; ++x, o += 4) {
      const double* a = acc.data() + x * 4;
      const double alpha = a[3] / area;
      if (alpha <= 0) continue;  // stays fully transparent
      for (int k = 0; k < 3; ++k) o[k] = toByte(a[k] / area * 65535 / alpha / 256);
      o[3] = toByte(alpha / 256);
    }
  }
  return out;
}

}  // namespace veltra::chat
