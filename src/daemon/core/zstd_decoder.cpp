// The decoding side of the zstd codec (detail/compression.hpp): the decoder
// pool and the decoding of one reply body. A file of its own, apart from the
// transport, so that it builds with zstd alone (the reply-decoder fuzz target
// compiles it by itself).
#include "daemon/core/detail/compression.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <optional>

#include "daemon/core/errors.hpp"

namespace veltra::daemon {

const Error& ErrClosedPipe() {
  static const Error err = New("io: read/write on closed pipe");
  return err;
}

const Error& ErrUnexpectedEOF() {
  static const Error err = New("unexpected EOF");
  return err;
}

struct zstdDecoderPool::decoder {
  ZSTD_DCtx* dctx = nullptr;
  std::unique_ptr<char[]> out;
  size_t outSize = 0;

  decoder() : dctx(ZSTD_createDCtx()), outSize(ZSTD_DStreamOutSize()) {
    if (dctx) out = std::make_unique<char[]>(outSize);
  }
  ~decoder() { ZSTD_freeDCtx(dctx); }
  decoder(const decoder&) = delete;
  decoder& operator=(const decoder&) = delete;
};

zstdDecoderPool::zstdDecoderPool() = default;
zstdDecoderPool::~zstdDecoderPool() = default;

zstdDecoderPool& zstdDecoderPool::Shared() {
  static zstdDecoderPool pool;
  return pool;
}

size_t zstdDecoderPool::Idle() const {
  std::scoped_lock lock(mu_);
  return idle_.size();
}

std::unique_ptr<zstdDecoderPool::decoder> zstdDecoderPool::get() {
  {
    std::scoped_lock lock(mu_);
    if (!idle_.empty()) {
      auto d = std::move(idle_.back());
      idle_.pop_back();
      return d;
    }
  }
  auto d = std::make_unique<decoder>();
  if (!d->dctx) return nullptr;
  return d;
}

void zstdDecoderPool::put(std::unique_ptr<decoder> d) {
  // A bound keeps a burst of concurrent replies from pinning decoders forever.
  constexpr size_t kMaxIdle = 64;
  std::scoped_lock lock(mu_);
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(d));
}

zstdBody::zstdBody(zstdDecoderPool& pool, std::unique_ptr<zstdDecoderPool::decoder> d)
    : pool_(pool), decoder_(std::move(d)) {}

zstdBody::~zstdBody() { (void)Close(); }

Result<std::unique_ptr<zstdBody>> zstdBody::Open(zstdDecoderPool& pool) {
  std::unique_ptr<zstdDecoderPool::decoder> d = pool.get();
  if (!d) return ErrZstdPoolValue();
  constexpr int kWindowLogMax = 23;  // 8 MiB
  static_assert((size_t{1} << kWindowLogMax) == kMaxDecoderWindow);
  size_t r = ZSTD_DCtx_reset(d->dctx, ZSTD_reset_session_only);
  if (!ZSTD_isError(r)) r = ZSTD_DCtx_setParameter(d->dctx, ZSTD_d_windowLogMax, kWindowLogMax);
  if (ZSTD_isError(r)) {
    // Dropped for good: a decoder in an unknown state does not go back.
    return Errorf("zstd: {}", ZSTD_getErrorName(r));
  }
  return std::unique_ptr<zstdBody>(new zstdBody(pool, std::move(d)));
}

