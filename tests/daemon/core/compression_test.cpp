// The zstd codec of the transport: when request bodies are compressed, and
// the decoding body with its pool, frame checks and window bound.
#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <thread>
#include <vector>

#include "daemon/core/compression.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/detail/compression.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/connection.hpp"

namespace veltra::daemon {
namespace {

std::string sample(size_t n) {
  std::string s;
  s.reserve(n + 16);
  for (size_t i = 0; s.size() < n; ++i) s.append(std::to_string(i * 2654435761u % 1000003));
  s.resize(n);
  return s;
}

// Decodes through a zstdBody, feeding `step` bytes at a time.
Result<std::string> decode(std::string_view frame, size_t step, zstdDecoderPool& pool) {
  VELTRA_ASSIGN_OR_RETURN(auto body, zstdBody::Open(pool));
  std::string out;
  for (size_t at = 0; at < frame.size(); at += step) {
    VELTRA_RETURN_IF_ERROR(body->Read(frame.substr(at, step), [&](std::string_view d) {
      out.append(d);
      return Error();
    }));
  }
  VELTRA_RETURN_IF_ERROR(body->Finish());
  return out;
}

// A frame made by the library directly, optionally with a given window.
std::string referenceCompress(std::string_view data, int windowLog = 0) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
  if (windowLog > 0) ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, windowLog);
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n = ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(cctx);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

TEST(Compression, CompressedBodiesAreOneStandardFrame) {
  zstdDecoderPool pool;
  const std::string data = sample(300000);
  auto frame = zstdCompress(data);
  ASSERT_TRUE(frame.ok()) << frame.error().Message();
  EXPECT_LT(frame->size(), data.size());
  EXPECT_EQ(ZSTD_findFrameCompressedSize(frame->data(), frame->size()), frame->size());
  EXPECT_EQ(ZSTD_getFrameContentSize(frame->data(), frame->size()), data.size());
  std::string plain(data.size(), '\0');
  EXPECT_EQ(ZSTD_decompress(plain.data(), plain.size(), frame->data(), frame->size()), data.size());
  EXPECT_EQ(plain, data);
  // The decoding body takes it in pieces of any size.
  for (size_t step : {size_t{1}, size_t{7}, size_t{4096}, frame->size()}) {
    auto decoded = decode(*frame, step, pool);
    ASSERT_TRUE(decoded.ok()) << decoded.error().Message();
    EXPECT_EQ(*decoded, data) << step;
  }
}

TEST(Compression, BodiesFrom16KiBAreCompressedWhenTheDaemonAcceptsThem) {
  struct Case {
    size_t bytes;
    int64_t level;
    bool compressed;
  };
  for (const Case& c : {Case{16383, 1, false}, Case{16384, 1, true}, Case{16384, 0, false},
                        Case{16384, 2, true}, Case{0, 1, false}}) {
    const std::string body = sample(c.bytes);
    requestBodyResult r = requestBodyAtLevel(c.level, body);
    EXPECT_EQ(r.encoding, c.compressed ? "zstd" : "") << c.bytes << " at level " << c.level;
    if (c.compressed) {
      zstdDecoderPool pool;
      auto back = decode(r.compressed, r.compressed.size(), pool);
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(*back, body);
    } else {
      EXPECT_TRUE(r.compressed.empty());
    }
  }
  // A connection that was never attached has no capabilities.
  auto unattached = NewConnection(Rediscovery(), ConnectionSnapshot{});
  EXPECT_EQ(requestBody(unattached.get(), sample(20000)).encoding, "");
  EXPECT_EQ(requestBody(nullptr, sample(20000)).encoding, "");
}

TEST(Compression, ConcurrentCompressionsTakeTurns) {
  std::vector<std::thread> threads;
  std::vector<bool> ok(8, false);
  for (size_t i = 0; i < ok.size(); ++i) {
    threads.emplace_back([&, i] {
      const std::string data = sample(50000 + i * 1000);
      zstdDecoderPool pool;
      for (int round = 0; round < 20; ++round) {
        auto frame = zstdCompress(data);
        if (!frame.ok()) return;
        auto back = decode(*frame, 1000, pool);
        if (!back.ok() || *back != data) return;
      }
      ok[i] = true;
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < ok.size(); ++i) EXPECT_TRUE(ok[i]) << i;
}

TEST(Compression, DamagedAndTruncatedFramesFail) {
  zstdDecoderPool pool;
  const std::string data = sample(100000);
  const std::string frame = referenceCompress(data);

  auto cut = decode(std::string_view(frame).substr(0, frame.size() - 3), 512, pool);
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(Is(cut.error(), ErrUnexpectedEOF()));

  // Our frames carry a checksum, so a damaged one cannot pass as data.
  std::string damaged = zstdCompress(data).value();
  damaged[damaged.size() / 2] ^= 0x5a;
  damaged[damaged.size() / 2 + 1] ^= 0x33;
  EXPECT_FALSE(decode(damaged, 512, pool).ok());

  EXPECT_FALSE(decode("{\"plain\":\"json\"}", 100, pool).ok());

  // Two frames one after the other are one body; an empty body is empty.
  auto both = decode(frame + referenceCompress("tail"), 333, pool);
  ASSERT_TRUE(both.ok()) << both.error().Message();
  EXPECT_EQ(*both, data + "tail");
  auto empty = decode("", 1, pool);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
}

TEST(Compression, FramesNeedingMoreThanAn8MiBWindowAreRefused) {
  zstdDecoderPool pool;
  // A one-shot frame with a large window: its window is its content size.
  const std::string fits(kMaxDecoderWindow, '\0');
  auto ok = decode(referenceCompress(fits, 24), 1 << 16, pool);
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok->size(), kMaxDecoderWindow);

  const std::string tooLarge(kMaxDecoderWindow + 1, '\0');
  auto refused = decode(referenceCompress(tooLarge, 24), 1 << 16, pool);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().Message().find("zstd"), std::string::npos);

  // A frame that asks for a 40 MiB window and holds nothing is refused too,
  // whole or in pieces (whole, the library alone would take it).
  const std::string asksTooMuch("\x28\xb5\x2f\xfd\x80\x7a\x00\x00\x00\x00\x01\x00\x00", 13);
  for (size_t step : {size_t{1}, size_t{100}}) {
    auto big = decode(asksTooMuch, step, pool);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().Message(), "zstd: Frame requires too much memory for decoding");
  }
}

