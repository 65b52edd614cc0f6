// Moving a session, with its memory, from this daemon to the daemon of
// another machine: the preflight that says whether a move is possible and
// what it would copy, the move itself under a transfer identifier that the
// caller chooses, reading its progress, and confirming it at the end. The
// daemon does the transfer; the states it reports are passed through.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// Whether one moving session can run on the target as it is.
struct RunsThere {
  std::string SessionID;
  std::string Name;
  std::string Profile;
  std::string Model;
  std::string Reason;                     // empty when the daemon sent none
  std::vector<std::string> Alternatives;  // provider profiles usable there
  bool OK = false;
};

struct TransferPreflight {
  std::optional<int64_t> Bytes;  // what would be copied; absent when unknown
  std::string Reason;            // why a move is not available
  std::string Code;
  std::string Host;  // of the target daemon
  std::string Home;
  std::vector<std::string> Sessions;  // every session that would move
  std::vector<daemon::RunsThere> RunsThere;
  bool Available = false;
};

struct MoveBinding {
  std::string Kind;
  std::string ID;
  std::string Label;
  std::string Detail;
  std::string OldURL;
  std::string NewURL;
  std::string Status;
  std::string Error;
};

// A move as the daemon reports it; texts the daemon sent as null are empty.
struct Move {
  std::string ID;
  std::string SessionID;
  std::string Target;
  std::string State;
  std::string Reason;
  std::string ErrorCode;  // of the move's error
  std::string Error;      // its detail
  std::string TargetSessionID;
  std::string TargetHome;
  std::vector<std::string> Lost;  // what will not come along
  std::vector<MoveBinding> Bindings;
  int64_t BytesDone = 0;
  int64_t BytesTotal = 0;
};

// GET /transfers/preflight ("check transfer", 15 s, sent once). An empty
// record on failure.
Result<TransferPreflight> PreflightTransfer(const Context& ctx, Connection* conn,
                                            std::string_view sessionID, std::string_view target);

// The result of the move calls: the move as far as it was decoded (empty
// when nothing was) beside the call's error.
struct MoveOutcome {
  daemon::Move Move;
  Error Err;
};

// POST /sessions/{id}/move ("move session", accepting 200 and 202, sent
// once: an unknown outcome is settled by reading the transfer back with
// GetTransfer under transferID). An empty profiles map is not sent.
MoveOutcome MoveToDaemon(const Context& ctx, Connection* conn, std::string_view sessionID,
                         std::string_view transferID, std::string_view target,
                         const std::map<std::string, std::string>& profiles);

// GET /transfers/{id} ("read transfer").
MoveOutcome GetTransfer(const Context& ctx, Connection* conn, std::string_view transferID);

// POST /transfers/{id}/finish ("finish move", sent once).
MoveOutcome FinishTransfer(const Context& ctx, Connection* conn, std::string_view transferID);

}  // namespace veltra::daemon
