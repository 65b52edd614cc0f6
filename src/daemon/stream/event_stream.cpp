// The session event stream of a ChatClient: frames read as batches, each
// checked to continue the previous one (or to be a reset snapshot that
// replaces everything), its events decoded and delivered in order, and the
// cursor advanced only once a batch has been delivered completely.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/page_values.hpp"
#include "daemon/core/rpc/session.hpp"
#include "daemon/stream/detail/active_output_stage.hpp"
#include "daemon/stream/detail/event_as_written.hpp"
#include "daemon/stream/detail/event_decode.hpp"
#include "daemon/stream/detail/event_stream.hpp"
#include "daemon/stream/detail/history.hpp"
#include "daemon/stream/detail/sse_frames.hpp"
#include "daemon/stream/detail/tool_trace.hpp"
#include "daemon/stream/event_stream.hpp"
#include "daemon/stream/history.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "platform/strings.hpp"
#include "protocol/builders.hpp"
#include "protocol/records_common.hpp"

namespace veltra::daemon {

namespace {

constexpr size_t kMaxSnapshotShellCommands = 32;
constexpr std::string_view kHistoryPublicationFailed = "history_publication_failed";

Error streamFailure(StreamFailureKind kind, Error cause) {
  return MakeError<StreamError>(kind, std::move(cause));
}
Error malformed(Error cause) { return streamFailure(StreamMalformed, std::move(cause)); }
Error malformed(std::string_view text) { return malformed(New(std::string(text))); }
Error malformedField(std::string field) {
  return malformed(newResponseFieldError(std::move(field)));
}

}  // namespace

// ---- batch rules -------------------------------------------------------------------------------

Result<streamBatch> decodeStreamBatch(std::string_view frame, json::Document& doc) {
  const std::string_view trimmed = TrimSpace(frame);
  if (trimmed.empty() || trimmed.front() != '{') return newResponseFieldError("object");
  VELTRA_RETURN_IF_ERROR(json::ParseInto(doc, trimmed));
  streamBatch batch;
  VELTRA_RETURN_IF_ERROR(
      decodeRequiredValue(doc.Root(), batch, {"generation", "cursor", "events"}));
  if (!validGeneration(batch.Generation) || !batch.Cursor || *batch.Cursor < 0 || !batch.Events ||
      batch.Events->size() > kMaxBatchEvents) {
    return newResponseFieldError("stream batch");
  }
  return batch;
}

Error decodeFailureBatch(const streamBatch& batch) {
  if (batch.Events->size() != 1 || !batch.Snapshot.empty()) return malformedField("failure batch");
  Result<sessionEventEnvelope> envelope =
      decodeEventEnvelope((*batch.Events->array.Elements().begin()).Raw());
  protocol::SafeReason reason;
  if (!envelope.ok() || decodeRequired(envelope->Data.text, reason) || reason.Code.empty()) {
    return malformedField("failure reason");
  }
  auto api = std::make_shared<APIError>();
  api->Code = reason.Code;
  api->Message = reason.Detail;
  const bool restarting = api->DaemonRestarting();
  return streamFailure(restarting ? StreamTransient : StreamRejected, Error(std::move(api)));
}

namespace {

// The active progress calls as a batch's events change them, in order;
// after each event no more than kMaxActiveProgressCalls may be active. They
// are few, and most events of a running turn start or end one: they are
// kept as a short list whose strings keep their room from one call to the
// next, instead of a set that allocates a node for each.
class activeProgressCalls {
 public:
  Error start(bool reset, const std::vector<ToolProgress>& snapshot,
              const std::set<std::string>& current) {
    if (!reset) {
      for (const std::string& id : current) add(id);
      return {};
    }
    for (const ToolProgress& p : snapshot) {
      if (find(p.CallID) != count_) return New("duplicate progress call");
      add(p.CallID);
    }
    return {};
  }

  Error follow(const StreamEvent& e) {
    if (e.Replayed) return {};
    if (e.Type == EventToolProgress) {
      if (e.Progress) {
        insert(e.Progress->CallID);
      } else {
        count_ = 0;
      }
    } else if (e.Type == EventTool) {
      erase(e.ProgressCallID);
    } else if (e.Type == EventUser || e.Type == EventMessage || e.Type == EventError ||
               e.Type == EventRetry || e.Type == EventInterrupted || e.Type == EventTurnCompleted) {
      count_ = 0;
    }
    return checked();
  }
  // A progress of call callID, and a tool ending the call progressCallID.
  Error began(std::string_view callID) {
    insert(callID);
    return checked();
  }
  Error ended(json::Value progressCallID) {
    progressCallID.AssignString(scratch_);
    erase(scratch_);
    return checked();
  }
  // An event that does not change them.
  Error passed() const { return checked(); }

  std::set<std::string> take() {
    std::set<std::string> out;
    for (size_t i = 0; i < count_; ++i) out.insert(std::move(ids_[i]));
    count_ = 0;
    return out;
  }

 private:
  Error checked() const {
    if (count_ > kMaxActiveProgressCalls) return New("too many active progress calls");
    return {};
  }
  size_t find(std::string_view id) const {
    for (size_t i = 0; i < count_; ++i) {
      if (ids_[i] == id) return i;
    }
    return count_;
  }
  void add(std::string_view id) {
    if (count_ == ids_.size()) ids_.emplace_back();
    ids_[count_++].assign(id);
  }
  void insert(std::string_view id) {
    if (find(id) == count_) add(id);
  }
  void erase(std::string_view id) {
    const size_t i = find(id);
    if (i == count_) return;
    // The last one takes its place; the removed one's room is kept behind.
    std::swap(ids_[i], ids_[--count_]);
  }

