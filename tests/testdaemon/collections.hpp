// The test daemon's view of all sessions at once, in memory: the sessions
// collection stream and the pages of a session family. Both are answers of
// GET /sessions, which the sessions family also serves as its plain list;
// this family takes the requests that are its own (an event stream, a
// family_id query) and hands every other one to that list route.
//
// Collection stream: not resumable, so every live connection gets a batch of
// exactly "ready" and "reset", then every batch queued so far, then each
// batch published while it is open, for as long as the client holds it (an
// event-stream comment now and then while nothing happens). A test about a
// stream that ends lets go of the streams (SetHold false): they then end at
// a frame boundary once the queued batches are out. A test can instead script
// the next connection byte by byte (StreamStep, as for the session event
// stream).
//
// The daemon publishes by itself (once Watch is called, as every test daemon
// does): "invalidate" for a session created, renamed or deleted, "activity"
// at each "status" event of a session (a turn's start and end) with that
// event's stream position, the status and what the session's messages say,
// and "mail" for mail delivered (SendMail, POST /testdaemon/mail). A stream
// that falls more than a window of batches behind gets a lone "overflow"
// and ends, as the daemon's does.
//
// Family pages: the rows of a family (raw session summaries, as a test made
// them with Summary, or as PUT /testdaemon/families/{root} sent them) under its root, served in
// pages of the size asked for or a smaller one the test set, all carrying the family's revision; or
// pages a test set verbatim.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testdaemon/events.hpp"
#include "testdaemon/family.hpp"

namespace veltra::json {
class Value;
}

namespace veltra::testdaemon {

class Sessions;

// What a generated session summary says; the rest is fixed and valid.
struct AgentRow {
  std::string id;
  std::optional<std::string> parent_id;
  std::string root_id;
  int64_t depth = 0;
  std::string name;
  bool closed = false;
  std::string phase = "idle";
  std::optional<std::string> address;
  std::string current_progress = "[]";    // raw JSON array of wire progress entries
  std::optional<std::string> generation;  // with sequence: the summary's cursor
  int64_t sequence = 0;
};

class SessionCollections {
 public:
  SessionCollections();
  ~SessionCollections();
  SessionCollections(const SessionCollections&) = delete;
  SessionCollections& operator=(const SessionCollections&) = delete;

  // The family's route for GET /sessions. earlier holds the routes
  // registered so far; a GET /sessions among them is taken out and becomes
  // the answer to plain list requests (404 without one).
  std::vector<FamilyRoute> Routes(std::vector<FamilyRoute>& earlier);

  // ---- the collection stream ----
  // Every later live connection sends this batch (raw event objects) after
  // its ready and reset.
  void Queue(std::vector<std::string> events);
  // Sends a batch to the held streams open now.
  void Publish(std::vector<std::string> events);
  // Live streams stay open after the queued batches (the default); let go
  // of, they end there.
  void SetHold(bool hold);
  // How long an idle stream waits before it sends an event-stream comment.
  void SetIdleComment(std::chrono::milliseconds every);
  // The next stream connection is answered with these steps (after a 200
  // head), then ends normally. Scripts queue up.
  void Script(std::vector<StreamStep> steps);
  // The raw query of each stream request, in arrival order, and how many
  // streams are open now.
  std::vector<std::string> StreamQueries() const;
  int OpenStreams() const;

  // ---- what the daemon publishes by itself (collection_feed.cpp) ----
  // Publishes the changes of these families' sessions until destroyed.
  void Watch(Sessions& sessions, SessionEvents& events);
  // Mail delivered to a session: published as "mail"; returns its id (made
  // when none is given).
  struct Mail {
    std::string id;
    std::optional<std::string> from;   // the sending session; none for the user
    std::optional<std::string> label;  // the sender's label
    std::string to;
    std::string kind = "note";
    std::string text;
    bool answer = false;
    bool external = false;
    bool notifies = true;
  };
  std::string SendMail(const Mail& mail);
  // How many published batches a stream may fall behind before it
  // overflows (1024 at first).
  void SetPublishedWindow(size_t batches);

  // ---- family pages ----
  // The family under root: its rows in order and its revision.
  void SetFamily(const std::string& root, std::string revision, std::vector<std::string> rows);
  // At most this many rows per page (0: as many as the request's limit).
  void SetFamilyPageSize(size_t rows);
  // Pages served verbatim for the family, the first without "next", page k
  // for next=p<k>; the bodies name their own next cursors.
  void SetFamilyPages(const std::string& root, std::vector<std::string> pages);
  // The raw query of each family request, in arrival order.
  std::vector<std::string> FamilyQueries() const;

  // ---- helpers for tests ----
  // A collection frame "data: {"events":[...]}\n\n".
  static std::string Frame(const std::vector<std::string>& events);
  // One raw event {"type":…,"data":…}.
  static std::string Event(std::string_view type, std::string_view data);
  // A valid session summary for the row.
  static std::string Summary(const AgentRow& row);
  // A valid wire activity record (observed now, no lines).
  static std::string Activity();

 private:
  http::ServerResponse list(http::ServerRequest& request, const FaultPlan& plan);
  http::ServerResponse stream(const http::ServerRequest& request);
  http::ServerResponse familyPage(const http::ServerRequest& request, const std::string& root);
  // PUT /testdaemon/families/{root}: the family set over HTTP (collection_families.cpp).
  http::ServerResponse putFamily(const http::ServerRequest& request);
  http::ServerResponse postMail(const http::ServerRequest& request);
  void publishLocked(std::vector<std::string> events);
  void noteMessageLocked(const std::string& session, const json::Value& data);
  void publishActivityLocked(const std::string& session, std::string_view generation,
                             int64_t sequence, const json::Value& status);
  struct Feed;

  struct Family {
    std::string revision;
    std::vector<std::string> rows;
    std::optional<std::vector<std::string>> pages;  // verbatim
  };

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::optional<FamilyRoute> plain_list_;  // the sessions family's list
  std::vector<std::vector<std::string>> queued_;
  // The last batches published, in order; published_base_ counts those
  // dropped before them.
  std::deque<std::vector<std::string>> published_;
  size_t published_base_ = 0;
  size_t published_window_ = 1024;
  std::unique_ptr<Feed> feed_;
  std::vector<std::vector<StreamStep>> scripts_;
  bool hold_ = true;
  std::chrono::milliseconds idle_comment_{15000};
  int open_ = 0;
  std::vector<std::string> stream_queries_;
  std::map<std::string, Family, std::less<>> families_;
  size_t page_size_ = 0;
  std::vector<std::string> family_queries_;
};

}  // namespace veltra::testdaemon
