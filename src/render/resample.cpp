// The Lanczos-3 resampler (premultiplied where the picture has alpha) and the
// fitted size for an edge limit.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "render/fit.hpp"

namespace veltra::render {

namespace {

// The kernel sinc(x) * sinc(x / 3), which is zero from 3 outwards. At 0 the formula would divide
// zero by zero, so its limit 1 is returned. Between 1 and 2 it is negative: 1.5 gives about
// -0.135.
double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The filter weights of one axis, stored flat. Output i owns the maxCount weights from i *
// maxCount; the first count[i] of them belong to the source indices from first[i] on, and the
// others stay 0.
struct Taps {
  std::vector<uint32_t> first;  // per output: first source index
  std::vector<uint32_t> count;  // per output: number of taps
  std::vector<float> weights;   // per output: maxCount weights
  uint32_t maxCount = 0;
};

// Neither size may be zero; Resample returns before calling this if one is.
Taps makeTaps(uint32_t src, uint32_t dst) {
  Taps t;
  const double scale = double(src) / dst;
  // Shrinking widens the kernel so that it covers every source pixel behind an output pixel;
  // enlarging keeps it at 3 source pixels to each side. From 1000 to 250, scale is 4, support 12
  // and maxCount 25; from 100 to 200, support is 3 and maxCount 7.
  const double filterScale = std::max(scale, 1.0);
  const double support = 3.0 * filterScale;
  t.maxCount = static_cast<uint32_t>(std::ceil(support) * 2 + 1);
  t.first.resize(dst);
  t.count.resize(dst);
  t.weights.assign(size_t{dst} * t.maxCount, 0.f);
  for (uint32_t i = 0; i < dst; ++i) {
    // Pixel centres lie at half positions: when halving, output 0 is centred at 1.0, the border
    // between source pixels 0 and 1.
    const double center = (i + 0.5) * scale;
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(center - support)));
    const int64_t hi = std::min<int64_t>(src, static_cast<int64_t>(std::ceil(center + support)));
    double sum = 0;
    uint32_t n = 0;
    float* w = &t.weights[size_t{i} * t.maxCount];
    for (int64_t s = lo; s < hi && n < t.maxCount; ++s, ++n) {
      const double v = lanczos3((s + 0.5 - center) / filterScale);
      w[n] = static_cast<float>(v);
      sum += v;
    }
    // Makes the weights add up to 1, also where the window was cut at the picture's edge, so that
    // an even area keeps its brightness there.
    if (sum != 0) {
      for (uint32_t k = 0; k < n; ++k) w[k] = static_cast<float>(w[k] / sum);
    }
    t.first[i] = static_cast<uint32_t>(lo);
    t.count[i] = n;
  }
  return t;
}

// One source row as floats in 0..1: C channels (alpha pictures: premultiplied
// RGBA, grey spread to three channels).
void readRow(const Picture& p, uint32_t y, bool premultiply, float* out) {
  const int ch = p.channels;
  const float maxv = p.depth == 16 ? 65535.f : 255.f;
  auto sample = [&](size_t i) -> float {
    return (p.depth == 16 ? float(p.px16[i]) : float(p.px8[i])) / maxv;
  };
  const size_t base = size_t{y} * p.width * ch;
  for (uint32_t x = 0; x < p.width; ++x) {
    const size_t i = base + size_t{x} * ch;
    if (!premultiply) {
      for (int c = 0; c < ch; ++c) out[size_t{x} * ch + c] = sample(i + c);
      continue;
    }
    float r, g, b, a;
    if (ch == 2) {
      r = g = b = sample(i);
      a = sample(i + 1);
    } else {
      r = sample(i);
      g = sample(i + 1);
      b = sample(i + 2);
      a = sample(i + 3);
    }
    float* o = out + size_t{x} * 4;
    // Colour is weighted by alpha before filtering; otherwise the hidden colour of transparent
    // pixels would bleed into visible neighbours.
    o[0] = r * a;
    o[1] = g * a;
    o[2] = b * a;
    o[3] = a;
  }
}

