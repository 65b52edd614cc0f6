// The test daemon's history family, in memory: a session's transcript
// entries served in pages (GET /sessions/{id}/history: before a position,
// after one, or for a named view), the last entries that a session read
// with "tail" carries, and the content that entries hold only by reference
// (GET /sessions/{id}/history/content?entries=a,b), cut into pieces and
// spread over pages. Entries are raw JSON, sent as they are, so a test can
// send anything a real daemon might; a session without entries of its own
// has an empty history when the sessions family knows it, else 404.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/server.hpp"
#include "testdaemon/family.hpp"
#include "testdaemon/reply_writer.hpp"

namespace veltra::testdaemon {

class Sessions;  // sessions.hpp

struct HistoryOptions {
  // Bytes of one content piece at most (a piece never splits a character).
  size_t piece_bytes = 64 << 10;
  size_t pieces_per_page = 8;
  // Pages hold every entry before (or after) the position asked for,
  // whatever the limit, as a daemon that ignores it would.
  bool ignore_limit = false;
  // Set: content requests are answered with these bodies instead, the first
  // without a "next" query and page k for "next=scripted:k", so that a test
  // can send pieces a sound daemon never would.
  std::vector<std::string> scripted_content_pages;
};

class SessionHistories {
 public:
  explicit SessionHistories(const Sessions& sessions);
  SessionHistories(const SessionHistories&) = delete;
  SessionHistories& operator=(const SessionHistories&) = delete;

  std::vector<FamilyRoute> Routes();

  // The session's entries, raw JSON objects with ascending "position";
  // replaces earlier ones. Entries that are not objects with a position are
  // refused.
  Error SetEntries(const std::string& session, std::vector<std::string> entries);
  // Adds one entry after the session's others, as a daemon records a turn's
  // entries: entry makes it for the position after the last one (1 for the
  // first), which is returned. Called without the history family's lock.
  int64_t Append(const std::string& session,
                 const std::function<std::string(int64_t position)>& entry);
  // The entries a named view shows (?view=<name>), as given.
  void SetView(const std::string& session, const std::string& view,
               std::vector<std::string> entries);
  // One field of an entry's content, as the content endpoint serves it.
  void SetContent(const std::string& session, const std::string& entry, const std::string& field,
                  std::string text);
  // A live entry too large for an event-stream frame, as a daemon sends it:
  // its text parts give way to one content reference, whose text the
  // content endpoint then serves. An entry without text comes back as it is.
  std::string ReferenceLiveEntry(const std::string& session, std::string_view entry);
  void SetOptions(const std::string& session, HistoryOptions options);
  void Clear();
  // The position of the session's last entry; 0 when it has none.
  int64_t LastPosition(std::string_view session) const;
  // The history object of a session read with tail (GET
  // /sessions/{id}?tail=n): the last tail entries, the high water and an
  // older cursor when entries come before them. Nothing when the family
  // holds nothing for the session (its entries, content or options). It is
  // made as it is read, from the stored entries themselves.
  std::optional<BodyPieces> TailPieces(std::string_view session, int64_t tail) const;

  // A view that another family serves on the same resource (the session
  // tree's "checkpoints"): such requests go to handler, unlogged here.
  void DelegateView(std::string view,
                    std::function<http::ServerResponse(http::ServerRequest&)> handler);

  // The raw query of each history page request, and the entries query of
  // each content request, in arrival order.
  std::vector<std::string> HistoryQueries() const;
  std::vector<std::string> ContentRequests() const;

 private:
  // Texts are shared with the replies that send them, which are written
  // after the lock is let go (reply_writer.hpp).
  using text = std::shared_ptr<const std::string>;
  struct History {
    std::vector<std::pair<int64_t, text>> entries;  // position, raw (compacted)
    std::map<std::string, std::vector<std::string>> views;
    // entry -> field -> text
    std::map<std::string, std::map<std::string, text>, std::less<>> content;
    // The text of an entry that pages send by reference, found at its first
    // content request (an entry's text never changes; new entries drop it).
    mutable std::map<std::string, text, std::less<>> derived;
    mutable size_t derived_scanned = 0;  // entries looked at for it
    HistoryOptions options;
  };
  std::map<std::string, std::function<http::ServerResponse(http::ServerRequest&)>, std::less<>>
      delegated_views_;  // set before serving, read without the lock

  http::ServerResponse getHistory(http::ServerRequest& request);
  http::ServerResponse getContent(const http::ServerRequest& request);
  // The session's history, or null for an unknown session.
  // known: the sessions family knows the session (an empty history then).
  const History* findLocked(std::string_view session, bool known) const;
  // The text of an entry that pages send by reference; null for none.
  static text derivedLocked(const History& h, std::string_view entry);

  const Sessions& sessions_;
  mutable std::mutex mu_;
  std::map<std::string, History, std::less<>> histories_;
  std::vector<std::string> history_queries_;
  std::vector<std::string> content_requests_;
};

}  // namespace veltra::testdaemon
