// The records the agents graph keeps for its agents: a node per agent with
// its two output tails, mail records, folds, ranks, packets, floats, the
// clickable label spans of the last frame, the find line and the cache of
// the side pane's rows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/operation_handle.hpp"
#include "daemon/core/session.hpp"
#include "daemon/stream/tool_trace.hpp"
#include "protocol/records_common.hpp"
#include "terminalui/text_input.hpp"
#include "tui/chrome/ink.hpp"

namespace veltra::agents {

// How a tail line is drawn.
enum tailKind : uint8_t { tailPlain = 0, tailThinking = 1, tailCode = 2, tailNote = 3 };

// One line of a tail: absolute byte offsets (end exclusive) and its kind.
struct agentTailSpan {
  uint64_t start = 0;
  uint64_t end = 0;
  tailKind kind = tailPlain;
};

// An agent's recent output: a byte ring of 64 bytes to 64 KiB that grows by
// doubling, and a fixed ring of the 120 newest line spans.
struct agentTail {
  static constexpr size_t kMaxBytes = 65536;
  static constexpr size_t kMaxLines = 120;

  std::string data;  // the ring; absolute offset o lives at data[o % size]
  std::array<agentTailSpan, kMaxLines> lines{};
  uint64_t end = 0;  // just after the last byte written
  size_t head = 0;   // index of the oldest span
  size_t count = 0;  // spans in use
  bool open = false;
  bool omitted = false;

  // Appends text; a line break closes the current span, the next text opens
  // one of kind.
  void write(std::string_view text, tailKind kind);
  // Appends text, trailing blanks removed, as complete lines.
  void push(std::string_view text, tailKind kind);
  // Empties the tail, then writes the preview's code (tabs as four blanks)
  // as code, leaving the last span open.
  void setCode(const std::optional<daemon::ToolCodePreview>& code);
  // Span k, 0 the oldest.
  const agentTailSpan& span(size_t k) const { return lines[(head + k) % kMaxLines]; }
  std::string text(const agentTailSpan& s) const;
  void reset() { *this = agentTail{}; }

 private:
  agentTailSpan& spanAt(size_t k) { return lines[(head + k) % kMaxLines]; }
  void grow(size_t n);
  void appendText(std::string_view text);
  void dropOldest();
};

struct agentMail {
  std::string who;
  std::string kind;
  bool incoming = false;
};

// One agent of the family (or the pseudo-agent "you").
struct agentNode {
  daemon::Session session;
  std::optional<protocol::Cursor> cursor;
  std::optional<daemon::Usage> usage;
  std::string latestInput;
  std::string latestAnswer;
  std::string currentRequest;
  std::string latestProgress;
  std::string id;
  std::string parent;
  std::string name;
  std::string model;
  std::string fold;
  std::string address;
  std::vector<agentMail> mail;
  agentTail tail;
  agentTail preview;
  uint64_t revision = 0;
  chrome::RGB hue;
  double rate = 0;
  double flash = 0;
  double phase = 0;
  int64_t createdAt = 0;
  int64_t activityAt = 0;
  int64_t depth = 0;
  int64_t outputBytes = 0;
  int x = 0;
  int y = 0;
  tailKind lineKind = tailPlain;
  bool running = false;
  bool closed = false;
  bool peer = false;
  bool seeded = false;
};

// A send or spawn whose outcome is not known yet.
struct agentPendingOperation {
  std::shared_ptr<const daemon::OperationHandle> Handle;
  std::string Action;
  std::string Draft;
  bool Expired = false;
  bool InFlight = false;
};

// The sort key of an agent: 0 running, 1 idle, 2 closed; then the latest
// activity first.
struct agentRank {
  int state = 1;
  int64_t activity = 0;
  friend bool operator==(const agentRank&, const agentRank&) = default;
};

// Two or more finished childless children of one parent, shown as one item.
struct agentFold {
  std::string id;  // "fold:" + parent
  std::string parent;
  std::vector<std::string> members;
  int x = 0;
  int y = 0;
  bool open = false;
};

// A clickable label span of the last frame, in page coordinates.
struct nodeTarget {
  std::string id;
  int x = 0;
  int y = 0;
  int end = 0;
};

struct cell {
  int x = 0;
  int y = 0;
  friend bool operator==(const cell&, const cell&) = default;
};

// A train of blocks running along an edge.
struct agentPacket {
  std::string to;
  std::string edge;
  std::vector<cell> path;
  chrome::RGB hue;
  double pos = 0;
  int blocks = 1;
  int64_t bytes = 1;
};

// A rising size label left where a packet arrived.
struct agentFloat {
  std::string text;
  chrome::RGB hue;
  int x = 0;
  int y = 0;
  double t = 0;
};

// The find line; the zero value is closed.
struct agentFind {
  std::string was;
  terminalui::TextInput input;
  bool open = false;
};

// The selected agent's rendered side-pane rows.
struct agentTailCache {
  std::string node;
  chrome::Ink ink;
  std::vector<std::string> rows;
  uint64_t revision = 0;
  int width = 0;
  int height = 0;
  bool valid = false;
};

}  // namespace veltra::agents
