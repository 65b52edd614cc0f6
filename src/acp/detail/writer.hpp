// The one task that writes to the editor: an ordered queue of encoded lines,
// bounded by the bytes not yet written, that merges consecutive streamed text
// of one message while it still waits. Callers never block on the editor;
// they learn from a barrier when their line is out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::acp::detail {

inline constexpr size_t kMaxUnsentBytes = 4 << 20;  // bytes queued and not yet written
inline constexpr size_t kMaxMergedLine = 32768;     // one merged text line, its line feed included

// An ACP text content block as the update carries it: its text and the
// optional "annotations" and "_meta" members as raw JSON (empty when absent).
struct textBlock {
  std::string text;
  std::string annotations;
  std::string meta;
};

// The text notification an entry carries while later text may merge into it.
struct textChunk {
  std::string sessionID;
  std::string kind;  // "agent_message_chunk", "user_message_chunk", ...
  std::string messageID;
  textBlock content;
};

// The {"jsonrpc", "method": "session/update", "params"} line of a chunk,
// without its line feed, and the offset of the closing quote of its text:
// later text that merges in is inserted there.
struct encodedText {
  std::string line;
  size_t textEnd = 0;
};
encodedText encodeTextUpdate(const textChunk& chunk);

// Given once the line queued with it has been written; never given for a
// line that a stopped writer did not write.
class barrier {
 public:
  barrier() = default;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class writer;
  struct state {
    bool passed = false;
  };
  std::shared_ptr<state> state_;
};

class writer {
 public:
  explicit writer(sys::Writer& output) : output_(output) {}
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;

  // Queues one encoded message (compact JSON without its line feed). With
  // chunk, the message is that chunk's notification and may merge with the
  // last queued entry. The barrier is set only when one was asked for.
  Result<barrier> enqueueMessage(std::string_view message, bool wantBarrier,
                                 std::optional<textChunk> chunk = std::nullopt);
  // Queues one message whose bytes are not counted toward the bound, so
  // that it is taken even when it alone is larger (a prompt's echo); while
  // such a message waits, another one is queued as by enqueueMessage.
  Error enqueueUncounted(std::string_view message);
  // Queues a text notification; agent message and thought chunks may merge.
  Error enqueueText(std::string_view sessionID, std::string_view kind, std::string_view messageID,
                    const textBlock& content);
  // A pure barrier behind everything queued so far.
  barrier flush();
  Error failure() const;

  // The writer task: writes queued lines in order until the output fails,
  // the bound is passed, or ctx ends while the queue is empty.
  void run(const Context& ctx);

  // Whether run has returned.
  bool done() const;
  // Called once when run returns (set before run starts).
  void onStop(std::function<void()> fn) { on_stop_ = std::move(fn); }

  // How a wait for a barrier ended.
  enum class waitResult { passed, stopped, ended };
  // Waits for the first of: b passed, the writer stopped, ctx ended.
  waitResult wait(const barrier& b, const Context& ctx) const;

  // Bytes queued and not yet written (for measurements and tests).
  size_t unsent() const;
  size_t peakUnsent() const;

 private:
  struct entry {
    std::optional<textChunk> chunk;
    size_t textEnd = 0;      // with a chunk: where its text's closing quote stands in data
    bool validText = false;  // with a chunk: its text is valid UTF-8
    std::shared_ptr<barrier::state> signal;
    std::string data;        // the line with its line feed; empty for a pure barrier
    bool uncounted = false;  // its bytes are not in unsent_
  };

  void wakeLocked();

  sys::Writer& output_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;  // wake-ups of the task and of waiters
  bool wake_ = false;
  bool done_ = false;
  Error err_;
  std::deque<entry> queue_;
  size_t unsent_ = 0;
  bool uncountedQueued_ = false;  // an uncounted entry waits or is being written
  size_t peak_ = 0;
  std::function<void()> on_stop_;
};

}  // namespace veltra::acp::detail
