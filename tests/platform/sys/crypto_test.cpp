/*
 * Checks hashing, HMAC, random bytes, comparison and hex coding, mostly against published vectors.
 * The one-shot Sha256 is the common yardstick: known digests pin it down first, then the streamed
 * digest and the digest of a file must agree with it. Data is passed as std::string holding raw
 * bytes, so several cases include NUL or high bytes. The file test works in a temporary directory.
 */
#include "platform/sys/crypto.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"
#include "support/temp_dir.hpp"

namespace veltra::sys {
namespace {

std::string Bytes(size_t n, char c) { return std::string(n, c); }

TEST(CryptoTest, Sha256Vectors) {
  // The third text is 56 bytes long: with the padding byte and the 8-byte length it needs 65, one
  // more than a block, so the padding spills into a second block.
  struct Case {
    std::string in;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // The label is cut to 20 bytes so that a failure does not print a million letters.
    EXPECT_EQ(Sha256Hex(c.in), c.hex) << c.in.substr(0, 20);
    EXPECT_EQ(HexEncode(Sha256(c.in)), c.hex);
  }
}

// Short texts are hashed without the library and long ones by it: every
// length around the block and padding boundaries, on both sides of the
// switch, must give the library's streamed digest.
TEST(CryptoTest, Sha256OfEveryShortLengthMatchesTheStreamedDigest) {
  std::string text;
  // At the top of each round text has exactly n bytes, because one byte is added at the end. The
  // range crosses 55 to 56, where padding starts to need another block, and the block ends at 64,
  // 128 and 192.
  for (size_t n = 0; n <= 200; ++n) {
    Sha256Stream stream;
    ASSERT_FALSE(stream.Update(text));
    auto streamed = stream.Final();
    ASSERT_TRUE(streamed.ok());
    EXPECT_EQ(Sha256(text), *streamed) << "length " << n;
    // As 131 is odd, no byte value repeats within these lengths, so a byte read from the wrong
    // place changes the digest.
    text.push_back(static_cast<char>((n * 131 + 7) & 0xff));
  }
}

// RFC 4231 test cases 1-4, 6 and 7 (5 is a truncated output).
TEST(CryptoTest, HmacSha256Vectors) {
  // The key of the fourth case is the bytes 0x01 to 0x19, 25 in all.
  std::string key4;
  for (int i = 1; i <= 25; ++i) key4 += static_cast<char>(i);
  struct Case {
    std::string key, data;
    const char* hex;
  } cases[] = {
      {Bytes(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, '\xaa'), Bytes(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key4, Bytes(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexEncode(HmacSha256(c.key, c.data)), c.hex);
}

class CryptoFileTest : public testsupport::TempDirTest {};

TEST_F(CryptoFileTest, Sha256FileStreamsWholeContent) {
  // Larger than one read chunk and not a multiple of it.
  std::string content;
  // The product alone repeats every 256 bytes. Adding one more after each 251 bytes breaks that
  // short cycle, so a chunk skipped or read twice does not go unnoticed.
  for (int i = 0; i < 200000; ++i) content += static_cast<char>(i * 7 + i / 251);
  std::string path = Path("veltra-web");
  ASSERT_FALSE(WritePrivateFile(path, content));
  auto digest = Sha256File(path);
  ASSERT_TRUE(digest.ok()) << digest.error().Message();
  EXPECT_EQ(*digest, Sha256(content));

  EXPECT_TRUE(IsNotExist(Sha256File(Path("missing")).error()));
  std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so the
  // file type has to be refused without waiting.
  EXPECT_TRUE(Is(Sha256File(fifo).error(), NotRegularFile())) << "must not hang on a FIFO";
}

TEST(CryptoTest, RandomBytes) {
  auto a = RandomBytes(32);
  auto b = RandomBytes(32);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  // Two honest draws of 32 bytes match with a chance of 1 in 2^256, so a match means the source is
  // broken.
  EXPECT_NE(*a, *b);
  EXPECT_NE(*a, std::string(32, '\0'));
  auto none = RandomBytes(0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(CryptoTest, ConstantTimeEqual) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"secret", "secret", true},
      {"secret", "secreT", false},
      {"Secret", "secret", false},
      {"secret", "secret2", false},
      {"secret", "", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  // The last pair differs only after a NUL, so a comparison that stops there, as strcmp does,
  // would wrongly call them equal.
  for (const auto& c : cases) EXPECT_EQ(ConstantTimeEqual(c.a, c.b), c.equal) << c.a << "|" << c.b;
}

TEST(CryptoTest, Hex) {
  std::string all;
  // Covers all 256 byte values, including those from 0x80 up, which are negative where char is
  // signed.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string hex = HexEncode(all);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(hex.size() - 4), "feff");
  auto back = HexDecode(hex);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, all);
  auto upper = HexDecode("DEADbeef");
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ(*upper, "\xde\xad\xbe\xef");
  EXPECT_TRUE(HexDecode("").ok());
  // Only the first has an odd length. The others have an even one, so they must fail on a
  // character that is not a hex digit, such as the x in 0x00.
  for (const char* bad : {"abc", "zz", "0g", " 0", "0x00"}) {
    EXPECT_FALSE(HexDecode(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace veltra::sys
