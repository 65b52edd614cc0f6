/*
 * Sends one described operation to the daemon on loopback HTTP and turns the reply into bytes, a
 * decoded value, lines for a handler, or a typed error. executeRead and executeMutation set a
 * deadline and go through requestBytes, which for each attempt takes the connection's current
 * state, builds and checks a request, sends it and sorts the reply. scanEventStream runs a similar
 * loop for streams, without a deadline of its own. Both loops ask recoverOperation whether to try
 * again; it allows one second attempt, and only after a successful Refresh. A non-idempotent write
 * that may have taken effect ends as an UncertainOutcomeError instead of a plain failure.
 */
#include "daemon/core/rpc/operation.hpp"

#include <fmt/format.h>

#include <array>

#include "daemon/core/detail/compression.hpp"
#include "daemon/core/rpc/connection.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "platform/http/sse.hpp"
#include "platform/json/reader.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"

namespace veltra::daemon {

// The Raw case copies the bytes; requestBytes avoids that copy by asking RawBytes first and calls
// this only when there are none.
Result<std::string> operationBody::Encode() const {
  switch (kind_) {
    case Kind::None:
      return std::string();
    case Kind::Raw:
      return raw_;
    case Kind::Encoded:
      return encode_();
  }
  return std::string();
}

// The first rule that is set decides alone: the accepted list, then the single expected code, then
// any 2xx. With accepted {200} and expected 204, a 204 is refused because the list wins.
bool responseExpectation::Accepts(int code) const {
  if (!accepted.empty()) {
    for (int a : accepted) {
      if (a == code) return true;
    }
    return false;
  }
  if (expected != 0) return code == expected;
  return code >= 200 && code <= 299;
}

// ---- error tests ---------------------------------------------------------------------

bool isConnectionError(const Error& err) {
  if (!err) return false;
  // Tested before the transport error, so that a call ended by its own context never counts as a
  // lost connection and is not sent again.
  if (Is(err, ContextCanceled()) || Is(err, DeadlineExceeded())) return false;
  if (const auto* t = As<http::TransportError>(err); t && t->IsConnectionError()) return true;
  return Is(err, ErrUnexpectedEOF());
}

namespace {

// A failure of the network below HTTP, connection failures included. A reply
// that broke HTTP's framing is none: the same daemon would send it again.
bool isNetworkError(const Error& err) {
  const auto* t = As<http::TransportError>(err);
  return t && t->Kind != http::TransportFailure::kMalformedReply;
}

// Both parts must match. A 401 with another code is an ordinary rejection and does not lead to a
// refresh of the credentials.
bool isAuthenticationFailure(const Error& err) {
  const auto* api = As<APIError>(err);
  return api && api->StatusCode == 401 && api->Code == CodeAuthenticationRequired;
}

}  // namespace

Error classifyStreamFailure(const Error& err) {
  if (!err) return {};
  // An error that already carries a kind keeps it, such as the StreamMalformed that
  // scanEventStream gives a wrong content type.
  if (As<StreamError>(err)) return err;
  // Whatever no test below recognises stays rejected, which includes a handler's own failure.
  StreamFailureKind kind = StreamRejected;
  // The status is tested before the network errors, so a reply whose body was cut off is still
  // judged by its status: 503 and 429 are transient, 404 is rejected even if its cause is a
  // network failure.
  if (const auto* api = As<APIError>(err)) {
    const int s = api->StatusCode;
    kind = (s == 408 || s == 429 || s >= 500) ? StreamTransient : StreamRejected;
  } else if (As<http::LineTooLongError>(err)) {
    kind = StreamMalformed;
  } else if (isNetworkError(err) || Is(err, ErrUnexpectedEOF()) || Is(err, ContextCanceled()) ||
             Is(err, DeadlineExceeded())) {
    kind = StreamTransient;
  }
  return MakeError<StreamError>(kind, err);
}

Result<std::map<std::string, json::RawValue>> object(std::string_view body) {
  VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(body));
  // A JSON null gets its own error, so that it cannot pass for an object without members.
  if (doc.Root().IsNull()) return ErrExpectedObject();
  std::map<std::string, json::RawValue> out;
  VELTRA_RETURN_IF_ERROR(json::DecodeValue(doc.Root(), out, {json::DecodeMode::Plain}));
  return out;
}

// ---- request building -------------------------------------------------------------------

