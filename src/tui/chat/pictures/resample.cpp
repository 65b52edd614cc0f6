// Our own resampler: every destination pixel is the area average of the
// exact fraction of each source pixel it covers, in premultiplied colour so
// that transparent pixels do not darken their neighbours. It takes the
// source a row at a time, so that a picture can be resampled as it is
// decoded.
#include <algorithm>
#include <iterator>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tui/chat/pictures/detail/pictures.hpp"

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

using lanes = float __attribute__((vector_size(16)));  // as rowResampler's

// 16-bit premultiplied red, green, blue and alpha of one straight 8-bit
// pixel (as the colour models of 8-bit straight RGBA define it: c·0x101·a /
// 0xFF).
inline lanes premultiplied(const uint8_t* p) {
  const uint32_t a = p[3];
  if (a == 0xFF) {
    return lanes{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
                 255.0f} *
           257.0f;
  }
  return lanes{static_cast<float>(p[0] * 0x101u * a / 0xFF),
               static_cast<float>(p[1] * 0x101u * a / 0xFF),
               static_cast<float>(p[2] * 0x101u * a / 0xFF), static_cast<float>(a * 0x101u)};
}

// A row of n pixels premultiplied. Four opaque pixels at a time are their
// samples times 0x101, which a float holds exactly; the rest go one by one.
void premultiply(const uint8_t* p, int64_t n, lanes* out) {
  int64_t x = 0;
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i zero = _mm_setzero_si128();
  const __m128 k257 = _mm_set1_ps(257.0f);
  for (; x + 4 <= n; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x * 4));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), alpha)) != 0xFFFF) {
      for (int64_t k = x; k < x + 4; ++k) out[k] = premultiplied(p + k * 4);
      continue;
    }
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    auto* o = reinterpret_cast<float*>(out + x);
    _mm_store_ps(o, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), k257));
    _mm_store_ps(o + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)), k257));
    _mm_store_ps(o + 8, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), k257));
    _mm_store_ps(o + 12, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)), k257));
  }
#endif
  for (; x < n; ++x) out[x] = premultiplied(p + x * 4);
}

uint8_t toByte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

}  // namespace

rowResampler::rowResampler(int64_t srcWidth, int64_t srcHeight, int64_t width, int64_t height,
                           rowWatcher* watcher)
    : watcher_(watcher), srcWidth_(srcWidth) {
  out_.width = width;
  out_.height = height;
  out_.pix.assign(static_cast<size_t>(std::max<int64_t>(0, width * height)) * 4, 0);
  if (srcWidth <= 0 || srcHeight <= 0 || width <= 0 || height <= 0) {
    y_ = height;  // nothing to accumulate: every row stays transparent
    if (watcher_ != nullptr) watcher_->finished(out_, y_);
    return;
  }
  const auto cols = spans(srcWidth, width);
  rows_ = flatten(spans(srcHeight, height));
  colStart_.reserve(cols.size());
  for (const auto& list : cols) {
    colStart_.push_back(list.empty() ? 0 : static_cast<size_t>(list.front().at));
    if (!list.empty()) {
      colSpans_ = std::max(colSpans_, static_cast<size_t>(list.back().at - list.front().at) + 1);
    }
  }
  colWeight_.assign(cols.size() * colSpans_, lanes{0, 0, 0, 0});
  for (size_t x = 0; x < cols.size(); ++x) {
    for (const span& sp : cols[x]) {
      const auto f = static_cast<float>(sp.weight);
      colWeight_[x * colSpans_ + static_cast<size_t>(sp.at) - colStart_[x]] = lanes{f, f, f, f};
    }
  }
  const double area = static_cast<double>(srcWidth) * static_cast<double>(srcHeight) /
                      (static_cast<double>(width) * static_cast<double>(height));
  perArea_ = 1 / area;
  src_.assign(static_cast<size_t>(srcWidth) + colSpans_, lanes{0, 0, 0, 0});
  across_.resize(static_cast<size_t>(width));
  acc_.assign(static_cast<size_t>(width), lanes{0, 0, 0, 0});
  span_ = rows_.first[0];
  while (y_ < out_.height && rows_.first[y_] == rows_.first[y_ + 1]) ++y_;
  if (watcher_ != nullptr) watcher_->finished(out_, y_);
}

// The column sums of the premultiplied source row, K spans a column (0: as
// many as colSpans_ says), added in span order.
template <size_t K>
void rowResampler::sumColumns(size_t spans) {
  const size_t n = K != 0 ? K : spans;
  const lanes* src = src_.data();
  const lanes* w = colWeight_.data();
  for (size_t x = 0; x < across_.size(); ++x, w += n) {
    const lanes* s = src + colStart_[x];
    lanes sum{0, 0, 0, 0};
#pragma GCC unroll 4
    for (size_t k = 0; k < n; ++k) sum += s[k] * w[k];
    across_[x] = sum;
  }
}

