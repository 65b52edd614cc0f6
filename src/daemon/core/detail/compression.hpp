// The zstd codec of the client and the connection's HTTP transport that
// applies it (see compression.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/compression.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/function_ref.hpp"
#include "platform/http/client.hpp"

namespace veltra::daemon {

class Connection;

// Request bodies of this many bytes or more are candidates for compression.
inline constexpr size_t kCompressThreshold = 16384;
// The largest window a reply's zstd frame may ask for (8 MiB).
inline constexpr size_t kMaxDecoderWindow = 8 << 20;

// Compresses data into one standard zstd frame at the codec's fastest level,
// with the one encoder that the whole program shares (concurrent callers take
// turns on it).
Result<std::string> zstdCompress(std::string_view data);

// What to send for an encoded request body.
struct requestBodyResult {
  std::string compressed;     // the zstd frame, when encoding is "zstd"
  std::string_view encoding;  // "zstd", or empty: send the body as it is
};

// Decides, on every attempt anew, whether to compress a request body: bodies
// of kCompressThreshold bytes or more go as zstd when the connection's
// current state has zstd_requests at level 1 or more. A compression failure
// sends the body as it is.
requestBodyResult requestBody(const Connection* conn, std::string_view body);
// The same with the capability's level already looked up.
requestBodyResult requestBodyAtLevel(int64_t zstdRequestsLevel, std::string_view body);

// zstd decoders for replies, kept for reuse instead of being made per reply.
class zstdDecoderPool {
 public:
  zstdDecoderPool();
  ~zstdDecoderPool();
  zstdDecoderPool(const zstdDecoderPool&) = delete;
  zstdDecoderPool& operator=(const zstdDecoderPool&) = delete;

  // The pool that replies use.
  static zstdDecoderPool& Shared();

  // Decoders waiting for reuse (for tests).
  size_t Idle() const;

 private:
  friend class zstdBody;
  struct decoder;
  // A pooled decoder, or a new one; null when none can be made.
  std::unique_ptr<decoder> get();
  void put(std::unique_ptr<decoder> d);

  mutable std::mutex mu_;
  std::vector<std::unique_ptr<decoder>> idle_;
};

// The decoding side of one compressed reply body. The HTTP client pushes the
// raw body in pieces; Read decodes each and hands the decoded bytes on. It
// owns its decoder until Close, which gives the decoder back to the pool.
class zstdBody {
 public:
  using Sink = FunctionRef<Error(std::string_view decoded)>;

  // Takes a decoder from the pool and resets it for a new body (at most an
  // 8 MiB window). Fails with "unexpected zstd decoder pool value" when no
  // decoder can be had; a decoder that cannot be reset is dropped.
  static Result<std::unique_ptr<zstdBody>> Open(zstdDecoderPool& pool = zstdDecoderPool::Shared());
  ~zstdBody();  // closes
  zstdBody(const zstdBody&) = delete;
  zstdBody& operator=(const zstdBody&) = delete;

  // Decodes the next piece of the raw body, handing what it decodes to sink
  // (which may be called several times, or not at all). The body is read as
  // standard zstd frames and skippable frames one after the other; a frame of
  // any other kind fails with "zstd: Unknown frame descriptor". After Close
  // it fails with ErrClosedPipe.
  Error Read(std::string_view raw, Sink sink);
  // The raw body has ended: fails with ErrUnexpectedEOF when it stopped
  // inside a frame, with ErrClosedPipe after Close.
  Error Finish();
  // The first call gives the decoder back to the pool; later calls do
  // nothing. Never fails (the raw body belongs to the HTTP exchange, which
  // the transport ends).
  Error Close();
  bool released() const { return released_; }

 private:
  zstdBody(zstdDecoderPool& pool, std::unique_ptr<zstdDecoderPool::decoder> d);
  // Begins the next frame with the bytes at the start of raw.
  Error startFrame(std::string_view& raw, Sink& sink);
  // Notes what the header of the frame about to be decoded declares, and
  // refuses a window over the limit.
  Error beginFrame(std::string_view header);
  // Follows the frame's blocks through the bytes about to be decoded, up to
  // the frame's end, refusing blocks the frame cannot hold.
  Error scanBlocks(std::string_view raw);
  // Decodes from raw until it is used up or the current frame has ended;
  // what was read is removed from raw.
  Error decodeFrame(std::string_view& raw, Sink& sink);

  zstdDecoderPool& pool_;
  std::unique_ptr<zstdDecoderPool::decoder> decoder_;
  bool inFrame_ = false;  // bytes of an unfinished frame have been read
  bool released_ = false;
  // The header of the next frame while it comes in pieces (18 bytes at
  // most).
  std::array<char, 18> header_{};
  size_t headerSize_ = 0;
  // The current frame's declared content size (kUnknownSize when it
  // declares none) and what it has decoded so far.
  static constexpr uint64_t kUnknownSize = UINT64_MAX;
  uint64_t declared_ = kUnknownSize;
  uint64_t decoded_ = 0;
  // Where the block scan stands in the current frame: inside a part of known
  // length (the header, a block's content, the checksum) with need_ bytes to
  // go, or gathering a three-byte block header.
  enum class scanStage : uint8_t { done, skip, blockHeader };
  scanStage stage_ = scanStage::done;
  enum class skipping : uint8_t { header, block, lastBlock, checksum };
  skipping skipping_ = skipping::header;
  uint64_t need_ = 0;
  uint32_t blockHeader_ = 0;
  uint8_t blockHeaderSize_ = 0;
  bool checksum_ = false;
  uint64_t blockMax_ = 0;  // the largest block the frame may hold
};

// The connection's HTTP client: the platform client (no proxies, no
// redirects, no overall timeout) with zstd for replies layered on top. A
// request without Accept-Encoding is sent with "zstd"; a reply whose
// Content-Encoding is "zstd" (any letter case) is decoded, and loses its
// Content-Encoding and Content-Length headers. Safe to use from many threads.
class codingTransport {
 public:
  codingTransport() = default;
  explicit codingTransport(http::Client base) : base_(std::move(base)) {}

  // Sends the request and reads the whole reply within limits, counted on
  // decoded bytes. `out` receives the status and headers as soon as they
  // are in and then the body; on error a non-zero out.status means the
  // failure came while reading the body (a read limit, a broken connection,
  // a damaged frame), zero that no reply arrived.
  Error RoundTrip(const Context& ctx, http::Request request, const http::ReadLimits& limits,
                  http::Response& out) const;
  // The same as a Result, for callers that do not care where it failed.
  Result<http::Response> Do(const Context& ctx, http::Request request,
                            const http::ReadLimits& limits = {}) const;
  // Streams the reply: on_headers once, then on_data with decoded bytes, as
  // http::Client::Stream does.
  Error Stream(const Context& ctx, http::Request request, const http::HeadersCallback& on_headers,
               const http::DataCallback& on_data) const;

  // Closes the base client's idle connections.
  void CloseIdleConnections() const { base_.CloseIdleConnections(); }
  const http::Client& Base() const { return base_; }

 private:
  http::Client base_;
};

}  // namespace veltra::daemon
