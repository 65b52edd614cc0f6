// The terminal reader's scanning and timing on a simulated clock: what bytes
// become which events and when, bracketed paste across reads, long clipboard
// replies and their bounds, Windows console records, and what the opt-in
// trace may see.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cellvane/detail/event_scanner.hpp"
#include "cellvane/detail/key_table.hpp"
#include "cellvane/reader.hpp"
#include "support/input_script.hpp"

namespace veltra::cellvane {
namespace {

using testsupport::Briefs;
using testsupport::Bytes;
using testsupport::InputScript;
using testsupport::InputStep;
using testsupport::Wait;

std::unique_ptr<detail::eventScanner> newScanner(std::shared_ptr<Logger> logger = nullptr) {
  return std::make_unique<detail::eventScanner>(EventDecoder{}, buildKeysTable({}, "", false), true,
                                                std::move(logger));
}

// A character-only Windows console record carrying one UTF-16 unit.
std::string charRecord(int unit, bool down) {
  return "\x1b[0;0;" + std::to_string(unit) + ";" + (down ? "1" : "0") + ";0;1_";
}

struct ScriptCase {
  const char* name;
  std::vector<InputStep> steps;
  std::vector<std::string> want;
  std::vector<double> atMs = {};  // when each event arrives; empty: not checked
};

TEST(TerminalReaderScan, BytesBecomeEventsAtTheRightTime) {
  const std::string thumbsHi = charRecord(0xD83D, true), thumbsLo = charRecord(0xDC4D, true);
  const std::vector<ScriptCase> cases = {
      {"lone escape waits for the timeout", {Bytes("\x1b"), Wait(100)}, {"press esc"}, {50}},
      {"escape and a letter together wait too",
       {Bytes("\x1b"
              "a"),
        Wait(100)},
       {"press alt+a"},
       {50}},
      {"a whole arrow key is delivered at once", {Bytes("\x1b[A"), Wait(100)}, {"press up"}, {0}},
      {"modified arrow at once", {Bytes("\x1b[1;5A")}, {"press ctrl+up"}, {0}},
      {"CSI introducer then its final 10 ms later",
       {Bytes("\x1b["), Wait(10), Bytes("A"), Wait(100)},
       {"press up"},
       {10}},
      {"UTF-8 character split across reads",
       {Bytes("\xc3"), Wait(3), Bytes("\xa9"), Wait(100)},
       {"press \xc3\xa9"},
       {3}},
      {"incomplete CSI becomes unknown after the timeout",
       {Bytes("\x1b[1;"), Wait(100)},
       {"unknown \"\\x1b[1;\""},
       {50}},
      {"unknown complete CSI keeps its bytes",
       {Bytes("\x1b[99x")},
       {"unknown-csi \"\\x1b[99x\""},
       {0}},
      {"bracketed paste",
       {Bytes("\x1b[200~a\rb\x1b[201~")},
       {"PasteStartEvent", "paste \"a\\rb\"", "PasteEndEvent"},
       {0, 0, 0}},
      {"paste end split across reads",
       {Bytes("\x1b[200~xy\x1b[20"), Wait(5), Bytes("1~z")},
       {"PasteStartEvent", "paste \"xy\"", "PasteEndEvent", "press z"},
       {0, 5, 5, 5}},
      {"paste start split across reads",
       {Bytes("\x1b[2"), Wait(5), Bytes("00~q\x1b[201~")},
       {"PasteStartEvent", "paste \"q\"", "PasteEndEvent"},
       {5, 5, 5}},
      {"keys inside a paste stay bytes, invalid UTF-8 is dropped",
       {Bytes("\x1b[200~a\x1b[Ab\xff\xef\xbf\xbd"
              "c\x1b[201~"),
        Wait(100)},
       {"PasteStartEvent", "paste \"a\\x1b[Abc\"", "PasteEndEvent"}},
      {"paste across many reads",
       {Bytes("\x1b[200~one "), Wait(60), Bytes("two "), Wait(60), Bytes("three\x1b[201~")},
       {"PasteStartEvent", "paste \"one two three\"", "PasteEndEvent"}},
      {"focus and blur", {Bytes("\x1b[I\x1b[O")}, {"FocusEvent", "BlurEvent"}},
      {"mode report", {Bytes("\x1b[?2004;1$y")}, {"ModeReportEvent"}},
      {"SGR mouse",
       {Bytes("\x1b[<0;10;5M\x1b[<0;10;5m")},
       {"MouseClickEvent", "MouseReleaseEvent"}},
      {"kitty and modifyOtherKeys keys",
       {Bytes("\x1b[97;5u\x1b[27;5;9~")},
       {"press ctrl+a", "press ctrl+tab"}},
      {"a cursor report that may be F3 gives both, one by one",
       {Bytes("a\x1b[1;5R")},
       {"press a", "press ctrl+f3", "CursorPositionEvent"}},
      {"a whole read that is a table sequence is that key",
       {Bytes("\x1b[1;5R")},
       {"press ctrl+f3"}},
      {"alt+up from the sequence table", {Bytes("\x1b\x1b[A")}, {"press alt+up"}},
      {"Linux console F1 and F5, alone and in one read",
       {Bytes("\x1b[[A"), Wait(1), Bytes("\x1b[[E\x1b[[Ax")},
       {"press f1", "press f5", "press f1", "press x"},
       {0, 1, 1, 1}},
      {"Linux console F2 cut by a read", {Bytes("\x1b[["), Wait(5), Bytes("B")}, {"press f2"}, {5}},
      {"surrogate pair from key-down records, then its key-up records",
       {Bytes(thumbsHi + thumbsLo), Wait(1),
        Bytes(charRecord(0xD83D, false) + charRecord(0xDC4D, false))},
       {"press \xf0\x9f\x91\x8d", "release \xf0\x9f\x91\x8d"}},
      {"a lone escape is not delivered at once", {Bytes("\x1b"), Wait(49)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scanner = newScanner();
    InputScript script(*scanner);
    const auto& got = script.Run(c.steps);
    EXPECT_EQ(Briefs(got), c.want);
    for (size_t i = 0; i < c.atMs.size() && i < got.size(); ++i) {
      EXPECT_EQ(got[i].ms, c.atMs[i]) << "event " << i;
    }
  }
}

// Inside a paste no key is looked up, however the reads cut the bytes: when
// the pending bytes happen to be exactly one key sequence ("\x1b" then "[A"
// in reads of their own), they still stay text of the paste. Every cut into
// two and three reads, each read well inside the escape timeout.
TEST(TerminalReaderScan, PasteContentDoesNotDependOnHowReadsCutIt) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"arrow key inside a paste",
       "\x1b[200~abc\x1b[Adef\x1b[201~",
       {"PasteStartEvent", "paste \"abc\\x1b[Adef\"", "PasteEndEvent"}},
      {"modified arrow, SS3 F1 and alt+up inside a paste, keys around it",
       "x\x1b[200~\x1b[1;5A\x1bOP\x1b\x1b[B\x1b[201~y",
       {"press x", "PasteStartEvent", "paste \"\\x1b[1;5A\\x1bOP\\x1b\\x1b[B\"", "PasteEndEvent",
        "press y"}},
      {"a paste that is only a key sequence",
       "\x1b[200~\x1b[3~\x1b[201~",
       {"PasteStartEvent", "paste \"\\x1b[3~\"", "PasteEndEvent"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = c.input.size();
    for (size_t i = 0; i <= n; ++i) {
      for (size_t j = i; j <= n; ++j) {
        SCOPED_TRACE(testing::Message() << "reads cut at " << i << " and " << j);
        auto scanner = newScanner();
        InputScript script(*scanner);
        script.Run({Bytes(c.input.substr(0, i)), Wait(1), Bytes(c.input.substr(i, j - i)), Wait(1),
                    Bytes(c.input.substr(j)), Wait(100)});
        ASSERT_EQ(Briefs(script.events()), c.want);
      }
    }
  }
}

// A paste whose end marker never comes: after 5 s without input it is
// delivered as it stands and ends, so the keys after it act again (ctrl+c
// among them); the end marker that comes late ends an empty paste. Input
// inside the quiet time keeps the paste open.
TEST(TerminalReaderScan, AQuietPasteEndsAfterFiveSeconds) {
  auto scanner = newScanner();
  InputScript script(*scanner);
  script.Run({Bytes("\x1b[200~first"), Wait(4000), Bytes(" second"), Wait(4999)});
  EXPECT_EQ(Briefs(script.events()), std::vector<std::string>{"PasteStartEvent"});
  EXPECT_TRUE(scanner->pasteActive());
  script.Run({Wait(1), Bytes("\x03"), Bytes("\x1b[201~"), Wait(100)});
  EXPECT_EQ(Briefs(script.events()),
            (std::vector<std::string>{"PasteStartEvent", "paste \"first second\"", "PasteEndEvent",
                                      "press ctrl+c", "paste \"\"", "PasteEndEvent"}));
  EXPECT_EQ(script.events()[1].ms, 9000);
  EXPECT_FALSE(scanner->pasteActive());

  // Bytes still pending when the paste falls quiet (a lone escape) are part
  // of it.
  auto other = newScanner();
  InputScript held(*other);
  held.Run({Bytes("\x1b[200~a\x1b"), Wait(6000), Bytes("b")});
  EXPECT_EQ(Briefs(held.events()), (std::vector<std::string>{"PasteStartEvent", "paste \"a\\x1b\"",
                                                             "PasteEndEvent", "press b"}));
}

// Inside a paste whose end never comes, a Ctrl-C byte after a second
// without input ends the paste as it stands and is a key; one sooner is
// text of the paste, as any byte inside a paste is.
TEST(TerminalReaderScan, ACtrlCAfterAPauseEndsAnUnendedPaste) {
  const struct {
    const char* name;
    std::vector<InputStep> steps;
    std::vector<std::string> want;
  } cases[] = {
      {"after a second",
       {Bytes("\x1b[200~draft"), Wait(1000), Bytes("\x03"), Wait(100)},
       {"PasteStartEvent", "paste \"draft\"", "PasteEndEvent", "press ctrl+c"}},
      {"sooner, it is text; the next after a pause ends the paste",
       {Bytes("\x1b[200~draft"), Wait(999), Bytes("\x03"), Wait(1000), Bytes("\x03\x03"),
        Wait(100)},
       {"PasteStartEvent", "paste \"draft\\x03\"", "PasteEndEvent", "press ctrl+c",
        "press ctrl+c"}},
      {"once a second, every press acts",
       {Bytes("\x1b[200~x"), Wait(1000), Bytes("\x03"), Wait(1000), Bytes("\x03"), Wait(100)},
       {"PasteStartEvent", "paste \"x\"", "PasteEndEvent", "press ctrl+c", "press ctrl+c"}},
      {"bytes pending in the paste stay in it",
       {Bytes("\x1b[200~a\x1b"), Wait(1000),
        Bytes("\x03"
              "b"),
        Wait(100)},
       {"PasteStartEvent", "paste \"a\\x1b\"", "PasteEndEvent", "press ctrl+c", "press b"}},
      {"another byte after a pause is text of the paste",
       {Bytes("\x1b[200~a"), Wait(2000), Bytes("b\x03"), Wait(100)},
       {"PasteStartEvent"}},
      {"as the keyboard protocol reports it",
       {Bytes("\x1b[200~draft"), Wait(1000), Bytes("\x1b[99;5u"), Wait(100)},
       {"PasteStartEvent", "paste \"draft\"", "PasteEndEvent", "press ctrl+c"}},
      {"outside a paste a Ctrl-C is a key",
       {Bytes("a"), Wait(2000), Bytes("\x03"), Wait(100)},
       {"press a", "press ctrl+c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scanner = newScanner();
    InputScript script(*scanner);
    EXPECT_EQ(Briefs(script.Run(c.steps)), c.want);
  }
}

// Past its size bound a paste is delivered and collection goes on as a
// further paste: every byte reaches a paste, in order, and none becomes a
// key, however the bytes are cut into reads.
TEST(TerminalReaderScan, APasteOverItsBoundComesAsConsecutivePastes) {
  const std::string body = "0123456789\x1b[Aabc\xc3\xa9\x03\rxyz";
  for (size_t read : {size_t{1}, size_t{3}, size_t{4096}}) {
    SCOPED_TRACE(read);
    auto scanner = newScanner();
    scanner->setPasteLimit(8);
    InputScript script(*scanner);
    const std::string input = "\x1b[200~" + body + "\x1b[201~z";
    for (size_t at = 0; at < input.size(); at += read) script.Run({Bytes(input.substr(at, read))});
    script.Run({Wait(100)});
    std::string joined;
    std::vector<std::string> kinds;
    for (const auto& e : script.events()) {
      if (const auto* p = e.ev.As<PasteEvent>()) {
        joined += p->Content;
        EXPECT_LE(p->Content.size(), 8u + 3u) << "a piece reaches the bound by one item at most";
        kinds.push_back("paste");
      } else {
        kinds.push_back(testsupport::Brief(e.ev));
      }
    }
    EXPECT_EQ(joined, body);
    ASSERT_GE(kinds.size(), 4u);
    EXPECT_EQ(kinds.back(), "press z");
    // Start, paste, end, start, paste, end, ...
    for (size_t i = 0; i + 1 < kinds.size(); ++i) {
      EXPECT_EQ(kinds[i], i % 3 == 0   ? "PasteStartEvent"
                          : i % 3 == 1 ? "paste"
                                       : "PasteEndEvent")
          << i;
    }
    EXPECT_GT(kinds.size(), 7u) << "more than one piece";
  }
}

// Inside a paste, runs of ASCII other than the escape byte are taken whole:
// each byte must be what its key would have added.
TEST(TerminalReaderScan, PlainPasteBytesAreWhatTheirKeysAdd) {
  for (int c = 0; c < 0x80; ++c) {
    if (c == 0x1b) continue;
    const std::string one(1, static_cast<char>(c));
    EventDecoder decoder;
    DecodeResult d = decoder.Decode(one);
    ASSERT_EQ(d.used, 1u) << c;
    const auto* key = d.event.As<KeyPressEvent>();
    ASSERT_NE(key, nullptr) << c << " " << d.event.TypeName();
    EXPECT_EQ(key->Text.empty() ? one : key->Text, one) << c;
    auto scanner = newScanner();
    InputScript script(*scanner);
    script.Run({Bytes("\x1b[200~" + one + one + "\x1b[201~")});
    EXPECT_EQ(
        Briefs(script.events()),
        (std::vector<std::string>{"PasteStartEvent", "paste " + Quote(one + one), "PasteEndEvent"}))
        << c;
  }
}

// Input that never pauses for the escape timeout, behind an item that waits
// for it (a byte that begins no character, an unfinished sequence): the
// bytes held back stay bounded, the keys behind the item are delivered
// while the input goes on, and the item itself is delivered as it stands.
TEST(TerminalReaderScan, HeldBytesStayBoundedWhileInputGoesOn) {
  struct heldCase {
    const char* name;
    std::string front;
    const char* first;  // how the first event begins
    bool whole;         // every letter is a key of its own
  };
  const heldCase cases[] = {
      {"a byte that begins no character", "\xfb", "unknown \"\\xfb\"", true},
      // Its end never comes: it is delivered once past the bound, and the
      // letters after it are keys.
      {"an unfinished string sequence", "\x1bP", "unknown \"\\x1bPaaa", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scanner = newScanner();
    InputScript script(*scanner);
    const std::string body(1 << 20, 'a');
    const std::string input = c.front + body;
    size_t most = 0, keysBeforeTheEnd = 0;
    for (size_t at = 0; at < input.size(); at += 4096) {
      script.Run({Bytes(input.substr(at, 4096)), Wait(1)});
      most = std::max(most, script.input().pending().size());
      if (at + 4096 < input.size()) keysBeforeTheEnd = script.events().size();
    }
    script.Run({Wait(100)});
    EXPECT_LE(most, detail::kPendingLimit + 4096);
    EXPECT_GT(keysBeforeTheEnd, body.size() / 2) << "keys arrive while the input goes on";
    size_t keys = 0;
    for (const auto& e : script.events()) {
      if (const auto* k = e.ev.As<KeyPressEvent>(); k && k->Text == "a") ++keys;
    }
    if (c.whole) {
      EXPECT_EQ(keys, body.size()) << "every key";
    } else {
      EXPECT_GE(keys, body.size() - detail::kPendingLimit - 4096);
    }
    ASSERT_FALSE(script.events().empty());
    EXPECT_EQ(testsupport::Brief(script.events()[0].ev).rfind(c.first, 0), 0u)
        << testsupport::Brief(script.events()[0].ev).substr(0, 40);
  }
}

TEST(TerminalReaderScan, EndOfInputDeliversWhatIsPending) {
  auto scanner = newScanner();
  InputScript script(*scanner);
  script.Run({Bytes("x\x1b")});
  EXPECT_EQ(Briefs(script.Finish()), (std::vector<std::string>{"press x", "press esc"}));
  EXPECT_TRUE(script.input().pending().empty());
}

// A clipboard reply that arrives in 4096-byte pieces.
std::vector<InputStep> clipboardPieces(const std::string& reply, size_t pauseAt, int pauseMs) {
  std::vector<InputStep> steps;
  for (size_t off = 0; off < reply.size(); off += 4096) {
    steps.push_back(Bytes(reply.substr(off, 4096)));
    steps.push_back(Wait(off == pauseAt ? pauseMs : 1));
  }
  return steps;
}

std::string clipboardReply(size_t dataBytes) {
  std::string data;
  for (size_t i = 0; i < dataBytes; ++i)
    data += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij0123456789+/"[i % 48];
  return "\x1b]5522;type=image/png;" + data + "\x07";
}

TEST(TerminalReaderScan, ClipboardReplyWithAPauseArrivesWhole) {
  const std::string reply = clipboardReply(200 * 1000);
  auto scanner = newScanner();
  InputScript script(*scanner);
  const auto& got = script.Run(clipboardPieces(reply, 100 * 4096, 2000));
  ASSERT_EQ(got.size(), 1u) << Briefs(got)[0];
  const auto* osc = got[0].ev.As<UnknownOscEvent>();
  ASSERT_NE(osc, nullptr);
  EXPECT_EQ(osc->Raw, reply);
}

TEST(TerminalReaderScan, ClipboardReplyStalledFiveSecondsIsFlushedAsItStands) {
  const std::string reply = clipboardReply(200 * 1000);
  const size_t pauseAt = 20 * 4096;
  auto scanner = newScanner();
  InputScript script(*scanner);
  const auto& got = script.Run(clipboardPieces(reply, pauseAt, 6000));
  ASSERT_FALSE(got.empty());
  const auto* held = got[0].ev.As<UnknownEvent>();
  ASSERT_NE(held, nullptr) << Briefs(got)[0];
  EXPECT_EQ(held->Raw, reply.substr(0, pauseAt + 4096));
  // Flushed at the first expiry at or after 5 s without input.
  const double lastInputMs = 20 * 1.0;
  EXPECT_GE(got[0].ms, lastInputMs + 5000);
  EXPECT_LE(got[0].ms, lastInputMs + 5000 + 50);
  // The tail is decoded on its own: it is not one reply any more.
  for (size_t i = 1; i < got.size(); ++i) EXPECT_FALSE(got[i].ev.Is<UnknownOscEvent>());
}

TEST(TerminalReaderScan, ClipboardHoldBounds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t{std::chrono::hours(1)};
  const std::string intro = "\x1b]5522;";
  struct Case {
    const char* name;
    std::string pending;
    Clock::duration sinceInput;
    bool held;
  };
  const std::vector<Case> cases = {
      {"exactly 1 MiB", intro + std::string((1 << 20) - intro.size(), 'A'), std::chrono::seconds(1),
       true},
      {"one byte more", intro + std::string((1 << 20) - intro.size() + 1, 'A'),
       std::chrono::seconds(1), false},
      {"just under 5 s", intro + "abc", std::chrono::milliseconds(4999), true},
      {"exactly 5 s", intro + "abc", std::chrono::seconds(5), false},
      {"only the introducer", intro, std::chrono::seconds(0), true},
      {"introducer cut short", intro.substr(0, 6), std::chrono::seconds(0), false},
      {"another OSC", "\x1b]52;c;abc", std::chrono::seconds(0), false},
      {"a reply behind other bytes", "x" + intro, std::chrono::seconds(0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::awaitingClipboardReply(c.pending, t - c.sinceInput, t), c.held) << c.name;
  }
}

TEST(TerminalReaderScan, ClipboardReplyPastOneMiBIsFlushedAtTheNextExpiry) {
  const std::string intro = "\x1b]5522;";
  for (size_t total : {size_t{1} << 20, (size_t{1} << 20) + 1}) {
    SCOPED_TRACE(total);
    auto scanner = newScanner();
    InputScript script(*scanner);
    std::string pending = intro + std::string(total - intro.size(), 'A');
    std::vector<InputStep> steps;
    for (size_t off = 0; off < pending.size(); off += 4096)
      steps.push_back(Bytes(pending.substr(off, 4096)));
    steps.push_back(Wait(200));
    const auto& got = script.Run(steps);
    if (total == size_t{1} << 20) {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(script.input().pending().size(), total);
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].ms, 50);
      ASSERT_TRUE(got[0].ev.Is<UnknownEvent>());
      EXPECT_EQ(got[0].ev.As<UnknownEvent>()->Raw, pending);
    }
  }
}

// Character-only records are rewritten into text; the count of bytes
// consumed must be of the input, or bytes waiting behind the records are
// dropped.
TEST(TerminalReaderScan, RecordsBeforeAnUnfinishedSequenceLoseNothing) {
  const std::string a = charRecord('a', true);
  const std::string hiUp = charRecord(0xD83D, false), loUp = charRecord(0xDC4D, false);
  const std::vector<ScriptCase> cases = {
      {"an escape sequence finished by the next read",
       {Bytes(a + "\x1b["), Wait(5), Bytes("A"), Wait(100)},
       {"press a", "press up"}},
      {"a lone escape after a record", {Bytes(a + "\x1b"), Wait(100)}, {"press a", "press esc"}},
      {"key-up text longer than its records, then an unfinished sequence",
       {Bytes(hiUp + loUp + "\x1b[1;"), Wait(5), Bytes("5A")},
       {"release \xf0\x9f\x91\x8d", "press ctrl+up"}},
      {"a record split across reads",
       {Bytes(a.substr(0, 7)), Wait(5), Bytes(a.substr(7) + "b")},
       {"press a", "press b"}},
      {"a high half held over a read",
       {Bytes(charRecord(0xD83D, true)), Wait(60), Bytes(charRecord(0xDC4D, true))},
       {"press \xf0\x9f\x91\x8d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scanner = newScanner();
    InputScript script(*scanner);
    EXPECT_EQ(Briefs(script.Run(c.steps)), c.want);
  }
}

TEST(TerminalReaderScan, ConsumedCountNeverExceedsTheInput) {
  const std::string hiUp = charRecord(0xD83D, false), loUp = charRecord(0xDC4D, false);
  const std::vector<std::string> inputs = {
      hiUp + loUp + "\x1b[",
      charRecord('a', true) + charRecord('b', false) + "\x1b",
      charRecord(0x301, true) + "e\x1b[1;",
      "x" + charRecord('y', true) + "\x1b]5522;abc",
  };
  for (const auto& in : inputs) {
    for (bool expired : {false, true}) {
      auto scanner = newScanner();
      const auto r = scanner->scanEvents(in, expired);
      EXPECT_LE(r.consumed, in.size())
          << testsupport::Brief(r.events.empty() ? Event() : r.events[0]);
      if (expired) {
        EXPECT_EQ(r.consumed, in.size());
      }
    }
  }
}

class CapturingLogger : public Logger {
 public:
  void Printf(fmt::string_view format, fmt::format_args args) override {
    lines.push_back(fmt::vformat(format, args));
  }
  std::vector<std::string> lines;
};

// Typed keys, pastes and clipboard replies never reach the trace.
TEST(TerminalReaderScan, TraceRecordsCountsNotBytes) {
  const std::vector<std::string> secrets = {"hunter2", "c2VjcmV0", "topsecret", "\x1b"};
  const std::vector<InputStep> steps = {Bytes("hunter2"),
                                        Wait(60),
                                        Bytes("\x1b[200~topsecret\x1b[201~"),
                                        Bytes("\x1b]5522;c2VjcmV0"),
                                        Wait(60),
                                        Bytes("c2VjcmV0\x07"),
                                        Bytes("\x1b[1;"),
                                        Wait(100)};
  auto logger = std::make_shared<CapturingLogger>();
  // The scanner's own logger as well as the reader's.
  auto scanner = newScanner(logger);
  InputScript script(*scanner, logger.get());
  script.Run(steps);
  ASSERT_FALSE(logger->lines.empty());
  bool sawCount = false;
  for (const auto& line : logger->lines) {
    for (const auto& s : secrets) EXPECT_EQ(line.find(s), std::string::npos) << line;
    if (line == "input: 7 bytes") sawCount = true;
  }
  EXPECT_TRUE(sawCount);
}

// A byte source that returns the given chunks, one per read, and then the
// given error.
class ScriptedSource : public ByteSource {
 public:
  ScriptedSource(std::vector<std::string> chunks, Error end)
      : chunks_(std::move(chunks)), end_(std::move(end)) {}
  Result<size_t> Read(char* buf, size_t size) override {
    if (next_ == chunks_.size()) return end_;
    const std::string& c = chunks_[next_++];
    const size_t n = std::min(size, c.size());
    std::copy_n(c.data(), n, buf);
    return n;
  }

 private:
  std::vector<std::string> chunks_;
  size_t next_ = 0;
  Error end_;
};

std::vector<std::string> drain(EventQueue& q) {
  std::vector<std::string> out;
  while (auto ev = q.TryPop()) out.push_back(testsupport::Brief(*ev));
  return out;
}

TEST(TerminalReaderStream, InputEndsOrFails) {
  const Error broken = New("input/output error");
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Error end;
    std::vector<std::string> want;
    bool wantError;
  };
  const std::vector<Case> cases = {
      {"end of input with an escape pending",
       {"a", "\x1b"},
       EndOfInput(),
       {"press a", "press esc"},
       false},
      {"cancelled read with an unfinished sequence",
       {"\x1b[1;"},
       ReadCanceled(),
       {"unknown \"\\x1b[1;\""},
       false},
      {"a read error comes after the pending bytes",
       {"x\x1b"},
       broken,
       {"press x", "press esc"},
       true},
      {"a paste still in progress is not delivered",
       {"\x1b[200~abc"},
       EndOfInput(),
       {"PasteStartEvent"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = NewTerminalReader(std::make_shared<ScriptedSource>(c.chunks, c.end), "xterm");
    EventQueue q(64);
    const Error err = reader->StreamEvents(Context::Background(), q);
    EXPECT_EQ(drain(q), c.want);
    EXPECT_EQ(static_cast<bool>(err), c.wantError);
    if (c.wantError) {
      EXPECT_TRUE(err == broken);
    }
  }
}

// The logger set on the reader gets counts, never the bytes typed, pasted
// or replied.
TEST(TerminalReaderStream, ReaderLoggerSeesCountsNotBytes) {
  auto logger = std::make_shared<CapturingLogger>();
  auto reader =
      NewTerminalReader(std::make_shared<ScriptedSource>(
                            std::vector<std::string>{"hunter2", "\x1b[200~topsecret\x1b[201~",
                                                     "\x1b]5522;c2VjcmV0\x07"},
                            EndOfInput()),
                        "xterm");
  reader->SetLogger(logger);
  EventQueue q(64);
  EXPECT_TRUE(reader->StreamEvents(Context::Background(), q).ok());
  EXPECT_FALSE(drain(q).empty());
  ASSERT_FALSE(logger->lines.empty());
  for (const auto& line : logger->lines) {
    for (const char* s : {"hunter", "topsecret", "c2VjcmV0", "\x1b"}) {
      EXPECT_EQ(line.find(s), std::string::npos) << line;
    }
  }
  EXPECT_NE(std::find(logger->lines.begin(), logger->lines.end(), "input: 7 bytes"),
            logger->lines.end());
}

}  // namespace
}  // namespace veltra::cellvane