namespace {

Error invalidPath(std::string_view path) {
  return Errorf("invalid request path {}: it must begin with exactly one \"/\"", Quote(path));
}

// A path that comes from daemon or extension data is joined to the base URL
// only when it cannot change the authority: it begins with exactly one "/"
// ("@evil/x" would make the address user information, "//host/x" another
// host) and holds no white space or control characters.
Error checkOperationPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return invalidPath(path);
  // A second "/" would start an authority, and URL parsers commonly read "\" as "/", so both are
  // refused. A lone "/" passes.
  if (path.size() > 1 && (path[1] == '/' || path[1] == '\\')) return invalidPath(path);
  for (char c : path) {
    // The cast keeps bytes from 0x80 up out of the control range where char is signed, so UTF-8
    // text passes. "#" is refused because it would start a fragment, which is not sent to a
    // server; "?" is allowed, so a path may carry a query.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '#') return invalidPath(path);
  }
  return {};
}

// The endpoint of one attempt: the connection's current state, after the
// operation's capability check.
Result<std::shared_ptr<const connectionState>> operationEndpoint(const Connection* conn,
                                                                 const operation& op) {
  if (!conn) return ErrNotConnected();
  // The attempt holds this one state to its end, so the capability levels, port and token it uses
  // all belong together.
  std::shared_ptr<const connectionState> state = conn->State();
  if (!state) return ErrNotConnected();
  if (!op.Capability.empty()) {
    // No capability table at all means that the client has not attached yet, which is a different
    // error from a table that lacks the capability.
    if (!state->capabilities) {
      return MakeError<ProtocolError>(New(std::string(NotAttachedText)),
                                      std::string(CodeNotAttached), op.Name);
    }
    if (state->Level(op.Capability) < 1) {
      return MakeError<UpgradeRequiredError>(std::string(
          op.Capability == "provider_auth" ? FeatureProviderSignIn : FeatureThisCommand));
    }
  }
  return state;
}

// Builds the request in one of two ways, through the operation's builder or from its Method and
// Path, then applies the same address, header and validity checks to both. An error from here
// means that nothing was sent, so requestBytes returns it without marking a write uncertain.
Result<http::Request> operationRequest(const operation& op, const connectionState& state,
                                       std::string body) {
  const std::string base = fmt::format("http://127.0.0.1:{}/", state.endpoint.Port);
  http::Request req;
  // True when just one of the two is set. The code below relies on the pair: with a builder,
  // Endpoint is dereferenced without another test.
  if (static_cast<bool>(op.BuildRequest) != (op.Endpoint != nullptr)) {
    return Errorf(
        "internal error: {} has a request builder without its endpoint or an endpoint "
        "without its builder",
        op.Name);
  }
  if (op.BuildRequest) {
    VELTRA_ASSIGN_OR_RETURN(req, op.BuildRequest(base, std::move(body)));
    // The declared method is the endpoint's, so the builder must be its.
    if (req.method != op.Endpoint->Method) {
      return Errorf("internal error: {} built a {} request for {}, which is {}", op.Name,
                    req.method, op.Endpoint->Operation, op.Endpoint->Method);
    }
  } else {
    VELTRA_RETURN_IF_ERROR(checkOperationPath(op.Path));
    req.method = op.Method;
    req.url.reserve(base.size() + op.Path.size());
    req.url.append(base, 0, base.size() - 1);
    req.url.append(op.Path);
    req.body = std::move(body);
  }
  // The bearer token goes to the daemon's address and nowhere else.
  if (!req.url.starts_with(base)) {
    return Errorf("request for {} is not addressed to the daemon", op.Name);
  }
  // The default applies only when the builder has not set a type. The operation's own headers come
  // after the defaults and the bearer token comes last, so the order decides which value stands
  // when names collide.
  if (!http::FindHeader(req.headers, "Content-Type")) {
    req.headers.push_back(http::HeaderField{"Content-Type", "application/json"});
  }
  req.SetHeader("Accept", "application/json");
  for (const auto& h : op.Headers) req.SetHeader(h.name, h.value);
  if (!state.endpoint.Token.empty()) {
    std::string auth;
    auth.reserve(7 + state.endpoint.Token.size());
    auth.append("Bearer ").append(state.endpoint.Token);
    req.SetHeader("Authorization", auth);
  }
  // Only an idempotent operation or a read without effects may be re-sent by
  // the HTTP layer on its own (after a stale pooled connection fails).
  if (op.Policy != retryIdempotent && !op.SafeToResend) req.replayable = false;
  // What the HTTP layer would refuse (a token with a control character, say)
  // is a request that cannot be built, not a send that may have reached the
  // daemon.
  VELTRA_RETURN_IF_ERROR(http::CheckRequest(req));
  return req;
}

