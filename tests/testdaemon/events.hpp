// The test daemon's session event stream and active output, in memory.
//
// Each session has a generation and a log of published events with
// contiguous sequence numbers. GET /sessions/{id}/events answers a client
// without a usable cursor with a reset batch (the session's snapshot record),
// one with a cursor in the log with continuation batches of at most 256
// events and 1 MiB, and then keeps the stream open for as long as the client
// holds it, sending what is published later in continuation batches (and an
// event-stream comment now and then while nothing happens). A test that is
// about a stream that ends lets go of the session (SetHold false): its
// streams then end at a frame boundary once they have caught up. A reset's
// snapshot is the session's record as the sessions family has it (its
// status, run and waiting inputs as they are) at the cursor the batch names,
// with the session's history (the last "tail" entries of the history
// family, at most 200 and no more than keep the frame within 1 MiB), unless
// a test gave the snapshot's parts. The family's lock is taken last: nothing
// is called under it, since the sessions family reads the stream's position
// under its own lock. POST
// /testdaemon/sessions/{id}/events publishes any event a test gives. A test can
// instead script the next connection of a session byte by byte (frames, a
// cut in mid-frame, a stall) to show the client broken streams. A stream is
// zstd-encoded when streams are set to be compressed and the request offers
// zstd. An event too large for a frame is published as a daemon publishes
// it: a "text" or "thinking" delta as several smaller ones, a "message"
// entry's text and a "tool" event's arguments, result or trace by content
// reference (served by the history family's content endpoint).
//
// Active output: GET /sessions/{id}/active-output/{name}?snapshot=… serves
// content pages of an output's text, or pages a test set verbatim.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testdaemon/family.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

class SessionHistories;

// One step of a scripted stream connection.
struct StreamStep {
  enum class Kind {
    kWrite,  // send bytes as they are
    kCut,    // close the connection at once, without ending the body
    kStall,  // send nothing more until the client goes away
  };
  Kind kind = Kind::kWrite;
  std::string bytes;

  static StreamStep Write(std::string bytes) { return {Kind::kWrite, std::move(bytes)}; }
  static StreamStep Cut() { return {Kind::kCut, {}}; }
  static StreamStep Stall() { return {Kind::kStall, {}}; }
};

// What a session's snapshot record carries besides its identity and cursor
// (raw JSON values, inserted as they are).
struct SnapshotParts {
  std::string active_output = "[]";
  std::string current_progress = "[]";
  std::string history_items = "[]";
  std::string history_older = "null";
  std::string shell_commands = "[]";
  std::string phase = "idle";
  std::string run_id = "null";  // a JSON string or null
};

class SessionEvents {
 public:
  explicit SessionEvents(const Sessions& sessions);
  ~SessionEvents();
  SessionEvents(const SessionEvents&) = delete;
  SessionEvents& operator=(const SessionEvents&) = delete;

  std::vector<FamilyRoute> Routes();
  // Where the content of events sent by reference is served from; set as
  // the families are made.
  void ServeContentWith(SessionHistories& histories) { histories_ = &histories; }

  // ---- the live stream ----
  // Publishes an event: the envelope {"type","sequence","data"} with the
  // session's next sequence, which is returned. A held stream sends it.
  int64_t Publish(const std::string& session, std::string_view type, std::string_view data);
  // Publishes events (type, data) together, with contiguous sequences: a
  // stream that is caught up sends them in one batch. Returns the last
  // sequence.
  int64_t PublishAll(const std::string& session,
                     const std::vector<std::pair<std::string, std::string>>& events);
  // Told of every event as it is published, in log order and under the
  // family's lock (so it must not call back into this family): the session,
  // its generation, the event's sequence, type and data. Empty to stop.
  using PublishObserver =
      std::function<void(const std::string& session, std::string_view generation, int64_t sequence,
                         std::string_view type, std::string_view data)>;
  void OnPublish(PublishObserver observer);
  // A new generation (the log starts afresh at the current sequence):
  // clients with the old cursor get a reset "generation_changed".
  void NewGeneration(const std::string& session);
  // Forgets the log up to the current sequence: a cursor inside it gets a
  // reset "replay_unavailable".
  void ForgetLog(const std::string& session);
  void SetSnapshot(const std::string& session, SnapshotParts parts);
  // A session's streams stay open after catching up (the default); one let
  // go of ends its streams once they have caught up.
  void SetHold(const std::string& session, bool hold);
  // How long an idle stream waits before it sends an event-stream comment.
  void SetIdleComment(std::chrono::milliseconds every);
  // A held stream of the session that continues its cursor opens with an
  // empty batch (as for an attached editor adapter).
  void SetGreeting(const std::string& session, bool greet);
  // Ends every held stream at its next frame boundary.
  void ReleaseHeld();
  void SetCompressStreams(bool on);
  // How many event streams were sent zstd-encoded.
  int64_t CompressedStreams() const;