void writePixel(Picture& p, size_t index, const float* v, bool premultiplied) {
  const int ch = p.channels;
  const float maxv = p.depth == 16 ? 65535.f : 255.f;
  auto put = [&](size_t i, float f) {
    // Adding 0.5 makes the cast round to nearest: 0.5 at 8 bits is 127.5, then 128. The clamp
    // keeps the largest value at 255.5, which still casts to 255.
    f = std::clamp(f, 0.f, 1.f) * maxv + 0.5f;
    if (p.depth == 16) {
      p.px16[i] = static_cast<uint16_t>(f);
    } else {
      p.px8[i] = static_cast<uint8_t>(f);
    }
  };
  const size_t i = index * ch;
  if (!premultiplied) {
    for (int c = 0; c < ch; ++c) put(i + c, v[c]);
    return;
  }
  float r = std::clamp(v[0], 0.f, 1.f), g = std::clamp(v[1], 0.f, 1.f),
        b = std::clamp(v[2], 0.f, 1.f);
  const float a = std::clamp(v[3], 0.f, 1.f);
  // Undoes the premultiplication. With zero alpha there is no colour to recover and the division
  // must not happen, so the pixel becomes transparent black.
  if (a > 0) {
    r /= a;
    g /= a;
    b /= a;
  } else {
    r = g = b = 0;
  }
  if (ch == 2) {
    // Grey was spread to three equal channels and these weights add up to 1, so this gives the
    // grey back. The division by alpha can exceed 1, hence the limits.
    put(i, 0.2126f * std::min(r, 1.f) + 0.7152f * std::min(g, 1.f) + 0.0722f * std::min(b, 1.f));
    put(i + 1, a);
  } else {
    put(i, r);
    put(i + 1, g);
    put(i + 2, b);
    put(i + 3, a);
  }
}

}  // namespace

// Brings the longer side down to edge and keeps the proportions, rounding to nearest in 64 bits so
// that the products cannot overflow. 4000x3000 with edge 1000 gives 1000x750. A very thin picture
// keeps at least one pixel: 5000x2 gives 1000x1. A picture already within the edge is not
// enlarged.
void FitSize(uint32_t w, uint32_t h, uint32_t edge, uint32_t& outW, uint32_t& outH) {
  const uint64_t m = std::max(w, h);
  if (m <= edge || m == 0) {
    outW = w;
    outH = h;
    return;
  }
  outW = static_cast<uint32_t>(std::max<uint64_t>(1, (uint64_t{w} * edge + m / 2) / m));
  outH = static_cast<uint32_t>(std::max<uint64_t>(1, (uint64_t{h} * edge + m / 2) / m));
}

// Filters in two passes, across and then down. Source rows are filtered across on demand, when an
// output row first asks for them.
Picture Resample(const Picture& src, uint32_t width, uint32_t height) {
  Picture out;
  out.width = width;
  out.height = height;
  out.channels = src.channels;
  out.depth = src.depth;
  const size_t elements = size_t{width} * height * src.channels;
  if (src.depth == 16) {
    out.px16.resize(elements);
  } else {
    out.px8.resize(elements);
  }
  if (width == 0 || height == 0 || src.width == 0 || src.height == 0) return out;
  const bool premultiply = src.HasAlpha();
  const int C = premultiply ? 4 : src.channels;
  const Taps tx = makeTaps(src.width, width), ty = makeTaps(src.height, height);

  // Rows filtered horizontally are kept in a ring just deep enough for the
  // vertical taps of one output row.
  const uint32_t ringSize = ty.maxCount + 1;
  std::vector<float> ring(size_t{ringSize} * width * C);
  std::vector<int64_t> ringRow(ringSize, -1);
  std::vector<float> srcRow(size_t{src.width} * C);
  auto filtered = [&](uint32_t y) -> const float* {
    // Row y shares its slot with row y + ringSize. The rows of one output row span fewer than
    // that, and first never decreases from one output row to the next, so a row that is
    // overwritten is not needed again.
    const uint32_t slot = y % ringSize;
    float* dst = &ring[size_t{slot} * width * C];
    if (ringRow[slot] == y) return dst;
    readRow(src, y, premultiply, srcRow.data());
    for (uint32_t x = 0; x < width; ++x) {
      const float* w = &tx.weights[size_t{x} * tx.maxCount];
      float acc[4] = {0, 0, 0, 0};
      const float* s = &srcRow[size_t{tx.first[x]} * C];
      for (uint32_t k = 0; k < tx.count[x]; ++k, s += C) {
        for (int c = 0; c < C; ++c) acc[c] += w[k] * s[c];
      }
      for (int c = 0; c < C; ++c) dst[size_t{x} * C + c] = acc[c];
    }
    ringRow[slot] = y;
    return dst;
  };
  std::vector<float> acc(size_t{width} * C);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.f);
    const float* w = &ty.weights[size_t{y} * ty.maxCount];
    for (uint32_t k = 0; k < ty.count[y]; ++k) {
      const float* row = filtered(ty.first[y] + k);
      for (size_t i = 0; i < acc.size(); ++i) acc[i] += w[k] * row[i];
    }
    for (uint32_t x = 0; x < width; ++x) {
      float v[4];
      // The kernel's negative parts can push sums slightly below 0 or above 1.
      for (int c = 0; c < C; ++c) v[c] = std::clamp(acc[size_t{x} * C + c], 0.f, 1.f);
      writePixel(out, size_t{y} * width + x, v, premultiply);
    }
  }
  return out;
}

}  // namespace veltra::render
