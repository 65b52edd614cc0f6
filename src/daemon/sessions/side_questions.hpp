// Side questions: a question asked beside a session's conversation (the
// chat's "/btw"), made under a client-chosen identifier, which the daemon
// answers on its own; an answered one can be continued as a session of its
// own. The same calls on a chat
// client's session, and whether the daemon offers side questions at all.
#pragma once

#include <string_view>

#include "daemon/core/chat.hpp"
#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

// The capability level from which the chat offers side questions; asking and
// cancelling need only level 1.
inline constexpr int64_t kSideQuestionsOfferedLevel = 2;

// A new client-made identifier for a side question, as NewShellCommandID
// makes one.
Result<std::string> NewSideQuestionID();

// PUT /sessions/{id}/side-questions/{questionID} ("ask side question", sent
// once). The reply must name this question and its text ("side question
// identity").
Result<protocol::SideQuestion> AskSideQuestion(const Context& ctx, Connection* conn,
                                               std::string_view sessionID,
                                               std::string_view questionID,
                                               std::string_view question);
// POST .../side-questions/{questionID}/cancel ("cancel side question", sent
// once).
Result<protocol::SideQuestion> CancelSideQuestion(const Context& ctx, Connection* conn,
                                                  std::string_view sessionID,
                                                  std::string_view questionID);

// The calls above on the chat client's session.
Result<protocol::SideQuestion> AskSideQuestion(const Context& ctx, const ChatClient& chat,
                                               std::string_view questionID,
                                               std::string_view question);
Result<protocol::SideQuestion> CancelSideQuestion(const Context& ctx, const ChatClient& chat,
                                                  std::string_view questionID);
// Whether to offer side questions: attached, and the daemon reports
// "side_questions" at level 2 or more.
bool SideQuestionsSupported(const ChatClient& chat);
// Creates the session that continues an answered side question from a
// handle that NewCreation prepared (kind "side_question"), as
// CreateSessionOperation does.
Result<Session> ContinueSideQuestion(const Context& ctx, const ChatClient& chat,
                                     const std::shared_ptr<const OperationHandle>& handle);
// The session that continues an answered side question (GetSession).
Result<Session> OpenSideQuestionContinuation(const Context& ctx, const ChatClient& chat,
                                             std::string_view sessionID);

}  // namespace veltra::daemon
