#include "cellvane/detail/event_scanner.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "cellvane/detail/ignored_event.hpp"
#include "platform/utf8.hpp"

namespace veltra::cellvane::detail {

namespace {

constexpr char kEsc = 0x1b;

// A Windows console key record: "\x1b[" ... "_".
bool isWin32Record(std::string_view used) {
  return used.size() >= 3 && used[0] == kEsc && used[1] == '[' && used.back() == '_';
}

bool isControlRune(int32_t c) { return (c >= 0 && c <= 0x1f) || (c >= 0x7f && c <= 0x9f); }

// The paste's bytes made its text in place: invalid sequences, which read
// as U+FFFD, are dropped, and so is a real U+FFFD. In place, since a paste
// may be many megabytes and the text is never longer than the bytes.
std::string pasteText(std::string bytes) {
  auto* base = reinterpret_cast<unsigned char*>(bytes.data());
  const unsigned char* p = base;
  const unsigned char* end = base + bytes.size();
  unsigned char* out = base;
  auto keep = [&](const unsigned char* from, size_t n) {
    if (out != from) std::memmove(out, from, n);
    out += n;
  };
  while (p < end) {
    if (*p < 0x80) {
      // Runs of ASCII are kept whole.
      const auto* q = p;
      while (q < end && *q < 0x80) ++q;
      keep(p, static_cast<size_t>(q - p));
      p = q;
      continue;
    }
    const size_t len = UTF8SequenceLength(p, end);
    if (len == 0) {
      ++p;
      continue;
    }
    const bool replacement = len == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD;
    if (!replacement) keep(p, len);
    p += len;
  }
  bytes.resize(static_cast<size_t>(out - base));
  return bytes;
}

// Bytes that inside a paste become themselves, one key each: ASCII but the
// escape byte. A run of them is taken whole rather than key by key.
bool plainPasteByte(unsigned char c) { return c < 0x80 && c != 0x1b; }

// String sequences whose end only BEL, ST, ESC, CAN or SUB can bring; a DCS is
// left out, since its final byte can still change what it is.
bool beginsStringSequence(std::string_view b) {
  if (b.size() >= 2 && b[0] == kEsc) {
    return b[1] == ']' || b[1] == '_' || b[1] == 'X' || b[1] == '^';
  }
  if (b.empty()) return false;
  const auto c = static_cast<unsigned char>(b[0]);
  return c == 0x9D || c == 0x9F || c == 0x98 || c == 0x9E;
}

// Bytes that can end, cancel or change an unfinished string sequence.
constexpr std::array<bool, 256> kStringEnders = [] {
  std::array<bool, 256> t{};
  t[0x07] = t[0x18] = t[0x1A] = t[0x1B] = t[0x9C] = true;
  return t;
}();

bool mayEndString(std::string_view b) {
  return std::any_of(b.begin(), b.end(),
                     [](char c) { return kStringEnders[static_cast<unsigned char>(c)]; });
}

}  // namespace

eventScanner::eventScanner(EventDecoder decoder, keySequenceTable table, bool lookup,
                           std::shared_ptr<Logger> logger)
    : decoder_(std::move(decoder)),
      pasteLimit_(kPasteLimit),
      table_(std::move(table)),
      lookup_(lookup),
      logger_(std::move(logger)) {
  for (const auto& [seq, key] : table_) longestKey_ = std::max(longestKey_, seq.size());
}

scanResult eventScanner::scanPending(std::string_view bytes, bool expired, bool settleInner) {
  if (incremental_ && !expired && !settleInner && unfinishedString_ > 0 &&
      bytes.size() >= unfinishedString_ && bytes.size() > longestKey_ &&
      !mayEndString(bytes.substr(unfinishedString_))) {
    // The decoder would again report the whole buffer as one unfinished
    // sequence, so nothing would be consumed.
    unfinishedString_ = bytes.size();
    return {};
  }
  scanResult r = scanEvents(bytes, expired, settleInner);
  unfinishedString_ = 0;
  if (!expired && stoppedOnWholeBuffer_ && beginsStringSequence(bytes)) {
    unfinishedString_ = bytes.size();
  }
  return r;
}

scanResult eventScanner::scanEvents(std::string_view bytes, bool expiredAll, bool settleInner) {
  scanResult res;
  stoppedOnWholeBuffer_ = false;
  if (bytes.empty()) return res;
  logf(logger_.get(), "processing buf {} bytes", bytes.size());

  const win32Rewrite rw = deserializeWin32Input(win32_, bytes);
  const std::string_view b = rw.text(bytes);
  // Maps the rewritten bytes consumed back onto the input, and undoes the
  // records whose text was not consumed, so they are taken again next time.
  auto finish = [&](size_t outConsumed) {
    res.consumed = rw.inputConsumed(outConsumed);
    restoreUnconsumedRecords(win32_, rw, res.consumed);
    return std::move(res);
  };

  // Inside a paste every byte is text of the paste: pending bytes that happen
  // to be exactly one key sequence (an arrow key cut off by a read) must not
  // become a key event.
  if (lookup_ && !paste_ && b.size() > 2 && b[0] == kEsc && b.size() <= longestKey_) {
    if (auto it = table_.find(b); it != table_.end()) {
      res.events.emplace_back(KeyPressEvent{it->second});
      return finish(b.size());
    }
  }

  size_t pos = 0;
  while (pos < b.size()) {
    const std::string_view rest = b.substr(pos);
    if (paste_ && plainPasteByte(static_cast<unsigned char>(rest[0]))) {
      // Inside a paste, text and control bytes are taken as a run: the keys
      // they decode to would each add their own byte.
      size_t run = 1;
      while (run < rest.size() && plainPasteByte(static_cast<unsigned char>(rest[run]))) ++run;
      paste_->append(rest.substr(0, run));
      pos += run;
      if (paste_->size() >= pasteLimit_) splitPaste(res);
      continue;
    }
    DecodeResult d = decoder_.Decode(rest);
    const size_t n = std::max<size_t>(1, std::min(d.used, rest.size()));
    // An item followed by more bytes can no longer grow: when settling, only
    // the last one still waits for the escape timeout.
    const bool expired = expiredAll || (settleInner && n < rest.size());
    const std::string_view used = rest.substr(0, n);
    Event& ev = d.event;
    const bool mayGrow = rest[0] == kEsc && n <= 2 && !expired;

    if (!paste_ || ev.Is<PasteEndEvent>()) {
      if (ev.Is<UnknownEvent>()) {
        if (!expired) {
          stoppedOnWholeBuffer_ = pos == 0 && n == b.size() && rw.identity;
          return finish(pos);
        }
        if (auto it = table_.find(used); it != table_.end()) {
          res.events.emplace_back(KeyPressEvent{it->second});
          return finish(pos + n);
        }
        res.events.push_back(std::move(ev));
      } else if (ev.Is<PasteEndEvent>()) {
        // An end marker after a paste that was already ended (quiet for
        // too long) ends an empty one.
        res.events.emplace_back(PasteEvent{pasteText(paste_ ? paste_->take() : std::string())});
        paste_.reset();
        res.events.push_back(std::move(ev));
      } else if (ev.Is<ignoredEvent>()) {
        // A cancelled string sequence.
      } else if (ev.Is<PasteStartEvent>()) {
        paste_.emplace();
        res.events.push_back(std::move(ev));
      } else if (!ev.Empty()) {
        if (mayGrow) return finish(pos);
        if (auto* multi = ev.As<MultiEvent>()) {
          for (Event& member : multi->Events) res.events.push_back(std::move(member));
        } else {
          res.events.push_back(std::move(ev));
        }
      }
    } else {
      pasteBytes& paste = *paste_;
      if (ev.Is<UnknownEvent>()) {
        if (!expired) {
          stoppedOnWholeBuffer_ = pos == 0 && n == b.size() && rw.identity;
          return finish(pos);
        }
        // Expired unknown bytes inside a paste are dropped.
      } else if (const auto* key = ev.As<KeyPressEvent>()) {
        if (!key->Text.empty()) {
          paste.append(key->Text);
        } else if (isWin32Record(used)) {
          if (key->Code == 13 && key->BaseCode == 13) {
            paste.append("\n");
          } else if (key->Code <= 255 && isControlRune(key->Code) && key->Code == key->BaseCode) {
            const char c = static_cast<char>(key->Code);
            paste.append(std::string_view(&c, 1));
          }
        } else {
          if (mayGrow) return finish(pos);
          paste.append(used);
        }
      }
      // Every other event inside a paste is dropped.
      if (paste_ && paste_->size() >= pasteLimit_) splitPaste(res);
    }
    pos += n;
  }
  return finish(pos);
}

void pasteBytes::append(std::string_view bytes) {
  static constexpr size_t kBlock = 1 << 20;
  size_ += bytes.size();
  while (!bytes.empty()) {
    if (blocks_.empty() || blocks_.back().size() >= kBlock) {
      blocks_.emplace_back();
      // The first block grows as a short paste needs; the later ones are
      // whole blocks from the start.
      if (blocks_.size() > 1) blocks_.back().reserve(kBlock);
    }
    std::string& block = blocks_.back();
    const size_t n = std::min(bytes.size(), std::max(kBlock, block.size()) - block.size());
    block.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
}

std::string pasteBytes::take() {
  std::string out;
  if (blocks_.size() == 1) {
    out = std::move(blocks_.front());
  } else {
    out.reserve(size_);
    for (std::string& block : blocks_) {
      out += block;
      std::string().swap(block);
    }
  }
  blocks_.clear();
  size_ = 0;
  return out;
}

void eventScanner::splitPaste(scanResult& res) {
  res.events.emplace_back(PasteEvent{pasteText(paste_->take())});
  res.events.emplace_back(PasteEndEvent{});
  res.events.emplace_back(PasteStartEvent{});
  paste_.emplace();
}

bool eventScanner::startsWithCtrlC(std::string_view bytes) {
  if (bytes.starts_with('\x03')) return true;
  // The same key in the keyboard protocols the program may turn on, such as
  // "\x1b[99;5u".
  if (!bytes.starts_with("\x1b[")) return false;
  const DecodeResult d = decoder_.Decode(bytes);
  const auto* key = d.event.As<KeyPressEvent>();
  const KeyMod locks = ModCapsLock | ModNumLock | ModScrollLock;
  return key && key->Code == 'c' && (key->Mod & ~locks) == ModCtrl;
}

std::vector<Event> eventScanner::endPaste() {
  std::vector<Event> events;
  if (!paste_) return events;
  events.emplace_back(PasteEvent{pasteText(paste_->take())});
  events.emplace_back(PasteEndEvent{});
  paste_.reset();
  return events;
}

size_t pendingLimit(std::string_view pending) {
  static constexpr std::string_view kIntroducer = "\x1b]5522;";
  // A clipboard reply is waited for up to its own bound; the room above it
  // lets that bound act at the next expiry.
  return pending.starts_with(kIntroducer) ? 2 * kClipboardHoldLimit : kPendingLimit;
}

bool awaitingClipboardReply(std::string_view pending,
                            std::chrono::steady_clock::time_point lastInput,
                            std::chrono::steady_clock::time_point now) {
  static constexpr std::string_view kIntroducer = "\x1b]5522;";
  return pending.size() <= kClipboardHoldLimit && now - lastInput < kClipboardHoldTime &&
         pending.size() >= kIntroducer.size() &&
         pending.substr(0, kIntroducer.size()) == kIntroducer;
}

pendingInput::pendingInput(eventScanner& scanner, Logger* logger, Clock::duration escTimeout,
                           Clock::time_point now)
    : scanner_(scanner),
      logger_(logger),
      escTimeout_(escTimeout),
      timer_(now + escTimeout),
      deadline_(now + escTimeout) {}

void pendingInput::consume(size_t n) {
  n = std::min(n, pending_.size());
  pending_.erase(0, n);
}

std::vector<Event> pendingInput::onChunk(std::string_view chunk, Clock::time_point now) {
  logf(logger_, "input: {} bytes", chunk.size());
  std::vector<Event> ended;
  if (scanner_.pasteActive() && now - lastInput_ >= kPasteInterruptQuiet &&
      scanner_.startsWithCtrlC(chunk)) {
    // A paste whose end marker was lost would otherwise take every Ctrl-C
    // as its text and hold the user until it fell quiet: a Ctrl-C after a
    // pause ends it as it stands (pending bytes included) and is a key again.
    ended = finish();
    for (Event& ev : scanner_.endPaste()) ended.push_back(std::move(ev));
  }
  pending_.append(chunk);
  lastInput_ = now;
  deadline_ = now + escTimeout_;
  scanResult r = scanner_.scanPending(pending_, false);
  timer_.reset();
  if (r.consumed > 0) {
    logf(logger_, "processed {} bytes from buffer", r.consumed);
    consume(r.consumed);
  }
  // Input that goes on arriving keeps the escape timeout from passing: an
  // item at the front that waits for it (an invalid byte, an unfinished
  // sequence) would hold back everything behind it without bound. Past the
  // bound every item but the last is taken as it stands, and the last too
  // when it alone is past the bound.
  for (bool all : {false, true}) {
    if (pending_.size() <= pendingLimit(pending_)) break;
    scanResult settled = scanner_.scanPending(pending_, all, !all);
    consume(settled.consumed);
    for (Event& ev : settled.events) r.events.push_back(std::move(ev));
  }
  if (!pending_.empty()) {
    logf(logger_, "resetting timeout for remaining buffer after parse");
    timer_ = now + escTimeout_;
  } else {
    armPasteQuiet();
  }
  if (ended.empty()) return std::move(r.events);
  for (Event& ev : r.events) ended.push_back(std::move(ev));
  return ended;
}

void pendingInput::armPasteQuiet() {
  if (scanner_.pasteActive()) timer_ = lastInput_ + kPasteQuietTime;
}

std::vector<Event> pendingInput::onTimer(Clock::time_point now) {
  timer_.reset();
  logf(logger_, "timeout reached");
  const bool expired = now >= deadline_;
  if (expired && awaitingClipboardReply(pending_, lastInput_, now)) {
    logf(logger_, "waiting for the rest of a clipboard reply");
    timer_ = now + escTimeout_;
    return {};
  }
  std::vector<Event> events;
  if (!pending_.empty() && expired) {
    logf(logger_, "timeout expired, processing buffer");
    scanResult r = scanner_.scanPending(pending_, true);
    consume(r.consumed);
    events = std::move(r.events);
  }
  if (!pending_.empty()) {
    logf(logger_, "resetting timeout for remaining buffer");
    timer_ = now + escTimeout_;
  } else if (scanner_.pasteActive() && now - lastInput_ >= kPasteQuietTime) {
    // The end marker was lost: the paste ends as it stands, and what comes
    // next is keys again.
    for (Event& ev : scanner_.endPaste()) events.push_back(std::move(ev));
  } else {
    armPasteQuiet();
  }
  return events;
}

std::vector<Event> pendingInput::finish() {
  timer_.reset();
  std::vector<Event> events;
  // An expired scan stops early only at a sequence table match; go on until
  // nothing is left.
  while (!pending_.empty()) {
    scanResult r = scanner_.scanPending(pending_, true);
    if (r.consumed == 0 && r.events.empty()) break;
    consume(r.consumed);
    for (Event& ev : r.events) events.push_back(std::move(ev));
  }
  return events;
}

}  // namespace veltra::cellvane::detail
