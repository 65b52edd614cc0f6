// The test daemon's ACP attachments: PUT /sessions/{id}/acp-attachment
// attaches an editor adapter to a session under its Veltra-Attachment-Token
// (200 with the attachment record), POST .../renew renews it (204), DELETE
// releases it (204). The attachment's cursor is where the session's event
// stream stands; its "active_turn" and "pending_input_ids" are the turn that
// runs in the session and the inputs that wait, as the sessions family has
// them. A token other than the holder's is refused 409 "attachment_lost".
// Every request is recorded for tests to inspect.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/server.hpp"
#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class SessionEvents;
class SessionHistories;
class Sessions;

class ACPAttachments {
 public:
  ACPAttachments(const Sessions& sessions, SessionEvents& events, const SessionHistories& histories)
      : sessions_(sessions), events_(events), histories_(histories) {}

  std::vector<FamilyRoute> Routes();

  struct Call {
    std::string method;
    std::string path;
    std::optional<std::string> token;         // Veltra-Attachment-Token
    std::optional<std::string> content_type;  // Content-Type
    std::string body;
  };
  // The requests that reached the family, oldest first.
  std::vector<Call> Calls() const;
  // The token holding the session's attachment; none when unattached.
  std::optional<std::string> Holder(std::string_view session) const;

 private:
  http::ServerResponse attach(const http::ServerRequest& request);
  http::ServerResponse renew(const http::ServerRequest& request);
  http::ServerResponse release(const http::ServerRequest& request);
  // Records the request; the problem reply when the session is unknown.
  std::optional<http::ServerResponse> admit(const http::ServerRequest& request);

  const Sessions& sessions_;
  SessionEvents& events_;
  const SessionHistories& histories_;
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::map<std::string, std::string, std::less<>> holders_;  // session -> token
};

}  // namespace veltra::testdaemon
