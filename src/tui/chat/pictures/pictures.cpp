// Turning a pasted picture into an attachment: the format and size from its
// header, the limits of what a prompt carries, and fitting a picture that is
// too large in bytes or pixels.
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "fmt/format.h"
#include "platform/base64.hpp"
#include "tui/chat/pictures/detail/pictures.hpp"

namespace veltra::chat {
namespace {

// Assembles four little-endian bytes; the caller must already know that b holds at + 4 bytes. Each
// byte passes through unsigned char first, because a plain char of 0x80 or more can be negative
// and its sign extension would fill the higher bits.
uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint32_t le24(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16;
}
uint32_t le16(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

// JPEG qualities tried at each size, best first; the first result that fits is taken, so the order
// matters.
constexpr int kQualities[] = {90, 85, 80, 75, 70, 60, 50};

// The PNG of a picture being resampled, written on a thread of its own as
// the rows are finished, so that encoding overlaps decoding. It is written
// as an opaque picture and given up at the first row that is not opaque;
// its bytes are then those that encodePicture gives for the finished
// picture.
class pngAlongside : public rowWatcher {
 public:
  ~pngAlongside() override { stop(); }

  // Called on the resampling thread. The first call starts the encoder, even with rows at 0; later
  // calls just raise the count and wake it. The thread keeps the raw pixel pointer, so the buffer
  // must stay put until stop returns.
  void finished(const rgbaImage& picture, int64_t rows) override {
    {
      std::lock_guard lock(mu_);
      ready_ = rows;
    }
    changed_.notify_one();
    if (started_) return;
    started_ = true;
    const uint8_t* pix = picture.pix.data();
    const int64_t width = picture.width, height = picture.height;
    try {
      thread_ = std::jthread([this, pix, width, height] {
        auto png = encodeOpaquePNG(pix, width, height, [&](int64_t y) {
          std::unique_lock lock(mu_);
          // A row below ready_ is final, and taking the mutex after finished released it makes
          // that row's pixels visible to this thread.
          changed_.wait(lock, [&] { return ready_ > y || done_; });
          // The row count decides, not done_: after a complete resampling the encoder still works
          // through its remaining rows, while a decode that broke off ends here.
          if (ready_ <= y) return false;
          // The opacity scan runs unlocked so that the resampler can go on reporting rows
          // meanwhile.
          lock.unlock();
          const uint8_t* row = pix + static_cast<size_t>(y * width) * 4;
          for (int64_t x = 0; x < width; ++x) {
            if (row[x * 4 + 3] != 0xFF) return false;
          }
          return true;
        });
        if (png.ok()) bytes_ = std::move(*png);
      });
    } catch (const std::system_error&) {
      // No thread to spare: the PNG is written after the resampling.
    }
  }

  // Joins the encoder, so it may wait for the rest of the PNG to be written. A second call, as
  // from the destructor, finds nothing to join.
  void stop() override {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // The PNG, once stopped, when every row was opaque and it encoded.
  std::optional<std::string>& bytes() { return bytes_; }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int64_t ready_ = 0;
  bool done_ = false;
  // Touched by the calling thread alone, hence without the lock. It stays set when no thread could
  // be started, so that is not tried again for each row.
  bool started_ = false;
  std::optional<std::string> bytes_;
  std::jthread thread_;
};

}  // namespace

// Walks the chunks, each a 4-byte name, a 4-byte size and a body, until one gives dimensions. A
// VP8 or VP8L chunk without its signature is passed over like an unknown one. at never exceeds
// b.size(), which keeps the unsigned subtractions from wrapping.
Result<std::pair<int64_t, int64_t>> webpDims(std::string_view b) {
  size_t at = 0;
  while (b.size() - at >= 8) {
    const std::string_view name = b.substr(at, 4);
    const uint64_t size = le32(b, at + 4);
    const size_t body = at + 8;
    if (size > b.size() - body) return New("a webp chunk runs past the file");
    const std::string_view p = b.substr(body, size);
    if (name == "VP8 ") {
      if (p.size() > 9 && static_cast<unsigned char>(p[3]) == 0x9D &&
          static_cast<unsigned char>(p[4]) == 0x01 && static_cast<unsigned char>(p[5]) == 0x2A) {
        // The low 14 bits are the size and the top two a scaling hint: 0x4140 gives 320.
        const int64_t w = le16(p, 6) & 0x3FFF, h = le16(p, 8) & 0x3FFF;
        if (w == 0 || h == 0) return New("the webp has no dimensions");
        return std::pair{w, h};
      }
    } else if (name == "VP8L") {
      if (p.size() > 4 && static_cast<unsigned char>(p[0]) == 0x2F) {
        // Two 14-bit fields, each holding the side less one: 300x200 is stored as 299 in the low
        // bits and 199 above them.
        const uint32_t v = le32(p, 1);
        return std::pair{static_cast<int64_t>(v & 0x3FFF) + 1,
                         static_cast<int64_t>((v >> 14) & 0x3FFF) + 1};
      }
    } else if (name == "VP8X") {
      if (p.size() <= 9) return New("the webp header is short");
      return std::pair{static_cast<int64_t>(le24(p, 4)) + 1, static_cast<int64_t>(le24(p, 7)) + 1};
    }
    // Chunk bodies are padded to an even length: a size of 5 steps 8 + 5 + 1 = 14 bytes.
    const uint64_t step = 8 + size + (size & 1);
    if (step > b.size() - at) break;  // the filler byte of the last chunk is missing
    at += step;
  }
  return New("no webp image header");
}

webpResult webpShape(std::string_view bytes) {
  webpResult r;
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WEBP") return r;
  // Set before the remaining checks, so that a damaged WebP is reported as such and not handed to
  // readHeader.
  r.isWebP = true;
  // The RIFF size leaves out the first 8 bytes. The sum is made in 64 bits, where a size near 2^32
  // cannot wrap to a small number.
  if (static_cast<uint64_t>(le32(bytes, 4)) + 8 != bytes.size()) {
    r.err = New("the RIFF size does not cover the file");
    return r;
  }
  auto dims = webpDims(bytes.substr(12));
  if (!dims.ok()) {
    r.err = dims.error();
    return r;
  }
  r.width = dims->first;
  r.height = dims->second;
  return r;
}

Result<pictureInfo> pictureShape(std::string_view bytes) {
  if (static_cast<int64_t>(bytes.size()) > kMaxPasteBytes) {
    return Errorf("is over the {} MiB a paste may hold", kMaxPasteBytes >> 20);
  }
  const webpResult w = webpShape(bytes);
  if (w.isWebP) {
    if (w.err) return Wrap(w.err, "is invalid or incomplete");
    return pictureInfo{"webp", w.width, w.height};
  }
  auto info = readHeader(bytes);
  if (!info.ok()) return Wrap(info.error(), "is invalid or incomplete");
  if (info->width == 0 || info->height == 0) return New("is invalid or incomplete: no dimensions");
  return *info;
}

// The factor, at most 1, that brings both the longer side and the area within limits. 20000x1000
// gives 16384 / 20000 = 0.8192 from its side; 10000x8000 gives sqrt(40 / 80), about 0.707, from
// its area.
double fitScale(int64_t width, int64_t height) {
  double s = 1;
  const int64_t longer = std::max(width, height);
  if (longer > kMaxSentSide) s = std::min(1.0, static_cast<double>(kMaxSentSide) / longer);
  const double area = static_cast<double>(width) * static_cast<double>(height);
  if (area > kMaxSentArea) s = std::min(s, std::sqrt(kMaxSentArea / area));
  return s;
}

std::pair<int64_t, int64_t> fittedSize(int64_t width, int64_t height) {
  const double s = fitScale(width, height);
  int64_t w = std::max<int64_t>(1, std::llround(static_cast<double>(width) * s));
  int64_t h = std::max<int64_t>(1, std::llround(static_cast<double>(height) * s));
  // Rounding to nearest can push the area back over the limit: 10000x8000 becomes 7071x5657, which
  // is 40,000,647 pixels. The second scaling cuts instead of rounding and ends at 7070x5656.
  if (w * h > kMaxSentArea) {
    const double k = std::sqrt(static_cast<double>(kMaxSentArea) / static_cast<double>(w * h));
    w = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(w) * k));
    h = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(h) * k));
  }
  return {w, h};
}

