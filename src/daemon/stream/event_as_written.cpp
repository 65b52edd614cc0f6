// The readings of events as the daemon writes them; why each exists is said
// in detail/event_as_written.hpp. Each gives what the table decoders give for
// the same bytes or declines.
#include "daemon/stream/detail/event_as_written.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/rpc/run_status.hpp"
#include "daemon/stream/detail/history.hpp"
#include "daemon/stream/detail/tool_trace.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"

namespace veltra::daemon {

namespace {

// ---- members as the daemon writes them ---------------------------------------------------
// The daemon writes each record with its own keys, each once, without
// escapes. Such objects are read in one pass over their members, which
// gives what strict decoding gives for them; anything else is left to the
// table's strict decoding, which is then the one to judge it.

// The index of key among keys, compared exactly; -1 when none is it. The
// daemon writes a record's members in its table's order, so the search
// starts at next, the key after the one found last, and wraps around.
template <size_t N>
int writtenKey(std::string_view key, const std::array<std::string_view, N>& keys, size_t& next) {
  size_t i = next;
  for (size_t n = 0; n < N; ++n) {
    if (json::detail::sameKey(keys[i], key)) {
      next = i + 1 == N ? 0 : i + 1;
      return static_cast<int>(i);
    }
    i = i + 1 == N ? 0 : i + 1;
  }
  return -1;
}

// An integer as GetInt64 reads one; false for anything else. Sequences and
// times are short, and up to 18 digits cannot overflow: those are summed
// here.
bool integerAsWritten(json::Value v, int64_t& out) {
  if (!v.IsIntegerText()) return false;
  const std::string_view text = v.Raw();
  if (text.size() > 18 || text.front() == '-') return json::ParseInt64(text, out);
  int64_t n = 0;
  for (const char c : text) n = n * 10 + (c - '0');
  out = n;
  return true;
}

// The members of an object as the daemon writes it: each under one of
// keys, without escapes, once, in any order. found[i] is the value of
// keys[i] where seen[i]; false for any other object, or for a value that is
// not one.
template <size_t N>
bool membersAsWritten(json::Value v, const std::array<std::string_view, N>& keys,
                      json::Value (&found)[N], bool (&seen)[N]) {
  if (!v.IsObject()) return false;
  size_t next = 0;
  for (const json::Member m : v.Members()) {
    const std::optional<std::string_view> key = m.key.StringView();
    const int i = key ? writtenKey(*key, keys, next) : -1;
    if (i < 0 || seen[i]) return false;
    seen[i] = true;
    found[i] = m.value;
  }
  return true;
}

// A member named as written without escapes: quoted is the name with its
// quotes, compared with the key's own bytes.
[[gnu::always_inline]] inline bool keyIs(const json::Member& m, std::string_view quoted) {
  return json::detail::sameKey(m.key.Raw(), quoted);
}

// An escape always stands for at least one byte, so only "" is empty.
bool emptyString(json::Value v) { return v.Raw().size() == 2; }

// A string that names something: not "", and (as any string value) read
// later with its escapes resolved.
bool identityString(json::Value v) { return v.IsString() && !emptyString(v); }

// A member that an optional text reads: a string, or null for none.
bool textOrNull(json::Value v) { return v.IsString() || v.IsNull(); }

// A status as the daemon writes it: the wire record's members each once, in
// any order, without a blocking reason or a compaction, with a phase the
// daemon may report and without escapes. It gives what the table's decoding
// and statusValue give, the client's phase and the run (a string, or null
// for none) taken where they stand; false for anything else, which the
// table then reads.
bool statusAsWritten(json::Value data, statusView& out) {
  using Info = json::detail::RecordInfo<protocol::SessionStatus>;
  static_assert(Info::N == 5 && Info::keys[0] == "blocking_reason" &&
                    Info::keys[1] == "compaction" && Info::keys[2] == "interrupt_requested" &&
                    Info::keys[3] == "phase" && Info::keys[4] == "run_id",
                "the one-pass reading follows SessionStatus's table");
  json::Value found[Info::N];
  bool seen[Info::N] = {};
  if (!membersAsWritten(data, Info::keys, found, seen)) return false;
  if (!seen[0] || !seen[2] || !seen[3] || !seen[4]) return false;  // all but the compaction
  if (!found[0].IsNull() || (seen[1] && !found[1].IsNull()) || !found[2].IsBool() ||
      !textOrNull(found[4])) {
    return false;
  }
  const std::optional<std::string_view> wire = found[3].StringView();
  const std::string_view phase = wire ? clientPhase(*wire) : std::string_view();
  if (phase.empty()) return false;
  out.phase = phase;
  out.runID = found[4];
  return true;
}

// The status such a reading gives, into status (a default one).
void statusFromView(const statusView& view, AgentStatus& status) {
  status.Phase.emplace(view.phase);
  status.Idle = view.phase == PhaseIdle;
  status.Running = !status.Idle;
  if (!view.runID.IsNull()) view.runID.AssignString(status.RunID.emplace());
}

// A live text's payload as the daemon writes it: exactly run_id, message_id
// and text (strings) and elapsed_ms (an integer or null) when there is one,
// each once, in any order. Its members are taken where they stand, which
// gives what strict decoding of liveTextData gives; false, with out
// untouched, for anything else, which is then decoded by the table.
bool liveTextAsWritten(json::Value data, liveTextView& out) {
  using Info = json::detail::RecordInfo<liveTextData>;
  static_assert(Info::N == 4 && Info::keys[0] == "run_id" && Info::keys[1] == "message_id" &&
                    Info::keys[2] == "text" && Info::keys[3] == "elapsed_ms",
                "the one-pass reading follows liveTextData's table");
  json::Value found[Info::N];
  bool seen[Info::N] = {};
  if (!membersAsWritten(data, Info::keys, found, seen)) return false;
  for (size_t i = 0; i < 3; ++i) {
    if (!seen[i] || !found[i].IsString()) return false;
  }
  out.elapsedMs.reset();
  if (seen[3] && !found[3].IsNull()) {
    if (!integerAsWritten(found[3], out.elapsedMs.emplace())) return false;
  }
  out.runID = found[0].Text();
  out.messageID = found[1].Text();
  out.text = found[2].Text();
  return true;
}

using progressInfo = json::detail::RecordInfo<protocol::ToolProgress>;
static_assert(progressInfo::N == 7 && progressInfo::keys[0] == "call_id" &&
                  progressInfo::keys[1] == "intent" && progressInfo::keys[2] == "name" &&
                  progressInfo::keys[3] == "phase" && progressInfo::keys[4] == "preview" &&
                  progressInfo::keys[5] == "title" && progressInfo::keys[6] == "tool_call_id",
              "the one-pass reading follows ToolProgress's table");

// The members of a progress record as the daemon writes it, each once, in
// any order, without a preview: found[i] the value of ToolProgress's key i
// where seen[i]. The limits are not checked.
bool progressMembersAsWritten(json::Value v, json::Value (&found)[progressInfo::N],
                              bool (&seen)[progressInfo::N]) {
  if (v.Raw().size() > kMaxToolProgressBytes ||
      !membersAsWritten(v, progressInfo::keys, found, seen)) {
    return false;
  }
  for (size_t i = 0; i < 4; ++i) {
    if (!seen[i] || !found[i].IsString()) return false;
  }
  return !seen[4] && (!seen[5] || textOrNull(found[5])) && seen[6] && textOrNull(found[6]);
}

// A tool payload as the daemon writes it, into out (but its sequence): the
// record's members each once, in any order, the identities not empty,
// without a reference, and complete (incomplete content would be fetched),
// its members handed back where they stand. It gives what the table's
// decoding gives; false for anything else.
bool toolPayloadAsWritten(json::Value data, toolView& out) {
  using Info = json::detail::RecordInfo<toolEventData>;
  static_assert(
      Info::N == 10 && Info::keys[0] == "tool_call_id" && Info::keys[1] == "progress_call_id" &&
          Info::keys[2] == "name" && Info::keys[3] == "arguments" && Info::keys[4] == "result" &&
          Info::keys[5] == "trace" && Info::keys[6] == "content_complete" &&
          Info::keys[7] == "reference" && Info::keys[8] == "status" && Info::keys[9] == "title",
      "the one-pass reading follows the tool payload's table");
  json::Value found[Info::N];
  bool seen[Info::N] = {};
  if (!membersAsWritten(data, Info::keys, found, seen)) return false;
  for (size_t i = 0; i < 8; ++i) {
    if (!seen[i]) return false;
  }
  if (!identityString(found[0]) || !identityString(found[1]) || !identityString(found[2]) ||
      !found[6].IsBool() || !found[7].IsNull() || !found[6].AsBool() ||
      (seen[8] && !textOrNull(found[8])) || (seen[9] && !textOrNull(found[9]))) {
    return false;
  }
  out.name = found[2];
  out.progressCallID = found[1];
  out.hasStatus = seen[8];
  out.hasTitle = seen[9];
  if (seen[8]) out.status = found[8];
  if (seen[9]) out.title = found[9];
  out.arguments = found[3];
  out.result = found[4];
  out.trace = found[5];
  return true;
}

}  // namespace

bool envelopeAsWritten(json::Value event, envelopeParts& out) {
  static constexpr std::array<std::string_view, 3> kKeys = {"type", "sequence", "data"};
  json::Value found[3];
  bool seen[3] = {};
  if (!membersAsWritten(event, kKeys, found, seen)) return false;
  if (!seen[0] || !seen[2] || !found[0].IsString()) return false;
  out.sequence.reset();
  if (seen[1] && !found[1].IsNull() && !integerAsWritten(found[1], out.sequence.emplace())) {
    return false;
  }
  out.type = found[0];
  out.data = found[2];
  return true;
}

bool liveTextInPlace(std::string_view type, std::optional<int64_t> sequence, const jsonView& data,
                     liveTextView& out) {
  if (type != EventText && type != EventThinking) return false;
  // The rules every envelope of a sequenced type meets.
  if (!data.present || data.value.IsNull() || !sequence || *sequence <= 0) return false;
  if (!liveTextAsWritten(data.value, out)) return false;
  if (out.runID.empty() || out.messageID.empty()) return false;
  out.type = type == EventText ? EventText : EventThinking;
  out.sequence = *sequence;
  return true;
}

void expectedSequence::set(int64_t value) {
  value_ = value;
  first_ = sizeof digits_;
  uint64_t v = static_cast<uint64_t>(value);
  do {
    digits_[--first_] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
}

void expectedSequence::step() {
  // No sequence follows the largest: nothing then matches the empty text.
  if (value_ == std::numeric_limits<int64_t>::max()) {
    first_ = sizeof digits_;
    return;
  }
  ++value_;
  for (size_t i = sizeof digits_; i-- > first_;) {
    if (digits_[i] != '9') {
      ++digits_[i];
      return;
    }
    digits_[i] = '0';
  }
  digits_[--first_] = '1';  // 9…9 became 10…0
}

bool envelopeInOrder(json::Value event, int64_t sequence, envelopeParts& out) {
  return sequence > 0 && envelopeInOrder(event, expectedSequence(sequence), out);
}

// Flattened, as the live text's reading below: it runs for every event.
[[gnu::flatten]] bool envelopeInOrder(json::Value event, const expectedSequence& sequence,
                                      envelopeParts& out) {
  if (!event.IsObject() || event.size() != 3) return false;
  auto m = event.Members().begin();
  const json::Member type = *m;
  const json::Member seq = *++m;
  const json::Member data = *++m;
  // A number's text is its digits exactly as written: the sequence's own
  // decimal text matches only the integer it names (JSON has no leading
  // zeros or plus signs), and no string, whose text has quotes.
  if (!keyIs(type, R"("type")") || !keyIs(seq, R"("sequence")") || !keyIs(data, R"("data")") ||
      !type.value.IsString() || type.value.HasEscapes() ||
      !json::detail::sameKey(seq.value.Raw(), sequence.text())) {
    return false;
  }
  out.type = type.value;
  out.sequence = sequence.value();
  out.data = data.value;
  return true;
}

// Flattened: it runs for most events, and its few checks are worth taking in
// line rather than as calls.
[[gnu::flatten]] bool liveTextDataInOrder(const envelopeParts& envelope, liveTextView& out) {
  const std::string_view typeText = envelope.type.Raw();
  std::string_view kind;
  if (json::detail::sameKey(typeText, R"("text")")) {
    kind = EventText;
  } else if (json::detail::sameKey(typeText, R"("thinking")")) {
    kind = EventThinking;
  } else {
    return false;
  }
  const json::Value d = envelope.data;
  if (!d.IsObject() || (d.size() != 3 && d.size() != 4)) return false;
  auto f = d.Members().begin();
  const json::Member run = *f;
  const json::Member message = *++f;
  const json::Member text = *++f;
  if (!keyIs(run, R"("run_id")") || !keyIs(message, R"("message_id")") ||
      !keyIs(text, R"("text")") || !identityString(run.value) || !identityString(message.value) ||
      !text.value.IsString()) {
    return false;
  }
  out.elapsedMs.reset();
  if (d.size() == 4) {
    const json::Member elapsed = *++f;
    if (!keyIs(elapsed, R"("elapsed_ms")")) return false;
    if (!elapsed.value.IsNull() && !integerAsWritten(elapsed.value, out.elapsedMs.emplace())) {
      return false;
    }
  }
  out.type = kind;
  out.sequence = envelope.sequence.value_or(0);
  out.runID = run.value.Text();
  out.messageID = message.value.Text();
  out.text = text.value.Text();
  return true;
}

namespace {

// Whether the bytes at p are those of lit (a literal of at least 8 bytes,
// its terminating zero left out), compared a word at a time without a
// branch between the words.
template <size_t N>
[[gnu::always_inline]] inline bool bytesAre(const char* p, const char (&lit)[N]) {
  constexpr size_t n = N - 1;
  static_assert(n >= 8);
  auto word = [](const char* q) {
    uint64_t w;
    std::memcpy(&w, q, sizeof w);
    return w;
  };
  uint64_t diff = 0;
  for (size_t i = 0; i + 8 < n; i += 8) diff |= word(p + i) ^ word(lit + i);
  return (diff | (word(p + n - 8) ^ word(lit + n - 8))) == 0;
}

// The opening of a live text as the daemon writes it (its type, then the
// key of its sequence) at p, where at least 30 bytes can be read: its kind
// and the byte after it; null for any other opening.
[[gnu::always_inline]] inline const char* liveTextOpening(const char* p, std::string_view& kind) {
  if (bytesAre(p, R"({"type":"text","sequence":)")) {
    kind = EventText;
    return p + 26;
  }
  if (bytesAre(p, R"({"type":"thinking","sequence":)")) {
    kind = EventThinking;
    return p + 30;
  }
  return nullptr;
}

// The end of a value's text.
const char* textEnd(json::Value v) {
  const std::string_view raw = v.Raw();
  return raw.data() + raw.size();
}

}  // namespace

// The envelope's own bytes say how its members stand: in a document that
// parsed, `{"type":"text","sequence":` can only open an object whose first
// two members are those, each key and the type as written, and so on for
// each key that follows a value. The tape then gives the values.
[[gnu::flatten]] bool liveTextCompact(json::Value event, const expectedSequence& sequence,
                                      liveTextView& out) {
  if (!event.IsObject() || event.size() != 3) return false;
  const std::string_view raw = event.Raw();
  const char* const end = raw.data() + raw.size();
  const char* p = raw.data();
  std::string_view kind;
  // Either opening is read whole; the shortest such envelope is longer.
  if (raw.size() < 30 || (p = liveTextOpening(p, kind)) == nullptr) return false;
  // The digits, then what follows a number and opens the data: a number
  // ends where its digits do.
  const std::string_view digits = sequence.text();
  if (static_cast<size_t>(end - p) < digits.size() + 19 ||
      !json::detail::sameKey(std::string_view(p, digits.size()), digits) ||
      !bytesAre(p + digits.size(), R"(,"data":{"run_id":")")) {
    return false;
  }
  auto m = event.Members().begin();
  ++m;
  const json::Value d = (*++m).value;
  const size_t members = d.size();
  if (members != 3 && members != 4) return false;
  auto f = d.Members().begin();
  const json::Value run = (*f).value;
  const json::Value message = (*++f).value;
  const json::Value text = (*++f).value;
  // Each value opens with a quote, so each is a string; the identities
  // must not be empty.
  const char* const afterRun = textEnd(run);
  if (run.Raw().size() == 2 || end - afterRun < 15 || !bytesAre(afterRun, R"(,"message_id":")")) {
    return false;
  }
  const char* const afterMessage = textEnd(message);
  if (message.Raw().size() == 2 || end - afterMessage < 9 ||
      !bytesAre(afterMessage, R"(,"text":")")) {
    return false;
  }
  out.elapsedMs.reset();
  if (members == 4) {
    const char* const afterText = textEnd(text);
    if (end - afterText < 14 || !bytesAre(afterText, R"(,"elapsed_ms":)")) return false;
    const json::Value elapsed = (*++f).value;
    if (!elapsed.IsNull() && !integerAsWritten(elapsed, out.elapsedMs.emplace())) return false;
  }
  out.type = kind;
  out.sequence = sequence.value();
  out.runID = run.Text();
  out.messageID = message.Text();
  out.text = text.Text();
  return true;
}

const char* writtenCount(const char* p, const char* end, int64_t& out) {
  if (p == end || static_cast<unsigned char>(*p - '0') > 9) return nullptr;
  const char* const first = p;
  int64_t n = 0;
  while (p < end && static_cast<unsigned char>(*p - '0') <= 9) n = n * 10 + (*p++ - '0');
  if (p - first > 18 || (*first == '0' && p - first > 1)) return nullptr;
  out = n;
  return p;
}

namespace {

// A string's contents at p (after its opening quote), checked: its text and
// the byte after its closing quote; null when they are not a string's.
const char* writtenString(const char* p, const char* end, json::StringText& out) {
  bool escaped = false;
  const char* const quote = json::ScanStringContents(p, end, escaped);
  if (quote == nullptr) return nullptr;
  out = {p, static_cast<uint32_t>(quote - p), escaped};
  return quote + 1;
}

}  // namespace

const char* liveTextWritten(const char* p, const char* end, liveTextView& out) {
  // The opening and every run of bytes between the values are read whole;
  // the shortest such envelope is longer than any of them.
  if (end - p < 30 || (p = liveTextOpening(p, out.type)) == nullptr) return nullptr;
  p = writtenCount(p, end, out.sequence);
  if (p == nullptr || out.sequence == 0 || end - p < 19 || !bytesAre(p, R"(,"data":{"run_id":")")) {
    return nullptr;
  }
  p = writtenString(p + 19, end, out.runID);
  if (p == nullptr || out.runID.empty() || end - p < 15 || !bytesAre(p, R"(,"message_id":")")) {
    return nullptr;
  }
  p = writtenString(p + 15, end, out.messageID);
  if (p == nullptr || out.messageID.empty() || end - p < 9 || !bytesAre(p, R"(,"text":")")) {
    return nullptr;
  }
  p = writtenString(p + 9, end, out.text);
  if (p == nullptr || end - p < 2) return nullptr;
  out.elapsedMs.reset();
  if (end - p >= 14 && bytesAre(p, R"(,"elapsed_ms":)")) {
    p += 14;
    if (end - p >= 4 && std::memcmp(p, "null", 4) == 0) {
      p += 4;
    } else {
      const bool negative = p < end && *p == '-';
      p = writtenCount(p + (negative ? 1 : 0), end, out.elapsedMs.emplace());
      if (p == nullptr) return nullptr;
      if (negative) *out.elapsedMs = -*out.elapsedMs;
    }
    if (end - p < 2) return nullptr;
  }
  if (p[0] != '}' || p[1] != '}') return nullptr;
  return p + 2;
}

bool liveTextEnvelopeInOrder(json::Value event, int64_t sequence, liveTextView& out) {
  envelopeParts parts;
  return envelopeInOrder(event, sequence, parts) && liveTextDataInOrder(parts, out);
}

namespace {
// The envelope is of this type (its name as written, quotes included) and
// carries a positive sequence, as every event read in place must.
bool envelopeOfType(const envelopeParts& envelope, std::string_view quotedType) {
  return json::detail::sameKey(envelope.type.Raw(), quotedType) && envelope.sequence &&
         *envelope.sequence > 0;
}
}  // namespace

bool statusInPlace(const envelopeParts& envelope, statusView& out) {
  if (!envelopeOfType(envelope, R"("status")") || !statusAsWritten(envelope.data, out)) {
    return false;
  }
  out.sequence = *envelope.sequence;
  return true;
}

void fillStatus(const statusView& view, StreamEvent& ev) {
  if (!json::detail::sameKey(ev.Type, EventStatus)) ev.Type = EventStatus;
  if (ev.Status) {
    // The room of the status delivered before, whatever its handler left in it.
    *ev.Status = AgentStatus();
    statusFromView(view, *ev.Status);
  } else {
    statusFromView(view, ev.Status.emplace());
  }
  ev.Sequence = view.sequence;
}

bool progressInPlace(const envelopeParts& envelope, size_t encodedSize, progressView& out) {
  if (!envelopeOfType(envelope, R"("tool_progress")") || encodedSize > kMaxToolProgressBytes) {
    return false;
  }
  const json::Value d = envelope.data;
  if (!d.IsObject() || d.size() != 1) return false;
  const json::Member m = *d.Members().begin();
  json::Value found[progressInfo::N];
  bool seen[progressInfo::N] = {};
  if (!keyIs(m, R"("progress")") || !progressMembersAsWritten(m.value, found, seen)) return false;
  // The members the limits count are taken where they stand: escaped ones
  // are left to the decoder.
  const std::optional<std::string_view> callID = found[0].StringView(),
                                        name = found[2].StringView(), phase = found[3].StringView();
  std::optional<std::string_view> title = std::string_view();
  if (seen[5] && !found[5].IsNull()) title = found[5].StringView();
  if (!callID || !name || !phase || !title ||
      !progressWithinLimits(*callID, *name, *phase, *title)) {
    return false;
  }
  out.sequence = *envelope.sequence;
  out.callID = *callID;
  out.name = *name;
  out.phase = *phase;
  out.title = *title;
  out.toolCallID = found[6];
  return true;
}

void fillProgress(const progressView& view, StreamEvent& ev) {
  if (!json::detail::sameKey(ev.Type, EventToolProgress)) ev.Type = EventToolProgress;
  // The room of the progress delivered before, whatever its handler left in it.
  ToolProgress& p = ev.Progress ? *ev.Progress : ev.Progress.emplace();
  p.Code.reset();
  p.CallID.assign(view.callID);
  p.Name.assign(view.name);
  p.Phase.assign(view.phase);
  p.Title.assign(view.title);
  view.toolCallID.AssignString(p.ToolCallID);  // null: none
  ev.Sequence = view.sequence;
}

bool toolInPlace(const envelopeParts& envelope, toolView& out) {
  if (!envelopeOfType(envelope, R"("tool")") || !toolPayloadAsWritten(envelope.data, out)) {
    return false;
  }
  out.sequence = *envelope.sequence;
  return true;
}

void fillTool(const toolView& view, StreamEvent& ev) {
  if (!json::detail::sameKey(ev.Type, EventTool)) ev.Type = EventTool;
  view.name.AssignString(ev.ToolName);
  view.progressCallID.AssignString(ev.ProgressCallID);
  // Absent or null: none.
  if (view.hasStatus) {
    view.status.AssignString(ev.ToolStatus);
  } else {
    ev.ToolStatus.clear();
  }
  if (view.hasTitle) {
    view.title.AssignString(ev.ToolTitle);
  } else {
    ev.ToolTitle.clear();
  }
  toolContentInto(view.arguments, view.result, view.trace, ev);
  ev.Sequence = view.sequence;
}

namespace {

// Sets s to the string v. A run's and a message's identities mostly repeat
// from one live text to the next, so bytes already there are kept: taken in
// line, the comparison is all a repeated one costs.
[[gnu::always_inline]] inline void assignIdentity(const json::StringText& v, std::string& s) {
  if (!v.escaped) {
    if (!json::detail::sameKey(s, v.Contents())) s.assign(v.Contents());
    return;
  }
  v.AssignTo(s);
}

}  // namespace

void fillLiveText(const liveTextView& text, StreamEvent& ev) {
  if (!json::detail::sameKey(ev.Type, text.type)) ev.Type = text.type;
  assignIdentity(text.runID, ev.TurnID);
  assignIdentity(text.messageID, ev.MessageID);
  text.text.AssignTo(ev.Text);  // in the room ev may bring
  ev.ElapsedMs = text.elapsedMs.value_or(0);
  ev.ElapsedObserved = text.elapsedMs.has_value();
  ev.Sequence = text.sequence;
}

}  // namespace veltra::daemon