  // Where the session's stream stands: its generation and last sequence.
  Sessions::Cursor Cursor(const std::string& session);
  std::string Generation(const std::string& session);
  int64_t Sequence(const std::string& session);
  // The snapshot record the next reset batch would carry.
  std::string SnapshotJSON(const std::string& session);

  // ---- scripted connections ----
  // The next events request of the session is answered with these steps
  // (after a 200 head), then the body ends normally. Scripts queue up.
  void Script(const std::string& session, std::vector<StreamStep> steps);
  // The query members of every events request of a session, oldest first.
  std::vector<std::map<std::string, std::string>> Queries(const std::string& session) const;
  // Requests for the session's events that are open right now.
  int OpenStreams() const;

  // ---- active output ----
  // Content served under /sessions/{session}/active-output/{name}: the text
  // in pages of at most pageBytes bytes (never splitting a character), and
  // of no more than the reply limit once escaped.
  // Returns the reference URL (with its snapshot query value).
  std::string AddActiveOutput(const std::string& session, const std::string& name, std::string kind,
                              std::string text, size_t pageBytes = 256 << 10);
  // Pages served verbatim, the first without "next", each later one for
  // next=p1, p2, ... (the bodies must name their own next cursors).
  void SetActiveOutputPages(const std::string& session, const std::string& name,
                            std::vector<std::string> pages);
  // How many active-output pages were served.
  int64_t ActiveOutputReads() const;

  // ---- frame helpers for tests ----
  static std::string Envelope(std::string_view type, std::optional<int64_t> sequence,
                              std::string_view data);
  // A batch frame "data: {...}\n\n"; snapshot is a raw JSON value or empty
  // for none.
  static std::string BatchFrame(std::string_view generation, int64_t cursor,
                                const std::vector<std::string>& events,
                                std::string_view snapshot = {});

  struct Stream;
  struct Output;

 private:
  http::ServerResponse getEvents(http::ServerRequest& request);
  http::ServerResponse postEvent(http::ServerRequest& request);
  http::ServerResponse getActiveOutput(http::ServerRequest& request);
  Stream& streamLocked(const std::string& session);
  int64_t publishLocked(Stream& s, std::string_view type, std::string_view data);
  // The events that publish (type, data) within a frame: itself, or the
  // pieces of a delta, or the event with its long content by reference.
  std::vector<std::pair<std::string, std::string>> withinFrame(const std::string& session,
                                                               std::string_view type,
                                                               std::string_view data);
  // The snapshot of the parts a test set; workspace: the session's folder
  // (Sessions::WorkspaceOf, read before this family's lock).
  std::string snapshotLocked(const std::string& session, Stream& s, const std::string& workspace);

  const Sessions& sessions_;
  SessionHistories* histories_ = nullptr;
  mutable std::mutex mu_;
  PublishObserver on_publish_;
  std::condition_variable changed_;
  std::map<std::string, std::unique_ptr<Stream>, std::less<>> streams_;
  std::map<std::string, Output, std::less<>> outputs_;  // "session/name"
  bool compress_ = false;
  std::chrono::milliseconds idle_comment_{15000};
  int open_ = 0;
  uint64_t release_ = 0;  // bumped by ReleaseHeld
  int64_t output_reads_ = 0;
  int64_t compressed_ = 0;
};

}  // namespace veltra::testdaemon