Result<fitted> fitPicture(std::string_view bytes, std::string_view format, int64_t width,
                          int64_t height) {
  if (format == "webp") {
    return Errorf("is {}x{}, and webp cannot be re-encoded here; convert it to png or jpeg", width,
                  height);
  }
  // The first size is resampled while the picture is decoded, a row at a
  // time; the whole picture is decoded and kept only when it is sent at its
  // own size or the first size does not fit.
  std::optional<rgbaImage> picture;
  auto [w, h] = fittedSize(width, height);
  for (int attempt = 0; attempt < kFitAttempts; ++attempt) {
    const bool own = w == width && h == height;
    rgbaImage scaled;
    std::optional<std::string> early;  // the PNG of this size, already written
    if (attempt == 0 && !own) {
      std::optional<pngAlongside> png;
      if (format == "png") png.emplace();
      auto first = decodeResampled(bytes, w, h, png ? &*png : nullptr);
      if (!first.ok()) return Wrap(first.error(), "is invalid or incomplete");
      scaled = std::move(*first);
      // decodeResampled has stopped the watcher by the time it returns, so the bytes can be taken
      // without a lock. They are absent if a row was not opaque or no thread started, and the PNG
      // is then encoded below.
      if (png) early = std::move(png->bytes());
    } else {
      if (!picture) {
        auto decoded = decodePicture(bytes);
        if (!decoded.ok()) return Wrap(decoded.error(), "is invalid or incomplete");
        picture = std::move(*decoded);
      }
      if (!own) scaled = resample(*picture, w, h);
    }
    // picture is set whenever own is true, since only a first attempt at another size skips the
    // full decode.
    const rgbaImage& img = own ? *picture : scaled;
    // At its own size a PNG goes straight to the JPEG qualities; a PNG is written only for a
    // changed size.
    if (format == "png" && !own) {
      auto png = early ? Result<std::string>(std::move(*early)) : encodePicture(img, "png", 0);
      if (!png.ok()) return png.error();
      if (static_cast<int64_t>(png->size()) <= kMaxSentBytes) {
        return fitted{std::move(*png), "png", w, h};
      }
    }
    for (int q : kQualities) {
      auto jpg = encodePicture(img, "jpeg", q);
      if (!jpg.ok()) return jpg.error();
      if (static_cast<int64_t>(jpg->size()) <= kMaxSentBytes) {
        return fitted{std::move(*jpg), "jpeg", w, h};
      }
    }
    // Three quarters of each side, rounded down but at least 1: 3000x2250 is followed by
    // 2250x1687. Each new size is resampled from the full picture, so losses do not add up from
    // one attempt to the next.
    w = std::max<int64_t>(1, 3 * w / 4);
    h = std::max<int64_t>(1, 3 * h / 4);
  }
  return Errorf("cannot be fitted under the {} MiB a prompt holds", kMaxSentBytes >> 20);
}

