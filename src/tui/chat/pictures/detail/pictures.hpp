// Pasted pictures: recognising PNG, JPEG and WebP from their headers, the
// limits on what a prompt carries, fitting a picture under them with our own
// area-averaging resampler, and the kitty-graphics thumbnails of the chips.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/submissions.hpp"
#include "platform/error.hpp"

namespace veltra::chat {

inline constexpr int64_t kMaxPasteBytes = 20 << 20;      // largest pasted picture accepted
inline constexpr int64_t kMaxSentBytes = 5 << 20;        // largest attachment sent
inline constexpr int64_t kMaxSentSide = 16384;           // longest side sent
inline constexpr int64_t kMaxSentArea = 40'000'000;      // largest area sent
inline constexpr int64_t kMaxDecodedPixels = 1LL << 28;  // largest picture decoded at all
inline constexpr int kFitAttempts = 6;
inline constexpr int kThumbPixels = 240;

// Decoded pixels: straight (not premultiplied) 8-bit RGBA, row after row.
struct rgbaImage {
  int64_t width = 0, height = 0;
  std::vector<uint8_t> pix;
};

// What the header says.
struct pictureInfo {
  std::string format;  // "png", "jpeg" or "webp"
  int64_t width = 0, height = 0;
};

// The format and size of a PNG or JPEG from its header alone.
Result<pictureInfo> readHeader(std::string_view bytes);
// Decodes a PNG or JPEG fully. A picture of more than 2^28 pixels is refused
// from its header, before any pixel memory is taken.
Result<rgbaImage> decodePicture(std::string_view bytes);

// Where a row-by-row decode puts the picture: its size once the header is
// read and checked, then every row in order, as straight 8-bit RGBA.
struct rowSink {
  virtual ~rowSink() = default;
  virtual void begin(int64_t width, int64_t height) = 0;
  virtual void row(const uint8_t* rgba) = 0;
};
// Decodes as decodePicture does, with its checks and errors, but hands each
// row to the sink rather than holding the picture (an interlaced PNG is put
// together whole first).
Error decodeRows(std::string_view bytes, rowSink& sink);

struct webpResult {
  int64_t width = 0, height = 0;
  bool isWebP = false;
  Error err;
};
// The program's own WebP header reader; not WebP at all is no error.
webpResult webpShape(std::string_view bytes);
// Width and height from the chunks after the 12-byte RIFF head.
Result<std::pair<int64_t, int64_t>> webpDims(std::string_view chunks);

Result<pictureInfo> pictureShape(std::string_view bytes);

double fitScale(int64_t width, int64_t height);
std::pair<int64_t, int64_t> fittedSize(int64_t width, int64_t height);

struct fitted {
  std::string bytes;
  std::string format;
  int64_t width = 0, height = 0;
};
Result<fitted> fitPicture(std::string_view bytes, std::string_view format, int64_t width,
                          int64_t height);
// PNG at the default compression, or JPEG at a quality of 1 to 100.
Result<std::string> encodePicture(const rgbaImage& image, std::string_view format, int quality);
// The PNG that encodePicture gives for an opaque picture of width x height
// pixels at pix, written while the rows are still coming: row y is read once
// rowReady(y) says it is there; false from rowReady gives the encoding up.
Result<std::string> encodeOpaquePNG(const uint8_t* pix, int64_t width, int64_t height,
                                    const std::function<bool(int64_t)>& rowReady);

// The one entry point for a pasted picture.
Result<daemon::ImageAttachment> attachPicture(std::string_view bytes);

// ---- resampling ----
struct span {
  int64_t at = 0;     // source index
  double weight = 0;  // covered length, 0 < weight <= 1
};
std::vector<std::vector<span>> spans(int64_t n, int64_t m);
rgbaImage resample(const rgbaImage& image, int64_t width, int64_t height);
// Who watches the rows of a resampled picture being finished: the picture
// (its size and pixel buffer stay as they are until the end) with how many
// of its rows are final, then, once no more rows will come, stop, after
// which the watcher must no longer read the picture.
struct rowWatcher {
  virtual ~rowWatcher() = default;
  virtual void finished(const rgbaImage& picture, int64_t rows) = 0;
  virtual void stop() = 0;
};
// resample(decodePicture(bytes), width, height), pixel for pixel, with only
// one source row held at a time.
Result<rgbaImage> decodeResampled(std::string_view bytes, int64_t width, int64_t height,
                                  rowWatcher* watcher = nullptr);

// The spans of one axis laid out flat: destination i's spans are
// at[first[i] .. first[i + 1]).
struct flatSpans {
  std::vector<size_t> first;
  std::vector<int64_t> at;
  std::vector<double> weight;
};

// The resampler fed one source row at a time, top to bottom; a destination
// row is finished as soon as its last source row has come.
class rowResampler {
 public:
  rowResampler(int64_t srcWidth, int64_t srcHeight, int64_t width, int64_t height,
               rowWatcher* watcher = nullptr);
  // The next source row: srcWidth straight 8-bit RGBA pixels.
  void add(const uint8_t* rgba);
  // The picture, once every source row has been added.
  rgbaImage take() { return std::move(out_); }

 private:
  // Four float lanes, one per channel, so that a pixel is one vector operation.
  using lanes = float __attribute__((vector_size(16)));
  template <size_t K>
  void sumColumns(size_t spans);
  void finishRow();

  rgbaImage out_;
  rowWatcher* watcher_ = nullptr;
  int64_t srcWidth_ = 0;
  int64_t next_ = 0;  // the source row add takes next
  int64_t y_ = 0;     // the destination row being accumulated
  size_t span_ = 0;   // the next row span of y_ to add
  flatSpans rows_;
  // The column spans padded to the same count for every destination column
  // (the padding weighs 0), so that the sum of one column is a loop of
  // fixed length: column x sums src_[colStart_[x] + k] × colWeight_[x·colSpans_
  // + k], each weight in all four lanes.
  size_t colSpans_ = 0;
  std::vector<size_t> colStart_;
  std::vector<lanes> colWeight_;
  double perArea_ = 0;
  std::vector<lanes> src_;     // the source row, premultiplied, then colSpans_ zeros
  std::vector<lanes> across_;  // its column sums
  std::vector<lanes> acc_;     // destination row y_ so far
};

// ---- thumbnails ----
struct thumbnail {
  int id = 0;
  int cols = 0, rows = 0;
};
struct graphics {
  bool supported = false;
  bool wrapped = false;
  std::string hint;
};
// The environment lookup gives a variable's value or none when unset; the
// tmux runner runs tmux with the arguments (1 s deadline) and gives its
// output, possibly empty.
using envLookup = std::function<std::optional<std::string>(std::string_view)>;
using tmuxRunner = std::function<std::string(const std::vector<std::string>&)>;
graphics detectGraphics(const envLookup& env, const tmuxRunner& tmux);
bool placeholderTerminal(std::string_view term, std::string_view program);
// The process-wide answer, detected on first use from the real environment.
const graphics& processGraphics();

struct transmitted {
  thumbnail thumb;
  std::string transmit;
};
std::optional<transmitted> transmitThumbnail(bool supported, bool wrapped,
                                             const daemon::ImageAttachment& image);
// Thumbnail cells for a picture of w x h pixels: (cols, rows).
std::pair<int, int> thumbnailCells(int64_t w, int64_t h);
rgbaImage shrink(const rgbaImage& image, int most);
std::vector<std::string> placeholderRows(const thumbnail& thumb);

}  // namespace veltra::chat