// A zstd body holds standard frames and skippable ones, nothing else: the
// library would also read frames of its pre-standard formats, whose window
// is not held to the limit and which it recognises only when their header
// arrives in one piece.
TEST(Compression, OnlyStandardAndSkippableFramesAreRead) {
  zstdDecoderPool pool;
  // An old-format (v0.7) frame asking for a 128 MiB window: one raw block of
  // 4096 bytes and the end block.
  std::string legacy("\x27\xb5\x2f\xfd\x00\x88\x40\x10\x00", 9);
  legacy += std::string(4096, 'a') + std::string("\xc0\x00\x00", 3);
  const std::string skippable(
      "\x5a\x2a\x4d\x18\x03\x00\x00\x00"
      "abc",
      11);
  const std::string frame = referenceCompress("standard");
  for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{1} << 20}) {
    SCOPED_TRACE(step);
    for (const std::string& body : {legacy, frame + legacy, skippable + legacy}) {
      auto refused = decode(body, step, pool);
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error().Message(), "zstd: Unknown frame descriptor");
    }
    auto read = decode(skippable + frame + skippable + frame, step, pool);
    ASSERT_TRUE(read.ok()) << read.error().Message();
    EXPECT_EQ(*read, "standardstandard");
    // A body that stops inside the next frame's magic number is cut short.
    auto cut = decode(frame + frame.substr(0, 2), step, pool);
    ASSERT_FALSE(cut.ok());
    EXPECT_TRUE(Is(cut.error(), ErrUnexpectedEOF())) << cut.error().Message();
  }
}

// Where the body is cut never changes what it decodes to, even where the
// library, handed a frame header in pieces, would take the bytes after the
// last piece for a frame of their own: here a standard frame's header whose
// rest looks like an empty skippable frame. Whole, the body is a frame cut
// short; split after its magic number, the library alone reads it as
// complete.
TEST(Compression, FrameHeadersInPiecesDecodeAsWhole) {
  zstdDecoderPool pool;
  const std::string tricky("\x28\xb5\x2f\xfd\x50\x2a\x4d\x18\x00\x00\x00\x00", 12);
  const std::string frame = referenceCompress(sample(300));
  for (size_t cut = 0; cut <= frame.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto split = [&](std::string_view body) -> Result<std::string> {
      VELTRA_ASSIGN_OR_RETURN(auto b, zstdBody::Open(pool));
      std::string out;
      auto keep = [&](std::string_view d) {
        out.append(d);
        return Error();
      };
      const size_t at = std::min(cut, body.size());
      VELTRA_RETURN_IF_ERROR(b->Read(body.substr(0, at), keep));
      VELTRA_RETURN_IF_ERROR(b->Read(body.substr(at), keep));
      VELTRA_RETURN_IF_ERROR(b->Finish());
      return out;
    };
    auto cutShort = split(tricky);
    ASSERT_FALSE(cutShort.ok());
    EXPECT_TRUE(Is(cutShort.error(), ErrUnexpectedEOF())) << cutShort.error().Message();
    auto twice = split(frame + frame);
    ASSERT_TRUE(twice.ok()) << twice.error().Message();
    EXPECT_EQ(*twice, sample(300) + sample(300));
  }
}