  std::vector<std::string> ids_;  // the active ones are ids_[0, count_)
  size_t count_ = 0;
  std::string scratch_;
};

}  // namespace

Result<std::set<std::string>> progressCallsAfter(bool reset,
                                                 const std::vector<ToolProgress>& snapshot,
                                                 const std::set<std::string>& current,
                                                 std::span<const StreamEvent> events) {
  activeProgressCalls active;
  VELTRA_RETURN_IF_ERROR(active.start(reset, snapshot, current));
  for (const StreamEvent& e : events) VELTRA_RETURN_IF_ERROR(active.follow(e));
  return active.take();
}

Result<std::set<std::string>> nextProgressCallIDs(bool reset,
                                                  const std::vector<ToolProgress>& snapshot,
                                                  const std::set<std::string>& current,
                                                  const std::vector<StreamEvent>& events) {
  return progressCallsAfter(reset, snapshot, current, events);
}

// ---- the machine
// ---------------------------------------------------------------------------------

// One call of a stream function: the frames it reads become batches applied
// to the client's cursor.
class chatStream {
 public:
  chatStream(ChatClient& client, const Context& ctx, StreamHandler handler)
      : c_(client), ctx_(ctx), handler_(handler) {}

  Error run(int64_t tail, const FunctionRef<void()>* afterBatch, const FunctionRef<void()>* ready,
            const FunctionRef<void()>* subscribed);
  // The same batch handling over a stream body held in memory.
  Error runBody(std::string_view body);

 private:
  // What a reset batch's snapshot yields.
  struct snapshotResult {
    std::vector<StreamEvent> events;
    int64_t sequence = 0;
    std::vector<ToolProgress> progress;
    std::vector<protocol::ActiveOutput> outputs;
  };

  Error handleStreamBatch(std::string_view frame);
  // Reads a frame written as the daemon writes a batch without a snapshot
  // into batch and envelopes_, its live texts from their bytes alone.
  bool readCompactBatch(std::string_view frame, streamBatch& batch);
  // Whether a batch so read may be taken as it was read: it continues the
  // client's cursor (after, of generation) with no reset or failure, every
  // live text carrying the sequence its place gives it.
  bool compactBatchInOrder(const streamBatch& batch, const std::string& generation,
                           int64_t after) const;
  json::Document& nextSideDocument();
  Result<snapshotResult> decodeResetSnapshot(const streamBatch& batch);
  // The events of the batch whose envelopes are in envelopes_, in order_:
  // live texts checked in place, the rest decoded into the next slots.
  Error decodeBatchEvents(bool reset, int64_t& last);
  // The active progress calls after the batch's events, the snapshot's
  // first, then the rest in order_.
  Result<std::set<std::string>> progressCallsOfBatch(bool reset,
                                                     const std::vector<ToolProgress>& snapshot,
                                                     const std::set<std::string>& current,
                                                     size_t snapshotEvents);
  Error deliver(size_t snapshotEvents, activeOutputStage* stage);

  // The batch's decoded events live in slots_[0, count_): the snapshot's,
  // then those of its envelopes that are not live texts; every slot after
  // them is a default event. An event is large (some 1.4 KiB) and only a few
  // of its members are set, so a slot is decoded into where it is and made a
  // default event again as soon as it has been delivered, instead of events
  // being built, moved and destroyed.
  StreamEvent& nextSlot();
  void dropLastSlot();
  // Empties the batch, leaving each slot a default event again.
  void clearSlots();
  std::span<StreamEvent> batchEvents() { return {slots_.data(), count_}; }

  // The envelopes' events in order. Live texts, most of a running turn's
  // events, are checked where they stand in doc_ and made into live_ only
  // as each is delivered: one event, always in the cache, instead of a slot
  // each. Statuses, tool progress and tools are made so into status_,
  // progress_ and tool_, which keep their members' room from one to the
  // next, from views in statusViews_, progressViews_ and toolViews_ (an
  // item stays small: the batch's items are written and read again while
  // its parse is still in the cache). The rest are in slots_.
  struct batchItem {
    static constexpr size_t kLiveText = SIZE_MAX;
    static constexpr size_t kStatus = SIZE_MAX - 1;
    static constexpr size_t kProgress = SIZE_MAX - 2;
    static constexpr size_t kTool = SIZE_MAX - 3;
    // Spelled out, so that an item added to the list is not zeroed first:
    // every member has its own initializer.
    batchItem() noexcept {}  // NOLINT(modernize-use-equals-default)
    size_t slot = kLiveText;
    void (*reset)(StreamEvent&) = nullptr;  // a slot's, after its delivery
    size_t view = 0;  // kStatus, kProgress, kTool: the index of the item's view
    liveTextView text;
  };

