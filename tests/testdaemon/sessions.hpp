// The test daemon's session family, in memory: sessions created under the
// client's identifiers (PUT /sessions/{id} with If-None-Match "*", 412 when
// the identifier is taken), their full records (with the last entries of
// their history when read with "tail") and status reads, their
// configuration resources (read with an ETag, changed by merge-patch under
// If-Match: 428 without it, 412 when stale), inputs with
// the receipts the daemon keeps for them, input cancellation, interruption,
// image uploads and the ACP plan.
//
// An input to an idle session is committed at once (its turn runs and ends
// before the reply); one that arrives while earlier work runs waits, pending,
// and is announced with its receipt. Waiting inputs run in their acceptance
// order, each in a turn of its own, as the work before them ends (also when
// an interruption ends it without cancelling them); cancelling one, or an
// interruption that reaches its order, takes it out. Fault rules shape the
// rest: "hold_input" makes the session busy so that the input waits,
// "reject_input" refuses it (the receipt records the rejection, the reply is
// the problem), and the generic rules lose replies, drop requests or answer
// with problems as for any endpoint.
//
// A committed input's turn is announced to whoever TestDaemon set with
// OnTurn (the scripted assistant runs it), and sessions created, renamed
// or deleted to whoever set OnChange (the collection stream); the family
// itself publishes nothing. A turn is the session's run until EndTurn ends it (an
// interruption or the cancellation of its input asks the assistant to).
//
// The records' "cursor" is the session's event-stream position, which the
// events family gives (SetCursorSource): a client that resumes the stream
// from a read's cursor continues right after it. A record reflects at least
// every event up to its cursor, since the family changes a session before
// what tells of the change is published.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "testdaemon/family.hpp"
#include "testdaemon/reply_writer.hpp"

namespace veltra::testdaemon {

class Sessions {
 public:
  Sessions();
  ~Sessions();
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // The family's routes, for the daemon to serve; they refer to this object.
  std::vector<FamilyRoute> Routes();

  // A session made as if another client had created it with this creation
  // request (a JSON object with at least "kind"; "workspace" for "new").
  Error Seed(const std::string& id, std::string_view creation);

  // What tests look at.
  struct Upload {
    std::string content_type;
    std::string bytes;
  };
  std::optional<Upload> FindUpload(const std::string& session, const std::string& id) const;
  // Whether an accepted input still waits for its turn (delivery "pending").
  bool Pending(const std::string& session, const std::string& id) const;
  // What a session is doing now: the turn that runs (none while idle) with
  // the ACP prompt input that started it (none for another kind of input, or
  // for work that no input started), and the accepted inputs that still wait,
  // oldest first.
  struct Work {
    std::optional<std::string> turn_id;
    std::optional<std::string> acp_input_id;
    std::vector<std::string> pending_input_ids;
  };
  Work WorkOf(std::string_view session) const;
  // The body of an input as it was first admitted (or rejected).
  std::optional<std::string> InputBody(const std::string& session, const std::string& id) const;
  // The Veltra-Attachment-Token of each cancellation, in arrival order; absent
  // for a request that carried none.
  std::vector<std::optional<std::string>> CancelTokens() const;
  // The body of the last interrupt request of a session.
  std::optional<std::string> LastInterrupt(const std::string& session) const;
  // How many sessions exist.
  size_t Count() const;
  // Whether a session exists: other families answer 404 for the rest.
  bool Exists(std::string_view id) const;
  // The folder a session works in; empty for a session that does not exist.
  std::string WorkspaceOf(std::string_view id) const;

  // The preconditions of the family's writes (creations, configuration
  // changes, deletions), in arrival order: the last 1024.
  struct Precondition {
    std::string method;
    std::string path;
    std::optional<std::string> if_match;
    std::optional<std::string> if_none_match;
    std::optional<std::string> attachment_token;
    std::string body;
  };
  std::vector<Precondition> Preconditions() const;

  // The query of every list request that reached the family, as sent: the
  // last 1024.
  std::vector<std::string> ListQueries() const;
  // The query of every read of one session (GET /sessions/{id}), as sent:
  // the last 1024.
  std::vector<std::string> ReadQueries() const;

  // Where a session read with "tail" takes its history from: the history
  // object of the record ("high_water", the last tail items, "newer",
  // "older"), made as it is read, or nothing to keep the family's own empty
  // history. Set before serving; called under the family's lock (after the
  // cursor is taken, so that the history holds every entry the events up to
  // it tell of), so it must not call back into the family.
  using HistoryTail =
      std::function<std::optional<BodyPieces>(std::string_view session, int64_t tail)>;
  void SetHistoryTail(HistoryTail tail);
  // That history for a session, or nothing.
  std::optional<std::string> HistoryTailOf(std::string_view session, int64_t tail) const;

  // A session's event-stream position.
  struct Cursor {
    std::string generation;
    int64_t sequence = 0;
  };
  // Where the records take their cursor from. Set before serving; called
  // under the family's lock, so it must not call back into the family.
  using CursorSource = std::function<Cursor(const std::string& session)>;
  void SetCursorSource(CursorSource source);

  // The record a reset of the session's event stream carries: the session as
  // it is (status, run, waiting inputs), its cursor and the last tail entries
  // of its history; nothing for a session that does not exist.
  struct Snapshot {
    std::string record;
    Cursor cursor;
  };
  std::optional<Snapshot> SnapshotOf(const std::string& session, int64_t tail) const;