// A frame is held to the content size its header declares and its blocks to
// what a block may hold, however the body is cut: the library's two decoding
// paths (the frame whole in one piece, or in pieces) each check only some of
// these.
TEST(Compression, FramesBreakingTheirDeclaredSizeOrWithEmptyCompressedBlocksFail) {
  zstdDecoderPool pool;
  // Declares 6477 bytes (two-byte size field), then only an empty last raw
  // block.
  const std::string shortFrame("\x28\xb5\x2f\xfd\x50\x2a\x4d\x18\x01\x00\x00", 11);
  // Declares no bytes (one-byte size field, one segment), then a raw last
  // block of three.
  const std::string longFrame(
      "\x28\xb5\x2f\xfd\x20\x00\x19\x00\x00"
      "abc",
      12);
  // A last compressed block of no bytes, in a frame that declares no size.
  const std::string emptyBlock("\x28\xb5\x2f\xfd\x00\x00\x05\x00\x00", 9);
  // Declares 2^64 - 2 bytes, which the library reads as "error", and holds
  // none.
  const std::string hugeSize("\x28\xb5\x2f\xfd\xc0\x00\xfe\xff\xff\xff\xff\xff\xff\xff\x01\x00\x00",
                             17);
  // A frame of no content has no room for a block's stored byte, even a
  // repeated-byte block that makes nothing.
  const std::string noRoom("\x28\xb5\x2f\xfd\x20\x00\x03\x00\x00\x00", 10);
  // Declares three and holds three: read whole or in pieces alike.
  const std::string exact(
      "\x28\xb5\x2f\xfd\x20\x03\x19\x00\x00"
      "abc",
      12);
  for (size_t step : {size_t{1}, size_t{2}, size_t{5}, size_t{1} << 20}) {
    SCOPED_TRACE(step);
    for (const std::string& body :
         {shortFrame, longFrame, exact + shortFrame, emptyBlock, exact + emptyBlock}) {
      auto refused = decode(body, step, pool);
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error().Message(), "zstd: Data corruption detected");
    }
    auto read = decode(exact + exact, step, pool);
    ASSERT_TRUE(read.ok()) << read.error().Message();
    EXPECT_EQ(*read, "abcabc");
  }
}

TEST(Compression, ClosingGivesTheDecoderBackOnce) {
  zstdDecoderPool pool;
  EXPECT_EQ(pool.Idle(), 0u);
  auto body = zstdBody::Open(pool);
  ASSERT_TRUE(body.ok());
  const std::string frame = referenceCompress(sample(5000));
  // Left in mid-frame, then closed twice.
  ASSERT_FALSE((*body)->Read(std::string_view(frame).substr(0, 100),
                             [](std::string_view) { return Error(); }));
  EXPECT_FALSE((*body)->Close());
  EXPECT_FALSE((*body)->Close());
  EXPECT_TRUE((*body)->released());
  EXPECT_EQ(pool.Idle(), 1u);
  EXPECT_TRUE(Is((*body)->Read(frame, [](std::string_view) { return Error(); }), ErrClosedPipe()));
  EXPECT_TRUE(Is((*body)->Finish(), ErrClosedPipe()));
  body->reset();
  EXPECT_EQ(pool.Idle(), 1u);

  // The reused decoder starts clean.
  auto again = decode(frame, 64, pool);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(*again, sample(5000));
  EXPECT_EQ(pool.Idle(), 1u);

  // A sink's error stops the read and is its result.
  auto third = zstdBody::Open(pool);
  ASSERT_TRUE(third.ok());
  Error stop = New("enough");
  EXPECT_TRUE(Is((*third)->Read(frame, [&](std::string_view) { return stop; }), stop));
}

}  // namespace
}  // namespace veltra::daemon
