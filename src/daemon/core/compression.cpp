/*
 * Compresses large request bodies with zstd and lets readers of compressed replies see plain ones.
 * Outgoing bodies share one encoder, and whatever prevents compression yields a default result,
 * meaning the body goes out as it is. For replies, the head decides whether a decoder is opened;
 * later chunks run through it or pass straight on. A decoder belongs to one request, is finished
 * only after a transfer without error, and is closed either way.
 */
#include "daemon/core/detail/compression.hpp"

#include <zstd.h>

#include <algorithm>
#include <charconv>

#include "daemon/core/connection.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/connection.hpp"
#include "platform/strings.hpp"

namespace veltra::daemon {

// ---- encoding ---------------------------------------------------------------------

namespace {

// The program's one encoder: the fastest level, no worker threads of its own
// (compression runs on the caller's thread, one caller at a time), and a
// checksum in every frame.
class sharedEncoder {
 public:
  // If a setting is refused, the context is freed and left null, so compress reports an error and
  // never runs half configured.
  sharedEncoder() : cctx_(ZSTD_createCCtx()) {
    if (!cctx_) return;
    bool ok = !ZSTD_isError(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, 1)) &&
              !ZSTD_isError(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_checksumFlag, 1)) &&
              !ZSTD_isError(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_nbWorkers, 0));
    if (!ok) {
      ZSTD_freeCCtx(cctx_);
      cctx_ = nullptr;
    }
  }
  ~sharedEncoder() { ZSTD_freeCCtx(cctx_); }
  sharedEncoder(const sharedEncoder&) = delete;
  sharedEncoder& operator=(const sharedEncoder&) = delete;

  Result<std::string> compress(std::string_view data) {
    // A zstd context serves one compression at a time, so the lock is held until the frame is
    // complete.
    std::scoped_lock lock(mu_);
    if (!cctx_) return New("zstd: cannot make an encoder");
    std::string out;
    // ZSTD_compressBound gives the worst-case size, so the one-pass call has room even for data
    // that does not shrink; the string is cut to the real length afterwards.
    out.resize(ZSTD_compressBound(data.size()));
    const size_t n = ZSTD_compress2(cctx_, out.data(), out.size(), data.data(), data.size());
    if (ZSTD_isError(n)) {
      // Drops the unfinished frame but keeps the level and checksum settings, so the next caller
      // starts afresh with the same encoder.
      ZSTD_CCtx_reset(cctx_, ZSTD_reset_session_only);
      return Errorf("zstd: {}", ZSTD_getErrorName(n));
    }
    out.resize(n);
    return out;
  }

 private:
  std::mutex mu_;
  ZSTD_CCtx* cctx_;
};

sharedEncoder& theEncoder() {
  static sharedEncoder encoder;
  return encoder;
}

}  // namespace

Result<std::string> zstdCompress(std::string_view data) { return theEncoder().compress(data); }

requestBodyResult requestBodyAtLevel(int64_t zstdRequestsLevel, std::string_view body) {
  requestBodyResult result;
  // A body of exactly kCompressThreshold bytes is compressed; one byte less is not.
  if (body.size() < kCompressThreshold || zstdRequestsLevel < 1) return result;
  auto compressed = zstdCompress(body);
  if (!compressed.ok()) return result;  // sent as it is: nothing is lost
  result.compressed = std::move(compressed).value();
  result.encoding = "zstd";
  return result;
}

requestBodyResult requestBody(const Connection* conn, std::string_view body) {
  if (body.size() < kCompressThreshold) return {};
  int64_t level = 0;
  // Without a connection or a known state the level stays 0, which requestBodyAtLevel treats as no
  // compression.
  if (conn) {
    if (auto state = conn->State()) level = state->Level(CapabilityZstdRequests);
  }
  return requestBodyAtLevel(level, body);
}

// ---- the transport -------------------------------------------------------------------

namespace {

// Matches a single coding, ignoring case and outer blanks: " ZSTD" matches, while "gzip, zstd"
// does not.
bool isZstd(std::string_view encoding) {
  while (!encoding.empty() && (encoding.front() == ' ' || encoding.front() == '\t')) {
    encoding.remove_prefix(1);
  }
  while (!encoding.empty() && (encoding.back() == ' ' || encoding.back() == '\t')) {
    encoding.remove_suffix(1);
  }
  return EqualFoldASCII(encoding, "zstd");
}

void removeHeader(http::Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const http::HeaderField& f) { return EqualFoldASCII(f.name, name); });
}

void offerZstd(http::Request& request) {
  // A caller's own Accept-Encoding is kept, whatever it lists; decoding depends on the reply's
  // header, not on this offer.
  if (!http::FindHeader(request.headers, "Accept-Encoding")) {
    request.headers.push_back(http::HeaderField{"Accept-Encoding", "zstd"});
  }
}

// Prepares a reply head for its reader: a zstd body gets a decoder and loses
// the headers that describe the compressed bytes.
Error prepareHead(http::Response& head, std::unique_ptr<zstdBody>& body) {
  const std::string* encoding = http::FindHeader(head.headers, "Content-Encoding");
  // body stays null here, which both transports read as "pass the bytes through".
  if (!encoding || !isZstd(*encoding)) return {};
  VELTRA_ASSIGN_OR_RETURN(body, zstdBody::Open());
  removeHeader(head.headers, "Content-Encoding");
  removeHeader(head.headers, "Content-Length");
  return {};
}

