// The context that the daemon prepares for a session's next model call: the
// snapshot cut into named sections with sizes, the compaction state and the
// model's window, and one page at a time of a section's text. Strict checks
// make a half-prepared or mismatched reply an error rather than a wrong
// display. Both reads need the daemon capability "context".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/page_values.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// "unknown", "compacted", "not_needed" or "not_configured".
using CompactionStatus = std::string;

struct CompactionState {
  std::optional<int64_t> TriggerTokens;
  std::optional<int64_t> InputLimitTokens;
  std::optional<int64_t> ProviderInputTokens;
  std::optional<int64_t> ProviderCachedInputTokens;
  std::optional<int64_t> BeforeItems;
  std::optional<int64_t> AfterItems;
  std::string Strategy;  // empty when the daemon sent null
  std::string Source;    // empty when the daemon sent null
  CompactionStatus Status;
  std::optional<daemon::Size> Size;
};

struct ContextSection {
  std::string ID;
  std::string Label;
  std::string Kind;
  std::string Source;   // empty when the daemon sent null
  std::string Preview;  // the preview's text
  int64_t ItemCount = 0;
  int64_t ByteCount = 0;  // UTF-8 bytes of the section's text
  int64_t Pages = 0;
};

struct ContextSnapshot {
  std::string SnapshotID;  // empty while the snapshot is pending
  CompactionState Compaction;
  std::optional<int64_t> CapturedAt;  // Unix milliseconds; absent when unknown
  std::optional<int64_t> ContextWindowTokens;
  std::string State;   // "ready" or "pending"
  std::string Reason;  // the reason's detail; empty when none
  std::string Provider;
  std::string Model;
  std::string Protocol;
  std::vector<ContextSection> Sections;  // in the daemon's order
};

// One page of one section's text.
struct ContextPage {
  std::string SnapshotID;
  std::string Section;
  std::string Content;
  std::string Omitted;  // what the page leaves out; empty when nothing
  int64_t Page = 0;     // counted from 0
  int64_t Pages = 0;
};

// The longest page text accepted.
inline constexpr size_t kMaxContextPageBytes = 0x8000;

// GET /sessions/{id}/context ("read prepared context"). Fails on "context
// state" (neither "ready" nor "pending"), "context snapshot ID" (a ready
// snapshot without one), "compaction status", "size source" and "size
// correction".
Result<ContextSnapshot> GetContextSnapshot(const Context& ctx, Connection* conn,
                                           std::string_view sessionID);
// GET .../context/{snapshot}/sections/{section}?page= ("read prepared context
// section"). An empty snapshot identifier fails on "context snapshot ID"
// before sending; a page that is not the one asked for, longer than 32 KiB or
// outside its page count fails on "context section".
Result<ContextPage> GetContextPage(const Context& ctx, Connection* conn, std::string_view sessionID,
                                   std::string_view snapshotID, std::string_view sectionID,
                                   int64_t page);

// The model's context window of the chat client's session, from its
// prepared context; absent when the daemon does not know it.
Result<std::optional<int64_t>> ContextWindow(const Context& ctx, const ChatClient& chat);

}  // namespace veltra::daemon
