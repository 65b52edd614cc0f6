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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
#if defined(__SSE2__)
  // Two overlapping blocks of 16 cover the 22 bytes, every byte classed at
  // once: a listing checks one generation per row, and a loop over the bytes
  // cost more than the rest of a row's checks together.
  const auto allowed = [](__m128i v) {
    // Signed compares: bytes of 0x80 and above are negative and fall in no
    // range. A letter of either case, with 0x20 set, is in a..z.
    const auto in = [](__m128i x, char lo, char hi) {
      return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                           _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(hi + 1))));
    };
    const __m128i letter = in(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
    const __m128i digit = in(v, '0', '9');
    const __m128i mark =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
    return _mm_or_si128(_mm_or_si128(letter, digit), mark);
  };
  const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.data()));
  const __m128i tail =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.data() + kGenerationLength - 16));
  return _mm_movemask_epi8(_mm_and_si128(allowed(head), allowed(tail))) == 0xffff;
#else
  // Every byte looked up and the answers combined, with no branch per byte:
  // their bytes are random enough that a branch per class of byte
  // mispredicts often.
  static constexpr auto kAllowed = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = 1;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<size_t>(c)] = 1;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = 1;
    t['-'] = 1;
    t['_'] = 1;
    return t;
  }();
  unsigned ok = 1;
  for (size_t i = 0; i < kGenerationLength; ++i) ok &= kAllowed[static_cast<unsigned char>(g[i])];
  return ok != 0;
#endif
}
// The rows of a session list as their Sessions keep them, for the rows'
// wire records. A listing reads thousands of rows and seldom asks for their
// wire records, so a row's record is built from the row only when Wire()
// first asks for it, once, whichever thread asks. A page of a listing is
// kept as the bytes it came in: every row's Session points into it (one
// block and no copy of a row's texts, however many rows; a Session names its
// row by its place), and the page is decoded again only when a row's Wire()
// first asks: bytes that decoded once decode the same. A row read on its own
// is kept as a page of that one decoded row. Shared by the Sessions of its
// rows: the last one gone frees the page.
class listedPage {
 public:
  // body is the page as decoded into rows rows; their Sessions are filled
  // by the caller.
  listedPage(std::string body, size_t rows);
  // A page of one row, already decoded.
  explicit listedPage(protocol::SessionSummary&& row);
  listedPage(const listedPage&) = delete;
  listedPage& operator=(const listedPage&) = delete;

  // Row i as the page decodes (once, whichever thread asks first).
  const protocol::SessionSummary& Summary(size_t i) const;
  // The wire record row i stands for, built the first time it is asked for.
  const protocol::Session& Wire(size_t i) const;

 private:
  // Decodes the page if it has not been yet; mu_ held.
  void decodeLocked() const;

  mutable std::mutex mu_;
  mutable std::string body_;  // dropped once decoded
  size_t rows_;
  mutable bool decoded_ = false;
  mutable std::vector<protocol::SessionSummary> summaries_;
  // Each row's wire record once asked for; sized at the first ask.
  mutable std::vector<std::unique_ptr<const protocol::Session>> wires_;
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
// The same taking the row's texts over, for row index of a page kept
// elsewhere (a listedPage), which the Session then shares. Returned as it
// is made, so that a listing builds it where it keeps it (see summaryMaker).
Session summaryValue(protocol::SessionSummary&& row, std::shared_ptr<const listedPage> kept,
                     size_t index);

// summaryValue(row, kept) as a constructor argument: emplace_back(maker)
// makes the Session in the list's own room, with no default-built Session
// assigned afterwards and no move.
struct summaryMaker {
  protocol::SessionSummary& row;
  std::shared_ptr<const listedPage> kept;
  size_t index = 0;
  operator Session() && { return summaryValue(std::move(row), std::move(kept), index); }  // NOLINT
};

}  // namespace veltra::daemon