namespace {

bool skippableFrame(std::string_view head) {
  uint32_t magic = 0;
  for (size_t i = 4; i-- > 0;) magic = magic << 8 | static_cast<uint8_t>(head[i]);
  return (magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
}

// A body holds standard frames and skippable ones. The library also reads
// the frames of its pre-standard formats, but holds them neither to the
// window limit nor to one reading whatever the chunking (it recognises them
// only when their header arrives in one piece). head is the start of a
// frame, of any length; its first bytes are refused as soon as they cannot
// begin either kind.
Error checkMagic(std::string_view head) {
  uint32_t got = 0;
  uint32_t mask = 0;
  for (size_t i = 0; i < std::min<size_t>(head.size(), 4); ++i) {
    got |= uint32_t{static_cast<uint8_t>(head[i])} << (8 * i);
    mask |= uint32_t{0xff} << (8 * i);
  }
  if ((got & mask) == (ZSTD_MAGICNUMBER & mask) ||
      (got & mask & ZSTD_MAGIC_SKIPPABLE_MASK) == (ZSTD_MAGIC_SKIPPABLE_START & mask)) {
    return {};
  }
  return Errorf("zstd: {}", ZSTD_getErrorString(ZSTD_error_prefix_unknown));
}

// Where a standard frame's header keeps what, as its descriptor byte says:
// the magic number and the descriptor, the window byte unless the frame is
// one segment, the dictionary id, then the content size.
struct headerLayout {
  bool singleSegment = false;
  size_t sizeAt = 0;     // where the content size begins
  size_t sizeWidth = 0;  // 0 when the frame declares no size
};

headerLayout layoutOf(uint8_t descriptor) {
  static constexpr size_t kDictionaryID[] = {0, 1, 2, 4};
  static constexpr size_t kContentSize[] = {0, 2, 4, 8};
  headerLayout layout;
  layout.singleSegment = (descriptor >> 5) & 1;
  const size_t flag = descriptor >> 6;
  layout.sizeAt = 5 + (layout.singleSegment ? 0 : 1) + kDictionaryID[descriptor & 3];
  layout.sizeWidth = flag == 0 && layout.singleSegment ? 1 : kContentSize[flag];
  return layout;
}

// The size of the header of the frame that head begins, or 0 while head is
// too short to tell: 8 bytes for a skippable frame.
size_t headerSize(std::string_view head) {
  if (head.size() < 4) return 0;
  if (skippableFrame(head)) return 8;
  if (head.size() < 5) return 0;
  const headerLayout layout = layoutOf(static_cast<uint8_t>(head[4]));
  return layout.sizeAt + layout.sizeWidth;
}

// The content size that a standard frame's whole header declares, if any.
std::optional<uint64_t> declaredContentSize(std::string_view header) {
  const headerLayout layout = layoutOf(static_cast<uint8_t>(header[4]));
  if (layout.sizeWidth == 0) return std::nullopt;
  uint64_t size = 0;
  for (size_t i = layout.sizeWidth; i-- > 0;) {
    size = size << 8 | static_cast<uint8_t>(header[layout.sizeAt + i]);
  }
  return layout.sizeWidth == 2 ? size + 256 : size;
}

}  // namespace

Error zstdBody::Read(std::string_view raw, Sink sink) {
  if (released_) return ErrClosedPipe();
  while (!raw.empty()) {
    VELTRA_RETURN_IF_ERROR(inFrame_ ? decodeFrame(raw, sink) : startFrame(raw, sink));
  }
  return {};
}

// The library must see a frame's header whole, at the start of one call:
// given a header in pieces, it may take what follows the last piece for a
// frame of its own (its one-pass shortcut reads from the start of the
// current input, wherever the frame began). So a header that is not whole in
// this piece is gathered here first.
Error zstdBody::startFrame(std::string_view& raw, Sink& sink) {
  if (headerSize_ == 0) {
    VELTRA_RETURN_IF_ERROR(checkMagic(raw));
    if (const size_t n = headerSize(raw); n != 0 && n <= raw.size()) {
      VELTRA_RETURN_IF_ERROR(beginFrame(raw.substr(0, n)));
      return decodeFrame(raw, sink);
    }
  }
  for (;;) {
    const std::string_view held(header_.data(), headerSize_);
    VELTRA_RETURN_IF_ERROR(checkMagic(held));
    if (const size_t n = headerSize(held); n != 0 && n == held.size()) break;
    if (raw.empty()) return {};  // the rest comes with the next piece
    header_[headerSize_++] = raw.front();
    raw.remove_prefix(1);
  }
  std::string_view header(header_.data(), headerSize_);
  headerSize_ = 0;
  VELTRA_RETURN_IF_ERROR(beginFrame(header));
  return decodeFrame(header, sink);
}

// The library's streaming decoder does not hold a frame to the content size
// its header declares (its one-pass shortcut does), so a frame that ends
// early or runs long would be taken as whole depending on how the body was
// cut. It is held to it here, whatever the chunking.
Error zstdBody::beginFrame(std::string_view header) {
  declared_ = kUnknownSize;
  decoded_ = 0;
  stage_ = scanStage::done;
  if (skippableFrame(header)) return {};
  // Read here rather than asked of the library, whose answer cannot tell the
  // largest declarable sizes from "unknown" and "error".
  if (const auto declared = declaredContentSize(header)) declared_ = *declared;
  stage_ = scanStage::skip;
  skipping_ = skipping::header;
  need_ = header.size();
  const auto descriptor = static_cast<uint8_t>(header[4]);
  checksum_ = (descriptor >> 2) & 1;
  // A block holds at most the window or 128 KiB, whichever is smaller; the
  // window of a one-segment frame is its content size.
  uint64_t window = 0;
  if ((descriptor >> 5) & 1) {
    window = declared_ == kUnknownSize ? 0 : declared_;
  } else {
    const auto byte = static_cast<uint8_t>(header[5]);
    const uint64_t base = uint64_t{1} << (10 + (byte >> 3));
    window = base + base / 8 * (byte & 7);
  }
  constexpr uint64_t kLargestBlock = 128 << 10;
  blockMax_ = std::min(window, kLargestBlock);
  // The library holds the window to the limit only on its streaming path.
  if (window > kMaxDecoderWindow) {
    return Errorf("zstd: {}", ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge));
  }
  return {};
}

