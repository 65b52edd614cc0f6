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
// until it is cancelled or an interruption cancels it. Fault rules shape the
// rest: "hold_input" makes the session busy so that the input waits,
// "reject_input" refuses it (the receipt records the rejection, the reply is
// the problem), and the generic rules lose replies, drop requests or answer
// with problems as for any endpoint.
//
// A committed input's turn is announced to whoever TestDaemon set with
// OnTurn (the scripted assistant runs it); the family itself publishes
// nothing. A turn that keeps running makes the session's run until EndTurn,
// an interruption or the cancellation of its input ends it.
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
  // "older"), or nothing to keep the family's own empty history. Set before
  // serving; called without the family's lock.
  using HistoryTail =
      std::function<std::optional<std::string>(std::string_view session, int64_t tail)>;
  void SetHistoryTail(HistoryTail tail);
  // That history for a session, or nothing.
  std::optional<std::string> HistoryTailOf(std::string_view session, int64_t tail) const;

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
  // Called when an interruption ends the session's run.
  using InterruptObserver = std::function<void(const std::string& session, const std::string& run)>;
  // The result a cancellation of an input answers instead of the family's
  // own, when it gives one.
  using CancelAnswer = std::function<std::optional<std::string>(const std::string& session,
                                                                const std::string& input)>;
  // Set before the daemon serves (not synchronised with requests).
  void OnTurn(TurnObserver observer) { on_turn_ = std::move(observer); }
  void OnCommitted(CommittedObserver observer) { on_committed_ = std::move(observer); }
  void OnInterrupt(InterruptObserver observer) { on_interrupt_ = std::move(observer); }
  void OnCancel(CancelAnswer answer) { on_cancel_ = std::move(answer); }
  // A running turn has ended: the session is idle again unless another run
  // has taken its place.
  void EndTurn(const std::string& session, const std::string& run);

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
  // it started, if any.
  http::ServerResponse admitInput(http::ServerRequest& request, const FaultPlan& plan,
                                  std::optional<Turn>& committed);
  http::ServerResponse getInput(http::ServerRequest& request);
  http::ServerResponse cancelInput(http::ServerRequest& request);
  http::ServerResponse interrupt(http::ServerRequest& request);
  http::ServerResponse putUpload(http::ServerRequest& request);
  http::ServerResponse getPlan(http::ServerRequest& request);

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
  HistoryTail history_tail_;  // set before serving, read without the lock
  TurnObserver on_turn_;
  CommittedObserver on_committed_;
  InterruptObserver on_interrupt_;
  CancelAnswer on_cancel_;
};

}  // namespace veltra::testdaemon