// ---- retry decision -------------------------------------------------------------------------

// The attempt's error, joined with the context's when the context has ended
// (unless the error already is the context's).
Error retryOrJoinCanceled(const Context& ctx, Error err) {
  Error ctxErr = ctx.Err();
  // The test keeps a cancellation from being joined with itself when the attempt already failed
  // for that reason.
  if (!ctxErr || Is(err, ctxErr)) return err;
  return Join({std::move(err), std::move(ctxErr)});
}

struct recovery {
  bool retry = false;
  Error err;  // the result when there is no retry
};

// Decides what follows a failed attempt; only attempt 0 can be retried. An authentication failure
// qualifies under every policy but retryNone, while a connection failure needs retryIdempotent,
// because the lost request may already have been carried out. The connection must also support
// rediscovery, and Refresh must succeed. The used snapshot is the endpoint that the failed attempt
// was sent to.
recovery recoverOperation(const Context& ctx, Connection* conn, const operation& op, int attempt,
                          Error err, const ConnectionSnapshot& used) {
  if (attempt != 0 || op.Policy == retryNone || ctx.Done()) {
    return {false, retryOrJoinCanceled(ctx, std::move(err))};
  }
  const bool auth = isAuthenticationFailure(err);
  if (!auth && !(op.Policy == retryIdempotent && isConnectionError(err))) {
    return {false, retryOrJoinCanceled(ctx, std::move(err))};
  }
  if (!conn || !conn->HasRediscovery()) return {false, retryOrJoinCanceled(ctx, std::move(err))};
  if (Error refreshErr = conn->Refresh(ctx)) {
    // The original failure stays first in the joined error, so callers can still find it by type.
    return {false, Join({std::move(err), std::move(refreshErr)})};
  }
  if (auth) {
    // The same credentials would fail again.
    const ConnectionSnapshot now = conn->Snapshot();
    // Applies to authentication only. After a connection failure, a retry to an unchanged port and
    // token is still worthwhile.
    if (now.Port == used.Port && now.Token == used.Token) {
      return {false, retryOrJoinCanceled(ctx, std::move(err))};
    }
  }
  return {true, {}};
}

// The handle is only weakly held by the operation, so lock() gives null once its owner has gone.
// HandleID is passed as well, so the error can still name the operation then.
Error uncertain(Error cause, const operation& op) {
  return MakeError<UncertainOutcomeError>(std::move(cause), op.Name, op.Handle.lock(), op.HandleID);
}

// ---- reading the reply ---------------------------------------------------------------------

struct replyOutcome {
  Error err;                        // empty: the body is the result
  bool acceptedReadFailed = false;  // the status was accepted but the body could not be read
};

Error readHTTPError(int status, const std::string& body, const Error& readErr) {
  // A body that could not be read in full is not parsed as a problem reply. The status is kept, so
  // later tests for 5xx still work.
  if (readErr) {
    auto api = std::make_shared<APIError>();
    api->StatusCode = status;
    api->Cause = readErr;
    return Error(std::move(api));
  }
  return decodeAPIError(status, body);
}

// Sorts a reply that has at least a status. Accepted codes give success or a read failure; a code
// outside 2xx gives an APIError. An unexpected 2xx gives an APIError for an idempotent operation
// and otherwise a ProtocolError with field "status".
replyOutcome readOperationResponse(const operation& op, const responseExpectation& expect,
                                   const http::Response& resp, const Error& readErr, bool isGET) {
  // Written before the code is judged and again on a second attempt, so the caller sees the status
  // of the last reply.
  if (expect.status) *expect.status = resp.status;
  if (expect.Accepts(resp.status)) {
    if (op.Validator) op.Validator->assign(resp.Header("ETag"));
    if (!readErr) return {};
    if (op.Policy == retryIdempotent) return {readErr, true};
    return {MakeError<ProtocolError>(readErr, std::string(CodeInvalidResponse), op.Name), true};
  }
  const bool success = resp.status >= 200 && resp.status <= 299;
  if (!success || op.Policy == retryIdempotent) {
    return {readHTTPError(resp.status, resp.body, readErr)};
  }
  Error unexpected =
      MakeError<ProtocolError>(UnexpectedStatusError(resp.status), std::string(CodeInvalidResponse),
                               op.Name, std::string("status"));
  // With only 201 accepted, a 200 to a non-idempotent POST lands here: the daemon reported some
  // success, so the write may have happened. It is wrapped here because requestBytes wraps only
  // 5xx replies and failed reads of accepted ones.
  if (!isGET) unexpected = uncertain(std::move(unexpected), op);
  return {std::move(unexpected)};
}