// The two paths of the library also differ on blocks: the one-pass shortcut
// refuses a compressed block of no bytes, which the streaming decoder reads
// as empty, and lets through a block larger than the frame's largest, which
// the streaming decoder refuses. Both are refused here before the library
// sees them (a repeated-byte block counts both its one stored byte and what
// it makes).
Error zstdBody::scanBlocks(std::string_view raw) {
  size_t at = 0;
  while (stage_ != scanStage::done) {
    if (stage_ == scanStage::skip) {
      const uint64_t take = std::min<uint64_t>(need_, raw.size() - at);
      at += take;
      need_ -= take;
      if (need_ > 0) return {};
      // The part is over: what comes next.
      if (skipping_ == skipping::lastBlock && checksum_) {
        skipping_ = skipping::checksum;
        need_ = 4;
      } else if (skipping_ == skipping::lastBlock || skipping_ == skipping::checksum) {
        stage_ = scanStage::done;
      } else {
        stage_ = scanStage::blockHeader;
        blockHeader_ = 0;
        blockHeaderSize_ = 0;
      }
      continue;
    }
    if (at == raw.size()) return {};
    blockHeader_ |= uint32_t{static_cast<uint8_t>(raw[at++])} << (8 * blockHeaderSize_++);
    if (blockHeaderSize_ < 3) continue;
    const bool last = blockHeader_ & 1;
    const uint32_t type = (blockHeader_ >> 1) & 3;
    const uint32_t size = blockHeader_ >> 3;
    constexpr uint32_t kRLE = 1, kCompressed = 2;
    const uint64_t stored = type == kRLE ? 1 : size;
    if ((type == kCompressed && size == 0) || stored > blockMax_ || size > blockMax_) {
      return Errorf("zstd: {}", ZSTD_getErrorString(ZSTD_error_corruption_detected));
    }
    stage_ = scanStage::skip;
    skipping_ = last ? skipping::lastBlock : skipping::block;
    need_ = type == kRLE ? 1 : size;
  }
  return {};
}

Error zstdBody::decodeFrame(std::string_view& raw, Sink& sink) {
  VELTRA_RETURN_IF_ERROR(scanBlocks(raw));
  ZSTD_inBuffer in{raw.data(), raw.size(), 0};
  bool flushing = false;
  do {
    ZSTD_outBuffer out{decoder_->out.get(), decoder_->outSize, 0};
    const size_t r = ZSTD_decompressStream(decoder_->dctx, &out, &in);
    if (ZSTD_isError(r)) return Errorf("zstd: {}", ZSTD_getErrorName(r));
    // 0 means the frame is complete and flushed; anything else that more of
    // it is to come, or more output waits when the buffer is full.
    inFrame_ = r != 0;
    flushing = r != 0 && out.pos == out.size;
    decoded_ += out.pos;
    if (declared_ != kUnknownSize &&
        (decoded_ > declared_ || (!inFrame_ && decoded_ != declared_))) {
      return Errorf("zstd: {}", ZSTD_getErrorString(ZSTD_error_corruption_detected));
    }
    if (out.pos > 0) {
      if (Error err = sink(std::string_view(decoder_->out.get(), out.pos))) return err;
    }
  } while (inFrame_ && (in.pos < in.size || flushing));
  raw.remove_prefix(in.pos);
  return {};
}

Error zstdBody::Finish() {
  if (released_) return ErrClosedPipe();
  return inFrame_ || headerSize_ > 0 ? ErrUnexpectedEOF() : Error();
}

Error zstdBody::Close() {
  if (released_) return {};
  released_ = true;
  pool_.put(std::move(decoder_));
  return {};
}

}  // namespace veltra::daemon