Result<daemon::ImageAttachment> attachPicture(std::string_view bytes) {
  auto shape = pictureShape(bytes);
  if (!shape.ok()) return shape.error();
  std::string format = shape->format;
  int64_t width = shape->width, height = shape->height;
  // Owns the fitted bytes that final then views, so it must outlive the encoding below; fit itself
  // ends with its block.
  std::string replaced;
  std::string_view final = bytes;
  if (static_cast<int64_t>(bytes.size()) > kMaxSentBytes || width > kMaxSentSide ||
      height > kMaxSentSide || width * height > kMaxSentArea) {
    auto fit = fitPicture(bytes, format, width, height);
    if (!fit.ok()) return fit.error();
    replaced = std::move(fit->bytes);
    final = replaced;
    // Fitting may turn a PNG into a JPEG, so the MIME type has to follow the new format.
    format = fit->format;
    width = fit->width;
    height = fit->height;
  }
  daemon::ImageAttachment a;
  a.MimeType = format == "jpeg" ? "image/jpeg" : format == "webp" ? "image/webp" : "image/png";
  a.Width = width;
  a.Height = height;
  // The size before Base64, the same measure that kMaxSentBytes is compared with.
  a.Bytes = static_cast<int64_t>(final.size());
  a.Data = Base64Encode(final);
  return a;
}

}  // namespace veltra::chat