// 4 << 20 is 4,194,304 bytes. It caps what a declared length alone can reserve; longer bodies grow
// as data arrives.
constexpr size_t kMaxReserve = 4 << 20;

}  // namespace

Error codingTransport::RoundTrip(const Context& ctx, http::Request request,
                                 const http::ReadLimits& limits, http::Response& out) const {
  offerZstd(request);
  out.status = 0;
  out.headers.clear();
  out.body.clear();
  const bool noBody = request.method == "HEAD";
  std::unique_ptr<zstdBody> body;
  // Set from the status once the head arrives, so onHeaders has to run before data is appended.
  size_t limit = 0;

  const http::HeadersCallback onHeaders = [&](const http::Response& head) -> Error {
    out.status = head.status;
    out.headers = head.headers;
    limit = limits.for_status ? limits.for_status(head.status) : limits.max_body;
    VELTRA_RETURN_IF_ERROR(prepareHead(out, body));
    // In these cases Content-Length does not foretell the bytes in out.body: decoded data has
    // another size, and a HEAD reply may declare a length yet carry no body.
    if (body || noBody || head.status == 204 || head.status == 304) return {};
    if (http::FindHeader(out.headers, "Transfer-Encoding")) return {};
    const std::string* length = http::FindHeader(out.headers, "Content-Length");
    if (!length) return {};
    uint64_t declared = 0;
    auto [ptr, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
    // A length that is not wholly a number, such as "12x", is ignored; append still enforces the
    // limit.
    if (ec != std::errc() || ptr != length->data() + length->size()) return {};
    if (declared > limit) return MakeError<http::BodyTooLargeError>(limit, out.status);
    out.body.reserve(std::min<uint64_t>(declared, kMaxReserve));
    return {};
  };
  auto append = [&](std::string_view data) -> Error {
    // Subtracting avoids an overflowing sum and relies on the body never exceeding limit. With
    // limit 10 and 8 bytes held, 2 more fit and 3 fail. Decoded bytes are what count for a zstd
    // reply.
    if (data.size() > limit - out.body.size()) {
      return MakeError<http::BodyTooLargeError>(limit, out.status);
    }
    out.body.append(data);
    return {};
  };
  const http::DataCallback onData = [&](std::string_view chunk) -> Error {
    if (body) return body->Read(chunk, append);
    return append(chunk);
  };

  // Bytes that are not decoded go to the body as they are: they may be
  // received straight into it, within the limit, sparing their copy.
  const http::BodyRoomCallback room = [&](size_t n) -> std::string* {
    return !body && n <= limit - out.body.size() ? &out.body : nullptr;
  };
  Error err = base_.Stream(ctx, request, onHeaders, onData, room);
  // Finish runs only after a clean transfer, so it cannot hide a transport error; the result of
  // Close is dropped for the same reason.
  if (!err && body) err = body->Finish();
  if (body) (void)body->Close();
  return err;
}

Result<http::Response> codingTransport::Do(const Context& ctx, http::Request request,
                                           const http::ReadLimits& limits) const {
  http::Response response;
  // On failure the partly filled response is discarded, whereas a direct RoundTrip caller may find
  // partial data in out.
  VELTRA_RETURN_IF_ERROR(RoundTrip(ctx, std::move(request), limits, response));
  return response;
}

Error codingTransport::Stream(const Context& ctx, http::Request request,
                              const http::HeadersCallback& on_headers,
                              const http::DataCallback& on_data) const {
  offerZstd(request);
  std::unique_ptr<zstdBody> body;
  bool stopped = false;  // the caller ended the stream early
  auto pass = [&](std::string_view data) -> Error {
    // Without a callback the data is dropped and the stream goes on.
    Error err = on_data ? on_data(data) : Error();
    if (err && Is(err, http::StopStream())) stopped = true;
    return err;
  };

  const http::HeadersCallback onHeaders = [&](const http::Response& raw) -> Error {
    const std::string* encoding = http::FindHeader(raw.headers, "Content-Encoding");
    Error err;
    if (encoding && isZstd(*encoding)) {
      // raw is const, so the headers are removed from a copy; replies without zstd skip that copy.
      http::Response head;
      head.status = raw.status;
      head.headers = raw.headers;
      VELTRA_RETURN_IF_ERROR(prepareHead(head, body));
      err = on_headers ? on_headers(head) : Error();
    } else {
      err = on_headers ? on_headers(raw) : Error();
    }
    if (err && Is(err, http::StopStream())) stopped = true;
    return err;
  };
  const http::DataCallback onData = [&](std::string_view chunk) -> Error {
    if (body) return body->Read(chunk, pass);
    return pass(chunk);
  };

  Error err = base_.Stream(ctx, request, onHeaders, onData);
  // After an early stop the frame may be cut off, so Finish is skipped even if the base transport
  // returns no error.
  if (!err && !stopped && body) err = body->Finish();
  if (body) (void)body->Close();
  return err;
}

}  // namespace veltra::daemon