Error thirdAttempt(const operation& op) {
  return Errorf("internal error: {} reached a third attempt", op.Name);
}

}  // namespace

// ---- the pipeline ---------------------------------------------------------------------------

Result<std::string> requestBytes(const Context& ctx, Connection* conn, const operation& op,
                                 const responseExpectation& expect) {
  // Encoded once; raw bytes are read where they are.
  const std::string* raw = op.Body.RawBytes();
  // Declared outside the loop because body is a view into it and a second attempt reads it again.
  std::string encoded;
  if (!raw && op.Body.present()) {
    VELTRA_ASSIGN_OR_RETURN(encoded, op.Body.Encode());
  }
  const std::string_view body = raw ? std::string_view(*raw) : std::string_view(encoded);
  http::ReadLimits limits;
  // The limit is chosen once the status is known, so an error reply is held to errorLimit even
  // when the operation allows large results.
  limits.for_status = [&expect](int status) {
    return expect.Accepts(status) ? expect.replyLimit : expect.errorLimit;
  };

  for (int attempt = 0;; ++attempt) {
    // A guard only: recoverOperation refuses a retry for any attempt but 0.
    if (attempt >= 2) return thirdAttempt(op);
    VELTRA_RETURN_IF_ERROR(ctx.Err());
    VELTRA_ASSIGN_OR_RETURN(std::shared_ptr<const connectionState> state,
                            operationEndpoint(conn, op));

    // Worked out anew for each attempt, because the daemon found by a refresh may have another
    // level for zstd requests.
    requestBodyResult coded = requestBodyAtLevel(state->Level(CapabilityZstdRequests), body);
    const bool compressed = !coded.encoding.empty();
    // The body is kept for a second attempt only while one can follow.
    const bool lastUse = attempt == 1 || op.Policy == retryNone;
    std::string sendBody;
    if (compressed) {
      sendBody = std::move(coded.compressed);
    } else if (lastUse && !raw) {
      // Moving the buffer leaves the body view unusable, which is harmless only because no attempt
      // can follow. Raw bytes belong to the operation and are therefore copied.
      sendBody = std::move(encoded);
    } else {
      sendBody.assign(body);
    }
    VELTRA_ASSIGN_OR_RETURN(http::Request req, operationRequest(op, *state, std::move(sendBody)));
    if (compressed) req.SetHeader("Content-Encoding", "zstd");
    // Checked once more just before sending, so that a call already cancelled ends with the plain
    // context error and not as an uncertain write.
    VELTRA_RETURN_IF_ERROR(ctx.Err());
    // Must be read before the request is moved into RoundTrip.
    const bool isGET = req.method == "GET";

    http::Response resp;
    Error sendErr = conn->HTTPClient().RoundTrip(ctx, std::move(req), limits, resp);
    Error err;
    bool wrapUncertain = false;
    // Status 0 means that no reply began. An error with a status set is a reply cut off in its
    // body, and goes on below as a read error.
    if (sendErr && resp.status == 0) {
      // No reply at all.
      err = std::move(sendErr);
      wrapUncertain = op.Policy != retryIdempotent && !isGET;
    } else {
      replyOutcome outcome = readOperationResponse(op, expect, resp, sendErr, isGET);
      if (!outcome.err) return std::move(resp.body);
      err = std::move(outcome.err);
      // A 4xx problem reply is a plain rejection; a 5xx or an accepted reply
      // that could not be read may hide a write that took effect.
      wrapUncertain = (outcome.acceptedReadFailed || resp.status >= 500) &&
                      op.Policy != retryIdempotent && !isGET;
    }
    recovery rec = recoverOperation(ctx, conn, op, attempt, std::move(err), state->endpoint);
    if (rec.retry) continue;
    // Applied after the recovery decision, so the uncertain error also holds a failed refresh or
    // an ended context as part of its cause.
    if (wrapUncertain) return uncertain(std::move(rec.err), op);
    return rec.err;
  }
}

