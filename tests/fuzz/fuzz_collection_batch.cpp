// The sessions collection's frames and batch rules: any body, read as
// server-sent-event frames through one stream's batch rules. Every failure
// of a batch must be a StreamError, and what is delivered must have passed
// its checks.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "daemon/core/errors.hpp"
#include "daemon/stream/agents.hpp"
#include "daemon/stream/detail/agents.hpp"
#include "daemon/stream/detail/sse_frames.hpp"
#include "platform/context.hpp"

using namespace veltra;
using namespace veltra::daemon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  collectionBatches batches;
  auto consume = [](std::vector<AgentEvent> events) -> Error {
    if (events.size() > kMaxCollectionBatchEvents) __builtin_trap();
    for (const AgentEvent& e : events) {
      if (e.Type.empty()) __builtin_trap();
      if (e.Type == AgentActivity &&
          (e.Session.empty() || e.Cursor.Generation.size() != 22 || e.Cursor.Sequence < 0 ||
           e.CurrentProgress.size() > kMaxCollectionProgress || e.Running != e.Status.Running)) {
        __builtin_trap();
      }
    }
    return {};
  };
  IgnoreError(scanSSEBody(Context::Background(), body, [&](std::string_view frame) -> Error {
    Error err = batches.Handle(frame, consume);
    if (err && !As<StreamError>(err)) __builtin_trap();
    return err;
  }));
  return 0;
}
