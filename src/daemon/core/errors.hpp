// The daemon client's typed errors and the plain errors of the client core.
// Callers branch on the types (As<APIError>) and on their codes, never on
// message text. The package's own helpers (the problem-reply reader, the
// decoders' field error) are in rpc/errors.hpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json/fields.hpp"

namespace veltra::daemon {

// An idempotent write prepared on the client (defined with the operation
// pipeline). Errors only refer to it.
struct OperationHandle;

// ---- codes --------------------------------------------------------------------

// Problem-reply codes that the client compares.
inline constexpr std::string_view CodeAuthenticationRequired = "authentication_required";
inline constexpr std::string_view CodeDaemonStopping = "daemon_stopping";
inline constexpr std::string_view CodeDaemonUnavailable = "daemon_unavailable";
inline constexpr std::string_view CodeServerDraining = "server_draining";
inline constexpr std::string_view CodeIdentityExpired = "identity_expired";
inline constexpr std::string_view CodeCreationConflict = "creation_conflict";
// The message of the "server_draining" error that the client makes itself.
inline constexpr std::string_view ServerDrainingMessage = "the daemon is draining";

// ProtocolError codes.
inline constexpr std::string_view CodeInvalidResponse = "invalid_response";
inline constexpr std::string_view CodeInvalidServer = "invalid_server";
inline constexpr std::string_view CodeInvalidEndpoint = "invalid_endpoint";
inline constexpr std::string_view CodeNotAttached = "not_attached";
inline constexpr std::string_view CodeTargetChanged = "target_changed";

// UpgradeRequiredError features.
inline constexpr std::string_view FeatureProviderSignIn = "for provider sign-in";
inline constexpr std::string_view FeatureThisCommand = "for this command";

// ---- APIError -------------------------------------------------------------------

class APIError;

namespace detail {
// Holds APIError's message operation so that APIError itself can have a field
// named Message: on an APIError the field hides the operation, which stays
// reachable through the Error handle, ErrorNode, or APIError::Text().
class APIErrorBase : public ErrorNode {
 public:
  std::string Message() const final;
  Error Unwrap() const final;

 private:
  friend class veltra::daemon::APIError;
  APIErrorBase() = default;
};
}  // namespace detail

// A reply of the daemon that rejects the request.
class APIError : public detail::APIErrorBase {
 public:
  APIError() = default;
  APIError(int statusCode, std::string_view code, std::string_view message)
      : Code(code), Message(message), StatusCode(statusCode) {}
  // A rejection whose problem reply could not be read.
  APIError(int statusCode, Error cause) : Cause(std::move(cause)), StatusCode(statusCode) {}

  // The whole error text: Message when set, else "HTTP <status>: <cause or
  // reason phrase>", else "HTTP <status>".
  std::string Text() const { return detail::APIErrorBase::Message(); }
  // The daemon is restarting: code "daemon_stopping" or "daemon_unavailable".
  bool DaemonRestarting() const;

  Error Cause;              // why no problem reply could be read; may be empty
  std::string Code;         // the problem's "code"
  std::string Message;      // its "detail", or "title" when "detail" is empty
  int StatusCode = 0;       // the HTTP status
  json::RawValue Decision;  // its "decision" member as it arrived; empty when absent
};

// ---- ProtocolError ------------------------------------------------------------------

// A reply or an endpoint that breaks the wire contract.
class ProtocolError : public ErrorNode {
 public:
  ProtocolError() = default;
  ProtocolError(Error cause, std::string_view code, std::string operation, std::string field = {})
      : Cause(std::move(cause)),
        Code(code),
        Operation(std::move(operation)),
        Field(std::move(field)) {}

  // "invalid response for <operation> (<field>): <cause>", or without the
  // parenthesis when Field is empty.
  std::string Message() const override;
  Error Unwrap() const override { return Cause; }

  Error Cause;
  std::string Code;       // one of the Code… constants above
  std::string Operation;  // "read server", "attach daemon", ...
  std::string Field;      // the offending reply field; empty when none is known
};

// ---- UncertainOutcomeError ----------------------------------------------------------

// A write that may have taken effect.
class UncertainOutcomeError : public ErrorNode {
 public:
  UncertainOutcomeError() = default;
  UncertainOutcomeError(Error cause, std::string operation,
                        std::shared_ptr<const OperationHandle> handle = nullptr,
                        std::string handleID = {})
      : Cause(std::move(cause)),
        Operation(std::move(operation)),
        Handle(std::move(handle)),
        HandleID(std::move(handleID)) {}

  // With a handle: "<operation> admission is uncertain; operation <id> can be
  // queried"; else with a daemon message in the chain: "<operation>:
  // <message> (may have been accepted; check its result before trying
  // again)"; else "<operation> may have been accepted; check its result
  // before trying again".
  std::string Message() const override;
  Error Unwrap() const override { return Cause; }

  // Whether the operation carried a handle (Handle or HandleID set).
  bool HasHandle() const { return Handle != nullptr || !HandleID.empty(); }

