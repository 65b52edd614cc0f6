// The road of one prompt: RunPrompt prepares the session, awaitReply
// subscribes, submits and follows the stream until the turn that took the
// input ends, and every failure after submission asks the daemon to cancel
// the input and says how far things got.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "app/detail/prompt.hpp"
#include "app/detail/service.hpp"
#include "app/service.hpp"
#include "daemon/core/creation.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/session.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/settings/personas.hpp"
#include "daemon/stream/event_stream.hpp"
#include "platform/duration.hpp"

namespace veltra::app {

namespace detail {

namespace {

using namespace std::chrono_literals;

// How long the daemon is given to answer a cancellation after a failure.
constexpr auto kCancelTimeout = 5s;
// A daemon may end a stream once it has caught up. The next connection
// follows at once after one that delivered something (the turn is most
// likely about to be published); after empty ones the pause doubles from
// the first to the longest, so that a daemon that closes every stream at
// once is not asked again in a tight loop while a long turn runs.
constexpr std::chrono::milliseconds kFirstIdlePause = 5ms;
constexpr std::chrono::milliseconds kLongestIdlePause = 80ms;

std::chrono::milliseconds idlePause(int emptyConnections) {
  if (emptyConnections <= 1) return 0ms;
  std::chrono::milliseconds pause = kFirstIdlePause;
  for (int i = 2; i < emptyConnections && pause < kLongestIdlePause; ++i) pause *= 2;
  return std::min(pause, kLongestIdlePause);
}

// An error whose text is composed from two errors ("%w; %w"), both of
// which stay reachable by As and Is.
class pairedError : public ErrorNode {
 public:
  pairedError(Error first, Error second, std::string message)
      : first_(std::move(first)), second_(std::move(second)), message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  std::vector<Error> UnwrapAll() const override { return {first_, second_}; }

