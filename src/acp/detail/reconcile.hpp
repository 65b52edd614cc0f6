// The bookkeeping that makes the editor see each message's text exactly
// once and in order, and each tool call announced once and finished once,
// whether the text arrives live, durably, or both, and also when an earlier
// client was already shown part of it. Streamed text is kept as a running
// SHA-256 and a byte count, never as text. Every operation runs under the
// session lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "daemon/core/session.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/sys/crypto.hpp"
#include "protocol/records_common.hpp"

namespace veltra::acp::detail {

inline constexpr size_t kMaxOutputIdentity = 1024;     // bytes of one output identity
inline constexpr size_t kMaxTrackedIdentities = 4096;  // all reconciliation entries together

// Where the reconciler's output and failures go: the session.
class reconcileSink {
 public:
  virtual ~reconcileSink() = default;
  // One session/update with this value (raw JSON).
  virtual void sendUpdate(std::string value) = 0;
  // One piece of message text (never empty).
  virtual void sendText(std::string_view kind, std::string_view messageID,
                        std::string_view text) = 0;
  // The session's fail: it becomes uncertain (and may clear this reconciler).
  virtual void fail(std::string_view message) = 0;
  virtual bool uncertain() const = 0;
};

// The received text of one live output.
struct streamedPrefix {
  std::unique_ptr<sys::Sha256Stream> digest;
  std::optional<sys::Sha256Digest> final;  // once the stream is spent
  int64_t bytes = 0;
};

enum class toolState : uint8_t { none = 0, announced = 1, finished = 2 };

class reconciler {
 public:
  reconciler(reconcileSink& sink, bool v2) : sink_(sink), v2_(v2) {}

  // Sends one piece of message text; an empty text sends nothing. Version 2
  // announces each message's start before its first piece.
  void chunk(std::string_view kind, std::string_view messageID, std::string_view text);
  // A "text" or "thinking" event.
  void liveText(const daemon::StreamEvent& event);
  // A "message" event, or a text event that carries an entry id.
  void durableMessage(const daemon::StreamEvent& event);
  // A "committed" event.
  void commit(const daemon::StreamEvent& event);
  // A progress report of a tool call.
  void toolProgress(const daemon::ToolProgress& progress);
  void announceTool(std::string_view callID, std::string_view name, std::string_view title);
  // A tool result, live or replayed; finalUpdate is its final update value.
  void finishTool(const daemon::StreamEvent& event, const std::string& finalUpdate);
  // Whether a reset with this snapshot loses nothing the editor was shown.
  bool reconcileReset(const daemon::Session* snapshot, const protocol::Cursor& cursor,
                      std::string_view turn) const;
  // Fails the session when it tracks more than kMaxTrackedIdentities.
  void limit();
  void clear();

  // An attachment's boundary, and holding back every bounded output.
  void addBoundary(const std::string& liveID, int64_t bytes) { boundaries_[liveID] = bytes; }
  void withholdBoundaries();
  const std::map<std::string, int64_t, std::less<>>& boundaries() const { return boundaries_; }
  const std::set<std::string, std::less<>>& withheld() const { return withheld_; }
  toolState tool(std::string_view callID) const;
  // Forgets a call's state (a replayed result of an earlier turn).
  void dropTool(std::string_view callID) {
    if (auto it = tools_.find(callID); it != tools_.end()) tools_.erase(it);
  }
  // Forgets which messages were announced (version 2), so that the next
  // piece of each is announced again.
  void forgetAnnounced() { seenMessages_.clear(); }
  size_t tracked() const;
  bool hasLive() const { return !live_.empty(); }

 private:
  void forget(const std::string& liveID);
  void forgetAllLive();

  reconcileSink& sink_;
  bool v2_;
  std::set<std::string, std::less<>> seenMessages_;
  std::map<std::string, streamedPrefix, std::less<>> live_;
  std::map<std::string, int64_t, std::less<>> boundaries_;
  std::set<std::string, std::less<>> withheld_;
  std::set<std::string, std::less<>> durable_;
  std::map<std::string, toolState, std::less<>> tools_;
};

// appendPrefix: the prefix with text added.
void appendPrefix(streamedPrefix& prefix, std::string_view text);

}  // namespace veltra::acp::detail
