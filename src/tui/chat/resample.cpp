// Our own resampler: every destination pixel is the area average of the
// exact fraction of each source pixel it covers, in premultiplied colour so
// that transparent pixels do not darken their neighbours.
#include <algorithm>
#include <optional>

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

uint8_t toByte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

}  // namespace

rowResampler::rowResampler(int64_t srcWidth, int64_t srcHeight, int64_t width, int64_t height)
    : srcWidth_(srcWidth) {
  out_.width = width;
  out_.height = height;
  out_.pix.assign(static_cast<size_t>(std::max<int64_t>(0, width * height)) * 4, 0);
  if (srcWidth <= 0 || srcHeight <= 0 || width <= 0 || height <= 0) {
    y_ = height;  // nothing to accumulate: every row stays transparent
    return;
  }
  cols_ = flatten(spans(srcWidth, width));
  rows_ = flatten(spans(srcHeight, height));
  colWeight_.reserve(cols_.weight.size());
  for (double w : cols_.weight) {
    const auto f = static_cast<float>(w);
    colWeight_.push_back(lanes{f, f, f, f});
  }
  const double area = static_cast<double>(srcWidth) * static_cast<double>(srcHeight) /
                      (static_cast<double>(width) * static_cast<double>(height));
  perArea_ = 1 / area;
  src_.resize(static_cast<size_t>(srcWidth));
  across_.resize(static_cast<size_t>(width));
  acc_.assign(static_cast<size_t>(width), lanes{0, 0, 0, 0});
  span_ = rows_.first[0];
  while (y_ < out_.height && rows_.first[y_] == rows_.first[y_ + 1]) ++y_;
}

void rowResampler::add(const uint8_t* rgba) {
  const int64_t sy = next_++;
  const auto width = static_cast<size_t>(out_.width);
  bool summed = false;
  // A source row on the edge between two destination rows is summed once
  // for both.
  while (y_ < out_.height && span_ < rows_.first[y_ + 1] && rows_.at[span_] == sy) {
    if (!summed) {
      // 16-bit premultiplied red, green, blue and alpha, derived per pixel
      // from the straight 8-bit samples (as the colour models of 8-bit
      // straight RGBA define it: c·0x101·a / 0xFF). An opaque pixel is its
      // samples times 0x101, exact in a float.
      const uint8_t* p = rgba;
      for (int64_t x = 0; x < srcWidth_; ++x, p += 4) {
        const uint32_t a = p[3];
        if (a == 0xFF) {
          src_[x] = lanes{static_cast<float>(p[0]), static_cast<float>(p[1]),
                          static_cast<float>(p[2]), 255.0f} *
                    257.0f;
        } else {
          src_[x] =
              lanes{static_cast<float>(p[0] * 0x101u * a / 0xFF),
                    static_cast<float>(p[1] * 0x101u * a / 0xFF),
                    static_cast<float>(p[2] * 0x101u * a / 0xFF), static_cast<float>(a * 0x101u)};
        }
      }
      const size_t* first = cols_.first.data();
      const int64_t* at = cols_.at.data();
      for (size_t x = 0; x < width; ++x) {
        lanes sum{0, 0, 0, 0};
        for (size_t c = first[x]; c < first[x + 1]; ++c) sum += src_[at[c]] * colWeight_[c];
        across_[x] = sum;
      }
      summed = true;
    }
    const auto wy = static_cast<float>(rows_.weight[span_]);
    for (size_t x = 0; x < width; ++x) acc_[x] += across_[x] * wy;
    if (++span_ == rows_.first[y_ + 1]) finishRow();
  }
}

// Writes destination row y_ from its accumulator and starts the next one.
void rowResampler::finishRow() {
  uint8_t* o = out_.pix.data() + static_cast<size_t>(y_ * out_.width) * 4;
  for (int64_t x = 0; x < out_.width; ++x, o += 4) {
    const lanes& a = acc_[x];
    const double alpha = a[3] * perArea_;
    if (alpha <= 0) continue;  // stays fully transparent
    // colour / area × 65535 / alpha / 256, with one division per pixel
    const double scale = perArea_ * (65535.0 / 256.0) / alpha;
    for (int k = 0; k < 3; ++k) o[k] = toByte(a[k] * scale);
    o[3] = toByte(alpha / 256);
  }
  std::fill(acc_.begin(), acc_.end(), lanes{0, 0, 0, 0});
  ++y_;
  // A destination row with no source row at all stays transparent.
  while (y_ < out_.height && rows_.first[y_] == rows_.first[y_ + 1]) ++y_;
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

Result<rgbaImage> decodeResampled(std::string_view bytes, int64_t width, int64_t height) {
  struct sink : rowSink {
    int64_t width, height;
    std::optional<rowResampler> r;
    sink(int64_t w, int64_t h) : width(w), height(h) {}
    void begin(int64_t w, int64_t h) override { r.emplace(w, h, width, height); }
    void row(const uint8_t* rgba) override { r->add(rgba); }
  } s(width, height);
  if (Error err = decodeRows(bytes, s)) return err;
  return s.r->take();
}

}  // namespace veltra::chat