namespace {

// A zero or negative timeout selects the default.
std::chrono::milliseconds operationTimeout(const operation& op) {
  return op.Timeout.count() > 0 ? op.Timeout : kDefaultOperationTimeout;
}

// Cancels the timed context on every way out, including the early returns inside the macros. The
// function must not be empty, since calling an empty one would throw from a destructor.
struct cancelOnExit {
  std::function<void()> cancel;
  ~cancelOnExit() { cancel(); }
};

// The field is copied out before cause is moved, because f and d point into it. It stays empty
// when the error names no field, for example on a syntax error.
Error decodeFailure(const operation& op, Error cause) {
  std::string field;
  if (const auto* f = As<responseFieldError>(cause)) {
    field = f->field;
  } else if (const auto* d = As<json::DecodeError>(cause);
             d && (d->Reason == json::DecodeReason::WrongType ||
                   d->Reason == json::DecodeReason::NumberRange)) {
    field = d->FieldPath();
  }
  return MakeError<ProtocolError>(std::move(cause), std::string(CodeInvalidResponse), op.Name,
                                  std::move(field));
}

}  // namespace

Result<std::string> readReply(const Context& ctx, Connection* conn, const operation& op) {
  if (!conn) return ErrNotConnected();
  // This one deadline covers both attempts and the refresh between them.
  auto [callCtx, cancel] = WithTimeout(ctx, operationTimeout(op));
  cancelOnExit release{std::move(cancel)};
  static constexpr std::array<int, 1> kAccepted = {200};
  responseExpectation expect;
  expect.accepted = kAccepted;
  return requestBytes(callCtx, conn, op, expect);
}

Error readDecodeFailure(const operation& op, Error cause) {
  return decodeFailure(op, std::move(cause));
}

// Decoding happens after readReply has returned, so it does not count against the deadline. The
// body is freed on return, so a decoder must not keep views into it.
Error executeRead(const Context& ctx, Connection* conn, readDecoder decode, const operation& op) {
  VELTRA_ASSIGN_OR_RETURN(std::string body, readReply(ctx, conn, op));
  if (Error err = decode(body)) return decodeFailure(op, std::move(err));
  return {};
}

Error executeMutation(const Context& ctx, Connection* conn, std::span<const int> accepted,
                      mutationDecoder decode, const operation& op) {
  if (!conn) return ErrNotConnected();
  auto [callCtx, cancel] = WithTimeout(ctx, operationTimeout(op));
  cancelOnExit release{std::move(cancel)};
  // Filled in through expect.status, so the decoder can tell apart several accepted codes, such as
  // 200 and 202.
  int status = 0;
  responseExpectation expect;
  expect.status = &status;
  expect.accepted = accepted;
  VELTRA_ASSIGN_OR_RETURN(std::string body, requestBytes(callCtx, conn, op, expect));
  if (Error err = decode(body, status)) {
    Error failure = decodeFailure(op, std::move(err));
    // The write was accepted but its reply cannot be trusted.
    if (op.Policy != retryIdempotent && op.DeclaredMethod() != "GET") {
      return uncertain(failure, op);
    }
    return failure;
  }
  return {};
}

// ---- event streams ----------------------------------------------------------------------------

namespace {

// Parameters after ";" are ignored: "text/event-stream; charset=utf-8" matches. An empty type does
// not.
bool isEventStreamType(std::string_view contentType) {
  std::string_view media = contentType.substr(0, contentType.find(';'));
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  return EqualFoldASCII(media, "text/event-stream");
}

}  // namespace