  Error Cause;
  std::string Operation;
  // The idempotent write, when the operation carried one.
  std::shared_ptr<const OperationHandle> Handle;
  // The handle's client-made identifier (its id), named in the message. Set
  // together with Handle.
  std::string HandleID;
};

// ---- CompatibilityError -----------------------------------------------------------

// The protocol version this client speaks.
inline constexpr int64_t ClientProtocolVersion = 4;

// A daemon that this client cannot use.
class CompatibilityError : public ErrorNode {
 public:
  CompatibilityError() = default;
  CompatibilityError(int64_t version, std::vector<std::string> missing)
      : Version(version), MissingCapabilities(std::move(missing)) {}

  std::string Message() const override;

  int64_t Version = 0;                           // the daemon's protocol
  std::vector<std::string> MissingCapabilities;  // in the attach table's order
};

// ---- UpgradeRequiredError ---------------------------------------------------------

// The running daemon lacks a capability that one optional operation needs.
class UpgradeRequiredError : public ErrorNode {
 public:
  UpgradeRequiredError() = default;
  explicit UpgradeRequiredError(std::string_view feature) : Feature(feature) {}

  std::string Message() const override;

  std::string Feature;  // FeatureProviderSignIn or FeatureThisCommand
};

// ---- APIMismatchError ---------------------------------------------------------------

// The daemon was built from another API contract than this client.
class APIMismatchError : public ErrorNode {
 public:
  APIMismatchError() = default;
  APIMismatchError(std::string daemon, std::string client)
      : Daemon(std::move(daemon)), Client(std::move(client)) {}

  std::string Message() const override;

  std::string Daemon;  // the daemon's API digest (64 hex characters)
  std::string Client;  // the client's compiled-in digest
};

// ---- StreamError ------------------------------------------------------------------------

// How a failed event stream should be treated by its caller.
enum StreamFailureKind : uint8_t {
  StreamTransient = 0,  // reconnect later with the same cursor
  StreamRejected = 1,   // refused, or the caller's handler failed; do not retry
  StreamMalformed = 2,  // broke the wire protocol; forget the cursor, reconnect once
};

// A failed event stream. Its message is exactly its cause's.
class StreamError : public ErrorNode {
 public:
  StreamError() = default;
  StreamError(StreamFailureKind kind, Error cause) : Kind(kind), Cause(std::move(cause)) {}

  std::string Message() const override { return Cause.Message(); }
  Error Unwrap() const override { return Cause; }

  StreamFailureKind Kind = StreamTransient;
  Error Cause;
};

// A session's history, or content it refers to, that could not be read while
// the stream was being followed. Its message is exactly its cause's; a
// caller that retries may tell the user, since a history that can never be
// read would otherwise stay hidden.
class HistoryReadError : public ErrorNode {
 public:
  HistoryReadError() = default;
  explicit HistoryReadError(Error cause) : Cause(std::move(cause)) {}

  std::string Message() const override { return Cause.Message(); }
  Error Unwrap() const override { return Cause; }

  Error Cause;
};

// Whether an event stream ended on a frame, or a line of one, larger than
// this client reads. Another try may fare better (a fresh snapshot can carry
// the same content by reference), where other broken frames mean a stream
// that cannot be trusted.
bool FrameTooLarge(const Error& err);

// ---- plain errors ---------------------------------------------------------------------

// Sentinels: each returns the same error every time, so Is(err, ErrX()) works.
const Error& ErrNotConnected();            // "not connected to Veltra"
const Error& ErrRediscoveryUnavailable();  // "daemon rediscovery is unavailable"
const Error& ErrExpectedObject();          // "expected an object"
const Error& ErrRequiredField();           // "required field is missing or invalid"
const Error& ErrZstdPoolValue();           // "unexpected zstd decoder pool value"
const Error& ErrNoDaemonProcessID();       // "cannot wait for a daemon without its process id"

// "response exceeds this client's read limit (<limit> bytes)"
Error ReadLimitError(int64_t limit);
// "checking daemon <pid>: <cause>"
Error CheckingDaemonError(int64_t pid, Error cause);
// "daemon <pid> did not exit after shutdown; check daemon.log before
// retrying: <cause>"
Error DaemonDidNotExitError(int64_t pid, Error cause);

// Fixed cause texts of ProtocolError.
inline constexpr std::string_view MissingServerIdentityText =
    "missing daemon identity, protocol, state, or capabilities";
inline constexpr std::string_view InvalidDaemonProcessIDText = "invalid daemon process id";
inline constexpr std::string_view InvalidEndpointText =
    "daemon endpoint requires a valid port and token";
inline constexpr std::string_view NotAttachedText =
    "attach to the daemon before invoking optional APIs";
inline constexpr std::string_view TargetChangedText = "daemon identity changed since discovery";
// "unexpected HTTP status <status>" (a ProtocolError's cause, field "status").
Error UnexpectedStatusError(int status);

}  // namespace veltra::daemon
