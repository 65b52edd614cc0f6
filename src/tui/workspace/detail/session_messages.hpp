// The replies of the session lifecycle's commands (sessions.cpp) and of the
// active session's facts refresh (session_list.cpp): each command reports
// back with one of these, carrying the generation it was made under.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemon/core/connection.hpp"
#include "daemon/core/operation_handle.hpp"
#include "daemon/core/session.hpp"
#include "daemon/sessions/session_family.hpp"
#include "platform/error.hpp"

namespace veltra::workspace {

// A creation prepared under its client-made identifier, not yet sent.
struct sessionCreationPreparedMsg {
  std::shared_ptr<daemon::Connection> Conn;
  std::shared_ptr<const daemon::OperationHandle> Handle;
  int64_t Gen = 0;
};

// The outcome of a creation, or of reading one back. Handle is absent when
// the creation failed before it was prepared.
struct sessionCreatedMsg {
  std::shared_ptr<const daemon::OperationHandle> Handle;
  Error Err;
  daemon::Session Session;
  int64_t Gen = 0;
};

// Time to read an uncertain creation back.
struct sessionCreationRecoveryMsg {
  std::shared_ptr<const daemon::OperationHandle> Handle;
  int64_t Gen = 0;
};

struct sessionDeletedMsg {
  Error Err;
  std::string ID;
  std::optional<daemon::DeletionResult> Result;  // absent on error
};

// The active session as the daemon has it now.
struct sessionFactsMsg {
  daemon::Session Session;
  Error Err;
  std::string SessionID;  // the session that was read
  int64_t Gen = 0;
};

}  // namespace veltra::workspace