  ChatClient& c_;
  const Context& ctx_;
  StreamHandler handler_;
  const FunctionRef<void()>* afterBatch_ = nullptr;
  const FunctionRef<void()>* ready_ = nullptr;
  bool readyCalled_ = false;
  std::vector<StreamEvent> slots_;
  size_t count_ = 0;
  // The frame's parse, its tape kept from one batch to the next.
  json::Document doc_;
  std::vector<json::Value> envelopes_;  // its events, in doc_
  // A frame read as the daemon writes it (readCompactBatch) keeps its live
  // texts in texts_, textAt_[i] naming envelope i's (envelopes_[i] is then a
  // placeholder) or kNoText; each other envelope is parsed on its own, into
  // the next of sideDocuments_. In a frame parsed whole, textAt_ is empty.
  static constexpr uint32_t kNoText = UINT32_MAX;
  std::vector<liveTextView> texts_;
  std::vector<uint32_t> textAt_;
  std::vector<json::Document> sideDocuments_;
  size_t sideUsed_ = 0;
  std::vector<batchItem> order_;
  std::vector<statusView> statusViews_;
  std::vector<progressView> progressViews_;
  std::vector<toolView> toolViews_;
  StreamEvent live_;
  StreamEvent status_;
  StreamEvent progress_;
  StreamEvent tool_;
};

namespace {

// A text's room (and a tool result's) is kept in its slot up to this size,
// for the next event's text to be decoded into without an allocation.
constexpr size_t kMaxKeptText = 4096;

// The room of a default string.
constexpr size_t kLocalRoom = std::string().capacity();

// Whether a member differs from its default (or holds room it should not
// keep), without a branch: each gives a word that is zero only for a
// member as a default event has it.
// A string whose characters are not where a default string keeps them,
// inside itself, holds room of its own. With the C++ library this is built
// with, that place is two words into the string; elsewhere it is found from
// where the characters are. (A place taken wrongly would only make default
// strings look set, and be reset again.)
#if defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI
constexpr uintptr_t kLocalCharacters = 2 * sizeof(void*);
[[gnu::always_inline]] inline uintptr_t heldElsewhere(const std::string& s) {
  return reinterpret_cast<uintptr_t>(s.data()) - reinterpret_cast<uintptr_t>(&s) - kLocalCharacters;
}
#else
[[gnu::always_inline]] inline uintptr_t heldElsewhere(const std::string& s) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(s.data()) - reinterpret_cast<uintptr_t>(&s);
  return static_cast<uintptr_t>(at >= sizeof s);
}
#endif
uint64_t setBits(const std::string& s, size_t keep) {
  if (keep == kLocalRoom) return s.size() | heldElsewhere(s);
  return s.size() | static_cast<uint64_t>(s.capacity() > keep);
}
// A list holds room exactly when it points at some: one load, where its
// capacity takes two.
template <typename T>
uint64_t setBits(const std::vector<T>& v) {
  return static_cast<uint64_t>(v.data() != nullptr);
}
template <typename T>
uint64_t setBits(const std::optional<T>& o) {
  return static_cast<uint64_t>(o.has_value());
}
template <typename T>
uint64_t setBits(const HeapOptional<T>& o) {
  return static_cast<uint64_t>(o.has_value());
}
template <typename T>
requires std::is_arithmetic_v<T> uint64_t setBits(T v) { return static_cast<uint64_t>(v); }

// Each member back to its default.
void resetMember(std::string& s, size_t keep) {
  if (s.capacity() > keep) {
    std::string().swap(s);
  } else {
    s.clear();
  }
}
template <typename T>
void resetMember(std::vector<T>& v) {
  std::vector<T>().swap(v);
}
template <typename T>
void resetMember(std::optional<T>& o) {
  o.reset();
}
template <typename T>
void resetMember(HeapOptional<T>& o) {
  o.reset();
}
template <typename T>
requires std::is_arithmetic_v<T>
void resetMember(T& v) { v = T{}; }

// The members of a StreamEvent are its field table's, which names every one
// of them. A string member may keep the room of a default string, the text
// and the tool result that of a short text, for the next one to be decoded
// into without an allocation.
using eventFields = json::detail::RecordInfo<StreamEvent>;

template <size_t I>
constexpr size_t roomKept() {
  constexpr auto field = std::get<I>(eventFields::desc.fields);
  if constexpr (std::is_same_v<typename decltype(field)::Type, std::string>) {
    if constexpr (field.member == &StreamEvent::Text || field.member == &StreamEvent::ToolResult) {
      return kMaxKeptText;
    }
  }
  return kLocalRoom;
}

template <size_t I>
uint64_t memberSet(const StreamEvent& e) {
  constexpr auto field = std::get<I>(eventFields::desc.fields);
  const auto& member = e.*(field.member);
  if constexpr (std::is_same_v<typename decltype(field)::Type, std::string>) {
    return setBits(member, roomKept<I>());
  } else {
    return setBits(member);
  }
}

template <size_t I>
void resetIfSet(StreamEvent& e) {
  constexpr auto field = std::get<I>(eventFields::desc.fields);
  auto& member = e.*(field.member);
  if (memberSet<I>(e) == 0) return;
  if constexpr (std::is_same_v<typename decltype(field)::Type, std::string>) {
    resetMember(member, roomKept<I>());
  } else {
    resetMember(member);
  }
}

// Kept out of line, so that the passes below stay rows of loads.
template <size_t... I>
[[gnu::noinline]] void resetSetMembers(StreamEvent& e, std::index_sequence<I...>) {
  (resetIfSet<I>(e), ...);
}

// Whether member pointers a and b name the same member.
template <auto a, auto b>
constexpr bool sameMember() {
  if constexpr (std::is_same_v<decltype(a), decltype(b)>) {
    return a == b;
  } else {
    return false;
  }
}

// The members that one decoder writes.
template <auto... members>
struct writtenMembers {
  template <size_t I>
  static constexpr bool has() {
    return (sameMember<std::get<I>(eventFields::desc.fields).member, members>() || ...);
  }
};
using statusMembers =
    writtenMembers<&StreamEvent::Type, &StreamEvent::Status, &StreamEvent::Sequence>;
using progressMembers =
    writtenMembers<&StreamEvent::Type, &StreamEvent::Progress, &StreamEvent::Sequence>;
using toolMembers =
    writtenMembers<&StreamEvent::Type, &StreamEvent::ToolName, &StreamEvent::ProgressCallID,
                   &StreamEvent::ToolStatus, &StreamEvent::ToolTitle, &StreamEvent::ToolArgs,
                   &StreamEvent::ToolResult, &StreamEvent::ToolTrace, &StreamEvent::Sequence>;
// The members fillLiveText writes whatever they hold.
using liveTextMembers =
    writtenMembers<&StreamEvent::Type, &StreamEvent::TurnID, &StreamEvent::MessageID,
                   &StreamEvent::Text, &StreamEvent::ElapsedMs, &StreamEvent::ElapsedObserved,
                   &StreamEvent::Sequence>;

// In an event that a fill function made, the members it writes whatever
// they hold need only give back room they should not keep; the rest must
// be as a default event has them.
template <typename Filled, size_t I>
uint64_t memberToReset(const StreamEvent& e) {
  if constexpr (Filled::template has<I>()) {
    constexpr auto field = std::get<I>(eventFields::desc.fields);
    const auto& member = e.*(field.member);
    // The identities that fill them are short, but may be longer than a
    // string holds inside: their room is kept as a text's is.
    if constexpr (std::is_same_v<typename decltype(field)::Type, std::string>) {
      return static_cast<uint64_t>(member.capacity() > kMaxKeptText);
    }
    return 0;
  } else {
    return memberSet<I>(e);
  }
}

template <typename Filled, size_t... I>
bool anyToReset(const StreamEvent& e, std::index_sequence<I...>) {
  uint64_t set = 0;
  ((set |= memberToReset<Filled, I>(e)), ...);
  return set != 0;
}

// An event sets only a few members, but a handler may have changed any:
// all are looked at in one pass without branches, and only when some member
// is set are they written.
template <typename Filled>
void resetFilled(StreamEvent& e) {
  constexpr auto members = std::make_index_sequence<eventFields::N>();
  if (anyToReset<Filled>(e, members)) resetSetMembers(e, members);
}

template <typename Written, size_t I>
uint64_t otherMemberSet(const StreamEvent& e) {
  if constexpr (Written::template has<I>()) {
    return 0;
  } else {
    return memberSet<I>(e);
  }
}

template <typename Written, size_t I>
void resetIfWritten(StreamEvent& e) {
  if constexpr (Written::template has<I>()) resetIfSet<I>(e);
}

template <typename Written, size_t... I>
void resetWritten(StreamEvent& e, std::index_sequence<I...> all) {
  uint64_t other = 0;
  ((other |= otherMemberSet<Written, I>(e)), ...);
  if (other != 0) return resetSetMembers(e, all);
  (resetIfWritten<Written, I>(e), ...);
}

// A slot that one of the decoders of the kinds a running turn publishes
// most often filled, made a default event again: when its handler left
// every member that decoder does not write as it was, as one pass without
// branches tells, only the decoder's members are reset.
template <typename Written>
void resetWrittenSlot(StreamEvent& e) {
  resetWritten<Written>(e, std::make_index_sequence<eventFields::N>());
}

// Makes e a default event again, keeping the room of a short text. Nothing
// in between can fail, so the slot always holds an event. A slot is reset
// once it held a decoded event, which always set some member: the pass
// that would look for one first is left out.
void resetSlot(StreamEvent& e) { resetSetMembers(e, std::make_index_sequence<eventFields::N>()); }

// The same for live_, which fillLiveText fills: afterwards it is a default
// event but for the members fillLiveText writes, as fillLiveText allows.
// Its handler seldom changes it, so the pass that looks for a member to
// reset is worth taking first.
void resetLiveText(StreamEvent& e) { resetFilled<liveTextMembers>(e); }

// The same for status_, which fillStatus fills; its status is kept for the
// next one to be written into.
void resetStatus(StreamEvent& e) { resetFilled<statusMembers>(e); }

// The same for progress_ and tool_, which fillProgress and fillTool fill;
// the progress and the arguments' map are kept for the next ones.
void resetProgress(StreamEvent& e) { resetFilled<progressMembers>(e); }
void resetTool(StreamEvent& e) { resetFilled<toolMembers>(e); }

// How the slot of an event of type is reset after its delivery.
void (*slotReset(std::string_view type))(StreamEvent&) {
  if (type == EventStatus) return resetWrittenSlot<statusMembers>;
  if (type == EventToolProgress) return resetWrittenSlot<progressMembers>;
  if (type == EventTool) return resetWrittenSlot<toolMembers>;
  return resetSlot;
}

}  // namespace

