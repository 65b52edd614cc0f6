// The reader does not rescan an unfinished string sequence (a long clipboard
// reply arriving in pieces) from its start on every read. This checks that
// shortcut against plain rescanning: over random inputs cut into random
// reads with random pauses, both deliver identical events at identical times
// and keep identical pending bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cellvane/detail/event_scanner.hpp"
#include "cellvane/detail/key_table.hpp"
#include "support/input_script.hpp"

namespace veltra::cellvane {
namespace {

using testsupport::Bytes;
using testsupport::InputScript;
using testsupport::InputStep;
using testsupport::Wait;

// Plays the same reads and waits to two scanners, one incremental and one not, and demands equal
// events, times and pending bytes, then equal events again after Finish. Generator turns a seed
// into input text and cuts that text into steps; expectSameDelivery runs the steps and compares.
// All random choices draw from the one rng_, so adding, removing or moving a draw changes the
// inputs that follow for the same seed.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Uniform over 0 to n - 1. n must be at least 1, since 0 - 1 wraps and the range would become
  // all of size_t.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // Returns at least n bytes and at most n + 2, because the last piece is added whole and the
  // longest has three bytes. About one draw in 40 takes an odd piece, so 20000 bytes hold roughly
  // 500 of them.
  std::string stringData(size_t n) {
    // Mostly Base64, with bytes that a shortcut could mistake: separators,
    // "_" (the end of a console record), C1 bytes and UTF-8.
    static const std::string kPlain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    // Some pieces end or cancel a string sequence, so the rest of the data is then read in another
    // state. 0x9b occurs both alone and as the second byte of a UTF-8 character, which a scan of
    // single bytes would confuse.
    static const std::vector<std::string> kOdd = {";",      "_",      ":",    "\x9b", "\xc4\x9b",
                                                  "[",      "\x1b[A", "\x07", "\x9c", "\x18",
                                                  "\x1b\\", "\x1b",   "\r"};
    std::string s;
    while (s.size() < n) {
      if (below(40) == 0) {
        s += kOdd[below(kOdd.size())];
      } else {
        s += kPlain[below(kPlain.size())];
      }
    }
    return s;
  }

  // Builds one record ending in "_"; for example, charOnly with unit 0xe9 can give ESC
  // [0;0;233;1;16;1_. With charOnly the first field is "0" or empty, otherwise 65.
  std::string record(bool charOnly) {
    // 0xD83D is a high surrogate, 0xDC4D and 0xDE00 are low ones. Each record carries one unit, so
    // a pair such as D83D DC4D needs two records in a row, and halves without a partner occur as
    // well.
    static const int kUnits[] = {'a', 'Z', 0xe9, 0xD83D, 0xDC4D, 0xDE00, 0x301, 0, 13, 27};
    const int unit = kUnits[below(std::size(kUnits))];
    const std::string vk = charOnly ? (below(2) ? "0" : "") : "65";
    return "\x1b[" + vk + ";0;" + std::to_string(unit) + ";" + (below(2) ? "1" : "0") + ";" +
           std::to_string(below(2) * 16) + ";1_";
  }

  std::string fragment() {
    // Several pieces are unfinished on purpose, such as ESC [ or ESC P1+r, and join with whatever
    // fragment comes next.
    static const std::vector<std::string> kFixed = {"a",
                                                    "hello ",
                                                    "\xc3\xa9",
                                                    "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
                                                    "\r",
                                                    "\x7f",
                                                    "\x1b",
                                                    "\x1b"
                                                    "a",
                                                    "\x1b[A",
                                                    "\x1b[1;5A",
                                                    "\x1b[",
                                                    "\x1b[1;",
                                                    "\x1b[200~",
                                                    "\x1b[201~",
                                                    "\x1b[I",
                                                    "\x1b[<0;3;4M",
                                                    "\x1b[97;5u",
                                                    "\x1b[27;5;9~",
                                                    "\x1b]11;rgb:ffff/ffff/ffff\x07",
                                                    "\x1b]52;c;aGVsbG8=\x07",
                                                    "\x1b_Gi=1;OK\x1b\\",
                                                    "\x1bP>|term 1\x1b\\",
                                                    "\x1bP1+r",
                                                    "\x1bXsos\x1b\\",
                                                    "\x1b^pm\x9c",
                                                    "\x9d"
                                                    "5522;abc\x07",
                                                    "\xff",
                                                    "\x18",
                                                    "\x1b\x1b[A",
                                                    "\x1bO",
                                                    "\x1bOP"};
    // One draw in six gives a string sequence, one in six a record and the other four a fixed
    // piece.
    switch (below(6)) {
      case 0: {
        // The first introducer is listed twice to double its share of the draws.
        static const std::vector<std::string> kIntro = {
            "\x1b]5522;", "\x1b]5522;", "\x1b]777;", "\x1b_", "\x1bX", "\x1b^", "\x9d", "\x1bP"};
        // The empty ending leaves the string open, so the next fragment continues inside it. One
        // string in three asks for 20000 bytes, which takes at least five reads of at most 4096.
        static const std::vector<std::string> kEnd = {"\x07", "\x1b\\", "\x9c", "", "\x18", "\x1b"};
        return kIntro[below(kIntro.size())] + stringData(below(3) == 0 ? 20000 : below(300)) +
               kEnd[below(kEnd.size())];
      }
      case 1:
        return record(below(3) != 0);
      default:
        return kFixed[below(kFixed.size())];
    }
  }