void rowResampler::add(const uint8_t* rgba) {
  const int64_t sy = next_++;
  const auto width = static_cast<size_t>(out_.width);
  bool summed = false;
  // A source row on the edge between two destination rows is summed once
  // for both.
  while (y_ < out_.height && span_ < rows_.first[y_ + 1] && rows_.at[span_] == sy) {
    if (!summed) {
      premultiply(rgba, srcWidth_, src_.data());
      // Up to four spans a column the loop has a fixed length.
      using summer = void (rowResampler::*)(size_t);
      static constexpr summer kSums[] = {&rowResampler::sumColumns<0>, &rowResampler::sumColumns<1>,
                                         &rowResampler::sumColumns<2>, &rowResampler::sumColumns<3>,
                                         &rowResampler::sumColumns<4>};
      (this->*kSums[colSpans_ < std::size(kSums) ? colSpans_ : 0])(colSpans_);
      summed = true;
    }
    const auto wy = static_cast<float>(rows_.weight[span_]);
    for (size_t x = 0; x < width; ++x) acc_[x] += across_[x] * wy;
    if (++span_ == rows_.first[y_ + 1]) finishRow();
  }
}

// Writes destination row y_ from its accumulator and starts the next one:
// alpha = accumulated alpha / area; a colour byte is colour / area × 65535
// / alpha / 256 and the alpha byte alpha / 256, each cut to 0 … 255; a
// pixel whose alpha is not above 0 stays fully transparent.
void rowResampler::finishRow() {
  uint8_t* o = out_.pix.data() + static_cast<size_t>(y_ * out_.width) * 4;
  // One division a pixel: colour × (perArea × 65535 / 256) / alpha.
  const double colourScale = perArea_ * (65535.0 / 256.0);
  int64_t x = 0;
#if defined(__SSE2__)
  // Two pixels at a time in double precision, with the same operations in
  // the same order as one at a time. Dividing by 256 is exact, so alpha /
  // 256 is the accumulated alpha times perArea / 256.
  const __m128d perArea = _mm_set1_pd(perArea_), zero = _mm_setzero_pd(), top = _mm_set1_pd(255.0),
                scaleNum = _mm_set1_pd(colourScale);
  const double alphaScale = perArea_ / 256;
  for (; x + 2 <= out_.width; x += 2, o += 8) {
    const __m128 p0 = reinterpret_cast<const __m128&>(acc_[x]);
    const __m128 p1 = reinterpret_cast<const __m128&>(acc_[x + 1]);
    const __m128d alpha = _mm_mul_pd(_mm_set_pd(acc_[x + 1][3], acc_[x][3]), perArea);
    const int positive = _mm_movemask_pd(_mm_cmpgt_pd(alpha, zero));
    if (positive == 0) continue;
    const __m128d scale = _mm_div_pd(scaleNum, alpha);
    const __m128d s0 = _mm_unpacklo_pd(scale, scale), s1 = _mm_unpackhi_pd(scale, scale);
    const __m128d last0 = _mm_set_pd(alphaScale, _mm_cvtsd_f64(scale));
    const __m128d last1 = _mm_set_pd(alphaScale, _mm_cvtsd_f64(s1));
    const auto bytes = [&](__m128d v) {
      return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(v, zero), top));
    };
    const __m128i rg0 = bytes(_mm_mul_pd(_mm_cvtps_pd(p0), s0));
    const __m128i ba0 = bytes(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(p0, p0)), last0));
    const __m128i rg1 = bytes(_mm_mul_pd(_mm_cvtps_pd(p1), s1));
    const __m128i ba1 = bytes(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(p1, p1)), last1));
    __m128i px0 = _mm_unpacklo_epi64(rg0, ba0), px1 = _mm_unpacklo_epi64(rg1, ba1);
    if ((positive & 1) == 0) px0 = _mm_setzero_si128();
    if ((positive & 2) == 0) px1 = _mm_setzero_si128();
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(px0, px1), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), packed);
  }
#endif
  for (; x < out_.width; ++x, o += 4) {
    const lanes& a = acc_[x];
    const double alpha = a[3] * perArea_;
    if (alpha <= 0) continue;  // stays fully transparent
    const double scale = colourScale / alpha;
    for (int k = 0; k < 3; ++k) o[k] = toByte(a[k] * scale);
    o[3] = toByte(alpha / 256);
  }
  std::fill(acc_.begin(), acc_.end(), lanes{0, 0, 0, 0});
  ++y_;
  // A destination row with no source row at all stays transparent.
  while (y_ < out_.height && rows_.first[y_] == rows_.first[y_ + 1]) ++y_;
  if (watcher_ != nullptr) watcher_->finished(out_, y_);
}

rgbaImage resample(const rgbaImage& image, int64_t width, int64_t height) {
  rowResampler r(image.width, image.height, width, height);
  if (image.width > 0) {
    for (int64_t y = 0; y < image.height; ++y) {
      r.add(image.pix.data() + static_cast<size_t>(y * image.width) * 4);
    }
  }
  return r.take();
}

Result<rgbaImage> decodeResampled(std::string_view bytes, int64_t width, int64_t height,
                                  rowWatcher* watcher) {
  struct sink : rowSink {
    int64_t width, height;
    rowWatcher* watcher;
    std::optional<rowResampler> r;
    sink(int64_t w, int64_t h, rowWatcher* rw) : width(w), height(h), watcher(rw) {}
    void begin(int64_t w, int64_t h) override { r.emplace(w, h, width, height, watcher); }
    void row(const uint8_t* rgba) override { r->add(rgba); }
  } s(width, height, watcher);
  // The watcher stops before the picture it reads goes, however this ends.
  struct stopping {
    rowWatcher* watcher;
    ~stopping() {
      if (watcher != nullptr) watcher->stop();
    }
  } stop{watcher};
  if (Error err = decodeRows(bytes, s)) return err;
  return s.r->take();
}

}  // namespace veltra::chat