StreamEvent& chatStream::nextSlot() {
  if (count_ == slots_.size()) slots_.emplace_back();
  return slots_[count_++];
}

void chatStream::dropLastSlot() { resetSlot(slots_[--count_]); }

void chatStream::clearSlots() {
  for (StreamEvent& e : batchEvents()) resetSlot(e);
  count_ = 0;
  order_.clear();
  statusViews_.clear();
  progressViews_.clear();
  toolViews_.clear();
}

Error chatStream::run(int64_t tail, const FunctionRef<void()>* afterBatch,
                      const FunctionRef<void()>* ready, const FunctionRef<void()>* subscribed) {
  afterBatch_ = afterBatch;
  ready_ = ready;
  protocol::WatchSessionParams params;
  params.Tail = std::clamp<int64_t>(tail, 0, kMaxStreamTail);
  {
    std::scoped_lock lock(c_.StreamState().Mu);
    if (!c_.StreamState().AfterGeneration.empty()) {
      params.AfterGeneration = c_.StreamState().AfterGeneration;
      params.AfterSeq = c_.StreamState().AfterSeq;
    }
  }
  operation op;
  op.Name = "watch session";
  op.Endpoint = &protocol::kWatchSession;
  op.BuildRequest = [session = c_.SessionID(), params](std::string_view base, std::string) {
    return protocol::NewWatchSessionRequest(base, session, &params);
  };
  op.Policy = retryIdempotent;
  std::function<void()> onSubscribed;
  if (subscribed) onSubscribed = [subscribed] { (*subscribed)(); };
  Error err = scanSSEFrames(
      ctx_, c_.Conn(), op, kErrorBodyLimit,
      [this](std::string_view frame) { return handleStreamBatch(frame); }, onSubscribed,
      sseData::unchecked);
  err = classifyStreamFailure(err);
  if (ctx_.Done()) ResetStream(c_);
  return err;
}

