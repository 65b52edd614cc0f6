// The steps from the daemon's wire session record to the client's Session,
// shared by every call that returns sessions (read, list, change, fork,
// rewind, move, delete).
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "daemon/core/session.hpp"
#include "platform/error.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

// Whether g is a stream cursor's generation: 22 characters, each a letter,
// a digit, "-" or "_". Inline: the stream decoders' fuzz targets use it
// without the session sources.
inline bool validGeneration(std::string_view g) {
  constexpr size_t kGenerationLength = 22;
  if (g.size() != kGenerationLength) return false;
  for (char c : g) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}
// One row of a session list as its Session keeps it. A listing reads
// thousands of rows and seldom asks for their wire records, so the record is
// built from the row only when Wire() first asks for it, once, whichever
// thread asks.
class listedRow {
 public:
  explicit listedRow(protocol::SessionSummary&& row) : row_(std::move(row)) {}
  const protocol::SessionSummary& Row() const { return row_; }
  const protocol::Session& Wire() const;

 private:
  protocol::SessionSummary row_;
  mutable std::once_flag built_;
  mutable std::unique_ptr<const protocol::Session> wire_;
};

// Strict decoding of a reply body, validateSession, sessionValue; the first
// failure unchanged.
Result<Session> decodeSession(std::string_view body);
// The checks a full session record must pass, in order: the field error
// "session" (identity, stream cursor, configuration validator), the active
// output's own field errors, the side question's, and "status.phase".
Error validateSession(const protocol::Session& session);
// The Session of a validated wire record. Never fails.
Session sessionValue(protocol::Session session);
// The Session of one row of a session list (not validated; Fast is always
// false and the row's configuration_etag is the ETag). Never fails.
Session summaryValue(const protocol::SessionSummary& row);
// The same, taking the row's members over.
Session summaryValue(protocol::SessionSummary&& row);
// The same into a freshly made Session (a listing builds its rows in place).
void summaryInto(Session& out, protocol::SessionSummary&& row);
// The same from a row already kept, which the Session then shares.
void summaryInto(Session& out, std::shared_ptr<const listedRow> row);

}  // namespace veltra::daemon
