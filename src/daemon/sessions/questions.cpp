// The chat's question dock and queued-input edits: ChatClient calls on its
// own session.
#include "daemon/sessions/questions.hpp"

#include <array>
#include <utility>

#include "daemon/core/chat.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/receipts.hpp"
#include "daemon/core/rpc/submissions.hpp"
#include "platform/json/codec.hpp"
#include "protocol/builders.hpp"
#include "protocol/records_extension.hpp"
#include "protocol/records_input.hpp"

namespace veltra::daemon {

namespace {

constexpr std::array<int, 1> kOK = {200};
constexpr std::array<int, 1> kQuestionsNoContent = {204};
// Answers and dismissals say where they come from.
constexpr std::string_view kVia = "terminal";

// Takes the wire record by value and moves its strings out, so callers hand over a set they no
// longer need. The loops below use non-const references for the same reason: each question and
// option is emptied into its client counterpart. Nothing is checked on the way. Status and
// Recommended, for instance, go through as the daemon sent them, even if an index lies past the
// end of Options.
QuestionSet questionSetValue(protocol::QuestionSet wire) {
  QuestionSet out;
  out.ID = std::move(wire.ID);
  out.SessionID = std::move(wire.SessionID);
  out.AskerName = std::move(wire.AskerName);
  out.TargetSessionID = std::move(wire.TargetSessionID);
  out.TargetName = std::move(wire.TargetName);
  out.Title = std::move(wire.Title);
  out.Blocking = wire.Blocking;
  out.Status = std::move(wire.Status);
  out.Questions.reserve(wire.Questions.size());
  for (protocol::QuestionItem& q : wire.Questions) {
    QuestionItem item;
    item.ID = std::move(q.ID);
    item.Label = std::move(q.Label);
    item.Question = std::move(q.Question);
    for (protocol::QuestionOption& o : q.Options) {
      item.Options.push_back({std::move(o.Label), std::move(o.Description)});
    }
    item.Multi = q.Multi;
    item.Recommended = std::move(q.Recommended);
    item.Placeholder = std::move(q.Placeholder);
    out.Questions.push_back(std::move(item));
  }
  out.Reason = std::move(wire.Reason);
  out.Revision = wire.Revision;
  out.CreatedAt = wire.CreatedAt;
  out.UpdatedAt = wire.UpdatedAt;
  out.SettledAt = wire.SettledAt;
  return out;
}

// Sets are read by the ordinary rules: the dock shows what the questions
// extension sends and leaves the judging to the daemon.
constexpr json::DecodeOptions kLenient{json::DecodeMode::Plain};

// A settled set's reply: a QuestionSet, converted.
Result<QuestionSet> settleSet(const Context& ctx, Connection* conn, operation op) {
  protocol::QuestionSet wire;
  Error err = executeMutation(
      ctx, conn, kOK,
      [&](std::string_view body, int) { return json::Decode(body, wire, kLenient); }, op);
  if (err) return err;
  return questionSetValue(std::move(wire));
}

// A write on one queued input whose reply body is not read.
Error queuedInputWrite(const Context& ctx, Connection* conn, std::span<const int> accepted,
                       operation op) {
  op.Policy = retryNone;
  return executeMutation(
      ctx, conn, accepted, [](std::string_view, int) { return Error(); }, op);
}

}  // namespace

Result<std::vector<QuestionSet>> ListQuestions(const Context& ctx, const ChatClient& chat) {
  // Having no connection is not an error here. The caller gets the same empty list as for a
  // session with no open sets and cannot tell the two apart.
  if (!chat.Conn()) return std::vector<QuestionSet>{};
  // This is the one call here built with retryIdempotent: listing changes nothing, so repeating it
  // does no harm. The writes below use retryNone, since a lost reply may hide a write that already
  // took effect.
  operation op =
      endpointOperation("list session questions", retryIdempotent, protocol::kListSessionQuestions,
                        [session = chat.SessionID()](std::string_view base, std::string) {
                          protocol::ListSessionQuestionsParams params;
                          // The daemon does the filtering. The reply is not filtered again, so
                          // each set it lists is converted and returned.
                          params.Status = "open";
                          return protocol::NewListSessionQuestionsRequest(base, session, &params);
                        });
  protocol::QuestionSetList list;
  Error err = executeRead(
      ctx, chat.Conn(), [&](std::string_view body) { return json::Decode(body, list, kLenient); },
      op);
  if (err) return err;
  std::vector<QuestionSet> out;
  out.reserve(list.Sets.size());
  for (protocol::QuestionSet& set : list.Sets) out.push_back(questionSetValue(std::move(set)));
  return out;
}

// The answers are raw JSON values copied into the request, and this call does not compare them
// with the questions' options or Multi. The revision tells the daemon which state of the set the
// user was looking at. The returned set is decoded from the reply, so it carries the revision and
// status that the daemon reports after the answer.
Result<QuestionSet> AnswerQuestions(const Context& ctx, const ChatClient& chat,
                                    std::string_view setID, int64_t revision,
                                    const std::map<std::string, json::RawValue>& answers) {
  protocol::QuestionAnswerRequest request;
  request.Answers = answers;
  request.Revision = revision;
  request.Via = std::string(kVia);
  operation op =
      endpointOperation("answer question set", retryNone, protocol::kAnswerQuestionSet,
                        [set = std::string(setID)](std::string_view base, std::string body) {
                          return protocol::NewAnswerQuestionSetRequestWithBody(
                              base, set, "application/json", std::move(body));
                        });
  op.Body = operationBody::JSON(std::move(request));
  return settleSet(ctx, chat.Conn(), std::move(op));
}

// Works like AnswerQuestions, with the same Revision and Via and the same reading of the reply
// through settleSet, but carries an optional reason in place of answers.
Result<QuestionSet> DismissQuestions(const Context& ctx, const ChatClient& chat,
                                     std::string_view setID, int64_t revision,
                                     std::string_view reason) {
  protocol::QuestionDismissRequest request;
  if (!reason.empty()) request.Reason = std::string(reason);
  request.Revision = revision;
  request.Via = std::string(kVia);
  operation op =
      endpointOperation("dismiss question set", retryNone, protocol::kDismissQuestionSet,
                        [set = std::string(setID)](std::string_view base, std::string body) {
                          return protocol::NewDismissQuestionSetRequestWithBody(
                              base, set, "application/json", std::move(body));
                        });
  op.Body = operationBody::JSON(std::move(request));
  return settleSet(ctx, chat.Conn(), std::move(op));
}

// ---- queued inputs ------------------------------------------------------------------------------

Result<int64_t> HoldQueuedInput(const Context& ctx, const ChatClient& chat,
                                std::string_view inputID) {
  operation op = endpointOperation("hold queued message", retryNone, protocol::kHoldInput,
                                   [session = chat.SessionID(), input = std::string(inputID)](
                                       std::string_view base, std::string body) {
                                     return protocol::NewHoldInputRequestWithBody(
                                         base, session, input, "application/json", std::move(body));
                                   });
  // Holding has no fields to send, but the builder takes a JSON body, so an empty object goes out.
  op.Body = operationBody::Raw("{}");
  int64_t lease = 0;
  Error err = executeMutation(
      ctx, chat.Conn(), kOK,
      [&](std::string_view body, int) -> Error {
        Result<std::map<std::string, json::RawValue>> members = object(body);
        // Four kinds of reply end in the same "lease_ms" error: a body that is not an object, a
        // missing member, a value that does not decode as an integer, and a lease of zero or less.
        // For example, {"lease_ms": 30000} returns 30000, while {"lease_ms": 0} fails, so a caller
        // that gets a value can count on a positive duration.
        if (!members.ok()) return newResponseFieldError("lease_ms");
        auto it = members->find("lease_ms");
        if (it == members->end() || json::Decode(it->second.text, lease) || lease <= 0) {
          return newResponseFieldError("lease_ms");
        }
        return {};
      },
      op);
  if (err) return err;
  return lease;
}

Error ReleaseQueuedInput(const Context& ctx, const ChatClient& chat, std::string_view inputID) {
  operation op;
  op.Name = "release queued message";
  op.Endpoint = &protocol::kReleaseInput;
  // The second argument, the encoded body, is left unnamed because this request has none; op.Body
  // keeps its default.
  op.BuildRequest = [session = chat.SessionID(), input = std::string(inputID)](
                        std::string_view base, std::string) {
    return protocol::NewReleaseInputRequest(base, session, input);
  };
  return queuedInputWrite(ctx, chat.Conn(), kQuestionsNoContent, std::move(op));
}

Error EditQueuedInput(const Context& ctx, const ChatClient& chat, std::string_view inputID,
                      std::string_view text, const std::vector<ImageAttachment>& images,
                      const std::vector<std::string>& pastes) {
  // The order matters. Preparing the images can fail before anything is sent, and a failed upload
  // returns before the edit goes out, so in both cases this call leaves the queued input as it
  // was. Only prepared.uploads is used up to here; the references are moved into the request
  // afterwards, and they are how the edit names its images.
  VELTRA_ASSIGN_OR_RETURN(messageImages prepared, messageUploads(images));
  VELTRA_RETURN_IF_ERROR(putUploads(ctx, chat.Conn(), chat.SessionID(), prepared.uploads));
  protocol::MessageInputRequest request;
  request.Kind = "message";
  request.Text = std::string(text);
  request.Images = std::move(prepared.references);
  request.Pastes = pastes;
  operation op = endpointOperation("edit queued message", retryNone, protocol::kEditInput,
                                   [session = chat.SessionID(), input = std::string(inputID)](
                                       std::string_view base, std::string body) {
                                     return protocol::NewEditInputRequestWithBody(
                                         base, session, input, "application/json", std::move(body));
                                   });
  op.Body = operationBody::JSON(std::move(request));
  return executeMutation(
      ctx, chat.Conn(), kOK,
      [&](std::string_view body, int) -> Error {
        // The reply must hold the edited input under "input". Each check returns its own error: a
        // missing member and a failed decode both name "input", the latter passing the decode
        // error along.
        VELTRA_ASSIGN_OR_RETURN(auto members, object(body));
        auto it = members.find("input");
        if (it == members.end()) return newResponseFieldError("input");
        protocol::Input edited;
        if (Error err = decodeRequired(it->second.text, edited)) {
          return MakeError<responseFieldError>(err, "input");
        }
        // A well-formed reply about a different input is refused, so success means the daemon
        // confirmed the input that was asked for. validInput runs last, and its result becomes the
        // result of the callback.
        if (edited.ID != inputID) return newResponseFieldError("input identity");
        return validInput(edited);
      },
      op);
}

// Unlike a release, this request has a body, an empty JSON object, and expects 200 instead of 204.
// The rest of the reply is ignored, so success rests on the status alone.
Error CancelQueuedInput(const Context& ctx, const ChatClient& chat, std::string_view inputID) {
  operation op;
  op.Name = "cancel queued message";
  op.Endpoint = &protocol::kDropQueued;
  op.BuildRequest = [session = chat.SessionID(), input = std::string(inputID)](
                        std::string_view base, std::string body) {
    return protocol::NewDropQueuedRequestWithBody(base, session, input, "application/json",
                                                  std::move(body));
  };
  op.Body = operationBody::Raw("{}");
  return queuedInputWrite(ctx, chat.Conn(), kOK, std::move(op));
}

}  // namespace veltra::daemon
