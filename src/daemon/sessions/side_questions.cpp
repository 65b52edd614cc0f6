/*
 * Asks and cancels through one shared path, sideQuestionWrite, which runs a prepared operation and
 * accepts only a reply about the same question. Both operations carry the capability name that
 * SideQuestionsSupported looks up in the connection's state, so offering and calling rest on one
 * key. Continuing an answered question leaves this path: it goes through the session calls and
 * yields a Session.
 */
#include "daemon/sessions/side_questions.hpp"

#include <array>
#include <utility>

#include "daemon/core/chat.hpp"
#include "daemon/core/rpc/connection.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/page_values.hpp"
#include "daemon/core/rpc/submissions.hpp"
#include "daemon/sessions/questions.hpp"
#include "daemon/sessions/session_config.hpp"
#include "protocol/builders.hpp"
#include "protocol/records_input.hpp"

namespace veltra::daemon {

namespace {

constexpr std::array<int, 1> kSideQuestionsOK = {200};
constexpr std::string_view kSideQuestionsCapability = "side_questions";

// question points to the text that was asked, or is null for a cancel, where only the identifier
// can be compared.
Result<protocol::SideQuestion> sideQuestionWrite(const Context& ctx, Connection* conn,
                                                 const operation& op, std::string_view questionID,
                                                 const std::string* question) {
  protocol::SideQuestion out;
  Error err = executeMutation(
      ctx, conn, kSideQuestionsOK,
      [&](std::string_view body, int) -> Error {
        protocol::SideQuestionEnvelope reply;
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, reply, {"side_question"}));
        out = std::move(reply.SideQuestion);
        // Soundness comes before identity, so a malformed record reports its own error and not a
        // mismatch.
        VELTRA_RETURN_IF_ERROR(validSideQuestion(out));
        // If "why?" was asked and the reply holds "how?" under the same identifier, it is refused,
        // so the caller never shows an answer to a different question.
        if (out.ID != questionID || (question && out.Question != *question)) {
          return newResponseFieldError("side question identity");
        }
        return {};
      },
      op);
  if (err) return err;
  return out;
}

}  // namespace

Result<std::string> NewSideQuestionID() { return operationID(); }

Result<protocol::SideQuestion> AskSideQuestion(const Context& ctx, Connection* conn,
                                               std::string_view sessionID,
                                               std::string_view questionID,
                                               std::string_view question) {
  operation op;
  op.Name = "ask side question";
  op.Endpoint = &protocol::kPutSideQuestion;
  // The builder is stored in the operation and called later with the base and the encoded body, so
  // it captures owned copies of the identifiers instead of the caller's views.
  op.BuildRequest = [session = std::string(sessionID), id = std::string(questionID)](
                        std::string_view base, std::string body) {
    return protocol::NewPutSideQuestionRequestWithBody(base, session, id, "application/json",
                                                       std::move(body));
  };
  // Sent in the body and compared with the reply; it is passed on by address and must outlive the
  // sideQuestionWrite call.
  const std::string text(question);
  op.Body = operationBody::JSON(protocol::SideQuestionRequest{text});
  op.Policy = retryNone;
  // Names the capability without a level. The higher level for offering is applied in
  // SideQuestionsSupported alone, so changing that constant does not change this call.
  op.Capability = std::string(kSideQuestionsCapability);
  return sideQuestionWrite(ctx, conn, op, questionID, &text);
}

Result<protocol::SideQuestion> CancelSideQuestion(const Context& ctx, Connection* conn,
                                                  std::string_view sessionID,
                                                  std::string_view questionID) {
  operation op = endpointOperation("cancel side question", retryNone, protocol::kCancelSideQuestion,
                                   [session = std::string(sessionID), id = std::string(questionID)](
                                       std::string_view base, std::string body) {
                                     return protocol::NewCancelSideQuestionRequestWithBody(
                                         base, session, id, "application/json", std::move(body));
                                   });
  // An empty JSON object, to match the application/json type that the builder sets; a body of no
  // bytes would not be valid JSON.
  op.Body = operationBody::Raw("{}");
  op.Capability = std::string(kSideQuestionsCapability);
  return sideQuestionWrite(ctx, conn, op, questionID, nullptr);
}

// ---- on the chat client's own session ----------------------------------------------------------

Result<protocol::SideQuestion> AskSideQuestion(const Context& ctx, const ChatClient& chat,
                                               std::string_view questionID,
                                               std::string_view question) {
  return daemon::AskSideQuestion(ctx, chat.Conn(), chat.SessionID(), questionID, question);
}

Result<protocol::SideQuestion> CancelSideQuestion(const Context& ctx, const ChatClient& chat,
                                                  std::string_view questionID) {
  return daemon::CancelSideQuestion(ctx, chat.Conn(), chat.SessionID(), questionID);
}

bool SideQuestionsSupported(const ChatClient& chat) {
  // A chat without a connection is not attached, so nothing is offered.
  if (!chat.Conn()) return false;
  // Holding one shared_ptr means the capabilities and the level are read from the same state
  // object, which stays alive for both.
  std::shared_ptr<const connectionState> state = chat.Conn()->State();
  // The order matters: a missing state or missing capabilities gives false before Level is asked.
  // Level 1 gives false, level 2 or 3 gives true.
  return state && state->capabilities &&
         state->Level(kSideQuestionsCapability) >= kSideQuestionsOfferedLevel;
}

// chat supplies only the connection; what to create comes from the handle.
Result<Session> ContinueSideQuestion(const Context& ctx, const ChatClient& chat,
                                     const std::shared_ptr<const OperationHandle>& handle) {
  return CreateSessionOperation(ctx, chat.Conn(), handle);
}

// sessionID is the continuation's own identifier, so chat.SessionID() is not used. Nothing is
// created here.
Result<Session> OpenSideQuestionContinuation(const Context& ctx, const ChatClient& chat,
                                             std::string_view sessionID) {
  return daemon::GetSession(ctx, chat.Conn(), sessionID);
}

}  // namespace veltra::daemon