  // Marks a session as a worktree session (lists filter on it).
  void SetWorktree(const std::string& session, bool worktree);

  // The ACP plan a session reports: a JSON array of plan items, "[]" at first.
  void SetPlan(const std::string& session, std::string items);

  // The turn of a committed input, as it starts. The observers are called
  // under the family's lock (all but the committed observer), so they must
  // not call back into the family.
  struct Turn {
    std::string session;
    std::string input_id;
    std::string turn_id;
    std::string receipt;              // the input's receipt as JSON, the turn in it
    std::optional<std::string> text;  // a message's text; none for other kinds
  };
  // Decides, under the family's lock, whether the turn keeps running: the
  // session's phase is then "running" with the turn's id as its run id.
  using TurnObserver = std::function<bool(const Turn&)>;
  // Then, after the lock is released and before the input's reply, the turn
  // is announced to the committed observer, which may call other families.
  using CommittedObserver = std::function<void(const Turn&)>;
  // Called when an interruption asks the session's run to end; true when
  // the observer runs that turn and will end it (EndTurn), otherwise the
  // family ends the run at once.
  using InterruptObserver = std::function<bool(const std::string& session, const std::string& run)>;
  // Called after the lock for an input that waits, with its receipt.
  using QueuedObserver =
      std::function<void(const std::string& session, const std::string& receipt)>;
  // The result a cancellation of an input answers instead of the family's
  // own, when it gives one.
  using CancelAnswer = std::function<std::optional<std::string>(const std::string& session,
                                                                const std::string& input)>;
  // Set before the daemon serves (not synchronised with requests).
  void OnTurn(TurnObserver observer) { on_turn_ = std::move(observer); }
  void OnCommitted(CommittedObserver observer) { on_committed_ = std::move(observer); }
  void OnInterrupt(InterruptObserver observer) { on_interrupt_ = std::move(observer); }
  void OnCancel(CancelAnswer answer) { on_cancel_ = std::move(answer); }
  void OnQueued(QueuedObserver observer) { on_queued_ = std::move(observer); }
  // A running turn has ended (nothing, unless run is the session's run): the
  // oldest waiting input starts the next turn, which is returned for the
  // caller to announce as the committed observer would, or the session is
  // idle again.
  std::optional<Turn> EndTurn(const std::string& session, const std::string& run);
  // Told of sessions created, renamed or deleted (the ids, and whether the
  // list's membership changed), under the family's lock: it must not call
  // back into the family. Empty to stop.
  using ChangeObserver = std::function<void(const std::vector<std::string>& ids, bool membership)>;
  void OnChange(ChangeObserver observer);

  // The family's records (detail/session_records.hpp).
  struct Input;
  struct Session;

 private:
  http::ServerResponse listSessions(http::ServerRequest& request);
  http::ServerResponse putSession(http::ServerRequest& request);
  http::ServerResponse deleteSession(http::ServerRequest& request);
  http::ServerResponse rewind(http::ServerRequest& request);
  http::ServerResponse getSession(http::ServerRequest& request);
  http::ServerResponse getStatus(http::ServerRequest& request);
  http::ServerResponse getConfiguration(http::ServerRequest& request);
  http::ServerResponse patchConfiguration(http::ServerRequest& request);
  http::ServerResponse putInput(http::ServerRequest& request, const FaultPlan& plan);
  // Admits the input under the family's lock; committed is set to the turn
  // it started, if any, queued to its receipt when it waits.
  http::ServerResponse admitInput(http::ServerRequest& request, const FaultPlan& plan,
                                  std::optional<Turn>& committed,
                                  std::optional<std::string>& queued);
  http::ServerResponse getInput(http::ServerRequest& request);
  http::ServerResponse cancelInput(http::ServerRequest& request);
  http::ServerResponse interrupt(http::ServerRequest& request);
  // Under the lock; next is set to the turn of the waiting input that runs
  // now, if any.
  http::ServerResponse interruptRun(http::ServerRequest& request, std::optional<Turn>& next);
  http::ServerResponse putUpload(http::ServerRequest& request);
  http::ServerResponse getPlan(http::ServerRequest& request);

  // Commits the input and starts its turn, the session's run from now on.
  Turn startTurnLocked(Session& s, Input& in);
  // The oldest waiting input's turn, started; or the session is idle.
  std::optional<Turn> nextTurnLocked(Session& s);
  Cursor cursorLocked(const Session& s) const;

  Result<Session*> createLocked(const std::string& id, std::string_view creation);
  Session* findLocked(std::string_view id);
  const Session* findLocked(std::string_view id) const;
  void logPreconditionLocked(const http::ServerRequest& request);
  void bumpFamilyLocked(std::string_view root);

  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<Session>, std::less<>> sessions_;
  std::vector<std::optional<std::string>> cancel_tokens_;
  std::vector<Precondition> preconditions_;
  std::vector<std::string> list_queries_;
  std::vector<std::string> read_queries_;
  HistoryTail history_tail_;  // set before serving
  CursorSource cursor_source_;
  TurnObserver on_turn_;
  CommittedObserver on_committed_;
  InterruptObserver on_interrupt_;
  CancelAnswer on_cancel_;
  QueuedObserver on_queued_;
  ChangeObserver on_change_;  // guarded by mu_
};

}  // namespace veltra::testdaemon