// Follows one stream until it ends, passing its lines to the handler. A retry is possible only
// before a 200 arrives, because every path after a 200 returns; lines already handed over are thus
// never repeated by this loop. An errorLimit of 0 means that the body of a refusal is not read.
Error scanEventStream(const Context& ctx, Connection* conn, bool checkContentType, size_t maxLine,
                      size_t errorLimit, lineHandler& handler, const operation& op) {
  for (int attempt = 0;; ++attempt) {
    if (attempt >= 2) return thirdAttempt(op);
    VELTRA_RETURN_IF_ERROR(ctx.Err());
    VELTRA_ASSIGN_OR_RETURN(std::shared_ptr<const connectionState> state,
                            operationEndpoint(conn, op));
    VELTRA_ASSIGN_OR_RETURN(http::Request req, operationRequest(op, *state, std::string()));
    req.SetHeader("Accept", "text/event-stream");
    VELTRA_RETURN_IF_ERROR(ctx.Err());

    int status = 0;
    std::string authenticate;
    std::string errorBody;
    Error typeErr;
    bool handlerStopped = false;
    Error handlerErr;
    // Lines end at "\n" (one "\r" before it dropped); a "\r" elsewhere is
    // part of the line.
    http::LineReader scanner(maxLine, http::LineEnds::LineFeed);
    // Records why the handler ended the stream, so the code after Stream need not work it out from
    // the returned error. StopStream is a normal end; anything else is a failure.
    auto onLine = [&](std::string_view line) -> Error {
      Error err = handler.Line(line);
      if (err) {
        if (Is(err, http::StopStream())) {
          handlerStopped = true;
        } else {
          handlerErr = err;
        }
      }
      return err;
    };

    const http::HeadersCallback onHeaders = [&](const http::Response& head) -> Error {
      status = head.status;
      if (status == 200) {
        if (checkContentType) {
          const std::string_view type = head.Header("Content-Type");
          if (!isEventStreamType(type)) {
            typeErr = MakeError<StreamError>(StreamMalformed,
                                             Errorf("invalid stream content type {}", Quote(type)));
            return typeErr;
          }
        }
        if (Error openErr = handler.Open()) {
          handlerErr = openErr;
          return openErr;
        }
        return {};
      }
      authenticate.assign(head.Header("WWW-Authenticate"));
      return errorLimit == 0 ? http::StopStream() : Error();
    };
    const http::DataCallback onData = [&](std::string_view chunk) -> Error {
      if (status == 200) {
        // ChunkBegin and ChunkEnd stay paired even when Feed fails, so a handler can tie its work
        // to one chunk.
        handler.ChunkBegin(chunk);
        Error fed = scanner.Feed(chunk, onLine);
        handler.ChunkEnd();
        return fed;
      }
      // errorBody never grows past errorLimit, so the subtraction cannot wrap. With a limit of 100
      // and 90 bytes held, a chunk of 10 fits and one of 11 is refused whole.
      if (chunk.size() > errorLimit - errorBody.size()) {
        return MakeError<http::BodyTooLargeError>(errorLimit, status);
      }
      errorBody.append(chunk);
      return {};
    };

    Error err = conn->HTTPClient().Stream(ctx, std::move(req), onHeaders, onData);

    if (status == 0) {
      // No reply: a transport failure (never uncertain for a stream).
      if (!err) err = New("event stream ended without a reply");
      recovery rec = recoverOperation(ctx, conn, op, attempt, std::move(err), state->endpoint);
      if (rec.retry) continue;
      return rec.err;
    }

    if (status == 200) {
      // Results set by the callbacks come before err, because ending the stream from a callback
      // also shapes what Stream returns. On these early returns handler.End is not called.
      if (typeErr) return typeErr;
      if (handlerStopped) return {};
      if (handlerErr) return handlerErr;
      Error scanErr = err;
      if (!scanErr) {
        // The last line when the body ended without a line feed.
        Error lineErr =
            scanner.FinishLastLine([&](std::string_view rest) { return handler.Line(rest); });
        if (Is(lineErr, http::StopStream())) return {};
        if (lineErr) return lineErr;
      }
      // The handler learns how the stream ended, with an empty error for a clean end. Its own
      // error takes precedence over the scan error.
      Error endErr = handler.End(scanErr);
      return endErr ? endErr : scanErr;
    }

    Error refusal;
    if (errorLimit > 0) {
      refusal = readHTTPError(status, errorBody, err);
    } else {
      auto api = std::make_shared<APIError>();
      api->StatusCode = status;
      // Without a body there is no problem code, so a Bearer challenge on a 401 stands in for it.
      // isAuthenticationFailure needs that code to let recoverOperation refresh the credentials.
      if (status == 401 && authenticate.starts_with("Bearer")) {
        api->Code = std::string(CodeAuthenticationRequired);
      }
      refusal = Error(std::move(api));
    }
    recovery rec = recoverOperation(ctx, conn, op, attempt, std::move(refusal), state->endpoint);
    if (rec.retry) continue;
    return rec.err;
  }
}

}  // namespace veltra::daemon
