// The chat's side-question state ("/btw"): the session's current side
// question as last reported, a question sent and not yet answered, the
// continuation in a session of its own, and the panel that shows them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "daemon/core/operation_handle.hpp"
#include "protocol/records_session.hpp"

namespace veltra::chat {

// A side question sent whose ask reply has not come back.
struct btwAdmission {
  std::string id;  // made by the client
  std::string question;
  bool observed = false;   // the stream reported a side question meanwhile
  bool dismissed = false;  // the panel was closed meanwhile
};

struct btwState {
  std::optional<protocol::SideQuestion> exchange;  // the chat's own copy
  std::string notice;                              // shown in the panel when there is no exchange
  std::optional<btwAdmission> pending;
  // The prepared creation of the continuation session, kept so that a retry
  // repeats the same idempotent creation.
  std::shared_ptr<const daemon::OperationHandle> continueHandle;
  std::string continueErr;
  bool open = false;
  bool continuing = false;
  // The first shown answer row and the largest useful one; drawing the
  // panel clamps the one and records the other.
  mutable int scroll = 0;
  mutable int maxScroll = 0;

  // Forgets the continuation of the current exchange.
  void resetContinuation() {
    scroll = 0;
    continueHandle.reset();
    continueErr.clear();
    continuing = false;
  }
};

// The question of a "/btw" line, trimmed (empty for "/btw" alone); none when
// the text is not a side question.
std::optional<std::string> parseBtwInput(std::string_view text);

}  // namespace veltra::chat