 private:
  Error first_;
  Error second_;
  std::string message_;
};

Error paired(Error first, Error second, std::string message) {
  return MakeError<pairedError>(std::move(first), std::move(second), std::move(message));
}

Error awaitTurnUncertain(Error cause,
                         const std::shared_ptr<const daemon::OperationHandle>& handle) {
  std::string id = handle ? handle->ID() : std::string();
  return MakeError<daemon::UncertainOutcomeError>(std::move(cause), "await turn", handle,
                                                  std::move(id));
}

bool wrapsUncertain(const Error& err) { return As<daemon::UncertainOutcomeError>(err) != nullptr; }

// Releases what a scope set up on every way out.
class onExit {
 public:
  explicit onExit(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~onExit() {
    if (fn_) fn_();
  }
  onExit(const onExit&) = delete;
  onExit& operator=(const onExit&) = delete;

 private:
  std::function<void()> fn_;
};

}  // namespace

replyStream startReplyStream(const Context& ctx, daemon::ChatClient& chat) {
  replyStream stream;
  stream.channels = std::make_shared<replyChannels>();
  stream.task = std::jthread([channels = stream.channels, ctx, &chat] {
    bool delivered = false;
    int empty = 0;  // connections in a row that delivered nothing
    auto handler = [&](daemon::StreamEvent& event) -> Error {
      delivered = true;
      if (event.Type == daemon::EventReset) channels->MarkReady();
      if (event.Replayed) return {};
      return channels->Put(ctx, std::move(event));
    };
    auto subscribed = [] {};
    for (;;) {
      delivered = false;
      Error err = daemon::StreamSubscribed(ctx, chat, handler, subscribed);
      if (err || ctx.Done()) {
        channels->Finish(err ? err : ctx.Err());
        return;
      }
      // The daemon ended the stream at a frame boundary, which is no
      // failure: follow on from the cursor the stream kept.
      empty = delivered ? 0 : empty + 1;
      const std::chrono::milliseconds pause = idlePause(empty);
      if (pause > 0ms && ctx.SleepFor(pause)) {
        channels->Finish(ctx.Err());
        return;
      }
    }
  });
  return stream;
}

replyTracker::replyTracker(std::shared_ptr<const daemon::OperationHandle> handle)
    : handle_(std::move(handle)), submission_(handle_ ? handle_->ID() : std::string()) {}

trackerStep replyTracker::apply(const daemon::StreamEvent& event) {
  auto fail = [](Error err) {
    trackerStep step;
    step.done = true;
    step.err = std::move(err);
    return step;
  };

  if (event.Type == daemon::EventReset) {
    if (opening_reset_) {
      opening_reset_ = false;
      return {};
    }
    return fail(
        awaitTurnUncertain(New("session stream reset before the submission completed"), handle_));
  }

  if (event.Type == daemon::EventTurnMembership &&
      std::find(event.SubmissionIDs.begin(), event.SubmissionIDs.end(), submission_) !=
          event.SubmissionIDs.end()) {
    turn_ = event.TurnID;
  }

  if (turn_.empty()) {
    // Before any turn has taken the input, only a refusal of it counts.
    if (event.Type == daemon::EventError && event.TurnID.empty()) return fail(New(event.Text));
    return {};
  }
  if (!event.TurnID.empty() && event.TurnID != turn_) return {};  // another turn's

  if (event.Type == daemon::EventError) {
    pending_ = event.Text;
  } else if (event.Type == daemon::EventRetry) {
    pending_.reset();
  } else if (event.Type == daemon::EventMessage) {
    reply_ = event.Text;
    pending_.reset();
  } else if (event.Type == daemon::EventTurnCompleted && event.TurnID == turn_) {
    if (event.Outcome == daemon::OutcomeInterrupted) return fail(New("the turn was interrupted"));
    if (event.Outcome == daemon::OutcomeFailed && !pending_) pending_ = "the turn failed";
    if (pending_) return fail(New(*pending_));
    if (reply_.empty()) return fail(New("the turn ended without an assistant reply"));
    trackerStep step;
    step.done = true;
    step.reply = reply_;
    return step;
  }
  return {};
}

Error cancelSubmittedTurn(const Context& ctx, daemon::ChatClient& chat,
                          std::string_view submissionID, const Error& err) {
  // Contexts carry no values, so a fresh root with its own limit is what
  // keeps everything of ctx except its end: the cancellation must still be
  // asked for after a signal or a passed deadline.
  (void)ctx;
  auto [cancelCtx, release] = WithTimeout(Context::Background(), kCancelTimeout);
  Result<std::string> answer = chat.CancelSubmission(cancelCtx, submissionID);
  release();
  if (!answer.ok()) {
    return paired(
        err, answer.error(),
        fmt::format("{}; cancellation unconfirmed: {}", err.Message(), answer.error().Message()));
  }
  std::string_view suffix;
  if (*answer == "not_pending") {
    suffix = "submission is no longer pending";
  } else if (*answer == "shared_running") {
    suffix = "the shared turn is still running";
  } else if (*answer == "cancelled_queued" || *answer == "cancelled") {
    suffix = "queued submission cancelled";
  } else if (*answer == "interrupt_requested") {
    suffix = "interruption requested for the turn";
  } else {
    return err;
  }
  return WrapMessage(err, fmt::format("{}; {}", err.Message(), suffix));
}

Result<std::string> awaitReply(const Context& ctx, daemon::ChatClient& chat,
                               std::string_view prompt) {
  VELTRA_ASSIGN_OR_RETURN(std::shared_ptr<const daemon::OperationHandle> handle,
                          chat.PrepareTurn(prompt, {}, {}, false));

  auto [streamCtx, cancelStream] = WithCancel(ctx);
  replyStream stream = startReplyStream(streamCtx, chat);
  auto stopStream = [&, cancel = cancelStream] {
    cancel();
    if (stream.task.joinable()) stream.task.join();
  };
  onExit stopOnExit(stopStream);

  bool submitted = false;
  Result<std::string> result = [&]() -> Result<std::string> {
    replyChannels::Taken first = stream.channels->AwaitReady(ctx);
    if (first.source == replyChannels::Source::kContext) return ctx.Err();
    if (first.source == replyChannels::Source::kFailure) {
      Error cause = first.failure ? first.failure : New("the session stream ended");
      return WrapMessage(cause, "could not follow the session: " + cause.Message());
    }

    submitted = true;
    Result<daemon::SendResult> sent = chat.SubmitOperation(ctx, handle);
    if (!sent.ok()) return sent.error();

    replyTracker tracker(handle);
    for (;;) {
      replyChannels::Taken next = stream.channels->AwaitEvent(ctx);
      if (next.source == replyChannels::Source::kContext) return ctx.Err();
      if (next.source == replyChannels::Source::kFailure) {
        Error cause = next.failure ? next.failure : New("the session stream ended");
        return awaitTurnUncertain(
            WrapMessage(cause,
                        "lost the session stream before the turn finished: " + cause.Message()),
            handle);
      }
      trackerStep step = tracker.apply(*next.event);
      if (!step.done) continue;
      if (step.err) return step.err;
      return step.reply;
    }
  }();
  if (result.ok()) return result;

  Error err = result.error();
  if (submitted) err = cancelSubmittedTurn(ctx, chat, handle->ID(), err);
  stopStream();
  if (ctx.Done() && !wrapsUncertain(err)) {
    Error uncertain = awaitTurnUncertain(err, handle);
    std::string message = fmt::format("{}; {}", uncertain.Message(), err.Message());
    err = paired(uncertain, err, std::move(message));
  }
  return err;
}

Result<daemon::SendResult> Submit(const Context& ctx, daemon::Connection* conn,
                                  std::string_view sessionID, const daemon::InputSpec& request) {
  VELTRA_ASSIGN_OR_RETURN(std::shared_ptr<const daemon::OperationHandle> handle,
                          daemon::NewSubmission(sessionID, request));
  return daemon::SubmitOperation(ctx, conn, handle);
}

Result<bool> InterruptSession(const Context& ctx, daemon::Connection* conn,
                              std::string_view sessionID) {
  VELTRA_ASSIGN_OR_RETURN(daemon::Session session, daemon::GetSession(ctx, conn, sessionID));
  // The chat client only borrows the connection for this one request.
  std::shared_ptr<daemon::Connection> borrowed(std::shared_ptr<daemon::Connection>(), conn);
  std::shared_ptr<daemon::ChatClient> chat = daemon::NewChatClient(borrowed, sessionID);
  VELTRA_ASSIGN_OR_RETURN(daemon::Interrupted interrupted,
                          chat->InterruptObserved(ctx, session.Status));
  return interrupted.Requested;
}

}  // namespace detail

Result<PromptReply> Service::RunPrompt(const Context& ctx, const PromptRequest& request) const {
  if (!request.Session.empty() && !request.Persona.empty()) {
    return New("--persona applies only when creating a new session");
  }

  // Everything from the daemon's start on runs under the time limit.
  Context runCtx = ctx;
  std::function<void()> release;
  if (request.TimeLimit > std::chrono::nanoseconds::zero()) {
    auto [limited, cancel] =
        WithTimeout(ctx, std::chrono::duration_cast<Context::Clock::duration>(request.TimeLimit));
    runCtx = limited;
    release = cancel;
  }
  detail::onExit releaseOnExit(release);

  if (!Connect) return New("no way to reach the daemon");
  VELTRA_ASSIGN_OR_RETURN(std::shared_ptr<daemon::Connection> conn, Connect(runCtx));

  const bool modelGiven = !request.Model.empty();
  std::pair<std::string, std::string> chosen;  // provider, model
  if (modelGiven) {
    VELTRA_ASSIGN_OR_RETURN(daemon::Settings settings, daemon::GetSettings(runCtx, conn.get()));
    std::vector<detail::providerModels> offered =
        detail::configuredModels(runCtx, conn.get(), settings.Profiles);
    VELTRA_ASSIGN_OR_RETURN(chosen,
                            detail::chooseModel(offered, settings.Profiles.Active, request.Model));
  }

  std::string sessionID;
  if (!request.Session.empty()) {
    VELTRA_ASSIGN_OR_RETURN(sessionID, detail::resolveSession(runCtx, conn.get(), request.Session));
    if (modelGiven || request.Access.has_value()) {
      VELTRA_RETURN_IF_ERROR(detail::switchModelAccess(runCtx, conn.get(), sessionID, chosen.first,
                                                       chosen.second, "", request.Access));
    }
    if (request.Window > 0) {
      VELTRA_RETURN_IF_ERROR(
          daemon::SetContextWindow(runCtx, conn.get(), sessionID, "", request.Window));
    }
  } else {
    daemon::CreateSessionRequest create;
    create.Kind = "new";
    create.Workspace = request.Workspace;
    create.ContextWindow = request.Window > 0 ? request.Window : 0;
    create.CyberAccess = request.Access.value_or("");
    if (!request.Persona.empty()) {
      VELTRA_ASSIGN_OR_RETURN(
          daemon::PersonaRead persona,
          daemon::GetPersona(runCtx, conn.get(), request.Workspace, request.Persona));
      create.Prompts = daemon::PersonaPrompts(persona.Persona);
      create.AssistantName = persona.Persona.Name;
      VELTRA_RETURN_IF_ERROR(daemon::ApplyPersonaDefaults(&create, modelGiven, persona.Persona));
    }
    if (modelGiven) {
      create.Provider = chosen.first;
      create.Model = chosen.second;
    }
    VELTRA_ASSIGN_OR_RETURN(daemon::Session created,
                            daemon::CreateSession(runCtx, conn.get(), create));
    sessionID = created.ID;
  }

  std::shared_ptr<daemon::ChatClient> chat = daemon::NewChatClient(conn, sessionID);
  Result<std::string> reply = detail::awaitReply(runCtx, *chat, request.Prompt);
  if (reply.ok()) return PromptReply{sessionID, std::move(*reply)};

  Error err = reply.error();
  Error ended = runCtx.Err();
  if (Is(ended, DeadlineExceeded())) {
    return WrapMessage(err,
                       fmt::format("timed out after {}; {}; the session is {}",
                                   FormatDuration(request.TimeLimit), err.Message(), sessionID));
  }
  if (ended) {
    return WrapMessage(err,
                       fmt::format("interrupted; {}; the session is {}", err.Message(), sessionID));
  }
  if (detail::wrapsUncertain(err)) {
    return WrapMessage(err, fmt::format("{}; the session is {}", err.Message(), sessionID));
  }
  return err;
}

}  // namespace veltra::app
