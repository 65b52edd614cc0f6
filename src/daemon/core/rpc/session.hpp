// The steps from the daemon's wire session record to the client's Session,
// shared by every call that returns sessions (read, list, change, fork,
// rewind, move, delete).
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/session.hpp"
#include "platform/error.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

// Whether g is a stream cursor's generation: 22 characters, each a letter,
// a digit, "-" or "_". Inline: the stream decoders' fuzz targets use it
// without the session sources.
inline bool validGeneration(std::string_view g) {
  constexpr size_t kGenerationLength = 22;
  // Every byte looked up and the answers combined, with no branch per byte:
  // a listing checks one generation per row, and their bytes are random
  // enough that a branch per class of byte mispredicts often.
  static constexpr auto kAllowed = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = 1;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<size_t>(c)] = 1;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = 1;
    t['-'] = 1;
    t['_'] = 1;
    return t;
  }();
  if (g.size() != kGenerationLength) return false;
  unsigned ok = 1;
  for (size_t i = 0; i < kGenerationLength; ++i) ok &= kAllowed[static_cast<unsigned char>(g[i])];
  return ok != 0;
}
class listedPage;

// One row of a session list as its Session keeps it. A listing reads
// thousands of rows and seldom asks for their wire records, so the record is
// built from the row only when Wire() first asks for it, once, whichever
// thread asks. The row is either its own decoded record or the place of the
// row in a listedPage, whose bytes hold it.
class listedRow {
 public:
  listedRow() = default;  // a row of a listedPage, placed by it
  explicit listedRow(protocol::SessionSummary&& row)
      : own_(std::make_unique<const protocol::SessionSummary>(std::move(row))) {}
  // The row: its own, or its page's (decoded on first use).
  const protocol::SessionSummary& Row() const;
  const protocol::Session& Wire() const;

 private:
  friend class listedPage;

  std::unique_ptr<const protocol::SessionSummary> own_;
  const listedPage* page_ = nullptr;
  size_t index_ = 0;
  mutable std::once_flag built_;
  mutable std::unique_ptr<const protocol::Session> wire_;
};

// One page of a session list kept as the bytes it came in, for its rows'
// wire records. Every row's Session points into it (one block and no copy
// of a row's texts, however many rows), and the page is decoded again only
// when a row's Wire() first asks: bytes that decoded once decode the same.
// Shared by the Sessions of its rows: the last one gone frees the page.
class listedPage {
 public:
  // body is the page as decoded into rows rows; their Sessions are filled
  // by the caller.
  listedPage(std::string body, size_t rows);
  listedPage(const listedPage&) = delete;
  listedPage& operator=(const listedPage&) = delete;

  // The keeper of row i, for a Session's row: shares the page.
  static std::shared_ptr<const listedRow> Row(const std::shared_ptr<const listedPage>& page,
                                              size_t i);
  // Row i as the page decodes (once, whichever thread asks first).
  const protocol::SessionSummary& Summary(size_t i) const;

 private:
  mutable std::string body_;  // dropped once decoded
  std::vector<listedRow> rows_;
  mutable std::once_flag decoded_;
  mutable std::vector<protocol::SessionSummary> summaries_;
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
// The same taking the row's texts over, for a row kept elsewhere (a
// listedPage's), which the Session then shares. Returned as it is made, so
// that a listing builds it where it keeps it (see summaryMaker).
Session summaryValue(protocol::SessionSummary&& row, std::shared_ptr<const listedRow> kept);

// summaryValue(row, kept) as a constructor argument: emplace_back(maker)
// makes the Session in the list's own room, with no default-built Session
// assigned afterwards and no move.
struct summaryMaker {
  protocol::SessionSummary& row;
  std::shared_ptr<const listedRow> kept;
  operator Session() && { return summaryValue(std::move(row), std::move(kept)); }  // NOLINT
};

}  // namespace veltra::daemon