Error chatStream::runBody(std::string_view body) {
  Error err = scanSSEBody(
      ctx_, body, [this](std::string_view frame) { return handleStreamBatch(frame); },
      sseData::unchecked);
  err = classifyStreamFailure(err);
  if (ctx_.Done()) ResetStream(c_);
  return err;
}

Error streamRecordedBody(ChatClient& client, const Context& ctx, std::string_view body,
                         StreamHandler handler) {
  return chatStream(client, ctx, handler).runBody(body);
}

Error chatStream::handleStreamBatch(std::string_view frame) {
  std::string generation;
  int64_t sequence = -1;
  std::set<std::string> current;
  {
    std::scoped_lock lock(c_.StreamState().Mu);
    generation = c_.StreamState().AfterGeneration;
    sequence = c_.StreamState().AfterSeq;
    if (c_.StreamState().ProgressCallIDs) current = *c_.StreamState().ProgressCallIDs;
  }

  // Most batches are a running turn's, written as the daemon writes them:
  // their live texts are read from their bytes, without the parse of the
  // whole frame, which reads every other batch (and gives every error).
  streamBatch compact;
  const bool compactRead = !generation.empty() && sequence >= 0 &&
                           readCompactBatch(frame, compact) &&
                           compactBatchInOrder(compact, generation, sequence);
  Result<streamBatch> decoded = std::move(compact);
  if (!compactRead) {
    textAt_.clear();
    decoded = decodeStreamBatch(frame, doc_);
    if (!decoded.ok()) {
      // The frame reached us unchecked: a batch parses only from UTF-8, so
      // only here can it not be, which the frame's own check would have said.
      VELTRA_RETURN_IF_ERROR(sseDataError(frame));
      return malformed(decoded.error());
    }
    envelopes_.clear();
    for (json::Value e : doc_.Root().Find("events")->Elements()) envelopes_.push_back(e);
  }
  const streamBatch& batch = *decoded;

  // A batch read from its bytes opens with neither (compactBatchInOrder).
  std::string first;
  if (!compactRead && !envelopes_.empty()) {
    Result<std::string> type = eventEnvelopeTypeValue(envelopes_.front());
    if (!type.ok()) return malformed(type.error());
    first = std::move(*type);
  }
  if (first == EventFailure) return decodeFailureBatch(batch);

  const bool reset = first == EventReset;
  clearSlots();  // nothing is left but after a failed batch
  snapshotResult snapshot;
  int64_t last = sequence;
  if (reset) {
    Result<snapshotResult> got = decodeResetSnapshot(batch);
    if (!got.ok()) return got.error();
    snapshot = std::move(*got);
    slots_.reserve(snapshot.events.size() + envelopes_.size());
    for (StreamEvent& e : snapshot.events) nextSlot() = std::move(e);
    snapshot.events.clear();
    last = snapshot.sequence;
  } else if (!batch.Snapshot.empty() || generation.empty() || batch.Generation != generation) {
    return malformed("initial or changed generation requires a snapshot reset");
  }
  const size_t snapshotEvents = count_;
  slots_.reserve(snapshotEvents + envelopes_.size());

  VELTRA_RETURN_IF_ERROR(decodeBatchEvents(reset, last));
  if (last != *batch.Cursor) return malformed("batch cursor does not cover its events");

  Result<std::set<std::string>> next =
      progressCallsOfBatch(reset, snapshot.progress, current, snapshotEvents);
  if (!next.ok()) return malformed(next.error());

  activeOutputStage stage;  // closed (its file removed) however this batch ends
  if (reset) {
    if (Error err = stageActiveOutput(ctx_, c_.Conn(), snapshot.outputs, stage)) {
      if (const auto* api = As<APIError>(err);
          api && (api->StatusCode == 404 || api->StatusCode == 410)) {
        ResetStream(c_);
        return streamFailure(StreamTransient, err);
      }
      return classifyStreamFailure(err);
    }
  }

  VELTRA_RETURN_IF_ERROR(deliver(snapshotEvents, reset ? &stage : nullptr));
  stage.close();

  {
    std::scoped_lock lock(c_.StreamState().Mu);
    c_.StreamState().ProgressCallIDs = std::move(*next);
    c_.StreamState().AfterSeq = *batch.Cursor;
    c_.StreamState().AfterGeneration = batch.Generation;
  }
  if (afterBatch_) (*afterBatch_)();
  if (ready_ && !readyCalled_) {
    readyCalled_ = true;
    (*ready_)();
  }
  return {};
}

