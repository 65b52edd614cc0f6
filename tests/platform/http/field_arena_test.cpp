// The room a connection keeps for what it parses and relays: the area the
// fields of its heads are cut from (blocks held together never overlap, the
// area starts over only once all are back, what does not fit comes from the
// heap) and the relay's room, which gives back what a large exchange grew.
#include "platform/http/detail/field_arena.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/http/detail/relay.hpp"

namespace veltra::http::detail {
namespace {

namespace bhttp = boost::beast::http;

bool overlap(const void* a, size_t an, const void* b, size_t bn) {
  const auto x = reinterpret_cast<uintptr_t>(a);
  const auto y = reinterpret_cast<uintptr_t>(b);
  return x < y + bn && y < x + an;
}

TEST(FieldArenaTest, BlocksHeldTogetherNeverOverlapAndTheAreaStartsOverOnlyWhenAllAreBack) {
  fieldArena arena;
  void* a = arena.allocate(100, 8);
  void* b = arena.allocate(200, 16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  EXPECT_FALSE(overlap(a, 100, b, 200));
  std::memset(a, 'a', 100);
  std::memset(b, 'b', 200);
  // One given back while another is held: nothing is cut twice.
  arena.deallocate(a, 100, 8);
  void* c = arena.allocate(100, 8);
  EXPECT_FALSE(overlap(b, 200, c, 100));
  std::memset(c, 'c', 100);
  EXPECT_EQ(static_cast<unsigned char*>(b)[199], 'b');
  arena.deallocate(b, 200, 16);
  arena.deallocate(c, 100, 8);
  // All back: the next head's fields start at the beginning again.
  EXPECT_EQ(arena.allocate(10, 8), a);
}

TEST(FieldArenaTest, WhatDoesNotFitComesFromTheHeap) {
  fieldArena arena;
  void* first = arena.allocate(1024, 8);
  void* big = arena.allocate(4096, 8);   // larger than the whole area
  void* rest = arena.allocate(1500, 8);  // more than what is left of it
  EXPECT_FALSE(overlap(first, 1024, big, 4096));
  EXPECT_FALSE(overlap(first, 1024, rest, 1500));
  std::memset(big, 'x', 4096);
  std::memset(rest, 'y', 1500);
  arena.deallocate(big, 4096, 8);
  arena.deallocate(rest, 1500, 8);
  // The heap's blocks are not the area's: it still holds first.
  void* next = arena.allocate(64, 8);
  EXPECT_FALSE(overlap(first, 1024, next, 64));
  arena.deallocate(next, 64, 8);
  arena.deallocate(first, 1024, 8);
  EXPECT_EQ(arena.allocate(8, 8), first);
}

using parser = bhttp::parser<true, bhttp::empty_body, fieldAllocator<char>>;

std::string parseAll(parser& p, std::string_view head) {
  boost::beast::error_code ec;
  p.put(boost::asio::buffer(head.data(), head.size()), ec);
  if (ec) return ec.message();
  std::string out;
  for (const auto& f : p.get()) {
    out.append(f.name_string()).append("=").append(f.value()).append(";");
  }
  return out;
}

// Heads parsed as a connection parses them, a request's still held while
// its relay's reply is parsed, then the next request: each reads back as
// it came, however many fields it has and however long.
TEST(FieldArenaTest, HeadsParsedOnAConnectionReadBackAsTheyCame) {
  fieldArena arena;
  auto make = [&] {
    return parser(std::piecewise_construct, std::make_tuple(),
                  std::make_tuple(fieldAllocator<char>(arena)));
  };
  const std::string longValue(3000, 'v');  // past the area: from the heap
  {
    parser request = make();
    ASSERT_EQ(parseAll(request, "GET /a HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n"),
              "Host=h;Accept=*/*;");
    {
      parser second = make();
      ASSERT_EQ(
          parseAll(second, "GET /b HTTP/1.1\r\nX-Long: " + longValue + "\r\nX-Two: 2\r\n\r\n"),
          "X-Long=" + longValue + ";X-Two=2;");
    }
    EXPECT_EQ(request.get()[bhttp::field::accept], "*/*");
    EXPECT_EQ(request.get().target(), "/a");
  }
  std::string many = "POST /c HTTP/1.1\r\n";
  std::string want;
  for (int i = 0; i < 60; ++i) {
    many += "F" + std::to_string(i) + ": value-" + std::to_string(i) + "\r\n";
    want += "F" + std::to_string(i) + "=value-" + std::to_string(i) + ";";
  }
  many += "\r\n";
  parser next = make();
  EXPECT_EQ(parseAll(next, many), want);
}

TEST(RelayScratchTest, SettleGivesBackWhatALargeExchangeGrewAndKeepsASmallOnesRoom) {
  relayScratch large;
  large.buffer.commit(boost::asio::buffer_copy(large.buffer.prepare(40000),
                                               boost::asio::buffer(std::string(40000, 'b'))));
  large.piece = std::make_unique<char[]>(64 << 10);
  large.piece_size = 64 << 10;
  large.head.assign(70000, 'h');
  large.request.headers.push_back({"Cookie", std::string(20000, 'c')});
  large.reply_headers.push_back({"X-Big", std::string(20000, 'r')});
  large.settle();
  EXPECT_EQ(large.buffer.size(), 0u);
  EXPECT_LE(large.buffer.capacity(), relayScratch::kKept);
  EXPECT_EQ(large.piece, nullptr);
  EXPECT_EQ(large.piece_size, 0u);
  EXPECT_LE(large.head.capacity(), relayScratch::kKept);
  EXPECT_TRUE(large.request.headers.empty());
  EXPECT_TRUE(large.reply_headers.empty());

  relayScratch small;
  small.piece = std::make_unique<char[]>(400);
  small.piece_size = 400;
  small.head.assign(300, 'h');
  small.reply_headers.push_back({"Content-Type", "application/json"});
  small.buffer.commit(boost::asio::buffer_copy(small.buffer.prepare(10),
                                               boost::asio::buffer(std::string(10, 'x'))));
  small.settle();
  EXPECT_EQ(small.buffer.size(), 0u);  // unread bytes never reach the next relay
  EXPECT_EQ(small.piece_size, 400u);
  EXPECT_GE(small.head.capacity(), 300u);
  EXPECT_EQ(small.reply_headers.size(), 1u);
}

}  // namespace
}  // namespace veltra::http::detail