  std::vector<InputStep> steps(const std::string& input) {
    std::vector<InputStep> out;
    for (size_t off = 0; off < input.size();) {
      // A quarter of the reads ask for 4096 bytes, the rest for 1 to 8 or 1 to 600. A read has at
      // least one byte, so the loop ends, and the next line trims the last one to what is left.
      size_t n = below(4) == 0 ? 4096 : 1 + below(below(2) ? 8 : 600);
      n = std::min(n, input.size() - off);
      out.push_back(Bytes(input.substr(off, n)));
      off += n;
      // 49, 50 and 51 fall just before, on and just after a limit of 50; 0 puts two reads at the
      // same time.
      static const int kPauses[] = {0, 1, 10, 49, 50, 51, 120};
      out.push_back(Wait(kPauses[below(std::size(kPauses))]));
    }
    out.push_back(Wait(200));
    return out;
  }

 private:
  std::mt19937 rng_;
};

// Both scanners get the same arguments and differ only in this flag, so a difference in the
// results points to the shortcut.
std::unique_ptr<detail::eventScanner> newScanner(bool incremental) {
  auto s = std::make_unique<detail::eventScanner>(EventDecoder{}, buildKeysTable({}, "", false),
                                                  true, nullptr);
  s->setIncremental(incremental);
  return s;
}

// The assertions return from this function only; a caller that wants to stop has to check
// HasFatalFailure itself.
void expectSameDelivery(const std::vector<InputStep>& steps) {
  auto fast = newScanner(true), reference = newScanner(false);
  InputScript a(*fast), b(*reference);
  a.Run(steps);
  b.Run(steps);
  // Equal sizes come first, so that the index into b stays in range.
  ASSERT_EQ(a.events().size(), b.events().size());
  for (size_t i = 0; i < a.events().size(); ++i) {
    ASSERT_EQ(a.events()[i].ev, b.events()[i].ev) << "event " << i;
    ASSERT_EQ(a.events()[i].ms, b.events()[i].ms) << "event " << i;
  }
  // Compared before Finish, while a sequence may still be waiting for its end.
  ASSERT_EQ(a.input().pending(), b.input().pending());
  a.Finish();
  b.Finish();
  ASSERT_EQ(a.events().size(), b.events().size());
  for (size_t i = 0; i < a.events().size(); ++i) ASSERT_EQ(a.events()[i].ev, b.events()[i].ev);
}

// The trace names the seed, which is enough to build a failing input again.
TEST(ScanEquivalence, IncrementalScanMatchesRescanningOverRandomReads) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(seed);
    Generator g(seed);
    std::string input;
    const size_t fragments = 1 + g.below(30);
    for (size_t i = 0; i < fragments; ++i) input += g.fragment();
    expectSameDelivery(g.steps(input));
    if (HasFatalFailure()) return;
  }
}

// The case the shortcut is for: a clipboard reply of 200 KiB in
// 4 KiB reads, with and without its terminator, with keys around it, also
// inside a paste.
TEST(ScanEquivalence, LongClipboardReplyInFullReads) {
  // Twelve runs: two prefixes, three endings and two kinds of data. The fixed seed keeps the mixed
  // data the same for all of them.
  Generator g(7);
  // Plain Base64 stays one unfinished sequence to its end; the mixed data
  // ends and restarts it here and there.
  const std::string plain(200 * 1024, 'Q'), mixed = g.stringData(200 * 1024);
  for (const std::string before : {"x", "\x1b[200~"}) {
    for (const std::string end : {"\x07", "\x1b\\", ""}) {
      for (const std::string* data : {&plain, &mixed}) {
        // With an empty ending, the arrow key follows directly on the open reply. The final ESC
        // [201~ closes the paste that the second prefix opens.
        const std::string input = before + "\x1b]5522;" + *data + end + "\x1b[A\x1b[201~";
        std::vector<InputStep> steps;
        // With plain data, "x" before and BEL after, the input has 204818 bytes: 50 full reads and
        // a last one of 18, which brings the terminator.
        for (size_t off = 0; off < input.size(); off += 4096) {
          steps.push_back(Bytes(input.substr(off, 4096)));
          steps.push_back(Wait(1));
        }
        steps.push_back(Wait(200));
        expectSameDelivery(steps);
      }
    }
  }
}

}  // namespace
}  // namespace veltra::cellvane