json::Document& chatStream::nextSideDocument() {
  if (sideUsed_ == sideDocuments_.size()) sideDocuments_.emplace_back();
  return sideDocuments_[sideUsed_++];
}

bool chatStream::readCompactBatch(std::string_view frame, streamBatch& batch) {
  const char* p = frame.data();
  const char* const end = p + frame.size();
  const auto take = [&](std::string_view bytes) {
    if (static_cast<size_t>(end - p) < bytes.size() || std::memcmp(p, bytes.data(), bytes.size())) {
      return false;
    }
    p += bytes.size();
    return true;
  };
  if (!take(R"({"generation":")")) return false;
  // A generation has only plain characters: its bytes are its text.
  const char* const quote = static_cast<const char*>(
      std::memchr(p, '"', std::min<size_t>(static_cast<size_t>(end - p), 64)));
  if (quote == nullptr) return false;
  batch.Generation.assign(p, quote);
  p = quote + 1;
  int64_t cursor = 0;
  if (!validGeneration(batch.Generation) || !take(R"(,"cursor":)") ||
      (p = writtenCount(p, end, cursor)) == nullptr || !take(R"(,"events":[)")) {
    return false;
  }
  batch.Cursor = cursor;
  envelopes_.clear();
  texts_.clear();
  textAt_.clear();
  sideUsed_ = 0;
  if (!take("]")) {
    for (;;) {
      // More than a batch may hold is left to the parse, which refuses it.
      if (envelopes_.size() == kMaxBatchEvents) return false;
      liveTextView& text = texts_.emplace_back();
      if (const char* after = liveTextWritten(p, end, text)) {
        textAt_.push_back(static_cast<uint32_t>(texts_.size() - 1));
        envelopes_.emplace_back();
        p = after;
      } else {
        texts_.pop_back();
        if (p == end || *p != '{') return false;
        json::Document& doc = nextSideDocument();
        size_t used = 0;
        // Nested in the batch and its list of events, an envelope may go
        // two levels less deep than the frame.
        json::ParseOptions options;
        options.max_depth -= 2;
        if (json::ParsePrefixInto(doc, std::string_view(p, static_cast<size_t>(end - p)), used,
                                  options)) {
          return false;
        }
        textAt_.push_back(kNoText);
        envelopes_.push_back(doc.Root());
        p += used;
      }
      if (take(",")) continue;
      if (take("]")) break;
      return false;
    }
  }
  return take("}") && p == end;
}

bool chatStream::compactBatchInOrder(const streamBatch& batch, const std::string& generation,
                                     int64_t after) const {
  if (batch.Generation != generation ||
      after > std::numeric_limits<int64_t>::max() - static_cast<int64_t>(kMaxBatchEvents)) {
    return false;
  }
  for (size_t i = 0; i < envelopes_.size(); ++i) {
    if (textAt_[i] == kNoText) {
      // A reset or a failure is read by the parse of the whole frame.
      if (i > 0) continue;
      Result<std::string> type = eventEnvelopeTypeValue(envelopes_[i]);
      if (!type.ok() || *type == EventReset || *type == EventFailure) return false;
      continue;
    }
    if (texts_[textAt_[i]].sequence != after + 1 + static_cast<int64_t>(i)) return false;
  }
  return true;
}

Result<chatStream::snapshotResult> chatStream::decodeResetSnapshot(const streamBatch& batch) {
  Result<Session> decoded = decodeSession(batch.Snapshot.text);
  if (!decoded.ok()) return malformed(decoded.error());
  Session& session = *decoded;
  const protocol::Session& wire = session.Wire();
  if (session.ID != c_.SessionID() || !session.Cursor ||
      session.Cursor->Generation != batch.Generation) {
    return malformedField("snapshot identity");
  }
  if (wire.ShellCommands.size() > kMaxSnapshotShellCommands) {
    return malformedField("shell commands snapshot");
  }
  for (const protocol::ShellCommand& command : wire.ShellCommands) {
    if (validShellCommand(command) || command.HistorySeq) {
      return malformedField("shell command snapshot");
    }
  }

  snapshotResult out;
  out.sequence = session.Cursor->Sequence;
  out.outputs = wire.ActiveOutput;

  StreamEvent opening;
  opening.Type = EventReset;
  opening.Before = wire.History.Items.empty() ? 0 : wire.History.Items.front().Position;
  opening.More = wire.History.Older.has_value();
  opening.ShellCommands = wire.ShellCommands;
  opening.SideQuestion = session.SideQuestion;
  const bool idle = wire.Status.Phase == "idle";
  const protocol::Usage usage = wire.Usage;
  std::vector<protocol::ToolProgress> progress = wire.CurrentProgress;
  std::vector<protocol::HistoryEntry> items = wire.History.Items;
  opening.Snapshot = std::move(session);
  out.events.push_back(std::move(opening));

  Result<std::vector<historyEntry>> entries = decodeHistoryEntries(std::move(items));
  if (!entries.ok()) return malformed(entries.error());
  Result<std::vector<historyEntry>> hydrated =
      hydrateHistory(ctx_, c_.Conn(), c_.SessionID(), *entries);
  if (!hydrated.ok()) {
    return streamFailure(StreamTransient, MakeError<HistoryReadError>(hydrated.error()));
  }
  Result<std::vector<StreamEvent>> history = historyEvents(*hydrated);
  if (!history.ok()) return malformed(history.error());
  for (StreamEvent& e : *history) {
    e.Replayed = true;
    out.events.push_back(std::move(e));
  }

  StreamEvent used;
  used.Type = EventUsage;
  used.Usage = usageValue(usage);
  used.Replayed = true;
  used.EndsIdleHistory = idle;
  out.events.push_back(std::move(used));

  for (const protocol::ToolProgress& p : progress) {
    Result<ToolProgress> value = validateToolProgress(p);
    if (!value.ok()) return malformedField("current progress");
    StreamEvent e;
    e.Type = EventToolProgress;
    e.Progress = *value;
    out.progress.push_back(*value);
    out.events.push_back(std::move(e));
  }
  return out;
}

Error chatStream::decodeBatchEvents(bool reset, int64_t& last) {
  const eventContentReader reader{ctx_, c_.Conn(), c_.SessionID()};
  sessionEventView envelope;
  order_.reserve(envelopes_.size());
  // The sequence the next envelope must carry, when last has one after it
  // (the first after a cursor of 0 is 1).
  expectedSequence expected(1);
  for (size_t i = 0; i < envelopes_.size(); ++i) {
    // Most events are live texts as the daemon writes them, which one pass
    // over the envelope in its order takes.
    // (No sequence follows the largest one: the general reading refuses it.)
    const bool follows = last < std::numeric_limits<int64_t>::max();
    if (follows && last >= 0 && expected.value() != last + 1) expected.set(last + 1);
    if (!textAt_.empty() && textAt_[i] != kNoText) {
      // Read from its bytes, with the sequence that follows (see
      // compactBatchInOrder).
      order_.emplace_back().text = texts_[textAt_[i]];
      expected.step();
      ++last;
      continue;
    }
    envelopeParts parts;
    const bool checked = follows && last >= 0 && (!reset || i != 0);
    if (checked) {
      batchItem& item = order_.emplace_back();
      if (liveTextCompact(envelopes_[i], expected, item.text)) {
        expected.step();
        ++last;
        continue;
      }
      order_.pop_back();
    }
    const bool inOrder = checked && envelopeInOrder(envelopes_[i], expected, parts);
    if (inOrder) {
      // Every way out below but the last takes the envelope's sequence.
      expected.step();
      batchItem& item = order_.emplace_back();
      // The item refers to its view, kept beside the batch in its kind's list.
      const auto keep = [&](auto slot, auto& views, const auto& view) {
        item.slot = slot;
        item.view = views.size();
        views.push_back(view);
        ++last;
      };
      if (liveTextDataInOrder(parts, item.text)) {
        ++last;
        continue;
      }
      if (statusView status; statusInPlace(parts, status)) {
        keep(batchItem::kStatus, statusViews_, status);
        continue;
      }
      if (progressView progress; progressInPlace(parts, envelopes_[i].Raw().size(), progress)) {
        keep(batchItem::kProgress, progressViews_, progress);
        continue;
      }
      if (toolView tool; toolInPlace(parts, tool)) {
        keep(batchItem::kTool, toolViews_, tool);
        continue;
      }
      order_.pop_back();
    }
    const std::string_view raw = envelopes_[i].Raw();
    // The envelope strictly, "type" and "data" required, as
    // decodeEventEnvelope reads it, from the batch's own parse: in place
    // when it is as the daemon writes it with a plain type.
    std::string_view type;
    std::optional<int64_t> sequence;
    jsonView data;
    std::optional<std::string_view> plainType;
    if (inOrder || envelopeAsWritten(envelopes_[i], parts)) plainType = parts.type.StringView();
    if (plainType) {
      type = *plainType;
      sequence = parts.sequence;
      data = jsonView{parts.data, true};
    } else {
      envelope = sessionEventView();
      if (Error err = decodeEventEnvelopeValue(envelopes_[i], envelope)) return malformed(err);
      type = envelope.Type;
      sequence = envelope.Sequence;
      data = envelope.Data;
    }
    if (reset && i == 0) {
      Result<std::optional<StreamEvent>> opening = decodeChatEvent(raw);
      if (!opening.ok()) return malformed(opening.error());
      if (!*opening) return malformedField("reset event");
      slots_.front().Reset = (*opening)->Reset;
      continue;
    }
    if (type == EventReset || type == EventFailure || !sequence || !follows ||
        *sequence != last + 1) {
      return malformed("stream events are not contiguous");
    }
    batchItem& item = order_.emplace_back();
    if (liveTextInPlace(type, sequence, data, item.text)) {
      last = *sequence;
      continue;
    }
    item.slot = count_;
    item.reset = slotReset(type);
    Result<bool> made =
        decodeChatEnvelopeInto(type, sequence, data, raw.size(), &reader, nextSlot());
    if (!made.ok()) {
      const Error& err = made.error();
      if (const auto* api = As<APIError>(err); api && api->Code == kHistoryPublicationFailed) {
        ResetStream(c_);
        return streamFailure(StreamTransient, err);
      }
      if (As<StreamError>(err)) return err;
      return malformed(err);
    }
    if (!*made) {
      dropLastSlot();
      order_.pop_back();
    }
    last = *sequence;
  }
  return {};
}

Result<std::set<std::string>> chatStream::progressCallsOfBatch(
    bool reset, const std::vector<ToolProgress>& snapshot, const std::set<std::string>& current,
    size_t snapshotEvents) {
  activeProgressCalls active;
  VELTRA_RETURN_IF_ERROR(active.start(reset, snapshot, current));
  for (size_t i = 0; i < snapshotEvents; ++i) VELTRA_RETURN_IF_ERROR(active.follow(slots_[i]));
  for (const batchItem& item : order_) {
    switch (item.slot) {
      case batchItem::kLiveText:
      case batchItem::kStatus:
        VELTRA_RETURN_IF_ERROR(active.passed());
        break;
      case batchItem::kProgress:
        VELTRA_RETURN_IF_ERROR(active.began(progressViews_[item.view].callID));
        break;
      case batchItem::kTool:
        VELTRA_RETURN_IF_ERROR(active.ended(toolViews_[item.view].progressCallID));
        break;
      default:
        VELTRA_RETURN_IF_ERROR(active.follow(slots_[item.slot]));
    }
  }
  return active.take();
}

Error chatStream::deliver(size_t snapshotEvents, activeOutputStage* stage) {
  // The events are handed over in place: the stream does not read them
  // again, so each is the handler's own until its slot is reset.
  auto hand = [this](StreamEvent& e, void (*reset)(StreamEvent&) = resetSlot) -> Error {
    Error err = handler_(e);
    reset(e);
    if (err) return streamFailure(StreamRejected, err);
    return {};
  };
  const std::span<StreamEvent> events = batchEvents();
  for (size_t i = 0; i < snapshotEvents; ++i) {
    events[i].SnapshotOrigin = true;
    VELTRA_RETURN_IF_ERROR(hand(events[i]));
  }
  if (stage) {
    // The stage's own failures (a context that ended, a damaged file) end
    // the stream as a handler's would.
    if (Error err = stage->deliver(ctx_, handler_)) return streamFailure(StreamRejected, err);
  }
  for (const batchItem& item : order_) {
    if (item.slot == batchItem::kLiveText) {
      fillLiveText(item.text, live_);
      VELTRA_RETURN_IF_ERROR(hand(live_, resetLiveText));
    } else if (item.slot == batchItem::kStatus) {
      fillStatus(statusViews_[item.view], status_);
      VELTRA_RETURN_IF_ERROR(hand(status_, resetStatus));
    } else if (item.slot == batchItem::kProgress) {
      fillProgress(progressViews_[item.view], progress_);
      VELTRA_RETURN_IF_ERROR(hand(progress_, resetProgress));
    } else if (item.slot == batchItem::kTool) {
      fillTool(toolViews_[item.view], tool_);
      VELTRA_RETURN_IF_ERROR(hand(tool_, resetTool));
    } else {
      VELTRA_RETURN_IF_ERROR(hand(events[item.slot], item.reset));
    }
  }
  count_ = 0;
  order_.clear();
  statusViews_.clear();
  progressViews_.clear();
  toolViews_.clear();
  return {};
}

// ---- the client's stream functions ---------------------------------------------------------

Error Stream(const Context& ctx, ChatClient& chat, int64_t tail, StreamHandler handler) {
  return chatStream(chat, ctx, handler).run(tail, nullptr, nullptr, nullptr);
}

Error StreamWithProgress(const Context& ctx, ChatClient& chat, int64_t tail, StreamHandler handler,
                         FunctionRef<void()> progress) {
  return chatStream(chat, ctx, handler).run(tail, &progress, nullptr, nullptr);
}

Error StreamSubscribed(const Context& ctx, ChatClient& chat, StreamHandler handler,
                       FunctionRef<void()> subscribed) {
  return chatStream(chat, ctx, handler).run(0, nullptr, nullptr, &subscribed);
}

Error StreamReady(const Context& ctx, ChatClient& chat, StreamHandler handler,
                  FunctionRef<void()> ready) {
  return chatStream(chat, ctx, handler).run(0, nullptr, &ready, nullptr);
}

void ResetStream(ChatClient& chat) {
  ChatStreamState& state = chat.StreamState();
  std::scoped_lock lock(state.Mu);
  state.ProgressCallIDs.reset();
  state.AfterSeq = -1;
  state.AfterGeneration.clear();
}

}  // namespace veltra::daemon
