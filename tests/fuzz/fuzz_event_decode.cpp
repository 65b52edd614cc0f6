// Feeds arbitrary bytes to the session event decoders as the event stream
// delivers them: cut into server-sent-event frames, each frame's data read
// as a batch whose events are decoded one by one, and as a single event. It
// checks what must hold for whatever is accepted: an event has a type and
// the sequence of its envelope, a "tool_progress" event is never larger
// than its limit, and a live text, a status, a tool progress or a tool read
// in place is the one decoded.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/rpc/operation.hpp"
#include "daemon/stream/detail/event_as_written.hpp"
#include "daemon/stream/detail/event_decode.hpp"
#include "daemon/stream/detail/history.hpp"
#include "daemon/stream/detail/tool_trace.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "protocol/builders.hpp"

// The decoders fetch referenced content only through a content reader,
// which this harness never passes, and the receipt checks they share sit
// beside the receipt reads; the network side is stood in for.
#include "daemon_offline.hpp"

namespace veltra::daemon {

Error eventContentReader::hydrateTool(toolEventData&) const { __builtin_trap(); }
Error classifyStreamFailure(const Error&) { __builtin_trap(); }

}  // namespace veltra::daemon

namespace {

namespace json = veltra::json;
namespace daemon = veltra::daemon;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// A status the stream would read in place must be what the decoder makes
// of the same envelope, filled into a fresh event or into the one filled
// before.
void checkStatusInPlace(std::string_view raw,
                        const veltra::Result<std::optional<daemon::StreamEvent>>& got) {
  auto doc = json::Parse(raw);
  daemon::envelopeParts parts;
  daemon::statusView view;
  if (!doc.ok() || !daemon::envelopeAsWritten(doc->Root(), parts) ||
      !daemon::statusInPlace(parts, view)) {
    return;
  }
  check(got.ok() && got->has_value());
  const daemon::StreamEvent& want = **got;
  static daemon::StreamEvent reused;
  daemon::StreamEvent fresh;
  daemon::fillStatus(view, fresh);
  daemon::fillStatus(view, reused);
  for (const daemon::StreamEvent* ev : {&fresh, &reused}) {
    check(ev->Type == want.Type && ev->Sequence == want.Sequence && ev->Status && want.Status);
    const daemon::AgentStatus &a = *ev->Status, &b = *want.Status;
    check(a.Phase == b.Phase && a.RunID == b.RunID && a.Idle == b.Idle && a.Running == b.Running &&
          a.BlockingReason == b.BlockingReason && !a.Compaction && !b.Compaction &&
          !a.Kernel().Jobs && a.Kernel().RunningJobs.empty());
  }
  reused.Status->SetKernel().Jobs = 1;  // as a handler may leave it
}

// The same for tool progress and tools, in every member their decoders
// write; the reused events are left as a handler may leave them.
void checkProgressAndToolInPlace(std::string_view raw,
                                 const veltra::Result<std::optional<daemon::StreamEvent>>& got) {
  auto doc = json::Parse(raw);
  daemon::envelopeParts parts;
  if (!doc.ok() || !daemon::envelopeAsWritten(doc->Root(), parts)) return;
  daemon::progressView progress;
  daemon::toolView tool;
  const bool asProgress = daemon::progressInPlace(parts, raw.size(), progress);
  const bool asTool = daemon::toolInPlace(parts, tool);
  if (!asProgress && !asTool) return;
  check(!(asProgress && asTool) && got.ok() && got->has_value());
  const daemon::StreamEvent& want = **got;
  static daemon::StreamEvent progressReused, toolReused;
  daemon::StreamEvent fresh;
  daemon::StreamEvent& reused = asProgress ? progressReused : toolReused;
  for (daemon::StreamEvent* ev : {&fresh, &reused}) {
    if (asProgress) {
      daemon::fillProgress(progress, *ev);
    } else {
      daemon::fillTool(tool, *ev);
    }
    check(ev->Type == want.Type && ev->Sequence == want.Sequence && ev->Progress == want.Progress &&
          ev->ToolName == want.ToolName && ev->ProgressCallID == want.ProgressCallID &&
          ev->ToolStatus == want.ToolStatus && ev->ToolTitle == want.ToolTitle &&
          ev->ToolArgs == want.ToolArgs && ev->ToolResult == want.ToolResult &&
          ev->ToolTrace == want.ToolTrace);
  }
  // Only in the members the fill writes: the stream resets the others.
  reused.Type = "left";
  if (asProgress && reused.Progress) reused.Progress->Code.emplace();
  if (asTool) {
    reused.ToolTrace.emplace();
    reused.ToolStatus = "left";
    if (reused.ToolArgs && !reused.ToolArgs->empty()) {
      reused.ToolArgs->begin()->second = daemon::DynamicValue();
    }
  }
}

// A live text the stream reads from its bytes as written must be one the
// in-order reading takes, and what the decoder makes of it; at any other
// sequence it is not taken.
void checkLiveTextCompact(std::string_view raw,
                          const veltra::Result<std::optional<daemon::StreamEvent>>& got) {
  auto doc = json::Parse(raw);
  daemon::envelopeParts parts;
  if (!doc.ok() || !daemon::envelopeAsWritten(doc->Root(), parts) || !parts.sequence ||
      *parts.sequence <= 0 || *parts.sequence == std::numeric_limits<int64_t>::max()) {
    return;
  }
  const int64_t sequence = *parts.sequence;
  daemon::liveTextView compact, inOrder;
  check(!daemon::liveTextCompact(doc->Root(), daemon::expectedSequence(sequence + 1), compact));
  if (!daemon::liveTextCompact(doc->Root(), daemon::expectedSequence(sequence), compact)) return;
  check(daemon::liveTextEnvelopeInOrder(doc->Root(), sequence, inOrder));
  check(got.ok() && got->has_value());
  const daemon::StreamEvent& want = **got;
  daemon::StreamEvent ev;
  daemon::fillLiveText(compact, ev);
  check(ev.Type == want.Type && ev.Sequence == want.Sequence && ev.TurnID == want.TurnID &&
        ev.MessageID == want.MessageID && ev.Text == want.Text && ev.ElapsedMs == want.ElapsedMs &&
        ev.ElapsedObserved == want.ElapsedObserved);
}

void decodeOne(std::string_view raw) {
  auto got = daemon::decodeChatEvent(raw);
  checkLiveTextCompact(raw, got);
  checkStatusInPlace(raw, got);
  checkProgressAndToolInPlace(raw, got);
  if (!got.ok() || !got->has_value()) return;
  const daemon::StreamEvent& ev = **got;
  check(!ev.Type.empty());
  auto env = daemon::decodeEventEnvelope(raw);
  check(env.ok());
  check(ev.Sequence == env->Sequence.value_or(0));
  if (ev.Type == daemon::EventToolProgress) check(raw.size() <= daemon::kMaxToolProgressBytes);
}

// One frame's data: a batch of events, or one event.
void decodeFrame(std::string_view data) {
  decodeOne(data);
  auto doc = json::Parse(data);
  if (!doc.ok() || !doc->Root().IsObject()) return;
  std::optional<json::Value> events = doc->Root().Find("events");
  if (!events || !events->IsArray()) return;
  for (json::Value e : events->Elements()) decodeOne(e.Raw());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Frames as the stream reads them: "data:" lines (one leading space
  // dropped) joined by "\n", ended by an empty line; other lines ignored.
  std::string frame;
  bool open = false;
  while (!input.empty()) {
    const size_t nl = input.find('\n');
    std::string_view line = input.substr(0, nl);
    input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      if (open) decodeFrame(std::string_view(frame).substr(0, frame.size() - 1));
      frame.clear();
      open = false;
    } else if (line.starts_with("data:")) {
      line.remove_prefix(5);
      if (line.starts_with(' ')) line.remove_prefix(1);
      frame.append(line);
      frame.push_back('\n');
      open = true;
    }
  }
  return 0;
}
